#include "opcua/server/nodemanagerroot.h"

#include <atomic>

#include "opcua/server/servermanager.h"

namespace {
std::atomic<NodeManagerRoot*> g_running{nullptr};

const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasEncoding(OpcUaId_HasEncoding, 0);
}  // namespace

NodeManagerRoot* NodeManagerRoot::CreateRootNodeManager() { return g_running.load(); }

NodeManagerRoot::NodeManagerRoot(ServerManager* serverManager)
    : NodeManagerUaNode(UaString("http://opcfoundation.org/UA/"), 10007), m_serverManager(serverManager) {
  m_managers.push_back(this);
  m_quick[0] = this;
  g_running = this;
}

NodeManagerRoot::~NodeManagerRoot() {
  NodeManagerRoot* self = this;
  g_running.compare_exchange_strong(self, nullptr);
}

UaObjectServer* NodeManagerRoot::getServerObject() const { return m_serverManager->getServerObject(); }

NodeManager* NodeManagerRoot::getNodeManagerByNamespace(OpcUa_UInt16 namespaceIndex) const {
  if (namespaceIndex < kQuickNamespaces) return m_quick[namespaceIndex].load(std::memory_order_acquire);
  std::lock_guard<std::mutex> g(m_managersLock);
  return namespaceIndex < m_managers.size() ? m_managers[namespaceIndex] : nullptr;
}

UaStatus NodeManagerRoot::registerNodeManager(OpcUa_UInt16 namespaceIndex, NodeManager* nodeManager) {
  std::lock_guard<std::mutex> g(m_managersLock);
  if (namespaceIndex >= m_managers.size()) m_managers.resize(namespaceIndex + 1u, nullptr);
  if (m_managers[namespaceIndex] && m_managers[namespaceIndex] != nodeManager) {
    SrvT::sError("Namespace %u is already served by another node manager", namespaceIndex);
    return OpcUa_BadInvalidState;
  }
  m_managers[namespaceIndex] = nodeManager;
  if (namespaceIndex < kQuickNamespaces) m_quick[namespaceIndex].store(nodeManager, std::memory_order_release);
  return OpcUa_Good;
}

void NodeManagerRoot::unregisterNodeManager(NodeManager* nodeManager) {
  std::lock_guard<std::mutex> g(m_managersLock);
  for (std::size_t i = 1; i < m_managers.size(); ++i)
    if (m_managers[i] == nodeManager) {
      m_managers[i] = nullptr;
      if (i < kQuickNamespaces) m_quick[i].store(nullptr, std::memory_order_release);
    }
}

UaStatus NodeManagerRoot::getListOfSuperTypes(const UaNodeId& typeId, UaNodeIdArray& superTypes) const {
  std::vector<UaNodeId> chain;
  UaNode* node = findNode(typeId);
  if (!node) {
    superTypes.clear();
    return OpcUa_BadNodeIdUnknown;
  }
  for (int depth = 0; node && depth < 64; ++depth) {
    const UaNodeId super = node->lastTargetOf(kHasSubtype, false);
    if (super.isNull()) break;
    chain.push_back(super);
    node = findNode(super);
  }
  superTypes.create(static_cast<OpcUa_UInt32>(chain.size()));
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i].copyTo(&superTypes[static_cast<OpcUa_UInt32>(i)]);
  return OpcUa_Good;
}

bool NodeManagerRoot::isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const {
  if (type == superType) return true;
  UaNode* node = findNode(type);
  for (int depth = 0; node && depth < 64; ++depth) {
    const UaNodeId super = node->lastTargetOf(kHasSubtype, false);
    if (super.isNull()) return false;
    if (super == superType) return true;
    node = findNode(super);
  }
  return false;
}

UaNodeId NodeManagerRoot::getDataTypeForExtensionObject(const UaExtensionObject& extensionObject) const {
  UaNodeId known = extensionObject.dataTypeId();
  if (!known.isNull()) return known;
  UaNodeId encodingId = extensionObject.encodingTypeId();
  if (encodingId.isNull()) return UaNodeId();
  // Run-time types: the node manager of the encoding's namespace knows it.
  NodeManager* nm = getNodeManagerByNamespace(encodingId.namespaceIndex());
  if (NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr) {
    UaStructureDefinition d = ua->structureDefinition(encodingId);
    if (!d.isNull()) return d.dataTypeId();
    UaOptionSetDefinition o = ua->optionSetDefinition(encodingId);
    if (!o.isNull()) return o.dataTypeId();
  }
  // Otherwise the encoding node's HasEncoding reference names its type.
  if (UaNode* enc = findNode(encodingId))
    for (const UaReference& r : enc->inverseReferences())
      if (r.referenceTypeId() == kHasEncoding) return r.targetNodeId();
  return UaNodeId();
}

bool NodeManagerRoot::isOfType(const UaVariant& value, const UaNodeId& dataTypeId) const {
  if (value.isEmpty()) return false;
  UaNodeId valueType = value.dataType();
  if (value.type() == OpcUaType_ExtensionObject && value.isScalar()) {
    UaExtensionObject e;
    if (OpcUa_IsGood(value.toExtensionObject(e))) {
      UaNodeId structType = getDataTypeForExtensionObject(e);
      if (!structType.isNull()) valueType = structType;
    }
  }
  // BaseDataType takes every value.
  if (dataTypeId == UaNodeId(OpcUaId_BaseDataType, 0)) return true;
  // An array or matrix of structures is of a data type when each of its
  // elements is.
  if (value.type() == OpcUaType_ExtensionObject && !value.isScalar()) {
    UaExtensionObjectArray elements;
    UaInt32Array dims;
    const OpcUa_StatusCode status =
        value.isMatrix() ? value.toExtensionObjectMatrix(elements, dims) : value.toExtensionObjectArray(elements);
    if (OpcUa_IsGood(status) && elements.length() > 0) {
      for (OpcUa_UInt32 i = 0; i < elements.length(); ++i) {
        UaNodeId structType = getDataTypeForExtensionObject(UaExtensionObject(elements[i]));
        if (!isSubtypeOf(structType.isNull() ? valueType : structType, dataTypeId)) return false;
      }
      return true;
    }
  }
  return isSubtypeOf(valueType, dataTypeId);
}

