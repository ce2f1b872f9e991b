// A PLC runtime simulator in a temporary directory and, in the in-process
// test server, one PLC device node manager per IO mode (1 by handle, 2
// direct, 3 process image) connected to it. PLC variables are added by the
// tests; IO transactions are driven through the IO managers directly.
// Created on first use; the test server and the simulator stop when the
// test program ends, or earlier when a test stops the shared test server.
// The fixtures call ResetForTest before every test: the process-wide thread
// pool running (other tests stop it, also through the server's KPW port,
// whose shutdown stops the pool), the simulator's symbol values as
// configured and no faults, so that no test sees what another one left.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_comm_test_support.h"
#include "plc_test_server.h"
#include "plc_test_types.h"
#include "runtime/sim/simulator.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/platform/thread_pool.h"
#include "server/plc/plc_io_manager.h"
#include "server/plc/rw_strategy_base.h"

namespace plc_test {

// The PLC of the simulator. Every symbol has a fixed address, so the direct
// and process-image strategies find it too.
inline const char* kSimConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [
    { "name": "ST_Inner", "members": [ { "name": "a", "type": "INT" }, { "name": "b", "type": "REAL" } ] },
    { "name": "ST_SV", "members": [ { "name": "value", "type": "DINT" }, { "name": "status", "type": "UDINT" } ] },
    { "name": "FB_Calc",
      "members": [ { "name": "nState", "type": "DINT" } ],
      "methods": [
        { "name": "Add", "return": "DINT",
          "params": [ { "name": "nA", "type": "DINT", "dir": "in" }, { "name": "nB", "type": "DINT", "dir": "in" } ],
          "impl": { "kind": "add" } },
        { "name": "SetState", "return": "BOOL",
          "params": [ { "name": "nValue", "type": "DINT", "dir": "in" } ],
          "impl": { "kind": "setSymbol", "symbol": "{this}.nState", "from": "nValue" } },
        { "name": "Broken", "return": "BOOL", "impl": { "kind": "fail", "error": "0x745" } },
        { "name": "Ping", "return": "BOOL", "impl": { "kind": "return", "value": true } },
        { "name": "Sum", "return": "DINT",
          "params": [ { "name": "nCount", "type": "DINT", "dir": "in" }, { "name": "a1", "type": "DINT", "dir": "in" },
                      { "name": "a2", "type": "DINT", "dir": "in" }, { "name": "a3", "type": "DINT", "dir": "in" } ],
          "impl": { "kind": "add" } },
        { "name": "EchoDims", "return": "DINT",
          "params": [ { "name": "d0", "type": "DINT", "dir": "in" }, { "name": "d1", "type": "DINT", "dir": "in" },
                      { "name": "o1", "type": "DINT", "dir": "out" }, { "name": "o2", "type": "DINT", "dir": "out" } ],
          "impl": { "kind": "echo" } },
        { "name": "Count3", "return": "DINT",
          "params": [ { "name": "nX", "type": "DINT", "dir": "in" },
                      { "name": "o1", "type": "DINT", "dir": "out" }, { "name": "o2", "type": "DINT", "dir": "out" } ],
          "impl": { "kind": "return", "value": 3 } },
        { "name": "Echo4", "return": "DINT",
          "params": [ { "name": "nX", "type": "DINT", "dir": "in" } ], "impl": { "kind": "echo" } } ] }
  ],
  "targets": [
    { "name": "PLC1", "port": 851, "cycleMs": 10,
      "areas": { "0x4020": 65536, "0xF020": 8192, "0xF030": 256 },
      "symbols": [
        { "name": "MAIN.nA", "type": "DINT", "group": "0x4020", "offset": 0, "value": 11 },
        { "name": "MAIN.nB", "type": "INT", "group": "0x4020", "offset": 4, "value": 22 },
        { "name": "MAIN.rC", "type": "LREAL", "group": "0x4020", "offset": 8, "value": 3.5 },
        { "name": "MAIN.aD", "type": "ARRAY [1..4] OF INT", "group": "0x4020", "offset": 16, "value": [1, 2, 3, 4] },
        { "name": "MAIN.sE", "type": "STRING(20)", "group": "0x4020", "offset": 24, "value": "hello" },
        { "name": "MAIN.aInner", "type": "ARRAY [0..2] OF ST_Inner", "group": "0x4020", "offset": 48,
          "value": [ { "a": 1, "b": 1.5 }, { "a": 2, "b": 2.5 }, { "a": 3, "b": 3.5 } ] },
        { "name": "MAIN.stSv", "type": "ST_SV", "group": "0x4020", "offset": 80,
          "value": { "value": 5, "status": 1073741824 } },
        { "name": "MAIN.nAnalog", "type": "INT", "group": "0x4020", "offset": 88, "value": 10 },
        { "name": "MAIN.nMon", "type": "DINT", "group": "0x4020", "offset": 92, "value": 1 },
        { "name": "MAIN.aE", "type": "ARRAY [1..10] OF INT", "group": "0x4020", "offset": 96 },
        { "name": "MAIN.fbCalc", "type": "FB_Calc", "group": "0x4020", "offset": 128 },
        { "name": "MAIN.nBench", "type": "ARRAY [0..999] OF DINT", "group": "0x4020", "offset": 8192 },
        { "name": "IO.nIn0", "type": "USINT", "group": "0xF020", "offset": 0, "value": 100 },
        { "name": "IO.rIn", "type": "UDINT", "group": "0xF020", "offset": 8, "value": 16256 },
        { "name": "IO.nIn100", "type": "INT", "group": "0xF020", "offset": 100, "value": 200 },
        { "name": "IO.nIn2000", "type": "INT", "group": "0xF020", "offset": 2000, "value": 300 },
        { "name": "IO.bBit13", "type": "BOOL", "group": "0xF021", "offset": 13 },
        { "name": "IO.aBig", "type": "ARRAY [0..1499] OF INT", "group": "0xF020", "offset": 4096 }
      ],
      "jobs": [
        { "path": "MAIN.fbJob", "durationMs": 150,
          "inputs": [ { "name": "nRecipe", "type": "DINT" } ],
          "results": [ { "type": "DINT", "value": 7 }, { "type": "INT", "value": 3 } ] }
      ] }
  ]
})json";

