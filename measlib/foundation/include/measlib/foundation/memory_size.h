// A size or position inside a sample image: whole bytes and 0 to 7 remaining
// bits. Passed as one 64-bit value it holds the bytes in the high half and
// the bits in the low half; bytes 0xFFFFFFFF with bits 0 is the unset value.
#pragma once

#include <cstdint>

namespace QvMeasSrv {

struct MemorySize {
    std::uint32_t bits = 0;
    std::uint32_t bytes = 0;

    static constexpr MemorySize FromBytes(std::uint32_t byteCount, std::uint32_t bitCount = 0) noexcept {
        return MemorySize{bitCount, byteCount};
    }
    static constexpr MemorySize Unset() noexcept { return MemorySize{0, 0xFFFFFFFFu}; }
    constexpr bool IsSet() const noexcept { return !(bytes == 0xFFFFFFFFu && bits == 0); }

    friend constexpr bool operator==(const MemorySize& a, const MemorySize& b) noexcept {
        return a.bits == b.bits && a.bytes == b.bytes;
    }
    friend constexpr bool operator!=(const MemorySize& a, const MemorySize& b) noexcept { return !(a == b); }
};
static_assert(sizeof(MemorySize) == 8, "MemorySize is passed as 64 bits");

}  // namespace QvMeasSrv
