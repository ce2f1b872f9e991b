// Counted references to component objects.
//
// QvComRef holds one reference to an object of the IQvUnknown family: taking
// a pointer (construction, assignment, copy) calls QvAddRef, letting go
// (destruction, reassignment, Reset) calls QvRelease. Factories hand new
// objects out in a QvComRef as their only owner.
#pragma once

#include <cstddef>
#include <utility>

#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

template <class T>
class QvComRef {
  public:
    QvComRef() noexcept = default;
    QvComRef(std::nullptr_t) noexcept {}
    // Takes a new reference to the object.
    explicit QvComRef(T* object) noexcept : object_(object) {
        if (object_ != nullptr)
            object_->QvAddRef();
    }
    QvComRef(const QvComRef& other) noexcept : QvComRef(other.object_) {}
    QvComRef(QvComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    QvComRef(const QvComRef<U>& other) noexcept : QvComRef(static_cast<T*>(other.Get())) {}
    ~QvComRef() { Reset(); }

    QvComRef& operator=(const QvComRef& other) noexcept {
        QvComRef copy(other);
        Swap(copy);
        return *this;
    }
    QvComRef& operator=(QvComRef&& other) noexcept {
        QvComRef moved(std::move(other));
        Swap(moved);
        return *this;
    }
    QvComRef& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no QvAddRef).
    static QvComRef Adopt(T* object) noexcept {
        QvComRef p;
        p.object_ = object;
        return p;
    }
    // Hands the reference to the caller, who must release it.
    T* Detach() noexcept { return std::exchange(object_, nullptr); }
    void Reset() noexcept {
        if (T* old = std::exchange(object_, nullptr))
            old->QvRelease();
    }
    void Swap(QvComRef& other) noexcept { std::swap(object_, other.object_); }

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool operator==(const QvComRef& other) const noexcept { return object_ == other.object_; }
    bool operator==(std::nullptr_t) const noexcept { return object_ == nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace QvMeasSrv
