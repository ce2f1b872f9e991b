#include "measlib/model/upload_builder.h"

#include <cstring>
#include <string_view>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"
#include "type_lookup_internal.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

// Writes entries into a reused buffer before they are copied into the upload.
class EntryScratch {
  public:
    // A zero-filled entry of `size` bytes whose entry length holds the size.
    std::uint8_t* Prepare(std::uint32_t size) {
        bytes_.assign(size, 0);
        if (size >= 4)
            StoreU32(bytes_.data(), size);
        return bytes_.data();
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

enum class SymbolErrors { Plain, Resolver, Copied };

Result AddSymbol(QvKpw::SymbolAndTypeUpload& upload, EntryScratch& scratch, const Cfg::Symbol& symbol,
                 SymbolErrors errors) {
    QV_TRY(ValidateSymbolProperties(symbol, false));
    const std::uint32_t size = SymbolEntrySize(symbol);
    if (size == 0xFFFFFFFFu) {
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Symbol '" + symbol.Name.substr(0, 64) + "' is too large for an entry.", QV_HERE);
    }
    auto* entry = reinterpret_cast<KpwSymbolEntry*>(scratch.Prepare(size));
    Result written = WriteSymbolEntry(symbol, entry);
    if (!written.IsOk()) {
        if (errors == SymbolErrors::Plain)
            return written;
        return Result::AddContext(std::move(written), "Failed to convert symbol '" + symbol.Name + "'.", QV_HERE);
    }
    if (!upload.AddSymbolEntry(entry)) {
        return Result::FromCodeString(errors == SymbolErrors::Copied ? ErrorCode::Unspecified : ErrorCode::Internal,
                                      "Failed to add symbol '" + symbol.Name + "'.", QV_HERE);
    }
    return Result();
}

Result AddTypeRecord(QvKpw::SymbolAndTypeUpload& upload, EntryScratch& scratch, const Cfg::Type& type) {
    const std::uint32_t size = DatatypeEntrySize(type);
    if (size == 0xFFFFFFFFu) {
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Type '" + type.Name.substr(0, 64) + "' is too large for an entry.", QV_HERE);
    }
    auto* entry = reinterpret_cast<KpwDatatypeEntry*>(scratch.Prepare(size));
    QV_TRY(WriteDatatypeEntry(type, entry));
    if (!upload.AddDatatypeEntry(entry))
        return Result::FromCodeString(ErrorCode::Internal, "Failed to add type '" + type.Name + "'.", QV_HERE);
    return Result();
}

// The names a data-type entry refers to: its base type, its members' types
// and its methods' return and parameter types.
std::vector<std::string> ReferencedTypeNames(const KpwDatatypeEntry* entry) {
    std::vector<std::string> names;
    DatatypeEntryLayout layout;
    if (entry == nullptr || !LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return names;
    KpwDatatypeEntry head;
    std::memcpy(&head, entry, sizeof(head));
    if (head.typeLength != 0)
        names.emplace_back(EntryText(entry, layout.type, head.typeLength));
    SubEntryWalker members(entry, layout.subItems, layout.length, head.subItemCount, QvKpw::kDatatypeEntryHeadSize);
    while (const void* member = members.Next()) {
        const auto* memberEntry = static_cast<const KpwDatatypeEntry*>(member);
        names.push_back(DatatypeEntryBaseTypeNameString(memberEntry));
    }
    const std::uint16_t methodCount = DatatypeEntryMethodCount(entry);
    for (std::uint16_t m = 0; m < methodCount; ++m) {
        const KpwMethodEntry* method = DatatypeEntryMethod(entry, m);
        if (method == nullptr)
            break;
        names.push_back(MethodEntryReturnTypeNameString(method));
        KpwMethodEntry methodHead;
        std::memcpy(&methodHead, method, sizeof(methodHead));
        for (std::uint16_t p = 0; p < methodHead.paramCount; ++p) {
            const KpwParameterEntry* param = MethodEntryParam(method, p);
            if (param == nullptr)
                break;
            names.push_back(ParamEntryTypeNameString(param));
        }
    }
    return names;
}

ResultOr<QvKpw::SymbolAndTypeUpload> Finish(QvKpw::SymbolAndTypeUpload&& upload) {
    upload.Md5();
    return std::move(upload);
}

}  // namespace

Result CollectDependentTypes(IQvMeasTypeEntry* type, TypeEntryMap& types, ITypeResolver* resolver) {
    if (type == nullptr)
        return Result();
    // Depth first through an explicit stack, so that long chains of types do
    // not deepen the call stack; a name is taken once, which ends cycles.
    std::vector<QvComRef<IQvMeasTypeEntry>> pending{QvComRef<IQvMeasTypeEntry>(type)};
    while (!pending.empty()) {
        const QvComRef<IQvMeasTypeEntry> current = std::move(pending.back());
        pending.pop_back();
        const std::vector<std::string> names = ReferencedTypeNames(current->GetEntry());
        // Pushed last to first, so that the first name is collected first.
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (name->empty() || types.count(*name) != 0)
                continue;
            QvComRef<IQvMeasTypeEntry> resolved = ResolveTypeName(*name, resolver);
            if (!resolved)
                continue;
            types.emplace(*name, resolved);
            pending.push_back(std::move(resolved));
        }
    }
    return Result();
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       const std::vector<Cfg::Type>& types) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    EntryScratch scratch;
    for (const Cfg::Symbol& symbol : symbols)
        QV_TRY(AddSymbol(upload, scratch, symbol, SymbolErrors::Plain));
    for (const Cfg::Type& type : types)
        QV_TRY(AddTypeRecord(upload, scratch, type));
    return Finish(std::move(upload));
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       ITypeResolver* resolver) {
    TypeEntryMap types;
    for (const Cfg::Symbol& symbol : symbols) {
        if (symbol.TypeName.empty() || types.count(symbol.TypeName) != 0)
            continue;
        QvComRef<IQvMeasTypeEntry> type = ResolveTypeName(symbol.TypeName, resolver);
        if (!type)
            continue;
        IQvMeasTypeEntry* raw = type.Get();
        types.emplace(symbol.TypeName, std::move(type));
        QV_TRY(CollectDependentTypes(raw, types, resolver));
    }
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    EntryScratch scratch;
    for (const Cfg::Symbol& symbol : symbols)
        QV_TRY(AddSymbol(upload, scratch, symbol, SymbolErrors::Resolver));
    for (const auto& [name, type] : types) {
        if (!upload.AddDatatypeEntry(type->GetEntry())) {
            return Result::FromCodeString(ErrorCode::Internal,
                                          "Failed to add type '" + GetTypeNameString(type.Get()) + "'.", QV_HERE);
        }
    }
    return Finish(std::move(upload));
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       const std::vector<QvComRef<IQvMeasTypeEntry>>& types) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    EntryScratch scratch;
    for (const Cfg::Symbol& symbol : symbols)
        QV_TRY(AddSymbol(upload, scratch, symbol, SymbolErrors::Plain));
    for (const QvComRef<IQvMeasTypeEntry>& type : types) {
        if (!type || !upload.AddDatatypeEntry(type->GetEntry()))
            return Result::FromCodeText(ErrorCode::Unspecified, "Failed to add type to symbol upload.", QV_HERE);
    }
    return Finish(std::move(upload));
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<QvComRef<IQvMeasSymbolEntry>>& symbols,
                                                       ITypeResolver* resolver) {
    TypeEntryMap types;
    for (const QvComRef<IQvMeasSymbolEntry>& symbol : symbols) {
        const std::string typeName = SymbolEntryTypeNameString(symbol.Get());
        if (typeName.empty() || types.count(typeName) != 0)
            continue;
        QvComRef<IQvMeasTypeEntry> type = ResolveTypeName(typeName, resolver);
        if (!type)
            continue;
        IQvMeasTypeEntry* raw = type.Get();
        types.emplace(typeName, std::move(type));
        QV_TRY(CollectDependentTypes(raw, types, resolver));
    }
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    for (const QvComRef<IQvMeasSymbolEntry>& symbol : symbols) {
        if (!symbol || !upload.AddSymbolEntry(symbol->GetEntry())) {
            return Result::FromCodeString(
                ErrorCode::Unspecified, "Failed to add symbol '" + SymbolEntryNameString(symbol.Get()) + "'.", QV_HERE);
        }
    }
    for (const auto& [name, type] : types) {
        if (!upload.AddDatatypeEntry(type->GetEntry())) {
            return Result::FromCodeString(ErrorCode::Unspecified,
                                          "Failed to add type '" + GetTypeNameString(type.Get()) + "'.", QV_HERE);
        }
    }
    return Finish(std::move(upload));
}

