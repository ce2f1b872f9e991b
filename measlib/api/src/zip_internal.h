// Little-endian record fields and the record signatures shared by the zip
// writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::Archive::Detail {

// The move that puts extracted items into place; tests replace it to make a
// chosen move fail. Null restores the file system's rename.
using RenameFunction = Result (*)(const FilePath& from, const FilePath& to);
void SetRenameForTesting(RenameFunction rename) noexcept;
Result RenameItem(const FilePath& from, const FilePath& to);

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kMax16 = 0xFFFFu;

inline std::uint16_t Get16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p) noexcept {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// Appends little-endian fields to a record under construction.
class RecordBuilder {
  public:
    void Put16(std::uint32_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void Put32(std::uint32_t value) {
        Put16(value & 0xFFFFu);
        Put16(value >> 16);
    }
    void Put64(std::uint64_t value) {
        Put32(static_cast<std::uint32_t>(value));
        Put32(static_cast<std::uint32_t>(value >> 32));
    }
    void PutBytes(const void* data, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace QvMeasSrv::Archive::Detail
