#include "opcua/companion/opcuadi.h"

#include <atomic>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetloader.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace OpcUaDi {

namespace {
std::atomic<OpcUa_UInt16> g_namespace{0};
}  // namespace

OpcUa_UInt16 diNamespaceIndex() {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  if (!root) return 0;
  return root->getServerManager()->registerNamespace(UaString(kNamespaceUri));
}

NodeManagerDevices::NodeManagerDevices(OpcUa_Boolean firesEvents, OpcUa_Int32, OpcUa_Int32, OpcUa_UInt32 hashTableSize)
    : NodeManagerBase(UaString(kNamespaceUri), firesEvents, hashTableSize) {}

NodeManagerDevices::~NodeManagerDevices() = default;

UaStatus NodeManagerDevices::afterStartUp() {
  // The nodeset's namespace indexes map onto the server's table: the
  // loading store starts with the server's namespaces in their order.
  UaAddressSpace::NodeStore store;
  for (const UaString& uri : getServerManager()->nodeStore().namespaceArray()) store.registerNamespace(uri);
  std::size_t length = 0;
  const char* xml = UaNodeSet::DiNodeSet(&length);
  UaNodeSet::LoadResult r = UaNodeSet::LoadNodeSet(xml, length, store);
  if (OpcUa_IsBad(r.status)) {
    SrvT::sError("Loading the device-integration nodeset failed: %s", r.error.c_str());
    return OpcUa_BadConfigurationError;
  }
  UaStatus s = NodeManagerRoot::importNodes(store, getNameSpaceIndex(), this);
  if (s.isBad()) return s;
  g_namespace = getNameSpaceIndex();
  return OpcUa_Good;
}

UaStatus NodeManagerDevices::beforeShutDown() {
  g_namespace = 0;
  return OpcUa_Good;
}

OpcUa_UInt16 NodeManagerDevices::getTypeNamespace() { return g_namespace.load(); }

}  // namespace OpcUaDi
