// Every stage the registry can push, encoder and decoder alike, over the
// same signals: round trips across blocks, reuse after a reset, truncated
// and random input on the decoding side, and output buffers too small for
// the encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measlib/codecs/codec_registry.h"
#include "stage_harness.h"

namespace QvMeasSrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct StageCase {
    CodecFamily family;
    TypeId type;
    CodecVariant variant;
    std::uint8_t maskBits;
    bool alternate;
};

bool IsByteString(TypeId type) {
    return type == TypeId::STRING || type == TypeId::WSTRING || type == TypeId::OBJECT;
}

bool IsFloat(TypeId type) {
    return type == TypeId::REAL || type == TypeId::LREAL;
}

// Families whose single-value stages code the masked bit pattern.
bool MasksSingleValues(CodecFamily family) {
    return family == CodecFamily::SmoothFloat || family == CodecFamily::CurvedFloat ||
           family == CodecFamily::StatusFloat || family == CodecFamily::LinearFloat;
}

std::vector<StageCase> AllStageCases() {
    const TypeId types[] = {TypeId::BOOL,  TypeId::SINT, TypeId::INT,    TypeId::DINT,    TypeId::LINT,
                            TypeId::USINT, TypeId::UINT, TypeId::UDINT,  TypeId::ULINT,   TypeId::REAL,
                            TypeId::LREAL, TypeId::STRING, TypeId::WSTRING, TypeId::OBJECT};
    std::vector<StageCase> cases;
    for (std::uint32_t f = 0; f < kCodecFamilyCount; ++f) {
        const auto family = static_cast<CodecFamily>(f);
        if (CodecEncoderFactoryOf(family) == nullptr)
            continue;
        for (TypeId type : types) {
            if (!CodecFamilyAccepts(family, type))
                continue;
            for (CodecVariant variant : {CodecVariant::Single, CodecVariant::MultiChannel}) {
                if (IsByteString(type) && variant == CodecVariant::MultiChannel)
                    continue;
                for (std::uint8_t mask : {0, 4, 8, 12, 16, 20, 24}) {
                    for (bool alternate : {false, true}) {
                        if (alternate && family != CodecFamily::CurvedInt)
                            continue;
                        if (mask != 0 && !MasksSingleValues(family))
                            continue;
                        CodecStageParams params;
                        params.maskBits = mask;
                        params.alternateVariants = alternate;
                        CodecEncoderSet probe;
                        if (CodecEncoderFactoryOf(family)(probe, type, variant, params) == kNoCodecStage)
                            continue;
                        cases.push_back({family, type, variant, mask, alternate});
                    }
                }
            }
        }
    }
    return cases;
}

std::string CaseName(const StageCase& c) {
    std::string name = std::string(CodecFamilyInfo(c.family).name) + "_" + std::to_string(static_cast<int>(c.type)) +
                       (c.variant == CodecVariant::MultiChannel ? "_Multi" : "_Single");
    if (c.maskBits != 0)
        name += "_Mask" + std::to_string(c.maskBits);
    if (c.alternate)
        name += "_Alternate";
    return name;
}

class RegistryStageTest : public ::testing::TestWithParam<StageCase> {
  protected:
    void SetUp() override {
        const StageCase& c = GetParam();
        byteString_ = IsByteString(c.type);
        elementSize_ = byteString_ ? 1 : TypeWidth(c.type);
        channels_ = byteString_ ? 12 : (c.variant == CodecVariant::MultiChannel ? 3 : 1);
        params_.maskBits = c.maskBits;
        params_.alternateVariants = c.alternate;
    }

    std::function<std::uint32_t(CodecEncoderSet&)> Encoder() const {
        const StageCase c = GetParam();
        const CodecStageParams params = params_;
        return [c, params](CodecEncoderSet& set) {
            return CodecEncoderFactoryOf(c.family)(set, c.type, c.variant, params);
        };
    }
    std::function<std::uint32_t(CodecDecoderSet&)> Decoder() const {
        const StageCase c = GetParam();
        const CodecStageParams params = params_;
        return [c, params](CodecDecoderSet& set) {
            return CodecDecoderFactoryOf(c.family)(set, c.type, c.variant, params);
        };
    }

