// Codec rules from recorded data: statistics, classes, family and mask-bit
// choices, and the whole classification over a reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_classify.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_classify_test {
namespace {

using namespace Testing;

SignalSummary Summarize(const std::vector<double>& values) {
    SignalStatistics s;
    for (double v : values)
        s.Add(v);
    SignalSummary summary = SummarizeSignalStatistics(s);
    summary.signalClass = ClassifySignal(summary);
    return summary;
}

TEST(CodecClassifyTest, ClassesOfTypicalSignals) {
    std::vector<double> constant(100, 3.0), counter, steps, sine, distinct300;
    for (int i = 0; i < 600; ++i) {
        counter.push_back(i);
        steps.push_back((i / 50) % 3);
        sine.push_back(std::sin(2 * M_PI * i / 20.0) * 1000.0 + 0.1234567);
        distinct300.push_back(i % 300 + 0.5);
    }
    EXPECT_EQ(Summarize(constant).signalClass, SignalClass::Constant);
    EXPECT_EQ(Summarize(counter).signalClass, SignalClass::Counter);
    EXPECT_EQ(Summarize(steps).signalClass, SignalClass::PiecewiseConstant);
    const SignalSummary periodic = Summarize(sine);
    // Every multiple of the period correlates as well; the search keeps the
    // strongest one it meets.
    EXPECT_NE(periodic.period, 0u);
    EXPECT_EQ(periodic.period % 20, 0u);
    EXPECT_TRUE(periodic.signalClass == SignalClass::Periodic || periodic.signalClass == SignalClass::NoisyPeriodic);
    const SignalSummary many = Summarize(distinct300);
    EXPECT_EQ(many.distinct, 256u);
    EXPECT_EQ(many.decimalScale, 10);

    // A period needs more than 256 values: the lag products start after them.
    std::vector<double> shortSine(sine.begin(), sine.begin() + 256);
    EXPECT_EQ(Summarize(shortSine).period, 0u);

    EXPECT_STREQ(SignalClassName(SignalClass::Linear), "Linear");
    EXPECT_STREQ(SignalClassName(static_cast<SignalClass>(40)), "Unknown");
    const double values[] = {1.25, 2.5, 3.75, 0.5};
    EXPECT_EQ(DetectDecimalScale(values, 4), 100);
    EXPECT_EQ(DetectDecimalScale(values, 1), 0);
}

TEST(CodecClassifyTest, MaskBitsFollowTheNoise) {
    SignalSummary smooth;
    smooth.signalClass = SignalClass::Smooth;
    smooth.range = 100;
    smooth.variance = 100;
    smooth.lag1 = 0.99;
    const SignalCodecChoice real = ChooseSignalCodec(smooth, TypeId::REAL);
    EXPECT_EQ(real.family, "SmoothFloat");
    EXPECT_EQ(real.maskBits, 16);
    EXPECT_EQ(ChooseSignalCodec(smooth, TypeId::LREAL).maskBits, 24);
    smooth.lag1 = 0.4;
    EXPECT_EQ(ChooseSignalCodec(smooth, TypeId::REAL).maskBits, 0);
    EXPECT_EQ(FamilyForSignalClass(SignalClass::QuantizedFloat, TypeId::DINT).family, "QuantizedInt");
}

TEST(CodecClassifyTest, DecidesRulesPerLeaf) {
    Cfg::Symbol flag("flag", TypeId::BOOL, 0);
    Cfg::Symbol level("level", TypeId::REAL, 4);
    Cfg::Symbol text("text", 8u, 8);
    text.TypeId = TypeId::STRING;
    Cfg::Symbol pointer("p", TypeId::UDINT, 16);
    pointer.TypeName = "POINTER TO INT";
    SignalSummary smooth;
    smooth.signalClass = SignalClass::Smooth;
    smooth.range = 100;
    smooth.variance = 100;
    smooth.lag1 = 0.99;
    const std::vector<std::vector<Cfg::Symbol>> leaves = {{flag, level, text, pointer}};
    const std::vector<std::vector<SignalSummary>> summaries = {
        {SignalSummary{}, smooth, SignalSummary{}, SignalSummary{}}};
    auto codecOf = [](const Cfg::Type& rules, std::size_t i, const char* name) {
        const Cfg::Property* p = Cfg::FindProperty(rules.MemberInfos.at(i).Properties, name);
        return p != nullptr ? p->Value : std::string("<none>");
    };
    std::vector<Cfg::Type> lossy;
    QV_ASSERT_OK(DecideCodecRules(leaves, summaries, true, lossy));
    EXPECT_EQ(codecOf(lossy[0], 0, "Codec"), "Bool");
    EXPECT_EQ(codecOf(lossy[0], 1, "Codec"), "SmoothFloat");
    EXPECT_EQ(codecOf(lossy[0], 1, "MaskBits"), "16");
    EXPECT_EQ(codecOf(lossy[0], 2, "Codec"), "String");
    EXPECT_EQ(codecOf(lossy[0], 3, "Codec"), "StatusInt");
    std::vector<Cfg::Type> exact;
    QV_ASSERT_OK(DecideCodecRules(leaves, summaries, false, exact));
    EXPECT_EQ(codecOf(exact[0], 1, "Codec"), "NoisyFloat");
    EXPECT_EQ(codecOf(exact[0], 1, "MaskBits"), "<none>");
}

TEST(CodecClassifyTest, ClassifiesARecordedStream) {
    AlyStreamSettings settings;
    settings.Init(true);
    settings.dataSize = 16;
    settings.samplesPerBuffer = 600;
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, settings, true));
    for (int i = 0; i < 600; ++i) {
        Bytes image(16, 0);
        const std::int32_t counter = i;
        std::memcpy(&image[8], &counter, 4);
        image[12] = static_cast<std::uint8_t>((i / 100) % 2);
        QV_ASSERT_OK(writer.AddSample(TestSample(i, {image})));
    }
    Bytes stream = Span(writer);
    QvCppUtils::MemStreamBuf in(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                std::ios_base::in);
    AlyStreamImageReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&in, 0, nullptr));
    const std::vector<std::vector<Cfg::Symbol>> symbols = {
        {Cfg::Symbol("counter", TypeId::DINT, 8), Cfg::Symbol("on", TypeId::BOOL, 12)}};
    std::vector<Cfg::Type> rules;
    QV_ASSERT_OK(ClassifySymbols(reader, symbols, nullptr, 0, false, rules));
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_EQ(rules[0].MemberInfos.size(), 2u);
    // The counter's steps are one run of equal differences for StatusInt,
    // smaller than the runs of its class's LinearInt.
    EXPECT_EQ(Cfg::FindProperty(rules[0].MemberInfos[0].Properties, "Codec")->Value, "StatusInt");
    EXPECT_EQ(Cfg::FindProperty(rules[0].MemberInfos[1].Properties, "Codec")->Value, "Bool");
    // The reader was reset afterwards and reads from the start.
    ASSERT_TRUE(*reader.Next());
    EXPECT_EQ(reader.CurrentTimestamp(), 0);
}

