// The built-in functions of the script language and their registration, in
// registration order. The conversions take their names from the unary
// operator name table, where the compiler also looks them up.
#include <array>
#include <new>

#include "measlib/model/config_records.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/builtins_math.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/builtins_string.h"
#include "measlib/script/builtins_time.h"
#include "measlib/script/operator_names.h"
#include "builtin_registrations_internal.h"

namespace QvMeasSrv::ScriptDetail {

namespace {

using T = TypeId;

struct Registration {
    const char* name;  // null: the unary operator name of the conversion row
    TypeId returns;
    TypeId parameters[7];
    std::uint32_t parameterCount;
    NativeFunction function;
};

constexpr std::uint32_t kFirstConversionRow = 93;  // rows 94 to 108, counted from 1

const std::array<Registration, 121> kRegistrations = {{
    {"sin", T::LREAL, {T::LREAL}, 1, &Builtins::Sin},
    {"cos", T::LREAL, {T::LREAL}, 1, &Builtins::Cos},
    {"tan", T::LREAL, {T::LREAL}, 1, &Builtins::Tan},
    {"sinh", T::LREAL, {T::LREAL}, 1, &Builtins::Sinh},
    {"cosh", T::LREAL, {T::LREAL}, 1, &Builtins::Cosh},
    {"tanh", T::LREAL, {T::LREAL}, 1, &Builtins::Tanh},
    {"asin", T::LREAL, {T::LREAL}, 1, &Builtins::Asin},
    {"acos", T::LREAL, {T::LREAL}, 1, &Builtins::Acos},
    {"atan", T::LREAL, {T::LREAL}, 1, &Builtins::Atan},
    {"asinh", T::LREAL, {T::LREAL}, 1, &Builtins::Asinh},
    {"acosh", T::LREAL, {T::LREAL}, 1, &Builtins::Acosh},
    {"atanh", T::LREAL, {T::LREAL}, 1, &Builtins::Atanh},
    {"exp", T::LREAL, {T::LREAL}, 1, &Builtins::Exp},
    {"log", T::LREAL, {T::LREAL}, 1, &Builtins::Log},
    {"abs", T::OBJECT, {T::OBJECT}, 1, &Builtins::Abs},
    {"sqrt", T::LREAL, {T::LREAL}, 1, &Builtins::Sqrt},
    {"exp10", T::LREAL, {T::LREAL}, 1, &Builtins::Exp10},
    {"log10", T::LREAL, {T::LREAL}, 1, &Builtins::Log10},
    {"log2", T::LREAL, {T::LREAL}, 1, &Builtins::Log2},
    {"rel_error", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::RelError},
    {"abs_error", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::AbsError},
    {"complex32", T::COMPLEX, {T::REAL, T::REAL}, 2, &Builtins::Complex32},
    {"complex64", T::LCOMPLEX, {T::LREAL, T::LREAL}, 2, &Builtins::Complex64},
    {"real", T::LREAL, {T::OBJECT}, 1, &Builtins::Real},
    {"imag", T::LREAL, {T::OBJECT}, 1, &Builtins::Imag},
    {"phase", T::LREAL, {T::OBJECT}, 1, &Builtins::Phase},
    {"conj", T::OBJECT, {T::OBJECT}, 1, &Builtins::Conj},
    {"atan2", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::Atan2},
    {"hypot", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::Hypot},
    {"pow", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::Pow},
    {"fmod", T::LREAL, {T::LREAL, T::LREAL}, 2, &Builtins::Fmod},
    {"ceil", T::LREAL, {T::LREAL}, 1, &Builtins::Ceil},
    {"floor", T::LREAL, {T::LREAL}, 1, &Builtins::Floor},
    {"round", T::LREAL, {T::LREAL}, 1, &Builtins::Round},
    {"trunc", T::LREAL, {T::LREAL}, 1, &Builtins::Trunc},
    {"sign", T::LREAL, {T::LREAL}, 1, &Builtins::Sign},
    {"frac", T::LREAL, {T::LREAL}, 1, &Builtins::Frac},
    {"is_nan", T::BOOL, {T::LREAL}, 1, &Builtins::IsNan},
    {"is_inf", T::BOOL, {T::LREAL}, 1, &Builtins::IsInf},
    {"is_finite", T::BOOL, {T::LREAL}, 1, &Builtins::IsFinite},
    {"deg_to_rad", T::LREAL, {T::LREAL}, 1, &Builtins::DegToRad},
    {"rad_to_deg", T::LREAL, {T::LREAL}, 1, &Builtins::RadToDeg},
    {"lerp", T::LREAL, {T::LREAL, T::LREAL, T::LREAL}, 3, &Builtins::Lerp},
    {"clamp", T::LREAL, {T::LREAL, T::LREAL, T::LREAL}, 3, &Builtins::Clamp},
    {"map", T::LREAL, {T::LREAL, T::LREAL, T::LREAL, T::LREAL, T::LREAL}, 5, &Builtins::Map},
    {"concat_date", T::LINT, {T::LINT, T::LINT, T::LINT}, 3, &Builtins::ConcatDate},
    {"concat_tod", T::LINT, {T::LINT, T::LINT, T::LINT, T::LINT}, 4, &Builtins::ConcatTod},
    {"concat_dt", T::LINT, {T::LINT, T::LINT, T::LINT, T::LINT, T::LINT, T::LINT, T::LINT}, 7, &Builtins::ConcatDt},
    {"day_of_week", T::LINT, {T::LINT}, 1, &Builtins::DayOfWeek},
    {"year", T::LINT, {T::LINT}, 1, &Builtins::Year},
    {"month", T::LINT, {T::LINT}, 1, &Builtins::Month},
    {"day", T::LINT, {T::LINT}, 1, &Builtins::Day},
    {"hour", T::LINT, {T::LINT}, 1, &Builtins::Hour},
    {"minute", T::LINT, {T::LINT}, 1, &Builtins::Minute},
    {"second", T::LINT, {T::LINT}, 1, &Builtins::Second},
    {"millisecond", T::LINT, {T::LINT}, 1, &Builtins::Millisecond},
    {"bit_count", T::LINT, {T::LINT}, 1, &Builtins::BitCount},
    {"count_leading_zeros", T::LINT, {T::LINT}, 1, &Builtins::CountLeadingZeros},
    {"count_trailing_zeros", T::LINT, {T::LINT}, 1, &Builtins::CountTrailingZeros},
    {"regex_match", T::BOOL, {T::STRING, T::OBJECT}, 2, &Builtins::RegexMatch},
    {"regex_search", T::BOOL, {T::STRING, T::OBJECT}, 2, &Builtins::RegexSearch},
    {"regex_compile", T::OBJECT, {T::STRING}, 1, &Builtins::RegexCompile},
    {"glob_compile", T::OBJECT, {T::STRING}, 1, &Builtins::GlobCompile},
    {"glob_match", T::BOOL, {T::STRING, T::OBJECT}, 2, &Builtins::GlobMatch},
    {"guid_create", T::OBJECT, {}, 0, &Builtins::GuidCreate},
    {"guid_parse", T::OBJECT, {T::STRING}, 1, &Builtins::GuidParse},
    {"guid_string", T::STRING, {T::OBJECT}, 1, &Builtins::GuidString},
    {"timer_create", T::OBJECT, {}, 0, &Builtins::TimerCreate},
    {"timer_start", T::OBJECT, {T::OBJECT, T::OBJECT}, 2, &Builtins::TimerStart},
    {"timer_gettimeleft", T::OBJECT, {T::OBJECT}, 1, &Builtins::TimerGetTimeLeft},
    {"timer_iselapsed", T::OBJECT, {T::OBJECT}, 1, &Builtins::TimerIsElapsed},
    {"ref", T::OBJECT, {T::OBJECT}, 1, &Builtins::Ref},
    {"identity", T::OBJECT, {T::OBJECT}, 1, &Builtins::Identity},
    {"typeof", T::STRING, {T::OBJECT}, 1, &Builtins::TypeOf},
    {"type_name", T::STRING, {T::OBJECT}, 1, &Builtins::TypeOf},
    {"uuidof", T::STRING, {T::OBJECT}, 1, &Builtins::GuidString},
    {"typeidof", T::DINT, {T::OBJECT}, 1, &Builtins::TypeIdOf},
    {"sizeof", T::DINT, {T::OBJECT}, 1, &Builtins::SizeOf},
    {"alignof", T::DINT, {T::OBJECT}, 1, &Builtins::AlignOf},
    {"status_ok", T::BOOL, {T::OBJECT}, 1, &Builtins::StatusOk},
    {"status_fail", T::BOOL, {T::OBJECT}, 1, &Builtins::StatusFail},
    {"status_notfound", T::BOOL, {T::OBJECT}, 1, &Builtins::StatusNotFound},
    {"status_invalidarg", T::BOOL, {T::OBJECT}, 1, &Builtins::StatusInvalidArg},
    {"value", T::OBJECT, {T::OBJECT}, 1, &Builtins::Value},
    {"error_code", T::DINT, {T::OBJECT}, 1, &Builtins::StatusErrorCode},
    {"error_msg", T::STRING, {T::OBJECT}, 1, &Builtins::StatusErrorMessage},
    {"str_error", T::STRING, {T::OBJECT}, 1, &Builtins::StrError},
    {"str_contains", T::BOOL, {T::STRING, T::STRING}, 2, &Builtins::StrContains},
    {"str_toupper", T::STRING, {T::STRING}, 1, &Builtins::StrToUpper},
    {"str_tolower", T::STRING, {T::STRING}, 1, &Builtins::StrToLower},
    {"str_find", T::DINT, {T::STRING, T::STRING}, 2, &Builtins::StrFind},
    {"str_startswith", T::BOOL, {T::STRING, T::STRING}, 2, &Builtins::StrStartsWith},
    {"str_endswith", T::BOOL, {T::STRING, T::STRING}, 2, &Builtins::StrEndsWith},
    {nullptr /* unary name 3 */, T::BOOL, {T::OBJECT}, 1, &Builtins::ToBool},
    {nullptr /* unary name 4 */, T::SINT, {T::OBJECT}, 1, &Builtins::ToSint},
    {nullptr /* unary name 5 */, T::INT, {T::OBJECT}, 1, &Builtins::ToInt},
    {nullptr /* unary name 6 */, T::DINT, {T::OBJECT}, 1, &Builtins::ToDint},
    {nullptr /* unary name 7 */, T::LINT, {T::OBJECT}, 1, &Builtins::ToLint},
    {nullptr /* unary name 8 */, T::USINT, {T::OBJECT}, 1, &Builtins::ToUsint},
    {nullptr /* unary name 9 */, T::UINT, {T::OBJECT}, 1, &Builtins::ToUint},
    {nullptr /* unary name 10 */, T::UDINT, {T::OBJECT}, 1, &Builtins::ToUdint},
    {nullptr /* unary name 11 */, T::ULINT, {T::OBJECT}, 1, &Builtins::ToUlint},
    {nullptr /* unary name 12 */, T::REAL, {T::OBJECT}, 1, &Builtins::ToReal},
    {nullptr /* unary name 13 */, T::LREAL, {T::OBJECT}, 1, &Builtins::ToLreal},
    {nullptr /* unary name 14 */, T::COMPLEX, {T::OBJECT}, 1, &Builtins::ToComplex},
    {nullptr /* unary name 15 */, T::LCOMPLEX, {T::OBJECT}, 1, &Builtins::ToLcomplex},
    {nullptr /* unary name 16 */, T::STRING, {T::OBJECT}, 1, &Builtins::ToString},
    {nullptr /* unary name 17 */, T::WSTRING, {T::OBJECT}, 1, &Builtins::ToWstring},
    {"len", T::DINT, {T::OBJECT}, 1, &Builtins::Len},
    {"push", T::OBJECT, {T::OBJECT, T::OBJECT}, 2, &Builtins::Push},
    {"pop", T::OBJECT, {T::OBJECT}, 1, &Builtins::Pop},
    {"push_front", T::OBJECT, {T::OBJECT, T::OBJECT}, 2, &Builtins::PushFront},
    {"pop_front", T::OBJECT, {T::OBJECT}, 1, &Builtins::PopFront},
    {"pushFront", T::OBJECT, {T::OBJECT, T::OBJECT}, 2, &Builtins::PushFront},
    {"popFront", T::OBJECT, {T::OBJECT}, 1, &Builtins::PopFront},
    {"append", T::OBJECT, {T::OBJECT, T::OBJECT}, 2, &Builtins::Push},
    {"remove", T::BOOL, {T::OBJECT, T::OBJECT}, 2, &Builtins::Remove},
    {"contains", T::BOOL, {T::OBJECT, T::OBJECT}, 2, &Builtins::Contains},
    {"keys", T::OBJECT, {T::OBJECT}, 1, &Builtins::Keys},
    {"values", T::OBJECT, {T::OBJECT}, 1, &Builtins::Values},
    {"clear", T::OBJECT, {T::OBJECT}, 1, &Builtins::Clear},
}};

}  // namespace

std::uint32_t BuiltinRegistrationCount() noexcept { return static_cast<std::uint32_t>(kRegistrations.size()); }

void RegisterBuiltins(FunctionTable& table) {
    for (std::uint32_t i = 0; i < kRegistrations.size(); ++i) {
        const Registration& row = kRegistrations[i];
        const char* name = row.name != nullptr ? row.name : GetUnaryOperatorName(3 + (i - kFirstConversionRow));
        Cfg::MethodInfo info;
        info.Name = name;
        info.SetReturnType(row.returns);
        for (std::uint32_t p = 0; p < row.parameterCount; ++p)
            info.AddParamWithFlags(row.parameters[p], 0, "?");
        QvComRef<IQvMeasMethodEntry> entry = CreateMethodEntry(info);
        if (!entry)
            throw std::bad_alloc();
        const BasicStringView<char const> key(name);
        table.InsertAt(table.BucketOf(key), key, FuncInfo{row.function, entry});
    }
}

}  // namespace QvMeasSrv::ScriptDetail
