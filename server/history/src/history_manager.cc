/*
 * Keeps the table of variables whose values are recorded and ties each to a storage adapter and,
 * if it is sampled, to a monitored item. The constructor opens the adapters from the
 * configuration; variables are then registered, and startUp subscribes those with a sampling rate,
 * after which changes reach dataChange and go on to the adapter. readRaw and updateData look a
 * variable up by node id and serve it only once m_active is set. m_registerLock guards the table
 * and is released before monitored items are created or deleted. Teardown goes in the order
 * monitored items, variables, adapters.
 */
#include "server/history/history_manager.h"

#include <vector>

#include "history_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uanode.h"
#include "opcua/server/uasession.h"
#include "server/base/ky_ua_session_internal.h"
#include "server/base/ky_ua_server_access.h"
#include "server/history/history_object.h"
#include "server/history/memory_adapter.h"
#include "server/history/quantix_adapter.h"
#include "server/history/sqlite_adapter.h"
#include "server/platform/os_sync.h"

CKyUaHistoryManager* CKyUaHistoryManager::s_pInstance = nullptr;
int32_t CKyUaHistoryManager::s_instRef = 0;

NodeManagerRoot* HaRunningRoot() {
  CKyUaServerAccess* server = CKyUaServerAccess::Running();
  ServerManager* sm = server ? server->GetServerManager() : nullptr;
  return sm ? sm->getNodeManagerRoot() : NodeManagerRoot::CreateRootNodeManager();
}

// ---------------------------------------------------------------- variable
HistorizedVariable::HistorizedVariable(UaVariable* variable, IHistoryDbAdapter* adapter, uint32_t maxSamples,
                                       uint32_t samplingRate, uint32_t adapterId)
    : m_pVariable(variable),
      m_pAdapter(adapter),
      m_maxSamples(maxSamples ? maxSamples : 2000),
      m_samplingRate(samplingRate),
      m_adapterId(adapterId) {
  // The reference keeps the node alive for as long as this record points at it. The adapter is not
  // owned, so it has to outlive the record.
  if (m_pVariable) m_pVariable->addReference();
}

HistorizedVariable::~HistorizedVariable() {
  if (m_pVariable) m_pVariable->releaseReference();
}

// Swallows the first value it is given, whether that comes from the subscription or is the initial
// value passed on by startUp or addVariableToHistorize_live. Of the values 5, 6, 7 only 6 and 7 go
// to the adapter. updateData calls dataChange_s directly and so does not use up this skip.
void HistorizedVariable::dataChange(const UaDataValue& dataValue, bool) {
  if (!m_firstChangeSeen) {
    m_firstChangeSeen = true;
    return;
  }
  dataChange_s(dataValue, OpcUa_PerformUpdateType_Insert);
}

// The server timestamp is set to the current time on a copy, so the caller's value stays as it
// was. Good means only that BeginInsertValue accepted the value, and the update type has no effect
// here.
OpcUa_StatusCode HistorizedVariable::dataChange_s(const UaDataValue& dataValue, OpcUa_PerformUpdateType) {
  UaDataValue copy(dataValue);
  copy.setServerTimestamp(UaDateTime::now());
  return m_pAdapter->BeginInsertValue(m_adapterHandle, copy, INSERT_MODE_IGNORE_EXISTING) == 0 ? OpcUa_Good : OpcUa_Bad;
}

// ---------------------------------------------------------------- instance
CKyUaHistoryManager* CKyUaHistoryManager::CreateInstance(CKyUaHaConfiguration* configuration) {
  if (InterlockedIncrement(&s_instRef) != 1) return nullptr;
  s_pInstance = new CKyUaHistoryManager(configuration);
  return s_pInstance;
}

