#include "server/history/history_object.h"

#include <mutex>

#include "history_internal.h"
#include "opcua/server/methodarguments.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/history/history_manager.h"
#include "server/history/history_nodemanager.h"
#include "server/plc/plc_type_manager.h"
#include "server/plc/type_namespaces.h"

CKyUaHistoryObject* CKyUaHistoryObject::s_pInstance = nullptr;
bool CKyUaHistoryAdapterObject::s_typesCreated = false;
UaNodeId CKyUaHistoryAdapterObject::s_typeId;
OpcUa_UInt16 CKyUaHistoryAdapterObject::s_typeNamespaceIndex = 0;

namespace {

constexpr OpcUa_UInt32 kAdapterListId = 16778000;
constexpr OpcUa_UInt32 kAddNodeId = 16778016;
constexpr OpcUa_UInt32 kRemoveNodeId = 16778032;
constexpr OpcUa_UInt32 kCommitId = 16778048;
constexpr OpcUa_UInt32 kTypeDeclarations[] = {2001, 2002, 2009, 2008};  // Type, Id, StoragePath, HistorizedNodes

const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kOrganizes(OpcUaId_Organizes, 0);

UaNodeId adapterObjectId(const UaNodeId& historyObjectId, uint32_t adapterId, OpcUa_UInt16 ns) {
  UaString text =
      UaString("%1.Adapter[%2]").arg(historyObjectId.toString()).arg(UaString(std::to_string(adapterId).c_str()));
  return UaNodeId(text, ns);
}

bool isScalar(const OpcUa_Variant& v, OpcUa_BuiltInType type) {
  return v.Datatype == type && v.ArrayType == OpcUa_VariantArrayType_Scalar;
}

UaVariant nodeIdArrayValue(UaNodeIdArray& ids) {
  UaVariant v;
  v.setNodeIdArray(ids, true);
  return v;
}

}  // namespace

// ---------------------------------------------------------------- adapter object
void CKyUaHistoryAdapterObject::createTypes(ServerManager* serverManager) {
  if (s_typesCreated) return;
  CKyUaPlcTypesNodeManager* types =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), serverManager);
  if (!types) return;
  s_typesCreated = true;
  NodeManagerConfig* config = types->getNodeManagerConfig();
  OpcUa_UInt16 ns = config->getNameSpaceIndex();
  s_typeNamespaceIndex = ns;
  s_typeId = UaNodeId(2000, ns);
  auto* type =
      new OpcUa::GenericObjectType(s_typeId, UaQualifiedName("KyUaHistoryAdapterObjectType", ns),
                                   UaLocalizedText(UaString(""), UaString("KyUaHistoryAdapterObjectType")),
                                   UaLocalizedText(UaString(""), UaString("History adapter for storing HA values")),
                                   OpcUa_False, &CKyUaHistoryAdapterObject::clearStaticMembers);
  if (config->addNodeAndReference(UaNodeId(OpcUaId_BaseObjectType, 0), type, UaNodeId(OpcUaId_HasSubtype, 0)).isBad()) {
    type->releaseReference();
    return;
  }
  if (CKyUaPlcTypeManager* manager = types->GetTypeManager())
    if (UaFolder* folder = manager->getBaseFolder()) config->addUaReference(folder->nodeId(), s_typeId, kOrganizes);

  UaEnumDefinition modes;
  modes.setName("HistoryAdaterType");
  modes.setDataTypeId(UaNodeId(2900, ns));
  for (int32_t i = 0; i < 6; ++i) modes.addChild(UaEnumValue(HistoryModeNames[i], i));
  types->addEnumeratedType(modes);

  struct Declaration {
    OpcUa_UInt32 id;
    const char* name;
    UaVariant value;
    const char* description;
  };
  UaNodeIdArray none;
  const Declaration declarations[] = {
      {2001, "Type", UaVariant(OpcUa_UInt32(0)), "Adapter type."},
      {2002, "Id", UaVariant(OpcUa_UInt32(0)), "Unique id of the adapter"},  // UInt32 as the adapters' ids
      {2009, "StoragePath", UaVariant(UaString("")),
       "Adapter storage path (file or directory depending on adapter type)"},
      {2008, "HistorizedNodes", nodeIdArrayValue(none), "DataValues linked with this history adapter"},
  };
  for (const Declaration& d : declarations) {
    auto* p = new OpcUa::PropertyType(UaNodeId(d.id, ns), UaString(d.name), ns, d.value, OpcUa_AccessLevels_CurrentRead,
                                      config);
    p->setDescription(UaLocalizedText(UaString("En"), UaString(d.description)));
    if (d.id == 2001) p->setDataType(UaNodeId(2900, ns));
    if (d.id == 2008) p->setValueRank(1);
    if (config->addNodeAndReference(s_typeId, p, kHasComponent).isBad()) p->releaseReference();
  }
}

