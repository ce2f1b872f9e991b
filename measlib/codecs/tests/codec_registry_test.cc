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

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_registry.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_registry_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One test instance: the arguments a family's factory is called with, plus the type and variant.
// The fixture copies maskBits, alternate and scale into the CodecStageParams that encoder and
// decoder share. A value of 0 for maskBits means nothing is masked.
struct StageCase {
    CodecFamily family;
    TypeId type;
    CodecVariant variant;
    std::uint8_t maskBits;
    bool alternate;
    std::int64_t scale;
};

// These leaves are handled as a run of single bytes. The fixture gives them an element size of 1
// and takes no multi-channel case for them.
bool IsByteString(TypeId type) { return type == TypeId::STRING || type == TypeId::WSTRING || type == TypeId::OBJECT; }

bool IsFloat(TypeId type) { return type == TypeId::REAL || type == TypeId::LREAL; }

// Families whose single-value stages code the masked bit pattern.
bool MasksSingleValues(CodecFamily family) {
    return family == CodecFamily::SmoothFloat || family == CodecFamily::CurvedFloat ||
           family == CodecFamily::StatusFloat || family == CodecFamily::LinearFloat ||
           family == CodecFamily::NoisyFloat || family == CodecFamily::PeriodicFloat ||
           family == CodecFamily::NoisyPeriodicFloat;
}

// Families whose stages differ under the alternate choices (the float ones
// only without mask bits).
bool HasAlternateStages(CodecFamily family, std::uint8_t maskBits) {
    switch (family) {
        case CodecFamily::CurvedInt:
        case CodecFamily::SmoothInt:
        case CodecFamily::NoisyPeriodicInt: return true;
        case CodecFamily::SmoothFloat:
        case CodecFamily::CurvedFloat:
        // Mask bits take precedence over the alternate choice: with maskBits 8 these families
        // answer false, so AllStageCases adds no alternate twin that would run the same stage
        // again.
        case CodecFamily::NoisyPeriodicFloat: return maskBits == 0;
        default: return false;
    }
}

// Families that round values to integers at a power-of-ten scale.
bool IsFixedPoint(CodecFamily family) {
    return family == CodecFamily::QuantizedFloat || family == CodecFamily::FixedPointBitPack ||
           family == CodecFamily::FixedPointRice;
}

// A plain model of their rounding: the product rounded half away from zero,
// saturating at the 64-bit range (NaN by its sign).
std::int64_t RoundedProduct(double p) {
    // NaN has to be sorted out first. Both range comparisons below are false for it, so it would
    // otherwise reach the integer cast, which is undefined for NaN.
    if (std::isnan(p))
        return std::signbit(p) ? INT64_MIN : INT64_MAX;
    // The bound is 2^63, which a double holds exactly, while INT64_MAX has no exact double.
    // Testing with >= keeps 2^63 itself away from the cast, where it would not fit.
    if (p >= 9223372036854775808.0)
        return INT64_MAX;
    if (p <= -9223372036854775808.0)
        return INT64_MIN;
    // std::round takes halves away from zero whatever the current rounding mode is: 2.5 becomes 3
    // and -2.5 becomes -3.
    return static_cast<std::int64_t>(std::round(p));
}

