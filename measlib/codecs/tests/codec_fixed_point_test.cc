// The QuantizedInt, QuantizedFloat, FixedPointBitPack and FixedPointRice
// formats against their byte examples; the rounding and reconstruction the
// fixed-point families share; runs and blocks across calls, damaged headers,
// data that ends early and missing scratch memory.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixed_point_internal.h"
#include "measlib/codecs/codec_families.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_fixed_point_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using U32 = std::uint32_t;
using U64 = std::uint64_t;

template <class T>
Bytes Raw(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

template <class Push, class... Args>
auto EncoderOf(Push push, Args... args) {
    return [=](CodecEncoderSet& set) { return push(set, args...); };
}
template <class Push, class... Args>
auto DecoderOf(Push push, Args... args) {
    return [=](CodecDecoderSet& set) { return push(set, args...); };
}

constexpr auto kSingle = CodecVariant::Single;
constexpr auto kMulti = CodecVariant::MultiChannel;

#define QUANTIZED_INT(type, variant) \
    EncoderOf(&PushQuantizedIntEncoder, type, variant), DecoderOf(&PushQuantizedIntDecoder, type, variant)
#define QUANTIZED_FLOAT(type, variant, scale)                                  \
    EncoderOf(&PushQuantizedFloatEncoder, type, variant, std::int64_t{scale}), \
        DecoderOf(&PushQuantizedFloatDecoder, type, variant, std::int64_t{scale})
#define BIT_PACK(type, variant, scale)                                            \
    EncoderOf(&PushFixedPointBitPackEncoder, type, variant, std::int64_t{scale}), \
        DecoderOf(&PushFixedPointBitPackDecoder, type, variant, std::int64_t{scale})
#define RICE(type, variant, scale)                                             \
    EncoderOf(&PushFixedPointRiceEncoder, type, variant, std::int64_t{scale}), \
        DecoderOf(&PushFixedPointRiceDecoder, type, variant, std::int64_t{scale})

struct FormatCase {
    const char* name;
    std::function<std::uint32_t(CodecEncoderSet&)> encoder;
    std::function<std::uint32_t(CodecDecoderSet&)> decoder;
    std::uint32_t elementSize;
    std::uint32_t channels;
    Bytes values;  // sample-major
    Bytes expected;
    Bytes decoded;  // when the decoder gives back other values
};

Bytes Repeat(const Bytes& pattern, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

std::vector<FormatCase> FormatCases() {
    using U8 = std::uint8_t;
    using I8 = std::int8_t;
    using I16 = std::int16_t;
    Bytes longRun = Repeat({0}, 129);
    longRun.push_back(1);
    return {
        // QuantizedInt: runs of equal codes, each a LEB128 length and the code.
        {"QuantizedUsint",
         QUANTIZED_INT(TypeId::USINT, kSingle),
         1,
         1,
         Raw<U8>({5, 5, 5, 7}),
         {0x01, 0x0A, 0x02, 0x00, 0x01, 0x04},
         {}},
        {"QuantizedIntFalling",
         QUANTIZED_INT(TypeId::INT, kSingle),
         2,
         1,
         Raw<I16>({100, 90, 80, 70}),
         {0x01, 0xC8, 0x00, 0x01, 0x2B, 0x00, 0x01, 0x25, 0x00, 0x01, 0x1F, 0x00},
         {}},
        {"QuantizedLongRun", QUANTIZED_INT(TypeId::USINT, kSingle), 1, 1, longRun, {0x81, 0x01, 0x00, 0x01, 0x02}, {}},
        {"QuantizedPair",
         QUANTIZED_INT(TypeId::USINT, kMulti),
         1,
         2,
         Raw<U8>({1, 200, 1, 200, 2, 200}),
         {0x01, 0x02, 0x01, 0x00, 0x01, 0x02, 0x01, 0x6F, 0x02, 0x0E},
         {}},
        // The trend settles a constant: codes 20, 1, then zeros.
        {"QuantizedConstant",
         QUANTIZED_INT(TypeId::USINT, kSingle),
         1,
         1,
         Repeat({10}, 8),
         {0x01, 0x14, 0x01, 0x01, 0x06, 0x00},
         {}},
        {"QuantizedRamp",
         QUANTIZED_INT(TypeId::USINT, kSingle),
         1,
         1,
         Raw<U8>({0, 8, 16, 24, 32, 40}),
         {0x01, 0x00, 0x01, 0x10, 0x04, 0x0E},
         {}},
        // 127 sets the trend to 15, so -128 is predicted as -114 (wrapped).
        {"QuantizedSintWrap",
         QUANTIZED_INT(TypeId::SINT, kSingle),
         1,
         1,
         Raw<I8>({127, -128}),
         {0x01, 0xFE, 0x01, 0x1B},
         {}},
        {"QuantizedLint",
         QUANTIZED_INT(TypeId::LINT, kSingle),
         8,
         1,
         Raw<std::int64_t>({5, 5, 5}),
         {0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
         {}},
        // QuantizedFloat: 125, 130, 120 against the delta-context predictor;
        // 1.2 comes back as 120 x 0.01 in single precision, one unit low.
        {"QuantizedRealScale100",
         QUANTIZED_FLOAT(TypeId::REAL, kSingle, 100),
         4,
         1,
         Raw<float>({1.25f, 1.30f, 1.20f}),
         {0xFA, 0x01, 0x0A, 0x13},
         Raw<U32>({0x3FA00000, 0x3FA66666, 0x3F999999})},
        {"QuantizedRealPair",
         QUANTIZED_FLOAT(TypeId::REAL, kMulti, 10),
         4,
         2,
         Raw<float>({1.0f, 2.0f, 1.5f, 2.5f}),
         {0x14, 0x0A, 0x28, 0x0A},
         {}},
        // The context walks back to 0, whose entry still holds the first delta.
        {"QuantizedRealConstant",
         QUANTIZED_FLOAT(TypeId::REAL, kSingle, 1),
         4,
         1,
         Raw(std::vector<float>(7, 5.0f)),
         {0x0A, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00},
         {}},
        // The longest codes: 5 bytes for REAL, 10 for LREAL.
        {"QuantizedRealLongest",
         QUANTIZED_FLOAT(TypeId::REAL, kSingle, 1),
         4,
         1,
         Raw<float>({-2147483648.0f}),
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
         {}},
        {"QuantizedLrealLongest",
         QUANTIZED_FLOAT(TypeId::LREAL, kSingle, 1),
         8,
         1,
         Raw<double>({-9223372036854775808.0}),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         {}},
        // FixedPointBitPack: count 3, width 5, codes 20, 10, 10.
        {"BitPackRealScale10",
         BIT_PACK(TypeId::REAL, kSingle, 10),
         4,
         1,
         Raw<float>({1.0f, 1.5f, 2.0f}),
         {0x03, 0x00, 0x05, 0x55, 0x0A},
         {}},
        // A full block of zero codes is its header alone.
        {"BitPackZeros",
         BIT_PACK(TypeId::REAL, kSingle, 1),
         4,
         1,
         Raw(std::vector<float>(64, 0.0f)),
         {0x40, 0x00, 0x00},
         {}},
        {"BitPackPair",
         BIT_PACK(TypeId::REAL, kMulti, 1),
         4,
         2,
         Raw<float>({1.0f, -1.0f}),
         {0x01, 0x00, 0x82, 0x01, 0x00, 0x41},
         {}},
        // 10^10: code 2 x 10^10, a width of 35 bits written whole.
        {"BitPackWideLreal",
         BIT_PACK(TypeId::LREAL, kSingle, 1),
         8,
         1,
         Raw<double>({1e10}),
         {0x01, 0x00, 0x23, 0x00, 0xE4, 0x0B, 0x54, 0x02},
         {}},
        // FixedPointRice: 1.23 escapes (z 246, K 0); 1.25 and 1.30 with K 2.
        {"RiceRealScale100",
         RICE(TypeId::REAL, kSingle, 100),
         4,
         1,
         Raw<float>({1.23f, 1.25f, 1.30f}),
         {0x00, 0x00, 0x00, 0x00, 0xED, 0x01, 0x00, 0x00, 0x84, 0x02},
         {}},
        // z 31 is a normal code (31 zeros and a one); z 32 escapes.
        {"RiceRealLongestNormal",
         RICE(TypeId::REAL, kSingle, 1),
         4,
         1,
         Raw<float>({-16.0f}),
         {0x00, 0x00, 0x00, 0x80},
         {}},
        {"RiceRealShortestEscape",
         RICE(TypeId::REAL, kSingle, 1),
         4,
         1,
         Raw<float>({16.0f}),
         {0x00, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00},
         {}},
    };
}

class FixedPointFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FixedPointFormatTest, EncodesTheFormatBytesAndDecodesThem) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(Hex(EncodeBlock(c.encoder, c.channels, c.elementSize, c.values)), Hex(c.expected));
    const std::uint64_t samples = c.values.size() / (c.elementSize * c.channels);
    DecoderHarness decoder(c.decoder, c.channels, c.elementSize);
    EXPECT_EQ(Hex(decoder.Decode(c.expected, samples)), Hex(c.decoded.empty() ? c.values : c.decoded));
    EXPECT_FALSE(decoder.overrun());
}

INSTANTIATE_TEST_SUITE_P(Examples, FixedPointFormatTest, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Rounding and reconstruction -------------------------------------------

TEST(FixedPointTest, RoundsHalvesAwayFromZeroAndSaturates) {
    using CodecDetail::RoundHalfAwayToInt64;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double p;
        std::int64_t q;
    } cases[] = {
        {0.49, 0},
        {0.5, 1},
        {-0.5, -1},
        {1.5, 2},
        {-1.5, -2},
        {2.5, 3},
        {-0.0, 0},
        {4.9e-324, 0},
        {0.9999999999999999, 1},
        {4503599627370495.5, 4503599627370496},
        {9007199254740993.0, 9007199254740992},
        {-9223372036854774784.0, -9223372036854774784},
        {9223372036854775808.0, INT64_MAX},
        {-9223372036854775808.0, INT64_MIN},
        {kInf, INT64_MAX},
        {-kInf, INT64_MIN},
        {std::bit_cast<double>(0x7FF8000000000001ull), INT64_MAX},
        {std::bit_cast<double>(0xFFF8000000000000ull), INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfAwayToInt64(c.p), c.q) << c.p;
}

TEST(FixedPointTest, RealIntegersKeepTheirLow32Bits) {
    using Real = CodecDetail::FixedPoint<std::uint32_t>;
    auto quantize = [](float x, std::uint32_t scale) {
        return static_cast<std::int32_t>(Real::Quantize(std::bit_cast<std::uint32_t>(x), scale));
    };
    EXPECT_EQ(quantize(3000000000.0f, 0), static_cast<std::int32_t>(3000000000LL - (1LL << 32)));
    EXPECT_EQ(quantize(1e10f, 0), static_cast<std::int32_t>(10000000000LL - 2 * (1LL << 32)));
    EXPECT_EQ(quantize(std::numeric_limits<float>::infinity(), 0), -1);
    EXPECT_EQ(quantize(-std::numeric_limits<float>::infinity(), 0), 0);
    EXPECT_EQ(quantize(std::bit_cast<float>(0x7FC00000u), 3), -1);
    EXPECT_EQ(quantize(std::bit_cast<float>(0xFFC00000u), 3), 0);
    // The product is formed in single precision: 1.3f x 100 rounds to 130.
    EXPECT_EQ(quantize(1.3f, 2), 130);
    EXPECT_EQ(quantize(-0.125f, 1), -1);
}

// The decoders multiply by the nearest value to 1 / scale and never divide.
TEST(FixedPointTest, ReconstructionMultipliesByTheReciprocal) {
    using Real = CodecDetail::FixedPoint<std::uint32_t>;
    using Lreal = CodecDetail::FixedPoint<std::uint64_t>;
    auto real = [](std::int32_t q, std::uint32_t scale) {
        return std::bit_cast<float>(Real::Reconstruct(static_cast<std::uint32_t>(q), scale));
    };
    auto lreal = [](std::int64_t q, std::uint32_t scale) {
        return std::bit_cast<double>(Lreal::Reconstruct(static_cast<std::uint64_t>(q), scale));
    };
    EXPECT_EQ(std::bit_cast<std::uint32_t>(real(120, 2)), 0x3F999999u);  // 1.1999999284744263
    EXPECT_EQ(real(-200000, 3), -200.00001525878906f);
    EXPECT_EQ(real(16777217, 0), 16777216.0f);
    EXPECT_EQ(lreal(19998, 1), 1999.8000000000002);
    EXPECT_EQ(lreal(3, 1), 0.30000000000000004);
    EXPECT_EQ(lreal(INT64_MIN, 0), -9223372036854775808.0);
    // Every scale's constant is the element's nearest value to 10^-n.
    const double powers[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001};
    for (std::uint32_t n = 0; n < 7; ++n) {
        EXPECT_EQ(real(1, n), static_cast<float>(powers[n])) << n;
        EXPECT_EQ(lreal(1, n), powers[n]) << n;
    }
}

// ---- QuantizedInt runs ------------------------------------------------------

TEST(QuantizedIntTest, RunLengthsAcrossTheirFieldSizes) {
    for (const auto& [length, field] : std::vector<std::pair<std::uint32_t, Bytes>>{
             {127, {0x7F}}, {128, {0x80, 0x01}}, {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}}}) {
        const Bytes values(length, 0);
        Bytes expected = field;
        expected.push_back(0x00);
        const Bytes coded = EncodeBlock(EncoderOf(&PushQuantizedIntEncoder, TypeId::USINT, kSingle), 1, 1, values);
        EXPECT_EQ(Hex(coded), Hex(expected)) << length;
        EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushQuantizedIntDecoder, TypeId::USINT, kSingle), 1, 1, length, coded)),
                  Hex(values));
    }
    // The longest length field, 2^32 - 1, read in one run whose values are
    // only partly taken.
    DecoderHarness decoder(DecoderOf(&PushQuantizedIntDecoder, TypeId::USINT, kSingle), 1, 1);
    EXPECT_EQ(Hex(decoder.Decode({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02}, 3)), "01 02 03");
    EXPECT_FALSE(decoder.overrun());
}

