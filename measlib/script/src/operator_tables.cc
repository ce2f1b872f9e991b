// The operator tables: the conversion kernels and their variadic entries
// here, the other kernels and the reductions in operator_kernels.h; the
// cells that a row does not support answer "not supported" (0x701) after the
// argument checks of their form.
#include "measlib/script/operator_tables.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/utf.h"
#include "measlib/script/call_context.h"
#include "measlib/script/callables.h"
#include "measlib/script/collections.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/value_ops.h"
#include "measlib/script/view_storage.h"
#include "operator_kernels.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

// --- reading the source ---------------------------------------------------------------------

enum class Kind { Bytes, Bool, Signed, Unsigned, Float, Complex, Text, WideText };

struct Source {
    Kind kind = Kind::Bytes;
    std::uint8_t boolByte = 0;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double re = 0.0;
    double im = 0.0;
    bool single = false;  // REAL or COMPLEX: printed and narrowed as floats
    const std::uint8_t* bytes = nullptr;
    std::uint32_t byteCount = 0;
    std::string text;     // Text and WideText (as UTF-8)
    std::u16string wide;  // WideText
};

template <class T>
T Read(const void* data) noexcept {
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// A value whose data are the record that holds it (a collection, a struct,
// a timer, a pattern, a function, a class or an instance): its bytes are no
// number of any type, and no text either (they hold the addresses of the
// record's parts, which a text would show).
bool ConversionSourceIsRecord(const Object& object) noexcept {
    const TypeTag* tag = object.GetTag();
    return tag == &kListTag || tag == &kMapTag || tag == &kDictTag || tag == &kStructTag || tag == &kTimerTag ||
           tag == &kRegexTag || tag == &kGlobTag || tag == &kCallableTag || tag == &kStatusRecordTag ||
           tag == &kNamedObjectTableTag || tag == &kClassValueTag || tag == &kInstanceValueTag ||
           tag == &kBoundMethodValueTag || tag == &kClosureValueTag || tag == &kResultHolderTag;
}

// Fills `source` from the object for row `row`; a failure code or 0.
std::uint32_t ReadSource(std::uint8_t row, const Object& object, std::uint8_t target, Source& source) {
    const void* data = object.GetData();
    switch (static_cast<TypeId>(row)) {
        case TypeId::OBJECT: {
            if (ConversionSourceIsRecord(object))
                return ErrorCode::ServiceNotSupported;
            const ByteRange bytes = DataBytes(object);
            source.kind = Kind::Bytes;
            source.bytes = bytes.data;
            source.byteCount = bytes.size;
            const std::uint32_t needed = ElementByteSize(static_cast<TypeId>(target));
            if (target != 14 && target != 15 && bytes.size < std::max<std::uint32_t>(needed, 1))
                return ErrorCode::InvalidSize;
            return 0;
        }
        case TypeId::COMPLEX:
        case TypeId::LCOMPLEX:
            if (data == nullptr)
                return ErrorCode::InvalidData;
            source.kind = Kind::Complex;
            if (row == 12) {
                source.single = true;
                source.re = Read<float>(data);
                source.im = Read<float>(static_cast<const std::uint8_t*>(data) + 4);
            } else {
                source.re = Read<double>(data);
                source.im = Read<double>(static_cast<const std::uint8_t*>(data) + 8);
            }
            return 0;
        case TypeId::STRING: {
            const ByteRange bytes = DataBytes(object);
            source.kind = Kind::Text;
            source.text.assign(reinterpret_cast<const char*>(bytes.data), bytes.data ? bytes.size : 0);
            return 0;
        }
        case TypeId::WSTRING: {
            const auto* units = static_cast<const char16_t*>(data);
            const std::uint32_t count = units != nullptr ? object.GetCount() : 0;
            source.kind = Kind::WideText;
            source.wide.assign(units != nullptr ? units : u"", count);
            Utf16ToUtf8(source.wide.data(), source.wide.size(), source.text);
            return 0;
        }
        default: break;
    }
    // BOOL ... LREAL: scalars only.
    if (!object.IsScalar())
        return ErrorCode::ServiceNotSupported;
    if (data == nullptr)
        return ErrorCode::InvalidData;
    switch (static_cast<TypeId>(row)) {
        case TypeId::BOOL:
            source.kind = Kind::Bool;
            source.boolByte = Read<std::uint8_t>(data);
            break;
        case TypeId::SINT:
            source.kind = Kind::Signed;
            source.s = Read<std::int8_t>(data);
            break;
        case TypeId::INT:
            source.kind = Kind::Signed;
            source.s = Read<std::int16_t>(data);
            break;
        case TypeId::DINT:
            source.kind = Kind::Signed;
            source.s = Read<std::int32_t>(data);
            break;
        case TypeId::LINT:
            source.kind = Kind::Signed;
            source.s = Read<std::int64_t>(data);
            break;
        case TypeId::USINT:
            source.kind = Kind::Unsigned;
            source.u = Read<std::uint8_t>(data);
            break;
        case TypeId::UINT:
            source.kind = Kind::Unsigned;
            source.u = Read<std::uint16_t>(data);
            break;
        case TypeId::UDINT:
            source.kind = Kind::Unsigned;
            source.u = Read<std::uint32_t>(data);
            break;
        case TypeId::ULINT:
            source.kind = Kind::Unsigned;
            source.u = Read<std::uint64_t>(data);
            break;
        case TypeId::REAL:
            source.kind = Kind::Float;
            source.single = true;
            source.re = Read<float>(data);
            break;
        default:
            source.kind = Kind::Float;
            source.re = Read<double>(data);
            break;
    }
    return 0;
}

// --- numbers ----------------------------------------------------------------------------------

// The text up to its first NUL.
std::string UpToNul(const std::string& text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

bool ParseBoolFalse(const std::string& text) noexcept {
    if (text.empty() || text[0] == '\0')
        return true;
    switch (text.size()) {
        case 5: return text == "false" || text == "False" || text == "FALSE";
        case 2: return text == "NO" || text == "no";
        case 1: return text == "0";
        default: return false;
    }
}

// A floating value truncated into the intermediate of an integer target, as
// a 64-bit pattern whose low bits are the result.
std::uint64_t FloatToIntegerBits(double value, TypeId target) noexcept {
    const double t = std::trunc(value);
    switch (target) {
        case TypeId::LINT:
        case TypeId::UDINT: {
            if (std::isnan(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0)
                return 0x8000000000000000ull;
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
        }
        case TypeId::ULINT: {
            if (std::isnan(t) || t >= 18446744073709551616.0 || t < -9223372036854775808.0)
                return 0x8000000000000000ull;
            if (t >= 0)
                return static_cast<std::uint64_t>(t);
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
        }
        default: {
            if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(INT32_MIN));
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(t)));
        }
    }
}

