// Operators whose operand types are known only when they run (an element
// of a list or collection, a variable without a type, the result of an
// untyped function): the operands are promoted to their common type then,
// by the same rules the compiler applies to two known types.
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/operator_names.h"
#include "measlib/script/operator_tables.h"
#include "operator_failures.h"
#include "storage_internal.h"
#include "text_compare_internal.h"

namespace QvMeasSrv {

namespace {

template <std::uint8_t Target>
Result ConvertInto(std::uint32_t count, Object* objects, CallContext* context) {
    (void)context;
    return Builtins::ConvertIntoTypedTarget(count, objects, Target);
}

}  // namespace

// The conversion of any value to a basic type, as the compiler emits it for
// a value of unknown type that a typed target takes (a text is read as a
// text of known type is; the named conversions refuse to read a number
// from a text).
VariadicOperator DynamicConversionTo(std::uint8_t type) noexcept {
    static constexpr std::array<VariadicOperator, 16> kTo = {
        nullptr,          &ConvertInto<1>,  &ConvertInto<2>,  &ConvertInto<3>, &ConvertInto<4>,  &ConvertInto<5>,
        &ConvertInto<6>,  &ConvertInto<7>,  &ConvertInto<8>,  &ConvertInto<9>, &ConvertInto<10>, &ConvertInto<11>,
        &ConvertInto<12>, &ConvertInto<13>, &ConvertInto<14>, &ConvertInto<15>};
    return type < kTo.size() ? kTo[type] : nullptr;
}

namespace {

// The token of an operator index as a script writes it, or the name of an
// operator no token reaches (a conversion is named by its target type).
const char* OperatorToken(int index) noexcept {
    static constexpr const char* kTokens[25] = {"==", "!=",        "<",         ">",   "<=", ">=", "||", "xor", "&&",
                                                "+",  "-",         "*",         "/",   "%",  "|",  "^",  "&",   "<<",
                                                ">>", "scalarmul", "scalardiv", "dot", "!",  "-",  "~"};
    switch (index) {
        case 41: return "++";
        case 42: return "--";
        case 40: return "copydata";
        case 43: return "mininplace";
        case 44: return "maxinplace";
        default: break;
    }
    return index >= 0 && index < 25 ? kTokens[index] : "?";
}

}  // namespace

// The type of an operand as a failure names it.
std::string OperandTypeName(const Object& value) {
    const Object* held = Object::Deref(&value);
    if (held == nullptr || held->Manager() == &EmptyManager)
        return "null";
    switch (ScriptDetail::HeldKindOf(held->Manager())) {
        case ScriptDetail::HeldKind::SharedInstance: return "instance";
        case ScriptDetail::HeldKind::SharedBoundMethod: return "bound method";
        case ScriptDetail::HeldKind::SharedClass: return "class";
        default: break;
    }
    if (held->IsCallable())
        return "function";
    if (IQvMeasTypeEntry* entry = held->TypeEntry(); entry != nullptr && entry->GetEntry() != nullptr) {
        const char* name = DatatypeEntryName(entry->GetEntry());
        if (name != nullptr && *name != 0)
            return name;
    }
    // A text without a type entry of its own (one a conversion made) is
    // named by its type, not by its units' (a STRING's are SINT).
    if (const auto type = static_cast<TypeId>(held->GetTypeId()); type == TypeId::STRING || type == TypeId::WSTRING)
        return TypeIdName(type);
    return TypeIdName(static_cast<TypeId>(held->GetElementTypeId()));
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
Result DynamicBinaryIn(Object* objects, CallContext* context) {
    const std::uint8_t left = RunTimeScalarType(objects[0]);
    const std::uint8_t right = RunTimeScalarType(objects[1]);
    if constexpr (Index >= 0 && Index <= 5) {
        // Two texts of one kind are compared where they lie, as their row
        // compares them (no copies of them made).
        const Object* leftHeld = Object::Deref(&objects[0]);
        const Object* rightHeld = Object::Deref(&objects[1]);
        bool answer = false;
        if (left == 0 && right == 0 && leftHeld != nullptr && rightHeld != nullptr &&
            ScriptDetail::CompareHeldTexts(Index, leftHeld, rightHeld, answer))
            return Object::SetBool(objects[2], answer, nullptr);
    }
    const std::uint8_t leftText = left != 0 ? 0 : RunTimeTextType(objects[0]);
    const std::uint8_t rightText = right != 0 ? 0 : RunTimeTextType(objects[1]);
    std::uint8_t type;
    if (left != 0 && right != 0) {
        type = static_cast<std::uint8_t>(
            CommonTypeId(PromoteTypeId(static_cast<TypeId>(left)), PromoteTypeId(static_cast<TypeId>(right))));
    } else if ((left != 0 || leftText != 0) && (right != 0 || rightText != 0)) {
        // A text and a number or text: the operator runs in the row the
        // compiler takes for such operands of known type (comparisons of
        // texts; a number is compared as its text), never as a number read
        // from the text.
        type = static_cast<std::uint8_t>(CommonTypeId(static_cast<TypeId>(left != 0 ? left : leftText),
                                                      static_cast<TypeId>(right != 0 ? right : rightText)));
    } else if constexpr (Index == 0 || Index == 1) {
        // Equality of values that are not plain scalars (null, instances,
        // collections): the same kind and the same contents.
        const bool equal = Object::Equals(*Object::Deref(&objects[0]), *Object::Deref(&objects[1]));
        return Object::SetBool(objects[2], Index == 0 ? equal : !equal, nullptr);
    } else if (leftText != 0 || rightText != 0) {
        type = static_cast<std::uint8_t>(CommonTypeId(static_cast<TypeId>(left != 0 ? left : leftText),
                                                      static_cast<TypeId>(right != 0 ? right : rightText)));
    } else {
        type = Fallback >= 1 && Fallback <= 15 ? Fallback : static_cast<std::uint8_t>(TypeId::LINT);
    }
    if (type < 1 || type > 15)
        return Result::FromCode(ErrorCode::ServiceNotSupported);
    Object converted[2];
    Object* operands[2] = {nullptr, nullptr};
    // A refusal is named by the operator and the operands as they were,
    // not by a conversion of one of them or the converted values.
    for (int side = 0; side < 2; ++side) {
        if (Result done =
                DynamicOperand(objects[side], side == 0 ? left : right, type, converted[side], context, operands[side]);
            !done.IsOk())
            return Result::FromCode(done.Code());
    }
    Object call[3];
    Object::Assign(call[0], *Object::Deref(operands[0]));
    Object::Assign(call[1], *Object::Deref(operands[1]));
    Object::SetScalarBytes(call[2], static_cast<TypeId>(type), nullptr, nullptr);
    if (Result done = GetVariadicOperators(type)[Index](3, call, context); !done.IsOk())
        return Result::FromCode(done.Code());
    objects[2] = std::move(call[2]);
    return Result();
}

template <int Index, int Fallback>
Result DynamicBinary(std::uint32_t count, Object* objects, CallContext* context) {
    if (count != 3 || objects == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    Result done = DynamicBinaryIn<Index, Fallback>(objects, context);
    if (!done.IsOk()) [[unlikely]]
        return OperatorFailure(Index, &objects[0], &objects[1], std::move(done));
    return done;
}

// Unary operator `Index` (not, neg, ineg; increment and decrement in place)
// in the row of the operand's type when it runs.
template <int Index>
Result DynamicUnary(std::uint32_t count, Object* objects, CallContext* context) {
    if (count != 2 || objects == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    const std::uint8_t type = RunTimeScalarType(objects[0]);
    Result done = GetVariadicOperators(type)[Index](count, objects, context);
    if (!done.IsOk()) [[unlikely]]
        return OperatorFailure(Index, &objects[0], nullptr, std::move(done));
    return done;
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

Result OperatorFailure(int index, const Object* left, const Object* right, Result failed) {
    if (failed.IsOk() || !failed.Message().empty() || left == nullptr)
        return failed;
    const std::uint32_t code = failed.Code();
    const char* reason = nullptr;
    if (code == ErrorCode::ServiceNotSupported)
        reason = right != nullptr ? "not defined for these operand types" : "not defined for this operand type";
    else if (code == ErrorCode::InvalidParameter && (index == 12 || index == 13 || index == 20))
        reason = "division by zero";
    else if (code == ErrorCode::Mismatch)
        reason = "the operands do not match";
    std::string other;
    if (reason == nullptr) {
        // Any other refusal: the text of its code.
        const char* codeText = ErrorCodeText(code);
        if (codeText == nullptr || *codeText == 0)
            return failed;
        other = codeText;
        if (!other.empty())
            other[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(other[0])));
        reason = other.c_str();
    }
    const bool conversion = index >= 25 && index < 40;
    // Conversions 25..39 are those to the type ids 1..15, named as their
    // functions are (TO_BYTE the conversion to USINT).
    std::string text =
        conversion ? std::string("Conversion ") + GetUnaryOperatorName(static_cast<std::uint32_t>(index - 22)) + " of "
                   : std::string("Operator '") + OperatorToken(index) + "' on ";
    text += OperandTypeName(*left);
    if (right != nullptr)
        text += " and " + OperandTypeName(*right);
    text += std::string(": ") + reason + ".";
    return Result::FromCodeString(code, text);
}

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
