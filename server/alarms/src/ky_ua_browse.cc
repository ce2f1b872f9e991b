#include "ky_ua_browse_internal.h"

namespace KyUaAlarmsBrowse {

UaNode* GetNode(NodeManagerRoot* root, const UaNodeId& id) {
  if (!root || id.isNull()) return nullptr;
  NodeManager* nm = root->getNodeManagerByNamespace(id.namespaceIndex());
  NodeManagerUaNode* store = nm ? nm->getNodeManagerUaNode() : nullptr;
  return store ? store->getNode(id) : nullptr;
}

UaStatus Browse(NodeManagerRoot* root, const UaNodeId& node, const UaNodeId& referenceTypeId, bool forward,
                OpcUa_UInt32 nodeClassMask, std::vector<Target>& out) {
  out.clear();
  UaNode* n = GetNode(root, node);
  if (!n) return OpcUa_BadNodeIdUnknown;
  std::vector<UaReference> refs = forward ? n->forwardReferences() : n->inverseReferences();
  n->releaseReference();
  for (const UaReference& r : refs) {
    if (!UaIsReferenceSubtype(r.referenceTypeId(), referenceTypeId)) continue;
    UaNode* t = GetNode(root, r.targetNodeId());
    if (!t) continue;
    Target target{t->nodeId(), t->browseName(), t->nodeClass()};
    t->releaseReference();
    if (nodeClassMask && !(static_cast<OpcUa_UInt32>(target.nodeClass) & nodeClassMask)) continue;
    out.push_back(target);
  }
  return OpcUa_Good;
}

int32_t NamespaceIndexOf(ServerManager* serverManager, const UaString& uri) {
  if (!serverManager) return -1;
  UaStringArray table = serverManager->getNamespaceTable();
  for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
    if (UaString(&table[i]) == uri) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace KyUaAlarmsBrowse
