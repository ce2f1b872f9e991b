#include "measlib/model/type_ids.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace QvMeasSrv {

namespace {

struct TypeIdRow {
    std::uint32_t size;
    std::uint32_t elementSize;
    double minValue;
    double maxValue;
    const char* name;
    std::uint32_t kpwType;
    GUID guid;
    std::uint32_t rank;
};

constexpr double kInt64Bound = 9223372036854775808.0;    // 2^63
constexpr double kUInt64Bound = 18446744073709551616.0;  // 2^64
constexpr double kRealBound = 3.4028234663852886e38;
constexpr double kLRealBound = 1.7976931348623157e308;

constexpr std::array<TypeIdRow, 16> kTypeIdRows = {{
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, "OBJECT", 65, kObjectTypeGuid, 0},
    {1, 1, 0, 1, "BOOL", 33, BuiltinTypeGuid(0x30), 1},
    {1, 1, -128, 127, "SINT", 16, BuiltinTypeGuid(0x03), 2},
    {2, 2, -32768, 32767, "INT", 2, BuiltinTypeGuid(0x06), 3},
    {4, 4, -2147483648.0, 2147483647.0, "DINT", 3, BuiltinTypeGuid(0x09), 4},
    {8, 8, -kInt64Bound, kInt64Bound, "LINT", 20, BuiltinTypeGuid(0x0c), 5},
    {1, 1, 0, 255, "USINT", 17, BuiltinTypeGuid(0x02), 2},
    {2, 2, 0, 65535, "UINT", 18, BuiltinTypeGuid(0x05), 3},
    {4, 4, 0, 4294967295.0, "UDINT", 19, BuiltinTypeGuid(0x08), 4},
    {8, 8, 0, kUInt64Bound, "ULINT", 21, BuiltinTypeGuid(0x0b), 5},
    {4, 4, -kRealBound, kRealBound, "REAL", 4, BuiltinTypeGuid(0x0d), 0},
    {8, 8, -kLRealBound, kLRealBound, "LREAL", 5, BuiltinTypeGuid(0x0e), 0},
    {8, 8, -kRealBound, kRealBound, "COMPLEX", 65, kComplexTypeGuid, 0},
    {16, 16, -kLRealBound, kLRealBound, "LCOMPLEX", 65, BuiltinTypeGuid(0x44), 0},
    {0xFFFFFFFFu, 1, 0, 0, "STRING", 30, kStringTypeGuid, 0},
    {0xFFFFFFFFu, 2, 0, 0, "WSTRING", 31, kWStringTypeGuid, 0},
}};

constexpr TypeIdRow kNoneRow = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, "OBJECT", 0, kZeroGuid, 0};

const TypeIdRow& RowOf(TypeId type) noexcept {
    const auto index = static_cast<std::uint8_t>(type);
    return index < kTypeIdRows.size() ? kTypeIdRows[index] : kNoneRow;
}

// --- GUID table ----------------------------------------------------------------------

struct GuidRow {
    GUID guid;
    const char* name;
    TypeId type;
};

// Rows of the built-in family, by code byte (codes without a row map to "").
struct FamilyRow {
    std::uint8_t code;
    const char* name;
    TypeId type;
};

