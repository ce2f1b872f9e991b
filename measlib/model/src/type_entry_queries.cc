#include "measlib/model/type_entry_queries.h"

#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace Flag = QvKpw::DatatypeFlag;

namespace {

const KpwDatatypeEntry* Raw(IQvMeasTypeEntry* entry) noexcept { return entry != nullptr ? entry->GetEntry() : nullptr; }
const KpwMethodEntry* Raw(IQvMeasMethodEntry* entry) noexcept { return entry != nullptr ? entry->GetEntry() : nullptr; }

// The texts of a data-type entry, empty for a null or damaged entry.
struct DatatypeTexts {
    std::string_view name;
    std::string_view type;
    const char* nameC = "";
    const char* typeC = "";
};

DatatypeTexts TextsOf(const KpwDatatypeEntry* entry) noexcept {
    DatatypeTexts texts;
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return texts;
    texts.name = EntryText(entry, layout.name, entry->nameLength);
    texts.type = EntryText(entry, layout.type, entry->typeLength);
    texts.nameC = EntryCText(entry, layout.name, entry->nameLength);
    texts.typeC = EntryCText(entry, layout.type, entry->typeLength);
    return texts;
}

struct MethodTexts {
    std::string_view name;
    std::string_view returnType;
    const char* nameC = "";
    const char* returnTypeC = "";
};

MethodTexts TextsOf(const KpwMethodEntry* entry) noexcept {
    MethodTexts texts;
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return texts;
    texts.name = EntryText(entry, layout.name, entry->nameLength);
    texts.returnType = EntryText(entry, layout.returnType, entry->returnTypeLength);
    texts.nameC = EntryCText(entry, layout.name, entry->nameLength);
    texts.returnTypeC = EntryCText(entry, layout.returnType, entry->returnTypeLength);
    return texts;
}

struct ParamTexts {
    std::string_view name;
    std::string_view type;
};

ParamTexts TextsOf(const KpwParameterEntry* entry) noexcept {
    ParamTexts texts;
    ParameterEntryLayout layout;
    if (!LayoutParameterEntry(entry, layout))
        return texts;
    texts.name = EntryText(entry, layout.name, entry->nameLength);
    texts.type = EntryText(entry, layout.type, entry->typeLength);
    return texts;
}

bool BitSized(std::uint32_t flags) noexcept { return (flags & Cfg::kTypeFlagBitSized) != 0; }

std::uint32_t ByteSizeOf(std::uint32_t size, std::uint32_t flags) noexcept {
    return BitSized(flags) ? static_cast<std::uint32_t>((std::uint64_t{size} + 7) / 8) : size;
}
std::uint32_t BitSizeOf(std::uint32_t size, std::uint32_t flags) noexcept { return BitSized(flags) ? size : size * 8; }
MemorySize MemorySizeOf(std::uint32_t size, std::uint32_t flags) noexcept {
    return BitSized(flags) ? MemorySize::FromBytes(size / 8, size & 7) : MemorySize::FromBytes(size, 0);
}
bool DynamicOf(std::uint32_t size, std::uint32_t flags) noexcept { return !BitSized(flags) && size == 0xFFFFFFFFu; }
std::uint32_t ByteOffsetOf(std::uint32_t offset, std::uint32_t flags) noexcept {
    return BitSized(flags) ? offset / 8 : offset;
}
std::uint32_t BitOffsetOf(std::uint32_t offset, std::uint32_t flags) noexcept {
    return BitSized(flags) ? offset : offset * 8;
}

bool ContainsPhrase(std::string_view name, std::string_view phrase, std::size_t minimum) noexcept {
    if (name.size() < minimum)
        return false;
    if (name.substr(0, 5) == "ARRAY")
        return false;
    return name.find(phrase) != std::string_view::npos;
}

bool PointerOf(std::string_view name, std::string_view base) noexcept {
    return !base.empty() && !name.empty() && IsPointerTypeName(name);
}
bool ReferenceOf(std::string_view name, std::string_view base, std::uint32_t flags) noexcept {
    return !base.empty() && ((flags & Flag::Reference) != 0 || (!name.empty() && IsReferenceTypeName(name)));
}

std::uint16_t ParamCount(const KpwMethodEntry* entry) noexcept {
    MethodEntryLayout layout;
    return LayoutMethodEntry(entry, layout) ? entry->paramCount : 0;
}

}  // namespace

