// The feature generator: configuration checks, count and time windows over
// several levels, block ranges and the per-level view.
#include "feature_test_support.h"
#include "measlib/features/count_first_last.h"
#include "measlib/features/feature_generator.h"
#include "measlib/features/linear_slope.h"
#include "measlib/features/moments.h"
#include "measlib/query/mem_readers.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using namespace Testing;

class GeneratorTest : public FeatureTest {
  protected:
    FeatureGeneratorConfig Config(uint64_t block, uint32_t levels) {
        FeatureGeneratorConfig c;
        c.Head.Provider = &provider;
        c.Head.BlockSize = block;
        c.LevelCount = levels;
        return c;
    }
    void Start(FeatureGenerator& g, const FeatureGeneratorConfig& c) {
        Result r = g.Init({Cfg::Symbol("x", TypeId::LREAL, 0)}, {kMeanFeatureId, kCountFeatureId}, c);
        QV_ASSERT_OK(r) << r.ToString();
        r = g.Activate();
        QV_ASSERT_OK(r) << r.ToString();
    }
    void Feed(FeatureGenerator& g, double v, int64_t t) {
        PutDouble(g.Buffer(0, 0), v, g.DataSymbols()[0].IndexOffset);
        Result r = g.ProcessSample(t);
        QV_ASSERT_OK(r) << r.ToString();
    }
    double Read(FeatureGenerator& g, uint32_t level, const char* name) {
        const auto& outputs = g.OutputSymbols();
        for (size_t k = 0; k < outputs.size(); ++k) {
            if (outputs[k].Name == name)
                return DoubleAt(g.Buffer(level, 0), outputs[k].IndexOffset);
        }
        ADD_FAILURE() << name;
        return 0;
    }
    FeatureProvider provider{host.Server()};
};

TEST_F(GeneratorTest, ConfigurationChecks) {
    struct Case {
        int64_t step;
        uint64_t block;
        uint32_t mode;
        uint8_t index;
        int64_t duration;
        uint32_t code;
        const char* message;
    } cases[] = {
        {-1, 0, 4, 0, 0, 0x70B, "Step size is less than zero."},
        {1, 0, 4, 0, 0, 0x70B, "Block size is zero."},
        {1, 2, 1, 0, 0, 0x70B, "Window mode Sliding is query-time-only; FeatureGenerator supports TUMBLING or COUNT."},
        {1, 2, 0, 3, 10, 0x70B,
         "TUMBLING (time-based) window is invalid for sequential (un-timestamped) data; use COUNT."},
        {1, 2, 0, 0, 0, 0x70B, "WindowDuration must be > 0 for tumbling mode."},
        {1, 2, 4, 1, 0, 0x70B,
         "COUNT window on timestamped event data is time-meaningless; configure a TUMBLING window with a duration, "
         "or set AllowCountOnEventData to opt in."},
        {1, uint64_t{1} << 32, 4, 0, 0, 0x8005, "Block size exceeds 64-bit signed max value."},
        // B * step wraps to 2^33 + 1 and passed a test on the wrapped product.
        {(int64_t{1} << 32) + 1, (uint64_t{1} << 32) + 1, 4, 1, 0, 0x8005,
         "Step size exceeds 64-bit signed max value."},
    };
    for (const Case& k : cases) {
        FeatureGeneratorConfig c = Config(k.block, 2);
        c.Head.StepSize = k.step;
        c.WindowMode = k.mode;
        c.IndexMode = k.index;
        c.WindowDuration = k.duration;
        if (k.code == 0x8005 && k.index == 1)
            c.AllowCountOnEventData = 1;
        FeatureGenerator g;
        Result r = g.Init({Cfg::Symbol("x", TypeId::LREAL, 0)}, {kMeanFeatureId}, c);
        EXPECT_EQ(r.Code(), k.code) << k.message;
        EXPECT_EQ(r.Message(), k.message);
    }

    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, Config(4, 2)));
    EXPECT_TRUE(g.IsCountBased());
    EXPECT_EQ(g.StepSize(0), 1);
    EXPECT_EQ(g.StepSize(1), 4);
    EXPECT_EQ(g.StepSize(2), 16);
    EXPECT_EQ(g.BlockSize(2), 64u);
    EXPECT_EQ(g.StepSize(3), 0);
    EXPECT_EQ(g.WindowTime(3), std::numeric_limits<int64_t>::min());
}

