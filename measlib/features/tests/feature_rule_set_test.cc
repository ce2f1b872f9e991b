// Rule-set images, placements and the feature rule set: setup over a
// provider, source links, per-sample application, output reads and the set
// of the next window level.
#include <thread>

#include "feature_test_support.h"
#include "measlib/features/count_first_last.h"
#include "measlib/features/feature_rule_set.h"
#include "measlib/features/moments.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using namespace Testing;

Cfg::Symbol Lreal(const std::string& name, uint32_t offset = 0) { return Cfg::Symbol(name, TypeId::LREAL, offset); }

Cfg::Symbol WithSource(Cfg::Symbol s, const char* source) {
    s.Properties.emplace_back(std::string("DataSource"), std::string(source));
    return s;
}

double ReadDouble(const FeatureRuleSet& set, const char* name) {
    double v = 0;
    uint32_t size = sizeof(v);
    Result r = set.ReadOutputSymbol(name, &v, size);
    QV_EXPECT_OK(r) << r.ToString();
    return v;
}

TEST(RuleSetImageTest, PlacementsPackPlainValuesAndGiveBufferSymbolsTheirOwn) {
    for (bool own : {true, false}) {
        FeatureRuleSet set;
        QV_ASSERT_OK(set.AllocateDataAreas());
        RuleSetImage image;
        image.Data = QvComPtr<IQvMeasBuffer>(BufferImpl::Create());
        image.Table = QvComPtr<IQvMeasBuffer>(BufferImpl::Create());
        PlacementCursor cursor;
        SymbolPlacement a, b, c;
        QV_ASSERT_OK(set.PlaceSymbol(a, Lreal("a"), cursor, image, own));
        QV_ASSERT_OK(set.PlaceSymbol(b, Cfg::Symbol("b", TypeId::USINT, 8), cursor, image, own));
        QV_ASSERT_OK(set.PlaceSymbol(c, WithSource(Lreal("c"), "Buffer"), cursor, image, own));
        EXPECT_EQ(a.Size, 8u);
        EXPECT_EQ(a.Offset, 0u);
        EXPECT_EQ(a.SourceIndex, 0u);
        EXPECT_EQ(b.Size, 1u);
        EXPECT_EQ(b.Offset, 8u);
        EXPECT_EQ(c.Flags, 1u);
        EXPECT_EQ(c.Offset, 0u);
        EXPECT_EQ(c.SourceIndex, 1u);
        EXPECT_EQ(image.Data->Size(), 9u);
        EXPECT_EQ(image.Table->Size(), 8u);
        EXPECT_EQ(a.Buffer.Get(), image.Data.Get());
        Result r = FeatureRuleSet::AssembleSample(image);
        if (own) {
            QV_ASSERT_OK(r) << r.ToString();
            EXPECT_EQ(image.Sample.SourceCount(), 2u);
            EXPECT_EQ(image.Buffer(1), c.Buffer.Get());
            EXPECT_EQ(image.Buffer(2), nullptr);
        } else {
            EXPECT_FALSE(c.Buffer);
            EXPECT_EQ(r.Code(), 0x70Bu);
            EXPECT_EQ(r.Message(), "Buffer at index 1 is null.");
        }
    }

    FeatureRuleSet set;
    RuleSetImage image;
    image.Data = QvComPtr<IQvMeasBuffer>(BufferImpl::Create());
    image.Table = QvComPtr<IQvMeasBuffer>(BufferImpl::Create());
    PlacementCursor cursor;
    SymbolPlacement p;
    Result r = set.PlaceSymbol(p, WithSource(Lreal("img"), "Image"), cursor, image, true);
    EXPECT_EQ(r.Code(), 0x70Bu);
    EXPECT_NE(r.Message().find("Name: img"), std::string::npos) << r.Message();
    EXPECT_NE(r.Message().find("' as 'Image'. Only able to store as IQvMeasBuffer instance or as POD."),
              std::string::npos)
        << r.Message();
    // A packed image beyond 32 bits cannot be addressed and is refused.
    cursor.DataOffset = 0xFFFFFFFCu;
    EXPECT_EQ(set.PlaceSymbol(p, Lreal("far"), cursor, image, true).Code(), 0x8005u);
}

