// TranslateBrowsePathsToNodeIds, RegisterNodes and UnregisterNodes.
#include <algorithm>

#include "server_internal.h"

namespace {

void responseHeader(OpcUa_ResponseHeader& h, const OpcUa_RequestHeader& req, OpcUa_StatusCode result = OpcUa_Good) {
  h.RequestHandle = req.RequestHandle;
  h.Timestamp = OpcUa_DateTime_UtcNow();
  h.ServiceResult = result;
}

}  // namespace

// ---------------------------------------------------------------- TranslateBrowsePathsToNodeIds
OpcUa_StatusCode ServerManager::translateOne(Session* session, const OpcUa_BrowsePath& path, OpcUa_BrowsePathResult& out) {
  UaNodeId start(path.StartingNode);
  auto browseable = [&](UaNode* n) {
    NodeManager* nm = m_root->getNodeManagerByNamespace(n->nodeId().namespaceIndex());
    NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
    NodeAccessInfo* d = ua ? ua->getDefaultPermissions() : nullptr;
    bool ok = n->isBrowseable(session, d).isGood();
    if (d) d->releaseReference();
    return ok;
  };
  // Nodes are held by a reference while they are looked at (others may delete them meanwhile).
  UaNode* startNode = m_root->getNode(start);
  if (!startNode) return OpcUa_BadNodeIdUnknown;
  bool visible = browseable(startNode);
  startNode->releaseReference();
  if (!visible) return OpcUa_BadNodeIdUnknown;
  if (path.RelativePath.NoOfElements <= 0) return OpcUa_BadNothingToDo;
  // Every element needs a target name, except that the last may be empty.
  for (OpcUa_Int32 i = 0; i < path.RelativePath.NoOfElements; ++i) {
    const OpcUa_RelativePathElement& e = path.RelativePath.Elements[i];
    if (OpcUa_String_IsEmpty(&e.TargetName.Name) && i + 1 < path.RelativePath.NoOfElements) return OpcUa_BadBrowseNameInvalid;
  }
  if (OpcUa_String_IsEmpty(&path.RelativePath.Elements[path.RelativePath.NoOfElements - 1].TargetName.Name))
    return OpcUa_BadBrowseNameInvalid;
  std::vector<UaNodeId> current{start};
  constexpr std::size_t kMaxTargets = 1000;
  for (OpcUa_Int32 i = 0; i < path.RelativePath.NoOfElements; ++i) {
    const OpcUa_RelativePathElement& e = path.RelativePath.Elements[i];
    UaNodeId refType(e.ReferenceTypeId);
    UaQualifiedName name(e.TargetName);
    std::vector<UaNodeId> next;
    for (const UaNodeId& id : current) {
      UaNode* n = m_root->getNode(id);
      if (!n) continue;
      std::vector<UaReference> refs = n->references();
      n->releaseReference();
      for (const UaReference& r : refs) {
        if (r.isForward() == (e.IsInverse != OpcUa_False)) continue;
        if (!refType.isNull() && r.referenceTypeId() != refType &&
            !(e.IncludeSubtypes && m_root->isSubtypeOf(r.referenceTypeId(), refType)))
          continue;
        UaNode* t = m_root->getNode(r.targetNodeId());
        if (!t) continue;
        bool match = t->browseName() == name && browseable(t);
        t->releaseReference();
        if (!match) continue;
        if (std::find(next.begin(), next.end(), r.targetNodeId()) == next.end()) next.push_back(r.targetNodeId());
        if (next.size() >= kMaxTargets) break;
      }
    }
    if (next.empty()) return OpcUa_BadNoMatch;
    current = std::move(next);
  }
  out.NoOfTargets = static_cast<OpcUa_Int32>(current.size());
  out.Targets = static_cast<OpcUa_BrowsePathTarget*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowsePathTarget) * current.size())));
  for (std::size_t i = 0; i < current.size(); ++i) {
    OpcUa_BrowsePathTarget_Initialize(&out.Targets[i]);
    current[i].copyTo(&out.Targets[i].TargetId.NodeId);
    out.Targets[i].RemainingPathIndex = OpcUa_UInt32_Max;
  }
  return OpcUa_Good;
}

void ServerManager::serviceTranslateBrowsePaths(Session* session, const OpcUa_TranslateBrowsePathsToNodeIdsRequest& req,
                                                OpcUa_TranslateBrowsePathsToNodeIdsResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.NoOfBrowsePaths <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfBrowsePaths) > m_config->getLimits().maxNodesPerBrowse) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfBrowsePaths;
  resp.Results = static_cast<OpcUa_BrowsePathResult*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowsePathResult)) * static_cast<OpcUa_UInt32>(req.NoOfBrowsePaths)));
  for (OpcUa_Int32 i = 0; i < req.NoOfBrowsePaths; ++i) {
    OpcUa_BrowsePathResult_Initialize(&resp.Results[i]);
    resp.Results[i].StatusCode = translateOne(session, req.BrowsePaths[i], resp.Results[i]);
  }
}

// ---------------------------------------------------------------- RegisterNodes / UnregisterNodes
// Registered ids are the ids themselves: every node is found by a hash lookup.
void ServerManager::serviceRegisterNodes(Session*, const OpcUa_RegisterNodesRequest& req, OpcUa_RegisterNodesResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.NoOfNodesToRegister <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRegister) > m_config->getLimits().maxNodesPerRead) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfRegisteredNodeIds = req.NoOfNodesToRegister;
  resp.RegisteredNodeIds = static_cast<OpcUa_NodeId*>(OpcUa_BuiltIn_AllocArray(OpcUaType_NodeId, req.NoOfNodesToRegister));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRegister; ++i) OpcUa_NodeId_CopyTo(&req.NodesToRegister[i], &resp.RegisteredNodeIds[i]);
}

void ServerManager::serviceUnregisterNodes(Session*, const OpcUa_UnregisterNodesRequest& req,
                                           OpcUa_UnregisterNodesResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.NoOfNodesToUnregister <= 0) resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
}