// A single value's open run continues into the next call and is written by
// Flush; array channels close theirs at the end of every call.
TEST(QuantizedIntTest, OpenRunsAcrossCalls) {
    for (bool multi : {false, true}) {
        CodecEncoderSet set;
        const CodecStage& stage =
            set.Stages().at(PushQuantizedIntEncoder(set, TypeId::USINT, multi ? kMulti : kSingle));
        alignas(32) std::uint8_t state[64] = {};
        stage.stateOps->Construct(state, 1, 0);
        Bytes out(64);
        BitStreamWriter writer(out.data(), 64);
        const Bytes zeros(3, 0);
        stage.ops->Encode(state, zeros.data(), 1, 3, writer);
        stage.ops->Encode(state, zeros.data(), 1, 2, writer);
        stage.ops->Flush(state, writer);
        stage.ops->Flush(state, writer);  // nothing left the second time
        stage.ops->Encode(state, zeros.data(), 1, 0, writer);
        writer.FlushPending();
        out.resize(writer.length);
        EXPECT_EQ(Hex(out), multi ? "03 00 02 00" : "05 00");
        stage.stateOps->Destroy(state);
    }
    // The decoder carries a run from one call into the next.
    DecoderHarness decoder(DecoderOf(&PushQuantizedIntDecoder, TypeId::USINT, kSingle), 1, 1);
    EXPECT_EQ(Hex(decoder.Decode({0x05, 0x02}, 3)), "01 02 03");
    EXPECT_EQ(Hex(decoder.Decode({}, 2)), "04 05");
    EXPECT_FALSE(decoder.overrun());
}

