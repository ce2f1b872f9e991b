// Conversion between the two forms of a data type: the editable Cfg::Type
// record and the packed KPW data-type entry with its method and parameter
// entries, plus the accessors that read names, types and nested entries
// straight out of raw entries.
//
// Writers take a zero-filled destination whose entry length holds its
// capacity; they check the whole description first (every text, count and
// value must fit its field, the entry must fit the capacity), write nothing
// when it does not fit, and shrink the entry length to the bytes used.
// Readers and accessors stay inside the entry length (kpw_entries.h): a
// damaged entry gives an error from the readers and the neutral value from
// the accessors.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"

namespace QvMeasSrv {

// --- sizes (bytes an entry of the description occupies; 0xFFFFFFFF when it
// would not fit in 32 bits) ------------------------------------------------------

std::uint32_t DatatypeEntrySize(const Cfg::Type& type) noexcept;
std::uint32_t MemberEntrySize(const Cfg::MemberInfo& member) noexcept;
std::uint32_t MethodEntrySize(const Cfg::MethodInfo& method) noexcept;
std::uint32_t ParamEntrySize(const Cfg::ParamInfo& param) noexcept;
std::uint32_t EnumInfoEntrySize(const Cfg::EnumInfo& info, std::uint32_t valueSize) noexcept;
constexpr std::uint32_t ArrayInfoEntrySize() noexcept { return 8; }
// Size, rounded up from bits to bytes with flag 0x20.
std::uint32_t GetTypeByteSize(const Cfg::Type& type) noexcept;

// --- writers ------------------------------------------------------------------------

Result WriteDatatypeEntry(const Cfg::Type& type, KpwDatatypeEntry* destination);
Result WriteMemberEntry(const Cfg::MemberInfo& member, KpwDatatypeEntry* destination);
Result WriteMethodEntry(const Cfg::MethodInfo& method, KpwMethodEntry* destination);
Result WriteParamEntry(const Cfg::ParamInfo& param, KpwParameterEntry* destination);
// One enumerator record into `capacity` bytes at `destination`.
Result WriteEnumInfo(const Cfg::EnumInfo& info, std::uint8_t* destination, std::uint32_t capacity,
                     std::uint32_t valueSize);

// --- readers (targets are default-constructed records) --------------------------------

Result ReadDatatypeEntry(Cfg::Type& target, const KpwDatatypeEntry* entry);
Result ReadMemberEntry(Cfg::MemberInfo& target, const KpwDatatypeEntry* entry);
Result ReadMethodEntry(Cfg::MethodInfo& target, const KpwMethodEntry* entry);
Result ReadParamEntry(Cfg::ParamInfo& target, const KpwParameterEntry* entry);
// One enumerator record of the `available` bytes at `source`.
Result ReadEnumInfo(Cfg::EnumInfo& target, const std::uint8_t* source, std::uint32_t available,
                    std::uint32_t valueSize);

// --- queries on records -------------------------------------------------------------------

// Id; else the TypeId of Name; else the TypeId of TypeGuid.
TypeId GetTypeId(const Cfg::Type& type) noexcept;
// Product of the element counts (32-bit, wrapping); 1 without dimensions.
std::uint32_t GetElementCount(const Cfg::Type& type) noexcept;

// --- raw-entry accessors (null allowed) ----------------------------------------------------

const char* DatatypeEntryName(const KpwDatatypeEntry* entry) noexcept;
std::uint16_t DatatypeEntryNameLength(const KpwDatatypeEntry* entry) noexcept;
// OBJECT for null.
TypeId DatatypeEntryTypeId(const KpwDatatypeEntry* entry) noexcept;
// 1 for null and without dimensions.
std::uint32_t DatatypeEntryElementCount(const KpwDatatypeEntry* entry) noexcept;
const KpwDatatypeEntry* DatatypeEntrySubItem(const KpwDatatypeEntry* entry, std::uint16_t index) noexcept;
const KpwDatatypeEntry* DatatypeEntryFindSubItem(const KpwDatatypeEntry* entry, const char* name,
                                                 std::uint32_t length) noexcept;
const KpwMethodEntry* DatatypeEntryMethod(const KpwDatatypeEntry* entry, std::uint16_t index) noexcept;
const KpwMethodEntry* DatatypeEntryFindMethod(const KpwDatatypeEntry* entry, const char* name,
                                              std::uint32_t length) noexcept;
std::uint16_t DatatypeEntryMethodCount(const KpwDatatypeEntry* entry) noexcept;

const char* MethodEntryName(const KpwMethodEntry* entry) noexcept;
const char* MethodEntryReturnTypeName(const KpwMethodEntry* entry) noexcept;
std::uint16_t MethodEntryReturnTypeNameLength(const KpwMethodEntry* entry) noexcept;
// OBJECT for null.
TypeId MethodEntryTypeId(const KpwMethodEntry* entry) noexcept;
const KpwParameterEntry* MethodEntryParam(const KpwMethodEntry* entry, std::uint16_t index) noexcept;
const KpwParameterEntry* MethodEntryFindParam(const KpwMethodEntry* entry, const char* name,
                                              std::uint32_t length) noexcept;

const char* ParamEntryName(const KpwParameterEntry* entry) noexcept;
const char* ParamEntryTypeName(const KpwParameterEntry* entry) noexcept;
std::uint16_t ParamEntryTypeNameLength(const KpwParameterEntry* entry) noexcept;
// None for null.
TypeId ParamEntryTypeId(const KpwParameterEntry* entry) noexcept;

}  // namespace QvMeasSrv
