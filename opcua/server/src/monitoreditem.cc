#include <algorithm>

#include "monitoreditem_internal.h"

namespace UaSubscriptions {

void applyTimestamps(OpcUa_DataValue& value, OpcUa_TimestampsToReturn timestamps) {
  if (timestamps == OpcUa_TimestampsToReturn_Server || timestamps == OpcUa_TimestampsToReturn_Neither) {
    OpcUa_DateTime_Initialize(&value.SourceTimestamp);
    value.SourcePicoseconds = 0;
  }
  if (timestamps == OpcUa_TimestampsToReturn_Source || timestamps == OpcUa_TimestampsToReturn_Neither) {
    OpcUa_DateTime_Initialize(&value.ServerTimestamp);
    value.ServerPicoseconds = 0;
  }
}

MonitoredItem* ItemTable::find(OpcUa_UInt32 id) const {
  if (m_slots.empty()) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = home(id);; i = (i + 1) & mask) {
    MonitoredItem* item = m_slots[i].get();
    if (!item) return nullptr;
    if (item->id() == id) return item;
  }
}

std::shared_ptr<MonitoredItem> ItemTable::get(OpcUa_UInt32 id) const {
  if (m_slots.empty()) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = home(id);; i = (i + 1) & mask) {
    const std::shared_ptr<MonitoredItem>& item = m_slots[i];
    if (!item) return nullptr;
    if (item->id() == id) return item;
  }
}

bool ItemTable::insert(const std::shared_ptr<MonitoredItem>& item) {
  if (find(item->id())) return false;
  if ((m_size + 1) * 4 > m_slots.size() * 3) rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(item->id());
  while (m_slots[i]) i = (i + 1) & mask;
  m_slots[i] = item;
  ++m_size;
  return true;
}

std::shared_ptr<MonitoredItem> ItemTable::take(OpcUa_UInt32 id, const MonitoredItem* only) {
  if (m_slots.empty()) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(id);
  while (m_slots[i] && m_slots[i]->id() != id) i = (i + 1) & mask;
  if (!m_slots[i] || (only && m_slots[i].get() != only)) return nullptr;
  std::shared_ptr<MonitoredItem> taken = std::move(m_slots[i]);
  --m_size;
  // Items after it that it kept from their home slot move up (no marks of
  // removed items, so look-ups never slow down).
  for (std::size_t j = (i + 1) & mask; m_slots[j]; j = (j + 1) & mask) {
    const std::size_t h = home(m_slots[j]->id());
    const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (between) continue;
    m_slots[i] = std::move(m_slots[j]);
    i = j;
  }
  // Mostly empty: the array shrinks, so a subscription that had many items gives their slots back.
  if (m_slots.size() > 16 && m_size * 8 < m_slots.size()) rehash(m_slots.size() / 4);
  return taken;
}

std::vector<std::shared_ptr<MonitoredItem>> ItemTable::all(bool take) {
  std::vector<std::shared_ptr<MonitoredItem>> out;
  out.reserve(m_size);
  for (std::shared_ptr<MonitoredItem>& item : m_slots)
    if (item) out.push_back(take ? std::move(item) : item);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
  if (take) {
    std::vector<std::shared_ptr<MonitoredItem>>().swap(m_slots);
    m_size = 0;
    m_shift = 64;
  }
  return out;
}

void ItemTable::rehash(std::size_t capacity) {
  std::vector<std::shared_ptr<MonitoredItem>> old(capacity);
  old.swap(m_slots);
  m_shift = 64;
  for (std::size_t c = capacity; c > 1; c >>= 1) --m_shift;
  const std::size_t mask = capacity - 1;
  for (std::shared_ptr<MonitoredItem>& item : old)
    if (item) {
      std::size_t i = home(item->id());
      while (m_slots[i]) i = (i + 1) & mask;
      m_slots[i] = std::move(item);
    }
}

MonitoredItem::MonitoredItem(OpcUa_UInt32 id, std::shared_ptr<ItemHub> hub) : m_id(id), m_hub(std::move(hub)) {}