constexpr FamilyRow kFamilyRows[] = {
    {0x01, "BYTE", TypeId::USINT},          {0x02, "USINT", TypeId::USINT},       {0x03, "SINT", TypeId::SINT},
    {0x04, "WORD", TypeId::UINT},           {0x05, "UINT", TypeId::UINT},         {0x06, "INT", TypeId::INT},
    {0x07, "DWORD", TypeId::UDINT},         {0x08, "UDINT", TypeId::UDINT},       {0x09, "DINT", TypeId::DINT},
    {0x0a, "LWORD", TypeId::ULINT},         {0x0b, "ULINT", TypeId::ULINT},       {0x0c, "LINT", TypeId::LINT},
    {0x0d, "REAL", TypeId::REAL},           {0x0e, "LREAL", TypeId::LREAL},       {0x0f, "OQVID", TypeId::UDINT},
    {0x10, "BIT", TypeId::OBJECT},          {0x11, "BIT2", TypeId::OBJECT},       {0x12, "BIT3", TypeId::OBJECT},
    {0x13, "BIT4", TypeId::OBJECT},         {0x14, "BIT5", TypeId::OBJECT},       {0x15, "BIT6", TypeId::OBJECT},
    {0x16, "BIT7", TypeId::OBJECT},         {0x17, "BIT8", TypeId::USINT},        {0x18, "PVOID", TypeId::OBJECT},
    {0x19, "HRESULT", TypeId::DINT},        {0x1a, "PCCH", TypeId::OBJECT},       {0x21, "GUID", TypeId::OBJECT},
    {0x24, "CLSID", TypeId::OBJECT},        {0x25, "IID", TypeId::OBJECT},        {0x30, "BOOL", TypeId::BOOL},
    {0x31, "BITARR4", TypeId::OBJECT},      {0x32, "BITARR8", TypeId::USINT},     {0x33, "BITARR16", TypeId::UINT},
    {0x34, "BITARR32", TypeId::UDINT},      {0x44, "LCOMPLEX", TypeId::LCOMPLEX}, {0x46, "FILETIME", TypeId::LINT},
    {0x47, "DCTIME", TypeId::LINT},         {0x48, "TIME", TypeId::UDINT},        {0x49, "DATE", TypeId::UDINT},
    {0x4a, "TOD", TypeId::UDINT},           {0x4b, "TIME_OF_DAY", TypeId::UDINT}, {0x4c, "DT", TypeId::UDINT},
    {0x4d, "DATE_AND_TIME", TypeId::UDINT}, {0x4e, "LTIME", TypeId::LINT},        {0x52, "LDATE", TypeId::LINT},
    {0x53, "LTOD", TypeId::LINT},           {0x54, "LDT", TypeId::LINT},          {0x55, "LTIME_OF_DAY", TypeId::LINT},
    {0x56, "LDATE_AND_TIME", TypeId::LINT},
};

// Code byte to row of kFamilyRows (+1; 0 for no row).
constexpr std::array<std::uint8_t, 256> kFamilyIndex = [] {
    std::array<std::uint8_t, 256> index{};
    for (std::size_t i = 0; i < std::size(kFamilyRows); ++i)
        index[kFamilyRows[i].code] = static_cast<std::uint8_t>(i + 1);
    return index;
}();

constexpr GuidRow kOwnGuidRows[] = {
    {kStringTypeGuid, "STRING", TypeId::STRING},
    {kWStringTypeGuid, "WSTRING", TypeId::WSTRING},
    {kBool32TypeGuid, "BOOL32", TypeId::DINT},
    {kComplexTypeGuid, "COMPLEX", TypeId::COMPLEX},
    {kObjectTypeGuid, "OBJECT", TypeId::OBJECT},
    {kListTypeGuid, "LIST", TypeId::OBJECT},
    {kMapTypeGuid, "MAP", TypeId::OBJECT},
    {kDictTypeGuid, "DICT", TypeId::OBJECT},
    {kRegexTypeGuid, "REGEX", TypeId::OBJECT},
    {kTimerTypeGuid, "TIMER", TypeId::OBJECT},
    {kInterfaceTypeGuid, "INTERFACE", TypeId::OBJECT},
    {kStatusTypeGuid, "STATUS", TypeId::OBJECT},
    {kCallableTypeGuid, "CALLABLE", TypeId::OBJECT},
};

// Finds the row of a GUID: a family row, one of the own rows, or none.
bool FindGuidRow(const GUID& guid, const char*& name, TypeId& type) noexcept {
    if (IsBuiltinFamilyGuid(guid)) {
        const std::uint8_t row = kFamilyIndex[guid.Data4[7]];
        if (row == 0)
            return false;
        name = kFamilyRows[row - 1].name;
        type = kFamilyRows[row - 1].type;
        return true;
    }
    for (const GuidRow& row : kOwnGuidRows) {
        if (std::memcmp(&row.guid, &guid, sizeof(GUID)) == 0) {
            name = row.name;
            type = row.type;
            return true;
        }
    }
    return false;
}

// --- accepted names ------------------------------------------------------------------

struct NameRow {
    std::string_view name;
    GUID guid;
};

constexpr GUID F(std::uint8_t code) { return BuiltinTypeGuid(code); }

