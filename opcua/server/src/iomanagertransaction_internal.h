// Pending requests of the IO framework: one service call's items in flight at
// their IO managers, answered by handle, completed once when every item is
// answered or the call's time is up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "opcua/server/iomanager.h"

namespace UaServerIO {

// Milliseconds of a monotonic clock (injected in tests).
using Clock = std::function<OpcUa_Int64()>;
Clock steadyClock();

// What one item asks of its IO manager. An item without IO manager is not
// begun: it keeps the status the caller gave it.
struct ItemRequest {
  IOManager* ioManager = nullptr;
  VariableHandle* variableHandle = nullptr;        // read, write, start monitoring
  OpcUa_ReadValueId* readValueId = nullptr;        // read
  OpcUa_WriteValue* writeValue = nullptr;          // write
  IOVariableCallback* variableCallback = nullptr;  // start monitoring
  MonitoringContext* monitoringContext = nullptr;  // start and modify monitoring
  OpcUa_UInt32 ioHandle = 0;                       // modify and stop monitoring
  OpcUa_StatusCode status = OpcUa_Good;            // the answer of an item that is not begun
};

// The answer of one item.
struct ItemResult {
  OpcUa_StatusCode status = OpcUa_BadTimeout;
  UaDataValue value;  // read: the value; start monitoring: the initial value
  UaDiagnosticInfo diagnosticInfo;
  bool hasDiagnosticInfo = false;
  OpcUa_UInt32 ioHandle = 0;  // start monitoring
  OpcUa_Double revisedSamplingInterval = 0;
  bool initialValueProvided = false;
  bool answered = false;  // false: the item timed out
};

class TransactionTimer;

// One service call in flight. Subclasses build the response in onComplete.
class IOTransaction : public std::enable_shared_from_this<IOTransaction> {
 public:
  IOTransaction(IOManager::TransactionType type, OpcUa_UInt32 itemCount);
  virtual ~IOTransaction();
  IOTransaction(const IOTransaction&) = delete;
  IOTransaction& operator=(const IOTransaction&) = delete;

  IOManager::TransactionType type() const { return m_type; }
  OpcUa_UInt32 handle() const { return m_handle; }
  OpcUa_UInt32 itemCount() const { return static_cast<OpcUa_UInt32>(m_results.size()); }
  // The answers; complete only in onComplete and after it.
  const ItemResult& result(OpcUa_UInt32 item) const { return m_results[item]; }
  ItemResult& result(OpcUa_UInt32 item) { return m_results[item]; }

  // Begins every item at its IO manager (one transaction per IO manager, in
  // the order the managers first appear) and arms the time-out when the call
  // has one (timeoutMs 0: none; items still open time out a tenth of it, at
  // most 500 ms, early, so the response reaches the client before it gives
  // up). onComplete may run before this returns.
  void run(const ServiceContext& context, std::vector<ItemRequest>& items, OpcUa_Double maxAge,
           OpcUa_TimestampsToReturn timestamps, TransactionTimer* timer, OpcUa_UInt32 timeoutMs);

  // Answers from the IO managers (through the router). Good when taken;
  // BadInvalidArgument for an unknown item, BadInvalidState when the item
  // was answered already or the call is over.
  OpcUa_StatusCode answer(OpcUa_UInt32 item, const std::function<void(ItemResult&)>& fill);
  // Ends the call: items still open get BadTimeout.
  void timeOut();
  bool isComplete() const { return m_completed.load(); }
  // The call whose items this thread is beginning (null when none).
  static IOTransaction* running();

 protected:
  // Called once, without locks, on the thread that gave the last answer or
  // ran the time-out.
  virtual void onComplete() = 0;

 private:
  class RunningScope {
   public:
    explicit RunningScope(IOTransaction* t);
    ~RunningScope();
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

   private:
    IOTransaction* m_previous;
  };
  void itemDone();  // one open item (or the start guard) less
  void complete();

  IOManager::TransactionType m_type;
  OpcUa_UInt32 m_handle;
  std::mutex m_lock;
  std::vector<ItemResult> m_results;
  std::vector<char> m_open;
  OpcUa_UInt32 m_openCount = 1;  // the items begun and not answered, plus the start guard
  std::atomic<bool> m_completed{false};
  TransactionTimer* m_timer = nullptr;
};

// The IOManagerCallback every transaction hands to its IO managers: finds the
// transaction by its handle, so answers for calls that are over are dropped.
// It lives as long as the process, so an IO manager answering late never
// reaches a deleted object.
class TransactionRouter : public IOManagerCallback {
 public:
  static TransactionRouter& instance();