// Data that ends early: the values go on as their predictions (the trend
// keeps the channel moving), and the reader says it ran out.
TEST(QuantizedIntTest, DataEndingEarlyContinuesThePrediction) {
    DecoderHarness decoder(DecoderOf(&PushQuantizedIntDecoder, TypeId::USINT, kSingle), 1, 1);
    EXPECT_EQ(Hex(decoder.Decode({0x01, 0x14}, 8)), "0A 0B 0C 0D 0E 0F 10 11");
    EXPECT_TRUE(decoder.overrun());
}

// ---- The fixed-point floats --------------------------------------------------

TEST(FixedPointTest, DataEndingEarlyGivesPredictions) {
    // QuantizedFloat: 5, then the predictions; the context returns to 0
    // after four zero deltas, whose entry holds the first delta.
    DecoderHarness quantized(DecoderOf(&PushQuantizedFloatDecoder, TypeId::REAL, kSingle, std::int64_t{1}), 1, 4);
    EXPECT_EQ(Hex(quantized.Decode({0x0A}, 8)), Hex(Raw<float>({5, 5, 5, 5, 5, 10, 10, 10})));
    EXPECT_TRUE(quantized.overrun());
    // FixedPointRice: six zeros and a one (z 6), a run cut by the end (z 1),
    // then nothing (z 0).
    DecoderHarness rice(DecoderOf(&PushFixedPointRiceDecoder, TypeId::LREAL, kSingle, std::int64_t{10}), 1, 8);
    EXPECT_EQ(Hex(rice.Decode({0x40}, 3)), Hex(Raw<double>({0.30000000000000004, 0.2, 0.2})));
    EXPECT_TRUE(rice.overrun());
    DecoderHarness empty(DecoderOf(&PushFixedPointRiceDecoder, TypeId::REAL, kSingle, std::int64_t{1000}), 1, 4);
    EXPECT_EQ(Hex(empty.Decode({}, 2)), Hex(Raw<float>({0, 0})));
}