// What a fixed-point family gives back for one element: the rounded
// integer (REAL: its low 32 bits) times the element's nearest value to
// 1 / scale.
void ModelFixedPoint(std::uint8_t* at, TypeId type, std::int64_t scale) {
    // Works in place on one element and stays in that element's own precision throughout, because
    // the tests compare bits and a detour through double could change the last one.
    if (type == TypeId::REAL) {
        float x;
        std::memcpy(&x, at, 4);
        // The product is rounded to single precision here, before RoundedProduct sees it. The
        // widening to double on that call is exact and adds no second rounding.
        const float p = scale == 1 ? x : x * static_cast<float>(scale);
        // Keeping the low 32 bits wraps instead of saturating: a product of 3000000000 becomes
        // -1294967296. Positive infinity first saturates to INT64_MAX, whose low half is all ones,
        // and so ends as -1; negative infinity ends as 0.
        const auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(RoundedProduct(p)));
        float y = static_cast<float>(q);
        // Multiplies by the rounded reciprocal instead of dividing by the scale. The two can
        // differ in the last bit, and the comparison would show it.
        if (scale != 1)
            y *= 1.0f / static_cast<float>(scale);
        std::memcpy(at, &y, 4);
    } else {
        double x;
        std::memcpy(&x, at, 8);
        // The same steps in double precision, but with the full 64-bit integer, so out-of-range
        // products stay saturated instead of wrapping.
        const double p = scale == 1 ? x : x * static_cast<double>(scale);
        double y = static_cast<double>(RoundedProduct(p));
        if (scale != 1)
            y *= 1.0 / static_cast<double>(scale);
        std::memcpy(at, &y, 8);
    }
}

// Builds the parameter list by trying combinations on the real encoder factories and keeping those
// that push a stage. A combination that a factory refuses drops out without a failure, so the
// refusals that matter are tested explicitly in the RegistryTest cases.
std::vector<StageCase> AllStageCases() {
    const TypeId types[] = {TypeId::BOOL,  TypeId::SINT,   TypeId::INT,     TypeId::DINT,  TypeId::LINT,
                            TypeId::USINT, TypeId::UINT,   TypeId::UDINT,   TypeId::ULINT, TypeId::REAL,
                            TypeId::LREAL, TypeId::STRING, TypeId::WSTRING, TypeId::OBJECT};
    std::vector<StageCase> cases;
    for (std::uint32_t f = 0; f < kCodecFamilyCount; ++f) {
        const auto family = static_cast<CodecFamily>(f);
        // Guards the call through the factory pointer further down. A family skipped here still
        // fails in EveryFamilyHasStages.
        if (CodecEncoderFactoryOf(family) == nullptr)
            continue;
        for (TypeId type : types) {
            if (!CodecFamilyAccepts(family, type))
                continue;
            for (CodecVariant variant : {CodecVariant::Single, CodecVariant::MultiChannel}) {
                // A string leaf already fills the channels with its bytes (see SetUp), so it is
                // tested in the single variant alone.
                if (IsByteString(type) && variant == CodecVariant::MultiChannel)
                    continue;
                // Zero for the unmasked stage, then the widths from 4 to 24 in steps of 4. For
                // SmoothFloat on a single REAL this gives at most 8 cases: two without mask bits
                // (plain and alternate) and six masked ones.
                for (std::uint8_t mask : {0, 4, 8, 12, 16, 20, 24}) {
                    for (bool alternate : {false, true}) {
                        for (std::int64_t scale : {1000, 1, 1000000}) {
                            if (alternate && !HasAlternateStages(family, mask))
                                continue;
                            if (mask != 0 && !MasksSingleValues(family))
                                continue;
                            // CaseName prints the scale just for fixed-point families. Without
                            // this filter the other families would yield three cases with one
                            // name, and GoogleTest requires names to be unique within a suite.
                            if (scale != 1000 && !IsFixedPoint(family))
                                continue;
                            CodecStageParams params;
                            params.maskBits = mask;
                            params.alternateVariants = alternate;
                            params.scale = scale;
                            // A fresh set for each attempt, so stages pushed by earlier
                            // combinations cannot influence the answer.
                            CodecEncoderSet probe;
                            if (CodecEncoderFactoryOf(family)(probe, type, variant, params) == kNoCodecStage)
                                continue;
                            cases.push_back({family, type, variant, mask, alternate, scale});
                        }
                    }
                }
            }
        }
    }
    return cases;
}

// GoogleTest accepts letters, digits and underscores in these names, hence the type as a number
// and the underscores as separators. Mask, alternate and scale are appended where they tell cases
// apart, for example "_Single_Mask8".
std::string CaseName(const StageCase& c) {
    std::string name = std::string(CodecFamilyInfo(c.family).name) + "_" + std::to_string(static_cast<int>(c.type)) +
                       (c.variant == CodecVariant::MultiChannel ? "_Multi" : "_Single");
    if (c.maskBits != 0)
        name += "_Mask" + std::to_string(c.maskBits);
    if (c.alternate)
        name += "_Alternate";
    if (IsFixedPoint(c.family))
        name += "_Scale" + std::to_string(c.scale);
    return name;
}

