// The polling sampling engine on a settable clock with a strategy that
// answers from memory: handles, phase alignment of new items, the next
// sample time, deliveries with their time stamps, deadbands, index ranges,
// pushed values, removal and a clock set back.
#include <gtest/gtest.h>

#include <set>

#include "codec_test_support.h"
#include "plc_comm_test_support.h"
#include "server/plc/sampling_engine.h"

namespace {

using namespace plc_test;

// A variable outside any address space; released at the end of the test.
struct Variable {
  explicit Variable(const char* name) {
    node = new UaDataVariableCache(UaString(name), UaNodeId(UaString(name), 1), UaVariant(OpcUa_Int32(0)),
                                   OpcUa_AccessLevels_CurrentRead, UaString("en"));
    node->setValueHandling(UaVariable_Value_CacheIsSource | UaVariable_Value_CacheIsUpdatedOnRequest);
  }
  ~Variable() { node->releaseReference(); }
  UaDataVariableCache* node;
};

CKyUaPlcSamplingItem* NewItem(Variable& v, uint32_t interval, IOVariableCallback* callback,
                              CKyUaPlcSamplingItem* item = nullptr) {
  if (!item) item = new CKyUaPlcSamplingItem;
  item->samplingInterval = interval;
  item->variable = v.node;
  item->callback = callback;
  return item;
}

class SamplingEngineTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeScheduler scheduler;
  MemoryStrategy strategy;
  CKyUaPlcSamplingEngine_Poll engine;
  void SetUp() override { engine.SetStrategy(&strategy); }
  void TearDown() override { engine.Stop(); }
  // Lets the worker run a few cycles at the current time.
  void Settle() {
    int reads = strategy.Reads();
    WaitFor([&] { return strategy.Reads() > reads; }, std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
};

TEST(SamplingHandles, NeverZeroNeverRepeated) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint64_t h = CKyUaPlcSamplingEngineBase::getNextFreeHandle();
    EXPECT_GE(h, 0x5EEDEDu);
    EXPECT_TRUE(seen.insert(h).second);
  }
  // Two engines draw from one counter.
  FakeScheduler scheduler;
  CKyUaPlcSamplingEngine_Poll a, b;
  Variable v("Handles.v");
  RecordingCallback cb;
  uint64_t ha = a.AddItem(NewItem(v, 100, &cb));
  uint64_t hb = b.AddItem(NewItem(v, 100, &cb));
  EXPECT_NE(ha, hb);
  EXPECT_FALSE(seen.count(ha));
  EXPECT_EQ(a.AddItem(nullptr), 0u);
}

TEST_F(SamplingEngineTest, NextSampleTime) {
  struct Case {
    uint64_t next, now;
    uint32_t interval;
    uint64_t expected;
  };
  const uint64_t t = 1700000000000ull;
  const Case cases[] = {
      {t + 50, t, 100, t + 50},   // not yet due
      {t, t, 100, t + 100},       // exactly on time: one interval on
      {t - 250, t, 100, t + 50},  // 2.5 intervals late: next grid point after now
      {t - 200, t, 100, t},       // late by exactly 2 intervals: lands on now
      {t - 5, t, 0, t},           // an interval of 0 forms no grid
  };
  for (const Case& c : cases) {
    clock.Set(static_cast<int64_t>(c.now));
    CKyUaPlcSamplingItem item;
    item.samplingInterval = c.interval;
    item.SetNextSampleTime(c.next);
    item.IncrementNextSampleTime();
    EXPECT_EQ(item.GetNextSampleTime(), c.expected) << c.next - (t - 1000);
  }
}

TEST_F(SamplingEngineTest, NewItemsArePhaseAlignedWithLinkedItems) {
  const uint64_t t = static_cast<uint64_t>(FakeClock::NowMs());
  Variable a("Phase.a"), b("Phase.b"), c("Phase.c"), d("Phase.d");
  RecordingCallback cb;
  CKyUaPlcSamplingItem* first = NewItem(a, 500, &cb);
  engine.AddItem(first);
  EXPECT_EQ(first->GetNextSampleTime(), t);  // nothing to link to: due at once
  first->SetNextSampleTime(t + 700);
  CKyUaPlcSamplingItem* slower = NewItem(b, 1000, &cb);
  engine.AddItem(slower);
  EXPECT_EQ(slower->GetNextSampleTime(), t + 700);
  first->SetNextSampleTime(t + 2500);
  slower->SetNextSampleTime(t + 2500);
  CKyUaPlcSamplingItem* other = NewItem(c, 1000, &cb);
  engine.AddItem(other);
  EXPECT_EQ(other->GetNextSampleTime(), t + 500);
  // 300 ms does not divide 500 and is not divided by it.
  first->SetNextSampleTime(t - 100);
  slower->SetNextSampleTime(t - 100);
  other->SetNextSampleTime(t - 100);
  CKyUaPlcSamplingItem* odd = NewItem(d, 300, &cb);
  engine.AddItem(odd);
  EXPECT_EQ(odd->GetNextSampleTime(), t);
  CKyUaPlcSamplingItem* same = NewItem(d, 250, &cb);
  engine.AddItem(same);
  EXPECT_EQ(same->GetNextSampleTime(), t - 100);  // b not after now: b
}

