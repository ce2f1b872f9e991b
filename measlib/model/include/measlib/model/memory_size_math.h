// Saturating arithmetic on sizes and positions in a sample image
// (MemorySize, measlib/foundation/memory_size.h): the result of an overflow
// is the unset value, and an unset operand of a sum gives the unset value.
#pragma once

#include <cstdint>

#include "measlib/foundation/memory_size.h"

namespace QvMeasSrv {

// m times n: unset when the bits reach 0x800000000 or the bytes would reach
// 0xFFFFFFFF.
MemorySize MultiplyMemorySize(MemorySize m, std::uint64_t n) noexcept;
// a plus b: unset when the total passes 0x7FFFFFFFF bits or its bytes would
// be 0xFFFFFFFF.
MemorySize AddMemorySizes(MemorySize a, MemorySize b) noexcept;

}  // namespace QvMeasSrv
