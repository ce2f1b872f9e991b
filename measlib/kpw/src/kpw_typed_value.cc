#include "measlib/kpw/kpw_typed_value.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace QvVrl {

namespace {

constexpr uint8_t kFamily[4] = {0x95, 0x19, 0x07, 0x18};  // Data1 0x18071995, little-endian

bool IsFamily(const uint8_t guid[16]) {
    if (std::memcmp(guid, kFamily, 4) != 0)
        return false;
    for (int i = 4; i < 11; ++i) {
        if (guid[i] != 0)
            return false;
    }
    return true;
}

enum class Source { kNone, kSigned, kUnsigned, kFloat, kBool };

struct Number {
    Source kind = Source::kNone;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
    uint8_t b = 0;
};

// One row per number type: accessor name, C type, KPW data type, last byte
// of its built-in GUID.
#define QV_KPW_NUMBER_TYPES(X)         \
    X(Int8, int8_t, kInt8, 0x03)       \
    X(UInt8, uint8_t, kUInt8, 0x02)    \
    X(Int16, int16_t, kInt16, 0x06)    \
    X(UInt16, uint16_t, kUInt16, 0x05) \
    X(Int32, int32_t, kInt32, 0x09)    \
    X(UInt32, uint32_t, kUInt32, 0x08) \
    X(Int64, int64_t, kInt64, 0x0C)    \
    X(UInt64, uint64_t, kUInt64, 0x0B) \
    X(Float, float, kReal32, 0x0D)     \
    X(Double, double, kReal64, 0x0E)

// The stored number of type T at p, filed under its kind.
template <class T>
Number KpwNumberAt(const uint8_t* p) {
    T x;
    std::memcpy(&x, p, sizeof(T));
    Number n;
    if constexpr (std::is_floating_point_v<T>) {
        n.kind = Source::kFloat;
        n.d = x;
    } else if constexpr (std::is_signed_v<T>) {
        n.kind = Source::kSigned;
        n.s = x;
    } else {
        n.kind = Source::kUnsigned;
        n.u = x;
    }
    return n;
}

Number Read(const KpwTypedValue& v) {
    Number n;
    if (v.elementCount != 0)
        return n;
    const uint8_t* p = v.Bytes();
    if (p == nullptr)
        return n;
    switch (v.kpwType) {
#define QV_KPW_READ_CASE(name, type, kpw, guidLast) \
    case KpwType::kpw: return KpwNumberAt<type>(p);
        QV_KPW_NUMBER_TYPES(QV_KPW_READ_CASE)
#undef QV_KPW_READ_CASE
        case KpwType::kBit:
            n.kind = Source::kBool;
            n.b = p[0];
            break;
        default: break;
    }
    return n;
}

// Integer target T: the number when it fits, else 0.
template <class T>
T ToInteger(const Number& n) {
    constexpr bool kSigned = std::is_signed_v<T>;
    switch (n.kind) {
        case Source::kSigned:
            if (!kSigned && n.s < 0)
                return 0;
            if (kSigned) {
                if (n.s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    n.s > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return 0;
            } else if (static_cast<uint64_t>(n.s) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                return 0;
            }
            return static_cast<T>(n.s);
        case Source::kUnsigned:
            if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return 0;
            return static_cast<T>(n.u);
        case Source::kFloat: {
            if (std::isnan(n.d))
                return 0;
            const double t = std::trunc(n.d);
            if (sizeof(T) == 8) {
                if (kSigned) {
                    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
                        return 0;
                } else if (t < 0 || t >= 18446744073709551616.0) {
                    return 0;
                }
            } else if (t < static_cast<double>(std::numeric_limits<T>::min()) ||
                       t > static_cast<double>(std::numeric_limits<T>::max())) {
                return 0;
            }
            return static_cast<T>(t);
        }
        case Source::kBool: return static_cast<T>(n.b);
        default: return 0;
    }
}

double ToDouble(const Number& n) {
    switch (n.kind) {
        case Source::kSigned: return static_cast<double>(n.s);
        case Source::kUnsigned: return static_cast<double>(n.u);
        case Source::kFloat: return n.d;
        case Source::kBool: return n.b != 0 ? 1.0 : 0.0;
        default: return 0;
    }
}

// The number as T: floats through double, integers only when they fit.
template <class T>
T KpwConvert(const Number& n) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(ToDouble(n));
    else
        return ToInteger<T>(n);
}

}  // namespace

void KpwTypedValue::BuiltInGuid(uint8_t guid[16], uint8_t last) {
    std::memset(guid, 0, 16);
    std::memcpy(guid, kFamily, 4);
    guid[15] = last;
}

