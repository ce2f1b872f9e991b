// The IO framework in the server manager: node managers and variable
// handles, Read and Write over the IO managers, internal monitored items,
// and the thread that drives time-outs and subscriptions.
#include <algorithm>
#include <climits>

#include "server_internal.h"
#include "eventdispatcher_internal.h"
#include "subscriptionservice_internal.h"

using UaServerIO::CallbackTransaction;
using UaServerIO::IOTransaction;
using UaServerIO::ItemRequest;

namespace {

void responseHeader(OpcUa_ResponseHeader& h, const OpcUa_RequestHeader& req, OpcUa_StatusCode result = OpcUa_Good) {
  h.RequestHandle = req.RequestHandle;
  h.Timestamp = OpcUa_DateTime_UtcNow();
  h.ServiceResult = result;
}

ServiceContext contextOf(Session* session, const OpcUa_RequestHeader& h) {
  ServiceContext c;
  c.setSession(session);
  c.setTimeoutHint(h.TimeoutHint);
  c.setReturnDiagnostics(h.ReturnDiagnostics);
  c.setRequestHandle(h.RequestHandle);
  return c;
}

bool validAttribute(OpcUa_UInt32 id) { return id >= OpcUa_Attributes_NodeId && id <= OpcUa_Attributes_AccessLevelEx; }

// The handles of a call, released with it.
struct Handles {
  std::vector<VariableHandle*> list;
  ~Handles() {
    for (VariableHandle* h : list)
      if (h) h->releaseReference();
  }
};

// A Read call in flight.
class ReadCall : public IOTransaction {
 public:
  ReadCall(PendingCall call, OpcUa_UInt32 n) : IOTransaction(IOManager::TransactionRead, n), m_call(std::move(call)) {}
  Handles handles;

 protected:
  void onComplete() override {
    const OpcUa_ReadRequest& req = m_call.as<OpcUa_ReadRequest>();
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    responseHeader(resp.ResponseHeader, req.RequestHeader);
    resp.NoOfResults = static_cast<OpcUa_Int32>(itemCount());
    resp.Results = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, resp.NoOfResults));
    for (OpcUa_UInt32 i = 0; i < itemCount(); ++i) {
      UaServerIO::ItemResult& r = result(i);
      if (r.answered && OpcUa_IsGood(r.status))
        r.value.detach(&resp.Results[i]);
      else
        resp.Results[i].StatusCode = r.status;
    }
    m_call.send(&OpcUa_ReadResponse_EncodeableType, &resp);
    OpcUa_ReadResponse_Clear(&resp);
  }

 private:
  PendingCall m_call;
};

class WriteCall : public IOTransaction {
 public:
  WriteCall(PendingCall call, OpcUa_UInt32 n) : IOTransaction(IOManager::TransactionWrite, n), m_call(std::move(call)) {}
  Handles handles;

 protected:
  void onComplete() override {
    const OpcUa_WriteRequest& req = m_call.as<OpcUa_WriteRequest>();
    OpcUa_WriteResponse resp;
    OpcUa_WriteResponse_Initialize(&resp);
    responseHeader(resp.ResponseHeader, req.RequestHeader);
    resp.NoOfResults = static_cast<OpcUa_Int32>(itemCount());
    resp.Results = static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, resp.NoOfResults));
    for (OpcUa_UInt32 i = 0; i < itemCount(); ++i) resp.Results[i] = result(i).status;
    m_call.send(&OpcUa_WriteResponse_EncodeableType, &resp);
    OpcUa_WriteResponse_Clear(&resp);
  }

 private:
  PendingCall m_call;
};

}  // namespace

