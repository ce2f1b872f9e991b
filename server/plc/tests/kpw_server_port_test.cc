// The server's own KPW port with the simulator's client port playing PLC
// code: the dispatch table, immediate answers, the services of index group
// 0x1000 with and without an OPC UA server, and the log into the runtime.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kpw_port_test_support.h"
#include "opcua/base/uadatavalue.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uanode.h"
#include "server/platform/kpw_helpers.h"

namespace kpw_test {
namespace {

namespace kpw = qvrt::proto::kpw;
using Bytes = std::vector<uint8_t>;

Bytes Json(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t Word(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(KpwPortTest, UnknownGroupsAndOffsetsAreAnsweredAtOnce) {
  struct Case {
    uint32_t group, offset, result;
  } cases[] = {
      {0x1000, 0x200, 0x701}, {0x1000, 0x201, 0x703},   {0x1000, 0x1005002, 0x703},
      {0x2000, 0x10A, 0x703}, {0x2000, 0xFF001, 0x703}, {0x3000, 0x100, 0x702},
      {0, 0, 0x702},
  };
  // With the pool stopped only immediate answers can come.
  CThreadPool::getInstance().Stop(-1);
  for (const Case& c : cases) {
    Result r = ReadWrite(c.group, c.offset, 64, {1, 2, 3});
    EXPECT_EQ(r.result, c.result) << std::hex << c.group << ":" << c.offset;
    EXPECT_TRUE(r.data.empty());
  }
  // A service the pool refuses stays unanswered; the requester's time-out applies.
  EXPECT_EQ(ReadWrite(0x1000, 0x300, 36, {}, 500ms).result, 0x745u);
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
  // No server handed to the port: no configuration admits anyone to change
  // anything; the server information has no server to read.
  for (uint32_t offset : {0x100u, 0x101u, 0x1005000u, 0x1005001u})
    EXPECT_EQ(ReadWrite(0x1000, offset, 0, {200}).result, 0x723u) << std::hex << offset;
  EXPECT_EQ(ReadWrite(0x1000, 0x300, 36, {}).result, 0x8000FFFFu);

  // A server object whose worker never ran: no server manager.
  auto* server = new CKyUaServer;
  server->AddRef();
  server->SetKpwPortSenders({Addr(m_plc->address())}, false);
  m_port->SetUaServer(server);
  struct Case {
    uint32_t offset, readLength;
    Bytes data;
    uint32_t result;
  } cases[] = {
      {0x1005000, 0, {}, 0x705},         {0x1005000, 0, {1, 2}, 0x705},    {0x1005001, 0, {1, 2}, 0x705},
      {0x1005000, 0, {200}, 0x80004005}, {0x1005001, 0, {90}, 0x80004005}, {0x300, 35, {}, 0x80070057},
      {0x300, 36, {}, 0x80004005},       {0x101, 0, {9, 9, 9}, 0},  // nothing to stop; extra data is ignored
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

  // The counters are the server's diagnostics summary, as an OPC UA read of
  // their nodes gives them.
  const OpcUa_UInt32 counters[8] = {2278, 2277, 3705, 2279, 2281, 2285, 2288, 2287};
  Result info = ReadWrite(0x1000, 0x300, 64, {});
  EXPECT_EQ(info.result, 0u);
  ASSERT_EQ(info.data.size(), 36u);
  EXPECT_EQ(Word(info.data, 0), 0u);
  for (int i = 0; i < 8; ++i) {
    UaDataValue counter;
    ASSERT_TRUE(m_server->UaReadNodeValue(UaNodeId(counters[i], 0), counter).isGood()) << counters[i];
    OpcUa_UInt32 v = 0;
    ASSERT_TRUE(OpcUa_IsGood(counter.variant().toUInt32(v))) << counters[i];
    EXPECT_EQ(Word(info.data, 4 + 4 * i), v) << counters[i];
  }
  EXPECT_EQ(ReadWrite(0x1000, 0x300, 35, {}).result, 0x80070057u);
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

// Any local process can register a port and send to the server's port; only
// the configured senders change the server's state. Others are answered
// with "access denied" and nothing happens, whatever source they claim.
TEST_F(KpwPortTest, OnlyConfiguredSendersChangeTheServer) {
  StartUaServer();
  m_port->SetUaServer(m_server);
  ASSERT_EQ(ReadWrite(0x1000, 0x1005001, 0, {77}).result, 0u) << "the configured client port";
  auto serviceLevel = [&] {
    UaDataValue value;
    EXPECT_TRUE(m_server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).isGood());
    OpcUa_Byte level = 0;
    value.variant().toByte(level);
    return level;
  };
  ASSERT_EQ(serviceLevel(), 77);

  // A stranger: a client port of its own, and a raw link that claims to be
  // the PLC (port 851), the configured client or another system.
  qvrt::link::RouterAddress router;
  router.kind = qvrt::link::RouterAddress::Kind::kUnix;
  router.path = m_dir.path() + "/router.sock";
  std::string why;
  auto stranger = qvrt::link::KpwEndpoint::Open(router, 0, {}, &why);
  ASSERT_TRUE(stranger) << why;
  struct Collect : qvrt::link::RouterLink::Handler {
    std::mutex m;
    std::vector<proto::Bytes> frames;
    void OnFrame(proto::Bytes&& f) override {
      std::lock_guard<std::mutex> l(m);
      frames.push_back(std::move(f));
    }
    void OnStateChange(std::uint32_t) override {}
    void OnClosed() override {}
  } collect;
  auto forger = qvrt::link::RouterLink::Connect(router, 0, &collect, qvrt::link::kRegisterTimeout, &why);
  ASSERT_TRUE(forger) << why;
  const proto::VrlAddress claims[] = {
      {m_sim->LocalNetId(), 851}, m_plc->address(), {*proto::NetId::Parse("10.0.0.2.1.1"), 851}};

  const Bytes logbook(68, 0);  // a logbook record without texts
  struct Request {
    const char* what;
    uint32_t group, offset, readLength;
    Bytes data;
  } requests[] = {
      {"restart", 0x1000, 0x100, 0, {}},
      {"shutdown", 0x1000, 0x101, 0, {}},
      {"service level", 0x1000, 0x1005000, 0, {9}},
      {"service level without watchdog", 0x1000, 0x1005001, 0, {9}},
      {"logbook event", 0x2000, 0x100, 0, logbook},
      {"message log", 0x2000, 0x107, 0, Bytes(80, 0)},
      {"alarm", 0x2000, 0xFF000, 1024, Json(R"({"baseData":{"eventType":"ns=0;i=2915"}})")},
  };
  uint32_t invokeId = 900;
  for (const Request& q : requests) {
    auto body =
        kpw::EncodeReadWriteRequest(q.group, q.offset, q.readLength, proto::ByteView(q.data.data(), q.data.size()));
    auto r = stranger->Call(ServerPort(), kpw::kReadWrite, body, 20s);
    EXPECT_EQ(r.error, 0u) << q.what;
    EXPECT_EQ(r.response.result, 0x723u) << q.what;
    EXPECT_TRUE(r.response.data.empty()) << q.what;
    for (const proto::VrlAddress& claim : claims) {
      proto::VrlHeader h;
      h.target = ServerPort();
      h.source = claim;
      h.command = kpw::kReadWrite;
      h.flags = proto::kFlagsRequest;
      h.invokeId = ++invokeId;
      ASSERT_TRUE(forger->Send(proto::BuildVrlCommand(h, body)));
      // The answer comes back to the forger's own port, refused.
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> l(collect.m);
        for (const auto& f : collect.frames)
          if (proto::VrlHeader::Decode(f)->invokeId == invokeId) return true;
        return false;
      })) << q.what
          << " claiming " << claim.ToString();
      std::lock_guard<std::mutex> l(collect.m);
      for (const auto& f : collect.frames) {
        auto fh = proto::VrlHeader::Decode(f);
        if (fh->invokeId != invokeId) continue;
        auto answer = kpw::DecodeResponse(kpw::kReadWrite, fh->error, proto::ByteView(f.data() + 32, f.size() - 32));
        ASSERT_TRUE(answer) << q.what;
        EXPECT_EQ(answer->result, 0x723u) << q.what << " claiming " << claim.ToString();
      }
    }
  }
  // Nothing changed: same pass, still running, same service level.
  EXPECT_EQ(m_server->GetPassCount(), 1u);
  EXPECT_EQ(m_server->GetRunRequest(), CKyUaServer::kRun);
  EXPECT_EQ(m_server->GetServerState(), OpcUa_ServerState_Running);
  EXPECT_EQ(serviceLevel(), 77);
  // Reading the server information and the device state stays open to all.
  EXPECT_EQ(stranger->Call(ServerPort(), kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x1000, 0x300, 36, {}), 20s)
                .response.result,
            0u);

