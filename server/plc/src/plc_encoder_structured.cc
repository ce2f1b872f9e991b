// Structures, unions and option sets written field by field into their PLC
// layouts through EncodeRaw again.
#include <cstring>

#include "plc_internal.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/type_namespaces.h"

namespace {

// Id in namespace 0 of the base type from which the data type of a value must derive before
// UaOptionSetToRawData accepts it.
constexpr OpcUa_UInt32 kOptionSetType = 12755;

// Subtracts instead of adding, so offset + length cannot wrap. The first test keeps the
// subtraction from going below zero. With size 8, offset 6 and length 2 fit, length 3 does not.
bool FieldInside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Number of elements: {3, 4} gives 12, no dimensions give 1, and a zero in any position gives 0.
uint64_t DimensionProduct(const UaUInt32Array& dimensions) {
  uint64_t n = 1;
  for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) {
    if (dimensions[i] == 0) return 0;
    // Stops growing at 2^63 instead of wrapping to a small number that could look valid. Two
    // dimensions of 4294967295 reach that limit. UaUnionToRawData then rejects the count, because
    // a smaller, nonempty buffer is not divisible by it.
    n = n > (1ull << 63) / dimensions[i] ? (1ull << 63) : n * dimensions[i];
  }
  return n;
}

}  // namespace

