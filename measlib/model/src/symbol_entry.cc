#include "measlib/model/symbol_entry.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/memory_sizes.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

constexpr std::uint64_t kSymbolEntryFixedSize = QvKpw::kSymbolEntryHeadSize + 3 + 16;  // head, 3 NULs, GUID
constexpr std::size_t kMaxTextLength = 0xFFFF;

const char* const kInvalidEntryMessage = "Invalid entry or entrylength.";

std::uint64_t AttributeBlockSize(const Cfg::PropertyList& properties) noexcept {
    if (properties.empty())
        return 0;
    std::uint64_t size = 2;
    for (const Cfg::Property& p : properties) {
        size += std::min(p.Name.size(), kMaxAttributeLength) + std::min(p.Value.size(), kMaxAttributeLength) + 4;
    }
    return size;
}

std::uint64_t SymbolEntrySize64(const Cfg::Symbol& symbol) noexcept {
    return kSymbolEntryFixedSize + symbol.Name.size() + symbol.TypeName.size() + symbol.Comment.size() +
           AttributeBlockSize(symbol.Properties);
}

// KPW data type of a record: by the type name, else the TypeId, else the
// TypeId of the type GUID.
std::uint32_t KpwTypeOfSymbol(const Cfg::Symbol& symbol) noexcept {
    std::uint32_t kpw = 0;
    if (!symbol.TypeName.empty()) {
        kpw =
            TypeIdToKpwType(TypeIdFromName(symbol.TypeName.data(), static_cast<std::uint32_t>(symbol.TypeName.size())));
    }
    if (kpw == 0)
        kpw = TypeIdToKpwType(symbol.TypeId);
    if (kpw == 0)
        kpw = TypeIdToKpwType(TypeGuidToTypeId(symbol.TypeGuid));
    return kpw;
}

std::uint8_t* PutText(std::uint8_t* p, const std::string& text) noexcept {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = 0;
    return p;
}

const KpwSymbolEntry* EntryOf(IQvMeasSymbolEntry* object) noexcept {
    return object != nullptr ? object->GetEntry() : nullptr;
}

Result ValueToText(const char* typeName, std::uint32_t typeNameLength, const void* data, std::uint32_t size,
                   std::string& text) {
    if (data == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Symbol destination buffer invalid.", QV_HERE);
    if (size == 0)
        return Result::FromCodeText(ErrorCode::InvalidSize, "Symbol destination buffer too small.", QV_HERE);
    return ValueToStdString(TypeIdFromName(typeName, typeNameLength), data, size, text);
}

}  // namespace

// --- record <-> entry -------------------------------------------------------------

