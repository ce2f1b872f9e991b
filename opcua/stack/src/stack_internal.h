// Shared between the stack's own sources.
#pragma once

#include <cstddef>

#include "opcua/stack/opcua_encodeable.h"

namespace UaStackInternal {

// Block of count initialised elements of a structure field (null for 0).
void* allocFieldArray(const OpcUa_FieldDescriptor& f, OpcUa_Int32 count);
void freeFieldArray(const OpcUa_FieldDescriptor& f, void* block, OpcUa_Int32 count);
std::size_t fieldElementSize(const OpcUa_FieldDescriptor& f);
// True for the built-in types whose values may own memory (to be cleared).
bool builtInOwnsMemory(OpcUa_Byte type);

// The generated standard types.
const OpcUa_EncodeableType* const* standardTypes(std::size_t* count);

}  // namespace UaStackInternal
