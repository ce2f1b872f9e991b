// Data monitored items of client subscriptions: the platform's receiver of an
// IO manager's values, with the data change filter, the queue and the links
// of triggering.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "opcua/server/iomanager.h"
#include "queuememory_internal.h"

namespace UaServerEvents {
class EventFilter;
}

namespace UaSubscriptions {

class MonitoredItem;

// A subscription's items by id: open addressing over a flat array of the
// items themselves (an item knows its id), so an item costs the table one
// pointer pair instead of a tree node. Not thread-safe (under the hub's lock).
class ItemTable {
 public:
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The item of an id; null when there is none.
  MonitoredItem* find(OpcUa_UInt32 id) const;
  std::shared_ptr<MonitoredItem> get(OpcUa_UInt32 id) const;
  // False when an item of its id is there.
  bool insert(const std::shared_ptr<MonitoredItem>& item);
  // Takes the item of an id out (only when it is `only`, if given): the
  // table's hold on it; null when there was none.
  std::shared_ptr<MonitoredItem> take(OpcUa_UInt32 id, const MonitoredItem* only = nullptr);
  // The items in the order of their ids; take: the table is emptied.
  std::vector<std::shared_ptr<MonitoredItem>> all(bool take);

 private:
  std::size_t home(OpcUa_UInt32 id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> m_shift);
  }
  void rehash(std::size_t capacity);
  std::vector<std::shared_ptr<MonitoredItem>> m_slots;  // a power of two, at most 3/4 used
  std::size_t m_size = 0;
  unsigned m_shift = 64;
};

// Shared by a subscription and its monitored items: the items by id and the
// items with notifications to report, under one short lock. Values arrive
// from IO threads under this lock only.
struct ItemHub {
  // Adds an item to the hub: it takes values from now on (and holds the
  // item until it is detached). False when the hub has an item of its id.
  static bool attach(const std::shared_ptr<MonitoredItem>& item);
  // The same under the hub's lock.
  bool attachLocked(const std::shared_ptr<MonitoredItem>& item);

  std::mutex lock;
  // The attached items, held here alone (a subscription's items are these).
  ItemTable items;
  // Items with queued notifications to report, in the order they became
  // reportable; an item that leaves before it is reported leaves a null
  // entry behind (counted in reportableGone), so leaving costs the same
  // however many items wait.
  std::vector<MonitoredItem*> reportable;
  std::size_t reportableGone = 0;
  bool hasReportableLocked() const { return reportable.size() > reportableGone; }
  QueueMemory queueMemory;  // the items' queues
};

// Status info bits of a data value whose queue dropped values (InfoType
// DataValue, Overflow).
inline constexpr OpcUa_StatusCode kOverflowInfoBits = 0x00000480;

struct DataFilter {
  OpcUa_DataChangeTrigger trigger = OpcUa_DataChangeTrigger_StatusValue;
  OpcUa_UInt32 deadbandType = OpcUa_DeadbandType_None;
  OpcUa_Double deadbandValue = 0;
};

class MonitoredItem : public IOVariableCallback {
 public:
  MonitoredItem(OpcUa_UInt32 id, std::shared_ptr<ItemHub> hub);
  ~MonitoredItem() override;
  MonitoredItem(const MonitoredItem&) = delete;
  MonitoredItem& operator=(const MonitoredItem&) = delete;

  OpcUa_UInt32 id() const { return m_id; }

  // Set up before the item is started at its IO manager: what it monitors
  // of its node (the node is its variable handle's, or the event
  // notifier's): the attribute, and an index range and data encoding only
  // when the client gave them.
  void setItemToMonitor(const OpcUa_ReadValueId& item);
  const UaNodeId& nodeId() const { return m_nodeId; }
  OpcUa_UInt32 attributeId() const { return m_attributeId; }
  UaString indexRange() const;
  UaQualifiedName dataEncoding() const;
  // The IO binding: manager, handle of the node (one reference taken) and,
  // once started, the IO manager's handle of the item.
  void setIO(IOManager* manager, VariableHandle* handle);
  IOManager* ioManager() const { return m_ioManager; }
  VariableHandle* variableHandle() const { return m_variableHandle; }
  // Once its IO manager answered the start, the item needs the handle no
  // more (the IO manager holds what it needs of the node).
  void releaseVariableHandle();
  void setIOHandle(OpcUa_UInt32 h) { m_ioHandle = h; }
  OpcUa_UInt32 ioHandle() const { return m_ioHandle; }
  // Whose turn it is to stop the item at its IO manager: an item released
  // while its start is in flight is stopped by the start's completion.
  // markStarted: false when the item was released meanwhile (stop it now).
  // markReleased: true when the item was started (stop it now).
  bool markStarted() {
    int expected = Starting;
    return m_ioState.compare_exchange_strong(expected, Started);
  }
  bool markReleased() {
    int expected = Started;
    if (m_ioState.compare_exchange_strong(expected, Released)) return true;
    expected = Starting;
    m_ioState.compare_exchange_strong(expected, Released);
    return false;
  }

  // Parameters (under the hub lock once the item is attached).
  struct Parameters {
    OpcUa_UInt32 clientHandle = 0;
    OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Reporting;
    OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Both;
    OpcUa_Double samplingInterval = 0;  // revised
    OpcUa_UInt32 queueSize = 1;         // revised
    bool discardOldest = true;
    DataFilter filter;
    // The absolute change this item filters itself (0: none), when its IO
    // manager leaves the absolute deadband to the platform.
    OpcUa_Double absoluteDeadband = 0;
  };
  Parameters parameters() const;
  void setParameters(const Parameters& p);
  void setMonitoringMode(OpcUa_MonitoringMode mode);

