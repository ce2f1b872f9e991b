// Historical access: HistoryRead (raw, modified, processed and at-time values) and HistoryUpdate
// (insert, replace and update of values) through the history managers of the
// nodes, and the continuation points of HistoryRead.
#include <openssl/rand.h>

#include <string>

#include "historyaggregates_internal.h"
#include "server_internal.h"
#include "servicetable_internal.h"

// ---------------------------------------------------------------- handle and base
HistoryVariableHandle::~HistoryVariableHandle() {
  if (m_pNode) m_pNode->releaseReference();
}

void HistoryVariableHandle::setNode(UaNode* node) {
  if (node) node->addReference();
  if (m_pNode) m_pNode->releaseReference();
  m_pNode = node;
}

UaStatus HistoryManagerBase::historyReadRawModified(const ServiceContext& serviceContext,
                                                    HistoryVariableHandle* pVariableHandle,
                                                    HistoryReadCPUserDataBase*& continuationPoint,
                                                    OpcUa_TimestampsToReturn timestampsToReturn,
                                                    const OpcUa_ReadRawModifiedDetails& details,
                                                    OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) {
  OpcUa_DateTime start = details.StartTime, end = details.EndTime;
  if (details.IsReadModified)
    return readModified(serviceContext, pVariableHandle, continuationPoint, timestampsToReturn,
                        details.NumValuesPerNode, start, end, pReadValueId, values);
  return readRaw(serviceContext, pVariableHandle, continuationPoint, timestampsToReturn, details.NumValuesPerNode,
                 start, end, details.ReturnBounds, pReadValueId, values);
}

UaStatus HistoryManagerBase::historyUpdateData(const ServiceContext& serviceContext,
                                               HistoryVariableHandle* pVariableHandle,
                                               OpcUa_PerformUpdateType performUpdateType,
                                               OpcUa_Boolean isStructureUpdate, const UaDataValues& updateValues,
                                               UaStatusCodeArray& operationResults,
                                               UaDiagnosticInfos& operationDiagnosticInfos) {
  return updateData(serviceContext, pVariableHandle, performUpdateType, isStructureUpdate, updateValues,
                    operationResults, operationDiagnosticInfos);
}

UaStatus HistoryManagerBase::readRaw(const ServiceContext&, HistoryVariableHandle*, HistoryReadCPUserDataBase*&,
                                     OpcUa_TimestampsToReturn, OpcUa_UInt32, OpcUa_DateTime&, OpcUa_DateTime&,
                                     OpcUa_Boolean, OpcUa_HistoryReadValueId*, UaDataValues&) {
  return OpcUa_BadHistoryOperationUnsupported;
}

UaStatus HistoryManagerBase::readModified(const ServiceContext&, HistoryVariableHandle*, HistoryReadCPUserDataBase*&,
                                          OpcUa_TimestampsToReturn, OpcUa_UInt32, OpcUa_DateTime&, OpcUa_DateTime&,
                                          OpcUa_HistoryReadValueId*, UaDataValues&) {
  return OpcUa_BadHistoryOperationUnsupported;
}

UaStatus HistoryManagerBase::updateData(const ServiceContext&, HistoryVariableHandle*, OpcUa_PerformUpdateType,
                                        OpcUa_Boolean, const UaDataValues&, UaStatusCodeArray&, UaDiagnosticInfos&) {
  return OpcUa_BadHistoryOperationUnsupported;
}

