/*
 * Serves blocks for queued values from 256 KiB pages, with one free list per 64-byte size class;
 * larger requests go to the heap. allocate() tries the free list, then the newest page, then maps
 * another. Pages are given back only all together, once no carved block is in use.
 */
#include "queuememory_internal.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define QV_QUEUE_MEMORY_MMAP 1
#endif

namespace UaSubscriptions {

void* allocatePages(std::size_t bytes) {
#if defined(QV_QUEUE_MEMORY_MMAP)
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
#else
  return ::operator new(bytes);
#endif
}

void freePages(void* p, std::size_t bytes) noexcept {
#if defined(QV_QUEUE_MEMORY_MMAP)
  munmap(p, bytes);
#else
  (void)bytes;
  ::operator delete(p);
#endif
}

QueueMemory::~QueueMemory() {
  for (void* page : m_pages) freePages(page, kPageBytes);
}

// 1 to 64 bytes give class 0, 65 gives 1 and 4096 gives 63; 4097 gives 64, which equals kClasses
// and means the heap.
std::size_t QueueMemory::classOf(std::size_t bytes) { return (std::max(bytes, kMinBlock) - 1) / kMinBlock; }

void* QueueMemory::allocate(std::size_t bytes) {
  const std::size_t c = classOf(bytes);
  if (c >= kClasses) return ::operator new(bytes);
  if (FreeBlock* block = m_free[c]) {
    m_free[c] = block->next;
    ++m_live;
    return block;
  }
  const std::size_t size = kMinBlock * (c + 1);
  if (static_cast<std::size_t>(m_end - m_next) < size) {
    // The rest of the page goes to the free lists as one block.
    if (static_cast<std::size_t>(m_end - m_next) >= kMinBlock) {
      // The rest is a multiple of 64 and smaller than the block wanted, so r stays in range: 1024
      // bytes left give class 15.
      const std::size_t r = static_cast<std::size_t>(m_end - m_next) / kMinBlock - 1;
      auto* block = reinterpret_cast<FreeBlock*>(m_next);
      block->next = m_free[r];
      m_free[r] = block;
      m_next = m_end;
    }
    // Room for the pointer comes first, so push_back() cannot throw and lose a page just mapped.
    m_pages.reserve(m_pages.size() + 1);
    void* page = allocatePages(kPageBytes);
    m_pages.push_back(page);
    m_reserved += kPageBytes;
    m_next = static_cast<char*>(page);
    m_end = m_next + kPageBytes;
  }
  void* block = m_next;
  m_next += size;
  ++m_live;
  return block;
}

void QueueMemory::deallocate(void* block, std::size_t bytes) noexcept {
  const std::size_t c = classOf(bytes);
  if (c >= kClasses) {
    ::operator delete(block);
    return;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = m_free[c];
  m_free[c] = free;
  --m_live;
}

bool QueueMemory::releaseIfUnused() {
  // Heap blocks are not counted in m_live, so they do not hold the pages back.
  if (m_live != 0 || m_pages.empty()) return m_live == 0;
  for (void* page : m_pages) freePages(page, kPageBytes);
  m_pages.clear();
  std::fill(std::begin(m_free), std::end(m_free), nullptr);
  m_next = m_end = nullptr;
  m_reserved = 0;
  return true;
}

}  // namespace UaSubscriptions
