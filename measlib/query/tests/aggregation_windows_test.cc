/*
 * Checks the lookup of aggregation operations, the validation of window settings, the tracker that
 * cuts a stream of timestamps into windows, and the choice of a precomputed level for a window.
 * The tracker tests feed times one by one and record both the windows and the moment each became
 * available, so they pin down when a window closes as well as what it holds.
 */
#include "measlib/query/aggregation_windows.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QvMeasSrv {
namespace {

TEST(AggregationOpTest, Names) {
    // Lookup ignores case, and the three spellings must give the same number.
    for (const char* name : {"MAX", "Max", "max"}) {
        ResultOr<std::uint32_t> op = AggregationOpFromName(name, std::string(name).size());
        QV_ASSERT_OK(op);
        EXPECT_EQ(*op, 2u);
    }
    // An unknown name and a missing one are told apart by code. A null pointer counts as missing
    // even with a nonzero length.
    EXPECT_EQ(AggregationOpFromName("maximum", 7).Code(), 0x70Cu);
    EXPECT_EQ(AggregationOpFromName("", 0).Code(), 0x70Bu);
    EXPECT_EQ(AggregationOpFromName(nullptr, 3).Code(), 0x70Bu);
    EXPECT_EQ(AggregationOpName(26), "regexcount");
    EXPECT_EQ(AggregationOpName(27), "");
    EXPECT_EQ(AggregationOpClassId(9), 0x2050025u);
    EXPECT_EQ(AggregationOpClassId(99), 0u);
}

TEST(WindowConfigTest, Validation) {
    // Each row breaks at most one rule, so the expected message identifies the check that fired.
    // The last row shows that global windows ignore size and hop, even negative ones.
    struct Case {
        WindowMode mode;
        std::int64_t size, hop, gap;
        DataOrdering ordering;
        const char* message;  // empty: valid
    } cases[] = {
        {WindowMode::Tumbling, 10, 0, 0, DataOrdering::Sequential,
         "SEQUENTIAL data requires COUNT or GLOBAL window mode"},
        {WindowMode::Count, 10, 0, 0, DataOrdering::Sequential, ""},
        {WindowMode::Tumbling, 0, 0, 0, DataOrdering::Equidistant,
         "WindowSize must be positive for non-GLOBAL/SESSION windows"},
        {WindowMode::Sliding, 10, 0, 0, DataOrdering::Equidistant, "HopSize must be positive for SLIDING windows"},
        {WindowMode::Session, 0, 0, 0, DataOrdering::Equidistant, "GapThreshold must be positive for SESSION windows"},
        {WindowMode::Global, -5, -1, 0, DataOrdering::Equidistant, ""},
    };
    for (const Case& c : cases) {
        WindowConfig config{c.mode, c.size, c.hop, c.gap, c.ordering, false};
        Result r = config.Validate();
        EXPECT_EQ(r.Message(), c.message);
        EXPECT_EQ(r.IsOk(), std::string(c.message).empty());
    }
    Cfg::WindowConfig settings;
    settings.Mode = DataWindowMode::Sliding;
    settings.Size = 10;
    WindowConfig derived = WindowConfig::FromDataWindow(settings, DataOrdering::Equidistant, true);
    // The settings above give no hop, and the derived one equals the size of 10, so the windows
    // sit side by side.
    EXPECT_EQ(derived.HopSize, 10);
    EXPECT_TRUE(derived.ExactSliding);
}

// (first time, last time, count) of every window, pushes then finish.
std::vector<std::vector<std::int64_t>> Windows(const WindowConfig& config, const std::vector<std::int64_t>& times,
                                               std::vector<std::size_t>* reportedAt = nullptr) {
    WindowTracker tracker(config);
    std::vector<std::vector<std::int64_t>> out;
    // Called after each sample, so the recorded index is that of the sample whose arrival
    // completed the window. Windows released only by Finish get times.size().
    auto drain = [&](std::size_t at) {
        while (tracker.HasComplete()) {
            const WindowRecord w = tracker.PopComplete();
            out.push_back({w.FirstTime, w.LastTime, static_cast<std::int64_t>(w.SampleCount)});
            if (reportedAt)
                reportedAt->push_back(at);
        }
    };
    for (std::size_t i = 0; i < times.size(); ++i) {
        tracker.Track(times[i], static_cast<std::uint32_t>(i));
        drain(i);
    }
    tracker.Finish();
    tracker.Finish();  // once per pass
    drain(times.size());
    return out;
}

using Rows = std::vector<std::vector<std::int64_t>>;

TEST(WindowTrackerTest, Modes) {
    std::vector<std::size_t> at;
    // A tumbling window closes when a sample falls past its end: 10 closes the first and 35 the
    // second. The empty stretch from 20 to 30 yields no window.
    EXPECT_EQ(Windows({WindowMode::Tumbling, 10}, {0, 3, 9, 10, 35}, &at), (Rows{{0, 9, 3}, {10, 10, 1}, {35, 35, 1}}));
    EXPECT_EQ(at, (std::vector<std::size_t>{3, 4, 5}));

    at.clear();
    // A count window closes on its own last sample, at indices 2 and 5; the leftover sample is
    // reported as a short window at the finish.
    EXPECT_EQ(Windows({WindowMode::Count, 3}, {0, 1, 2, 3, 4, 5, 6}, &at), (Rows{{0, 2, 3}, {3, 5, 3}, {6, 6, 1}}));
    EXPECT_EQ(at, (std::vector<std::size_t>{2, 5, 7}));

    WindowConfig session{WindowMode::Session};
    session.GapThreshold = 5;
    at.clear();
    // A distance equal to the threshold, 4 to 9, stays in the session; the distance of 11 to 20
    // starts a new one.
    EXPECT_EQ(Windows(session, {0, 4, 9, 20}, &at), (Rows{{0, 9, 3}, {20, 20, 1}}));
    EXPECT_EQ(at, (std::vector<std::size_t>{3, 4}));

    at.clear();
    EXPECT_EQ(Windows({WindowMode::Global}, {1, 2, 3}, &at), (Rows{{1, 3, 3}}));
    EXPECT_EQ(at, (std::vector<std::size_t>{3}));

    // Sliding, size 10, hop 5: the default form counts the sample that ends
    // a window; the exact form holds [start, start + size) only.
    WindowConfig sliding{WindowMode::Sliding, 10, 5};
    EXPECT_EQ(Windows(sliding, {0, 5, 10}), (Rows{{0, 10, 3}, {5, 10, 2}, {10, 10, 1}}));
    sliding.ExactSliding = true;
    EXPECT_EQ(Windows(sliding, {0, 5, 10}), (Rows{{0, 5, 2}, {5, 10, 2}, {10, 10, 1}}));
}

TEST(WindowTrackerTest, RepeatableClose) {
    WindowTracker tracker({WindowMode::Tumbling, 10});
    tracker.Track(1, 0);
    // The first call closes the open window, the second finds none and adds nothing to the queue.
    EXPECT_TRUE(tracker.Close());
    EXPECT_FALSE(tracker.Close());
    ASSERT_TRUE(tracker.HasComplete());
    EXPECT_EQ(tracker.PopComplete().SampleCount, 1u);
}

// The expected steps are 1, 10 and 100 for levels 0 to 2. A window must be a whole number of
// steps: 150 does not divide by 100, so it uses 15 samples of step 10. The sliding case stays at
// level 0 because its hop of 5 fits neither larger step.
TEST(PlanWindowLevelTest, PicksTheHighestFittingLevel) {
    struct Case {
        WindowConfig config;
        std::uint32_t level;
        std::int64_t step;
        std::uint32_t samples;
    } cases[] = {
        {{WindowMode::Tumbling, 100}, 2, 100, 1},      {{WindowMode::Tumbling, 150}, 1, 10, 15},
        {{WindowMode::Count, 300}, 2, 100, 3},         {{WindowMode::Global}, 2, 100, 0},
        {{WindowMode::Session, 100, 0, 5}, 0, 1, 100}, {{WindowMode::Sliding, 100, 5}, 0, 1, 100},
    };
    for (const Case& c : cases) {
        const LevelPlan plan = PlanWindowLevel(c.config, 10, 1, 3);
        EXPECT_EQ(plan.Level, c.level) << static_cast<int>(c.config.Mode) << " " << c.config.WindowSize;
        EXPECT_EQ(plan.Step, c.step);
        EXPECT_EQ(plan.SamplesPerWindow, c.samples);
    }
}

}  // namespace
}  // namespace QvMeasSrv
