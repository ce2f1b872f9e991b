// Splitting one named value of a basic type into its scalar elements, for
// export formats that store one channel per scalar: an array of REAL becomes
// one channel per element.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

struct ScalarElement {
    std::string Name;
    std::uint8_t TypeId = 0xFF;
    std::uint32_t Offset = 0;  // bytes inside the value
    std::uint32_t Size = 0;    // bytes
};

// Reports each element of the value (name, name[0], name[1] ... when there
// are several) in ascending offset order. True when the byte size divides
// into elements of the element size; otherwise the value is reported as
// single USINT bytes and the result is false (always for element size 0).
bool ForEachScalarElement(const std::string& name, std::uint8_t typeId, std::uint32_t byteSize,
                          std::uint32_t elementSize, const std::function<void(ScalarElement&&)>& callback);

}  // namespace QvMeasSrv
