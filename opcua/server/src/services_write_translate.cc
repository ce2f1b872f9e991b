// Write, TranslateBrowsePathsToNodeIds, RegisterNodes and UnregisterNodes.
#include <algorithm>

#include "server_internal.h"

namespace {

void responseHeader(OpcUa_ResponseHeader& h, const OpcUa_RequestHeader& req, OpcUa_StatusCode result = OpcUa_Good) {
  h.RequestHandle = req.RequestHandle;
  h.Timestamp = OpcUa_DateTime_UtcNow();
  h.ServiceResult = result;
}

// True when the value has the shape the value rank allows.
bool rankMatches(const UaVariant& v, OpcUa_Int32 valueRank, const UaUInt32Array& dims) {
  OpcUa_Int32 n = v.isScalar() ? -1 : (v.isArray() ? 1 : 0);
  if (v.isMatrix()) {
    UaUInt32Array d;
    v.arrayDimensions(d);
    n = static_cast<OpcUa_Int32>(d.length());
  }
  bool shape;
  switch (valueRank) {
    case OpcUa_ValueRanks_Any: shape = true; break;
    case OpcUa_ValueRanks_ScalarOrOneDimension: shape = n == -1 || n == 1; break;
    case OpcUa_ValueRanks_Scalar: shape = n == -1; break;
    case OpcUa_ValueRanks_OneOrMoreDimensions: shape = n >= 1; break;
    default: shape = n == valueRank; break;
  }
  if (!shape) return false;
  // Fixed lengths (non-zero array dimensions) bound one-dimensional arrays.
  if (n == 1 && dims.length() == 1 && dims[0] != 0 && static_cast<OpcUa_UInt32>(v.arraySize()) > dims[0]) return false;
  return true;
}

// True when the written value fits the variable's data type.
bool typeMatches(NodeManagerRoot* root, const UaVariant& v, const UaNodeId& dataType) {
  if (dataType.isNull() || dataType == UaNodeId(OpcUaId_BaseDataType, 0)) return true;
  if (root->isOfType(v, dataType)) return true;
  // Enumerations are written as Int32; ByteString and Byte[] are interchangeable for ByteString variables.
  if (v.type() == OpcUaType_Int32 && root->isSubtypeOf(dataType, UaNodeId(OpcUaId_Enumeration, 0))) return true;
  if (v.type() == OpcUaType_ByteString && root->isSubtypeOf(dataType, UaNodeId(OpcUaId_ByteString, 0))) return true;
  // A null value is allowed when it carries a bad status only; the caller checks that.
  return false;
}

}  // namespace

