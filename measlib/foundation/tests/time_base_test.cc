#include "measlib/foundation/time_base.h"

#include <gtest/gtest.h>

#include "time_test_support.h"

namespace QvMeasSrv {
namespace {

TEST(CalendarTest, CivilDaysKnownDates) {
    struct Case {
        int64_t year;
        unsigned month, day;
        int64_t days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},      {1969, 12, 31, -1},    {2000, 1, 1, 10957},    {2000, 3, 1, 11017}, {2000, 2, 29, 11016},
        {1900, 3, 1, -25508}, {1601, 1, 1, -134774}, {2400, 12, 31, 157419}, {0, 3, 1, -719468},  {-1, 12, 31, -719529},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CivilToDays(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
        const CivilDate back = DaysToCivil(c.days);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day);
    }
}

TEST(CalendarTest, DaysRoundTripAndWeekdays) {
    // Every 7th day over some 4400 years, in both directions of the epoch.
    for (int64_t days = -800000; days <= 800000; days += 7 * 53) {
        const CivilDate date = DaysToCivil(days);
        ASSERT_EQ(CivilToDays(date.year, date.month, date.day), days);
        ASSERT_GE(date.month, 1u);
        ASSERT_LE(date.month, 12u);
        ASSERT_GE(date.day, 1u);
        ASSERT_LE(date.day, 31u);
    }
    EXPECT_EQ(DayOfWeekFromDays(0), 4u);   // Thursday
    EXPECT_EQ(DayOfWeekFromDays(-1), 3u);  // Wednesday
    EXPECT_EQ(DayOfWeekFromDays(CivilToDays(2024, 5, 6)), 1u);
    EXPECT_EQ(DayOfWeekFromDays(CivilToDays(1601, 1, 1)), 1u);
}

TEST(CalendarTest, CivilToDcTimeCarriesExcessFields) {
    EXPECT_EQ(CivilToDcTime(2000, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(CivilToDcTime(1970, 1, 1, 0, 0, 0), -kDcEpochUnixNs);
    // Month 13 is January of the next year, day 40 runs into February.
    EXPECT_EQ(CivilToDcTime(2024, 13, 40, 25, 61, 61), CivilToDcTime(2025, 2, 10, 2, 2, 1));
}

TEST(CalendarTest, UnixNsSplitsWithFloorDivision) {
    const CivilDateTime before = UnixNsToCivil(-1);
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.month, 12u);
    EXPECT_EQ(before.day, 31u);
    EXPECT_EQ(before.hour, 23u);
    EXPECT_EQ(before.minute, 59u);
    EXPECT_EQ(before.second, 59u);
    EXPECT_EQ(before.nanosecond, 999999999u);

    const CivilDateTime t = UnixNsToCivil(DcTimeToUnixNs(CivilToDcTime(2024, 5, 6, 7, 8, 9) + 123));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 5u);
    EXPECT_EQ(t.day, 6u);
    EXPECT_EQ(t.hour, 7u);
    EXPECT_EQ(t.minute, 8u);
    EXPECT_EQ(t.second, 9u);
    EXPECT_EQ(t.nanosecond, 123u);
}

TEST(TimeBaseTest, ConversionsBetweenBases) {
    EXPECT_EQ(FileTimeToUnixNs(kFileTimeOfUnixEpoch), 0);
    EXPECT_EQ(FileTimeToDcTime(kFileTimeOfDcEpoch), 0);
    EXPECT_EQ(FileTimeToDcTime(kFileTimeOfDcEpoch + 1), 100);
    EXPECT_EQ(DcTimeToFileTime(0), kFileTimeOfDcEpoch);
    EXPECT_EQ(DcTimeToFileTime(199), kFileTimeOfDcEpoch + 1);   // truncates
    EXPECT_EQ(DcTimeToFileTime(-199), kFileTimeOfDcEpoch - 1);  // towards zero
    EXPECT_EQ(UnixNsToDcTime(kDcEpochUnixNs), 0);
    EXPECT_EQ(DcTimeToUnixNs(0), kDcEpochUnixNs);
    EXPECT_EQ(UnixNsToFileTime(0), kFileTimeOfUnixEpoch);
    EXPECT_EQ(UnixSecondsToDcTime(946684801), 1000000000);
    EXPECT_EQ(kFileTimeOfDcEpoch - kFileTimeOfUnixEpoch, kDcEpochUnixNs / 100);
    // Far outside the nanosecond range the result wraps instead of trapping.
    EXPECT_NE(FileTimeToUnixNs(0), 0);
}

TEST(TimeBaseTest, FileTimeToCalendar) {
    struct Case {
        int64_t fileTime;
        CalendarTime expected;
    };
    const Case cases[] = {
        {kFileTimeOfUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {kFileTimeOfUnixEpoch - 1, {1969, 12, 3, 31, 23, 59, 59, 999}},
        {kFileTimeOfDcEpoch + 19999, {2000, 1, 6, 1, 0, 0, 0, 1}},
        // The whole file-time range converts, not only the nanosecond range.
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {CalendarToFileTime({9999, 12, 0, 31, 23, 59, 59, 999}), {9999, 12, 5, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        CalendarTime got;
        FileTimeToCalendar(c.fileTime, got);
        EXPECT_EQ(got.year, c.expected.year) << c.fileTime;
        EXPECT_EQ(got.month, c.expected.month) << c.fileTime;
        EXPECT_EQ(got.dayOfWeek, c.expected.dayOfWeek) << c.fileTime;
        EXPECT_EQ(got.day, c.expected.day) << c.fileTime;
        EXPECT_EQ(got.hour, c.expected.hour) << c.fileTime;
        EXPECT_EQ(got.minute, c.expected.minute) << c.fileTime;
        EXPECT_EQ(got.second, c.expected.second) << c.fileTime;
        EXPECT_EQ(got.milliseconds, c.expected.milliseconds) << c.fileTime;
    }
}

TEST(TimeBaseTest, CalendarToFileTime) {
    EXPECT_EQ(CalendarToFileTime({2000, 1, 0, 1, 0, 0, 0, 0}), kFileTimeOfDcEpoch);
    EXPECT_EQ(CalendarToFileTime({1601, 1, 0, 1, 0, 0, 0, 0}), 0);
    // The weekday is ignored, the milliseconds count.
    EXPECT_EQ(CalendarToFileTime({2000, 1, 6, 1, 0, 0, 1, 250}), kFileTimeOfDcEpoch + 12500000);
    CalendarTime c;
    FileTimeToCalendar(133599999999990000, c);
    EXPECT_EQ(CalendarToFileTime(c), 133599999999990000);
}

TEST(TimeBaseTest, CurrentTimeFollowsTheClock) {
    testing::ScopedClock clock(1700000000123456);
    EXPECT_EQ(CurrentUnixMicroseconds(), 1700000000123456);
    EXPECT_EQ(CurrentFileTime(), 1700000000123456 * 10 + kFileTimeOfUnixEpoch);
}

}  // namespace
}  // namespace QvMeasSrv
