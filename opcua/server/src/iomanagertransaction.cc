#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>

#include "iomanagertransaction_internal.h"

namespace UaServerIO {

Clock steadyClock() {
  return [] {
    return static_cast<OpcUa_Int64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

// ---------------------------------------------------------------- IOTransaction
namespace {
thread_local IOTransaction* t_running = nullptr;
}  // namespace

IOTransaction* IOTransaction::running() { return t_running; }

IOTransaction::RunningScope::RunningScope(IOTransaction* t) : m_previous(t_running) { t_running = t; }
IOTransaction::RunningScope::~RunningScope() { t_running = m_previous; }

IOTransaction::IOTransaction(IOManager::TransactionType type, OpcUa_UInt32 itemCount)
    : m_type(type), m_handle(0), m_results(itemCount), m_open(itemCount, 0) {}

IOTransaction::~IOTransaction() = default;

void IOTransaction::run(const ServiceContext& context, std::vector<ItemRequest>& items, OpcUa_Double maxAge,
                        OpcUa_TimestampsToReturn timestamps, TransactionTimer* timer, OpcUa_UInt32 timeoutMs) {
  std::shared_ptr<IOTransaction> self = shared_from_this();
  TransactionRouter& router = TransactionRouter::instance();
  m_handle = router.add(self);
  const OpcUa_Int64 started = timer && timeoutMs ? timer->now() : 0;
  // Answers given on this thread while the items are begun need no look-up.
  RunningScope running(this);

  // Items the caller answered, and the items of each IO manager.
  std::vector<std::pair<IOManager*, std::vector<OpcUa_UInt32>>> groups;
  for (OpcUa_UInt32 i = 0; i < items.size() && i < m_results.size(); ++i) {
    if (!items[i].ioManager) {
      std::lock_guard<std::mutex> g(m_lock);
      if (!m_completed) {
        m_results[i].status = items[i].status;
        m_results[i].answered = true;
      }
      continue;
    }
    auto it = groups.begin();
    while (it != groups.end() && it->first != items[i].ioManager) ++it;
    if (it == groups.end()) it = groups.insert(groups.end(), {items[i].ioManager, {}});
    it->second.push_back(i);
  }

  for (auto& [manager, indexes] : groups) {
    OpcUa_Handle hContext = nullptr;
    UaStatus s = manager->beginTransaction(&router, context, m_handle, static_cast<OpcUa_UInt32>(indexes.size()),
                                           maxAge, timestamps, m_type, hContext);
    if (s.isBad()) {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_completed) continue;
      for (OpcUa_UInt32 i : indexes) {
        m_results[i].status = s.statusCode();
        m_results[i].answered = true;
      }
      continue;
    }
    for (OpcUa_UInt32 i : indexes) {
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_completed) break;
        m_open[i] = 1;
        ++m_openCount;
      }
      ItemRequest& r = items[i];
      UaStatus b;
      switch (m_type) {
        case IOManager::TransactionRead: b = manager->beginRead(hContext, i, r.variableHandle, r.readValueId); break;
        case IOManager::TransactionWrite: b = manager->beginWrite(hContext, i, r.variableHandle, r.writeValue); break;
        case IOManager::TransactionMonitorBegin:
          b = manager->beginStartMonitoring(hContext, i, r.variableCallback, r.variableHandle, *r.monitoringContext);
          break;
        case IOManager::TransactionMonitorModify:
          b = manager->beginModifyMonitoring(hContext, i, r.ioHandle, *r.monitoringContext);
          break;
        case IOManager::TransactionMonitorStop: b = manager->beginStopMonitoring(hContext, i, r.ioHandle); break;
        default: b = OpcUa_BadInvalidArgument; break;
      }
      // A refused item has its answer in the returned status (unless the IO
      // manager answered it anyway: the first answer holds).
      if (b.isBad()) {
        OpcUa_StatusCode code = b.statusCode();
        answer(i, [code](ItemResult& res) { res.status = code; });
      }
    }
    manager->finishTransaction(hContext);
  }
  // Most items are answered while they are begun: only a call still waiting
  // for answers needs its time-out (it cannot complete before the guard goes).
  bool open;
  {
    std::lock_guard<std::mutex> g(m_lock);
    open = !m_completed && m_openCount > 1;
  }
  if (open && timer && timeoutMs) {
    m_timer = timer;
    // Answered a little before the client gives up, so it sees which items timed out.
    OpcUa_Int64 margin = std::min<OpcUa_Int64>(timeoutMs / 10, 500);
    timer->arm(self, started + static_cast<OpcUa_Int64>(timeoutMs) - margin);
  }
  itemDone();  // the start guard
}

