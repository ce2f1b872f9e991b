// The text of an operator's failure: which operator refused which operands.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

// `failed` (an operator's failure without a message of its own) with the
// operator of operator index `index` and the types of its operands named:
// "Operator '+' on STRING and DINT: not defined for these operand types."
// `right` is null for a unary operator or a conversion. A failure that has
// a message of its own is given back unchanged.
[[gnu::cold, gnu::noinline]] Result OperatorFailure(int index, const Object* left, const Object* right, Result failed);

// The type of a value as a failure names it: its type entry's name, else
// its type's ("LINT", "STRING"), or "null", "instance", "bound method",
// "class" or "function".
std::string OperandTypeName(const Object& value);

}  // namespace QvMeasSrv