// ---- Choices measured on the classified values ------------------------------

// Images of 16 bytes: the sample time's place, then one 8-byte value.
class ValueReader final : public IDataImageReader {
  public:
    explicit ValueReader(std::vector<Bytes> images) : images_(std::move(images)) {}
    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override {
        index_ = -1;
        ++resets;
        return Result();
    }
    ResultOr<bool> Next() override {
        if (index_ < static_cast<std::int64_t>(images_.size()))
            ++index_;
        return Has();
    }
    Result Read(void* destination, std::uint32_t size, std::int64_t* timestamp, std::uint32_t buffer) override {
        DataImageReaderSample sample(*this);
        return SampleRead(sample, destination, size, timestamp, buffer);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t count, std::int64_t* timestamp, std::uint32_t buffer) override {
        DataImageReaderSample sample(*this);
        return SampleReadCopyInfo(sample, areas, count, timestamp, buffer);
    }
    std::int64_t CurrentTimestamp() override { return Has() ? index_ : kNoTimestamp; }
    std::uint32_t CurrentSize(std::uint32_t buffer) override { return Has() && buffer == 0 ? 16 : 0; }
    const std::uint8_t* CurrentData(std::uint32_t buffer) override {
        return Has() && buffer == 0 ? images_[index_].data() : nullptr;
    }
    int resets = 0;

