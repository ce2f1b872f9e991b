/*
 * Derives mapping records (area, bit offset and bit size) and a packed name list from symbols, and
 * merges symbol lists while extending both. The templates do the work for the two mapping types
 * and for both sources, configuration symbols and upload entries. Each mapping stores where its
 * name starts in the name list, so mappings and names have to be built from the same symbols in
 * the same order. MergeSymbols relies on this when it appends to existing lists.
 */
#include "measlib/model/symbol_mappings.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_properties.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

// The area is held in bits 24 to 29 of the index offset: 0x83000010 shifted gives 0x83, and the
// mask leaves 3.
std::uint32_t AreaOf(std::uint32_t indexOffset) noexcept { return (indexOffset >> 24) & 0x3Fu; }

std::uint64_t EntryBitSize(const KpwSymbolEntry* entry) noexcept {
    if (entry == nullptr || EntryLength(entry) < QvKpw::kSymbolEntryHeadSize)
        return 0;
    KpwSymbolEntry head;
    std::memcpy(&head, entry, sizeof(head));
    // The size counts bits or bytes depending on the flag. The product is formed in 64 bits, since
    // 0x20000000 bytes are already 2^32 bits.
    return (head.flags & SymbolFlags::BitSized) != 0 ? head.size : std::uint64_t{head.size} * 8u;
}

template <class Mapping, class Symbol>
Mapping MappingOf(const Symbol& symbol, std::uint64_t bitSize) noexcept {
    Mapping mapping;
    mapping.area = AreaOf(SymbolIndexOffset(symbol));
    // Casting to the field's own type lets one template fill both mapping types; a narrower field
    // keeps only the low bits of a larger value.
    mapping.bitOffset = static_cast<decltype(mapping.bitOffset)>(MemorySizeBits(GetSymbolMemoryOffset(symbol)));
    mapping.bitSize = static_cast<decltype(mapping.bitSize)>(bitSize);
    return mapping;
}

// The entries of the upload's symbol area: as many as the area holds, at
// most the header's count.
std::vector<const KpwSymbolEntry*> SymbolEntries(const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<const KpwSymbolEntry*> entries;
    const UploadEntryArea area = upload.SymbolArea();
    if (area.IsEmpty())
        return entries;
    // The count comes from the upload and may be far too high, so the reservation is also limited
    // by how many bare heads the area could hold.
    entries.reserve(std::min<std::size_t>(area.count, area.length / QvKpw::kSymbolEntryHeadSize));
    UploadAreaWalker walker(area);
    while (entries.size() < area.count) {
        const std::uint8_t* raw = walker.Next();
        // An area that ends early gives fewer entries than its count. The pointers refer into the
        // upload, which has to outlive the list.
        if (raw == nullptr)
            break;
        entries.push_back(reinterpret_cast<const KpwSymbolEntry*>(raw));
    }
    return entries;
}

template <class Mapping, class List>
std::vector<Mapping> MappingsOf(const List& symbols, bool mark) {
    std::vector<Mapping> mappings;
    mappings.reserve(symbols.size());
    std::uint64_t nameOffset = 0;
    for (const auto& symbol : symbols) {
        Mapping mapping;
        // The two functions differ in name and return type, so the choice must be made at compile
        // time; the branch not taken would not compile.
        if constexpr (std::is_same_v<Mapping, SymbolMapping>) {
            mapping = MakeSymbolMapping(symbol);
        } else {
            mapping = MakeSymbolMapping64(symbol);
        }
        SetMappingNameOffset(mapping, static_cast<std::uint32_t>(nameOffset));
        if (mark)
            SetMappingMark(mapping);
        mappings.push_back(mapping);
        // The extra one is the terminator after each name. The names "A", "Bcd" and "E" get the
        // offsets 0, 2 and 6, which matches the layout NameListOf writes.
        nameOffset += SymbolEntryNameLength(symbol) + 1;
    }
    return mappings;
}

template <class List>
std::string NameListOf(const List& symbols) {
    std::string names;
    if (symbols.empty())
        return names;
    for (const auto& symbol : symbols) {
        names += SymbolEntryNameString(symbol);
        names.push_back('\0');
    }
    // A second terminator closes the list, so "A" and "Bcd" take 7 characters in all. A list
    // without symbols stays an empty string and has no terminator.
    names.push_back('\0');
    return names;
}

}  // namespace

SymbolMapping MakeSymbolMapping(const Cfg::Symbol& symbol) noexcept {
    return MappingOf<SymbolMapping>(symbol, MemorySizeBits(SymbolMemorySize(symbol)));
}
SymbolMapping MakeSymbolMapping(const KpwSymbolEntry* entry) noexcept {
    return MappingOf<SymbolMapping>(entry, EntryBitSize(entry));
}
SymbolMapping64 MakeSymbolMapping64(const Cfg::Symbol& symbol) noexcept {
    return MappingOf<SymbolMapping64>(symbol, MemorySizeBits(SymbolMemorySize(symbol)));
}
SymbolMapping64 MakeSymbolMapping64(const KpwSymbolEntry* entry) noexcept {
    return MappingOf<SymbolMapping64>(entry, EntryBitSize(entry));
}