// Turns the case into the layout that the harnesses and the signal generator share. Encoder() and
// Decoder() hand out functions that push the stage under test into a set, and Expected() says what
// a round trip should return, which for lossy stages is not the input.
class RegistryStageTest : public ::testing::TestWithParam<StageCase> {
  protected:
    void SetUp() override {
        const StageCase& c = GetParam();
        byteString_ = IsByteString(c.type);
        elementSize_ = byteString_ ? 1 : TypeWidth(c.type);
        // A string leaf is one sample of 12 bytes, seen as 12 channels of one byte. Other leaves
        // have one channel, or three in the multi-channel variant, so a multi-channel REAL sample
        // is also 12 bytes.
        channels_ = byteString_ ? 12 : (c.variant == CodecVariant::MultiChannel ? 3 : 1);
        params_.maskBits = c.maskBits;
        params_.alternateVariants = c.alternate;
        params_.scale = c.scale;
    }

    std::function<std::uint32_t(CodecEncoderSet&)> Encoder() const {
        // Case and parameters are captured by value, so the returned function does not refer back
        // to the fixture when a harness calls it.
        const StageCase c = GetParam();
        const CodecStageParams params = params_;
        return [c, params](CodecEncoderSet& set) {
            return CodecEncoderFactoryOf(c.family)(set, c.type, c.variant, params);
        };
    }
    std::function<std::uint32_t(CodecDecoderSet&)> Decoder() const {
        const StageCase c = GetParam();
        // These have to be the same parameters the encoder gets: with another scale or mask the
        // decoder would be a different stage from the one that wrote the bytes.
        const CodecStageParams params = params_;
        return [c, params](CodecDecoderSet& set) {
            return CodecDecoderFactoryOf(c.family)(set, c.type, c.variant, params);
        };
    }

    std::uint32_t SampleBytes() const { return channels_ * elementSize_; }