  // The configured senders still get through: the client port and the PLC.
  EXPECT_EQ(ReadWrite(0x1000, 0x1005000, 0, {120}).result, 0u);
  EXPECT_EQ(serviceLevel(), 120);
  qvrt::sim::ServerCallConfig call;
  call.kind = "logbook";
  EXPECT_EQ(m_sim->CallServer(call, 20s).result, 0u);
  call.kind = "serviceLevel";
  call.serviceLevel = 130;
  EXPECT_EQ(m_sim->CallServer(call, 20s).result, 0u);
  EXPECT_EQ(serviceLevel(), 130);
  forger->Close();
}

// The port serves from the process start on, before the server has loaded
// its configuration: a request that changes the server and arrives then
// waits for the senders and runs, instead of being refused.
TEST_F(KpwPortTest, EarlyRequestsWaitForTheSenders) {
  std::future<Result> early;
  StartUaServer(SendersXml(), [&] {
    m_port->SetUaServer(m_server);
    early = std::async(std::launch::async, [&] { return ReadWrite(0x1000, 0x1005001, 0, {66}); });
    // The request is at the port before the server starts.
    std::this_thread::sleep_for(300ms);
  });
  ASSERT_TRUE(early.valid());
  EXPECT_EQ(early.get().result, 0u) << "admitted once the senders are known";
  // A stranger is still refused.
  EXPECT_FALSE(m_server->IsKpwPortSender(Addr({*proto::NetId::Parse("10.0.0.9.1.1"), 851})));
}

// An empty list admits nobody. The devices of the data-access configuration
// count for the local system only (loopback and all-zero net ids stand for
// it); a configured list names its senders wherever they are.
TEST_F(KpwPortTest, SenderListsAdmitByPortAndSystem) {
  StartUaServer("<KpwPortSenders/>");
  m_port->SetUaServer(m_server);
  qvrt::sim::ServerCallConfig call;
  call.kind = "serviceLevel";
  call.serviceLevel = 140;
  EXPECT_EQ(m_sim->CallServer(call, 20s).result, 0x723u);
  EXPECT_EQ(ReadWrite(0x1000, 0x1005000, 0, {140}).result, 0x723u);
  auto* server = m_server;
  struct Case {
    std::vector<VrlAddr> senders;
    bool localOnly;
    proto::VrlAddress requester;
    bool admitted;
  };
  VrlAddr loopback851{{{127, 0, 0, 1, 1, 1}}, 851};
  VrlAddr zero852{{{0, 0, 0, 0, 0, 0}}, 852};
  VrlAddr remote853{{{10, 0, 0, 2, 1, 1}}, 853};
  VrlAddr local854 = Addr({m_sim->LocalNetId(), 854});
  const proto::NetId local = m_sim->LocalNetId();
  const proto::NetId remote = *proto::NetId::Parse("10.0.0.2.1.1");
  const Case cases[] = {
      {{loopback851, zero852, remote853, local854}, true, {local, 851}, true},
      {{loopback851, zero852, remote853, local854}, true, {local, 852}, true},
      {{loopback851, zero852, remote853, local854}, true, {local, 854}, true},
      {{loopback851, zero852, remote853, local854}, true, {remote, 853}, false},
      {{loopback851, zero852, remote853, local854}, true, {remote, 851}, false},
      {{loopback851, zero852, remote853, local854}, true, {local, 853}, false},
      {{loopback851, zero852, remote853, local854}, true, {local, 855}, false},
      {{loopback851, remote853}, false, {remote, 853}, true},
      {{loopback851, remote853}, false, {remote, 851}, false},
      {{loopback851, remote853}, false, {local, 851}, true},
      {{}, false, {local, 851}, false},
  };
  for (const Case& c : cases) {
    server->SetKpwPortSenders(c.senders, c.localOnly);
    EXPECT_EQ(server->IsKpwPortSender(Addr(c.requester)), c.admitted)
        << c.requester.ToString() << (c.localOnly ? " (local only)" : "");
  }
}

// A runtime that restarts with another net id stamps that one on what its
// PLC sends: the PLC, a sender of the local system, is still admitted.
TEST_F(KpwPortTest, TheLocalPlcIsAdmittedAfterARestartWithAnotherNetId) {
  ClearLoopbackKpwNetIdOverride();  // the local system is the one its router names
  StartUaServer();
  m_port->SetUaServer(m_server);
  qvrt::sim::ServerCallConfig call;
  call.kind = "serviceLevel";
  call.serviceLevel = 150;
  ASSERT_EQ(m_sim->CallServer(call, 20s).result, 0u);

  m_sim->Stop();
  StartSim(
      R"json({ "router": { "netId": "172.16.17.19.1.1" }, "targets": [ { "name": "PLC1", "symbols": [] } ] })json");
  call.serviceLevel = 160;
  uint32_t result = 0;
  // The port is registered again in the background.
  ASSERT_TRUE(Eventually([&] { return (result = m_sim->CallServer(call, 20s).result) != 6u; }, 20s));
  EXPECT_EQ(result, 0u);
  UaDataValue value;
  ASSERT_TRUE(m_server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).isGood());
  OpcUa_Byte level = 0;
  value.variant().toByte(level);
  EXPECT_EQ(level, 160);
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
