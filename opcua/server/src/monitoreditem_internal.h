// Data monitored items of client subscriptions: the platform's receiver of an
// IO manager's values, with the data change filter, the queue and the links
// of triggering.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "opcua/server/iomanager.h"

namespace UaServerEvents {
class EventFilter;
}

namespace UaSubscriptions {

class MonitoredItem;

// Memory of the queues of one subscription's monitored items: blocks carved
// from pages the subscription maps itself, reused among its items and given
// back to the system as a whole with the subscription (when its last item
// is gone). Queued values thus never pin pages of the C library's heaps,
// whichever thread queued them. Not thread-safe: used under the hub lock.
class QueueMemory {
 public:
  QueueMemory() = default;
  ~QueueMemory();
  QueueMemory(const QueueMemory&) = delete;
  QueueMemory& operator=(const QueueMemory&) = delete;

  // A block of at least `bytes` (aligned for any queued value).
  void* allocate(std::size_t bytes);
  // Gives back a block of allocate(bytes).
  void deallocate(void* block, std::size_t bytes) noexcept;
  // Bytes the pages of this memory span (blocks in use or free).
  std::size_t reservedBytes() const { return m_reserved; }

 private:
  // Blocks in steps of 64 B up to 4 KiB, carved from 256 KiB pages; larger
  // ones come from the heap.
  static constexpr std::size_t kMinBlock = 64;
  static constexpr std::size_t kClasses = 64;
  static constexpr std::size_t kPageBytes = 256 * 1024;
  static std::size_t classOf(std::size_t bytes);
  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* m_free[kClasses] = {};
  std::vector<void*> m_pages;
  char* m_next = nullptr;  // unused part of the newest page
  char* m_end = nullptr;
  std::size_t m_reserved = 0;
};

// A monitored item's queue: first in, first out, in a ring from the
// subscription's QueueMemory that grows up to the queue size the client
// asked for as values come and is let go when the queue empties, so an
// item with nothing queued holds no memory. The owner passes the memory to
// every call that may allocate or free (under the hub lock) and empties the
// queue before it is destroyed.
template <class T>
class ItemQueue {
 public:
  ItemQueue() = default;
  ~ItemQueue() = default;  // released by clear()
  ItemQueue(const ItemQueue&) = delete;
  ItemQueue& operator=(const ItemQueue&) = delete;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& front() { return m_data[m_head]; }
  T& back() { return m_data[(m_head + m_size - 1) % m_capacity]; }

  // Adds a value at the end; the ring grows up to `limit` entries (the
  // caller keeps size() below limit).
  template <class V>
  void push_back(V&& value, std::size_t limit, QueueMemory& memory) {
    if (m_size == m_capacity) grow(limit, memory);
    new (&m_data[(m_head + m_size) % m_capacity]) T(std::forward<V>(value));
    ++m_size;
  }
  // Drops the oldest value; the last one lets the ring go.
  void pop_front(QueueMemory& memory) {
    m_data[m_head].~T();
    m_head = (m_head + 1) % m_capacity;
    if (--m_size == 0) release(memory);
  }
  void clear(QueueMemory& memory) {
    while (m_size) {
      m_data[m_head].~T();
      m_head = (m_head + 1) % m_capacity;
      --m_size;
    }
    release(memory);
  }

 private:
  void grow(std::size_t limit, QueueMemory& memory) {
    // A ring that filled before starts at the size it reached; a small
    // queue (up to 1 KiB) grows to its full size at its second value, a
    // larger one doubles.
    std::size_t capacity = !m_capacity                 ? std::max<std::size_t>(m_lastCapacity, 1)
                           : limit * sizeof(T) <= 1024 ? limit
                                                       : m_capacity * 2;
    capacity = std::max<std::size_t>(std::min(capacity, limit), m_size + 1);
    T* data = static_cast<T*>(memory.allocate(capacity * sizeof(T)));
    for (std::size_t i = 0; i < m_size; ++i) {
      T& from = m_data[(m_head + i) % m_capacity];
      new (&data[i]) T(std::move(from));
      from.~T();
    }
    if (m_data) memory.deallocate(m_data, m_capacity * sizeof(T));
    m_data = data;
    m_capacity = static_cast<std::uint32_t>(capacity);
    m_head = 0;
  }
  void release(QueueMemory& memory) {
    if (!m_data) return;
    memory.deallocate(m_data, m_capacity * sizeof(T));
    m_lastCapacity = m_capacity;
    m_data = nullptr;
    m_capacity = 0;
    m_head = 0;
  }

  T* m_data = nullptr;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_head = 0;
  std::uint32_t m_size = 0;
  std::uint32_t m_lastCapacity = 0;
};

// Shared by a subscription and its monitored items: the items by id and the
// items with notifications to report, under one short lock. Values arrive
// from IO threads under this lock only.
struct ItemHub {
  std::mutex lock;
  std::map<OpcUa_UInt32, MonitoredItem*> items;  // attached items
  std::vector<MonitoredItem*> reportable;        // items with queued notifications to report
  QueueMemory queueMemory;                       // the items' queues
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

  // Set up before the item is started at its IO manager.
  void setItemToMonitor(const OpcUa_ReadValueId& item);
  const OpcUa_ReadValueId& itemToMonitor() const { return m_itemToMonitor; }
  // The IO binding: manager, handle of the node (one reference taken) and,
  // once started, the IO manager's handle of the item.
  void setIO(IOManager* manager, VariableHandle* handle);
  IOManager* ioManager() const { return m_ioManager; }
  VariableHandle* variableHandle() const { return m_variableHandle; }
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

  // Joins the hub: values are taken (and queued) from now on. Before its IO
  // manager starts it, so no first value is lost.
  void attach();
  // Queued values may be reported from now on (once the client knows the item).
  void setPublishable();
  // Leaves the hub: values are dropped, queued notifications discarded.
  void detach();

  // Queues the last value again (subscriptions transferred with their
  // initial values); nothing when the item has none yet.
  void resendLastValue();

  // Event items (attribute EventNotifier): set before the item is attached.
  void setEventFilter(std::shared_ptr<const UaServerEvents::EventFilter> filter);
  bool isEventItem() const { return m_isEvent; }
  std::shared_ptr<const UaServerEvents::EventFilter> eventFilter() const;
  // Queues the selected fields of one event (the oldest is dropped when the
  // queue is full); nothing while the item is disabled or detached.
  void queueEvent(std::vector<UaVariant>& fields);

  // Triggering links (ids of items in the same subscription).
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
  std::size_t queuedCountLocked() const { return m_queue.size() + m_events.size(); }
  bool reportableLocked() const { return m_reportable; }
  void eraseLinkLocked(OpcUa_UInt32 itemId) { m_links.erase(itemId); }
  void setReportableLocked(bool r) { m_reportable = r; }

 private:
  bool passesFilterLocked(const UaDataValue& value) const;
  void enqueueLocked(const UaDataValue& value);
  void markReportableLocked();

  OpcUa_UInt32 m_id;
  std::shared_ptr<ItemHub> m_hub;
  OpcUa_ReadValueId m_itemToMonitor;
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
  UaDataValue m_last;  // the last value that passed the filter
  ItemQueue<UaDataValue> m_queue;
  std::set<OpcUa_UInt32> m_links;
  bool m_isEvent = false;
  std::shared_ptr<const UaServerEvents::EventFilter> m_eventFilter;
  ItemQueue<std::vector<UaVariant>> m_events;
};

// Applies a client's choice of time stamps to a value.
void applyTimestamps(OpcUa_DataValue& value, OpcUa_TimestampsToReturn timestamps);

}  // namespace UaSubscriptions
