// Dynamic-size symbols: symbols whose value has no fixed size in the sample
// image (not bit-sized, Size 0xFFFFFFFF), the analytics form that stands in
// for them (a pointer-typed slot carrying "AnalyticsDynamicSize"), and the
// dereference of pointer and reference symbols.
#pragma once

#include <functional>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv {

class ITypeResolver;

// An analytics dynamic symbol: a pointer symbol with the "AnalyticsDynamicSize"
// attribute whose slot is `eightBytes ? 8 : 4` whole bytes at a whole-byte
// offset. False (offsetOut untouched) without the attribute or a pointer
// type; otherwise offsetOut receives the slot's offset and the slot is
// checked: an offset with bits fails with 0x703 "Invalid offset <o>.", a size
// that is not 4 or 8 whole bytes with 0x705 "Invalid size <s>.", a size of
// the other width with 0x70E "Invalid size: <s> != <w>.". A null entry object
// gives false.
ResultOr<bool> IsAnalyticsDynamicSymbol(const Cfg::Symbol& symbol, MemorySize& offsetOut, bool eightBytes);
ResultOr<bool> IsAnalyticsDynamicSymbol(const KpwSymbolEntry* entry, MemorySize& offsetOut, bool eightBytes);
ResultOr<bool> IsAnalyticsDynamicSymbol(IQvMeasSymbolEntry* entry, MemorySize& offsetOut, bool eightBytes);

// True for a dynamic-size symbol at a whole-byte offset; a dynamic-size
// symbol at an offset with bits fails with 0x703. A null object gives false.
ResultOr<bool> IsDynamicSymbol(const Cfg::Symbol& symbol);
ResultOr<bool> IsDynamicSymbol(const KpwSymbolEntry* entry);
ResultOr<bool> IsDynamicSymbol(IQvMeasSymbolEntry* entry);

// Size := 0xFFFFFFFF.
Result MarkSymbolDynamic(Cfg::Symbol& symbol);

using ReplaceSymbolFn = std::function<Result(Cfg::Symbol&)>;
using CheckSymbolFn = std::function<ResultOr<bool>(Cfg::Symbol&)>;

// Runs `replace` on every symbol the check accepts (IsDynamicSymbol in the
// two-argument form; every symbol with an empty check), in list order; the
// first failure ends the run with the symbol's description in front.
Result ReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, const ReplaceSymbolFn& replace);
Result ReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, const ReplaceSymbolFn& replace,
                             const CheckSymbolFn& check);

// Turns a pointer or reference symbol into the symbol of the value it refers
// to: the base type's TypeId, GUID, name and size; "^" appended to the name
// of a pointer; flag 0x4 cleared. Failures leave the symbol unchanged:
// 0x70E "Symbol is not a valid pointer or reference.", 0x70C when the type or
// its base type cannot be found. The resolver may be null (global catalogue).
Result DereferenceSymbol(Cfg::Symbol& symbol, ITypeResolver* resolver);
ResultOr<Cfg::Symbol> DereferenceSymbol(const Cfg::Symbol& symbol, ITypeResolver* resolver);
ResultOr<QvComRef<IQvMeasSymbolEntry>> DereferenceSymbol(IQvMeasSymbolEntry* symbol, ITypeResolver* resolver);

}  // namespace QvMeasSrv
