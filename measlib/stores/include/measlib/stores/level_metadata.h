// Level metadata of a store: one window record per level (how the samples of
// that level were windowed) and one list of closed block ranges per level,
// their compact JSON forms, the default windows of a feature-level
// configuration and the queries over one sorted list of block ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvMeasSrv {

// How the samples of one level were windowed. mode is a DataWindowMode
// (0 Tumbling, 1 Sliding, 2 Session, 3 Global, 4 Count).
struct LevelWindow {
    std::uint32_t flags = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;  // a duration, or a sample count for Count windows
    std::int64_t hop = 0;
    std::int64_t gapThreshold = 0;
    Cfg::PropertyList properties;  // not part of the JSON form

    bool operator==(const LevelWindow&) const = default;
};

// A closed interval start <= end.
struct BlockRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const BlockRange&) const = default;
};

using BlockRangeList = std::vector<BlockRange>;
using LevelBlockRanges = std::vector<BlockRangeList>;

// The feature-level configuration the default windows are derived from: the
// highest level, whether windows count samples, and per level a step size, a
// block size and a list of block ranges.
struct FeatureLevelConfig {
    std::uint32_t maxLevel = 0;
    bool countSamples = false;
    std::vector<std::int64_t> stepSizes;
    std::vector<std::int64_t> blockSizes;
    LevelBlockRanges blockRanges;
};

// Compact JSON: [{"flags":0,"mode":4,"size":1,"hop":1,"gapThreshold":0}].
std::string LevelWindowsToJson(const std::vector<LevelWindow>& windows);
// Compact JSON: [[[0,99],[200,299]],[[0,9]]].
std::string BlockRangesToJson(const LevelBlockRanges& ranges);

// The readers clear the list first; an empty text gives an empty list; a
// leading UTF-8 byte-order mark is skipped. Every refusal carries code
// 0x8007; records read before a failure stay in the list.
Result LevelWindowsFromJson(const std::string& text, std::vector<LevelWindow>& windows);
Result BlockRangesFromJson(const std::string& text, LevelBlockRanges& ranges);

// One window per level up to the configuration's highest level.
std::vector<LevelWindow> DefaultLevelWindows(const FeatureLevelConfig& config);
LevelBlockRanges CopyBlockRanges(const FeatureLevelConfig& config);

// Queries over a list sorted by start without overlaps; count <= 0 gives 0
// or false.
bool BlockRangesContain(const BlockRangeList& list, std::int64_t position);
std::int64_t BlockRangesCoveredCount(const BlockRangeList& list, std::int64_t first, std::int64_t count);
bool BlockRangesCoverAll(const BlockRangeList& list, std::int64_t first, std::int64_t count);
std::int64_t BlockRangesLongestGap(const BlockRangeList& list, std::int64_t first, std::int64_t count);

}  // namespace QvMeasSrv