    // Signal kinds: 0 smooth, 1 noisy (full range, special float patterns),
    // 2 stepped. `first` is the first sample's index.
    Bytes Signal(int kind, std::uint32_t samples, std::uint32_t first = 0) const {
        // Zero-filled, which the string branch relies on: it writes just the letters, and the
        // bytes after them remain as terminator and padding.
        Bytes out(static_cast<std::size_t>(samples) * SampleBytes(), 0);
        // The seed depends on kind and first alone, so repeated calls return identical bytes.
        // Kinds 0 and 2 are computed from first + k, so a block of 150 followed by one starting at
        // 150 continues the same signal; kind 1 draws a new sequence.
        std::mt19937_64 random(1234 + kind * 77 + first);
        const TypeId type = GetParam().type;
        for (std::uint32_t k = 0; k < samples; ++k) {
            for (std::uint32_t c = 0; c < channels_ && !byteString_; ++c) {
                // Channels are shifted by one unit of t against each other, so a stage that mixes
                // up channels gives back visibly different values.
                const double t = (first + k) * 0.05 + c;
                // Samples lie one after another with their channels side by side. For three REAL
                // channels, sample 2, channel 1 starts at (2 * 3 + 1) * 4 = byte 28.
                std::uint8_t* at = out.data() + (static_cast<std::size_t>(k) * channels_ + c) * elementSize_;
                if (IsFloat(type)) {
                    // The stepped signal adds 0.025 per sample inside floor, so a value holds for
                    // about 40 samples. For kind 1 the value is unused, as the bits are drawn
                    // directly.
                    double v = kind == 0 ? 100.0 * std::sin(t) + c : kind == 2 ? std::floor(t / 2) * 0.25 : 0;
                    std::uint64_t bits;
                    if (kind == 1) {
                        bits = random();
                        // Four of the sixteen remainders select a special pattern, so roughly a
                        // quarter of the noisy elements are NaN, negative zero, infinity or
                        // subnormal. The NaN has its lowest bit set, so losing the payload would
                        // be noticed.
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
                        // The value is narrowed to float first and its 32 bits are then widened.
                        // Copying the double's bytes instead would store half of a double as a
                        // REAL.
                        const float f = static_cast<float>(v);
                        std::uint32_t b;
                        std::memcpy(&b, &f, 4);
                        bits = b;
                    } else {
                        std::memcpy(&bits, &v, 8);
                    }
                    // Takes the first elementSize_ bytes of the 64-bit pattern, which are its low
                    // bytes on a little-endian host. REAL depends on this order, and so do the
                    // narrow integers below.
                    std::memcpy(at, &bits, elementSize_);
                } else {
                    // The smooth kind is a sine on a slow ramp, the noisy kind uses the full 64
                    // bits, and the stepped kind holds for 17 samples. Stepped sample 40 of
                    // channel 1 gives (40 / 17 + 1) % 5 * 7 = 21.
                    std::int64_t v = kind == 0   ? static_cast<std::int64_t>(20.0 * std::sin(t) + 3 * t)
                                     : kind == 1 ? static_cast<std::int64_t>(random())
                                                 : static_cast<std::int64_t>(((first + k) / 17 + c) % 5) * 7;
                    // Reduces BOOL to 0 or 1. Other types are cut to their width by the copy
                    // below, so wide values wrap in narrow types.
                    if (type == TypeId::BOOL)
                        v &= 1;
                    std::memcpy(at, &v, elementSize_);
                }
            }
            if (byteString_) {
                // Texts ending in a zero, changing now and then.
                std::uint8_t* at = out.data() + static_cast<std::size_t>(k) * SampleBytes();
                // At most 5 characters, which for WSTRING take 10 of the 12 bytes and leave room
                // for a zero unit. Outside kind 1 the length holds for nine samples while the
                // letters rotate with the index: sample 20 has length 2 and reads "ca".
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
        // Checked before the mask bits, because these families are lossy through their scale even
        // when maskBits is 0.
        if (IsFixedPoint(c.family)) {
            Bytes out = values;
            for (std::size_t i = 0; i < out.size(); i += elementSize_)
                ModelFixedPoint(&out[i], c.type, c.scale);
            return out;
        }
        // Multi-channel stages are expected to return the values unchanged even if the case
        // carries mask bits; masking applies to the single-value stages.
        if (c.maskBits == 0 || c.variant == CodecVariant::MultiChannel || !MasksSingleValues(c.family))
            return values;
        Bytes out = values;
        for (std::size_t i = 0; i < out.size(); i += elementSize_) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &out[i], elementSize_);
            // Clears the low bits of the pattern: with 8 mask bits the REAL 0x3F8CCCCD is expected
            // back as 0x3F8CCC00. At 24 bits a REAL loses its whole mantissa and the lowest
            // exponent bit, so specials may change their meaning, which a bit comparison
            // tolerates.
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

// Runs two consecutive blocks through one encoder and one decoder, then resets both and repeats
// the first block. A stage that forgets state between blocks, or keeps some across a reset, fails
// here.
TEST_P(RegistryStageTest, RoundTripsAcrossBlocksAndAfterReset) {
    for (int kind = 0; kind < 3; ++kind) {
        EncoderHarness encoder(Encoder(), channels_, elementSize_);
        DecoderHarness decoder(Decoder(), channels_, elementSize_);
        const Bytes first = Signal(kind, 150);
        // Samples 150 to 219, the direct continuation of the first block for the smooth and
        // stepped kinds.
        const Bytes second = Signal(kind, 70, 150);
        const Bytes encodedFirst = encoder.Encode(first);
        const Bytes encodedSecond = encoder.Encode(second);  // state carries over
        EXPECT_FALSE(encoder.overflow()) << kind;
        // Compared as hex text of the raw bytes, so NaN payloads and the sign of zero count, which
        // a floating-point comparison would miss.
        EXPECT_EQ(Hex(decoder.Decode(encodedFirst, 150)), Hex(Expected(first))) << kind;
        EXPECT_FALSE(decoder.overrun()) << kind;
        EXPECT_TRUE(decoder.outputIntact()) << kind;
        // Has to follow the first block on the same decoder, since the encoder wrote these bytes
        // with the state left by sample 149.
        EXPECT_EQ(Hex(decoder.Decode(encodedSecond, 70)), Hex(Expected(second))) << kind;
        EXPECT_FALSE(decoder.overrun()) << kind;

        // After a reset both sides start over: the same bytes, the same values.
        encoder.Reset();
        // Without this the decoder would read the first block with the state of sample 219, while
        // the bytes were written from the initial state.
        decoder.Reset();
        // Equal bytes, not just equal values, show that nothing of the earlier 220 samples remains
        // in the encoder.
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
    // An assertion that stops the test, because size() - 1 below would wrap around for an empty
    // block and the cut would run past its end.
    ASSERT_FALSE(encoded.empty());
    // No input, half of it, and a single byte missing. The last is the strictest: the stage has to
    // notice the shortage even if it appears with the final value.
    for (std::size_t keep : {std::size_t{0}, encoded.size() / 2, encoded.size() - 1}) {
        DecoderHarness decoder(Decoder(), channels_, elementSize_);
        const Bytes cut(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(keep));
        const Bytes decoded = decoder.Decode(cut, 40);
        // The output keeps its full size despite the missing input; the overrun flag alone tells
        // the caller that the values are not to be used.
        EXPECT_EQ(decoded.size(), values.size()) << keep;
        EXPECT_TRUE(decoder.overrun()) << keep;
        EXPECT_TRUE(decoder.outputIntact()) << keep;
    }
}

// Feeds 0 to 63 arbitrary bytes and asks for 1 to 50 samples, with a fixed seed so that a failure
// can be repeated. The overrun flag is not checked, since arbitrary bytes may or may not be enough
// for the count.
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
            // Dividing the byte index by element size and channels gives the sample number, so
            // whole samples alternate between bytes of 0x80 and 0x7F. With three REAL channels,
            // byte 14 belongs to sample 14 / 4 / 3 = 1 and becomes 0x7F. A single sample has
            // nothing to alternate with and stays noisy.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = (i / elementSize_ / channels_) % 2 == 0 ? 0x80 : 0x7F;
        }
        EncoderHarness encoder(Encoder(), channels_, elementSize_);
        // The stage's own upper bound becomes the exact capacity, so a bound that is too low shows
        // up as an overflow.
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
        // A stage may need no bytes for a block. There is then nothing to cut, and size() - 1
        // would wrap to a huge capacity.
        if (encoded.empty())
            continue;
        // The preceding reset makes this exact: from the same starting state the encoder needs the
        // same number of bytes again, so this capacity is short by one.
        const Bytes cut = encoder.EncodeWithCapacity(values, static_cast<std::uint32_t>(encoded.size() - 1), intact);
        EXPECT_TRUE(encoder.overflow()) << samples;
        EXPECT_TRUE(intact) << samples;
        EXPECT_LE(cut.size(), encoded.size() - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RegistryStageTest, ::testing::ValuesIn(AllStageCases()),
                         [](const auto& info) { return CaseName(info.param); });

TEST(RegistryTest, EveryFamilyHasStages) {
    for (std::uint32_t f = 0; f < kCodecFamilyCount; ++f) {
        const auto family = static_cast<CodecFamily>(f);
        // Catches a family that AllStageCases would pass over silently because its factory is
        // null.
        EXPECT_NE(CodecEncoderFactoryOf(family), nullptr) << CodecFamilyInfo(family).name;
        EXPECT_NE(CodecDecoderFactoryOf(family), nullptr) << CodecFamilyInfo(family).name;
    }
    // None has no factory although the loop above demands one from each counted family, so None
    // has to stay outside the range below kCodecFamilyCount.
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::None), nullptr);
    // Stages exist only for the mask bits of the float families' instances.
    CodecEncoderSet set;
    CodecStageParams params;
    // Lies between the instantiated widths 4 and 8, so the factories have to refuse it instead of
    // rounding it to a neighbour.
    params.maskBits = 6;
    for (CodecFamily family : {CodecFamily::SmoothFloat, CodecFamily::CurvedFloat, CodecFamily::NoisyFloat,
                               CodecFamily::PeriodicFloat, CodecFamily::NoisyPeriodicFloat}) {
        EXPECT_EQ(CodecEncoderFactoryOf(family)(set, TypeId::REAL, CodecVariant::Single, params), kNoCodecStage)
            << CodecFamilyInfo(family).name;
    }
    // ... and only for the scales 1, 10, ..., 1000000 of the fixed-point ones.
    params.maskBits = 0;
    // Zero, two values that are not powers of ten, the first power beyond the range, and a
    // negative one.
    for (std::int64_t scale : {0, 5, 20, 10000000, -10}) {
        params.scale = scale;
        for (CodecFamily family :
             {CodecFamily::QuantizedFloat, CodecFamily::FixedPointBitPack, CodecFamily::FixedPointRice}) {
            CodecDecoderSet decoders;
            EXPECT_EQ(CodecEncoderFactoryOf(family)(set, TypeId::LREAL, CodecVariant::Single, params), kNoCodecStage)
                << CodecFamilyInfo(family).name << " " << scale;
            EXPECT_EQ(CodecDecoderFactoryOf(family)(decoders, TypeId::LREAL, CodecVariant::Single, params),
                      kNoCodecStage);
        }
    }
    // Back to a valid scale, so that the refusals below can come from the element type alone.
    params.scale = 1000;
    // Integer families refuse floats and the reverse, though the registry's
    // accepted types already keep such leaves away.
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::NoisyInt)(set, TypeId::REAL, CodecVariant::Single, params),
              kNoCodecStage);
    EXPECT_EQ(CodecEncoderFactoryOf(CodecFamily::QuantizedFloat)(set, TypeId::DINT, CodecVariant::Single, params),
              kNoCodecStage);
    // The refused encoder calls above share this one set, so an empty list shows that none of them
    // left a stage behind while reporting failure.
    EXPECT_TRUE(set.Stages().empty());
}

