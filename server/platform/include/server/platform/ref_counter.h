// Reference-counted objects of the server and the intrusive pointer that holds
// them. `_tagTRefCounter` is the base of the server's own counted objects (the
// server object, structure layouts, dynamic types, method contexts,
// configuration objects); a new object holds no reference, and it deletes
// itself when the last one is released. `RAII::CSmartPointer` holds one
// counted reference through a trait: `_KyUaRefCounter_Trait` for the server's
// objects, `_UaSdkRefCounter_Trait` for nodes of the OPC UA platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

struct _tagTRefCounter {
  _tagTRefCounter() = default;
  _tagTRefCounter(const _tagTRefCounter&) = delete;
  _tagTRefCounter& operator=(const _tagTRefCounter&) = delete;
  virtual ~_tagTRefCounter() = default;

  // Both return the new count; Release deletes the object at 0.
  int32_t AddRef() { return m_refCount.fetch_add(1) + 1; }
  int32_t Release() {
    int32_t n = m_refCount.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
  }
  int32_t RefCount() const { return m_refCount.load(); }

 private:
  std::atomic<int32_t> m_refCount{0};
};

namespace RAII {

struct _KyUaRefCounter_Trait {
  template <typename T>
  static void AddRef(T* p) {
    p->AddRef();
  }
  template <typename T>
  static void Release(T* p) {
    p->Release();
  }
};

// Nodes and other objects counted by the OPC UA platform's ReferenceCounter.
struct _UaSdkRefCounter_Trait {
  template <typename T>
  static void AddRef(T* p) {
    p->addReference();
  }
  template <typename T>
  static void Release(T* p) {
    p->releaseReference();
  }
};

template <typename T, typename Trait = _KyUaRefCounter_Trait>
class CSmartPointer {
 public:
  CSmartPointer() = default;
  // Adds a reference to p (unless null).
  explicit CSmartPointer(T* p) : m_p(p) {
    if (m_p) Trait::AddRef(m_p);
  }
  CSmartPointer(const CSmartPointer& other) : m_p(other.m_p) {
    if (m_p) Trait::AddRef(m_p);
  }
  CSmartPointer(CSmartPointer&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~CSmartPointer() { Reset(); }

  CSmartPointer& operator=(const CSmartPointer& other) {
    if (this != &other) {
      T* old = m_p;
      m_p = other.m_p;
      if (m_p) Trait::AddRef(m_p);
      if (old) Trait::Release(old);
    }
    return *this;
  }
  CSmartPointer& operator=(CSmartPointer&& other) noexcept {
    if (this != &other) {
      Reset();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }

  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    Reset();
    m_p = p;
  }
  // Hands the held reference to the caller; the pointer becomes null.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Gives the held reference back.
  void Reset() {
    if (m_p) {
      T* p = m_p;
      m_p = nullptr;
      Trait::Release(p);
    }
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const CSmartPointer& other) const { return m_p == other.m_p; }
  bool operator!=(const CSmartPointer& other) const { return m_p != other.m_p; }

 private:
  T* m_p = nullptr;
};

}  // namespace RAII
