// Small operations on symbols in any of their forms (record, raw entry,
// entry object): the description used in messages, name comparisons,
// attribute look-ups, the attribute flag of records, and the search for the
// symbol, or the element of a symbol, that a path names.
//
// Attribute and name look-ups compare exactly (length and bytes); the first
// attribute of a name wins; an attribute with an empty value is present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

class ITypeResolver;
class IQvMeasTypeEntry;

// "(Name: " name ", iGrp: " group ", iOffs: " offset ")", numbers in decimal;
// a null name reads "?". Null entries give name null, group 0, offset 0.
std::string SymbolToString(const char* name, std::uint32_t indexGroup, std::uint32_t indexOffset);
std::string SymbolToString(const Cfg::Symbol& symbol);
std::string SymbolToString(const KpwSymbolEntry* entry);
std::string SymbolToString(IQvMeasSymbolEntry* entry);

// Same length and bytes. The entry forms answer false for null entries and
// empty entry names; the record forms compare lengths only, so an empty view
// equals an empty name (a null record pointer gives false).
bool SymbolNameEquals(std::string_view name, const Cfg::Symbol& symbol) noexcept;
bool SymbolNameEquals(std::string_view name, const Cfg::Symbol* symbol) noexcept;
bool SymbolNameEquals(std::string_view name, const KpwSymbolEntry* entry) noexcept;
bool SymbolNameEquals(std::string_view name, IQvMeasSymbolEntry* entry) noexcept;

// Name order of two entry objects (null and empty names first).
int CompareSymbolEntries(IQvMeasSymbolEntry* a, IQvMeasSymbolEntry* b) noexcept;
bool SymbolEntryLess(IQvMeasSymbolEntry* a, IQvMeasSymbolEntry* b) noexcept;
bool SymbolEntryLess(const QvComRef<IQvMeasSymbolEntry>& a, const QvComRef<IQvMeasSymbolEntry>& b) noexcept;

// The value of the first property of the name; nothing for an empty name or a
// null record.
std::optional<std::string_view> FindSymbolProperty(const Cfg::Symbol& symbol, std::string_view name);
std::optional<std::string_view> FindSymbolProperty(const Cfg::Symbol* symbol, std::string_view name);

// The first attribute record of the name inside a raw entry (its first
// byte), or null: for null entries, empty names, entries without flag 0x1000
// and damaged entries.
const std::uint8_t* FindSymbolEntryAttribute(const KpwSymbolEntry* entry, const char* name,
                                             std::uint32_t length) noexcept;
// The value of the first attribute of the name.
std::optional<std::string_view> FindSymbolEntryAttributeValue(const KpwSymbolEntry* entry,
                                                              std::string_view name) noexcept;
std::optional<std::string_view> FindSymbolEntryAttributeValue(IQvMeasSymbolEntry* entry,
                                                              std::string_view name) noexcept;

// Sets an attribute (SetProperty with the two options), then sets flag 0x1000
// when the list is not empty.
void SetSymbolAttribute(Cfg::Symbol& symbol, const Cfg::Property& property, bool append = true, bool replace = true);
// Removes the attribute, then clears flag 0x1000 when the list is empty.
void RemoveSymbolAttribute(Cfg::Symbol& symbol, const char* name);

// At each ".", "[", "^", "#" or "<" of the path, from the left: the first
// symbol whose Name is exactly the path up to that character. Null when none
// (the whole path is never compared).
const Cfg::Symbol* FindSymbolByPathPrefix(const char* path, const std::vector<Cfg::Symbol>& symbols) noexcept;

// --- symbol paths ----------------------------------------------------------------------

// The symbol a path names in a symbol area: the entry of exactly that name
// (a private copy), else the element of the symbol with the longest name that
// is a prefix of the path ending before a path character, resolved through
// ResolveSymbolPath (symbol_path.h). An empty pointer when nothing is found. With
// `dataAreaOffsets` (flag F) an element of a symbol whose offset is no data
// area pid is addressed by index group 0xF019 and offset 0.
ResultOr<QvComRef<IQvMeasSymbolEntry>> FindSymbolEntryByName(const UploadEntryArea& area, const char* name,
                                                             std::uint32_t length, ITypeResolver* resolver,
                                                             bool dataAreaOffsets);

}  // namespace QvMeasSrv
