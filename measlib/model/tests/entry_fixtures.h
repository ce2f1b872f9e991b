// Hand-built raw KPW entries for the tests: written byte by byte from the
// layout, independent of the library's writers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"

namespace QvMeasSrv::Testing {

class Bytes {
  public:
    Bytes& U8(std::uint8_t v) {
        data_.push_back(v);
        return *this;
    }
    Bytes& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
    Bytes& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
    Bytes& Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
        return *this;
    }
    Bytes& Text(const std::string& s) { return Raw(s.data(), s.size()).U8(0); }
    Bytes& Guid(const GUID& g) { return Raw(&g, sizeof(g)); }
    Bytes& Append(const std::vector<std::uint8_t>& other) {
        data_.insert(data_.end(), other.begin(), other.end());
        return *this;
    }
    // Writes the total size into the first word.
    std::vector<std::uint8_t> Entry() {
        std::vector<std::uint8_t> out = data_;
        const auto n = static_cast<std::uint32_t>(out.size());
        std::memcpy(out.data(), &n, 4);
        return out;
    }
    std::size_t Size() const { return data_.size(); }

  private:
    std::vector<std::uint8_t> data_;
};

// The 42-byte head of a data-type entry (entry length patched by Entry()).
inline Bytes DatatypeHead(std::uint32_t size, std::uint32_t offset, std::uint32_t dataType, std::uint32_t flags,
                          const std::string& name, const std::string& type, const std::string& comment,
                          std::uint16_t dims = 0, std::uint16_t subItems = 0) {
    Bytes b;
    b.U32(0).U32(0).U32(0).U32(0).U32(size).U32(offset).U32(dataType).U32(flags);
    b.U16(static_cast<std::uint16_t>(name.size()))
        .U16(static_cast<std::uint16_t>(type.size()))
        .U16(static_cast<std::uint16_t>(comment.size()))
        .U16(dims)
        .U16(subItems);
    b.Text(name).Text(type).Text(comment);
    return b;
}

inline Bytes ParamEntry(std::uint32_t size, std::uint32_t align, std::uint32_t dataType, std::uint32_t flags,
                        const GUID& guid, std::uint16_t lengthIs, const std::string& name, const std::string& type,
                        const std::string& comment) {
    Bytes b;
    b.U32(0).U32(size).U32(align).U32(dataType).U32(flags).U32(0).Guid(guid).U16(lengthIs);
    b.U16(static_cast<std::uint16_t>(name.size()))
        .U16(static_cast<std::uint16_t>(type.size()))
        .U16(static_cast<std::uint16_t>(comment.size()));
    b.Text(name).Text(type).Text(comment);
    return b;
}

inline Bytes MethodHead(std::uint32_t vtable, std::uint32_t size, std::uint32_t align, const GUID& guid,
                        std::uint32_t dataType, std::uint32_t flags, const std::string& name, const std::string& type,
                        const std::string& comment, std::uint16_t params) {
    Bytes b;
    b.U32(0).U32(0).U32(vtable).U32(size).U32(align).U32(0).Guid(guid).U32(dataType).U32(flags);
    b.U16(static_cast<std::uint16_t>(name.size()))
        .U16(static_cast<std::uint16_t>(type.size()))
        .U16(static_cast<std::uint16_t>(comment.size()))
        .U16(params);
    b.Text(name).Text(type).Text(comment);
    return b;
}

template <class T>
const T* As(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const T*>(bytes.data());
}

}  // namespace QvMeasSrv::Testing
