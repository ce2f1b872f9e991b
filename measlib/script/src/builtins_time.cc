// Built-in calendar functions over LINT milliseconds since 1970-01-01.
#include "measlib/script/builtins_time.h"

#include "builtins_internal.h"

namespace QvMeasSrv::Builtins {

using namespace ScriptDetail;

namespace {

// Milliseconds in a day, 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86400000;

// Rounds toward minus infinity, where the built-in division rounds toward zero: FloorDiv(-1, 4) is
// -1, not 0. The counts for years below 1 and for day numbers before the first era depend on this.
// The divisor must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool IsLeap(std::int64_t year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years among the years 1 ... year (negative counts for years below 1).
std::int64_t LeapsThrough(std::int64_t year) noexcept {
    // Year 0 is a leap year here: for -1 the terms are -1 + 1 - 1 = -1.
    return FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400);
}

// Days from 1970-01-01 to January 1 of the year.
std::int64_t DaysToYear(std::int64_t year) noexcept {
    // For 1973 this is 365 * 3 + 478 - 477 = 1096, the one extra day coming from 1972.
    return 365 * (year - 1970) + LeapsThrough(year - 1) - LeapsThrough(1969);
}

// Days from January 1 to the first of the month; a month of 0 or less is
// January, one of 13 or more adds the whole year.
std::int64_t DaysToMonth(std::int64_t year, std::int32_t month) noexcept {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month <= 1)
        return 0;
    if (month == 2)
        return 31;
    // January and February together, with the leap day that every later month has behind it.
    std::int64_t days = 59 + (IsLeap(year) ? 1 : 0);
    // The cap ends the loop at December, so month 13 and month 40 both give 59 + 306 = 365 days,
    // or 366 in a leap year.
    const int last = month < 13 ? month : 13;
    for (int m = 3; m < last; ++m)
        days += kLengths[m - 1];
    return days;
}

std::int64_t Date(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
    // The day is not limited to the month: day 0 of March 2024 is February 29. It is widened
    // before the subtraction so that the smallest 32-bit value cannot overflow.
    const std::int64_t days = DaysToYear(year) + DaysToMonth(year, month) + (static_cast<std::int64_t>(day) - 1);
    // Years far outside the range of the time base wrap rather than overflow.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(days) * static_cast<std::uint64_t>(kDay));
}

std::int64_t TimeOfDay(std::int64_t hour, std::int64_t minute, std::int64_t second, std::int64_t ms) noexcept {
    // Unsigned arithmetic wraps where signed overflow would be undefined. The parts have no range
    // check, so 25 hours simply give 90000000.
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    return static_cast<std::int64_t>(u(hour) * 3600000u + u(minute) * 60000u + u(second) * 1000u + u(ms));
}

struct CivilDate {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
};

// The calendar date of a day number (days since 1970-01-01), proleptic
// Gregorian.
CivilDate CivilFromDays(std::int64_t z) noexcept {
    // Moves day 0 to March 1 of year 0. With years starting in March, the leap day is the last day
    // of its year and does not shift the months.
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days so that 365 divides evenly. The last term matters only on the final
    // day of the 400 years: 146096 gives 399, not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March, by the 153 days of five months: day 30 gives 0, day 31 gives 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the shifted year, so they belong to the next calendar year. Day 0
    // ends here as 369 + 1600 + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

// The day number of a time value, truncated toward zero.
std::int64_t DayNumber(std::int64_t t) noexcept { return t / kDay; }

template <class F>
Result ReadPart(std::uint32_t count, Object* objects, F part) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Object::SetLint(Target(objects, count), part(FirstInteger(objects[0])), nullptr);
}

}  // namespace

QV_SCRIPT_NATIVE(ConcatDate) {
    (void)context;
    if (!ArgumentsOk(count, objects, 3))
        return InvalidArguments();
    // Date takes 32-bit parts, which also keeps its day count far inside 64 bits.
    const auto y = static_cast<std::int32_t>(FirstInteger(objects[0]));
    const auto m = static_cast<std::int32_t>(FirstInteger(objects[1]));
    const auto d = static_cast<std::int32_t>(FirstInteger(objects[2]));
    return Object::SetLint(Target(objects, count), Date(y, m, d), nullptr);
}

QV_SCRIPT_NATIVE(ConcatTod) {
    (void)context;
    if (!ArgumentsOk(count, objects, 4))
        return InvalidArguments();
    const std::int64_t t = TimeOfDay(FirstInteger(objects[0]), FirstInteger(objects[1]), FirstInteger(objects[2]),
                                     FirstInteger(objects[3]));
    return Object::SetLint(Target(objects, count), t, nullptr);
}

QV_SCRIPT_NATIVE(ConcatDt) {
    (void)context;
    if (!ArgumentsOk(count, objects, 7))
        return InvalidArguments();
    const auto y = static_cast<std::int32_t>(FirstInteger(objects[0]));
    const auto m = static_cast<std::int32_t>(FirstInteger(objects[1]));
    const auto d = static_cast<std::int32_t>(FirstInteger(objects[2]));
    const std::int64_t tod = TimeOfDay(FirstInteger(objects[3]), FirstInteger(objects[4]), FirstInteger(objects[5]),
                                       FirstInteger(objects[6]));
    const std::int64_t t =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(Date(y, m, d)) + static_cast<std::uint64_t>(tod));
    return Object::SetLint(Target(objects, count), t, nullptr);
}

QV_SCRIPT_NATIVE(DayOfWeek) {
    (void)context;
    // The remainder lies in -6 ... 6, and adding 11 makes it positive before the second one.
    // Sunday is 0: day 0, a Thursday, gives 11 % 7 = 4.
    return ReadPart(count, objects, [](std::int64_t t) { return (DayNumber(t) % 7 + 11) % 7; });
}
QV_SCRIPT_NATIVE(Year) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return CivilFromDays(DayNumber(t)).year; });
}
QV_SCRIPT_NATIVE(Month) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return CivilFromDays(DayNumber(t)).month; });
}
QV_SCRIPT_NATIVE(Day) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return CivilFromDays(DayNumber(t)).day; });
}
QV_SCRIPT_NATIVE(Hour) {
    (void)context;
    // The remainder drops whole days first: 90000000 leaves 3600000, which is hour 1.
    return ReadPart(count, objects, [](std::int64_t t) { return (t % kDay) / 3600000; });
}
QV_SCRIPT_NATIVE(Minute) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return ((t % kDay) / 60000) % 60; });
}
QV_SCRIPT_NATIVE(Second) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return ((t % kDay) / 1000) % 60; });
}
QV_SCRIPT_NATIVE(Millisecond) {
    (void)context;
    return ReadPart(count, objects, [](std::int64_t t) { return t % 1000; });
}

}  // namespace QvMeasSrv::Builtins
