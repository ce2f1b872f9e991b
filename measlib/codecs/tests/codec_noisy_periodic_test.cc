// The NoisyInt, NoisyFloat, PeriodicInt, PeriodicFloat and
// NoisyPeriodicFloat formats against their byte examples, and the behaviour
// of their stages at the edges: parameters, calls split across a block,
// block boundaries, damaged block counts and missing scratch memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "measlib/codecs/codec_families.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_noisy_periodic_test {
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

#define NOISY_INT(type, variant) \
    EncoderOf(&PushNoisyIntEncoder, type, variant), DecoderOf(&PushNoisyIntDecoder, type, variant)
#define NOISY_FLOAT(type, variant, mask)                                  \
    EncoderOf(&PushNoisyFloatEncoder, type, variant, std::uint8_t{mask}), \
        DecoderOf(&PushNoisyFloatDecoder, type, variant, std::uint8_t{mask})
#define PERIODIC_INT(type, variant) \
    EncoderOf(&PushPeriodicIntEncoder, type, variant), DecoderOf(&PushPeriodicIntDecoder, type, variant)
#define PERIODIC_FLOAT(type, variant, mask)                                  \
    EncoderOf(&PushPeriodicFloatEncoder, type, variant, std::uint8_t{mask}), \
        DecoderOf(&PushPeriodicFloatDecoder, type, variant, std::uint8_t{mask})
#define PLANES(type, variant) \
    EncoderOf(&PushNoisyPeriodicFloatEncoder, type, variant), DecoderOf(&PushNoisyPeriodicFloatDecoder, type, variant)

struct FormatCase {
    const char* name;
    std::function<std::uint32_t(CodecEncoderSet&)> encoder;
    std::function<std::uint32_t(CodecDecoderSet&)> decoder;
    std::uint32_t elementSize;
    std::uint32_t channels;
    std::uint32_t period;  // 0: none given
    Bytes values;          // sample-major
    Bytes expected;
    Bytes decoded;  // when the decoder gives back other values
};

