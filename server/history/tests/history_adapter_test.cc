// Asynchronous insertion and the memory storage adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/history/memory_adapter.h"

namespace {

// An adapter whose InsertValue records the handles it gets and can be held back.
class RecordingAdapter : public IHistoryDbAdapter {
 public:
  explicit RecordingAdapter(uint32_t queue) : IHistoryDbAdapter(queue) {}
  ~RecordingAdapter() override {
    // A held InsertValue stays in its wait until m_hold falls, so the gate opens before the
    // shutdown. Both steps belong in this destructor, because the mutex, the condition variable
    // and the InsertValue override are gone once it has finished.
    release();
    ShutDownInserter();
  }
  int32_t Initialize(const char*) override { return 0; }
  int32_t OpenDB() override { return 0; }
  int32_t CreateDB() override { return 0; }
  int32_t GetHAVarHandle(const char*, const char*, unsigned&) override { return 1; }
  int32_t GetHAVarHandle(UaVariable*, unsigned long, unsigned long, unsigned&) override { return 0; }
  // Overriding this overload hides the base's other overloads of the same name. The
  // using-declaration below makes them visible again, and push() needs one of them.
  int32_t BeginInsertValue(unsigned, UaDataValue&, E_INSERT_MODE) override { return 1; }
  using IHistoryDbAdapter::BeginInsertValue;
  int32_t EnumData(unsigned, const OpcUa_DateTime&, const OpcUa_DateTime&, bool, IHistoryDbEnum**) override {
    return 1;
  }
  // m_entered is set before the wait, so waitEntered() can return while this call is still held.
  // The handle is recorded only after the gate opens, so a held value is missing from inserted().
  // The wait gives up the mutex, which lets the test thread call hold(), release() and inserted()
  // meanwhile.
  int32_t InsertValue(unsigned handle, const OpcUa_DateTime&, RAII::CMemBuffer, unsigned, E_INSERT_MODE) override {
    std::unique_lock<std::mutex> g(m_lock);
    m_entered = true;
    m_wake.notify_all();
    m_wake.wait(g, [&] { return !m_hold; });
    m_inserted.push_back(handle);
    return 0;
  }
  void hold() {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = true;
  }
  void release() {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = false;
    m_wake.notify_all();
  }
  // m_entered is never reset, so this waits for the first insertion only; later calls return at
  // once.
  void waitEntered() {
    std::unique_lock<std::mutex> g(m_lock);
    m_wake.wait(g, [&] { return m_entered; });
  }
  // Returns a copy made under the lock, because pool threads may still be appending.
  std::vector<unsigned> inserted() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_inserted;
  }
  // The handle doubles as the value's identity, so the tests can check order and loss by comparing
  // handles. The result is 0 when the value was taken and negative when it was refused.
  int32_t push(unsigned handle) {
    return BeginInsertValue(handle, OpcUa_DateTime{}, RAII::CMemBuffer(4), 10, INSERT_MODE_INSERT);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_hold = false;
  bool m_entered = false;
  std::vector<unsigned> m_inserted;
};

class AsyncInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override { CThreadPool::getInstance().Start(4); }
  // An adapter local to a test body is destroyed before TearDown runs, so its destructor still
  // finds the pool as the test left it.
  void TearDown() override { CThreadPool::getInstance().Stop(-1); }
  template <typename F>
  static bool eventually(F f) {
    // Up to 500 tries with 10 ms between them give a condition about 5 seconds. It is tested
    // before the first sleep, so one that already holds costs no time.
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(AsyncInsertionTest, QueueLimitDefaultsTo2048) {
  EXPECT_EQ(CAsyncHistoryInserter(0).QueueLimit(), 2048u);
  EXPECT_EQ(CAsyncHistoryInserter(5).QueueLimit(), 5u);
}

TEST_F(AsyncInsertionTest, ValuesArriveInOrderOnThePool) {
  RecordingAdapter adapter(0);
  for (unsigned i = 1; i <= 50; ++i) EXPECT_EQ(adapter.push(i), 0);
  // Must be an ASSERT: with fewer than 50 handles the loop below would index past the end of the
  // vector.
  ASSERT_TRUE(eventually([&] { return adapter.inserted().size() == 50; }));
  std::vector<unsigned> got = adapter.inserted();
  for (unsigned i = 0; i < 50; ++i) EXPECT_EQ(got[i], i + 1);
}

TEST_F(AsyncInsertionTest, OverflowRefusesUntilTheQueueDrained) {
  RecordingAdapter adapter(2);
  // The gate closes before the first push, so value 1 blocks its worker and the later values have
  // to queue.
  adapter.hold();
  EXPECT_EQ(adapter.push(1), 0);
  adapter.waitEntered();  // value 1 is being inserted, the queue is empty
  EXPECT_EQ(adapter.push(2), 0);
  EXPECT_EQ(adapter.push(3), 0);
  EXPECT_EQ(adapter.push(4), 0);  // two wait: a third is still taken
  EXPECT_LT(adapter.push(5), 0);  // more than the limit wait: refused
  EXPECT_LT(adapter.push(6), 0);  // and so is everything until the queue drained
  adapter.release();
  ASSERT_TRUE(eventually([&] { return adapter.inserted().size() == 4; }));
  // Four recorded values do not prove that refusing has ended, so the push is retried. A refused
  // push records nothing and the first accepted one ends the polling, so 7 appears exactly once in
  // the final list.
  ASSERT_TRUE(eventually([&] { return adapter.push(7) == 0; }));
  ASSERT_TRUE(eventually([&] { return adapter.inserted().size() == 5; }));
  EXPECT_EQ(adapter.inserted(), (std::vector<unsigned>{1, 2, 3, 4, 7}));
}

TEST_F(AsyncInsertionTest, ShutDownDropsQueuedValuesAndRefusesNewOnes) {
  RecordingAdapter adapter(0);
  adapter.hold();
  EXPECT_EQ(adapter.push(1), 0);
  adapter.waitEntered();
  EXPECT_EQ(adapter.push(2), 0);
  EXPECT_EQ(adapter.push(3), 0);
  // Value 1 is still held here and is released only two statements later. ShutDown() therefore
  // must not wait for a running insertion, or this test would hang.
  adapter.Inserter()->ShutDown();
  EXPECT_LT(adapter.push(4), 0);
  adapter.release();
  // The list is compared only after the inserter has stopped, when a wrongly kept 2 or 3 would
  // already have been recorded.
  ASSERT_TRUE(eventually([&] { return !adapter.Inserter()->IsRunning(); }));
  EXPECT_EQ(adapter.inserted(), (std::vector<unsigned>{1}));
}

TEST_F(AsyncInsertionTest, StoppedPoolInsertsSynchronously) {
  CThreadPool::getInstance().Stop(-1);
  RecordingAdapter adapter(0);
  for (unsigned i = 1; i <= 3; ++i) EXPECT_EQ(adapter.push(i), 0);
  // No polling is needed: without a running pool, each push has inserted its value by the time it
  // returns.
  EXPECT_EQ(adapter.inserted(), (std::vector<unsigned>{1, 2, 3}));
}

// ---------------------------------------------------------------- memory adapter
class MemoryAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture holds a reference of its own and gives it back in TearDown, so adapters in the
    // test bodies are destroyed while the variable still exists.
    m_variable =
        new UaDataVariableCache("V", UaNodeId(UaString("V"), 2), UaVariant(), OpcUa_AccessLevels_CurrentRead, "en");
  }
  void TearDown() override { m_variable->releaseReference(); }