// The masked float registrations push their family's stage, encoder and
// decoder alike, only for REAL and LREAL leaves with 4 to 24 mask bits in
// steps of 4; an array leaf takes the multi-channel stage.
TEST(RegistryTest, MaskedFloatRegistrationsCheckTypeAndMaskBits) {
    // One entry for each reason to refuse: a type that is not a float, no mask bits, more than 24,
    // and a width that is not a multiple of 4.
    const std::pair<TypeId, std::uint8_t> refused[] = {
        {TypeId::DINT, 8}, {TypeId::REAL, 0}, {TypeId::LREAL, 28}, {TypeId::REAL, 6}};
    for (const auto& [type, maskBits] : refused) {
        CodecEncoderSet encoders;
        CodecDecoderSet decoders;
        EXPECT_EQ(RegisterMaskedSmoothFloatEncoder(encoders, type, false, maskBits), kNoCodecStage);
        EXPECT_EQ(RegisterMaskedNoisyFloatEncoder(encoders, type, true, maskBits), kNoCodecStage);
        EXPECT_EQ(RegisterMaskedSmoothFloatDecoder(decoders, type, false, maskBits), kNoCodecStage);
        EXPECT_EQ(RegisterMaskedNoisyFloatDecoder(decoders, type, true, maskBits), kNoCodecStage);
        EXPECT_TRUE(encoders.Stages().empty()) << int(maskBits);
        EXPECT_TRUE(decoders.Stages().empty()) << int(maskBits);
    }
    CodecEncoderSet encoders, expectedEncoders;
    // The return value is the index of the new stage in its set, hence 0 here and 1 for the second
    // registration.
    EXPECT_EQ(RegisterMaskedSmoothFloatEncoder(encoders, TypeId::REAL, false, 8), 0u);
    EXPECT_EQ(RegisterMaskedNoisyFloatEncoder(encoders, TypeId::LREAL, true, 24), 1u);
    (void)PushSmoothFloatEncoder(expectedEncoders, TypeId::REAL, CodecVariant::Single, 8);
    (void)PushNoisyFloatEncoder(expectedEncoders, TypeId::LREAL, CodecVariant::MultiChannel, 24);
    CodecDecoderSet decoders, expectedDecoders;
    EXPECT_EQ(RegisterMaskedSmoothFloatDecoder(decoders, TypeId::LREAL, true, 4), 0u);
    EXPECT_EQ(RegisterMaskedNoisyFloatDecoder(decoders, TypeId::REAL, false, 12), 1u);
    (void)PushSmoothFloatDecoder(expectedDecoders, TypeId::LREAL, CodecVariant::MultiChannel, 4);
    (void)PushNoisyFloatDecoder(expectedDecoders, TypeId::REAL, CodecVariant::Single, 12);
    // Sizes are asserted before the loop indexes the lists, so a missing stage ends the test
    // instead of reading past the end.
    ASSERT_EQ(encoders.Stages().size(), 2u);
    ASSERT_EQ(decoders.Stages().size(), 2u);
    ASSERT_EQ(expectedEncoders.Stages().size(), 2u);
    ASSERT_EQ(expectedDecoders.Stages().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // ops is a pointer, so this asks for the very same operation table, not merely for one
        // that behaves alike.
        EXPECT_EQ(encoders.Stages()[i].ops, expectedEncoders.Stages()[i].ops) << i;
        EXPECT_EQ(decoders.Stages()[i].ops, expectedDecoders.Stages()[i].ops) << i;
    }
}

