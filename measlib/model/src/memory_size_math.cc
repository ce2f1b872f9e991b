#include "measlib/model/memory_size_math.h"

namespace QvMeasSrv {

MemorySize MultiplyMemorySize(MemorySize m, std::uint64_t n) noexcept {
    // The factors the library passes are 32-bit; a larger one only overflows.
    if (n > 0xFFFFFFFFu && (m.bits != 0 || m.bytes != 0))
        return MemorySize::Unset();
    const std::uint64_t b = std::uint64_t{m.bits} * n;
    const std::uint64_t bytes = std::uint64_t{m.bytes} * n;
    if (b >= 0x800000000ull || bytes >= 0xFFFFFFFFull - b / 8)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<std::uint32_t>(bytes + b / 8), static_cast<std::uint32_t>(b & 7));
}

MemorySize AddMemorySizes(MemorySize a, MemorySize b) noexcept {
    const std::uint64_t total = (std::uint64_t{a.bits} + b.bits) + (std::uint64_t{a.bytes} + b.bytes) * 8;
    if (total > 0x7FFFFFFFFull || total / 8 == 0xFFFFFFFFull)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<std::uint32_t>(total / 8), static_cast<std::uint32_t>(total & 7));
}

}  // namespace QvMeasSrv
