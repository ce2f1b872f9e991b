#include "server/plc/plc_type_manager.h"

#include <mutex>

#include "opcua/server/servermanager.h"
#include "server/base/ky_ua_plc_open.h"

namespace {

const UaNodeId kOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
constexpr OpcUa_UInt32 kBaseObjectType = OpcUaId_BaseObjectType;
constexpr OpcUa_UInt32 kDataItemType = 2365;
constexpr OpcUa_UInt32 kPlcOpenFunctionBlockType = 1005;
constexpr OpcUa_UInt32 kBaseFolderId = 64;
constexpr const char* kSharedFolderName = "KyrmontCtrlTypes";

// "<type id's identifier>__DefaultBinary" in the namespace of the type id.
UaNodeId DefaultBinaryId(const UaNodeId& dataTypeId) {
  return UaNodeId(dataTypeId.toString() + UaString("__DefaultBinary"), dataTypeId.namespaceIndex());
}

}  // namespace

// ---------------------------------------------------------------- nodes
CKyUaTypeObject::CKyUaTypeObject(const UaString& name, const UaNodeId& nodeId, NodeManagerUaNode* /*nodeManager*/)
    : UaGenericObjectType(nodeId, UaQualifiedName(name, nodeId.namespaceIndex()), UaLocalizedText(UaString(""), name),
                          UaLocalizedText(), OpcUa_False) {}

UaLocalizedText CKyUaTypeObject::description(Session* /*session*/) const {
  return UaLocalizedText(UaString(""), descriptionText);
}

CKyUaTypeSubObject::CKyUaTypeSubObject(const UaString& name, const UaNodeId& nodeId)
    : UaObjectBase(name, nodeId, UaString(""), nullptr) {}

CKyUaTypeSubDataItem::CKyUaTypeSubDataItem(const UaString& name, const UaNodeId& nodeId,
                                           OpcUa_UInt16 browseNameNamespace)
    : UaDataVariableCache(name, nodeId, UaVariant(), OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_CurrentWrite,
                          UaString("")) {
  setBrowseName(UaQualifiedName(name, browseNameNamespace));
  setTypeDefinition(UaNodeId(kDataItemType, 0));
}

// ---------------------------------------------------------------- definitions
UaStatus CKyUaPlcEnumDefinition::finishEnum() {
  if (!nodeManager) return OpcUa_BadInvalidState;
  nodeManager->addEnumeratedType(*this, UaNodeId());
  if (!parent) return OpcUa_BadInvalidArgument;
  return nodeManager->addUaReference(parent->nodeId(), dataTypeId(), kOrganizes);
}

UaStatus CKyUaPlcOptionSetDefinition::finishOptionSet() {
  if (!nodeManager) return OpcUa_BadInvalidState;
  setBinaryEncodingId(DefaultBinaryId(dataTypeId()));
  nodeManager->addOptionSetType(*this, UaNodeId());
  if (!parent) return OpcUa_BadInvalidArgument;
  return nodeManager->addUaReference(parent->nodeId(), dataTypeId(), kOrganizes);
}

// ---------------------------------------------------------------- dynamic types
CKyUaPlcDynamicType::CKyUaPlcDynamicType(NodeManagerUaNode* nodeManager, KyUaObjectType kind)
    : kind(kind), nodeManager(nodeManager) {}

CKyUaPlcDynamicType::~CKyUaPlcDynamicType() {
  if (typeNode) typeNode->releaseReference();
  delete enumDefinition;
  delete optionSetDefinition;
  delete unionDefinition;
}

bool CKyUaPlcDynamicType::IsObjectType() const {
  return (kind == KyUaObjectType_FunctionBlockType || kind == KyUaObjectType_DataItemType) && typeNode;
}

UaStatus CKyUaPlcDynamicType::CreateUaNodes(const UaString& name, const UaNodeId& id, UaNode* parent) {
  auto* base = dynamic_cast<NodeManagerBase*>(nodeManager);
  switch (kind) {
    case KyUaObjectType_FunctionBlockType:
    case KyUaObjectType_DataItemType: {
      if (!nodeManager) return OpcUa_BadInvalidState;
      auto* node = new CKyUaTypeObject(name, id, nodeManager);
      node->typeDefinition = UaNodeId(kind == KyUaObjectType_FunctionBlockType ? kBaseObjectType : kDataItemType, 0);
      node->addReference();  // kept by this type
      UaStatus status = parent ? nodeManager->addNodeAndReference(parent->getUaReferenceLists(), node, kOrganizes)
                               : nodeManager->addUaNode(node);
      if (status.isBad()) {
        node->releaseReference();  // the node manager did not take it
        node->releaseReference();
        return status;
      }
      typeNode = node;
      if (kind == KyUaObjectType_FunctionBlockType)
        status = nodeManager->addUaReference(UaNodeId(kPlcOpenFunctionBlockType, CKyUaPlcOpen::GetTypeNamespaceIdx()),
                                             id, kHasSubtype);
      return status;
    }
    case KyUaObjectType_Enumeration: enumDefinition = new CKyUaPlcEnumDefinition(base, parent); return OpcUa_Good;
    case KyUaObjectType_OptionSet:
      optionSetDefinition = new CKyUaPlcOptionSetDefinition(base, parent);
      return OpcUa_Good;
    case KyUaObjectType_Union: unionDefinition = new CKyUaPlcUnionDefinition(base, parent); return OpcUa_Good;
    default: return OpcUa_BadUnexpectedError;
  }
}