    std::uint32_t SampleBytes() const { return channels_ * elementSize_; }

    // Signal kinds: 0 smooth, 1 noisy (full range, special float patterns),
    // 2 stepped. `first` is the first sample's index.
    Bytes Signal(int kind, std::uint32_t samples, std::uint32_t first = 0) const {
        Bytes out(static_cast<std::size_t>(samples) * SampleBytes(), 0);
        std::mt19937_64 random(1234 + kind * 77 + first);
        const TypeId type = GetParam().type;
        for (std::uint32_t k = 0; k < samples; ++k) {
            for (std::uint32_t c = 0; c < channels_ && !byteString_; ++c) {
                const double t = (first + k) * 0.05 + c;
                std::uint8_t* at = out.data() + (static_cast<std::size_t>(k) * channels_ + c) * elementSize_;
                if (IsFloat(type)) {
                    double v = kind == 0 ? 100.0 * std::sin(t) + c : kind == 2 ? std::floor(t / 2) * 0.25 : 0;
                    std::uint64_t bits;
                    if (kind == 1) {
                        bits = random();
                        const std::uint64_t special = bits % 16;
                        if (special == 0)
                            bits = type == TypeId::REAL ? 0x7FC00001u : 0x7FF8000000000001ull;  // NaN
                        else if (special == 1)
                            bits = type == TypeId::REAL ? 0x80000000u : 0x8000000000000000ull;  // -0.0
                        else if (special == 2)
                            bits = type == TypeId::REAL ? 0x7F800000u : 0x7FF0000000000000ull;  // +inf
                        else if (special == 3)
                            bits = 1;  // smallest subnormal
                    } else if (type == TypeId::REAL) {
                        const float f = static_cast<float>(v);
                        std::uint32_t b;
                        std::memcpy(&b, &f, 4);
                        bits = b;
                    } else {
                        std::memcpy(&bits, &v, 8);
                    }
                    std::memcpy(at, &bits, elementSize_);
                } else {
                    std::int64_t v = kind == 0   ? static_cast<std::int64_t>(20.0 * std::sin(t) + 3 * t)
                                     : kind == 1 ? static_cast<std::int64_t>(random())
                                                 : static_cast<std::int64_t>(((first + k) / 17 + c) % 5) * 7;
                    if (type == TypeId::BOOL)
                        v &= 1;
                    std::memcpy(at, &v, elementSize_);
                }
            }
            if (byteString_) {
                // Texts ending in a zero, changing now and then.
                std::uint8_t* at = out.data() + static_cast<std::size_t>(k) * SampleBytes();
                const std::uint32_t length = kind == 1 ? random() % 6 : ((first + k) / 9) % 5;
                for (std::uint32_t i = 0; i < length; ++i)
                    at[i * (type == TypeId::WSTRING ? 2 : 1)] = static_cast<std::uint8_t>('a' + (first + k + i) % 3);
            }
        }
        return out;
    }

    // What the decoder gives back for the encoded values.
    Bytes Expected(const Bytes& values) const {
        const StageCase& c = GetParam();
        if (c.maskBits == 0 || c.variant == CodecVariant::MultiChannel || !MasksSingleValues(c.family))
            return values;
        Bytes out = values;
        for (std::size_t i = 0; i < out.size(); i += elementSize_) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &out[i], elementSize_);
            bits &= ~0ull << c.maskBits;
            std::memcpy(&out[i], &bits, elementSize_);
        }
        return out;
    }

    bool byteString_ = false;
    std::uint32_t elementSize_ = 1;
    std::uint32_t channels_ = 1;
    CodecStageParams params_;
};

