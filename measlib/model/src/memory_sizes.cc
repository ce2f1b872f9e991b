#include "measlib/model/memory_sizes.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/text_convert.h"
#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/symbol_properties.h"

namespace QvMeasSrv {

std::string ToString(MemorySize size) {
    try {
        std::string text;
        if (!MemorySizeToString(size, text).IsOk())
            return std::string();
        return text;
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace QvMeasSrv

namespace QvMeasSrv {
namespace {

// Size of a symbol for the image size; nothing when it is to be skipped.
template <class Symbol>
std::optional<MemorySize> ImageSizeOf(const Symbol& symbol, bool skipDynamic, std::uint32_t defaultSize) {
    if (skipDynamic) {
        MemorySize slot{};
        ResultOr<bool> dynamic = IsAnalyticsDynamicSymbol(symbol, slot, true);
        if (dynamic.IsOk() && *dynamic)
            return std::nullopt;
    }
    MemorySize size = SymbolMemorySize(symbol);
    if (size.bits == 0 && (size.bytes == 0 || size.bytes == 0xFFFFFFFFu)) {
        if (skipDynamic)
            return std::nullopt;
        size = MemorySize::FromBytes(defaultSize);
    }
    return size;
}

template <class Symbol>
void AddToImageSize(MemorySize& result, const Symbol& symbol, bool packed, bool skipDynamic,
                    std::uint32_t defaultSize) {
    const std::optional<MemorySize> size = ImageSizeOf(symbol, skipDynamic, defaultSize);
    if (!size)
        return;
    if (packed) {
        result = result + MemorySize::FromBytes(MemorySizeWholeBytes(*size));
        return;
    }
    const MemorySize end = GetSymbolMemoryOffset(symbol) + *size;
    if (end > result)
        result = end;
}

// Where StoreMemoryOffset writes.
struct OffsetTarget {
    std::uint32_t& indexGroup;
    std::uint32_t& indexOffset;
    Cfg::Symbol* symbol;  // null: no attribute list
};

void AppendBitOffset(Cfg::Symbol& symbol, std::uint64_t bits) {
    symbol.Properties.emplace_back(std::string("BitOffset"), std::to_string(bits));
    symbol.Flags |= SymbolFlags::Attributes;
}

Result StoreOffset(OffsetTarget target, MemorySize offset, std::int32_t area, bool allowAttribute, bool bitForm) {
    if (area == kKeepDataArea && DataAreaPid::IsPid(target.indexOffset))
        area = static_cast<std::int32_t>(DataAreaPid::Area(target.indexOffset));
    const bool inArea = area != kKeepDataArea;
    target.indexOffset = 0;
    if (target.symbol != nullptr)
        RemoveSymbolAttribute(*target.symbol, "BitOffset");
    const std::uint64_t n = MemorySizeBits(offset);
    auto missingSymbol = [] {
        return Result::FromCodeText(ErrorCode::Mismatch, "Cannot store bitoffset property.", QV_HERE);
    };
    auto badArea = [area](const char* kind, std::uint64_t encoded) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      std::string("Failed to create data area pid with ") + kind + " offset " +
                                          std::to_string(encoded) + " and area " + std::to_string(area) + ".",
                                      QV_HERE);
    };
    if (offset.bits != 0 || bitForm) {
        if (!inArea) {
            if (allowAttribute) {
                if (target.symbol == nullptr)
                    return missingSymbol();
                AppendBitOffset(*target.symbol, n);
            } else if (n < 0x100000000ull) {
                target.indexGroup = 0xF031;
                target.indexOffset = static_cast<std::uint32_t>(n);
            } else {
                target.indexGroup = 0xF038 + offset.bits;
                target.indexOffset = offset.bytes;
            }
            return Result();
        }
        std::uint64_t encoded = n;
        if (n > DataAreaPid::OffsetMask) {
            if (target.symbol == nullptr)
                return missingSymbol();
            AppendBitOffset(*target.symbol, n);
            encoded = 0;
        }
        if (area < 0 || area > 63)
            return badArea("bit", encoded);
        target.indexOffset = DataAreaPid::Flag | DataAreaPid::BitOffset | (static_cast<std::uint32_t>(area) << 24) |
                             static_cast<std::uint32_t>(encoded);
        return Result();
    }
    if (!inArea) {
        target.indexOffset = offset.bytes;
        return Result();
    }
    std::uint64_t encoded = offset.bytes;
    if (offset.bytes > DataAreaPid::OffsetMask) {
        if (target.symbol == nullptr)
            return missingSymbol();
        AppendBitOffset(*target.symbol, n);
        encoded = 0;
    }
    if (area < 0 || area > 63)
        return badArea("byte", encoded);
    target.indexOffset =
        DataAreaPid::Flag | (static_cast<std::uint32_t>(area) << 24) | static_cast<std::uint32_t>(encoded);
    return Result();
}

Result StoreIntoEntry(KpwSymbolEntry* entry, MemorySize offset, std::int32_t area, bool allowAttribute, bool bitForm) {
    if (entry == nullptr || entry == SharedEmptySymbolEntry() || EntryLength(entry) < QvKpw::kSymbolEntryHeadSize) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol entry pointer is null.", QV_HERE);
    }
    std::uint32_t group = LoadU32(reinterpret_cast<std::uint8_t*>(entry) + offsetof(KpwSymbolEntry, indexGroup));
    std::uint32_t index = LoadU32(reinterpret_cast<std::uint8_t*>(entry) + offsetof(KpwSymbolEntry, indexOffset));
    Result result = StoreOffset(OffsetTarget{group, index, nullptr}, offset, area, allowAttribute, bitForm);
    StoreU32(reinterpret_cast<std::uint8_t*>(entry) + offsetof(KpwSymbolEntry, indexGroup), group);
    StoreU32(reinterpret_cast<std::uint8_t*>(entry) + offsetof(KpwSymbolEntry, indexOffset), index);
    return result;
}

}  // namespace

MemorySize GetImageSize(const std::vector<Cfg::Symbol>& symbols, bool packed, bool skipDynamic,
                        std::uint32_t defaultSize) {
    MemorySize result{};
    for (const Cfg::Symbol& symbol : symbols)
        AddToImageSize(result, symbol, packed, skipDynamic, defaultSize);
    return result;
}

MemorySize GetImageSize(const UploadEntryArea& symbolArea, bool packed, bool skipDynamic, std::uint32_t defaultSize) {
    MemorySize result{};
    UploadAreaWalker walker(symbolArea);
    while (const std::uint8_t* raw = walker.Next()) {
        const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
        AddToImageSize(result, entry, packed, skipDynamic, defaultSize);
    }
    return result;
}

MemorySize GetImageSize(const QvKpw::SymbolAndTypeUpload& upload, bool packed, bool skipDynamic,
                        std::uint32_t defaultSize) {
    return GetImageSize(upload.SymbolArea(), packed, skipDynamic, defaultSize);
}

Result StoreMemoryOffset(Cfg::Symbol& symbol, MemorySize offset, std::int32_t area, bool allowAttribute, bool bitForm) {
    return StoreOffset(OffsetTarget{symbol.IndexGroup, symbol.IndexOffset, &symbol}, offset, area, allowAttribute,
                       bitForm);
}

Result StoreMemoryOffset(KpwSymbolEntry* entry, MemorySize offset, std::int32_t area, bool allowAttribute,
                         bool bitForm) {
    return StoreIntoEntry(entry, offset, area, allowAttribute, bitForm);
}

Result StoreMemoryOffset(IQvMeasSymbolEntry* entry, MemorySize offset, std::int32_t area, bool allowAttribute,
                         bool bitForm) {
    if (entry == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol entry pointer is null.", QV_HERE);
    return StoreIntoEntry(const_cast<KpwSymbolEntry*>(entry->GetEntry()), offset, area, allowAttribute, bitForm);
}

ResultOr<std::uint32_t> AssignMemoryOffsets(std::vector<Cfg::Symbol>& symbols, std::uint32_t indexGroup,
                                            std::int32_t area, std::uint32_t startByte) {
    MemorySize running = startByte == 0xFFFFFFFFu ? MemorySize::Unset() : MemorySize::FromBytes(startByte);
    const bool packBits = area != 6 && area != 7;
    for (Cfg::Symbol& symbol : symbols) {
        const MemorySize size = SymbolMemorySize(symbol);
        if (running.bits != 0) {
            if (IsBitSymbol(symbol) && packBits) {
                const MemorySize end = running + size;
                if (!IsValidMemorySize(end) || end.bytes > running.bytes)
                    running = IsValidMemorySize(end) ? MemorySize::FromBytes(end.bytes) : MemorySize::Unset();
            } else {
                running = running + MemorySize::FromBytes(0, 7);
                running.bits = 0;
            }
        }
        if (!IsValidMemorySize(running)) {
            return Result::FromCodeString(
                ErrorCode::Overflow,
                "Memory offset of symbol " + SymbolToString(symbol) + " exceeds the largest position.", QV_HERE);
        }
        symbol.IndexGroup = indexGroup;
        Result stored = StoreMemoryOffset(symbol, running, area, true, IsBitSymbol(symbol));
        if (!stored.IsOk()) {
            return Result::AddContext(std::move(stored),
                                      "Failed to store memory offset " + SymbolToString(symbol) + ".", QV_HERE);
        }
        running = running + size;
    }
    if (!IsValidMemorySize(running))
        return Result::FromCodeText(ErrorCode::Overflow, "Memory layout exceeds the largest position.", QV_HERE);
    return running.bytes + (running.bits != 0 ? 1u : 0u);
}

}  // namespace QvMeasSrv