TEST_F(SamplingEngineTest, DeliversDueSamplesWithTheTimeOfTheLastChange) {
  Variable v("Deliver.v");
  strategy.Set(v.node, UaVariant(OpcUa_Int32(7)));
  RecordingCallback cb;
  uint64_t h = engine.AddItem(NewItem(v, 100, &cb));
  ASSERT_NE(h, 0u);
  ASSERT_EQ(engine.Start(), 0);
  Settle();
  EXPECT_EQ(cb.Count(), 0u);  // inactive items get nothing
  ASSERT_EQ(engine.ActivateItem(h), 0);
  ASSERT_TRUE(cb.WaitForCount(1));  // due since it was added
  UaDataValue first = cb.At(0);
  OpcUa_Int32 value = 0;
  first.variant().toInt32(value);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(first.sourceTimestamp().toInt64(), first.serverTimestamp().toInt64());
  EXPECT_TRUE(strategy.SawNoTimestamps());
  // The node keeps the sample with its time.
  EXPECT_FALSE(v.node->value(nullptr).serverTimestamp().isNull());

  // Not again before the item is due; unchanged, it carries the first time.
  Settle();
  EXPECT_EQ(cb.Count(), 1u);
  clock.Advance(100);
  ASSERT_TRUE(cb.WaitForCount(2));
  EXPECT_EQ(cb.At(1).sourceTimestamp().toInt64(), first.sourceTimestamp().toInt64());

  // A new status alone is a change: the time of this sample.
  strategy.Set(v.node, UaVariant(OpcUa_Int32(7)), OpcUa_UncertainLastUsableValue);
  clock.Advance(100);
  ASSERT_TRUE(cb.WaitForCount(3));
  EXPECT_EQ(cb.At(2).statusCode(), OpcUa_UncertainLastUsableValue);
  EXPECT_GT(cb.At(2).sourceTimestamp().toInt64(), first.sourceTimestamp().toInt64());
}

TEST_F(SamplingEngineTest, ItemsOfOneVariableShareOneReadAndKeepTheirOwnTimes) {
  Variable v("Share.v");
  strategy.Set(v.node, UaVariant(OpcUa_Int32(1)));
  RecordingCallback fast, slow;
  uint64_t hf = engine.AddItem(NewItem(v, 100, &fast));
  uint64_t hs = engine.AddItem(NewItem(v, 200, &slow));
  engine.ActivateItem(hf);
  engine.ActivateItem(hs);
  EXPECT_EQ(engine.VariableCount(), 1u);
  ASSERT_EQ(engine.Start(), 0);
  ASSERT_TRUE(fast.WaitForCount(1));
  ASSERT_TRUE(slow.WaitForCount(1));
  EXPECT_EQ(strategy.LastCount(), 1u);
  for (int step = 1; step <= 4; ++step) {
    clock.Advance(100);
    ASSERT_TRUE(fast.WaitForCount(static_cast<std::size_t>(1 + step)));
    Settle();
  }
  EXPECT_EQ(fast.Count(), 5u);
  EXPECT_EQ(slow.Count(), 3u);
}

