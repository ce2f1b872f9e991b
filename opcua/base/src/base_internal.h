// Shared between the value classes' sources.
#pragma once

#include <string>

#include "opcua/stack/opcua_builtintypes.h"

namespace UaBaseInternal {

// Converts one element of type st at s into an initialised element of type dt
// at d by the conversion rules. Good, BadOutOfRange or BadTypeMismatch.
OpcUa_StatusCode convertElement(OpcUa_Byte st, const void* s, OpcUa_Byte dt, void* d);
// Text of one element (numbers, Boolean, strings, ids, names, texts, times).
OpcUa_StatusCode textOf(OpcUa_Byte t, const void* p, std::string* out);
// The scalar's element (for pointer-held types the pointed-to value).
const void* scalarPointer(const OpcUa_Variant& v);
// A scalar variant holding a copy of one element.
OpcUa_StatusCode makeScalar(OpcUa_Byte t, const void* element, OpcUa_Variant* out);

}  // namespace UaBaseInternal