constexpr NameRow kAcceptedNames[] = {
    {"BYTE", F(0x01)},
    {"byte", F(0x01)},
    {"USINT", F(0x02)},
    {"UINT8", F(0x02)},
    {"uchar", F(0x02)},
    {"unsigned char", F(0x02)},
    {"uint8", F(0x02)},
    {"uint8_t", F(0x02)},
    {"UCHAR", F(0x02)},
    {"SINT", F(0x03)},
    {"CHAR", F(0x03)},
    {"INT8", F(0x03)},
    {"char", F(0x03)},
    {"int8", F(0x03)},
    {"int8_t", F(0x03)},
    {"char8_t", F(0x03)},
    {"signed char", F(0x03)},
    {"WORD", F(0x04)},
    {"word", F(0x04)},
    {"UINT", F(0x05)},
    {"UINT16", F(0x05)},
    {"ushort", F(0x05)},
    {"unsigned short", F(0x05)},
    {"uint16", F(0x05)},
    {"USHORT", F(0x05)},
    {"INT", F(0x06)},
    {"WCHAR", F(0x06)},
    {"INT16", F(0x06)},
    {"SHORT", F(0x06)},
    {"short", F(0x06)},
    {"int16", F(0x06)},
    {"int16_t", F(0x06)},
    {"char16_t", F(0x06)},
    {"DWORD", F(0x07)},
    {"dword", F(0x07)},
    {"UDINT", F(0x08)},
    {"UINT32", F(0x08)},
    {"uint", F(0x08)},
    {"unsigned", F(0x08)},
    {"unsigned int", F(0x08)},
    {"uint32", F(0x08)},
    {"ULONG", F(0x08)},
    {"unsigned long", F(0x08)},
    {"DINT", F(0x09)},
    {"INT32", F(0x09)},
    {"int", F(0x09)},
    {"int32", F(0x09)},
    {"long", F(0x09)},
    {"LONG", F(0x09)},
    {"LWORD", F(0x0a)},
    {"lword", F(0x0a)},
    {"ULINT", F(0x0b)},
    {"UINT64", F(0x0b)},
    {"unsigned long long", F(0x0b)},
    {"uint64", F(0x0b)},
    {"ULONGLONG", F(0x0b)},
    {"LINT", F(0x0c)},
    {"INT64", F(0x0c)},
    {"long long", F(0x0c)},
    {"int64", F(0x0c)},
    {"LONGLONG", F(0x0c)},
    {"__int64", F(0x0c)},
    {"REAL", F(0x0d)},
    {"FLOAT", F(0x0d)},
    {"float", F(0x0d)},
    {"real32", F(0x0d)},
    {"REAL32", F(0x0d)},
    {"LREAL", F(0x0e)},
    {"DOUBLE", F(0x0e)},
    {"double", F(0x0e)},
    {"real64", F(0x0e)},
    {"REAL64", F(0x0e)},
    {"OQVID", F(0x0f)},
    {"BIT", F(0x10)},
    {"BIT1", F(0x10)},
    {"BIT2", F(0x11)},
    {"BIT3", F(0x12)},
    {"BIT4", F(0x13)},
    {"BIT5", F(0x14)},
    {"BIT6", F(0x15)},
    {"BIT7", F(0x16)},
    {"HRESULT", F(0x19)},
    {"GUID", F(0x21)},
    {"CLSID", F(0x24)},
    {"IID", F(0x25)},
    {"BOOL", F(0x30)},
    {"bool", F(0x30)},
    {"BOOLEAN", F(0x30)},
    {"boolean", F(0x30)},
    {"BITARR4", F(0x31)},
    {"BITARR8", F(0x32)},
    {"BITARR16", F(0x33)},
    {"BITARR32", F(0x34)},
    {"LCOMPLEX", F(0x44)},
    {"lcomplex", F(0x44)},
    {"complex64", F(0x44)},
    {"dcomplex", F(0x44)},
    {"FILETIME", F(0x46)},
    {"DCTIME", F(0x47)},
    {"TIME", F(0x48)},
    {"DATE", F(0x49)},
    {"TOD", F(0x4a)},
    {"TIME_OF_DAY", F(0x4b)},
    {"DT", F(0x4c)},
    {"DATE_AND_TIME", F(0x4d)},
    {"LTIME", F(0x4e)},
    {"LDATE", F(0x52)},
    {"LTOD", F(0x53)},
    {"LDT", F(0x54)},
    {"LTIME_OF_DAY", F(0x55)},
    {"LDATE_AND_TIME", F(0x56)},
    {"STRING", kStringTypeGuid},
    {"string", kStringTypeGuid},
    {"WSTRING", kWStringTypeGuid},
    {"wstring", kWStringTypeGuid},
    {"BOOL32", kBool32TypeGuid},
    {"COMPLEX", kComplexTypeGuid},
    {"complex", kComplexTypeGuid},
    {"complex32", kComplexTypeGuid},
    {"scomplex", kComplexTypeGuid},
    {"OBJECT", kObjectTypeGuid},
    {"LIST", kListTypeGuid},
    {"MAP", kMapTypeGuid},
    {"DICT", kDictTypeGuid},
    {"REGEX", kRegexTypeGuid},
    {"TIMER", kTimerTypeGuid},
    {"INTERFACE", kInterfaceTypeGuid},
    {"STATUS", kStatusTypeGuid},
    {"CALLABLE", kCallableTypeGuid},
};