  // ItemHub::attach joins the hub: values are taken (and queued) from then
  // on. Before its IO manager starts it, so no first value is lost.
  // Queued values may be reported from now on (once the client knows the item).
  void setPublishable();
  // Leaves the hub: values are dropped, queued notifications discarded.
  void detach();

  // The user of the item's session changed and may not read what the item
  // monitors (denied), or may again: a denied (data) item reports one value
  // with BadUserAccessDenied, then takes no values until it is allowed again;
  // allowed again, its next value counts as new.
  void setAccessDenied(bool denied);

  // A subscription transferred with its initial values: a reporting item with
  // nothing queued queues the value it sent last again; one with values
  // queued sends those (nothing twice); nothing when it has no value yet.
  void resendLastValue();

  // Event items (attribute EventNotifier): set before the item is attached.
  void setEventFilter(std::shared_ptr<const UaServerEvents::EventFilter> filter);
  bool isEventItem() const { return m_event != nullptr; }
  std::shared_ptr<const UaServerEvents::EventFilter> eventFilter() const;
  // Queues the selected fields of one event (the oldest is dropped when the
  // queue is full); nothing while the item is disabled or detached.
  void queueEvent(std::vector<UaVariant>& fields);

  // Triggering links to items of the same subscription. addLink: false when
  // no such item is attached (or it is this one); removeLink: false when
  // there was no such link. Links to and from an item go when it is detached.
  bool addLink(OpcUa_UInt32 itemId);
  bool removeLink(OpcUa_UInt32 itemId);

  // IOVariableCallback
  void dataChange(const UaDataValue& dataValue, bool forceNotification) override;
  UaDataValue getLastValue() override;
  OpcUa_UInt32 getRemainingQueueSize() override;

  // Called with the hub lock held: moves queued values into out and queued
  // events into events, up to max entries in both together (time stamps as
  // the client asked); true when values stay queued.
  bool takeNotifications(std::vector<OpcUa_MonitoredItemNotification>& out, std::vector<OpcUa_EventFieldList>& events,
                         std::size_t max);
  // The same into an array the caller made large enough: values go to
  // out[count], count counting them.
  bool takeNotifications(OpcUa_MonitoredItemNotification* out, std::size_t& count,
                         std::vector<OpcUa_EventFieldList>& events, std::size_t max);
  std::size_t queuedValueCountLocked() const { return m_older.size() + (m_lastWaits ? 1 : 0); }
  std::size_t queuedCountLocked() const { return queuedValueCountLocked() + eventCountLocked(); }
  bool reportableLocked() const { return m_reportable; }
  void setReportableLocked(bool r) { m_reportable = r; }
  // Where the item stands in the hub's reportable list.
  void setReportableAtLocked(std::size_t at) { m_reportableAt = static_cast<std::uint32_t>(at); }

 private:
  friend struct ItemHub;
  // What only event items have.
  struct EventPart {
    std::shared_ptr<const UaServerEvents::EventFilter> filter;
    ItemQueue<std::vector<UaVariant>> events;
  };
  // An index range or data encoding of the item to monitor.
  struct Selection {
    UaString indexRange;
    UaQualifiedName dataEncoding;
  };
  // The items of triggering links, kept while there are links.
  struct Links {
    std::set<OpcUa_UInt32> triggers;     // the items this one triggers
    std::set<OpcUa_UInt32> triggeredBy;  // the items that trigger this one
  };
  std::size_t eventCountLocked() const { return m_event ? m_event->events.size() : 0; }
  void clearQueuesLocked();
  // The oldest queued value goes; the one then oldest is marked as
  // following lost values.
  void dropOldestValueLocked();
  void markOldestValueLocked();
  Links& linksLocked();
  void dropLinksIfUnusedLocked();
  bool passesFilterLocked(const UaDataValue& value) const;
  void enqueueLocked(const UaDataValue& value);
  void markReportableLocked();

  OpcUa_UInt32 m_id;
  OpcUa_UInt32 m_attributeId = OpcUa_Attributes_Value;
  UaNodeId m_nodeId;  // the node it monitors (its rights are checked again when the user changes)
  std::shared_ptr<ItemHub> m_hub;
  IOManager* m_ioManager = nullptr;
  VariableHandle* m_variableHandle = nullptr;
  OpcUa_UInt32 m_ioHandle = 0;
  enum { Starting, Started, Released };
  std::atomic<int> m_ioState{Starting};

  // Under the hub lock.
  Parameters m_parameters;
  bool m_attached = false;
  bool m_publishable = false;
  bool m_reportable = false;
  bool m_hasLast = false;
  bool m_denied = false;  // setAccessDenied
  // The queue of values: the newest queued value is always the last one
  // that passed the filter, so it waits in m_last (with the overflow bits
  // it gained, apart from m_last's own status, which the filter compares);
  // older ones wait in a ring, taken only when a second value waits.
  bool m_lastWaits = false;
  OpcUa_StatusCode m_lastWaitBits = 0;
  // In m_hub->reportable, while m_reportable (the list holds at most the
  // subscription's items).
  std::uint32_t m_reportableAt = 0;
  UaDataValue m_last;  // the last value that passed the filter
  ItemQueue<UaDataValue> m_older;
  std::unique_ptr<Selection> m_selection;  // when the client gave one
  std::unique_ptr<Links> m_links;          // while it has triggering links
  std::unique_ptr<EventPart> m_event;      // event items only
};

// Applies a client's choice of time stamps to a value.
void applyTimestamps(OpcUa_DataValue& value, OpcUa_TimestampsToReturn timestamps);

}  // namespace UaSubscriptions
