// The synchronous KPW device against the simulator: port pool, single
// requests, suspension after router failures, sum requests with their
// chunking and fallback, symbol handles across a symbol-version change.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include "server/testing/kpw_test_support.h"
#include "opcua/server/uabasenodes.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/handle_strategy.h"
#include "server/plc/kpw_device.h"
#include "server/plc/rw_strategy_base.h"

namespace kpw_test {
namespace {
namespace kpw_device_test {

const char* kConfig = R"json({
  "remoteSystems": [ { "name": "Line2", "netId": "10.0.0.2.1.1", "targets": ["PLC2"] } ],
  "types": [ { "name": "ST_P", "members": [ { "name": "x", "type": "DINT" }, { "name": "y", "type": "DINT" } ] } ],
  "targets": [
    { "name": "PLC1", "cycleMs": 5, "symbols": [
        { "name": "MAIN.nA", "type": "DINT", "value": 11 },
        { "name": "MAIN.rB", "type": "LREAL", "value": 2.5 },
        { "name": "MAIN.nC", "type": "INT", "value": -3 },
        { "name": "MAIN.stP", "type": "ST_P", "value": { "x": 100, "y": 200 } } ] },
    { "name": "PLC2", "symbols": [ { "name": "MAIN.x", "type": "INT" } ] } ]
})json";

constexpr VrlNetId kLoopback{{127, 0, 0, 1, 1, 1}};
constexpr VrlNetId kLine2{{10, 0, 0, 2, 1, 1}};
constexpr uint32_t kArea = 0x4020;
constexpr int32_t kHr7 = static_cast<int32_t>(0x98110007u);

RAII::CMemBuffer Buffer(size_t n, uint8_t fill = 0) {
  RAII::CMemBuffer b(n);
  if (n) std::memset(b.data(), fill, n);
  return b;
}

template <typename T>
T Get(const RAII::CMemBuffer& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

// An owned, connected device.
struct Device {
  explicit Device(int32_t maxSum = 65536, int32_t maxHandles = 100) : dev(new CKpwDeviceWrapper(maxSum, maxHandles)) {
    dev->AddRef();
  }
  ~Device() {
    if (dev->IsConnected()) dev->Disconnect();
    dev->Release();
  }
  CKpwDeviceWrapper* operator->() { return dev; }
  CKpwDeviceWrapper* dev;
};

class KpwDeviceTest : public KpwSimTest {
 protected:
  void SetUp() override { StartSim(kConfig); }

  std::vector<uint32_t> Handles(Device& d, std::vector<std::string> names, int32_t* result = nullptr) {
    std::vector<_tagGetHandles> symbols(names.size());
    for (size_t i = 0; i < names.size(); ++i) symbols[i].symbolName = names[i];
    int32_t r = d->GetHandlesByNameViaSumReq(symbols);
    if (result) *result = r;
    std::vector<uint32_t> out;
    for (auto& s : symbols) out.push_back(s.valid ? s.handle : 0);
    return out;
  }

  std::vector<sumReqRdSubCommand> ReadItems(const std::vector<uint32_t>& handles, std::vector<size_t> sizes) {
    std::vector<sumReqRdSubCommand> items(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
      items[i].indexGroup = KPWIGRP_SYM_VALBYHND;
      items[i].indexOffset = handles[i];
      items[i].data = Buffer(sizes[i], 0xEE);
      items[i].result = 0xDEAD;
    }
    return items;
  }

  sumReqWrSubCommand AreaWrite(uint32_t offset, size_t n, uint8_t fill) {
    sumReqWrSubCommand s;
    s.indexGroup = kArea;
    s.indexOffset = offset;
    s.data = Buffer(n, fill);
    return s;
  }

  std::vector<uint8_t> AreaBytes(Device& d, uint32_t offset, int32_t n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    int32_t read = 0;
    EXPECT_EQ(d->ReadEx(kArea, static_cast<int32_t>(offset), n, b.data(), &read), 0);
    return b;
  }
};

TEST_F(KpwDeviceTest, HandlesSumReadAndWriteAcrossSymbolVersionChange) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  EXPECT_TRUE(d->IsConnected());
  KpwVersion version{};
  EXPECT_EQ(d->ReadDeviceVersion(&version), 0);
  EXPECT_EQ(version.version, 3);
  EXPECT_EQ(version.build, 4024);

  int32_t r = 0;
  auto handles = Handles(d, {"MAIN.nA", "main.rb", "MAIN.nC", "MAIN.nope"}, &r);
  EXPECT_EQ(r, 0x710) << "the last failure is the unknown symbol's KPW error";
  EXPECT_NE(handles[0], 0u);
  EXPECT_NE(handles[1], 0u);
  EXPECT_NE(handles[2], 0u);
  EXPECT_EQ(handles[3], 0u);

  // One sum read of 4, 8 and 2 bytes: 36 bytes written, 26 asked for; the
  // second item fails alone and the third still gets its own bytes.
  m_sim->ClearJournal();
  qvrt::sim::FaultSpec fault;
  fault.symbol = "MAIN.rB";
  fault.error = 0x710;
  m_sim->AddFault(fault);
  auto items = ReadItems({handles[0], handles[1], handles[2]}, {4, 8, 2});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);
  auto sums = Requests(KPWIGRP_SUMUP_READ);
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].subCount, 3u);
  EXPECT_EQ(sums[0].writeLength, 36u);
  EXPECT_EQ(sums[0].readLength, 26u);
  EXPECT_EQ(items[0].result, 0u);
  EXPECT_EQ(Get<int32_t>(items[0].data), 11);
  EXPECT_EQ(items[1].result, 0x710u);
  EXPECT_EQ(items[1].data.data()[0], 0xEE) << "a failed item gets no data";
  EXPECT_EQ(items[2].result, 0u);
  EXPECT_EQ(Get<int16_t>(items[2].data), -3);
  m_sim->ClearFaults();

  std::vector<sumReqWrSubCommand> writes(1);
  writes[0].indexGroup = KPWIGRP_SYM_VALBYHND;
  writes[0].indexOffset = handles[0];
  writes[0].data = Buffer(4);
  int32_t v = 77;
  std::memcpy(writes[0].data.data(), &v, 4);
  ASSERT_EQ(d->PerformSumReqWrite(writes), 0);
  EXPECT_EQ(writes[0].result, 0u);
  EXPECT_EQ(m_sim->GetValue("PLC1", "MAIN.nA", nullptr).value_or(""), "77");

  // A new PLC program: the old handles are stale, item by item.
  std::string why;
  ASSERT_TRUE(m_sim->Download("PLC1", "", &why)) << why;
  items = ReadItems({handles[0], handles[2]}, {4, 2});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_EQ(items[0].result, 0x711u);
  EXPECT_EQ(items[1].result, 0x711u);
  std::vector<int32_t> old = {static_cast<int32_t>(handles[0]), static_cast<int32_t>(handles[2])};
  std::vector<uint32_t> results;
  EXPECT_EQ(d->ReleaseHandlesViaSumReq(old, results), 0);
  EXPECT_EQ(results, (std::vector<uint32_t>{0x711, 0x711}));

  auto fresh = Handles(d, {"MAIN.nA", "MAIN.nC"}, &r);
  EXPECT_EQ(r, 0);
  items = ReadItems(fresh, {4, 2});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_EQ(items[0].result, 0u);
  EXPECT_EQ(items[1].result, 0u);
  std::vector<int32_t> release = {static_cast<int32_t>(fresh[0]), static_cast<int32_t>(fresh[1])};
  EXPECT_EQ(d->ReleaseHandlesViaSumReq(release, results), 0);
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 0}));
}