// Sorted by length, then bytes, so that a look-up is one binary search that
// compares lengths before bytes.
constexpr bool NameLess(const NameRow& a, const NameRow& b) {
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.name < b.name;
}

constexpr auto kSortedNames = [] {
    std::array<NameRow, std::size(kAcceptedNames)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = kAcceptedNames[i];
    std::sort(rows.begin(), rows.end(), NameLess);
    return rows;
}();

static_assert(
    [] {
        for (std::size_t i = 1; i < kSortedNames.size(); ++i)
            if (!NameLess(kSortedNames[i - 1], kSortedNames[i]))
                return false;
        return true;
    }(),
    "accepted type names must be distinct");

}  // namespace

// --- TypeId tables ---------------------------------------------------------------------

std::uint32_t TypeIdSize(TypeId type) noexcept { return RowOf(type).size; }
std::uint32_t TypeIdElementSize(TypeId type) noexcept { return RowOf(type).elementSize; }
double TypeIdMinValue(TypeId type) noexcept { return RowOf(type).minValue; }
double TypeIdMaxValue(TypeId type) noexcept { return RowOf(type).maxValue; }
const char* TypeIdName(TypeId type) noexcept { return RowOf(type).name; }
std::uint32_t TypeIdIntegerRank(TypeId type) noexcept { return RowOf(type).rank; }

bool IsIntegerTypeId(TypeId type) noexcept {
    const auto v = static_cast<std::uint8_t>(type);
    return v >= 2 && v <= 9;
}
bool IsSignedIntegerTypeId(TypeId type) noexcept {
    const auto v = static_cast<std::uint8_t>(type);
    return v >= 2 && v <= 5;
}
bool IsUnsignedIntegerTypeId(TypeId type) noexcept {
    const auto v = static_cast<std::uint8_t>(type);
    return v >= 6 && v <= 9;
}
bool IsFloatTypeId(TypeId type) noexcept { return type == TypeId::REAL || type == TypeId::LREAL; }
bool IsComplexTypeId(TypeId type) noexcept { return type == TypeId::COMPLEX || type == TypeId::LCOMPLEX; }
bool IsStringTypeId(TypeId type) noexcept { return type == TypeId::STRING || type == TypeId::WSTRING; }
bool IsValidTypeId(TypeId type) noexcept {
    const auto v = static_cast<std::uint8_t>(type);
    return v >= 1 && v <= 15;
}

TypeId PromoteTypeId(TypeId type) noexcept {
    switch (type) {
        case TypeId::SINT:
        case TypeId::INT:
        case TypeId::USINT:
        case TypeId::UINT: return TypeId::DINT;
        default: return type;
    }
}

TypeId CommonTypeId(TypeId a, TypeId b) noexcept {
    if (a == TypeId::None || b == TypeId::None)
        return TypeId::None;
    if (a == TypeId::OBJECT || b == TypeId::OBJECT)
        return TypeId::OBJECT;
    for (TypeId wide :
         {TypeId::STRING, TypeId::WSTRING, TypeId::LCOMPLEX, TypeId::LREAL, TypeId::COMPLEX, TypeId::REAL}) {
        if (a == wide || b == wide)
            return wide;
    }
    const TypeId pa = PromoteTypeId(a);
    const TypeId pb = PromoteTypeId(b);
    if (pa == pb)
        return pa;
    const std::uint32_t ra = TypeIdIntegerRank(pa);
    const std::uint32_t rb = TypeIdIntegerRank(pb);
    const bool sa = IsSignedIntegerTypeId(pa);
    const bool sb = IsSignedIntegerTypeId(pb);
    if (sa && sb)
        return ra >= rb ? pa : pb;
    if (sa != sb) {
        const TypeId signedType = sa ? pa : pb;
        const TypeId unsignedType = sa ? pb : pa;
        return TypeIdIntegerRank(unsignedType) > TypeIdIntegerRank(signedType) ? unsignedType : signedType;
    }
    return ra >= rb ? pa : pb;
}