CKyUaHistoryManager* CKyUaHistoryManager::GetInstance() {
  // The creator holds the first count, so a result of 2 or more means that the manager exists;
  // from 0 the step is taken back and null returned. Each non-null result needs one
  // ReleaseInstance, and the release that brings the count to 0 deletes the manager.
  if (InterlockedIncrement(&s_instRef) >= 2) return s_pInstance;
  InterlockedDecrement(&s_instRef);
  return nullptr;
}

void CKyUaHistoryManager::ReleaseInstance() {
  if (InterlockedDecrement(&s_instRef) == 0) {
    delete s_pInstance;
    s_pInstance = nullptr;
  }
}

CKyUaHistoryManager::CKyUaHistoryManager(CKyUaHaConfiguration* configuration) : m_configuration(configuration) {
  // A null configuration gives a manager without adapters; otherwise the index runs until
  // GetAdapterConfig returns null. An adapter that cannot be opened is dropped and the loop goes
  // on, so the others still work, and prepareVariable later refuses variables that name an id not
  // in the map.
  for (uint32_t i = 0; configuration && configuration->GetAdapterConfig(i); ++i) {
    const HM_AdapterConfig& record = *configuration->GetAdapterConfig(i);
    IHistoryDbAdapter* adapter = nullptr;
    bool opened = false;
    switch (record.Type) {
      case HISTORY_MODE_SQLITE: {
        HaTraceInfo("CKyUaHistoryManager : Enable SQLite Historizer");
        adapter = new CSQLiteDbAdater(record);
        if (adapter->Initialize(record.StoragePath.empty() ? nullptr : record.StoragePath.c_str()) != 0)
          HaTraceError("CKyUaHistoryManager : Failed to initialize SQLite historizer");
        else
          opened = adapter->OpenDB() == 0 || adapter->CreateDB() == 0;
        break;
      }
      case HISTORY_MODE_QUANTIX:
        HaTraceInfo("CKyUaHistoryManager : Enable Quantix Historizer");
        adapter = new QuantixDbAdapter(record);
        if (adapter->Initialize(nullptr) != 0)
          HaTraceError("CKyUaHistoryManager : Failed to initialize Quantix historizer");
        else
          opened = adapter->CreateDB() == 0;
        break;
      case HISTORY_MODE_VOLATILE:
        HaTraceInfo("CKyUaHistoryManager : Enable Memory Historizer");
        adapter = new CMemoryDbAdapter(record.InsertionQueueSize);
        if (adapter->Initialize(nullptr) != 0)
          HaTraceError("CKyUaHistoryManager : Failed to initialize historizer");
        else
          opened = adapter->CreateDB() == 0;
        break;
      default:
        HaTraceError("CKyUaHistoryManager : Unsupported history adapter chosen (%i)", static_cast<int>(record.Type));
        continue;
    }
    if (!opened) {
      delete adapter;
      continue;
    }
    // The first adapter to open with an id keeps it. With ids 1, 2, 1 the third is opened and then
    // deleted, and the map still points to the first.
    if (m_adapters.count(record.Id)) {
      HaTraceError("CKyUaHistoryManager : Duplicate adapter Id used (%i)", static_cast<int>(record.Id));
      delete adapter;
      continue;
    }
    m_adapters[record.Id] = adapter;
  }
}

CKyUaHistoryManager::~CKyUaHistoryManager() {
  // Variables hold plain pointers to the adapters, so shutDown has to delete them before the
  // adapters go.
  shutDown();
  for (auto& [id, adapter] : m_adapters) delete adapter;
  m_adapters.clear();
}

IHistoryDbAdapter* CKyUaHistoryManager::Adapter(uint32_t adapterId) const {
  auto it = m_adapters.find(adapterId);
  return it == m_adapters.end() ? nullptr : it->second;
}

bool CKyUaHistoryManager::IsHistorized(const UaNodeId& nodeId) {
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  return m_variables.count(nodeId) != 0;
}

