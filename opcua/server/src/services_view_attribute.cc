// Attribute (Read) and View (Browse, BrowseNext) services.
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "server_internal.h"

namespace {

using UaAddressSpace::NodeAttributes;

void responseHeader(OpcUa_ResponseHeader& h, const OpcUa_RequestHeader& req, OpcUa_StatusCode result = OpcUa_Good) {
  h.RequestHandle = req.RequestHandle;
  h.Timestamp = OpcUa_DateTime_UtcNow();
  h.ServiceResult = result;
}

bool isVariableClass(OpcUa_NodeClass c) { return c == OpcUa_NodeClass_Variable || c == OpcUa_NodeClass_VariableType; }
bool isTypeClass(OpcUa_NodeClass c) {
  return c == OpcUa_NodeClass_ObjectType || c == OpcUa_NodeClass_VariableType || c == OpcUa_NodeClass_ReferenceType ||
         c == OpcUa_NodeClass_DataType;
}

// The value of a non-Value attribute; BadAttributeIdInvalid when the node class has none.
OpcUa_StatusCode attributeValue(const NodeAttributes& n, OpcUa_UInt32 attr, UaVariant& v) {
  switch (attr) {
    case OpcUa_Attributes_NodeId: v.setNodeId(n.nodeId); return OpcUa_Good;
    case OpcUa_Attributes_NodeClass: v.setInt32(n.nodeClass); return OpcUa_Good;
    case OpcUa_Attributes_BrowseName: v.setQualifiedName(n.browseName); return OpcUa_Good;
    case OpcUa_Attributes_DisplayName: v.setLocalizedText(n.displayName); return OpcUa_Good;
    case OpcUa_Attributes_Description: v.setLocalizedText(n.description); return OpcUa_Good;
    case OpcUa_Attributes_WriteMask: v.setUInt32(n.writeMask); return OpcUa_Good;
    case OpcUa_Attributes_UserWriteMask: v.setUInt32(n.writeMask); return OpcUa_Good;
    case OpcUa_Attributes_IsAbstract:
      if (!isTypeClass(n.nodeClass)) return OpcUa_BadAttributeIdInvalid;
      v.setBool(n.isAbstract);
      return OpcUa_Good;
    case OpcUa_Attributes_Symmetric:
      if (n.nodeClass != OpcUa_NodeClass_ReferenceType) return OpcUa_BadAttributeIdInvalid;
      v.setBool(n.symmetric);
      return OpcUa_Good;
    case OpcUa_Attributes_InverseName:
      if (n.nodeClass != OpcUa_NodeClass_ReferenceType) return OpcUa_BadAttributeIdInvalid;
      v.setLocalizedText(n.inverseName);
      return OpcUa_Good;
    case OpcUa_Attributes_ContainsNoLoops:
      if (n.nodeClass != OpcUa_NodeClass_View) return OpcUa_BadAttributeIdInvalid;
      v.setBool(n.containsNoLoops);
      return OpcUa_Good;
    case OpcUa_Attributes_EventNotifier:
      if (n.nodeClass != OpcUa_NodeClass_Object && n.nodeClass != OpcUa_NodeClass_View) return OpcUa_BadAttributeIdInvalid;
      v.setByte(n.eventNotifier);
      return OpcUa_Good;
    case OpcUa_Attributes_DataType:
      if (!isVariableClass(n.nodeClass)) return OpcUa_BadAttributeIdInvalid;
      v.setNodeId(n.dataType);
      return OpcUa_Good;
    case OpcUa_Attributes_ValueRank:
      if (!isVariableClass(n.nodeClass)) return OpcUa_BadAttributeIdInvalid;
      v.setInt32(n.valueRank);
      return OpcUa_Good;
    case OpcUa_Attributes_ArrayDimensions: {
      if (!isVariableClass(n.nodeClass)) return OpcUa_BadAttributeIdInvalid;
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(n.arrayDimensions.size()));
      for (std::size_t i = 0; i < n.arrayDimensions.size(); ++i) dims[static_cast<OpcUa_UInt32>(i)] = n.arrayDimensions[i];
      v.setUInt32Array(dims, true);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_AccessLevel:
    case OpcUa_Attributes_UserAccessLevel:
      if (n.nodeClass != OpcUa_NodeClass_Variable) return OpcUa_BadAttributeIdInvalid;
      v.setByte(n.accessLevel);
      return OpcUa_Good;
    case OpcUa_Attributes_AccessLevelEx:
      if (n.nodeClass != OpcUa_NodeClass_Variable) return OpcUa_BadAttributeIdInvalid;
      v.setUInt32(n.accessLevel);
      return OpcUa_Good;
    case OpcUa_Attributes_MinimumSamplingInterval:
      if (n.nodeClass != OpcUa_NodeClass_Variable) return OpcUa_BadAttributeIdInvalid;
      v.setDouble(n.minimumSamplingInterval);
      return OpcUa_Good;
    case OpcUa_Attributes_Historizing:
      if (n.nodeClass != OpcUa_NodeClass_Variable) return OpcUa_BadAttributeIdInvalid;
      v.setBool(n.historizing);
      return OpcUa_Good;
    case OpcUa_Attributes_Executable:
    case OpcUa_Attributes_UserExecutable:
      if (n.nodeClass != OpcUa_NodeClass_Method) return OpcUa_BadAttributeIdInvalid;
      v.setBool(n.executable);
      return OpcUa_Good;
    default: return OpcUa_BadAttributeIdInvalid;
  }
}

}  // namespace

