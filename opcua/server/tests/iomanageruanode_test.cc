// IOManagerUaNode on a running server: monitored items of server code
// (first value, pushed values, deletion), value handling 1 through the node
// manager's readValues, sampling-interval revision and percent deadbands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "opcua/server/iomanageruanode.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/testing/testutil.h"

namespace {
namespace iomanageruanode_test {

using namespace QvTest;

// A namespace with a stored value, a value read from a device (value handling
// 1) and an analog item with an engineering-unit range.
class DeviceNodeManager : public NodeManagerBase {
 public:
  DeviceNodeManager() : NodeManagerBase(UaString("urn:test:device")) {}
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }
  std::atomic<int> deviceReads{0};

  UaStatus afterStartUp() override {
    auto* folder = new UaFolder("Device", id("Device"), getDefaultLocale());
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
    held = add("Held", UaVariant(OpcUa_Int32(1)));
    auto* device = add("FromDevice", UaVariant(OpcUa_Int32(0)));
    device->setValueHandling(UaVariable_Value_Cache);
    auto* slow = add("Slow", UaVariant(OpcUa_Int32(0)));
    slow->setMinimumSamplingInterval(400);
    auto* analog = add("Analog", UaVariant(OpcUa_Double(0)));
    analog->setTypeDefinition(UaNodeId(OpcUaId_AnalogItemType, 0));
    UaVariant range;
    UaRange(-50, 150).toVariant(range);
    auto* eu = new UaPropertyCache("EURange", id("Analog.EURange"), range, 1, getDefaultLocale());
    eu->setBrowseName(UaQualifiedName(UaString("EURange"), 0));
    addNodeAndReference(id("Analog"), eu, UaNodeId(OpcUaId_HasProperty, 0));
    add("Text", UaVariant("text"));
    return OpcUa_Good;
  }
  UaDataVariableCache* add(const char* name, const UaVariant& v) {
    auto* var = new UaDataVariableCache(name, id(name), v, OpcUa_AccessLevels_CurrentReadOrWrite, getDefaultLocale());
    var->setDataType(v.dataType());
    addNodeAndReference(id("Device"), var, UaNodeId(OpcUaId_HasComponent, 0));
    return var;
  }
  // The device answers with the number of reads so far.
  UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values) override {
    values.create(variables.length());
    for (OpcUa_UInt32 i = 0; i < variables.length(); ++i)
      values[i] = UaDataValue(UaVariant(OpcUa_Int32(++deviceReads)), OpcUa_Good, UaDateTime::now(), UaDateTime::now());
    return OpcUa_Good;
  }
  UaDataVariableCache* held = nullptr;
};

// Records the values an internal monitored item receives.
class Recorder : public IOVariableCallback {
 public:
  void dataChange(const UaDataValue& v, bool) override {
    std::lock_guard<std::mutex> g(m_lock);
    OpcUa_Int32 x = 0;
    v.variant().toInt32(x);
    m_values.push_back(x);
    m_changed.notify_all();
  }
  UaDataValue getLastValue() override { return UaDataValue(); }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::seconds(30), [&] { return m_values.size() >= n; });
  }
  std::vector<OpcUa_Int32> values() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_values;
  }
  bool waitForValue(OpcUa_Int32 x, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, limit,
                              [&] { return std::find(m_values.begin(), m_values.end(), x) != m_values.end(); });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<OpcUa_Int32> m_values;
};

struct Fixture {
  TempDir dir;
  std::unique_ptr<OpcServer> app;
  DeviceNodeManager* device = nullptr;
  ServerManager* sm = nullptr;
  Fixture() {
    app = startServer(dir.path);
    EXPECT_TRUE(app->start().isGood());
    device = new DeviceNodeManager;
    EXPECT_TRUE(app->addNodeManager(device).isGood());
    sm = app->getServerManager();
  }
  DataMonitoredItemSpecArray spec(const char* name, IOVariableCallback* cb, OpcUa_Double interval = 50) {
    DataMonitoredItemSpecArray specs;
    specs.create(1);
    device->id(name).copyTo(&specs[0].m_itemToMonitor.NodeId);
    specs[0].m_itemToMonitor.AttributeId = OpcUa_Attributes_Value;
    specs[0].m_requestedSamplingInterval = interval;
    specs[0].m_pDataCallback = cb;
    return specs;
  }
};

