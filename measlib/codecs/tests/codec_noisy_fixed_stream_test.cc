// The noisy, periodic, quantized and fixed-point families end to end: rules
// name them (with Period, Scale and MaskBits), the stream writer compresses
// image samples in records of 64 and the stream image reader gives the
// images back, exactly or as the fixed-point rounding and the mask bits
// allow. Also how the builders hand the Period to the periodic stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_families.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_noisy_fixed_stream_test {
namespace {

using namespace Testing;
using Testing::Hex;  // the stage harness of other files declares QvMeasSrv::Hex too

// Codec comes first and the pairs in more follow in the order given. The values are text, so
// numbers such as a Period are passed as strings and left for the rule parser to convert.
Cfg::MemberInfo Rule(const std::string& name, const std::string& codec,
                     std::vector<std::pair<std::string, std::string>> more = {}) {
    Cfg::MemberInfo m;
    m.Name = name;
    m.Properties.emplace_back("Codec", codec);
    for (auto& [key, value] : more)
        m.Properties.emplace_back(key, value);
    return m;
}

// The type name must be spelled exactly as the leaf's type in kLeaves, and Size must agree with
// the leaf's size: three INT of 2 bytes give the 6 bytes of wave. The array bounds start at 0 with
// count elements.
Cfg::Type ArrayType(const std::string& name, const char* element, std::uint32_t elementSize, std::uint32_t count) {
    Cfg::Type t;
    t.Name = name;
    t.BaseTypeName = element;
    t.Size = elementSize * count;
    t.ArrayInfos.emplace_back(0, count);
    return t;
}

Cfg::Symbol Sym(const char* name, const char* type, std::uint32_t size, std::uint32_t offset) {
    Cfg::Symbol s(name, size, offset);
    s.TypeName = type;
    return s;
}

// The first 8 bytes hold the sample time, the leaves start at offset 8, and held ends the image at
// 80 + 8 = 88.
constexpr std::uint32_t kImageSize = 88;
struct Leaf {
    const char* name;
    const char* type;
    std::uint32_t size;
    std::uint32_t offset;
};
// Image and Expected repeat these offsets and widths by hand, so a moved or resized leaf has to
// change there too. Byte 79, between flag and held, belongs to no leaf and stays zero.
constexpr Leaf kLeaves[] = {
    {"counter", "DINT", 4, 8},                    // no rule: SmoothInt, served by NoisyInt
    {"noisy", "INT", 2, 12},                      // NoisyInt
    {"wave", "ARRAY [0..2] OF INT", 6, 14},       // PeriodicInt, Period 16
    {"fp", "REAL", 4, 20},                        // QuantizedFloat, Scale 100
    {"steps", "ARRAY [0..1] OF DINT", 8, 24},     // QuantizedInt
    {"jitter", "LREAL", 8, 32},                   // NoisyFloat
    {"coarse", "REAL", 4, 40},                    // NoisyFloat, MaskBits 12
    {"cycle", "REAL", 4, 44},                     // PeriodicFloat, Period 10
    {"mixed", "LREAL", 8, 48},                    // NoisyPeriodicFloat, served by NoisyFloat
    {"packed", "ARRAY [0..1] OF LREAL", 16, 56},  // FixedPointBitPack, Scale 1000
    {"rice", "REAL", 4, 72},                      // FixedPointRice, default Scale 1000
    {"level", "UINT", 2, 76},                     // SmoothInt
    {"flag", "USINT", 1, 78},                     // NoisyPeriodicInt
    {"held", "LREAL", 8, 80},                     // PeriodicFloat, MaskBits 8 (Period ignored)
};

std::vector<Cfg::Symbol> ImageSymbols() {
    std::vector<Cfg::Symbol> symbols;
    for (const Leaf& leaf : kLeaves)
        symbols.push_back(Sym(leaf.name, leaf.type, leaf.size, leaf.offset));
    return symbols;
}

std::vector<Cfg::Type> ImageTypes() {
    return {ArrayType("ARRAY [0..2] OF INT", "INT", 2, 3), ArrayType("ARRAY [0..1] OF DINT", "DINT", 4, 2),
            ArrayType("ARRAY [0..1] OF LREAL", "LREAL", 8, 2)};
}

// Rules find their leaf by name. There are 13 rules for 14 leaves, because counter is left without
// one to exercise the default choice.
Cfg::Type ImageRules() {
    Cfg::Type rules;
    rules.MemberInfos = {Rule("noisy", "NoisyInt"),
                         Rule("wave", "PeriodicInt", {{"Period", "16"}}),
                         Rule("fp", "QuantizedFloat", {{"Scale", "100"}}),
                         Rule("steps", "QuantizedInt"),
                         Rule("jitter", "NoisyFloat"),
                         Rule("coarse", "NoisyFloat", {{"MaskBits", "12"}}),
                         Rule("cycle", "PeriodicFloat", {{"Period", "10"}}),
                         Rule("mixed", "NoisyPeriodicFloat"),
                         Rule("packed", "FixedPointBitPack", {{"Scale", "1000"}}),
                         Rule("rice", "FixedPointRice"),
                         Rule("level", "SmoothInt"),
                         Rule("flag", "NoisyPeriodicInt"),
                         Rule("held", "PeriodicFloat", {{"MaskBits", "8"}, {"Period", "5"}})};
    return rules;
}

template <class T>
void Put(Bytes& image, std::uint32_t offset, T value) {
    // There is no bounds check: offset + sizeof(T) must lie within the image. Callers spell out T
    // so that the stored width is the leaf's and not that of the expression.
    std::memcpy(&image[offset], &value, sizeof(T));
}
template <class T>
T Get(const Bytes& image, std::uint32_t offset) {
    T value;
    std::memcpy(&value, &image[offset], sizeof(T));
    return value;
}

// The noise comes from the caller's generator, so an image depends on the calls made before it as
// well as on i. The time bytes stay zero here and are filled in by Expected.
Bytes Image(int i, std::mt19937& random) {
    Bytes image(kImageSize, 0);
    std::normal_distribution<double> noise(0.0, 1.0);
    Put<std::int32_t>(image, 8, 1000 + 3 * i);
    Put<std::int16_t>(image, 12, static_cast<std::int16_t>(noise(random) * 400));
    // Sixteen entries match the Period of 16 in the rule. Sample 70 breaks the pattern once: 70 %
    // 16 is 6, so the channels hold 8, 15 and 22 in place of 7, 14 and 21.
    const int wave[16] = {0, 3, 7, 12, 15, 12, 7, 3, 0, -3, -7, -12, -15, -12, -7, -3};
    for (int c = 0; c < 3; ++c)
        Put<std::int16_t>(image, 14 + 2 * c, static_cast<std::int16_t>(wave[i % 16] * (c + 1) + (i == 70 ? 1 : 0)));
    // Steps of 0.01 fit Scale 100, so the rounding to integers loses at most the last bits of the
    // float.
    Put<float>(image, 20, static_cast<float>(21.5 + 0.01 * std::round(noise(random) * 30)));
    Put<std::int32_t>(image, 24, (i / 10) * 5);
    Put<std::int32_t>(image, 28, -(i / 7) * 1000000);
    Put<double>(image, 32, 3.0 + noise(random));
    Put<float>(image, 40, static_cast<float>(100.0 + noise(random)));
    // Taking i % 10 before the sine makes the values repeat bit for bit, which sin(i * step) would
    // not do.
    Put<float>(image, 44, static_cast<float>(std::sin((i % 10) * 0.6283185307179586)));
    // Negative zero checks that the sign bit survives. The other values are tiny: i 221 gives
    // 2.21e-308, which is subnormal, while i 223 gives 2.23e-308, just above the smallest normal
    // double.
    Put<double>(image, 48, i % 3 == 0 ? -0.0 : 1e-310 * i);
    Put<double>(image, 56, 0.001 * std::round(noise(random) * 5000));
    Put<double>(image, 64, 12.0 + 0.001 * i);
    Put<float>(image, 72, static_cast<float>(-7.25 + 0.001 * (i % 40)));
    // The values stay between 64900 and 65100, above the signed 16-bit range yet below the UINT
    // limit of 65535.
    Put<std::uint16_t>(image, 76, static_cast<std::uint16_t>(65000 + 100 * std::sin(i * 0.1)));
    image[78] = static_cast<std::uint8_t>(i % 5 == 0 ? 255 : 0);
    Put<double>(image, 80, 1.0 + (i % 5) * 0.3);
    return image;
}

// What the fixed-point families give back: the rounded integer at the
// scale, times the element's nearest value to 1 / scale.
float FixedReal(float x, float scale) {
    // The product is formed in float and only then widened for rounding. The last step multiplies
    // by the float reciprocal, since a division by scale could differ in the last bit and the
    // images are compared byte for byte.
    return static_cast<float>(std::round(static_cast<double>(x * scale))) * (1.0f / scale);
}
double FixedLreal(double x, double scale) { return std::round(x * scale) * (1.0 / scale); }

Bytes Expected(const Bytes& image, std::int64_t time) {
    Bytes expected = image;
    // The stream gives back the sample's time in the first 8 bytes, where the source image has
    // zeros.
    std::memcpy(expected.data(), &time, 8);
    Put<float>(expected, 20, FixedReal(Get<float>(image, 20), 100.0f));
    // MaskBits 12 clears the low three hex digits of the pattern: 0x42C8ABCD becomes 0x42C8A000.
    // Working on the integer pattern avoids any float rounding.
    Put<std::uint32_t>(expected, 40, Get<std::uint32_t>(image, 40) & 0xFFFFF000u);
    for (int c = 0; c < 2; ++c)
        Put<double>(expected, 56 + 8 * c, FixedLreal(Get<double>(image, 56 + 8 * c), 1000.0));
    Put<float>(expected, 72, FixedReal(Get<float>(image, 72), 1000.0f));
    // MaskBits 8 clears the lowest byte: 1.3, stored as 0x3FF4CCCCCCCCCCCD, comes back as
    // 0x3FF4CCCCCCCCCC00.
    Put<std::uint64_t>(expected, 80, Get<std::uint64_t>(image, 80) & ~0xFFull);
    return expected;
}

// Symbols, types and rules are all read back from the upload, so the decoders are built without
// the test's own tables. This works only after SetupCodecEncoders has been run on that upload.
ResultOr<std::vector<Collected>> Decode(const Bytes& stream, const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<std::vector<Cfg::Symbol>> buffers;
    QV_TRY(RestoreCodecDynamicSymbols(upload, buffers));
    const UploadEntryArea types = upload.DatatypeArea();
    UploadTypeResolver resolver(&types);
    std::vector<std::unique_ptr<CodecDecoderSet>> sets(buffers.size());
    AlyStreamOptions options;
    for (std::size_t j = 0; j < buffers.size(); ++j) {
        Cfg::Type rules;
        QV_TRY(LoadCodecRulesType(upload, static_cast<std::uint32_t>(j), rules));
        QV_TRY(BuildDecoderSet(buffers[j].data(), buffers[j].size(), &resolver, rules, sets[j], 0));
        // The options hold plain pointers in buffer order while sets keeps the ownership, so sets
        // must live until ReadAllImages returns.
        options.decoders.push_back(sets[j].get());
    }
    return ReadAllImages(stream, options);
}

TEST(NoisyFixedStreamTest, ImagesComeBackThroughRecordsOfSixtyFour) {
    // 300 is four records of 64 and a rest of 44, so a partly filled last record is covered as
    // well.
    constexpr int kSamples = 300;
    ResultOr<QvKpw::SymbolAndTypeUpload> built = BuildSymbolUpload(ImageSymbols(), ImageTypes());
    QV_ASSERT_OK(built) << built.GetResult().ToString();
    QvKpw::SymbolAndTypeUpload upload = std::move(built).Value();
    AlyStreamSettings settings;
    settings.Init(true);
    settings.dataSize = kImageSize;
    settings.samplesPerBuffer = kSamples;
    std::vector<std::unique_ptr<CodecEncoderSet>> holders;
    std::vector<Cfg::Type> rules;
    const Result setup = SetupCodecEncoders(settings, upload, holders, rules, {ImageRules()});
    QV_ASSERT_OK(setup) << setup.ToString();

    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, settings, true));
    // The fixed seed makes runs repeatable, but normal_distribution may give other values with
    // another standard library. The checks therefore compare with the kept images and not with
    // stored bytes.
    std::mt19937 random(17);
    std::vector<Bytes> images;
    for (int i = 0; i < kSamples; ++i) {
        images.push_back(Image(i, random));
        ResultOr<bool> taken = writer.WriteImageSample(TestSample(1000LL * i, {images.back()}));
        QV_ASSERT_OK(taken) << taken.GetResult().ToString();
        ASSERT_TRUE(*taken);
    }
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes stream = Span(writer);
    // The raw images take 300 * 88 = 26400 bytes, so the stream has to stay below 19800.
    EXPECT_LT(stream.size(), kSamples * kImageSize * 3 / 4u);

    ResultOr<std::vector<Collected>> decoded = Decode(stream, upload);
    QV_ASSERT_OK(decoded) << decoded.GetResult().ToString();
    ASSERT_EQ(decoded->size(), static_cast<std::size_t>(kSamples));
    for (int i = 0; i < kSamples; ++i) {
        const Bytes& got = (*decoded)[i].buffers[0];
        ASSERT_GE(got.size(), kImageSize);
        // Comparing the bytes as hex tells -0.0 from +0.0 and shows a difference in any single
        // bit, which a comparison of floating-point values could miss.
        EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + kImageSize)), Hex(Expected(images[i], 1000LL * i))) << i;
    }
}