// --- names --------------------------------------------------------------------------------------

const char* GetTypeName(IQvMeasTypeEntry* entry) noexcept { return TextsOf(Raw(entry)).nameC; }
std::string GetTypeNameString(IQvMeasTypeEntry* entry) { return std::string(TextsOf(Raw(entry)).name); }
std::uint16_t GetTypeNameLength(IQvMeasTypeEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(Raw(entry)).name.size());
}
const char* GetBaseTypeName(IQvMeasTypeEntry* entry) noexcept { return TextsOf(Raw(entry)).typeC; }
std::string GetBaseTypeNameString(IQvMeasTypeEntry* entry) { return std::string(TextsOf(Raw(entry)).type); }
std::uint16_t GetBaseTypeNameLength(IQvMeasTypeEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(Raw(entry)).type.size());
}

std::string DatatypeEntryNameString(const KpwDatatypeEntry* entry) { return std::string(TextsOf(entry).name); }
const char* DatatypeEntryBaseTypeName(const KpwDatatypeEntry* entry) noexcept { return TextsOf(entry).typeC; }
std::string DatatypeEntryBaseTypeNameString(const KpwDatatypeEntry* entry) { return std::string(TextsOf(entry).type); }
std::uint16_t DatatypeEntryBaseTypeNameLength(const KpwDatatypeEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(entry).type.size());
}

const char* GetMethodName(IQvMeasMethodEntry* entry) noexcept { return TextsOf(Raw(entry)).nameC; }
std::string GetMethodNameString(IQvMeasMethodEntry* entry) { return std::string(TextsOf(Raw(entry)).name); }
std::uint16_t GetMethodNameLength(IQvMeasMethodEntry* entry) noexcept { return MethodEntryNameLength(Raw(entry)); }
std::string MethodEntryNameString(const KpwMethodEntry* entry) { return std::string(TextsOf(entry).name); }
std::uint16_t MethodEntryNameLength(const KpwMethodEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(entry).name.size());
}
const char* GetMethodReturnTypeName(IQvMeasMethodEntry* entry) noexcept { return TextsOf(Raw(entry)).returnTypeC; }
std::string GetMethodReturnTypeNameString(IQvMeasMethodEntry* entry) {
    return std::string(TextsOf(Raw(entry)).returnType);
}
std::uint16_t GetMethodReturnTypeNameLength(IQvMeasMethodEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(Raw(entry)).returnType.size());
}
std::string MethodEntryReturnTypeNameString(const KpwMethodEntry* entry) {
    return std::string(TextsOf(entry).returnType);
}
std::string ParamEntryNameString(const KpwParameterEntry* entry) { return std::string(TextsOf(entry).name); }
std::uint16_t ParamEntryNameLength(const KpwParameterEntry* entry) noexcept {
    return static_cast<std::uint16_t>(TextsOf(entry).name.size());
}
std::string ParamEntryTypeNameString(const KpwParameterEntry* entry) { return std::string(TextsOf(entry).type); }

// --- sizes and offsets -------------------------------------------------------------------------------

std::uint32_t DatatypeEntryByteSize(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? ByteSizeOf(e->size, e->flags) : 0;
}
std::uint32_t DatatypeEntryBitSize(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? BitSizeOf(e->size, e->flags) : 0;
}
MemorySize DatatypeEntryMemorySize(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? MemorySizeOf(e->size, e->flags) : MemorySize();
}
bool DatatypeEntryIsBitType(const KpwDatatypeEntry* e) noexcept { return e != nullptr && BitSized(e->flags); }
bool DatatypeEntryHasDynamicSize(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr && DynamicOf(e->size, e->flags);
}
std::uint32_t DatatypeEntryByteOffset(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? ByteOffsetOf(e->offset, e->flags) : 0;
}
std::uint32_t DatatypeEntryBitOffset(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? BitOffsetOf(e->offset, e->flags) : 0;
}
MemorySize DatatypeEntryMemoryOffset(const KpwDatatypeEntry* e) noexcept {
    return e != nullptr ? MemorySizeOf(e->offset, e->flags) : MemorySize();
}