namespace KpwRaw_Encode {

// Central dispatcher, called again for each field of a structure and for the chosen member of a
// union, which is how nested types are encoded. The structure test comes first and also looks at
// the value: a structure spec whose value is not an extension object falls through to the later
// branches.
UaStatus EncodeRaw(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  if (spec.isStructure && value.type() == OpcUaType_ExtensionObject) return EncodeRaw_Structure(spec, value, buffer);
  if (spec.isUnion) return EncodeRaw_Union(spec, value, buffer);
  if (spec.isOptionSet) return EncodeRaw_OptionSet(spec, value, buffer);
  return EncodeRaw_BaseType(spec, value, buffer);
}

// ---------------------------------------------------------------- structures
UaStatus StructuredTypeToRawData(UaExtensionObject& value, const RAII::CMemBuffer& buffer, bool /*flag*/) {
  // The encoding id leads to the node manager of its namespace, which supplies the OPC UA
  // definition; the data type id of that definition leads to the PLC layout. Fields are then
  // paired by name. The buffer is not cleared, so bytes that no field covers, such as padding,
  // keep their content.
  UaNodeId encodingId = value.encodingTypeId();
  if (encodingId.isNull()) return OpcUa_BadTypeDefinitionInvalid;
  NodeManagerUaNode* nodeManager = plc_internal::NodeManagerUaNodeOfNamespace(encodingId.namespaceIndex());
  if (!nodeManager) return OpcUa_BadInternalError;
  // The generic value below is filled from the binary body, so any other encoding is converted
  // first. This changes the object passed in by the caller. The second test covers a conversion
  // that reports success but leaves another encoding.
  if (value.encoding() != UaExtensionObject::Binary) {
    UaStatus converted = value.changeEncoding(UaExtensionObject::Binary);
    if (converted.isBad()) return converted;
    if (value.encoding() != UaExtensionObject::Binary) return OpcUa_BadInternalError;
  }
  UaStructureDefinition definition = nodeManager->structureDefinition(encodingId);
  if (definition.isNull()) return OpcUa_BadInternalError;
  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(definition.dataTypeId(), true);
  if (!layout) return OpcUa_BadInternalError;

  UaGenericStructureValue structure;
  UaStatus status = structure.setGenericValue(value.binaryBody(), UaExtensionObject::Binary, definition);
  if (status.isBad()) return status;
  for (int i = 0; i < definition.childrenCount(); ++i) {
    UaString name = definition.child(i).name();
    // The lookup goes by name because order and offsets in the PLC may differ from the OPC UA
    // definition. A field without a partner in the PLC layout fails the whole write.
    KyStructureField field = layout->FindFieldInfo(name);
    if (field.isEmpty()) {
      PLC_TRACE_ERROR("RawDataToStructuredType: Missing field \"%s\" in PLC structure \"%s\" for field \"%d\"",
                      name.toUtf8(), definition.name().toUtf8(), i);
      return OpcUa_BadTypeMismatch;
    }
    // Checked before the view is made, as the offsets come from the type description and not from
    // this buffer. The buffer may be larger than the structure.
    if (!FieldInside(field.byteOffset, field.encodingSpec.byteSize, buffer.size())) {
      PLC_TRACE_ERROR("RawDataToStructuredType: Decodinf field data would exceed data ptr (%s, %i, %i, %i)",
                      name.toUtf8(), static_cast<int>(field.byteOffset), static_cast<int>(field.encodingSpec.byteSize),
                      static_cast<int>(buffer.size()));
      return OpcUa_BadTypeMismatch;
    }
    // The view has exactly the field's byteSize, which the base type encoder demands. Fields that
    // are structures, unions or option sets take their own branch in EncodeRaw.
    status = EncodeRaw(field.encodingSpec, structure.value(i),
                       buffer.subView(field.byteOffset, field.encodingSpec.byteSize));
    // A clamped time is not bad and does not stop the loop. After a failure, the fields before it
    // remain written.
    if (status.isBad()) return status;
  }
  return status;
}

UaStatus EncodeRaw_Structure(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  if (!spec.isStructure || value.type() != OpcUaType_ExtensionObject) return OpcUa_BadInvalidArgument;
  // Rank -1 marks a single structure, which may use the whole buffer. Any other rank is treated as
  // an array below.
  if (spec.valueRank == -1) {
    UaExtensionObject structure;
    UaStatus status = value.toExtensionObject(structure);
    if (status.isGood()) status = StructuredTypeToRawData(structure, buffer);
    if (status.isBad()) PLC_TRACE_ERROR("StructuredTypeToRawData failed with 0x%08x", status.statusCode());
    return status;
  }
  UaExtensionObjectArray elements;
  OpcUa_StatusCode converted;
  if (value.isMatrix()) {
    // The dimensions are fetched because the call needs a place for them, but only the flat number
    // of elements is used from here on.
    UaInt32Array dims;
    converted = value.toExtensionObjectMatrix(elements, dims);
  } else {
    converted = value.toExtensionObjectArray(elements);
  }
  if (OpcUa_IsNotGood(converted)) {
    PLC_TRACE_ERROR("EncodeRaw_Structure:: to ExtensionObject failed with 0x%08x", converted);
    return converted;
  }
  uint32_t count = elements.length();
  // Kept in a variable because toUtf8 returns a pointer into the string, which has to stay valid
  // during the trace calls.
  UaString typeText = spec.dataTypeId.toXmlString();
  if (count == 0) {
    PLC_TRACE_ERROR("EncodeRaw_Structure:: received an 0 size when trying to encode array of %s. No can do.",
                    typeText.toUtf8());
    return OpcUa_BadInvalidArgument;
  }
  uint32_t expected = spec.arrayLength();
  // An expected length of 0 means the spec gives none; then the number of elements in the value
  // decides how the buffer is divided.
  if (expected > 0 && expected != count) {
    PLC_TRACE_ERROR("EncodeRaw_Structure: UA array length %u does not match expected element count %u for type %s",
                    count, expected, typeText.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  // The elements lie at equal distances, so the buffer must divide evenly: 24 bytes for 3 elements
  // give 8 each, 25 bytes are refused.
  if (buffer.size() % count != 0) {
    PLC_TRACE_ERROR("EncodeRaw_Structure: buffer size %zu is not divisible by element count %u for type %s",
                    static_cast<std::size_t>(buffer.size()), count, typeText.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  uint64_t elementSize = buffer.size() / count;
  // An empty buffer passes the test for divisibility, since 0 % count is 0, and is caught here.
  if (elementSize == 0) {
    PLC_TRACE_ERROR("EncodeRaw_Structure: computed element size is 0 (bufSize=%zu, arrayLen=%u)",
                    static_cast<std::size_t>(buffer.size()), count);
    return OpcUa_BadTypeMismatch;
  }
  UaStatus status;
  for (uint32_t i = 0; i < count; ++i) {
    UaExtensionObject element(elements[i]);
    // The element's layout decides how many bytes from its start it writes.
    status = StructuredTypeToRawData(element, buffer.subView(i * elementSize, 0));
    if (status.isBad()) PLC_TRACE_ERROR("StructuredTypeToRawData failed on array element %d", static_cast<int>(i));
    // Any status that is not good ends the loop and is returned, also an uncertain one, though
    // only a bad one is traced. Elements before it stay written.
    if (status.isNotGood()) break;
  }
  return status;
}

// ---------------------------------------------------------------- unions
UaStatus UaUnionToRawData(const UaVariant& value, const UaNodeId& dataTypeId, const RAII::CMemBuffer& buffer,
                          const UaUInt32Array& dimensions, bool /*flag*/) {
  if (!buffer.hasData()) {
    PLC_TRACE_ERROR("UaUnionToRawData: pRawValue is not a valid pointer.");
    return OpcUa_BadInternalError;
  }
  // Clears everything before the first check. Bytes that a short member does not cover are
  // therefore 0, and so is the member area when no member is chosen. It also means that a failing
  // write does not preserve the old content.
  std::memset(buffer.data(), 0, buffer.size());

  UaString idText = dataTypeId.toXmlString();
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  if (!root) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to create nodemanager root.");
    return OpcUa_BadInternalError;
  }
  // The namespace of the type leads to the node manager, which serves two purposes: it supplies
  // the OPC UA definition of the members and, through the cast, the type manager with the PLC
  // description.
  NodeManager* nodeManager = root->getNodeManagerByNamespace(dataTypeId.namespaceIndex());
  NodeManagerUaNode* store = nodeManager ? nodeManager->getNodeManagerUaNode() : nullptr;
  if (!store) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get type nodemanager.");
    return OpcUa_BadInternalError;
  }
  // The cast gives null when the node manager does not offer the interface; the test below turns
  // that into an error.
  auto* owner = dynamic_cast<IGetTypeManager*>(store);
  CKyUaPlcTypeManager* typeManager = owner ? owner->GetTypeManager() : nullptr;
  if (!typeManager) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get type manager.");
    return OpcUa_BadInternalError;
  }
  UaStructureDefinition members = store->structureDefinition(dataTypeId);
  if (members.isNull()) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get union field definition.");
    return OpcUa_BadInternalError;
  }
  CKyUaPlcDynamicType::Ptr type = typeManager->FindTypeInfo(dataTypeId);
  if (!type) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get type info (%s).", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  // The kind is tested before the union definition is fetched, so a type of another kind gets its
  // own message.
  if (type->kind != KyUaObjectType_Union) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get object-type (%s).", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  const CKyUaPlcUnionDefinition* unionDefinition = type->getUnionDef();
  if (!unionDefinition) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get union definition from dyn type (%s).", idText.toUtf8());
    return OpcUa_BadInternalError;
  }
  // Two layouts are needed. The wrapper holds the switch field and the area for the union; the
  // second one, found by the data type itself, gives the offset and type of each member inside
  // that area.
  CKyStructuredType::Ptr wrapperLayout =
      CKyUaStructuredTypeManager::FindStrctTypeInfo(unionDefinition->wrapperDefinition.dataTypeId(), true);
  CKyStructuredType::Ptr memberLayout = CKyUaStructuredTypeManager::FindStrctTypeInfo(dataTypeId, true);
  if (!wrapperLayout || !memberLayout) {
    PLC_TRACE_ERROR("UaUnionToRawData: Failed to get structure definition for union menber fields (%s).",
                    idText.toUtf8());
    return OpcUa_BadInternalError;
  }

