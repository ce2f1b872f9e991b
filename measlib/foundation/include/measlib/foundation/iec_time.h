// IEC 61131-3 time literals: durations (T#1h30m), dates (D#2024-05-06), times of
// day (TOD#12:30:00) and date-and-times (DT#2024-05-06-12:30:00), read into and
// written from whole milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

enum class IecTimeKind : uint8_t {
    Duration = 0,     // T, LT, TIME, LTIME: signed milliseconds
    Date = 1,         // D, LD, DATE, LDATE: milliseconds since 1970-01-01
    TimeOfDay = 2,    // TOD, LTOD, TIME_OF_DAY, LTIME_OF_DAY: milliseconds since midnight
    DateAndTime = 3,  // DT, LDT, DATE_AND_TIME, LDATE_AND_TIME: milliseconds since 1970-01-01
};

// True when the text begins with a known type name and '#' within its first 16
// characters; `kind` then tells which.
bool ClassifyIecLiteral(const char* text, size_t length, IecTimeKind& kind);

// Reads the literal's body (after its first '#', or the whole text without one).
ResultOr<int64_t> ParseIecLiteral(const char* text, size_t length, IecTimeKind kind);

// Readers of one kind's body. They never reject characters: what they do not
// understand is skipped or ends the part being read.
ResultOr<int64_t> ParseIecDuration(const char* body, size_t length);
ResultOr<int64_t> ParseIecDate(const char* body, size_t length);
ResultOr<int64_t> ParseIecTimeOfDay(const char* body, size_t length);

// Writers; the buffer receives the text and a NUL. They answer the text length and
// never write past the buffer.
ResultOr<uint32_t> FormatIecDuration(int64_t milliseconds, char* buffer, size_t bufferSize);
ResultOr<uint32_t> FormatIecTimeOfDay(int64_t milliseconds, char* buffer, size_t bufferSize);
ResultOr<uint32_t> FormatIecDate(int64_t milliseconds, char* buffer, size_t bufferSize);
ResultOr<uint32_t> FormatIecDateTime(int64_t milliseconds, char* buffer, size_t bufferSize);

}  // namespace QvMeasSrv
