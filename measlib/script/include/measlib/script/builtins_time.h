// Built-in calendar functions over script time: LINT milliseconds since
// 1970-01-01 00:00:00, proleptic Gregorian, no leap seconds, no time zone.
#pragma once

#include "measlib/script/builtins_math.h"

namespace QvMeasSrv::Builtins {

QV_SCRIPT_NATIVE(ConcatDate);
QV_SCRIPT_NATIVE(ConcatTod);
QV_SCRIPT_NATIVE(ConcatDt);
QV_SCRIPT_NATIVE(DayOfWeek);
QV_SCRIPT_NATIVE(Year);
QV_SCRIPT_NATIVE(Month);
QV_SCRIPT_NATIVE(Day);
QV_SCRIPT_NATIVE(Hour);
QV_SCRIPT_NATIVE(Minute);
QV_SCRIPT_NATIVE(Second);
QV_SCRIPT_NATIVE(Millisecond);

}  // namespace QvMeasSrv::Builtins
