/*
 * Moves the storing of values off the caller's thread: BeginInsertValue packs a value into a heap
 * entry, PushValue queues it, and Execute, run by the thread pool, hands the entries in order to
 * the adapter's InsertValue. Queue, count and flags are shared under m_lock, which is dropped
 * around InsertValue so that callers can go on queueing during a slow write. An entry belongs to
 * the inserter once PushValue returns true; on false the caller still owns it.
 */
#include "server/history/history_adapter.h"

#include "history_internal.h"
#include "server/platform/os_sync.h"

// ---------------------------------------------------------------- inserter
CAsyncHistoryInserter::CAsyncHistoryInserter(uint32_t queueLimit) : m_limit(queueLimit ? queueLimit : 2048) {
  OsUserInitializeCriticalSection(&m_lock);
  m_nextCheck = m_timer.GetTimeMs() + 1000;
}

CAsyncHistoryInserter::~CAsyncHistoryInserter() {
  OsUserEnterCriticalSection(&m_lock);
  if (!m_shutDown) ShutDown();
  OsUserLeaveCriticalSection(&m_lock);
  // The pool holds a reference while Execute runs, so nothing runs here any more.
  for (CQueuedHistoryValue* v : m_queue) delete v;
  m_queue.clear();
  OsUserDeleteCriticalSection(&m_lock);
}

uint32_t CAsyncHistoryInserter::QueuedCount() {
  CSafeLock g(&m_lock);
  g.Lock();
  return m_count;
}

bool CAsyncHistoryInserter::IsRunning() {
  CSafeLock g(&m_lock);
  g.Lock();
  return m_running;
}

bool CAsyncHistoryInserter::PushValue(CQueuedHistoryValue* value) {
  CSafeLock g(&m_lock);
  g.Lock();
  if (m_shutDown || m_coolDown) return false;
  uint64_t now = m_timer.GetTimeMs();
  if (now >= m_nextCheck) {
    m_nextCheck = now + 1000;
    if (m_count > m_lastCount) {
      if (++m_growth >= 6) {
        m_growth = 0;
        HaTraceWarning("CAsyncHistoryInserter::PushValue() Queuesize is building up! %i items in queue.",
                       static_cast<int>(m_count));
      }
    } else if (m_count == 0) {
      m_growth = 0;
    } else if (m_growth > 0) {
      --m_growth;
    }
    m_lastCount = m_count;
  }
  // The test runs before the push, so a limit of 2048 lets 2049 entries in and refuses the next.
  // From then on every push fails until Execute finds the queue empty or ends, and clears
  // m_coolDown.
  if (m_count > m_limit) {
    HaTraceError(
        "CAsyncHistoryInserter::PushValue() Queue is full! Disabling HistoryAdapter inserts to "
        "cooldown.");
    m_coolDown = true;
    return false;
  }
  bool wasEmpty = m_count == 0;
  m_queue.push_back(value);
  ++m_count;
  // Only a push into an empty queue with no drain running starts one; later pushes rely on the
  // command already queued.
  if (wasEmpty && !m_running) {
    if (CThreadPool::getInstance().QueueCommand(this) < 0) {
      HaTraceError(
          "CAsyncHistoryInserter::PushValue() Failed to enqueue command to threadpool. Try handle "
          "synchroneous");
      // Still under the lock, so the last entry is the one just pushed. Returning true after the
      // direct insert keeps the caller from deleting it again.
      m_queue.pop_back();
      --m_count;
      g.Unlock();
      value->adapter->InsertValue(value->handle, value->time, value->record, value->maxSamples, value->mode);
      delete value;
      return true;
    }
  }
  return true;
}

void CAsyncHistoryInserter::Execute() {
  CSafeLock g(&m_lock);
  g.Lock();
  m_running = true;
  int idle = 0;
  while (idle < 20) {
    if (!m_queue.empty()) {
      CQueuedHistoryValue* v = m_queue.front();
      m_queue.pop_front();
      --m_count;
      g.Unlock();
      v->adapter->InsertValue(v->handle, v->time, v->record, v->maxSamples, v->mode);
      delete v;
      idle = 0;
    } else {
      m_coolDown = false;
      g.Unlock();
      OsUserSleep(5);
    }
    g.Lock();
    // Empty looks are counted under the lock, and m_running falls under that same hold, so no push
    // can slip in between and stay unserved. After the last entry the thread lingers for 19 sleeps
    // of 5 ms, about 95 ms.
    if (m_queue.empty()) ++idle;
    if (m_shutDown) break;
  }
  m_running = false;
  m_coolDown = false;
}

void CAsyncHistoryInserter::ShutDown() {
  CSafeLock g(&m_lock);
  g.Lock();
  m_shutDown = true;
  for (CQueuedHistoryValue* v : m_queue) delete v;
  m_queue.clear();
  m_count = 0;
}

// ---------------------------------------------------------------- adapter base
IHistoryDbAdapter::IHistoryDbAdapter(uint32_t insertionQueueSize)
    : m_inserter(new CAsyncHistoryInserter(insertionQueueSize)) {
  m_inserter->AddRef();
}

IHistoryDbAdapter::~IHistoryDbAdapter() {
  ShutDownInserter();
  m_inserter->Release();
}

void IHistoryDbAdapter::ShutDownInserter() {
  m_inserter->ShutDown();
  // A running drain ends at its next look at the queue; wait for it so that
  // no insertion reaches an adapter that is going away.
  while (m_inserter->IsRunning()) OsUserSleep(1);
}

int32_t IHistoryDbAdapter::BeginInsertValue(unsigned handle, const OpcUa_DateTime& time, RAII::CMemBuffer record,
                                            unsigned maxSamples, E_INSERT_MODE mode) {
  auto* v = new CQueuedHistoryValue;
  v->adapter = this;
  v->handle = handle;
  v->time = time;
  v->record = record;
  v->maxSamples = maxSamples;
  v->mode = mode;
  if (!m_inserter->PushValue(v)) {
    delete v;
    return kHaE_FAIL;
  }
  return 0;
}