// A device node manager of the tests: PLC variables are added on demand.
class TestPlcNm : public CKyUaPlcNm_Base {
 public:
  TestPlcNm(CKyUaPlcNmSettingsBase& settings) : CKyUaPlcNm_Base(settings, nullptr) {}
  // The test server has no device objects: only the IO side starts.
  UaStatus afterStartUp() override { return GetPlcIOManager()->startUpIO(getServerManager()); }
  UaStatus createNS() override { return OpcUa_Good; }

  // A PLC variable with value handling 6 and the item data (taken over).
  UaVariable* AddVariable(const std::string& name, CKyUaPlcItemData* item, const UaNodeId& dataType,
                          OpcUa_Int32 valueRank = -1, OpcUa_Byte access = 3, OpcUa::AnalogItemType** analog = nullptr) {
    UaNodeId id(UaString(name.c_str()), getNameSpaceIndex());
    UaVariableCache* node;
    UaDataValue waiting;
    waiting.setStatusCode(OpcUa_BadWaitingForInitialData);
    if (analog) {
      *analog = new OpcUa::AnalogItemType(id, UaString(name.c_str()), getNameSpaceIndex(), UaVariant(), access, this);
      node = *analog;
    } else {
      node = new UaDataVariableCache(UaString(name.c_str()), id, UaVariant(), access, UaString("en"));
    }
    node->setDataType(dataType);
    node->setValueRank(valueRank);
    if (valueRank >= 1 && item->encodingSpec.arrayDimensions.length()) {
      node->setArrayDimensions(item->encodingSpec.arrayDimensions);
    }
    node->setValueHandling(UaVariable_Value_CacheIsSource | UaVariable_Value_CacheIsUpdatedOnRequest);
    node->setValue(nullptr, waiting, OpcUa_False);
    node->setUserData(item);
    EXPECT_TRUE(addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), node, UaNodeId(OpcUaId_Organizes, 0)).isGood());
    return node;
  }
};