MonitoredItem::~MonitoredItem() {
  detach();
  {
    std::lock_guard<std::mutex> g(m_hub->lock);
    clearQueuesLocked();
  }
  if (m_variableHandle) m_variableHandle->releaseReference();
}

void MonitoredItem::setItemToMonitor(const OpcUa_ReadValueId& item) {
  m_attributeId = item.AttributeId;
  m_nodeId = UaNodeId(item.NodeId);
  m_selection.reset();
  if (!OpcUa_String_IsEmpty(&item.IndexRange) || !OpcUa_String_IsEmpty(&item.DataEncoding.Name) ||
      item.DataEncoding.NamespaceIndex != 0) {
    m_selection = std::make_unique<Selection>();
    m_selection->indexRange = UaString(&item.IndexRange);
    m_selection->dataEncoding = UaQualifiedName(item.DataEncoding);
  }
}

UaString MonitoredItem::indexRange() const { return m_selection ? m_selection->indexRange : UaString(); }

UaQualifiedName MonitoredItem::dataEncoding() const {
  return m_selection ? m_selection->dataEncoding : UaQualifiedName();
}

void MonitoredItem::dropOldestValueLocked() {
  if (!m_older.empty()) {
    m_older.pop_front(m_hub->queueMemory);
  } else {
    m_lastWaits = false;
    m_lastWaitBits = 0;
  }
}

void MonitoredItem::markOldestValueLocked() {
  if (!m_older.empty())
    m_older.front().setStatusCode(m_older.front().statusCode() | kOverflowInfoBits);
  else if (m_lastWaits)
    m_lastWaitBits |= kOverflowInfoBits;
}

void MonitoredItem::clearQueuesLocked() {
  m_older.clear(m_hub->queueMemory);
  m_lastWaits = false;
  m_lastWaitBits = 0;
  if (m_event) m_event->events.clear(m_hub->queueMemory);
}

MonitoredItem::Links& MonitoredItem::linksLocked() {
  if (!m_links) m_links = std::make_unique<Links>();
  return *m_links;
}

void MonitoredItem::dropLinksIfUnusedLocked() {
  if (m_links && m_links->triggers.empty() && m_links->triggeredBy.empty()) m_links.reset();
}

void MonitoredItem::setIO(IOManager* manager, VariableHandle* handle) {
  if (handle) handle->addReference();
  if (m_variableHandle) m_variableHandle->releaseReference();
  m_ioManager = manager;
  m_variableHandle = handle;
}

void MonitoredItem::releaseVariableHandle() {
  if (m_variableHandle) m_variableHandle->releaseReference();
  m_variableHandle = nullptr;
}

MonitoredItem::Parameters MonitoredItem::parameters() const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_parameters;
}

void MonitoredItem::setParameters(const Parameters& p) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  bool filterChanged = p.filter.trigger != m_parameters.filter.trigger ||
                       p.filter.deadbandType != m_parameters.filter.deadbandType ||
                       p.filter.deadbandValue != m_parameters.filter.deadbandValue ||
                       p.absoluteDeadband != m_parameters.absoluteDeadband;
  m_parameters = p;
  if (m_parameters.queueSize == 0) m_parameters.queueSize = 1;
  // A smaller queue keeps the newest values.
  while (queuedValueCountLocked() > m_parameters.queueSize) {
    dropOldestValueLocked();
    if (m_parameters.queueSize > 1) markOldestValueLocked();
  }
  if (m_event)
    while (m_event->events.size() > m_parameters.queueSize) m_event->events.pop_front(m_hub->queueMemory);
  if (filterChanged) m_hasLast = false;
}

void MonitoredItem::setMonitoringMode(OpcUa_MonitoringMode mode) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  OpcUa_MonitoringMode old = m_parameters.mode;
  m_parameters.mode = mode;
  if (mode == OpcUa_MonitoringMode_Disabled) {
    // A disabled item keeps nothing; when enabled again its next value counts as new.
    clearQueuesLocked();
    m_hasLast = false;
  } else if (mode == OpcUa_MonitoringMode_Reporting && old != OpcUa_MonitoringMode_Reporting &&
             queuedCountLocked() != 0) {
    markReportableLocked();
  }
}

