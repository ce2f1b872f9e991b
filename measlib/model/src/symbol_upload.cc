#include "measlib/model/symbol_upload.h"

#include <cstring>
#include <utility>

#include "measlib/foundation/md5.h"

namespace QvMeasSrv {

std::uint8_t* UploadEntryArea::Allocate(std::uint32_t n) {
    if (borrowed != nullptr)
        return nullptr;
    const std::size_t used = bytes.size();
    if (used + n >= bytes.capacity())
        bytes.reserve(2 * (used + n));
    ++count;
    bytes.resize(used + n, 0);
    length += n;
    std::uint8_t* slot = bytes.data() + used;
    if (n >= 4)
        StoreU32(slot, n);
    return slot;
}

const std::uint8_t* UploadAreaWalker::Next() noexcept {
    if (data_ == nullptr || truncated_ || pos_ >= length_)
        return nullptr;
    if (std::uint64_t{pos_} + 4 > length_) {
        truncated_ = true;
        return nullptr;
    }
    const std::uint8_t* entry = data_ + pos_;
    const std::uint32_t length = EntryLength(entry);
    if (length == 0)
        return nullptr;
    if (std::uint64_t{pos_} + length > length_) {
        truncated_ = true;
        return nullptr;
    }
    pos_ += length;
    return entry;
}

}  // namespace QvMeasSrv