// Count windows, B = 4 over three levels: every level's Mean is the mean of
// the samples its window covers, and the block ranges count the windows.
TEST_F(GeneratorTest, CountWindowsOverThreeLevels) {
    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, Config(4, 3)));
    std::vector<double> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(std::sin(i * 0.7) * 100 + i);
    for (int i = 0; i < 64; ++i) {
        ASSERT_NO_FATAL_FAILURE(Feed(g, values[i], 1000 + i));
        const int n = i + 1;
        EXPECT_EQ(g.IsWindowComplete(1), n % 4 == 0);
        EXPECT_EQ(g.IsWindowComplete(2), n % 16 == 0);
        if (n % 16 == 0) {
            double sum = 0;
            for (int k = n - 16; k < n; ++k)
                sum += values[k];
            EXPECT_NEAR(Read(g, 2, "x.Mean"), sum / 16, 1e-9);
            EXPECT_EQ(Read(g, 2, "x.Count"), 16.0);
            EXPECT_EQ(g.WindowTime(2), 1000 + n - 16);
        }
    }
    double all = 0;
    for (double v : values)
        all += v;
    EXPECT_NEAR(Read(g, 3, "x.Mean"), all / 64, 1e-9);
    EXPECT_EQ(Read(g, 3, "x.Count"), 64.0);
    EXPECT_EQ(g.WindowTime(3), 1000);
    const std::vector<std::vector<BlockRange>> expected = {{{0, 63}}, {{0, 15}}, {{0, 3}}, {{0, 0}}};
    EXPECT_EQ(g.BlockRanges(), expected);
}

// A level-2 window of LinearSlope takes the line of its last level-1 window.
TEST_F(GeneratorTest, LinearSlopeAboveTheFirstLevel) {
    FeatureGenerator g;
    Result r = g.Init({Cfg::Symbol("x", TypeId::LREAL, 0)}, {kLinearSlopeFeatureId}, Config(4, 2));
    QV_ASSERT_OK(r) << r.ToString();
    r = g.Activate();
    QV_ASSERT_OK(r) << r.ToString();
    const double values[] = {0, 0, 0, 0, 1, 3, 5, 7};
    for (int i = 0; i < 8; ++i)
        ASSERT_NO_FATAL_FAILURE(Feed(g, values[i], 1000 + i));
    EXPECT_EQ(Read(g, 2, "x.Slope"), 2.0);
    EXPECT_EQ(Read(g, 2, "x.Intercept"), 1.0);
}

// Tumbling windows of 10 with gaps: blocks only for windows with data, and
// the level-2 Mean covers exactly the level-1 windows of its window.
TEST_F(GeneratorTest, TumblingWindowsWithGaps) {
    FeatureGeneratorConfig c = Config(2, 2);
    c.WindowMode = 0;
    c.WindowDuration = 10;
    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, c));
    EXPECT_TRUE(g.IsTimeBased());
    EXPECT_EQ(g.StepSize(2), 20);
    // Level-2 windows [0, 20), [20, 40), [40, 60).
    const std::pair<int64_t, double> samples[] = {{0, 1}, {3, 3}, {25, 10}, {31, 20}, {38, 30}, {45, 100}};
    for (auto [t, v] : samples)
        ASSERT_NO_FATAL_FAILURE(Feed(g, v, t));
    const std::vector<BlockRange> level0 = {{0, 0}, {2, 4}};
    const std::vector<BlockRange> level1 = {{0, 0}, {2, 3}};
    const std::vector<BlockRange> level2 = {{0, 1}};
    EXPECT_EQ(g.BlockRanges()[0], level0);
    EXPECT_EQ(g.BlockRanges()[1], level1);
    EXPECT_EQ(g.BlockRanges()[2], level2);
    // The window [20, 40) merged the level-1 windows [20, 30) and [30, 40);
    // 45 opened [40, 60), whose first merge comes when [40, 50) closes.
    EXPECT_DOUBLE_EQ(Read(g, 2, "x.Mean"), 20.0);
    EXPECT_DOUBLE_EQ(Read(g, 2, "x.Count"), 3.0);
    EXPECT_EQ(g.WindowTime(2), 45);
    EXPECT_EQ(g.WindowStart(2), 40);
    EXPECT_DOUBLE_EQ(Read(g, 1, "x.Mean"), 100.0);
    EXPECT_EQ(g.WindowStart(1), 40);
}