std::uint32_t SymbolEntrySize(const Cfg::Symbol& symbol) noexcept {
    const std::uint64_t size = SymbolEntrySize64(symbol);
    return size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

Result WriteSymbolEntry(const Cfg::Symbol& symbol, KpwSymbolEntry* entry) {
    const std::uint64_t needed = SymbolEntrySize64(symbol);
    if (entry == nullptr || EntryLength(entry) < needed)
        return Result::FromCodeText(ErrorCode::InvalidData, kInvalidEntryMessage, QV_HERE);
    // Lengths travel in 16-bit fields: refuse what would wrap.
    if (symbol.Name.size() > kMaxTextLength || symbol.TypeName.size() > kMaxTextLength ||
        symbol.Comment.size() > kMaxTextLength) {
        return Result::FromCodeString(
            ErrorCode::InvalidSize,
            "Texts of symbol '" + symbol.Name.substr(0, 64) + "' exceed the maximum length of 65535 bytes.", QV_HERE);
    }
    if (symbol.Properties.size() > 0xFFFF) {
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Symbol '" + symbol.Name.substr(0, 64) + "' has more than 65535 attributes.",
                                      QV_HERE);
    }

    auto* base = reinterpret_cast<std::uint8_t*>(entry);
    KpwSymbolEntry head{};
    head.entryLength = static_cast<std::uint32_t>(needed);
    head.indexGroup = symbol.IndexGroup;
    head.indexOffset = symbol.IndexOffset;
    head.size = symbol.Size;
    head.dataType = KpwTypeOfSymbol(symbol);
    std::uint32_t flags = (symbol.Flags & SymbolFlags::EntryMask) | SymbolFlags::TypeGuid;
    if (symbol.Properties.empty()) {
        flags &= ~SymbolFlags::Attributes;
    } else {
        flags |= SymbolFlags::Attributes;
    }
    head.flags = static_cast<std::uint16_t>(flags);
    head.reserved = 0;
    head.nameLength = static_cast<std::uint16_t>(symbol.Name.size());
    head.typeLength = static_cast<std::uint16_t>(symbol.TypeName.size());
    head.commentLength = static_cast<std::uint16_t>(symbol.Comment.size());
    std::memcpy(base, &head, sizeof(head));

    std::uint8_t* p = base + sizeof(head);
    p = PutText(p, symbol.Name);
    p = PutText(p, symbol.TypeName);
    p = PutText(p, symbol.Comment);
    StoreGuid(p, symbol.TypeGuid);
    p += 16;
    if (!symbol.Properties.empty()) {
        StoreU16(p, static_cast<std::uint16_t>(symbol.Properties.size()));
        p += 2;
        for (const Cfg::Property& property : symbol.Properties) {
            const std::size_t nameLength = std::min(property.Name.size(), kMaxAttributeLength);
            const std::size_t valueLength = std::min(property.Value.size(), kMaxAttributeLength);
            *p++ = static_cast<std::uint8_t>(nameLength);
            *p++ = static_cast<std::uint8_t>(valueLength);
            std::memcpy(p, property.Name.data(), nameLength);
            p += nameLength;
            *p++ = 0;
            std::memcpy(p, property.Value.data(), valueLength);
            p += valueLength;
            *p++ = 0;
        }
    }
    return Result();
}

Result ReadSymbolEntry(Cfg::Symbol& out, const KpwSymbolEntry* entry) {
    const SymbolEntryView view(entry);
    if (!view.Valid())
        return Result::FromCodeText(ErrorCode::InvalidData, kInvalidEntryMessage, QV_HERE);
    const KpwSymbolEntry& head = view.Head();

    out.IndexGroup = head.indexGroup;
    out.Flags = head.flags & SymbolFlags::EntryMask;
    out.IndexOffset = head.indexOffset;

    const std::string_view typeName = view.TypeName();
    if (!typeName.empty())
        out.TypeId = TypeIdFromName(typeName.data(), static_cast<std::uint32_t>(typeName.size()));
    if (out.TypeId == TypeId::None)
        out.TypeId = KpwTypeToTypeId(head.dataType);
    if (out.TypeId == TypeId::None && view.HasGuid())
        out.TypeId = TypeGuidToTypeId(view.StoredGuid());

    out.TypeGuid = view.StoredGuid();
    if (out.TypeGuid == kZeroGuid && !typeName.empty())
        out.TypeGuid = ParseTypeGuid(typeName.data(), static_cast<std::uint32_t>(typeName.size()));
    if (out.TypeGuid == kZeroGuid)
        out.TypeGuid = TypeIdToGuid(out.TypeId);

    out.Size = head.size != 0 ? head.size : TypeIdSize(out.TypeId);

    if (!view.Name().empty())
        out.Name.assign(view.Name());
    if (!view.Comment().empty())
        out.Comment.assign(view.Comment());
    if (!typeName.empty())
        out.TypeName.assign(typeName);

    if (view.HasAttributes()) {
        AttributeWalker walker(view.Base(), view.Layout().attributes, view.Layout().length);
        out.Properties.reserve(out.Properties.size() + walker.Count());
        AttributeRecord record;
        while (walker.Next(record)) {
            out.Properties.emplace_back(std::string(record.name), std::string(record.value));
        }
    }
    return Result();
}