UaNodeId CKyUaPlcDynamicType::getNodeId() const {
  switch (kind) {
    case KyUaObjectType_FunctionBlockType:
    case KyUaObjectType_DataItemType: return typeNode ? typeNode->nodeId() : UaNodeId();
    case KyUaObjectType_Enumeration: return enumDefinition ? enumDefinition->dataTypeId() : UaNodeId();
    case KyUaObjectType_OptionSet: return optionSetDefinition ? optionSetDefinition->dataTypeId() : UaNodeId();
    case KyUaObjectType_Union:
      if (unionDefinition && unionDefinition->unionFieldIndex >= 0 &&
          unionDefinition->unionFieldIndex < unionDefinition->wrapperDefinition.childrenCount())
        return unionDefinition->wrapperDefinition.child(unionDefinition->unionFieldIndex).typeId();
      return UaNodeId();
    default: return UaNodeId();
  }
}

UaReferenceLists* CKyUaPlcDynamicType::getUaReferenceLists() const {
  if (kind == KyUaObjectType_FunctionBlockType || kind == KyUaObjectType_DataItemType)
    return typeNode ? typeNode->getUaReferenceLists() : nullptr;
  if (kind == KyUaObjectType_Enumeration && enumDefinition && nodeManager) {
    UaNode* node = nodeManager->getNode(enumDefinition->dataTypeId());
    if (!node) return nullptr;
    UaReferenceLists* lists = node->getUaReferenceLists();
    node->releaseReference();  // the node manager keeps the node
    return lists;
  }
  return nullptr;
}

UaNodeId CKyUaPlcDynamicType::MemberId(const UaString& name) const {
  UaNodeId owner = typeNode->nodeId();
  return UaNodeId(owner.toString() + UaString("|") + name, owner.namespaceIndex());
}

void CKyUaPlcDynamicType::AddDynamicTypeChild(const UaString& name, const Ptr& childType,
                                              const UaNodeId& referenceTypeId) {
  if (!childType) return;
  AddDynamicTypeChild(name, childType->getNodeId(), referenceTypeId);
}

void CKyUaPlcDynamicType::AddDynamicTypeChild(const UaString& name, const UaNodeId& typeDefinitionId,
                                              const UaNodeId& referenceTypeId) {
  if (!IsObjectType()) return;
  UaNodeId memberId = MemberId(name);
  auto* member = new CKyUaTypeSubObject(name, memberId);
  if (nodeManager->addNodeAndReference(typeNode->getUaReferenceLists(), member, referenceTypeId).isBad()) {
    member->releaseReference();
    return;
  }
  nodeManager->addUaReference(memberId, typeDefinitionId, kHasTypeDefinition);
}

void CKyUaPlcDynamicType::AddDataItemTypeChild(const UaString& name, long dataTypeNumber, int valueRank,
                                               const UaNodeId& referenceTypeId, const UaString& description) {
  if (!IsObjectType()) return;
  UaNodeId memberId = MemberId(name);
  auto* member = new CKyUaTypeSubDataItem(name, memberId, typeNode->nodeId().namespaceIndex());
  member->setDataType(UaNodeId(static_cast<OpcUa_UInt32>(dataTypeNumber), 0));
  member->setValueRank(valueRank);
  if (!description.isEmpty()) member->setDescription(UaLocalizedText(UaString(""), description));
  if (nodeManager->addNodeAndReference(typeNode->getUaReferenceLists(), member, referenceTypeId).isBad())
    member->releaseReference();
}

void CKyUaPlcDynamicType::AddSubType(const Ptr& subType) {
  if (!IsObjectType() || !subType) return;
  UaReferenceLists* target = subType->getUaReferenceLists();
  if (!target) return;
  nodeManager->addUaReference(typeNode->getUaReferenceLists(), target, kHasSubtype);
}

void CKyUaPlcDynamicType::setDescription(const UaString& text) {
  if (IsObjectType()) typeNode->descriptionText = text;
}

// ---------------------------------------------------------------- type manager
CKyUaPlcTypeManager::CKyUaPlcTypeManager(NodeManagerBase* nodeManager) : nodeManager(nodeManager) {}

CKyUaPlcTypeManager::~CKyUaPlcTypeManager() {
  ClearTypes();
  if (baseFolder) baseFolder->releaseReference();
}

void CKyUaPlcTypeManager::ClearTypes() {
  std::map<UaNodeId, TypePtr> old;
  {
    std::unique_lock<std::shared_mutex> guard(lock);
    old.swap(types);
  }
}

