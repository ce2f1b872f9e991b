// Helpers of the symbol model's tests: raw entries from records, and
// records of common symbols.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv::Testing {

// The raw entry of a symbol record, in its own bytes.
inline std::vector<std::uint8_t> EntryBytes(const Cfg::Symbol& symbol) {
    std::vector<std::uint8_t> bytes(SymbolEntrySize(symbol), 0);
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!WriteSymbolEntry(symbol, reinterpret_cast<KpwSymbolEntry*>(bytes.data())).IsOk())
        bytes.clear();
    return bytes;
}

inline const KpwSymbolEntry* AsEntry(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const KpwSymbolEntry*>(bytes.data());
}

// A symbol of a basic type at a byte offset (index group 0x4020).
inline Cfg::Symbol ScalarSymbol(const std::string& name, TypeId type, std::uint32_t offset) {
    return Cfg::Symbol(name, type, offset, 0x4020);
}

// A symbol of `size` bytes (bits when bitSized) at a byte offset, no type.
inline Cfg::Symbol SizedSymbol(const std::string& name, std::uint32_t size, std::uint32_t offset,
                               bool bitSized = false) {
    Cfg::Symbol symbol;
    symbol.Name = name;
    symbol.Size = size;
    symbol.IndexGroup = 0x4020;
    symbol.IndexOffset = offset;
    if (bitSized)
        symbol.Flags |= SymbolFlags::BitSized;
    return symbol;
}

}  // namespace QvMeasSrv::Testing
