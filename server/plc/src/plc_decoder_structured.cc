// Structures, unions and option sets, cut into fields by the layouts of the
// structured-type dictionary; fields are decoded through DecodeRaw again, so
// structures nest to any depth.
#include "plc_internal.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/type_namespaces.h"

namespace {

constexpr OpcUa_Int32 kUnionKind = KyUaObjectType_Union;

// True when [offset, offset + length) lies inside a view of size bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The view of a field: length 0 reaches to the end of the view.
RAII::CMemBuffer FieldView(const RAII::CMemBuffer& buffer, uint64_t offset, uint64_t length) {
  return buffer.subView(offset, length);
}

// The structure definition of a data type from the node manager of its namespace.
UaStructureDefinition StructureDefinitionOf(const UaNodeId& id) {
  NodeManagerUaNode* nodeManager = plc_internal::NodeManagerUaNodeOfNamespace(id.namespaceIndex());
  return nodeManager ? nodeManager->structureDefinition(id) : UaStructureDefinition();
}

// The option-set definition of a data type, looked up through the server's
// server manager; null definition with found false when a piece is missing.
UaOptionSetDefinition OptionSetDefinitionOf(const UaNodeId& id, bool& found) {
  found = false;
  ServerManager* serverManager = plc_internal::ServerManagerOfServer();
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  NodeManager* nodeManager = root ? root->getNodeManagerByNamespace(id.namespaceIndex()) : nullptr;
  NodeManagerUaNode* store = nodeManager ? nodeManager->getNodeManagerUaNode() : nullptr;
  if (!store) return UaOptionSetDefinition();
  found = true;
  return store->optionSetDefinition(id);
}

// The element count of an array of dimensions (saturating at 2^63).
uint64_t Product(const UaUInt32Array& dimensions) {
  uint64_t n = 1;
  for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) {
    if (dimensions[i] == 0) return 0;
    n = n > (1ull << 63) / dimensions[i] ? (1ull << 63) : n * dimensions[i];
  }
  return n;
}

UaStatus SetExtensionObjects(UaExtensionObjectArray& elements, const KpwEncodingSpec& spec, UaVariant& out) {
  if (spec.valueRank == 1) {
    out.setExtensionObjectArray(elements, true);
    return OpcUa_Good;
  }
  UaInt32Array dims;
  dims.create(spec.arrayDimensions.length());
  for (OpcUa_UInt32 i = 0; i < spec.arrayDimensions.length(); ++i)
    dims[i] = static_cast<OpcUa_Int32>(spec.arrayDimensions[i]);
  return out.setExtensionObjectMatrix(elements, dims, true);
}

}  // namespace