// Item data of a base-type PLC variable.
inline CKyUaPlcItemData* Item(const char* symbol, KpwUaBaseType type, uint64_t byteSize, uint32_t group,
                              uint32_t offset, std::vector<uint32_t> dims = {},
                              std::vector<uint32_t> lowerBounds = {}) {
  auto* item = new CKyUaPlcItemData;
  item->symbolName = symbol;
  item->encodingSpec.baseType = type;
  item->encodingSpec.byteSize = byteSize;
  item->indexGroup = group;
  item->indexOffset = offset;
  if (!dims.empty()) {
    item->encodingSpec.valueRank = static_cast<int32_t>(dims.size());
    item->encodingSpec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
    for (std::size_t i = 0; i < dims.size(); ++i)
      item->encodingSpec.arrayDimensions[static_cast<OpcUa_UInt32>(i)] = dims[i];
  }
  if (!lowerBounds.empty()) {
    item->arrayLowerBounds.create(static_cast<OpcUa_UInt32>(lowerBounds.size()));
    for (std::size_t i = 0; i < lowerBounds.size(); ++i)
      item->arrayLowerBounds[static_cast<OpcUa_UInt32>(i)] = lowerBounds[i];
  }
  return item;
}

class PlcSimWorld {
 public:
  static PlcSimWorld& Get() {
    if (!s_world) s_world = new PlcSimWorld;
    return *s_world;
  }
  static void StopIfCreated() {
    if (!s_world) return;
    s_world->Stop();
    delete s_world;
    s_world = nullptr;
  }
  // Stops the world and the test server: for a test that runs a server
  // object of its own. The next Get starts both again.
  static void StopSharedServers() {
    StopIfCreated();
    PlcTestServer::StopIfStarted();
  }

  // The pool running, the simulator's PLC as configured: symbol values, no faults.
  void ResetForTest() {
    CThreadPool::getInstance().Start(kPoolThreads);
    m_sim->ClearFaults();
    std::string why;
    for (const auto& [symbol, value] : m_initialValues) {
      std::optional<std::string> now = m_sim->GetValue("PLC1", symbol, &why);
      if (now != value) {
        EXPECT_TRUE(m_sim->SetValue("PLC1", symbol, value, &why)) << symbol << ": " << why;
      }
    }
  }

  qvrt::sim::Simulator& sim() { return *m_sim; }
  TestPlcNm* nm(int ioMode) { return m_nm[ioMode]; }
  CKyUaPlcIOManager* io(int ioMode) { return m_nm[ioMode]->GetPlcIOManager(); }
  const UaNodeId& sv() const { return m_sv; }

  // A device node manager of its own (released by the test).
  TestPlcNm* NewNodeManager(const char* name, uint32_t ioMode, bool releaseHandles = false) {
    CKyUaPlcNmSettingsBase settings;
    settings.name = name;
    settings.namespaceNameVersion = 0;
    settings.kpwPort = 851;
    settings.kpwTimeout = 5000;
    settings.ioMode = ioMode;
    settings.maxSumReqSize = 65536;
    settings.maxGetHandle = 100;
    settings.kpwNetId = "127.0.0.1.1.1";
    settings.releaseKpwVarHandles = releaseHandles;
    auto* nm = new TestPlcNm(settings);
    EXPECT_TRUE(PlcTestServer::Get().application()->addNodeManager(nm).isGood());
    return nm;
  }

