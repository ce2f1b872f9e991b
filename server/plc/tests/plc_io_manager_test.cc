// The PLC IO manager against the simulator: transactions of reads, writes and
// monitored items through the handle strategy (IO mode 1), the checks of the
// begin operations, answers from the node, stale handles, a suspended device,
// the sampling of monitored items and the release of handles.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codec_test_support.h"
#include "plc_sim_world.h"
#include "server/plc/kpw_device.h"
#include "server/plc/sampling_engine.h"

namespace {

using namespace plc_test;

// Tests take a journal mark and count the entries of these groups after it, which shows how many
// requests an operation cost.
constexpr uint32_t kHandleSum = 0xF082;  // handles by name
constexpr uint32_t kReadSum = 0xF080;
constexpr uint32_t kWriteSum = 0xF081;

// Members are set up in declaration order, so the fake clock and scheduler are in place before the
// world is fetched and reset. The world is only referenced here and is not destroyed with the
// fixture.
class PlcIoTest : public ::testing::Test {
 protected:
  PlcIoTest() : world(PlcSimWorld::Get()) { world.ResetForTest(); }
  FakeClock clock{1900000000000LL};
  FakeScheduler scheduler;
  PlcSimWorld& world;

  // The mode picks the node manager and with it the IO manager under test. A value rank of -1
  // means a scalar, 1 a one-dimensional array.
  UaVariable* Add(int mode, const std::string& name, CKyUaPlcItemData* item, OpcUa_UInt32 dataType,
                  OpcUa_Int32 valueRank = -1) {
    return world.nm(mode)->AddVariable(name, item, UaNodeId(dataType, 0), valueRank);
  }
  static OpcUa_Int32 AsInt(const UaDataValue& v) {
    // No test expects this number, so a conversion that leaves n untouched shows up as a failed
    // comparison.
    OpcUa_Int32 n = -99999;
    v.variant().toInt32(n);
    return n;
  }
};

TEST_F(PlcIoTest, ReadsBySymbolHandleInSumRequests) {
  UaVariable* a = Add(1, "Read.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  UaVariable* b = Add(1, "Read.nB", Item("MAIN.nB", KPWUA_INT16, 2, 0, 0), OpcUaId_Int16);
  UaVariable* c = Add(1, "Read.rC", Item("MAIN.rC", KPWUA_REAL64, 8, 0, 0), OpcUaId_Double);
  // Marked after the nodes are added, so the counts below cover the read alone.
  uint64_t mark = JournalMark(world.sim());
  std::vector<UaDataValue> values = ReadAll(world.io(1), {a, b, c});
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(AsInt(values[0]), 11);
  EXPECT_EQ(AsInt(values[1]), 22);
  double real = 0;
  values[2].variant().toDouble(real);
  EXPECT_EQ(real, 3.5);
  for (const UaDataValue& v : values) {
    EXPECT_EQ(v.statusCode(), OpcUa_Good);
    EXPECT_FALSE(v.serverTimestamp().isNull());
    EXPECT_FALSE(v.sourceTimestamp().isNull());
  }
  // Three variables without a handle cost one request for the handles and one for the values, not
  // three of each.
  EXPECT_EQ(JournalCount(world.sim(), mark, kHandleSum), 1u);
  EXPECT_EQ(JournalCount(world.sim(), mark, kReadSum), 1u);

  // Handles are kept: the second read is one sum read.
  mark = JournalMark(world.sim());
  values = ReadAll(world.io(1), {a, b, c});
  EXPECT_EQ(AsInt(values[0]), 11);
  EXPECT_EQ(JournalCount(world.sim(), mark, kHandleSum), 0u);
  EXPECT_EQ(JournalCount(world.sim(), mark, kReadSum), 1u);

  // The platform's Read reaches the IO manager of the node's namespace.
  UaReadValueIds ids;
  // This path knows the variable by its node id only, so it also covers the way from the node to
  // its IO manager, which the direct calls above skip.
  ids.create(1);
  a->nodeId().copyTo(&ids[0].NodeId);
  ids[0].AttributeId = OpcUa_Attributes_Value;
  UaDataValues results;
  UaDiagnosticInfos diagnostics;
  ASSERT_TRUE(PlcTestServer::Get()
                  .serverManager()
                  ->read(nullptr, 0, OpcUa_TimestampsToReturn_Both, ids, results, diagnostics)
                  .isGood());
  ASSERT_EQ(results.length(), 1u);
  EXPECT_EQ(AsInt(UaDataValue(results[0])), 11);
}

TEST_F(PlcIoTest, IndexRangesTimestampsAndEncodings) {
  // The 8 bytes hold four elements of 2 bytes each. Index ranges count from 0 and include both
  // ends, so "1:2" picks the second and third element, here 2 and 3.
  UaVariable* array = Add(1, "Range.aD", Item("MAIN.aD", KPWUA_INT16, 8, 0, 0, {4}, {1}), OpcUaId_Int16, 1);
  UaVariable* real = Add(1, "Enc.rC", Item("MAIN.rC", KPWUA_REAL64, 8, 0, 0), OpcUaId_Double);
  CKyUaPlcItemData* innerItem = Item("MAIN.aInner[1]", KPWUA_BIGTYPE, 8, 0, 0);
  // Marks the item as a structure. That is why "Default Binary" works for this node below, while
  // the same name is refused for the plain number.
  innerItem->encodingSpec.isStructure = true;
  innerItem->encodingSpec.dataTypeId = Types().inner;
  UaVariable* inner = world.nm(1)->AddVariable("Enc.inner", innerItem, Types().inner);

  // All six reads are accepted at the start, including the ones that must fail. Their errors
  // arrive through the callback, each under its own handle, so one bad item does not spoil the
  // others.
  Transaction t(world.io(1), IOManager::TransactionRead, 6);
  EXPECT_TRUE(t.Read(1, array, "1:2").isGood());
  EXPECT_TRUE(t.Read(2, array, "8:9").isGood());
  EXPECT_TRUE(t.Read(3, real, nullptr, "Default Binary").isGood());
  EXPECT_TRUE(t.Read(4, inner, nullptr, "Default Binary").isGood());
  EXPECT_TRUE(t.Read(5, inner, nullptr, "Default XML").isGood());
  EXPECT_TRUE(t.Read(6, inner, nullptr, "Default Binary", 3).isGood());
  t.Finish();
  ASSERT_TRUE(t.callback.WaitFor(6));
  UaInt16Array part;
  t.callback.Get(1).value.variant().toInt16Array(part);
  ASSERT_EQ(part.length(), 2u);
  EXPECT_EQ(part[0], 2);
  EXPECT_EQ(part[1], 3);
  // The range "8:9" lies wholly behind the four elements, so there is no data to return and the
  // value stays null.
  EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadIndexRangeNoData);
  EXPECT_TRUE(t.callback.Get(2).value.isNull());
  EXPECT_EQ(t.callback.Get(3).status, OpcUa_BadDataEncodingInvalid);
  EXPECT_TRUE(t.callback.Get(3).value.isNull());
  EXPECT_EQ(t.callback.Get(4).status, OpcUa_Good);
  // With its binary encoding the structure is delivered as an extension object.
  EXPECT_EQ(t.callback.Get(4).value.value()->Datatype, OpcUaType_ExtensionObject);
  EXPECT_EQ(t.callback.Get(5).status, OpcUa_BadDataEncodingUnsupported);
  EXPECT_EQ(t.callback.Get(6).status, OpcUa_BadDataEncodingUnsupported);

  // A data encoding on another attribute than Value.
  Transaction bad(world.io(1), IOManager::TransactionRead, 1);
  // This request is built by hand to put an encoding on an attribute other than Value. Initialize
  // has to come before the fields are filled, and Clear after the call, because Clear frees the
  // copied name.
  OpcUa_ReadValueId id;
  OpcUa_ReadValueId_Initialize(&id);
  id.AttributeId = OpcUa_Attributes_DisplayName;
  UaString("Default Binary").copyTo(&id.DataEncoding.Name);
  // Here beginRead itself returns the error, unlike the encoding errors above, which came through
  // the callback.
  EXPECT_EQ(world.io(1)->beginRead(bad.context(), 1, bad.Handle(real), &id).statusCode(), OpcUa_BadDataEncodingInvalid);
  OpcUa_ReadValueId_Clear(&id);
  bad.Finish();

  struct Case {
    OpcUa_TimestampsToReturn ts;
    bool source, server;
  };
  // The choice of time stamps is given when the transaction is created, so each case needs a
  // transaction of its own. Both stamps are checked every time, so a stamp that was not asked for
  // fails the case too.
  for (Case c :
       {Case{OpcUa_TimestampsToReturn_Neither, false, false}, Case{OpcUa_TimestampsToReturn_Source, true, false},
        Case{OpcUa_TimestampsToReturn_Server, false, true}}) {
    Transaction r(world.io(1), IOManager::TransactionRead, 1, 0, c.ts);
    r.Read(1, real);
    r.Finish();
    ASSERT_TRUE(r.callback.WaitFor(1));
    EXPECT_EQ(!r.callback.Get(1).value.sourceTimestamp().isNull(), c.source) << c.ts;
    EXPECT_EQ(!r.callback.Get(1).value.serverTimestamp().isNull(), c.server) << c.ts;
  }
}

TEST_F(PlcIoTest, MaxAgeAnswersFromTheNode) {
  UaVariable* v = Add(1, "Age.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  // Sampled 200 ms ago by the wall clock.
  UaDateTime sampled = UaDateTime::fromInt64((clock.NowMs() - 200) * 10000 + 116444736000000000LL);
  v->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Int32(99)), OpcUa_Good, sampled, sampled), OpcUa_False);
  uint64_t mark = JournalMark(world.sim());
  // The node holds 99 and the PLC 11, so the value alone tells where an answer came from. An age
  // of 200 ms is within the allowed 1000 ms.
  EXPECT_EQ(AsInt(ReadAll(world.io(1), {v}, 1000)[0]), 99);
  EXPECT_EQ(JournalCount(world.sim(), mark, kReadSum), 0u);
  // Too old, or not Good: from the PLC.
  EXPECT_EQ(AsInt(ReadAll(world.io(1), {v}, 100)[0]), 11);
  // The value is put back to 99 with the same age but an Uncertain status. The limit of 1000 ms
  // would accept that age, so only the status can send the read to the PLC.
  v->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Int32(99)), OpcUa_UncertainLastUsableValue, sampled, sampled),
              OpcUa_False);
  EXPECT_EQ(AsInt(ReadAll(world.io(1), {v}, 1000)[0]), 11);
  // The mark is still the one from the start, so this covers both reads that had to reach the PLC.
  EXPECT_GE(JournalCount(world.sim(), mark, kReadSum), 2u);
}