Result UploadToSymbols(const QvKpw::SymbolAndTypeUpload& upload, std::vector<Cfg::Symbol>& out) {
    out.clear();
    const UploadEntryArea area = upload.SymbolArea();
    if (area.IsEmpty())
        return Result();
    // As many records as the header counts, but never more than the area can
    // hold: a damaged count cannot make the list huge.
    const std::size_t count = std::min<std::size_t>(area.count, area.length / QvKpw::kSymbolEntryHeadSize);
    out.resize(count);
    UploadAreaWalker walker(area);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        QV_TRY(ReadSymbolEntry(out[i], reinterpret_cast<const KpwSymbolEntry*>(raw)));
    }
    return Result();
}

ResultOr<QvKpw::SymbolAndTypeUpload> BuildTypeUpload(const std::vector<Cfg::Type>& types) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    EntryScratch scratch;
    for (const Cfg::Type& type : types)
        QV_TRY(AddTypeRecord(upload, scratch, type));
    if (!types.empty())
        upload.Md5();
    return upload;
}

ResultOr<QvKpw::SymbolAndTypeUpload> MergeEntryAreas(const UploadEntryArea& symbolArea,
                                                     const UploadEntryArea& datatypeArea) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    UploadAreaWalker symbols(symbolArea);
    while (const std::uint8_t* raw = symbols.Next()) {
        if (!upload.AddSymbolEntry(raw)) {
            return Result::FromCodeString(
                ErrorCode::Unspecified,
                "Failed to add symbol '" + SymbolEntryNameString(reinterpret_cast<const KpwSymbolEntry*>(raw)) + "'.",
                QV_HERE);
        }
    }
    UploadAreaWalker types(datatypeArea);
    while (const std::uint8_t* raw = types.Next()) {
        if (!upload.AddDatatypeEntry(raw)) {
            return Result::FromCodeString(
                ErrorCode::Unspecified,
                "Failed to add type '" + DatatypeEntryNameString(reinterpret_cast<const KpwDatatypeEntry*>(raw)) + "'.",
                QV_HERE);
        }
    }
    return Finish(std::move(upload));
}