TEST(IOManagerUaNode, InternalItemGetsFirstValueThenEveryValueSetUntilDeleted) {
  Fixture f;
  Recorder rec;
  DataMonitoredItemSpecArray specs = f.spec("Held", &rec);
  ASSERT_TRUE(f.sm->createDataMonitoredItems(nullptr, specs).isGood());
  ASSERT_TRUE(specs[0].m_createResult.isGood()) << specs[0].m_createResult.toString().toUtf8();
  EXPECT_NE(specs[0].m_monitoredItemId, 0u);
  EXPECT_FALSE(specs[0].m_isInitialValueProvided) << "the first value comes through dataChange";
  ASSERT_TRUE(rec.waitFor(1));
  for (OpcUa_Int32 v = 2; v <= 4; ++v)
    f.device->held->setValue(nullptr, UaDataValue(UaVariant(v), OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                             OpcUa_False);
  ASSERT_TRUE(rec.waitFor(4));
  EXPECT_EQ(rec.values(), (std::vector<OpcUa_Int32>{1, 2, 3, 4}));

  UaUInt32Array ids;
  ids.create(2);
  ids[0] = specs[0].m_monitoredItemId;
  ids[1] = 12345;
  UaStatusCodeArray results;
  ASSERT_TRUE(f.sm->deleteMonitoredItems(nullptr, ids, results).isGood());
  EXPECT_EQ(results[0], OpcUa_Good);
  EXPECT_EQ(results[1], OpcUa_BadMonitoredItemIdInvalid);
  f.device->held->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Int32(5)), OpcUa_Good, UaDateTime(), UaDateTime()),
                           OpcUa_False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec.values().size(), 4u) << "nothing after the item is deleted";

  // Unknown nodes and missing callbacks fail per item.
  DataMonitoredItemSpecArray bad = f.spec("Missing", &rec);
  ASSERT_TRUE(f.sm->createDataMonitoredItems(nullptr, bad).isGood());
  EXPECT_EQ(bad[0].m_createResult.statusCode(), OpcUa_BadNodeIdUnknown);
}