TEST_F(KpwDeviceTest, ChunksStayBelowTheLimitAndOversizedItemsGoSingly) {
  Device d(64, 100);
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);

  // 40 + 12 = 52 fits; the second item would reach 84: two sum writes.
  m_sim->ClearJournal();
  std::vector<sumReqWrSubCommand> writes = {AreaWrite(60000, 40, 0x11), AreaWrite(60100, 20, 0x22)};
  ASSERT_EQ(d->PerformSumReqWrite(writes), 0);
  auto sums = Requests(KPWIGRP_SUMUP_WRITE);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].subCount, 1u);
  EXPECT_EQ(sums[1].subCount, 1u);
  EXPECT_EQ(writes[0].result, 0u);
  EXPECT_EQ(writes[1].result, 0u);
  EXPECT_EQ(AreaBytes(d, 60000, 40), std::vector<uint8_t>(40, 0x11));
  EXPECT_EQ(AreaBytes(d, 60100, 20), std::vector<uint8_t>(20, 0x22));

  // An item of 70 bytes between two small ones: sum, single, sum, in order.
  m_sim->ClearJournal();
  writes = {AreaWrite(61000, 10, 0x33), AreaWrite(61100, 70, 0x44), AreaWrite(61200, 10, 0x55)};
  ASSERT_EQ(d->PerformSumReqWrite(writes), 0);
  std::vector<uint32_t> order;
  for (const auto& e : m_sim->Journal())
    if (e.group == KPWIGRP_SUMUP_WRITE || e.group == kArea) order.push_back(e.group);
  EXPECT_EQ(order, (std::vector<uint32_t>{KPWIGRP_SUMUP_WRITE, kArea, KPWIGRP_SUMUP_WRITE}));
  for (auto& w : writes) EXPECT_EQ(w.result, 0u);
  EXPECT_EQ(AreaBytes(d, 61100, 70), std::vector<uint8_t>(70, 0x44));

  // Reads the same way; the oversized one through ReadEx.
  std::vector<sumReqRdSubCommand> reads(3);
  uint32_t offsets[3] = {61000, 61100, 61200};
  size_t sizes[3] = {10, 70, 10};
  for (int i = 0; i < 3; ++i) {
    reads[i].indexGroup = kArea;
    reads[i].indexOffset = offsets[i];
    reads[i].data = Buffer(sizes[i]);
  }
  ASSERT_EQ(d->PerformSumReqRead(reads), 0);
  EXPECT_EQ(reads[0].data.data()[9], 0x33);
  EXPECT_EQ(reads[1].data.data()[69], 0x44);
  EXPECT_EQ(reads[2].data.data()[0], 0x55);
}