namespace {

// The upload at a caller's header, borrowed, when the bytes at hand hold it.
ResultOr<QvKpw::SymbolAndTypeUpload> BorrowUpload(void* header, std::size_t available) {
    if (header == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Upload header is null.", QV_HERE);
    QvKpw::SymbolAndTypeUpload upload;
    if (!upload.Assign(header, available, true))
        return Result::FromCodeText(ErrorCode::InvalidData, "Upload is truncated or damaged.", QV_HERE);
    return upload;
}

void StripType(Cfg::Type& type) {
    type.Comment.clear();
    type.Properties.clear();
    type.Flags &= ~QvKpw::DatatypeFlag::Attributes;
    for (Cfg::EnumInfo& value : type.EnumInfos) {
        value.Comment.clear();
        value.Properties.clear();
    }
    for (Cfg::MemberInfo& member : type.MemberInfos) {
        member.Comment.clear();
        member.Properties.clear();
        member.Flags &= ~QvKpw::DatatypeFlag::Attributes;
    }
    for (Cfg::MethodInfo& method : type.MethodInfos) {
        method.Comment.clear();
        method.Properties.clear();
        method.Flags &= ~0x8u;
        for (Cfg::ParamInfo& param : method.ParamInfos) {
            param.Comment.clear();
            param.Properties.clear();
            param.Flags &= ~0x40u;
        }
    }
}

void StripSymbol(Cfg::Symbol& symbol, bool zeroIndexGroups) {
    if (zeroIndexGroups)
        symbol.IndexGroup = 0;
    symbol.Comment.clear();
    std::erase_if(symbol.Properties,
                  [](const Cfg::Property& p) { return p.Name != "AnalyticsDynamicSize" && p.Name != "BitOffset"; });
    if (symbol.Properties.empty())
        symbol.Flags &= ~SymbolFlags::Attributes;
}

}  // namespace

ResultOr<std::uint32_t> MarkUploadSymbols(void* header, std::size_t available, bool markEncoded) {
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload upload, BorrowUpload(header, available));
    const UploadEntryArea area = upload.SymbolArea();
    std::uint32_t count = 0;
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        auto* entry = const_cast<std::uint8_t*>(raw);
        if (EntryLength(entry) < QvKpw::kSymbolEntryHeadSize)
            break;
        std::uint8_t* groupField = entry + offsetof(KpwSymbolEntry, indexGroup);
        std::uint8_t* offsetField = entry + offsetof(KpwSymbolEntry, indexOffset);
        std::uint32_t group = LoadU32(groupField);
        std::uint32_t offset = LoadU32(offsetField);
        if (group == 0)
            group = 0x100000;
        if (markEncoded)
            offset = group >= 0x100000 ? (offset | 0x80000000u) : (offset & 0x7FFFFFFFu);
        StoreU32(groupField, group);
        StoreU32(offsetField, offset);
        ++count;
    }
    return count;
}

