#include "measlib/foundation/json_numbers.h"
#include "measlib/stores/level_metadata.h"

#include <string_view>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"

namespace QvMeasSrv {

namespace {

Result Invalid(const char* text, const SourceLocation& location) {
    return Result::FromCodeText(ErrorCode::InvalidFormat, text, location);
}

// Parses the text after an optional UTF-8 byte-order mark.
Result ParseJson(const std::string& text, rapidjson::Document& document) {
    std::size_t start = 0;
    if (start < text.size() && static_cast<unsigned char>(text[start]) == 0xEF)
        ++start;
    if (start < text.size() && static_cast<unsigned char>(text[start]) == 0xBB)
        ++start;
    if (start < text.size() && static_cast<unsigned char>(text[start]) == 0xBF)
        ++start;
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(text.data() + start, text.size() - start, exactScratch);
    document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

    if (document.HasParseError()) {
        const rapidjson::ParseErrorCode code = document.GetParseError();
        const char* message = code >= 1 && code <= 17 ? rapidjson::GetParseError_En(code) : "Unknown error.";
        return Result::FromCodeText(ErrorCode::InvalidFormat, message, QV_HERE);
    }
    return Result();
}

bool ReadUint32(const rapidjson::Value& object, const char* name, std::uint32_t& out) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsUint())
        return false;
    out = member->value.GetUint();
    return true;
}

bool ReadInt64(const rapidjson::Value& object, const char* name, std::int64_t& out) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsInt64())
        return false;
    out = member->value.GetInt64();
    return true;
}

}  // namespace

std::string LevelWindowsToJson(const std::vector<LevelWindow>& windows) {
    std::string out = "[";
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const LevelWindow& w = windows[i];
        if (i != 0)
            out += ',';
        out += "{\"flags\":" + std::to_string(w.flags) + ",\"mode\":" + std::to_string(w.mode) +
               ",\"size\":" + std::to_string(w.size) + ",\"hop\":" + std::to_string(w.hop) +
               ",\"gapThreshold\":" + std::to_string(w.gapThreshold) + "}";
    }
    out += ']';
    return out;
}

std::string BlockRangesToJson(const LevelBlockRanges& ranges) {
    std::string out = "[";
    for (std::size_t level = 0; level < ranges.size(); ++level) {
        if (level != 0)
            out += ',';
        out += '[';
        for (std::size_t i = 0; i < ranges[level].size(); ++i) {
            if (i != 0)
                out += ',';
            out += '[' + std::to_string(ranges[level][i].start) + ',' + std::to_string(ranges[level][i].end) + ']';
        }
        out += ']';
    }
    out += ']';
    return out;
}

Result LevelWindowsFromJson(const std::string& text, std::vector<LevelWindow>& windows) {
    try {
        windows.clear();
        if (text.empty())
            return Result();
        rapidjson::Document document;
        QV_TRY(ParseJson(text, document));
        if (!document.IsArray())
            return Invalid("Level window metadata must be a JSON array.", QV_HERE);
        for (const rapidjson::Value& element : document.GetArray()) {
            if (!element.IsObject())
                return Invalid("Level window entry must be a JSON object.", QV_HERE);
            LevelWindow window;
            if (!ReadUint32(element, "flags", window.flags) || !ReadUint32(element, "mode", window.mode) ||
                !ReadInt64(element, "size", window.size) || !ReadInt64(element, "hop", window.hop) ||
                !ReadInt64(element, "gapThreshold", window.gapThreshold))
                return Invalid("Malformed level window metadata record.", QV_HERE);
            windows.push_back(std::move(window));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result BlockRangesFromJson(const std::string& text, LevelBlockRanges& ranges) {
    try {
        ranges.clear();
        if (text.empty())
            return Result();
        rapidjson::Document document;
        QV_TRY(ParseJson(text, document));
        if (!document.IsArray())
            return Invalid("Block-range metadata must be a JSON array.", QV_HERE);
        for (const rapidjson::Value& level : document.GetArray()) {
            if (!level.IsArray())
                return Invalid("Block-range level must be a JSON array.", QV_HERE);
            BlockRangeList list;
            for (const rapidjson::Value& interval : level.GetArray()) {
                if (!interval.IsArray() || interval.Size() != 2 || !interval[0].IsInt64() || !interval[1].IsInt64())
                    return Invalid("Malformed block-range interval record.", QV_HERE);
                const BlockRange range{interval[0].GetInt64(), interval[1].GetInt64()};
                if (range.end < range.start)
                    return Invalid("Block-range interval end precedes start.", QV_HERE);
                list.push_back(range);
            }
            ranges.push_back(std::move(list));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::vector<LevelWindow> DefaultLevelWindows(const FeatureLevelConfig& config) {
    std::vector<LevelWindow> windows;
    windows.reserve(static_cast<std::size_t>(config.maxLevel) + 1);
    LevelWindow first;
    first.mode = 4;  // Count
    first.size = 1;
    first.hop = 1;
    windows.push_back(first);
    for (std::uint32_t level = 1; level <= config.maxLevel; ++level) {
        LevelWindow w;
        const std::size_t i = level;
        if (config.countSamples) {
            w.mode = 4;  // Count
            w.size = w.hop = i < config.blockSizes.size() ? config.blockSizes[i] : 0;
        } else {
            w.mode = 0;  // Tumbling
            w.size = w.hop = i < config.stepSizes.size() ? config.stepSizes[i] : 0;
        }
        windows.push_back(w);
    }
    return windows;
}

LevelBlockRanges CopyBlockRanges(const FeatureLevelConfig& config) { return config.blockRanges; }

bool BlockRangesContain(const BlockRangeList& list, std::int64_t position) {
    // The last interval whose start is at or before the position.
    auto after = std::upper_bound(list.begin(), list.end(), position,
                                  [](std::int64_t p, const BlockRange& r) { return p < r.start; });
    if (after == list.begin())
        return false;
    return std::prev(after)->end >= position;
}

std::int64_t BlockRangesCoveredCount(const BlockRangeList& list, std::int64_t first, std::int64_t count) {
    if (count <= 0)
        return 0;
    const std::int64_t last = first + count - 1;
    std::int64_t covered = 0;
    for (const BlockRange& r : list) {
        if (r.start > last)
            break;
        if (r.end < first)
            continue;
        covered += std::min(r.end, last) - std::max(r.start, first) + 1;
    }
    return covered;
}

bool BlockRangesCoverAll(const BlockRangeList& list, std::int64_t first, std::int64_t count) {
    if (count <= 0)
        return false;
    return BlockRangesCoveredCount(list, first, count) == count;
}

std::int64_t BlockRangesLongestGap(const BlockRangeList& list, std::int64_t first, std::int64_t count) {
    if (count <= 0)
        return 0;
    const std::int64_t last = first + count - 1;
    std::int64_t cursor = first;
    std::int64_t longest = 0;
    for (const BlockRange& r : list) {
        if (r.end < first)
            continue;
        if (r.start > last)
            break;
        const std::int64_t start = std::max(r.start, first);
        longest = std::max(longest, start - cursor);
        const std::int64_t next = std::min(r.end, last) + 1;
        if (next > cursor)
            cursor = next;
    }
    if (cursor <= last)
        longest = std::max(longest, first + count - cursor);
    return longest;
}

}  // namespace QvMeasSrv
