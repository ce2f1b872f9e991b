// Arithmetic, order and text of `MemorySize`, the position or size of a value
// in a sample image as whole bytes plus 0 to 7 bits.
//
// A value stands for bytes * 8 + bits bits. Bytes 0xFFFFFFFF with bits 0 is
// the invalid value: an unknown size or offset, and the result of every
// overflow. It is absorbing in sums and greater than every valid value.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "measlib/foundation/memory_size.h"

namespace QvMeasSrv {

// Bit counts from this one on have no valid MemorySize.
inline constexpr std::uint64_t kMemorySizeBitLimit = 0x7FFFFFFF8ull;

// The bit count bytes * 8 + bits (64 bits, no overflow).
constexpr std::uint64_t MemorySizeBits(MemorySize size) noexcept {
    return static_cast<std::uint64_t>(size.bytes) * 8u + size.bits;
}

// n / 8 bytes and n % 8 bits, or the invalid value from kMemorySizeBitLimit on.
constexpr MemorySize MemorySizeFromBits(std::uint64_t bitCount) noexcept {
    if (bitCount >= kMemorySizeBitLimit)
        return MemorySize::Unset();
    return MemorySize{static_cast<std::uint32_t>(bitCount % 8u), static_cast<std::uint32_t>(bitCount / 8u)};
}

// Valid: bits at most 7 and bytes not 0xFFFFFFFF.
constexpr bool IsValidMemorySize(MemorySize size) noexcept {
    return size.bits <= 7 && size.bytes != 0xFFFFFFFFu;
}

// Both as bit counts, added in 64 bits.
constexpr MemorySize operator+(MemorySize a, MemorySize b) noexcept {
    return MemorySizeFromBits(MemorySizeBits(a) + MemorySizeBits(b));
}
constexpr MemorySize& operator+=(MemorySize& a, MemorySize b) noexcept {
    a = a + b;
    return a;
}
// The invalid value when b is larger than a.
constexpr MemorySize operator-(MemorySize a, MemorySize b) noexcept {
    const std::uint64_t x = MemorySizeBits(a);
    const std::uint64_t y = MemorySizeBits(b);
    return y > x ? MemorySize::Unset() : MemorySizeFromBits(x - y);
}

// Bytes first, then bits.
constexpr std::strong_ordering operator<=>(MemorySize a, MemorySize b) noexcept {
    if (a.bytes != b.bytes)
        return a.bytes <=> b.bytes;
    return a.bits <=> b.bits;
}

// The whole bytes a value occupies: bytes + (bits + 7) / 8 (saturating).
constexpr std::uint32_t MemorySizeWholeBytes(MemorySize size) noexcept {
    const std::uint64_t n = static_cast<std::uint64_t>(size.bytes) + (size.bits + 7u) / 8u;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Decimal bytes, "+b", decimal bits: 12 bytes and 3 bits read "12+b3". The
// empty text when formatting fails.
std::string ToString(MemorySize size);

}  // namespace QvMeasSrv