// Several items of one variable, started and stopped in any order: each
// gets every value set while it is there, none after it went, and the
// variable is watched again when a new item comes after the last one went.
TEST(IOManagerUaNode, ItemsOfOneVariableComeAndGoInAnyOrder) {
  Fixture f;
  Recorder a, b, c;
  auto set = [&](OpcUa_Int32 v) {
    f.device->held->setValue(nullptr, UaDataValue(UaVariant(v), OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                             OpcUa_False);
  };
  auto start = [&](Recorder& r) {
    DataMonitoredItemSpecArray specs = f.spec("Held", &r);
    EXPECT_TRUE(f.sm->createDataMonitoredItems(nullptr, specs).isGood());
    EXPECT_TRUE(specs[0].m_createResult.isGood());
    EXPECT_TRUE(r.waitFor(1));  // its first value
    return specs[0].m_monitoredItemId;
  };
  auto stop = [&](OpcUa_UInt32 id) {
    UaUInt32Array ids;
    ids.create(1);
    ids[0] = id;
    UaStatusCodeArray results;
    ASSERT_TRUE(f.sm->deleteMonitoredItems(nullptr, ids, results).isGood());
    EXPECT_EQ(results[0], OpcUa_Good);
  };
  const OpcUa_UInt32 first = start(a);
  const OpcUa_UInt32 second = start(b);
  set(2);
  ASSERT_TRUE(a.waitFor(2));
  ASSERT_TRUE(b.waitFor(2));
  stop(first);  // the first to come goes first: the other still gets values
  set(3);
  ASSERT_TRUE(b.waitFor(3));
  EXPECT_EQ(b.values().back(), 3);
  stop(second);
  set(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.values().size(), 2u);
  EXPECT_EQ(b.values().size(), 3u);
  // After the last went, a new item is served again.
  const OpcUa_UInt32 third = start(c);
  set(5);
  ASSERT_TRUE(c.waitFor(2));
  EXPECT_EQ(c.values().back(), 5);
  stop(third);
}

// Two clients starting and stopping items of one variable at the same time:
// whenever one of them has an item, a value set then reaches it (a last item
// going while a first one came must not leave the variable unwatched).
TEST(IOManagerUaNode, ItemsOfOneVariableStartedAndStoppedFromTwoThreadsGetTheirValues) {
  Fixture f;
  std::atomic<int> missed{0};
  auto client = [&](OpcUa_Int32 first) {
    for (OpcUa_Int32 round = 0; round < 400; ++round) {
      Recorder r;
      DataMonitoredItemSpecArray specs = f.spec("Held", &r);
      if (!f.sm->createDataMonitoredItems(nullptr, specs).isGood() || !specs[0].m_createResult.isGood()) {
        ++missed;
        return;
      }
      const OpcUa_Int32 mine = first + round;
      f.device->held->setValue(nullptr, UaDataValue(UaVariant(mine), OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                               OpcUa_False);
      const bool reached = r.waitForValue(mine, std::chrono::seconds(2));
      UaUInt32Array ids;
      ids.create(1);
      ids[0] = specs[0].m_monitoredItemId;
      UaStatusCodeArray results;
      f.sm->deleteMonitoredItems(nullptr, ids, results);
      if (!reached) {
        ++missed;
        return;
      }
    }
  };
  std::thread a(client, 1000);
  std::thread b(client, 2000);
  a.join();
  b.join();
  EXPECT_EQ(missed.load(), 0) << "values set while an item was there never reached it";
}

// Observers of a variable's value, more than a few, added (twice, too) and
// taken away in any order: each gets every value set while it is there.
TEST(VariableObservers, EachGetsEveryValueWhileItIsThere) {
  struct Observer : UaVariableCacheObserver {
    std::vector<OpcUa_Int32> values;
    void variableValueChanged(UaVariableCache*, const UaDataValue& v) override {
      OpcUa_Int32 x = 0;
      v.variant().toInt32(x);
      values.push_back(x);
    }
  };
  auto* var = new UaDataVariableCache("V", UaNodeId(UaString("V"), 1), UaVariant(OpcUa_Int32(0)),
                                      OpcUa_AccessLevels_CurrentReadOrWrite, UaString("en"));
  Observer o[6];
  auto set = [&](OpcUa_Int32 v) { var->setValue(nullptr, UaDataValue(UaVariant(v), OpcUa_Good, {}, {}), OpcUa_False); };
  var->addObserver(&o[0]);
  var->addObserver(&o[1]);
  var->addObserver(&o[0]);  // once is enough
  set(1);
  for (int i = 2; i < 6; ++i) var->addObserver(&o[i]);
  set(2);
  var->removeObserver(&o[0]);  // the first to come
  set(3);
  var->removeObserver(&o[3]);
  var->removeObserver(&o[1]);
  set(4);
  for (int i = 0; i < 6; ++i) var->removeObserver(&o[i]);
  set(5);
  var->addObserver(&o[4]);
  set(6);
  var->removeObserver(&o[4]);
  const std::vector<std::vector<OpcUa_Int32>> expected = {{1, 2}, {1, 2, 3},    {2, 3, 4},
                                                          {2, 3}, {2, 3, 4, 6}, {2, 3, 4}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i].values, expected[i]) << i;
  var->releaseReference();
}

TEST(IOManagerUaNode, ValueHandlingOneReadsThroughTheNodeManagerAndStoresTheResult) {
  Fixture f;
  UaReadValueIds ids;
  ids.create(1);
  f.device->id("FromDevice").copyTo(&ids[0].NodeId);
  ids[0].AttributeId = OpcUa_Attributes_Value;
  UaDataValues results;
  UaDiagnosticInfos diag;
  ASSERT_TRUE(f.sm->read(nullptr, 0, OpcUa_TimestampsToReturn_Both, ids, results, diag).isGood());
  EXPECT_EQ(UaDataValue(results[0]).variant(), UaVariant(OpcUa_Int32(1)));
  // A max age the stored value still meets is answered from the node.
  ASSERT_TRUE(f.sm->read(nullptr, 60000, OpcUa_TimestampsToReturn_Both, ids, results, diag).isGood());
  EXPECT_EQ(UaDataValue(results[0]).variant(), UaVariant(OpcUa_Int32(1)));
  EXPECT_EQ(f.device->deviceReads.load(), 1);
  // Monitoring samples the device at the sampling interval.
  Recorder rec;
  DataMonitoredItemSpecArray specs = f.spec("FromDevice", &rec);
  ASSERT_TRUE(f.sm->createDataMonitoredItems(nullptr, specs).isGood());
  ASSERT_TRUE(rec.waitFor(3));
  std::vector<OpcUa_Int32> v = rec.values();
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i], v[i - 1]);
  UaUInt32Array del;
  del.create(1);
  del[0] = specs[0].m_monitoredItemId;
  UaStatusCodeArray r;
  f.sm->deleteMonitoredItems(nullptr, del, r);
}