void CKyUaHistoryAdapterObject::clearStaticMembers() {
  s_typesCreated = false;
  s_typeId = UaNodeId();
}

CKyUaHistoryAdapterObject::CKyUaHistoryAdapterObject(const UaNodeId& nodeId, const UaString& name,
                                                     OpcUa_UInt16 browseNameNameSpaceIndex,
                                                     CKyUaHistoryNodeManager* historyNodeManager,
                                                     NodeManagerConfig* nodeConfig, ServerManager* serverManager,
                                                     const HM_AdapterConfig& record, UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex),
      m_pHistoryNodeManager(historyNodeManager),
      m_pNodeConfig(nodeConfig),
      m_pSharedMutex(sharedMutex),
      m_pServerManager(serverManager) {
  if (m_pSharedMutex) m_pSharedMutex->addReference();
  createTypes(serverManager);
  CKyUaPlcTypesNodeManager* types =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), serverManager);
  if (!types) return;
  OpcUa::PropertyType** slots[] = {&m_pType, &m_pId, &m_pStoragePath, &m_pHistorizedNodes};
  UaNodeIdArray none;
  const UaVariant values[] = {UaVariant(OpcUa_Int32(record.Type)), UaVariant(OpcUa_UInt32(record.Id)),
                              UaVariant(UaString(record.StoragePath.c_str())), nodeIdArrayValue(none)};
  for (int i = 0; i < 4; ++i) {
    UaNode* declaration = types->getNode(UaNodeId(kTypeDeclarations[i], types->getNameSpaceIndex()));
    auto* variable = dynamic_cast<UaVariable*>(declaration);
    if (variable) {
      auto* p = new OpcUa::PropertyType(this, variable, nodeConfig, sharedMutex);
      // addChildNode takes the new node's reference, also when it fails.
      if (OpcUa::addChildNode(nodeConfig, this, p, kHasProperty).isGood()) {
        p->setValue(nullptr, UaDataValue(values[i], OpcUa_Good, UaDateTime::now(), UaDateTime::now()), OpcUa_False);
        p->addReference();
        *slots[i] = p;
      }
    }
    if (declaration) declaration->releaseReference();
  }
}

CKyUaHistoryAdapterObject::~CKyUaHistoryAdapterObject() {
  releaseProperties();
  if (m_pSharedMutex) m_pSharedMutex->releaseReference();
}

void CKyUaHistoryAdapterObject::releaseProperties() {
  for (OpcUa::PropertyType** p : {&m_pType, &m_pId, &m_pStoragePath, &m_pHistorizedNodes}) {
    if (*p) (*p)->releaseReference();
    *p = nullptr;
  }
}

UaNodeId CKyUaHistoryAdapterObject::typeDefinitionId() const { return s_typesCreated ? s_typeId : UaNodeId(); }

void CKyUaHistoryAdapterObject::deleteAllChildren(NodeManagerConfig* nodeConfig) {
  releaseProperties();
  OpcUa::BaseObjectType::deleteAllChildren(nodeConfig);
}