// ---------------------------------------------------------------- life cycle
void ServerManager::startIO() {
  UaServerLimits l = m_config->getLimits();
  UaSubscriptions::Limits limits;
  limits.minPublishingInterval = l.minPublishingIntervalMs;
  limits.maxPublishingInterval = std::max(l.maxPublishingIntervalMs, l.minPublishingIntervalMs);
  limits.maxKeepAliveCount = l.maxKeepAliveCount;
  limits.maxLifetimeCount = l.maxLifetimeCount;
  limits.maxNotificationsPerPublish = l.maxNotificationsPerPublish;
  limits.maxSubscriptions = l.maxSubscriptionCount;
  limits.maxSubscriptionsPerSession = l.maxSubscriptionsPerSession;
  limits.maxMonitoredItemsPerSubscription = l.maxMonitoredItemsPerSubscription;
  limits.maxMonitoredItemQueueSize = l.maxMonitoredItemQueueSize;
  limits.maxPublishRequestsPerSession = l.maxPublishRequestsPerSession;
  limits.maxRetransmissionQueueSize = l.maxRetransmissionQueueSize;
  m_io = std::make_unique<IOState>(this, limits);
  IOState* io = m_io.get();
  io->timer.setWakeUp([io] { io->wake(); });
  io->engine.setWakeUp([io] { io->wake(); });
  io->engine.setReleaseHandler(
      [io](std::vector<std::shared_ptr<UaSubscriptions::MonitoredItem>> items) { io->releaseItems(std::move(items)); });
  io->nodeIO.startUpIO(this);
  io->driver = std::thread([io] { io->driverLoop(); });
}

void ServerManager::IOState::driverLoop() {
  std::unique_lock<std::mutex> g(driverLock);
  while (!stopping) {
    g.unlock();
    OpcUa_Int64 next = std::min(engine.process(), timer.process());
    g.lock();
    if (stopping) break;
    if (woken) {
      woken = false;
      continue;
    }
    OpcUa_Int64 wait = next == LLONG_MAX ? 1000 : std::clamp<OpcUa_Int64>(next - engine.now(), 0, 1000);
    driverWake.wait_for(g, std::chrono::milliseconds(wait), [this] { return stopping || woken; });
    woken = false;
  }
}

void ServerManager::stopIO() {
  if (!m_io) return;
  {
    std::lock_guard<std::mutex> g(m_io->driverLock);
    m_io->stopping = true;
  }
  m_io->driverWake.notify_all();
  if (m_io->driver.joinable()) m_io->driver.join();
  // The node managers are gone by now: nothing is stopped at them any more.
  m_io->engine.setReleaseHandler(nullptr);
  m_io->engine.deleteAll();
  // Event items are gone with their subscriptions; retained conditions are let go.
  m_events->clear();
  m_io->timer.timeOutAll();
  m_io->nodeIO.shutDownIO();
  m_io.reset();
}

bool ServerManager::hasSubscription(Session* session, OpcUa_UInt32 subscriptionId) {
  if (!m_io || !session) return false;
  OpcUa_StatusCode status = OpcUa_Good;
  return m_io->engine.findSubscription(session->getSessionId(), subscriptionId, status) != nullptr;
}

void ServerManager::closeSessionIO(Session* session, bool deleteSubscriptions) {
  if (!m_io || !session) return;
  m_io->engine.closeSession(session->getSessionId(), deleteSubscriptions);
  // Items the session's server code left behind.
  std::vector<OpcUa_UInt32> ids;
  {
    std::lock_guard<std::mutex> g(m_io->internalLock);
    for (auto& [id, item] : m_io->internalItems)
      if (item.sessionId == session->getSessionId()) ids.push_back(id);
  }
  if (ids.empty()) return;
  UaUInt32Array a;
  a.create(static_cast<OpcUa_UInt32>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) a[static_cast<OpcUa_UInt32>(i)] = ids[i];
  UaStatusCodeArray results;
  deleteMonitoredItems(session, a, results);
}

// ---------------------------------------------------------------- node managers
void ServerManager::getAvailableSamplingRates(UaUInt32Array& rates) const { m_config->getAvailableSamplingRates(rates); }

VariableHandle* ServerManager::getVariableHandle(Session* session, VariableHandle::ServiceType serviceType,
                                                 const OpcUa_NodeId& nodeId, OpcUa_Int32 attributeId) {
  if (!m_io) return nullptr;
  NodeManager* nm = m_root->getNodeManagerByNamespace(nodeId.NamespaceIndex);
  VariableHandle* h = nm ? nm->getVariableHandle(session, serviceType, &nodeId, attributeId) : nullptr;
  // Nodes whose node manager names no IO manager are served from the node itself.
  if (h && !h->m_pIOManager && h->m_pNode) h->m_pIOManager = &m_io->nodeIO;
  return h;
}

