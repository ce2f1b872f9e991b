// Counted references to component objects.
//
// QvComPtr holds one reference to an object of the IQvUnknown family: taking
// a pointer (construction, assignment, copy) calls QvAddRef, letting go
// (destruction, reassignment, Reset) calls QvRelease. Factories hand new
// objects out in a QvComPtr as their only owner.
#pragma once

#include <cstddef>
#include <utility>

#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

template <class T>
class QvComPtr {
  public:
    QvComPtr() noexcept = default;
    QvComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to the object.
    explicit QvComPtr(T* object) noexcept : object_(object) {
        if (object_ != nullptr)
            object_->QvAddRef();
    }
    QvComPtr(const QvComPtr& other) noexcept : QvComPtr(other.object_) {}
    QvComPtr(QvComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    QvComPtr(const QvComPtr<U>& other) noexcept : QvComPtr(static_cast<T*>(other.Get())) {}
    ~QvComPtr() { Reset(); }

    QvComPtr& operator=(const QvComPtr& other) noexcept {
        QvComPtr copy(other);
        Swap(copy);
        return *this;
    }
    QvComPtr& operator=(QvComPtr&& other) noexcept {
        QvComPtr moved(std::move(other));
        Swap(moved);
        return *this;
    }
    QvComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no QvAddRef).
    static QvComPtr Adopt(T* object) noexcept {
        QvComPtr p;
        p.object_ = object;
        return p;
    }
    // Hands the reference to the caller, who must release it.
    T* Detach() noexcept { return std::exchange(object_, nullptr); }
    void Reset() noexcept {
        if (T* old = std::exchange(object_, nullptr))
            old->QvRelease();
    }
    void Swap(QvComPtr& other) noexcept { std::swap(object_, other.object_); }

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool operator==(const QvComPtr& other) const noexcept { return object_ == other.object_; }
    bool operator==(std::nullptr_t) const noexcept { return object_ == nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace QvMeasSrv