  OpcUa_UInt32 add(const std::shared_ptr<IOTransaction>& transaction);
  void remove(OpcUa_UInt32 handle);
  std::shared_ptr<IOTransaction> find(OpcUa_UInt32 handle) const;
  std::size_t size() const;

  UaStatus finishRead(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, UaDataValue& dataValue,
                      OpcUa_Boolean detachValue, OpcUa_Boolean allowModifyValue,
                      UaDiagnosticInfo* pDiagnosticInfo) override;
  UaStatus finishWrite(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, const UaStatus& statusCode,
                       OpcUa_Boolean doBlockingCall) override;
  UaStatus finishStartMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, OpcUa_UInt32 hIOVariable,
                                 OpcUa_Double revisedSamplingInterval, OpcUa_Boolean isInitialValueProvided,
                                 const UaDataValue& initialValue, const UaStatus& statusCode) override;
  UaStatus finishModifyMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                  OpcUa_Double revisedSamplingInterval, const UaStatus& statusCode) override;
  UaStatus finishStopMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                const UaStatus& statusCode) override;

 private:
  TransactionRouter() = default;
  OpcUa_StatusCode dispatch(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, IOManager::TransactionType type,
                            const std::function<void(ItemResult&)>& fill);

  // Calls by handle, spread over shards so that calls of different
  // connections rarely meet on one lock.
  struct Shard {
    mutable std::mutex lock;
    std::unordered_map<OpcUa_UInt32, std::shared_ptr<IOTransaction>> live;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shardOf(OpcUa_UInt32 handle) { return m_shards[handle % kShards]; }
  const Shard& shardOf(OpcUa_UInt32 handle) const { return m_shards[handle % kShards]; }
  std::array<Shard, kShards> m_shards;
  std::atomic<OpcUa_UInt32> m_next{0};
};

// Time-outs of the transactions of one server (or test), on its clock.
class TransactionTimer {
 public:
  explicit TransactionTimer(Clock clock) : m_clock(std::move(clock)) {}
  // Times out every transaction still armed.
  ~TransactionTimer();
  OpcUa_Int64 now() const { return m_clock(); }
  void arm(const std::shared_ptr<IOTransaction>& transaction, OpcUa_Int64 deadline);
  void disarm(OpcUa_UInt32 handle);
  // Times out what is due; returns the next deadline (INT64_MAX when none).
  OpcUa_Int64 process();
  // Times out every transaction still armed.
  void timeOutAll();
  // Called when a new deadline may be earlier than the one waited for.
  void setWakeUp(std::function<void()> wake) { m_wake = std::move(wake); }

 private:
  Clock m_clock;
  std::mutex m_lock;
  std::multimap<OpcUa_Int64, std::weak_ptr<IOTransaction>> m_deadlines;
  std::map<OpcUa_UInt32, std::multimap<OpcUa_Int64, std::weak_ptr<IOTransaction>>::iterator> m_byHandle;
  std::function<void()> m_wake;
  OpcUa_Int64 m_toldNext = INT64_MAX;  // the next deadline process() last returned
};

// A transaction that calls a function when it completes.
class CallbackTransaction : public IOTransaction {
 public:
  CallbackTransaction(IOManager::TransactionType type, OpcUa_UInt32 itemCount,
                      std::function<void(CallbackTransaction&)> done)
      : IOTransaction(type, itemCount), m_done(std::move(done)) {}

 protected:
  void onComplete() override {
    if (m_done) m_done(*this);
  }

 private:
  std::function<void(CallbackTransaction&)> m_done;
};

// Runs a transaction and waits until it completes (for server code calling
// in, never for service threads); after timeoutMs (0: 60 s) the open items
// time out. Returns the completed transaction.
std::shared_ptr<CallbackTransaction> runAndWait(IOManager::TransactionType type, const ServiceContext& context,
                                                std::vector<ItemRequest>& items, OpcUa_Double maxAge,
                                                OpcUa_TimestampsToReturn timestamps, OpcUa_UInt32 timeoutMs);

}  // namespace UaServerIO
