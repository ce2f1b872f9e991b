#include "allocation_counter.h"

// Counts every heap allocation of the process (malloc, calloc, realloc and so
// every operator new), so a benchmark can report allocations per frame.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace QvBench {
std::atomic<std::uint64_t> gAllocations{0};
// Initial-exec: counting must never allocate the counter itself.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t tThreadAllocations = 0;
std::uint64_t AllocationCount() noexcept { return gAllocations.load(std::memory_order_relaxed); }
std::uint64_t ThreadAllocationCount() noexcept { return tThreadAllocations; }

static void countAllocation() noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tThreadAllocations;
}
}  // namespace QvBench

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* malloc(std::size_t size) {
    QvBench::countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    QvBench::countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    QvBench::countAllocation();
    return __libc_realloc(pointer, size);
}
}
#endif
