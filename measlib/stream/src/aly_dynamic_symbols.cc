#include "measlib/stream/aly_dynamic_symbols.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

namespace {

// The slot width of a symbol list: 8 bytes, else (on a width mismatch) 4.
ResultOr<bool> ClassifyListSymbol(const Cfg::Symbol& symbol, MemorySize& offset) {
    ResultOr<bool> wide = IsAnalyticsDynamicSymbol(symbol, offset, true);
    if (!wide.IsOk() && wide.Code() == ErrorCode::Mismatch)
        return IsAnalyticsDynamicSymbol(symbol, offset, false);
    return wide;
}

bool UploadHasWidePointers(const QvKpw::SymbolAndTypeUpload& upload) {
    const QvKpw::UploadHeader* header = upload.Header();
    return header != nullptr && (header->headerFlags & 0x2) != 0;
}

}  // namespace

Result ForEachSymbolOffset(const std::vector<Cfg::Symbol>& symbols, const AlySymbolOffsetFn& callback) {
    try {
        for (const Cfg::Symbol& symbol : symbols) {
            MemorySize offset{};
            ResultOr<bool> dynamic = ClassifyListSymbol(symbol, offset);
            if (!dynamic.IsOk())
                return Result::AddContext(std::move(dynamic).TakeResult(),
                                          "Incompatible dynamic sized symbol " + SymbolToString(symbol) + ".", QV_HERE);
            if (!*dynamic)
                offset = GetSymbolMemoryOffset(symbol);
            QV_TRY_ASSIGN(const bool more, callback(symbol, offset, *dynamic));
            if (!more)
                return Result();
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ForEachSymbolOffset(const QvKpw::SymbolAndTypeUpload& upload, const AlyEntryOffsetFn& callback) {
    try {
        const QvKpw::UploadHeader* header = upload.Header();
        if (header == nullptr || header->symbolCount == 0 || header->symbolLength == 0)
            return Result();
        const bool wide = UploadHasWidePointers(upload);
        const UploadEntryArea area = upload.SymbolArea();
        UploadAreaWalker walker(area);
        while (const std::uint8_t* raw = walker.Next()) {
            const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
            MemorySize offset{};
            ResultOr<bool> dynamic = IsAnalyticsDynamicSymbol(entry, offset, wide);
            if (!dynamic.IsOk())
                return Result::AddContext(std::move(dynamic).TakeResult(),
                                          "Incompatible dynamic sized symbol " + SymbolToString(entry) + ".", QV_HERE);
            if (!*dynamic)
                offset = GetSymbolMemoryOffset(entry);
            QV_TRY_ASSIGN(const bool more, callback(entry, offset, *dynamic));
            if (!more)
                return Result();
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

namespace {

template <class Source, class Item>
Result InitOffsets(const Source& source, std::vector<std::uint32_t>& offsets) {
    offsets.clear();
    QV_TRY(ForEachSymbolOffset(source, [&](const Item&, const MemorySize& offset, bool isDynamic) -> ResultOr<bool> {
        if (isDynamic)
            offsets.push_back(offset.bytes + (offset.bits + 7) / 8);
        return true;
    }));
    std::sort(offsets.begin(), offsets.end());
    return Result();
}

}  // namespace

Result AlyInitOffsets(const std::vector<Cfg::Symbol>& symbols, std::vector<std::uint32_t>& offsets) {
    return InitOffsets<std::vector<Cfg::Symbol>, Cfg::Symbol>(symbols, offsets);
}

Result AlyInitOffsets(const QvKpw::SymbolAndTypeUpload& upload, std::vector<std::uint32_t>& offsets) {
    return InitOffsets<QvKpw::SymbolAndTypeUpload, const KpwSymbolEntry*>(upload, offsets);
}

Result ToAnalyticsDynamicSymbol(Cfg::Symbol& symbol, ITypeResolver* resolver) {
    try {
        const std::string& typeName = symbol.TypeName;
        if (typeName.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol type name is empty.", QV_HERE);
        TypeEntryPtr pointer = ResolveType(("POINTER TO " + typeName).c_str(), resolver);
        if (!pointer) {
            TypeEntryPtr base = ResolveType(typeName.c_str(), resolver);
            if (!base)
                return Result::FromCodeString(ErrorCode::NotFound, "Type '" + typeName + "' not found.", QV_HERE);
            Cfg::Type loaded;
            Result read = ReadDatatypeEntry(loaded, base->GetEntry());
            if (!read.IsOk())
                return Result::AddContext(std::move(read), "Failed to load type '" + typeName + "'.", QV_HERE);
            const Cfg::Type pointerType = MakePointerType(loaded.Name);
            ResultOr<TypeEntryPtr> registered = RegisterType(pointerType);
            if (!registered.IsOk())
                return Result::AddContext(std::move(registered).TakeResult(),
                                          "Failed to register pointer type '" + pointerType.Name + "'.", QV_HERE);
            if (!*registered)
                return Result::FromCodeText(ErrorCode::Internal, "Registered type is null.", QV_HERE);
            pointer = *registered;
        }
        symbol.TypeId = GetTypeId(pointer.Get());
        symbol.TypeName = GetTypeNameString(pointer.Get());
        symbol.TypeGuid = GetTypeGuid(pointer.Get());
        symbol.Size = 8;
        symbol.Flags &= ~Cfg::kSymbolFlagBitSized;
        SetSymbolAttribute(symbol, Cfg::Property(kAnalyticsDynamicSize, ""), false, false);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyReplaceDynamicSymbols(std::vector<Cfg::Symbol>& symbols, ITypeResolver* resolver) {
    if (symbols.empty())
        return Result();
    return ReplaceDynamicSymbols(symbols, [resolver](Cfg::Symbol& symbol) -> Result {
        MemorySize offset{};
        ResultOr<bool> classified = ClassifyListSymbol(symbol, offset);
        if (!classified.IsOk())
            return Result::AddContext(std::move(classified).TakeResult(),
                                      "Invalid analytics dynamic symbol " + SymbolToString(symbol) + ".", QV_HERE);
        const std::string description = SymbolToString(symbol);
        Result converted = ToAnalyticsDynamicSymbol(symbol, resolver);
        if (!converted.IsOk())
            return Result::AddContext(std::move(converted),
                                      "Failed convert to analytics dynamic symbol " + description + ".", QV_HERE);
        return Result();
    });
}

Result AlyRestoreDynamicSymbols(std::vector<Cfg::Symbol>& symbols, ITypeResolver* resolver) {
    if (symbols.empty())
        return Result();
    return ReplaceDynamicSymbols(
        symbols,
        [resolver](Cfg::Symbol& symbol) -> Result {
            const std::string description = SymbolToString(symbol);
            Result dereferenced = DereferenceSymbol(symbol, resolver);
            if (!dereferenced.IsOk())
                return Result::AddContext(std::move(dereferenced),
                                          "Failed to dereference analytics dynamic symbol " + description + ".",
                                          QV_HERE);
            RemoveSymbolAttribute(symbol, kAnalyticsDynamicSize);
            if (!symbol.Name.empty() && symbol.Name.back() == '^')
                symbol.Name.pop_back();
            symbol.Size = 0xFFFFFFFFu;
            return Result();
        },
        [](Cfg::Symbol& symbol) -> ResultOr<bool> {
            MemorySize offset{};
            return IsAnalyticsDynamicSymbol(symbol, offset, true);
        });
}

}  // namespace QvMeasSrv
