// View services: Browse, BrowseNext, TranslateBrowsePathsToNodeIds,
// RegisterNodes and UnregisterNodes.
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "server_internal.h"
#include "servicetable_internal.h"

namespace {

// The node and the default permissions of its namespace (one reference each for the caller).
UaNode* nodeFor(NodeManagerRoot* root, const UaNodeId& id, NodeAccessInfo** defaults) {
  *defaults = nullptr;
  NodeManager* nm = root->getNodeManagerByNamespace(id.namespaceIndex());
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  if (!ua) return nullptr;
  UaNode* node = ua->getNode(id);
  if (node) *defaults = ua->getDefaultPermissions();
  return node;
}

}  // namespace

// ---------------------------------------------------------------- Browse
namespace {

// Hands the first n descriptions to the result; the rest stay in refs.
void takeReferences(std::vector<OpcUa_ReferenceDescription>& refs, std::size_t n, OpcUa_BrowseResult& out) {
  out.NoOfReferences = static_cast<OpcUa_Int32>(n);
  out.References = n ? static_cast<OpcUa_ReferenceDescription*>(
                           OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(OpcUa_ReferenceDescription))))
                     : nullptr;
  for (std::size_t i = 0; i < n; ++i) out.References[i] = refs[i];  // moves ownership
  refs.erase(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

void ServerManager::browseOne(Session* session, const OpcUa_BrowseDescription& d, OpcUa_UInt32 maxRefs,
                              OpcUa_BrowseResult& out) {
  UaNodeId nodeId(d.NodeId);
  if (d.BrowseDirection < OpcUa_BrowseDirection_Forward || d.BrowseDirection > OpcUa_BrowseDirection_Both) {
    out.StatusCode = OpcUa_BadBrowseDirectionInvalid;
    return;
  }
  UaNodeId refType(d.ReferenceTypeId);
  if (!refType.isNull()) {
    UaNode* t = m_root->getNode(refType);
    bool isReferenceType = t && t->nodeClass() == OpcUa_NodeClass_ReferenceType;
    if (t) t->releaseReference();
    if (!isReferenceType) {
      out.StatusCode = OpcUa_BadReferenceTypeIdInvalid;
      return;
    }
  }
  NodeAccessInfo* defaults = nullptr;
  UaNode* node = nodeFor(m_root.get(), nodeId, &defaults);
  bool visible = node && node->isBrowseable(session, defaults).isGood();
  if (node) node->releaseReference();
  if (defaults) defaults->releaseReference();
  if (!visible) {
    out.StatusCode = OpcUa_BadNodeIdUnknown;
    return;
  }
  NodeManager* nm = m_root->getNodeManagerByNamespace(nodeId.namespaceIndex());
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  ServiceContext ctx;
  ctx.setSession(session);
  BrowseContext bc(d, maxRefs);
  UaReferenceDescriptions found;
  UaStatus s = ua ? ua->browse(ctx, bc, found) : UaStatus(OpcUa_BadNodeIdUnknown);
  if (s.isBad()) {
    out.StatusCode = s.statusCode();
    return;
  }
  std::vector<OpcUa_ReferenceDescription> matches(found.length());
  for (OpcUa_UInt32 i = 0; i < found.length(); ++i) matches[i] = found[i];
  OpcUa_Memory_Free(found.detach());  // the descriptions moved into matches
  std::size_t n = matches.size();
  if (maxRefs && n > maxRefs) n = maxRefs;
  takeReferences(matches, n, out);
  out.StatusCode = OpcUa_Good;
  if (matches.empty()) return;

  // More than the client takes at once: keep the rest behind a continuation point.
  std::lock_guard<std::mutex> g(m_lock);
  SessionEntry* entry = nullptr;
  for (auto& [token, e] : m_sessions)
    if (e->session == session) entry = e;
  OpcUa_Byte id[16];
  if (!entry || entry->continuationPoints.size() >= m_config->getLimits().maxBrowseContinuationPoints ||
      RAND_bytes(id, sizeof(id)) != 1) {
    for (OpcUa_ReferenceDescription& r : matches) OpcUa_ReferenceDescription_Clear(&r);
    if (entry) out.StatusCode = OpcUa_BadNoContinuationPoints;
    if (!entry) return;
    // The partial result goes back with the error only when nothing else can be given.
    for (OpcUa_Int32 i = 0; i < out.NoOfReferences; ++i) OpcUa_ReferenceDescription_Clear(&out.References[i]);
    OpcUa_Memory_Free(out.References);
    out.References = nullptr;
    out.NoOfReferences = 0;
    return;
  }
  std::string key(reinterpret_cast<char*>(id), sizeof(id));
  SessionEntry::Pending& p = entry->continuationPoints[key];
  p.refs = std::move(matches);
  p.maxRefs = maxRefs;
  OpcUa_ByteString_SetCopy(&out.ContinuationPoint, id, sizeof(id));
}

void ServerManager::serviceBrowse(const ServiceCall& call, const OpcUa_BrowseRequest& req, OpcUa_BrowseResponse& resp) {
  Session* session = call.session();
  if (!OpcUa_NodeId_IsNull(&req.View.ViewId)) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadViewIdUnknown;
    return;
  }
  if (req.NoOfNodesToBrowse <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToBrowse) > m_config->getLimits().maxNodesPerBrowse) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  // The answer goes out in one message: once it outgrows what the client
  // takes, browsing stops rather than building an answer that can never be
  // sent (a node may have thousands of references, each asked for again).
  UaServerServices::AnswerSize answerSize(call);
  resp.NoOfResults = req.NoOfNodesToBrowse;
  resp.Results = static_cast<OpcUa_BrowseResult*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowseResult)) * static_cast<OpcUa_UInt32>(req.NoOfNodesToBrowse)));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToBrowse; ++i) OpcUa_BrowseResult_Initialize(&resp.Results[i]);
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToBrowse; ++i) {
    browseOne(session, req.NodesToBrowse[i], req.RequestedMaxReferencesPerNode, resp.Results[i]);
    if (answerSize.add(&OpcUa_BrowseResult_EncodeableType, &resp.Results[i])) continue;
    // Refused whole: the continuation points made for it go with it.
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto& [token, e] : m_sessions) {
        if (e->session != session) continue;
        for (OpcUa_Int32 k = 0; k <= i; ++k) {
          const OpcUa_ByteString& cp = resp.Results[k].ContinuationPoint;
          if (!cp.Data || cp.Length <= 0) continue;
          auto kept = e->continuationPoints.find(
              std::string(reinterpret_cast<const char*>(cp.Data), static_cast<std::size_t>(cp.Length)));
          if (kept == e->continuationPoints.end()) continue;
          kept->second.clear();
          e->continuationPoints.erase(kept);
        }
      }
    }
    for (OpcUa_Int32 k = 0; k < req.NoOfNodesToBrowse; ++k) OpcUa_BrowseResult_Clear(&resp.Results[k]);
    OpcUa_Memory_Free(resp.Results);
    resp.Results = nullptr;
    resp.NoOfResults = 0;
    resp.ResponseHeader.ServiceResult = OpcUa_BadResponseTooLarge;
    return;
  }
}

