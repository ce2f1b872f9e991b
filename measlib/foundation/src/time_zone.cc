#include "measlib/foundation/time_zone.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/result.h"
#include "time_internal.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

namespace {

bool ToLocal(int64_t seconds, struct tm& out) {
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

// What the probe compares from one day to the next: the daylight flag and the zone
// abbreviation.
struct ZoneState {
    bool daylight = false;
    std::string abbreviation;

    static ZoneState Of(const struct tm& local) {
        return {local.tm_isdst > 0, local.tm_zone != nullptr ? local.tm_zone : ""};
    }
    bool operator==(const ZoneState&) const = default;
};

void CopyName(char (&destination)[32], const std::string& name, size_t maxChars) {
    std::memset(destination, 0, sizeof destination);
    std::memcpy(destination, name.data(), std::min(name.size(), maxChars));
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The transition record: the local date of the first minute of the new state, the
// week of the month in which its weekday falls (5 for the last one), and as hour and
// minute the local time of the old state's last minute plus one minute.
CalendarTime TransitionRecord(const struct tm& firstMinute, const struct tm& lastOldMinute) {
    CalendarTime record{};
    const int64_t year = int64_t{firstMinute.tm_year} + 1900;
    const unsigned month = static_cast<unsigned>(firstMinute.tm_mon + 1);
    const unsigned dayOfMonth = static_cast<unsigned>(firstMinute.tm_mday);
    record.year = static_cast<uint16_t>(year);
    record.month = static_cast<uint16_t>(month);
    record.dayOfWeek = static_cast<uint16_t>(firstMinute.tm_wday);
    record.day = static_cast<uint16_t>(dayOfMonth + 7 > DaysInMonth(year, month) ? 5 : (dayOfMonth + 6) / 7);
    unsigned hour = static_cast<unsigned>(lastOldMinute.tm_hour);
    unsigned minute = static_cast<unsigned>(lastOldMinute.tm_min) + 1;
    if (minute == 60) {
        minute = 0;
        ++hour;
    }
    record.hour = static_cast<uint16_t>(hour);
    record.minute = static_cast<uint16_t>(minute);
    return record;
}

bool SameRule(const CalendarTime& a, const CalendarTime& b) {
    return a.month == b.month && a.day == b.day && a.dayOfWeek == b.dayOfWeek && a.hour == b.hour &&
           a.minute == b.minute;
}

int32_t MinutesWestOf(long gmtOffsetSeconds) { return static_cast<int32_t>(-(gmtOffsetSeconds / 60)); }

int64_t BaseEpochSeconds(NsTimeBase base) { return base == NsTimeBase::DcTime ? kDcEpochUnixSeconds : 0; }

}  // namespace

namespace time_internal {

void ProbeLocalTimeZoneAt(TimeZoneInfo& info, int64_t now) {
    std::memset(&info, 0, sizeof info);
    tzset();
    struct tm nowLocal {};
    if (!ToLocal(now, nowLocal)) {
        return;
    }
    info.zoneState = nowLocal.tm_isdst > 0 ? 2 : 1;
    const int currentYear = nowLocal.tm_year;

    struct tm janFirst {};
    janFirst.tm_year = currentYear;
    janFirst.tm_mon = 0;
    janFirst.tm_mday = 1;
    janFirst.tm_isdst = nowLocal.tm_isdst;
    int64_t t = static_cast<int64_t>(mktime(&janFirst));
    if (t == -1) {
        // No local midnight of 1 January: start a day before the current year's
        // day count instead (days before the year are skipped below).
        t = now - (int64_t{nowLocal.tm_yday} + 1) * kSecondsPerDay;
    }

    bool havePrevious = false;
    ZoneState previous;
    CalendarTime transitions[4];
    int transitionCount = 0;
    for (;;) {
        struct tm day {};
        if (!ToLocal(t, day)) {
            return;  // the record stays as far as it is filled
        }
        const int64_t probeInstant = t;
        t += kSecondsPerDay;
        if (day.tm_year < currentYear) {
            continue;
        }
        if (day.tm_year > currentYear + 1) {
            break;
        }
        const ZoneState state = ZoneState::Of(day);
        if (!havePrevious) {
            previous = state;
            havePrevious = true;
            continue;
        }
        if (state == previous) {
            continue;
        }
        previous = state;

        // Walk back minute by minute to the first minute of the new state. The walk
        // never passes the previous day's probe instant, which had the old state.
        const int64_t limit = probeInstant - kSecondsPerDay;
        int64_t first = probeInstant;
        while (first - 60 > limit) {
            struct tm earlier {};
            if (!ToLocal(first - 60, earlier) || !(ZoneState::Of(earlier) == state)) {
                break;
            }
            first -= 60;
        }
        struct tm firstMinute {};
        struct tm lastOldMinute {};
        if (!ToLocal(first, firstMinute) || !ToLocal(first - 60, lastOldMinute)) {
            return;
        }
        const CalendarTime record = TransitionRecord(firstMinute, lastOldMinute);
        if (first > now) {
            const int32_t offsetMinutes = MinutesWestOf(firstMinute.tm_gmtoff);
            if (state.daylight) {
                CopyName(info.daylightName, state.abbreviation, 31);
                info.daylightDate = record;
                info.daylightBias = offsetMinutes;
            } else {
                CopyName(info.standardName, state.abbreviation, 31);
                info.standardDate = record;
                info.standardBias = 0;
                info.bias = offsetMinutes;
            }
        }
        transitions[transitionCount++] = record;
        if (transitionCount == 4) {
            break;
        }
    }

    info.daylightBias -= info.bias;
    if (transitionCount == 4 && SameRule(transitions[0], transitions[2]) && SameRule(transitions[1], transitions[3])) {
        info.daylightDate.year = 0;
        info.standardDate.year = 0;
    }
    if (transitionCount == 0) {
        CopyName(info.standardName, ZoneState::Of(nowLocal).abbreviation, 32);
        info.bias = MinutesWestOf(nowLocal.tm_gmtoff);
        info.zoneState = 0;
    }
}

}  // namespace time_internal

void ProbeLocalTimeZone(TimeZoneInfo& info) {
    time_internal::ProbeLocalTimeZoneAt(info, FloorDiv(CurrentUnixMicroseconds(), 1000000));
}

TimeZoneInfo CopyLocalTimeZone(TimeZoneInfo* info) {
    TimeZoneInfo scratch;
    TimeZoneInfo& target = info != nullptr ? *info : scratch;
    ProbeLocalTimeZone(target);
    return target;
}

int32_t LocalUtcOffsetAt(int64_t unixSeconds) {
    tzset();
    struct tm local {};
    return ToLocal(unixSeconds, local) ? static_cast<int32_t>(local.tm_gmtoff) : 0;
}

int64_t LocalTimeToUtc(int64_t localNs, NsTimeBase base) {
    const int64_t fraction = FloorMod(localNs, kNsPerSecond);
    // The local wall time read as if it were UTC, in Unix seconds.
    const int64_t wall = FloorDiv(localNs, kNsPerSecond) + BaseEpochSeconds(base);

    // The offsets a day before and a day after bracket at most one transition for
    // every real zone. Each gives a candidate instant that is valid when the offset
    // in effect there is the one it was made with.
    const int64_t offsetBefore = LocalUtcOffsetAt(wall - kSecondsPerDay);
    const int64_t offsetAfter = LocalUtcOffsetAt(wall + kSecondsPerDay);
    const int64_t candidateBefore = wall - offsetBefore;
    const int64_t candidateAfter = wall - offsetAfter;
    const bool beforeValid = LocalUtcOffsetAt(candidateBefore) == offsetBefore;
    const bool afterValid = LocalUtcOffsetAt(candidateAfter) == offsetAfter;
    int64_t utc;
    if (beforeValid && afterValid) {
        utc = std::min(candidateBefore, candidateAfter);  // repeated hour: first occurrence
    } else if (beforeValid) {
        utc = candidateBefore;
    } else if (afterValid) {
        utc = candidateAfter;
    } else if (offsetBefore != offsetAfter) {
        utc = candidateBefore;  // skipped hour: the offset before the gap
    } else {
        // Two transitions within the two days: settle on the offset at the instant.
        const int64_t guess = wall - LocalUtcOffsetAt(wall);
        utc = wall - LocalUtcOffsetAt(guess);
    }
    return WrapAdd(WrapMul(utc - BaseEpochSeconds(base), kNsPerSecond), fraction);
}

int64_t UtcToLocalTime(int64_t utcNs, NsTimeBase base) {
    const int64_t seconds = FloorDiv(utcNs, kNsPerSecond) + BaseEpochSeconds(base);
    return WrapAdd(utcNs, WrapMul(LocalUtcOffsetAt(seconds), kNsPerSecond));
}

void InitTimeServiceTable(TimeServiceTable& table) {
    table.version = kTimeServiceTableVersion;
    table.size = sizeof(TimeServiceTable);
    table.getSystemFileTime = &GetSystemFileTime;
    table.getLocalTimeZoneInfo = &GetLocalTimeZoneInfo;
}

bool TimeServiceTableIsComplete(const TimeServiceTable& table) {
    return table.getSystemFileTime != nullptr && table.getLocalTimeZoneInfo != nullptr;
}

int32_t GetSystemFileTime(int64_t* fileTime) {
    if (fileTime == nullptr) {
        return static_cast<int32_t>(Result::FromCode(ErrorCode::InvalidData).ToHResult());
    }
    *fileTime = CurrentFileTime();
    return 0;
}

int32_t GetLocalTimeZoneInfo(TimeZoneInfo* info) {
    if (info == nullptr) {
        return static_cast<int32_t>(Result::FromCode(ErrorCode::InvalidData).ToHResult());
    }
    Result result = Result::FromCode(ErrorCode::NoError);
    try {
        ProbeLocalTimeZone(*info);
    } catch (const std::exception&) {
        result = ResultFromCurrentException();
    } catch (...) {
        result = QV_TIME_FAIL(ErrorCode::DeviceException, "Exception. Unknown exception was thrown.");
    }
    return static_cast<int32_t>(result.ToHResult());
}

}  // namespace QvMeasSrv