TEST_F(KpwDeviceTest, TargetWithoutSumReadFallsBackForGood) {
  TraceLog trace;
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  auto handles = Handles(d, {"MAIN.nA", "MAIN.nC"});
  qvrt::sim::FaultSpec fault;
  fault.group = KPWIGRP_SUMUP_READ;
  fault.error = 0x701;
  m_sim->AddFault(fault);

  m_sim->ClearJournal();
  auto items = ReadItems(handles, {4, 2});
  EXPECT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_EQ(items[0].result, 0u);
  EXPECT_EQ(Get<int32_t>(items[0].data), 11);
  EXPECT_EQ(Get<int16_t>(items[1].data), -3);
  EXPECT_EQ(Requests(KPWIGRP_SUMUP_READ).size(), 1u);
  EXPECT_EQ(Requests(KPWIGRP_SYM_VALBYHND).size(), 2u);
  EXPECT_EQ(d->SumCapabilities() & CKpwDeviceWrapper::kSumCapRead, 0);

  // The next call goes singly at once; the other kinds are still tried.
  m_sim->ClearJournal();
  items = ReadItems(handles, {4, 2});
  EXPECT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_TRUE(trace.Contains("SUMUP_RD not supported. Try fallback"));
  EXPECT_TRUE(Requests(KPWIGRP_SUMUP_READ).empty());
  std::vector<sumReqWrSubCommand> writes = {AreaWrite(60000, 4, 1)};
  EXPECT_EQ(d->PerformSumReqWrite(writes), 0);
  EXPECT_EQ(Requests(KPWIGRP_SUMUP_WRITE).size(), 1u);
  EXPECT_EQ(d->SumCapabilities(), CKpwDeviceWrapper::kSumCapWrite | CKpwDeviceWrapper::kSumCapReadWrite);
}

