// Name order, name equality and attribute look-up over every form of a data
// type: the Cfg::Type record, a shared pointer to one, a type entry (plain or
// counted pointer) and the raw data-type entry; and the GUID stamp of raw
// entries. Comparisons are byte-wise and case-sensitive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "measlib/foundation/md5.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

// True when a orders before b by name.
bool TypeNameLess(const Cfg::Type& a, const Cfg::Type& b) noexcept;
bool TypeNameLess(const std::shared_ptr<Cfg::Type>& a, const std::shared_ptr<Cfg::Type>& b) noexcept;
bool TypeNameLess(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b) noexcept;
bool TypeNameLess(const QvComRef<IQvMeasTypeEntry>& a, const QvComRef<IQvMeasTypeEntry>& b) noexcept;
bool TypeNameLess(IQvMeasMethodEntry* a, IQvMeasMethodEntry* b) noexcept;
bool TypeNameLess(const QvComRef<IQvMeasMethodEntry>& a, const QvComRef<IQvMeasMethodEntry>& b) noexcept;

// True when the record's name has the view's length and bytes. An entry form
// without a name never matches.
bool NameEquals(std::string_view name, const Cfg::Type& type) noexcept;
bool NameEquals(std::string_view name, const std::shared_ptr<Cfg::Type>& type) noexcept;
bool NameEquals(std::string_view name, IQvMeasTypeEntry* entry) noexcept;
bool NameEquals(std::string_view name, const QvComRef<IQvMeasTypeEntry>& entry) noexcept;
bool NameEquals(std::string_view name, const KpwDatatypeEntry* entry) noexcept;

// The value of the first attribute of the name; none when absent.
std::optional<std::string_view> FindTypeAttributeValue(const Cfg::Type& type, std::string_view name);
std::optional<std::string_view> FindTypeAttributeValue(const std::shared_ptr<Cfg::Type>& type, std::string_view name);
std::optional<std::string_view> FindTypeAttributeValue(IQvMeasTypeEntry* entry, std::string_view name);
std::optional<std::string_view> FindTypeAttributeValue(const QvComRef<IQvMeasTypeEntry>& entry, std::string_view name);
std::optional<std::string_view> FindTypeAttributeValue(const KpwDatatypeEntry* entry, std::string_view name);

// Writes the GUID into a writable entry that has the GUID flag 0x80; nothing
// otherwise.
void SetDatatypeEntryGuid(KpwDatatypeEntry* entry, const GUID& guid) noexcept;

// The MD5 digest of `length` bytes computed in `state` (which is reset
// first); the digest is also copied to `digest` when given.
Md5::Digest Md5Digest(Md5& state, const void* data, std::size_t length, std::uint8_t* digest) noexcept;

}  // namespace QvMeasSrv
