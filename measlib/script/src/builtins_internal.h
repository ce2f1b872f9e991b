// Helpers of the built-in functions: argument checks, bounded reads of first
// elements, and the result object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/script/call_context.h"
#include "measlib/script/object.h"
#include "storage_internal.h"

namespace QvMeasSrv::ScriptDetail {

// The count is the parameter count plus the result object.
inline bool ArgumentsOk(std::uint32_t count, const Object* objects, std::uint32_t parameters) noexcept {
    return objects != nullptr && count == parameters + 1;
}

inline Result InvalidArguments() noexcept { return Result::FromCode(ErrorCode::InvalidParameter); }

inline Result WrongType(const char* message = "The argument's type is not supported by the function.") noexcept {
    return Fail(ErrorCode::Mismatch, message, QV_HERE);
}

inline bool ElementIs(const Object& object, TypeId type) noexcept {
    return object.GetElementTypeId() == static_cast<std::uint8_t>(type);
}

// The object a result is stored into: the result object after following a
// reference.
inline Object& Target(Object* objects, std::uint32_t count) noexcept { return *Object::Deref(&objects[count - 1]); }

// The first `sizeof(T)` bytes of the element data, zero where the data
// holds fewer bytes.
template <class T>
T FirstBytes(const Object& object) noexcept {
    T value{};
    const ByteRange bytes = DataBytes(object);
    const std::uint32_t n = std::min<std::uint32_t>(bytes.size, sizeof(T));
    if (n != 0)
        std::memcpy(&value, bytes.data, n);
    return value;
}

// The first element as a signed integer by element type: DINT sign-extended,
// LREAL truncated toward zero (NaN 0, out of range saturated), LINT as it is,
// any other type 0.
inline std::int64_t FirstInteger(const Object& object) noexcept {
    switch (static_cast<TypeId>(object.GetElementTypeId())) {
        case TypeId::DINT: return FirstBytes<std::int32_t>(object);
        case TypeId::LINT: return FirstBytes<std::int64_t>(object);
        case TypeId::LREAL: {
            const double value = FirstBytes<double>(object);
            if (!(value == value))
                return 0;
            if (value >= 9223372036854775807.0)
                return INT64_MAX;
            if (value <= -9223372036854775808.0)
                return INT64_MIN;
            return static_cast<std::int64_t>(value);
        }
        default: return 0;
    }
}

// The text of an argument: its data read as count bytes (never past its
// byte size; none without a data address).
inline std::string ArgumentText(const Object& object) {
    const ByteRange bytes = DataBytes(object);
    const std::uint32_t n = std::min(object.GetCount(), bytes.size);
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.data != nullptr ? n : 0);
}

// Runs a built-in body; an escaping exception becomes its result.
template <class Body>
Result Guard(Body&& body) noexcept {
    return CallGuarded(std::forward<Body>(body));
}

}  // namespace QvMeasSrv::ScriptDetail
