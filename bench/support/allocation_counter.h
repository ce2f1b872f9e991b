// Counts heap allocations of the benchmark process (malloc, calloc, realloc
// and so every operator new), so that benchmarks can report allocations.
#pragma once

#include <cstdint>

namespace QvBench {
std::uint64_t AllocationCount() noexcept;
// Heap allocations of the calling thread alone (the rest of the count is
// other threads', e.g. an in-process server's).
std::uint64_t ThreadAllocationCount() noexcept;
}  // namespace QvBench
