// Memory the server owns for queued values (monitored items' queues, values
// waiting in the sampler): pages it maps itself, carved into blocks, and
// rings of values in them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace UaSubscriptions {

// Memory of queued values the server owns: blocks carved from pages it maps
// itself, reused among the queues that share it and given back to the
// system as a whole (when its owner goes, or when no block is in use and
// the owner lets it go). Values in queues of up to 4 KiB thus never pin
// pages of the C library's heaps, whichever thread queued or freed them
// (larger rings come from the heap). Not thread-safe:
// used under its owner's lock (a subscription's hub, the sampler).
class QueueMemory {
 public:
  QueueMemory() = default;
  ~QueueMemory();
  QueueMemory(const QueueMemory&) = delete;
  QueueMemory& operator=(const QueueMemory&) = delete;

  // A block of at least `bytes` (aligned for any queued value).
  void* allocate(std::size_t bytes);
  // Gives back a block of allocate(bytes).
  void deallocate(void* block, std::size_t bytes) noexcept;
  // Bytes the pages of this memory span (blocks in use or free).
  std::size_t reservedBytes() const { return m_reserved; }
  // Gives every page back when no block is in use; false while one is.
  bool releaseIfUnused();

 private:
  // Blocks in steps of 64 B up to 4 KiB, carved from 256 KiB pages; larger
  // ones come from the heap.
  static constexpr std::size_t kMinBlock = 64;
  static constexpr std::size_t kClasses = 64;
  static constexpr std::size_t kPageBytes = 256 * 1024;
  static std::size_t classOf(std::size_t bytes);
  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* m_free[kClasses] = {};
  std::vector<void*> m_pages;
  char* m_next = nullptr;  // unused part of the newest page
  char* m_end = nullptr;
  std::size_t m_reserved = 0;
  std::size_t m_live = 0;  // blocks in use
};

// A queue of values (a monitored item's, values waiting in the sampler):
// first in, first out, in a ring from a QueueMemory that grows up to the
// queue size as values come and is let go when the queue empties, so a
// queue with nothing in it holds no memory. The owner passes the memory to
// every call that may allocate or free (under the memory's lock) and
// empties the queue before it is destroyed; a move hands the ring over.
// A queue that fills and empties over and over (a monitored item's) starts
// again with room for as many values as its last filling held (so an item
// that once held its whole queue takes a small ring again once it holds
// few) and, when small (up to 1 KiB), grows to its full size when that is
// outgrown; with kDoubling (values waiting briefly) it starts at one value
// and doubles.
template <class T, bool kDoubling = false>
class ItemQueue {
 public:
  ItemQueue() = default;
  ~ItemQueue() = default;  // released by clear()
  ItemQueue(const ItemQueue&) = delete;
  ItemQueue& operator=(const ItemQueue&) = delete;
  ItemQueue(ItemQueue&& other) noexcept { swap(other); }
  ItemQueue& operator=(ItemQueue&& other) noexcept {
    swap(other);  // the caller empties what it had first
    return *this;
  }
  void swap(ItemQueue& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_head, other.m_head);
    std::swap(m_size, other.m_size);
    std::swap(m_filled, other.m_filled);
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& front() { return m_data[m_head]; }
  T& back() { return m_data[(m_head + m_size - 1) % m_capacity]; }
  T& operator[](std::size_t i) { return m_data[(m_head + i) % m_capacity]; }

  // Adds a value at the end; the ring grows up to `limit` entries (the
  // caller keeps size() below limit).
  template <class V>
  void push_back(V&& value, std::size_t limit, QueueMemory& memory) {
    if (m_size == m_capacity) grow(limit, memory);
    new (&m_data[(m_head + m_size) % m_capacity]) T(std::forward<V>(value));
    ++m_size;
    if (!kDoubling && m_size > m_filled) m_filled = m_size;
  }
  // Drops the oldest value; the last one lets the ring go.
  void pop_front(QueueMemory& memory) {
    m_data[m_head].~T();
    m_head = (m_head + 1) % m_capacity;
    if (--m_size == 0) release(memory);
  }
  void clear(QueueMemory& memory) {
    while (m_size) {
      m_data[m_head].~T();
      m_head = (m_head + 1) % m_capacity;
      --m_size;
    }
    release(memory);
  }

 private:
  void grow(std::size_t limit, QueueMemory& memory) {
    std::size_t capacity = !m_capacity ? (kDoubling ? 1 : std::max<std::uint32_t>(m_filled, 1))
                           : !kDoubling && limit * sizeof(T) <= 1024 ? limit
                                                                     : std::size_t{m_capacity} * 2;
    if (!m_capacity) m_filled = 0;  // counts this filling from here
    capacity = std::max<std::size_t>(std::min(capacity, limit), m_size + 1);
    T* data = static_cast<T*>(memory.allocate(capacity * sizeof(T)));
    for (std::size_t i = 0; i < m_size; ++i) {
      T& from = m_data[(m_head + i) % m_capacity];
      new (&data[i]) T(std::move(from));
      from.~T();
    }
    if (m_data) memory.deallocate(m_data, m_capacity * sizeof(T));
    m_data = data;
    m_capacity = static_cast<std::uint32_t>(capacity);
    m_head = 0;
  }
  void release(QueueMemory& memory) {
    if (!m_data) return;
    memory.deallocate(m_data, m_capacity * sizeof(T));
    m_data = nullptr;
    m_capacity = 0;
    m_head = 0;
  }

  T* m_data = nullptr;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_head = 0;
  std::uint32_t m_size = 0;
  // The most values the ring held since it was taken (while it is let go:
  // in its last filling).
  std::uint32_t m_filled = 0;
};

// Pages mapped for one block (the heap where mapping is not available).
void* allocatePages(std::size_t bytes);
void freePages(void* p, std::size_t bytes) noexcept;

// An allocator for lists kept between rounds that may grow large: a list of
// 64 KiB or more gets pages of its own, so freed it goes straight back to
// the system and never stays as free space in the C library's heaps.
inline constexpr std::size_t kOwnPagesFrom = 64 * 1024;

template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes >= kOwnPagesFrom ? allocatePages(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kOwnPagesFrom)
      freePages(p, bytes);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

}  // namespace UaSubscriptions
