// How one value lies in PLC memory (`KpwEncodingSpec`), one field of a PLC
// structure layout (`KyStructureField`), and the shared memory views and
// counted pointers the value codec works with.
#pragma once

#include <cstdint>

#include "opcua/base/uanodeid.h"
#include "opcua/base/uavariant.h"
#include "server/platform/mem_buffer.h"
#include "server/platform/ref_counter.h"
#include "server/plc/plc_base_types.h"

// A plain value: copies carry every field, the element-count cache included.
struct KpwEncodingSpec {
  KpwEncodingSpec() = default;
  KpwEncodingSpec(const KpwEncodingSpec& other) = default;
  KpwEncodingSpec& operator=(const KpwEncodingSpec& other) = default;

  // A one-dimensional array of n elements.
  void setArray(unsigned n);
  // Product of the dimensions, limited to 0xFFFFFFFF; 0 for a scalar, no
  // dimensions or a zero dimension. Fills the cache (0 is never cached).
  uint32_t arrayLength();
  // Every field at its default (the cache is not compared).
  bool isEmpty() const;

  KpwUaBaseType baseType = KPWUA_VOID;  // of one element for arrays
  uint64_t byteSize = 0;                // all elements
  // Type the decoded value is presented as; 0 the base type's own.
  OpcUa_BuiltInType readValueType = OpcUaType_Null;
  UaNodeId dataTypeId;  // of a structure, union or option set
  int32_t valueRank = -1;
  UaUInt32Array arrayDimensions;
  bool isStructure = false;
  bool isUnion = false;
  bool isOptionSet = false;
  // Product of arrayDimensions once computed; whoever changes the dimensions
  // directly resets it to 0.
  uint32_t arrayLengthCache = 0;
};

// One field of a PLC structure layout.
struct KyStructureField {
  KyStructureField() = default;
  KyStructureField(const KyStructureField& other) = default;
  KyStructureField& operator=(const KyStructureField& other) = default;
  KyStructureField& operator=(KyStructureField&& other);

  bool isEmpty() const;

  UaString name;            // as in the OPC UA structure definition
  uint32_t byteOffset = 0;  // from the start of the structure
  KpwEncodingSpec encodingSpec;
};
