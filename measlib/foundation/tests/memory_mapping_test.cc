/*
 * Checks copies of bit and byte ranges between two memory images. A mapping is built from size,
 * destination offset and source offset, each given as bytes plus bits, and the kind derived from
 * them decides which copy routine runs. Fixed cases pin the kind rule, the bounds messages and the
 * bits next to a copied range. A randomized test then compares mapped copies with NaiveCopy, the
 * reference that moves one bit at a time. Some tests also call the routines directly, without a
 * mapping.
 */
#include "measlib/foundation/memory_mapping.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace QvMeasSrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

MemorySize Ms(std::uint32_t bytes, std::uint32_t bits = 0) { return MemorySize::FromBytes(bytes, bits); }

// Bit 0 is the lowest bit of byte 0, so position 11 is bit 3 of byte 1. There is no range check;
// position / 8 must lie inside the image.
bool Bit(const Bytes& image, std::uint64_t position) { return (image[position / 8] >> (position % 8)) & 1u; }

// Reference: bit by bit.
void NaiveCopy(Bytes& destination, const Bytes& source, std::uint64_t d, std::uint64_t s, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << ((d + i) % 8));
        if (Bit(source, s + i)) {
            destination[(d + i) / 8] |= mask;
        } else {
            // Zeros have to be written too: the destination may hold ones from before, and setting
            // bits alone would leave them there.
            destination[(d + i) / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

TEST(MemoryMappingTest, KindRule) {
    // Bits in the size or offsets rule out kind 1. Equal bit offsets (3 and 3) then give kind 2,
    // unequal ones (3 and 5) kind 3.
    EXPECT_EQ(MemoryMapping(Ms(0, 1), Ms(4, 3), Ms(0, 3)).Kind(), 2u);
    EXPECT_EQ(MemoryMapping(Ms(0, 1), Ms(4, 3), Ms(0, 5)).Kind(), 3u);
    EXPECT_EQ(MemoryMapping(Ms(2), Ms(1), Ms(7)).Kind(), 1u);
    EXPECT_EQ(MemoryMapping(Ms(2, 1), Ms(1), Ms(7)).Kind(), 2u);
    MemoryMapping mapping;
    EXPECT_EQ(mapping.Kind(), 1u);
    // The last argument true forces kind 3 even for whole bytes, which would otherwise be kind 1.
    EXPECT_EQ(mapping.Set(Ms(2), Ms(1), Ms(7), true), 3u);
    EXPECT_EQ(mapping.SetBytes(4, 0, 8, false), 1u);
    EXPECT_EQ(mapping.SetBytes(4, 0, 8, true), 3u);
    mapping.Reset();
    EXPECT_EQ(mapping.Size(), Ms(0));
    EXPECT_EQ(MappingKindFor(0, 0, 0), 1u);
    EXPECT_EQ(MappingKindFor(3, 2, 2), 2u);
    EXPECT_EQ(MappingKindFor(0, 1, 2), 3u);
    EXPECT_EQ(CopyRoutineFor(0, 1, 2), &CopyBitsShifted);
    EXPECT_EQ(CopyRoutineForKind(4), &ExpandBitsToBytes);
    EXPECT_EQ(CopyRoutineForKind(5), nullptr);

    // A size of -1 becomes 0xFFFFFFFF, the value that means not set. The offsets are still stored
    // and the kind stays 1.
    const MemoryMapping unset = MemoryMapping::FromBytes(-1, 0, 4);
    EXPECT_FALSE(unset.Size().IsSet());
    EXPECT_EQ(unset.Size().bytes, 0xFFFFFFFFu);
    EXPECT_EQ(unset.Source(), Ms(4));
    EXPECT_EQ(unset.Kind(), 1u);
}

TEST(MemoryMappingTest, BoundsAreCheckedBeforeAnythingIsWritten) {
    Bytes source(14, 0xAB), destination(20, 0x00);
    const MemoryMapping mapping(Ms(2, 3), Ms(0), Ms(10, 6));
    Result tooShort = mapping.Copy(destination.data(), 20, source.data(), 12);
    EXPECT_EQ(tooShort.Code(), 0x70Bu);
    // The end is offset plus size with the bits carried: 10+b6 and 2+b3 make 12 bytes and 9 bits,
    // so 13+b1. A 12 byte source is too short, one of 14 is enough.
    EXPECT_EQ(tooShort.Message(), "Memory mapping exceeds source boundary:13+b1 > 12+b0.");
    EXPECT_EQ(destination, Bytes(20, 0x00));
    QV_EXPECT_OK(mapping.Copy(destination.data(), 20, source.data(), 14));

    // Ending exactly at the image length is allowed: 10 + 2 = 12.
    QV_EXPECT_OK(MemoryMapping(Ms(2), Ms(0), Ms(10)).Copy(destination.data(), 20, source.data(), 12));
    Result destinationShort = MemoryMapping(Ms(2), Ms(19), Ms(0)).Copy(destination.data(), 20, source.data(), 14);
    EXPECT_EQ(destinationShort.Message(), "Memory mapping exceeds destination boundary:21+b0 > 20+b0.");

    Result unset = MemoryMapping::FromBytes(-1, 0, 0).Copy(destination.data(), 20, source.data(), 0xFFFFFFFFu);
    EXPECT_EQ(unset.Code(), 0x70Bu);
    // The sum does not fit in 32 bits. It must not wrap to a small number and pass, so the copy is
    // refused although the message shows the same maximum on both sides.
    const MemoryMapping huge(Ms(0xFFFFFFFFu), Ms(0), Ms(0xFFFFFFFFu));
    EXPECT_EQ(huge.Copy(destination.data(), 20, source.data(), 0xFFFFFFFFu).Message(),
              "Memory mapping exceeds source boundary:4294967295+b0 > 4294967295+b0.");

    EXPECT_EQ(mapping.Copy(destination.data(), 20, nullptr, 14).Message(), "Source pointer is null.");
    // With both pointers null the source is reported, so its test comes first.
    EXPECT_EQ(mapping.Copy(nullptr, 20, nullptr, 14).Message(), "Source pointer is null.");
    EXPECT_EQ(mapping.Copy(nullptr, 20, source.data(), 14).Message(), "Destination pointer is null.");
}

TEST(MemoryMappingTest, AlignedAndShiftedBitCopiesKeepTheOtherBits) {
    // Kind 2: size 2+b3 at bit offset 2 in both images.
    Bytes source{0xFF, 0xFF, 0xFF}, destination{0x00, 0x00, 0x00};
    const MemoryMapping aligned(Ms(2, 3), Ms(0, 2), Ms(0, 2));
    ASSERT_EQ(aligned.Kind(), 2u);
    QV_ASSERT_OK(aligned.Copy(destination.data(), 3, source.data(), 3));
    EXPECT_EQ(destination, (Bytes{0xFC, 0xFF, 0x1F}));  // bits 2..20 set, 0, 1, 21..23 untouched

    // Kind 3: 13 bits from source bit 0 to destination bit 6, including the
    // bits that come from the second source byte.
    Bytes src{0b10110101, 0b00011011}, dst{0x00, 0x00, 0xFF};
    // The 13 bits land on destination bits 6 to 18 and touch three bytes. The last byte takes
    // three bits and keeps its upper five ones.
    const MemoryMapping shifted(Ms(1, 5), Ms(0, 6), Ms(0, 0));
    ASSERT_EQ(shifted.Kind(), 3u);
    QV_ASSERT_OK(shifted.Copy(dst.data(), 3, src.data(), 2));
    Bytes expected{0x00, 0x00, 0xFF};
    NaiveCopy(expected, src, 6, 0, 13);
    EXPECT_EQ(dst, expected);
}

TEST(MemoryMappingTest, RoutinesAgreeWithABitByBitCopy) {
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
        // The first 1000 rounds stay below 200 bits, where the partial first and last bytes weigh
        // most; the later ones reach up to 1999 bits.
        const std::uint64_t count = round < 1000 ? random() % 200 : random() % 2000;
        const std::uint64_t s = random() % 64, d = random() % 64;
        const bool sameOffset = round % 2 == 0;
        // Even rounds keep the destination byte but take over the bit offset of the source: d = 21
        // and s = 11 give 21 - 5 + 3 = 19, bit 3 in both images.
        const std::uint64_t dBits = sameOffset ? d - d % 8 + s % 8 : d;
        // Images exactly as long as the ranges need.
        Bytes source((s + count + 7) / 8 + (count == 0)), destination((dBits + count + 7) / 8 + (count == 0));
        // Both images have at least one byte. With count 0 and offset 0 the length would be 0, and
        // data() of an empty vector may be null, which Copy refuses.
        for (auto& b : source)
            b = static_cast<std::uint8_t>(random());
        for (auto& b : destination)
            b = static_cast<std::uint8_t>(random());
        Bytes expected = destination;
        NaiveCopy(expected, source, dBits, s, count);
        const MemorySize size = Ms(static_cast<std::uint32_t>(count / 8), static_cast<std::uint32_t>(count % 8));
        const MemorySize dOff = Ms(static_cast<std::uint32_t>(dBits / 8), static_cast<std::uint32_t>(dBits % 8));
        const MemorySize sOff = Ms(static_cast<std::uint32_t>(s / 8), static_cast<std::uint32_t>(s % 8));
        const MemoryMapping mapping(size, dOff, sOff);
        ASSERT_TRUE(mapping
                        .Copy(destination.data(), static_cast<std::uint32_t>(destination.size()), source.data(),
                              static_cast<std::uint32_t>(source.size()))
                        .IsOk());
        // Whole images are compared, so a changed bit outside the range fails as well.
        ASSERT_EQ(destination, expected) << "count " << count << " s " << s << " d " << dBits;
        // The general routine gives the same for any alignment.
        Bytes general = expected;
        CopyBitsShifted(size, general.data(), source.data(), dOff, sOff);
        ASSERT_EQ(general, expected);
    }
}

TEST(MemoryMappingTest, ExpandAndCallByKind) {
    Bytes source{0x00, 0b10101000, 0b00011110}, destination(12, 0x77);
    // T = 10 from source offset 1+b3: source bits 11 to 20.
    ExpandBitsToBytes(Ms(1, 2), destination.data(), source.data(), Ms(1, 5), Ms(1, 3));
    // Every source bit becomes one byte of 0 or 1. Writing starts at destination byte 1, the b5 of
    // that offset plays no part, and the 0x77 at both ends must survive: 1 + 10 + 1 = 12 bytes.
    Bytes expected{0x77};
    for (int bit = 11; bit <= 20; ++bit)
        expected.push_back(Bit(source, bit) ? 1 : 0);
    expected.push_back(0x77);
    EXPECT_EQ(destination, expected);

    Bytes before = destination;
    // Kinds 0 and 5 have no routine, so these calls must leave the destination as it is.
    CallCopyRoutine(0, Ms(1), destination.data(), source.data(), Ms(0), Ms(0));
    CallCopyRoutine(5, Ms(1), destination.data(), source.data(), Ms(0), Ms(0));
    EXPECT_EQ(destination, before);
    CallCopyRoutine(1, Ms(0, 8), destination.data(), source.data(), Ms(0), Ms(2));  // 8 bits count as a byte
    EXPECT_EQ(destination[0], source[2]);
    CopyBytes(Ms(3), nullptr, source.data(), Ms(0), Ms(0));  // nothing with a null image

    FreeMemory(nullptr);
    FreeMemory(std::malloc(16));
}

}  // namespace
}  // namespace QvMeasSrv