// Blocks of 64 codes: a run of 100 samples is a full block and one of 36
// per channel; a single value's block stays open across calls.
TEST(FixedPointTest, BitPackBlocks) {
    std::vector<float> values;
    for (int k = 0; k < 100; ++k)
        for (int c = 0; c < 3; ++c)
            values.push_back(static_cast<float>((k * 7 + c * 13) % 50) * 0.25f - 3.0f);
    const auto encoder = EncoderOf(&PushFixedPointBitPackEncoder, TypeId::REAL, kMulti, std::int64_t{100});
    const Bytes coded = EncodeBlock(encoder, 3, 4, Raw(values));
    EXPECT_EQ(coded[0], 64);  // channel 0's first block count
    EXPECT_EQ(coded[1], 0);
    EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushFixedPointBitPackDecoder, TypeId::REAL, kMulti, std::int64_t{100}), 3, 4,
                              100, coded)),
              Hex(Raw(values)));

    // Width 64: the code 2^64 - 1 of the first value -2^63, read whole.
    const Bytes extreme = Raw<double>({-9223372036854775808.0, 1.0});
    const Bytes wide =
        EncodeBlock(EncoderOf(&PushFixedPointBitPackEncoder, TypeId::LREAL, kSingle, std::int64_t{1}), 1, 8, extreme);
    EXPECT_EQ(wide[2] & 0x7F, 64);
    EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushFixedPointBitPackDecoder, TypeId::LREAL, kSingle, std::int64_t{1}), 1, 8,
                              2, wide)),
              Hex(extreme));

    // A block begun in one decode call serves the next without a header.
    const Bytes three = {0x03, 0x00, 0x05, 0x55, 0x0A};
    DecoderHarness decoder(DecoderOf(&PushFixedPointBitPackDecoder, TypeId::REAL, kSingle, std::int64_t{10}), 1, 4);
    EXPECT_EQ(Hex(decoder.Decode(three, 1)), Hex(Raw<float>({1.0f})));
    EXPECT_EQ(Hex(decoder.Decode({}, 2)), Hex(Raw<float>({1.5f, 2.0f})));
    EXPECT_FALSE(decoder.overrun());
}

