// Type ids, type GUIDs and KPW data-type numbers.
//
// A data type is named three ways: the one-byte basic TypeId that every value
// carries, the 16-byte type GUID every data type has, and the KPW data-type
// number of the runtime's entries. Type names ("DINT", "DWORD", "int16_t",
// "STRING(80)" ...) reduce to a type GUID first and the GUID to a TypeId. All
// functions here are pure lookups over constant tables: they never allocate,
// never fail and may be called from any thread.
#pragma once

#include <cstdint>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

// --- GUID literals -------------------------------------------------------------

namespace Detail {
consteval std::uint32_t HexValue(const char* text, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[i];
        const std::uint32_t digit = (c >= '0' && c <= '9')   ? static_cast<std::uint32_t>(c - '0')
                                    : (c >= 'a' && c <= 'f') ? static_cast<std::uint32_t>(c - 'a' + 10)
                                    : (c >= 'A' && c <= 'F') ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                             : throw "not a hexadecimal digit";
        value = value * 16 + digit;
    }
    return value;
}
}  // namespace Detail

// A GUID from its 36-character text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx",
// evaluated at compile time.
consteval GUID MakeGuid(const char (&text)[37]) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "malformed GUID text";
    GUID g{};
    g.Data1 = Detail::HexValue(text, 8);
    g.Data2 = static_cast<std::uint16_t>(Detail::HexValue(text + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(Detail::HexValue(text + 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(Detail::HexValue(text + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(Detail::HexValue(text + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(Detail::HexValue(text + 24 + 2 * i, 2));
    return g;
}

// The built-in family {18071995-0000-0000-0000-0000000000xx}.
constexpr GUID BuiltinTypeGuid(std::uint8_t code) noexcept {
    return GUID{0x18071995u, 0, 0, {0, 0, 0, 0, 0, 0, 0, code}};
}
// True for every GUID {18071995-0000-0000-0000-0000000000xx}.
constexpr bool IsBuiltinFamilyGuid(const GUID& g) noexcept {
    return g.Data1 == 0x18071995u && g.Data2 == 0 && g.Data3 == 0 && g.Data4[0] == 0 && g.Data4[1] == 0 &&
           g.Data4[2] == 0 && g.Data4[3] == 0 && g.Data4[4] == 0 && g.Data4[5] == 0 && g.Data4[6] == 0;
}

inline constexpr GUID kStringTypeGuid = GUID{0x18071995u, 0, 0, {0, 0, 0, 1, 0, 0, 0, 0}};
inline constexpr GUID kWStringTypeGuid = GUID{0x18071995u, 0, 0, {0, 0, 0, 2, 0, 0, 0, 0}};
inline constexpr GUID kBool32TypeGuid = MakeGuid("9060ae9d-214d-4685-a4c0-cd1082626764");
inline constexpr GUID kComplexTypeGuid = MakeGuid("01e20490-8b6d-4f89-bae4-a8ec91cbb4d2");
inline constexpr GUID kObjectTypeGuid = MakeGuid("35bfa80e-8bcf-4b0e-89b4-d5c900a3b70f");
inline constexpr GUID kListTypeGuid = MakeGuid("ebe7a100-42a9-4aa9-917d-22b87f739481");
inline constexpr GUID kMapTypeGuid = MakeGuid("bbbe15b1-7167-4ece-9e5d-5c34ff2a0586");
inline constexpr GUID kDictTypeGuid = MakeGuid("bb9aad3d-905e-49c9-9955-c3fd2cfb3b5d");
inline constexpr GUID kRegexTypeGuid = MakeGuid("7432173e-8cca-4284-bb41-af45b444d8e9");
inline constexpr GUID kTimerTypeGuid = MakeGuid("31c9f6f3-0115-4f29-b2dd-574ddeb1041a");
inline constexpr GUID kInterfaceTypeGuid = MakeGuid("03cf3ccd-d32c-479e-8e62-bf495a9bfacd");
inline constexpr GUID kStatusTypeGuid = MakeGuid("a077ca92-e43b-41c8-bdfc-d81277fc7021");
inline constexpr GUID kCallableTypeGuid = MakeGuid("91b44b1c-c5a0-41ac-9753-7962927e8a96");

// --- KPW data-type numbers -----------------------------------------------------

namespace KpwType {
inline constexpr std::uint32_t Void = 0;
inline constexpr std::uint32_t Int16 = 2;
inline constexpr std::uint32_t Int32 = 3;
inline constexpr std::uint32_t Real32 = 4;
inline constexpr std::uint32_t Real64 = 5;
inline constexpr std::uint32_t Int8 = 16;
inline constexpr std::uint32_t UInt8 = 17;
inline constexpr std::uint32_t UInt16 = 18;
inline constexpr std::uint32_t UInt32 = 19;
inline constexpr std::uint32_t Int64 = 20;
inline constexpr std::uint32_t UInt64 = 21;
inline constexpr std::uint32_t String = 30;
inline constexpr std::uint32_t WString = 31;
inline constexpr std::uint32_t Real80 = 32;
inline constexpr std::uint32_t Bit = 33;
inline constexpr std::uint32_t BigType = 65;
}  // namespace KpwType

// --- TypeId tables (values 16 to 254 behave like TypeId::None) ---------------------

// Fixed byte size; 0xFFFFFFFF for OBJECT, STRING, WSTRING and none.
std::uint32_t TypeIdSize(TypeId type) noexcept;
// As TypeIdSize, but STRING gives 1 and WSTRING 2 (the character size).
std::uint32_t TypeIdElementSize(TypeId type) noexcept;
double TypeIdMinValue(TypeId type) noexcept;
double TypeIdMaxValue(TypeId type) noexcept;
// "OBJECT" for OBJECT, none and every value above 15.
const char* TypeIdName(TypeId type) noexcept;
// 1 BOOL, 2 to 5 the 8- to 64-bit integers, 0 otherwise.
std::uint32_t TypeIdIntegerRank(TypeId type) noexcept;
bool IsIntegerTypeId(TypeId type) noexcept;
bool IsSignedIntegerTypeId(TypeId type) noexcept;
bool IsUnsignedIntegerTypeId(TypeId type) noexcept;
bool IsFloatTypeId(TypeId type) noexcept;
bool IsComplexTypeId(TypeId type) noexcept;
bool IsStringTypeId(TypeId type) noexcept;
// BOOL to WSTRING; OBJECT and none are no valid basic types.
bool IsValidTypeId(TypeId type) noexcept;
// SINT, INT, USINT and UINT become DINT; everything else stays.
TypeId PromoteTypeId(TypeId type) noexcept;
// The result type of an operation on two operands.
TypeId CommonTypeId(TypeId a, TypeId b) noexcept;

TypeId TypeIdFromByte(std::uint8_t value) noexcept;
// The built-in GUID of a TypeId; zero for none and above 15.
GUID TypeIdToGuid(TypeId type) noexcept;
std::uint32_t TypeIdToKpwType(TypeId type) noexcept;
TypeId KpwTypeToTypeId(std::uint32_t kpwType) noexcept;
GUID KpwTypeToGuid(std::uint32_t kpwType) noexcept;
const char* KpwTypeName(std::uint32_t kpwType) noexcept;

// --- names and GUIDs --------------------------------------------------------------

// The GUID of a type name (exact, case-sensitive; "STRING..." and "WSTRING..."
// prefix rules); the zero GUID for a null or empty name and unknown names.
// The name need not be NUL-terminated.
GUID ParseTypeGuid(const char* name, std::uint32_t length) noexcept;
GUID TypeGuidFromName(const char* name) noexcept;
// The canonical name of a built-in GUID; "" for any other GUID.
const char* TypeGuidName(const GUID& guid) noexcept;
// None for the zero GUID, OBJECT for GUIDs outside the tables.
TypeId TypeGuidToTypeId(const GUID& guid) noexcept;
std::uint32_t TypeGuidToKpwType(const GUID& guid) noexcept;
// TypeGuidToTypeId of ParseTypeGuid; none for null, empty and unknown names.
TypeId TypeIdFromName(const char* name) noexcept;
TypeId TypeIdFromName(const char* name, std::uint32_t length) noexcept;
std::uint32_t TypeNameToKpwType(const char* name) noexcept;

}  // namespace QvMeasSrv
