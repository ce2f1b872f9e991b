// Time stamps carried inside sample images: where the stamp lies, how it is
// encoded, and the encoding of a symbol derived from its data type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "measlib/foundation/iso8601.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/guid.h"

namespace QvMeasSrv {

inline constexpr uint32_t kTimelineNoOffset = 0xFFFFFFFFu;

// The time stamp field of a sample image.
struct TimelineInfo {
    uint32_t size = 0;                    // bytes
    uint32_t offset = kTimelineNoOffset;  // bytes from the start of the sample
    TimeEncoding encoding = TimeEncoding::NONE;
};

bool TimelineInfoIsSet(const TimelineInfo& info);

// Encoding of a symbol from its data type: the built-in type GUID wins, then the
// exact type name, then a name that contains "WSTRING" or "STRING".
TimeEncoding TimeEncodingFromType(std::string_view typeName, const GUID& typeGuid);
TimeEncoding TimeEncodingFromName(const char* typeName, const GUID& typeGuid);
TimeEncoding TimeEncodingFromName(const char* typeName, size_t length, const GUID& typeGuid);

// A time stamp read from a sample: a DC time (DCTIME and text encodings) or a
// file time (all others).
struct TimelineValue {
    int64_t time = 0;
    bool isDcTime = false;
};

ResultOr<TimelineValue> ReadTimelineValue(const void* sample, size_t sampleSize, const TimelineInfo& info);
ResultOr<int64_t> TimelineValueToDcTime(const void* sample, size_t sampleSize, const TimelineInfo& info);
ResultOr<int64_t> TimelineValueToFileTime(const void* sample, size_t sampleSize, const TimelineInfo& info);

}  // namespace QvMeasSrv
