#include "server/platform/mem_buffer.h"

#include <new>

namespace RAII {

CMemBuffer::CMemBuffer(unsigned long n) {
  auto* block = new MemBlock;
  block->data = n > 0 ? new uint8_t[n] : nullptr;
  block->capacity = n;
  block->refCount.store(1);
  pthread_rwlock_init(&block->lock, nullptr);
  m_block = block;
  m_offset = 0;
  m_size = n;
}

CMemBuffer::CMemBuffer(const CMemBuffer& other)
    : m_block(other.m_block), m_offset(other.m_offset), m_size(other.m_size) {
  if (m_block) m_block->refCount.fetch_add(1);
}

CMemBuffer::CMemBuffer(CMemBuffer&& other) noexcept
    : m_block(other.m_block), m_offset(other.m_offset), m_size(other.m_size) {
  other.m_block = nullptr;
  other.m_offset = 0;
  other.m_size = 0;
}

CMemBuffer& CMemBuffer::operator=(const CMemBuffer& other) {
  if (this != &other) {
    if (other.m_block) other.m_block->refCount.fetch_add(1);
    Drop();
    m_block = other.m_block;
    m_offset = other.m_offset;
    m_size = other.m_size;
  }
  return *this;
}

CMemBuffer& CMemBuffer::operator=(CMemBuffer&& other) noexcept {
  if (this != &other) {
    Drop();
    m_block = other.m_block;
    m_offset = other.m_offset;
    m_size = other.m_size;
    other.m_block = nullptr;
    other.m_offset = 0;
    other.m_size = 0;
  }
  return *this;
}

CMemBuffer::~CMemBuffer() { Drop(); }

void CMemBuffer::Drop() {
  if (m_block && m_block->refCount.fetch_sub(1) == 1) {
    delete[] m_block->data;
    pthread_rwlock_destroy(&m_block->lock);
    delete m_block;
  }
  m_block = nullptr;
  m_offset = 0;
  m_size = 0;
}

uint8_t* CMemBuffer::data() const {
  if (!m_block || !m_block->data) return nullptr;
  return m_block->data + m_offset;
}

CMemBuffer CMemBuffer::subView(uint64_t offset, uint64_t length) const {
  CMemBuffer view;
  if (!m_block || offset > m_size) return view;
  uint64_t rest = m_size - offset;
  if (length == 0) length = rest;
  if (rest < length) return view;
  m_block->refCount.fetch_add(1);
  view.m_block = m_block;
  view.m_offset = m_offset + offset;
  view.m_size = length;
  return view;
}

}  // namespace RAII
