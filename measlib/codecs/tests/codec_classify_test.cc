// Codec rules from recorded data: statistics, classes, family and mask-bit
// choices, and the whole classification over a reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "measlib/codecs/codec_classify.h"
#include "../../stream/tests/stream_test_support.h"

namespace QvMeasSrv {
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
    const std::vector<std::vector<SignalSummary>> summaries = {{SignalSummary{}, smooth, SignalSummary{}, SignalSummary{}}};
    auto codecOf = [](const Cfg::Type& rules, std::size_t i, const char* name) {
        const Cfg::Property* p = Cfg::FindProperty(rules.MemberInfos.at(i).Properties, name);
        return p != nullptr ? p->Value : std::string("<none>");
    };
    std::vector<Cfg::Type> lossy;
    ASSERT_TRUE(DecideCodecRules(leaves, summaries, true, lossy).IsOk());
    EXPECT_EQ(codecOf(lossy[0], 0, "Codec"), "Bool");
    EXPECT_EQ(codecOf(lossy[0], 1, "Codec"), "SmoothFloat");
    EXPECT_EQ(codecOf(lossy[0], 1, "MaskBits"), "16");
    EXPECT_EQ(codecOf(lossy[0], 2, "Codec"), "String");
    EXPECT_EQ(codecOf(lossy[0], 3, "Codec"), "StatusInt");
    std::vector<Cfg::Type> exact;
    ASSERT_TRUE(DecideCodecRules(leaves, summaries, false, exact).IsOk());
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
    ASSERT_TRUE(writer.AttachBuffer(buffer, 0, settings, true).IsOk());
    for (int i = 0; i < 600; ++i) {
        Bytes image(16, 0);
        const std::int32_t counter = i;
        std::memcpy(&image[8], &counter, 4);
        image[12] = static_cast<std::uint8_t>((i / 100) % 2);
        ASSERT_TRUE(writer.AddSample(TestSample(i, {image})).IsOk());
    }
    Bytes stream = Span(writer);
    QvCppUtils::MemStreamBuf in(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                std::ios_base::in);
    AlyStreamImageReader reader(AlyStreamOptions{});
    ASSERT_TRUE(reader.Attach(&in, 0, nullptr).IsOk());
    const std::vector<std::vector<Cfg::Symbol>> symbols = {
        {Cfg::Symbol("counter", TypeId::DINT, 8), Cfg::Symbol("on", TypeId::BOOL, 12)}};
    std::vector<Cfg::Type> rules;
    ASSERT_TRUE(ClassifySymbols(reader, symbols, nullptr, 0, false, rules).IsOk());
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_EQ(rules[0].MemberInfos.size(), 2u);
    EXPECT_EQ(Cfg::FindProperty(rules[0].MemberInfos[0].Properties, "Codec")->Value, "LinearInt");
    EXPECT_EQ(Cfg::FindProperty(rules[0].MemberInfos[1].Properties, "Codec")->Value, "Bool");
    // The reader was reset afterwards and reads from the start.
    ASSERT_TRUE(*reader.Next());
    EXPECT_EQ(reader.CurrentTimestamp(), 0);
}

}  // namespace
}  // namespace QvMeasSrv
