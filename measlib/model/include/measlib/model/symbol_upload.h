// The symbol-and-type upload: one byte block that describes a sample image, a
// 64-byte header followed by the symbol area (all symbol entries) and the
// data-type area (all data-type entries). It is the library's exchange format
// for sample layouts; symbol-upload files store it.
//
// The upload object either owns its bytes (then entries can be appended, the
// header counters follow every append) or borrows a caller's upload
// (read-only). Area views walk the entries of one area; a walk stops at the
// area end, at an entry length of 0, or at an entry that would leave the area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measlib/model/kpw_entries.h"

namespace QvMeasSrv {

// A view of one area of an upload (or an area of its own bytes): entry count,
// area length, and either owned bytes or a pointer to borrowed entries.
struct UploadEntryArea {
    std::uint32_t count = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* borrowed = nullptr;

    // The first entry: the borrowed pointer when set, else the owned bytes.
    const std::uint8_t* Data() const noexcept {
        return borrowed != nullptr ? borrowed : (bytes.empty() ? nullptr : bytes.data());
    }
    bool IsEmpty() const noexcept { return count == 0 || length == 0 || Data() == nullptr; }

    // Appends a zero-filled slot of n bytes whose first word holds n and
    // returns it (valid until the next Allocate); null on a borrowing area.
    std::uint8_t* Allocate(std::uint32_t n);
};

// Walks the entries of an area in stored order.
class UploadAreaWalker {
  public:
    explicit UploadAreaWalker(const UploadEntryArea& area) noexcept
        : data_(area.IsEmpty() ? nullptr : area.Data()), length_(area.length) {}
    UploadAreaWalker(const void* data, std::uint32_t length) noexcept
        : data_(static_cast<const std::uint8_t*>(data)), length_(data != nullptr ? length : 0) {}

    // The next entry, or null at the end. An entry that would leave the area
    // ends the walk and marks it Truncated().
    const std::uint8_t* Next() noexcept;
    bool Truncated() const noexcept { return truncated_; }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t pos_ = 0;
    bool truncated_ = false;
};

}  // namespace QvMeasSrv

namespace QvKpw {

// What a header is initialised from; every builder of the library uses the
// defaults.
struct UploadHeaderOptions {
    std::uint8_t flag = 1;  // header flags bit 0x02
    std::uint8_t format0 = 3;
    std::uint8_t format1 = 0;
    std::uint32_t codePage = 65001;
    std::uint32_t reservedWord = 0;
};

class SymbolAndTypeUpload {
  public:
    SymbolAndTypeUpload() = default;
    SymbolAndTypeUpload(SymbolAndTypeUpload&& other) noexcept;
    SymbolAndTypeUpload& operator=(SymbolAndTypeUpload&& other) noexcept;
    SymbolAndTypeUpload(const SymbolAndTypeUpload&) = delete;
    SymbolAndTypeUpload& operator=(const SymbolAndTypeUpload&) = delete;

    // An owned upload of a fresh 64-byte header with all counts 0.
    static SymbolAndTypeUpload Create(const UploadHeaderOptions& options = {});

    // Writes a header into the object's data (at least 64 zeroed bytes);
    // nothing without data.
    void InitHeader(const UploadHeaderOptions& options, std::uint32_t symbolCount, std::uint32_t symbolBytes,
                    std::uint32_t typeCount, std::uint32_t typeBytes) noexcept;

    // Makes the object from an upload at `header`: borrowed (kept as pointer)
    // or copied. An upload whose areas are both empty copies to no data, and
    // so do a null header and a header whose header size is below 64 or whose
    // total length does not fit in 32 bits. A zero digest is computed and
    // stored (also into a borrowed header). True when the object has data.
    bool Assign(void* header, bool borrow);
    // The same, refusing an upload whose declared length exceeds the
    // `available` bytes at `header`.
    bool Assign(void* header, std::size_t available, bool borrow);

    // Computes the digest of both areas and stores it at offset 48; false
    // without data.
    bool Md5() noexcept;

    bool HasData() const noexcept { return Data() != nullptr; }
    const std::uint8_t* Data() const noexcept {
        return borrowed_ != nullptr ? borrowed_ : (owned_.empty() ? nullptr : owned_.data());
    }
    std::uint32_t TotalLength() const noexcept { return total_; }
    bool IsBorrowed() const noexcept { return borrowed_ != nullptr; }
    // The header, or null without data.
    const UploadHeader* Header() const noexcept { return reinterpret_cast<const UploadHeader*>(Data()); }
    // The options an upload rebuilt from this one takes.
    UploadHeaderOptions Options() const noexcept;

    QvMeasSrv::UploadEntryArea SymbolArea() const;
    QvMeasSrv::UploadEntryArea DatatypeArea() const;

    // --- appending (owned uploads only) --------------------------------------------

    // A zero-filled slot of len bytes whose first word holds len, in front of
    // the data-type area (symbols) or at the end (data types). The capacity
    // must already exceed what the slot needs; null otherwise, and on a
    // borrowing upload or one without owned bytes.
    std::uint8_t* AddSymbolSlot(std::uint32_t len);
    std::uint8_t* AddDatatypeSlot(std::uint32_t len);
    // Appends a copy of the entry (its entry-length bytes), growing the
    // capacity first; false for null and on a borrowing upload.
    bool AddSymbolEntry(const void* entry);
    bool AddDatatypeEntry(const void* entry);

    std::size_t Capacity() const noexcept { return owned_.capacity(); }

  private:
    UploadHeader* MutableHeader() noexcept { return reinterpret_cast<UploadHeader*>(owned_.data()); }
    bool CanAppend(std::uint32_t len) const noexcept;
    void GrowFor(std::uint32_t len);

    std::uint32_t total_ = 0;
    std::vector<std::uint8_t> owned_;
    std::uint8_t* borrowed_ = nullptr;
};

}  // namespace QvKpw
