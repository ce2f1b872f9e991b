/*
 * Builds structured data types from field records and keeps a byte layout for each, to be found by
 * data type id. CreateStructuredType makes two descriptions from one record: the definition
 * registered with the node manager, and the layout with offsets and encoding specs stored in
 * static maps. Types used by a field must be known beforehand, because they are looked up while
 * the field is built. ParseStructureFromVariant uses both in return: it finds the definition
 * through the value's encoding id and insists on a stored layout. The maps are shared by the whole
 * process under one reader/writer lock.
 */
#include "server/plc/struct_dictionary.h"

#include <mutex>

#include "plc_internal.h"
#include "server/base/namespace_lookup.h"
#include "server/plc/type_namespaces.h"

namespace {

constexpr long kEFail = static_cast<long>(0x80004005L);

}  // namespace

// ---------------------------------------------------------------- layouts
KyStructureField CKyStructuredType::FindFieldInfo(const UaString& name) const {
  for (const KyStructureField& field : fields)
    if (field.name == name) return field;
  // An unknown name is no error but gives a default field, so callers have to check what they got.
  return KyStructureField();
}

std::shared_mutex CKyUaStructuredTypeManager::sLock;
std::map<UaNodeId, CKyStructuredType::Ptr> CKyUaStructuredTypeManager::sMapTypes;
// Layouts known by namespace URI and an id whose namespace index is set to 0. The key type also
// serves as the map's ordering.
std::map<stExtraNodeId, CKyStructuredType::Ptr, stExtraNodeId> CKyUaStructuredTypeManager::sMapExtraIds;

// The first layout for an id stays: a second one is dropped and the result is false.
bool CKyUaStructuredTypeManager::AddAddStrctTypeInfo(const UaNodeId& dataTypeId, Ptr layout) {
  std::unique_lock<std::shared_mutex> guard(sLock);
  return sMapTypes.emplace(dataTypeId, std::move(layout)).second;
}

bool CKyUaStructuredTypeManager::AddExtraStrctTypeInfo(stExtraNodeId extraId, Ptr layout) {
  // The index of a namespace depends on the running server, the URI does not. FindStrctTypeInfo
  // sets it to 0 as well, or the keys would never match.
  extraId.nodeId.setNamespaceIndex(0);
  std::unique_lock<std::shared_mutex> guard(sLock);
  return sMapExtraIds.emplace(std::move(extraId), std::move(layout)).second;
}

// Looks under the data type's own id first and then, if asked, among the extra ids. An extra hit
// moves to the main map, so later lookups need only the shared lock.
CKyStructuredType::Ptr CKyUaStructuredTypeManager::FindStrctTypeInfo(const UaNodeId& dataTypeId, bool useExtraIds) {
  {
    std::shared_lock<std::shared_mutex> guard(sLock);
    auto it = sMapTypes.find(dataTypeId);
    if (it != sMapTypes.end()) return it->second;
    if (!useExtraIds || sMapExtraIds.empty()) return Ptr();
  }
  // The namespace URI comes from the running server: ask it without holding
  // the dictionary's lock.
  stExtraNodeId key;
  key.nodeId = dataTypeId;
  key.nodeId.setNamespaceIndex(0);
  key.namespaceUri = FindNamespaceNameByIndex(dataTypeId.namespaceIndex());
  std::unique_lock<std::shared_mutex> guard(sLock);
  // Asked again because another thread may have moved the entry between the two locks; it would
  // then be missing from the extra ids and wrongly count as unknown.
  auto it = sMapTypes.find(dataTypeId);
  if (it != sMapTypes.end()) return it->second;
  auto extra = sMapExtraIds.find(key);
  if (extra == sMapExtraIds.end()) return Ptr();
  Ptr layout = extra->second;
  sMapTypes[dataTypeId] = layout;
  sMapExtraIds.erase(extra);
  return layout;
}

// The contents are swapped into locals that outlive the inner block, so layouts are destroyed
// without holding the lock.
void CKyUaStructuredTypeManager::ClearTypeDictionary() {
  std::map<UaNodeId, Ptr> types;
  std::map<stExtraNodeId, Ptr, stExtraNodeId> extra;
  {
    std::unique_lock<std::shared_mutex> guard(sLock);
    types.swap(sMapTypes);
    extra.swap(sMapExtraIds);
  }
}

// ---------------------------------------------------------------- build record
CKyUaStructuredTypeCreateInformation::~CKyUaStructuredTypeCreateInformation() {
  // The record owns its fields, which must have been created with new.
  for (_StructuredTypeField* field : fields) delete field;
}

void CKyUaStructuredTypeCreateInformation::AddExtraNodeId(const UaNodeId& nodeId, const UaString& namespaceUri) {
  extraNodeIds.push_back(stExtraNodeId{nodeId, namespaceUri});
}

