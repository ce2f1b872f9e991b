// The global type catalogue: the one process-wide register of data types,
// from a type name to a type entry. It is created on first use with 72
// predefined types (the IEC elementary types with their aliases, time and
// date types, bit types, the GUID record, the script language's object types
// and the component base interface); code of the library adds its own at run
// time.
//
// Any thread may call any operation. One mutex guards the table; it is not
// held while a caller's resolver runs or while a new entry is built. A
// registration looks the name up and inserts under one hold of the lock, so
// of two threads registering one new name exactly one reports `added`, and
// both receive the same entry. Only complete entries are registered.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/string_view.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

// Always success; the catalogue is created by its first use.
Result InitTypeCatalogue();
// Removes every type registered since creation; the predefined types stay.
Result ResetTypeCatalogue();

// Registers the type under its name, or returns the entry already registered
// under that name (added = false; the given type is not compared with it). A
// type without the GUID flag 0x80 is catalogued with the MD5-derived GUID.
ResultOr<TypeEntryPtr> RegisterType(const Cfg::Type& type, bool& added);
ResultOr<TypeEntryPtr> RegisterType(const Cfg::Type& type);
ResultOr<TypeEntryPtr> RegisterType(const std::shared_ptr<Cfg::Type>& type, bool& added);
// A raw entry: checked in full first (a damaged entry gives 0x706).
ResultOr<TypeEntryPtr> RegisterDatatypeEntry(const KpwDatatypeEntry* entry, bool& added);
// The entry that registering the raw entry would catalogue under a new name,
// made without looking at the catalogue or changing it: for types that
// belong to one upload alone.
ResultOr<TypeEntryPtr> MakeDatatypeEntry(const KpwDatatypeEntry* entry);
// The entry a raw entry of an upload or a store stands for: the catalogue's
// entry of its name when that is a predefined type or lays values out and
// codes them as the raw entry does (kind, size, base, bounds, enumeration
// values, every member's kind, size, place, flags, name and properties), the
// raw entry registered when the name is new, and else the raw entry's own
// entry, not catalogued: a type laid out or coded otherwise under a
// catalogued name (another program, or an earlier version of it) keeps its
// own, and the catalogue keeps the entry it holds.
ResultOr<TypeEntryPtr> CataloguedOrOwnEntry(const KpwDatatypeEntry* entry);
// The catalogue keeps its own entry object made from the given entry's raw
// entry.
ResultOr<TypeEntryPtr> RegisterTypeEntry(IQvMeasTypeEntry* entry, bool& added);
ResultOr<TypeEntryPtr> RegisterTypeEntry(const TypeEntryPtr& entry, bool& added);
// Skips records with an empty name; stops at the first failure.
Result RegisterTypes(const std::vector<Cfg::Type>& types);
// Consecutive raw entries: at most `count`, ending at an entry length of 0.
Result RegisterDatatypeEntries(const KpwDatatypeEntry* first, std::uint32_t count);

// The resolver's answer when it has one, else the catalogue's entry of the
// name (exact, case-sensitive); empty when found nowhere.
TypeEntryPtr ResolveType(const char* name, std::uint32_t length, ITypeResolver* resolver);
TypeEntryPtr ResolveType(const char* name, ITypeResolver* resolver);
TypeEntryPtr ResolveType(BasicStringView<char const> name, ITypeResolver* resolver);
// The resolver's answer for (empty name, GUID), else the first catalogue type
// in the catalogue's iteration order whose GUID equals the given one.
TypeEntryPtr ResolveTypeByGuid(const GUID& guid, ITypeResolver* resolver);

Result UnregisterType(const char* name);
Result UnregisterType(const GUID& guid);

// --- listings and data-type areas -----------------------------------------------

// Every registered type, sorted ascending by name.
Result GetRegisteredTypes(std::vector<Cfg::Type>& out);
Result GetRegisteredTypes(std::vector<std::shared_ptr<Cfg::Type>>& out);
Result GetRegisteredTypeEntries(std::vector<TypeEntryPtr>& out);

// The catalogue's raw entries back to back, in iteration order.
ResultOr<UploadEntryArea> BuildRegisteredTypeArea();
// A caller's types as a data-type area, in list order (GUIDs as they are).
ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<Cfg::Type>& types);
ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<std::shared_ptr<Cfg::Type>>& types);
ResultOr<UploadEntryArea> BuildDatatypeArea(const std::vector<TypeEntryPtr>& types);
// An upload holding every registered type and no symbols; digest not yet
// computed.
ResultOr<QvKpw::SymbolAndTypeUpload> BuildRegisteredTypeUpload();
std::uint32_t RegisteredTypesByteSize();
std::uint32_t RegisteredTypeUploadSize();

// The number of catalogued types (for tests and diagnostics).
std::uint32_t RegisteredTypeCount();
// Bucket count and node capacity of the catalogue's table.
std::uint32_t TypeCatalogueBucketCount();
std::uint32_t TypeCatalogueCapacity();

}  // namespace QvMeasSrv