void CKyUaHistoryManager::listAtAdapterObject(const UaNodeId& nodeId, uint32_t adapterId, bool add) {
  NodeManagerRoot* root = HaRunningRoot();
  if (add)
    CKyUaHistoryObject::AddNodeReference2HistoryAdapter(root, nodeId, adapterId);
  else
    CKyUaHistoryObject::DeleteNodeReferenceFromHistoryAdapter(root, nodeId, adapterId);
}

// ---------------------------------------------------------------- registration
HistorizedVariable* CKyUaHistoryManager::prepareVariable(UaVariable* node, uint32_t adapterId, uint32_t maxSamples,
                                                         uint32_t samplingRate, bool live) {
  // The caller must hold m_registerLock, since the duplicate check here and the caller's insertion
  // into m_variables have to be one step. The returned record belongs to the caller until it is in
  // the table; live only picks the wording of the error trace.
  if (!node || node->nodeClass() != OpcUa_NodeClass_Variable) return nullptr;
  UaNodeId id = node->nodeId();
  if (m_variables.count(id)) return nullptr;
  auto it = m_adapters.find(adapterId);
  if (it == m_adapters.end()) {
    HaTraceError(
        "CKyUaHistoryManager::addVariableToHistorize failed, history adapter is not available. (Node=%s, "
        "RequestedAdapter=%i)",
        id.toXmlString().toUtf8(), static_cast<int>(adapterId));
    return nullptr;
  }
  if (!it->second) {
    HaTraceError("CKyUaHistoryManager::addVariableToHistorize failed, unexpected error. ");
    return nullptr;
  }
  auto* v = new HistorizedVariable(node, it->second, maxSamples, samplingRate, adapterId);
  // Passes m_maxSamples of the record, not the argument, so that a requested 0 reaches the adapter
  // as 2000.
  int32_t r = it->second->GetHAVarHandle(node, v->m_maxSamples, samplingRate, v->m_adapterHandle);
  if (r != 0) {
    if (live)
      HaTraceError(
          "CKyUaHistoryManager::addVariableToHistorize failed, could not allocata HA handle. (Node=%s, "
          "RequestedAdapter=%i)",
          id.toXmlString().toUtf8(), static_cast<int>(adapterId));
    else
      HaTraceError(
          "CKyUaHistoryManager::addVariableToHistorize failed, could not allocata HA handle. (Node=%s, "
          "RequestedAdapter=%i) Error: %i",
          id.toXmlString().toUtf8(), static_cast<int>(adapterId), static_cast<int>(r));
    delete v;
    return nullptr;
  }
  return v;
}

bool CKyUaHistoryManager::addVariableToHistorize(UaVariable* node, uint32_t adapterId, uint32_t maxSamples,
                                                 uint32_t samplingRate) {
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  HistorizedVariable* v = prepareVariable(node, adapterId, maxSamples, samplingRate, false);
  if (!v) return false;
  // The variable is known but not yet active: readRaw and updateData answer BadNodeIdUnknown until
  // startUp has set m_active.
  m_variables[node->nodeId()] = v;
  listAtAdapterObject(node->nodeId(), adapterId, true);
  return true;
}

namespace {

// The record itself is the callback target, so it must not be deleted while its monitored item
// exists.
void fillSpec(DataMonitoredItemSpec& spec, HistorizedVariable* v) {
  OpcUa_ReadValueId_Clear(&spec.m_itemToMonitor);
  OpcUa_ReadValueId_Initialize(&spec.m_itemToMonitor);
  v->m_pVariable->nodeId().copyTo(&spec.m_itemToMonitor.NodeId);
  spec.m_itemToMonitor.AttributeId = OpcUa_Attributes_Value;
  spec.m_requestedSamplingInterval = v->m_samplingRate;
  spec.m_pDataCallback = v;
}

}  // namespace

