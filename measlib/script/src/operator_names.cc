// Names of the unary operators.
#include "measlib/script/operator_names.h"

namespace QvMeasSrv {

namespace {
constexpr const char* kUnaryNames[kUnaryOperatorCount] = {
    "not",       "neg",        "ineg",     "TO_BOOL",   "TO_SINT",   "TO_INT",     "TO_DINT",    "TO_LINT",
    "TO_BYTE",   "TO_UINT",    "TO_UDINT", "TO_ULINT",  "TO_REAL",   "TO_LREAL",   "TO_COMPLEX", "TO_COMPLEX",
    "TO_STRING", "TO_WSTRING", "copydata", "increment", "decrement", "mininplace", "maxinplace"};
}  // namespace

const char* GetUnaryOperatorName(std::uint32_t index) noexcept {
    return index < kUnaryOperatorCount ? kUnaryNames[index] : "";
}

}  // namespace QvMeasSrv