TEST_F(KpwDeviceTest, HandleRequestsGoInChunksAndReportTheLastFailure) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  std::vector<_tagGetHandles> symbols(250);
  for (auto& s : symbols) s.symbolName = "MAIN.nA";

  m_sim->ClearJournal();
  ASSERT_EQ(d->GetHandlesByNameViaSumReq(symbols), 0);
  std::vector<uint32_t> counts;
  for (const auto& e : Requests(KPWIGRP_SUMUP_READWRITE)) counts.push_back(e.subCount);
  EXPECT_EQ(counts, (std::vector<uint32_t>{100, 100, 50}));
  for (auto& s : symbols) EXPECT_EQ(s.valid, 1);

  // The second sum request fails, the third succeeds: the call reports the
  // second's failure and only its symbols are without handles.
  qvrt::sim::FaultSpec pass;
  pass.group = KPWIGRP_SUMUP_READWRITE;
  pass.count = 1;
  qvrt::sim::FaultSpec busy = pass;
  busy.error = 0x708;
  m_sim->AddFault(pass);
  m_sim->AddFault(busy);
  for (auto& s : symbols) s = _tagGetHandles{"MAIN.nA"};
  EXPECT_EQ(d->GetHandlesByNameViaSumReq(symbols), static_cast<int32_t>(0x98110708u));
  EXPECT_EQ(symbols[99].valid, 1);
  EXPECT_EQ(symbols[100].valid, 0);
  EXPECT_EQ(symbols[100].error, 0x98110708u);
  EXPECT_EQ(symbols[199].valid, 0);
  EXPECT_EQ(symbols[200].valid, 1);

  Device zero(65536, 0);
  EXPECT_EQ(zero->MaxHandlesPerSumRequest(), 100u);
}

TEST_F(KpwDeviceTest, ChecksBeforeAnySumRequest) {
  Device d;
  std::vector<sumReqRdSubCommand> items = ReadItems({1}, {4});
  EXPECT_EQ(d->PerformSumReqRead(items), QvAtlCom::E_FAIL);
  EXPECT_EQ(items[0].result, 0xDEADu) << "nothing written into the items";
  std::vector<_tagGetHandles> symbols(1);
  EXPECT_EQ(d->GetHandlesByNameViaSumReq(symbols), QvAtlCom::E_FAIL);

  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  d->SuspendDevice(kHr7);
  EXPECT_EQ(d->PerformSumReqRead(items), kHr7);
  EXPECT_EQ(items[0].result, 0xDEADu);
  std::vector<int32_t> handles = {5};
  std::vector<uint32_t> results;
  EXPECT_EQ(d->ReleaseHandlesViaSumReq(handles, results), kHr7);
  EXPECT_TRUE(results.empty());
  std::vector<sumReqRdSubCommand> none;
  EXPECT_EQ(d->PerformSumReqRead(none), kHr7);
}

TEST_F(KpwDeviceTest, RouterFailuresSuspendTheDevice) {
  ShiftedClock clock;
  Device d;
  ASSERT_EQ(d->Connect(kLine2, 851, 5000), 0);
  ASSERT_TRUE(m_sim->SetSystemUnreachable("Line2", 7, nullptr));
  auto routerRefusals = [&] {
    size_t n = 0;
    for (const auto& e : m_sim->Journal())
      if (e.service == "router") ++n;
    return n;
  };
  int16_t value = 0;
  int32_t read = 0;
  EXPECT_EQ(d->ReadEx(kArea, 0, 2, &value, &read), kHr7);
  EXPECT_EQ(routerRefusals(), 1u);
  EXPECT_TRUE(d->IsSuspended());
  EXPECT_EQ(d->ReadEx(kArea, 0, 2, &value, &read), kHr7);
  EXPECT_EQ(d->Write(kArea, 0, 2, &value), kHr7);
  EXPECT_EQ(routerRefusals(), 1u) << "no library call while suspended";

  clock.Shift(-1000);  // the clock went backwards: the suspension ends
  EXPECT_EQ(d->ReadEx(kArea, 0, 2, &value, &read), kHr7);
  EXPECT_EQ(routerRefusals(), 2u);
  clock.Shift(4900);
  EXPECT_TRUE(d->IsSuspended());
  clock.Shift(200);  // 5000 ms have passed
  EXPECT_FALSE(d->IsSuspended());
  ASSERT_TRUE(m_sim->SetSystemUnreachable("Line2", 0, nullptr));
  EXPECT_EQ(d->ReadEx(kArea, 0, 2, &value, &read), 0);
}