TEST_P(RegistryStageTest, RoundTripsAcrossBlocksAndAfterReset) {
    for (int kind = 0; kind < 3; ++kind) {
        EncoderHarness encoder(Encoder(), channels_, elementSize_);
        DecoderHarness decoder(Decoder(), channels_, elementSize_);
        const Bytes first = Signal(kind, 150);
        const Bytes second = Signal(kind, 70, 150);
        const Bytes encodedFirst = encoder.Encode(first);
        const Bytes encodedSecond = encoder.Encode(second);  // state carries over
        EXPECT_FALSE(encoder.overflow()) << kind;
        EXPECT_EQ(Hex(decoder.Decode(encodedFirst, 150)), Hex(Expected(first))) << kind;
        EXPECT_FALSE(decoder.overrun()) << kind;
        EXPECT_TRUE(decoder.outputIntact()) << kind;
        EXPECT_EQ(Hex(decoder.Decode(encodedSecond, 70)), Hex(Expected(second))) << kind;
        EXPECT_FALSE(decoder.overrun()) << kind;

        // After a reset both sides start over: the same bytes, the same values.
        encoder.Reset();
        decoder.Reset();
        EXPECT_EQ(Hex(encoder.Encode(first)), Hex(encodedFirst)) << kind;
        EXPECT_EQ(Hex(decoder.Decode(encodedFirst, 150)), Hex(Expected(first))) << kind;
        // An empty block writes nothing and reads nothing.
        EXPECT_TRUE(encoder.Encode({}).empty());
        EXPECT_TRUE(decoder.Decode({}, 0).empty());
        EXPECT_FALSE(decoder.overrun());
    }
}

TEST_P(RegistryStageTest, TruncatedInputIsNoticedAndStaysInBounds) {
    const Bytes values = Signal(1, 40);
    const Bytes encoded = EncodeBlock(Encoder(), channels_, elementSize_, values);
    ASSERT_FALSE(encoded.empty());
    for (std::size_t keep : {std::size_t{0}, encoded.size() / 2, encoded.size() - 1}) {
        DecoderHarness decoder(Decoder(), channels_, elementSize_);
        const Bytes cut(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(keep));
        const Bytes decoded = decoder.Decode(cut, 40);
        EXPECT_EQ(decoded.size(), values.size()) << keep;
        EXPECT_TRUE(decoder.overrun()) << keep;
        EXPECT_TRUE(decoder.outputIntact()) << keep;
    }
}

TEST_P(RegistryStageTest, RandomInputDecodesWithinBounds) {
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        Bytes data(random() % 64);
        for (std::uint8_t& b : data)
            b = static_cast<std::uint8_t>(random());
        DecoderHarness decoder(Decoder(), channels_, elementSize_);
        const std::uint64_t count = 1 + random() % 50;
        EXPECT_EQ(decoder.Decode(data, count).size(), count * SampleBytes());
        EXPECT_TRUE(decoder.outputIntact());
    }
}

