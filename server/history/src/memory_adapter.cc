/*
 * Keeps the history of each item in process memory as a list of serialised data values, oldest
 * first, and drops the oldest once the item's limit is passed. GetHAVarHandle creates the item,
 * BeginInsertValue stamps a value and serialises it into the list, and EnumData picks a range and
 * fills an enumerator, from which MoveNext decodes one record per call. Inserting and reading
 * refuse a handle that this adapter did not give out. The adapter's lock covers the items, while
 * an enumerator has a lock of its own.
 */
#include "server/history/memory_adapter.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "history_internal.h"
#include "opcua/server/uanode.h"
#include "server/history/history_records.h"
#include "server/platform/thread_pool.h"

namespace {
// Item handles of all memory adapters of the process: never reused.
std::atomic<unsigned> g_nextHandle{1};
}  // namespace

// ---------------------------------------------------------------- enumerator
CMemoryDbEnum::CMemoryDbEnum() { OsUserInitializeCriticalSection(&m_lock); }
CMemoryDbEnum::~CMemoryDbEnum() { OsUserDeleteCriticalSection(&m_lock); }

int32_t CMemoryDbEnum::MoveNext(UaDataValue& value, bool& atEnd) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  if (m_cursor >= m_records.size()) {
    atEnd = true;
    return 1;
  }
  atEnd = false;
  // The cursor moves on before the decoding, so a damaged record fails one call and the next call
  // continues with the record after it.
  std::vector<unsigned char>& record = m_records[m_cursor++];
  CMemWriter reader;
  // The reader works on the bytes of the record itself, so the loan is ended with Release on both
  // the good and the failed path.
  reader.Lend(record.data(), static_cast<unsigned long>(record.size()));
  OpcUa_DataValue dv;
  bool ok = ReadOpcUa_DataValue(&dv, &reader);
  reader.Release();
  if (!ok) {
    // A failed decode may have filled part of dv, which is freed here; on success attach hands the
    // content over to value instead.
    OpcUa_DataValue_Clear(&dv);
    return kHaE_FAIL;
  }
  value.attach(&dv);
  return 0;
}

// ---------------------------------------------------------------- adapter
CMemoryDbAdapter::CMemoryDbAdapter(uint32_t insertionQueueSize) : IHistoryDbAdapter(insertionQueueSize) {
  OsUserInitializeCriticalSection(&m_lock);
}

CMemoryDbAdapter::~CMemoryDbAdapter() {
  {
    // The inner block lets go of the lock before the critical section is deleted below.
    RAII::OsUserCriticalSectionLock g(&m_lock);
    m_items.clear();
  }
  OsUserDeleteCriticalSection(&m_lock);
}

int32_t CMemoryDbAdapter::GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long,
                                         unsigned& handle) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  // A second call for the same variable gives a new handle with an empty list. The variable may be
  // null, since its node id serves the error trace in BeginInsertValue.
  handle = g_nextHandle.fetch_add(1);
  Item& item = m_items[handle];
  item.maxSamples = maxSamples;
  if (variable) item.nodeId = variable->nodeId();
  return 0;
}

int32_t CMemoryDbAdapter::BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) {
  if (mode != INSERT_MODE_REPLACE && mode != INSERT_MODE_IGNORE_EXISTING) return kHaE_NOTIMPL;
  RAII::OsUserCriticalSectionLock g(&m_lock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return kHaE_INVALIDARG;
  Item& item = it->second;
  // The server time set here is the time that EnumData compares with, not the source time of the
  // value.
  value.setServerTimestamp(UaDateTime::now());
  CMemWriter writer;
  if (!WriteOpcUa_DataValue(value.toOpcUaDataValue(), &writer)) {
    HaTraceError("HistorizedVariable::dataChange : Binary serializer failed on UaDataValue (NodeId=%s)",
                 item.nodeId.toFullString().toUtf8());
    return static_cast<int32_t>(0x80020000u);
  }
  Entry e;
  e.time = value.serverTimestamp().toInt64();
  e.record.assign(writer.Data(), writer.Data() + writer.Position());
  item.entries.push_back(std::move(e));
  ++item.count;
  // With a limit of 3 the fourth value pushes out the first. With a limit of 0 the new value
  // itself is dropped at once, and the call still returns 0.
  while (item.count > item.maxSamples && !item.entries.empty()) {
    item.entries.pop_front();
    --item.count;
  }
  return 0;
}

int32_t CMemoryDbAdapter::EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end,
                                   bool returnBounds, IHistoryDbEnum** enumerator) {
  if (!enumerator) return kHaE_INVALIDARG;
  auto* e = new CMemoryDbEnum;
  *enumerator = e;
  RAII::OsUserCriticalSectionLock g(&m_lock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return kHaE_INVALIDARG;
  const std::list<Entry>& entries = it->second.entries;
  // As the other adapters read: a time of 0 is not given; without a start the
  // values from the oldest on, without an end up to the newest; an end
  // before the start reads the range newest first; the same start and end
  // read the value at that time, else the one before, else the one after.
  const int64_t from = OpcUa_DateTime_ToInt64(&start), to = OpcUa_DateTime_ToInt64(&end);
  const bool hasStart = from != 0, hasEnd = to != 0;
  const bool reverse = hasStart && hasEnd && to < from;
  const int64_t lower = reverse ? to : from, upper = reverse ? from : to;
  // Stopping at the first entry that is not earlier relies on the list being in ascending time.
  auto before = [&](int64_t t) {
    const Entry* found = nullptr;
    for (const Entry& entry : entries) {
      if (entry.time >= t) break;
      found = &entry;
    }
    return found;
  };
  auto after = [&](int64_t t) -> const Entry* {
    for (const Entry& entry : entries)
      if (entry.time > t) return &entry;
    return nullptr;
  };
  // These pointers lead into the item's list and hold only while the lock is held, so the records
  // are copied into the enumerator before the return.
  std::vector<const Entry*> picked;
  if (hasStart && hasEnd && from == to) {
    const Entry* at = nullptr;
    for (const Entry& entry : entries)
      if (entry.time == from) {
        at = &entry;
        break;
      }
    const Entry *early = before(from), *late = after(from);
    const Entry* value = at ? at : early ? early : late;
    if (value) {
      // The value before stands in for a missing one and is not a bound as well.
      if (returnBounds && value != early && early) picked.push_back(early);
      picked.push_back(value);
      if (returnBounds && value != late && late) picked.push_back(late);
    }
  } else {
    for (const Entry& entry : entries)
      if ((!hasStart || entry.time >= lower) && (!hasEnd || entry.time <= upper)) picked.push_back(&entry);
    if (returnBounds && !picked.empty()) {
      // Bounds are the neighbours of the values found: with values at 10, 20, 30 and 40, a read
      // from 15 to 35 picks 20 and 30 and adds 10 and 40. A range without values gets no bounds.
      const Entry* first = hasStart ? before(picked.front()->time) : nullptr;
      const Entry* last = hasEnd ? after(picked.back()->time) : nullptr;
      if (first) picked.insert(picked.begin(), first);
      if (last) picked.push_back(last);
    }
  }
  // Reversing after the bounds were added puts the later bound first, as a newest-first read
  // needs.
  if (reverse) std::reverse(picked.begin(), picked.end());
  for (const Entry* entry : picked) e->Add(entry->record);
  return 0;
}