// Which stage serves the families without stages of their own, and what the
// alternate choices change.
TEST(RegistryTest, RoutedFamiliesTakeTheStagesOfOthers) {
    // The family, type and parameters go through the registry's factory, while expected pushes the
    // stage directly through its builder. Both should end with the same operation table.
    struct Case {
        CodecFamily family;
        TypeId type;
        std::uint8_t maskBits;
        bool alternate;
        std::function<std::uint32_t(CodecEncoderSet&)> expected;
    };
    const CodecVariant single = CodecVariant::Single;
    // Some routes also change the type to one of equal width: ULINT is served as LINT and BOOL as
    // USINT. The two LREAL entries with 12 mask bits differ in alternate alone and expect the same
    // stage, because mask bits override that choice.
    const std::vector<Case> cases = {
        {CodecFamily::SmoothInt, TypeId::INT, 0, false,
         [&](CodecEncoderSet& s) { return PushNoisyIntEncoder(s, TypeId::INT, single); }},
        {CodecFamily::NoisyPeriodicInt, TypeId::ULINT, 0, false,
         [&](CodecEncoderSet& s) { return PushNoisyIntEncoder(s, TypeId::LINT, single); }},
        {CodecFamily::SmoothInt, TypeId::INT, 0, true,
         [&](CodecEncoderSet& s) { return PushQuantizedIntEncoder(s, TypeId::INT, single); }},
        {CodecFamily::NoisyPeriodicInt, TypeId::BOOL, 0, true,
         [&](CodecEncoderSet& s) { return PushQuantizedIntEncoder(s, TypeId::USINT, single); }},
        {CodecFamily::NoisyPeriodicFloat, TypeId::REAL, 0, false,
         [&](CodecEncoderSet& s) { return PushNoisyFloatEncoder(s, TypeId::REAL, single, 0); }},
        {CodecFamily::NoisyPeriodicFloat, TypeId::LREAL, 12, false,
         [&](CodecEncoderSet& s) { return PushNoisyFloatEncoder(s, TypeId::LREAL, single, 12); }},
        {CodecFamily::NoisyPeriodicFloat, TypeId::LREAL, 12, true,
         [&](CodecEncoderSet& s) { return PushNoisyFloatEncoder(s, TypeId::LREAL, single, 12); }},
        {CodecFamily::NoisyPeriodicFloat, TypeId::REAL, 0, true,
         [&](CodecEncoderSet& s) { return PushNoisyPeriodicFloatEncoder(s, TypeId::REAL, single); }},
        {CodecFamily::CurvedFloat, TypeId::LREAL, 0, true,
         [&](CodecEncoderSet& s) { return PushNoisyPeriodicFloatEncoder(s, TypeId::LREAL, single); }},
        {CodecFamily::SmoothFloat, TypeId::REAL, 0, true,
         [&](CodecEncoderSet& s) { return PushNoisyPeriodicFloatEncoder(s, TypeId::REAL, single); }},
        {CodecFamily::SmoothFloat, TypeId::REAL, 8, true,
         [&](CodecEncoderSet& s) { return PushSmoothFloatEncoder(s, TypeId::REAL, single, 8); }},
    };
    for (const Case& c : cases) {
        CodecStageParams params;
        params.maskBits = c.maskBits;
        params.alternateVariants = c.alternate;
        CodecEncoderSet routed;
        CodecEncoderSet expected;
        // Each set is fresh, so a successful push returns index 0. Asserting it also guards the
        // access to Stages()[0] below.
        ASSERT_EQ(CodecEncoderFactoryOf(c.family)(routed, c.type, single, params), 0u);
        ASSERT_EQ(c.expected(expected), 0u);
        EXPECT_EQ(routed.Stages()[0].ops, expected.Stages()[0].ops)
            << CodecFamilyInfo(c.family).name << " " << int(c.maskBits) << " " << c.alternate;
    }
}