  private:
    bool Has() const { return index_ >= 0 && index_ < static_cast<std::int64_t>(images_.size()); }
    std::vector<Bytes> images_;
    std::int64_t index_ = -1;
};

template <class T>
std::vector<Bytes> ImagesOf(const std::vector<T>& values) {
    std::vector<Bytes> images;
    for (const T& v : values) {
        Bytes image(16, 0);
        std::memcpy(&image[8], &v, sizeof v);
        images.push_back(image);
    }
    return images;
}

Cfg::Type RulesOf(const std::vector<Bytes>& images, const Cfg::Symbol& leaf, bool lossy) {
    ValueReader reader(images);
    std::vector<Cfg::Type> rules;
    QV_EXPECT_OK(ClassifySymbols(reader, {{leaf}}, nullptr, 0, lossy, rules));
    EXPECT_EQ(rules.size(), 1u);
    return rules.empty() ? Cfg::Type{} : rules[0];
}

Cfg::Type OneRule(const std::string& codec) {
    Cfg::Type rules;
    Cfg::MemberInfo m;
    m.Name = "any";
    m.Properties.emplace_back("Pattern", "*");
    m.Properties.emplace_back("Codec", codec);
    rules.MemberInfos.push_back(m);
    return rules;
}

// Bytes of the stream writer's codec samples for the images (rules null:
// the type default), in the set's default batches; the decoded images when
// asked for.
std::uint64_t CodedBytes(const std::vector<Bytes>& images, const Cfg::Symbol& leaf, const Cfg::Type* rules,
                         std::vector<Bytes>* decoded = nullptr) {
    std::unique_ptr<CodecEncoderSet> encoder;
    Cfg::Type used;
    const Result built = BuildEncoderSet(&leaf, 1, nullptr, rules, encoder, used, 0, 0);
    QV_EXPECT_OK(built) << built.ToString();
    std::unique_ptr<CodecDecoderSet> decoder;
    QV_EXPECT_OK(BuildDecoderSet(&leaf, 1, nullptr, used, decoder, 0));
    if (!built.IsOk() || decoder == nullptr)
        return 0;
    std::uint64_t total = 0;
    for (std::size_t start = 0; start < images.size(); start += encoder->BatchSize()) {
        const std::size_t count = std::min<std::size_t>(encoder->BatchSize(), images.size() - start);
        for (std::size_t i = start; i < start + count; ++i)
            encoder->AddSample(images[i].data(), images[i].size(), static_cast<std::int64_t>(i));
        Bytes data(encoder->MaxEncodedBytes(count));
        BitStreamWriter writer(data.data(), static_cast<std::uint32_t>(data.size()));
        encoder->EncodeBatch(writer);
        writer.FlushPending();
        encoder->ResetStates();
        total += writer.length;
        if (decoded != nullptr) {
            EXPECT_TRUE(decoder->BatchSize() >= count || decoder->Prepare(count));
            decoder->ResetStates();
            BitStreamReader reader(data.data(), writer.length);
            decoder->DecodeBatch(reader, count);
            for (std::size_t i = 0; i < count; ++i) {
                Bytes image(16, 0);
                decoder->CopySample(i, image.data());
                decoded->push_back(image);
            }
        }
    }
    return total;
}

std::vector<double> NoisySine(std::size_t n, double amplitude, double noise, unsigned seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2 * M_PI * static_cast<double>(i) / 1000.0) + gauss(random);
    return v;
}

