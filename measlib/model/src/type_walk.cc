#include "measlib/model/type_walk.h"

#include <algorithm>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {
namespace {

struct WalkContext {
    ITypeResolver* resolver;
    const TypeItemVisitor& visitor;
    std::uint32_t& counter;
    std::uint64_t nodes = 0;
};

Result WalkNode(const std::string& path, MemorySize offset, const QvComRef<IQvMeasTypeEntry>& type,
                WalkContext& context, std::uint32_t depth);

Result WalkElements(const std::string& prefix, MemorySize offset, std::int64_t* indices, std::uint32_t dimension,
                    const QvComRef<IQvMeasTypeEntry>& type, WalkContext& context, std::uint32_t depth) {
    const KpwDatatypeEntry* entry = type ? type->GetEntry() : nullptr;
    DatatypeEntryLayout layout;
    if (entry == nullptr || !LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return Result::FromCodeText(ErrorCode::InvalidData, "Array type entry is damaged.", QV_HERE);
    KpwDatatypeEntry head;
    std::memcpy(&head, entry, sizeof(head));
    const std::uint32_t dimensions = head.arrayDimensions;
    if (dimension > dimensions) {
        return Result::FromCodeString(
            ErrorCode::OutOfRange,
            "Current dim " + std::to_string(dimension) + " exceeds types dimension " + std::to_string(dimensions) + ".",
            QV_HERE);
    }
    if (dimension == dimensions) {
        const std::string baseName = DatatypeEntryBaseTypeNameString(entry);
        const QvComRef<IQvMeasTypeEntry> element =
            context.resolver->Resolve(baseName.c_str(), static_cast<std::uint32_t>(baseName.size()), nullptr);
        if (!element)
            return Result::FromCodeString(ErrorCode::NotFound, "Base type '" + baseName + "' not found.", QV_HERE);
        MemorySize position = offset;
        Result located;
        GetArrayElementOffset(located, entry, indices, dimensions, GetTypeMemorySize(element.Get()), position);
        QV_TRY(located);
        std::string path = prefix;
        path.back() = ']';
        return WalkNode(path, position, element, context, depth + 1);
    }
    if (dimension >= kMaxTypeWalkDimensions) {
        return Result::FromCodeString(
            ErrorCode::OutOfRange,
            "Array type has more than " + std::to_string(kMaxTypeWalkDimensions) + " dimensions.", QV_HERE);
    }
    const std::uint8_t* info = reinterpret_cast<const std::uint8_t*>(entry) + layout.arrayInfos + 8u * dimension;
    const std::int64_t lower = static_cast<std::int32_t>(LoadU32(info));
    const std::int64_t count = LoadU32(info + 4);
    for (std::int64_t i = lower; i < lower + count; ++i) {
        indices[dimension] = i;
        QV_TRY(WalkElements(prefix + std::to_string(i) + ",", offset, indices, dimension + 1, type, context, depth));
    }
    return Result();
}

Result WalkNode(const std::string& path, MemorySize offset, const QvComRef<IQvMeasTypeEntry>& type,
                WalkContext& context, std::uint32_t depth) {
    if (depth > kMaxTypeWalkDepth) {
        return Result::FromCodeString(
            ErrorCode::OutOfRange,
            "Type of '" + path + "' nests deeper than " + std::to_string(kMaxTypeWalkDepth) + " levels.", QV_HERE);
    }
    if (++context.nodes > kMaxTypeWalkNodes) {
        return Result::FromCodeString(ErrorCode::OutOfRange,
                                      "Type walk exceeds " + std::to_string(kMaxTypeWalkNodes) + " nodes.", QV_HERE);
    }
    QV_TRY(context.visitor(path, offset, GetTypeMemorySize(type.Get())));
    ++context.counter;

    const KpwDatatypeEntry* entry = type ? type->GetEntry() : nullptr;
    if (entry == nullptr || EntryLength(entry) < QvKpw::kDatatypeEntryHeadSize)
        return Result();
    KpwDatatypeEntry head;
    std::memcpy(&head, entry, sizeof(head));
    if (head.arrayDimensions != 0) {
        std::int64_t indices[kMaxTypeWalkDimensions] = {};
        return WalkElements(path + "[", offset, indices, 0, type, context, depth);
    }
    for (std::uint16_t i = 0; i < head.subItemCount; ++i) {
        const KpwDatatypeEntry* member = DatatypeEntrySubItem(entry, i);
        if (member == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidData, "Struct item is null.", QV_HERE);
        const std::string typeName = DatatypeEntryBaseTypeNameString(member);
        const QvComRef<IQvMeasTypeEntry> memberType =
            context.resolver->Resolve(typeName.c_str(), static_cast<std::uint32_t>(typeName.size()), nullptr);
        if (!memberType) {
            return Result::FromCodeString(ErrorCode::NotFound, "Struct item type '" + typeName + "' not found.",
                                          QV_HERE);
        }
        KpwDatatypeEntry memberHead;
        std::memcpy(&memberHead, member, sizeof(memberHead));
        const bool bits = IsBitType(memberType.Get()) || (memberHead.flags & QvKpw::DatatypeFlag::BitSized) != 0;
        const std::uint64_t base = MemorySizeBits(offset);
        const std::uint64_t position = bits ? base + memberHead.offset : base + 8ull * memberHead.offset;
        const MemorySize memberOffset = IsValidMemorySize(offset) ? MemorySizeFromBits(position) : MemorySize::Unset();
        QV_TRY(WalkNode(path + "." + DatatypeEntryNameString(member), memberOffset, memberType, context, depth + 1));
    }
    return Result();
}

bool MatchesLetter(const char* text, std::uint32_t open, std::uint32_t close, char letter, std::uint32_t& count) {
    const char c = text[open + 1];
    if (c != letter && c != letter - 'A' + 'a')
        return false;
    std::uint32_t p = open + 2;
    if (p >= close || text[p] < '0' || text[p] > '9')
        return false;
    std::uint64_t value = 0;
    for (; p < close && text[p] >= '0' && text[p] <= '9'; ++p)
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[p] - '0'), 0xFFFFFFFFull);
    count = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

Result WalkTypeItems(const std::string& path, MemorySize offset, std::uint32_t& counter,
                     const QvComRef<IQvMeasTypeEntry>& type, ITypeResolver* resolver, const TypeItemVisitor& visitor) {
    if (resolver == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Type resolver is null.", QV_HERE);
    WalkContext context{resolver, visitor, counter, 0};
    return WalkNode(path, offset, type, context, 0);
}

Result WalkArrayElements(const std::string& prefix, MemorySize offset, std::uint32_t& counter, std::int64_t* indices,
                         std::uint32_t dimension, const QvComRef<IQvMeasTypeEntry>& type, ITypeResolver* resolver,
                         const TypeItemVisitor& visitor) {
    if (resolver == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Type resolver is null.", QV_HERE);
    WalkContext context{resolver, visitor, counter, 0};
    return WalkElements(prefix, offset, indices, dimension, type, context, 0);
}

BracketMarker ParseBracketMarker(const char* text) {
    if (text == nullptr)
        return BracketMarker{};
    return ParseBracketMarker(text, static_cast<std::uint32_t>(std::strlen(text)));
}

BracketMarker ParseBracketMarker(const char* text, std::uint32_t length) {
    BracketMarker none;
    if (text == nullptr)
        return none;
    std::uint32_t open = 0;
    while (open < length && text[open] != '\0' && text[open] != '[')
        ++open;
    if (open >= length || text[open] != '[')
        return none;
    std::uint32_t close = open + 1;
    while (close < length && text[close] != '\0' && text[close] != ']') {
        if (text[close] == '[' || text[close] == ',')
            return none;
        ++close;
    }
    if (close >= length || text[close] != ']')
        return none;
    // The character after "]": the end of the text (a zero byte or the given
    // length) or ".".
    const char after = close + 1 < length ? text[close + 1] : '\0';
    static constexpr struct {
        char letter;
        std::uint8_t kind;
    } kAtEnd[] = {{'D', BracketMarker::D}, {'R', BracketMarker::R}, {'X', BracketMarker::X}, {'T', BracketMarker::T}};
    std::uint32_t count = 0;
    if (after == '\0') {
        for (const auto& candidate : kAtEnd) {
            if (MatchesLetter(text, open, close, candidate.letter, count))
                return count != 0 ? BracketMarker{candidate.kind, count} : none;
        }
        return none;
    }
    if (after == '.' && MatchesLetter(text, open, close, 'T', count))
        return count != 0 ? BracketMarker{BracketMarker::T, count} : none;
    return none;
}

}  // namespace QvMeasSrv