// Samples before the start time fall into the windows before it; they get
// no block index instead of one near 2^64.
TEST_F(GeneratorTest, SamplesBeforeTheStartTime) {
    FeatureGeneratorConfig c = Config(2, 1);
    c.WindowMode = 0;
    c.WindowDuration = 10;
    c.StartTime = 100;
    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, c));
    ASSERT_NO_FATAL_FAILURE(Feed(g, 1, 95));
    EXPECT_EQ(g.WindowStart(1), 90);
    ASSERT_NO_FATAL_FAILURE(Feed(g, 2, 101));
    EXPECT_TRUE(g.BlockRanges()[1].empty());
    ASSERT_EQ(g.BlockRanges()[0].size(), 1u);
    EXPECT_EQ(g.BlockRanges()[0][0], (BlockRange{0, 0}));
    EXPECT_EQ(g.WindowStart(1), 100);
}

TEST_F(GeneratorTest, PerLevelView) {
    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, Config(4, 2)));
    ASSERT_NO_FATAL_FAILURE(Feed(g, 5, 42));
    EXPECT_EQ(g.BufferCount(2), 1u);
    EXPECT_EQ(g.BufferCount(3), 0u);
    uint32_t size = 0;
    Result r = g.ReadBuffer(3, nullptr, size, 0);
    EXPECT_EQ(r.Code(), 0x734u);
    EXPECT_EQ(r.Message(), "Level index exceeds available levels:3 >= 3.");
    QV_ASSERT_OK(g.ReadBuffer(1, nullptr, size, 0));
    EXPECT_EQ(size, g.BufferSize(1, 0));
    std::vector<uint8_t> bytes(size);
    uint32_t small = size - 1;
    EXPECT_EQ(g.ReadBuffer(1, bytes.data(), small, 0).Code(), 0x705u);
    EXPECT_EQ(small, size - 1);
    EXPECT_EQ(g.ReadBuffer(1, bytes.data(), size, 1).Message(), "No buffer for buffer index 1.");
    EXPECT_EQ(g.FindSymbolBuffer(2, "x.Mean"), std::optional<uint32_t>(0));
    EXPECT_EQ(g.FindSymbolBuffer(0, "x"), std::optional<uint32_t>(0));
    EXPECT_FALSE(g.FindSymbolBuffer(2, "X.MEAN"));
    BufSample* s = g.Sample(1, std::numeric_limits<int64_t>::min());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Timestamp().Value(), 42);
    EXPECT_EQ(g.Sample(0, 7)->Timestamp().Value(), 7);
    EXPECT_EQ(g.Sample(3, 7), nullptr);
    QV_ASSERT_OK(g.Reset(1000, true));
    EXPECT_EQ(g.WindowTime(2), 1000);
    EXPECT_EQ(Read(g, 1, "x.Mean"), 0.0);
    QV_EXPECT_OK(g.Deactivate());

    FeatureGenerator none;
    FeatureGeneratorConfig c = Config(4, 0);
    ASSERT_NO_FATAL_FAILURE(Start(none, c));
    ASSERT_NO_FATAL_FAILURE(Feed(none, 1, 0));
    ASSERT_NO_FATAL_FAILURE(Feed(none, 1, 1));
    EXPECT_EQ(none.BlockRanges()[0][0], (BlockRange{0, 1}));
}

// Samples read from a reader land in level 0 through the read plan.
TEST_F(GeneratorTest, SamplesFromAReader) {
    FeatureGenerator g;
    ASSERT_NO_FATAL_FAILURE(Start(g, Config(4, 1)));
    const std::vector<double> values = {1, 2, 3, 4, 10, 20, 30, 40};
    MemReader reader(values.data(), 8, static_cast<uint32_t>(values.size()), 5, 100, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        ResultOr<bool> next = reader.Next();
        ASSERT_TRUE(next.IsOk() && *next);
        Result r = g.AddSample(reader);
        QV_ASSERT_OK(r) << r.ToString();
    }
    EXPECT_DOUBLE_EQ(Read(g, 1, "x.Mean"), 25.0);
    EXPECT_EQ(g.WindowTime(1), 120);
    EXPECT_EQ(g.SampleCount(), 8u);
}

}  // namespace
}  // namespace QvMeasSrv