class RuleSetTest : public FeatureTest {
  protected:
    // Mean and Count of x, linked to the input image and active.
    void SetUpMeanAndCount(FeatureRuleSet& set, FeatureProvider& provider, int64_t step = 1, uint64_t block = 1) {
        DataWindowConfig config;
        config.Provider = &provider;
        config.OwnInputBuffers = 1;
        config.StepSize = step;
        config.BlockSize = block;
        Result r =
            set.Setup({FeatureSymbol(Lreal("x"), kMeanFeatureId), FeatureSymbol(Lreal("x"), kCountFeatureId)}, config);
        QV_ASSERT_OK(r) << r.ToString();
        ASSERT_EQ(set.InputSymbols().size(), 1u);
        const SymbolPlacement& in = set.InputPlacements()[0];
        QV_ASSERT_OK(set.LinkDataRuleSource(0, in.Buffer.Get(), in.Offset));
    }
    void Feed(FeatureRuleSet& set, double v, int64_t t, bool reset) {
        PutDouble(set.InputBuffer(0), v, set.InputPlacements()[0].Offset);
        Result r = set.ApplyDataRules(t, reset);
        QV_ASSERT_OK(r) << r.ToString();
    }
};

TEST_F(RuleSetTest, AppliesOverWindowsAndReadsOutputs) {
    FeatureProvider provider(host.Server());
    FeatureRuleSet set;
    QV_EXPECT_OK(set.Reset(5, true));  // a fresh set has nothing to clear
    EXPECT_EQ(set.Time(), 5);
    ASSERT_NO_FATAL_FAILURE(SetUpMeanAndCount(set, provider));
    EXPECT_EQ(set.InputImageSize(), 8u);
    EXPECT_EQ(set.DataRuleCount(), 2u);
    EXPECT_EQ(set.FeatureRuleCount(), 2u);
    EXPECT_EQ(set.FeatureDataRuleCount(), 2u);
    set.DropFeatureRules();
    set.DropFeatureDataRules();
    QV_ASSERT_OK(set.Activate());
    QV_EXPECT_OK(set.ApplyFeatureRules(1, true));  // dropped: runs nothing

    Feed(set, 1, 10, true);
    Feed(set, 2, 11, false);
    Feed(set, 6, 12, false);
    EXPECT_EQ(set.Time(), 10);
    EXPECT_DOUBLE_EQ(ReadDouble(set, "x.Mean"), 3.0);
    EXPECT_DOUBLE_EQ(ReadDouble(set, "x.Count"), 3.0);
    Feed(set, 4, 20, true);
    EXPECT_EQ(set.Time(), 20);
    EXPECT_DOUBLE_EQ(ReadDouble(set, "x.Mean"), 4.0);
    EXPECT_DOUBLE_EQ(ReadDouble(set, "x.Count"), 1.0);
    EXPECT_EQ(set.OutputSample(77).Timestamp().Value(), 77);
    EXPECT_EQ(set.OutputSample(std::numeric_limits<int64_t>::min()).Timestamp().Value(), 77);

    uint32_t size = 0;
    QV_ASSERT_OK(set.ReadOutputSymbol("x.Mean", nullptr, size));
    EXPECT_EQ(size, 8u);
    size = 4;
    double v = 0;
    Result r = set.ReadOutputSymbol("x.Mean", &v, size);
    EXPECT_EQ(r.Code(), 0x705u);
    EXPECT_EQ(r.Message(), "Read buffer size is smaller than required size: 4 < 8.");
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(set.ReadOutputSymbol("x.mean", &v, size).Code(), 0x710u);
    EXPECT_EQ(set.ReadOutputSymbol("", &v, size).Message(), "Symbol name is empty.");
    const uint32_t past = set.OutputBufferCount() + 1;
    EXPECT_EQ(set.OutputBuffer(past), nullptr);
    EXPECT_EQ(set.ReadOutputBuffer(nullptr, size, past).Message(),
              "No buffer for buffer index " + std::to_string(past) + ".");
    size = 0;
    QV_ASSERT_OK(set.ReadOutputBuffer(nullptr, size, 0));
    EXPECT_EQ(size, set.OutputBufferSize(0));

    set.ClearDataAreas();
    EXPECT_EQ(ReadDouble(set, "x.Mean"), 0.0);

    r = set.LinkDataRuleSource(1, nullptr, 0);
    EXPECT_EQ(r.Message(), "Buffer is null.");
    r = set.LinkDataRuleSource(1, set.InputBuffer(0), 0);
    EXPECT_EQ(r.Message(), "Index exceeds number of inputs:1 >= 1.");
    QV_EXPECT_OK(set.Deactivate());
    QV_EXPECT_OK(set.UnlinkSources());
}