Result ValidateSymbolProperties(const Cfg::Symbol& symbol, bool skipConfigurationAttributes) {
    for (const Cfg::Property& property : symbol.Properties) {
        if (skipConfigurationAttributes &&
            ClassifyAttributeName(property.Name.data(), property.Name.size()) == AttributeNameClass::Configuration) {
            continue;
        }
        if (property.Name.size() > kMaxAttributeLength || property.Value.size() > kMaxAttributeLength) {
            return Result::FromCodeString(ErrorCode::InvalidSize,
                                          "Property '" + property.Name.substr(0, 64) + "' of symbol '" + symbol.Name +
                                              "' exceeds the maximum attribute length of 255 characters.",
                                          QV_HERE);
        }
    }
    return Result();
}

Result SymbolValueToString(const Cfg::Symbol& symbol, const void* data, std::uint32_t size, std::string& text) {
    return ValueToText(symbol.TypeName.c_str(), static_cast<std::uint32_t>(symbol.TypeName.size()), data, size, text);
}

Result SymbolValueToString(const KpwSymbolEntry* entry, const void* data, std::uint32_t size, std::string& text) {
    if (entry == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    const SymbolEntryView view(entry);
    const std::string_view typeName = view.TypeName();
    return ValueToText(typeName.data(), static_cast<std::uint32_t>(typeName.size()), data, size, text);
}

Result SymbolValueToString(IQvMeasSymbolEntry* entry, const void* data, std::uint32_t size, std::string& text) {
    if (entry == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    return SymbolValueToString(entry->GetEntry(), data, size, text);
}

// --- accessors ---------------------------------------------------------------------

const char* SymbolEntryName(const Cfg::Symbol& symbol) noexcept { return symbol.Name.c_str(); }
const char* SymbolEntryName(const KpwSymbolEntry* entry) noexcept { return SymbolEntryView(entry).NameC(); }
const char* SymbolEntryName(IQvMeasSymbolEntry* entry) noexcept { return SymbolEntryName(EntryOf(entry)); }
std::string SymbolEntryNameString(const Cfg::Symbol& symbol) { return symbol.Name; }
std::string SymbolEntryNameString(const KpwSymbolEntry* entry) { return std::string(SymbolEntryView(entry).Name()); }
std::string SymbolEntryNameString(IQvMeasSymbolEntry* entry) { return SymbolEntryNameString(EntryOf(entry)); }
std::uint32_t SymbolEntryNameLength(const Cfg::Symbol& symbol) noexcept {
    return static_cast<std::uint32_t>(symbol.Name.size());
}
std::uint32_t SymbolEntryNameLength(const KpwSymbolEntry* entry) noexcept {
    return static_cast<std::uint32_t>(SymbolEntryView(entry).Name().size());
}
std::uint32_t SymbolEntryNameLength(IQvMeasSymbolEntry* entry) noexcept {
    return SymbolEntryNameLength(EntryOf(entry));
}

const char* SymbolEntryTypeName(const Cfg::Symbol& symbol) noexcept { return symbol.TypeName.c_str(); }
const char* SymbolEntryTypeName(const KpwSymbolEntry* entry) noexcept { return SymbolEntryView(entry).TypeNameC(); }
const char* SymbolEntryTypeName(IQvMeasSymbolEntry* entry) noexcept { return SymbolEntryTypeName(EntryOf(entry)); }
std::string SymbolEntryTypeNameString(const Cfg::Symbol& symbol) { return symbol.TypeName; }
std::string SymbolEntryTypeNameString(const KpwSymbolEntry* entry) {
    return std::string(SymbolEntryView(entry).TypeName());
}
std::string SymbolEntryTypeNameString(IQvMeasSymbolEntry* entry) { return SymbolEntryTypeNameString(EntryOf(entry)); }
std::uint32_t SymbolEntryTypeNameLength(const Cfg::Symbol& symbol) noexcept {
    return static_cast<std::uint32_t>(symbol.TypeName.size());
}
std::uint32_t SymbolEntryTypeNameLength(const KpwSymbolEntry* entry) noexcept {
    return static_cast<std::uint32_t>(SymbolEntryView(entry).TypeName().size());
}
std::uint32_t SymbolEntryTypeNameLength(IQvMeasSymbolEntry* entry) noexcept {
    return SymbolEntryTypeNameLength(EntryOf(entry));
}

GUID SymbolEntryTypeGuid(const Cfg::Symbol& symbol) noexcept {
    if (symbol.TypeGuid != kZeroGuid)
        return symbol.TypeGuid;
    GUID guid = ParseTypeGuid(symbol.TypeName.data(), static_cast<std::uint32_t>(symbol.TypeName.size()));
    return guid != kZeroGuid ? guid : TypeIdToGuid(symbol.TypeId);
}
GUID SymbolEntryTypeGuid(const KpwSymbolEntry* entry) noexcept {
    const SymbolEntryView view(entry);
    if (!view.Valid())
        return kZeroGuid;
    GUID guid = view.StoredGuid();
    if (guid != kZeroGuid)
        return guid;
    const std::string_view typeName = view.TypeName();
    guid = ParseTypeGuid(typeName.data(), static_cast<std::uint32_t>(typeName.size()));
    return guid != kZeroGuid ? guid : KpwTypeToGuid(view.Head().dataType);
}
GUID SymbolEntryTypeGuid(IQvMeasSymbolEntry* entry) noexcept { return SymbolEntryTypeGuid(EntryOf(entry)); }

namespace {
// Head fields of an entry (its first 30 bytes), or nothing for null and
// entries shorter than the head.
bool LoadHead(const KpwSymbolEntry* entry, KpwSymbolEntry& head) noexcept {
    if (entry == nullptr || EntryLength(entry) < QvKpw::kSymbolEntryHeadSize)
        return false;
    std::memcpy(&head, entry, sizeof(head));
    return true;
}
std::uint32_t ByteSizeOf(std::uint32_t size, bool bits) noexcept {
    return bits ? static_cast<std::uint32_t>((std::uint64_t{size} + 7) / 8) : size;
}
}  // namespace

std::uint32_t SymbolByteSize(const Cfg::Symbol& symbol) noexcept {
    return ByteSizeOf(symbol.Size, IsBitSymbol(symbol));
}
std::uint32_t SymbolByteSize(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    return LoadHead(entry, head) ? ByteSizeOf(head.size, (head.flags & SymbolFlags::BitSized) != 0) : 0;
}
std::uint32_t SymbolByteSize(IQvMeasSymbolEntry* entry) noexcept { return SymbolByteSize(EntryOf(entry)); }
std::uint32_t SymbolBitSize(const Cfg::Symbol& symbol) noexcept {
    return IsBitSymbol(symbol) ? symbol.Size : symbol.Size * 8u;
}
std::uint32_t SymbolBitSize(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    if (!LoadHead(entry, head))
        return 0;
    return (head.flags & SymbolFlags::BitSized) != 0 ? head.size : head.size * 8u;
}
std::uint32_t SymbolBitSize(IQvMeasSymbolEntry* entry) noexcept { return SymbolBitSize(EntryOf(entry)); }
MemorySize SymbolMemorySize(const Cfg::Symbol& symbol) noexcept {
    return IsBitSymbol(symbol) ? MemorySize::FromBytes(symbol.Size / 8, symbol.Size % 8)
                               : MemorySize::FromBytes(symbol.Size);
}
MemorySize SymbolMemorySize(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    if (!LoadHead(entry, head))
        return MemorySize{};
    return (head.flags & SymbolFlags::BitSized) != 0 ? MemorySize::FromBytes(head.size / 8, head.size % 8)
                                                     : MemorySize::FromBytes(head.size);
}
MemorySize SymbolMemorySize(IQvMeasSymbolEntry* entry) noexcept { return SymbolMemorySize(EntryOf(entry)); }

bool IsBitSymbol(const Cfg::Symbol& symbol) noexcept { return (symbol.Flags & SymbolFlags::BitSized) != 0; }
bool IsBitSymbolEntry(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    return LoadHead(entry, head) && (head.flags & SymbolFlags::BitSized) != 0;
}
bool IsBitSymbolEntry(IQvMeasSymbolEntry* entry) noexcept { return IsBitSymbolEntry(EntryOf(entry)); }

std::uint32_t SymbolIndexGroup(const Cfg::Symbol& symbol) noexcept { return symbol.IndexGroup; }
std::uint32_t SymbolIndexGroup(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    return LoadHead(entry, head) ? head.indexGroup : 0xFFFFFFFFu;
}
std::uint32_t SymbolIndexGroup(IQvMeasSymbolEntry* entry) noexcept { return SymbolIndexGroup(EntryOf(entry)); }
std::uint32_t SymbolIndexOffset(const Cfg::Symbol& symbol) noexcept { return symbol.IndexOffset; }
std::uint32_t SymbolIndexOffset(const KpwSymbolEntry* entry) noexcept {
    KpwSymbolEntry head;
    return LoadHead(entry, head) ? head.indexOffset : 0xFFFFFFFFu;
}
std::uint32_t SymbolIndexOffset(IQvMeasSymbolEntry* entry) noexcept { return SymbolIndexOffset(EntryOf(entry)); }

// --- position in the sample image ----------------------------------------------------

MemorySize MemoryOffsetFromIndex(std::uint32_t group, std::uint32_t offset, bool wideOffsets,
                                 bool bitOffsets) noexcept {
    switch (group) {
        case 0x4020:
        case 0x4030:
        case 0x4040:
        case 0xF020:
        case 0xF030: return MemorySize::FromBytes(offset);
        case 0x4021:
        case 0x4031:
        case 0x4041:
        case 0xF021:
        case 0xF031: return MemorySize::FromBytes(offset / 8, offset % 8);
        default: break;
    }
    const std::uint32_t family = group & ~0x7u;
    if (family == 0x4028 || family == 0x4038 || family == 0x4048 || family == 0xF028 || family == 0xF038) {
        if (offset == 0xFFFFFFFFu)
            return MemorySize::Unset();
        return MemorySize::FromBytes(offset, group & 7u);
    }
    if ((offset & 0x80000000u) != 0) {
        const std::uint32_t value = offset & (wideOffsets ? 0x3FFFFFFFu : 0x00FFFFFFu);
        if ((offset & 0x40000000u) != 0 || bitOffsets)
            return MemorySize::FromBytes(value / 8, offset & 7u);
        return MemorySize::FromBytes(value);
    }
    return bitOffsets ? MemorySize::FromBytes(offset / 8, offset % 8) : MemorySize::FromBytes(offset);
}

MemorySize BitOffsetAttributeValue(const char* text, std::size_t length) noexcept {
    if (text == nullptr || length == 0)
        return MemorySize::Unset();
    std::uint64_t bits = 0;
    const auto [end, error] = std::from_chars(text, text + length, bits);
    if (error != std::errc() || end != text + length)
        return MemorySize::Unset();
    if (bits / 8 >= 0xFFFFFFFFull)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<std::uint32_t>(bits / 8), static_cast<std::uint32_t>(bits % 8));
}

MemorySize GetSymbolMemoryOffset(const Cfg::Symbol& symbol, bool wideOffsets) noexcept {
    if (const Cfg::Property* bitOffset = Cfg::FindProperty(symbol.Properties, "BitOffset"))
        return BitOffsetAttributeValue(bitOffset->Value.data(), bitOffset->Value.size());
    return MemoryOffsetFromIndex(symbol.IndexGroup, symbol.IndexOffset, wideOffsets, false);
}

MemorySize GetSymbolMemoryOffset(const KpwSymbolEntry* entry, bool wideOffsets) noexcept {
    KpwSymbolEntry head;
    if (!LoadHead(entry, head))
        return MemorySize::Unset();
    if ((head.flags & SymbolFlags::Attributes) != 0) {
        const SymbolEntryView view(entry);
        if (!view.Valid())
            return MemorySize::Unset();
        if (auto record = view.FindAttribute("BitOffset"))
            return BitOffsetAttributeValue(record->value.data(), record->value.size());
    }
    return MemoryOffsetFromIndex(head.indexGroup, head.indexOffset, wideOffsets, false);
}

MemorySize GetSymbolMemoryOffset(IQvMeasSymbolEntry* entry, bool wideOffsets) noexcept {
    return GetSymbolMemoryOffset(EntryOf(entry), wideOffsets);
}

}  // namespace QvMeasSrv