TEST_F(SamplingEngineTest, DeadbandAndIndexRange) {
  Variable v("Band.v"), a("Range.a");
  strategy.Set(v.node, UaVariant(10.0));
  UaInt32Array four;
  four.create(4);
  for (OpcUa_UInt32 i = 0; i < 4; ++i) four[i] = static_cast<OpcUa_Int32>(i + 1);
  UaVariant array;
  array.setInt32Array(four);
  strategy.Set(a.node, array);
  RecordingCallback band, range, outside, bandRange;
  uint64_t hb = engine.AddItem(NewItem(v, 100, &band, new CKyUaPlcSamplingItemPercentDeadband(5.0)));
  uint64_t hr =
      engine.AddItem(NewItem(a, 100, &range, new CKyUaPlcSamplingItemIndexRange(UaNumericRange(UaString("1:2")))));
  uint64_t ho =
      engine.AddItem(NewItem(a, 100, &outside, new CKyUaPlcSamplingItemIndexRange(UaNumericRange(UaString("8:9")))));
  uint64_t hbr = engine.AddItem(NewItem(
      a, 100, &bandRange, new CKyUaPlcSamplingItemPercentDeadbandIndexRange(5.0, UaNumericRange(UaString("1:2")))));
  for (uint64_t h : {hb, hr, ho, hbr}) engine.ActivateItem(h);
  unsigned char flag = 0;
  double deadband = 0;
  ASSERT_EQ(engine.GetItemIsPercentDeadband(hb, flag, deadband), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(deadband, 5.0);
  ASSERT_EQ(engine.Start(), 0);
  ASSERT_TRUE(band.WaitForCount(1));  // the first sample always
  ASSERT_TRUE(range.WaitForCount(1));
  ASSERT_TRUE(outside.WaitForCount(1));
  ASSERT_TRUE(bandRange.WaitForCount(1));
  UaInt32Array part;
  range.At(0).variant().toInt32Array(part);
  ASSERT_EQ(part.length(), 2u);
  EXPECT_EQ(part[0], 2);
  EXPECT_EQ(part[1], 3);
  // A range the value does not have: its status and no value.
  EXPECT_EQ(outside.At(0).statusCode(), static_cast<OpcUa_StatusCode>(OpcUa_BadIndexRangeNoData));
  EXPECT_TRUE(outside.At(0).variant().isEmpty());

  strategy.Set(v.node, UaVariant(13.0));  // within the deadband
  four[3] = 100;                          // outside the ranged item's part
  array.setInt32Array(four);
  strategy.Set(a.node, array);
  clock.Advance(100);
  ASSERT_TRUE(range.WaitForCount(2));
  Settle();
  EXPECT_EQ(band.Count(), 1u);
  EXPECT_EQ(bandRange.Count(), 1u);       // its part is compared with the part it delivered
  strategy.Set(v.node, UaVariant(16.0));  // 6 from the last delivered value
  clock.Advance(100);
  ASSERT_TRUE(band.WaitForCount(2));
  double latest = 0;
  band.At(1).variant().toDouble(latest);
  EXPECT_EQ(latest, 16.0);
  four[1] = 9;  // 7 from the delivered part
  array.setInt32Array(four);
  strategy.Set(a.node, array);
  clock.Advance(100);
  ASSERT_TRUE(bandRange.WaitForCount(2));
  bandRange.At(1).variant().toInt32Array(part);
  ASSERT_EQ(part.length(), 2u);
  EXPECT_EQ(part[0], 9);
}

TEST_F(SamplingEngineTest, PushedValuesReachEveryItemAtOnce) {
  Variable v("Push.v");
  strategy.Set(v.node, UaVariant(OpcUa_Int32(3)));
  RecordingCallback a, b;
  uint64_t ha = engine.AddItem(NewItem(v, 1000, &a));
  uint64_t hb = engine.AddItem(NewItem(v, 5000, &b));
  engine.ActivateItem(ha);
  engine.ActivateItem(hb);
  ASSERT_EQ(engine.Start(), 0);
  ASSERT_TRUE(a.WaitForCount(1));
  ASSERT_TRUE(b.WaitForCount(1));
  // Neither item is due; a written value reaches both, changed or not.
  UaDateTime written = UaDateTime::fromInt64(UaDateTime::now().toInt64());
  UaDataValue five(UaVariant(OpcUa_Int32(5)), OpcUa_Good, written, written);
  EXPECT_EQ(engine.SendVariableUpdate(v.node, five), 0);
  EXPECT_EQ(a.Count(), 2u);
  EXPECT_EQ(b.Count(), 2u);
  OpcUa_Int32 value = 0;
  b.At(1).variant().toInt32(value);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(engine.SendVariableUpdate(v.node, five), 0);
  EXPECT_EQ(a.Count(), 3u);
  Variable other("Push.other");
  EXPECT_EQ(engine.SendVariableUpdate(other.node, five), 1);
}

TEST_F(SamplingEngineTest, RemovalReplacementAndHandleRelease) {
  Variable v("Remove.v");
  CKyUaPlcItemData* item = new CKyUaPlcItemData;
  item->kpwHandle = 0x44;
  v.node->setUserData(item);
  v.node->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Int32(9)), OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                   OpcUa_False);
  RecordingCallback cb, other;
  uint64_t h1 = engine.AddItem(NewItem(v, 100, &cb));
  uint64_t h2 = engine.AddItem(NewItem(v, 100, &cb));

  // A replacement must be of the same variable and takes the callback.
  Variable w("Remove.w");
  CKyUaPlcSamplingItem* foreign = NewItem(w, 100, &other);
  EXPECT_EQ(engine.ReplaceItem(h1, foreign), CKyUaPlcSamplingEngineBase::kE_FAIL);
  delete foreign;
  CKyUaPlcSamplingItem* replacement = NewItem(v, 200, nullptr);
  replacement->active = true;
  EXPECT_EQ(engine.ReplaceItem(h1, replacement), 0);
  EXPECT_EQ(replacement->callback, &cb);
  CKyUaPlcSamplingItem* orphan = NewItem(v, 1, nullptr);
  EXPECT_EQ(engine.ReplaceItem(0x1234, orphan), CKyUaPlcSamplingEngineBase::kE_FAIL);
  delete orphan;

  EXPECT_EQ(engine.RemoveItem(h2), 0);
  EXPECT_EQ(v.node->value(nullptr).statusCode(), OpcUa_Good);  // one item left
  EXPECT_EQ(engine.RemoveItem(h1), 0);
  EXPECT_EQ(v.node->value(nullptr).statusCode(), OpcUa_BadWaitingForInitialData);
  EXPECT_EQ(engine.RemoveItem(h1), CKyUaPlcSamplingEngineBase::kE_FAIL);
  EXPECT_EQ(engine.ActivateItem(h1), CKyUaPlcSamplingEngineBase::kE_FAIL);
  UaVariable* variable = nullptr;
  EXPECT_EQ(engine.GetItemVariable(h1, variable), CKyUaPlcSamplingEngineBase::kE_FAIL);
  EXPECT_EQ(engine.VariableCount(), 0u);
  // The handle waits for release; released, the item data has none.
  EXPECT_EQ(item->kpwHandle.load(), 0x44);
  engine.ReleaseUnusedKpwHandles();
  EXPECT_EQ(item->kpwHandle.load(), 0);
}

