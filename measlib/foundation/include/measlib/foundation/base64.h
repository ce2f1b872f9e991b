// Standard Base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstddef>

namespace QvMeasSrv {

// Writes the Base64 text of the data (no terminating NUL) and returns its
// length, 4 * ceil(length / 3). Returns 0 and writes nothing when `skip` is
// set, the data or the buffer is null, the length or capacity is 0, or the
// capacity is below the text length.
std::size_t Base64Encode(const void* data, std::size_t length, char* out, std::size_t capacity,
                         bool skip = false) noexcept;
// Decodes Base64 text with or without '=' padding (a final group of two
// characters gives one byte, of three two bytes) and returns the bytes
// written. Returns 0 when `skip` is set, the text or buffer is null, the
// length or capacity is 0, the length leaves remainder 1 when divided by 4, a
// character lies outside the alphabet, or the capacity is below the decoded
// size.
std::size_t Base64Decode(const char* text, std::size_t length, void* out, std::size_t capacity,
                         bool skip = false) noexcept;

}  // namespace QvMeasSrv
