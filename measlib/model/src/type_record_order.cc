#include "measlib/model/type_record_order.h"

#include <cstring>
#include <string>

#include "measlib/model/alias_resolution.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

namespace {

bool StringLess(const std::string& a, const std::string& b) noexcept {
    // std::string compares bytes as unsigned char, the shorter first on a tie.
    return a < b;
}

}  // namespace

bool TypeNameLess(const Cfg::Type& a, const Cfg::Type& b) noexcept { return StringLess(a.Name, b.Name); }

bool TypeNameLess(const std::shared_ptr<Cfg::Type>& a, const std::shared_ptr<Cfg::Type>& b) noexcept {
    if (!a || !b)
        return !a && b;
    return StringLess(a->Name, b->Name);
}

bool TypeNameLess(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b) noexcept { return CompareEntryNames(a, b) < 0; }

bool TypeNameLess(const QvComRef<IQvMeasTypeEntry>& a, const QvComRef<IQvMeasTypeEntry>& b) noexcept {
    return CompareEntryNames(a.Get(), b.Get()) < 0;
}

bool TypeNameLess(IQvMeasMethodEntry* a, IQvMeasMethodEntry* b) noexcept { return CompareEntryNames(a, b) < 0; }

bool TypeNameLess(const QvComRef<IQvMeasMethodEntry>& a, const QvComRef<IQvMeasMethodEntry>& b) noexcept {
    return CompareEntryNames(a.Get(), b.Get()) < 0;
}

bool NameEquals(std::string_view name, const Cfg::Type& type) noexcept { return type.Name == name; }

bool NameEquals(std::string_view name, const std::shared_ptr<Cfg::Type>& type) noexcept {
    return type != nullptr && type->Name == name;
}

bool NameEquals(std::string_view name, const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout) || entry->nameLength == 0)
        return false;
    return EntryText(entry, layout.name, entry->nameLength) == name;
}

bool NameEquals(std::string_view name, IQvMeasTypeEntry* entry) noexcept {
    return entry != nullptr && NameEquals(name, entry->GetEntry());
}

bool NameEquals(std::string_view name, const QvComRef<IQvMeasTypeEntry>& entry) noexcept {
    return NameEquals(name, entry.Get());
}

std::optional<std::string_view> FindTypeAttributeValue(const Cfg::Type& type, std::string_view name) {
    if (name.data() == nullptr || name.empty())
        return std::nullopt;
    const std::string key(name);
    const Cfg::Property* property = Cfg::FindProperty(type.Properties, key.c_str());
    if (property == nullptr)
        return std::nullopt;
    return std::string_view(property->Value);
}

std::optional<std::string_view> FindTypeAttributeValue(const std::shared_ptr<Cfg::Type>& type, std::string_view name) {
    if (!type)
        return std::nullopt;
    return FindTypeAttributeValue(*type, name);
}

std::optional<std::string_view> FindTypeAttributeValue(const KpwDatatypeEntry* entry, std::string_view name) {
    if (name.data() == nullptr || name.empty() || entry == nullptr)
        return std::nullopt;
    const std::uint8_t* record =
        FindDatatypeEntryAttribute(entry, name.data(), static_cast<std::uint32_t>(name.size()));
    if (record == nullptr)
        return std::nullopt;
    const std::uint8_t nameLength = record[0];
    const std::uint8_t valueLength = record[1];
    return std::string_view(reinterpret_cast<const char*>(record + 3 + nameLength), valueLength);
}

std::optional<std::string_view> FindTypeAttributeValue(IQvMeasTypeEntry* entry, std::string_view name) {
    if (entry == nullptr)
        return std::nullopt;
    return FindTypeAttributeValue(entry->GetEntry(), name);
}

std::optional<std::string_view> FindTypeAttributeValue(const QvComRef<IQvMeasTypeEntry>& entry, std::string_view name) {
    return FindTypeAttributeValue(entry.Get(), name);
}

void SetDatatypeEntryGuid(KpwDatatypeEntry* entry, const GUID& guid) noexcept {
    auto* slot = const_cast<std::uint8_t*>(DatatypeEntryGuidSlot(entry));
    if (slot != nullptr)
        StoreGuid(slot, guid);
}

Md5::Digest Md5Digest(Md5& state, const void* data, std::size_t length, std::uint8_t* digest) noexcept {
    state.Reset();
    if (length != 0)
        state.Update(data, length);
    const Md5::Digest result = state.Final();
    if (digest != nullptr)
        std::memcpy(digest, result.data(), result.size());
    return result;
}

}  // namespace QvMeasSrv