OpcUa_StatusCode IOTransaction::answer(OpcUa_UInt32 item, const std::function<void(ItemResult&)>& fill) {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (item >= m_results.size()) return OpcUa_BadInvalidArgument;
    if (m_completed || !m_open[item]) return OpcUa_BadInvalidState;
    ItemResult& r = m_results[item];
    fill(r);
    r.answered = true;
    m_open[item] = 0;
    last = --m_openCount == 0;
  }
  if (last) complete();
  return OpcUa_Good;
}

void IOTransaction::itemDone() {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_openCount == 0) return;
    last = --m_openCount == 0;
  }
  if (last) complete();
}

void IOTransaction::timeOut() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_completed) return;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      if (!m_open[i]) continue;
      m_open[i] = 0;
      m_results[i].status = OpcUa_BadTimeout;
      m_results[i].answered = false;
    }
    m_openCount = 0;
  }
  complete();
}

void IOTransaction::complete() {
  {
    // Answers are taken under the lock only while not completed.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_completed.exchange(true)) return;
  }
  TransactionRouter::instance().remove(m_handle);
  if (m_timer) m_timer->disarm(m_handle);
  onComplete();
}

// ---------------------------------------------------------------- TransactionRouter
TransactionRouter& TransactionRouter::instance() {
  // Never destroyed: IO managers may answer at any time, even late at exit.
  static TransactionRouter* router = new TransactionRouter;
  return *router;
}

OpcUa_UInt32 TransactionRouter::add(const std::shared_ptr<IOTransaction>& transaction) {
  for (;;) {
    OpcUa_UInt32 handle = m_next.fetch_add(1, std::memory_order_relaxed) + 1;
    if (handle == 0) continue;
    Shard& shard = shardOf(handle);
    std::lock_guard<std::mutex> g(shard.lock);
    // After a wrap-around a handle may still be in use.
    if (shard.live.emplace(handle, transaction).second) return handle;
  }
}

void TransactionRouter::remove(OpcUa_UInt32 handle) {
  std::shared_ptr<IOTransaction> gone;
  Shard& shard = shardOf(handle);
  std::lock_guard<std::mutex> g(shard.lock);
  auto it = shard.live.find(handle);
  if (it == shard.live.end()) return;
  gone = std::move(it->second);  // released after the lock (declared first)
  shard.live.erase(it);
}

std::shared_ptr<IOTransaction> TransactionRouter::find(OpcUa_UInt32 handle) const {
  const Shard& shard = shardOf(handle);
  std::lock_guard<std::mutex> g(shard.lock);
  auto it = shard.live.find(handle);
  return it == shard.live.end() ? nullptr : it->second;
}

std::size_t TransactionRouter::size() const {
  std::size_t n = 0;
  for (const Shard& shard : m_shards) {
    std::lock_guard<std::mutex> g(shard.lock);
    n += shard.live.size();
  }
  return n;
}

OpcUa_StatusCode TransactionRouter::dispatch(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                             IOManager::TransactionType type,
                                             const std::function<void(ItemResult&)>& fill) {
  // An answer from inside beginRead & co. goes straight to the call being begun.
  if (IOTransaction* running = IOTransaction::running(); running && running->handle() == hTransaction) {
    if (running->type() != type) return OpcUa_BadInvalidArgument;
    return running->answer(callbackHandle, fill);
  }
  std::shared_ptr<IOTransaction> t = find(hTransaction);
  if (!t) return OpcUa_BadInvalidState;  // the call is over
  if (t->type() != type) return OpcUa_BadInvalidArgument;
  return t->answer(callbackHandle, fill);
}

UaStatus TransactionRouter::finishRead(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, UaDataValue& dataValue,
                                       OpcUa_Boolean detachValue, OpcUa_Boolean, UaDiagnosticInfo* pDiagnosticInfo) {
  return dispatch(hTransaction, callbackHandle, IOManager::TransactionRead, [&](ItemResult& r) {
    if (detachValue)
      r.value = std::move(dataValue);
    else
      r.value = dataValue;
    r.status = OpcUa_Good;
    if (pDiagnosticInfo) {
      r.diagnosticInfo = *pDiagnosticInfo;
      r.hasDiagnosticInfo = true;
    }
  });
}

UaStatus TransactionRouter::finishWrite(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                        const UaStatus& statusCode, OpcUa_Boolean) {
  OpcUa_StatusCode code = statusCode.statusCode();
  return dispatch(hTransaction, callbackHandle, IOManager::TransactionWrite,
                  [code](ItemResult& r) { r.status = code; });
}

