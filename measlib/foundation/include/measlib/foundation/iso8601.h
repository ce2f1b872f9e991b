// ISO 8601 and IEC 61131-3 typed time texts: one formatter for nanosecond time
// stamps and a strict ISO 8601 parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// How a time stamp is encoded, in a sample or in text.
enum class TimeEncoding : uint8_t {
    NONE = 0,
    FILETIME = 1,
    DCTIME = 2,
    DT = 3,
    TOD = 4,
    DATE = 5,
    DATE_AND_TIME = 6,
    TIME_OF_DAY = 7,
    LDT = 8,
    LTOD = 9,
    LDATE = 10,
    LDATE_AND_TIME = 11,
    LTIME_OF_DAY = 12,
    STRING = 13,
    WSTRING = 14,
};

// Zone designator written after an ISO 8601 text.
enum class ZoneDesignator : uint8_t {
    None = 0,
    Utc = 1,          // "Z"
    Offset = 2,       // "+01:00"
    UtcOrOffset = 3,  // "Z" when the bias is 0, else the offset
};

struct TimeFormatOptions {
    // 1 writes the encoding's literal prefix ("DT#", ...) in front of the IEC forms.
    uint8_t prefix = 0;
    // Fraction digits; negative means the encoding's default, above 9 acts as 9.
    int32_t precision = -1;
    // Minutes; the text shows local time = UTC - bias (UTC+01:00 is bias -60).
    int32_t bias = 0;
    ZoneDesignator zoneMode = ZoneDesignator::None;
    // 1 drops trailing zeros of the fraction and a fraction that is zero.
    uint8_t trim = 0;
};

int DefaultTimePrecision(TimeEncoding encoding);
const char* TimeEncodingPrefix(TimeEncoding encoding);

// Formats Unix nanoseconds; the buffer receives the text and a NUL. Answers the text
// length.
ResultOr<uint32_t> FormatTimeText(int64_t unixNs, TimeEncoding encoding, const TimeFormatOptions& options, char* buffer,
                                  size_t bufferSize);
ResultOr<uint32_t> FileTimeToIso8601Buffer(int64_t fileTime, TimeEncoding encoding, const TimeFormatOptions& options,
                                           char* buffer, size_t bufferSize);
ResultOr<uint32_t> DcTimeToIso8601Buffer(int64_t dcTime, TimeEncoding encoding, const TimeFormatOptions& options,
                                         char* buffer, size_t bufferSize);
ResultOr<std::string> FileTimeToIso8601(int64_t fileTime, TimeEncoding encoding, const TimeFormatOptions& options);
ResultOr<std::string> DcTimeToIso8601(int64_t dcTime, TimeEncoding encoding, const TimeFormatOptions& options);

// Writes "." and `digits` fraction digits of the nanoseconds at `position` and
// answers the new position; with trim, trailing zeros go and a zero fraction is not
// written. Answers -1 when the text does not fit (nothing is then written).
int FormatFraction(char* buffer, size_t bufferSize, int position, uint32_t nanoseconds, int digits, bool trim);

// Reads "yyyy-mm-ddThh:mm[:ss][.fraction][Z|+hh:mm|-hh:mm]" into Unix nanoseconds.
// Fields are not range checked; excess carries into the next unit. Never reads past
// `length`.
ResultOr<int64_t> ParseIso8601(const char* text, size_t length);

// Reads an optional fraction ".ddd" and an optional UTC offset "+hh:mm" from a
// NUL-terminated text into units of 1/unitsPerSecond second; the offset is applied
// so that local time becomes UTC. Any other character ends the text.
int64_t ParseFractionAndOffset(const char* text, int64_t unitsPerSecond);

}  // namespace QvMeasSrv