  // The union values: one, or the elements of an array.
  std::vector<UaGenericUnionValue> values;
  // The dimensions from the spec decide how many values are expected. An empty list means one.
  uint64_t count = 1;
  if (dimensions.length() > 0) {
    count = DimensionProduct(dimensions);
    // The zero test has to come first, as it guards the remainder operation.
    if (count == 0 || buffer.size() % count != 0) {
      PLC_TRACE_ERROR("UaUnionToRawData: cbRawData is not divisible by count of array elements.");
      return OpcUa_BadTypeMismatch;
    }
  }
  if (count == 1) {
    UaExtensionObject extensionObject;
    OpcUa_StatusCode status = value.toExtensionObject(extensionObject);
    if (OpcUa_IsNotGood(status)) {
      PLC_TRACE_ERROR("UaUnionToRawData: Failed to convert UaValue to extension object: 0x%08x", status);
      return status;
    }
    UaGenericUnionValue one;
    // All values are unpacked before the loop that encodes them, so a value that does not match
    // the definition is found before any element is written.
    status = one.setGenericValue(extensionObject, members);
    if (OpcUa_IsBad(status)) return status;
    values.push_back(one);
  } else {
    UaExtensionObjectArray elements;
    OpcUa_StatusCode status = value.toExtensionObjectArray(elements);
    if (OpcUa_IsNotGood(status)) {
      PLC_TRACE_ERROR("UaUnionToRawData: Failed to convert UaValue to extension object array: 0x%08x", status);
      return status;
    }
    if (elements.length() != count) {
      PLC_TRACE_ERROR("UaUnionToRawData: Number of elements in ExtensionObjectArray does not match item configuration");
      return OpcUa_BadTypeMismatch;
    }
    for (OpcUa_UInt32 i = 0; i < elements.length(); ++i) {
      UaGenericUnionValue one;
      status = one.setGenericValue(UaExtensionObject(elements[i]), members);
      if (OpcUa_IsBad(status)) return status;
      values.push_back(one);
    }
  }
  // Each element must be exactly as large as the wrapper. The remainder is tested as well because
  // the division drops it: 17 bytes for 2 elements would otherwise look like 8 each.
  if (wrapperLayout->byteSize == 0 || buffer.size() / count != wrapperLayout->byteSize || buffer.size() % count != 0) {
    PLC_TRACE_ERROR("UaUnionToRawData: Binary datasize does not macht. cbRawData= %i ; cbRequired= &i",
                    static_cast<int>(buffer.size()));
    return OpcUa_BadTypeMismatch;
  }

