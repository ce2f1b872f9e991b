#include "plc_internal.h"

#include "server/core/ky_ua_server.h"

namespace plc_internal {

ServerManager* ServerManagerOfServer() {
  CKyUaServer* server = CKyUaServer::s_pInstance;
  return server ? server->GetServerManager() : nullptr;
}

NodeManagerRoot* RootNodeManager() { return NodeManagerRoot::CreateRootNodeManager(); }

NodeManagerUaNode* NodeManagerUaNodeOfNamespace(OpcUa_UInt16 namespaceIndex) {
  NodeManagerRoot* root = RootNodeManager();
  if (!root) return nullptr;
  NodeManager* nodeManager = root->getNodeManagerByNamespace(namespaceIndex);
  return nodeManager ? nodeManager->getNodeManagerUaNode() : nullptr;
}

}  // namespace plc_internal