 private:
  PlcSimWorld() {
    PlcTestServer::Get();
    Types();
    m_dir = std::filesystem::temp_directory_path() / ("qvplcsim_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    std::string why;
    auto config = qvrt::sim::ParseConfig(kSimConfig, "plc_sim.json", &why);
    EXPECT_TRUE(config) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = (m_dir / "router.sock").string();
    options.serverCalls = false;
    m_sim = qvrt::sim::Simulator::Start(*config, options, &why);
    EXPECT_TRUE(m_sim) << why;
    for (const auto& symbol : config->targets[0].symbols) {
      if (std::optional<std::string> value = m_sim->GetValue("PLC1", symbol.name, &why))
        m_initialValues.emplace_back(symbol.name, *value);
    }
    ::setenv("QV_VRL_ROUTER", m_sim->RouterEnvValue().c_str(), 1);
    CThreadPool::getInstance().Start(kPoolThreads);
    EXPECT_EQ(CreateStruct("SV", 8, {BaseField("value", 0, KPWUA_INT32, 4), BaseField("status", 4, KPWUA_UINT32, 4)}),
              0);
    m_sv = StructId("SV");
    for (int mode = 1; mode <= 3; ++mode) m_nm[mode] = NewNodeManager(("PlcMode" + std::to_string(mode)).c_str(), mode);
  }

  void Stop() {
    if (!m_sim) return;
    // The node managers (and their devices) go with the server, before the simulator.
    PlcTestServer::StopIfStarted();
    CThreadPool::getInstance().Stop(20000);
    m_sim->Stop();
    m_sim.reset();
    ::unsetenv("QV_VRL_ROUTER");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  static constexpr int32_t kPoolThreads = 12;
  std::filesystem::path m_dir;
  std::unique_ptr<qvrt::sim::Simulator> m_sim;
  TestPlcNm* m_nm[4] = {nullptr, nullptr, nullptr, nullptr};
  UaNodeId m_sv;
  std::vector<std::pair<std::string, std::string>> m_initialValues;
  static inline PlcSimWorld* s_world = nullptr;
};

class PlcSimWorldEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PlcSimWorld::StopIfCreated(); }
};

inline ::testing::Environment* const kPlcSimWorldEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlcSimWorldEnvironment);

// One IO transaction against an IO manager, its begin results and answers.
class Transaction {
 public:
  Transaction(IOManager* io, IOManager::TransactionType type, OpcUa_UInt32 count, OpcUa_Double maxAge = 0,
              OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Both)
      : m_io(io) {
    m_status =
        io->beginTransaction(&callback, ServiceContext(), ++s_handle, count, maxAge, timestamps, type, m_context);
  }
  ~Transaction() {
    for (VariableHandle* h : m_handles) h->releaseReference();
    for (auto& id : m_readIds) OpcUa_ReadValueId_Clear(id.get());
    for (auto& wv : m_writeValues) OpcUa_WriteValue_Clear(wv.get());
  }

  VariableHandle* Handle(UaVariable* variable) {
    auto* h = new VariableHandleUaNode;
    h->setUaNode(variable);
    h->m_AttributeID = OpcUa_Attributes_Value;
    h->m_pIOManager = m_io;
    m_handles.push_back(h);
    return h;
  }
  // Begins a read; the begin status.
  UaStatus Read(OpcUa_UInt32 cb, UaVariable* variable, const char* range = nullptr, const char* encoding = nullptr,
                OpcUa_UInt16 encodingNs = 0) {
    auto id = std::make_unique<OpcUa_ReadValueId>();
    OpcUa_ReadValueId_Initialize(id.get());
    id->AttributeId = OpcUa_Attributes_Value;
    if (range) UaString(range).copyTo(&id->IndexRange);
    if (encoding) {
      UaString(encoding).copyTo(&id->DataEncoding.Name);
      id->DataEncoding.NamespaceIndex = encodingNs;
    }
    UaStatus s = m_io->beginRead(m_context, cb, Handle(variable), id.get());
    m_readIds.push_back(std::move(id));
    return s;
  }
  UaStatus Write(OpcUa_UInt32 cb, UaVariable* variable, const UaVariant& value, const char* range = nullptr) {
    auto wv = std::make_unique<OpcUa_WriteValue>();
    OpcUa_WriteValue_Initialize(wv.get());
    wv->AttributeId = OpcUa_Attributes_Value;
    value.copyTo(&wv->Value.Value);
    if (range) UaString(range).copyTo(&wv->IndexRange);
    UaStatus s = m_io->beginWrite(m_context, cb, Handle(variable), wv.get());
    m_writeValues.push_back(std::move(wv));
    return s;
  }
  UaStatus Start(OpcUa_UInt32 cb, UaVariable* variable, IOVariableCallback* item, MonitoringContext& context) {
    return m_io->beginStartMonitoring(m_context, cb, item, Handle(variable), context);
  }
  UaStatus Modify(OpcUa_UInt32 cb, OpcUa_UInt32 ioHandle, MonitoringContext& context) {
    return m_io->beginModifyMonitoring(m_context, cb, ioHandle, context);
  }
  UaStatus Stop(OpcUa_UInt32 cb, OpcUa_UInt32 ioHandle) { return m_io->beginStopMonitoring(m_context, cb, ioHandle); }
  UaStatus Finish() { return m_io->finishTransaction(m_context); }
  OpcUa_Handle context() const { return m_context; }
  UaStatus status() const { return m_status; }