void ServerManager::readOne(const OpcUa_ReadValueId& id, OpcUa_TimestampsToReturn ts, OpcUa_DataValue& out) {
  OpcUa_DataValue_Clear(&out);
  UaDateTime now = UaDateTime::now();
  NodeAttributes n;
  if (!m_store.getNode(UaNodeId(id.NodeId), n)) {
    out.StatusCode = OpcUa_BadNodeIdUnknown;
    return;
  }
  const bool hasRange = !OpcUa_String_IsEmpty(&id.IndexRange);
  UaNumericRange range;
  if (hasRange && !range.setNumericRange(UaString(&id.IndexRange))) {
    out.StatusCode = OpcUa_BadIndexRangeInvalid;
    return;
  }
  // Only the binary encoding is offered; other encodings exist only for structure values.
  if (!OpcUa_String_IsEmpty(&id.DataEncoding.Name)) {
    UaString enc(&id.DataEncoding.Name);
    if (id.AttributeId != OpcUa_Attributes_Value) {
      out.StatusCode = OpcUa_BadDataEncodingInvalid;
      return;
    }
    if (id.DataEncoding.NamespaceIndex != 0 || (enc != UaString("Default Binary") && enc != UaString("Default XML") &&
                                                enc != UaString("Default JSON"))) {
      out.StatusCode = OpcUa_BadDataEncodingInvalid;
      return;
    }
    if (enc != UaString("Default Binary")) {
      out.StatusCode = OpcUa_BadDataEncodingUnsupported;
      return;
    }
  }

  UaDataValue result;
  if (id.AttributeId == OpcUa_Attributes_Value) {
    if (!isVariableClass(n.nodeClass)) {
      out.StatusCode = OpcUa_BadAttributeIdInvalid;
      return;
    }
    if (n.nodeClass == OpcUa_NodeClass_Variable && !(n.accessLevel & OpcUa_AccessLevels_CurrentRead)) {
      out.StatusCode = OpcUa_BadNotReadable;
      return;
    }
    m_store.readValue(n.nodeId, result);
  } else {
    UaVariant v;
    OpcUa_StatusCode s = attributeValue(n, id.AttributeId, v);
    if (OpcUa_IsBad(s)) {
      out.StatusCode = s;
      return;
    }
    result.setDataValue(v, OpcUa_Good, UaDateTime(), now);
    if (hasRange && id.AttributeId != OpcUa_Attributes_ArrayDimensions) {
      out.StatusCode = OpcUa_BadIndexRangeNoData;
      return;
    }
  }
  if (hasRange && OpcUa_IsGood(result.statusCode())) {
    UaVariant part;
    OpcUa_StatusCode s = result.variant().getIndexRange(range, part);
    if (OpcUa_IsBad(s)) {
      result.clear();
      result.setStatusCode(s);
    } else {
      result.setValue(part, OpcUa_True);
    }
  }
  result.copyTo(&out);
  // Time stamps as requested; the server time stamp is the time of this read.
  if (ts == OpcUa_TimestampsToReturn_Server || ts == OpcUa_TimestampsToReturn_Neither) {
    OpcUa_DateTime_Initialize(&out.SourceTimestamp);
    out.SourcePicoseconds = 0;
  }
  if (ts == OpcUa_TimestampsToReturn_Source || ts == OpcUa_TimestampsToReturn_Neither) {
    OpcUa_DateTime_Initialize(&out.ServerTimestamp);
    out.ServerPicoseconds = 0;
  } else {
    out.ServerTimestamp = now;
  }
}

