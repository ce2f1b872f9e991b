// Symbol mappings: one flat record per symbol that tells where its bits lie
// in a sample image (data area, bit offset, bit size) and where its name lies
// in a separate name list, in a 32-bit and a 64-bit variant; and the merging
// of symbol lists that keeps such a triple (symbols, mappings, names) growing.
//
// Name list: each name followed by a zero byte, and one more zero byte after
// the last; an empty symbol set gives an empty text. The name word of a
// mapping holds the offset of its name (bits 0-30) and a mark (bit 31).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

inline constexpr std::uint32_t kSymbolMappingMark = 0x80000000u;

struct SymbolMapping {
    std::uint32_t area = 0;  // bits 24-29 of the IndexOffset
    std::uint32_t reserved0 = 0;
    std::uint32_t bitOffset = 0;  // cut to 32 bits
    std::uint32_t reserved1 = 0;
    std::uint32_t bitSize = 0;  // cut to 32 bits
    std::uint32_t nameWord = 0;
    std::uint32_t reserved2[2] = {};
};
static_assert(sizeof(SymbolMapping) == 32);

struct SymbolMapping64 {
    std::uint32_t area = 0;
    std::uint32_t reserved0 = 0;
    std::uint64_t bitOffset = 0;
    std::uint64_t reserved1 = 0;
    std::uint64_t bitSize = 0;
    std::uint32_t nameWord = 0;
    std::uint32_t reserved2 = 0;
    std::uint64_t reserved3 = 0;
};
static_assert(sizeof(SymbolMapping64) == 48);

template <class Mapping>
void SetMappingMark(Mapping& mapping) noexcept {
    mapping.nameWord |= kSymbolMappingMark;
}
template <class Mapping>
void ClearMappingMark(Mapping& mapping) noexcept {
    mapping.nameWord &= ~kSymbolMappingMark;
}
template <class Mapping>
bool HasMappingMark(const Mapping& mapping) noexcept {
    return (mapping.nameWord & kSymbolMappingMark) != 0;
}
template <class Mapping>
std::uint32_t MappingNameOffset(const Mapping& mapping) noexcept {
    return mapping.nameWord & ~kSymbolMappingMark;
}
template <class Mapping>
void SetMappingNameOffset(Mapping& mapping, std::uint32_t offset) noexcept {
    mapping.nameWord = (mapping.nameWord & kSymbolMappingMark) | (offset & ~kSymbolMappingMark);
}

// The mapping of one symbol, name word 0.
SymbolMapping MakeSymbolMapping(const Cfg::Symbol& symbol) noexcept;
SymbolMapping MakeSymbolMapping(const KpwSymbolEntry* entry) noexcept;
SymbolMapping64 MakeSymbolMapping64(const Cfg::Symbol& symbol) noexcept;
SymbolMapping64 MakeSymbolMapping64(const KpwSymbolEntry* entry) noexcept;

// Mappings with their name words, the mark set on every record when asked.
// The upload forms take the entries of the symbol area in stored order: one
// record per entry, at most the header's count.
std::vector<SymbolMapping> MakeSymbolMappings(const std::vector<Cfg::Symbol>& symbols, bool mark);
std::vector<SymbolMapping> MakeSymbolMappings(const QvKpw::SymbolAndTypeUpload& upload, bool mark);
std::vector<SymbolMapping64> MakeSymbolMappings64(const std::vector<Cfg::Symbol>& symbols, bool mark);
std::vector<SymbolMapping64> MakeSymbolMappings64(const QvKpw::SymbolAndTypeUpload& upload, bool mark);

std::string MakeSymbolNameList(const std::vector<Cfg::Symbol>& symbols);
std::string MakeSymbolNameList(const QvKpw::SymbolAndTypeUpload& upload);

// Adds to `target` every symbol of `source` whose name it does not hold yet
// (with a marked mapping and its name appended to the list), and carries the
// "Ignore" and "Disable" marks of the others over to the target's symbols of
// the same name. An empty target becomes a copy of the source with fresh
// mappings and names. Always succeeds.
Result MergeSymbols(std::vector<Cfg::Symbol>& target, std::vector<SymbolMapping64>& mappings, std::string& names,
                    const std::vector<Cfg::Symbol>& source);
Result MergeSymbols(std::vector<Cfg::Symbol>& target, const std::vector<Cfg::Symbol>& source);

}  // namespace QvMeasSrv