std::uint32_t GetTypeByteSize(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryByteSize(Raw(entry)); }
std::uint32_t GetTypeBitSize(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryBitSize(Raw(entry)); }
MemorySize GetTypeMemorySize(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryMemorySize(Raw(entry)); }
bool IsBitType(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryIsBitType(Raw(entry)); }
bool HasDynamicSize(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryHasDynamicSize(Raw(entry)); }
std::uint32_t GetTypeByteOffset(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryByteOffset(Raw(entry)); }
std::uint32_t GetTypeBitOffset(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryBitOffset(Raw(entry)); }
MemorySize GetTypeMemoryOffset(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryMemoryOffset(Raw(entry)); }

std::uint32_t GetTypeByteSize(const Cfg::MemberInfo& r) noexcept { return ByteSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeByteSize(const Cfg::ParamInfo& r) noexcept { return ByteSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeByteSize(const Cfg::MethodInfo& r) noexcept { return ByteSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeBitSize(const Cfg::Type& r) noexcept { return BitSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeBitSize(const Cfg::MemberInfo& r) noexcept { return BitSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeBitSize(const Cfg::ParamInfo& r) noexcept { return BitSizeOf(r.Size, r.Flags); }
std::uint32_t GetTypeBitSize(const Cfg::MethodInfo& r) noexcept { return BitSizeOf(r.Size, r.Flags); }
MemorySize GetTypeMemorySize(const Cfg::Type& r) noexcept { return MemorySizeOf(r.Size, r.Flags); }
MemorySize GetTypeMemorySize(const Cfg::MemberInfo& r) noexcept { return MemorySizeOf(r.Size, r.Flags); }
MemorySize GetTypeMemorySize(const Cfg::ParamInfo& r) noexcept { return MemorySizeOf(r.Size, r.Flags); }
MemorySize GetTypeMemorySize(const Cfg::MethodInfo& r) noexcept { return MemorySizeOf(r.Size, r.Flags); }
bool IsBitType(const Cfg::Type& r) noexcept { return BitSized(r.Flags); }
bool IsBitType(const Cfg::MemberInfo& r) noexcept { return BitSized(r.Flags); }
bool IsBitType(const Cfg::ParamInfo& r) noexcept { return BitSized(r.Flags); }
bool IsBitType(const Cfg::MethodInfo& r) noexcept { return BitSized(r.Flags); }
bool HasDynamicSize(const Cfg::Type& r) noexcept { return DynamicOf(r.Size, r.Flags); }
bool HasDynamicSize(const Cfg::MemberInfo& r) noexcept { return DynamicOf(r.Size, r.Flags); }
bool HasDynamicSize(const Cfg::ParamInfo& r) noexcept { return DynamicOf(r.Size, r.Flags); }
bool HasDynamicSize(const Cfg::MethodInfo& r) noexcept { return DynamicOf(r.Size, r.Flags); }
std::uint32_t GetTypeByteOffset(const Cfg::MemberInfo& m) noexcept { return ByteOffsetOf(m.Offset, m.Flags); }
std::uint32_t GetTypeBitOffset(const Cfg::MemberInfo& m) noexcept { return BitOffsetOf(m.Offset, m.Flags); }
MemorySize GetTypeMemoryOffset(const Cfg::MemberInfo& m) noexcept { return MemorySizeOf(m.Offset, m.Flags); }

std::uint32_t MethodEntryReturnSize(const KpwMethodEntry* e) noexcept { return e != nullptr ? e->returnSize : 0; }
std::uint32_t GetMethodReturnSize(IQvMeasMethodEntry* entry) noexcept { return MethodEntryReturnSize(Raw(entry)); }
bool MethodEntryReturnHasDynamicSize(const KpwMethodEntry* e) noexcept {
    return e != nullptr && e->returnSize == 0xFFFFFFFFu;
}
bool GetMethodReturnHasDynamicSize(IQvMeasMethodEntry* entry) noexcept {
    return MethodEntryReturnHasDynamicSize(Raw(entry));
}
std::uint32_t ParamEntryDataSize(const KpwParameterEntry* e) noexcept { return e != nullptr ? e->size : 0; }
bool ParamEntryHasDynamicSize(const KpwParameterEntry* e) noexcept { return e != nullptr && e->size == 0xFFFFFFFFu; }

// --- GUIDs ------------------------------------------------------------------------------------------------

GUID DatatypeEntryGuid(const KpwDatatypeEntry* entry) noexcept {
    const std::uint8_t* slot = DatatypeEntryGuidSlot(entry);
    return slot != nullptr ? LoadGuid(slot) : kZeroGuid;
}
GUID GetTypeGuid(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryGuid(Raw(entry)); }
GUID MethodEntryReturnTypeGuid(const KpwMethodEntry* e) noexcept {
    return e != nullptr ? LoadGuid(e->returnTypeGuid) : kZeroGuid;
}
GUID GetMethodReturnTypeGuid(IQvMeasMethodEntry* entry) noexcept { return MethodEntryReturnTypeGuid(Raw(entry)); }
GUID ParamEntryTypeGuid(const KpwParameterEntry* e) noexcept {
    return e != nullptr ? LoadGuid(e->typeGuid) : kZeroGuid;
}

// --- structure
// -----------------------------------------------------------------------------------------------

bool IsArrayType(const KpwDatatypeEntry* e) noexcept { return e != nullptr && e->arrayDimensions != 0; }
bool IsArrayType(const KpwDatatypeEntry* const* e) noexcept { return e != nullptr && IsArrayType(*e); }
bool IsArrayType(IQvMeasTypeEntry* entry) noexcept { return IsArrayType(Raw(entry)); }
bool IsArrayType(const Cfg::Type& type) noexcept { return !type.ArrayInfos.empty(); }

bool DatatypeEntryHasSubItems(const KpwDatatypeEntry* e) noexcept { return e != nullptr && e->subItemCount != 0; }
bool HasSubItems(const KpwDatatypeEntry* const* e) noexcept { return e != nullptr && DatatypeEntryHasSubItems(*e); }
bool HasSubItems(IQvMeasTypeEntry* entry) noexcept { return DatatypeEntryHasSubItems(Raw(entry)); }
bool HasSubItems(const Cfg::Type& type) noexcept { return !type.MemberInfos.empty(); }

bool IsBasicType(const KpwDatatypeEntry* e) noexcept { return e != nullptr && IsValidTypeId(DatatypeEntryTypeId(e)); }
bool IsBasicType(const KpwDatatypeEntry* const* e) noexcept { return e != nullptr && IsBasicType(*e); }
bool IsBasicType(IQvMeasTypeEntry* entry) noexcept { return IsBasicType(Raw(entry)); }
bool IsBasicType(const Cfg::Type& type) noexcept { return IsValidTypeId(GetTypeId(type)); }

bool IsPointerType(const KpwDatatypeEntry* e) noexcept {
    const DatatypeTexts texts = TextsOf(e);
    return PointerOf(texts.name, texts.type);
}
bool IsPointerType(const KpwDatatypeEntry* const* e) noexcept { return e != nullptr && IsPointerType(*e); }
bool IsPointerType(IQvMeasTypeEntry* entry) noexcept { return IsPointerType(Raw(entry)); }
bool IsPointerType(const Cfg::Type& type) noexcept { return PointerOf(type.Name, type.BaseTypeName); }

bool IsReferenceType(const KpwDatatypeEntry* e) noexcept {
    const DatatypeTexts texts = TextsOf(e);
    return e != nullptr && ReferenceOf(texts.name, texts.type, e->flags);
}
bool IsReferenceType(const KpwDatatypeEntry* const* e) noexcept { return e != nullptr && IsReferenceType(*e); }
bool IsReferenceType(IQvMeasTypeEntry* entry) noexcept { return IsReferenceType(Raw(entry)); }
bool IsReferenceType(const Cfg::Type& type) noexcept { return ReferenceOf(type.Name, type.BaseTypeName, type.Flags); }

bool IsPointerTypeName(std::string_view name) noexcept { return ContainsPhrase(name, "POINTER TO", 10); }
bool IsReferenceTypeName(std::string_view name) noexcept { return ContainsPhrase(name, "REFERENCE TO", 12); }

// --- methods
// ----------------------------------------------------------------------------------------------------

bool ParamEntryIsEllipsis(const KpwParameterEntry* e) noexcept {
    if (e == nullptr)
        return false;
    return TextsOf(e).name == "..." && LoadGuid(e->typeGuid) == BuiltinTypeGuid(0x18) &&
           e->dataType == KpwType::BigType && e->size == 0xFFFFFFFFu;
}

bool MethodEntryIsVariadic(const KpwMethodEntry* e) noexcept {
    const std::uint16_t count = ParamCount(e);
    return count != 0 && ParamEntryIsEllipsis(MethodEntryParam(e, static_cast<std::uint16_t>(count - 1)));
}
bool IsVariadicMethod(IQvMeasMethodEntry* entry) noexcept { return MethodEntryIsVariadic(Raw(entry)); }

std::uint32_t MethodEntryFixedParamCount(const KpwMethodEntry* e) noexcept {
    const std::uint32_t count = ParamCount(e);
    return MethodEntryIsVariadic(e) ? count - 1 : count;
}
std::uint32_t GetFixedParamCount(IQvMeasMethodEntry* entry) noexcept { return MethodEntryFixedParamCount(Raw(entry)); }
std::uint32_t MethodEntryMaxParamCount(const KpwMethodEntry* e) noexcept {
    return MethodEntryIsVariadic(e) ? 0xFFFFFFFFu : MethodEntryFixedParamCount(e);
}
std::uint32_t GetMaxParamCount(IQvMeasMethodEntry* entry) noexcept { return MethodEntryMaxParamCount(Raw(entry)); }

// --- array element positions
// --------------------------------------------------------------------------------------

namespace {

Result InvalidDimension(const char* text, const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, text, where);
}

// The walk over the dimensions, last first; `dimension(i)` gives (LBound,
// Elements) of dimension i.
template <class Dimension>
void ElementOffset(Result& out, std::uint32_t dimensionCount, Dimension dimension, const std::int64_t* indices,
                   std::uint32_t count, MemorySize stride, MemorySize& position) {
    try {
        if (count == 0) {
            out = InvalidDimension("Dimension is zero", QV_HERE);
            return;
        }
        if (count != dimensionCount) {
            out = InvalidDimension("Dimension does not match size of array infos.", QV_HERE);
            return;
        }
        if (count > 5) {
            out = InvalidDimension("Dimension exceeds index size.", QV_HERE);
            return;
        }
        for (std::uint32_t i = count; i-- > 0;) {
            std::int32_t lbound = 0;
            std::uint32_t elements = 0;
            dimension(i, lbound, elements);
            const std::int64_t index = indices[i];
            if (index < lbound) {
                out = Result::FromCodeString(
                    ErrorCode::OutOfRange,
                    "Index " + std::to_string(index) + " less than array lower bound " + std::to_string(lbound) + ".",
                    QV_HERE);
                return;
            }
            const std::int64_t z = index - lbound;
            if (z >= static_cast<std::int64_t>(elements)) {
                out = Result::FromCodeString(ErrorCode::OutOfRange,
                                             "Zero based index " + std::to_string(z) +
                                                 " exceeds number of array elements " + std::to_string(elements) + ".",
                                             QV_HERE);
                return;
            }
            position = AddMemorySizes(position, MultiplyMemorySize(stride, static_cast<std::uint32_t>(z)));
            stride = MultiplyMemorySize(stride, elements);
        }
        out = Result();
    } catch (...) {
        out = Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace

void GetArrayElementOffset(Result& out, const KpwDatatypeEntry* type, const std::int64_t* indices, std::uint32_t count,
                           MemorySize stride, MemorySize& position) {
    DatatypeEntryLayout layout;
    if (type == nullptr) {
        out = InvalidDimension("Type is null.", QV_HERE);
        return;
    }
    if (!LayoutDatatypeEntry(type, EntryWalk::Texts, layout)) {
        out = Result::FromCodeText(ErrorCode::InvalidData, "Entry content exceeds its entry length.", QV_HERE);
        return;
    }
    const auto* infos = reinterpret_cast<const std::uint8_t*>(type) + layout.arrayInfos;
    ElementOffset(
        out, type->arrayDimensions,
        [infos](std::uint32_t i, std::int32_t& lbound, std::uint32_t& elements) {
            lbound = static_cast<std::int32_t>(LoadU32(infos + 8 * i));
            elements = LoadU32(infos + 8 * i + 4);
        },
        indices, count, stride, position);
}

void GetArrayElementOffset(Result& out, const std::vector<Cfg::ArrayInfo>& dimensions, const std::int64_t* indices,
                           std::uint32_t count, MemorySize stride, MemorySize& position) {
    ElementOffset(
        out, static_cast<std::uint32_t>(dimensions.size()),
        [&dimensions](std::uint32_t i, std::int32_t& lbound, std::uint32_t& elements) {
            lbound = dimensions[i].LBound;
            elements = dimensions[i].Elements;
        },
        indices, count, stride, position);
}

}  // namespace QvMeasSrv