namespace {

// The PLC type manager of the namespace of a data type; null when its node
// manager offers none. notTypeManager tells the two cases apart.
CKyUaPlcTypeManager* TypeManagerOf(const UaNodeId& dataTypeId, bool& notTypeManager) {
  notTypeManager = false;
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  NodeManager* nodeManager = root ? root->getNodeManagerByNamespace(dataTypeId.namespaceIndex()) : nullptr;
  // The cast of a null pointer gives null, so a missing root or an unknown namespace is reported
  // as "not a type manager" too.
  auto* owner = dynamic_cast<IGetTypeManager*>(nodeManager);
  if (!owner) {
    notTypeManager = true;
    return nullptr;
  }
  return owner->GetTypeManager();
}

// Completes a field that refers to a dynamic type of a type manager (enum,
// union, option set); false when the type is unknown.
bool CompleteDynamicField(const CKyUaStructuredTypeCreateInformation::_StructuredTypeField& record,
                          UaStructureField& field, bool traceFailure) {
  bool notTypeManager = false;
  CKyUaPlcTypeManager* typeManager = TypeManagerOf(record.dataTypeId, notTypeManager);
  CKyUaPlcDynamicType::Ptr type =
      typeManager ? typeManager->FindTypeInfo(record.dataTypeId) : CKyUaPlcDynamicType::Ptr();
  // Stays false both for an unknown type and for one that has no definition of the requested kind.
  bool done = false;
  if (type) {
    if (record.isEnum) {
      if (CKyUaPlcEnumDefinition* enumDefinition = type->getEnumDef()) {
        field.setDataTypeId(record.dataTypeId, nullptr, OpcUa_False);
        field.setEnumDefinition(*enumDefinition);
        // OPC UA transfers enumeration values as Int32; the layout entry gets the same type as its
        // readValueType.
        field.setValueType(OpcUaType_Int32);
        done = true;
      }
    } else if (record.isUnion) {
      if (CKyUaPlcUnionDefinition* unionDefinition = type->getUnionDef()) {
        field.setDataTypeId(record.dataTypeId, nullptr, OpcUa_False);
        field.setStructureDefinition(unionDefinition->unionDefinition);
        field.setValueType(OpcUaType_ExtensionObject);
        done = true;
      }
    } else if (CKyUaPlcOptionSetDefinition* optionSetDefinition = type->getOptionSetDef()) {
      field.setDataTypeId(optionSetDefinition->dataTypeId(), nullptr, OpcUa_False);
      field.setValueType(UaStructureField_OptionSetValueType);
      field.setOptionSetDefinition(*optionSetDefinition);
      done = true;
    }
  }
  if (!done && traceFailure) {
    if (notTypeManager) PLC_TRACE_ERROR("CreateStructuredType: selected namespace is not a typemanager");
    PLC_TRACE_ERROR("CreateStructuredType: no typeinfo available for structure field %s", record.name.toUtf8());
  }
  return done;
}

}  // namespace

