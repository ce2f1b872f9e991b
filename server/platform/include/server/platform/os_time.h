// Win32-style OS layer: calendar times, file times, the system clock and the
// time zone. Conventions as in os_sync.h.
#pragma once

#include <cstdint>

struct _SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1-12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// 100-ns intervals since 1601-01-01 00:00 UTC.
struct _FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

inline constexpr uint64_t OS_USER_FILETIME_UNIX_EPOCH = 116444736000000000ull;

// Time-zone record; transition dates use the day-in-month form (day 1-4 is the
// occurrence of the weekday, 5 the last one; year 0 for a yearly rule; month 0
// for no transition).
struct OS_USER_TIME_ZONE_INFORMATIONA {
  int32_t Bias;  // UTC = local standard time + bias, minutes
  char StandardName[32];
  _SYSTEMTIME StandardDate;
  int32_t StandardBias;
  char DaylightName[32];
  _SYSTEMTIME DaylightDate;
  int32_t DaylightBias;
};

inline constexpr uint32_t OS_USER_TIME_ZONE_ID_STANDARD = 1;
inline constexpr uint32_t OS_USER_TIME_ZONE_ID_DAYLIGHT = 2;

int32_t OsUserGetLocalTime(_SYSTEMTIME* st);
int32_t OsUserGetSystemTime(_SYSTEMTIME* st);
int32_t OsUserSetLocalTime(const _SYSTEMTIME* st);
int32_t OsUserSetSystemTime(const _SYSTEMTIME* st);
int32_t OsUserSystemTimeToFileTime(const _SYSTEMTIME* st, _FILETIME* ft);
int32_t OsUserFileTimeToSystemTime(const _FILETIME* ft, _SYSTEMTIME* st, int32_t local);
int32_t OsUserFileTimeToSystemTime2(const _FILETIME* ft, _SYSTEMTIME* st);
// 2 while daylight-saving time is in effect, else 1.
uint32_t OsUserGetTimeZoneInformation(OS_USER_TIME_ZONE_INFORMATIONA* tz);
// Compiles the record with the system's zone compiler and makes it the local
// time zone of the system and the process. The names must be plain zone
// abbreviations (letters, digits, '+' and '-'; empty gives "QV").
int32_t OsUserSetTimeZoneInformation(const OS_USER_TIME_ZONE_INFORMATIONA* tz);