// ---------------------------------------------------------------- helpers
namespace {

// The decoded body of an extension object when it is of the given type.
template <typename T>
const T* bodyOf(const OpcUa_ExtensionObject& e, const OpcUa_EncodeableType& type) {
  if (e.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || e.Body.EncodeableObject.Type != &type)
    return nullptr;
  return static_cast<const T*>(e.Body.EncodeableObject.Object);
}

// What a history service found for one node: the node with its history
// manager in a handle, or the status that answers the node.
struct HistoryTarget {
  HistoryVariableHandle* handle = nullptr;  // one reference
  OpcUa_StatusCode status = OpcUa_Good;
  ~HistoryTarget() {
    if (handle) handle->releaseReference();
  }
};

// Read, or an update of the given kind.
enum class HistoryAccess { Read, Insert, Replace, Update, Remove };

void findHistoryTarget(NodeManagerRoot* root, Session* session, const UaNodeId& nodeId, HistoryAccess access,
                       HistoryTarget& out) {
  NodeManager* nm = root ? root->getNodeManagerByNamespace(nodeId.namespaceIndex()) : nullptr;
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  UaNode* node = ua ? ua->getNode(nodeId) : nullptr;
  if (!node) {
    out.status = OpcUa_BadNodeIdUnknown;
    return;
  }
  NodeAccessInfo* defaults = ua->getDefaultPermissions();
  OpcUa_StatusCode status = OpcUa_Good;
  if (node->isBrowseable(session, defaults).isBad()) {
    status = OpcUa_BadNodeIdUnknown;
  } else if (node->nodeClass() != OpcUa_NodeClass_Variable) {
    status = OpcUa_BadHistoryOperationUnsupported;
  } else {
    OpcUa_Byte level = static_cast<UaVariable*>(node)->accessLevel();
    if (access == HistoryAccess::Read) {
      if (!(level & OpcUa_AccessLevels_HistoryRead))
        status = OpcUa_BadNotReadable;
      else if (node->isHistoryReadable(session, defaults).isBad())
        status = OpcUa_BadUserAccessDenied;
    } else {
      // Insert adds values, Replace changes existing ones, Update does either.
      OpcUa_UInt32 permission = access == HistoryAccess::Insert    ? UaPermissionType_InsertHistory
                                : access == HistoryAccess::Replace ? UaPermissionType_ModifyHistory
                                : access == HistoryAccess::Update
                                    ? UaPermissionType_InsertHistory | UaPermissionType_ModifyHistory
                                    : UaPermissionType_DeleteHistory;
      if (!(level & OpcUa_AccessLevels_HistoryWrite))
        status = OpcUa_BadNotWritable;
      else if (node->hasAccess(session, permission, defaults).isBad())
        status = OpcUa_BadUserAccessDenied;
    }
  }
  if (defaults) defaults->releaseReference();
  HistoryManager* manager = status == OpcUa_Good ? ua->getHistoryManager(node) : nullptr;
  if (status == OpcUa_Good && !manager) status = OpcUa_BadHistoryOperationUnsupported;
  if (status != OpcUa_Good) {
    node->releaseReference();
    out.status = status;
    return;
  }
  out.handle = new HistoryVariableHandle;  // its first reference is the caller's
  out.handle->m_pHistoryManager = manager;
  out.handle->m_nodeId = nodeId;
  out.handle->setNode(node);
  node->releaseReference();
}

// Time stamps as the request asks for them; a value of Bad status carries no
// value (a store of fixed-size records keeps bytes for it all the same).
void applyTimestamps(OpcUa_TimestampsToReturn timestamps, UaDataValues& values) {
  for (OpcUa_UInt32 i = 0; i < values.length(); ++i) {
    OpcUa_DataValue& v = values[i];
    if (OpcUa_IsBad(v.StatusCode)) OpcUa_Variant_Clear(&v.Value);
    if (timestamps == OpcUa_TimestampsToReturn_Source || timestamps == OpcUa_TimestampsToReturn_Neither) {
      OpcUa_DateTime_Initialize(&v.ServerTimestamp);
      v.ServerPicoseconds = 0;
    }
    if (timestamps == OpcUa_TimestampsToReturn_Server || timestamps == OpcUa_TimestampsToReturn_Neither) {
      OpcUa_DateTime_Initialize(&v.SourceTimestamp);
      v.SourcePicoseconds = 0;
    }
  }
}

// What a processed read asks of one node: the aggregate it names (when
// offered), valid times and configuration, source time stamps. Each node
// has its aggregate: a node past the list, and every node of a list that
// names more aggregates than nodes, is refused.
OpcUa_StatusCode checkProcessedRead(const OpcUa_ReadProcessedDetails& details, OpcUa_Int32 index, OpcUa_Int32 nodeCount,
                                    OpcUa_TimestampsToReturn timestamps, UaNodeId& aggregateId) {
  if (index >= details.NoOfAggregateType || details.NoOfAggregateType > nodeCount)
    return OpcUa_BadAggregateListMismatch;
  aggregateId = UaNodeId(details.AggregateType[index]);
  HistoryAggregates::Function function;
  if (!HistoryAggregates::functionOf(aggregateId, function)) return OpcUa_BadAggregateNotSupported;
  // Aggregates are computed over source time stamps.
  if (timestamps == OpcUa_TimestampsToReturn_Server) return OpcUa_BadTimestampsToReturnInvalid;
  const OpcUa_AggregateConfiguration& c = details.AggregateConfiguration;
  if (!c.UseServerCapabilitiesDefaults && (c.PercentDataBad > 100 || c.PercentDataGood > 100))
    return OpcUa_BadAggregateConfigurationRejected;
  return OpcUa_Good;
}

// A node of any namespace, with one reference for the caller.
UaNode* referencedNode(NodeManagerRoot* root, const UaNodeId& id) {
  NodeManager* nm = root ? root->getNodeManagerByNamespace(id.namespaceIndex()) : nullptr;
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  return ua ? ua->getNode(id) : nullptr;
}

// The forward target of `parent` with that reference type and browse name (referenced), or null.
UaNode* childNamed(NodeManagerRoot* root, UaNode* parent, OpcUa_UInt32 referenceType, const char* name) {
  for (const UaReference& r : parent->forwardReferences()) {
    if (r.referenceTypeId() != UaNodeId(referenceType, 0)) continue;
    UaNode* child = referencedNode(root, r.targetNodeId());
    if (!child) continue;
    if (UaString(child->browseName().name()) == UaString(name)) return child;
    child->releaseReference();
  }
  return nullptr;
}

// The value of a property as a number (false when it has none).
bool propertyNumber(NodeManagerRoot* root, UaNode* parent, const char* name, OpcUa_Double& number) {
  UaNode* node = childNamed(root, parent, OpcUaId_HasProperty, name);
  bool found = false;
  if (node && node->nodeClass() == OpcUa_NodeClass_Variable) {
    UaDataValue v = static_cast<UaVariable*>(node)->value(nullptr);
    found = !OpcUa_IsBad(v.statusCode()) && v.variant().toDouble(number) == OpcUa_Good;
  }
  if (node) node->releaseReference();
  return found;
}

// The interpolation and aggregate defaults of a variable: its historical
// configuration (HasHistoricalConfiguration) when it has one, the server's
// defaults otherwise.
HistoryAggregateSettings historySettings(NodeManagerRoot* root, UaNode* variable) {
  HistoryAggregateSettings settings;
  if (!variable) return settings;
  for (const UaReference& r : variable->forwardReferences()) {
    if (r.referenceTypeId() != UaNodeId(OpcUaId_HasHistoricalConfiguration, 0)) continue;
    UaNode* config = referencedNode(root, r.targetNodeId());
    if (!config) continue;
    OpcUa_Double n = 0;
    if (propertyNumber(root, config, "Stepped", n)) settings.stepped = n != 0;
    if (UaNode* aggregate = childNamed(root, config, OpcUaId_HasComponent, "AggregateConfiguration")) {
      if (propertyNumber(root, aggregate, "TreatUncertainAsBad", n)) settings.treatUncertainAsBad = n != 0;
      if (propertyNumber(root, aggregate, "PercentDataBad", n) && n >= 0 && n <= 100)
        settings.percentDataBad = static_cast<OpcUa_Byte>(n);
      if (propertyNumber(root, aggregate, "PercentDataGood", n) && n >= 0 && n <= 100)
        settings.percentDataGood = static_cast<OpcUa_Byte>(n);
      if (propertyNumber(root, aggregate, "UseSlopedExtrapolation", n)) settings.useSlopedExtrapolation = n != 0;
      aggregate->releaseReference();
    }
    config->releaseReference();
    break;
  }
  return settings;
}

}  // namespace