TEST_F(PlcIoTest, WritesWithTypeChecksAnalogLimitsAndRanges) {
  UaVariable* a = Add(1, "Write.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  UaVariable* b = Add(1, "Write.nB", Item("MAIN.nB", KPWUA_INT16, 2, 0, 0), OpcUaId_Int16);
  OpcUa::AnalogItemType* analog = nullptr;
  // The pointer is kept because the test changes the write behaviour of this item between two
  // transactions.
  CKyUaPlcItemData* analogItem = Item("MAIN.nAnalog", KPWUA_INT16, 2, 0, 0);
  world.nm(1)->AddVariable("Write.nAnalog", analogItem, UaNodeId(OpcUaId_Int16, 0), -1, 3, &analog);
  // The value written below is 150, which is 50 above the upper limit.
  analog->setInstrumentRange(UaRange(0, 100));
  UaVariable* e = Add(1, "Write.aE", Item("MAIN.aE", KPWUA_INT16, 20, 0, 0, {10}, {1}), OpcUaId_Int16, 1);

  UaVariant int16;
  int16.setInt16(150);
  // With behaviour 1 a value outside the range is moved to the nearest limit: 150 is written as
  // 100 and answered GoodClamped.
  analogItem->analogWriteBehavior = 1;
  UaInt16Array pair;
  pair.create(2);
  pair[0] = 7;
  pair[1] = 8;
  UaVariant elements;
  elements.setInt16Array(pair);
  {
    // The four writes share one transaction to show that the text for an Int16 variable fails
    // alone while its neighbours are written.
    Transaction t(world.io(1), IOManager::TransactionWrite, 4);
    EXPECT_TRUE(t.Write(1, a, UaVariant(OpcUa_Int32(1234))).isGood());
    EXPECT_TRUE(t.Write(2, b, UaVariant(UaString("text"))).isGood());
    EXPECT_TRUE(t.Write(3, analog, int16).isGood());
    // Two elements for the range "2:3" replace the third and fourth element and leave the other
    // eight as they were.
    EXPECT_TRUE(t.Write(4, e, elements, "2:3").isGood());
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(4));
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
    EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadTypeMismatch);
    EXPECT_EQ(t.callback.Get(3).status, OpcUa_GoodClamped);
    EXPECT_EQ(t.callback.Get(4).status, OpcUa_Good);
  }
  std::string why;
  // The results are read from the simulator and not through the server, so a value cached in a
  // node cannot hide a write that did not arrive.
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nA", &why), "1234");
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nAnalog", &why), "100");
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.aE", &why), "[0,0,7,8,0,0,0,0,0,0]");
  // Other tests expect 11 in this symbol.
  world.sim().SetValue("PLC1", "MAIN.nA", "11", &why);

  // With behaviour 2 the same 150 is refused instead of limited. The 100 from the first write must
  // still be in the PLC afterwards.
  analogItem->analogWriteBehavior = 2;
  {
    Transaction t(world.io(1), IOManager::TransactionWrite, 1);
    t.Write(1, analog, int16);
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(1));
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_BadOutOfRange);
  }
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nAnalog", &why), "100");

  // Refused at once: time stamps without TimestampWrite, an index range on
  // another attribute; a status code 0 is not checked.
  Transaction t(world.io(1), IOManager::TransactionWrite, 3);
  OpcUa_WriteValue wv;
  OpcUa_WriteValue_Initialize(&wv);
  wv.AttributeId = OpcUa_Attributes_Value;
  // The value has the right type, so the refusal below can only come from the time stamp.
  UaVariant(OpcUa_Int32(5)).copyTo(&wv.Value.Value);
  wv.Value.ServerTimestamp = UaDateTime::now();
  EXPECT_EQ(world.io(1)->beginWrite(t.context(), 1, t.Handle(a), &wv).statusCode(), OpcUa_BadWriteNotSupported);
  // The time stamp is taken out again, so the second refusal does not depend on it.
  wv.Value.ServerTimestamp = UaDateTime();
  wv.AttributeId = OpcUa_Attributes_DisplayName;
  UaString("1").copyTo(&wv.IndexRange);
  EXPECT_TRUE(OpcUa_IsBad(world.io(1)->beginWrite(t.context(), 2, t.Handle(a), &wv).statusCode()));
  OpcUa_WriteValue_Clear(&wv);
  t.Finish();

  UaPointerArray<UaVariable> vars;
  UaPointerArray<OpcUa_DataValue> dvs;
  UaStatusCodeArray results;
  // Called directly, this is answered BadNotImplemented. The writes in these tests go through a
  // transaction.
  EXPECT_EQ(world.io(1)->writeValues(vars, dvs, results).statusCode(), OpcUa_BadNotImplemented);
}