UaStatus TransactionRouter::finishStartMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                                  OpcUa_UInt32 hIOVariable, OpcUa_Double revisedSamplingInterval,
                                                  OpcUa_Boolean isInitialValueProvided, const UaDataValue& initialValue,
                                                  const UaStatus& statusCode) {
  return dispatch(hTransaction, callbackHandle, IOManager::TransactionMonitorBegin, [&](ItemResult& r) {
    r.status = statusCode.statusCode();
    r.ioHandle = hIOVariable;
    r.revisedSamplingInterval = revisedSamplingInterval;
    r.initialValueProvided = isInitialValueProvided != OpcUa_False;
    if (r.initialValueProvided) r.value = initialValue;
  });
}

UaStatus TransactionRouter::finishModifyMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                                   OpcUa_Double revisedSamplingInterval, const UaStatus& statusCode) {
  return dispatch(hTransaction, callbackHandle, IOManager::TransactionMonitorModify, [&](ItemResult& r) {
    r.status = statusCode.statusCode();
    r.revisedSamplingInterval = revisedSamplingInterval;
  });
}

UaStatus TransactionRouter::finishStopMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                                 const UaStatus& statusCode) {
  OpcUa_StatusCode code = statusCode.statusCode();
  return dispatch(hTransaction, callbackHandle, IOManager::TransactionMonitorStop,
                  [code](ItemResult& r) { r.status = code; });
}

// ---------------------------------------------------------------- TransactionTimer
TransactionTimer::~TransactionTimer() { timeOutAll(); }

void TransactionTimer::timeOutAll() {
  std::vector<std::shared_ptr<IOTransaction>> armed;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [deadline, weak] : m_deadlines)
      if (auto t = weak.lock()) armed.push_back(t);
    m_deadlines.clear();
    m_byHandle.clear();
  }
  for (auto& t : armed) t->timeOut();
}

void TransactionTimer::arm(const std::shared_ptr<IOTransaction>& transaction, OpcUa_Int64 deadline) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_deadlines.emplace(deadline, transaction);
    m_byHandle[transaction->handle()] = it;
    // Whoever runs process() looks again at the deadline it was last told;
    // only an earlier one needs a wake-up.
    if (deadline < m_toldNext) {
      m_toldNext = deadline;
      wake = true;
    }
  }
  if (wake && m_wake) m_wake();
}

void TransactionTimer::disarm(OpcUa_UInt32 handle) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_byHandle.find(handle);
  if (it == m_byHandle.end()) return;
  m_deadlines.erase(it->second);
  m_byHandle.erase(it);
}

OpcUa_Int64 TransactionTimer::process() {
  OpcUa_Int64 now = m_clock();
  std::vector<std::shared_ptr<IOTransaction>> due;
  OpcUa_Int64 next = LLONG_MAX;
  {
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
      if (auto t = m_deadlines.begin()->second.lock()) {
        m_byHandle.erase(t->handle());
        due.push_back(t);
      }
      m_deadlines.erase(m_deadlines.begin());
    }
    if (!m_deadlines.empty()) next = m_deadlines.begin()->first;
    m_toldNext = next;
  }
  for (auto& t : due) t->timeOut();
  return next;
}

// ---------------------------------------------------------------- runAndWait
std::shared_ptr<CallbackTransaction> runAndWait(IOManager::TransactionType type, const ServiceContext& context,
                                                std::vector<ItemRequest>& items, OpcUa_Double maxAge,
                                                OpcUa_TimestampsToReturn timestamps, OpcUa_UInt32 timeoutMs) {
  struct Waiter {
    std::mutex lock;
    std::condition_variable done;
    bool complete = false;
  };
  auto waiter = std::make_shared<Waiter>();
  auto t = std::make_shared<CallbackTransaction>(type, static_cast<OpcUa_UInt32>(items.size()),
                                                 [waiter](CallbackTransaction&) {
                                                   std::lock_guard<std::mutex> g(waiter->lock);
                                                   waiter->complete = true;
                                                   waiter->done.notify_all();
                                                 });
  t->run(context, items, maxAge, timestamps, nullptr, 0);
  {
    std::unique_lock<std::mutex> g(waiter->lock);
    waiter->done.wait_for(g, std::chrono::milliseconds(timeoutMs ? timeoutMs : 60000),
                          [&] { return waiter->complete; });
  }
  t->timeOut();  // nothing when it completed
  return t;
}

}  // namespace UaServerIO
