#include "measlib/foundation/time_zone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "time_internal.h"
#include "time_test_support.h"

namespace QvMeasSrv {
namespace {

using testing::kCentralEuropeRules;
using testing::ScopedClock;
using testing::ScopedTimeZone;
using testing::UtcSeconds;
using testing::ZoneFile;

constexpr int64_t kNs = kNsPerSecond;

TimeZoneInfo ProbeAt(int64_t nowSeconds) {
    TimeZoneInfo info;
    std::memset(&info, 0xCC, sizeof info);  // the probe must clear what it leaves out
    time_internal::ProbeLocalTimeZoneAt(info, nowSeconds);
    return info;
}

void ExpectRule(const CalendarTime& date, uint16_t year, uint16_t month, uint16_t week, uint16_t dayOfWeek,
                uint16_t hour, uint16_t minute) {
    EXPECT_EQ(date.year, year);
    EXPECT_EQ(date.month, month);
    EXPECT_EQ(date.day, week);
    EXPECT_EQ(date.dayOfWeek, dayOfWeek);
    EXPECT_EQ(date.hour, hour);
    EXPECT_EQ(date.minute, minute);
    EXPECT_EQ(date.second, 0);
    EXPECT_EQ(date.milliseconds, 0);
}

void ExpectCentralEurope(const std::string& tz) {
    ScopedTimeZone zone(tz);
    {
        SCOPED_TRACE("summer");
        const TimeZoneInfo info = ProbeAt(UtcSeconds(2024, 6, 15, 12));
        EXPECT_EQ(info.bias, -60);
        EXPECT_EQ(info.daylightBias, -60);
        EXPECT_EQ(info.standardBias, 0);
        EXPECT_EQ(info.zoneState, 2);
        EXPECT_STREQ(info.standardName, "CET");
        EXPECT_STREQ(info.daylightName, "CEST");
        ExpectRule(info.daylightDate, 0, 3, 5, 0, 2, 0);
        ExpectRule(info.standardDate, 0, 10, 5, 0, 3, 0);
    }
    {
        SCOPED_TRACE("winter");
        const TimeZoneInfo info = ProbeAt(UtcSeconds(2024, 12, 20, 12));
        EXPECT_EQ(info.bias, -60);
        EXPECT_EQ(info.daylightBias, -60);
        EXPECT_EQ(info.zoneState, 1);
        ExpectRule(info.daylightDate, 0, 3, 5, 0, 2, 0);
        ExpectRule(info.standardDate, 0, 10, 5, 0, 3, 0);
    }
}

TEST(TimeZoneProbeTest, CentralEuropeFromRules) { ExpectCentralEurope(kCentralEuropeRules); }

TEST(TimeZoneProbeTest, CentralEuropeFromZoneFile) {
    const std::string berlin = ZoneFile("Europe/Berlin");
    if (berlin.empty()) {
        GTEST_SKIP() << "no zone database on this machine";
    }
    ExpectCentralEurope(berlin);
}

TEST(TimeZoneProbeTest, ZonesWithoutDaylightSaving) {
    struct Case {
        const char* tz;
        const char* name;
        int32_t bias;
    };
    const Case cases[] = {{"UTC0", "UTC", 0}, {"JST-9", "JST", -540}, {"<-0330>3:30", "-0330", 210}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone zone(c.tz);
        const TimeZoneInfo info = ProbeAt(UtcSeconds(2024, 6, 15));
        EXPECT_EQ(info.zoneState, 0);
        EXPECT_STREQ(info.standardName, c.name);
        EXPECT_EQ(info.bias, c.bias);
        EXPECT_EQ(info.daylightBias, 0);
        EXPECT_EQ(info.daylightName[0], '\0');
        EXPECT_EQ(info.daylightDate.month, 0);
        EXPECT_EQ(info.standardDate.month, 0);
    }
}

TEST(TimeZoneProbeTest, SouthernHemisphereAndOddTransitionTimes) {
    // Daylight saving from the first Sunday of October 02:00 to the first Sunday
    // of April 03:00; standard offset +10.
    ScopedTimeZone zone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    const TimeZoneInfo info = ProbeAt(UtcSeconds(2024, 6, 15));
    EXPECT_EQ(info.zoneState, 1);
    EXPECT_EQ(info.bias, -600);
    EXPECT_EQ(info.daylightBias, -60);
    ExpectRule(info.daylightDate, 0, 10, 1, 0, 2, 0);
    ExpectRule(info.standardDate, 0, 4, 1, 0, 3, 0);
}

TEST(TimeZoneProbeTest, RuleChangeKeepsTheYears) {
    const std::string berlin = ZoneFile("Europe/Berlin");
    if (berlin.empty()) {
        GTEST_SKIP() << "no zone database on this machine";
    }
    // Summer time ended on the last Sunday of September until 1995 and on the last
    // Sunday of October from 1996.
    ScopedTimeZone zone(berlin);
    const TimeZoneInfo info = ProbeAt(UtcSeconds(1995, 6, 15));
    EXPECT_EQ(info.zoneState, 2);
    ExpectRule(info.daylightDate, 1996, 3, 5, 0, 2, 0);
    ExpectRule(info.standardDate, 1996, 10, 5, 0, 3, 0);
}

TEST(TimeZoneProbeTest, PublicProbeUsesTheClock) {
    ScopedTimeZone zone(kCentralEuropeRules);
    ScopedClock clock(UtcSeconds(2024, 1, 10) * 1000000);
    TimeZoneInfo given;
    const TimeZoneInfo copy = CopyLocalTimeZone(&given);
    EXPECT_EQ(std::memcmp(&copy, &given, sizeof copy), 0);
    EXPECT_EQ(copy.zoneState, 1);
    EXPECT_EQ(CopyLocalTimeZone().zoneState, 1);
}

// Unix ns of a local wall time, read as if it were UTC.
int64_t Wall(int year, int month, int day, int hour, int minute = 0) {
    return UtcSeconds(year, month, day, hour, minute) * kNs;
}

TEST(LocalTimeTest, UsesTheOffsetOfTheConvertedInstant) {
    ScopedTimeZone zone(kCentralEuropeRules);
    // "Now" is winter; summer values must still convert with the summer offset.
    ScopedClock clock(UtcSeconds(2024, 1, 10) * 1000000);
    struct Case {
        int64_t local;
        int64_t utc;
    };
    const Case cases[] = {
        {Wall(2024, 1, 15, 12), Wall(2024, 1, 15, 11)},
        {Wall(2024, 7, 15, 12), Wall(2024, 7, 15, 10)},
        {Wall(2024, 3, 31, 1, 59), Wall(2024, 3, 31, 0, 59)},    // last minute before the gap
        {Wall(2024, 3, 31, 3, 0), Wall(2024, 3, 31, 1, 0)},      // first minute after it
        {Wall(2024, 3, 31, 2, 30), Wall(2024, 3, 31, 1, 30)},    // in the gap: offset before it
        {Wall(2024, 10, 27, 2, 30), Wall(2024, 10, 27, 0, 30)},  // repeated: first occurrence
        {Wall(2024, 10, 27, 3, 0), Wall(2024, 10, 27, 2, 0)},
        {Wall(1970, 1, 1, 0, 30) - 5, Wall(1969, 12, 31, 23, 30) - 5},  // across 1970, fraction kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalTimeToUtc(c.local), c.utc) << c.local;
        EXPECT_EQ(LocalTimeToUtc(UnixNsToDcTime(c.local), NsTimeBase::DcTime), UnixNsToDcTime(c.utc)) << c.local;
    }
}

TEST(LocalTimeTest, UtcToLocalRoundTrips) {
    ScopedTimeZone zone(kCentralEuropeRules);
    EXPECT_EQ(UtcToLocalTime(Wall(2024, 7, 15, 10)), Wall(2024, 7, 15, 12));
    EXPECT_EQ(UtcToLocalTime(Wall(2024, 1, 15, 11)), Wall(2024, 1, 15, 12));
    EXPECT_EQ(UtcToLocalTime(Wall(2024, 10, 27, 0, 30)), Wall(2024, 10, 27, 2, 30));
    EXPECT_EQ(UtcToLocalTime(Wall(2024, 10, 27, 1, 30)), Wall(2024, 10, 27, 2, 30));
    EXPECT_EQ(UtcToLocalTime(0, NsTimeBase::DcTime), 3600 * kNs);
    for (int64_t utc = Wall(2024, 3, 30, 0); utc < Wall(2024, 4, 1, 0); utc += 900 * kNs) {
        ASSERT_EQ(LocalTimeToUtc(UtcToLocalTime(utc)), utc);
    }
}

TEST(LocalTimeTest, ZoneFileAgreesWithRules) {
    const std::string berlin = ZoneFile("Europe/Berlin");
    if (berlin.empty()) {
        GTEST_SKIP() << "no zone database on this machine";
    }
    ScopedTimeZone zone(berlin);
    EXPECT_EQ(LocalTimeToUtc(Wall(2024, 7, 15, 12)), Wall(2024, 7, 15, 10));
    EXPECT_EQ(LocalTimeToUtc(Wall(2024, 3, 31, 2, 30)), Wall(2024, 3, 31, 1, 30));
    EXPECT_EQ(LocalTimeToUtc(Wall(2024, 10, 27, 2, 30)), Wall(2024, 10, 27, 0, 30));
    EXPECT_EQ(LocalUtcOffsetAt(UtcSeconds(2024, 7, 1)), 7200);
}

TEST(TimeServiceTest, TableAndEntries) {
    TimeServiceTable table{};
    EXPECT_FALSE(TimeServiceTableIsComplete(table));
    InitTimeServiceTable(table);
    EXPECT_EQ(table.version, 1u);
    EXPECT_EQ(table.size, 24u);
    EXPECT_TRUE(TimeServiceTableIsComplete(table));

    constexpr int32_t kInvalidParameter = static_cast<int32_t>(0x98110706u);
    EXPECT_EQ(table.getSystemFileTime(nullptr), kInvalidParameter);
    EXPECT_EQ(table.getLocalTimeZoneInfo(nullptr), kInvalidParameter);

    ScopedClock clock(UtcSeconds(2024, 6, 15) * 1000000 + 7);
    int64_t fileTime = 0;
    EXPECT_EQ(table.getSystemFileTime(&fileTime), 0);
    EXPECT_EQ(fileTime, (UtcSeconds(2024, 6, 15) * 1000000 + 7) * 10 + kFileTimeOfUnixEpoch);

    ScopedTimeZone zone(kCentralEuropeRules);
    TimeZoneInfo info{};
    EXPECT_EQ(table.getLocalTimeZoneInfo(&info), 0);
    EXPECT_EQ(info.zoneState, 2);
    EXPECT_STREQ(info.daylightName, "CEST");
}

}  // namespace
}  // namespace QvMeasSrv