// The runtime (router and PLC) stopped and started again on the same
// address: the device suspends itself with the transport error and, once the
// suspension has run out, the same device serves again through the ports of
// its pool, symbol handles included, without being connected anew.
TEST_F(KpwDeviceTest, RuntimeRestartSuspendsThenTheSameDeviceServesAgain) {
  ShiftedClock clock;
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  // Two ports in the pool: two requests at once.
  auto other = std::async(std::launch::async, [&] { return Handles(d, {"MAIN.nA"}); });
  std::vector<uint32_t> handles = Handles(d, {"MAIN.nA", "MAIN.rB"});
  ASSERT_EQ(other.get().size(), 1u);
  ASSERT_TRUE(handles[0] && handles[1]);
  auto items = ReadItems(handles, {4, 8});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);

  m_sim->Stop();
  int32_t value = 0, read = 0;
  const int32_t kHr13 = static_cast<int32_t>(0x9811000Du);
  EXPECT_EQ(d->ReadEx(kArea, 0, 4, &value, &read), kHr13);
  EXPECT_TRUE(d->IsSuspended());
  items = ReadItems(handles, {4, 8});
  EXPECT_EQ(d->PerformSumReqRead(items), kHr13);

  StartSim(kConfig);
  EXPECT_EQ(d->ReadEx(kArea, 0, 4, &value, &read), kHr13) << "still suspended";
  clock.Shift(5001);
  items = ReadItems(handles, {4, 8});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_EQ(items[0].result, 0u);
  EXPECT_EQ(Get<int32_t>(items[0].data), 11);
  EXPECT_EQ(Get<double>(items[1].data), 2.5);
  // Every port of the pool works again.
  std::vector<std::future<std::vector<uint32_t>>> both;
  for (int i = 0; i < 2; ++i) both.push_back(std::async(std::launch::async, [&] { return Handles(d, {"MAIN.nC"}); }));
  for (auto& f : both) EXPECT_NE(f.get()[0], 0u);
  EXPECT_EQ(d->Disconnect(), 0);
}

// A restarted runtime may hand out the numbers of the handles the server
// still holds for other symbols (here the member handles, numbered from the
// start again). Handles obtained before the device lost its runtime are
// obtained anew, also after a restart no request saw: the first request after
// it fails, as the library reports the lost link once.
TEST_F(KpwDeviceTest, HandlesOfAFormerRuntimeAreNotUsedOnItsSuccessor) {
  ShiftedClock clock;
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  CKyUaPlcCommIf_ByHnd strategy(d.dev, 65536, 100);
  auto variable = [](const char* symbol) {
    auto* item = new CKyUaPlcItemData;
    item->symbolName = symbol;
    item->encodingSpec.baseType = KPWUA_INT32;
    item->encodingSpec.byteSize = 4;
    auto* node = new UaDataVariableCache(UaString(symbol), UaNodeId(UaString(symbol), 1), UaVariant(OpcUa_Int32(0)),
                                         OpcUa_AccessLevels_CurrentRead, UaString("en"));
    node->setUserData(item);
    return node;
  };
  UaDataVariableCache* x = variable("MAIN.stP.x");
  UaDataVariableCache* y = variable("MAIN.stP.y");
  auto read = [&](UaDataVariableCache* v) {
    UaPointerArray<UaVariable> vars;
    vars.create(1);
    vars[0] = v;
    UaObjectArray<UaDataValue> values;
    strategy.readValues(vars, values, false);
    OpcUa_Int32 n = -1;
    if (values[0].statusCode() == OpcUa_Good) values[0].variant().toInt32(n);
    return n;
  };
  // A runtime restart between two requests, then the suspension runs out.
  auto restart = [&] {
    m_sim->Stop();
    StartSim(kConfig);
    EXPECT_EQ(read(x), -1) << "the lost link is reported";
    EXPECT_TRUE(d->IsSuspended());
    clock.Shift(5001);
  };

  restart();
  EXPECT_EQ(read(x), 100);  // x holds the new runtime's first member handle
  restart();
  EXPECT_EQ(read(y), 200);  // y gets the same number from its successor
  EXPECT_EQ(read(x), 100);
  EXPECT_EQ(read(y), 200);
  x->releaseReference();
  y->releaseReference();
}

