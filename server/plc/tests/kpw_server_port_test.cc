// The server's own KPW port with the simulator's client port playing PLC
// code: the dispatch table, immediate answers, the services of index group
// 0x1000 with and without an OPC UA server, and the log into the runtime.
#include <gtest/gtest.h>

#include "kpw_port_test_support.h"
#include "opcua/base/uadatavalue.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uanode.h"

namespace kpw_test {
namespace {

namespace kpw = qvrt::proto::kpw;
using Bytes = std::vector<uint8_t>;

uint32_t Word(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(KpwPortTest, UnknownGroupsAndOffsetsAreAnsweredAtOnce) {
  struct Case {
    uint32_t group, offset, result;
  } cases[] = {
      {0x1000, 0x200, 0x701}, {0x1000, 0x201, 0x703}, {0x1000, 0x1005002, 0x703},
      {0x2000, 0x10A, 0x703}, {0x2000, 0xFF001, 0x703}, {0x3000, 0x100, 0x702}, {0, 0, 0x702},
  };
  // With the pool stopped only immediate answers can come.
  CThreadPool::getInstance().Stop(-1);
  for (const Case& c : cases) {
    Result r = ReadWrite(c.group, c.offset, 64, {1, 2, 3});
    EXPECT_EQ(r.result, c.result) << std::hex << c.group << ":" << c.offset;
    EXPECT_TRUE(r.data.empty());
  }
  // A service the pool refuses stays unanswered; the requester's time-out applies.
  EXPECT_EQ(ReadWrite(0x1000, 0x100, 0, {}, 500ms).result, 0x745u);
}

TEST_F(KpwPortTest, SimpleRequestsAndDeviceInformation) {
  auto info = m_plc->Call(ServerPort(), kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 20s);
  ASSERT_EQ(info.error, 0u);
  EXPECT_EQ(info.response.result, 0u);
  EXPECT_EQ(info.response.name, "QvOpcUaServer");
  EXPECT_EQ(info.response.major, 5);
  EXPECT_EQ(info.response.minor, 4);
  EXPECT_EQ(info.response.build, 30);

  uint8_t one = 1;
  EXPECT_EQ(Call(kpw::kWrite, kpw::EncodeWriteRequest(0x1000, 0x100, proto::ByteView(&one, 1))).result, 0x80004001u);
  EXPECT_EQ(Call(kpw::kRead, kpw::EncodeReadRequest(0x1000, 0x300, 36)).result, 0x80004001u);
  EXPECT_EQ(Call(kpw::kWriteControl, kpw::EncodeWriteControlRequest(5, 0, {})).result, 0x80004001u);
  kpw::NotificationAttrib attrib;
  attrib.sampleLength = 4;
  attrib.transMode = 3;
  EXPECT_EQ(Call(kpw::kAddNotification, kpw::EncodeAddNotificationRequest(0x1000, 0, attrib)).result, 0x80004001u);
  EXPECT_EQ(Call(kpw::kDelNotification, kpw::EncodeDelNotificationRequest(1)).result, 0x80004001u);

  // KPW state: stop without a server, run while it runs (or waits for its
  // configuration), stop otherwise.
  EXPECT_EQ(ReadState(), 6);
  auto* server = new CKyUaServer;
  server->AddRef();
  m_port->SetUaServer(server);
  EXPECT_EQ(ReadState(), 6) << "a new server is Suspended";
  struct {
    OpcUa_ServerState state;
    uint16_t kpw;
  } states[] = {{OpcUa_ServerState_Running, 5},
                {OpcUa_ServerState_NoConfiguration, 5},
                {OpcUa_ServerState_Failed, 6},
                {OpcUa_ServerState_Shutdown, 6}};
  for (auto& s : states) {
    server->ChangeServerState(s.state);
    EXPECT_EQ(ReadState(), s.kpw) << s.state;
  }
  m_port->SetUaServer(nullptr);
  server->Release();
}

TEST_F(KpwPortTest, ServicesWithoutARunningServer) {
  // No server handed to the port.
  EXPECT_EQ(ReadWrite(0x1000, 0x100, 0, {}).result, 0x80004005u);
  EXPECT_EQ(ReadWrite(0x1000, 0x101, 0, {}).result, 0x80004005u);
  EXPECT_EQ(ReadWrite(0x1000, 0x1005000, 0, {200}).result, 0x8000FFFFu);
  EXPECT_EQ(ReadWrite(0x1000, 0x1005001, 0, {200}).result, 0x8000FFFFu);
  EXPECT_EQ(ReadWrite(0x1000, 0x300, 36, {}).result, 0x8000FFFFu);

  // A server object whose worker never ran: no server manager.
  auto* server = new CKyUaServer;
  server->AddRef();
  m_port->SetUaServer(server);
  struct Case {
    uint32_t offset, readLength;
    Bytes data;
    uint32_t result;
  } cases[] = {
      {0x1005000, 0, {}, 0x705},          {0x1005000, 0, {1, 2}, 0x705},  {0x1005001, 0, {1, 2}, 0x705},
      {0x1005000, 0, {200}, 0x80004005},  {0x1005001, 0, {90}, 0x80004005},
      {0x300, 35, {}, 0x80070057},        {0x300, 36, {}, 0x80004005},
      {0x101, 0, {9, 9, 9}, 0},  // nothing to stop; extra data is ignored
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadWrite(0x1000, c.offset, c.readLength, c.data).result, c.result) << std::hex << c.offset;
  EXPECT_EQ(ReadWrite(0x1000, 0x100, 0, {}).result, 0u);
  EXPECT_EQ(server->GetRunRequest(), CKyUaServer::kRestart) << "the restart was requested";
  m_port->SetUaServer(nullptr);
  server->Release();
}

TEST_F(KpwPortTest, ServicesOfARunningServer) {
  StartUaServer();
  m_port->SetUaServer(m_server);
  EXPECT_EQ(ReadState(), 5);

  // The simulated PLC sets the service level and reads the counters.
  qvrt::sim::ServerCallConfig call;
  call.kind = "serviceLevel";
  call.serviceLevel = 200;
  EXPECT_EQ(m_sim->CallServer(call, 20s).result, 0u);
  UaDataValue value;
  ASSERT_TRUE(m_server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).isGood());
  OpcUa_Byte level = 0;
  value.variant().toByte(level);
  EXPECT_EQ(level, 200);
  EXPECT_EQ(ReadWrite(0x1000, 0x1005001, 0, {77}).result, 0u);
  ASSERT_TRUE(m_server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).isGood());
  value.variant().toByte(level);
  EXPECT_EQ(level, 77);
  EXPECT_EQ(ReadWrite(0x1000, 0x1005000, 0, {1, 2}).result, 0x705u);
  ASSERT_TRUE(m_server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).isGood());
  value.variant().toByte(level);
  EXPECT_EQ(level, 77) << "a refused request changes nothing";

