// The IO framework in the server manager: node managers and variable
// handles, reads and monitored items of server code, and the thread that
// drives time-outs and subscriptions.
#include <algorithm>
#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "server_internal.h"
#include "eventdispatcher_internal.h"
#include "serverio_internal.h"

using UaServerIO::Handles;
using UaServerIO::ItemRequest;
using UaServerIO::validAttribute;

// ---------------------------------------------------------------- life cycle
UaSubscriptions::Limits UaServerIO::subscriptionLimitsOf(const UaServerLimits& l) {
  // Used twice: startIO applies it to the limits known at start, and openEndpoints applies it
  // again through setLimits.
  UaSubscriptions::Limits limits;
  limits.minPublishingInterval = l.minPublishingIntervalMs;
  // Keeps the range from turning upside down: a configured minimum of 100 and maximum of 50 gives
  // 100 for both.
  limits.maxPublishingInterval = std::max(l.maxPublishingIntervalMs, l.minPublishingIntervalMs);
  limits.maxKeepAliveCount = l.maxKeepAliveCount;
  limits.maxLifetimeCount = l.maxLifetimeCount;
  limits.maxNotificationsPerPublish = l.maxNotificationsPerPublish;
  limits.maxSubscriptions = l.maxSubscriptionCount;
  limits.maxSubscriptionsPerSession = l.maxSubscriptionsPerSession;
  limits.maxMonitoredItemsPerSubscription = l.maxMonitoredItemsPerSubscription;
  limits.maxMonitoredItemsPerSession = l.maxMonitoredItemsPerSession;
  limits.maxMonitoredItems = l.maxMonitoredItemCount;
  limits.maxMonitoredItemQueueSize = l.maxMonitoredItemQueueSize;
  limits.maxPublishRequestsPerSession = l.maxPublishRequestsPerSession;
  limits.maxRetransmissionQueueSize = l.maxRetransmissionQueueSize;
  return limits;
}

// The order matters: the wake-ups and the release handler are in place before the driver thread
// starts, since driverLoop calls into the engine and the timer at once.
void ServerManager::startIO() {
  // The configuration's limits replace these once it is loaded (openEndpoints).
  UaSubscriptions::Limits limits = UaServerIO::subscriptionLimitsOf(m_config->getLimits());
  m_io = std::make_unique<IOState>(this, limits);
  // The callbacks and the thread keep this raw pointer. It stays valid for the driver because
  // stopIO joins the thread before it resets m_io.
  IOState* io = m_io.get();
  io->timer.setWakeUp([io] { io->wake(); });
  io->engine.setWakeUp([io] { io->wake(); });
  io->engine.setReleaseHandler(
      [io](std::vector<std::shared_ptr<UaSubscriptions::MonitoredItem>> items) { io->releaseItems(std::move(items)); });
  io->nodeIO.startUpIO(this);
  io->driver = std::thread([io] { io->driverLoop(); });
}

// Lets the engine and the timer do what is due, then sleeps until the earlier of their next times,
// a wake-up or the stop. driverLock guards stopping and woken, not the work itself.
void ServerManager::IOState::driverLoop() {
  std::unique_lock<std::mutex> g(driverLock);
  while (!stopping) {
    // wake() takes driverLock, so holding it during process() would block each thread that wants
    // to wake the driver, and would deadlock if the work itself led to a wake-up.
    g.unlock();
    OpcUa_Int64 next = std::min(engine.process(), timer.process());
    giveBackMemory();
    g.lock();
    if (stopping) break;
    // A wake-up that came during the work found nobody waiting. The flag keeps it, and the loop
    // goes round again instead of sleeping on a due time that may be outdated.
    if (woken) {
      woken = false;
      continue;
    }
    // Sleeps between 0 and 1000 ms: due in 250 ms waits 250, overdue waits 0, due in 5 s waits
    // 1000. The cap also lets giveBackMemory look at its due time about once a second on an idle
    // server.
    OpcUa_Int64 wait = next == LLONG_MAX ? 1000 : std::clamp<OpcUa_Int64>(next - engine.now(), 0, 1000);
    driverWake.wait_for(g, std::chrono::milliseconds(wait), [this] { return stopping || woken; });
    woken = false;
  }
}

// Runs on the driver thread after each round of work. A changed count of large messages schedules
// one trim a second later, so a burst is answered with one trim and not with one per message.
void ServerManager::IOState::giveBackMemory() {
  const std::uint64_t large = UaSecureChannel::LargeMessageBytes();
  if (large != largeMessagesSeen) {
    largeMessagesSeen = large;
    OpcUa_Int64 none = 0;
    // Sets the time only when none is pending, so steady traffic cannot keep pushing it back. A
    // change seen at 5000 sets 6000, another at 5600 leaves it, and the first pass at or after
    // 6000 trims.
    trimDue.compare_exchange_strong(none, engine.now() + 1000, std::memory_order_acq_rel);
  }
  const OpcUa_Int64 due = trimDue.load(std::memory_order_acquire);
  if (due == 0 || engine.now() < due) return;
  // Cleared before trimming, so that a trim asked for while this one runs is scheduled anew.
  trimDue.store(0, std::memory_order_release);
#if defined(__GLIBC__)
  // What subscriptions and large messages held (queues, kept messages,
  // send buffers, decoded requests, responses) goes back to the system, not
  // only to the allocator.
  malloc_trim(0);
#endif
}