TEST(KpwDeviceErrors, SuspensionSetLooksAtTheLowBitsOnly) {
  struct Case {
    uint32_t result;
    bool suspends;
  } cases[] = {{0, false},          {0x98110007, true},  {7, true},           {0x00010006, true},
               {0x9811000D, true},  {0x98110012, true},  {0x98110018, true},  {0x9811001B, true},
               {0x98110502, true},  {0x98110507, true},  {0x98110509, true},  {0x9811050A, true},
               {0x98110701, false}, {0x98110745, false}, {0x80004005, false}, {0x98110506, false}};
  for (const Case& c : cases)
    EXPECT_EQ(CKpwDeviceWrapper::IsSuspendingError(static_cast<int32_t>(c.result)), c.suspends) << std::hex << c.result;
}

// A target that answers nothing (a hung runtime): the first request waits
// for its time-out and suspends the device, so the requests queued behind it
// are answered at once with the time-out instead of each waiting for its own;
// once the target answers again and the suspension ran out, the same device
// serves with the same handles (the runtime did not restart).
TEST_F(KpwDeviceTest, UnansweredRequestSuspendsTheDeviceForTheQueuedOnes) {
  ::setenv("QV_KPW_TIMEOUT_MS", "300", 1);
  ShiftedClock clock;
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 300), 0);
  const std::vector<uint32_t> handles = Handles(d, {"MAIN.nA"});
  ASSERT_NE(handles[0], 0u);
  const uint32_t epoch = d->HandleEpoch();
  constexpr int32_t kTimedOut = static_cast<int32_t>(0x98110745u);
  int32_t value = 0, bytes = 0;

  // The same error answered by the target is that request's failure alone.
  qvrt::sim::FaultSpec answered;
  answered.target = "PLC1";
  answered.error = 0x745;
  answered.count = 1;
  m_sim->AddFault(answered);
  EXPECT_EQ(d->ReadEx(KPWIGRP_SYM_VALBYHND, static_cast<int32_t>(handles[0]), 4, &value, &bytes), kTimedOut);
  EXPECT_FALSE(d->IsSuspended());
  EXPECT_EQ(d->ReadEx(KPWIGRP_SYM_VALBYHND, static_cast<int32_t>(handles[0]), 4, &value, &bytes), 0);
  EXPECT_EQ(value, 11);

  qvrt::sim::FaultSpec hung;
  hung.target = "PLC1";
  hung.drop = true;
  m_sim->AddFault(hung);
  m_sim->ClearJournal();
  // Four sum reads at once take turns on the device's sum buffers.
  std::vector<std::future<int32_t>> reads;
  for (int i = 0; i < 4; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      auto items = ReadItems(handles, {4});
      return d->PerformSumReqRead(items);
    }));
  for (auto& read : reads) EXPECT_EQ(read.get(), kTimedOut);
  EXPECT_EQ(Requests(KPWIGRP_SUMUP_READ).size(), 1u) << "only the first one was sent";
  EXPECT_TRUE(d->IsSuspended());
  EXPECT_EQ(d->ReadEx(KPWIGRP_SYM_VALBYHND, static_cast<int32_t>(handles[0]), 4, &value, &bytes), kTimedOut);
  EXPECT_EQ(d->Write(kArea, 0, 4, &value), kTimedOut);
  EXPECT_EQ(Requests(KPWIGRP_SYM_VALBYHND).size() + Requests(kArea).size(), 0u) << "nothing sent while suspended";
  EXPECT_EQ(d->HandleEpoch(), epoch) << "a time-out is no lost link";

  m_sim->ClearFaults();
  clock.Shift(5001);
  auto items = ReadItems(handles, {4});
  ASSERT_EQ(d->PerformSumReqRead(items), 0);
  EXPECT_EQ(items[0].result, 0u);
  EXPECT_EQ(Get<int32_t>(items[0].data), 11);
}