// A price-like random walk with `decimals` decimal places.
std::vector<double> DecimalWalk(std::size_t n, int decimals, unsigned seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, 3.0);
    const double scale = std::pow(10.0, decimals);
    std::vector<double> v(n);
    double level = 1400;
    for (double& x : v) {
        level += gauss(random);
        x = std::nearbyint(level * scale) / scale;
    }
    return v;
}

TEST(CodecClassifyTest, RulesNeverCodeLargerThanTheTypeDefault) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> gauss(0.0, 30.0);
    std::vector<std::int64_t> noisyLevel(5000), fewLevels(5000);
    std::int64_t level = 100;
    for (std::size_t i = 0; i < noisyLevel.size(); ++i) {
        noisyLevel[i] = 1000 + std::llround(gauss(random));
        level = std::clamp<std::int64_t>(level + static_cast<std::int64_t>(random() % 3) - 1, 90, 110);
        fewLevels[i] = level;
    }
    struct Case {
        const char* name;
        TypeId type;
        std::vector<Bytes> images;
        bool lossy;
        const char* family;  // the rule expected, or null for any
    };
    const Case cases[] = {
        // Class QuantizedFloat, by the classes QuantizedInt: runs that never
        // repeat cost more than raw values.
        {"noisy integer level", TypeId::LINT, ImagesOf(noisyLevel), false, "NoisyInt"},
        // Class MultiLevel, by the classes StatusInt.
        {"few integer levels", TypeId::LINT, ImagesOf(fewLevels), false, "NoisyInt"},
        {"noisy doubles", TypeId::LREAL, ImagesOf(NoisySine(5000, 100, 1, 7)), false, nullptr},
        // Class Curved: by the classes CurvedFloat with 24 mask bits, larger
        // than the lossless type default.
        {"noisy doubles, lossy", TypeId::LREAL, ImagesOf(NoisySine(5000, 1000, 0.5, 13)), true, nullptr},
        {"prices", TypeId::LREAL, ImagesOf(DecimalWalk(5000, 2, 5)), false, nullptr},
    };
    for (const Case& c : cases) {
        const Cfg::Symbol leaf("x", c.type, 8);
        const Cfg::Type rules = RulesOf(c.images, leaf, c.lossy);
        ASSERT_EQ(rules.MemberInfos.size(), 1u) << c.name;
        const std::string family = Cfg::FindProperty(rules.MemberInfos[0].Properties, "Codec")->Value;
        if (c.family != nullptr) {
            EXPECT_EQ(family, c.family) << c.name;
        }
        const std::uint64_t chosen = CodedBytes(c.images, leaf, &rules);
        EXPECT_LE(chosen, CodedBytes(c.images, leaf, nullptr)) << c.name << ": " << family;
        const Cfg::Type plain = OneRule("Plain");
        EXPECT_LE(chosen, CodedBytes(c.images, leaf, &plain)) << c.name << ": " << family;
    }
}

