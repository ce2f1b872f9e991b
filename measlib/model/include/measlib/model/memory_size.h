// A size or position inside a sample image: whole bytes plus 0 to 7 bits.
// Passed as one 64-bit value it holds the bytes in the high half and the bits
// in the low half; bytes 0xFFFFFFFF with bits 0 is the unset (invalid) value.
// The arithmetic saturates to the invalid value.
#pragma once

#include <cstdint>
#include <string>

namespace QvMeasSrv {

struct MemorySize {
    std::uint32_t bits = 0;
    std::uint32_t bytes = 0;

    constexpr MemorySize() noexcept = default;
    constexpr MemorySize(std::uint32_t bytes_, std::uint32_t bits_) noexcept : bits(bits_), bytes(bytes_) {}

    static constexpr MemorySize Invalid() noexcept { return MemorySize(0xFFFFFFFFu, 0); }
    static constexpr MemorySize FromUInt64(std::uint64_t value) noexcept {
        return MemorySize(static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value));
    }
    constexpr std::uint64_t ToUInt64() const noexcept { return (std::uint64_t{bytes} << 32) | bits; }
    constexpr bool IsInvalid() const noexcept { return bytes == 0xFFFFFFFFu && bits == 0; }
    // All bits of the size.
    constexpr std::uint64_t TotalBits() const noexcept { return std::uint64_t{bytes} * 8 + bits; }

    constexpr bool operator==(const MemorySize&) const noexcept = default;
};

// m times n: invalid when the bits reach 0x800000000 or the bytes would
// reach 0xFFFFFFFF.
MemorySize MultiplyMemorySize(MemorySize m, std::uint64_t n) noexcept;
// a plus b: invalid when the total passes 0x7FFFFFFFF bits or its bytes
// would be 0xFFFFFFFF.
MemorySize AddMemorySizes(MemorySize a, MemorySize b) noexcept;

// The byte count in decimal, "+b", the bit count in decimal ("13+b1").
std::string ToString(MemorySize size);

}  // namespace QvMeasSrv