// ---------------------------------------------------------------- Read and Write
void ServerManager::IOState::read(PendingCall call, Session* session) {
  const OpcUa_ReadRequest& req = call.as<OpcUa_ReadRequest>();
  OpcUa_StatusCode refused = OpcUa_Good;
  if (req.MaxAge < 0)
    refused = OpcUa_BadMaxAgeInvalid;
  else if (req.TimestampsToReturn < OpcUa_TimestampsToReturn_Source ||
           req.TimestampsToReturn > OpcUa_TimestampsToReturn_Neither)
    refused = OpcUa_BadTimestampsToReturnInvalid;
  else if (req.NoOfNodesToRead <= 0)
    refused = OpcUa_BadNothingToDo;
  else if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRead) > server->m_config->getLimits().maxNodesPerRead)
    refused = OpcUa_BadTooManyOperations;
  if (OpcUa_IsBad(refused)) {
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    responseHeader(resp.ResponseHeader, req.RequestHeader, refused);
    call.send(&OpcUa_ReadResponse_EncodeableType, &resp);
    OpcUa_ReadResponse_Clear(&resp);
    return;
  }
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfNodesToRead);
  ServiceContext context = contextOf(session, req.RequestHeader);
  OpcUa_Double maxAge = req.MaxAge;
  OpcUa_TimestampsToReturn ts = req.TimestampsToReturn;
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  auto t = std::make_shared<ReadCall>(std::move(call), n);
  OpcUa_ReadRequest& r = *const_cast<OpcUa_ReadRequest*>(&req);  // owned by the call, kept until it completes
  std::vector<ItemRequest> items(n);
  t->handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    OpcUa_ReadValueId& id = r.NodesToRead[i];
    items[i].readValueId = &id;
    if (!validAttribute(id.AttributeId)) {
      items[i].status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    VariableHandle* h = server->getVariableHandle(session, VariableHandle::ServiceRead, id.NodeId,
                                                  static_cast<OpcUa_Int32>(id.AttributeId));
    if (!h) {
      items[i].status = OpcUa_BadNodeIdUnknown;
      continue;
    }
    t->handles.list[i] = h;
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
    if (!h->m_pIOManager) items[i].status = OpcUa_BadNodeIdUnknown;
  }
  t->run(context, items, maxAge, ts, &timer, timeout);
}

void ServerManager::IOState::write(PendingCall call, Session* session) {
  const OpcUa_WriteRequest& req = call.as<OpcUa_WriteRequest>();
  OpcUa_StatusCode refused = OpcUa_Good;
  if (req.NoOfNodesToWrite <= 0)
    refused = OpcUa_BadNothingToDo;
  else if (static_cast<OpcUa_UInt32>(req.NoOfNodesToWrite) > server->m_config->getLimits().maxNodesPerWrite)
    refused = OpcUa_BadTooManyOperations;
  if (OpcUa_IsBad(refused)) {
    OpcUa_WriteResponse resp;
    OpcUa_WriteResponse_Initialize(&resp);
    responseHeader(resp.ResponseHeader, req.RequestHeader, refused);
    call.send(&OpcUa_WriteResponse_EncodeableType, &resp);
    OpcUa_WriteResponse_Clear(&resp);
    return;
  }
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfNodesToWrite);
  ServiceContext context = contextOf(session, req.RequestHeader);
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  auto t = std::make_shared<WriteCall>(std::move(call), n);
  OpcUa_WriteRequest& w = *const_cast<OpcUa_WriteRequest*>(&req);
  std::vector<ItemRequest> items(n);
  t->handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    OpcUa_WriteValue& v = w.NodesToWrite[i];
    items[i].writeValue = &v;
    if (!validAttribute(v.AttributeId)) {
      items[i].status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    if (!OpcUa_String_IsEmpty(&v.IndexRange) && !UaNumericRange().setNumericRange(UaString(&v.IndexRange))) {
      items[i].status = OpcUa_BadIndexRangeInvalid;
      continue;
    }
    VariableHandle* h = server->getVariableHandle(session, VariableHandle::ServiceWrite, v.NodeId,
                                                  static_cast<OpcUa_Int32>(v.AttributeId));
    if (!h || !h->m_pIOManager) {
      if (h) h->releaseReference();
      items[i].status = OpcUa_BadNodeIdUnknown;
      continue;
    }
    t->handles.list[i] = h;
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
  }
  t->run(context, items, 0, OpcUa_TimestampsToReturn_Neither, &timer, timeout);
}

