#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os_time_internal.h"
#include "server/platform/os_user.h"
#include "server/platform/platform_settings.h"
#include "test_support.h"

namespace {

time_t g_fakeNow = 0;
void FakeClock(timespec* now) {
  now->tv_sec = g_fakeNow;
  now->tv_nsec = 250 * 1000000;
}

timespec g_setTo{};
int g_setResult = 0;
int FakeSetter(const timespec& t) {
  g_setTo = t;
  if (g_setResult != 0) errno = EPERM;
  return g_setResult;
}

time_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return timegm(&t);
}

// Sets TZ for the test and restores the previous value afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    QvPlatform::SetWallClock(FakeClock);
  }
  void TearDown() override {
    QvPlatform::SetWallClock(nullptr);
    QvPlatform::SetSystemClockSetter(nullptr);
    QvPlatform::SetTimeZonePaths(QvPlatform::TimeZonePaths{});
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace

TEST(OsTime, FileTimeConversions) {
  timespec ts;
  _FILETIME ft{static_cast<uint32_t>(OS_USER_FILETIME_UNIX_EPOCH),
               static_cast<uint32_t>(OS_USER_FILETIME_UNIX_EPOCH >> 32)};
  FileTime2Timespec(ft, &ts);
  EXPECT_EQ(ts.tv_sec, 0);
  EXPECT_EQ(ts.tv_nsec, 0);
  uint64_t plus = OS_USER_FILETIME_UNIX_EPOCH + 1;
  ft = {static_cast<uint32_t>(plus), static_cast<uint32_t>(plus >> 32)};
  FileTime2Timespec(ft, &ts);
  EXPECT_EQ(ts.tv_nsec, 100);
  uint64_t minus = OS_USER_FILETIME_UNIX_EPOCH - 1;
  ft = {static_cast<uint32_t>(minus), static_cast<uint32_t>(minus >> 32)};
  FileTime2Timespec(ft, &ts);
  EXPECT_EQ(ts.tv_sec, 0);
  EXPECT_EQ(ts.tv_nsec, -100);

  // 64-bit seconds: the year 2100 round-trips.
  time_t y2100 = Utc(2100, 6, 1, 12);
  Timet2FileTime(y2100, &ft);
  FileTime2Timespec(ft, &ts);
  EXPECT_EQ(ts.tv_sec, y2100);
  timespec in{y2100, 123456789};
  EXPECT_EQ(Timespec2FileTime(in), static_cast<uint64_t>(y2100) * 10000000u + 1234567u + OS_USER_FILETIME_UNIX_EPOCH);

  _SYSTEMTIME st{};
  ft = {static_cast<uint32_t>(OS_USER_FILETIME_UNIX_EPOCH), static_cast<uint32_t>(OS_USER_FILETIME_UNIX_EPOCH >> 32)};
  EXPECT_EQ(OsUserFileTimeToSystemTime(&ft, &st, 0), 1);
  EXPECT_EQ(st.wYear, 1970);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 4);
  EXPECT_EQ(st.wHour + st.wMinute + st.wSecond + st.wMilliseconds, 0);

  // 100 ns before 1970: the last millisecond of 1969, not the first of 1970.
  ft = {static_cast<uint32_t>(minus), static_cast<uint32_t>(minus >> 32)};
  EXPECT_EQ(OsUserFileTimeToSystemTime2(&ft, &st), 1);
  EXPECT_EQ(st.wYear, 1969);
  EXPECT_EQ(st.wSecond, 59);
  EXPECT_EQ(st.wMilliseconds, 999);

  _SYSTEMTIME in2{2024, 2, 0, 29, 13, 45, 30, 250};
  EXPECT_EQ(OsUserSystemTimeToFileTime(&in2, &ft), 1);
  _SYSTEMTIME back{};
  OsUserFileTimeToSystemTime2(&ft, &back);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);
  EXPECT_EQ(back.wMilliseconds, 250);
  EXPECT_STREQ(MonthName(3), "Mar");
  EXPECT_STREQ(MonthName(13), "Invalid");
}

