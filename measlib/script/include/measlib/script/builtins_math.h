// Built-in numeric functions: element-wise LREAL functions, two-argument
// functions, predicates, interpolation, error measures, complex-number and
// bit functions. Native-function form (callables.h); none uses the context.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {
class CallContext;
}

#define QV_SCRIPT_NATIVE(name) \
    ::QvMeasSrv::Result name(std::uint32_t count, ::QvMeasSrv::Object* objects, ::QvMeasSrv::CallContext* context)

namespace QvMeasSrv::Builtins {

QV_SCRIPT_NATIVE(Sin);
QV_SCRIPT_NATIVE(Cos);
QV_SCRIPT_NATIVE(Tan);
QV_SCRIPT_NATIVE(Sinh);
QV_SCRIPT_NATIVE(Cosh);
QV_SCRIPT_NATIVE(Tanh);
QV_SCRIPT_NATIVE(Asin);
QV_SCRIPT_NATIVE(Acos);
QV_SCRIPT_NATIVE(Atan);
QV_SCRIPT_NATIVE(Asinh);
QV_SCRIPT_NATIVE(Acosh);
QV_SCRIPT_NATIVE(Atanh);
QV_SCRIPT_NATIVE(Exp);
QV_SCRIPT_NATIVE(Log);
QV_SCRIPT_NATIVE(Exp10);
QV_SCRIPT_NATIVE(Log10);
QV_SCRIPT_NATIVE(Log2);
QV_SCRIPT_NATIVE(Sqrt);
QV_SCRIPT_NATIVE(Ceil);
QV_SCRIPT_NATIVE(Floor);
QV_SCRIPT_NATIVE(Round);
QV_SCRIPT_NATIVE(Trunc);
QV_SCRIPT_NATIVE(Sign);
QV_SCRIPT_NATIVE(Frac);
QV_SCRIPT_NATIVE(DegToRad);
QV_SCRIPT_NATIVE(RadToDeg);
QV_SCRIPT_NATIVE(Pow);
QV_SCRIPT_NATIVE(Atan2);
QV_SCRIPT_NATIVE(Hypot);
QV_SCRIPT_NATIVE(Fmod);
QV_SCRIPT_NATIVE(IsNan);
QV_SCRIPT_NATIVE(IsInf);
QV_SCRIPT_NATIVE(IsFinite);
QV_SCRIPT_NATIVE(Lerp);
QV_SCRIPT_NATIVE(Clamp);
QV_SCRIPT_NATIVE(Map);
QV_SCRIPT_NATIVE(RelError);
QV_SCRIPT_NATIVE(AbsError);
QV_SCRIPT_NATIVE(Abs);
QV_SCRIPT_NATIVE(Real);
QV_SCRIPT_NATIVE(Imag);
QV_SCRIPT_NATIVE(Phase);
QV_SCRIPT_NATIVE(Conj);
QV_SCRIPT_NATIVE(Complex32);
QV_SCRIPT_NATIVE(Complex64);
QV_SCRIPT_NATIVE(BitCount);
QV_SCRIPT_NATIVE(CountLeadingZeros);
QV_SCRIPT_NATIVE(CountTrailingZeros);

using NativeOfObjects = ::QvMeasSrv::Result (*)(std::uint32_t, ::QvMeasSrv::Object*, ::QvMeasSrv::CallContext*);
using RealFunction = double (*)(double);
using RealPairFunction = double (*)(double, double);

// The function of a real number that `native`, one of the element-wise
// functions of one argument above or abs, applies to an LREAL argument
// (whose value it then gives as an LREAL); null for any other native.
RealFunction RealFunctionOf(NativeOfObjects native) noexcept;
// The same for pow, atan2, hypot and fmod, of two LREAL arguments.
RealPairFunction RealPairFunctionOf(NativeOfObjects native) noexcept;

}  // namespace QvMeasSrv::Builtins