Result PatchUploadDigest(void* header, std::size_t available, bool zeroIndexGroups) {
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload upload, BorrowUpload(header, available));
    std::vector<Cfg::Type> types;
    UploadAreaWalker typeWalker(upload.DatatypeArea());
    while (const std::uint8_t* raw = typeWalker.Next()) {
        Cfg::Type type;
        Result read = ReadDatatypeEntry(type, reinterpret_cast<const KpwDatatypeEntry*>(raw));
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to convert type entry.", QV_HERE);
        StripType(type);
        types.push_back(std::move(type));
    }
    std::vector<Cfg::Symbol> symbols;
    UploadAreaWalker symbolWalker(upload.SymbolArea());
    while (const std::uint8_t* raw = symbolWalker.Next()) {
        Cfg::Symbol symbol;
        Result read = ReadSymbolEntry(symbol, reinterpret_cast<const KpwSymbolEntry*>(raw));
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to convert symbol entry.", QV_HERE);
        StripSymbol(symbol, zeroIndexGroups);
        symbols.push_back(std::move(symbol));
    }
    ResultOr<QvKpw::SymbolAndTypeUpload> patched = BuildSymbolUpload(symbols, types);
    if (!patched.IsOk()) {
        return Result::AddContext(std::move(patched).TakeResult(), "Failed to create patched symbol upload.", QV_HERE);
    }
    if (!patched->HasData())
        return Result::FromCodeText(ErrorCode::InvalidData, "Patched symbol upload is not valid.", QV_HERE);
    std::memcpy(static_cast<std::uint8_t*>(header) + offsetof(QvKpw::UploadHeader, digest), patched->Header()->digest,
                sizeof(patched->Header()->digest));
    return Result();
}

}  // namespace QvMeasSrv