  uint64_t elementSize = buffer.size() / count;
  UaStatus status;
  for (uint64_t i = 0; i < count; ++i) {
    const UaGenericUnionValue& union_ = values[static_cast<std::size_t>(i)];
    RAII::CMemBuffer element = buffer.subView(i * elementSize, elementSize);
    // Offsets from the layouts are relative to the element, so all checks use elementSize and not
    // the whole buffer. A field that runs over would otherwise write into the next element.
    KyStructureField switchField = wrapperLayout->FindFieldInfo(unionDefinition->switchFieldName);
    if (switchField.isEmpty()) {
      PLC_TRACE_ERROR("UaUnionToRawData: Missing field definition for switch field.");
      return OpcUa_BadInternalError;
    }
    if (!FieldInside(switchField.byteOffset, switchField.encodingSpec.byteSize, elementSize)) {
      PLC_TRACE_ERROR("UaUnionToRawData: Switch field offset is pointing outside bounds of raw data!");
      return OpcUa_BadInternalError;
    }
    // The index from the value counts from 0, the switch in the PLC from 1, with 0 for no member.
    // Index 2 is written as 3 and selects child(2) below; an index of -1 is written as 0.
    OpcUa_Int32 switchValue = union_.switchValue() + 1;
    // The switch is offered as an Int32 and converted to the type that the layout gives the field.
    // A switch value that this type cannot hold ends the write.
    status = EncodeRaw_BaseType(switchField.encodingSpec, UaVariant(switchValue),
                                element.subView(switchField.byteOffset, switchField.encodingSpec.byteSize));
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("UaUnionToRawData: Failed to convert switch value to raw data 0x%08x", status.statusCode());
      return status;
    }
    KyStructureField unionField = wrapperLayout->FindFieldInfo(unionDefinition->unionFieldName);
    if (unionField.isEmpty()) {
      PLC_TRACE_ERROR("UaUnionToRawData: Missing field definition for internal union field.");
      return OpcUa_BadInternalError;
    }
    // No member is chosen: the switch is already written and the union area keeps its zeros. The
    // lookup above comes first, so a wrapper without a union field is an error even in this case.
    if (switchValue <= 0) continue;
    KyStructureField member;
    // The upper limit is tested before child() is called. A number beyond the last member leaves
    // member empty and runs into the error below.
    if (switchValue <= members.childrenCount())
      member = memberLayout->FindFieldInfo(members.child(switchValue - 1).name());
    if (member.isEmpty()) {
      PLC_TRACE_ERROR("UaUnionToRawData: Selected union field does not exist union definition. (switchvalue=%i)",
                      switchValue);
      return OpcUa_BadInternalError;
    }
    // The member offset counts from the start of the union area. With the area at 4 and a member
    // at 0 of 8 bytes, the member takes bytes 4 to 11 and needs an element of at least 12. The
    // cast makes the sum 64 bits wide, so it does not wrap at 32.
    uint64_t offset = static_cast<uint64_t>(unionField.byteOffset) + member.byteOffset;
    if (!FieldInside(offset, member.encodingSpec.byteSize, elementSize)) {
      PLC_TRACE_ERROR("UaUnionToRawData: Union field offset is pointing outside bounds of raw data!");
      return OpcUa_BadInternalError;
    }
    // Goes through EncodeRaw and not the base type encoder, since a member can itself be a
    // structure, a union or an option set.
    status = EncodeRaw(member.encodingSpec, union_.value(), element.subView(offset, member.encodingSpec.byteSize));
    if (status.isNotGood()) {
      PLC_TRACE_ERROR("UaUnionToRawData: Failed to convert union value to raw data 0x%08x", status.statusCode());
      return status;
    }
  }
  return status;
}