bool IsSignedTarget(TypeId type) noexcept {
    return type == TypeId::SINT || type == TypeId::INT || type == TypeId::DINT || type == TypeId::LINT;
}

// The 64-bit pattern of an integer target.
std::uint64_t IntegerBits(const Source& source, TypeId target) {
    switch (source.kind) {
        case Kind::Bool: return source.boolByte;
        case Kind::Signed: return static_cast<std::uint64_t>(source.s);
        case Kind::Unsigned: return source.u;
        case Kind::Float:
        case Kind::Complex:
            if (source.single)
                return FloatToIntegerBits(static_cast<float>(source.re), target);
            return FloatToIntegerBits(source.re, target);
        case Kind::Text:
        case Kind::WideText: {
            const std::string text = UpToNul(source.text);
            if (IsSignedTarget(target))
                return static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
            return std::strtoull(text.c_str(), nullptr, 10);
        }
        default: return 0;
    }
}

double FloatValue(const Source& source, bool single) {
    switch (source.kind) {
        case Kind::Bool: return static_cast<std::int8_t>(source.boolByte);
        case Kind::Signed:
            return single ? static_cast<double>(static_cast<float>(source.s)) : static_cast<double>(source.s);
        case Kind::Unsigned:
            return single ? static_cast<double>(static_cast<float>(source.u)) : static_cast<double>(source.u);
        case Kind::Float:
        case Kind::Complex: return source.re;
        case Kind::Text:
        case Kind::WideText: {
            const std::string text = UpToNul(source.text);
            return single ? static_cast<double>(std::strtof(text.c_str(), nullptr))
                          : std::strtod(text.c_str(), nullptr);
        }
        default: return 0.0;
    }
}

// --- texts ---------------------------------------------------------------------------------------

std::string Printed(const char* format, double value) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof(buffer), format, value);
    if (n < 0)
        return std::string();
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buffer) - 1));
}

// The decimal digits of an integer, a minus sign in front when negative.
template <class T>
std::string PrintedInteger(T value) {
    char buffer[24];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::string();
}