OpcUa_StatusCode ServerManager::writeOne(Session* session, const OpcUa_WriteValue& wv) {
  NodeManager* nm = m_root->getNodeManagerByNamespace(UaNodeId(wv.NodeId).namespaceIndex());
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  UaNode* node = ua ? ua->getNode(UaNodeId(wv.NodeId)) : nullptr;
  if (!node) return OpcUa_BadNodeIdUnknown;
  NodeAccessInfo* defaults = ua->getDefaultPermissions();
  struct Release {
    UaNode* n;
    NodeAccessInfo* d;
    ~Release() {
      n->releaseReference();
      if (d) d->releaseReference();
    }
  } release{node, defaults};
  if (session && node->isBrowseable(session, defaults).isBad()) return OpcUa_BadNodeIdUnknown;

  const OpcUa_Int32 attr = static_cast<OpcUa_Int32>(wv.AttributeId);
  const OpcUa_DataValue& dv = wv.Value;
  const bool isValue = attr == OpcUa_Attributes_Value;
  auto* variable = node->nodeClass() == OpcUa_NodeClass_Variable ? static_cast<UaVariable*>(node) : nullptr;
  const bool hasTimestamps = !OpcUa_DateTime_IsNull(&dv.SourceTimestamp) || !OpcUa_DateTime_IsNull(&dv.ServerTimestamp);
  // Time stamps and status codes are written only where the access level allows it.
  if (hasTimestamps && !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_TimestampWrite)))
    return OpcUa_BadWriteNotSupported;
  if (dv.StatusCode != OpcUa_Good && !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_StatusWrite)))
    return OpcUa_BadWriteNotSupported;
  if (attr < static_cast<OpcUa_Int32>(OpcUa_Attributes_NodeId) || attr > static_cast<OpcUa_Int32>(OpcUa_Attributes_AccessLevelEx))
    return OpcUa_BadAttributeIdInvalid;
  const bool hasRange = !OpcUa_String_IsEmpty(&wv.IndexRange);
  if (hasRange && !isValue && attr != OpcUa_Attributes_ArrayDimensions) return OpcUa_BadIndexRangeNoData;

  if (!isValue) {
    if (!node->writeMask()) return OpcUa_BadNotWritable;
    if (node->isAttributeWritable(session, defaults).isBad() || node->userWriteMask(session) == 0)
      return OpcUa_BadUserAccessDenied;
    if (hasRange) return OpcUa_BadWriteNotSupported;
    UaDataValue copy(dv);
    return node->setAttributeValue(session, attr, copy, defaults, OpcUa_True).statusCode();
  }

  if (!variable) {
    // The Value of a variable type is an attribute under the write mask.
    if (node->nodeClass() != OpcUa_NodeClass_VariableType) return OpcUa_BadAttributeIdInvalid;
    if (!(node->writeMask() & OpcUa_WriteMask_ValueForVariableType)) return OpcUa_BadNotWritable;
    return OpcUa_BadWriteNotSupported;
  }
  if (!(variable->accessLevel() & OpcUa_AccessLevels_CurrentWrite)) return OpcUa_BadNotWritable;
  SessionUserContextBase* user = session ? session->getUserContext() : nullptr;
  NodeAccessInfo* own = node->getAccessInfo();
  bool checkPermissions = user || own;
  if (user) user->releaseReference();
  if (own) own->releaseReference();
  if (checkPermissions ? node->isWritable(session, defaults).isBad()
                       : !(variable->userAccessLevel(session) & OpcUa_AccessLevels_CurrentWrite))
    return OpcUa_BadUserAccessDenied;

  UaVariant value(dv.Value);
  if (hasRange) {
    UaNumericRange range;
    if (!range.setNumericRange(UaString(&wv.IndexRange))) return OpcUa_BadIndexRangeInvalid;
    UaVariant current = variable->value(session).variant();
    if (current.isEmpty() || current.isScalar()) {
      // Strings and byte strings take a range too; other scalars have no elements.
      if (current.type() != OpcUaType_String && current.type() != OpcUaType_ByteString) return OpcUa_BadIndexRangeNoData;
    }
    if (value.type() != current.type()) return OpcUa_BadTypeMismatch;
    OpcUa_StatusCode s = current.applyIndexRange(range, value);
    if (OpcUa_IsBad(s)) return s;
    value = current;
  } else if (!value.isEmpty() || OpcUa_IsGood(dv.StatusCode)) {
    UaUInt32Array dims;
    variable->arrayDimensions(dims);
    if (value.isEmpty() || !typeMatches(m_root.get(), value, variable->dataType())) return OpcUa_BadTypeMismatch;
    if (!rankMatches(value, variable->valueRank(), dims)) return OpcUa_BadTypeMismatch;
  }
  UaDateTime now = UaDateTime::now();
  UaDataValue toWrite;
  toWrite.setDataValue(value, dv.StatusCode, OpcUa_DateTime_IsNull(&dv.SourceTimestamp) ? static_cast<OpcUa_DateTime>(now) : dv.SourceTimestamp,
                       now);
  toWrite.setSourcePicoseconds(dv.SourcePicoseconds);
  OpcUa_Byte handling = variable->valueHandling();
  if ((handling & UaVariable_Value_CacheIsSource) && !(handling & UaVariable_Value_CacheIsUpdatedOnRequest))
    return variable->setValue(session, toWrite, OpcUa_False).statusCode();
  // Values with another source go through the node manager's synchronous write.
  UaPointerArray<UaVariable> vars;
  vars.create(1);
  vars[0] = variable;
  OpcUa_DataValue raw;
  OpcUa_DataValue_Initialize(&raw);
  toWrite.copyTo(&raw);
  UaPointerArray<OpcUa_DataValue> values;
  values.create(1);
  values[0] = &raw;
  UaStatusCodeArray results;
  UaStatus s = ua->writeValues(vars, values, results);
  OpcUa_DataValue_Clear(&raw);
  if (s.isBad()) return s.statusCode();
  OpcUa_StatusCode r = results.length() ? results[0] : OpcUa_BadInternalError;
  if (OpcUa_IsGood(r) && (handling & UaVariable_Value_Cache)) variable->setValue(nullptr, toWrite, OpcUa_False);
  return r;
}

void ServerManager::serviceWrite(Session* session, const OpcUa_WriteRequest& req, OpcUa_WriteResponse& resp) {
  responseHeader(resp.ResponseHeader, req.RequestHeader);
  if (req.NoOfNodesToWrite <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToWrite) > m_config->getLimits().maxNodesPerRead) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfNodesToWrite;
  resp.Results = static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, req.NoOfNodesToWrite));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToWrite; ++i) resp.Results[i] = writeOne(session, req.NodesToWrite[i]);
}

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
