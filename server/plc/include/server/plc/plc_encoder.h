// OPC UA values to raw PLC memory. `EncodeRaw` is the entry: an
// ExtensionObject for a structure spec, and any value for a union or option
// set spec, go to the structured encoders; everything else to the base-type
// encoder. The caller hands a view of exactly the variable's size.
//
// Every function is reentrant and writes only inside the view. On a bad
// status the view may be partly written and must not be sent to the PLC.
#pragma once

#include "opcua/base/uavariant.h"
#include "server/plc/encoding_spec.h"

namespace KpwRaw_Encode {

UaStatus EncodeRaw(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);

// Base types and arrays of them (the value's shape decides, not the spec's
// value rank; readValueType plays no part).
UaStatus EncodeRaw_BaseType(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);
// swapWords: the small-controller process image keeps REAL and LREAL with
// their 16-bit words exchanged.
OpcUa_StatusCode UaValueToRawData(const UaVariant& value, KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer,
                                  bool swapWords);

UaStatus EncodeRaw_Structure(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);
UaStatus StructuredTypeToRawData(UaExtensionObject& value, const RAII::CMemBuffer& buffer, bool flag = false);

UaStatus EncodeRaw_Union(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);
UaStatus UaUnionToRawData(const UaVariant& value, const UaNodeId& dataTypeId, const RAII::CMemBuffer& buffer,
                          const UaUInt32Array& dimensions, bool flag = false);

UaStatus EncodeRaw_OptionSet(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);
UaStatus UaOptionSetToRawData(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer);

}  // namespace KpwRaw_Encode
