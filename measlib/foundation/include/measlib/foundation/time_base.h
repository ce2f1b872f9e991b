// Time bases and calendar arithmetic.
//
// Every time stamp of the library is a signed 64-bit count in one of three bases:
//   file time  100-ns units since 1601-01-01 00:00 UTC
//   Unix ns    nanoseconds since 1970-01-01 00:00 UTC (the internal base of the
//              time formatters and parsers)
//   DC time    nanoseconds since 2000-01-01 00:00 UTC
// The minimum 64-bit value marks an invalid time; callers test for it before
// converting. Conversions wrap modulo 2^64 where a constant is added or a count is
// scaled, so values outside a base's range give meaningless results, never a trap.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace QvMeasSrv {

inline constexpr int64_t kInvalidTime = std::numeric_limits<int64_t>::min();
// File time of 1970-01-01 00:00 UTC.
inline constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;
// File time of 2000-01-01 00:00 UTC.
inline constexpr int64_t kFileTimeOfDcEpoch = 125911584000000000LL;
// Seconds and nanoseconds from 1970-01-01 to 2000-01-01.
inline constexpr int64_t kDcEpochUnixSeconds = 946684800LL;
inline constexpr int64_t kDcEpochUnixNs = 946684800000000000LL;

inline constexpr int64_t kNsPerSecond = 1000000000LL;
inline constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;
inline constexpr int64_t kSecondsPerDay = 86400LL;

// Wrapping 64-bit arithmetic (defined behaviour on overflow).
constexpr int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Base conversions. Division truncates towards zero.
constexpr int64_t FileTimeToUnixNs(int64_t fileTime) { return WrapMul(WrapSub(fileTime, kFileTimeOfUnixEpoch), 100); }
constexpr int64_t FileTimeToDcTime(int64_t fileTime) { return WrapMul(WrapSub(fileTime, kFileTimeOfDcEpoch), 100); }
constexpr int64_t DcTimeToFileTime(int64_t dcTime) { return WrapAdd(dcTime / 100, kFileTimeOfDcEpoch); }
constexpr int64_t UnixNsToFileTime(int64_t unixNs) { return WrapAdd(unixNs / 100, kFileTimeOfUnixEpoch); }
constexpr int64_t UnixNsToDcTime(int64_t unixNs) { return WrapSub(unixNs, kDcEpochUnixNs); }
constexpr int64_t DcTimeToUnixNs(int64_t dcTime) { return WrapAdd(dcTime, kDcEpochUnixNs); }
constexpr int64_t UnixSecondsToDcTime(int64_t seconds) {
    return WrapMul(WrapSub(seconds, kDcEpochUnixSeconds), kNsPerSecond);
}

// Broken-down calendar time (the runtime's SYSTEMTIME shape): eight unsigned 16-bit
// fields, a plain record (value-initialise it for zeros). dayOfWeek is 0 for
// Sunday ... 6 for Saturday.
struct CalendarTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(CalendarTime) == 16 && std::is_trivial_v<CalendarTime>);

struct CivilDate {
    int64_t year = 0;
    unsigned month = 0;  // 1-12
    unsigned day = 0;    // 1-31
};

struct CivilDateTime {
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    uint32_t nanosecond = 0;  // 0-999999999
};

// Floor division and the matching non-negative remainder.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t FloorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Proleptic Gregorian calendar. Days are counted from 1970-01-01 (day 0). Month and
// day are not range checked: excess carries into the following units.
int64_t CivilToDays(int64_t year, int64_t month, int64_t day);
CivilDate DaysToCivil(int64_t days);
// Weekday of a day count: 0 Sunday ... 6 Saturday (1970-01-01 was a Thursday).
unsigned DayOfWeekFromDays(int64_t days);

// DC time (seconds precision) of calendar fields; no range check of any field.
int64_t CivilToDcTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);
CivilDateTime UnixNsToCivil(int64_t unixNs);
// Calendar fields of seconds since 1970 plus a nanosecond part.
CivilDateTime UnixSecondsToCivil(int64_t seconds, uint32_t nanosecond);

// UTC calendar fields of a file time; milliseconds are truncated and dayOfWeek is
// filled. Exact over the whole file-time range (1601-01-01 is file time 0).
void FileTimeToCalendar(int64_t fileTime, CalendarTime& calendar);
// File time of calendar fields; dayOfWeek is ignored, milliseconds count.
int64_t CalendarToFileTime(const CalendarTime& calendar);

// Current time from the system clock.
int64_t CurrentUnixMicroseconds();
int64_t CurrentFileTime();

}  // namespace QvMeasSrv