TEST_F(PlcIoTest, StatusAndValueItems) {
  // The item data of the value element lives as long as the node.
  static CKyUaPlcItemData* value = Item("MAIN.stSv.value", KPWUA_INT32, 4, 0, 0);
  CKyUaPlcItemData* sv = Item("MAIN.stSv", KPWUA_BIGTYPE, 8, 0, 0);
  sv->encodingSpec.isStructure = true;
  sv->encodingSpec.dataTypeId = world.sv();
  // The node is an Int32 although its item is a structure of 8 bytes. The read delivers the
  // element named by valueItem as the value.
  sv->isStatusAndValueItem = true;
  sv->valueItem = value;
  UaVariable* v = Add(1, "SV.stSv", sv, OpcUaId_Int32);
  UaDataValue read = ReadAll(world.io(1), {v})[0];
  // This code has the severity Uncertain. It arrives together with the value 5, so a status other
  // than Good does not remove the value.
  EXPECT_EQ(read.statusCode(), 0x40000000u);
  EXPECT_EQ(AsInt(read), 5);
}

TEST_F(PlcIoTest, StaleHandlesAreRenewedAndUnknownSymbolsFailAlone) {
  // Must exist before the read, because the message is traced while the handle is requested.
  TraceCapture trace;
  UaVariable* a = Add(1, "Stale.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  UaVariable* missing = Add(1, "Stale.missing", Item("MAIN.nNowhere", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  // Both variables need a handle. The unknown symbol gets BadDeviceFailure, and the known one is
  // still read in the same transaction.
  std::vector<UaDataValue> values = ReadAll(world.io(1), {a, missing});
  EXPECT_EQ(AsInt(values[0]), 11);
  EXPECT_EQ(values[1].statusCode(), OpcUa_BadDeviceFailure);
  EXPECT_TRUE(trace.Contains("GetHandle for item MAIN.nNowhere failed"));

  std::string why;
  // After the download the handle kept for MAIN.nA is no longer valid, which the server notices
  // only when it uses it.
  ASSERT_TRUE(world.sim().Download("PLC1", "", &why)) << why;
  uint64_t mark = JournalMark(world.sim());
  // The caller sees just one Good answer. The renewal of the handle and the second read happen
  // within the same transaction.
  values = ReadAll(world.io(1), {a});
  EXPECT_EQ(values[0].statusCode(), OpcUa_Good);
  EXPECT_EQ(AsInt(values[0]), 11);
  EXPECT_EQ(JournalCount(world.sim(), mark, kReadSum), 2u);  // the stale read and its repetition
  EXPECT_EQ(JournalCount(world.sim(), mark, kHandleSum), 1u);

  // A write with a stale handle is repeated as well.
  ASSERT_TRUE(world.sim().Download("PLC1", "", &why)) << why;
  Transaction t(world.io(1), IOManager::TransactionWrite, 1);
  t.Write(1, a, UaVariant(OpcUa_Int32(77)));
  t.Finish();
  ASSERT_TRUE(t.callback.WaitFor(1));
  EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
  // Good alone would not prove that the repeated write arrived, so the simulator is asked as well.
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nA", &why), "77");
  world.sim().SetValue("PLC1", "MAIN.nA", "11", &why);
}

TEST_F(PlcIoTest, SuspendedDeviceFailsEveryItemAndRecovers) {
  // The test uses a node manager of its own and suspends the device through it.
  TestPlcNm* nm = world.NewNodeManager("Suspend", 1);
  UaVariable* a = nm->AddVariable("Susp.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), UaNodeId(OpcUaId_Int32, 0));
  // This read also fetches the handle of the first variable. The second one is added below and not
  // read before the suspension, so it has none.
  EXPECT_EQ(AsInt(ReadAll(nm->GetPlcIOManager(), {a})[0]), 11);
  UaVariable* fresh = nm->AddVariable("Susp.nB", Item("MAIN.nB", KPWUA_INT16, 2, 0, 0), UaNodeId(OpcUaId_Int16, 0));

  // A router failure (target machine not found) suspends the device.
  nm->GetKpwDevice()->SuspendDevice(static_cast<int32_t>(0x98110007u));
  // This variable already has its handle, so here the read itself fails and not the request for a
  // handle.
  UaDataValue failed = ReadAll(nm->GetPlcIOManager(), {a})[0];
  EXPECT_TRUE(OpcUa_IsBad(failed.statusCode()));
  EXPECT_TRUE(failed.isNull());
  EXPECT_TRUE(nm->GetKpwDevice()->IsSuspended());
  // While suspended nothing reaches the PLC; a variable without handle fails
  // the whole handle request: every item BadDeviceFailure with a server time.
  uint64_t mark = JournalMark(world.sim());
  std::vector<UaDataValue> values = ReadAll(nm->GetPlcIOManager(), {a, fresh});
  for (const UaDataValue& v : values) {
    EXPECT_EQ(v.statusCode(), OpcUa_BadDeviceFailure);
    EXPECT_FALSE(v.serverTimestamp().isNull());
  }
  // Two counts that cannot be negative add up to 0 only if both are 0.
  EXPECT_EQ(JournalCount(world.sim(), mark, kReadSum) + JournalCount(world.sim(), mark, kHandleSum), 0u);

  // Moving the fake clock past 5 s is enough for requests to go through again. Nothing resumes the
  // device explicitly, and the test does not wait in real time.
  clock.Advance(5001);
  values = ReadAll(nm->GetPlcIOManager(), {a, fresh});
  EXPECT_EQ(AsInt(values[0]), 11);
  // The second variable gets its handle only now, so the failed request did not mark it as broken
  // for good.
  EXPECT_EQ(AsInt(values[1]), 22);
}

TEST_F(PlcIoTest, MonitoredItemsSampleAndSeeWritesAtOnce) {
  UaVariable* v = Add(1, "Mon.nMon", Item("MAIN.nMon", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  RecordingCallback item;
  // Declared after the callback object and therefore destroyed before it. Handles are entered once
  // monitoring has started and cleared after the test has stopped the items itself.
  MonitoredItemsGuard guard(world.io(1));
  OpcUa_UInt32 handle = 0;
  {
    Transaction t(world.io(1), IOManager::TransactionMonitorBegin, 1);
    MonitoringContext context;
    context.samplingInterval = 300;
    ASSERT_TRUE(t.Start(1, v, &item, context).isGood());
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(1));
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
    // The interval of 300 ms that was asked for is revised to 250 ms.
    EXPECT_EQ(t.callback.Get(1).revisedInterval, 250);
    // Modify and Stop need this handle from the answer, not the callback handle 1 used to start
    // the item.
    handle = t.callback.Get(1).ioHandle;
    EXPECT_NE(handle, 0u);
    guard.handles.push_back(handle);
  }
  // The first value arrives although the clock has not been moved since the start.
  ASSERT_TRUE(item.WaitForCount(1));
  EXPECT_EQ(AsInt(item.At(0)), 1);
  EXPECT_EQ(v->value(nullptr).statusCode(), OpcUa_Good);

  // A good write reaches the item before the next sample.
  {
    // The clock stands still during this block, so the 5 has to come from the write and not from a
    // sample that has become due.
    Transaction t(world.io(1), IOManager::TransactionWrite, 1);
    t.Write(1, v, UaVariant(OpcUa_Int32(5)));
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(1));
  }
  ASSERT_TRUE(item.WaitForCount(2));
  EXPECT_EQ(AsInt(item.At(1)), 5);

  std::string why;
  // The value changes in the PLC without the server taking part, so only a new sample can find it.
  // The clock is then moved by exactly the revised interval.
  world.sim().SetValue("PLC1", "MAIN.nMon", "9", &why);
  clock.Advance(250);
  // Looks at the last value instead of a fixed index, so the check does not depend on how many
  // values came before the 9.
  ASSERT_TRUE(WaitFor([&] { return AsInt(item.getLastValue()) == 9; }));

  // Modified and stopped twice in one transaction.
  {
    Transaction t(world.io(1), IOManager::TransactionMonitorModify, 2);
    MonitoringContext context;
    context.samplingInterval = 20;
    EXPECT_TRUE(t.Modify(1, handle, context).isGood());
    context.samplingInterval = 777;
    // The second change of the same handle is answered before Finish and returns the 777 exactly
    // as requested. The first one is answered through the job, with 20 revised to 50.
    EXPECT_TRUE(t.Modify(2, handle, context).isGood());
    EXPECT_EQ(t.callback.Get(2).revisedInterval, 777);  // answered at once
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(2));
    EXPECT_EQ(t.callback.Get(1).revisedInterval, 50);
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
  }
  {
    Transaction t(world.io(1), IOManager::TransactionMonitorStop, 2);
    EXPECT_TRUE(t.Stop(1, handle).isGood());
    // The second Stop returns Good, but its answer, already there before Finish, is
    // BadInvalidArgument. The first Stop still succeeds.
    EXPECT_TRUE(t.Stop(2, handle).isGood());
    EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadInvalidArgument);
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(2));
    guard.handles.clear();
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
  }
  // While the item was monitored the node's value was Good. Without an item it is no longer
  // refreshed, and the status says so.
  EXPECT_EQ(v->value(nullptr).statusCode(), OpcUa_BadWaitingForInitialData);
  {
    Transaction t(world.io(1), IOManager::TransactionMonitorModify, 1);
    MonitoringContext context;
    // The handle ended with the stop, so this is refused by the return value and no answer has to
    // be awaited.
    EXPECT_EQ(t.Modify(1, handle, context).statusCode(), OpcUa_BadInternalError);
    t.Finish();
  }
}