void CKyUaHistoryManager::startUp(ServerManager* serverManager) {
  m_pServerManager = serverManager;
  // Values are read (raw, processed, at time) and inserted; nothing else changes history.
  if (serverManager) serverManager->setHistoryCapability(OpcUaId_HistoryServerCapabilities_InsertDataCapability, true);
  if (m_pSession) m_pSession->releaseReference();
  m_pSession = serverManager ? CKyUaSessionInternal::GetInternalSession(serverManager) : nullptr;
  if (!m_pSession) return;
  std::vector<HistorizedVariable*> sampled;
  {
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    for (auto& [id, v] : m_variables) {
      // Rate 0 means no subscription: no monitored item is made, the variable is active at once,
      // and its values come in through updateData.
      if (v->m_samplingRate == 0) {
        HaTraceInfo("CKyUaHistoryManager::startUp() sampling rate is zero for node %s", id.toXmlString().toUtf8());
        v->m_active = true;
      } else {
        sampled.push_back(v);
      }
    }
  }
  if (sampled.empty()) return;
  DataMonitoredItemSpecArray specs;
  specs.create(static_cast<OpcUa_UInt32>(sampled.size()));
  for (std::size_t i = 0; i < sampled.size(); ++i) fillSpec(specs[static_cast<OpcUa_UInt32>(i)], sampled[i]);
  // Values may arrive while the items are created: no register lock is held here.
  UaStatus s = serverManager->createDataMonitoredItems(m_pSession, specs);
  if (s.isBad()) {
    HaTraceError("CKyUaHistoryManager::startUp() : createDataMonitoredItems failed [with0x%08x]", s.statusCode());
    return;
  }
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  for (std::size_t i = 0; i < sampled.size(); ++i) {
    DataMonitoredItemSpec& spec = specs[static_cast<OpcUa_UInt32>(i)];
    HistorizedVariable* v = sampled[i];
    // Only an item that was created makes its variable active. A variable whose item failed stays
    // in the table, so IsHistorized is true for it while reads and updates are refused.
    if (spec.m_createResult.isGood()) {
      v->m_active = true;
      v->m_monitoredItemId = spec.m_monitoredItemId;
      if (spec.m_isInitialValueProvided) v->dataChange(spec.m_initialValue, false);
    } else {
      HaTraceError("CKyUaHistoryManager::startUp : createDataMonitoredItem failed for %s [with0x%08x]",
                   v->m_pVariable->nodeId().toXmlString().toUtf8(), spec.m_createResult.statusCode());
    }
  }
}

// Undoes the registration when addVariableToHistorize_live fails after it. The record is deleted,
// so the caller must not use its pointer afterwards.
void CKyUaHistoryManager::forget(const UaNodeId& nodeId) {
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  auto it = m_variables.find(nodeId);
  if (it == m_variables.end()) return;
  delete it->second;
  m_variables.erase(it);
}

bool CKyUaHistoryManager::addVariableToHistorize_live(UaVariable* node, uint32_t adapterId, uint32_t maxSamples,
                                                      uint32_t samplingRate) {
  HistorizedVariable* v;
  {
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    v = prepareVariable(node, adapterId, maxSamples, samplingRate, true);
    if (!v) return false;
    // Entered before the monitored item is created, which keeps out a second call for the same
    // node while the lock is free. With a sampling rate the variable stays inactive until the item
    // exists.
    m_variables[node->nodeId()] = v;
    if (samplingRate == 0) v->m_active = true;
  }
  if (samplingRate != 0) {
    if (!m_pServerManager || !m_pSession) {
      HaTraceError(
          "CKyUaHistoryManager::addVariableToHistorize_live : createDataMonitoredItems failed "
          "[with0x%08x]",
          static_cast<unsigned>(OpcUa_BadInvalidState));
      forget(node->nodeId());
      return false;
    }
    DataMonitoredItemSpecArray specs;
    specs.create(1);
    fillSpec(specs[0], v);
    UaStatus s = m_pServerManager->createDataMonitoredItems(m_pSession, specs);
    if (s.isBad()) {
      HaTraceError(
          "CKyUaHistoryManager::addVariableToHistorize_live : createDataMonitoredItems failed "
          "[with0x%08x]",
          s.statusCode());
      forget(node->nodeId());
      return false;
    }
    if (specs[0].m_createResult.isBad()) {
      HaTraceError(
          "CKyUaHistoryManager::addVariableToHistorize_live : createDataMonitoredItem failed for %s "
          "[with0x%08x]",
          node->nodeId().toXmlString().toUtf8(), specs[0].m_createResult.statusCode());
      forget(node->nodeId());
      return false;
    }
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    v->m_active = true;
    v->m_monitoredItemId = specs[0].m_monitoredItemId;
    if (specs[0].m_isInitialValueProvided) v->dataChange(specs[0].m_initialValue, false);
  }
  // Listed last, so the failure paths above have only the table entry to undo.
  listAtAdapterObject(node->nodeId(), adapterId, true);
  return true;
}