UaStatus ServerManager::read(Session* session, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestamps,
                             const UaReadValueIds& nodesToRead, UaDataValues& results, UaDiagnosticInfos& diagnosticInfos) {
  if (maxAge < 0) return OpcUa_BadMaxAgeInvalid;
  if (timestamps < OpcUa_TimestampsToReturn_Source || timestamps > OpcUa_TimestampsToReturn_Neither)
    return OpcUa_BadTimestampsToReturnInvalid;
  if (nodesToRead.length() == 0) return OpcUa_BadNothingToDo;
  if (!m_io) return OpcUa_BadInvalidState;
  const OpcUa_UInt32 n = nodesToRead.length();
  UaReadValueIds ids(nodesToRead);  // the IO managers get their own copy to point into
  std::vector<ItemRequest> items(n);
  Handles handles;
  handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    items[i].readValueId = &ids[i];
    if (!validAttribute(ids[i].AttributeId)) {
      items[i].status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    VariableHandle* h = getVariableHandle(session, VariableHandle::ServiceRead, ids[i].NodeId,
                                          static_cast<OpcUa_Int32>(ids[i].AttributeId));
    handles.list[i] = h;
    items[i].status = OpcUa_BadNodeIdUnknown;
    if (!h) continue;
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
  }
  ServiceContext context;
  context.setSession(session);
  auto t = UaServerIO::runAndWait(IOManager::TransactionRead, context, items, maxAge, timestamps,
                                  IOState::kDefaultTimeoutMs);
  results.create(n);
  diagnosticInfos.clear();
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    UaServerIO::ItemResult& r = t->result(i);
    if (r.answered && OpcUa_IsGood(r.status))
      r.value.detach(&results[i]);
    else
      results[i].StatusCode = r.status;
  }
  return OpcUa_Good;
}

// ---------------------------------------------------------------- internal monitored items
UaStatus ServerManager::createDataMonitoredItems(Session* session, DataMonitoredItemSpecArray& specs) {
  if (!m_io) return OpcUa_BadInvalidState;
  if (specs.length() == 0) return OpcUa_BadNothingToDo;
  const OpcUa_UInt32 n = specs.length();
  std::vector<ItemRequest> items(n);
  std::vector<MonitoringContext> contexts(n);
  Handles handles;
  handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    DataMonitoredItemSpec& spec = specs[i];
    const OpcUa_ReadValueId& id = spec.m_itemToMonitor;
    items[i].status = OpcUa_BadNodeIdUnknown;
    if (!spec.m_pDataCallback) {
      items[i].status = OpcUa_BadInvalidArgument;
      continue;
    }
    if (!validAttribute(id.AttributeId)) {
      items[i].status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    VariableHandle* h = getVariableHandle(session, VariableHandle::ServiceMonitoring, id.NodeId,
                                          static_cast<OpcUa_Int32>(id.AttributeId));
    handles.list[i] = h;
    if (!h) continue;
    contexts[i].samplingInterval = spec.m_requestedSamplingInterval;
    contexts[i].indexRange = UaString(&id.IndexRange);
    contexts[i].dataEncoding = UaQualifiedName(id.DataEncoding);
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
    items[i].variableCallback = spec.m_pDataCallback;
    items[i].monitoringContext = &contexts[i];
  }
  ServiceContext context;
  context.setSession(session);
  auto t = UaServerIO::runAndWait(IOManager::TransactionMonitorBegin, context, items, 0, OpcUa_TimestampsToReturn_Both,
                                  IOState::kDefaultTimeoutMs);
  const OpcUa_Int32 sessionId = session ? session->getSessionId() : 0;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    DataMonitoredItemSpec& spec = specs[i];
    UaServerIO::ItemResult& r = t->result(i);
    spec.m_createResult = r.status;
    spec.m_isInitialValueProvided = OpcUa_False;
    spec.m_initialValue = UaDataValue();
    if (!r.answered || OpcUa_IsBad(r.status)) {
      spec.m_monitoredItemId = 0;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_io->internalLock);
      do {
        ++m_io->nextInternalId;
      } while (m_io->nextInternalId == 0 || m_io->internalItems.count(m_io->nextInternalId));
      spec.m_monitoredItemId = m_io->nextInternalId;
      m_io->internalItems[spec.m_monitoredItemId] = IOState::InternalItem{sessionId, items[i].ioManager, r.ioHandle};
    }
    spec.m_revisedSamplingInterval = r.revisedSamplingInterval;
    if (r.initialValueProvided) spec.m_pDataCallback->dataChange(r.value, false);
  }
  return OpcUa_Good;
}

