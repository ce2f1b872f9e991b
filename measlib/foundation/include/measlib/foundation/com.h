// Component-object conventions shared by the library and the runtime.
//
// Every runtime interface is a table of operations numbered from 0 in
// declaration order; operations 0 to 2 are QvAddRef, QvQueryInterface and
// QvRelease. Operations return signed 32-bit HRESULT-style codes (negative =
// failure); the runtime's errors appear as 0x98110000 plus the KPW code.
// IQvUnknown, the real-time service and the GUID type are declared in
// rt_interfaces.h and guid.h; this header adds the conventions every other
// interface follows. The object runtime that implements them is measlib/objects.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {
namespace QvCom {

namespace detail {
constexpr uint32_t HexDigit(char c) {
    return (c >= '0' && c <= '9')   ? static_cast<uint32_t>(c - '0')
           : (c >= 'a' && c <= 'f') ? static_cast<uint32_t>(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? static_cast<uint32_t>(c - 'A' + 10)
                                    : throw "invalid GUID digit";
}
constexpr uint32_t Hex(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 4) | HexDigit(s[i]);
    return v;
}
}  // namespace detail

// A GUID from its 8-4-4-4-12 text (without braces), at compile time.
constexpr GUID MakeGuid(const char (&text)[37]) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "invalid GUID text";
    GUID g{};
    g.Data1 = detail::Hex(text, 8);
    g.Data2 = static_cast<uint16_t>(detail::Hex(text + 9, 4));
    g.Data3 = static_cast<uint16_t>(detail::Hex(text + 14, 4));
    g.Data4[0] = static_cast<uint8_t>(detail::Hex(text + 19, 2));
    g.Data4[1] = static_cast<uint8_t>(detail::Hex(text + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<uint8_t>(detail::Hex(text + 24 + 2 * i, 2));
    return g;
}

// Status codes of the framework.
inline constexpr int32_t kOk = 0;
constexpr int32_t Status(uint32_t value) { return static_cast<int32_t>(value); }
// The HRESULT form of a KPW code.
constexpr int32_t KpwStatus(uint32_t code) { return static_cast<int32_t>(0x98110000u | code); }
inline constexpr int32_t kInvalidGroup = Status(0x98110702u);
inline constexpr int32_t kUnknownParameter = Status(0x98110703u);
inline constexpr int32_t kNotPermitted = Status(0x98110704u);
inline constexpr int32_t kSizeTooSmall = Status(0x98110705u);
inline constexpr int32_t kInvalidData = Status(0x98110706u);
inline constexpr int32_t kWrongContext = Status(0x98110709u);
inline constexpr int32_t kOutOfMemory = Status(0x9811070Au);
inline constexpr int32_t kInvalidParameter = Status(0x9811070Bu);
inline constexpr int32_t kNotFound = Status(0x9811070Cu);
inline constexpr int32_t kAlreadyExists = Status(0x9811070Fu);
inline constexpr int32_t kSymbolNotFound = Status(0x98110710u);
inline constexpr int32_t kInvalidState = Status(0x98110712u);
inline constexpr int32_t kQueueFullOrEmpty = Status(0x98110716u);
inline constexpr int32_t kNotInitialized = Status(0x98110718u);
inline constexpr int32_t kTimeout = Status(0x98110719u);
inline constexpr int32_t kNoInterface = Status(0x9811071Au);
inline constexpr int32_t kMissingInterface = Status(0x9811071Bu);
inline constexpr int32_t kInvalidObjectId = Status(0x9811071Du);
inline constexpr int32_t kNotSupported = Status(0x98110701u);
inline constexpr int32_t kNullPointer = Status(0x80004003u);
inline constexpr int32_t kFail = Status(0x80004005u);

constexpr bool Succeeded(int32_t status) { return status >= 0; }
constexpr bool Failed(int32_t status) { return status < 0; }

// Component states; a higher number is a higher state.
inline constexpr uint32_t kStateInit = 1;
inline constexpr uint32_t kStatePreop = 2;
inline constexpr uint32_t kStateSafeop = 4;
inline constexpr uint32_t kStateOp = 8;

}  // namespace QvCom

// Holder of a runtime interface: the pointer and the object id it was
// obtained for (0 when not known). Copying adds a reference; resetting and
// destroying release it.
template <class T>
class QvComPtr {
  public:
    QvComPtr() = default;
    // Takes over a reference the caller already owns.
    explicit QvComPtr(T* pointer, uint32_t objectId = 0) : ptr_(pointer), objectId_(objectId) {}
    QvComPtr(const QvComPtr& other) : ptr_(other.ptr_), objectId_(other.objectId_) {
        if (ptr_ != nullptr)
            ptr_->QvAddRef();
    }
    QvComPtr(QvComPtr&& other) noexcept : ptr_(other.ptr_), objectId_(other.objectId_) {
        other.ptr_ = nullptr;
        other.objectId_ = 0;
    }
    QvComPtr& operator=(const QvComPtr& other) {
        if (this != &other) {
            if (other.ptr_ != nullptr)
                other.ptr_->QvAddRef();
            T* old = ptr_;
            ptr_ = other.ptr_;
            objectId_ = other.objectId_;
            if (old != nullptr)
                old->QvRelease();
        }
        return *this;
    }
    QvComPtr& operator=(QvComPtr&& other) noexcept {
        if (this != &other) {
            T* old = ptr_;
            ptr_ = other.ptr_;
            objectId_ = other.objectId_;
            other.ptr_ = nullptr;
            other.objectId_ = 0;
            if (old != nullptr)
                old->QvRelease();
        }
        return *this;
    }
    ~QvComPtr() { Reset(); }

    void Reset() {
        T* old = ptr_;
        ptr_ = nullptr;
        objectId_ = 0;
        if (old != nullptr)
            old->QvRelease();
    }
    // Adds a reference to pointer and holds it.
    void Assign(T* pointer, uint32_t objectId = 0) {
        if (pointer != nullptr)
            pointer->QvAddRef();
        T* old = ptr_;
        ptr_ = pointer;
        objectId_ = objectId;
        if (old != nullptr)
            old->QvRelease();
    }
    // Gives up the pointer without releasing it.
    T* Detach() {
        T* p = ptr_;
        ptr_ = nullptr;
        objectId_ = 0;
        return p;
    }
    // The out slot of an interface query (the held reference is released first).
    T** Receive() {
        Reset();
        return &ptr_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    uint32_t ObjectId() const { return objectId_; }
    void SetObjectId(uint32_t id) { objectId_ = id; }

  private:
    T* ptr_ = nullptr;
    uint32_t objectId_ = 0;
};

inline bool IsNullGuid(const GUID& g) { return g == kZeroGuid; }

}  // namespace QvMeasSrv
