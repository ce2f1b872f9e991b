#include "numeric_values.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QvMeasSrv::Detail {

namespace {

template <class T>
T Load(const std::uint8_t* data) {
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

template <class T>
void Store(std::uint8_t* data, T value) {
    std::memcpy(data, &value, sizeof(T));
}

// Truncation toward zero that saturates instead of leaving the range (the
// conversion of an out-of-range double is otherwise undefined).
template <class T>
T Truncate(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

}  // namespace

bool IsNumericTypeId(TypeId type) noexcept {
    switch (type) {
        case TypeId::SINT:
        case TypeId::INT:
        case TypeId::DINT:
        case TypeId::LINT:
        case TypeId::USINT:
        case TypeId::UINT:
        case TypeId::UDINT:
        case TypeId::ULINT:
        case TypeId::REAL:
        case TypeId::LREAL: return true;
        default: return false;
    }
}

bool ReadAsDouble(TypeId type, const std::uint8_t* data, double& value) noexcept {
    switch (type) {
        case TypeId::BOOL: value = (data[0] & 1) ? 1.0 : 0.0; return true;
        case TypeId::SINT: value = Load<std::int8_t>(data); return true;
        case TypeId::INT: value = Load<std::int16_t>(data); return true;
        case TypeId::DINT: value = Load<std::int32_t>(data); return true;
        case TypeId::LINT: value = static_cast<double>(Load<std::int64_t>(data)); return true;
        case TypeId::USINT: value = Load<std::uint8_t>(data); return true;
        case TypeId::UINT: value = Load<std::uint16_t>(data); return true;
        case TypeId::UDINT: value = Load<std::uint32_t>(data); return true;
        case TypeId::ULINT: value = static_cast<double>(Load<std::uint64_t>(data)); return true;
        case TypeId::REAL: value = Load<float>(data); return true;
        case TypeId::LREAL: value = Load<double>(data); return true;
        default: return false;
    }
}

bool WriteFromDouble(TypeId type, double value, std::uint8_t* data) noexcept {
    switch (type) {
        case TypeId::BOOL: data[0] = value != 0.0 ? 1 : 0; return true;
        case TypeId::SINT:
        case TypeId::USINT: data[0] = static_cast<std::uint8_t>(Truncate<std::int32_t>(value)); return true;
        case TypeId::INT:
        case TypeId::UINT: Store(data, static_cast<std::uint16_t>(Truncate<std::int32_t>(value))); return true;
        case TypeId::DINT: Store(data, Truncate<std::int32_t>(value)); return true;
        case TypeId::UDINT: Store(data, static_cast<std::uint32_t>(Truncate<std::int64_t>(value))); return true;
        case TypeId::LINT: Store(data, Truncate<std::int64_t>(value)); return true;
        case TypeId::ULINT: Store(data, Truncate<std::uint64_t>(value)); return true;
        case TypeId::REAL: Store(data, static_cast<float>(value)); return true;
        case TypeId::LREAL: Store(data, value); return true;
        default: return false;
    }
}

}  // namespace QvMeasSrv::Detail