std::vector<FormatCase> FormatCases() {
    using I8 = std::int8_t;
    using U8 = std::uint8_t;
    using I16 = std::int16_t;
    const U32 kMinusZero = 0x80000000u;
    return {
        // NoisyInt: 10 (u 20), 12 (u 4), 11 (u 1) with K = 0.
        {"NoisyUsint", NOISY_INT(TypeId::USINT, kSingle), 1, 1, 0, Raw<U8>({10, 12, 11}), {0x00, 0x00, 0x10, 0x0A}, {}},
        // 200 is -56 as a byte: u 111, an escape of 32 zeros, a one and 8 bits.
        {"NoisyUsintEscape",
         NOISY_INT(TypeId::USINT, kSingle),
         1,
         1,
         0,
         Raw<U8>({200}),
         {0x00, 0x00, 0x00, 0x00, 0xDF, 0x00},
         {}},
        // u 31 is still a normal code (31 zeros and a one), u 32 escapes.
        {"NoisySintLongestNormal",
         NOISY_INT(TypeId::SINT, kSingle),
         1,
         1,
         0,
         Raw<I8>({-16}),
         {0x00, 0x00, 0x00, 0x80},
         {}},
        {"NoisySintShortestEscape",
         NOISY_INT(TypeId::SINT, kSingle),
         1,
         1,
         0,
         Raw<I8>({16}),
         {0x00, 0x00, 0x00, 0x00, 0x41, 0x00},
         {}},
        // 32767 escapes (u 65534), then -32768 is a change of +1 (u 2, K 10).
        {"NoisyIntWrap",
         NOISY_INT(TypeId::INT, kSingle),
         2,
         1,
         0,
         Raw<I16>({32767, -32768}),
         {0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0x0B, 0x00},
         {}},
        // One code per channel, each padded to a byte.
        {"NoisyUsintChannels", NOISY_INT(TypeId::USINT, kMulti), 1, 3, 0, Raw<U8>({1, 2, 3}), {0x04, 0x10, 0x40}, {}},
        // NoisyFloat: 1.0 escapes (u 0x7F000000), then K 25 for 1.0 and 1.5.
        {"NoisyReal",
         NOISY_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         0,
         Raw<U32>({0x3F800000, 0x3F800000, 0x3FC00000}),
         {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFE, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x08},
         {}},
        // +0.0, -0.0, +0.0: u 0, 1, 2 (-0.0 lies one below +0.0).
        {"NoisyRealZeros", NOISY_FLOAT(TypeId::REAL, kSingle, 0), 4, 1, 0, Raw<U32>({0, kMinusZero, 0}), {0x25}, {}},
        // 1.0 escapes with 64 bits, 1.0 again is one bit, 1.5 (u 2^52, K 0)
        // escapes again: 195 bits.
        {"NoisyLreal",
         NOISY_FLOAT(TypeId::LREAL, kSingle, 0),
         8,
         1,
         0,
         Raw<U64>({0x3FF0000000000000ull, 0x3FF0000000000000ull, 0x3FF8000000000000ull}),
         {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0x02,
          0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00},
         {}},
        // PeriodicInt with Period 3: 20 zeros and a one (u 20), two escapes,
        // then K 1: a repeat is "1 0", 21 against 20 is "0 1 0".
        {"PeriodicIntPeriod3",
         PERIODIC_INT(TypeId::INT, kSingle),
         2,
         1,
         3,
         Raw<I16>({10, 20, 30, 10, 20, 30, 10, 21, 30}),
         {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x40, 0x1E, 0x80, 0x2A, 0x05},
         {}},
        {"PeriodicUsintEscape",
         PERIODIC_INT(TypeId::USINT, kSingle),
         1,
         1,
         0,
         Raw<U8>({200}),
         {0x00, 0x00, 0x00, 0x00, 0xDF, 0x00},
         {}},
        // PeriodicFloat: 1.0 against 0 is a new window (l 2, 7 bits); the
        // second 1.0 meets slot 1, still 0, and reuses the window.
        {"PeriodicReal",
         PERIODIC_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         0,
         Raw<U32>({0x3F800000, 0x3F800000}),
         {0x0B, 0xF3, 0xEF, 0x0F},
         {}},
        // With Period 1 the second value meets its predecessor: one 0 bit.
        {"PeriodicRealPeriod1",
         PERIODIC_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         1,
         Raw<U32>({0x3F800000, 0x3F800000}),
         {0x0B, 0xF3, 0x07},
         {}},
        // -0.0 against 0: a window of the sign bit alone, 13 bits.
        {"PeriodicRealMinusZero",
         PERIODIC_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         0,
         Raw<U32>({kMinusZero}),
         {0x03, 0x10},
         {}},
        // The masked stages keep 1024 values whatever the Period.
        {"PeriodicRealMaskIgnoresPeriod",
         PERIODIC_FLOAT(TypeId::REAL, kSingle, 8),
         4,
         1,
         1,
         Raw<U32>({0x3F800000, 0x3F800000}),
         {0x0B, 0xF3, 0xEF, 0x0F},
         {}},
        // NoisyPeriodicFloat: count 3, then planes 0 to 3 of the zigzag
        // words 0x7F000000, 0, 0x01000000.
        {"PlanesReal",
         PLANES(TypeId::REAL, kSingle),
         4,
         1,
         0,
         Raw<U32>({0x3F800000, 0x3F800000, 0x40000000}),
         {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x01},
         {}},
        // -1.0 first: image 0x407FFFFF minus that of +0.0, zigzag 0x7F000001.
        {"PlanesMinusOne",
         PLANES(TypeId::REAL, kSingle),
         4,
         1,
         0,
         Raw<U32>({0xBF800000}),
         {0x01, 0x00, 0x01, 0x00, 0x00, 0x7F},
         {}},
        {"PlanesMinusZero",
         PLANES(TypeId::REAL, kSingle),
         4,
         1,
         0,
         Raw<U32>({kMinusZero}),
         {0x01, 0x00, 0x01, 0x00, 0x00, 0x00},
         {}},
        // Three channels, two samples: each channel's block of two words.
        {"PlanesChannels",
         PLANES(TypeId::REAL, kMulti),
         4,
         3,
         0,
         Raw<U32>({0, kMinusZero, 0x3F800000, 0, 0, 0x3F800000}),
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00},
         {}},
        // LREAL: eight planes; 1.0 first is the zigzag word 0x7FE0000000000000.
        {"PlanesLreal",
         PLANES(TypeId::LREAL, kSingle),
         8,
         1,
         0,
         Raw<U64>({0x3FF0000000000000ull}),
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x7F},
         {}},
    };
}

class NoisyPeriodicFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NoisyPeriodicFormatTest, EncodesTheFormatBytesAndDecodesThem) {
    const FormatCase& c = GetParam();
    const CodecParamHolder period(c.period);
    const CodecParamHolder* parameter = c.period != 0 ? &period : nullptr;
    EncoderHarness encoder(c.encoder, c.channels, c.elementSize, parameter);
    EXPECT_EQ(Hex(encoder.Encode(c.values)), Hex(c.expected));
    const std::uint64_t samples = c.values.size() / (c.elementSize * c.channels);
    DecoderHarness decoder(c.decoder, c.channels, c.elementSize, parameter);
    EXPECT_EQ(Hex(decoder.Decode(c.expected, samples)), Hex(c.decoded.empty() ? c.values : c.decoded));
    EXPECT_FALSE(decoder.overrun());
}

INSTANTIATE_TEST_SUITE_P(Examples, NoisyPeriodicFormatTest, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stage behaviour ---------------------------------------------------------

// Encodes values in calls of the given sizes on one writer without Flush or
// alignment between them, then flushes and aligns once.
Bytes EncodeInCalls(const std::function<std::uint32_t(CodecEncoderSet&)>& push, std::uint32_t elementSize,
                    const Bytes& values, const std::vector<std::uint64_t>& calls) {
    CodecEncoderSet set;
    const std::uint32_t index = push(set);
    const CodecStage& s = set.Stages().at(index);
    alignas(32) std::uint8_t state[256] = {};
    s.stateOps->Construct(state, 1, 0);
    Bytes scratch;
    if (s.stateOps->ExtraBufferBytes != nullptr && s.stateOps->ExtraBufferBytes(state) != 0) {
        scratch.assign(s.stateOps->ExtraBufferBytes(state), 0);
        s.stateOps->AttachBuffer(state, scratch.data(), static_cast<std::uint32_t>(scratch.size()));
    }
    Bytes out(values.size() * 4 + 64);
    BitStreamWriter writer(out.data(), static_cast<std::uint32_t>(out.size()));
    std::uint64_t done = 0;
    for (std::uint64_t n : calls) {
        s.ops->Encode(state, values.data() + done * elementSize, elementSize, n, writer);
        done += n;
    }
    s.ops->Flush(state, writer);
    writer.AlignToByte();
    writer.FlushPending();
    out.resize(writer.length);
    s.stateOps->Destroy(state);
    return out;
}

TEST(NoisyPeriodicStageTest, SingleValueCallsContinueOneCode) {
    std::vector<std::int16_t> ints;
    std::vector<U32> reals;
    for (int i = 0; i < 12; ++i) {
        ints.push_back(static_cast<std::int16_t>((i % 4) * 300 - i * 7));
        reals.push_back(0x3F800000u + static_cast<U32>(i % 3) * 0x1234u);
    }
    const std::vector<std::pair<const char*, std::function<std::uint32_t(CodecEncoderSet&)>>> stages = {
        {"NoisyInt", EncoderOf(&PushNoisyIntEncoder, TypeId::INT, kSingle)},
        {"PeriodicInt", EncoderOf(&PushPeriodicIntEncoder, TypeId::INT, kSingle)},
        {"NoisyFloat", EncoderOf(&PushNoisyFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{0})},
        {"PeriodicFloat", EncoderOf(&PushPeriodicFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{4})},
        {"NoisyPeriodicFloat", EncoderOf(&PushNoisyPeriodicFloatEncoder, TypeId::REAL, kSingle)},
    };
    for (const auto& [name, push] : stages) {
        const bool integer = name[std::strlen(name) - 3] == 'I';
        const Bytes values = integer ? Raw(ints) : Raw(reals);
        const std::uint32_t width = integer ? 2 : 4;
        EXPECT_EQ(Hex(EncodeInCalls(push, width, values, {5, 7})), Hex(EncodeInCalls(push, width, values, {12})))
            << name;
    }
}

TEST(NoisyPeriodicStageTest, SignedAndUnsignedTypesCodeAlike) {
    const Bytes values = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0x00};
    const std::pair<TypeId, TypeId> pairs[] = {{TypeId::SINT, TypeId::USINT},
                                               {TypeId::INT, TypeId::UINT},
                                               {TypeId::DINT, TypeId::UDINT},
                                               {TypeId::LINT, TypeId::ULINT},
                                               {TypeId::BOOL, TypeId::USINT}};
    for (const auto& [a, b] : pairs) {
        const std::uint32_t w = TypeWidth(a);
        for (auto push : {&PushNoisyIntEncoder, &PushPeriodicIntEncoder}) {
            EXPECT_EQ(Hex(EncodeBlock(EncoderOf(push, a, kSingle), 1, w, values)),
                      Hex(EncodeBlock(EncoderOf(push, b, kSingle), 1, w, values)))
                << static_cast<int>(a);
        }
    }
    CodecEncoderSet set;
    EXPECT_EQ(PushNoisyIntEncoder(set, TypeId::REAL, kSingle), kNoCodecStage);
    EXPECT_EQ(PushPeriodicIntEncoder(set, TypeId::STRING, kSingle), kNoCodecStage);
    EXPECT_EQ(PushNoisyFloatEncoder(set, TypeId::DINT, kSingle, 0), kNoCodecStage);
    EXPECT_EQ(PushPeriodicFloatEncoder(set, TypeId::LREAL, kSingle, 3), kNoCodecStage);
    EXPECT_EQ(PushNoisyPeriodicFloatEncoder(set, TypeId::LINT, kSingle), kNoCodecStage);
}

