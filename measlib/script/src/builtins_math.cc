// Built-in numeric functions.
#include "measlib/script/builtins_math.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "builtins_internal.h"

namespace QvMeasSrv::Builtins {

using namespace ScriptDetail;

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// Gives the result the shape of `donor` unless its element type already
// agrees. The copy is made of the value `donor` refers to, and a result that
// would write into foreign or read-only memory gets elements of its own.
Result PrepareResult(Object& result, const Object& donor) {
    bool copied = false;
    if (result.GetElementTypeId() != donor.GetElementTypeId()) {
        const Object* source = Object::Deref(&donor);
        Object::ReplaceValueByCopy(result, *source);
        Object::ReplaceTypeEntry(result, source->TypeEntry());
        copied = true;
    }
    if ((copied && result.RefersToForeignData()) || result.IsReadOnlyData())
        return Object::MakeOwned(result);
    return Result();
}

double Element(const ByteRange& bytes, std::uint32_t index) noexcept {
    double value;
    std::memcpy(&value, bytes.data + static_cast<std::size_t>(index) * 8, 8);
    return value;
}

void Store(const ByteRange& bytes, std::uint32_t index, double value) noexcept {
    std::memcpy(const_cast<std::uint8_t*>(bytes.data) + static_cast<std::size_t>(index) * 8, &value, 8);
}

// Elements readable as LREAL: never past the count or the byte size.
std::uint32_t Elements(const Object& object, const ByteRange& bytes) noexcept {
    return std::min(object.GetCount(), bytes.size / 8);
}

// The manager of plain LREAL scalars: an argument and a result that both
// have it are one number each, read and written in place.
const StorageManager kLrealScalar = ScalarManagerOf(TypeId::LREAL);

double LrealOf(const Object& scalar) noexcept {
    double value;
    std::memcpy(&value, scalar.Storage(), 8);
    return value;
}

Result ElementWise(std::uint32_t count, Object* objects, Unary f) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    Object& argument = objects[0];
    Object& result = objects[1];
    if (const Object* in = Object::Deref(&argument);
        in->Manager() == kLrealScalar && result.Manager() == kLrealScalar) {
        const double value = f(LrealOf(*in));
        std::memcpy(result.Storage(), &value, 8);
        return Result();
    }
    if (!ElementIs(argument, TypeId::LREAL))
        return WrongType();
    return Guard([&]() -> Result {
        QV_TRY(PrepareResult(result, argument));
        const ByteRange out = DataBytes(result);
        const ByteRange in = DataBytes(argument);
        const std::uint32_t n = std::min(Elements(result, out), Elements(argument, in));
        for (std::uint32_t i = 0; i < n; ++i)
            Store(out, i, f(Element(in, i)));
        return Result();
    });
}

Result ElementWise2(std::uint32_t count, Object* objects, Binary f, bool shapeFromSecond) {
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    Object& a = objects[0];
    Object& b = objects[1];
    Object& result = objects[2];
    if (const Object* x = Object::Deref(&a), *y = Object::Deref(&b);
        x->Manager() == kLrealScalar && y->Manager() == kLrealScalar && result.Manager() == kLrealScalar) {
        const double value = f(LrealOf(*x), LrealOf(*y));
        std::memcpy(result.Storage(), &value, 8);
        return Result();
    }
    if (!ElementIs(a, TypeId::LREAL) || !ElementIs(b, TypeId::LREAL))
        return WrongType();
    return Guard([&]() -> Result {
        QV_TRY(PrepareResult(result, shapeFromSecond ? b : a));
        const ByteRange out = DataBytes(result);
        const ByteRange x = DataBytes(a);
        const ByteRange y = DataBytes(b);
        const std::uint32_t n = std::min({Elements(result, out), Elements(a, x), Elements(b, y)});
        for (std::uint32_t i = 0; i < n; ++i)
            Store(out, i, f(Element(x, i), Element(y, i)));
        return Result();
    });
}

enum class Predicate { Nan, Inf, Finite };

