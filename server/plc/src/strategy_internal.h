// Shared by the read/write strategies: the type check of the direct and
// process-image writes and structures element by element.
#pragma once

#include <cstdint>

#include "opcua/base/uavariant.h"
#include "server/plc/encoding_spec.h"

namespace plc_internal {

// The value may be written to a variable of the spec: its built-in type is
// the one the spec presents (or the spec presents its base type's own), or
// a ByteString is written to an array of bytes.
bool PassesWriteTypeCheck(const KpwEncodingSpec& spec, const UaVariant& value);

// A structure or an array of structures: elements of elementSize bytes one
// after another; the array becomes one ExtensionObject array (a matrix for
// more than one dimension). BadInternalError for an array without elements.
UaStatus DecodeStructures(const RAII::CMemBuffer& bytes, KpwEncodingSpec& spec, UaVariant& out);
UaStatus EncodeStructures(const UaVariant& value, KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer);

}  // namespace plc_internal
