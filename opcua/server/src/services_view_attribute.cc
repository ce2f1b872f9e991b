// View services (Browse, BrowseNext).
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "server_internal.h"

namespace {

void responseHeader(OpcUa_ResponseHeader& h, const OpcUa_RequestHeader& req, OpcUa_StatusCode result = OpcUa_Good) {
  h.RequestHandle = req.RequestHandle;
  h.Timestamp = OpcUa_DateTime_UtcNow();
  h.ServiceResult = result;
}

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

void ServerManager::serviceBrowse(Session* session, const OpcUa_BrowseRequest& req, OpcUa_BrowseResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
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
  resp.NoOfResults = req.NoOfNodesToBrowse;
  resp.Results = static_cast<OpcUa_BrowseResult*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowseResult)) * static_cast<OpcUa_UInt32>(req.NoOfNodesToBrowse)));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToBrowse; ++i) {
    OpcUa_BrowseResult_Initialize(&resp.Results[i]);
    browseOne(session, req.NodesToBrowse[i], req.RequestedMaxReferencesPerNode, resp.Results[i]);
  }
}

void ServerManager::serviceBrowseNext(Session* session, const OpcUa_BrowseNextRequest& req,
                                      OpcUa_BrowseNextResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.NoOfContinuationPoints <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  resp.NoOfResults = req.NoOfContinuationPoints;
  resp.Results = static_cast<OpcUa_BrowseResult*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_BrowseResult)) * static_cast<OpcUa_UInt32>(req.NoOfContinuationPoints)));
  for (OpcUa_Int32 i = 0; i < req.NoOfContinuationPoints; ++i) {
    OpcUa_BrowseResult& out = resp.Results[i];
    OpcUa_BrowseResult_Initialize(&out);
    const OpcUa_ByteString& cp = req.ContinuationPoints[i];
    std::string key = cp.Data && cp.Length > 0 ? std::string(reinterpret_cast<char*>(cp.Data), static_cast<std::size_t>(cp.Length)) : "";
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