// Ends the driver first, then empties what it was driving, and frees the state last. Does nothing
// when the IO never started or is already stopped.
void ServerManager::stopIO() {
  if (!m_io) return;
  {
    std::lock_guard<std::mutex> g(m_io->driverLock);
    m_io->stopping = true;
  }
  m_io->driverWake.notify_all();
  // Joined without driverLock, which the driver needs to see that it should stop.
  if (m_io->driver.joinable()) m_io->driver.join();
  // The node managers are gone by now: nothing is stopped at them any more.
  m_io->engine.setReleaseHandler(nullptr);
  m_io->engine.deleteAll();
  // Event items are gone with their subscriptions; retained conditions are let go.
  m_events->clear();
  // Open transactions are ended while the timer and nodeIO, both members of *m_io, still exist.
  m_io->timer.timeOutAll();
  m_io->nodeIO.shutDownIO();
  m_io.reset();
}

bool ServerManager::hasSubscription(Session* session, OpcUa_UInt32 subscriptionId) {
  // Without IO or without a session the answer is false. The status from the look-up is dropped,
  // so the reason for a miss is not told.
  if (!m_io || !session) return false;
  OpcUa_StatusCode status = OpcUa_Good;
  return m_io->engine.findSubscription(session->getSessionId(), subscriptionId, status) != nullptr;
}

// The flag only concerns the engine's subscriptions; items made through createDataMonitoredItems
// for this session are deleted either way.
void ServerManager::closeSessionIO(Session* session, bool deleteSubscriptions) {
  if (!m_io || !session) return;
  m_io->engine.closeSession(session->getSessionId(), deleteSubscriptions);
  // Items the session's server code left behind.
  std::vector<OpcUa_UInt32> ids;
  {
    // The ids are only collected here. deleteMonitoredItems takes internalLock itself, so calling
    // it inside this block would deadlock.
    std::lock_guard<std::mutex> g(m_io->internalLock);
    for (auto& [id, item] : m_io->internalItems)
      if (item.sessionId == session->getSessionId()) ids.push_back(id);
  }
  if (!ids.empty()) {
    UaUInt32Array a;
    a.create(static_cast<OpcUa_UInt32>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) a[static_cast<OpcUa_UInt32>(i)] = ids[i];
    // The results are not looked at: an id that another thread deleted in the meantime just comes
    // back as OpcUa_BadMonitoredItemIdInvalid.
    UaStatusCodeArray results;
    deleteMonitoredItems(session, a, results);
  }
  // The event entries of the items that went hold sessions: let them go now.
  if (m_events) m_events->releaseItemsGone();
}

// ---------------------------------------------------------------- node managers
void ServerManager::getAvailableSamplingRates(UaUInt32Array& rates) const {
  m_config->getAvailableSamplingRates(rates);
}

// Gives null when the IO is not running, the namespace has no node manager, or the node manager
// has no handle. Callers here put the handle into a Handles list, which releases the reference
// when it goes out of scope.
VariableHandle* ServerManager::getVariableHandle(Session* session, VariableHandle::ServiceType serviceType,
                                                 const OpcUa_NodeId& nodeId, OpcUa_Int32 attributeId) {
  if (!m_io) return nullptr;
  NodeManager* nm = m_root->getNodeManagerByNamespace(nodeId.NamespaceIndex);
  VariableHandle* h = nm ? nm->getVariableHandle(session, serviceType, &nodeId, attributeId) : nullptr;
  // Nodes whose node manager names no IO manager are served from the node itself.
  if (h && !h->m_pIOManager && h->m_pNode) h->m_pIOManager = &m_io->nodeIO;
  return h;
}

