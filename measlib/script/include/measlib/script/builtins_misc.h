// Built-in status, identity, type, conversion, timer and collection
// functions.
#pragma once

#include "measlib/script/builtins_math.h"

namespace QvMeasSrv::Builtins {

QV_SCRIPT_NATIVE(StatusOk);
QV_SCRIPT_NATIVE(StatusFail);
QV_SCRIPT_NATIVE(StatusNotFound);
QV_SCRIPT_NATIVE(StatusInvalidArg);
QV_SCRIPT_NATIVE(Value);
QV_SCRIPT_NATIVE(StatusErrorCode);
QV_SCRIPT_NATIVE(StatusErrorMessage);
QV_SCRIPT_NATIVE(Ref);
QV_SCRIPT_NATIVE(Identity);
QV_SCRIPT_NATIVE(TypeOf);
QV_SCRIPT_NATIVE(TypeIdOf);
QV_SCRIPT_NATIVE(SizeOf);
QV_SCRIPT_NATIVE(AlignOf);
QV_SCRIPT_NATIVE(ToBool);
QV_SCRIPT_NATIVE(ToSint);
QV_SCRIPT_NATIVE(ToInt);
QV_SCRIPT_NATIVE(ToDint);
QV_SCRIPT_NATIVE(ToLint);
QV_SCRIPT_NATIVE(ToUsint);
QV_SCRIPT_NATIVE(ToUint);
QV_SCRIPT_NATIVE(ToUdint);
QV_SCRIPT_NATIVE(ToUlint);
QV_SCRIPT_NATIVE(ToReal);
QV_SCRIPT_NATIVE(ToLreal);
QV_SCRIPT_NATIVE(ToComplex);
QV_SCRIPT_NATIVE(ToLcomplex);
QV_SCRIPT_NATIVE(ToString);
QV_SCRIPT_NATIVE(ToWstring);
// A value of run-time type converted to basic type `target` (1-15) where a
// typed variable, parameter, result, element or member takes it: as the
// named conversion, except that a text is read as a text of known type is
// ("12" gives 12; a text that shows no number gives 0).
Result ConvertIntoTypedTarget(std::uint32_t count, Object* objects, std::uint8_t target);
QV_SCRIPT_NATIVE(TimerCreate);
QV_SCRIPT_NATIVE(TimerStart);
QV_SCRIPT_NATIVE(TimerIsElapsed);
QV_SCRIPT_NATIVE(TimerGetTimeLeft);
QV_SCRIPT_NATIVE(Len);
QV_SCRIPT_NATIVE(Push);
QV_SCRIPT_NATIVE(PushFront);
QV_SCRIPT_NATIVE(Pop);
QV_SCRIPT_NATIVE(PopFront);
QV_SCRIPT_NATIVE(Remove);
QV_SCRIPT_NATIVE(Contains);
QV_SCRIPT_NATIVE(Keys);
QV_SCRIPT_NATIVE(Values);
QV_SCRIPT_NATIVE(Clear);

}  // namespace QvMeasSrv::Builtins