Result Test(std::uint32_t count, Object* objects, Predicate predicate) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    if (!ElementIs(objects[0], TypeId::LREAL))
        return WrongType();
    const ByteRange in = DataBytes(objects[0]);
    const std::uint32_t n = Elements(objects[0], in);
    bool answer = predicate == Predicate::Finite;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double x = Element(in, i);
        if (predicate == Predicate::Nan && std::isnan(x)) {
            answer = true;
            break;
        }
        if (predicate == Predicate::Inf && std::isinf(x)) {
            answer = true;
            break;
        }
        if (predicate == Predicate::Finite && !std::isfinite(x)) {
            answer = false;
            break;
        }
    }
    return Object::SetBool(Target(objects, count), answer, nullptr);
}

bool AllLreal(const Object* objects, std::uint32_t arguments) noexcept {
    for (std::uint32_t i = 0; i < arguments; ++i) {
        if (!ElementIs(objects[i], TypeId::LREAL))
            return false;
    }
    return true;
}

double First(const Object& object) noexcept { return FirstBytes<double>(object); }

double SignOf(double x) { return 0 < x ? 1.0 : (x < 0 ? -1.0 : 0.0); }

double FracOf(double x) {
    double whole;
    return std::modf(x, &whole);
}

double AbsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, 8);
    bits &= ~(1ull << 63);
    std::memcpy(&x, &bits, 8);
    return x;
}

double Exp10Of(double x) { return std::pow(10.0, x); }

double DegToRadOf(double x) { return x * 0.017453292519943295; }

double RadToDegOf(double x) { return x * 57.29577951308232; }

double FmodOf(double a, double b) { return b == 0.0 ? 0.0 : std::fmod(a, b); }

enum class ComplexPart { Abs, Real, Imag, Phase, Conj };

Result ComplexFunction(std::uint32_t count, Object* objects, ComplexPart part) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    const Object& argument = objects[0];
    Object& target = Target(objects, count);
    const ByteRange bytes = DataBytes(argument);
    if (ElementIs(argument, TypeId::LCOMPLEX)) {
        if (bytes.size < 16)
            return WrongType();
        double re;
        double im;
        std::memcpy(&re, bytes.data, 8);
        std::memcpy(&im, bytes.data + 8, 8);
        switch (part) {
            case ComplexPart::Abs: return Object::SetLreal(target, std::hypot(re, im), nullptr);
            case ComplexPart::Real: return Object::SetLreal(target, re, nullptr);
            case ComplexPart::Imag: return Object::SetLreal(target, im, nullptr);
            case ComplexPart::Phase: return Object::SetLreal(target, std::atan2(im, re), nullptr);
            default: {
                const double value[2] = {re, -im};
                return Object::SetLcomplex(target, value, nullptr);
            }
        }
    }
    if (ElementIs(argument, TypeId::COMPLEX)) {
        if (bytes.size < 8)
            return WrongType();
        float re;
        float im;
        std::memcpy(&re, bytes.data, 4);
        std::memcpy(&im, bytes.data + 4, 4);
        switch (part) {
            case ComplexPart::Abs: return Object::SetLreal(target, static_cast<double>(::hypotf(re, im)), nullptr);
            case ComplexPart::Real: return Object::SetLreal(target, static_cast<double>(re), nullptr);
            case ComplexPart::Imag: return Object::SetLreal(target, static_cast<double>(im), nullptr);
            case ComplexPart::Phase: return Object::SetLreal(target, static_cast<double>(::atan2f(im, re)), nullptr);
            default: {
                const float value[2] = {re, -im};
                return Object::SetComplex(target, value, nullptr);
            }
        }
    }
    if (part == ComplexPart::Abs && ElementIs(argument, TypeId::LREAL))
        return ElementWise(count, objects, &AbsOf);
    if (part == ComplexPart::Abs)
        return WrongType(
            "abs requires an LREAL, COMPLEX or LCOMPLEX argument (an integer is converted with TO_LREAL "
            "first).");
    return WrongType("The function requires a COMPLEX or LCOMPLEX argument.");
}

enum class Bits { Count, Leading, Trailing };