// ---------------------------------------------------------------- continuation points
bool ServerManager::keepHistoryContinuationPoint(Session* session, HistoryReadCPUserDataBase* data,
                                                 OpcUa_ByteString& key, OpcUa_UInt64& firstOfAnswer) {
  OpcUa_Byte id[16];
  HistoryReadCPUserDataBase* replaced = nullptr;
  bool kept = false;
  if (RAND_bytes(id, sizeof(id)) == 1) {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [token, e] : m_sessions) {
      if (e->session != session) continue;
      OpcUa_UInt32 limit = m_config->getLimits().maxHistoryContinuationPoints;
      if (limit == 0) break;
      if (e->historyContinuationPoints.size() >= limit) {
        // The session holds the most allowed: the oldest one makes room,
        // unless it goes out in the same answer (the client would get a
        // continuation point that is gone already).
        auto oldest = e->historyContinuationPoints.begin();
        for (auto it = e->historyContinuationPoints.begin(); it != e->historyContinuationPoints.end(); ++it)
          if (it->second.sequence < oldest->second.sequence) oldest = it;
        if (firstOfAnswer && oldest->second.sequence >= firstOfAnswer) break;
        replaced = oldest->second.data;
        e->historyContinuationPoints.erase(oldest);
      }
      SessionEntry::HistoryPoint& p =
          e->historyContinuationPoints[std::string(reinterpret_cast<char*>(id), sizeof(id))];
      p.data = data;
      p.sequence = e->nextHistorySequence++;
      if (!firstOfAnswer) firstOfAnswer = p.sequence;
      kept = true;
    }
  }
  delete replaced;  // outside the lock: it may hold server code's resources
  if (!kept) {
    delete data;
    return false;
  }
  OpcUa_ByteString_SetCopy(&key, id, sizeof(id));
  return true;
}