// ---- Builder choices ---------------------------------------------------------

// The Period of a PeriodicInt or lossless PeriodicFloat rule reaches every
// slot of the leaf; two leaves sharing a stage keep their own histories.
TEST(NoisyFixedBuilderTest, PeriodReachesThePeriodicSlots) {
    Cfg::Type rules;
    rules.MemberInfos = {Rule("a", "PeriodicInt", {{"Period", "4"}}), Rule("b", "PeriodicInt", {{"Period", "4"}}),
                         Rule("c", "PeriodicInt"), Rule("r", "PeriodicFloat", {{"Period", "3"}}),
                         Rule("m", "PeriodicFloat", {{"MaskBits", "4"}, {"Period", "3"}})};
    CodecRuleList list;
    QV_ASSERT_OK(ParseCodecRules(list, rules));
    // The leaves are elementary types, so the builders below get no type resolver. They fill
    // offsets 8 to 28, behind the 8 time bytes.
    const std::vector<Cfg::Symbol> leaves = {Cfg::Symbol("a", TypeId::DINT, 8), Cfg::Symbol("b", TypeId::DINT, 12),
                                             Cfg::Symbol("c", TypeId::DINT, 16), Cfg::Symbol("r", TypeId::REAL, 20),
                                             Cfg::Symbol("m", TypeId::REAL, 24)};
    CodecEncoderSet encoder;
    QV_ASSERT_OK(BuildEncoderPipelines(list, leaves.data(), leaves.size(), nullptr, encoder));
    CodecDecoderSet decoder;
    QV_ASSERT_OK(BuildDecoderPipelines(list, leaves.data(), leaves.size(), nullptr, decoder));
    // a and b share a stage; c (no Period) and the float leaves have their own.
    ASSERT_EQ(encoder.Slots().size(), 6u);
    // Slot 0 comes before the leaves, so a to m are slots 1 to 5 in the order of the leaves array.
    EXPECT_EQ(encoder.Slots()[1].stage, encoder.Slots()[2].stage);
    EXPECT_NE(encoder.Slots()[1].stage, encoder.Slots()[3].stage);
    // Slot 5 is m, whose masked stage does not use the Period but is still handed the parameter.
    for (std::uint32_t s : {1u, 2u, 4u, 5u}) {
        ASSERT_NE(encoder.Slots()[s].parameters[0], nullptr) << s;
        EXPECT_NE(encoder.Slots()[s].parameters[0]->Get<std::uint32_t>(), nullptr);
    }
    EXPECT_EQ(*encoder.Slots()[1].parameters[0]->Get<std::uint32_t>(), 4u);
    EXPECT_EQ(encoder.Slots()[3].parameters[0], nullptr);
    ASSERT_TRUE(encoder.Prepare(64));
    ASSERT_TRUE(decoder.Prepare(64));

    // a repeats with period 4, b with period 2 (so also with period 4).
    std::vector<Bytes> images;
    for (int i = 0; i < 64; ++i) {
        Bytes image(28, 0);
        const std::int32_t a = (i % 4) * 100000 - 7;
        const std::int32_t b = (i % 2) * 3;
        std::memcpy(&image[8], &a, 4);
        std::memcpy(&image[12], &b, 4);
        std::memcpy(&image[16], &a, 4);
        // The values 0.5, 1.5 and 2.5 have zeros in their low mantissa bits, so the 4 mask bits of
        // m change nothing and the exact comparison below holds for it too.
        const float r = static_cast<float>(i % 3) + 0.5f;
        std::memcpy(&image[20], &r, 4);
        std::memcpy(&image[24], &r, 4);
        images.push_back(image);
        encoder.AddSample(image.data(), image.size(), i);
    }
    // The buffer is sized for the largest possible output of 64 samples, so an overflow would mean
    // that this bound is too small.
    Bytes data(encoder.MaxEncodedBytes(64));
    BitStreamWriter writer(data.data(), static_cast<std::uint32_t>(data.size()));
    encoder.EncodeBatch(writer);
    writer.FlushPending();
    ASSERT_FALSE(writer.overflow);
    // The reader gets only the bytes written, not the whole buffer, so a decoder that reads too
    // far shows up as an overrun.
    BitStreamReader reader(data.data(), writer.length);
    decoder.DecodeBatch(reader, 64);
    EXPECT_FALSE(reader.overrun);
    for (int i = 0; i < 64; ++i) {
        Bytes image(decoder.ImageSize(), 0);
        decoder.CopySample(static_cast<std::uint64_t>(i), image.data());
        // The first 8 bytes are left out because the source images hold zeros there while the
        // samples were added with time i.
        EXPECT_EQ(Hex(Bytes(image.begin() + 8, image.end())), Hex(Bytes(images[i].begin() + 8, images[i].end()))) << i;
    }
}

}  // namespace
}  // namespace QvMeasSrv::codec_noisy_fixed_stream_test