// Returns 0 on success. Nothing is registered until every field has been worked through, so an
// unresolved field leaves neither a type nor a layout behind, though definition may be partly
// filled.
long CreateStructuredType(CKyUaStructuredTypeCreateInformation* info, NodeManagerBase* nodeManager,
                          CKyUaPlcTypeManager* /*typeManager*/, ServerManager* /*serverManager*/,
                          UaStructureDefinition& definition) {
  if (!info || !nodeManager) return kEFail;
  CKyStructuredType::Ptr layout(new CKyStructuredType(static_cast<uint64_t>(info->byteSize)));

  if (UaNode* existing = nodeManager->getNode(info->dataTypeId)) {
    // getNode hands out a reference, and only the node's existence matters here.
    existing->releaseReference();
    definition = nodeManager->structureDefinition(info->dataTypeId);
    // An existing type is a success with its registered definition, and no layout is added. A node
    // without a structure definition under this id is a failure.
    return definition.dataTypeId().isNull() ? kEFail : 0;
  }

  definition.clear();
  definition.setName(info->name);
  definition.setDataTypeId(info->dataTypeId);
  UaString identifier = info->dataTypeId.toString();
  // Both encoding ids are derived from the data type id, which keeps them distinct between types
  // of this namespace.
  definition.setBinaryEncodingId(UaNodeId(identifier + UaString("__DefaultBinary"), nodeManager->getNameSpaceIndex()));
  definition.setXmlEncodingId(UaNodeId(identifier + UaString("__DefaultXml"), nodeManager->getNameSpaceIndex()));

  for (const CKyUaStructuredTypeCreateInformation::_StructuredTypeField* record : info->fields) {
    UaStructureField field;
    if (record->isArray) field.setArrayType(UaStructureField::ArrayType_Array);
    field.setValueRank(record->valueRank);
    field.setArrayDimensions(record->arrayDimensions);
    field.setName(record->name);

    if (record->isBaseType) {
      // A field without a data type is presented as raw bytes.
      UaNodeId dataType = record->dataTypeId.isNull() ? UaNodeId(OpcUaType_ByteString, 0) : record->dataTypeId;
      field.setDataTypeId(dataType, nullptr, OpcUa_True);
      // The built-in types have the ids 1 to 25 and serve directly as value type: 11, Double,
      // gives 11. A higher id such as 884, Range, is carried as an extension object with its own
      // definition.
      if (dataType.identifierType() == OpcUa_IdentifierType_Numeric && dataType.identifierNumeric() > 25) {
        field.setValueType(OpcUaType_ExtensionObject);
        field.setStructureDefinition(nodeManager->structureDefinition(UaNodeId(dataType.identifierNumeric(), 0)));
      } else {
        field.setValueType(static_cast<OpcUa_Int32>(dataType.identifierNumeric()));
      }
    } else if (record->isEnum) {
      // An unknown enumeration fails without a message.
      if (!CompleteDynamicField(*record, field, false)) return kEFail;
    } else if (record->isUnion || record->isOptionSet) {
      if (!CompleteDynamicField(*record, field, true)) return kEFail;
    } else if (record->isStructure) {
      // The nested type has to be registered already, so inner structures are created before outer
      // ones.
      UaStructureDefinition nested = nodeManager->structureDefinition(record->dataTypeId);
      if (nested.isNull()) continue;  // left out of definition and layout
      field.setDataTypeId(record->dataTypeId, nullptr, OpcUa_False);
      field.setStructureDefinition(nested);
      field.setValueType(OpcUaType_ExtensionObject);
    } else {
      continue;  // a record of no kind describes nothing
    }
    // Definition and layout grow in the same pass, so that the same index means the same field in
    // both.
    definition.addChild(field);

    KyStructureField entry;
    entry.name = record->name;
    // Offsets become relative to the structure's start: a record at 108 in a structure at 100 gets
    // 8.
    entry.byteOffset = static_cast<uint32_t>(record->byteOffset - info->byteOffset);
    entry.encodingSpec.baseType = static_cast<KpwUaBaseType>(record->baseType);
    // The step through 32 bits keeps the upper half of the 64-bit size zero.
    entry.encodingSpec.byteSize = static_cast<uint64_t>(static_cast<uint32_t>(record->byteSize));
    entry.encodingSpec.dataTypeId = record->dataTypeId;
    entry.encodingSpec.valueRank = record->valueRank;
    entry.encodingSpec.arrayDimensions = record->arrayDimensions;
    entry.encodingSpec.isStructure = record->isStructure != 0;
    entry.encodingSpec.isUnion = record->isUnion != 0;
    entry.encodingSpec.isOptionSet = record->isOptionSet != 0;
    entry.encodingSpec.readValueType = record->isEnum ? OpcUaType_Int32 : OpcUaType_Null;
    entry.encodingSpec.arrayLengthCache = 0;
    layout->fields.push_back(entry);
  }
  if (info->isUnion) definition.setUnion(true);

  // The node manager has to accept the type first; a refused type must not leave a layout behind.
  if (nodeManager->addStructuredType(definition).isBad()) return kEFail;
  if (CKyUaStructuredTypeManager::AddAddStrctTypeInfo(info->dataTypeId, layout)) {
    for (const stExtraNodeId& extra : info->extraNodeIds) {
      if (!CKyUaStructuredTypeManager::AddExtraStrctTypeInfo(extra, layout)) {
        PLC_TRACE_ERROR("CreateStructureType: Failed to add extra node id to \"%s\"", info->name.toUtf8());
        // A refused extra id ends the adding but not the call: the type remains usable under its
        // own id.
        break;
      }
    }
  }
  return 0;
}

// Turns an extension object into a generic structure value. A value that holds none returns the
// conversion's status; a body that is not binary or a type not known here gives BadInternalError.
UaStatus ParseStructureFromVariant(const UaVariant& value, UaGenericStructureValue& out) {
  UaExtensionObject extensionObject;
  UaStatus status = value.toExtensionObject(extensionObject);
  if (status.isNotGood()) return status;
  if (extensionObject.encoding() != UaExtensionObject::Binary) return OpcUa_BadInternalError;
  // The value names its encoding, not its data type. The definition found through it supplies the
  // data type id for the layout check.
  UaNodeId encodingId = extensionObject.encodingTypeId();
  NodeManagerUaNode* nodeManager = plc_internal::NodeManagerUaNodeOfNamespace(encodingId.namespaceIndex());
  if (!nodeManager) return OpcUa_BadInternalError;
  UaStructureDefinition definition = nodeManager->structureDefinition(encodingId);
  if (definition.isNull()) return OpcUa_BadInternalError;
  // Only layouts stored under their own id count; extra ids are not searched.
  if (!CKyUaStructuredTypeManager::FindStrctTypeInfo(definition.dataTypeId(), false)) return OpcUa_BadInternalError;
  return out.setGenericValue(extensionObject.binaryBody(), UaExtensionObject::Binary, definition);
}
