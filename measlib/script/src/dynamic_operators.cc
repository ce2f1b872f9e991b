// Operators whose operand types are known only when they run (an element
// of a list or collection, a variable without a type, the result of an
// untyped function): the operands are promoted to their common type then,
// by the same rules the compiler applies to two known types.
#include <array>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/operator_tables.h"
#include "storage_internal.h"

namespace QvMeasSrv {

// The conversion of any value to a basic type, as the compiler emits it for
// a value of unknown type.
VariadicOperator DynamicConversionTo(std::uint8_t type) noexcept {
    static constexpr std::array<VariadicOperator, 16> kTo = {nullptr,
                                                             &Builtins::ToBool,
                                                             &Builtins::ToSint,
                                                             &Builtins::ToInt,
                                                             &Builtins::ToDint,
                                                             &Builtins::ToLint,
                                                             &Builtins::ToUsint,
                                                             &Builtins::ToUint,
                                                             &Builtins::ToUdint,
                                                             &Builtins::ToUlint,
                                                             &Builtins::ToReal,
                                                             &Builtins::ToLreal,
                                                             &Builtins::ToComplex,
                                                             &Builtins::ToLcomplex,
                                                             &Builtins::ToString,
                                                             &Builtins::ToWstring};
    return type < kTo.size() ? kTo[type] : nullptr;
}

namespace {

constexpr std::uint32_t kDynamicBinaryCount = 22;

// STRING or WSTRING when `value` holds a text, else 0.
std::uint8_t RunTimeTextType(const Object& value) noexcept {
    const Object* held = Object::Deref(&value);
    const std::uint8_t type = held != nullptr ? held->GetTypeId() : 0;
    return type == static_cast<std::uint8_t>(TypeId::STRING) || type == static_cast<std::uint8_t>(TypeId::WSTRING)
               ? type
               : 0;
}

// `value` as a value of `type` in `out`; `value` itself when it is one.
Result DynamicOperand(Object& value, std::uint8_t from, std::uint8_t type, Object& out, CallContext* context,
                      Object*& operand) {
    if (from == type) {
        operand = &value;
        return Result();
    }
    QV_TRY(ConvertToBasicType(value, type, out, context));
    operand = &out;
    return Result();
}

// Binary operator `Index`; `Fallback` is the type the compiler chose from
// what it knew, taken when an operand is not a plain scalar.
template <int Index, int Fallback>
Result DynamicBinary(std::uint32_t count, Object* objects, CallContext* context) {
    if (count != 3 || objects == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    const std::uint8_t left = RunTimeScalarType(objects[0]);
    const std::uint8_t right = RunTimeScalarType(objects[1]);
    std::uint8_t type;
    if (left != 0 && right != 0) {
        type = static_cast<std::uint8_t>(
            CommonTypeId(PromoteTypeId(static_cast<TypeId>(left)), PromoteTypeId(static_cast<TypeId>(right))));
    } else if constexpr (Index == 0 || Index == 1) {
        // Equality of values that are not plain scalars (null, instances,
        // collections): the same kind and the same contents.
        const bool equal = Object::Equals(*Object::Deref(&objects[0]), *Object::Deref(&objects[1]));
        return Object::SetBool(objects[2], Index == 0 ? equal : !equal, nullptr);
    } else if (const std::uint8_t leftText = RunTimeTextType(objects[0]), rightText = RunTimeTextType(objects[1]);
               leftText != 0 || rightText != 0) {
        // A text operand: the operator runs in the row the compiler takes
        // for a text of known type, never as a number read from the text.
        type = static_cast<std::uint8_t>(CommonTypeId(static_cast<TypeId>(left != 0 ? left : leftText),
                                                      static_cast<TypeId>(right != 0 ? right : rightText)));
    } else {
        type = Fallback >= 1 && Fallback <= 15 ? Fallback : static_cast<std::uint8_t>(TypeId::LINT);
    }
    if (type < 1 || type > 15)
        return Result::FromCode(ErrorCode::ServiceNotSupported);
    Object converted[2];
    Object* operands[2] = {nullptr, nullptr};
    QV_TRY(DynamicOperand(objects[0], left, type, converted[0], context, operands[0]));
    QV_TRY(DynamicOperand(objects[1], right, type, converted[1], context, operands[1]));
    Object call[3];
    Object::Assign(call[0], *Object::Deref(operands[0]));
    Object::Assign(call[1], *Object::Deref(operands[1]));
    Object::SetScalarBytes(call[2], static_cast<TypeId>(type), nullptr, nullptr);
    QV_TRY(GetVariadicOperators(type)[Index](3, call, context));
    objects[2] = std::move(call[2]);
    return Result();
}

// Unary operator `Index` (not, neg, ineg; increment and decrement in place)
// in the row of the operand's type when it runs.
template <int Index>
Result DynamicUnary(std::uint32_t count, Object* objects, CallContext* context) {
    if (count != 2 || objects == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    const std::uint8_t type = RunTimeScalarType(objects[0]);
    return GetVariadicOperators(type)[Index](count, objects, context);
}

template <int Index, std::size_t... F>
constexpr std::array<VariadicOperator, 16> DynamicBinaryRow(std::index_sequence<F...>) {
    return {&DynamicBinary<Index, static_cast<int>(F)>...};
}

template <std::size_t... I>
constexpr std::array<std::array<VariadicOperator, 16>, kDynamicBinaryCount> DynamicBinaryTable(
    std::index_sequence<I...>) {
    return {DynamicBinaryRow<static_cast<int>(I)>(std::make_index_sequence<16>())...};
}

const std::array<std::array<VariadicOperator, 16>, kDynamicBinaryCount> kDynamicBinaryTable =
    DynamicBinaryTable(std::make_index_sequence<kDynamicBinaryCount>());

}  // namespace

std::uint8_t RunTimeScalarType(const Object& value) noexcept {
    const Object* held = Object::Deref(&value);
    if (held == nullptr)
        return 0;
    // What most operands are, told by their manager alone: a plain scalar,
    // null, an instance, a bound method or a class (no element type).
    const StorageManager manager = held->Manager();
    if (const std::uint8_t type = ScriptDetail::PlainScalarType(manager))
        return type;
    if (manager == &EmptyManager || ScriptDetail::HeldKindOf(manager) >= ScriptDetail::HeldKind::SharedInstance)
        return 0;
    if (!held->IsScalar())
        return 0;
    const std::uint8_t type = held->GetElementTypeId();
    return type >= 1 && type <= 15 ? type : 0;
}

Result ConvertToBasicType(const Object& value, std::uint8_t type, Object& out, CallContext* context) {
    const std::uint8_t from = RunTimeScalarType(value);
    VariadicOperator conversion = from != 0 ? GetVariadicConversion(from, type) : DynamicConversionTo(type);
    if (conversion == nullptr || type < 1 || type > 15)
        return Result::FromCode(ErrorCode::Mismatch);
    Object pair[2];
    Object::Assign(pair[0], *Object::Deref(&value));
    Object::SetScalarBytes(pair[1], static_cast<TypeId>(type), nullptr, nullptr);
    QV_TRY(conversion(2, pair, context));
    out = std::move(pair[1]);
    return Result();
}

VariadicOperator GetDynamicBinaryOperator(std::uint32_t index, std::uint8_t fallback) noexcept {
    if (index >= kDynamicBinaryCount)
        return nullptr;
    return kDynamicBinaryTable[index][fallback > 15 ? 0 : fallback];
}

VariadicOperator GetDynamicUnaryOperator(std::uint32_t index) noexcept {
    switch (index) {
        case 22: return &DynamicUnary<22>;
        case 23: return &DynamicUnary<23>;
        case 24: return &DynamicUnary<24>;
        case 41: return &DynamicUnary<41>;
        case 42: return &DynamicUnary<42>;
        default: return nullptr;
    }
}

}  // namespace QvMeasSrv
