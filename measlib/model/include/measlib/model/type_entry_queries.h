// The small questions every layer asks of a type or method, on every form in
// which one reaches code: a type entry object, a raw KPW data-type entry, a
// method entry with its raw method and parameter entries, and the
// configuration records. All are read-only, never throw, and answer a neutral
// value (empty text, 0, false, zero GUID) for null input or a damaged entry.
// Text results of the C-string forms point into the entry and live as long
// as it; the string forms return copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/memory_size_math.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_convert.h"

namespace QvMeasSrv {

// --- names -------------------------------------------------------------------------

const char* GetTypeName(IQvMeasTypeEntry* entry) noexcept;
std::string GetTypeNameString(IQvMeasTypeEntry* entry);
std::uint16_t GetTypeNameLength(IQvMeasTypeEntry* entry) noexcept;
const char* GetBaseTypeName(IQvMeasTypeEntry* entry) noexcept;
std::string GetBaseTypeNameString(IQvMeasTypeEntry* entry);
std::uint16_t GetBaseTypeNameLength(IQvMeasTypeEntry* entry) noexcept;

std::string DatatypeEntryNameString(const KpwDatatypeEntry* entry);
const char* DatatypeEntryBaseTypeName(const KpwDatatypeEntry* entry) noexcept;
std::string DatatypeEntryBaseTypeNameString(const KpwDatatypeEntry* entry);
std::uint16_t DatatypeEntryBaseTypeNameLength(const KpwDatatypeEntry* entry) noexcept;

const char* GetMethodName(IQvMeasMethodEntry* entry) noexcept;
std::string GetMethodNameString(IQvMeasMethodEntry* entry);
std::uint16_t GetMethodNameLength(IQvMeasMethodEntry* entry) noexcept;
std::string MethodEntryNameString(const KpwMethodEntry* entry);
std::uint16_t MethodEntryNameLength(const KpwMethodEntry* entry) noexcept;
const char* GetMethodReturnTypeName(IQvMeasMethodEntry* entry) noexcept;
std::string GetMethodReturnTypeNameString(IQvMeasMethodEntry* entry);
std::uint16_t GetMethodReturnTypeNameLength(IQvMeasMethodEntry* entry) noexcept;
std::string MethodEntryReturnTypeNameString(const KpwMethodEntry* entry);
std::string ParamEntryNameString(const KpwParameterEntry* entry);
std::uint16_t ParamEntryNameLength(const KpwParameterEntry* entry) noexcept;
std::string ParamEntryTypeNameString(const KpwParameterEntry* entry);

// --- sizes and offsets (bit-sized: flag 0x20) ------------------------------------------

// Bit-sized: (size + 7) / 8; else the size.
std::uint32_t GetTypeByteSize(IQvMeasTypeEntry* entry) noexcept;
std::uint32_t DatatypeEntryByteSize(const KpwDatatypeEntry* entry) noexcept;
// Bit-sized: the size; else size * 8 (32-bit).
std::uint32_t GetTypeBitSize(IQvMeasTypeEntry* entry) noexcept;
std::uint32_t DatatypeEntryBitSize(const KpwDatatypeEntry* entry) noexcept;
MemorySize GetTypeMemorySize(IQvMeasTypeEntry* entry) noexcept;
MemorySize DatatypeEntryMemorySize(const KpwDatatypeEntry* entry) noexcept;
bool IsBitType(IQvMeasTypeEntry* entry) noexcept;
bool DatatypeEntryIsBitType(const KpwDatatypeEntry* entry) noexcept;
// Not bit-sized and a size of 0xFFFFFFFF.
bool HasDynamicSize(IQvMeasTypeEntry* entry) noexcept;
bool DatatypeEntryHasDynamicSize(const KpwDatatypeEntry* entry) noexcept;
std::uint32_t GetTypeByteOffset(IQvMeasTypeEntry* entry) noexcept;
std::uint32_t DatatypeEntryByteOffset(const KpwDatatypeEntry* entry) noexcept;
std::uint32_t GetTypeBitOffset(IQvMeasTypeEntry* entry) noexcept;
std::uint32_t DatatypeEntryBitOffset(const KpwDatatypeEntry* entry) noexcept;
MemorySize GetTypeMemoryOffset(IQvMeasTypeEntry* entry) noexcept;
MemorySize DatatypeEntryMemoryOffset(const KpwDatatypeEntry* entry) noexcept;

// Record forms (Size and Flags of types, members, parameters and methods;
// Offset and Flags of members).
std::uint32_t GetTypeByteSize(const Cfg::MemberInfo& record) noexcept;
std::uint32_t GetTypeByteSize(const Cfg::ParamInfo& record) noexcept;
std::uint32_t GetTypeByteSize(const Cfg::MethodInfo& record) noexcept;
std::uint32_t GetTypeBitSize(const Cfg::Type& record) noexcept;
std::uint32_t GetTypeBitSize(const Cfg::MemberInfo& record) noexcept;
std::uint32_t GetTypeBitSize(const Cfg::ParamInfo& record) noexcept;
std::uint32_t GetTypeBitSize(const Cfg::MethodInfo& record) noexcept;
MemorySize GetTypeMemorySize(const Cfg::Type& record) noexcept;
MemorySize GetTypeMemorySize(const Cfg::MemberInfo& record) noexcept;
MemorySize GetTypeMemorySize(const Cfg::ParamInfo& record) noexcept;
MemorySize GetTypeMemorySize(const Cfg::MethodInfo& record) noexcept;
bool IsBitType(const Cfg::Type& record) noexcept;
bool IsBitType(const Cfg::MemberInfo& record) noexcept;
bool IsBitType(const Cfg::ParamInfo& record) noexcept;
bool IsBitType(const Cfg::MethodInfo& record) noexcept;
bool HasDynamicSize(const Cfg::Type& record) noexcept;
bool HasDynamicSize(const Cfg::MemberInfo& record) noexcept;
bool HasDynamicSize(const Cfg::ParamInfo& record) noexcept;
bool HasDynamicSize(const Cfg::MethodInfo& record) noexcept;
std::uint32_t GetTypeByteOffset(const Cfg::MemberInfo& member) noexcept;
std::uint32_t GetTypeBitOffset(const Cfg::MemberInfo& member) noexcept;
MemorySize GetTypeMemoryOffset(const Cfg::MemberInfo& member) noexcept;

std::uint32_t GetMethodReturnSize(IQvMeasMethodEntry* entry) noexcept;
std::uint32_t MethodEntryReturnSize(const KpwMethodEntry* entry) noexcept;
bool GetMethodReturnHasDynamicSize(IQvMeasMethodEntry* entry) noexcept;
bool MethodEntryReturnHasDynamicSize(const KpwMethodEntry* entry) noexcept;
std::uint32_t ParamEntryDataSize(const KpwParameterEntry* entry) noexcept;
bool ParamEntryHasDynamicSize(const KpwParameterEntry* entry) noexcept;

// --- GUIDs --------------------------------------------------------------------------------

// The GUID block when flag 0x80 is set, else the zero GUID.
GUID GetTypeGuid(IQvMeasTypeEntry* entry) noexcept;
GUID DatatypeEntryGuid(const KpwDatatypeEntry* entry) noexcept;
// The return type GUID field (no flag test).
GUID GetMethodReturnTypeGuid(IQvMeasMethodEntry* entry) noexcept;
GUID MethodEntryReturnTypeGuid(const KpwMethodEntry* entry) noexcept;
GUID ParamEntryTypeGuid(const KpwParameterEntry* entry) noexcept;

// --- structure ----------------------------------------------------------------------------

bool IsArrayType(IQvMeasTypeEntry* entry) noexcept;
bool IsArrayType(const KpwDatatypeEntry* entry) noexcept;
bool IsArrayType(const KpwDatatypeEntry* const* entry) noexcept;
bool IsArrayType(const Cfg::Type& type) noexcept;
bool HasSubItems(IQvMeasTypeEntry* entry) noexcept;
bool DatatypeEntryHasSubItems(const KpwDatatypeEntry* entry) noexcept;
bool HasSubItems(const KpwDatatypeEntry* const* entry) noexcept;
bool HasSubItems(const Cfg::Type& type) noexcept;
// The TypeId is BOOL to WSTRING.
bool IsBasicType(IQvMeasTypeEntry* entry) noexcept;
bool IsBasicType(const KpwDatatypeEntry* entry) noexcept;
bool IsBasicType(const KpwDatatypeEntry* const* entry) noexcept;
bool IsBasicType(const Cfg::Type& type) noexcept;
// A base type name, a name, and IsPointerTypeName (name).
bool IsPointerType(IQvMeasTypeEntry* entry) noexcept;
bool IsPointerType(const KpwDatatypeEntry* entry) noexcept;
bool IsPointerType(const KpwDatatypeEntry* const* entry) noexcept;
bool IsPointerType(const Cfg::Type& type) noexcept;
// A base type name, and flag 0x4 or IsReferenceTypeName (name).
bool IsReferenceType(IQvMeasTypeEntry* entry) noexcept;
bool IsReferenceType(const KpwDatatypeEntry* entry) noexcept;
bool IsReferenceType(const KpwDatatypeEntry* const* entry) noexcept;
bool IsReferenceType(const Cfg::Type& type) noexcept;

// At least 10 (12) characters, holding "POINTER TO" ("REFERENCE TO") and not
// beginning with "ARRAY".
bool IsPointerTypeName(std::string_view name) noexcept;
bool IsReferenceTypeName(std::string_view name) noexcept;

// --- methods ---------------------------------------------------------------------------------

bool IsVariadicMethod(IQvMeasMethodEntry* entry) noexcept;
bool MethodEntryIsVariadic(const KpwMethodEntry* entry) noexcept;
// "...", the PVOID GUID, data type 65 and size 0xFFFFFFFF.
bool ParamEntryIsEllipsis(const KpwParameterEntry* entry) noexcept;
std::uint32_t GetFixedParamCount(IQvMeasMethodEntry* entry) noexcept;
std::uint32_t MethodEntryFixedParamCount(const KpwMethodEntry* entry) noexcept;
// 0xFFFFFFFF for a variadic method.
std::uint32_t GetMaxParamCount(IQvMeasMethodEntry* entry) noexcept;
std::uint32_t MethodEntryMaxParamCount(const KpwMethodEntry* entry) noexcept;

// --- array element positions ----------------------------------------------------------------------

// Checks `count` indices against the array infos of the type and adds the
// element's position (row-major, the last index fastest) to `position`;
// `stride` is the size of one element. At most 5 dimensions.
void GetArrayElementOffset(Result& out, const KpwDatatypeEntry* type, const std::int64_t* indices, std::uint32_t count,
                           MemorySize stride, MemorySize& position);
void GetArrayElementOffset(Result& out, const std::vector<Cfg::ArrayInfo>& dimensions, const std::int64_t* indices,
                           std::uint32_t count, MemorySize stride, MemorySize& position);

}  // namespace QvMeasSrv