TEST(CodecClassifyTest, PeriodicHistoriesAreTriedBeyondTheDetectedPeriod) {
    // Hourly values with a daily cycle on a yearly drift, one decimal: the
    // drift keeps the daily peak from passing as a period, yet the value a
    // day back predicts best. Sorted values with long runs: the previous
    // value predicts every repeat.
    std::vector<double> daily(8760), runs(20000);
    for (std::size_t i = 0; i < daily.size(); ++i) {
        const double t = static_cast<double>(i);
        const double day = static_cast<double>(i / 24);
        daily[i] = std::nearbyint(10 * (5 + 3 * std::sin(2 * M_PI * day / 365) + std::sin(2 * M_PI * t / 24))) / 10;
    }
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<double>(i / 150) / 60.0;
    const struct {
        const char* name;
        std::vector<double> values;
        const char* period;
    } cases[] = {{"daily cycle on a drift", daily, "24"}, {"sorted runs", runs, "1"}};
    for (const auto& c : cases) {
        const Cfg::Symbol leaf("x", TypeId::LREAL, 8);
        const std::vector<Bytes> images = ImagesOf(c.values);
        ValueReader reader(images);
        std::vector<std::vector<SignalSummary>> summaries;
        QV_ASSERT_OK(CollectSignalStatistics(reader, {{leaf}}, 0, summaries));
        EXPECT_NE(summaries[0][0].period, 24u) << c.name;
        const Cfg::Type rules = RulesOf(images, leaf, false);
        ASSERT_EQ(rules.MemberInfos.size(), 1u);
        const auto& properties = rules.MemberInfos[0].Properties;
        EXPECT_EQ(Cfg::FindProperty(properties, "Codec")->Value, "PeriodicFloat") << c.name;
        const Cfg::Property* period = Cfg::FindProperty(properties, "Period");
        ASSERT_NE(period, nullptr) << c.name;
        EXPECT_EQ(period->Value, c.period) << c.name;
        std::vector<Bytes> decoded;
        const std::uint64_t chosen = CodedBytes(images, leaf, &rules, &decoded);
        ASSERT_EQ(decoded.size(), images.size()) << c.name;
        for (std::size_t i = 0; i < images.size(); ++i)
            ASSERT_EQ(std::memcmp(decoded[i].data() + 8, images[i].data() + 8, 8), 0) << c.name << " value " << i;
        const Cfg::Type smooth = OneRule("SmoothFloat");
        EXPECT_LT(chosen * 5, CodedBytes(images, leaf, &smooth) * 4) << c.name;
    }
}

