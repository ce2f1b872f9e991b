// A view on a shared, reference-counted block of bytes: raw PLC data travels
// through the server as such views (reads and writes, the value codec, the
// history store, whole-file reading and writing). Copying a view costs one
// atomic increment; cutting a part out of a view never copies bytes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace RAII {

struct MemBlock {
  uint8_t* data;  // null when the capacity is 0
  uint64_t capacity;
  std::atomic<int32_t> refCount;  // number of views on the block
  pthread_rwlock_t lock;          // created and destroyed with the block
};

class CMemBuffer {
 public:
  CMemBuffer() = default;  // empty view
  // A new block of n bytes (not initialised); the view covers it.
  explicit CMemBuffer(unsigned long n);
  CMemBuffer(const CMemBuffer& other);
  CMemBuffer(CMemBuffer&& other) noexcept;
  CMemBuffer& operator=(const CMemBuffer& other);
  CMemBuffer& operator=(CMemBuffer&& other) noexcept;
  ~CMemBuffer();

  // The block's bytes at the view's offset; null without block or data.
  uint8_t* data() const;
  uint64_t size() const { return m_size; }
  uint64_t offset() const { return m_offset; }
  MemBlock* block() const { return m_block; }
  bool hasData() const { return data() != nullptr; }

  // The part [offset, offset + length) of this view sharing its block; length 0
  // means the rest. An empty view when there is no block, offset exceeds the
  // size, or the rest is shorter than length (never shortened).
  CMemBuffer subView(uint64_t offset, uint64_t length) const;

 private:
  void Drop();

  MemBlock* m_block = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_size = 0;
};

}  // namespace RAII