// A tiny callback that keeps the answers of one transaction.
struct Answers : IOManagerCallback {
  OpcUa_StatusCode status = OpcUa_BadTimeout;
  OpcUa_Double revised = -1;
  OpcUa_UInt32 handle = 0;
  UaStatus finishRead(OpcUa_UInt32, OpcUa_UInt32, UaDataValue&, OpcUa_Boolean, OpcUa_Boolean,
                      UaDiagnosticInfo*) override {
    return OpcUa_Good;
  }
  UaStatus finishWrite(OpcUa_UInt32, OpcUa_UInt32, const UaStatus&, OpcUa_Boolean) override { return OpcUa_Good; }
  UaStatus finishStartMonitoring(OpcUa_UInt32, OpcUa_UInt32, OpcUa_UInt32 h, OpcUa_Double r, OpcUa_Boolean,
                                 const UaDataValue&, const UaStatus& s) override {
    handle = h;
    revised = r;
    status = s.statusCode();
    return OpcUa_Good;
  }
  UaStatus finishModifyMonitoring(OpcUa_UInt32, OpcUa_UInt32, OpcUa_Double r, const UaStatus& s) override {
    revised = r;
    status = s.statusCode();
    return OpcUa_Good;
  }
  UaStatus finishStopMonitoring(OpcUa_UInt32, OpcUa_UInt32, const UaStatus& s) override {
    status = s.statusCode();
    return OpcUa_Good;
  }
};

TEST(IOManagerUaNode, RevisesIntervalsAndChecksDeadbands) {
  Fixture f;
  IOManagerUaNode io;
  ASSERT_TRUE(io.startUpIO(f.sm).isGood());
  EXPECT_EQ(io.startUpIO(f.sm).statusCode(), OpcUa_BadInvalidState);
  Recorder rec;
  struct Case {
    const char* node;
    OpcUa_Double interval;
    OpcUa_Double deadband;
    bool absolute;
    OpcUa_StatusCode status;
    OpcUa_Double revised;
    OpcUa_Double platformDeadband;  // the absolute deadband the platform applies
  } cases[] = {
      {"Held", 0, 0, true, OpcUa_Good, 50, 0},          // 0 becomes the fastest rate
      {"Held", 300, 0, true, OpcUa_Good, 500, 0},       // the next rate up
      {"Held", 1e9, 0, true, OpcUa_Good, 10000, 0},     // the slowest rate at most
      {"Slow", 100, 0, true, OpcUa_Good, 500, 0},       // the node's minimum interval first
      {"Held", 100, 2, true, OpcUa_Good, 100, 2},       // absolute: applied by the platform
      {"Analog", 100, 10, false, OpcUa_Good, 100, 20},  // 10 % of -50..150
      {"Analog", 100, 150, false, OpcUa_BadDeadbandFilterInvalid, 0, 0},
      {"Held", 100, 10, false, OpcUa_BadFilterNotAllowed, 0, 0},  // percent needs an analog item
      {"Text", 100, 1, true, OpcUa_BadFilterNotAllowed, 0, 0},    // deadbands need numbers
  };
  for (const Case& c : cases) {
    VariableHandle* h =
        f.sm->getVariableHandle(nullptr, VariableHandle::ServiceMonitoring,
                                *static_cast<const OpcUa_NodeId*>(f.device->id(c.node)), OpcUa_Attributes_Value);
    ASSERT_NE(h, nullptr);
    Answers answers;
    OpcUa_Handle ctx = nullptr;
    ASSERT_TRUE(io.beginTransaction(&answers, ServiceContext(), 1, 1, 0, OpcUa_TimestampsToReturn_Both,
                                    IOManager::TransactionMonitorBegin, ctx)
                    .isGood());
    MonitoringContext mc;
    mc.samplingInterval = c.interval;
    mc.deadband = c.deadband;
    mc.isAbsoluteDeadband = c.absolute;
    UaStatus s = io.beginStartMonitoring(ctx, 0, &rec, h, mc);
    io.finishTransaction(ctx);
    h->releaseReference();
    if (OpcUa_IsBad(c.status)) {
      EXPECT_EQ(s.statusCode(), c.status) << c.node << " " << c.deadband;
      continue;
    }
    ASSERT_TRUE(s.isGood()) << c.node;
    EXPECT_EQ(answers.status, OpcUa_Good);
    EXPECT_EQ(answers.revised, c.revised) << c.node << " " << c.interval;
    OpcUa_Double applied = mc.sdkMustHandleAbsoluteDeadband && mc.isAbsoluteDeadband ? mc.deadband : 0;
    EXPECT_DOUBLE_EQ(applied, c.platformDeadband) << c.node << " " << c.deadband;
    UaVariable* v = io.getVariableFromIOHandle(answers.handle);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->nodeId(), f.device->id(c.node));
    v->releaseReference();
    ASSERT_TRUE(io.beginTransaction(&answers, ServiceContext(), 2, 1, 0, OpcUa_TimestampsToReturn_Both,
                                    IOManager::TransactionMonitorStop, ctx)
                    .isGood());
    io.beginStopMonitoring(ctx, 0, answers.handle);
    io.finishTransaction(ctx);
    EXPECT_EQ(answers.status, OpcUa_Good);
  }
  EXPECT_TRUE(io.shutDownIO().isGood());
}

}  // namespace iomanageruanode_test
}  // namespace
