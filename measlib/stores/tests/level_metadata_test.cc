#include "measlib/stores/level_metadata.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

namespace QvMeasSrv {
namespace {

TEST(LevelMetadataTest, WindowsRoundTripAndRefusals) {
    std::vector<LevelWindow> windows;
    QV_ASSERT_OK(LevelWindowsFromJson("[]", windows));
    EXPECT_TRUE(windows.empty());
    QV_ASSERT_OK(LevelWindowsFromJson("", windows));

    const std::string one = R"([{"flags":0,"mode":4,"size":1,"hop":1,"gapThreshold":0}])";
    QV_ASSERT_OK(LevelWindowsFromJson(one, windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(LevelWindowsToJson(windows), one);
    // A byte-order mark is skipped.
    QV_ASSERT_OK(LevelWindowsFromJson("\xEF\xBB\xBF" + one, windows));
    EXPECT_EQ(windows.size(), 1u);

    QV_ASSERT_OK(
        LevelWindowsFromJson(R"([{"flags":0,"mode":0,"size":-5,"hop":1,"gapThreshold":0,"extra":true}])", windows));
    EXPECT_EQ(windows[0].size, -5);

    struct Case {
        const char* text;
        const char* message;
    };
    const Case refused[] = {
        {R"([{"flags":0,"mode":4,"size":1.0,"hop":1,"gapThreshold":0}])", "Malformed level window metadata record."},
        {R"([{"flags":-1,"mode":4,"size":1,"hop":1,"gapThreshold":0}])", "Malformed level window metadata record."},
        {R"([{"flags":0,"mode":4,"size":1,"hop":1}])", "Malformed level window metadata record."},
        {R"([{"flags":0,"mode":4,"size":"1","hop":1,"gapThreshold":0}])", "Malformed level window metadata record."},
        {R"({"flags":0})", "Level window metadata must be a JSON array."},
        {R"([1])", "Level window entry must be a JSON object."},
        {R"([{)", nullptr},
    };
    for (const Case& c : refused) {
        Result r = LevelWindowsFromJson(c.text, windows);
        EXPECT_EQ(r.Code(), 0x8007u) << c.text;
        if (c.message != nullptr) {
            EXPECT_EQ(r.Message(), c.message) << c.text;
        }
    }
}

TEST(LevelMetadataTest, BlockRangesRoundTripAndRefusals) {
    LevelBlockRanges ranges;
    QV_ASSERT_OK(BlockRangesFromJson("[[[0,99],[200,299]],[[0,9]]]", ranges));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(BlockRangesToJson(ranges), "[[[0,99],[200,299]],[[0,9]]]");
    QV_ASSERT_OK(BlockRangesFromJson("[[],[[1,1]]]", ranges));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(ranges[0].empty());

    EXPECT_EQ(BlockRangesFromJson("[[[5,3]]]", ranges).Message(), "Block-range interval end precedes start.");
    EXPECT_EQ(BlockRangesFromJson("[[[1,2,3]]]", ranges).Message(), "Malformed block-range interval record.");
    EXPECT_EQ(BlockRangesFromJson("[[1]]", ranges).Message(), "Malformed block-range interval record.");
    EXPECT_EQ(BlockRangesFromJson("[1]", ranges).Message(), "Block-range level must be a JSON array.");
    EXPECT_EQ(BlockRangesFromJson("{}", ranges).Message(), "Block-range metadata must be a JSON array.");
}

TEST(LevelMetadataTest, Queries) {
    const BlockRangeList list = {{0, 9}, {20, 29}};
    EXPECT_TRUE(BlockRangesContain(list, 9));
    EXPECT_FALSE(BlockRangesContain(list, 10));
    EXPECT_FALSE(BlockRangesContain(list, -1));
    EXPECT_EQ(BlockRangesCoveredCount(list, 5, 20), 10);
    EXPECT_FALSE(BlockRangesCoverAll(list, 5, 20));
    EXPECT_TRUE(BlockRangesCoverAll(list, 21, 5));
    EXPECT_EQ(BlockRangesLongestGap(list, 5, 20), 10);
    EXPECT_EQ(BlockRangesLongestGap(list, 25, 20), 15);
    EXPECT_EQ(BlockRangesCoveredCount(list, 0, 0), 0);
    EXPECT_EQ(BlockRangesLongestGap({}, 3, 7), 7);
}

TEST(LevelMetadataTest, DefaultWindows) {
    FeatureLevelConfig config;
    config.maxLevel = 2;
    config.stepSizes = {10, 160, 2560};
    config.blockSizes = {1, 16, 256};
    std::vector<LevelWindow> w = DefaultLevelWindows(config);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].mode, 4u);
    EXPECT_EQ(w[0].size, 1);
    EXPECT_EQ(w[2].mode, 0u);
    EXPECT_EQ(w[2].hop, 2560);
    config.countSamples = true;
    w = DefaultLevelWindows(config);
    EXPECT_EQ(w[1].mode, 4u);
    EXPECT_EQ(w[1].size, 16);
}

}  // namespace
}  // namespace QvMeasSrv
