// The local time zone of the machine: the runtime's time-zone record, conversions
// between local time and UTC, and the table of time services handed to the runtime.
//
// The zone comes from the operating system's local time rules (the TZ environment
// variable, else the system's configured zone).
#pragma once

#include <cstdint>
#include <type_traits>

#include "measlib/foundation/time_base.h"

namespace QvMeasSrv {

// The runtime's time-zone record (112 bytes). UTC = local standard time + bias;
// all biases are minutes, west of Greenwich positive. An all-zero record means that
// nothing is known.
struct TimeZoneInfo {
    int32_t bias;
    char standardName[32];
    CalendarTime standardDate;
    int32_t standardBias;
    char daylightName[32];
    CalendarTime daylightDate;
    int32_t daylightBias;  // relative to bias, typically -60
    // 0 no daylight saving transition found, 1 now on standard time, 2 now on
    // daylight saving time.
    int32_t zoneState;
};
static_assert(sizeof(TimeZoneInfo) == 112 && std::is_trivial_v<TimeZoneInfo>);

// Fills the record from the local time rules. Never fails; an unusable clock or
// zone leaves the record partly or wholly zero.
void ProbeLocalTimeZone(TimeZoneInfo& info);
// Probes into the given record (or a scratch record when null) and returns a copy.
TimeZoneInfo CopyLocalTimeZone(TimeZoneInfo* info = nullptr);

// Nanosecond bases whose instants the local-time conversions can place.
enum class NsTimeBase : uint8_t { UnixNs = 0, DcTime = 1 };

// Local time to UTC and back. The offset used is the one in effect at the converted
// instant (not now), so values on the other side of a daylight saving transition
// convert correctly. A local time that falls into the gap of a forward transition is
// read with the offset before the gap; one that occurs twice in a backward
// transition is read as its first occurrence.
int64_t LocalTimeToUtc(int64_t localNs, NsTimeBase base = NsTimeBase::UnixNs);
int64_t UtcToLocalTime(int64_t utcNs, NsTimeBase base = NsTimeBase::UnixNs);

// UTC offset (local − UTC, in seconds) in effect at a UTC instant.
int32_t LocalUtcOffsetAt(int64_t unixSeconds);

// Time services for the runtime. Each entry returns the HRESULT form of a library
// result code (0 on success).
using GetSystemFileTimeFn = int32_t (*)(int64_t* fileTime);
using GetLocalTimeZoneInfoFn = int32_t (*)(TimeZoneInfo* info);

struct TimeServiceTable {
    uint32_t version;
    uint32_t size;
    GetSystemFileTimeFn getSystemFileTime;
    GetLocalTimeZoneInfoFn getLocalTimeZoneInfo;
};

inline constexpr uint32_t kTimeServiceTableVersion = 1;

void InitTimeServiceTable(TimeServiceTable& table);
bool TimeServiceTableIsComplete(const TimeServiceTable& table);

// Writes the current file time; a null pointer answers code 0x706.
int32_t GetSystemFileTime(int64_t* fileTime);
// Probes the local zone into the record; a null pointer answers code 0x706.
int32_t GetLocalTimeZoneInfo(TimeZoneInfo* info);

}  // namespace QvMeasSrv