HistoryReadCPUserDataBase* ServerManager::takeHistoryContinuationPoint(Session* session, const OpcUa_ByteString& key) {
  if (!key.Data || key.Length <= 0) return nullptr;
  std::string k(reinterpret_cast<const char*>(key.Data), static_cast<std::size_t>(key.Length));
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& [token, e] : m_sessions) {
    if (e->session != session) continue;
    auto it = e->historyContinuationPoints.find(k);
    if (it == e->historyContinuationPoints.end()) return nullptr;
    HistoryReadCPUserDataBase* data = it->second.data;
    e->historyContinuationPoints.erase(it);
    return data;
  }
  return nullptr;
}

// ---------------------------------------------------------------- HistoryRead
void ServerManager::serviceHistoryRead(const ServiceCall& call, const OpcUa_HistoryReadRequest& req,
                                       OpcUa_HistoryReadResponse& resp) {
  Session* session = call.session();
  if (req.NoOfNodesToRead <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRead) > m_config->getLimits().maxNodesPerHistoryRead) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  if (req.TimestampsToReturn < OpcUa_TimestampsToReturn_Source ||
      req.TimestampsToReturn > OpcUa_TimestampsToReturn_Neither) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTimestampsToReturnInvalid;
    return;
  }
  const OpcUa_ReadRawModifiedDetails* details =
      bodyOf<OpcUa_ReadRawModifiedDetails>(req.HistoryReadDetails, OpcUa_ReadRawModifiedDetails_EncodeableType);
  const OpcUa_ReadProcessedDetails* processed =
      bodyOf<OpcUa_ReadProcessedDetails>(req.HistoryReadDetails, OpcUa_ReadProcessedDetails_EncodeableType);
  const OpcUa_ReadAtTimeDetails* atTime =
      bodyOf<OpcUa_ReadAtTimeDetails>(req.HistoryReadDetails, OpcUa_ReadAtTimeDetails_EncodeableType);
  bool knownDetails = details || processed || atTime ||
                      bodyOf<OpcUa_ReadEventDetails>(req.HistoryReadDetails, OpcUa_ReadEventDetails_EncodeableType);
  if (!req.ReleaseContinuationPoints && !knownDetails) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadHistoryOperationInvalid;
    return;
  }
  // Raw reads return both time stamps unless asked otherwise; Neither is not a history answer.
  if (!req.ReleaseContinuationPoints && req.TimestampsToReturn == OpcUa_TimestampsToReturn_Neither) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTimestampsToReturnInvalid;
    return;
  }

  // The answer goes out in one message: once it outgrows what the client
  // takes, reading stops rather than building an answer that can never be
  // sent (up to 10000 values for each of many nodes).
  UaServerServices::AnswerSize answerSize(call);
  resp.NoOfResults = req.NoOfNodesToRead;
  resp.Results = static_cast<OpcUa_HistoryReadResult*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_HistoryReadResult)) * static_cast<OpcUa_UInt32>(req.NoOfNodesToRead)));
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRead; ++i) OpcUa_HistoryReadResult_Initialize(&resp.Results[i]);
  ServiceContext ctx = call.context();
  OpcUa_UInt64 firstContinuationPoint = 0;  // the first kept for this answer
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRead; ++i) {
    if (i > 0 && !answerSize.add(&OpcUa_HistoryReadResult_EncodeableType, &resp.Results[i - 1])) {
      refuseHistoryAnswer(session, resp);
      return;
    }
    OpcUa_HistoryReadResult& out = resp.Results[i];
    OpcUa_HistoryReadValueId& item = req.NodesToRead[i];
    HistoryReadCPUserDataBase* cp = nullptr;
    bool continued = item.ContinuationPoint.Data && item.ContinuationPoint.Length > 0;
    if (continued) {
      cp = takeHistoryContinuationPoint(session, item.ContinuationPoint);
      if (!cp) {
        out.StatusCode = OpcUa_BadContinuationPointInvalid;
        continue;
      }
      if (req.ReleaseContinuationPoints) {
        delete cp;
        out.StatusCode = OpcUa_Good;
        continue;
      }
    } else if (req.ReleaseContinuationPoints) {
      out.StatusCode = OpcUa_Good;  // nothing to release
      continue;
    }
    if (!details && !processed && !atTime) {
      delete cp;
      out.StatusCode = OpcUa_BadHistoryOperationUnsupported;
      continue;
    }
    UaNodeId nodeId(item.NodeId);
    HistoryReadCPUserDataBase::TransactionType kind = processed ? HistoryReadCPUserDataBase::TransactionReadProcessed
                                                      : atTime  ? HistoryReadCPUserDataBase::TransactionReadAtTime
                                                      : details->IsReadModified
                                                          ? HistoryReadCPUserDataBase::TransactionReadModified
                                                          : HistoryReadCPUserDataBase::TransactionReadRaw;
    if (cp && (cp->nodeId() != nodeId || cp->transactionType() != kind)) {
      delete cp;
      out.StatusCode = OpcUa_BadContinuationPointInvalid;
      continue;
    }
    OpcUa_StatusCode refused = OpcUa_Good;
    UaNodeId aggregateId;
    if (OpcUa_String_StrLen(&item.IndexRange) > 0)
      refused = OpcUa_BadIndexRangeInvalid;
    else if (item.DataEncoding.Name.Length > 0 || item.DataEncoding.NamespaceIndex != 0)
      refused = OpcUa_BadDataEncodingInvalid;
    else if (processed)
      refused = checkProcessedRead(*processed, i, req.NoOfNodesToRead, req.TimestampsToReturn, aggregateId);
    else if (atTime && req.TimestampsToReturn == OpcUa_TimestampsToReturn_Server)
      refused = OpcUa_BadTimestampNotSupported;  // at-time values carry the requested times
    if (refused != OpcUa_Good) {
      delete cp;
      out.StatusCode = refused;
      continue;
    }
    HistoryTarget target;
    findHistoryTarget(m_root.get(), session, nodeId, HistoryAccess::Read, target);
    if (!target.handle) {
      delete cp;
      out.StatusCode = target.status;
      continue;
    }
    UaDataValues values;
    UaStatus s;
    HistoryManager* manager = target.handle->m_pHistoryManager;
    if (processed || atTime) {
      HistoryAggregateSettings settings = historySettings(m_root.get(), target.handle->pNode());
      if (processed && !processed->AggregateConfiguration.UseServerCapabilitiesDefaults) {
        const OpcUa_AggregateConfiguration& c = processed->AggregateConfiguration;
        settings.treatUncertainAsBad = c.TreatUncertainAsBad;
        settings.percentDataBad = c.PercentDataBad;
        settings.percentDataGood = c.PercentDataGood;
        settings.useSlopedExtrapolation = c.UseSlopedExtrapolation;
      }
      s = processed ? manager->historyReadProcessed(ctx, target.handle, cp, req.TimestampsToReturn, *processed,
                                                    aggregateId, settings, &item, values)
                    : manager->historyReadAtTime(ctx, target.handle, cp, req.TimestampsToReturn, *atTime, settings,
                                                 &item, values);
    } else {
      s = manager->historyReadRawModified(ctx, target.handle, cp, req.TimestampsToReturn, *details, &item, values);
    }
    out.StatusCode = s.statusCode();
    if (s.isBad()) {
      delete cp;
      continue;
    }
    applyTimestamps(req.TimestampsToReturn, values);
    OpcUa_HistoryData* data = nullptr;
    if (OpcUa_ExtensionObject_CreateFromType(&out.HistoryData, &OpcUa_HistoryData_EncodeableType,
                                             reinterpret_cast<OpcUa_Void**>(&data)) == OpcUa_Good &&
        data) {
      data->NoOfDataValues = static_cast<OpcUa_Int32>(values.length());
      data->DataValues = values.detach();
    }
    if (cp && !keepHistoryContinuationPoint(session, cp, out.ContinuationPoint, firstContinuationPoint))
      out.StatusCode = OpcUa_BadNoContinuationPoints;
  }
  if (!answerSize.add(&OpcUa_HistoryReadResult_EncodeableType, &resp.Results[req.NoOfNodesToRead - 1]))
    refuseHistoryAnswer(session, resp);
}