// The decoder takes any run of 32 or more zero bits as an escape.
TEST(NoisyPeriodicStageTest, LongZeroRunsAreEscapes) {
    // 40 zeros, the one bit, then 111 (u of 200) in 8 bits.
    const Bytes data = {0x00, 0x00, 0x00, 0x00, 0x00, 0xDF, 0x00};
    DecoderHarness noisy(DecoderOf(&PushNoisyIntDecoder, TypeId::USINT, kSingle), 1, 1);
    EXPECT_EQ(Hex(noisy.Decode(data, 1)), "C8");
    DecoderHarness periodic(DecoderOf(&PushPeriodicIntDecoder, TypeId::USINT, kSingle), 1, 1);
    EXPECT_EQ(Hex(periodic.Decode(data, 1)), "C8");
    EXPECT_FALSE(periodic.overrun());
}

// Masked kinds: single values are coded with the low bits cleared, array
// channels exactly with only their predictor masked.
TEST(NoisyPeriodicStageTest, MaskBitsClearSingleValuesAndArrayPredictors) {
    const Bytes value = Raw<U32>({0x3F8CCCCD});
    const Bytes masked = Raw<U32>({0x3F8CCC00});
    const auto unmasked = EncoderOf(&PushNoisyFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{0});
    const Bytes single =
        EncodeBlock(EncoderOf(&PushNoisyFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{8}), 1, 4, value);
    EXPECT_EQ(Hex(single), Hex(EncodeBlock(unmasked, 1, 4, masked)));
    EXPECT_EQ(
        Hex(DecodeBlock(DecoderOf(&PushNoisyFloatDecoder, TypeId::REAL, kSingle, std::uint8_t{8}), 1, 4, 1, single)),
        Hex(masked));
    // Array channels: a repeated value with low bits set never codes as an
    // exact repeat, since its predictor holds the masked value, yet comes
    // back whole.
    const Bytes pair = Raw(std::vector<U32>(80, 0x00000FFF));
    const Bytes coded =
        EncodeBlock(EncoderOf(&PushNoisyFloatEncoder, TypeId::REAL, kMulti, std::uint8_t{8}), 2, 4, pair);
    const Bytes exact =
        EncodeBlock(EncoderOf(&PushNoisyFloatEncoder, TypeId::REAL, kMulti, std::uint8_t{0}), 2, 4, pair);
    EXPECT_GT(coded.size(), exact.size());
    EXPECT_EQ(
        Hex(DecodeBlock(DecoderOf(&PushNoisyFloatDecoder, TypeId::REAL, kMulti, std::uint8_t{8}), 2, 4, 40, coded)),
        Hex(pair));
    // A NaN whose payload lies in the masked bits becomes the infinity of its
    // sign as a single value and survives in an array.
    const Bytes nan = Raw<U32>({0xFF800001});
    const Bytes codedNan =
        EncodeBlock(EncoderOf(&PushPeriodicFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{4}), 1, 4, nan);
    EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushPeriodicFloatDecoder, TypeId::REAL, kSingle, std::uint8_t{4}), 1, 4, 1,
                              codedNan)),
              Hex(Raw<U32>({0xFF800000})));
    const Bytes nans = Raw<U32>({0xFF800001, 0x7FC00003});
    const Bytes codedNans =
        EncodeBlock(EncoderOf(&PushPeriodicFloatEncoder, TypeId::REAL, kMulti, std::uint8_t{4}), 2, 4, nans);
    EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushPeriodicFloatDecoder, TypeId::REAL, kMulti, std::uint8_t{4}), 2, 4, 1,
                              codedNans)),
              Hex(nans));
}

