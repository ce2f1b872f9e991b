// Symbol and type uploads built byte by byte, as a host program that knows
// the upload layout builds them: a 64-byte header, the symbol entries, then
// the data-type entries. Only the standard library is used.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace capi_test {

class UploadBuilder {
  public:
    // A symbol of `size` bytes (bits with bitSized) at the index offset.
    UploadBuilder& Symbol(const std::string& name, const std::string& type, std::uint32_t indexOffset,
                          std::uint32_t size, std::uint32_t dataType, bool bitSized = false) {
        std::vector<std::uint8_t> entry(30);
        Put32(entry, 4, 0xF030);  // index group
        Put32(entry, 8, indexOffset);
        Put32(entry, 12, size);
        Put32(entry, 16, dataType);
        Put16(entry, 20, bitSized ? 0x0002 : 0);
        Put16(entry, 24, static_cast<std::uint16_t>(name.size()));
        Put16(entry, 26, static_cast<std::uint16_t>(type.size()));
        Put16(entry, 28, 0);
        Append(entry, name);
        Append(entry, type);
        Append(entry, "");
        Put32(entry, 0, static_cast<std::uint32_t>(entry.size()));
        symbols_.insert(symbols_.end(), entry.begin(), entry.end());
        ++symbolCount_;
        return *this;
    }

    // A data type of a basic kind (no members).
    UploadBuilder& Type(const std::string& name, std::uint32_t size, std::uint32_t dataType) {
        std::vector<std::uint8_t> entry(42);
        Put32(entry, 4, 1);  // version
        Put32(entry, 16, size);
        Put32(entry, 24, dataType);
        Put32(entry, 28, 0x1);  // a data type
        Put16(entry, 32, static_cast<std::uint16_t>(name.size()));
        Append(entry, name);
        Append(entry, "");
        Append(entry, "");
        Put32(entry, 0, static_cast<std::uint32_t>(entry.size()));
        types_.insert(types_.end(), entry.begin(), entry.end());
        ++typeCount_;
        return *this;
    }

    std::vector<std::uint8_t> Build() const {
        std::vector<std::uint8_t> upload(64);
        upload[0] = 3;
        Put16(upload, 2, 64);
        Put32(upload, 4, symbolCount_);
        Put32(upload, 8, static_cast<std::uint32_t>(symbols_.size()));
        Put32(upload, 12, typeCount_);
        Put32(upload, 16, static_cast<std::uint32_t>(types_.size()));
        Put32(upload, 24, 65001);
        upload[28] = 0x02;
        upload.insert(upload.end(), symbols_.begin(), symbols_.end());
        upload.insert(upload.end(), types_.begin(), types_.end());
        return upload;
    }

  private:
    static void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        Put16(b, at, static_cast<std::uint16_t>(v));
        Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    static void Append(std::vector<std::uint8_t>& b, const std::string& text) {
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }

    std::vector<std::uint8_t> symbols_;
    std::vector<std::uint8_t> types_;
    std::uint32_t symbolCount_ = 0;
    std::uint32_t typeCount_ = 0;
};

// KPW data type numbers of the basic types used by the tests.
inline constexpr std::uint32_t kKpwInt16 = 2;
inline constexpr std::uint32_t kKpwInt32 = 3;
inline constexpr std::uint32_t kKpwReal64 = 5;
inline constexpr std::uint32_t kKpwString = 30;
inline constexpr std::uint32_t kKpwBit = 33;

}  // namespace capi_test
