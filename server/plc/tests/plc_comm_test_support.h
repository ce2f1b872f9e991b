// Test support of the PLC communication: a settable wall clock, scheduling
// calls that never make a thread real-time, a monitored item that records
// what it receives, a read/write strategy answering from memory, an IO
// manager callback that records every answer, and waiting with generous
// time-outs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua/server/iomanager.h"
#include "opcua/server/uabasenodes.h"
#include "server/platform/platform_settings.h"
#include "server/plc/rw_strategy_base.h"

namespace plc_test {

// Waits up to 20 s for the condition, checking every 2 ms.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The deadline uses the steady clock, so moving FakeClock neither shortens nor stretches a wait.
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds returns true without
  // sleeping, even with a limit of zero. It runs on the calling thread.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The wall clock of the platform layer, moved by the test only.
class FakeClock {
 public:
  // The time is stored before the hook is installed, so the first call through the hook already
  // finds the start value.
  explicit FakeClock(int64_t startMs = 1700000000000LL) {
    s_nowMs = startMs;
    QvPlatform::SetWallClock(&FakeClock::Now);
  }
  // The hook and the time are shared by the whole process, so only one FakeClock may live at a
  // time: destroying either of two would remove the hook for both.
  ~FakeClock() { QvPlatform::SetWallClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  static int64_t NowMs() { return s_nowMs.load(); }
  void Set(int64_t ms) { s_nowMs = ms; }
  void Advance(int64_t ms) { s_nowMs += ms; }

 private:
  // Splits milliseconds into seconds and nanoseconds: 1900000000250 becomes 1900000000 s and
  // 250000000 ns. The time must not be negative, because the remainder would then make tv_nsec
  // negative.
  static void Now(timespec* now) {
    int64_t ms = s_nowMs.load();
    now->tv_sec = static_cast<time_t>(ms / 1000);
    now->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  }
  // Static because Now has no object to work on; atomic because other threads may read the time
  // while the test moves it.
  static inline std::atomic<int64_t> s_nowMs{0};
};

// Scheduling calls that accept everything and change nothing.
class FakeScheduler {
 public:
  FakeScheduler() {
    // Static, because only the address is handed over and it has to stay valid after the
    // constructor returns.
    static const QvPlatform::SchedulerOps ops{[](int* policy, sched_param* param) {
                                                *policy = SCHED_OTHER;
                                                param->sched_priority = 0;
                                                return 0;
                                              },
                                              [](int, const sched_param*) { return 0; }, [](int) { return 99; }};
    QvPlatform::SetSchedulerOps(&ops);
  }
  ~FakeScheduler() { QvPlatform::SetSchedulerOps(nullptr); }
};

// A monitored item of the platform as the engine sees it.
class RecordingCallback : public IOVariableCallback {
 public:
  // Values are kept in order of arrival under the lock, so the test thread can look at them while
  // another thread delivers.
  void dataChange(const UaDataValue& value, bool) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_values.push_back(value);
  }
  UaDataValue getLastValue() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_values.empty() ? UaDataValue() : m_values.back();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_values.size();
  }
  // An index past the end gives a default value, not a failure, so wait for the count before
  // judging a value.
  UaDataValue At(std::size_t i) {
    std::lock_guard<std::mutex> g(m_lock);
    return i < m_values.size() ? m_values[i] : UaDataValue();
  }
  // Count takes the lock anew for each check, so dataChange can get in between two checks. More
  // than n values also satisfy the wait.
  bool WaitForCount(std::size_t n) {
    return WaitFor([&] { return Count() >= n; });
  }

 private:
  std::mutex m_lock;
  std::vector<UaDataValue> m_values;
};

