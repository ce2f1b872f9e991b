#include "server/plc/encoding_spec.h"

void KpwEncodingSpec::setArray(unsigned n) {
  arrayDimensions.create(1);
  arrayDimensions[0] = n;
  valueRank = 1;
  arrayLengthCache = 0;
}

uint32_t KpwEncodingSpec::arrayLength() {
  if (arrayLengthCache != 0) return arrayLengthCache;
  if (valueRank < 0 || arrayDimensions.length() == 0) return 0;
  uint64_t product = 1;
  for (OpcUa_UInt32 i = 0; i < arrayDimensions.length(); ++i) {
    uint32_t dim = arrayDimensions[i];
    if (dim == 0) return 0;
    // Saturate: once above the limit the product stays there.
    if (product > 0xFFFFFFFFull) continue;
    product *= dim;
  }
  arrayLengthCache = product > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(product);
  return arrayLengthCache;
}

bool KpwEncodingSpec::isEmpty() const {
  return baseType == KPWUA_VOID && byteSize == 0 && readValueType == OpcUaType_Null && dataTypeId.isNull() &&
         valueRank == -1 && arrayDimensions.length() == 0 && !isStructure && !isUnion && !isOptionSet;
}

KyStructureField& KyStructureField::operator=(KyStructureField&& other) {
  name = other.name;
  byteOffset = other.byteOffset;
  if (this != &other) encodingSpec = other.encodingSpec;
  return *this;
}

bool KyStructureField::isEmpty() const { return byteOffset == 0 && name.isEmpty() && encodingSpec.isEmpty(); }
