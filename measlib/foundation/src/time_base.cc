#include "measlib/foundation/time_base.h"

#include <atomic>
#include <chrono>

#include "time_internal.h"

namespace QvMeasSrv {

namespace {

std::atomic<time_internal::ClockFn> g_clock{nullptr};

int64_t SystemClockMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Splits a count of sub-second units into whole seconds (floor) and the remainder.
struct SecondsSplit {
    int64_t seconds;
    int64_t fraction;
};

SecondsSplit SplitSeconds(int64_t value, int64_t unitsPerSecond) {
    return {FloorDiv(value, unitsPerSecond), FloorMod(value, unitsPerSecond)};
}

}  // namespace

namespace time_internal {
void SetClockForTesting(ClockFn clock) { g_clock.store(clock); }
}  // namespace time_internal

int64_t CivilToDays(int64_t year, int64_t month, int64_t day) {
    // Years start on 1 March so that the leap day is the last day of the year;
    // eras of 400 years hold 146097 days.
    const int64_t y = WrapSub(year, month <= 2 ? 1 : 0);
    const int64_t era = FloorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t shiftedMonth = month <= 2 ? WrapAdd(month, 9) : WrapSub(month, 3);
    const int64_t dayOfYear = WrapSub(WrapAdd(WrapAdd(WrapMul(153, shiftedMonth), 2) / 5, day), 1);
    const int64_t dayOfEra = WrapAdd(yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100, dayOfYear);
    return WrapSub(WrapAdd(WrapMul(era, 146097), dayOfEra), 719468);
}

CivilDate DaysToCivil(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

unsigned DayOfWeekFromDays(int64_t days) { return static_cast<unsigned>(FloorMod(days + 4, 7)); }

int64_t CivilToDcTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    int64_t seconds = WrapMul(CivilToDays(year, month, day), kSecondsPerDay);
    seconds = WrapAdd(seconds, WrapMul(hour, 3600));
    seconds = WrapAdd(seconds, WrapMul(minute, 60));
    seconds = WrapAdd(seconds, second);
    return WrapMul(WrapSub(seconds, kDcEpochUnixSeconds), kNsPerSecond);
}

CivilDateTime UnixSecondsToCivil(int64_t seconds, uint32_t nanosecond) {
    const SecondsSplit day = SplitSeconds(seconds, kSecondsPerDay);
    const CivilDate date = DaysToCivil(day.seconds);
    CivilDateTime out;
    out.year = date.year;
    out.month = date.month;
    out.day = date.day;
    out.hour = static_cast<unsigned>(day.fraction / 3600);
    out.minute = static_cast<unsigned>(day.fraction % 3600 / 60);
    out.second = static_cast<unsigned>(day.fraction % 60);
    out.nanosecond = nanosecond;
    return out;
}

CivilDateTime UnixNsToCivil(int64_t unixNs) {
    const SecondsSplit split = SplitSeconds(unixNs, kNsPerSecond);
    return UnixSecondsToCivil(split.seconds, static_cast<uint32_t>(split.fraction));
}

void FileTimeToCalendar(int64_t fileTime, CalendarTime& calendar) {
    // Worked in file-time units and whole seconds, so every file time converts
    // exactly (a detour through Unix nanoseconds would overflow before 1677).
    const SecondsSplit split = SplitSeconds(fileTime, kFileTimeUnitsPerSecond);
    const int64_t unixSeconds = split.seconds - kFileTimeOfUnixEpoch / kFileTimeUnitsPerSecond;
    const CivilDateTime civil = UnixSecondsToCivil(unixSeconds, static_cast<uint32_t>(split.fraction * 100));
    calendar.year = static_cast<uint16_t>(civil.year);
    calendar.month = static_cast<uint16_t>(civil.month);
    calendar.dayOfWeek = static_cast<uint16_t>(DayOfWeekFromDays(FloorDiv(unixSeconds, kSecondsPerDay)));
    calendar.day = static_cast<uint16_t>(civil.day);
    calendar.hour = static_cast<uint16_t>(civil.hour);
    calendar.minute = static_cast<uint16_t>(civil.minute);
    calendar.second = static_cast<uint16_t>(civil.second);
    calendar.milliseconds = static_cast<uint16_t>(civil.nanosecond / 1000000);
}

int64_t CalendarToFileTime(const CalendarTime& calendar) {
    int64_t seconds = CivilToDays(calendar.year, calendar.month, calendar.day) * kSecondsPerDay;
    seconds += int64_t{calendar.hour} * 3600 + int64_t{calendar.minute} * 60 + calendar.second;
    int64_t fileTime = WrapMul(seconds, kFileTimeUnitsPerSecond);
    fileTime = WrapAdd(fileTime, int64_t{calendar.milliseconds} * 10000);
    return WrapAdd(fileTime, kFileTimeOfUnixEpoch);
}

int64_t CurrentUnixMicroseconds() {
    const time_internal::ClockFn clock = g_clock.load();
    return clock != nullptr ? clock() : SystemClockMicros();
}

int64_t CurrentFileTime() { return WrapAdd(WrapMul(CurrentUnixMicroseconds(), 10), kFileTimeOfUnixEpoch); }

}  // namespace QvMeasSrv