// Headers the encoder never writes (count 0 or above 64, a width above the
// element width) are damaged data; a width of 0 is a block of zero codes.
TEST(FixedPointTest, BitPackHeadersOutsideTheFormatAreNoticed) {
    const struct {
        Bytes data;
        bool damaged;
    } cases[] = {
        {{0x00, 0x00, 0x05, 0xFF}, true},        // count 0
        {{0x41, 0x00, 0x05, 0xFF, 0xFF}, true},  // count 65
        {{0x02, 0x00, 0x21, 0xFF, 0xFF}, true},  // width 33 for REAL
        {{0x02, 0x00, 0x00}, false},             // width 0: two zero codes
    };
    for (const auto& c : cases) {
        DecoderHarness decoder(DecoderOf(&PushFixedPointBitPackDecoder, TypeId::REAL, kSingle, std::int64_t{1}), 1, 4);
        const Bytes decoded = decoder.Decode(c.data, 2);
        EXPECT_EQ(decoder.overrun(), c.damaged) << Hex(c.data);
        EXPECT_TRUE(decoder.outputIntact());
        if (!c.damaged) {
            EXPECT_EQ(Hex(decoded), Hex(Raw<float>({0, 0})));
        }
    }
}

// A channel that repeats a value is coded in a few bits per value once its
// context has learned the delta; REAL multi-channel Rice escapes still fit
// the room the stage reserves.
TEST(FixedPointTest, RiceCodesAdaptAndStayWithinTheirRoom) {
    const auto encoder = EncoderOf(&PushFixedPointRiceEncoder, TypeId::REAL, kSingle, std::int64_t{1});
    const Bytes constant = EncodeBlock(encoder, 1, 4, Raw(std::vector<float>(200, 37.0f)));
    // Two escapes (the first value, and the context's return to 0) and
    // about one bit per further value.
    EXPECT_LT(constant.size(), 2 * 9 + 200 / 8 + 8);
    // Every value the smallest escape for the channel's state.
    std::vector<float> escapes;
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 4; ++c)
            escapes.push_back(k % 2 == 0 ? 1e9f : -1e9f);
    EncoderHarness channels(EncoderOf(&PushFixedPointRiceEncoder, TypeId::REAL, kMulti, std::int64_t{1}), 4, 4);
    bool intact = false;
    const Bytes coded =
        channels.EncodeWithCapacity(Raw(escapes), static_cast<std::uint32_t>(channels.MaxEncodedBytes(8)), intact);
    EXPECT_FALSE(channels.overflow());
    EXPECT_TRUE(intact);
    EXPECT_EQ(
        Hex(DecodeBlock(DecoderOf(&PushFixedPointRiceDecoder, TypeId::REAL, kMulti, std::int64_t{1}), 4, 4, 8, coded)),
        Hex(Raw(escapes)));
}