// Scratch memory follows the effective period: 1 to 1024, anything else
// (none, 0, above 1024) gives 1024; the masked PeriodicFloat stages always
// keep 1024 values.
TEST(NoisyPeriodicStageTest, HistoryLengthFollowsThePeriod) {
    struct Case {
        std::uint32_t period;  // 0: no parameter
        std::size_t dintBytes;
    };
    const Case cases[] = {{0, 4096}, {1, 4}, {3, 12}, {1024, 4096}, {1025, 4096}, {4294967295u, 4096}};
    for (const Case& c : cases) {
        const CodecParamHolder period(c.period);
        const CodecParamHolder* parameter = c.period != 0 ? &period : nullptr;
        EncoderHarness ints(EncoderOf(&PushPeriodicIntEncoder, TypeId::DINT, kSingle), 1, 4, parameter);
        EXPECT_EQ(ints.ScratchBytes(), c.dintBytes) << c.period;
        EncoderHarness lossless(EncoderOf(&PushPeriodicFloatEncoder, TypeId::LREAL, kSingle, std::uint8_t{0}), 1, 8,
                                parameter);
        EXPECT_EQ(lossless.ScratchBytes(), c.dintBytes * 2) << c.period;
        EncoderHarness masked(EncoderOf(&PushPeriodicFloatEncoder, TypeId::REAL, kSingle, std::uint8_t{12}), 1, 4,
                              parameter);
        EXPECT_EQ(masked.ScratchBytes(), 4096u) << c.period;
    }
    // Three DINT channels with Period 100: 1200 bytes; a repeating signal
    // costs one bit per value and channel once K has fallen to 0, so the
    // last 300 of 1000 samples add at most 38 bytes per channel.
    const CodecParamHolder period(std::uint32_t{100});
    std::vector<std::int32_t> repeating;
    for (int k = 0; k < 1000; ++k)
        for (int c = 0; c < 3; ++c)
            repeating.push_back((k % 100) * 1000 * (c + 1) - 5000);
    const Bytes all = Raw(repeating);
    EncoderHarness channels(EncoderOf(&PushPeriodicIntEncoder, TypeId::DINT, kMulti), 3, 4, &period);
    EXPECT_EQ(channels.ScratchBytes(), 1200u);
    const Bytes coded = channels.Encode(all);
    EncoderHarness shorter(EncoderOf(&PushPeriodicIntEncoder, TypeId::DINT, kMulti), 3, 4, &period);
    const Bytes head = shorter.Encode(Bytes(all.begin(), all.begin() + 700 * 12));
    EXPECT_LE(coded.size(), head.size() + 3 * 38);
    DecoderHarness decoder(DecoderOf(&PushPeriodicIntDecoder, TypeId::DINT, kMulti), 3, 4, &period);
    EXPECT_EQ(Hex(decoder.Decode(coded, 1000)), Hex(all));
}