bool ItemHub::attach(const std::shared_ptr<MonitoredItem>& item) {
  std::lock_guard<std::mutex> g(item->m_hub->lock);
  return item->m_hub->attachLocked(item);
}

bool ItemHub::attachLocked(const std::shared_ptr<MonitoredItem>& item) {
  const bool added = items.insert(item);
  if (added) item->m_attached = true;
  return added;
}

void MonitoredItem::setPublishable() {
  std::lock_guard<std::mutex> g(m_hub->lock);
  m_publishable = true;
  if (queuedCountLocked() != 0 && m_parameters.mode == OpcUa_MonitoringMode_Reporting) markReportableLocked();
}

void MonitoredItem::detach() {
  std::shared_ptr<MonitoredItem> held;  // the hub's hold, let go after the lock
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_attached) return;
  m_attached = false;
  clearQueuesLocked();
  // Links to and from the item go with it.
  auto& items = m_hub->items;
  if (m_links) {
    for (OpcUa_UInt32 id : m_links->triggeredBy)
      if (MonitoredItem* other = items.find(id); other && other->m_links) {
        other->m_links->triggers.erase(m_id);
        other->dropLinksIfUnusedLocked();
      }
    for (OpcUa_UInt32 id : m_links->triggers)
      if (MonitoredItem* other = items.find(id); other && other->m_links) {
        other->m_links->triggeredBy.erase(m_id);
        other->dropLinksIfUnusedLocked();
      }
    m_links.reset();
  }
  held = items.take(m_id, this);
  if (m_reportable) {
    m_reportable = false;
    auto& r = m_hub->reportable;
    r[m_reportableAt] = nullptr;
    ++m_hub->reportableGone;
    while (!r.empty() && !r.back()) {
      r.pop_back();
      --m_hub->reportableGone;
    }
    // Mostly left entries: the list closes up (at most as often as half of it left).
    if (m_hub->reportableGone > 32 && m_hub->reportableGone * 2 > r.size()) {
      std::size_t kept = 0;
      for (MonitoredItem* item : r)
        if (item) {
          item->m_reportableAt = static_cast<std::uint32_t>(kept);
          r[kept++] = item;
        }
      r.resize(kept);
      m_hub->reportableGone = 0;
    }
  }
}

bool MonitoredItem::addLink(OpcUa_UInt32 itemId) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_attached || itemId == m_id) return false;
  MonitoredItem* other = m_hub->items.find(itemId);
  if (!other) return false;
  linksLocked().triggers.insert(itemId);
  other->linksLocked().triggeredBy.insert(m_id);
  return true;
}

bool MonitoredItem::removeLink(OpcUa_UInt32 itemId) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_links || m_links->triggers.erase(itemId) == 0) return false;
  dropLinksIfUnusedLocked();
  if (MonitoredItem* other = m_hub->items.find(itemId); other && other->m_links) {
    other->m_links->triggeredBy.erase(m_id);
    other->dropLinksIfUnusedLocked();
  }
  return true;
}

bool MonitoredItem::passesFilterLocked(const UaDataValue& value) const {
  if (!m_hasLast) return true;
  const OpcUa_DataValue& a = *m_last.toOpcUaDataValue();
  const OpcUa_DataValue& b = *value.toOpcUaDataValue();
  if (a.StatusCode != b.StatusCode) return true;
  if (m_parameters.filter.trigger == OpcUa_DataChangeTrigger_Status) return false;
  bool valueChanged;
  if (m_parameters.absoluteDeadband > 0) {
    OpcUa_Boolean exceeded = OpcUa_False;
    UaDataValue::checkDeadbandExceeded(a, b, m_parameters.absoluteDeadband, exceeded);
    valueChanged = exceeded != OpcUa_False;
  } else {
    valueChanged = OpcUa_Variant_Compare(&a.Value, &b.Value) != 0;
  }
  if (valueChanged) return true;
  if (m_parameters.filter.trigger == OpcUa_DataChangeTrigger_StatusValueTimestamp)
    return OpcUa_DateTime_Compare(&a.SourceTimestamp, &b.SourceTimestamp) != 0 ||
           a.SourcePicoseconds != b.SourcePicoseconds;
  return false;
}