UaNodeIdArray CKyUaHistoryAdapterObject::HistorizedNodes() const {
  UaNodeIdArray ids;
  if (m_pHistorizedNodes) m_pHistorizedNodes->value(nullptr).variant().toNodeIdArray(ids);
  return ids;
}

void CKyUaHistoryAdapterObject::AddNodeIdToHistoryList(const UaNodeId& nodeId) {
  if (!m_pHistorizedNodes) return;
  UaNodeIdArray ids = HistorizedNodes();
  for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    if (UaNodeId(ids[i]) == nodeId) return;
  ids.resize(ids.length() + 1);
  nodeId.copyTo(&ids[ids.length() - 1]);
  m_pHistorizedNodes->setValue(
      nullptr, UaDataValue(nodeIdArrayValue(ids), OpcUa_Good, UaDateTime::now(), UaDateTime::now()), OpcUa_False);
}

void CKyUaHistoryAdapterObject::RemoveNodeIdToHistoryList(const UaNodeId& nodeId) {
  if (!m_pHistorizedNodes) return;
  UaNodeIdArray ids = HistorizedNodes();
  UaNodeIdArray kept;
  kept.create(ids.length());
  OpcUa_UInt32 n = 0;
  for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    if (UaNodeId(ids[i]) != nodeId) OpcUa_NodeId_CopyTo(&ids[i], &kept[n++]);
  kept.resize(n);
  m_pHistorizedNodes->setValue(
      nullptr, UaDataValue(nodeIdArrayValue(kept), OpcUa_Good, UaDateTime::now(), UaDateTime::now()), OpcUa_False);
}