// A full block is written as soon as its 64th word arrives; Flush writes
// only a partial block.
TEST(NoisyPeriodicStageTest, PlaneBlocksOfSixtyFourWords) {
    for (std::uint32_t width : {4u, 8u}) {
        const TypeId type = width == 4 ? TypeId::REAL : TypeId::LREAL;
        CodecEncoderSet set;
        const CodecStage& stage = set.Stages().at(PushNoisyPeriodicFloatEncoder(set, type, kSingle));
        alignas(32) std::uint8_t state[64] = {};
        stage.stateOps->Construct(state, 1, 0);
        Bytes scratch(stage.stateOps->ExtraBufferBytes(state));
        EXPECT_EQ(scratch.size(), 64u * width);
        stage.stateOps->AttachBuffer(state, scratch.data(), static_cast<std::uint32_t>(scratch.size()));
        Bytes values(65 * width);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<std::uint8_t>(i * 37);
        Bytes out(stage.stateOps->MaxEncodedBytes(1, width, 65));
        BitStreamWriter writer(out.data(), static_cast<std::uint32_t>(out.size()));
        stage.ops->Encode(state, values.data(), width, 64, writer);
        EXPECT_EQ(writer.EncodedBytes(), 2 + 64 * width);
        stage.ops->Flush(state, writer);
        EXPECT_EQ(writer.EncodedBytes(), 2 + 64 * width);
        stage.ops->Encode(state, values.data() + 64 * width, width, 1, writer);
        stage.ops->Flush(state, writer);
        writer.FlushPending();
        EXPECT_EQ(writer.length, 2 + 64 * width + 2 + width);
        EXPECT_EQ(out[2 + 64 * width], 1);  // the partial block's count
        out.resize(writer.length);
        EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushNoisyPeriodicFloatDecoder, type, kSingle), 1, width, 65, out)),
                  Hex(values));
    }
}

// Block counts the encoder never writes (0, above 64) are damaged data: the
// decoder says so and stays within its buffers.
TEST(NoisyPeriodicStageTest, DamagedBlockCountsAreNoticed) {
    for (const Bytes& data : {Bytes{0x00, 0x00, 0x11, 0x22}, Bytes{0x41, 0x00, 0x11, 0x22, 0x33, 0x44},
                              Bytes{0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}}) {
        DecoderHarness decoder(DecoderOf(&PushNoisyPeriodicFloatDecoder, TypeId::REAL, kMulti), 2, 4);
        EXPECT_EQ(decoder.Decode(data, 70).size(), 70u * 8);
        EXPECT_TRUE(decoder.overrun()) << Hex(data);
        EXPECT_TRUE(decoder.outputIntact());
    }
}

// Stages that need scratch memory refuse to code without it: the encoder
// marks its writer, the decoder its reader, and nothing is read or written
// through a missing buffer.
TEST(NoisyPeriodicStageTest, StagesWithoutScratchMemoryRefuseToCode) {
    const std::vector<
        std::pair<std::function<std::uint32_t(CodecEncoderSet&)>, std::function<std::uint32_t(CodecDecoderSet&)>>>
        stages = {{PERIODIC_INT(TypeId::INT, kSingle)},
                  {PERIODIC_FLOAT(TypeId::REAL, kMulti, 0)},
                  {PLANES(TypeId::LREAL, kSingle)}};
    for (const auto& [encoder, decoder] : stages) {
        CodecEncoderSet encoders;
        const CodecStage& e = encoders.Stages().at(encoder(encoders));
        alignas(32) std::uint8_t state[64] = {};
        e.stateOps->Construct(state, 2, 0);
        e.stateOps->AttachBuffer(state, nullptr, 0);
        const Bytes values(64, 0x11);
        Bytes out(64, 0xCD);
        BitStreamWriter writer(out.data(), 32);
        e.ops->Encode(state, values.data(), 8, 4, writer);
        e.ops->Flush(state, writer);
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
        EXPECT_TRUE(reader.overrun);
        d.stateOps->Destroy(state);
    }
}

}  // namespace
}  // namespace QvMeasSrv::codec_noisy_periodic_test

#undef NOISY_INT
#undef NOISY_FLOAT
#undef PERIODIC_INT
#undef PERIODIC_FLOAT
#undef PLANES