// Stages that keep tables and blocks in scratch memory refuse to code
// without it.
TEST(FixedPointTest, StagesWithoutScratchMemoryRefuseToCode) {
    const std::vector<
        std::pair<std::function<std::uint32_t(CodecEncoderSet&)>, std::function<std::uint32_t(CodecDecoderSet&)>>>
        stages = {{QUANTIZED_FLOAT(TypeId::REAL, kSingle, 1000)},
                  {BIT_PACK(TypeId::LREAL, kMulti, 10)},
                  {RICE(TypeId::REAL, kMulti, 1)}};
    for (const auto& [encoder, decoder] : stages) {
        CodecEncoderSet encoders;
        const CodecStage& e = encoders.Stages().at(encoder(encoders));
        alignas(32) std::uint8_t state[128] = {};
        e.stateOps->Construct(state, 2, 0);
        const std::uint32_t wanted = e.stateOps->ExtraBufferBytes(state);
        EXPECT_GE(wanted, 1024u);
        Bytes tooSmall(wanted - 1);
        e.stateOps->AttachBuffer(state, nullptr, wanted);
        e.stateOps->AttachBuffer(state, tooSmall.data(), wanted - 1);
        const Bytes values(64, 0x11);
        Bytes out(64, 0xCD);
        BitStreamWriter writer(out.data(), 32);
        e.ops->Encode(state, values.data(), 8, 4, writer);
        e.ops->Flush(state, writer);
        e.ops->Reset(state);
        EXPECT_TRUE(writer.overflow);
        EXPECT_EQ(writer.EncodedBytes(), 0u);
        e.stateOps->Destroy(state);

        CodecDecoderSet decoders;
        const CodecStage& d = decoders.Stages().at(decoder(decoders));
        d.stateOps->Construct(state, 2, 0);
        const Bytes data(16, 0xFF);
        BitStreamReader reader(data.data(), 16);
        Bytes decoded(64, 0xCD);
        d.ops->Decode(state, reader, 4, decoded.data(), nullptr, 0);
        d.ops->Reset(state);
        EXPECT_TRUE(reader.overrun);
        d.stateOps->Destroy(state);
    }
}

}  // namespace
}  // namespace QvMeasSrv::codec_fixed_point_test

#undef QUANTIZED_INT
#undef QUANTIZED_FLOAT
#undef BIT_PACK
#undef RICE