TypeId TypeIdFromByte(std::uint8_t value) noexcept { return static_cast<TypeId>(value); }

GUID TypeIdToGuid(TypeId type) noexcept { return RowOf(type).guid; }
std::uint32_t TypeIdToKpwType(TypeId type) noexcept { return RowOf(type).kpwType; }

TypeId KpwTypeToTypeId(std::uint32_t kpwType) noexcept {
    switch (kpwType) {
        case KpwType::Int16: return TypeId::INT;
        case KpwType::Int32: return TypeId::DINT;
        case KpwType::Real32: return TypeId::REAL;
        case KpwType::Real64:
        case KpwType::Real80: return TypeId::LREAL;
        case KpwType::Int8: return TypeId::SINT;
        case KpwType::UInt8: return TypeId::USINT;
        case KpwType::UInt16: return TypeId::UINT;
        case KpwType::UInt32: return TypeId::UDINT;
        case KpwType::Int64: return TypeId::LINT;
        case KpwType::UInt64: return TypeId::ULINT;
        case KpwType::String: return TypeId::STRING;
        case KpwType::WString: return TypeId::WSTRING;
        case KpwType::Bit: return TypeId::BOOL;
        case KpwType::BigType: return TypeId::OBJECT;
        default: return TypeId::None;
    }
}

GUID KpwTypeToGuid(std::uint32_t kpwType) noexcept { return TypeIdToGuid(KpwTypeToTypeId(kpwType)); }
const char* KpwTypeName(std::uint32_t kpwType) noexcept { return TypeIdName(KpwTypeToTypeId(kpwType)); }

// --- names and GUIDs ---------------------------------------------------------------------

GUID ParseTypeGuid(const char* name, std::uint32_t length) noexcept {
    if (name == nullptr || length == 0)
        return kZeroGuid;
    const std::string_view key(name, length);
    const NameRow probe{key, kZeroGuid};
    const auto it = std::lower_bound(kSortedNames.begin(), kSortedNames.end(), probe, NameLess);
    if (it != kSortedNames.end() && it->name == key)
        return it->guid;
    if (length >= 7 && std::memcmp(name, "STRING", 6) == 0)
        return kStringTypeGuid;
    if (length >= 8 && std::memcmp(name, "WSTRING", 7) == 0)
        return kWStringTypeGuid;
    return kZeroGuid;
}

GUID TypeGuidFromName(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0')
        return kZeroGuid;
    const std::size_t length = std::strlen(name);
    if (length > 0xFFFFFFFFu)
        return kZeroGuid;
    return ParseTypeGuid(name, static_cast<std::uint32_t>(length));
}

const char* TypeGuidName(const GUID& guid) noexcept {
    const char* name = "";
    TypeId type = TypeId::None;
    return FindGuidRow(guid, name, type) ? name : "";
}

TypeId TypeGuidToTypeId(const GUID& guid) noexcept {
    if (guid == kZeroGuid)
        return TypeId::None;
    const char* name = "";
    TypeId type = TypeId::OBJECT;
    return FindGuidRow(guid, name, type) ? type : TypeId::OBJECT;
}

std::uint32_t TypeGuidToKpwType(const GUID& guid) noexcept { return TypeIdToKpwType(TypeGuidToTypeId(guid)); }

TypeId TypeIdFromName(const char* name, std::uint32_t length) noexcept {
    const GUID guid = ParseTypeGuid(name, length);
    return guid == kZeroGuid ? TypeId::None : TypeGuidToTypeId(guid);
}

TypeId TypeIdFromName(const char* name) noexcept {
    const GUID guid = TypeGuidFromName(name);
    return guid == kZeroGuid ? TypeId::None : TypeGuidToTypeId(guid);
}

std::uint32_t TypeNameToKpwType(const char* name) noexcept { return TypeIdToKpwType(TypeIdFromName(name)); }

}  // namespace QvMeasSrv