Result BitFunction(std::uint32_t count, Object* objects, Bits which) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    const auto value = static_cast<std::uint64_t>(FirstInteger(objects[0]));
    std::int64_t answer;
    switch (which) {
        case Bits::Count: answer = std::popcount(value); break;
        case Bits::Leading: answer = std::countl_zero(value); break;
        default: answer = std::countr_zero(value); break;
    }
    return Object::SetLint(Target(objects, count), answer, nullptr);
}

}  // namespace

// The element-wise functions of one real number: name, function.
#define QV_SCRIPT_REAL_FUNCTIONS(X)                  \
    X(Sin, [](double x) { return std::sin(x); })     \
    X(Cos, [](double x) { return std::cos(x); })     \
    X(Tan, [](double x) { return std::tan(x); })     \
    X(Sinh, [](double x) { return std::sinh(x); })   \
    X(Cosh, [](double x) { return std::cosh(x); })   \
    X(Tanh, [](double x) { return std::tanh(x); })   \
    X(Asin, [](double x) { return std::asin(x); })   \
    X(Acos, [](double x) { return std::acos(x); })   \
    X(Atan, [](double x) { return std::atan(x); })   \
    X(Asinh, [](double x) { return std::asinh(x); }) \
    X(Acosh, [](double x) { return std::acosh(x); }) \
    X(Atanh, [](double x) { return std::atanh(x); }) \
    X(Exp, [](double x) { return std::exp(x); })     \
    X(Log, [](double x) { return std::log(x); })     \
    X(Exp10, &Exp10Of)                               \
    X(Log10, [](double x) { return std::log10(x); }) \
    X(Log2, [](double x) { return std::log2(x); })   \
    X(Sqrt, [](double x) { return std::sqrt(x); })   \
    X(Ceil, [](double x) { return std::ceil(x); })   \
    X(Floor, [](double x) { return std::floor(x); }) \
    X(Round, [](double x) { return std::round(x); }) \
    X(Trunc, [](double x) { return std::trunc(x); }) \
    X(Sign, &SignOf)                                 \
    X(Frac, &FracOf)                                 \
    X(DegToRad, &DegToRadOf)                         \
    X(RadToDeg, &RadToDegOf)

namespace {
#define QV_SCRIPT_REAL_OF(name, f) constexpr Unary k##name##Of = f;
QV_SCRIPT_REAL_FUNCTIONS(QV_SCRIPT_REAL_OF)
#undef QV_SCRIPT_REAL_OF
}  // namespace