// ---------------------------------------------------------------- history object
CKyUaHistoryObject::CKyUaHistoryObject(const UaString& name, const UaNodeId& nodeId,
                                       CKyUaHistoryNodeManager* historyNodeManager, CKyUaHistoryManager* historyManager,
                                       NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectTypeGeneric(nodeId, name, nodeConfig->getNameSpaceIndex(), nodeConfig, sharedMutex),
      m_pHistoryManager(historyManager),
      m_pNodeConfig(nodeConfig),
      m_pHistoryNodeManager(historyNodeManager) {
  s_pInstance = this;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  m_pServerManager = root ? root->getServerManager() : nullptr;
  OpcUa_UInt16 ns = nodeConfig->getNameSpaceIndex();

  auto* folder = new UaFolder("AdapterList", UaNodeId(kAdapterListId, ns), UaString("en"));
  UaNodeId folderId = folder->nodeId();
  OpcUa::addChildNode(nodeConfig, this, folder, kOrganizes);

  CKyUaHaConfiguration& config = CKyUaHaConfiguration::GetInstance();
  for (uint32_t i = 0; const HM_AdapterConfig* record = config.GetAdapterConfig(i); ++i) {
    // Adapter objects live in this object's namespace and are added through its configuration.
    auto* adapter = new CKyUaHistoryAdapterObject(
        adapterObjectId(nodeId, record->Id, ns), UaString(("Adapter[" + std::to_string(record->Id) + "]").c_str()), ns,
        historyNodeManager, nodeConfig, m_pServerManager, *record, getSharedMutex());
    if (nodeConfig->addNodeAndReference(folderId, adapter, kOrganizes).isBad()) {
      adapter->deleteAllChildren(nodeConfig);
      adapter->releaseReference();
      continue;
    }
    adapter->addReference();
    m_adapterObjects.push_back(adapter);
  }

  struct Argument {
    const char* name;
    OpcUa_UInt32 type;
    const char* description;
  };
  auto addMethod = [&](UaMethodGeneric*& slot, OpcUa_UInt32 id, const char* methodName,
                       std::initializer_list<Argument> in, std::initializer_list<Argument> out) {
    auto* method = new UaMethodGeneric(methodName, UaNodeId(id, ns), UaString("en"));
    if (OpcUa::addChildNode(nodeConfig, this, method, kHasComponent).isBad()) return;
    method->addReference();
    slot = method;
    OpcUa_UInt32 next = id + 1;
    for (auto [list, kind] : {std::pair{in, UaPropertyMethodArgument::INARGUMENTS},
                              std::pair{out, UaPropertyMethodArgument::OUTARGUMENTS}}) {
      OpcUa_UInt32 argId = next++;
      if (list.size() == 0) continue;
      auto* property = new UaPropertyMethodArgument(UaNodeId(argId, ns), OpcUa_AccessLevels_CurrentRead,
                                                    static_cast<OpcUa_UInt32>(list.size()), kind);
      OpcUa_UInt32 index = 0;
      for (const Argument& a : list)
        property->setArgument(index++, UaString(a.name), UaNodeId(a.type, 0), -1, UaUInt32Array(),
                              UaLocalizedText(UaString("en"), UaString(a.description)));
      if (nodeConfig->addNodeAndReference(method->nodeId(), property, kHasProperty).isBad())
        property->releaseReference();
    }
  };
  addMethod(m_pAddNodeToHistorize, kAddNodeId, "AddNodeToHistorize",
            {{"NodeId", OpcUaId_NodeId, "NodeId"},
             {"Adapter ID", OpcUaId_UInt32, "ID of the historizing adapter"},
             {"Samplingrate", OpcUaId_UInt32, "Sapling Rate"},
             {"MaxSample", OpcUaId_UInt32, "Maximum number of Samples to be stored"},
             {"HistoryWriteable", OpcUaId_Boolean, "Set if the node is history writeable"}},
            {{"Result", OpcUaId_Int32, "Result of the operation"}});
  addMethod(m_pRemoveNodeFromHistorize, kRemoveNodeId, "RemoveNodeFromHistorize",
            {{"NodeId", OpcUaId_NodeId, "NodeId"}}, {{"Result", OpcUaId_Int32, "Result of the operation"}});
  addMethod(m_pCommitConfig, kCommitId, "CommitConfig", {}, {});
}

CKyUaHistoryObject::~CKyUaHistoryObject() {
  ClearHistoryAdapterObjects();
  for (UaMethodGeneric** m : {&m_pAddNodeToHistorize, &m_pRemoveNodeFromHistorize, &m_pCommitConfig}) {
    if (*m) (*m)->releaseReference();
    *m = nullptr;
  }
  if (s_pInstance == this) s_pInstance = nullptr;
}

void CKyUaHistoryObject::ClearHistoryAdapterObjects() {
  for (CKyUaHistoryAdapterObject* a : m_adapterObjects) {
    a->deleteAllChildren(m_pNodeConfig);
    m_pNodeConfig->deleteUaNode(a, OpcUa_True, OpcUa_True, OpcUa_True);
    a->releaseReference();
  }
  m_adapterObjects.clear();
}

void CKyUaHistoryObject::deleteAllChildren(NodeManagerConfig* nodeConfig) {
  ClearHistoryAdapterObjects();
  OpcUa::BaseObjectTypeGeneric::deleteAllChildren(nodeConfig);
}

CKyUaHistoryAdapterObject* CKyUaHistoryObject::adapterObject(NodeManagerRoot* root, uint32_t adapterId) {
  CKyUaHistoryObject* self = s_pInstance;
  if (!self || !root) return nullptr;
  UaNode* node = root->getNode(adapterObjectId(self->nodeId(), adapterId, self->m_pNodeConfig->getNameSpaceIndex()));
  auto* adapter = dynamic_cast<CKyUaHistoryAdapterObject*>(node);
  if (!adapter && node) node->releaseReference();
  return adapter;
}

void CKyUaHistoryObject::AddNodeReference2HistoryAdapter(NodeManagerRoot* root, const UaNodeId& nodeId,
                                                         uint32_t adapterId) {
  if (CKyUaHistoryAdapterObject* a = adapterObject(root, adapterId)) {
    a->AddNodeIdToHistoryList(nodeId);
    a->releaseReference();
  }
}

void CKyUaHistoryObject::DeleteNodeReferenceFromHistoryAdapter(NodeManagerRoot* root, const UaNodeId& nodeId,
                                                               uint32_t adapterId) {
  if (CKyUaHistoryAdapterObject* a = adapterObject(root, adapterId)) {
    a->RemoveNodeIdToHistoryList(nodeId);
    a->releaseReference();
  }
}

UaStatus CKyUaHistoryObject::call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                                  const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                                  UaStatusCodeArray& inputArgumentResults,
                                  UaDiagnosticInfos& inputArgumentDiagnosticInfos) {
  auto* handle = dynamic_cast<MethodHandleUaNode*>(pMethodHandle);
  UaMethod* method = handle ? handle->pUaMethod() : nullptr;
  if (!method) return OpcUa_BadMethodInvalid;
  UaNodeId id = method->nodeId();
  if (m_pAddNodeToHistorize && id == m_pAddNodeToHistorize->nodeId())
    return addNodeToHistorize(inputArguments, outputArguments, inputArgumentResults);
  if (m_pRemoveNodeFromHistorize && id == m_pRemoveNodeFromHistorize->nodeId())
    return removeNodeFromHistorize(inputArguments, outputArguments, inputArgumentResults);
  if (m_pCommitConfig && id == m_pCommitConfig->nodeId()) return commitConfig();
  return OpcUa::BaseObjectType::call(serviceContext, pMethodHandle, inputArguments, outputArguments,
                                     inputArgumentResults, inputArgumentDiagnosticInfos);
}

