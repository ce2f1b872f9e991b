// A compiled chunk of script code, always held through a shared pointer.
// Its table of local slots is never empty: slot 0 exists from construction;
// each slot begins with its value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/script/object.h"

namespace QvMeasSrv {

struct LocalSlot {
    Object value;
};

struct ByteCode {
    std::uint8_t state = 0;  // 0 never ran, 1 completed a successful run
    std::string name;
    std::vector<std::uint8_t> code;
    std::vector<LocalSlot> locals;

    ByteCode() : locals(1) {}
};

}  // namespace QvMeasSrv
