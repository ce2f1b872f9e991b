// Symbol helpers of component objects: a unique name for a symbol that may be
// given only by its address, a fixed-size key of a symbol's options, and the
// raw KPW symbol entry of a configured symbol in a buffer of the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"

namespace QvMeasSrv {

// Filled by the caller; only read here.
struct SymbolOptions {
    const char* name = nullptr;  // need not be zero-terminated
    const char* secondText = nullptr;
    uint32_t nameLength = 0;
    uint32_t secondTextLength = 0;
    uint32_t size = 0;
    uint32_t indexGroup = 0xFFFFFFFFu;   // 0xFFFFFFFF: not given
    uint32_t indexOffset = 0xFFFFFFFFu;  // 0xFFFFFFFF: not given
    uint32_t fourthWord = 0;
};

// The name, or "iGrp:0x..?iOffs:0x..?Size:0x.." from the address.
Result MakeUniqueSymbolName(const SymbolOptions& options, std::string& out);
// MD5 of the serialised options (name, second text, then size, index group,
// index offset and the fourth word as little-endian words); the work buffer
// keeps the serialised bytes. A null digest only fills the buffer.
Result HashSymbolOptions(const SymbolOptions& options, uint8_t* digest, std::vector<uint8_t>& work);
// The symbol's raw entry, written into the buffer (resized to the entry).
ResultOr<KpwSymbolEntry*> CreateKpwSymbolEntry(const Cfg::Symbol& symbol, std::vector<uint8_t>& buffer);

}  // namespace QvMeasSrv