void ServerManager::refuseHistoryAnswer(Session* session, OpcUa_HistoryReadResponse& resp) {
  // The continuation points made for the answer go with it.
  for (OpcUa_Int32 k = 0; k < resp.NoOfResults; ++k) {
    delete takeHistoryContinuationPoint(session, resp.Results[k].ContinuationPoint);
    OpcUa_HistoryReadResult_Clear(&resp.Results[k]);
  }
  OpcUa_Memory_Free(resp.Results);
  resp.Results = nullptr;
  resp.NoOfResults = 0;
  resp.ResponseHeader.ServiceResult = OpcUa_BadResponseTooLarge;
}

// ---------------------------------------------------------------- HistoryUpdate
void ServerManager::serviceHistoryUpdate(const ServiceCall& call, const OpcUa_HistoryUpdateRequest& req,
                                         OpcUa_HistoryUpdateResponse& resp) {
  Session* session = call.session();
  if (req.NoOfHistoryUpdateDetails <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (static_cast<OpcUa_UInt32>(req.NoOfHistoryUpdateDetails) > m_config->getLimits().maxNodesPerHistoryUpdate) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfHistoryUpdateDetails;
  resp.Results = static_cast<OpcUa_HistoryUpdateResult*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_HistoryUpdateResult)) *
                         static_cast<OpcUa_UInt32>(req.NoOfHistoryUpdateDetails)));
  ServiceContext ctx = call.context();
  for (OpcUa_Int32 i = 0; i < req.NoOfHistoryUpdateDetails; ++i) {
    OpcUa_HistoryUpdateResult& out = resp.Results[i];
    OpcUa_HistoryUpdateResult_Initialize(&out);
    const OpcUa_ExtensionObject& e = req.HistoryUpdateDetails[i];
    const OpcUa_UpdateDataDetails* data = bodyOf<OpcUa_UpdateDataDetails>(e, OpcUa_UpdateDataDetails_EncodeableType);
    const OpcUa_UpdateStructureDataDetails* structure =
        bodyOf<OpcUa_UpdateStructureDataDetails>(e, OpcUa_UpdateStructureDataDetails_EncodeableType);
    if (!data && !structure) {
      out.StatusCode = OpcUa_BadHistoryOperationUnsupported;
      continue;
    }
    // The two detail kinds have the same layout of the fields used here.
    const OpcUa_NodeId& id = data ? data->NodeId : structure->NodeId;
    OpcUa_PerformUpdateType type = data ? data->PerformInsertReplace : structure->PerformInsertReplace;
    OpcUa_Int32 count = data ? data->NoOfUpdateValues : structure->NoOfUpdateValues;
    const OpcUa_DataValue* given = data ? data->UpdateValues : structure->UpdateValues;
    if (type < OpcUa_PerformUpdateType_Insert || type > OpcUa_PerformUpdateType_Remove) {
      out.StatusCode = OpcUa_BadHistoryOperationInvalid;
      continue;
    }
    HistoryAccess access = type == OpcUa_PerformUpdateType_Insert    ? HistoryAccess::Insert
                           : type == OpcUa_PerformUpdateType_Replace ? HistoryAccess::Replace
                           : type == OpcUa_PerformUpdateType_Update  ? HistoryAccess::Update
                                                                     : HistoryAccess::Remove;
    HistoryTarget target;
    findHistoryTarget(m_root.get(), session, UaNodeId(id), access, target);
    if (!target.handle) {
      out.StatusCode = target.status;
      continue;
    }
    UaDataValues values;
    values.attachCopy(count, given);
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus s = target.handle->m_pHistoryManager->historyUpdateData(ctx, target.handle, type, structure != nullptr,
                                                                     values, results, diagnostics);
    out.StatusCode = s.statusCode();
    if (s.isBad()) continue;
    out.NoOfOperationResults = static_cast<OpcUa_Int32>(results.length());
    out.OperationResults = results.detach();
    if (req.RequestHeader.ReturnDiagnostics && diagnostics.length()) {
      out.NoOfDiagnosticInfos = static_cast<OpcUa_Int32>(diagnostics.length());
      out.DiagnosticInfos = diagnostics.detach();
    }
  }
}