UaStatus ServerManager::read(Session*, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestamps,
                             const UaReadValueIds& nodesToRead, UaDataValues& results, UaDiagnosticInfos& diagnosticInfos) {
  if (maxAge < 0) return OpcUa_BadMaxAgeInvalid;
  if (timestamps < OpcUa_TimestampsToReturn_Source || timestamps > OpcUa_TimestampsToReturn_Neither)
    return OpcUa_BadTimestampsToReturnInvalid;
  if (nodesToRead.length() == 0) return OpcUa_BadNothingToDo;
  results.create(nodesToRead.length());
  diagnosticInfos.clear();
  for (OpcUa_UInt32 i = 0; i < nodesToRead.length(); ++i) readOne(nodesToRead[i], timestamps, results[i]);
  return OpcUa_Good;
}

void ServerManager::serviceRead(Session*, const OpcUa_ReadRequest& req, OpcUa_ReadResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.MaxAge < 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadMaxAgeInvalid;
    return;
  }
  if (req.TimestampsToReturn < OpcUa_TimestampsToReturn_Source ||
      req.TimestampsToReturn > OpcUa_TimestampsToReturn_Neither) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTimestampsToReturnInvalid;
    return;
  }
  if (req.NoOfNodesToRead <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRead) > m_config->getLimits().maxNodesPerRead) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfNodesToRead;
  resp.Results = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, req.NoOfNodesToRead));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRead; ++i) readOne(req.NodesToRead[i], req.TimestampsToReturn, resp.Results[i]);
}

