#include "server/history/memory_adapter.h"

#include <atomic>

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
  std::vector<unsigned char>& record = m_records[m_cursor++];
  CMemWriter reader;
  reader.Lend(record.data(), static_cast<unsigned long>(record.size()));
  OpcUa_DataValue dv;
  bool ok = ReadOpcUa_DataValue(&dv, &reader);
  reader.Release();
  if (!ok) {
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
    RAII::OsUserCriticalSectionLock g(&m_lock);
    m_items.clear();
  }
  OsUserDeleteCriticalSection(&m_lock);
}

int32_t CMemoryDbAdapter::GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long,
                                         unsigned& handle) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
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
  int64_t from = OpcUa_DateTime_ToInt64(&start), to = OpcUa_DateTime_ToInt64(&end);
  if (to == 0) {
    if (!entries.empty()) e->Add(entries.front().record);
    return 0;
  }
  bool seen = false;
  const Entry* previous = nullptr;
  for (const Entry& entry : entries) {
    if (entry.time < from) {
      previous = &entry;
      continue;
    }
    if (entry.time <= to) {
      if (!seen && returnBounds && previous) e->Add(previous->record);
      seen = true;
      e->Add(entry.record);
    } else if (seen) {
      if (returnBounds) e->Add(entry.record);
      break;
    }
    previous = &entry;
  }
  return 0;
}