TEST(CodecClassifyTest, ValuesScatteredAroundZeroAreCodedAgainstZero) {
    // Delays: independent integers around 0, most of them small. The value
    // before predicts worse than 0 (the difference of two values spreads
    // twice as wide); the longest history predicts every value of a batch
    // by 0.
    std::mt19937_64 random(17);
    std::normal_distribution<double> gauss(0.0, 12.0);
    std::vector<std::int64_t> delays(6000);
    for (std::int64_t& d : delays)
        d = std::llround(std::fabs(gauss(random)) - 4.0);
    const Cfg::Symbol leaf("x", TypeId::LINT, 8);
    const std::vector<Bytes> images = ImagesOf(delays);
    const Cfg::Type rules = RulesOf(images, leaf, false);
    ASSERT_EQ(rules.MemberInfos.size(), 1u);
    const auto& properties = rules.MemberInfos[0].Properties;
    EXPECT_EQ(Cfg::FindProperty(properties, "Codec")->Value, "PeriodicInt");
    const Cfg::Property* period = Cfg::FindProperty(properties, "Period");
    ASSERT_NE(period, nullptr);
    EXPECT_EQ(period->Value, "1024");
    std::vector<Bytes> decoded;
    const std::uint64_t chosen = CodedBytes(images, leaf, &rules, &decoded);
    ASSERT_EQ(decoded.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_EQ(std::memcmp(decoded[i].data() + 8, images[i].data() + 8, 8), 0) << "value " << i;
    const Cfg::Type noisy = OneRule("NoisyInt");
    EXPECT_LT(chosen, CodedBytes(images, leaf, &noisy));
}

TEST(CodecClassifyTest, DefaultBatchesDoNotExpandAdaptiveCodes) {
    // The 64-bit Rice parameter starts from nothing in every batch: batches
    // of 64 cost more than the raw 64 bits per value.
    const std::vector<double> sine = NoisySine(8192, 100, 1, 7);
    std::vector<std::int64_t> integers(sine.size());
    for (std::size_t i = 0; i < sine.size(); ++i)
        integers[i] = std::llround(sine[i] * 1e7);
    const struct {
        const char* codec;
        TypeId type;
        std::vector<Bytes> images;
    } cases[] = {{"NoisyFloat", TypeId::LREAL, ImagesOf(sine)}, {"NoisyInt", TypeId::LINT, ImagesOf(integers)}};
    for (const auto& c : cases) {
        const Cfg::Type rules = OneRule(c.codec);
        const std::uint64_t bytes = CodedBytes(c.images, Cfg::Symbol("x", c.type, 8), &rules);
        EXPECT_LT(bytes * 8, 64 * c.images.size()) << c.codec;
    }
}

TEST(CodecClassifyTest, DecimalPlacesAreCountedInTheValuesOwnPrecision) {
    // Prices kept as singles and printed with six decimals: two decimals
    // would lose their last digits.
    const double prices[] = {1455.219971, 1399.420044, 1402.109985, 1403.449951, 1441.469971};
    EXPECT_EQ(DetectDecimalScale(prices, 5), 1000000);
    const double pressure[] = {1016.6, 1016.7, 1017.0, 1016.9};
    EXPECT_EQ(DetectDecimalScale(pressure, 4), 10);
    // Single precision: 1016.6f is 1016.599975..., one decimal in its own
    // precision.
    const float singles[] = {1016.6f, 1016.7f, 1017.0f, 1455.2f};
    EXPECT_EQ(DetectDecimalScale(singles, 4), 10);
    // Near a decimal is not on it.
    const double noisy[] = {20.0000001, 20.1000002, 19.9999997, 20.0500004};
    EXPECT_EQ(DetectDecimalScale(noisy, 4), 0);

    SignalStatistics single;
    single.singlePrecision = true;
    SignalStatistics twice;
    for (float v : singles) {
        single.Add(v);
        twice.Add(v);
    }
    EXPECT_EQ(SummarizeSignalStatistics(single).decimalScale, 10);
    EXPECT_EQ(SummarizeSignalStatistics(twice).decimalScale, 0);  // as doubles they have more digits
}

TEST(CodecClassifyTest, LossyFixedPointRulesCarryTheDecimalScale) {
    // Without measurements the class decides: QuantizedFloat at the decimal
    // scale (not the rules' default of 1000), no mask bits.
    SignalSummary decimal;
    decimal.signalClass = SignalClass::QuantizedFloat;
    decimal.decimalScale = 100;
    decimal.range = 100;
    decimal.variance = 100;
    decimal.lag1 = 0.99;
    std::vector<Cfg::Type> rules;
    QV_ASSERT_OK(DecideCodecRules({{Cfg::Symbol("v", TypeId::LREAL, 8)}}, {{decimal}}, true, rules));
    const auto property = [&](const char* name) {
        const Cfg::Property* p = Cfg::FindProperty(rules[0].MemberInfos[0].Properties, name);
        return p != nullptr ? p->Value : std::string("<none>");
    };
    EXPECT_EQ(property("Codec"), "QuantizedFloat");
    EXPECT_EQ(property("Scale"), "100");
    EXPECT_EQ(property("MaskBits"), "<none>");

    // Measured: six-decimal prices get a fixed-point family at 1000000 and
    // come back within a unit in the last place.
    std::vector<double> prices = DecimalWalk(3000, 6, 9);
    const std::vector<Bytes> images = ImagesOf(prices);
    const Cfg::Symbol leaf("v", TypeId::LREAL, 8);
    ValueReader reader(images);
    std::vector<Cfg::Type> measured;
    QV_ASSERT_OK(ClassifySymbols(reader, {{leaf}}, nullptr, 0, true, measured));
    const Cfg::Property* scale = Cfg::FindProperty(measured[0].MemberInfos[0].Properties, "Scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->Value, "1000000");
    std::vector<Bytes> decoded;
    CodedBytes(images, leaf, &measured[0], &decoded);
    ASSERT_EQ(decoded.size(), prices.size());
    for (std::size_t i = 0; i < prices.size(); ++i) {
        double v;
        std::memcpy(&v, &decoded[i][8], 8);
        EXPECT_LE(std::fabs(v - prices[i]), 2 * std::fabs(std::nextafter(prices[i], 0.0) - prices[i])) << i;
    }
    // Statistics, the mask and decimal candidates: the reader was read twice
    // and reset after the decisions.
    EXPECT_EQ(reader.resets, 3);
}

}  // namespace
}  // namespace QvMeasSrv::codec_classify_test