// A caller waiting for a port (all ten lent) gives up with the suspend error
// as soon as another request suspended the device; the device's own control
// request still waits for its port.
TEST_F(KpwDeviceTest, WaitForAPortEndsWhenTheDeviceIsSuspended) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  std::vector<IQvKpwSync*> lent;
  for (int i = 0; i < 10; ++i) {
    lent.push_back(d->LockKpwDevice());
    ASSERT_NE(lent.back(), nullptr);
  }
  auto waiting = std::async(std::launch::async, [&] {
    int32_t value = 0, bytes = 0;
    return d->ReadEx(kArea, 0, 4, &value, &bytes);
  });
  auto control = std::async(std::launch::async, [&] { return d->LockKpwDevice(nullptr, true); });
  // Gone before the futures, so that a failing test still ends: every port back, the waits over.
  struct GiveBack {
    std::function<void()> run;
    ~GiveBack() { run(); }
  } giveBack{[&] {
    for (IQvKpwSync* p : lent) d->UnlockKpwDevice(p);
    if (waiting.valid()) waiting.wait();
    if (control.valid()) d->UnlockKpwDevice(control.get());
  }};
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  d->SuspendDevice(kHr7);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kHr7);
  EXPECT_EQ(control.wait_for(100ms), std::future_status::timeout);
  d->UnlockKpwDevice(lent[0]);
  ASSERT_EQ(control.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(control.get(), lent[0]);
}

// A port opened on demand towards a router that takes the connection and
// never answers (a hung runtime) holds up no one else: a port given back
// meanwhile serves the request that waited for the new one.
TEST_F(KpwDeviceTest, PortOpeningTowardsASilentRouterHoldsUpNoOne) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  IQvKpwSync* lent = d->LockKpwDevice();
  ASSERT_NE(lent, nullptr);
  TempDir dir;
  const std::string path = dir.path() + "/silent.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::setenv("QV_VRL_ROUTER", ("unix:" + path).c_str(), 1);  // where further ports go

  int16_t value = 0;
  int32_t bytes = 0;
  auto waiting = std::async(std::launch::async, [&] { return d->ReadEx(kArea, 0, 2, &value, &bytes); });
  std::future<void> givenBack;
  // Gone before the futures: the opening then fails at once, so that a failing test still ends.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeRouter{listener};
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "a port is being opened";
  givenBack = std::async(std::launch::async, [&] { d->UnlockKpwDevice(lent); });
  EXPECT_EQ(givenBack.wait_for(5s), std::future_status::ready) << "giving a port back does not wait for the opening";
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0) << "served on the port given back";
}

TEST_F(KpwDeviceTest, PoolLendsTenPortsAndAnEleventhCallerWaits) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  EXPECT_EQ(d->PortCount(), 1);
  std::vector<IQvKpwSync*> lent;
  for (int i = 0; i < 10; ++i) {
    lent.push_back(d->LockKpwDevice());
    ASSERT_NE(lent.back(), nullptr);
  }
  EXPECT_EQ(d->PortCount(), 10);
  EXPECT_EQ(d->ConnectNewClientPort(), QvAtlCom::E_FAIL);

  auto eleventh = std::async(std::launch::async, [&] { return d->LockKpwDevice(); });
  EXPECT_EQ(eleventh.wait_for(200ms), std::future_status::timeout);
  d->UnlockKpwDevice(lent[3]);
  ASSERT_EQ(eleventh.wait_for(10s), std::future_status::ready);
  IQvKpwSync* got = eleventh.get();
  EXPECT_EQ(got, lent[3]) << "the port given back is lent again, no new one opened";
  lent[3] = got;

  // Disconnect waits until the lent ports are back, then releases them all.
  auto disconnect = std::async(std::launch::async, [&] { return d->Disconnect(); });
  EXPECT_EQ(disconnect.wait_for(200ms), std::future_status::timeout);
  for (IQvKpwSync* p : lent) d->UnlockKpwDevice(p);
  ASSERT_EQ(disconnect.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(disconnect.get(), 0);
  EXPECT_EQ(d->PortCount(), 0);
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(d->Disconnect(), QvAtlCom::E_FAIL);

  // Connected again: the pool starts over.
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  EXPECT_EQ(d->Connect(kLoopback, 851, 5000), QvAtlCom::E_FAIL);
  int32_t value = 0, read = 0;
  EXPECT_EQ(d->ReadEx(kArea, 0, 4, &value, &read), 0);
}

