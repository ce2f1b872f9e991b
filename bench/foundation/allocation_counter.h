// Counts heap allocations of the benchmark process, so that benchmarks can
// report allocations per iteration.
#pragma once

#include <cstdint>

namespace QvBench {
std::uint64_t AllocationCount() noexcept;
}  // namespace QvBench