void MonitoredItem::enqueueLocked(const UaDataValue& value) {
  const std::size_t size = m_parameters.queueSize ? m_parameters.queueSize : 1;
  const std::size_t queued = queuedValueCountLocked();
  // The value waiting in m_last moves to the ring before the new one takes
  // its place (with the bits it gained).
  auto olderTakesLast = [&] {
    if (m_lastWaitBits) m_last.setStatusCode(m_last.statusCode() | m_lastWaitBits);
    m_older.push_back(std::move(m_last), size - 1, m_hub->queueMemory);
  };
  if (queued < size) {
    if (m_lastWaits) olderTakesLast();
    m_lastWaitBits = 0;
  } else if (size == 1) {
    m_lastWaitBits = 0;  // a queue of one always holds the newest value
  } else if (m_parameters.discardOldest) {
    // A full queue of two or more has older values; the oldest goes.
    if (m_older.size() == 1) {
      if (m_lastWaitBits) m_last.setStatusCode(m_last.statusCode() | m_lastWaitBits);
      m_older.front() = std::move(m_last);  // the ring stays
    } else {
      m_older.pop_front(m_hub->queueMemory);
      olderTakesLast();
    }
    markOldestValueLocked();
    m_lastWaitBits = 0;
  } else {
    m_lastWaitBits = kOverflowInfoBits;  // the newest takes the place of the one waiting last
  }
  m_lastWaits = true;
  m_last = value;
}

void MonitoredItem::markReportableLocked() {
  if (m_reportable || !m_publishable || !m_attached) return;
  m_reportable = true;
  m_reportableAt = static_cast<std::uint32_t>(m_hub->reportable.size());
  m_hub->reportable.push_back(this);
}

void MonitoredItem::dataChange(const UaDataValue& dataValue, bool forceNotification) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_attached || m_parameters.mode == OpcUa_MonitoringMode_Disabled || m_denied) return;
  if (!forceNotification && !passesFilterLocked(dataValue)) return;
  enqueueLocked(dataValue);  // m_last is the value from now on
  m_hasLast = true;
  if (m_parameters.mode != OpcUa_MonitoringMode_Reporting) return;
  markReportableLocked();
  // Items this one triggers report what they sampled.
  if (!m_links) return;
  for (OpcUa_UInt32 link : m_links->triggers) {
    MonitoredItem* other = m_hub->items.find(link);
    if (!other) continue;
    if (other->m_parameters.mode == OpcUa_MonitoringMode_Sampling && other->queuedValueCountLocked() != 0)
      other->markReportableLocked();
  }
}

void MonitoredItem::setAccessDenied(bool denied) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (denied == m_denied) return;
  m_denied = denied;
  if (!denied) {
    m_hasLast = false;
    return;
  }
  if (!m_attached || m_parameters.mode == OpcUa_MonitoringMode_Disabled) return;
  // What was queued under the former user goes; the refusal takes its place.
  clearQueuesLocked();
  UaDataValue refused;
  refused.setStatusCode(OpcUa_BadUserAccessDenied);
  refused.setServerTimestamp(UaDateTime::now());
  enqueueLocked(refused);
  m_hasLast = true;
  if (m_parameters.mode == OpcUa_MonitoringMode_Reporting) markReportableLocked();
}

void MonitoredItem::resendLastValue() {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_hasLast || !m_attached || m_parameters.mode != OpcUa_MonitoringMode_Reporting) return;
  // A value still queued is the one the new session gets next; only an item
  // with nothing queued repeats the value it sent last.
  if (queuedValueCountLocked() == 0) enqueueLocked(UaDataValue(m_last));
  markReportableLocked();
}