UaStatus ServerManager::deleteMonitoredItems(Session* session, const UaUInt32Array& ids, UaStatusCodeArray& results) {
  if (!m_io) return OpcUa_BadInvalidState;
  const OpcUa_UInt32 n = ids.length();
  results.create(n);
  if (n == 0) return OpcUa_BadNothingToDo;
  const OpcUa_Int32 sessionId = session ? session->getSessionId() : 0;
  std::vector<ItemRequest> items(n);
  {
    std::lock_guard<std::mutex> g(m_io->internalLock);
    for (OpcUa_UInt32 i = 0; i < n; ++i) {
      items[i].status = OpcUa_BadMonitoredItemIdInvalid;
      auto it = m_io->internalItems.find(ids[i]);
      if (it == m_io->internalItems.end() || it->second.sessionId != sessionId) continue;
      items[i].ioManager = it->second.ioManager;
      items[i].ioHandle = it->second.ioHandle;
      m_io->internalItems.erase(it);
    }
  }
  ServiceContext context;
  context.setSession(session);
  auto t = UaServerIO::runAndWait(IOManager::TransactionMonitorStop, context, items, 0, OpcUa_TimestampsToReturn_Both,
                                  IOState::kDefaultTimeoutMs);
  for (OpcUa_UInt32 i = 0; i < n; ++i) results[i] = t->result(i).status;
  return OpcUa_Good;
}

// ---------------------------------------------------------------- dispatch
bool ServerManager::dispatchIOService(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel,
                                      OpcUa_UInt32 requestId, Session* session,
                                      UaSecureChannel::EncodeableHolder& request) {
  if (!m_io) return false;
  const OpcUa_EncodeableType* type = request.type();
  // Answered when their IO managers have answered.
  using Async = void (IOState::*)(PendingCall, Session*);
  struct AsyncService {
    const OpcUa_EncodeableType* type;
    Async call;
  };
  static const AsyncService async[] = {
      {&OpcUa_ReadRequest_EncodeableType, &IOState::read},
      {&OpcUa_WriteRequest_EncodeableType, &IOState::write},
      {&OpcUa_CreateMonitoredItemsRequest_EncodeableType, &IOState::createMonitoredItems},
      {&OpcUa_ModifyMonitoredItemsRequest_EncodeableType, &IOState::modifyMonitoredItems},
      {&OpcUa_DeleteMonitoredItemsRequest_EncodeableType, &IOState::deleteMonitoredItems},
      {&OpcUa_PublishRequest_EncodeableType, &IOState::publish},
  };
  for (const AsyncService& a : async) {
    if (type != a.type) continue;
    PendingCall call;
    call.channel = channel;
    call.requestId = requestId;
    call.request = std::move(request);
    (m_io.get()->*a.call)(std::move(call), session);
    return true;
  }
#define QV_IO_SERVICE(Name, method)                                                  \
  if (type == &OpcUa_##Name##Request_EncodeableType) {                               \
    OpcUa_##Name##Response resp;                                                     \
    OpcUa_##Name##Response_Initialize(&resp);                                        \
    const auto& req = *request.as<OpcUa_##Name##Request>();                          \
    responseHeader(resp.ResponseHeader, req.RequestHeader);                          \
    m_io->method(session, req, resp);                                                \
    channel->sendResponse(requestId, &OpcUa_##Name##Response_EncodeableType, &resp); \
    OpcUa_##Name##Response_Clear(&resp);                                             \
    return true;                                                                     \
  }
  QV_IO_SERVICE(CreateSubscription, createSubscription)
  QV_IO_SERVICE(ModifySubscription, modifySubscription)
  QV_IO_SERVICE(SetPublishingMode, setPublishingMode)
  QV_IO_SERVICE(DeleteSubscriptions, deleteSubscriptions)
  QV_IO_SERVICE(SetMonitoringMode, setMonitoringMode)
  QV_IO_SERVICE(SetTriggering, setTriggering)
  QV_IO_SERVICE(Republish, republish)
  QV_IO_SERVICE(TransferSubscriptions, transferSubscriptions)
#undef QV_IO_SERVICE
  return false;
}
