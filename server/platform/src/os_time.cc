// Calendar times, file times, the system clock and the time zone.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os_time_internal.h"
#include "server/platform/os_thread.h"
#include "server/platform/os_time.h"
#include "server/platform/platform_settings.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

bool SameRule(const _SYSTEMTIME& a, const _SYSTEMTIME& b) {
  return a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute;
}

void CopyName(char (&dst)[32], const char* src) {
  size_t n = src ? strnlen(src, sizeof dst - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// "+HH:MM" / "-HH:MM" of a signed number of minutes; hours truncated toward
// zero, so that a negative offset below one hour keeps its sign.
std::string FormatOffset(int32_t minutes) {
  char buf[32];
  int32_t hours = minutes / 60;
  int32_t rest = minutes % 60;
  if (rest < 0) rest = -rest;
  if (minutes < 0 && hours == 0)
    std::snprintf(buf, sizeof buf, "-00:%02d", rest);
  else
    std::snprintf(buf, sizeof buf, "%+03d:%02d", hours, rest);
  return buf;
}

std::string Label(const char* name) { return std::string("\"") + (name && *name ? name : "QV") + "\""; }

std::mutex g_zoneMutex;
int g_zoneToggle = 0;

}  // namespace

// ---- conversions ----

void Tm2Systime(const tm& t, _SYSTEMTIME* st) {
  st->wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st->wDay = static_cast<uint16_t>(t.tm_mday);
  st->wHour = static_cast<uint16_t>(t.tm_hour);
  st->wMinute = static_cast<uint16_t>(t.tm_min);
  st->wSecond = static_cast<uint16_t>(t.tm_sec);
}

void Systime2Tm(const _SYSTEMTIME& st, tm* t) {
  t->tm_year = st.wYear - 1900;
  t->tm_mon = st.wMonth - 1;
  t->tm_wday = st.wDayOfWeek;
  t->tm_mday = st.wDay;
  t->tm_hour = st.wHour;
  t->tm_min = st.wMinute;
  t->tm_sec = st.wSecond;
}

int Systime2LocalTime(const _SYSTEMTIME& utc, _SYSTEMTIME* local) {
  tm t{};
  Systime2Tm(utc, &t);
  time_t seconds = timegm(&t);
  tm lt{};
  localtime_r(&seconds, &lt);
  Tm2Systime(lt, local);
  local->wMilliseconds = utc.wMilliseconds;
  return 0;
}

void Timet2FileTime(time_t seconds, _FILETIME* ft) {
  uint64_t v = static_cast<uint64_t>(int64_t{seconds} * kTicksPerSecond) + OS_USER_FILETIME_UNIX_EPOCH;
  ft->dwLowDateTime = static_cast<uint32_t>(v);
  ft->dwHighDateTime = static_cast<uint32_t>(v >> 32);
}

uint64_t Timespec2FileTime(const timespec& ts) {
  return static_cast<uint64_t>(int64_t{ts.tv_sec} * kTicksPerSecond + ts.tv_nsec / 100) + OS_USER_FILETIME_UNIX_EPOCH;
}

void Timespec2FileTime(const timespec& ts, _FILETIME* ft) {
  uint64_t v = Timespec2FileTime(ts);
  ft->dwLowDateTime = static_cast<uint32_t>(v);
  ft->dwHighDateTime = static_cast<uint32_t>(v >> 32);
}

void FileTime2Timespec(const _FILETIME& ft, timespec* ts) {
  uint64_t v = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  int64_t d = static_cast<int64_t>(v - OS_USER_FILETIME_UNIX_EPOCH);
  ts->tv_sec = static_cast<time_t>(d / kTicksPerSecond);
  ts->tv_nsec = static_cast<long>((d % kTicksPerSecond) * 100);
}

const char* MonthName(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "Invalid";
}

// ---- calendar time and the clock ----

int32_t OsUserGetLocalTime(_SYSTEMTIME* st) {
  timespec now;
  QvPlatform::WallClockNow(&now);
  tm t{};
  localtime_r(&now.tv_sec, &t);
  Tm2Systime(t, st);
  st->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return 1;
}

int32_t OsUserGetSystemTime(_SYSTEMTIME* st) {
  timespec now;
  QvPlatform::WallClockNow(&now);
  tm t{};
  gmtime_r(&now.tv_sec, &t);
  Tm2Systime(t, st);
  st->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return 1;
}

static int32_t SetClockFrom(time_t seconds, uint16_t ms) {
  if (seconds == static_cast<time_t>(-1)) {
    errno = EINVAL;
    return 0;
  }
  timespec ts{seconds, static_cast<long>(ms) * 1000 * 1000};
  return QvPlatform::SetSystemClock(ts) == 0 ? 1 : 0;
}

int32_t OsUserSetLocalTime(const _SYSTEMTIME* st) {
  tm t{};
  Systime2Tm(*st, &t);
  t.tm_isdst = -1;
  return SetClockFrom(mktime(&t), st->wMilliseconds);
}

int32_t OsUserSetSystemTime(const _SYSTEMTIME* st) {
  tm t{};
  Systime2Tm(*st, &t);
  return SetClockFrom(timegm(&t), st->wMilliseconds);
}

int32_t OsUserSystemTimeToFileTime(const _SYSTEMTIME* st, _FILETIME* ft) {
  tm t{};
  Systime2Tm(*st, &t);
  time_t seconds = timegm(&t);
  uint64_t v = static_cast<uint64_t>(int64_t{seconds} * kTicksPerSecond) + OS_USER_FILETIME_UNIX_EPOCH +
               uint64_t{st->wMilliseconds} * 10000u;
  ft->dwLowDateTime = static_cast<uint32_t>(v);
  ft->dwHighDateTime = static_cast<uint32_t>(v >> 32);
  return 1;
}

int32_t OsUserFileTimeToSystemTime(const _FILETIME* ft, _SYSTEMTIME* st, int32_t local) {
  timespec ts;
  FileTime2Timespec(*ft, &ts);
  // Times before 1970 with a fraction: the calendar second is the one below.
  if (ts.tv_nsec < 0) {
    ts.tv_sec -= 1;
    ts.tv_nsec += 1000000000L;
  }
  tm t{};
  if (!(local ? localtime_r(&ts.tv_sec, &t) : gmtime_r(&ts.tv_sec, &t))) return 0;
  Tm2Systime(t, st);
  st->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return 1;
}

int32_t OsUserFileTimeToSystemTime2(const _FILETIME* ft, _SYSTEMTIME* st) {
  return OsUserFileTimeToSystemTime(ft, st, 0);
}

// ---- time zone ----

void Tm2TimeZoneTime(const tm& t, time_t when, _SYSTEMTIME* st) {
  std::memset(st, 0, sizeof *st);
  st->wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st->wHour = static_cast<uint16_t>(t.tm_hour);
  st->wMinute = static_cast<uint16_t>(t.tm_min);
  st->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  time_t nextWeek = when + 604800;
  tm later{};
  localtime_r(&nextWeek, &later);
  st->wDay = static_cast<uint16_t>(later.tm_mon == t.tm_mon ? (t.tm_mday + 6) / 7 : 5);
}

uint32_t OsUserGetTimeZoneInformation(OS_USER_TIME_ZONE_INFORMATIONA* tz) {
  if (!tz) {
    errno = EINVAL;
    return 0;
  }
  std::memset(tz, 0, sizeof *tz);
  timespec nowTs;
  QvPlatform::WallClockNow(&nowTs);
  const time_t now = nowTs.tv_sec;
  tm nowTm{};
  localtime_r(&now, &nowTm);
  const uint32_t result = nowTm.tm_isdst > 0 ? OS_USER_TIME_ZONE_ID_DAYLIGHT : OS_USER_TIME_ZONE_ID_STANDARD;

  tm start{};
  start.tm_year = nowTm.tm_year;
  start.tm_mday = 1;
  start.tm_isdst = nowTm.tm_isdst;
  time_t t = mktime(&start);
  tm endTm{};
  endTm.tm_year = nowTm.tm_year + 2;
  endTm.tm_mday = 1;
  endTm.tm_isdst = -1;
  const time_t end = mktime(&endTm);

  std::vector<_SYSTEMTIME> transitions;
  bool havePrev = false;
  bool prevDst = false;
  bool daylightStored = false;
  bool standardStored = false;
  for (; transitions.size() < 4 && t < end; t += 86400) {
    tm cur{};
    localtime_r(&t, &cur);
    if (cur.tm_year < nowTm.tm_year) continue;
    const bool dst = cur.tm_isdst > 0;
    if (!havePrev) {
      havePrev = true;
      prevDst = dst;
      continue;
    }
    if (dst == prevDst) continue;
    prevDst = dst;
    // The first minute with the new flag, stepping back from this sample.
    time_t first = t;
    for (int steps = 0; steps < 1500; ++steps) {
      time_t back = first - 60;
      tm b{};
      localtime_r(&back, &b);
      if ((b.tm_isdst > 0) != dst) break;
      first = back;
    }
    tm newTm{};
    localtime_r(&first, &newTm);
    time_t lastOld = first - 60;
    tm oldTm{};
    localtime_r(&lastOld, &oldTm);
    int hour = oldTm.tm_hour;
    int minute = oldTm.tm_min + 1;
    if (minute == 60) {
      minute = 0;
      ++hour;
    }
    _SYSTEMTIME date;
    Tm2TimeZoneTime(newTm, first, &date);
    date.wHour = static_cast<uint16_t>(hour);
    date.wMinute = static_cast<uint16_t>(minute);
    transitions.push_back(date);
    if (first <= now) continue;

    const bool followingYear = newTm.tm_year > nowTm.tm_year;
    const int32_t offsetMinutes = static_cast<int32_t>(newTm.tm_gmtoff / 60);
    if (dst) {
      if (followingYear && daylightStored) continue;
      tz->DaylightDate = date;
      tz->DaylightBias = -offsetMinutes;
      CopyName(tz->DaylightName, newTm.tm_zone);
      daylightStored = true;
    } else {
      if (followingYear && standardStored) continue;
      tz->StandardDate = date;
      tz->StandardBias = 0;
      tz->Bias = -offsetMinutes;
      CopyName(tz->StandardName, newTm.tm_zone);
      standardStored = true;
    }
  }

  if (transitions.empty()) {
    tz->Bias = -static_cast<int32_t>(nowTm.tm_gmtoff / 60);
    CopyName(tz->StandardName, nowTm.tm_zone);
  } else {
    tz->DaylightBias -= tz->Bias;
  }
  if (transitions.size() == 4 && SameRule(transitions[0], transitions[2]) && SameRule(transitions[1], transitions[3])) {
    tz->StandardDate.wYear = 0;
    tz->DaylightDate.wYear = 0;
  }
  return result;
}

bool IsPlainZoneName(const char* name) {
  if (!name) return false;
  size_t n = std::strlen(name);
  if (n > 31) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string ConvertToZicOnField(const _SYSTEMTIME& st) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* day = kDays[st.wDayOfWeek < 6 ? st.wDayOfWeek : 6];
  char buf[32];
  if (st.wDay == 5)
    std::snprintf(buf, sizeof buf, "last%s", day);
  else
    std::snprintf(buf, sizeof buf, "%s>=%d", day, st.wDay * 7 - 6);
  return buf;
}

int GenerateZoneFile(const OS_USER_TIME_ZONE_INFORMATIONA& tz, const char* path, const char* zoneName) {
  int fd = open(path, O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return -1;
  }
  const std::string offset = FormatOffset(-tz.Bias);
  const std::string standard = Label(tz.StandardName);
  const std::string daylight = Label(tz.DaylightName);
  if (tz.StandardDate.wMonth != 0 && tz.DaylightDate.wMonth != 0) {
    const _SYSTEMTIME& d = tz.DaylightDate;
    const _SYSTEMTIME& s = tz.StandardDate;
    std::fprintf(f, "Rule\tCustom\t1970\tmax\t-\t%s %s\t%02d:%02d\t%s\tD\n", MonthName(d.wMonth),
                 ConvertToZicOnField(d).c_str(), d.wHour, d.wMinute, FormatOffset(-tz.DaylightBias).c_str());
    std::fprintf(f, "Rule\tCustom\t1970\tmax\t-\t%s %s\t%02d:%02d\t%s\tS\n", MonthName(s.wMonth),
                 ConvertToZicOnField(s).c_str(), s.wHour, s.wMinute, FormatOffset(-tz.StandardBias).c_str());
    std::fprintf(f, "Zone\t%s\t%s\tCustom\t%s/%s\n", zoneName, offset.c_str(), standard.c_str(), daylight.c_str());
  } else {
    std::fprintf(f, "Zone\t%s\t%s\t-\t%s\n", zoneName, offset.c_str(), standard.c_str());
  }
  bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

int32_t OsUserSetTimeZoneInformation(const OS_USER_TIME_ZONE_INFORMATIONA* tz) {
  if (!tz) {
    errno = EINVAL;
    return 0;
  }
  // The names end up in the zone source: only plain abbreviations are taken.
  char standardName[33] = {};
  char daylightName[33] = {};
  std::memcpy(standardName, tz->StandardName, 32);
  std::memcpy(daylightName, tz->DaylightName, 32);
  if (!IsPlainZoneName(standardName) || !IsPlainZoneName(daylightName)) {
    errno = EINVAL;
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  const char* zoneName = g_zoneToggle == 0 ? "QvCustom0/Timezone" : "QvCustom1/Timezone";
  g_zoneToggle ^= 1;

  const QvPlatform::TimeZonePaths paths = QvPlatform::GetTimeZonePaths();
  std::string dir = paths.tempDir;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  std::string source = dir + "/qv_custom_timezone.XXXXXX";
  int fd = mkstemp(source.data());
  if (fd < 0) return 0;
  close(fd);

  OS_USER_TIME_ZONE_INFORMATIONA record = *tz;
  std::memcpy(record.StandardName, standardName, 32);
  std::memcpy(record.DaylightName, daylightName, 32);
  record.StandardName[31] = record.DaylightName[31] = '\0';
  int32_t ok = 0;
  if (GenerateZoneFile(record, source.c_str(), zoneName) == 0) {
    uint32_t exitCode = 1;
    uint32_t r =
        OsUserLaunchProgram(paths.zoneCompiler, {paths.zoneCompiler, "-b", "fat", "-d", paths.zoneInfoDir, source},
                            nullptr, 10000, &exitCode, nullptr);
    ok = (r == OS_USER_LAUNCH_OK && exitCode == 0) ? 1 : 0;
  }
  int savedErrno = errno;
  unlink(source.c_str());
  errno = savedErrno;
  if (!ok) return 0;

  const std::string zonePath = paths.zoneInfoDir + "/" + zoneName;
  if (unlink(paths.localTime.c_str()) != 0 && errno != ENOENT) return 0;
  if (symlink(zonePath.c_str(), paths.localTime.c_str()) != 0) return 0;
  setenv("TZ", (":" + zonePath).c_str(), 1);
  tzset();
  return 1;
}
