// Conversions shared by the OS layer's time and file code.
#pragma once

#include <ctime>
#include <string>

#include "server/platform/os_time.h"

void Tm2Systime(const tm& t, _SYSTEMTIME* st);
void Systime2Tm(const _SYSTEMTIME& st, tm* t);
int Systime2LocalTime(const _SYSTEMTIME& utc, _SYSTEMTIME* local);
void Timet2FileTime(time_t seconds, _FILETIME* ft);
void Timespec2FileTime(const timespec& ts, _FILETIME* ft);
uint64_t Timespec2FileTime(const timespec& ts);
void FileTime2Timespec(const _FILETIME& ft, timespec* ts);
const char* MonthName(int month);

// Time-zone helpers.
void Tm2TimeZoneTime(const tm& t, time_t when, _SYSTEMTIME* st);
int GenerateZoneFile(const OS_USER_TIME_ZONE_INFORMATIONA& tz, const char* path, const char* zoneName);
std::string ConvertToZicOnField(const _SYSTEMTIME& st);
// True for a name that may go into a zone source file.
bool IsPlainZoneName(const char* name);