std::string IntegerText(std::uint8_t row, const Source& source) {
    switch (static_cast<TypeId>(row)) {
        case TypeId::SINT: return PrintedInteger(static_cast<signed char>(source.s));
        case TypeId::INT: return PrintedInteger(static_cast<short>(source.s));
        case TypeId::DINT: return PrintedInteger(static_cast<int>(source.s));
        case TypeId::LINT: return PrintedInteger(static_cast<long long>(source.s));
        case TypeId::USINT: return PrintedInteger(static_cast<unsigned char>(source.u));
        case TypeId::UINT: return PrintedInteger(static_cast<unsigned short>(source.u));
        case TypeId::UDINT: return PrintedInteger(static_cast<unsigned>(source.u));
        default: return PrintedInteger(static_cast<unsigned long long>(source.u));
    }
}

std::string TextOf(std::uint8_t row, const Source& source) {
    switch (source.kind) {
        case Kind::Bool: return source.boolByte != 0 ? "true" : "false";
        case Kind::Signed:
        case Kind::Unsigned: return IntegerText(row, source);
        case Kind::Float: return Printed(source.single ? "%.9g" : "%.15g", source.re);
        case Kind::Complex: {
            const char* format = source.single ? "%.9g" : "%.15g";
            return "(" + Printed(format, source.re) + ", " + Printed(format, source.im) + ")";
        }
        case Kind::Text:
        case Kind::WideText: return source.text;
        default: {
            if (source.byteCount == 0)
                return std::string();
            std::string text(4 * ((static_cast<std::size_t>(source.byteCount) + 2) / 3), '\0');
            const std::size_t n = Base64Encode(source.bytes, source.byteCount, text.data(), text.size());
            text.resize(n);
            return text;
        }
    }
}

// --- the kernel ------------------------------------------------------------------------------------

Result Convert(std::uint8_t row, std::uint8_t target, Object* sourceObject, Object* destinationObject) {
    const Object* src = Object::Deref(sourceObject);
    Object* dst = Object::Deref(destinationObject);
    if (dst == nullptr || src == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    const auto to = static_cast<TypeId>(target);
    if ((row == 14 || row == 15) && (to == TypeId::COMPLEX || to == TypeId::LCOMPLEX))
        return Result::FromCode(ErrorCode::ServiceNotSupported);
    if (src == dst && row == target && (row == 14 || row == 15))
        return Result();  // a text into itself
    Source source;
    if (const std::uint32_t code = ReadSource(row, *src, target, source); code != 0)
        return Result::FromCode(code);

    if (source.kind == Kind::Bytes && to != TypeId::STRING && to != TypeId::WSTRING) {
        // Leading bytes of the data as a value of the target (a BOOL as stored).
        Object::SetScalarBytes(*dst, to, source.bytes, nullptr);
        return Result();
    }
    switch (to) {
        case TypeId::BOOL: {
            std::uint8_t value;
            switch (source.kind) {
                case Kind::Bool: value = source.boolByte; break;
                case Kind::Signed: value = source.s != 0; break;
                case Kind::Unsigned: value = source.u != 0; break;
                case Kind::Float: value = source.re != 0.0; break;
                case Kind::Complex: value = source.re != 0.0 || source.im != 0.0; break;
                default: value = ParseBoolFalse(source.text) ? 0 : 1; break;
            }
            return Object::SetBoolByte(*dst, value, nullptr);
        }
        case TypeId::REAL: return Object::SetReal(*dst, static_cast<float>(FloatValue(source, true)), nullptr);
        case TypeId::LREAL: return Object::SetLreal(*dst, FloatValue(source, false), nullptr);
        case TypeId::COMPLEX: {
            const float value[2] = {static_cast<float>(FloatValue(source, true)),
                                    source.kind == Kind::Complex ? static_cast<float>(source.im) : 0.0f};
            return Object::SetComplex(*dst, value, nullptr);
        }
        case TypeId::LCOMPLEX: {
            const double value[2] = {FloatValue(source, false), source.kind == Kind::Complex ? source.im : 0.0};
            return Object::SetLcomplex(*dst, value, nullptr);
        }
        case TypeId::STRING: {
            const std::string text = TextOf(row, source);
            StringHolder holder = StringHolder::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()));
            return Object::SetString(*dst, holder, nullptr);
        }
        case TypeId::WSTRING: {
            std::u16string wide;
            if (source.kind == Kind::WideText)
                wide = source.wide;
            else {
                const std::string text = TextOf(row, source);
                Utf8ToUtf16(text.data(), text.size(), wide);
            }
            WstringHolder holder = WstringHolder::FromUnits(wide.data(), static_cast<std::uint32_t>(wide.size()));
            return Object::SetWstring(*dst, holder, nullptr);
        }
        default: {
            const std::uint64_t bits = IntegerBits(source, to);
            Object::SetScalarBytes(*dst, to, &bits, nullptr);  // low bytes: little-endian
            return Result();
        }
    }
}

