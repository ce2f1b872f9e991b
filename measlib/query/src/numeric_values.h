// Numeric symbol values in sample memory as doubles and back.
#pragma once

#include <cstdint>

#include "measlib/foundation/type_id.h"

namespace QvMeasSrv::Detail {

// SINT ... ULINT, REAL, LREAL (BOOL is not numeric).
bool IsNumericTypeId(TypeId type) noexcept;
// BOOL, the integers, REAL and LREAL as a double (BOOL: bit 0); false for
// any other type. The bytes must hold the type's fixed size.
bool ReadAsDouble(TypeId type, const std::uint8_t* data, double& value) noexcept;
// The double written in the type (integers truncated toward zero); false for
// a type it cannot write.
bool WriteFromDouble(TypeId type, double value, std::uint8_t* data) noexcept;

}  // namespace QvMeasSrv::Detail