TEST_P(RegistryStageTest, EncoderNeverWritesPastItsRoom) {
    for (std::uint32_t samples : {1u, 3u, 7u, 64u}) {
        // Noisy data and alternating extremes, the costliest inputs.
        Bytes values = Signal(1, samples);
        if (!byteString_ && samples > 1) {
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = (i / elementSize_ / channels_) % 2 == 0 ? 0x80 : 0x7F;
        }
        EncoderHarness encoder(Encoder(), channels_, elementSize_);
        const std::uint64_t room = encoder.MaxEncodedBytes(samples);
        bool intact = false;
        const Bytes encoded = encoder.EncodeWithCapacity(values, static_cast<std::uint32_t>(room), intact);
        EXPECT_FALSE(encoder.overflow()) << samples << " samples, " << room << " bytes reserved";
        EXPECT_TRUE(intact);
        EXPECT_EQ(Hex(DecodeBlock(Decoder(), channels_, elementSize_, samples, encoded)), Hex(Expected(values)))
            << samples;

        // One byte short of what the block needs: the writer says so and
        // stores nothing past its capacity.
        encoder.Reset();
        if (encoded.empty())
            continue;
        const Bytes cut = encoder.EncodeWithCapacity(values, static_cast<std::uint32_t>(encoded.size() - 1), intact);
        EXPECT_TRUE(encoder.overflow()) << samples;
        EXPECT_TRUE(intact) << samples;
        EXPECT_LE(cut.size(), encoded.size() - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RegistryStageTest, ::testing::ValuesIn(AllStageCases()),
                         [](const auto& info) { return CaseName(info.param); });

TEST(RegistryTest, EveryFamilyOfTheseSubsystemsHasStages) {
    for (CodecFamily family :
         {CodecFamily::StatusInt, CodecFamily::StatusFloat, CodecFamily::LinearInt, CodecFamily::LinearFloat,
          CodecFamily::CurvedInt, CodecFamily::CurvedFloat, CodecFamily::SmoothFloat, CodecFamily::Bool,
          CodecFamily::Plain, CodecFamily::String, CodecFamily::WString, CodecFamily::Blob,
          CodecFamily::OversampledInt, CodecFamily::OversampledFloat}) {
        EXPECT_NE(CodecEncoderFactoryOf(family), nullptr) << CodecFamilyInfo(family).name;
        EXPECT_NE(CodecDecoderFactoryOf(family), nullptr) << CodecFamilyInfo(family).name;
    }
    // Stages exist only for the mask bits of the float families' instances.
    CodecEncoderSet set;
    CodecStageParams params;
    params.maskBits = 6;
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::SmoothFloat)(set, TypeId::REAL, CodecVariant::Single, params),
              kNoCodecStage);
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::CurvedFloat)(set, TypeId::LREAL, CodecVariant::Single, params),
              kNoCodecStage);
    // Lossless SmoothFloat under the alternate choices needs stages this
    // build does not have; with mask bits it keeps its own.
    params.alternateVariants = true;
    params.maskBits = 0;
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::SmoothFloat)(set, TypeId::REAL, CodecVariant::Single, params),
              kNoCodecStage);
    params.maskBits = 8;
    EXPECT_NE(CodecEncoderFactoryOf(CodecFamily::SmoothFloat)(set, TypeId::REAL, CodecVariant::Single, params),
              kNoCodecStage);
    EXPECT_EQ(set.Stages().size(), 1u);
}

// A stage whose scratch memory cannot be had is never run: the set refuses
// to prepare, and takes apart only states it built. (The stage here asks for
// more the second time, when the set hands the memory out, than the first,
// when it reserves it.)
TEST(RegistryTest, SetsRefuseToPrepareWithoutScratchMemory) {
    static int constructed = 0;
    static int destroyed = 0;
    static int asked = 0;
    constexpr CodecStateOps kGreedy = [] {
        CodecStateOps ops;
        ops.Construct = [](void* state, std::uint32_t, std::uint32_t) {
            *static_cast<std::uint32_t*>(state) = 0x600D;
            ++constructed;
        };
        ops.Destroy = [](void* state) {
            if (*static_cast<std::uint32_t*>(state) == 0x600D)
                ++destroyed;
        };
        ops.AttachBuffer = [](void*, void*, std::uint32_t) { FAIL() << "no memory to attach"; };
        ops.ExtraBufferBytes = [](const void*) -> std::uint32_t { return ++asked > 3 ? 1u << 20 : 16u; };
        return ops;
    }();
    constexpr CodecStageOps kNothing{};
    CodecDecoderSet set;
    CodecStage stage;
    stage.ops = &kNothing;
    stage.stateOps = &kGreedy;
    stage.stateSize = 4;
    stage.valueWidth = 1;
    set.PushStage(stage);
    for (std::uint32_t i = 0; i < 3; ++i)
        set.AddSlot(CodecSlot{i, 1, 1, 0, 0, {}});
    EXPECT_FALSE(set.Prepare(4));
    EXPECT_FALSE(set.IsPrepared());
    EXPECT_EQ(constructed, 3);
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace QvMeasSrv