// ---------------------------------------------------------------- Browse
void ServerManager::browseOne(Session* session, const OpcUa_BrowseDescription& d, OpcUa_UInt32 maxRefs,
                              OpcUa_BrowseResult& out) {
  UaNodeId nodeId(d.NodeId);
  if (!m_store.exists(nodeId)) {
    out.StatusCode = OpcUa_BadNodeIdUnknown;
    return;
  }
  if (d.BrowseDirection < OpcUa_BrowseDirection_Forward || d.BrowseDirection > OpcUa_BrowseDirection_Both) {
    out.StatusCode = OpcUa_BadBrowseDirectionInvalid;
    return;
  }
  UaNodeId refType(d.ReferenceTypeId);
  if (!refType.isNull()) {
    NodeAttributes t;
    if (!m_store.getNode(refType, t) || t.nodeClass != OpcUa_NodeClass_ReferenceType) {
      out.StatusCode = OpcUa_BadReferenceTypeIdInvalid;
      return;
    }
  }
  std::vector<UaAddressSpace::Reference> matches;
  for (const UaAddressSpace::Reference& r : m_store.references(nodeId)) {
    if (d.BrowseDirection == OpcUa_BrowseDirection_Forward && !r.isForward) continue;
    if (d.BrowseDirection == OpcUa_BrowseDirection_Inverse && r.isForward) continue;
    if (!refType.isNull() && !(r.referenceTypeId == refType ||
                               (d.IncludeSubtypes && m_store.isSubtypeOf(r.referenceTypeId, refType))))
      continue;
    if (d.NodeClassMask != 0) {
      NodeAttributes t;
      if (!m_store.getNode(r.targetId, t) || !(d.NodeClassMask & static_cast<OpcUa_UInt32>(t.nodeClass))) continue;
    }
    matches.push_back(r);
  }
  std::size_t n = matches.size();
  if (maxRefs && n > maxRefs) n = maxRefs;
  out.NoOfReferences = static_cast<OpcUa_Int32>(n);
  out.References = n ? static_cast<OpcUa_ReferenceDescription*>(
                           OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(OpcUa_ReferenceDescription))))
                     : nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    OpcUa_ReferenceDescription& rd = out.References[i];
    OpcUa_ReferenceDescription_Initialize(&rd);
    const UaAddressSpace::Reference& r = matches[i];
    if (d.ResultMask & OpcUa_BrowseResultMask_ReferenceTypeId) r.referenceTypeId.copyTo(&rd.ReferenceTypeId);
    if (d.ResultMask & OpcUa_BrowseResultMask_IsForward) rd.IsForward = r.isForward;
    r.targetId.copyTo(&rd.NodeId.NodeId);
    NodeAttributes t;
    if (m_store.getNode(r.targetId, t)) {
      if (d.ResultMask & OpcUa_BrowseResultMask_NodeClass) rd.NodeClass = t.nodeClass;
      if (d.ResultMask & OpcUa_BrowseResultMask_BrowseName) t.browseName.copyTo(&rd.BrowseName);
      if (d.ResultMask & OpcUa_BrowseResultMask_DisplayName) t.displayName.copyTo(&rd.DisplayName);
      if ((d.ResultMask & OpcUa_BrowseResultMask_TypeDefinition) &&
          (t.nodeClass == OpcUa_NodeClass_Object || t.nodeClass == OpcUa_NodeClass_Variable))
        m_store.typeDefinition(r.targetId).copyTo(&rd.TypeDefinition.NodeId);
    }
  }
  out.StatusCode = OpcUa_Good;
  if (n == matches.size()) return;

  // More than the client takes at once: keep the rest behind a continuation point.
  std::lock_guard<std::mutex> g(m_lock);
  SessionEntry* entry = nullptr;
  for (auto& [token, e] : m_sessions)
    if (e->session == session) entry = e;
  if (!entry) return;
  if (entry->continuationPoints.size() >= m_config->getLimits().maxBrowseContinuationPoints) {
    out.StatusCode = OpcUa_BadNoContinuationPoints;
    return;
  }
  OpcUa_Byte id[16];
  if (RAND_bytes(id, sizeof(id)) != 1) {
    out.StatusCode = OpcUa_BadInternalError;
    return;
  }
  std::string key(reinterpret_cast<char*>(id), sizeof(id));
  SessionEntry::Pending& p = entry->continuationPoints[key];
  p.refs.assign(matches.begin() + static_cast<std::ptrdiff_t>(n), matches.end());
  OpcUa_BrowseDescription_Initialize(&p.description);
  OpcUa_EncodeableObject_CopyTo(&OpcUa_BrowseDescription_EncodeableType, &d, &p.description);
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
          pending.description = it->second.description;  // takes ownership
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
    if (req.ReleaseContinuationPoints) {
      OpcUa_BrowseDescription_Clear(&pending.description);
      out.StatusCode = OpcUa_Good;
      continue;
    }
    // Browse the rest again from the kept references.
    std::size_t n = pending.refs.size();
    if (pending.maxRefs && n > pending.maxRefs) n = pending.maxRefs;
    out.NoOfReferences = static_cast<OpcUa_Int32>(n);
    out.References = n ? static_cast<OpcUa_ReferenceDescription*>(
                             OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(OpcUa_ReferenceDescription))))
                       : nullptr;
    const OpcUa_BrowseDescription& d = pending.description;
    for (std::size_t k = 0; k < n; ++k) {
      OpcUa_ReferenceDescription& rd = out.References[k];
      OpcUa_ReferenceDescription_Initialize(&rd);
      const UaAddressSpace::Reference& r = pending.refs[k];
      if (d.ResultMask & OpcUa_BrowseResultMask_ReferenceTypeId) r.referenceTypeId.copyTo(&rd.ReferenceTypeId);
      if (d.ResultMask & OpcUa_BrowseResultMask_IsForward) rd.IsForward = r.isForward;
      r.targetId.copyTo(&rd.NodeId.NodeId);
      NodeAttributes t;
      if (m_store.getNode(r.targetId, t)) {
        if (d.ResultMask & OpcUa_BrowseResultMask_NodeClass) rd.NodeClass = t.nodeClass;
        if (d.ResultMask & OpcUa_BrowseResultMask_BrowseName) t.browseName.copyTo(&rd.BrowseName);
        if (d.ResultMask & OpcUa_BrowseResultMask_DisplayName) t.displayName.copyTo(&rd.DisplayName);
        if ((d.ResultMask & OpcUa_BrowseResultMask_TypeDefinition) &&
            (t.nodeClass == OpcUa_NodeClass_Object || t.nodeClass == OpcUa_NodeClass_Variable))
          m_store.typeDefinition(r.targetId).copyTo(&rd.TypeDefinition.NodeId);
      }
    }
    out.StatusCode = OpcUa_Good;
    if (n < pending.refs.size()) {
      OpcUa_Byte id[16];
      RAND_bytes(id, sizeof(id));
      std::string newKey(reinterpret_cast<char*>(id), sizeof(id));
      std::lock_guard<std::mutex> g(m_lock);
      for (auto& [token, e] : m_sessions) {
        if (e->session != session) continue;
        SessionEntry::Pending& p = e->continuationPoints[newKey];
        p.refs.assign(pending.refs.begin() + static_cast<std::ptrdiff_t>(n), pending.refs.end());
        p.description = pending.description;  // hands ownership on
        p.maxRefs = pending.maxRefs;
        OpcUa_BrowseDescription_Initialize(&pending.description);
        OpcUa_ByteString_SetCopy(&out.ContinuationPoint, id, sizeof(id));
      }
    }
    OpcUa_BrowseDescription_Clear(&pending.description);
  }
}
