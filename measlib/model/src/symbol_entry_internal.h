// Checked views of raw symbol entries, shared by the symbol model's units.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "measlib/model/kpw_entries.h"

namespace QvMeasSrv {

// The head and the located parts of one raw symbol entry. Valid() only when
// the entry is not null and its texts, GUID and attribute block lie inside
// its entry length.
class SymbolEntryView {
  public:
    SymbolEntryView() noexcept = default;
    explicit SymbolEntryView(const KpwSymbolEntry* entry) noexcept {
        if (entry != nullptr && LayoutSymbolEntry(entry, layout_)) {
            std::memcpy(&head_, entry, sizeof(head_));
            base_ = reinterpret_cast<const std::uint8_t*>(entry);
        }
    }

    bool Valid() const noexcept { return base_ != nullptr; }
    const KpwSymbolEntry& Head() const noexcept { return head_; }
    const std::uint8_t* Base() const noexcept { return base_; }
    const SymbolEntryLayout& Layout() const noexcept { return layout_; }

    std::string_view Name() const noexcept { return Text(layout_.name, head_.nameLength); }
    std::string_view TypeName() const noexcept { return Text(layout_.type, head_.typeLength); }
    std::string_view Comment() const noexcept { return Text(layout_.comment, head_.commentLength); }
    // The texts as NUL-terminated strings ("" when empty or not terminated).
    const char* NameC() const noexcept { return CText(layout_.name, head_.nameLength); }
    const char* TypeNameC() const noexcept { return CText(layout_.type, head_.typeLength); }

    bool HasGuid() const noexcept { return (head_.flags & QvKpw::SymbolFlag::TypeGuid) != 0; }
    GUID StoredGuid() const noexcept { return HasGuid() ? LoadGuid(base_ + layout_.guid) : kZeroGuid; }
    bool HasAttributes() const noexcept { return (head_.flags & QvKpw::SymbolFlag::Attributes) != 0; }

    // The first attribute of the name (exact), or nothing.
    std::optional<AttributeRecord> FindAttribute(std::string_view name) const noexcept {
        if (!Valid() || !HasAttributes() || name.empty() || name.size() > 255)
            return std::nullopt;
        AttributeWalker walker(base_, layout_.attributes, layout_.length);
        AttributeRecord record;
        while (walker.Next(record)) {
            if (record.name == name)
                return record;
        }
        return std::nullopt;
    }

  private:
    std::string_view Text(std::uint32_t offset, std::uint16_t length) const noexcept {
        return Valid() ? std::string_view(reinterpret_cast<const char*>(base_) + offset, length) : std::string_view();
    }
    const char* CText(std::uint32_t offset, std::uint16_t length) const noexcept {
        return Valid() ? EntryCText(base_, offset, length) : "";
    }

    KpwSymbolEntry head_{};
    SymbolEntryLayout layout_{};
    const std::uint8_t* base_ = nullptr;
};

// The head and texts of a raw symbol entry only: the cheap check for code
// that reads names and sizes of many entries. Valid() when the three texts
// with their NULs lie inside the entry length.
class SymbolHeadView {
  public:
    explicit SymbolHeadView(const KpwSymbolEntry* entry) noexcept {
        if (entry == nullptr)
            return;
        std::memcpy(&head_.entryLength, entry, sizeof head_.entryLength);
        if (head_.entryLength < QvKpw::kSymbolEntryHeadSize)
            return;
        std::memcpy(&head_, entry, sizeof head_);
        const std::uint64_t end =
            std::uint64_t{QvKpw::kSymbolEntryHeadSize} + head_.nameLength + head_.typeLength + head_.commentLength + 3;
        if (end > head_.entryLength)
            return;
        base_ = reinterpret_cast<const char*>(entry);
    }

    bool Valid() const noexcept { return base_ != nullptr; }
    const KpwSymbolEntry& Head() const noexcept { return head_; }
    std::string_view Name() const noexcept {
        return Valid() ? std::string_view(base_ + QvKpw::kSymbolEntryHeadSize, head_.nameLength) : std::string_view();
    }
    std::string_view TypeName() const noexcept {
        return Valid() ? std::string_view(base_ + QvKpw::kSymbolEntryHeadSize + head_.nameLength + 1, head_.typeLength)
                       : std::string_view();
    }

  private:
    KpwSymbolEntry head_{};
    const char* base_ = nullptr;
};

}  // namespace QvMeasSrv