// ---------------------------------------------------------------- import from a node store
namespace {

UaNode* makeNode(const UaAddressSpace::NodeAttributes& a, const UaAddressSpace::ValueSource& source) {
  UaNode* node = nullptr;
  switch (a.nodeClass) {
    case OpcUa_NodeClass_Object: {
      auto* o = new UaObjectBase(a.nodeId, a.browseName, a.displayName);
      o->setEventNotifier(a.eventNotifier);
      node = o;
      break;
    }
    case OpcUa_NodeClass_Variable: {
      UaVariableCache* v;
      if (source)
        v = new UaComputedVariable(a.nodeId, a.browseName, a.displayName, source);
      else
        v = new UaVariableCache(a.nodeId, a.browseName, a.displayName);
      UaDataValue dv(a.value, OpcUa_Good, UaDateTime(), UaDateTime());
      v->UaVariableCache::setValue(nullptr, dv, OpcUa_False);
      v->setDataType(a.dataType);
      v->setValueRank(a.valueRank);
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(a.arrayDimensions.size()));
      for (std::size_t i = 0; i < a.arrayDimensions.size(); ++i)
        dims[static_cast<OpcUa_UInt32>(i)] = a.arrayDimensions[i];
      v->setArrayDimensions(dims);
      v->setAccessLevel(a.accessLevel);
      v->setMinimumSamplingInterval(a.minimumSamplingInterval);
      v->setHistorizing(a.historizing);
      node = v;
      break;
    }
    case OpcUa_NodeClass_Method: {
      auto* m = new UaMethodGeneric(a.nodeId, a.browseName, a.displayName);
      m->setExecutable(a.executable);
      node = m;
      break;
    }
    case OpcUa_NodeClass_ObjectType:
      node = new UaGenericObjectType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      break;
    case OpcUa_NodeClass_VariableType: {
      auto* t = new UaGenericVariableType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.value, a.dataType,
                                          a.valueRank, a.isAbstract);
      t->setArrayDimensions(a.arrayDimensions);
      node = t;
      break;
    }
    case OpcUa_NodeClass_ReferenceType:
      node = new UaGenericReferenceType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.inverseName,
                                        a.symmetric, a.isAbstract);
      break;
    case OpcUa_NodeClass_DataType: {
      auto* t = new UaGenericDataType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      // Standard structures describe themselves from the stack's field tables.
      if (a.nodeId.namespaceIndex() == 0 && a.nodeId.identifierType() == OpcUa_IdentifierType_Numeric) {
        if (const OpcUa_EncodeableType* et =
                OpcUa_EncodeableTypeTable_FindByTypeId(nullptr, a.nodeId.identifierNumeric())) {
          UaVariant definition;
          definition.setExtensionObject(UaStructureDefinitionFromEncodeableType(et).toDataTypeDefinition());
          t->setDataTypeDefinition(definition);
        }
      }
      node = t;
      break;
    }
    case OpcUa_NodeClass_View:
      node = new UaGenericView(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.containsNoLoops,
                               a.eventNotifier);
      break;
    default: return nullptr;
  }
  if (!a.description.toString().isEmpty()) node->setDescription(a.description);
  node->setWriteMask(a.writeMask);
  return node;
}

}  // namespace

UaStatus NodeManagerRoot::importNodes(const UaAddressSpace::NodeStore& store, OpcUa_UInt16 namespaceIndex,
                                      NodeManagerUaNode* target) {
  if (!target) return OpcUa_BadInvalidArgument;
  // Nodes with references into other namespaces, for the second pass.
  struct Pending {
    UaNode* node;
    std::vector<UaAddressSpace::Reference> references;
  };
  std::vector<Pending> pending;
  OpcUa_StatusCode result = OpcUa_Good;
  // Each node gets its references before it is stored (the store adds a
  // type definition only where none is given).
  store.forEachNode([&](const UaAddressSpace::NodeAttributes& a, const std::vector<UaAddressSpace::Reference>& refs,
                        const UaAddressSpace::ValueSource& source) {
    if (a.nodeId.namespaceIndex() != namespaceIndex) return;
    UaNode* node = makeNode(a, source);
    if (!node) return;
    node->reserveReferences(refs.size());
    for (const UaAddressSpace::Reference& r : refs) node->addReferenceEntry(r.referenceTypeId, r.targetId, r.isForward);
    if (OpcUa_IsBad(target->addUaNode(node).statusCode())) {
      node->releaseReference();
      result = OpcUa_BadNodeIdExists;
      return;
    }
    for (const UaAddressSpace::Reference& r : refs) {
      if (r.targetId.namespaceIndex() != namespaceIndex) {
        pending.push_back(Pending{node, refs});
        break;
      }
    }
  });
  // References into other namespaces also belong to the nodes there.
  for (const Pending& p : pending) {
    for (const UaAddressSpace::Reference& r : p.references) {
      if (r.targetId.namespaceIndex() == namespaceIndex) continue;
      if (r.referenceTypeId == UaNodeId(OpcUaId_HasTypeDefinition, 0) && r.isForward) continue;
      if (UaNode* other = target->findNode(r.targetId))
        other->addReferenceEntry(r.referenceTypeId, p.node->nodeId(), !r.isForward);
    }
  }
  return result;
}
