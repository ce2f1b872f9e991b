// Event delivery of one server pass: the event filters of monitored items,
// the notifier tree, the event monitored items by notifier and the retained
// conditions kept for ConditionRefresh.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "monitoreditem_internal.h"
#include "opcua/server/eventmanager.h"

class ServerManager;
class NodeManagerRoot;

namespace UaServerEvents {

// An event filter as a monitored item uses it: the select clauses turned
// into field indexes and the where clause.
class EventFilter {
 public:
  EventFilter();
  ~EventFilter();
  EventFilter(const EventFilter&) = delete;
  EventFilter& operator=(const EventFilter&) = delete;

  // Checks and takes a client's filter; result receives the per-clause
  // results (filled only when something is wrong). Good, or
  // BadEventFilterInvalid / BadMonitoredItemFilterInvalid.
  OpcUa_StatusCode set(const OpcUa_EventFilter& filter, OpcUa_EventFilterResult& result);

  // True when the event passes the where clause.
  bool matches(UaEventData& event, Session* session) const;
  // The selected fields of the event, in select-clause order.
  void select(UaEventData& event, Session* session, std::vector<UaVariant>& fields) const;

  std::size_t selectCount() const { return m_selects.size(); }

  // The field name of a select clause ("ns=0|AckedState/ns=0|Id"; empty for
  // an empty path).
  static UaString fieldName(const OpcUa_SimpleAttributeOperand& operand);

 private:
  struct Select {
    OpcUa_UInt32 index = EventManagerBase::InvalidFieldIndex;
    bool conditionId = false;  // empty path with attribute NodeId
    bool valid = true;
    UaString indexRange;  // the part of the field's value selected, empty for all of it
  };
  struct Operand;
  struct Element;
  struct Evaluation;

  std::vector<Select> m_selects;
  std::vector<Element> m_elements;
};

// The event monitored items of a pass and the notifier tree.
class Dispatcher {
 public:
  explicit Dispatcher(ServerManager* server);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Items receive events of their notifier; the session (a reference is
  // taken) decides access and locale. Items go when deleted (weak).
  void addItem(const std::shared_ptr<UaSubscriptions::MonitoredItem>& item, OpcUa_UInt32 subscriptionId,
               const UaNodeId& notifier, Session* session);

  void registerNotifier(const UaNodeId& notifier, const UaNodeId& parent);
  void unregisterNotifier(const UaNodeId& notifier);
  void registerSource(const UaNodeId& notifier, const UaNodeId& source);
  void unregisterSource(const UaNodeId& notifier, const UaNodeId& source);

  void fire(UaEventData& event);

  // ConditionRefresh: RefreshStart, the retained conditions, RefreshEnd to
  // the event items of the subscription (of the one item when itemId is not 0).
  // BadSubscriptionIdInvalid when the session has no such subscription with
  // event items, BadMonitoredItemIdInvalid for an unknown item.
  OpcUa_StatusCode refresh(Session* session, OpcUa_UInt32 subscriptionId, OpcUa_UInt32 itemId);

  // Forgets items, sessions and retained conditions (end of the pass).
  void clear();

  // Clears out the entries of items that are gone and gives back the
  // sessions they held (when a session ends, so that nothing waits for the
  // next event to let an ended session go).
  void releaseItemsGone();

  // The notifiers an event of this source reaches (the Server object included).
  std::set<UaNodeId> notifiersOf(const UaNodeId& source) const;

 private:
  struct ItemEntry {
    std::weak_ptr<UaSubscriptions::MonitoredItem> item;
    OpcUa_UInt32 subscriptionId = 0;
    UaNodeId notifier;
    Session* session = nullptr;
  };
  using Entries = std::vector<ItemEntry>;
  // Live entries (sessions referenced for the caller, to be released).
  Entries snapshot();
  void releaseSnapshot(Entries& entries);
  // Drops the entries of deleted items (their sessions to be released by the
  // caller, outside the lock) and sets the size of the next clearing.
  void sweepLocked(std::vector<Session*>& released);
  static constexpr std::size_t kMinSweep = 64;
  void deliver(UaEventData& event, const Entries& entries, const std::set<UaNodeId>& notifiers, bool applyWhere);
  bool mayReceive(Session* session, const UaNodeId& node) const;

  ServerManager* m_server;
  mutable std::mutex m_lock;
  Entries m_items;
  std::size_t m_sweepAt = kMinSweep;                    // addItem clears dead entries at this size
  std::multimap<UaNodeId, UaNodeId> m_notifierParents;  // notifier -> parent notifier
  std::multimap<UaNodeId, UaNodeId> m_sourceNotifiers;  // source -> notifier
  std::map<UaNodeId, UaEventData*> m_retained;          // condition -> its data (referenced)
};

// The dispatcher of the running server (null when none runs).
Dispatcher* runningDispatcher();

}  // namespace UaServerEvents
