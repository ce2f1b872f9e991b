#include "opcua/server/nodemanagerroot.h"

#include <atomic>

#include "opcua/server/servermanager.h"

namespace {
std::atomic<NodeManagerRoot*> g_running{nullptr};
}  // namespace

NodeManagerRoot* NodeManagerRoot::CreateRootNodeManager() { return g_running.load(); }

NodeManagerRoot::NodeManagerRoot(ServerManager* serverManager) : m_serverManager(serverManager) { g_running = this; }

NodeManagerRoot::~NodeManagerRoot() {
  NodeManagerRoot* self = this;
  g_running.compare_exchange_strong(self, nullptr);
}

UaObjectServer* NodeManagerRoot::getServerObject() const { return m_serverManager->getServerObject(); }

UaStatus NodeManagerRoot::getListOfSuperTypes(const UaNodeId& typeId, UaNodeIdArray& superTypes) const {
  std::vector<UaNodeId> chain;
  UaNodeId t = m_serverManager->nodeStore().superType(typeId);
  for (int depth = 0; depth < 64 && !t.isNull(); ++depth) {
    chain.push_back(t);
    t = m_serverManager->nodeStore().superType(t);
  }
  superTypes.create(static_cast<OpcUa_UInt32>(chain.size()));
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i].copyTo(&superTypes[static_cast<OpcUa_UInt32>(i)]);
  return m_serverManager->nodeStore().exists(typeId) ? OpcUa_Good : OpcUa_BadNodeIdUnknown;
}

bool NodeManagerRoot::isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const {
  return m_serverManager->nodeStore().isSubtypeOf(type, superType);
}

UaNodeId NodeManagerRoot::getDataTypeForExtensionObject(const UaExtensionObject& extensionObject) const {
  return extensionObject.dataTypeId();
}

bool NodeManagerRoot::isOfType(const UaVariant& value, const UaNodeId& dataTypeId) const {
  if (value.isEmpty()) return false;
  UaNodeId valueType = value.dataType();
  if (value.type() == OpcUaType_ExtensionObject && value.isScalar()) {
    UaExtensionObject e;
    if (OpcUa_IsGood(value.toExtensionObject(e))) {
      UaNodeId structType = e.dataTypeId();
      if (!structType.isNull()) valueType = structType;
    }
  }
  // BaseDataType takes every value.
  if (dataTypeId == UaNodeId(OpcUaId_BaseDataType, 0)) return true;
  return isSubtypeOf(valueType, dataTypeId);
}