  // The counters: while one of them holds no value the answer is E_FAIL
  // without data; once all hold numbers they come back in their order.
  const OpcUa_UInt32 counters[8] = {2278, 2277, 3705, 2279, 2281, 2285, 2288, 2287};
  NodeManagerRoot* root = m_server->GetServerManager()->getNodeManagerRoot();
  auto setCounter = [&](OpcUa_UInt32 id, const UaVariant& v) {
    UaNode* node = root->getNode(UaNodeId(id, 0));
    ASSERT_NE(node, nullptr) << id;
    ASSERT_EQ(node->nodeClass(), OpcUa_NodeClass_Variable);
    static_cast<UaVariable*>(node)->setValue(nullptr, UaDataValue(v, OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                                            OpcUa_False);
    node->releaseReference();
  };
  for (int i = 0; i < 7; ++i) setCounter(counters[i], UaVariant(static_cast<OpcUa_UInt32>(100 + i)));
  Result info = ReadWrite(0x1000, 0x300, 64, {});
  EXPECT_EQ(info.result, 0x80004005u);
  EXPECT_TRUE(info.data.empty());
  setCounter(counters[7], UaVariant(UaString("not a number")));
  EXPECT_EQ(ReadWrite(0x1000, 0x300, 36, {}).result, 0x80004005u);
  setCounter(counters[7], UaVariant(static_cast<OpcUa_UInt32>(107)));
  info = ReadWrite(0x1000, 0x300, 64, {});
  EXPECT_EQ(info.result, 0u);
  ASSERT_EQ(info.data.size(), 36u);
  EXPECT_EQ(Word(info.data, 0), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(info.data, 4 + 4 * i), 100u + i) << i;
  call.kind = "serverInfo";
  auto simInfo = m_sim->CallServer(call, 20s);
  EXPECT_EQ(simInfo.result, 0u);
  EXPECT_EQ(simInfo.data.size(), 36u);

  // Restart: answered once requested; the server comes back.
  call.kind = "restart";
  EXPECT_EQ(m_sim->CallServer(call, 20s).result, 0u);
  ASSERT_TRUE(WaitForPass(2, OpcUa_ServerState_Running));
  EXPECT_EQ(ReadState(), 5);

  // Shutdown: answered once the worker has ended.
  call.kind = "shutdown";
  EXPECT_EQ(m_sim->CallServer(call, 60s).result, 0u);
  EXPECT_EQ(m_server->GetServerState(), OpcUa_ServerState_Shutdown);
  EXPECT_EQ(ReadState(), 6);
}

TEST_F(KpwPortTest, LogIntoTheRuntimeIsThrottled) {
  ShiftedClock clock;
  clock.Shift(3600000);  // whatever went before: a minute of silence
  auto ours = [&] {
    std::vector<qvrt::sim::LogEntry> out;
    for (const auto& e : m_sim->Logs())
      if (e.sender == "QvOpcUaServer") out.push_back(e);
    return out;
  };
  int passed = 0;
  for (int i = 0; i < 50; ++i) {
    int32_t r = CKpwServerImp::KpwLogMessage(("message " + std::to_string(i)).c_str(), 18);
    EXPECT_EQ(r, 0) << i;
    ++passed;
  }
  ASSERT_TRUE(Eventually([&] { return ours().size() >= 43; }));
  std::this_thread::sleep_for(100ms);
  auto logs = ours();
  ASSERT_EQ(logs.size(), 43u);
  EXPECT_EQ(logs[0].text, "message 0");
  EXPECT_EQ(logs[0].type, 18u);
  EXPECT_EQ(logs[41].text, "message 41");
  EXPECT_EQ(logs[42].text, "Log truncated, backing off 60 secs.");
  EXPECT_EQ(logs[42].type, 1u);

  clock.Shift(59000);
  CKpwServerImp::KpwLogMessage("still dropped", 18);
  clock.Shift(1000);  // 60 s after the notice
  CKpwServerImp::KpwLogMessage("again", 18);
  ASSERT_TRUE(Eventually([&] { return ours().size() == 44; }));
  EXPECT_EQ(ours().back().text, "again");
}

TEST(KpwPortLog, NeedsAPortAndItsRegistration) {
  EXPECT_EQ(CKpwServerImp::KpwLogMessage("nobody", 18), static_cast<int32_t>(0x8000FFFFu));
  auto* port = new CKpwServerImp;
  port->AddRef();
  EXPECT_EQ(CKpwServerImp::KpwLogMessage("not registered", 18), static_cast<int32_t>(0x80004005u));
  port->Release();
  EXPECT_EQ(CKpwServerImp::KpwLogMessage("gone", 18), static_cast<int32_t>(0x8000FFFFu));
}

}  // namespace
}  // namespace kpw_test
