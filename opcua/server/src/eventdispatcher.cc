// Event delivery: the event monitored items of a pass, the notifier tree
// and the conditions kept for ConditionRefresh.
#include <algorithm>
#include <deque>

#include "eventdispatcher_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uasession.h"

namespace UaServerEvents {

// Hands events to the monitored items that asked for them and keeps the data of retained
// conditions so that a refresh can replay it. fire() updates the retained conditions, copies the
// live item entries, works out which notifiers the event's source reaches and lets deliver()
// filter and queue per item. refresh() sends the retained conditions through the same deliver(),
// for one subscription, between two marker events. The entries and maps share m_lock, which is
// held only to copy or change them; delivery and the release of references come after it is
// dropped.
Dispatcher* runningDispatcher() {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ServerManager* server = root ? root->getServerManager() : nullptr;
  return server ? server->eventDispatcher() : nullptr;
}

Dispatcher::Dispatcher(ServerManager* server) : m_server(server) {}

Dispatcher::~Dispatcher() { clear(); }

// Everything is swapped out under the lock and released afterwards. A second call finds empty
// containers, so the destructor may follow an explicit clear() without releasing anything twice.
void Dispatcher::clear() {
  Entries items;
  std::map<UaNodeId, UaEventData*> retained;
  {
    std::lock_guard<std::mutex> g(m_lock);
    items.swap(m_items);
    retained.swap(m_retained);
    m_notifierParents.clear();
    m_sourceNotifiers.clear();
  }
  for (ItemEntry& e : items)
    if (e.session) e.session->releaseReference();
  // The map's reference is what keeps the data alive here, so the counter is fetched before the
  // release and data is not touched after it.
  for (auto& [id, data] : retained)
    if (ReferenceCounter* c = data->getConditionDataReferenceCounter()) c->releaseReference();
}

void Dispatcher::addItem(const std::shared_ptr<UaSubscriptions::MonitoredItem>& item, OpcUa_UInt32 subscriptionId,
                         const UaNodeId& notifier, Session* session) {
  // The reference is taken before the entry becomes visible: a sweep on another thread could
  // otherwise give back a reference that was not yet taken.
  if (session) session->addReference();
  std::vector<Session*> released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Items that are gone leave their entries here: they are cleared out
    // when the entries have doubled since the last clearing (or by the next
    // event), so that adding stays constant time whatever the count.
    if (m_items.size() >= m_sweepAt) sweepLocked(released);
    m_items.push_back(ItemEntry{item, subscriptionId, notifier, session});
  }
  // A release may be the last one and run a destructor. std::mutex is not recursive, so this must
  // stay outside the locked block.
  for (Session* s : released) s->releaseReference();
}

void Dispatcher::releaseItemsGone() {
  std::vector<Session*> released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    sweepLocked(released);
  }
  for (Session* s : released) s->releaseReference();
}

// The caller must hold m_lock and release the collected sessions after dropping it. A session
// appears once for each entry dropped, matching the one reference addItem took per entry.
void Dispatcher::sweepLocked(std::vector<Session*>& released) {
  // The session is collected inside the predicate because the elements behind the returned
  // iterator are moved-from and can no longer be read.
  auto dead = std::remove_if(m_items.begin(), m_items.end(), [&](ItemEntry& e) {
    if (!e.item.expired()) return false;
    if (e.session) released.push_back(e.session);
    return true;
  });
  m_items.erase(dead, m_items.end());
  // With 100 live entries the next clearing comes at 200; with 10 it comes at 64, so short lists
  // are not swept on each add.
  m_sweepAt = std::max<std::size_t>(kMinSweep, 2 * m_items.size());
}

// A notifier may have several parents, but the same pair is stored once.
void Dispatcher::registerNotifier(const UaNodeId& notifier, const UaNodeId& parent) {
  std::lock_guard<std::mutex> g(m_lock);
  auto range = m_notifierParents.equal_range(notifier);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == parent) return;
  m_notifierParents.emplace(notifier, parent);
}

// Drops the links from this notifier up to its parents. Links in which it is the parent of another
// notifier are stored under that other key and stay.
void Dispatcher::unregisterNotifier(const UaNodeId& notifier) {
  std::lock_guard<std::mutex> g(m_lock);
  m_notifierParents.erase(notifier);
}

// Stored the other way round from the argument order, source to notifier, because notifiersOf()
// walks upwards from the source.
void Dispatcher::registerSource(const UaNodeId& notifier, const UaNodeId& source) {
  std::lock_guard<std::mutex> g(m_lock);
  auto range = m_sourceNotifiers.equal_range(source);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == notifier) return;
  m_sourceNotifiers.emplace(source, notifier);
}

void Dispatcher::unregisterSource(const UaNodeId& notifier, const UaNodeId& source) {
  std::lock_guard<std::mutex> g(m_lock);
  auto range = m_sourceNotifiers.equal_range(source);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == notifier) {
      // The erased iterator must not be advanced, hence the return. One removal is enough since
      // registerSource() never stores a pair twice.
      m_sourceNotifiers.erase(it);
      return;
    }
}