UaStatus CKyUaPlcTypeManager::StartUp(const UaString& name, ServerManager* serverManager) {
  if (!serverManager) return OpcUa_BadInvalidArgument;
  NodeManagerBase* ns1 = serverManager->getNodeManagerNS1();
  if (!ns1 || !nodeManager) return OpcUa_BadInvalidState;

  // The folder shared by every type manager of the process.
  UaNodeId sharedId(UaString(kSharedFolderName), 1);
  UaNode* shared = ns1->getNode(sharedId);
  if (!shared) {
    auto* folder = new UaFolder(UaString(kSharedFolderName), sharedId, UaString(""));
    folder->addReference();  // ours until step 5
    if (ns1->getNodeManagerConfig()
            ->addNodeAndReference(UaNodeId(OpcUaId_ObjectTypesFolder, 0), folder, kOrganizes)
            .isBad())
      folder->releaseReference();  // the node manager did not take its reference
    shared = folder;
  }

  // The manager's own folder.
  UaNodeId folderId(kBaseFolderId, nodeManager->getNameSpaceIndex());
  auto* folder = new UaFolder(name, folderId, UaString(""));
  folder->addReference();  // kept as baseFolder
  UaStatus status = nodeManager->addUaNode(folder);
  if (status.isGood()) {
    baseFolder = folder;
    status = nodeManager->addCrossReference(sharedId, folderId, kOrganizes, OpcUa_True, nodeManager);
    if (status.isBad()) {
      nodeManager->deleteUaNode(baseFolder, OpcUa_True, OpcUa_True, OpcUa_True);
      baseFolder->releaseReference();
      baseFolder = nullptr;
    }
  } else {
    folder->releaseReference();
    folder->releaseReference();
  }
  shared->releaseReference();

  UaString dictionary = name + UaString("Dictionary");
  nodeManager->addTypeDictionary(UaNodeId(dictionary, nodeManager->getNameSpaceIndex()), dictionary, UaString(), 1);
  return status;
}

UaStatus CKyUaPlcTypeManager::ShutDown() {
  ClearTypes();
  if (baseFolder) {
    baseFolder->releaseReference();
    baseFolder = nullptr;
  }
  return OpcUa_Good;
}

UaNodeId CKyUaPlcTypeManager::BuildTypeId(const UaString& typeName) const {
  return UaNodeId(UaString("#Type|") + typeName, nodeManager ? nodeManager->getNameSpaceIndex() : 0);
}

UaNodeId CKyUaPlcTypeManager::BuildTypeId(const UaGuid& guid) const {
  return UaNodeId(guid, nodeManager ? nodeManager->getNameSpaceIndex() : 0);
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::FindTypeInfo(const UaNodeId& id) const {
  std::shared_lock<std::shared_mutex> guard(lock);
  auto it = types.find(id);
  return it == types.end() ? TypePtr() : it->second;
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::CreateType(const UaString& name, UaNodeId& id, KyUaObjectType kind,
                                                             UaNode* parent, const UaNodeId* alsoAs) {
  if (!nodeManager) return TypePtr();
  id.setNamespaceIndex(nodeManager->getNameSpaceIndex());
  {
    std::shared_lock<std::shared_mutex> guard(lock);
    if (types.count(id) || (alsoAs && types.count(*alsoAs))) return TypePtr();
  }
  TypePtr type(new CKyUaPlcDynamicType(nodeManager, kind));
  type->CreateUaNodes(name, id, parent ? parent : baseFolder);
  {
    std::unique_lock<std::shared_mutex> guard(lock);
    if (types.count(id) || (alsoAs && types.count(*alsoAs))) return TypePtr();
    types[id] = type;
    if (alsoAs) types[*alsoAs] = type;
  }
  return type;
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::CreateTypeInfo(const UaString& name, UaNodeId& id,
                                                                 KyUaObjectType kind, UaNode* parent) {
  if (kind != KyUaObjectType_FunctionBlockType && kind != KyUaObjectType_DataItemType) return TypePtr();
  return CreateType(name, id, kind, parent, nullptr);
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::CreateEnumInfo(const UaString& name, UaNodeId& id, UaNode* parent) {
  TypePtr type = CreateType(name, id, KyUaObjectType_Enumeration, parent, nullptr);
  if (type && type->enumDefinition) {
    type->enumDefinition->setName(name);
    type->enumDefinition->setDataTypeId(id);
  }
  return type;
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::CreateOptionSetInfo(const UaString& name, UaNodeId& id,
                                                                      UaNode* parent) {
  TypePtr type = CreateType(name, id, KyUaObjectType_OptionSet, parent, nullptr);
  if (type && type->optionSetDefinition) {
    type->optionSetDefinition->setName(name);
    type->optionSetDefinition->setDataTypeId(id);
  }
  return type;
}

CKyUaPlcTypeManager::TypePtr CKyUaPlcTypeManager::CreateUnionInfo(const UaString& name, UaNodeId& id,
                                                                  UaNodeId& unionTypeId, UaNode* parent) {
  // A union whose member structure is not known answers to its own id only.
  return CreateType(name, id, KyUaObjectType_Union, parent, unionTypeId.isNull() ? nullptr : &unionTypeId);
}