template <int Row, int Target>
Result ConversionKernelCell(Object* source, Object* destination, Object*) {
    try {
        return Convert(Row, Target, source, destination);
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
}

template <int Row, int Target>
Result VariadicConversionCell(std::uint32_t count, Object* objects, CallContext*) {
    if (count != 2 || objects == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (objects[1].IsConst())
        return Result::FromCode(ErrorCode::AccessNotPermitted);
    return ConversionKernelCell<Row, Target>(&objects[0], &objects[1], nullptr);
}

// --- table construction -----------------------------------------------------------------------------

template <int Row, std::size_t Column>
constexpr OperatorKernel KernelCell() {
    constexpr int index = static_cast<int>(Column);
    if constexpr (Column >= 25 && Column <= 39)
        return &ConversionKernelCell<Row, index - 24>;
    else if constexpr (OperatorKernels::kKernelSupported<Row>(index))
        return &OperatorKernels::BinaryKernel<Row, index>;
    else
        return &OperatorKernels::NotSupportedKernel<Row, index>;
}

template <int Row, std::size_t Column>
constexpr VariadicOperator OperatorCell() {
    constexpr int index = static_cast<int>(Column);
    if constexpr (Column >= 25 && Column <= 39)
        return &VariadicConversionCell<Row, index - 24>;
    else if constexpr (Column <= 44)
        return &OperatorKernels::OperatorEntry<Row, index>;
    else
        return &OperatorKernels::ReductionEntry<Row, index>;
}

template <int Row, std::size_t... C>
constexpr std::array<OperatorKernel, kOperatorKernelCount> KernelRow(std::index_sequence<C...>) {
    return {KernelCell<Row, C>()...};
}

template <int Row, std::size_t... C>
constexpr std::array<VariadicOperator, kVariadicOperatorCount> OperatorRow(std::index_sequence<C...>) {
    return {OperatorCell<Row, C>()...};
}

template <int Row, std::size_t... C>
constexpr std::array<OperatorKernel, 16> ConversionKernelRow(std::index_sequence<C...>) {
    return {(C == 0 ? nullptr : KernelCell<Row, C + 24>())...};
}

template <int Row, std::size_t... C>
constexpr std::array<VariadicOperator, 16> ConversionOperatorRow(std::index_sequence<C...>) {
    return {(C == 0 ? nullptr : OperatorCell<Row, C + 24>())...};
}

template <std::size_t... R>
constexpr OperatorKernelTable MakeKernelTable(std::index_sequence<R...>) {
    return {KernelRow<static_cast<int>(R)>(std::make_index_sequence<kOperatorKernelCount>())...};
}

template <std::size_t... R>
constexpr VariadicOperatorTable MakeOperatorTable(std::index_sequence<R...>) {
    return {OperatorRow<static_cast<int>(R)>(std::make_index_sequence<kVariadicOperatorCount>())...};
}

template <std::size_t... R>
constexpr ConversionKernelTable MakeConversionKernelTable(std::index_sequence<R...>) {
    return {ConversionKernelRow<static_cast<int>(R)>(std::make_index_sequence<16>())...};
}

template <std::size_t... R>
constexpr VariadicConversionTable MakeVariadicConversionTable(std::index_sequence<R...>) {
    return {ConversionOperatorRow<static_cast<int>(R)>(std::make_index_sequence<16>())...};
}

}  // namespace

const OperatorKernelTable kOperatorKernelTable = MakeKernelTable(std::make_index_sequence<16>());
const VariadicOperatorTable kVariadicOperatorTable = MakeOperatorTable(std::make_index_sequence<16>());
const ConversionKernelTable kConversionKernelTable = MakeConversionKernelTable(std::make_index_sequence<16>());
const VariadicConversionTable kVariadicConversionTable = MakeVariadicConversionTable(std::make_index_sequence<16>());

}  // namespace QvMeasSrv