// The next level's set merges the outputs of the level below: its Mean and
// Count over windows equal those over all samples.
TEST_F(RuleSetTest, NextLevelMergesWindowsOfTheLevelBelow) {
    FeatureProvider provider(host.Server());
    FeatureRuleSet level1;
    ASSERT_NO_FATAL_FAILURE(SetUpMeanAndCount(level1, provider, 2, 4));
    auto cloned = FeatureRuleSet::CloneForNextLevel(level1, 2);
    QV_ASSERT_OK(cloned) << cloned.GetResult().ToString();
    std::unique_ptr<FeatureRuleSet> level2 = std::move(cloned).Value();
    EXPECT_EQ(level2->StepSize(), 4);
    EXPECT_EQ(level2->BlockSize(), 8u);
    EXPECT_NE(level2->OutputBuffer(0), level1.OutputBuffer(0));
    level1.DropFeatureRules();
    level1.DropFeatureDataRules();
    level2->DropDataRules();
    level2->DropFeatureDataRules();
    QV_ASSERT_OK(level1.Activate());
    QV_ASSERT_OK(level2->Activate());

    const double values[] = {3, 5, -1, 8, 2, 2, 10};
    double sum = 0;
    for (int i = 0; i < 7; ++i) {
        sum += values[i];
        Feed(level1, values[i], i, i % 2 == 0);
        // A window of level 1 is merged once, when it is complete (or at the
        // last sample).
        if (i % 2 == 1 || i == 6) {
            QV_ASSERT_OK(level2->ApplyFeatureRules(i, i == 1));
        }
    }
    EXPECT_DOUBLE_EQ(ReadDouble(*level2, "x.Mean"), sum / 7);
    EXPECT_DOUBLE_EQ(ReadDouble(*level2, "x.Count"), 7.0);
    EXPECT_DOUBLE_EQ(ReadDouble(level1, "x.Count"), 1.0);
}

TEST_F(RuleSetTest, NextLevelRefusesProductsBeyondTheSignedRange) {
    FeatureProvider provider(host.Server());
    const uint64_t big = (uint64_t{1} << 32) + 1;  // big * big wraps to 2^33 + 1
    {
        FeatureRuleSet set;
        ASSERT_NO_FATAL_FAILURE(SetUpMeanAndCount(set, provider, static_cast<int64_t>(big), 1));
        auto r = FeatureRuleSet::CloneForNextLevel(set, big);
        EXPECT_EQ(r.GetResult().Code(), 0x8005u);
        EXPECT_EQ(r.GetResult().Message(), "Step size exceeds 64-bit signed max value.");
    }
    FeatureRuleSet set;
    ASSERT_NO_FATAL_FAILURE(SetUpMeanAndCount(set, provider, 1, big));
    auto r = FeatureRuleSet::CloneForNextLevel(set, big);
    EXPECT_EQ(r.GetResult().Message(), "Block size exceeds 64-bit signed max value.");
}

// Pipelines share one provider between threads: sets built at once all
// resolve and compute.
TEST_F(RuleSetTest, SetsBuiltOnOneProviderFromEightThreads) {
    FeatureProvider provider(host.Server());
    std::vector<std::thread> threads;
    std::vector<double> means(8, 0.0);
    std::vector<std::string> failures(8);
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                FeatureRuleSet set;
                DataWindowConfig config;
                config.Provider = &provider;
                config.OwnInputBuffers = 1;
                Result r = set.Setup({FeatureSymbol(Lreal("x"), kMeanFeatureId)}, config);
                if (r.IsOk())
                    r = set.LinkDataRuleSource(0, set.InputBuffer(0), 0);
                set.DropFeatureRules();
                set.DropFeatureDataRules();
                if (r.IsOk())
                    r = set.Activate();
                for (int i = 0; r.IsOk() && i < 4; ++i) {
                    PutDouble(set.InputBuffer(0), k + i);
                    r = set.ApplyDataRules(i, i == 0);
                }
                if (!r.IsOk()) {
                    failures[k] = r.ToString();
                    return;
                }
                uint32_t size = 8;
                (void)set.ReadOutputSymbol("x.Mean", &means[k], size);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(failures[k], "");
        EXPECT_DOUBLE_EQ(means[k], k + 1.5);
    }
}

}  // namespace
}  // namespace QvMeasSrv