TEST_F(KpwDeviceTest, ConcurrentRequestsShareThePool) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  auto handles = Handles(d, {"MAIN.nA"});
  std::vector<std::future<int>> runs;
  for (int t = 0; t < 16; ++t) {
    runs.push_back(std::async(std::launch::async, [&] {
      int failures = 0;
      for (int i = 0; i < 20; ++i) {
        int32_t value = 0, read = 0;
        if (d->ReadEx(KPWIGRP_SYM_VALBYHND, static_cast<int32_t>(handles[0]), 4, &value, &read) != 0 || value != 11)
          ++failures;
      }
      return failures;
    }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), 0);
  EXPECT_LE(d->PortCount(), CKpwDeviceWrapper::kMaxPorts);
}

TEST_F(KpwDeviceTest, WithoutAnyPortRequestsFailAtOnce) {
  Device d;  // never connected: requests open ports to the stored target
  ::setenv("QV_VRL_ROUTER", ("unix:" + m_dir.path() + "/missing.sock").c_str(), 1);
  int32_t value = 0, read = 0;
  EXPECT_EQ(d->ReadWrite(kArea, 0, 4, &value, 4, &value, &read), static_cast<int32_t>(0x80AF0000u));
  EXPECT_EQ(d->Write(kArea, 0, 4, &value), QvAtlCom::E_FAIL);
  EXPECT_EQ(d->ReadEx(kArea, 0, 4, &value, &read), QvAtlCom::E_FAIL);
  EXPECT_EQ(d->WriteControl(5), QvAtlCom::E_FAIL);
  EXPECT_NE(d->Connect(kLoopback, 851, 5000), 0);
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(d->PortCount(), 0);
}

TEST_F(KpwDeviceTest, WriteControlIgnoresSuspensionAndKeepsTheDeviceState) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  d->SuspendDevice(kHr7);
  m_sim->ClearJournal();
  EXPECT_EQ(d->WriteControl(6), 0);
  std::vector<uint16_t> commands;
  for (const auto& e : m_sim->Journal()) commands.push_back(e.command);
  EXPECT_EQ(commands, (std::vector<uint16_t>{4, 5})) << "the state is read, then written";
}

TEST_F(KpwDeviceTest, LoopbackTargetIsTheLocalRouterOrTheOverride) {
  Device d;
  ASSERT_EQ(d->Connect(kLoopback, 851, 1234), 0);
  EXPECT_EQ(d->TargetNetId().b[0], 0);
  EXPECT_EQ(d->TargetNetId().b[5], 0);
  EXPECT_EQ(d->Timeout(), 1234);
  d->Disconnect();

  // The override: the simulator's own net id (removed again for the tests
  // that share the process).
  qvrt::proto::NetId local = m_sim->LocalNetId();
  VrlNetId id;
  std::memcpy(id.b, local.b.data(), 6);
  SetLoopbackKpwNetIdOverride(id);
  struct Cleared {
    ~Cleared() { ClearLoopbackKpwNetIdOverride(); }
  } cleared;
  ASSERT_EQ(d->Connect(kLoopback, 851, 5000), 0);
  EXPECT_EQ(std::memcmp(d->TargetNetId().b, id.b, 6), 0);
  int32_t value = 0, read = 0;
  EXPECT_EQ(d->ReadEx(kArea, 0, 4, &value, &read), 0);
}

}  // namespace kpw_device_test
}  // namespace
}  // namespace kpw_test