// A stage whose scratch memory cannot be had is never run: the set refuses
// to prepare, and takes apart only states it built. (The stage here asks for
// more the second time, when the set hands the memory out, than the first,
// when it reserves it.)
TEST(RegistryTest, SetsRefuseToPrepareWithoutScratchMemory) {
    // The counters are static because the operations are plain function pointers: a lambda
    // converts to one only without captures, and static variables need none.
    static int constructed = 0;
    static int destroyed = 0;
    static int asked = 0;
    constexpr CodecStateOps kGreedy = [] {
        CodecStateOps ops;
        ops.Construct = [](void* state, std::uint32_t, std::uint32_t) {
            *static_cast<std::uint32_t*>(state) = 0x600D;
            ++constructed;
        };
        // Counts a state only if Construct has left its mark in it, so destroying memory that was
        // never built does not raise the counter. The mark is not erased, so destroying a state
        // twice would push the count past 3.
        ops.Destroy = [](void* state) {
            if (*static_cast<std::uint32_t*>(state) == 0x600D)
                ++destroyed;
        };
        ops.AttachBuffer = [](void*, void*, std::uint32_t) { FAIL() << "no memory to attach"; };
        // The first three answers, one for each slot, are 16 bytes; from the fourth on it asks for
        // 1 MiB, more than was reserved.
        ops.ExtraBufferBytes = [](const void*) -> std::uint32_t { return ++asked > 3 ? 1u << 20 : 16u; };
        return ops;
    }();
    constexpr CodecStageOps kNothing{};
    CodecDecoderSet set;
    CodecStage stage;
    stage.ops = &kNothing;
    stage.stateOps = &kGreedy;
    // Room for exactly the 32-bit mark that Construct writes.
    stage.stateSize = 4;
    stage.valueWidth = 1;
    set.PushStage(stage);
    for (std::uint32_t i = 0; i < 3; ++i)
        set.AddSlot(CodecSlot{i, 1, 1, 0, 0, {}});
    EXPECT_FALSE(set.Prepare(4));
    EXPECT_FALSE(set.IsPrepared());
    // Three slots give three states. Equal counters show that the refusal happened after
    // construction and that the set cleaned up before Prepare returned.
    EXPECT_EQ(constructed, 3);
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace QvMeasSrv::codec_registry_test