TEST_F(SamplingEngineTest, WrongAnswerCountDeliversNothingAndStrategylessEngineDoesNotStart) {
  Variable v("Count.v");
  strategy.Set(v.node, UaVariant(OpcUa_Int32(1)));
  strategy.dropOne = true;
  RecordingCallback cb;
  engine.ActivateItem(engine.AddItem(NewItem(v, 100, &cb)));
  ASSERT_EQ(engine.Start(), 0);
  Settle();
  EXPECT_EQ(cb.Count(), 0u);
  strategy.dropOne = false;  // still due: read again at once
  ASSERT_TRUE(cb.WaitForCount(1));

  CKyUaPlcSamplingEngine_Poll bare;
  EXPECT_EQ(bare.Start(), CKyUaPlcSamplingEngineBase::kE_FAIL);
}

TEST_F(SamplingEngineTest, ClockSetBackResetsEveryItem) {
  TraceCapture trace;
  Variable v("Back.v");
  strategy.Set(v.node, UaVariant(OpcUa_Int32(1)));
  RecordingCallback cb;
  engine.ActivateItem(engine.AddItem(NewItem(v, 10000, &cb)));
  ASSERT_EQ(engine.Start(), 0);
  ASSERT_TRUE(cb.WaitForCount(1));
  Settle();
  EXPECT_EQ(cb.Count(), 1u);
  clock.Advance(-60000);
  ASSERT_TRUE(cb.WaitForCount(2));  // read at once, long before its interval
  EXPECT_TRUE(WaitFor([&] { return trace.Contains("Sampling timer had an overrun"); }));
}

TEST_F(SamplingEngineTest, FrameExceedCounterAndIdleEngine) {
  Variable counter("Frames.counter");
  engine.SetFrameExceedCounterVar(counter.node);
  counter.node->setValue(nullptr, UaDataValue(), OpcUa_False);
  ASSERT_EQ(engine.Start(), 0);
  // Without items one cycle writes the counter, then the worker waits.
  ASSERT_TRUE(WaitFor([&] {
    return counter.node->value(nullptr).statusCode() == OpcUa_Good && !counter.node->value(nullptr).isNull();
  }));
  OpcUa_UInt32 exceeded = 99;
  counter.node->value(nullptr).variant().toUInt32(exceeded);
  EXPECT_EQ(exceeded, 0u);
  int reads = strategy.Reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(strategy.Reads(), reads);
  EXPECT_EQ(engine.Stop(), 0);
  EXPECT_EQ(engine.Start(), 0);  // again after a stop
}

}  // namespace