TEST_F(PlcIoTest, MonitoringRevisionDeadbandsAndRefusals) {
  OpcUa::AnalogItemType* analog = nullptr;
  world.nm(1)->AddVariable("Filter.analog", Item("MAIN.nAnalog", KPWUA_INT16, 2, 0, 0), UaNodeId(OpcUaId_Int16, 0), -1,
                           3, &analog);
  // The percent deadband refers to this range: 10 percent of 0 to 200 is a limit of 20.
  analog->setEURange(UaRange(0, 200));
  UaVariable* text = Add(1, "Filter.text", Item("MAIN.sE", KPWUA_STRING, 21, 0, 0), OpcUaId_String);
  UaVariableCache* slow =
      static_cast<UaVariableCache*>(Add(1, "Filter.slow", Item("MAIN.nB", KPWUA_INT16, 2, 0, 0), OpcUaId_Int16));
  slow->setMinimumSamplingInterval(400);

  RecordingCallback item;
  MonitoredItemsGuard guard(world.io(1));
  // "begin" is what the start call returns. "revised" counts only for cases whose start succeeds,
  // because the others get no answer.
  struct Case {
    UaVariable* variable;
    double interval;
    double deadband;
    bool absolute;
    const char* encoding;
    OpcUa_StatusCode begin;
    double revised;
  };
  // The three accepted cases must stay in front: the code below uses the callback handles 1 to 3
  // and finds their case at i - 1. The others fail for a percentage above 100, a percent deadband
  // on a variable without a range, a deadband on a text, and an encoding on a plain number.
  const Case cases[] = {
      {analog, 20, 10, false, nullptr, OpcUa_Good, 50},
      {analog, 20000, 0, true, nullptr, OpcUa_Good, 10000},
      {slow, 100, 0, true, nullptr, OpcUa_Good, 250},
      {analog, 100, 150, false, nullptr, OpcUa_BadDeadbandFilterInvalid, 0},
      {slow, 100, 10, false, nullptr, OpcUa_BadFilterNotAllowed, 0},
      {text, 100, 1, true, nullptr, OpcUa_BadFilterNotAllowed, 0},
      {slow, 100, 0, true, "Default Binary", OpcUa_BadDataEncodingInvalid, 0},
  };
  Transaction t(world.io(1), IOManager::TransactionMonitorBegin, 7);
  OpcUa_UInt32 cb = 0;
  for (const Case& c : cases) {
    MonitoringContext context;
    context.samplingInterval = c.interval;
    context.deadband = c.deadband;
    context.isAbsoluteDeadband = c.absolute;
    if (c.encoding) context.dataEncoding = UaQualifiedName(UaString(c.encoding), 0);
    EXPECT_EQ(t.Start(++cb, c.variable, &item, context).statusCode(), c.begin) << cb;
    // Start fills this field in the context. It follows the kind of deadband, even in the cases
    // that are refused.
    EXPECT_EQ(context.sdkMustHandleAbsoluteDeadband, c.absolute ? OpcUa_True : OpcUa_False);
  }
  t.Finish();
  // Four of the seven starts were refused, so three answers are all that will come.
  ASSERT_TRUE(t.callback.WaitFor(3));
  for (OpcUa_UInt32 i = 1; i <= 3; ++i) guard.handles.push_back(t.callback.Get(i).ioHandle);
  for (OpcUa_UInt32 i = 1; i <= 3; ++i) EXPECT_EQ(t.callback.Get(i).revisedInterval, cases[i - 1].revised) << i;
  unsigned char isDeadband = 0;
  double limit = 0;
  // The engine is asked for the limit it uses. It holds the computed 20, not the 10 percent of the
  // request.
  ASSERT_EQ(world.io(1)->getSamplingEngine()->GetItemIsPercentDeadband(t.callback.Get(1).ioHandle, isDeadband, limit),
            0);
  EXPECT_EQ(isDeadband, 1);
  EXPECT_DOUBLE_EQ(limit, 20);

  Transaction stop(world.io(1), IOManager::TransactionMonitorStop, 3);
  for (OpcUa_UInt32 i = 1; i <= 3; ++i) stop.Stop(i, t.callback.Get(i).ioHandle);
  stop.Finish();
  ASSERT_TRUE(stop.callback.WaitFor(3));
  guard.handles.clear();
}

