// Locks and reference counting.
#pragma once

#include <atomic>
#include <mutex>

#include "opcua/stack/opcua_platformdefs.h"

// Recursive mutex: the owning thread may lock it again.
class UaMutex {
 public:
  UaMutex() = default;
  UaMutex(const UaMutex&) = delete;
  UaMutex& operator=(const UaMutex&) = delete;
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool tryLock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a mutex for its lifetime (nothing for a null mutex).
class UaMutexLocker {
 public:
  explicit UaMutexLocker(UaMutex* mutex) : m_mutex(mutex) {
    if (m_mutex) m_mutex->lock();
  }
  ~UaMutexLocker() { unlock(); }
  UaMutexLocker(const UaMutexLocker&) = delete;
  UaMutexLocker& operator=(const UaMutexLocker&) = delete;
  void unlock() {
    if (m_mutex && m_locked) m_mutex->unlock();
    m_locked = false;
  }
  void relock() {
    if (m_mutex && !m_locked) m_mutex->lock();
    m_locked = true;
  }

 private:
  UaMutex* m_mutex;
  bool m_locked = true;
};

// Intrusive reference count: the object deletes itself when the last
// reference is released. A new object holds one reference.
class ReferenceCounter {
 public:
  ReferenceCounter() = default;
  ReferenceCounter(const ReferenceCounter&) = delete;
  ReferenceCounter& operator=(const ReferenceCounter&) = delete;
  // Returns the new count.
  OpcUa_Int32 addReference() { return ++m_refCount; }
  // Returns the new count; the object is gone when it returns 0.
  OpcUa_Int32 releaseReference() {
    OpcUa_Int32 n = --m_refCount;
    if (n == 0) delete this;
    return n;
  }
  OpcUa_Int32 referenceCount() const { return m_refCount.load(); }

 protected:
  virtual ~ReferenceCounter() = default;

 private:
  std::atomic<OpcUa_Int32> m_refCount{1};
};

// A recursive mutex shared by several owners (for example all nodes of a namespace).
class UaMutexRefCounted : public UaMutex, public ReferenceCounter {
 public:
  UaMutexRefCounted() = default;

 protected:
  ~UaMutexRefCounted() override = default;
};
