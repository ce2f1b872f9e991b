// Codec family stages against the byte examples of their formats, and round
// trips through encoder and decoder stages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/codecs/codec_families.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_families_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the values in the byte order of the host, so expected bytes written low byte first, such
// as 34 12 for 0x1234, hold on a little-endian machine. An unsigned T lets a test spell out the
// bit patterns of signed or float types.
template <class T>
Bytes Raw(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// One example, checked in both directions. With several channels the values are interleaved:
// UsintPair reads as (10, 200), (20, 200), (30, 200). The name becomes part of the test name, so
// it must be unique and made of letters and digits.
struct GoldenCase {
    const char* name;
    TypeId type;
    std::uint32_t channels;
    Bytes values;  // sample-major
    Bytes expected;
};

// Differences wrap at the element width. In UsintWrap 253 counts as -3 and gives code 5, 254 -
// (506 mod 256 = 250) = 4 gives 8, and 255, 0, 1 stay on the line, a run of 3 zeros.
class LinearIntGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(LinearIntGolden, EncodesTheFormatBytes) {
    const GoldenCase& c = GetParam();
    const CodecVariant variant = c.channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
    auto push = [&](CodecEncoderSet& set) { return PushLinearIntEncoder(set, c.type, variant); };
    auto pushDecoder = [&](CodecDecoderSet& set) { return PushLinearIntDecoder(set, c.type, variant); };
    const std::uint32_t w = TypeWidth(c.type);
    const Bytes encoded = EncodeBlock(push, c.channels, w, c.values);
    EXPECT_EQ(Hex(encoded), Hex(c.expected));
    // The decoder gets the encoder's own output, so if the byte check above fails, this one still
    // tells whether the two stages agree. The sample count is bytes over sample size: 30 / (2 * 3)
    // = 5 for IntTriple.
    const Bytes decoded = DecodeBlock(pushDecoder, c.channels, w, c.values.size() / (w * c.channels), encoded);
    EXPECT_EQ(Hex(decoded), Hex(c.values));
}

// A run is a count, then a code of the element width, low byte first. The code is the zigzag form
// (0, -1, 1, -2 become 0, 1, 2, 3) of the value minus 2 * previous - previous2, both starting at
// 0. IntRamp: 100 gives 200 (C8), 102 - 200 = -98 gives 195 (C3), 104 to 110 fit as a run of 4,
// and 111 - 112 = -1 gives 1. Channels follow one another, each with its own history.
INSTANTIATE_TEST_SUITE_P(
    Examples, LinearIntGolden,
    ::testing::Values(GoldenCase{"IntRamp",
                                 TypeId::INT,
                                 1,
                                 Raw<std::int16_t>({100, 102, 104, 106, 108, 110, 111}),
                                 {0x01, 0xC8, 0x00, 0x01, 0xC3, 0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x00}},
                      GoldenCase{"UsintPair",
                                 TypeId::USINT,
                                 2,
                                 Raw<std::uint8_t>({10, 200, 20, 200, 30, 200}),
                                 {0x01, 0x14, 0x02, 0x00, 0x01, 0x6F, 0x01, 0x70, 0x01, 0x00}},
                      GoldenCase{"UsintConstant",
                                 TypeId::USINT,
                                 1,
                                 Raw<std::uint8_t>(std::vector<std::uint8_t>(301, 5)),
                                 {0x01, 0x0A, 0x01, 0x09, 0xAB, 0x02, 0x00}},
                      GoldenCase{"UsintWrap",
                                 TypeId::USINT,
                                 1,
                                 Raw<std::uint8_t>({253, 254, 255, 0, 1}),
                                 {0x01, 0x05, 0x01, 0x08, 0x03, 0x00}},
                      GoldenCase{"IntTriple",
                                 TypeId::INT,
                                 3,
                                 Raw<std::int16_t>({100, -5, 7, 102, -5, 9, 104, -5, 11, 106, -4, 13, 108, -3, 20}),
                                 {0x01, 0xC8, 0x00, 0x01, 0xC3, 0x00, 0x03, 0x00, 0x00, 0x01, 0x09, 0x00,
                                  0x01, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00,
                                  0x01, 0x0E, 0x00, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x01, 0x0A, 0x00}},
                      GoldenCase{
                          "LintExtremes",
                          TypeId::LINT,
                          1,
                          Raw<std::int64_t>({0, INT64_MIN}),
                          {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts are written seven bits to a byte, low bits first. After the codes for 7 and 7 - 14 = -7,
// the other 16388 values fit the line, and 16388 needs three bytes: 84 80 01. The closing 1 - 7 =
// -6 gives 0B and shows that the run ends at the right value.
TEST(LinearIntTest, LongRunsUseTheLongCountForms) {
    std::vector<std::int16_t> values(16390, 7);
    values.push_back(1);
    auto push = [](CodecEncoderSet& set) { return PushLinearIntEncoder(set, TypeId::INT, CodecVariant::Single); };
    const Bytes encoded = EncodeBlock(push, 1, 2, Raw(values));
    EXPECT_EQ(Hex(encoded), "01 0E 00 01 0D 00 84 80 01 00 00 01 0B 00");
}

TEST(LinearIntTest, MissingDataContinuesTheLine) {
    auto pushDecoder = [](CodecDecoderSet& set) {
        return PushLinearIntDecoder(set, TypeId::INT, CodecVariant::Single);
    };
    // The harness keeps one decoder across its Decode calls, so the second call starts from the
    // history the first one left.
    DecoderHarness decoder(pushDecoder, 1, 2);
    // Runs zz(8) and zz(10 - 16): previous 10, previous2 8.
    EXPECT_EQ(Hex(decoder.Decode({0x01, 0x10, 0x00, 0x01, 0x0B, 0x00}, 2)), Hex(Raw<std::int16_t>({8, 10})));
    // A code that cannot be read counts as 0: 2 * 10 - 8 = 12, then on in steps of 2. The caller
    // learns from overrun, not from the values, that the data ran out.
    EXPECT_EQ(Hex(decoder.Decode({}, 5)), Hex(Raw<std::int16_t>({12, 14, 16, 18, 20})));
    EXPECT_TRUE(decoder.overrun());
}

TEST(LinearIntTest, StateCarriesAcrossBlocksUntilReset) {
    auto push = [](CodecEncoderSet& set) { return PushLinearIntEncoder(set, TypeId::DINT, CodecVariant::Single); };
    EncoderHarness encoder(push, 1, 4);
    // Three runs: 5 gives 0A, 5 - 10 = -5 gives 09, and the third 5 fits the line. From then on
    // the history is 5, 5.
    const Bytes first = encoder.Encode(Raw<std::int32_t>({5, 5, 5}));
    // Same value again without a reset: one run of zeros.
    EXPECT_EQ(Hex(encoder.Encode(Raw<std::int32_t>({5, 5}))), "02 00 00 00 00");
    encoder.Reset();
    EXPECT_EQ(Hex(encoder.Encode(Raw<std::int32_t>({5, 5, 5}))), Hex(first));
    // No samples must give no bytes at all, not a run with count zero.
    EXPECT_EQ(Hex(encoder.Encode({})), "");
}

TEST(PlainTest, FormatExamples) {
    auto pushInt = [](CodecEncoderSet& set) { return PushPlainEncoder(set, TypeId::INT, CodecVariant::Single); };
    EXPECT_EQ(Hex(EncodeBlock(pushInt, 1, 2, Raw<std::int16_t>({0x1234, -2, 5}))), "34 12 FE FF 05 00");
    // The channels are split apart: the samples (1, 2), (3, 4), (5, 6) become 1 3 5, then 2 4 6.
    auto pushPair = [](CodecEncoderSet& set) {
        return PushPlainEncoder(set, TypeId::USINT, CodecVariant::MultiChannel);
    };
    EXPECT_EQ(Hex(EncodeBlock(pushPair, 2, 1, Raw<std::uint8_t>({1, 2, 3, 4, 5, 6}))), "01 03 05 02 04 06");
    auto pushReal = [](CodecEncoderSet& set) { return PushPlainEncoder(set, TypeId::REAL, CodecVariant::Single); };
    EXPECT_EQ(Hex(EncodeBlock(pushReal, 1, 4, Raw<float>({1.0f}))), "00 00 80 3F");
    CodecEncoderSet set;
    // A type without a plain form is refused by the return value, and the set must stay as it was,
    // with no half-added stage.
    EXPECT_EQ(PushPlainEncoder(set, TypeId::STRING, CodecVariant::Single), kNoCodecStage);
    EXPECT_TRUE(set.Stages().empty());
}

TEST(PlainTest, ExtremeBitPatternsRoundTrip) {
    struct Case {
        TypeId type;
        std::uint32_t width;
        Bytes values;
    };
    // A NaN with its lowest bit set and a negative zero show any detour through float arithmetic.
    // They are compared as bytes, because NaN is unequal to itself and -0.0 equals 0.0.
    const std::uint32_t nanFloat = 0x7FC00001u, negZeroFloat = 0x80000000u;
    const std::uint64_t nanDouble = 0x7FF8000000000001ull, negZeroDouble = 0x8000000000000000ull;
    const std::vector<Case> cases = {
        {TypeId::SINT, 1, Raw<std::uint8_t>({0x80, 0x7F, 0})},
        {TypeId::INT, 2, Raw<std::uint16_t>({0x8000, 0x7FFF})},
        {TypeId::DINT, 4, Raw<std::uint32_t>({0x80000000u, 1})},
        {TypeId::LINT, 8, Raw<std::uint64_t>({0x8000000000000000ull, 3})},
        {TypeId::REAL, 4, Raw<std::uint32_t>({nanFloat, negZeroFloat})},
        {TypeId::LREAL, 8, Raw<std::uint64_t>({nanDouble, negZeroDouble})},
    };
    for (const Case& c : cases) {
        for (CodecVariant variant : {CodecVariant::Single, CodecVariant::MultiChannel}) {
            const std::uint32_t channels = variant == CodecVariant::Single ? 1 : 2;
            Bytes values = c.values;
            // Two channels need an even number of values. The three SINT values get a fourth,
            // 0xA5, so that the division by the sample size below leaves no rest.
            if (channels == 2 && (values.size() / c.width) % 2 != 0)
                values.resize(values.size() + c.width, 0xA5);
            auto push = [&](CodecEncoderSet& set) { return PushPlainEncoder(set, c.type, variant); };
            auto pushDecoder = [&](CodecDecoderSet& set) { return PushPlainDecoder(set, c.type, variant); };
            const Bytes encoded = EncodeBlock(push, channels, c.width, values);
            EXPECT_EQ(encoded.size(), values.size());
            EXPECT_EQ(Hex(DecodeBlock(pushDecoder, channels, c.width, values.size() / (c.width * channels), encoded)),
                      Hex(values));
        }
    }
}

// Runs of a count and a one-byte code for the step from the previous value, starting at 0. 0 0 0 1
// 1 0 has the steps 0 0 0, +1, 0, -1, hence 03 00, 01 02, 01 00, 01 01. With 200 ones, the step +1
// is followed by 199 zero steps, counted as C7 01.
TEST(BoolTest, FormatExamples) {
    auto single = [](CodecEncoderSet& set) { return PushBoolEncoder(set, CodecVariant::Single); };
    auto multi = [](CodecEncoderSet& set) { return PushBoolEncoder(set, CodecVariant::MultiChannel); };
    EXPECT_EQ(Hex(EncodeBlock(single, 1, 1, Raw<std::uint8_t>({0, 0, 0, 1, 1, 0}))), "03 00 01 02 01 00 01 01");
    EXPECT_EQ(Hex(EncodeBlock(multi, 2, 1, Raw<std::uint8_t>({1, 0, 1, 0, 1, 1}))), "01 02 02 00 02 00 01 02");
    EXPECT_EQ(Hex(EncodeBlock(single, 1, 1, Bytes(200, 1))), "01 02 C7 01 00");
    // USINT steps wrap: 255 -> 0 is +1 (code 2), 0 -> 255 is -1 (code 1).
    EXPECT_EQ(Hex(EncodeBlock(single, 1, 1, Raw<std::uint8_t>({255, 0, 255}))), "01 01 01 02 01 01");
}

TEST(BoolTest, RunCountBoundariesRoundTrip) {
    auto single = [](CodecEncoderSet& set) { return PushBoolEncoder(set, CodecVariant::Single); };
    auto decoder = [](CodecDecoderSet& set) { return PushBoolDecoder(set, CodecVariant::Single); };
    // The n + 1 ones give one +1 step and a run of n zero steps, so the run count is n itself. The
    // values sit on both sides of the points where the count grows from one byte to two (127, 128)
    // and from two to three (16383, 16384).
    for (std::size_t n : {127u, 128u, 0x3FFFu, 0x4000u}) {
        // A first 1 then n - 1 zero codes: the run of the remaining ones.
        Bytes values(n + 1, 1);
        const Bytes encoded = EncodeBlock(single, 1, 1, values);
        EXPECT_EQ(Hex(DecodeBlock(decoder, 1, 1, values.size(), encoded)), Hex(values)) << n;
    }
}

TEST(ByteStringTest, FormatExamples) {
    auto pushString = [](CodecEncoderSet& set) { return PushStringEncoder(set); };
    Bytes strings(4 * 11, 0);
    std::memcpy(&strings[0], "ab", 2);
    std::memcpy(&strings[11], "ab", 2);
    std::memcpy(&strings[33], "abc", 3);
    // Bits are packed from the low end. A new value is a 0 bit, its length and its bytes, so 02 61
    // 62 shifted by one bit reads 04 C2 C4. The repeated "ab" takes a single 1 bit, as one value
    // is remembered so far; the empty string is a 0 bit and length 0; "abc" then starts at bit 35.
    EXPECT_EQ(Hex(EncodeBlock(pushString, 11, 1, strings)), "04 C2 C4 02 30 10 26 36 06");

    auto pushWString = [](CodecEncoderSet& set) { return PushWStringEncoder(set); };
    Bytes wide(2 * 22, 0);
    for (int s = 0; s < 2; ++s) {
        wide[s * 22 + 0] = 'a';
        wide[s * 22 + 2] = 'b';
    }
    // The length counts 16-bit units, 2 for "ab", though four bytes follow. The second slot is
    // again a single 1 bit, the 02 at the end.
    EXPECT_EQ(Hex(EncodeBlock(pushWString, 22, 1, wide)), "04 C2 00 C4 00 02");

    auto pushBlob = [](CodecEncoderSet& set) { return PushBlobEncoder(set); };
    EXPECT_EQ(Hex(EncodeBlock(pushBlob, 3, 1, Raw<std::uint8_t>({1, 2, 3, 1, 2, 3, 1, 2, 4}))),
              "06 02 04 06 1A 08 10 20 00");
}

TEST(ByteStringTest, RoundTripsAndEdgeCases) {
    auto encoder = [](CodecEncoderSet& set) { return PushStringEncoder(set); };
    auto decoder = [](CodecDecoderSet& set) { return PushStringDecoder(set); };
    // A slot filled to its last byte (no zero) is written in full, not
    // remembered, and comes back with its last byte zero.
    Bytes full = Raw<std::uint8_t>({'x', 'y', 'z', 'x', 'y', 'z', 'a', 0, 0});
    const Bytes encoded = EncodeBlock(encoder, 3, 1, full);
    EXPECT_EQ(Hex(DecodeByteStrings(decoder, 3, 3, encoded)), "78 79 00 78 79 00 61 00 00");

    auto wideEncoder = [](CodecEncoderSet& set) { return PushWStringEncoder(set); };
    auto wideDecoder = [](CodecDecoderSet& set) { return PushWStringDecoder(set); };
    // The slot has 130 units and 128 are used, so a zero unit remains and the value counts as
    // terminated. 128 is the smallest length that takes two bytes.
    Bytes longWide(2 * 130, 0);
    for (int u = 0; u < 128; ++u)
        longWide[2 * u] = static_cast<std::uint8_t>('A' + u % 26);
    const Bytes wideEncoded = EncodeBlock(wideEncoder, 260, 1, longWide);
    ASSERT_GE(wideEncoded.size(), 3u);
    // bit 0, then the length 128 as 0x80 0x01 shifted by one bit.
    EXPECT_EQ(wideEncoded[0], 0x00);
    EXPECT_EQ(wideEncoded[1], 0x03);
    EXPECT_EQ(Hex(DecodeByteStrings(wideDecoder, 260, 1, wideEncoded)), Hex(longWide));

    auto blobEncoder = [](CodecEncoderSet& set) { return PushBlobEncoder(set); };
    auto blobDecoder = [](CodecDecoderSet& set) { return PushBlobDecoder(set); };
    // Blobs that differ in the last byte, a repeat, and one of zeros only, which must not be
    // shortened the way a string is.
    Bytes blobs = Raw<std::uint8_t>({9, 8, 7, 9, 8, 6, 9, 8, 6, 0, 0, 0});
    EXPECT_EQ(Hex(DecodeByteStrings(blobDecoder, 3, 4, EncodeBlock(blobEncoder, 3, 1, blobs))), Hex(blobs));
}

TEST(ByteStringTest, TruncatedDataDecodesAsEmptyValues) {
    auto decoder = [](CodecDecoderSet& set) { return PushStringDecoder(set); };
    // A value that claims 200 bytes but the data ends after two.
    const Bytes data = {0x90, 0x03, 'a' << 1, 'b' << 1};
    // The claimed length exceeds both the data and the 4-byte slot. The output must still be two
    // slots of four bytes.
    const Bytes decoded = DecodeByteStrings(decoder, 4, 2, data);
    EXPECT_EQ(decoded.size(), 8u);
}

}  // namespace
}  // namespace QvMeasSrv::codec_families_test