// Walks breadth-first from the source up to its notifiers. For a source S registered under A,
// whose parent is B, the result is Server, S, A and B; S itself counts because an item may watch
// it directly. A null source reaches the Server object only.
std::set<UaNodeId> Dispatcher::notifiersOf(const UaNodeId& source) const {
  std::set<UaNodeId> result;
  const UaNodeId server(OpcUaId_Server, 0);
  result.insert(server);
  if (source.isNull()) return result;
  NodeManagerRoot* root = m_server ? m_server->getNodeManagerRoot() : nullptr;
  const UaNodeId hasNotifier(OpcUaId_HasNotifier, 0);
  const UaNodeId hasEventSource(OpcUaId_HasEventSource, 0);
  std::deque<UaNodeId> todo{source};
  // Holds each node once it is discovered, so loops in the graph end and a node reached by two
  // paths is expanded once.
  std::set<UaNodeId> seen{source};
  // The limit counts discovered nodes, not visited ones. When it is reached, nodes still waiting
  // in the queue are left out of the result.
  while (!todo.empty() && seen.size() < 1024) {
    UaNodeId n = todo.front();
    todo.pop_front();
    result.insert(n);
    std::vector<UaNodeId> next;
    {
      // The neighbours are copied so that the address space calls below run without m_lock.
      std::lock_guard<std::mutex> g(m_lock);
      auto p = m_notifierParents.equal_range(n);
      for (auto it = p.first; it != p.second; ++it) next.push_back(it->second);
      auto s = m_sourceNotifiers.equal_range(n);
      for (auto it = s.first; it != s.second; ++it) next.push_back(it->second);
    }
    // Inverse HasNotifier / HasEventSource references (and their subtypes)
    // of the address space lead to the notifiers above.
    if (root) {
      NodeManager* nm = root->getNodeManagerByNamespace(n.namespaceIndex());
      NodeManagerUaNode* store = nm ? nm->getNodeManagerUaNode() : nullptr;
      if (UaNode* node = store ? store->getNode(n) : nullptr) {
        for (const UaReference& r : node->inverseReferences())
          if (UaIsReferenceSubtype(r.referenceTypeId(), hasEventSource) ||
              UaIsReferenceSubtype(r.referenceTypeId(), hasNotifier))
            next.push_back(r.targetNodeId());
        node->releaseReference();
      }
    }
    for (UaNodeId& m : next)
      if (seen.insert(m).second) todo.push_back(m);
  }
  return result;
}

// Each copied entry carries its own session reference, so the pointer stays valid even if the
// original entry is swept meanwhile. Every snapshot must go through releaseSnapshot(). The items
// stay weak and may still vanish.
Dispatcher::Entries Dispatcher::snapshot() {
  Entries out;
  std::vector<Session*> released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // An event walks every entry anyway: the dead ones go on the way.
    sweepLocked(released);
    out.reserve(m_items.size());
    for (const ItemEntry& e : m_items) {
      if (e.session) e.session->addReference();
      out.push_back(e);
    }
  }
  for (Session* s : released) s->releaseReference();
  return out;
}

void Dispatcher::releaseSnapshot(Entries& entries) {
  for (ItemEntry& e : entries)
    if (e.session) e.session->releaseReference();
  entries.clear();
}

// Checks the event source's node, not the notifier. Without a session or a source id there is
// nothing to check and the event passes.
bool Dispatcher::mayReceive(Session* session, const UaNodeId& nodeId) const {
  if (!session || nodeId.isNull() || !m_server) return true;
  NodeManagerRoot* root = m_server->getNodeManagerRoot();
  NodeManager* nm = root ? root->getNodeManagerByNamespace(nodeId.namespaceIndex()) : nullptr;
  NodeManagerUaNode* store = nm ? nm->getNodeManagerUaNode() : nullptr;
  UaNode* node = store ? store->getNode(nodeId) : nullptr;
  if (!node) return true;  // sources without a node: the notifier's access decides
  NodeAccessInfo* defaults = store->getDefaultPermissions();
  bool ok = node->isEventReadable(session, defaults).isGood();
  if (defaults) defaults->releaseReference();
  node->releaseReference();
  return ok;
}

// Queues the event for each entry whose notifier is in the set, whose item still exists and has an
// event filter, and whose session may read the source. applyWhere false skips the where clause but
// keeps the other tests.
void Dispatcher::deliver(UaEventData& event, const Entries& entries, const std::set<UaNodeId>& notifiers,
                         bool applyWhere) {
  UaNodeId source;
  {
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    event.getFieldData(UaStandardEventFields::get().SourceNode, nullptr, raw);
    UaVariant v;
    v.attach(&raw);
    v.toNodeId(source);
  }
  for (const ItemEntry& e : entries) {
    if (!notifiers.count(e.notifier)) continue;
    // The strong pointer keeps the item alive until its event is queued.
    std::shared_ptr<UaSubscriptions::MonitoredItem> item = e.item.lock();
    if (!item) continue;
    std::shared_ptr<const EventFilter> filter = item->eventFilter();
    if (!filter) continue;
    if (!mayReceive(e.session, source)) continue;
    std::vector<UaVariant> fields;
    // Testing and selecting under one lock makes the queued fields come from the same state of the
    // event that passed the where clause.
    event.lockEventData();
    bool pass = !applyWhere || filter->matches(event, e.session);
    if (pass) filter->select(event, e.session, fields);
    event.unlockEventData();
    if (pass) item->queueEvent(fields);
  }
}