std::vector<SymbolMapping> MakeSymbolMappings(const std::vector<Cfg::Symbol>& symbols, bool mark) {
    return MappingsOf<SymbolMapping>(symbols, mark);
}
std::vector<SymbolMapping> MakeSymbolMappings(const QvKpw::SymbolAndTypeUpload& upload, bool mark) {
    return MappingsOf<SymbolMapping>(SymbolEntries(upload), mark);
}
std::vector<SymbolMapping64> MakeSymbolMappings64(const std::vector<Cfg::Symbol>& symbols, bool mark) {
    return MappingsOf<SymbolMapping64>(symbols, mark);
}
std::vector<SymbolMapping64> MakeSymbolMappings64(const QvKpw::SymbolAndTypeUpload& upload, bool mark) {
    return MappingsOf<SymbolMapping64>(SymbolEntries(upload), mark);
}

std::string MakeSymbolNameList(const std::vector<Cfg::Symbol>& symbols) { return NameListOf(symbols); }
std::string MakeSymbolNameList(const QvKpw::SymbolAndTypeUpload& upload) { return NameListOf(SymbolEntries(upload)); }

// Adds the source symbols whose names the target lacks; for names it already has, only the ignore
// and disable marks are taken over. With a filled target, mappings and names must already describe
// that target in order.
Result MergeSymbols(std::vector<Cfg::Symbol>& target, std::vector<SymbolMapping64>& mappings, std::string& names,
                    const std::vector<Cfg::Symbol>& sourceList) {
    // Merging a list into itself reads a copy, as the target grows below.
    std::vector<Cfg::Symbol> ownCopy;
    if (&target == &sourceList && !target.empty())
        ownCopy = sourceList;
    const std::vector<Cfg::Symbol>& source = ownCopy.empty() ? sourceList : ownCopy;
    if (source.empty())
        return Result();
    // With an empty target both lists are built anew, whatever they held before.
    if (target.empty()) {
        if (&target != &source)
            target = source;
        mappings = MakeSymbolMappings64(target, true);
        names = MakeSymbolNameList(target);
        return Result();
    }
    // The closing terminator is removed so that new names continue the list; left in place, it
    // would look like an empty name in the middle. Three characters are the least a list with a
    // nonempty name can have: the character and two terminators.
    if (names.size() >= 3 && names[names.size() - 1] == '\0' && names[names.size() - 2] == '\0')
        names.pop_back();
    // First target symbol of each name. The names are viewed in place, so
    // the target is given all its room before the first view is taken.
    target.reserve(target.size() + source.size());
    // A short string may keep its text inside the string object, so a reallocation of the target
    // would leave these keys pointing at freed memory.
    std::unordered_map<std::string_view, std::size_t> byName;
    byName.reserve(target.size() + source.size());
    for (std::size_t i = 0; i < target.size(); ++i)
        byName.try_emplace(target[i].Name, i);
    for (const Cfg::Symbol& symbol : source) {
        const auto found = byName.find(symbol.Name);
        if (found == byName.end()) {
            SymbolMapping64 mapping = MakeSymbolMapping64(symbol);
            // The length before appending is the place where the new name will start, so this has
            // to come before the name is added.
            SetMappingNameOffset(mapping, static_cast<std::uint32_t>(names.size()));
            SetMappingMark(mapping);
            mappings.push_back(mapping);
            names += symbol.Name;
            names.push_back('\0');
            target.push_back(symbol);
            // Registering the new symbol makes a later duplicate in the source take the path
            // below. The key must view the target's copy of the name, which stays put.
            byName.try_emplace(target.back().Name, target.size() - 1);
            continue;
        }
        // Marks are only ever set here, so merging never makes an ignored or disabled symbol
        // active again.
        Cfg::Symbol& existing = target[found->second];
        if (IsSymbolIgnored(symbol))
            SetIgnore(existing);
        if (IsSymbolDisabled(symbol))
            SetDisable(existing);
    }
    // Puts back the closing terminator removed above, which is needed even if no symbol was added.
    names.push_back('\0');
    return Result();
}

Result MergeSymbols(std::vector<Cfg::Symbol>& target, const std::vector<Cfg::Symbol>& source) {
    // Both lists are scratch and dropped on return; with a filled target they would cover only the
    // added symbols.
    std::vector<SymbolMapping64> mappings;
    std::string names;
    return MergeSymbols(target, mappings, names, source);
}

}  // namespace QvMeasSrv