  // Stores values 1..n and remembers their stored times.
  std::vector<UaDateTime> store(CMemoryDbAdapter& a, unsigned handle, int n) {
    std::vector<UaDateTime> times;
    for (int i = 1; i <= n; ++i) {
      UaDataValue v(UaVariant(OpcUa_Int32(i)), 0, UaDateTime::fromInt64(i), UaDateTime());
      EXPECT_EQ(a.BeginInsertValue(handle, v, INSERT_MODE_IGNORE_EXISTING), 0);
      // The stored time is read back from v after the call, because the adapter writes it into the
      // value it is given.
      times.push_back(v.serverTimestamp());
      // The pause keeps neighbouring stored times apart, so a time identifies one value.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return times;
  }
  static std::vector<int> read(CMemoryDbAdapter& a, unsigned handle, OpcUa_Int64 start, OpcUa_Int64 end, bool bounds) {
    IHistoryDbEnum* e = nullptr;
    OpcUa_DateTime s = OpcUa_DateTime_FromInt64(start), t = OpcUa_DateTime_FromInt64(end);
    EXPECT_EQ(a.EnumData(handle, s, t, bounds, &e), 0);
    std::vector<int> out;
    UaDataValue v;
    // The loop ends on a failing MoveNext or when atEnd is set; v is not taken in either case. The
    // enumerator belongs to the caller, hence the delete.
    bool atEnd = false;
    while (e && e->MoveNext(v, atEnd) == 0 && !atEnd) out.push_back(v.value()->Value.Int32);
    delete e;
    return out;
  }

  UaDataVariableCache* m_variable;
};

// Keeping the newest values, ranges and bounds: the adapter suite.
TEST_F(MemoryAdapterTest, KeepsTheSourceTimeBesideTheStoringTime) {
  CMemoryDbAdapter a(0);
  unsigned h = 0;
  // With a limit of 3, storing 1 to 5 leaves 3, 4 and 5. The oldest one left is value 3, whose
  // stored time is times[2] and whose source time is 3 ticks.
  ASSERT_EQ(a.GetHAVarHandle(m_variable, 3, 0, h), 0);
  std::vector<UaDateTime> times = store(a, h, 5);
  IHistoryDbEnum* e = nullptr;
  a.EnumData(h, OpcUa_DateTime_FromInt64(1), OpcUa_DateTime_FromInt64(times.back().toInt64()), false, &e);
  UaDataValue v;
  bool atEnd = false;
  ASSERT_EQ(e->MoveNext(v, atEnd), 0);
  EXPECT_EQ(v.serverTimestamp(), times[2]);  // stored time, not the source time
  EXPECT_EQ(v.sourceTimestamp().toInt64(), 3);
  delete e;
}

TEST_F(MemoryAdapterTest, RefusesOtherModesAndUnknownHandles) {
  CMemoryDbAdapter a(0);
  unsigned h = 0;
  ASSERT_EQ(a.GetHAVarHandle(m_variable, 10, 0, h), 0);
  UaDataValue v(UaVariant(OpcUa_Int32(1)), 0, UaDateTime::now(), UaDateTime());
  EXPECT_EQ(a.BeginInsertValue(h, v, INSERT_MODE_INSERT), static_cast<int32_t>(0x80004001u));
  EXPECT_EQ(a.BeginInsertValue(h, v, INSERT_MODE_UPDATE), static_cast<int32_t>(0x80004001u));
  // The mode is one the adapter accepts, unlike the two above, so only the handle can be the cause
  // of this result.
  EXPECT_EQ(a.BeginInsertValue(h + 1000, v, INSERT_MODE_REPLACE), static_cast<int32_t>(0x80070057u));
  IHistoryDbEnum* e = nullptr;
  EXPECT_EQ(a.EnumData(h + 1000, OpcUa_DateTime{}, OpcUa_DateTime{}, false, &e), static_cast<int32_t>(0x80070057u));
  delete e;
  // Confirms that the refused calls above stored nothing under the valid handle.
  EXPECT_TRUE(read(a, h, 1, 0x7FFFFFFFFFFFFFFF, false).empty());
  UaInt32Array arr;
  arr.create(1);
  UaVariant av;
  av.setInt32Array(arr, true);
  UaDataValue array(av, 0, UaDateTime::now(), UaDateTime());
  // Handle and mode are both acceptable here, which leaves the array value as the reason for the
  // refusal.
  EXPECT_EQ(a.BeginInsertValue(h, array, INSERT_MODE_REPLACE), static_cast<int32_t>(0x80020000u));
}

TEST_F(MemoryAdapterTest, HandlesOfTwoAdaptersNeverCollide) {
  CMemoryDbAdapter a(0), b(0);
  unsigned ha = 0, hb = 0, ha2 = 0;
  // The order a, b, a matters: if each adapter counted for itself, ha and hb would be equal.
  // Registering the same variable again also has to give a new handle.
  a.GetHAVarHandle(m_variable, 1, 0, ha);
  b.GetHAVarHandle(m_variable, 1, 0, hb);
  a.GetHAVarHandle(m_variable, 1, 0, ha2);
  EXPECT_NE(ha, hb);
  EXPECT_NE(ha2, hb);
  EXPECT_NE(ha, ha2);
}

}  // namespace