  RecordingIOCallback callback;

 private:
  IOManager* m_io;
  OpcUa_Handle m_context = nullptr;
  UaStatus m_status;
  std::vector<VariableHandle*> m_handles;
  std::vector<std::unique_ptr<OpcUa_ReadValueId>> m_readIds;
  std::vector<std::unique_ptr<OpcUa_WriteValue>> m_writeValues;
  static inline OpcUa_UInt32 s_handle = 0;
};

// Stops the monitored items still listed when it goes. Declared after the
// items' callback, it ends the monitoring before the callback dies when an
// assertion ends the test early (the sampling engine would otherwise deliver
// to it later); a test that stops its items itself clears the list.
class MonitoredItemsGuard {
 public:
  explicit MonitoredItemsGuard(IOManager* io) : m_io(io) {}
  ~MonitoredItemsGuard() {
    if (handles.empty()) return;
    Transaction t(m_io, IOManager::TransactionMonitorStop, static_cast<OpcUa_UInt32>(handles.size()));
    OpcUa_UInt32 cb = 0;
    for (OpcUa_UInt32 handle : handles) t.Stop(++cb, handle);
    t.Finish();
    t.callback.WaitFor(handles.size());
  }
  MonitoredItemsGuard(const MonitoredItemsGuard&) = delete;
  MonitoredItemsGuard& operator=(const MonitoredItemsGuard&) = delete;

  std::vector<OpcUa_UInt32> handles;

 private:
  IOManager* m_io;
};

// Reads variables in one transaction; the answers in order.
inline std::vector<UaDataValue> ReadAll(IOManager* io, const std::vector<UaVariable*>& variables,
                                        OpcUa_Double maxAge = 0) {
  Transaction t(io, IOManager::TransactionRead, static_cast<OpcUa_UInt32>(variables.size()), maxAge);
  for (std::size_t i = 0; i < variables.size(); ++i)
    EXPECT_TRUE(t.Read(static_cast<OpcUa_UInt32>(i + 1), variables[i]).isGood());
  t.Finish();
  EXPECT_TRUE(t.callback.WaitFor(variables.size()));
  std::vector<UaDataValue> values;
  for (std::size_t i = 0; i < variables.size(); ++i)
    values.push_back(t.callback.Get(static_cast<OpcUa_UInt32>(i + 1)).value);
  return values;
}

// The simulator's journal entries of a kind since the mark.
inline std::size_t JournalCount(qvrt::sim::Simulator& sim, uint64_t since, uint32_t group) {
  std::size_t n = 0;
  for (const auto& e : sim.Journal()) {
    if (e.seq > since && e.service == "PLC1" && e.group == group) ++n;
  }
  return n;
}
inline uint64_t JournalMark(qvrt::sim::Simulator& sim) {
  auto journal = sim.Journal();
  return journal.empty() ? 0 : journal.back().seq;
}

}  // namespace plc_test