uint8_t KpwTypedValue::TypeOfGuid(const uint8_t guid[16]) {
    if (!IsFamily(guid))
        return KpwType::kBigType;
    if (guid[11] == 1)
        return KpwType::kString;
    if (guid[11] != 0 || guid[12] != 0 || guid[13] != 0 || guid[14] != 0)
        return KpwType::kBigType;
    switch (guid[15]) {
        case 0x01:
        case 0x02: return KpwType::kUInt8;
        case 0x03: return KpwType::kInt8;
        case 0x04:
        case 0x05: return KpwType::kUInt16;
        case 0x06: return KpwType::kInt16;
        case 0x07:
        case 0x08: return KpwType::kUInt32;
        case 0x09: return KpwType::kInt32;
        case 0x0A:
        case 0x0B: return KpwType::kUInt64;
        case 0x0C: return KpwType::kInt64;
        case 0x0D: return KpwType::kReal32;
        case 0x0E: return KpwType::kReal64;
        case 0x30: return KpwType::kBit;
        default: return KpwType::kBigType;
    }
}

void KpwTypedValue::Zero() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

void KpwTypedValue::FreeOwned() {
    if ((flags & kFlagExternal) != 0 && (flags & kFlagOwned) != 0)
        std::free(external);
    external = nullptr;
    flags = static_cast<uint8_t>(flags & ~(kFlagExternal | kFlagOwned));
}

void KpwTypedValue::Clear() {
    FreeOwned();
    Zero();
}

template <class T>
void KpwTypedValue::SetScalar(uint8_t type, uint8_t guidLast, T value, bool fresh) {
    // An array or external value of the same type becomes a scalar too: its
    // data field holds a pointer, not a number.
    if (kpwType != type || (flags & kFlagExternal) != 0 || elementCount != 0) {
        if (!fresh)
            FreeOwned();
        elementCount = 0;
        kpwType = 0;
        flags = 0;
        std::memset(data, 0, sizeof(data));
        BuiltInGuid(typeGuid, guidLast);
        size = sizeof(T);
        kpwType = type;
    }
    std::memcpy(data, &value, sizeof(T));
}

void KpwTypedValue::SetBool(bool value, bool fresh) { SetScalar<uint8_t>(KpwType::kBit, 0x30, value ? 1 : 0, fresh); }

#define QV_KPW_ACCESSORS(name, type, kpw, guidLast)                                                            \
    void KpwTypedValue::Set##name(type value, bool fresh) { SetScalar(KpwType::kpw, guidLast, value, fresh); } \
    type KpwTypedValue::Get##name() const { return KpwConvert<type>(Read(*this)); }
QV_KPW_NUMBER_TYPES(QV_KPW_ACCESSORS)
#undef QV_KPW_ACCESSORS

void KpwTypedValue::SetString(const char* text, bool fresh) {
    if (!fresh)
        FreeOwned();
    Zero();
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length >= 0xFFFFFFFFu)
        return;
    std::memcpy(typeGuid, kFamily, 4);
    typeGuid[11] = 1;
    typeGuid[12] = static_cast<uint8_t>(length >> 24);
    typeGuid[13] = static_cast<uint8_t>(length >> 16);
    typeGuid[14] = static_cast<uint8_t>(length >> 8);
    typeGuid[15] = static_cast<uint8_t>(length);
    size = static_cast<uint32_t>(length + 1);
    kpwType = KpwType::kString;
    if (size <= sizeof(data)) {
        if (length != 0)
            std::memcpy(data, text, length);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, size));
    if (buffer == nullptr) {
        Zero();
        return;
    }
    std::memcpy(buffer, text, length);
    external = buffer;
    flags = kFlagExternal | kFlagOwned;
}

const char* KpwTypedValue::GetString() const {
    if (kpwType != KpwType::kString)
        return nullptr;
    return reinterpret_cast<const char*>(Bytes());
}

bool KpwTypedValue::GetBool() const {
    const Number n = Read(*this);
    switch (n.kind) {
        case Source::kSigned: return n.s != 0;
        case Source::kUnsigned: return n.u != 0;
        case Source::kFloat: return n.d != 0;
        case Source::kBool: return n.b != 0;
        default: return false;
    }
}