namespace QvKpw {

using QvMeasSrv::LoadU32;
using QvMeasSrv::StoreU32;

SymbolAndTypeUpload::SymbolAndTypeUpload(SymbolAndTypeUpload&& other) noexcept
    : total_(std::exchange(other.total_, 0)),
      owned_(std::move(other.owned_)),
      borrowed_(std::exchange(other.borrowed_, nullptr)) {
    other.owned_.clear();
}

SymbolAndTypeUpload& SymbolAndTypeUpload::operator=(SymbolAndTypeUpload&& other) noexcept {
    if (this != &other) {
        total_ = std::exchange(other.total_, 0);
        owned_ = std::move(other.owned_);
        other.owned_.clear();
        borrowed_ = std::exchange(other.borrowed_, nullptr);
    }
    return *this;
}

SymbolAndTypeUpload SymbolAndTypeUpload::Create(const UploadHeaderOptions& options) {
    SymbolAndTypeUpload upload;
    upload.owned_.reserve(kUploadHeaderSize);
    upload.owned_.resize(kUploadHeaderSize, 0);
    upload.total_ = kUploadHeaderSize;
    upload.InitHeader(options, 0, 0, 0, 0);
    return upload;
}

void SymbolAndTypeUpload::InitHeader(const UploadHeaderOptions& options, std::uint32_t symbolCount,
                                     std::uint32_t symbolBytes, std::uint32_t typeCount,
                                     std::uint32_t typeBytes) noexcept {
    auto* header = reinterpret_cast<UploadHeader*>(const_cast<std::uint8_t*>(Data()));
    if (header == nullptr)
        return;
    header->format0 = options.format0;
    header->format1 = options.format1;
    header->headerSize = kUploadHeaderSize;
    header->symbolCount = symbolCount;
    header->symbolLength = symbolBytes;
    header->datatypeCount = typeCount;
    header->datatypeLength = typeBytes;
    header->reservedWord = options.reservedWord;
    header->codePage = options.codePage;
    header->headerFlags = static_cast<std::uint8_t>(0x04 | 0x08 | 0x10 | (options.flag != 0 ? 0x02 : 0x00));
    header->reserved32 = 0;
    header->reserved36 = 0;
}

bool SymbolAndTypeUpload::Assign(void* header, bool borrow) {
    return Assign(header, static_cast<std::size_t>(-1), borrow);
}

bool SymbolAndTypeUpload::Assign(void* header, std::size_t available, bool borrow) {
    total_ = 0;
    owned_.clear();
    borrowed_ = nullptr;
    if (header == nullptr || available < kUploadHeaderSize)
        return false;
    UploadHeader head;
    std::memcpy(&head, header, sizeof(head));
    const std::uint64_t total = std::uint64_t{head.headerSize} + head.symbolLength + head.datatypeLength;
    // A header smaller than its own fields, a length beyond 32 bits or beyond
    // the bytes at hand is no upload.
    if (head.headerSize < kUploadHeaderSize || total > 0xFFFFFFFFu || total > available)
        return false;
    if (borrow) {
        borrowed_ = static_cast<std::uint8_t*>(header);
    } else {
        if (head.symbolLength == 0 && head.datatypeLength == 0)
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(header);
        owned_.assign(bytes, bytes + total);
    }
    total_ = static_cast<std::uint32_t>(total);
    static const std::uint8_t kZeroDigest[16] = {};
    if (std::memcmp(Header()->digest, kZeroDigest, sizeof(kZeroDigest)) == 0)
        Md5();
    return true;
}

bool SymbolAndTypeUpload::Md5() noexcept {
    std::uint8_t* data = borrowed_ != nullptr ? borrowed_ : (owned_.empty() ? nullptr : owned_.data());
    if (data == nullptr || total_ < kUploadHeaderSize)
        return false;
    const std::uint16_t headerSize = reinterpret_cast<const UploadHeader*>(data)->headerSize;
    if (headerSize < kUploadHeaderSize || headerSize > total_)
        return false;
    const QvMeasSrv::Md5::Digest digest = QvMeasSrv::Md5::Of(data + headerSize, total_ - headerSize);
    std::memcpy(reinterpret_cast<UploadHeader*>(data)->digest, digest.data(), digest.size());
    return true;
}

UploadHeaderOptions SymbolAndTypeUpload::Options() const noexcept {
    UploadHeaderOptions options;
    const UploadHeader* header = Header();
    if (header == nullptr)
        return options;
    options.flag = (header->headerFlags & 0x02) != 0 ? 1 : 0;
    options.format0 = header->format0;
    options.format1 = header->format1;
    options.codePage = header->codePage;
    options.reservedWord = header->reservedWord;
    return options;
}

QvMeasSrv::UploadEntryArea SymbolAndTypeUpload::SymbolArea() const {
    QvMeasSrv::UploadEntryArea area;
    const UploadHeader* header = Header();
    if (header == nullptr)
        return area;
    const std::uint64_t end = std::uint64_t{header->headerSize} + header->symbolLength;
    if (header->symbolCount == 0 || header->symbolLength == 0 || end > total_)
        return area;
    area.count = header->symbolCount;
    area.length = header->symbolLength;
    area.borrowed = Data() + header->headerSize;
    return area;
}

QvMeasSrv::UploadEntryArea SymbolAndTypeUpload::DatatypeArea() const {
    QvMeasSrv::UploadEntryArea area;
    const UploadHeader* header = Header();
    if (header == nullptr)
        return area;
    const std::uint64_t begin = std::uint64_t{header->headerSize} + header->symbolLength;
    if (header->datatypeCount == 0 || header->datatypeLength == 0 || begin + header->datatypeLength > total_) {
        return area;
    }
    area.count = header->datatypeCount;
    area.length = header->datatypeLength;
    area.borrowed = Data() + begin;
    return area;
}

bool SymbolAndTypeUpload::CanAppend(std::uint32_t len) const noexcept {
    return borrowed_ == nullptr && owned_.capacity() != 0 && owned_.size() + std::size_t{len} < owned_.capacity() &&
           std::uint64_t{total_} + len <= 0xFFFFFFFFu;
}

std::uint8_t* SymbolAndTypeUpload::AddSymbolSlot(std::uint32_t len) {
    if (!CanAppend(len))
        return nullptr;
    owned_.resize(std::size_t{total_} + len, 0);
    UploadHeader* header = MutableHeader();
    header->symbolCount += 1;
    const std::uint32_t p = kUploadHeaderSize + header->symbolLength;
    if (header->datatypeLength != 0) {
        std::memmove(owned_.data() + p + len, owned_.data() + p, header->datatypeLength);
    }
    std::memset(owned_.data() + p, 0, len);
    header->symbolLength += len;
    total_ += len;
    if (len >= 4)
        StoreU32(owned_.data() + p, len);
    return owned_.data() + p;
}

std::uint8_t* SymbolAndTypeUpload::AddDatatypeSlot(std::uint32_t len) {
    if (!CanAppend(len))
        return nullptr;
    UploadHeader* header = MutableHeader();
    header->datatypeCount += 1;
    const std::uint32_t p = total_;
    owned_.resize(std::size_t{total_} + len, 0);
    header = MutableHeader();
    std::memset(owned_.data() + p, 0, len);
    header->datatypeLength += len;
    total_ += len;
    if (len >= 4)
        StoreU32(owned_.data() + p, len);
    return owned_.data() + p;
}

void SymbolAndTypeUpload::GrowFor(std::uint32_t len) {
    const std::size_t used = owned_.size();
    if (used + len >= owned_.capacity())
        owned_.reserve(2 * (used + len));
}

bool SymbolAndTypeUpload::AddSymbolEntry(const void* entry) {
    if (entry == nullptr || borrowed_ != nullptr || owned_.empty())
        return false;
    const std::uint32_t len = LoadU32(entry);
    if (len < kSymbolEntryHeadSize)
        return false;
    GrowFor(len);
    std::uint8_t* slot = AddSymbolSlot(len);
    if (slot == nullptr)
        return false;
    std::memcpy(slot, entry, len);
    return true;
}

bool SymbolAndTypeUpload::AddDatatypeEntry(const void* entry) {
    if (entry == nullptr || borrowed_ != nullptr || owned_.empty())
        return false;
    const std::uint32_t len = LoadU32(entry);
    if (len < kDatatypeEntryHeadSize)
        return false;
    GrowFor(len);
    std::uint8_t* slot = AddDatatypeSlot(len);
    if (slot == nullptr)
        return false;
    std::memcpy(slot, entry, len);
    return true;
}

}  // namespace QvKpw