void ServerManager::serviceBrowseNext(const ServiceCall& call, const OpcUa_BrowseNextRequest& req,
                                      OpcUa_BrowseNextResponse& resp) {
  Session* session = call.session();
  if (req.NoOfContinuationPoints <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfContinuationPoints) > m_config->getLimits().maxNodesPerBrowse) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfContinuationPoints;
  resp.Results = static_cast<OpcUa_BrowseResult*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowseResult)) * static_cast<OpcUa_UInt32>(req.NoOfContinuationPoints)));
  for (OpcUa_Int32 i = 0; i < req.NoOfContinuationPoints; ++i) {
    OpcUa_BrowseResult& out = resp.Results[i];
    OpcUa_BrowseResult_Initialize(&out);
    const OpcUa_ByteString& cp = req.ContinuationPoints[i];
    std::string key = cp.Data && cp.Length > 0
                          ? std::string(reinterpret_cast<char*>(cp.Data), static_cast<std::size_t>(cp.Length))
                          : "";
    SessionEntry::Pending pending;
    bool found = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto& [token, e] : m_sessions) {
        if (e->session != session) continue;
        auto it = e->continuationPoints.find(key);
        if (it != e->continuationPoints.end()) {
          pending.refs = std::move(it->second.refs);
          pending.maxRefs = it->second.maxRefs;
          e->continuationPoints.erase(it);
          found = true;
        }
      }
    }
    if (!found) {
      out.StatusCode = OpcUa_BadContinuationPointInvalid;
      continue;
    }
    out.StatusCode = OpcUa_Good;
    if (req.ReleaseContinuationPoints) {
      pending.clear();
      continue;
    }
    std::size_t n = pending.refs.size();
    if (pending.maxRefs && n > pending.maxRefs) n = pending.maxRefs;
    takeReferences(pending.refs, n, out);
    if (pending.refs.empty()) continue;
    OpcUa_Byte id[16];
    bool kept = false;
    if (RAND_bytes(id, sizeof(id)) == 1) {
      std::string newKey(reinterpret_cast<char*>(id), sizeof(id));
      std::lock_guard<std::mutex> g(m_lock);
      for (auto& [token, e] : m_sessions) {
        if (e->session != session) continue;
        SessionEntry::Pending& p = e->continuationPoints[newKey];
        p.refs = std::move(pending.refs);
        p.maxRefs = pending.maxRefs;
        OpcUa_ByteString_SetCopy(&out.ContinuationPoint, id, sizeof(id));
        kept = true;
      }
    }
    if (!kept) pending.clear();
  }
}