bool CKyUaHistoryManager::RemoveVariableFromHistorize_live(const UaNodeId& nodeId) {
  HistorizedVariable* v;
  {
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    auto it = m_variables.find(nodeId);
    if (it == m_variables.end()) return false;
    v = it->second;
  }
  // The monitored item goes first because it calls back into v. If the server does not confirm the
  // deletion, nothing else is changed and the variable stays historized.
  if (v->m_samplingRate != 0) {
    if (!m_pServerManager || !m_pSession) return false;
    UaUInt32Array ids;
    ids.create(1);
    ids[0] = v->m_monitoredItemId;
    UaStatusCodeArray results;
    UaStatus s = m_pServerManager->deleteMonitoredItems(m_pSession, ids, results);
    if (s.isBad() || results.length() != 1 || results[0] != OpcUa_Good) return false;
  }
  listAtAdapterObject(nodeId, v->m_adapterId, false);
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  m_variables.erase(nodeId);
  delete v;
  return true;
}

// Can be called more than once: the node manager calls it and the destructor calls it again, which
// then finds an empty table and a null session.
void CKyUaHistoryManager::shutDown() {
  std::vector<HistorizedVariable*> all;
  {
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    for (auto& [id, v] : m_variables) all.push_back(v);
  }
  if (m_pServerManager && m_pSession && !all.empty()) {
    // Ids are sent in blocks of at most 10000, so 25000 variables make calls of 10000, 10000 and
    // 5000. The records are deleted only after these calls, as the items call back into them.
    for (std::size_t first = 0; first < all.size(); first += 10000) {
      std::size_t n = std::min<std::size_t>(10000, all.size() - first);
      UaUInt32Array ids;
      ids.create(static_cast<OpcUa_UInt32>(n));
      for (std::size_t i = 0; i < n; ++i) ids[static_cast<OpcUa_UInt32>(i)] = all[first + i]->m_monitoredItemId;
      UaStatusCodeArray results;
      m_pServerManager->deleteMonitoredItems(m_pSession, ids, results);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    for (auto& [id, v] : m_variables) delete v;
    m_variables.clear();
  }
  if (m_pSession) m_pSession->releaseReference();
  m_pSession = nullptr;
}

// ---------------------------------------------------------------- services
UaStatus CKyUaHistoryManager::readRaw(const ServiceContext&, HistoryVariableHandle* pVariableHandle,
                                      HistoryReadCPUserDataBase*& pContinuationPoint, OpcUa_TimestampsToReturn,
                                      OpcUa_UInt32 maxValues, OpcUa_DateTime& startTime, OpcUa_DateTime& endTime,
                                      OpcUa_Boolean returnBounds, OpcUa_HistoryReadValueId*, UaDataValues& dataValues) {
  auto* cp = static_cast<CKyUaContinuationPoint*>(pContinuationPoint);
  // Only the first call looks up the variable. A call with a continuation point goes on with the
  // enumerator it holds, and m_active is not checked again.
  if (!cp) {
    if (!pVariableHandle) return OpcUa_BadNodeIdUnknown;
    std::lock_guard<std::recursive_mutex> g(m_registerLock);
    auto it = m_variables.find(pVariableHandle->m_nodeId);
    if (it == m_variables.end() || !it->second->m_active) return OpcUa_BadNodeIdUnknown;
    HistorizedVariable* v = it->second;
    // An end time without a start reads back in time from the end, newest
    // first: the adapters read a range whose end lies before its start so.
    OpcUa_DateTime from = startTime, to = endTime;
    if (OpcUa_DateTime_IsNull(&startTime) && !OpcUa_DateTime_IsNull(&endTime)) {
      from = endTime;
      // 1 is the smallest time above the null value 0, so the range reaches back over everything
      // stored. With only an end of 12:00 given, from is 12:00 and to is 1, which lies before it.
      to = OpcUa_DateTime_FromInt64(1);
    }
    IHistoryDbEnum* e = nullptr;
    if (v->m_pAdapter->EnumData(v->m_adapterHandle, from, to, returnBounds != 0, &e) < 0) {
      delete e;
      pContinuationPoint = nullptr;
      return OpcUa_BadInternalError;
    }
    cp = new CKyUaContinuationPoint(pVariableHandle->m_nodeId, e);
  }
  // 0 means that the client sets no limit, yet one call returns at most 10000 values: 0 gives
  // 10000, 500 gives 500, 50000 gives 10000.
  OpcUa_UInt32 n = maxValues >= 1 && maxValues <= 9999 ? maxValues : 10000;
  dataValues.create(n);
  OpcUa_UInt32 read = 0;
  for (; read < n; ++read) {
    UaDataValue value;
    // Starts as true so that a continuation point without an enumerator ends the read at once.
    bool atEnd = true;
    int32_t r = cp->m_pEnum ? cp->m_pEnum->MoveNext(value, atEnd) : 1;
    if (r < 0 || atEnd) {
      delete cp;
      cp = nullptr;
      break;
    }
    value.copyTo(&dataValues[read]);
  }
  dataValues.resize(read);
  // Null tells the caller that the read is finished. When exactly n values were read the point is
  // kept even if no more follow; the next call then returns no values and null.
  pContinuationPoint = cp;
  return OpcUa_Good;
}

UaStatus CKyUaHistoryManager::updateData(const ServiceContext&, HistoryVariableHandle* pVariableHandle,
                                         OpcUa_PerformUpdateType performUpdateType, OpcUa_Boolean,
                                         const UaDataValues& updateValues, UaStatusCodeArray& operationResults,
                                         UaDiagnosticInfos& operationDiagnosticInfos) {
  if (!pVariableHandle) return OpcUa_BadInvalidArgument;
  if (updateValues.length() == 0) return OpcUa_BadInvalidArgument;
  if (performUpdateType != OpcUa_PerformUpdateType_Insert) return OpcUa_BadNotSupported;
  // Held over the whole batch, so that the variable cannot be removed between two values.
  std::lock_guard<std::recursive_mutex> g(m_registerLock);
  auto it = m_variables.find(pVariableHandle->m_nodeId);
  if (it == m_variables.end() || !it->second->m_active) return OpcUa_BadNodeIdUnknown;
  HistorizedVariable* v = it->second;
  if (!(v->m_pVariable->accessLevel() & OpcUa_AccessLevels_HistoryWrite)) return OpcUa_BadNotWritable;
  // Each value gets its own status, and the call as a whole returns Good even if some values were
  // refused.
  operationResults.create(updateValues.length());
  operationDiagnosticInfos.create(updateValues.length());
  for (OpcUa_UInt32 i = 0; i < updateValues.length(); ++i)
    operationResults[i] = v->dataChange_s(UaDataValue(updateValues[i]), performUpdateType);
  return OpcUa_Good;
}
