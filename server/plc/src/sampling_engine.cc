// The polling sampling engine: sampling items, handle allocation, the phase
// alignment of new items, the worker thread that reads every due variable in
// one strategy call per cycle, and the delivery of samples to the platform's
// monitored items.
#include "server/plc/sampling_engine.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "plc_io_internal.h"
#include "server/plc/kpw_device.h"
#include "server/plc/rw_strategy_base.h"
#include "server/platform/os_thread.h"

namespace {

// Stands for "nothing scheduled". As the largest value it loses every minimum search, and the
// worker tests for it before it compares a wake time with the clock.
constexpr uint64_t kNoWakeTime = std::numeric_limits<uint64_t>::max();

// Milliseconds since 1970 of an OPC UA time stamp (whole seconds * 1000 + ms).
uint64_t SampleTimeMs(const UaDateTime& time) { return plc_internal::DateTimeToMs(time); }

// Holds a critical section for a scope, so that early returns leave it too. Copying is ruled out
// because a copy would leave the section twice. The engine enters m_itemsLock and m_readLock again
// on a thread that already holds them, so the sections have to be re-entrant.
class Lock {
 public:
  explicit Lock(OS_USER_CRITICAL_SECTION* cs) : m_cs(cs) { OsUserEnterCriticalSection(m_cs); }
  ~Lock() { OsUserLeaveCriticalSection(m_cs); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  OS_USER_CRITICAL_SECTION* m_cs;
};

}  // namespace

// ---- Sampling items --------------------------------------------------------------------------

CKyUaPlcSamplingItem::CKyUaPlcSamplingItem() : m_pLastSentValue(new OpcUa_DataValue) {
  // The raw structure has to be initialized here, because SetLastSentValue and the destructor
  // clear it even if no value was ever stored.
  OpcUa_DataValue_Initialize(m_pLastSentValue);
}

CKyUaPlcSamplingItem::~CKyUaPlcSamplingItem() {
  OpcUa_DataValue_Clear(m_pLastSentValue);
  delete m_pLastSentValue;
}

// Without a deadband the output argument stays untouched; callers go by the return value.
bool CKyUaPlcSamplingItem::isPercentDeadband(double&) const { return false; }
bool CKyUaPlcSamplingItem::setPercentDeadband(double) { return false; }

// With detach the content moves out of value, which the caller must not use as a sample
// afterwards; otherwise it is copied. The previous content is cleared first in both cases.
void CKyUaPlcSamplingItem::SetLastSentValue(UaDataValue& value, bool detach) {
  OpcUa_DataValue_Clear(m_pLastSentValue);
  if (detach)
    value.detach(m_pLastSentValue);
  else
    value.copyTo(m_pLastSentValue);
  m_lastSentValid = true;
}

// Null until a first value was stored, which makes the first sample count as changed. The item
// keeps ownership, and the next SetLastSentValue replaces what the pointer shows.
const OpcUa_DataValue* CKyUaPlcSamplingItem::GetLastSentValue() const {
  return m_lastSentValid ? m_pLastSentValue : nullptr;
}

void CKyUaPlcSamplingItem::SetNextSampleTime(const uint64_t& time) { m_nextSampleTime = time; }

// Moves the due time along its own grid instead of restarting from now, so that items aligned by
// FindLinkedSamplingFrame stay aligned and missed slots are skipped. With 1000 due, an interval of
// 100 and now 1250, late is 250, steps is 3 and the next time 1300.
void CKyUaPlcSamplingItem::IncrementNextSampleTime() {
  uint64_t now = CMyTimer::sGetTimeMs();
  // An item served ahead of its time, by a pushed value, keeps its slot.
  if (now < m_nextSampleTime) return;
  if (samplingInterval == 0) {
    // No grid to move on: the item is due again at once.
    m_nextSampleTime = now;
    return;
  }
  // Exactly on time would give zero steps and leave the item due; counting it as 1 ms late gives
  // one full interval, for example from 1000 to 1100.
  uint64_t late = now == m_nextSampleTime ? 1 : now - m_nextSampleTime;
  double steps = std::ceil(static_cast<double>(late) / static_cast<double>(samplingInterval));
  m_nextSampleTime += static_cast<uint64_t>(steps) * samplingInterval;
}

const uint64_t& CKyUaPlcSamplingItem::GetNextSampleTime() const { return m_nextSampleTime; }

// Null means that the item gets the whole value.
const UaNumericRange* CKyUaPlcSamplingItem::getIndexRange() const { return nullptr; }

bool CKyUaPlcSamplingItemPercentDeadband::isPercentDeadband(double& deadband) const {
  deadband = m_deadband;
  return true;
}

bool CKyUaPlcSamplingItemPercentDeadband::setPercentDeadband(double deadband) {
  m_deadband = deadband;
  return true;
}

bool CKyUaPlcSamplingItemPercentDeadbandIndexRange::isPercentDeadband(double& deadband) const {
  deadband = m_deadband;
  return true;
}

bool CKyUaPlcSamplingItemPercentDeadbandIndexRange::setPercentDeadband(double deadband) {
  m_deadband = deadband;
  return true;
}

// ---- Handles -----------------------------------------------------------------------------------

std::atomic<uint64_t> CKyUaPlcSamplingEngineBase::s_nextFreeHdl{0x5EEDEC};

// The counter is shared by all engines, and the first handle given out is 0x5EEDED. Zero is passed
// over when the counter wraps, since AddItem returns 0 for failure.
uint64_t CKyUaPlcSamplingEngineBase::getNextFreeHandle() {
  uint64_t handle;
  do {
    handle = s_nextFreeHdl.fetch_add(1) + 1;
  } while (handle == 0);
  return handle;
}

// ---- Engine ------------------------------------------------------------------------------------

CKyUaPlcSamplingEngine_Poll::CKyUaPlcSamplingEngine_Poll() {
  // Where locks are nested the order is m_itemsLock, m_readLock, the lock of an entry, then
  // m_releaseLock. New code has to keep it, or two threads can block each other.
  OsUserInitializeCriticalSection(&m_itemsLock);
  OsUserInitializeCriticalSection(&m_readLock);
  OsUserInitializeCriticalSection(&m_releaseLock);
}

// The worker must have ended before, since it uses the maps and locks taken down here.
CKyUaPlcSamplingEngine_Poll::~CKyUaPlcSamplingEngine_Poll() {
  {
    Lock items(&m_itemsLock);
    for (auto& [variable, entry] : m_entries) {
      // Entries only borrow their items. Each item is deleted once, through m_items below.
      entry.items.clear();
      OsUserDeleteCriticalSection(entry.lock);
      delete entry.lock;
      if (entry.variable) entry.variable->releaseReference();
    }
    m_entries.clear();
    for (auto& [handle, item] : m_items) delete item;
    m_items.clear();
  }
  {
    Lock release(&m_releaseLock);
    for (auto& [handle, pending] : m_handlesToRelease)
      if (pending.variable) pending.variable->releaseReference();
    m_handlesToRelease.clear();
  }
  OsUserDeleteCriticalSection(&m_itemsLock);
  OsUserDeleteCriticalSection(&m_readLock);
  OsUserDeleteCriticalSection(&m_releaseLock);
}

// The worker notices the flag in its wait loop, which asks for it between sleeps of at most 10 ms.
void CKyUaPlcSamplingEngine_Poll::SetWakeFlag() {
  Lock items(&m_itemsLock);
  m_wake = true;
}

// Gives a new item a first due time on the grid of an existing item whose interval divides its own
// or is a multiple of it, so that both can be read in the same cycle. The first match decides;
// without one the item is due now. The caller holds m_itemsLock.
uint64_t CKyUaPlcSamplingEngine_Poll::FindLinkedSamplingFrame(uint32_t interval) {
  uint64_t now = m_timer.GetTimeMs();
  // An interval of 0 has no grid: such items link to nothing and nothing links to them.
  if (interval == 0) return now;
  for (auto& [variable, entry] : m_entries) {
    for (auto& [handle, item] : entry.items) {
      uint32_t c = item->samplingInterval;
      if (c == 0) continue;
      bool linked = c == interval || interval % c == 0 || (c > interval && c % interval == 0);
      if (!linked) continue;
      uint64_t b = item->GetNextSampleTime();
      if (b == 0) continue;
      // The other item is already due, so the new one joins it in the next cycle.
      if (b <= now) return b;
      // With b 1000, interval 100 and now 730, k is 2 and the result 800, from where the grid
      // meets 1000 again. The minus 1 matters when now is on the grid: at 800, k is 1 and the
      // result 900, not 800 itself.
      uint64_t k = (b - now - 1) / interval;  // the largest k with b - k*interval still after now
      return b - k * interval;
    }
  }
  return now;
}

// The engine owns the item from here on and deletes it in RemoveItem, ReplaceItem or the
// destructor. Samples reach it only once ActivateItem was called. Null gives handle 0.
uint64_t CKyUaPlcSamplingEngine_Poll::AddItem(CKyUaPlcSamplingItem* item) {
  if (!item) return 0;
  PLC_TRACE_INOUT("--> CKyUaPlcSamplingEngine_Poll::AddItem");
  Lock items(&m_itemsLock);
  uint64_t handle;
  do {
    handle = getNextFreeHandle();
  } while (m_items.count(handle) != 0);
  m_items[handle] = item;
  auto it = m_entries.find(item->variable);
  if (it == m_entries.end()) {
    // One reference for each entry, not for each item; it is given back when the variable's last
    // item goes.
    if (item->variable) item->variable->addReference();
    // Computed before the item is entered in the map, so that it cannot be aligned to itself.
    item->SetNextSampleTime(FindLinkedSamplingFrame(item->samplingInterval));
    _tagSamplingEntry entry;
    entry.variable = item->variable;
    entry.items[handle] = item;
    // The entry holds only a pointer, so it can be moved into the map while the section keeps its
    // address.
    entry.lock = new OS_USER_CRITICAL_SECTION;
    OsUserInitializeCriticalSection(entry.lock);
    m_entries.emplace(item->variable, std::move(entry));
  } else {
    Lock entryLock(it->second.lock);
    item->SetNextSampleTime(FindLinkedSamplingFrame(item->samplingInterval));
    it->second.items[handle] = item;
  }
  // The worker may be sleeping towards a later time and has to work out its next wake time again.
  SetWakeFlag();
  PLC_TRACE_INOUT("<-- CKyUaPlcSamplingEngine_Poll::AddItem (S_OK)");
  return handle;
}

int32_t CKyUaPlcSamplingEngine_Poll::ActivateItem(uint64_t handle) {
  Lock items(&m_itemsLock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return kE_FAIL;
  it->second->active = true;
  return kS_OK;
}

int32_t CKyUaPlcSamplingEngine_Poll::GetItemIsPercentDeadband(uint64_t handle, unsigned char& flag, double& deadband) {
  Lock items(&m_itemsLock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return kE_FAIL;
  flag = it->second->isPercentDeadband(deadband) ? 1 : 0;
  return kS_OK;
}

// No reference is added for the caller. The pointer is backed by the entry's reference, which ends
// with the variable's last item.
int32_t CKyUaPlcSamplingEngine_Poll::GetItemVariable(uint64_t handle, UaVariable*& variable) {
  Lock items(&m_itemsLock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return kE_FAIL;
  variable = it->second->variable;
  return kS_OK;
}

// Puts a new item under an existing handle. It must belong to the same variable, because entries
// are keyed by it. On failure the caller still owns the item. Only the callback is carried over;
// the active flag and the last sent value are the new item's own.
int32_t CKyUaPlcSamplingEngine_Poll::ReplaceItem(uint64_t handle, CKyUaPlcSamplingItem* item) {
  if (!item) return kE_FAIL;
  CKyUaPlcSamplingItem* old = nullptr;
  {
    Lock items(&m_itemsLock);
    auto it = m_items.find(handle);
    if (it == m_items.end() || it->second->variable != item->variable) return kE_FAIL;
    auto entry = m_entries.find(item->variable);
    if (entry == m_entries.end()) return kE_FAIL;
    old = it->second;
    item->callback = old->callback;
    {
      Lock entryLock(entry->second.lock);
      it->second = item;
      entry->second.items[handle] = item;
      item->SetNextSampleTime(FindLinkedSamplingFrame(item->samplingInterval));
    }
    SetWakeFlag();
  }
  // Neither map refers to the old item any more, so it can go outside the lock.
  delete old;
  return kS_OK;
}

// Removes an item. With the variable's last item its entry goes too: the node's value is marked as
// waiting, and a registered PLC handle is queued for ReleaseUnusedKpwHandles.
int32_t CKyUaPlcSamplingEngine_Poll::RemoveItem(uint64_t handle) {
  PLC_TRACE_INOUT("--> CKyUaPlcSamplingEngine_Poll::RemoveItem");
  CKyUaPlcSamplingItem* item = nullptr;
  {
    Lock items(&m_itemsLock);
    // Waits for a running read to end, because the worker's due list points straight into
    // m_entries.
    Lock read(&m_readLock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return kE_FAIL;
    auto entryIt = m_entries.find(it->second->variable);
    if (entryIt == m_entries.end()) return kE_FAIL;
    _tagSamplingEntry& entry = entryIt->second;
    // Entered by hand and not through Lock, because the section itself is deleted below when the
    // entry goes. Every path has to leave it explicitly.
    OsUserEnterCriticalSection(entry.lock);
    auto inEntry = entry.items.find(handle);
    if (inEntry == entry.items.end()) {
      OsUserLeaveCriticalSection(entry.lock);
      return kE_FAIL;
    }
    entry.items.erase(inEntry);
    if (!entry.items.empty()) {
      OsUserLeaveCriticalSection(entry.lock);
    } else {
      UaVariable* variable = entry.variable;
      // Both pointers are saved because erasing the entry destroys the place that holds them.
      OS_USER_CRITICAL_SECTION* entryLock = entry.lock;
      if (variable) {
        Lock readAgain(&m_readLock);
        UaDataValue waiting;
        // Nothing refreshes the node from here on, so its last sample must not be taken for a
        // current one.
        waiting.setStatusCode(OpcUa_BadWaitingForInitialData);
        variable->setValue(nullptr, waiting, OpcUa_False);
      }
      m_entries.erase(entryIt);
      CKyUaPlcItemData* itemData = CKyUaPlcItemData::FromNode(variable);
      int64_t kpwHandle = itemData ? itemData->kpwHandle.load() : 0;
      if (kpwHandle != 0) {
        // The variable's reference moves to the release map, so that the item
        // data stays valid until its handle is released.
        Lock release(&m_releaseLock);
        auto [pending, inserted] = m_handlesToRelease.try_emplace(kpwHandle, PendingRelease{itemData, variable});
        // The handle is already queued and that record holds its own reference, so this one is
        // surplus.
        if (!inserted) {
          if (variable) variable->releaseReference();
        }
      } else if (variable) {
        variable->releaseReference();
      }
      // Nobody can be waiting here: entries are reached through m_entries under m_itemsLock, which
      // is still held.
      OsUserLeaveCriticalSection(entryLock);
      OsUserDeleteCriticalSection(entryLock);
      delete entryLock;
    }
    item = it->second;
    m_items.erase(it);
  }
  delete item;
  PLC_TRACE_INOUT("<-- CKyUaPlcSamplingEngine_Poll::RemoveItem (0x%08x)", 0u);
  return kS_OK;
}

// Releases the queued handles in one request, then clears them in the item data and gives the
// variables back. Without a device they are only forgotten.
void CKyUaPlcSamplingEngine_Poll::ReleaseUnusedKpwHandles() {
  Lock release(&m_releaseLock);
  if (m_handlesToRelease.empty()) return;
  std::vector<int32_t> handles;
  handles.reserve(m_handlesToRelease.size());
  CKpwDeviceWrapper* device = m_pStrategy ? m_pStrategy->getDevice() : nullptr;
  // Handles of a runtime that has gone are not released on its successor.
  for (auto& [handle, pending] : m_handlesToRelease)
    if (device && device->IsHandleCurrent(handle)) handles.push_back(static_cast<int32_t>(handle));
  if (device && !handles.empty()) {
    std::vector<uint32_t> results;
    device->ReleaseHandlesViaSumReq(handles, results);
  }
  for (auto& [handle, pending] : m_handlesToRelease) {
    // Only a handle that was not registered anew meanwhile is forgotten.
    if (pending.itemData) {
      int64_t expected = handle;
      // If handle 17 was queued and the item data still holds 17, it becomes 0; if it holds 23 by
      // now, it stays 23.
      pending.itemData->kpwHandle.compare_exchange_strong(expected, 0);
    }
    // Comes after the item data was used, since this may be the reference that kept it alive.
    if (pending.variable) pending.variable->releaseReference();
  }
  m_handlesToRelease.clear();
}

// Hands a value to the items of a variable outside the polling cycle. Returns kS_FALSE if the
// variable is not being sampled.
int32_t CKyUaPlcSamplingEngine_Poll::SendVariableUpdate(UaVariable* variable, const UaDataValue& value) {
  Lock items(&m_itemsLock);
  auto it = m_entries.find(variable);
  if (it == m_entries.end()) return kS_FALSE;
  SendVariableUpdate(&it->second, value, plc_internal::WallClockDateTime());
  return kS_OK;
}

// Decides for each active item which time stamps the value carries, which part is delivered,
// whether the deadband holds it back and whether the item is due.
void CKyUaPlcSamplingEngine_Poll::SendVariableUpdate(_tagSamplingEntry* entry, const UaDataValue& value,
                                                     const UaDateTime& sampleTime) {
  uint64_t sampleMs = SampleTimeMs(sampleTime);
  Lock entryLock(entry->lock);
  bool forced = false;
  for (auto& [handle, item] : entry->items) {
    if (!item->active) continue;
    UaDataValue s(value);
    const OpcUa_DataValue* last = item->GetLastSentValue();
    // Only values pushed after a write carry both time stamps (samples come
    // without): they reach this item and every later one at once, changed or not.
    const bool pushed = !s.serverTimestamp().isNull() && !s.sourceTimestamp().isNull();
    if (!last || !UaDataValue::compare(*last, *s.toOpcUaDataValue(), false)) {
      if (pushed) forced = true;
      s.setSourceTimestamp(sampleTime);
      s.setServerTimestamp(sampleTime);
    } else if (pushed) {
      // The same value pushed again keeps the stamps it came with.
      forced = true;
    } else {
      // An unchanged sample keeps the time of the value sent before: a 5 first sent at 10:00:00
      // and read again at 10:00:01 still carries 10:00:00.
      s.setSourceTimestamp(last->ServerTimestamp);
      s.setServerTimestamp(last->ServerTimestamp);
    }

    // An item with an index range gets the part it asked for; a range the
    // value does not have gives its status and no value.
    const UaNumericRange* range = item->getIndexRange();
    auto shaped = [range](const UaDataValue& whole) {
      UaDataValue part(whole);
      if (!range) return part;
      UaVariant elements;
      OpcUa_StatusCode status = whole.variant().getIndexRange(*range, elements);
      // The two top bits of a status code are its severity; up to 0x3FFFFFFF it is good.
      if (status <= 0x3FFFFFFFu) {
        part.setValue(elements, OpcUa_True);
      } else {
        part.setValue(UaVariant());
        part.setStatusCode(status);
      }
      return part;
    };
    UaDataValue out = shaped(s);

    double deadband = 0;
    if (item->isPercentDeadband(deadband) && last) {
      // The last value the item delivered: the same part of the last sample.
      const UaDataValue lastOut = shaped(UaDataValue(*last));
      OpcUa_Boolean exceeded = OpcUa_True;
      OpcUa_StatusCode status =
          UaDataValue::checkDeadbandExceeded(*lastOut.toOpcUaDataValue(), *out.toOpcUaDataValue(), deadband, exceeded);
      // A comparison that fails does not hold the sample back; it is treated like one outside the
      // deadband.
      if (status <= 0x3FFFFFFFu && !exceeded) {
        // The slot is used up although nothing is sent, otherwise the item would stay due. The
        // last sent value is left alone, so a slow drift adds up until it exceeds the deadband.
        if (item->GetNextSampleTime() <= sampleMs) item->IncrementNextSampleTime();
        continue;
      }
    }

    // A variable is read at the pace of its fastest item. With items of 100 and 1000 ms the slower
    // one passes over the samples in between.
    if (item->GetNextSampleTime() <= sampleMs || forced) {
      // Runs with m_itemsLock and the entry's lock held, so a callback must not wait for another
      // thread that needs the engine.
      if (item->callback) item->callback->dataChange(out, false);
      // Stores the whole sample, not the part in out, because the next comparison is made on whole
      // values. It empties s and therefore comes after its last use.
      item->SetLastSentValue(s, true);
      item->IncrementNextSampleTime();
    }
  }
}

// Reads all due variables with one strategy call and matches results to entries by index. The
// caller holds m_itemsLock and m_readLock, which keep the entry pointers valid.
void CKyUaPlcSamplingEngine_Poll::ReadCompleteList(std::vector<_tagSamplingEntry*>& due) {
  if (due.size() >= (uint64_t{1} << 32) || !m_pStrategy) return;
  UaPointerArray<UaVariable> variables;
  variables.create(static_cast<OpcUa_UInt32>(due.size()));
  for (std::size_t i = 0; i < due.size(); ++i) variables[static_cast<OpcUa_UInt32>(i)] = due[i]->variable;
  // Taken once before the read, so all variables of a cycle share one sample time.
  UaDateTime sampleTime = plc_internal::WallClockDateTime();
  UaObjectArray<UaDataValue> values;
  m_pStrategy->readValues(variables, values, true);
  // Without exactly one result for each variable the indexes cannot be matched, so nothing is
  // delivered.
  if (values.length() != variables.length()) return;
  for (OpcUa_UInt32 i = 0; i < values.length(); ++i) {
    if (due[i]->variable) {
      // The node keeps the sample with the time it was taken: reads with a
      // maximum age are answered from it.
      UaDataValue stamped(values[i]);
      if (stamped.serverTimestamp().isNull()) stamped.setServerTimestamp(sampleTime);
      if (stamped.sourceTimestamp().isNull()) stamped.setSourceTimestamp(sampleTime);
      due[i]->variable->setValue(nullptr, stamped, OpcUa_False);
    }
    // Passes the value as read, not the stamped copy: with both stamps set it would count as
    // pushed and go to items that are not due.
    SendVariableUpdate(due[i], values[i], sampleTime);
  }
}

int32_t CKyUaPlcSamplingEngine_Poll::Start() {
  if (!m_pStrategy) return kE_FAIL;
  if (m_hWorker) return kS_OK;  // already sampling
  // Cleared before the thread exists, or a worker started after Stop would end at once.
  m_stop = false;
  OS_USER_THREAD_HANDLE thread = nullptr;
  if (OsUserCreateThreadEx(0, &CKyUaPlcSamplingEngine_Poll::sWorkerProc, this, 0, &thread, nullptr, 0) != 0)
    thread = nullptr;
  m_hWorker = thread;
  return kS_OK;
}

// Returns only when the worker has ended. It must not be called from a sampling callback or with
// an engine lock held, because the worker could then never finish.
int32_t CKyUaPlcSamplingEngine_Poll::Stop() {
  m_stop = true;
  SetWakeFlag();
  if (m_hWorker) {
    OsUserWaitForThread(m_hWorker, OS_USER_INFINITE);
    OsUserCloseThreadHandle(m_hWorker);
    m_hWorker = nullptr;
  }
  return kS_OK;
}

std::size_t CKyUaPlcSamplingEngine_Poll::ItemCount() {
  Lock items(&m_itemsLock);
  return m_items.size();
}

std::size_t CKyUaPlcSamplingEngine_Poll::VariableCount() {
  Lock items(&m_itemsLock);
  return m_entries.size();
}

uint32_t CKyUaPlcSamplingEngine_Poll::sWorkerProc(void* engine) {
  static_cast<CKyUaPlcSamplingEngine_Poll*>(engine)->WorkerProc();
  return 0;
}

// Each cycle collects the due variables, reads and delivers them, finds the next wake time, adapts
// the thread priority to the load and waits. The variable reset carries a clock set back into the
// next cycle.
void CKyUaPlcSamplingEngine_Poll::WorkerProc() {
  PLC_TRACE_INOUT("CKyUaPlcSamplingEngine_Poll >>>> WorkerProc");
  CMSleep sleeper;
  CThreadPriorityController priority;
  bool reset = m_timer.IsClockSetBack();
  if (reset) m_timer.ClearClockSetBack();
  priority.elevate();
  // Counts cycles in a row that ended after the next item was already due; rest counts those that
  // ended in time.
  uint32_t exceeded = 0;
  uint32_t rest = 0;
  std::vector<_tagSamplingEntry*> due;

  while (!m_stop) {
    uint64_t nextWake = kNoWakeTime;
    bool resetCycle = reset;
    {
      // Both locks are held through the read, so adding or removing items waits until the cycle
      // has delivered.
      Lock items(&m_itemsLock);
      Lock read(&m_readLock);
      due.reserve(m_entries.size());
      uint64_t now = m_timer.GetTimeMs();
      if (m_timer.IsClockSetBack()) {
        m_timer.ClearClockSetBack();
        resetCycle = true;
      }
      for (auto& [variable, entry] : m_entries) {
        Lock entryLock(entry.lock);
        uint64_t earliest = kNoWakeTime;
        for (auto& [handle, item] : entry.items) {
          // After the clock went back an hour, the old times would keep items silent for that
          // hour. Making them due now restarts every schedule.
          if (resetCycle) item->SetNextSampleTime(now);
          if (item->GetNextSampleTime() < earliest) earliest = item->GetNextSampleTime();
        }
        if (earliest != kNoWakeTime && now >= earliest) due.push_back(&entry);
      }
      if (!due.empty()) ReadCompleteList(due);
      // A second pass is needed because the read has moved the times of the served items.
      for (auto& [variable, entry] : m_entries) {
        Lock entryLock(entry.lock);
        for (auto& [handle, item] : entry.items)
          if (item->GetNextSampleTime() < nextWake) nextWake = item->GetNextSampleTime();
      }
      // The pointers must not outlive the locks, since RemoveItem may erase entries afterwards.
      due.clear();
    }

    if (UaVariable* counter = m_pFrameExceedCounterVar) {
      UaDateTime now = plc_internal::WallClockDateTime();
      counter->setValue(nullptr, UaDataValue(UaVariant(static_cast<OpcUa_UInt32>(exceeded)), OpcUa_Good, now, now),
                        OpcUa_False);
    }

    uint64_t now2 = m_timer.GetTimeMs();
    reset = m_timer.IsClockSetBack();
    if (reset) m_timer.ClearClockSetBack();

    if (nextWake == kNoWakeTime) {
      rest = 0;
      exceeded = 0;
    } else if (nextWake < now2) {
      ++exceeded;
      rest = 0;
    } else {
      ++rest;
      // One cycle in time does not end an overload: late, in time, late counts 2, while two in
      // time in a row clear it.
      if (rest >= 2) exceeded = 0;
    }

    // Warned once per clock set back: by the cycle that restarts the schedules.
    if (resetCycle) {
      PLC_TRACE_WARNING(
          "CKyUaPlcSamplingEngine_Poll : Sampling timer had an overrun, sampling will continue with re-initialized "
          "counters.");
    } else if (rest >= 6) {
      priority.elevate();
    } else if (exceeded != 0) {
      if (exceeded % 200 == 0)
        PLC_TRACE_ERROR(
            "CKyUaPlcSamplingEngine_Poll : !!CRITICAL!! Sampling exceeded %i times in a row, leaving no time left to "
            "rest.",
            static_cast<int>(exceeded));
      priority.demote();
      // A worker that is always late never reaches the sleep below, so every tenth late cycle
      // gives up 10 ms here.
      if (exceeded % 10 == 0) OsUserSleep(10);
    }

    // Wait for the next due item, a change of the items, a stop or a clock set back.
    while (true) {
      {
        Lock items(&m_itemsLock);
        bool woken = m_wake;
        // Read and cleared under one lock, so a change made right after this is kept for the next
        // round.
        m_wake = false;
        if (woken) break;
      }
      if (m_stop) break;
      if (m_timer.IsClockSetBack()) {
        m_timer.ClearClockSetBack();
        reset = true;
        break;
      }
      uint64_t t = m_timer.GetTimeMs();
      if (m_timer.IsClockSetBack()) {
        m_timer.ClearClockSetBack();
        reset = true;
        break;
      }
      if (nextWake <= t) break;
      uint64_t left = nextWake - t;
      // Sleeps in slices so that a wake or stop is seen soon. With 25 ms left it sleeps 10, 10 and
      // 5, and the last short slice ends the wait without another look at the clock.
      sleeper.msleep(left < 10 ? left : 10);
      if (left <= 9) break;
    }

    uint64_t t2 = m_timer.GetTimeMs();
    if (nextWake != kNoWakeTime && t2 > nextWake + 2)
      PLC_TRACE_WARNING("CKyUaPlcSamplingEngine_Poll : Sleep returned late (%llums)",
                        static_cast<unsigned long long>(t2 - nextWake));
  }
  priority.demote();
}
