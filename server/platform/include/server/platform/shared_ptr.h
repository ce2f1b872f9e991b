// A shared object pointer with a separately allocated, interlocked count.
//
// Every construction allocates a count starting at 1, also for a null object
// pointer: the null value is the "no result" of look-ups, and callers test the
// object pointer (get(), operator bool), never the count. Copies share object
// and count; the copy whose release brings the count to 0 (or below) deletes
// the object (when there is one) and the count. Assignment takes the new
// reference before it releases the old one, so assigning a value to itself is
// safe. Counts change only through the OS layer's interlocked operations, so
// copies may be released on any thread; one _shared_ptr value itself is not
// meant to be assigned and read by two threads at once.
#pragma once

#include <cstdint>
#include <type_traits>

#include "server/platform/os_sync.h"

template <class T>
class _shared_ptr {
 public:
  _shared_ptr() : m_obj(nullptr), m_count(new int32_t(1)) {}
  explicit _shared_ptr(T* obj) : m_obj(obj), m_count(NewCount(obj)) {}
  _shared_ptr(const _shared_ptr& other) : m_obj(other.m_obj), m_count(other.m_count) { InterlockedIncrement(m_count); }
  // A pointer to a derived class converts; the object is deleted through T,
  // so T needs a virtual destructor when the object is of another class.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  _shared_ptr(const _shared_ptr<U>& other) : m_obj(other.m_obj), m_count(other.m_count) {
    InterlockedIncrement(m_count);
  }
  ~_shared_ptr() { ReleaseRef(m_obj, m_count); }

  _shared_ptr& operator=(const _shared_ptr& other) {
    InterlockedIncrement(other.m_count);
    T* oldObj = m_obj;
    volatile int32_t* oldCount = m_count;
    m_obj = other.m_obj;
    m_count = other.m_count;
    ReleaseRef(oldObj, oldCount);
    return *this;
  }

  T* get() const { return m_obj; }
  T* operator->() const { return m_obj; }
  T& operator*() const { return *m_obj; }
  explicit operator bool() const { return m_obj != nullptr; }
  // The current count (for diagnostics and tests).
  int32_t use_count() const { return *m_count; }

 private:
  template <class U>
  friend class _shared_ptr;

  // Takes the object over; when the count cannot be allocated the object is
  // deleted before the failure propagates, so nothing leaks.
  static volatile int32_t* NewCount(T* obj) {
    try {
      return new int32_t(1);
    } catch (...) {
      delete obj;
      throw;
    }
  }
  static void ReleaseRef(T* obj, volatile int32_t* count) {
    if (InterlockedDecrement(count) <= 0) {
      delete obj;
      delete const_cast<int32_t*>(count);
    }
  }

  T* m_obj;
  volatile int32_t* m_count;
};

template <class T, class U>
bool operator==(const _shared_ptr<T>& a, const _shared_ptr<U>& b) {
  return a.get() == b.get();
}