namespace KpwRaw_Decode {

UaStatus DecodeRaw(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (spec.isStructure) return DecodeRaw_Structure(spec, buffer, out);
  if (spec.isUnion) return DecodeRaw_UnionValue(spec, buffer, out);
  if (spec.isOptionSet) return DecodeRaw_OptionSet(spec, buffer, out);
  return DecodeRaw_BaseType(spec, buffer, out);
}

// ---------------------------------------------------------------- structures
UaStatus RawDataToStructuredType(const RAII::CMemBuffer& buffer, const UaNodeId& dataTypeId,
                                 UaGenericStructureValue& value, bool /*flag*/) {
  UaStructureDefinition definition = StructureDefinitionOf(dataTypeId);
  if (definition.isNull()) {
    PLC_TRACE_ERROR("RawDataToStructuredType: Error encoding uaStucture. No type definition found with id \"%s\"",
                    dataTypeId.toFullString().toUtf8());
    return OpcUa_BadInternalError;
  }
  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(dataTypeId, true);
  if (!layout) {
    PLC_TRACE_ERROR("RawDataToStructuredType: Error encoding uaStucture. No PLC definition found matching id \"%s\"",
                    dataTypeId.toFullString().toUtf8());
    return OpcUa_BadInternalError;
  }
  UaGenericStructureValue result(definition);
  UaStatus status;
  for (int i = 0; i < definition.childrenCount(); ++i) {
    UaString name = definition.child(i).name();
    KyStructureField field = layout->FindFieldInfo(name);
    if (field.isEmpty()) {
      PLC_TRACE_ERROR("RawDataToStructuredType: Missing field \"%s\" in PLC structure \"%s\" for field \"%d\"",
                      name.toUtf8(), definition.name().toUtf8(), i);
      return OpcUa_BadTypeMismatch;
    }
    if (!Inside(field.byteOffset, field.encodingSpec.byteSize, buffer.size())) {
      PLC_TRACE_ERROR(
          "RawDataToStructuredType: Error decoding PLC data for type \"%s\"! Child \"%s\" has an offset out of bounds!",
          definition.name().toUtf8(), name.toUtf8());
      return OpcUa_BadInternalError;
    }
    UaVariant fieldValue;
    status =
        DecodeRaw(field.encodingSpec, FieldView(buffer, field.byteOffset, field.encodingSpec.byteSize), fieldValue);
    if (status.isNotGood()) return status;
    status = result.setField(name, fieldValue);
  }
  if (status.isGood()) value = result;
  return status;
}

UaStatus DecodeRaw_Structure(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (spec.valueRank == -1) {
    UaGenericStructureValue value;
    UaStatus status = RawDataToStructuredType(buffer, spec.dataTypeId, value);
    if (status.isGood()) value.toVariant(out);
    return status;
  }
  uint32_t count = spec.arrayLength();
  if (count == 0) {
    // Without an element count no element size can be derived: a null value,
    // as for arrays of base types.
    out.clear();
    return OpcUa_Good;
  }
  uint64_t elementSize = buffer.size() / count;
  UaExtensionObjectArray elements;
  elements.create(count);
  for (uint32_t i = 0; i < count; ++i) {
    UaGenericStructureValue value;
    UaStatus status = RawDataToStructuredType(buffer.subView(i * elementSize, elementSize), spec.dataTypeId, value);
    if (status.isNotGood()) return status;
    UaExtensionObject element;
    status = value.toExtensionObject(element);
    if (status.isNotGood()) return status;
    element.copyTo(&elements[i]);
  }
  return SetExtensionObjects(elements, spec, out);
}

// ---------------------------------------------------------------- unions
UaStatus RawDataToUnion(const RAII::CMemBuffer& buffer, const UaNodeId& dataTypeId, UaGenericUnionValue& value,
                        const UaUInt32Array& /*dimensions*/, bool /*flag*/) {
  if (!buffer.hasData()) {
    PLC_TRACE_ERROR("RawDataToUnion: pRawData is NULL");
    return OpcUa_BadUnexpectedError;
  }
  if (buffer.size() == 0) {
    PLC_TRACE_ERROR("RawDataToUnion: cbRawData is 0");
    return OpcUa_BadUnexpectedError;
  }
  UaString idText = dataTypeId.toXmlString();
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  if (!root) {
    PLC_TRACE_ERROR("RawDataToUnion: Cant create RootNodemanager");
    return OpcUa_BadUnexpectedError;
  }
  NodeManager* nodeManager = root->getNodeManagerByNamespace(dataTypeId.namespaceIndex());
  NodeManagerUaNode* store = nodeManager ? nodeManager->getNodeManagerUaNode() : nullptr;
  if (!store) {
    PLC_TRACE_ERROR("RawDataToUnion: No typemanager found for given node (1, %s)", idText.toUtf8());
    return OpcUa_BadUnexpectedError;
  }
  auto* owner = dynamic_cast<IGetTypeManager*>(store);
  if (!owner) {
    PLC_TRACE_ERROR("RawDataToUnion: No typemanager found for given node (2, %s)", idText.toUtf8());
    return OpcUa_BadUnexpectedError;
  }
  CKyUaPlcTypeManager* typeManager = owner->GetTypeManager();
  if (!typeManager) {
    PLC_TRACE_ERROR("RawDataToUnion: No typemanager found for given node (3, %s)", idText.toUtf8());
    return OpcUa_BadUnexpectedError;
  }
  CKyUaPlcDynamicType::Ptr type = typeManager->FindTypeInfo(dataTypeId);
  if (!type) {
    PLC_TRACE_ERROR("RawDataToUnion: No dyn typedef found for (%s)", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  if (type->kind != kUnionKind || !type->getUnionDef()) {
    PLC_TRACE_ERROR("RawDataToUnion: Called on a type that is not a union (%s, %i)", idText.toUtf8(),
                    static_cast<int>(type->kind));
    return OpcUa_BadInternalError;
  }
  const CKyUaPlcUnionDefinition& unionDefinition = *type->getUnionDef();
  const UaStructureDefinition& members = unionDefinition.unionDefinition;
  if (members.isNull()) {
    PLC_TRACE_ERROR("RawDataToUnion: No structure definition found for union field, (%s)", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  CKyStructuredType::Ptr wrapperLayout =
      CKyUaStructuredTypeManager::FindStrctTypeInfo(unionDefinition.wrapperDefinition.dataTypeId(), true);
  if (!wrapperLayout) {
    PLC_TRACE_ERROR("RawDataToUnion: missing structure info for union wrapper (%s)", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  CKyStructuredType::Ptr memberLayout = CKyUaStructuredTypeManager::FindStrctTypeInfo(dataTypeId, true);
  if (!memberLayout) {
    PLC_TRACE_ERROR("RawDataToUnion: missing structure info for union member (%s)", idText.toUtf8());
    return OpcUa_BadInternalError;
  }

  KyStructureField switchField;
  if (unionDefinition.switchFieldIndex >= 0 &&
      unionDefinition.switchFieldIndex < unionDefinition.wrapperDefinition.childrenCount())
    switchField =
        wrapperLayout->FindFieldInfo(unionDefinition.wrapperDefinition.child(unionDefinition.switchFieldIndex).name());
  if (switchField.isEmpty()) {
    PLC_TRACE_ERROR("RawDataToUnion: Missing structure field configuration for union switchfield (%s)",
                    idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  UaVariant switchRaw;
  UaStatus status = DecodeRaw(switchField.encodingSpec,
                              FieldView(buffer, switchField.byteOffset, switchField.encodingSpec.byteSize), switchRaw);
  if (status.isNotGood()) {
    PLC_TRACE_ERROR(
        "RawDataToUnion: Failed to covert raw data union to OpcUaType. Reading switchfield failed with 0x%08x",
        status.statusCode());
    return status;
  }
  OpcUa_Int32 switchValue = 0;
  status = switchRaw.changeType(OpcUaType_Int32, OpcUa_False);
  if (status.isGood()) status = switchRaw.toInt32(switchValue);
  if (status.isNotGood()) {
    PLC_TRACE_ERROR(
        "RawDataToUnion: Failed to covert raw data union to OpcUaType. Switchfield could not be converted to Int32");
    return status;
  }
  KyStructureField unionField = wrapperLayout->FindFieldInfo(unionDefinition.unionFieldName);
  if (unionField.isEmpty()) {
    PLC_TRACE_ERROR("RawDataToUnion: Missing structure field configuration for union field (%s)", idText.toUtf8());
    return OpcUa_BadInternalError;
  }

  UaGenericUnionValue result(members);
  if (switchValue > 0) {
    if (switchValue > members.childrenCount()) {
      PLC_TRACE_ERROR("RawDataToUnion: Switch field outside bounds of union");
      return OpcUa_BadInvalidArgument;
    }
    KyStructureField member = memberLayout->FindFieldInfo(members.child(switchValue - 1).name());
    if (member.isEmpty()) {
      PLC_TRACE_ERROR("RawDataToUnion: Missing field definition for selected union member");
      return OpcUa_BadInternalError;
    }
    if (!Inside(unionField.byteOffset, member.encodingSpec.byteSize, buffer.size())) {
      PLC_TRACE_ERROR("RawDataToUnion: Union field %i exceeding date ptr", switchValue);
      return OpcUa_BadTypeMismatch;
    }
    UaVariant memberValue;
    status = DecodeRaw(member.encodingSpec, FieldView(buffer, unionField.byteOffset, member.encodingSpec.byteSize),
                       memberValue);
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("RawDataToUnion: Failed to read the internal union field value: 0x%08x", status.statusCode());
      return status;
    }
    status = result.setValue(switchValue - 1, memberValue);
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("RawDataToUnion: Failed to create UaUnionValue from data: 0x%08x", status.statusCode());
      return status;
    }
  }
  value = result;
  return status;
}

UaStatus RawDataToUnion(const RAII::CMemBuffer& buffer, const UaNodeId& dataTypeId, UaVariant& out,
                        const UaUInt32Array& dimensions, bool flag) {
  if (!buffer.hasData()) {
    PLC_TRACE_ERROR("RawDataToUnion: pRawData is NULL");
    return OpcUa_BadUnexpectedError;
  }
  if (buffer.size() == 0) {
    PLC_TRACE_ERROR("RawDataToUnion: cbRawData is 0");
    return OpcUa_BadUnexpectedError;
  }
  UaUInt32Array none;
  if (dimensions.length() == 0) {
    UaGenericUnionValue value;
    UaStatus status = RawDataToUnion(buffer, dataTypeId, value, none, flag);
    if (status.isBad()) return status;
    UaExtensionObject extensionObject;
    OpcUa_StatusCode converted = value.toExtensionObject(extensionObject);
    if (OpcUa_IsBad(converted)) {
      PLC_TRACE_ERROR("RawDataToUnion: Failed to convert UaUnionValue to UaVariant : 0x%08x", converted);
      return converted;
    }
    out.setExtensionObject(extensionObject);
    return status;
  }
  uint64_t count = Product(dimensions);
  if (count == 0) {
    PLC_TRACE_ERROR("RawDataToUnion: received an array with zero size.");
    return OpcUa_BadUnexpectedError;
  }
  if (buffer.size() % count != 0) {
    PLC_TRACE_ERROR("RawDataToUnion: raw data is not divisible by array size");
    return OpcUa_BadUnexpectedError;
  }
  uint64_t elementSize = buffer.size() / count;
  UaGenericUnionArray values;
  values.create(static_cast<OpcUa_UInt32>(count));
  for (uint64_t i = 0; i < count; ++i) {
    UaStatus status = RawDataToUnion(buffer.subView(i * elementSize, elementSize), dataTypeId,
                                     values[static_cast<OpcUa_UInt32>(i)], none, flag);
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("RawDataToUnion: failed to convert array sub element to genericUnionValue");
      return OpcUa_BadUnexpectedError;
    }
  }
  UaVariant array;
  values.toVariant(array);
  if (dimensions.length() == 1) {
    out = array;
    return OpcUa_Good;
  }
  UaExtensionObjectArray elements;
  OpcUa_StatusCode status = array.toExtensionObjectArray(elements);
  UaInt32Array dims;
  dims.create(dimensions.length());
  for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) dims[i] = static_cast<OpcUa_Int32>(dimensions[i]);
  if (OpcUa_IsGood(status)) status = out.setExtensionObjectMatrix(elements, dims, true);
  if (OpcUa_IsBad(status)) {
    PLC_TRACE_ERROR("RawDataToUnion: Failed to convert UaUnionArray to UaVariant : 0x%08x", status);
    return status;
  }
  return OpcUa_Good;
}

UaStatus DecodeRaw_UnionValue(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (!spec.isUnion) return OpcUa_BadTypeMismatch;
  return RawDataToUnion(buffer, spec.dataTypeId, out, spec.arrayDimensions, false);
}

// ---------------------------------------------------------------- option sets
UaStatus RawDataToOptionSet(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (spec.dataTypeId.isNull()) {
    PLC_TRACE_ERROR("RawDataToOptionSet called with encodingTypeId=NULL. Can't decode.");
    return OpcUa_BadInternalError;
  }
  if (!buffer.hasData()) {
    PLC_TRACE_ERROR("RawDataToOptionSet called with pData=NULL. Can't decode.");
    return OpcUa_BadInternalError;
  }
  if (buffer.size() == 0) {
    PLC_TRACE_ERROR("RawDataToOptionSet called with datasize=0. Can't decode.");
    return OpcUa_BadInternalError;
  }
  uint32_t count = spec.arrayLength();
  if (count == 0) {
    bool found = false;
    UaOptionSetDefinition definition = OptionSetDefinitionOf(spec.dataTypeId, found);
    if (!found) {
      PLC_TRACE_ERROR("RawDataToOptionSet: Failed to get nodemanager for encoding type. Can't decode.");
      return OpcUa_BadInternalError;
    }
    if (definition.isNull()) {
      PLC_TRACE_ERROR(
          "RawDataToOptionSet: Encoding type id is not referring to a valid optionset definition. Can't decode.");
      return OpcUa_BadInternalError;
    }
    int options = definition.childrenCount();
    if (buffer.size() != 2ull * static_cast<uint64_t>(options)) {
      PLC_TRACE_ERROR(
          "RawDataToOptionSet: Device data does not match optinset definition. Need 2 byte per option (cb=%i, co=%i)",
          static_cast<int>(buffer.size()), options);
      return OpcUa_BadTypeMismatch;
    }
    const uint8_t* p = buffer.data();
    UaGenericOptionSetValue value(definition);
    for (int i = 0; i < options; ++i) {
      OpcUa_UInt32 bit = definition.childBit(i);
      value.setValue(bit, p[2 * i] != 0);
      value.setValidBit(bit, p[2 * i + 1] != 0);
    }
    value.toVariant(out);
    return OpcUa_Good;
  }
  if (buffer.size() % count != 0) {
    PLC_TRACE_ERROR("RawDataToOptionSet: raw data is not divisible by array size");
    return OpcUa_BadUnexpectedError;
  }
  uint64_t elementSize = buffer.size() / count;
  KpwEncodingSpec elementSpec(spec);
  elementSpec.arrayDimensions.clear();
  elementSpec.valueRank = -1;
  elementSpec.arrayLengthCache = 0;
  elementSpec.byteSize = elementSize;
  UaExtensionObjectArray elements;
  elements.create(count);
  for (uint32_t i = 0; i < count; ++i) {
    UaVariant element;
    UaStatus status = RawDataToOptionSet(elementSpec, buffer.subView(i * elementSize, elementSize), element);
    UaExtensionObject extensionObject;
    if (status.isGood()) status = element.toExtensionObject(extensionObject);
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("RawDataToOptionSet: Failed on decoding element %i of OptionSetArray", static_cast<int>(i));
      return status;
    }
    extensionObject.copyTo(&elements[i]);
  }
  out.setExtensionObjectArray(elements, true);
  return OpcUa_Good;
}

UaStatus DecodeRaw_OptionSet(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (!spec.isOptionSet) return OpcUa_BadTypeMismatch;
  return RawDataToOptionSet(spec, buffer, out);
}

}  // namespace KpwRaw_Decode