// The shape comes from the spec and not from the value; a value with another number of elements is
// refused in UaUnionToRawData.
UaStatus EncodeRaw_Union(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  return UaUnionToRawData(value, spec.dataTypeId, buffer, spec.arrayDimensions, false);
}

// ---------------------------------------------------------------- option sets
UaStatus UaOptionSetToRawData(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  if (!spec.isOptionSet) {
    PLC_TRACE_ERROR("UaOptionSetToRawData: Decoder was called on a non optionset encoding");
    return OpcUa_BadTypeMismatch;
  }
  UaExtensionObject extensionObject;
  // Only single values are supported; an array of option sets is refused here.
  if (!value.isScalar() || OpcUa_IsNotGood(value.toExtensionObject(extensionObject))) {
    PLC_TRACE_ERROR("UaOptionSetToRawData: Decoder was called on a value that is not a valid extension object");
    return OpcUa_BadTypeMismatch;
  }
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  // Without a root the type id stays null. The next test checks for that first and so does not
  // reach the call through root.
  UaNodeId dataType = root ? root->getDataTypeForExtensionObject(extensionObject) : UaNodeId();
  if (dataType.isNull() || !root->isSubtypeOf(dataType, UaNodeId(kOptionSetType, 0))) {
    PLC_TRACE_ERROR("UaOptionSetToRawData: Decoder was called on a UaVariant that is not derived from OptionSet");
    return OpcUa_BadTypeMismatch;
  }
  UaString typeText = dataType.toXmlString();
  ServerManager* serverManager = plc_internal::ServerManagerOfServer();
  NodeManagerRoot* serverRoot = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  NodeManager* nodeManager = serverRoot ? serverRoot->getNodeManagerByNamespace(dataType.namespaceIndex()) : nullptr;
  NodeManagerUaNode* store = nodeManager ? nodeManager->getNodeManagerUaNode() : nullptr;
  // Every missing link of this chain ends in a null definition, so one test covers them all.
  UaOptionSetDefinition definition = store ? store->optionSetDefinition(dataType) : UaOptionSetDefinition();
  if (definition.isNull()) {
    PLC_TRACE_ERROR("UaOptionSetToRawData: No optionSetDefinition found when trying to decode typeId %s",
                    typeText.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  UaGenericOptionSetValue options;
  if (OpcUa_IsNotGood(options.setOptionSetValue(extensionObject, definition))) {
    PLC_TRACE_ERROR("UaOptionSetToRawData: Failed to setOptionSetValue while decoding value. TypeId = %s",
                    typeText.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  // Each option takes two bytes: its value and whether that value is valid. Three options need
  // exactly 6 bytes, in the buffer and in the spec alike.
  uint64_t needed = 2ull * static_cast<uint64_t>(definition.childrenCount());
  if (!buffer.hasData() || buffer.size() != needed || spec.byteSize != needed) {
    PLC_TRACE_ERROR(
        "UaOptionSetToRawData: Number of OptionSet options does not match raw device data size. TypeId = %s",
        typeText.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  uint8_t* p = buffer.data();
  std::memset(p, 0, needed);
  for (int i = 0; i < definition.childrenCount(); ++i) {
    // The place in the PLC follows the position in the definition, while the value is read by bit
    // number, which may have gaps. If the second option has bit 5, bit 5 goes to bytes 2 and 3.
    OpcUa_UInt32 bit = definition.childBit(i);
    p[2 * i] = options.value(bit) ? 1 : 0;
    p[2 * i + 1] = options.validBit(bit) ? 1 : 0;
  }
  return OpcUa_Good;
}

UaStatus EncodeRaw_OptionSet(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  return UaOptionSetToRawData(spec, value, buffer);
}

}  // namespace KpwRaw_Encode
