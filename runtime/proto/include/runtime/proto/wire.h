// Little-endian field access for the router wire formats.
//
// Writer appends to a byte vector; Reader walks a bounded view and refuses
// every read that would leave it, so a parser built on it never reads past
// the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvrt::proto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetU32(p)) | (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends little-endian fields to a byte vector.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  Writer& U8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Writer& U16(std::uint16_t v) {
    std::uint8_t b[2];
    PutU16(b, v);
    out_.insert(out_.end(), b, b + 2);
    return *this;
  }
  Writer& U32(std::uint32_t v) {
    std::uint8_t b[4];
    PutU32(b, v);
    out_.insert(out_.end(), b, b + 4);
    return *this;
  }
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& U64(std::uint64_t v) {
    std::uint8_t b[8];
    PutU64(b, v);
    out_.insert(out_.end(), b, b + 8);
    return *this;
  }
  Writer& Raw(const void* data, std::size_t n) {
    if (n != 0) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      out_.insert(out_.end(), p, p + n);
    }
    return *this;
  }
  Writer& Raw(ByteView v) { return Raw(v.data(), v.size()); }
  // The text's bytes and a terminating zero.
  Writer& CStr(std::string_view s) {
    Raw(s.data(), s.size());
    return U8(0);
  }
  Writer& Zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  std::size_t Size() const { return out_.size(); }
  // Overwrites a 32-bit field written earlier (entry lengths).
  void PatchU32(std::size_t at, std::uint32_t v) { PutU32(out_.data() + at, v); }
  void PatchU16(std::size_t at, std::uint16_t v) { PutU16(out_.data() + at, v); }

 private:
  Bytes& out_;
};

// Bounded reader: every getter returns false, and leaves the position alone,
// when the field does not fit into the remaining bytes.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  std::size_t Pos() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

  bool U8(std::uint8_t& v) {
    if (Remaining() < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (Remaining() < 2) return false;
    v = GetU16(data_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (Remaining() < 4) return false;
    v = GetU32(data_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool I32(std::int32_t& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool U64(std::uint64_t& v) {
    if (Remaining() < 8) return false;
    v = GetU64(data_.data() + pos_);
    pos_ += 8;
    return true;
  }
  bool Take(std::uint64_t n, ByteView& v) {
    if (n > Remaining()) return false;
    v = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool Skip(std::uint64_t n) {
    if (n > Remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // A text of exactly n bytes followed by a zero byte.
  bool CStr(std::uint64_t n, std::string& s) {
    if (n >= Remaining() || data_[pos_ + n] != 0) return false;
    s.assign(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n) + 1;
    return true;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// The text up to its first zero byte within the view.
inline std::string TextUpToNul(ByteView v) {
  const void* nul = v.empty() ? nullptr : std::memchr(v.data(), 0, v.size());
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - v.data()) : v.size();
  return std::string(reinterpret_cast<const char*>(v.data()), n);
}

}  // namespace qvrt::proto
