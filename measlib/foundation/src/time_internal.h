// Internal seams of the time functions: the clock they read and the time-zone probe
// at a given instant. Tests replace the clock; the zone follows the TZ variable.
#pragma once

#include <cstdint>

#include "measlib/foundation/time_zone.h"

namespace QvMeasSrv::time_internal {

// Returns microseconds since 1970-01-01 UTC.
using ClockFn = int64_t (*)();

// Replaces the system clock of the time functions; null restores the system clock.
void SetClockForTesting(ClockFn clock);

// The probe of ProbeLocalTimeZone with "now" given in Unix seconds.
void ProbeLocalTimeZoneAt(TimeZoneInfo& info, int64_t nowSeconds);

}  // namespace QvMeasSrv::time_internal
