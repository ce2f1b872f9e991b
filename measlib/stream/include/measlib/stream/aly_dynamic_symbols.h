// Dynamic-size symbols in analytics streams. A sample image has a fixed
// size, so before symbols are recorded every dynamic-size symbol is replaced
// by an analytics dynamic symbol: a pointer-typed symbol with an 8-byte slot
// and the attribute "AnalyticsDynamicSize". The slot holds the size and the
// offset of the value, which travels as a further buffer of the sample. The
// restore turns them back; AlyInitOffsets lists the slots' byte offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

class ITypeResolver;

inline constexpr const char* kAnalyticsDynamicSize = "AnalyticsDynamicSize";

// Callbacks of ForEachSymbolOffset: true goes on with the next symbol.
using AlySymbolOffsetFn =
    std::function<ResultOr<bool>(const Cfg::Symbol& symbol, const MemorySize& offset, bool isDynamic)>;
using AlyEntryOffsetFn =
    std::function<ResultOr<bool>(const KpwSymbolEntry* entry, const MemorySize& offset, bool isDynamic)>;

// Every symbol with its memory offset (the slot offset of an analytics
// dynamic symbol). Over a list the slot width is tried as 8, then 4 bytes;
// over an upload it comes from the header's 64-bit-target flag.
Result ForEachSymbolOffset(const std::vector<Cfg::Symbol>& symbols, const AlySymbolOffsetFn& callback);
Result ForEachSymbolOffset(const QvKpw::SymbolAndTypeUpload& upload, const AlyEntryOffsetFn& callback);

// The byte offsets of the analytics dynamic symbols' slots, ascending.
Result AlyInitOffsets(const std::vector<Cfg::Symbol>& symbols, std::vector<std::uint32_t>& offsets);
Result AlyInitOffsets(const QvKpw::SymbolAndTypeUpload& upload, std::vector<std::uint32_t>& offsets);

// Dynamic-size symbols become analytics dynamic symbols (8-byte slots).
Result AlyReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, ITypeResolver* resolver);
// Analytics dynamic symbols (8-byte slots) become dynamic-size symbols again.
Result AlyRestoreDynamicSymbols(std::vector<Cfg::Symbol>& symbols, ITypeResolver* resolver);
// Gives the symbol the type "POINTER TO <type>" (registering it in the
// global type catalogue when no resolver knows it), Size 8 and the
// attribute "AnalyticsDynamicSize".
Result ToAnalyticsDynamicSymbol(Cfg::Symbol& symbol, ITypeResolver* resolver);

}  // namespace QvMeasSrv