namespace {

void resultOutput(UaVariantArray& out, const UaStatus& status) {
  out.create(1);
  UaVariant(static_cast<OpcUa_Int32>(status.statusCode())).copyTo(&out[0]);
}

// The variable of a node id, one reference for the caller (null for anything else).
OpcUa::BaseVariableType* historizableVariable(ServerManager* sm, const UaNodeId& id) {
  NodeManagerRoot* root = sm ? sm->getNodeManagerRoot() : nullptr;
  UaNode* node = root ? root->getNode(id) : nullptr;
  auto* variable = dynamic_cast<OpcUa::BaseVariableType*>(node);
  if (node && (!variable || node->nodeClass() != OpcUa_NodeClass_Variable)) {
    node->releaseReference();
    return nullptr;
  }
  return variable;
}

NodeManagerUaNode* ownerOf(ServerManager* sm, const UaNodeId& id) {
  NodeManager* nm = sm->getNodeManagerRoot()->getNodeManagerByNamespace(id.namespaceIndex());
  return nm ? nm->getNodeManagerUaNode() : nullptr;
}

}  // namespace

UaStatus CKyUaHistoryObject::addNodeToHistorize(const UaVariantArray& in, UaVariantArray& out,
                                                UaStatusCodeArray& results) {
  if (in.length() != 5) return OpcUa_BadArgumentsMissing;
  results.create(5);
  UaStatus status;
  for (OpcUa_UInt32 i = 0; i < 5; ++i) {
    OpcUa_BuiltInType type = i == 0 ? OpcUaType_NodeId : i == 4 ? OpcUaType_Boolean : OpcUaType_UInt32;
    results[i] = isScalar(in[i], type) ? OpcUa_Good : OpcUa_BadTypeMismatch;
    if (results[i] != OpcUa_Good) status = OpcUa_BadInvalidArgument;
  }
  if (status.isBad()) return status;
  if (!m_pHistoryManager || !m_pHistoryNodeManager || !m_pServerManager) return OpcUa_BadInvalidState;
  UaNodeId nodeId(*in[0].Value.NodeId);
  OpcUa_UInt32 adapterId = in[1].Value.UInt32, samplingRate = in[2].Value.UInt32, maxSamples = in[3].Value.UInt32;
  bool writeable = in[4].Value.Boolean != 0;
  OpcUa::BaseVariableType* variable = historizableVariable(m_pServerManager, nodeId);
  if (!variable) {
    status = OpcUa_BadInvalidArgument;
  } else {
    std::lock_guard<UaMutex> g(*getMutex());
    if (NodeManagerUaNode* owner = ownerOf(m_pServerManager, nodeId))
      owner->setHistoryManagerForUaNode(variable, m_pHistoryManager);
    if (!m_pHistoryManager->addVariableToHistorize_live(variable, adapterId, maxSamples, samplingRate))
      status = OpcUa_Bad;
    if (status.isGood() && m_pHistoryNodeManager->HistoryFolder()) {
      status = m_pHistoryNodeManager->getNodeManagerCrossReferences()->addCrossReference(
          m_pHistoryNodeManager->HistoryFolder()->nodeId(), nodeId, kOrganizes, OpcUa_True,
          m_pServerManager->getNodeManagerRoot()->getNodeManagerByNamespace(nodeId.namespaceIndex()));
      // A variable of the configuration whose registration failed at start
      // is organized already: the reference it needs exists.
      if (status.statusCode() == OpcUa_BadDuplicateReferenceNotAllowed) status = OpcUa_Good;
    }
    if (status.isGood()) {
      OpcUa_Byte level = variable->accessLevel() | OpcUa_AccessLevels_HistoryRead;
      if (writeable) level |= OpcUa_AccessLevels_HistoryWrite;
      variable->setAccessLevel(level);
      variable->setHistorizing(OpcUa_True);
      CKyUaHaConfiguration::GetInstance().AddNodeConfig(nodeId, adapterId, samplingRate, maxSamples, writeable);
    }
  }
  if (variable) variable->releaseReference();
  resultOutput(out, status);
  return status;
}