void Dispatcher::fire(UaEventData& event) {
  // A condition with Retain true is kept for ConditionRefresh.
  UaNodeId condition = event.getConditionNodeId();
  if (!condition.isNull()) {
    ReferenceCounter* counter = event.getConditionDataReferenceCounter();
    UaEventData* dropped = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_retained.find(condition);
      // The map stores the address of the event, not a copy, so it needs a counter to keep it
      // alive. The first event of a condition adds a reference, the same object again changes
      // nothing, and another object takes the place of the old one.
      if (event.getConditionRetain() && counter) {
        if (it == m_retained.end()) {
          counter->addReference();
          m_retained.emplace(condition, &event);
        } else if (it->second != &event) {
          counter->addReference();
          dropped = it->second;
          it->second = &event;
        }
      } else if (it != m_retained.end()) {
        // Reached when Retain is false, and also when the event has no counter to hold it by.
        dropped = it->second;
        m_retained.erase(it);
      }
    }
    if (dropped)
      if (ReferenceCounter* c = dropped->getConditionDataReferenceCounter()) c->releaseReference();
  }

  Entries entries = snapshot();
  if (!entries.empty()) {
    UaNodeId source;
    {
      OpcUa_Variant raw;
      OpcUa_Variant_Initialize(&raw);
      event.lockEventData();
      event.getFieldData(UaStandardEventFields::get().SourceNode, nullptr, raw);
      event.unlockEventData();
      UaVariant v;
      v.attach(&raw);
      v.toNodeId(source);
    }
    deliver(event, entries, notifiersOf(source), true);
  }
  releaseSnapshot(entries);
}

OpcUa_StatusCode Dispatcher::refresh(Session* session, OpcUa_UInt32 subscriptionId, OpcUa_UInt32 itemId) {
  if (!session) return OpcUa_BadSubscriptionIdInvalid;
  Entries all = snapshot();
  // These copies add no session references; they borrow those of all. Only all is released, and
  // not before the last use of mine.
  Entries mine;
  for (ItemEntry& e : all) {
    auto item = e.item.lock();
    if (e.subscriptionId == subscriptionId && e.session && e.session->getSessionId() == session->getSessionId() &&
        item && (itemId == 0 || item->id() == itemId))
      mine.push_back(e);
  }
  OpcUa_StatusCode status = OpcUa_Good;
  if (mine.empty()) {
    // The subscription may exist without event items: nothing to refresh.
    status = m_server && m_server->hasSubscription(session, subscriptionId)
                 ? (itemId == 0 ? OpcUa_Good : OpcUa_BadMonitoredItemIdInvalid)
                 : OpcUa_BadSubscriptionIdInvalid;
    releaseSnapshot(all);
    return status;
  }
  // Each condition gets a reference of its own, so a concurrent fire() may replace or drop it in
  // the map while it is being sent.
  std::vector<UaEventData*> conditions;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [id, data] : m_retained) {
      if (ReferenceCounter* c = data->getConditionDataReferenceCounter()) c->addReference();
      conditions.push_back(data);
    }
  }
  auto marker = [](OpcUa_UInt32 type) {
    auto e = std::make_unique<BaseEventTypeData>();
    e->m_EventTypeId = UaNodeId(type, 0);
    e->m_SourceNode = UaNodeId(OpcUaId_Server, 0);
    e->m_SourceName = UaString("Server");
    e->m_Severity = 1;
    UaDateTime now = UaDateTime::now();
    e->prepareNewEvent(now, now, UaByteString());
    return e;
  };
  // Every item of the subscription sees start and end, whatever its notifier.
  std::set<UaNodeId> everyNotifier;
  for (const ItemEntry& e : mine) everyNotifier.insert(e.notifier);
  auto start = marker(OpcUaId_RefreshStartEventType);
  // The where clause is skipped because an ordinary one, such as severity above 500, would hold
  // back a marker of severity 1.
  deliver(*start, mine, everyNotifier, false);
  for (UaEventData* data : conditions) {
    UaNodeId source;
    {
      OpcUa_Variant raw;
      OpcUa_Variant_Initialize(&raw);
      data->lockEventData();
      data->getFieldData(UaStandardEventFields::get().SourceNode, nullptr, raw);
      data->unlockEventData();
      UaVariant v;
      v.attach(&raw);
      v.toNodeId(source);
    }
    // Conditions are treated like fresh events: an item gets only those whose source reaches its
    // notifier and that pass its where clause.
    deliver(*data, mine, notifiersOf(source), true);
    if (ReferenceCounter* c = data->getConditionDataReferenceCounter()) c->releaseReference();
  }
  auto end = marker(OpcUaId_RefreshEndEventType);
  deliver(*end, mine, everyNotifier, false);
  releaseSnapshot(all);
  return status;
}

}  // namespace UaServerEvents