TEST_F(PlcIoTest, HandlesOfUnmonitoredVariablesAreReleasedOnlyWhenConfigured) {
  // Both passes run the same steps with node managers of different names, so only the release
  // setting separates them.
  for (bool release : {true, false}) {
    TestPlcNm* nm = world.NewNodeManager(release ? "Release" : "Keep", 1, release);
    CKyUaPlcItemData* item = Item("MAIN.nMon", KPWUA_INT32, 4, 0, 0);
    UaVariable* v = nm->AddVariable(release ? "Rel.nMon" : "Keep.nMon", item, UaNodeId(OpcUaId_Int32, 0));
    RecordingCallback monitored;
    MonitoredItemsGuard guard(nm->GetPlcIOManager());
    Transaction start(nm->GetPlcIOManager(), IOManager::TransactionMonitorBegin, 1);
    MonitoringContext context;
    context.samplingInterval = 100;
    start.Start(1, v, &monitored, context);
    start.Finish();
    ASSERT_TRUE(start.callback.WaitFor(1));
    guard.handles.push_back(start.callback.Get(1).ioHandle);
    ASSERT_TRUE(monitored.WaitForCount(1));
    // A handle other than 0 in the item data shows that monitoring has fetched one. 0 stands for
    // no handle.
    EXPECT_NE(item->kpwHandle.load(), 0);
    // Marked before the stop, so a release sent while the stop is still running is counted too.
    uint64_t mark = JournalMark(world.sim());
    Transaction stop(nm->GetPlcIOManager(), IOManager::TransactionMonitorStop, 1);
    stop.Stop(1, start.callback.Get(1).ioHandle);
    stop.Finish();
    ASSERT_TRUE(stop.callback.WaitFor(1));
    guard.handles.clear();
    // The release may reach the PLC just after the stop is answered.
    auto released = [&] { return item->kpwHandle.load() == 0 && JournalCount(world.sim(), mark, kWriteSum) > 0; };
    // Polls for at most 2500 times 2 ms, about 5 s plus overhead, and only in the pass that
    // expects a release.
    for (int i = 0; release && !released() && i < 2500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Comparing with the setting covers both passes: released when configured, still held when
    // not.
    EXPECT_EQ(item->kpwHandle.load() == 0, release);
    EXPECT_EQ(JournalCount(world.sim(), mark, kWriteSum) > 0, release);
  }
}

TEST_F(PlcIoTest, TransactionsStartUpAndUnknownIoMode) {
  // A null transaction is accepted and answered Good.
  EXPECT_TRUE(world.io(1)->finishTransaction(nullptr).isGood());
  // Items answered at once make no job: a value held in the node.
  UaVariable* held = Add(1, "Held.v", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  // The node's own value is now the source. It holds 4 while the symbol in the PLC holds 11, so a
  // read that went to the PLC would be noticed.
  static_cast<UaVariableCache*>(held)->setValueHandling(UaVariable_Value_CacheIsSource);
  held->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Int32(4)), OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                 OpcUa_False);
  {
    Transaction t(world.io(1), IOManager::TransactionRead, 1);
    EXPECT_TRUE(t.Read(1, held).isGood());
    EXPECT_EQ(t.callback.Count(), 1u);  // before finishTransaction
    EXPECT_EQ(AsInt(t.callback.Get(1).value), 4);
    t.Finish();
  }
  EXPECT_EQ(world.io(1)->startUpIO(PlcTestServer::Get().serverManager()).statusCode(), OpcUa_BadInternalError);
  // The null context is reported as a status.
  EXPECT_EQ(world.io(1)->beginRead(nullptr, 1, nullptr, nullptr).statusCode(), OpcUa_BadInvalidArgument);

  // Has to be in place before the node manager is created, because the mode is judged and traced
  // during that call.
  TraceCapture trace;
  TestPlcNm* unknown = world.NewNodeManager("UnknownMode", 7);
  EXPECT_TRUE(trace.Contains("Requested IO mode is not supprted (7)"));
  // The node manager is still created, only without a strategy. Variables can be added to it, and
  // a read is refused when it begins.
  EXPECT_EQ(unknown->GetPlcIOManager()->getStrategy(), nullptr);
  UaVariable* v = unknown->AddVariable("Unknown.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), UaNodeId(OpcUaId_Int32, 0));
  Transaction t(unknown->GetPlcIOManager(), IOManager::TransactionRead, 1);
  EXPECT_EQ(t.Read(1, v).statusCode(), OpcUa_BadNotSupported);
  t.Finish();

  // A pool that takes no commands: the job runs in finishTransaction.
  UaVariable* a = Add(1, "Pool.nA", Item("MAIN.nA", KPWUA_INT32, 4, 0, 0), OpcUaId_Int32);
  // The pool is shared by the whole process, so it has to be started again at the end of the test.
  CThreadPool::getInstance().Stop(20000);
  Transaction r(world.io(1), IOManager::TransactionRead, 1);
  r.Read(1, a);
  r.Finish();
  // Checked without waiting: the job ran on this thread, so the answer must be there once Finish
  // has returned.
  EXPECT_EQ(r.callback.Count(), 1u);
  EXPECT_EQ(AsInt(r.callback.Get(1).value), 11);
  // The checks since the stop are EXPECTs, which do not leave the test when they fail, so this
  // line is still reached after one of them.
  CThreadPool::getInstance().Start(12);
}

}  // namespace