UaStatus CKyUaHistoryObject::removeNodeFromHistorize(const UaVariantArray& in, UaVariantArray& out,
                                                     UaStatusCodeArray& results) {
  if (in.length() != 1) return OpcUa_BadArgumentsMissing;
  results.create(1);
  results[0] = isScalar(in[0], OpcUaType_NodeId) ? OpcUa_Good : OpcUa_BadTypeMismatch;
  if (results[0] != OpcUa_Good) return OpcUa_BadInvalidArgument;
  if (!m_pHistoryManager || !m_pHistoryNodeManager || !m_pServerManager) return OpcUa_BadInvalidState;
  UaNodeId nodeId(*in[0].Value.NodeId);
  UaStatus status;
  OpcUa::BaseVariableType* variable = historizableVariable(m_pServerManager, nodeId);
  if (!variable) {
    status = OpcUa_BadInvalidArgument;
  } else {
    std::lock_guard<UaMutex> g(*getMutex());
    if (NodeManagerUaNode* owner = ownerOf(m_pServerManager, nodeId)) owner->removeHistoryManagerForUaNode(variable);
    if (!m_pHistoryManager->RemoveVariableFromHistorize_live(nodeId)) status = OpcUa_Bad;
    if (status.isGood() && m_pHistoryNodeManager->HistoryFolder())
      status = m_pHistoryNodeManager->getNodeManagerCrossReferences()->deleteCrossReference(
          m_pHistoryNodeManager->HistoryFolder()->nodeId(), nodeId, kOrganizes, OpcUa_True,
          m_pServerManager->getNodeManagerRoot()->getNodeManagerByNamespace(nodeId.namespaceIndex()));
    if (status.isGood()) {
      variable->setHistorizing(OpcUa_False);
      CKyUaHaConfiguration::GetInstance().RemoveNodeConfig(nodeId);
    }
  }
  if (variable) variable->releaseReference();
  resultOutput(out, status);
  return status;
}

UaStatus CKyUaHistoryObject::commitConfig() {
  std::lock_guard<UaMutex> g(*getMutex());
  return CKyUaHaConfiguration::GetInstance().WriteConfig() == 0 ? UaStatus(OpcUa_Good) : UaStatus(OpcUa_Bad);
}