UaDataValue MonitoredItem::getLastValue() {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_last;
}

OpcUa_UInt32 MonitoredItem::getRemainingQueueSize() {
  std::lock_guard<std::mutex> g(m_hub->lock);
  std::size_t size = m_parameters.queueSize ? m_parameters.queueSize : 1;
  const std::size_t queued = queuedValueCountLocked();
  return queued >= size ? 0 : static_cast<OpcUa_UInt32>(size - queued);
}

void MonitoredItem::setEventFilter(std::shared_ptr<const UaServerEvents::EventFilter> filter) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_event) m_event = std::make_unique<EventPart>();
  m_event->filter = std::move(filter);
}

std::shared_ptr<const UaServerEvents::EventFilter> MonitoredItem::eventFilter() const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_event ? m_event->filter : nullptr;
}

void MonitoredItem::queueEvent(std::vector<UaVariant>& fields) {
  std::lock_guard<std::mutex> g(m_hub->lock);
  if (!m_attached || !m_event || m_parameters.mode == OpcUa_MonitoringMode_Disabled) return;
  auto& queue = m_event->events;
  const std::size_t size = m_parameters.queueSize ? m_parameters.queueSize : 1;
  if (queue.size() >= size) {
    if (!m_parameters.discardOldest) return;  // the newest event is the one dropped
    queue.pop_front(m_hub->queueMemory);
  }
  queue.push_back(std::move(fields), size, m_hub->queueMemory);
  if (m_parameters.mode == OpcUa_MonitoringMode_Reporting) markReportableLocked();
}

bool MonitoredItem::takeNotifications(std::vector<OpcUa_MonitoredItemNotification>& out,
                                      std::vector<OpcUa_EventFieldList>& events, std::size_t max) {
  std::size_t count = out.size();
  out.resize(count + queuedValueCountLocked());
  const bool more = takeNotifications(out.data(), count, events, max);
  out.resize(count);
  return more;
}

bool MonitoredItem::takeNotifications(OpcUa_MonitoredItemNotification* out, std::size_t& count,
                                      std::vector<OpcUa_EventFieldList>& events, std::size_t max) {
  while (m_event && !m_event->events.empty() && count + events.size() < max) {
    std::vector<UaVariant>& fields = m_event->events.front();
    OpcUa_EventFieldList e;
    OpcUa_EventFieldList_Initialize(&e);
    e.ClientHandle = m_parameters.clientHandle;
    e.NoOfEventFields = static_cast<OpcUa_Int32>(fields.size());
    if (!fields.empty()) {
      e.EventFields = static_cast<OpcUa_Variant*>(
          OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, static_cast<OpcUa_Int32>(fields.size())));
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i].detach(&e.EventFields[i]);
    }
    m_event->events.pop_front(m_hub->queueMemory);
    events.push_back(e);
  }
  while (!m_older.empty() && count + events.size() < max) {
    OpcUa_MonitoredItemNotification& n = out[count++];
    OpcUa_MonitoredItemNotification_Initialize(&n);
    n.ClientHandle = m_parameters.clientHandle;
    m_older.front().detach(&n.Value);
    applyTimestamps(n.Value, m_parameters.timestamps);
    m_older.pop_front(m_hub->queueMemory);
  }
  if (m_older.empty() && m_lastWaits && count + events.size() < max) {
    OpcUa_MonitoredItemNotification& n = out[count++];
    OpcUa_MonitoredItemNotification_Initialize(&n);
    n.ClientHandle = m_parameters.clientHandle;
    UaDataValue(m_last).detach(&n.Value);  // m_last stays for the filter
    n.Value.StatusCode |= m_lastWaitBits;
    applyTimestamps(n.Value, m_parameters.timestamps);
    m_lastWaits = false;
    m_lastWaitBits = 0;
  }
  return queuedCountLocked() != 0;
}

}  // namespace UaSubscriptions