// ---------------------------------------------------------------- Read for server code
UaStatus ServerManager::read(Session* session, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestamps,
                             const UaReadValueIds& nodesToRead, UaDataValues& results,
                             UaDiagnosticInfos& diagnosticInfos) {
  // Only faults of the whole call are returned as its status. A fault of one node goes into that
  // node's result, so the call is Good even when each node failed.
  if (maxAge < 0) return OpcUa_BadMaxAgeInvalid;
  if (timestamps < OpcUa_TimestampsToReturn_Source || timestamps > OpcUa_TimestampsToReturn_Neither)
    return OpcUa_BadTimestampsToReturnInvalid;
  if (nodesToRead.length() == 0) return OpcUa_BadNothingToDo;
  if (!m_io) return OpcUa_BadInvalidState;
  const OpcUa_UInt32 n = nodesToRead.length();
  UaReadValueIds ids(nodesToRead);  // the IO managers get their own copy to point into
  std::vector<ItemRequest> items(n);
  Handles handles;
  // Filled with nulls so that the index matches the request even where an item is skipped; the
  // Handles destructor passes over nulls.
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
    // Set before the check, so it stands when no handle was found and the item goes on without an
    // IO manager.
    items[i].status = OpcUa_BadNodeIdUnknown;
    if (!h) continue;
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
  }
  ServiceContext context;
  context.setSession(session);
  // Blocks the calling thread until the IO managers have answered or the time-out of 60000 ms has
  // passed.
  auto t = UaServerIO::runAndWait(IOManager::TransactionRead, context, items, maxAge, timestamps,
                                  IOState::kDefaultTimeoutMs);
  results.create(n);
  diagnosticInfos.clear();
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    UaServerIO::ItemResult& r = t->result(i);
    // An item that was not answered, or whose status is not Good, passes on only its status and no
    // value.
    if (r.answered && OpcUa_IsGood(r.status))
      r.value.detach(&results[i]);
    else
      results[i].StatusCode = r.status;
  }
  return OpcUa_Good;
}

// ---------------------------------------------------------------- internal monitored items
UaStatus ServerManager::createDataMonitoredItems(Session* session, DataMonitoredItemSpecArray& specs) {
  // As in read, the outcome of each item is reported apart from the call's status, here in the
  // spec's m_createResult.
  if (!m_io) return OpcUa_BadInvalidState;
  if (specs.length() == 0) return OpcUa_BadNothingToDo;
  const OpcUa_UInt32 n = specs.length();
  std::vector<ItemRequest> items(n);
  // Sized before the loop and not grown afterwards, because the items point into it.
  std::vector<MonitoringContext> contexts(n);
  Handles handles;
  handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    DataMonitoredItemSpec& spec = specs[i];
    const OpcUa_ReadValueId& id = spec.m_itemToMonitor;
    items[i].status = OpcUa_BadNodeIdUnknown;
    // Changes are delivered through the callback, so a spec without one is refused before a handle
    // is fetched.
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
  // Items made without a session are filed under 0, and deleteMonitoredItems maps a null session
  // the same way, so such items can be found again.
  const OpcUa_Int32 sessionId = session ? session->getSessionId() : 0;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    DataMonitoredItemSpec& spec = specs[i];
    UaServerIO::ItemResult& r = t->result(i);
    spec.m_createResult = r.status;
    // An initial value goes to the callback further down and not into the spec.
    spec.m_isInitialValueProvided = OpcUa_False;
    spec.m_initialValue = UaDataValue();
    // Only unanswered or Bad items fail; an Uncertain status still creates the item. The id 0
    // marks a spec without item.
    if (!r.answered || OpcUa_IsBad(r.status)) {
      spec.m_monitoredItemId = 0;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_io->internalLock);
      // Skips 0 and ids still in use, which matters once the counter wraps: after 0xFFFFFFFF comes
      // 0, then 1, and 1 is passed over too if its item still lives.
      do {
        ++m_io->nextInternalId;
      } while (m_io->nextInternalId == 0 || m_io->internalItems.count(m_io->nextInternalId));
      spec.m_monitoredItemId = m_io->nextInternalId;
      m_io->internalItems[spec.m_monitoredItemId] = IOState::InternalItem{sessionId, items[i].ioManager, r.ioHandle};
    }
    spec.m_revisedSamplingInterval = r.revisedSamplingInterval;
    // Called with internalLock released and the id already set, so the callback can delete the
    // item again. It runs before this method returns.
    if (r.initialValueProvided) spec.m_pDataCallback->dataChange(r.value, false);
  }
  return OpcUa_Good;
}

UaStatus ServerManager::deleteMonitoredItems(Session* session, const UaUInt32Array& ids, UaStatusCodeArray& results) {
  if (!m_io) return OpcUa_BadInvalidState;
  const OpcUa_UInt32 n = ids.length();
  // Done before the empty check, so results left from an earlier call do not survive.
  results.create(n);
  if (n == 0) return OpcUa_BadNothingToDo;
  const OpcUa_Int32 sessionId = session ? session->getSessionId() : 0;
  std::vector<ItemRequest> items(n);
  {
    std::lock_guard<std::mutex> g(m_io->internalLock);
    for (OpcUa_UInt32 i = 0; i < n; ++i) {
      items[i].status = OpcUa_BadMonitoredItemIdInvalid;
      auto it = m_io->internalItems.find(ids[i]);
      // An id of another session is answered like an unknown one and its item is left alone.
      if (it == m_io->internalItems.end() || it->second.sessionId != sessionId) continue;
      items[i].ioManager = it->second.ioManager;
      items[i].ioHandle = it->second.ioHandle;
      // Taken out under the lock before the stop is sent, so no item is stopped twice: for the ids
      // {7, 7} the first is stopped and the second gets OpcUa_BadMonitoredItemIdInvalid.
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