#define QV_SCRIPT_E1(name, f)                            \
    QV_SCRIPT_NATIVE(name) {                             \
        (void)context;                                   \
        return ElementWise(count, objects, k##name##Of); \
    }
QV_SCRIPT_REAL_FUNCTIONS(QV_SCRIPT_E1)
#undef QV_SCRIPT_E1

namespace {
constexpr Binary kPowOf = [](double a, double b) { return std::pow(a, b); };
constexpr Binary kAtan2Of = [](double y, double x) { return std::atan2(y, x); };
constexpr Binary kHypotOf = [](double a, double b) { return std::hypot(a, b); };
}  // namespace

QV_SCRIPT_NATIVE(Pow) {
    (void)context;
    return ElementWise2(count, objects, kPowOf, true);
}
QV_SCRIPT_NATIVE(Atan2) {
    (void)context;
    return ElementWise2(count, objects, kAtan2Of, false);
}
QV_SCRIPT_NATIVE(Hypot) {
    (void)context;
    return ElementWise2(count, objects, kHypotOf, false);
}
QV_SCRIPT_NATIVE(Fmod) {
    (void)context;
    return ElementWise2(count, objects, &FmodOf, false);
}

RealFunction RealFunctionOf(NativeOfObjects native) noexcept {
#define QV_SCRIPT_REAL_OF(name, f) \
    if (native == &name)           \
        return k##name##Of;
    QV_SCRIPT_REAL_FUNCTIONS(QV_SCRIPT_REAL_OF)
#undef QV_SCRIPT_REAL_OF
    // abs of an LREAL is its magnitude (ComplexFunction).
    return native == &Abs ? &AbsOf : nullptr;
}

RealPairFunction RealPairFunctionOf(NativeOfObjects native) noexcept {
    if (native == &Pow)
        return kPowOf;
    if (native == &Atan2)
        return kAtan2Of;
    if (native == &Hypot)
        return kHypotOf;
    return native == &Fmod ? &FmodOf : nullptr;
}

QV_SCRIPT_NATIVE(IsNan) {
    (void)context;
    return Test(count, objects, Predicate::Nan);
}
QV_SCRIPT_NATIVE(IsInf) {
    (void)context;
    return Test(count, objects, Predicate::Inf);
}
QV_SCRIPT_NATIVE(IsFinite) {
    (void)context;
    return Test(count, objects, Predicate::Finite);
}

QV_SCRIPT_NATIVE(Lerp) {
    (void)context;
    if (!ArgumentsOk(count, objects, 3))
        return InvalidArguments();
    if (!AllLreal(objects, 3))
        return WrongType();
    const double a = First(objects[0]);
    const double b = First(objects[1]);
    const double t = First(objects[2]);
    return Object::SetLreal(Target(objects, count), (b - a) * t + a, nullptr);
}

QV_SCRIPT_NATIVE(Clamp) {
    (void)context;
    if (!ArgumentsOk(count, objects, 3))
        return InvalidArguments();
    if (!AllLreal(objects, 3))
        return WrongType();
    const double v = First(objects[0]);
    const double lo = First(objects[1]);
    const double hi = First(objects[2]);
    const double answer = v < lo ? lo : (hi < v ? hi : v);
    return Object::SetLreal(Target(objects, count), answer, nullptr);
}

QV_SCRIPT_NATIVE(Map) {
    (void)context;
    if (!ArgumentsOk(count, objects, 5))
        return InvalidArguments();
    if (!AllLreal(objects, 5))
        return WrongType();
    const double x = First(objects[0]);
    const double inLo = First(objects[1]);
    const double inHi = First(objects[2]);
    const double outLo = First(objects[3]);
    const double outHi = First(objects[4]);
    const double span = inHi - inLo;
    const double answer = span == 0.0 ? outLo : ((outHi - outLo) * (x - inLo)) / span + outLo;
    return Object::SetLreal(Target(objects, count), answer, nullptr);
}

QV_SCRIPT_NATIVE(RelError) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    const double a = First(objects[0]);
    if (a == 0.0)
        return InvalidArguments();
    const double b = First(objects[1]);
    return Object::SetLreal(Target(objects, count), std::fabs((a - b) / a), nullptr);
}

QV_SCRIPT_NATIVE(AbsError) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    const double a = First(objects[0]);
    const double b = First(objects[1]);
    return Object::SetLreal(Target(objects, count), std::fabs(a - b), nullptr);
}

QV_SCRIPT_NATIVE(Abs) {
    (void)context;
    return ComplexFunction(count, objects, ComplexPart::Abs);
}
QV_SCRIPT_NATIVE(Real) {
    (void)context;
    return ComplexFunction(count, objects, ComplexPart::Real);
}
QV_SCRIPT_NATIVE(Imag) {
    (void)context;
    return ComplexFunction(count, objects, ComplexPart::Imag);
}
QV_SCRIPT_NATIVE(Phase) {
    (void)context;
    return ComplexFunction(count, objects, ComplexPart::Phase);
}
QV_SCRIPT_NATIVE(Conj) {
    (void)context;
    return ComplexFunction(count, objects, ComplexPart::Conj);
}

QV_SCRIPT_NATIVE(Complex32) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    const float value[2] = {FirstBytes<float>(objects[0]), FirstBytes<float>(objects[1])};
    return Object::SetComplex(Target(objects, count), value, nullptr);
}

QV_SCRIPT_NATIVE(Complex64) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    const double value[2] = {First(objects[0]), First(objects[1])};
    return Object::SetLcomplex(Target(objects, count), value, nullptr);
}

QV_SCRIPT_NATIVE(BitCount) {
    (void)context;
    return BitFunction(count, objects, Bits::Count);
}
QV_SCRIPT_NATIVE(CountLeadingZeros) {
    (void)context;
    return BitFunction(count, objects, Bits::Leading);
}
QV_SCRIPT_NATIVE(CountTrailingZeros) {
    (void)context;
    return BitFunction(count, objects, Bits::Trailing);
}

}  // namespace QvMeasSrv::Builtins
