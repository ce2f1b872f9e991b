// The two array forms of the value codec and two type questions. A typed
// array is one UaVariant holding an array or matrix of one built-in type; a
// variant array is a UaVariantArray with one scalar variant per element.
#pragma once

#include "opcua/base/uavariant.h"
#include "opcua/types/uagenericvalues.h"
#include "server/plc/plc_base_types.h"

// Converts every element to builtInType (1..23; XmlElement gives byte
// strings) and packs them into result: a one-dimensional array for value
// rank 1, else a matrix with the dimensions. On failure result is untouched.
UaStatus UaVariantToTypedArray(const UaVariantArray& elements, unsigned long builtInType, int valueRank,
                               const UaUInt32Array& dimensions, UaVariant& result);

// Decodes count equal parts of the bytes as scalars of the base type (read as
// readValueType) into result. On failure result holds the elements decoded
// before the failing one. ignoredValue and ignoredFlag take no part.
UaStatusCode CreateVariantArrayFromBlob(const void* data, unsigned long size, KpwUaBaseType baseType,
                                        UaVariant& ignoredValue, OpcUa_BuiltInType readValueType, unsigned int count,
                                        bool ignoredFlag, const UaNodeId& dataTypeId, UaVariantArray& result);

// One scalar variant per element of an array or matrix (the dimensions of a
// matrix are dropped); BadTypeMismatch for scalars and for element types
// without a rule (ExpandedNodeId, DataValue, DiagnosticInfo).
UaStatusCode CreateVariantArrayFromTypedArray(const UaVariant& value, UaVariantArray& result);

// The stack's allocation for sizes below 2^32, null for larger sizes.
void* OpcUa_Alloc_t(unsigned long size);

// The ExtensionObject in the value opened as a generic structure of its
// type; an empty value when any piece is missing.
UaGenericStructureValue UaVariantToGenericStructureValue(UaVariant& value);

// A built-in type given as number ("12") or name ("Int32", "OpcUa_Type_Double",
// "UA-Int16"); 0 with found false when it is neither. found may be null.
int parseUaBuiltInType(const char* text, bool* found);

// True when the value is of the data type or a subtype, or when it is a byte
// string offered for an array of bytes.
bool KyUaIsOfType(const UaVariant& value, const UaNodeId& dataTypeId, int valueRank);