TEST_F(ZoneTest, ClockThroughTheSeams) {
  UseZone("UTC0");
  g_fakeNow = Utc(2024, 5, 6, 7, 8);
  _SYSTEMTIME st{};
  EXPECT_EQ(OsUserGetSystemTime(&st), 1);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wHour, 7);
  EXPECT_EQ(st.wMilliseconds, 250);

  QvPlatform::SetSystemClockSetter(FakeSetter);
  g_setResult = 0;
  _SYSTEMTIME target{2030, 1, 0, 2, 3, 4, 5, 600};
  EXPECT_EQ(OsUserSetSystemTime(&target), 1);
  EXPECT_EQ(g_setTo.tv_sec, Utc(2030, 1, 2, 3, 4) + 5);
  EXPECT_EQ(g_setTo.tv_nsec, 600000000);
  UseZone(kCentralEurope);
  EXPECT_EQ(OsUserSetLocalTime(&target), 1);
  EXPECT_EQ(g_setTo.tv_sec, Utc(2030, 1, 2, 2, 4) + 5);  // CET is UTC+1 in January
  g_setResult = -1;
  errno = 0;
  EXPECT_EQ(OsUserSetSystemTime(&target), 0);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(ZoneTest, ReadsAYearlyRule) {
  UseZone(kCentralEurope);
  struct Case {
    time_t now;
    uint32_t result;
  } cases[] = {
      {Utc(2024, 6, 15, 12), 2},  // summer: both next changes this and next year
      {Utc(2024, 1, 15, 12), 1},
      {Utc(2024, 4, 10, 12), 2},  // after the spring change: next year's March date
      {Utc(2024, 12, 1, 12), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    g_fakeNow = c.now;
    OS_USER_TIME_ZONE_INFORMATIONA tz;
    EXPECT_EQ(OsUserGetTimeZoneInformation(&tz), c.result);
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_STREQ(tz.StandardName, "CET");
    EXPECT_STREQ(tz.DaylightName, "CEST");
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(tz.DaylightDate.wDay, 5);
    EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(tz.DaylightDate.wHour, 2);
    EXPECT_EQ(tz.DaylightDate.wMinute, 0);
    EXPECT_EQ(tz.DaylightDate.wYear, 0);
    EXPECT_EQ(tz.StandardDate.wMonth, 10);
    EXPECT_EQ(tz.StandardDate.wDay, 5);
    EXPECT_EQ(tz.StandardDate.wHour, 3);
    EXPECT_EQ(tz.StandardDate.wYear, 0);
  }
}

TEST_F(ZoneTest, ReadsAZoneWithoutDaylightSaving) {
  UseZone("JST-9");
  g_fakeNow = Utc(2024, 6, 15, 12);
  OS_USER_TIME_ZONE_INFORMATIONA tz;
  EXPECT_EQ(OsUserGetTimeZoneInformation(&tz), 1u);
  EXPECT_EQ(tz.Bias, -540);
  EXPECT_STREQ(tz.StandardName, "JST");
  EXPECT_EQ(tz.StandardDate.wMonth, 0);
  EXPECT_EQ(tz.DaylightDate.wMonth, 0);
  EXPECT_EQ(tz.DaylightBias, 0);
}

TEST(OsTimeZoneFile, Lines) {
  qvtest::TempDir dir;
  OS_USER_TIME_ZONE_INFORMATIONA tz{};
  tz.Bias = -60;
  std::strcpy(tz.StandardName, "CET");
  std::strcpy(tz.DaylightName, "CEST");
  tz.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  tz.DaylightBias = -60;
  ASSERT_EQ(GenerateZoneFile(tz, (dir / "z").c_str(), "QvCustom0/Timezone"), 0);
  EXPECT_EQ(qvtest::ReadFile(dir / "z"),
            "Rule\tCustom\t1970\tmax\t-\tMar lastSun\t02:00\t+01:00\tD\n"
            "Rule\tCustom\t1970\tmax\t-\tOct lastSun\t03:00\t+00:00\tS\n"
            "Zone\tQvCustom0/Timezone\t+01:00\tCustom\t\"CET\"/\"CEST\"\n");

  struct Case {
    int32_t bias;
    const char* offset;
  } cases[] = {{-330, "+05:30"}, {210, "-03:30"}, {30, "-00:30"}, {0, "+00:00"}};
  for (const Case& c : cases) {
    OS_USER_TIME_ZONE_INFORMATIONA plain{};
    plain.Bias = c.bias;
    ASSERT_EQ(GenerateZoneFile(plain, (dir / "p").c_str(), "Z"), 0);
    EXPECT_EQ(qvtest::ReadFile(dir / "p"), std::string("Zone\tZ\t") + c.offset + "\t-\t\"QV\"\n");
  }
  _SYSTEMTIME second{0, 3, 0, 2, 2, 0, 0, 0};
  EXPECT_EQ(ConvertToZicOnField(second), "Sun>=8");
  EXPECT_EQ(GenerateZoneFile(tz, (dir / "missing/z").c_str(), "Z"), -1);
}

TEST(OsTimeZoneFile, OnlyPlainNames) {
  for (const char* ok : {"", "CET", "CEST", "+0530", "GMT-3"}) EXPECT_TRUE(IsPlainZoneName(ok)) << ok;
  for (const char* bad : {"C\"ET", "A\nZone", "X Y", "a/b", "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"})
    EXPECT_FALSE(IsPlainZoneName(bad)) << bad;
}

TEST_F(ZoneTest, SetsTheZoneThroughTheCompiler) {
  if (access("/usr/sbin/zic", X_OK) != 0) GTEST_SKIP() << "no zone compiler";
  qvtest::TempDir dir;
  QvPlatform::TimeZonePaths paths;
  paths.zoneInfoDir = dir / "zoneinfo";
  paths.localTime = dir / "localtime";
  paths.tempDir = dir.path();
  mkdir(paths.zoneInfoDir.c_str(), 0755);
  QvPlatform::SetTimeZonePaths(paths);

  OS_USER_TIME_ZONE_INFORMATIONA tz{};
  tz.Bias = -60;
  std::strcpy(tz.StandardName, "CET");
  std::strcpy(tz.DaylightName, "CEST");
  tz.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  tz.DaylightBias = -60;
  ASSERT_EQ(OsUserSetTimeZoneInformation(&tz), 1);
  char target[512] = {};
  ASSERT_GT(readlink(paths.localTime.c_str(), target, sizeof target - 1), 0);
  std::string zone = target;
  EXPECT_NE(zone.find("QvCustom"), std::string::npos);
  EXPECT_EQ(std::string(getenv("TZ")), ":" + zone);
  time_t summer = Utc(2031, 7, 1, 12);
  tm local{};
  localtime_r(&summer, &local);
  EXPECT_STREQ(local.tm_zone, "CEST");
  EXPECT_EQ(local.tm_hour, 14);

  // The next call uses the other zone name; the first one stays compiled.
  ASSERT_EQ(OsUserSetTimeZoneInformation(&tz), 1);
  char second[512] = {};
  readlink(paths.localTime.c_str(), second, sizeof second - 1);
  EXPECT_NE(zone, std::string(second));

  // No zone source is left behind in the temporary directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("qv_custom_timezone"), std::string::npos);

  std::strcpy(tz.StandardName, "CET\"\nLink");
  errno = 0;
  EXPECT_EQ(OsUserSetTimeZoneInformation(&tz), 0);
  EXPECT_EQ(errno, EINVAL);
}