void KpwTypedValue::Set(const uint8_t guid[16], uint32_t byteSize, const void* value, uint16_t count, bool fresh) {
    uint8_t g[16];
    std::memcpy(g, guid, 16);  // guid may lie in this value
    if (!fresh)
        FreeOwned();
    Zero();
    std::memcpy(typeGuid, g, 16);
    size = byteSize;
    elementCount = count;
    if (byteSize == 0) {
        kpwType = 0;
        return;
    }
    if (byteSize > sizeof(data)) {
        auto* buffer = static_cast<uint8_t*>(std::calloc(1, byteSize));
        if (buffer == nullptr) {
            Zero();
            kpwType = TypeOfGuid(g);
            return;
        }
        if (value != nullptr)
            std::memcpy(buffer, value, byteSize);
        external = buffer;
        flags = kFlagExternal | kFlagOwned;
    } else if (value != nullptr) {
        std::memcpy(data, value, byteSize);
    }
    kpwType = TypeOfGuid(g);
}

void KpwTypedValue::CopyFrom(const KpwTypedValue& other) { CopyFrom(other, false, false, false, false); }

void KpwTypedValue::CopyFrom(const KpwTypedValue& other, bool keepCurrent, bool structureOnly, bool zeroPad,
                             bool noAllocation) {
    if (this == &other)
        return;
    if (keepCurrent) {
        // The pointer of an external value is no data worth keeping.
        if ((flags & kFlagExternal) != 0) {
            FreeOwned();
            std::memset(data, 0, sizeof(data));
        }
    } else {
        Clear();
    }
    std::memcpy(typeGuid, other.typeGuid, 16);
    size = other.size;
    elementCount = other.elementCount;
    kpwType = other.kpwType;
    flags = static_cast<uint8_t>(other.flags & ~(kFlagExternal | kFlagOwned));
    if (size <= sizeof(data)) {
        if (!structureOnly && size != 0)
            std::memcpy(data, other.Bytes(), size);
        if (zeroPad)
            std::memset(data + size, 0, sizeof(data) - size);
        return;
    }
    if (noAllocation) {
        // A value of more than 8 bytes needs its buffer.
        Zero();
        return;
    }
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, size));
    if (buffer == nullptr) {
        Zero();
        return;
    }
    if (!structureOnly)
        std::memcpy(buffer, other.Bytes(), size);
    external = buffer;
    flags = static_cast<uint8_t>(flags | kFlagExternal | kFlagOwned);
}

bool KpwTypedValue::Equals(const KpwTypedValue& other) const {
    if (std::memcmp(typeGuid, other.typeGuid, 16) != 0 || size != other.size || kpwType != other.kpwType ||
        flags != other.flags)
        return false;
    const uint8_t* a = Bytes();
    const uint8_t* b = other.Bytes();
    if (size == 0 || a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    return std::memcmp(a, b, size) == 0;
}

bool KpwTypedValue::SetElementCount(uint16_t n) {
    const uint32_t old = elementCount;
    if (old == 0 && n == 1) {
        elementCount = 1;
        return true;
    }
    const uint32_t elementSize = size / (old == 0 ? 1 : old);
    const uint64_t newSize = static_cast<uint64_t>(n) * elementSize;
    if (newSize > 0xFFFFFFFFu)
        return false;
    const bool isExternal = (flags & kFlagExternal) != 0;
    if (newSize > sizeof(data)) {
        if (!isExternal || newSize != size) {
            auto* buffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(newSize)));
            if (buffer == nullptr)
                return false;
            const uint8_t* source = Bytes();
            const uint64_t keep = newSize < size ? newSize : size;
            if (source != nullptr && keep != 0)
                std::memcpy(buffer, source, static_cast<size_t>(keep));
            FreeOwned();
            external = buffer;
            flags = static_cast<uint8_t>(flags | kFlagExternal | kFlagOwned);
        }
    } else if (isExternal) {
        uint8_t inlineBytes[8] = {};
        if (external != nullptr && newSize != 0)
            std::memcpy(inlineBytes, external, static_cast<size_t>(newSize));
        FreeOwned();
        std::memcpy(data, inlineBytes, sizeof(data));
    }
    size = static_cast<uint32_t>(newSize);
    elementCount = n;
    return true;
}

void KpwTypedValue::PadValue() {
    if ((flags & kFlagExternal) == 0 && size < sizeof(data))
        std::memset(data + size, 0, sizeof(data) - size);
}

bool KpwTypedValue::Detach() {
    const bool had = (flags & kFlagExternal) != 0 && (flags & kFlagOwned) != 0 && external != nullptr;
    // The value no longer holds its data: it becomes empty rather than
    // pointing nowhere with a size above 8.
    if ((flags & kFlagExternal) != 0)
        Zero();
    return had;
}

bool KpwTypedValue::IsSignedInteger() const {
    return kpwType == KpwType::kInt16 || kpwType == KpwType::kInt32 || kpwType == KpwType::kInt8 ||
           kpwType == KpwType::kInt64;
}

#undef QV_KPW_NUMBER_TYPES

}  // namespace QvVrl
