#include "measlib/model/dynamic_symbols.h"

#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {
namespace {

constexpr const char* kDynamicSizeAttribute = "AnalyticsDynamicSize";

// The slot checks shared by every form, after the attribute and pointer tests.
ResultOr<bool> CheckAnalyticsSlot(MemorySize offset, MemorySize size, bool eightBytes, MemorySize& offsetOut) {
    offsetOut = offset;
    if (offset.bits != 0) {
        return Result::FromCodeString(ErrorCode::InvalidIndexOffset, "Invalid offset " + ToString(offset) + ".",
                                      QV_HERE);
    }
    if (size.bits != 0 || (size.bytes != 4 && size.bytes != 8))
        return Result::FromCodeString(ErrorCode::InvalidSize, "Invalid size " + ToString(size) + ".", QV_HERE);
    const std::uint32_t width = eightBytes ? 8 : 4;
    if (size.bytes != width) {
        return Result::FromCodeString(
            ErrorCode::Mismatch, "Invalid size: " + ToString(size) + " != " + std::to_string(width) + ".", QV_HERE);
    }
    return true;
}

template <class Symbol>
ResultOr<bool> DynamicCheck(const Symbol& symbol, const std::string& description) {
    if (!IsDynamicSizeSymbol(symbol))
        return false;
    const MemorySize offset = GetSymbolMemoryOffset(symbol);
    if (offset.bits == 0)
        return true;
    return Result::FromCodeString(ErrorCode::InvalidIndexOffset,
                                  "Dynamic symbol has non-zero bit offset " + ToString(offset) + description + ".",
                                  QV_HERE);
}

}  // namespace

ResultOr<bool> IsAnalyticsDynamicSymbol(const Cfg::Symbol& symbol, MemorySize& offsetOut, bool eightBytes) {
    if (!FindSymbolProperty(symbol, kDynamicSizeAttribute) || !IsPointerSymbol(symbol))
        return false;
    return CheckAnalyticsSlot(GetSymbolMemoryOffset(symbol), SymbolMemorySize(symbol), eightBytes, offsetOut);
}

ResultOr<bool> IsAnalyticsDynamicSymbol(const KpwSymbolEntry* entry, MemorySize& offsetOut, bool eightBytes) {
    if (!FindSymbolEntryAttributeValue(entry, kDynamicSizeAttribute) || !IsPointerSymbol(entry))
        return false;
    return CheckAnalyticsSlot(GetSymbolMemoryOffset(entry), SymbolMemorySize(entry), eightBytes, offsetOut);
}

ResultOr<bool> IsAnalyticsDynamicSymbol(IQvMeasSymbolEntry* entry, MemorySize& offsetOut, bool eightBytes) {
    if (entry == nullptr)
        return false;
    return IsAnalyticsDynamicSymbol(entry->GetEntry(), offsetOut, eightBytes);
}

ResultOr<bool> IsDynamicSymbol(const Cfg::Symbol& symbol) { return DynamicCheck(symbol, SymbolToString(symbol)); }

ResultOr<bool> IsDynamicSymbol(const KpwSymbolEntry* entry) {
    if (entry == nullptr)
        return false;
    return DynamicCheck(entry, SymbolToString(entry));
}

ResultOr<bool> IsDynamicSymbol(IQvMeasSymbolEntry* entry) {
    if (entry == nullptr)
        return false;
    return IsDynamicSymbol(entry->GetEntry());
}

Result MarkSymbolDynamic(Cfg::Symbol& symbol) {
    symbol.Size = 0xFFFFFFFFu;
    return Result();
}

Result ReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, const ReplaceSymbolFn& replace) {
    return ReplaceDynamicSymbols(symbols, replace,
                                 [](Cfg::Symbol& symbol) -> ResultOr<bool> { return IsDynamicSymbol(symbol); });
}

Result ReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, const ReplaceSymbolFn& replace,
                             const CheckSymbolFn& check) {
    if (symbols.empty() || !replace)
        return Result();
    for (Cfg::Symbol& symbol : symbols) {
        if (check) {
            ResultOr<bool> checked = check(symbol);
            if (!checked.IsOk()) {
                return Result::AddContext(std::move(checked).TakeResult(),
                                          "Failed to check for dynamic symbol " + SymbolToString(symbol) + ".",
                                          QV_HERE);
            }
            if (!*checked)
                continue;
        }
        Result replaced = replace(symbol);
        if (!replaced.IsOk()) {
            return Result::AddContext(std::move(replaced),
                                      "Failed to replace dynamic symbol " + SymbolToString(symbol) + ".", QV_HERE);
        }
    }
    return Result();
}

Result DereferenceSymbol(Cfg::Symbol& symbol, ITypeResolver* resolver) {
    const bool pointer = IsPointerSymbol(symbol);
    if (!pointer && !IsReferenceSymbol(symbol)) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Symbol is not a valid pointer or reference.", QV_HERE);
    }
    const TypeEntryPtr type = ResolveType(symbol.TypeName, resolver);
    if (!type) {
        return Result::FromCodeString(ErrorCode::NotFound, "Symbol type '" + symbol.TypeName + "' could not be found.",
                                      QV_HERE);
    }
    IQvMeasTypeEntry* base = nullptr;
    if (resolver != nullptr) {
        MeasTypeResolver face(resolver);
        base = type->GetBaseType(&face);
    } else {
        base = type->GetBaseType(nullptr);
    }
    if (base == nullptr) {
        return Result::FromCodeString(
            ErrorCode::NotFound, "Symbol base type '" + GetBaseTypeNameString(type.Get()) + "' could not be found.",
            QV_HERE);
    }
    symbol.Size = IsBitType(base) ? GetTypeBitSize(base) : GetTypeByteSize(base);
    symbol.TypeId = GetTypeId(base);
    symbol.TypeGuid = GetTypeGuid(base);
    symbol.TypeName = GetTypeNameString(base);
    if (pointer)
        symbol.Name += "^";
    symbol.Flags &= ~SymbolFlags::Reference;
    return Result();
}

ResultOr<Cfg::Symbol> DereferenceSymbol(const Cfg::Symbol& symbol, ITypeResolver* resolver) {
    Cfg::Symbol copy = symbol;
    QV_TRY(DereferenceSymbol(copy, resolver));
    return copy;
}

ResultOr<QvComRef<IQvMeasSymbolEntry>> DereferenceSymbol(IQvMeasSymbolEntry* symbol, ITypeResolver* resolver) {
    if (!IsPointerSymbol(symbol) && !IsReferenceSymbol(symbol)) {
        return Result::FromCodeText(ErrorCode::Mismatch, "Symbol is not a valid pointer or reference.", QV_HERE);
    }
    Cfg::Symbol record;
    Result read = ReadSymbolEntry(record, symbol->GetEntry());
    if (!read.IsOk())
        return Result::AddContext(std::move(read), "Failed to load reference/pointer symbol.", QV_HERE);
    QV_TRY(DereferenceSymbol(record, resolver));
    QvComRef<IQvMeasSymbolEntry> created = CreateSymbolEntry(record);
    if (!created) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate dereferenced symbol entry.", QV_HERE);
    }
    void* face = nullptr;
    const std::int32_t status = created->QvQueryInterface(kIidIQvMeasSymbolEntry, &face);
    if (status < 0) {
        return Result::FromHResult(static_cast<std::uint32_t>(status),
                                   "Failed to query IQvMeasSymbolEntry interface for derefernced symbol.", QV_HERE);
    }
    return QvComRef<IQvMeasSymbolEntry>::Adopt(static_cast<IQvMeasSymbolEntry*>(face));
}

}  // namespace QvMeasSrv