// Answers reads from memory; counts calls.
class MemoryStrategy : public CKyUaPlcCommIf {
 public:
  MemoryStrategy() : CKyUaPlcCommIf(nullptr, 0, 0) {}
  UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                      bool noTimestamps) override {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_reads;
    m_lastCount = variables.length();
    m_sawTimestampsFlag = noTimestamps;
    // With dropOne set, three variables get two values, so a caller can be tested against an
    // answer that is too short. The length test keeps an empty request at 0 instead of wrapping
    // below zero.
    values.create(dropOne && variables.length() ? variables.length() - 1 : variables.length());
    for (OpcUa_UInt32 i = 0; i < values.length(); ++i) {
      // A variable that was never Set keeps the default entry, and the call as a whole still
      // returns Good.
      auto it = m_values.find(variables[i]);
      if (it != m_values.end()) values[i] = it->second;
    }
    return OpcUa_Good;
  }
  // The status belongs to this one value and does not change what readValues returns. Values are
  // keyed by the node's address, so a second Set for the same node replaces the first.
  void Set(UaVariable* variable, const UaVariant& value, OpcUa_StatusCode status = OpcUa_Good) {
    std::lock_guard<std::mutex> g(m_lock);
    UaDataValue v;
    v.setValue(value);
    v.setStatusCode(status);
    m_values[variable] = v;
  }
  int Reads() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reads;
  }
  OpcUa_UInt32 LastCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastCount;
  }
  bool SawNoTimestamps() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sawTimestampsFlag;
  }
  // Atomic because the test switches it without taking m_lock.
  std::atomic<bool> dropOne{false};

 private:
  std::mutex m_lock;
  std::map<UaVariable*, UaDataValue> m_values;
  int m_reads = 0;
  OpcUa_UInt32 m_lastCount = 0;
  bool m_sawTimestampsFlag = false;
};

// Records every answer of an IO transaction.
class RecordingIOCallback : public IOManagerCallback {
 public:
  // A default Answer has kind 0 but status Good, so a missing answer is recognised by its kind or
  // by Has, not by its status.
  struct Answer {
    int kind = 0;  // 1 read, 2 write, 3 start, 4 modify, 5 stop
    UaDataValue value;
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_UInt32 ioHandle = 0;
    OpcUa_Double revisedInterval = 0;
  };
  // The status is copied out of the value, so tests check reads and writes through the same field.
  UaStatus finishRead(OpcUa_UInt32, OpcUa_UInt32 cb, UaDataValue& value, OpcUa_Boolean, OpcUa_Boolean,
                      UaDiagnosticInfo*) override {
    Answer a;
    a.kind = 1;
    a.value = value;
    a.status = value.statusCode();
    return Put(cb, a);
  }
  UaStatus finishWrite(OpcUa_UInt32, OpcUa_UInt32 cb, const UaStatus& status, OpcUa_Boolean) override {
    Answer a;
    a.kind = 2;
    a.status = status.statusCode();
    return Put(cb, a);
  }
  UaStatus finishStartMonitoring(OpcUa_UInt32, OpcUa_UInt32 cb, OpcUa_UInt32 ioHandle, OpcUa_Double revised,
                                 OpcUa_Boolean, const UaDataValue&, const UaStatus& status) override {
    Answer a;
    a.kind = 3;
    a.status = status.statusCode();
    a.ioHandle = ioHandle;
    a.revisedInterval = revised;
    return Put(cb, a);
  }
  UaStatus finishModifyMonitoring(OpcUa_UInt32, OpcUa_UInt32 cb, OpcUa_Double revised,
                                  const UaStatus& status) override {
    Answer a;
    a.kind = 4;
    a.status = status.statusCode();
    a.revisedInterval = revised;
    return Put(cb, a);
  }
  UaStatus finishStopMonitoring(OpcUa_UInt32, OpcUa_UInt32 cb, const UaStatus& status) override {
    Answer a;
    a.kind = 5;
    a.status = status.statusCode();
    return Put(cb, a);
  }

  // This name hides the free function inside the class, hence the qualified call.
  bool WaitFor(std::size_t n) {
    return plc_test::WaitFor([&] { return Count() >= n; });
  }
  // Counts distinct callback handles, not calls: a second answer for the same handle replaces the
  // first and leaves the count as it is. Transactions that share one callback therefore need
  // different handles.
  std::size_t Count() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_answers.size();
  }
  bool Has(OpcUa_UInt32 cb) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_answers.count(cb) != 0;
  }
  Answer Get(OpcUa_UInt32 cb) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_answers.find(cb);
    return it == m_answers.end() ? Answer() : it->second;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_answers.clear();
  }
  // Answers of later transactions are refused (as the platform does for a
  // call that timed out).
  std::atomic<bool> refuse{false};

 private:
  UaStatus Put(OpcUa_UInt32 cb, const Answer& a) {
    // Checked before anything is stored, so a refused answer never shows up in Count, Has or Get.
    if (refuse) return OpcUa_BadInvalidState;
    std::lock_guard<std::mutex> g(m_lock);
    m_answers[cb] = a;
    return OpcUa_Good;
  }
  std::mutex m_lock;
  std::map<OpcUa_UInt32, Answer> m_answers;
};

}  // namespace plc_test
