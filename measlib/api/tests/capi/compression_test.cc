// Block compression exports: round trips, standard formats, the failures a
// caller meets, and the bounds.
#include <lz4.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capi_test_support.h"

namespace capi_test {
namespace {

using Compress = int32_t (*)(const void*, uint32_t, void*, uint32_t, uint32_t*);
using Decompress = int32_t (*)(const void*, uint32_t, void*, uint32_t);
using Bound = int32_t (*)(uint32_t, uint32_t*);

// One block method as the tests see it: three exports with a common signature, plus the two texts
// that follow the general message of an error. kLz4 and kDeflate fill the fields by position, so a
// change of the field order must be repeated there.
struct Method {
    const char* name;
    Compress compress;
    Decompress decompress;
    Bound bound;
    const char* tooSmallText;
    // Expected for every kind of failed decompression, also for a destination one byte too short,
    // where tooSmallText might be expected instead.
    const char* corruptText;
};

const Method kLz4{"LZ4",
                  &QvQuantix_Internal_Lz4Compress,
                  &QvQuantix_Internal_Lz4Decompress,
                  &QvQuantix_Internal_Lz4CompressBound,
                  "LZ4 output buffer too small.",
                  "LZ4 decompression failed, data corrupted."};
const Method kDeflate{"Deflate",
                      &QvQuantix_Internal_DeflateCompress,
                      &QvQuantix_Internal_DeflateDecompress,
                      &QvQuantix_Internal_DeflateCompressBound,
                      "Zlib output buffer too small.",
                      "Zlib input data corrupted."};

// Builds repeatable input that shrinks without being trivial: in each block of 64 bytes the first
// 48 repeat the block number and the last 16 are pseudo-random. Byte 130 is position 2 of block 2
// and gets the value 2; byte 180 is position 52 and comes from the generator.
std::vector<uint8_t> Sample(std::size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // Steps for every byte, also where the result is not used, so a value depends on the index
        // alone and a short sample is the start of a longer one.
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(i % 64 < 48 ? i / 64 : state >> 24);
    }
    return data;
}

class BlockCompression : public CapiTest, public ::testing::WithParamInterface<Method> {};

TEST_P(BlockCompression, RoundTripWithinTheBound) {
    const Method& m = GetParam();
    const std::vector<uint8_t> input = Sample(100000);
    uint32_t bound = 0;
    ASSERT_EQ(m.bound(static_cast<uint32_t>(input.size()), &bound), 0);
    std::vector<uint8_t> packed(bound);
    uint32_t packedSize = 0;
    // The bound is passed as the capacity, so a bound too low for this input shows up here as a
    // failure.
    ASSERT_EQ(m.compress(input.data(), static_cast<uint32_t>(input.size()), packed.data(), bound, &packedSize), 0);
    ASSERT_GT(packedSize, 0u);
    ASSERT_LT(packedSize, input.size());

    std::vector<uint8_t> output(input.size());
    ASSERT_EQ(m.decompress(packed.data(), packedSize, output.data(), static_cast<uint32_t>(output.size())), 0);
    EXPECT_EQ(output, input);

    // One byte too few for the output fails as corrupted data.
    EXPECT_EQ(m.decompress(packed.data(), packedSize, output.data(), static_cast<uint32_t>(output.size() - 1)), 67);
    EXPECT_EQ(LastErrorText(), std::string("Invalid parameter value(s) (1798). ") + m.corruptText);

    // Damaged input.
    std::vector<uint8_t> damaged(packed.begin(), packed.begin() + packedSize);
    damaged.resize(damaged.size() / 2);
    EXPECT_EQ(m.decompress(damaged.data(), static_cast<uint32_t>(damaged.size()), output.data(),
                           static_cast<uint32_t>(output.size())),
              67);
}

TEST_P(BlockCompression, TooSmallDestinationLeavesTheSizeUnwritten) {
    const Method& m = GetParam();
    const std::vector<uint8_t> input = Sample(4096);
    std::vector<uint8_t> packed(16);
    // An arbitrary start value; finding it again proves that the failed call did not write the
    // size.
    uint32_t packedSize = 77;
    // The 4096 bytes hold 64 blocks with 16 pseudo-random bytes each, 1024 in all, which neither
    // method can fit into 16 bytes.
    EXPECT_EQ(m.compress(input.data(), static_cast<uint32_t>(input.size()), packed.data(),
                         static_cast<uint32_t>(packed.size()), &packedSize),
              65);
    EXPECT_EQ(packedSize, 77u);
    EXPECT_EQ(LastErrorText(), std::string("Parameter size not correct (1797). ") + m.tooSmallText);
}

TEST_P(BlockCompression, EmptyInputAndNullPointers) {
    const Method& m = GetParam();
    uint8_t destination[8];
    uint32_t packedSize = 5;
    // A null source is accepted as long as its size is 0; with size 4 the same pointer is refused
    // below.
    EXPECT_EQ(m.compress(nullptr, 0, destination, sizeof destination, &packedSize), 0);
    EXPECT_EQ(packedSize, 0u) << "compressing nothing yields nothing";
    EXPECT_EQ(m.decompress(nullptr, 0, destination, sizeof destination), 0);

    EXPECT_EQ(m.compress(nullptr, 0, nullptr, 0, &packedSize), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Destination pointer is null.");
    EXPECT_EQ(m.compress(nullptr, 4, destination, sizeof destination, &packedSize), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Source pointer is null.");
    EXPECT_EQ(m.compress(destination, 4, destination, sizeof destination, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Compressed size pointer is null.");
    EXPECT_EQ(m.decompress(nullptr, 4, destination, sizeof destination), 64);
    EXPECT_EQ(m.bound(4, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Bound pointer is null.");
}

// The name becomes the suffix of the test name, as in
// Methods/BlockCompression.RoundTripWithinTheBound/LZ4, so it must be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Methods, BlockCompression, ::testing::Values(kLz4, kDeflate),
                         [](const auto& info) { return std::string(info.param.name); });

class BlockFormats : public CapiTest {};

// Decodes with the libraries themselves, not with the matching exports, so a private header or
// length field in the output would fail here even though the round trip works.
TEST_F(BlockFormats, OutputIsARawLz4BlockAndAStandardZlibStream) {
    const std::vector<uint8_t> input = Sample(20000);
    std::vector<uint8_t> packed(30000);
    uint32_t size = 0;
    ASSERT_EQ(QvQuantix_Internal_Lz4Compress(input.data(), static_cast<uint32_t>(input.size()), packed.data(),
                                             static_cast<uint32_t>(packed.size()), &size),
              0);
    std::vector<uint8_t> output(input.size());
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(output.data()),
                                  static_cast<int>(size), static_cast<int>(output.size())),
              static_cast<int>(input.size()));
    EXPECT_EQ(output, input);

    ASSERT_EQ(QvQuantix_Internal_DeflateCompress(input.data(), static_cast<uint32_t>(input.size()), packed.data(),
                                                 static_cast<uint32_t>(packed.size()), &size),
              0);
    uLongf outputSize = static_cast<uLongf>(output.size());
    // Clears the LZ4 result; otherwise the last comparison could pass on bytes left over from it.
    std::fill(output.begin(), output.end(), 0);
    ASSERT_EQ(uncompress(output.data(), &outputSize, packed.data(), size), Z_OK);
    EXPECT_EQ(outputSize, input.size());
    EXPECT_EQ(output, input);
}

TEST_F(BlockFormats, Bounds) {
    uint32_t bound = 1;
    // The expected values follow zlib's compressBound: n + n/4096 + n/16384 + n/2^25 + 13. For
    // 100000 that is 100000 + 24 + 6 + 0 + 13 = 100043, and for 0 only the 13 remains.
    EXPECT_EQ(QvQuantix_Internal_DeflateCompressBound(0, &bound), 0);
    EXPECT_EQ(bound, 13u);
    EXPECT_EQ(QvQuantix_Internal_DeflateCompressBound(100000, &bound), 0);
    EXPECT_EQ(bound, 100043u);
    // Not representable in 32 bits.
    EXPECT_EQ(QvQuantix_Internal_DeflateCompressBound(0xFFFFFFFFu, &bound), 0);
    EXPECT_EQ(bound, 0u);

    EXPECT_EQ(QvQuantix_Internal_Lz4CompressBound(1000, &bound), 0);
    EXPECT_EQ(bound, static_cast<uint32_t>(LZ4_compressBound(1000)));
    bound = 1;
    // One more than LZ4_MAX_INPUT_SIZE (2113929216). The call still returns 0 and reports the
    // bound as 0, so a caller has to test the value and not just the return code.
    EXPECT_EQ(QvQuantix_Internal_Lz4CompressBound(2113929217u, &bound), 0);
    EXPECT_EQ(bound, 0u);

    // Refused before the source is read.
    uint8_t small[16] = {};
    uint32_t size = 0;
    EXPECT_EQ(QvQuantix_Internal_Lz4Compress(small, 2113929217u, small, sizeof small, &size), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Input size exceeds LZ4 maximum.");
}

// Written as plain numbers, not as sizeof, so that an added field or changed padding in one of
// these records fails here.
TEST(OptionSizes, AnswerTheRecordSizes) {
    EXPECT_EQ(QvQuantix_Internal_WriterOptionsSize(), 48);
    EXPECT_EQ(QvQuantix_Internal_FileWriterOptionsSize(), 16);
    EXPECT_EQ(QvQuantix_Internal_ContainerOptionsSize(), 2);
}

}  // namespace
}  // namespace capi_test