// ---------------------------------------------------------------- TranslateBrowsePathsToNodeIds
OpcUa_StatusCode ServerManager::translateOne(Session* session, const OpcUa_BrowsePath& path,
                                             OpcUa_BrowsePathResult& out) {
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
    if (OpcUa_String_IsEmpty(&e.TargetName.Name) && i + 1 < path.RelativePath.NoOfElements)
      return OpcUa_BadBrowseNameInvalid;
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

void ServerManager::serviceTranslateBrowsePaths(const ServiceCall& call,
                                                const OpcUa_TranslateBrowsePathsToNodeIdsRequest& req,
                                                OpcUa_TranslateBrowsePathsToNodeIdsResponse& resp) {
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
    resp.Results[i].StatusCode = translateOne(call.session(), req.BrowsePaths[i], resp.Results[i]);
  }
}

// ---------------------------------------------------------------- RegisterNodes / UnregisterNodes
// Registered ids are the ids themselves: every node is found by a hash lookup.
void ServerManager::serviceRegisterNodes(const ServiceCall&, const OpcUa_RegisterNodesRequest& req,
                                         OpcUa_RegisterNodesResponse& resp) {
  if (req.NoOfNodesToRegister <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRegister) > m_config->getLimits().maxNodesPerRead) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfRegisteredNodeIds = req.NoOfNodesToRegister;
  resp.RegisteredNodeIds =
      static_cast<OpcUa_NodeId*>(OpcUa_BuiltIn_AllocArray(OpcUaType_NodeId, req.NoOfNodesToRegister));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRegister; ++i)
    OpcUa_NodeId_CopyTo(&req.NodesToRegister[i], &resp.RegisteredNodeIds[i]);
}

void ServerManager::serviceUnregisterNodes(const ServiceCall&, const OpcUa_UnregisterNodesRequest& req,
                                           OpcUa_UnregisterNodesResponse& resp) {
  if (req.NoOfNodesToUnregister <= 0) resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
}
