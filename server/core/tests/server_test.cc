// The server object in this process: worker passes with restart and stop,
// the server state, reads of node values, the service level, and the
// server-wide nodes with and without a runtime (the simulator).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core_test_support.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/types/uagenericvalues.h"
#include "runtime/sim/simulator.h"
#include "server/core/ky_ua_server.h"
#include "server/base/ky_ua_server_notify.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/platform_settings.h"
#include "server_nodes_internal.h"

namespace {
namespace server_test {

using namespace std::chrono_literals;
using coretest::TempDir;
using coretest::WriteFile;

// SetUp appends this to the installation root by plain concatenation, so the leading slash is
// needed.
const char* kProgramData = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";

// ServerWideNodesFromTheRuntime expects these values back: the router's net id as VrlNetId, and
// the single remote system as the one element of KpwRoutes.
const char* kSimConfig = R"({
  "router": { "netId": "172.16.17.18.1.1" },
  "system": { "version": [3, 1, 4024] },
  "remoteSystems": [ { "name": "Line2", "netId": "10.0.0.2.1.1", "address": "10.0.0.2", "targets": [] } ],
  "targets": [ { "name": "PLC1", "port": 851, "symbols": [ { "name": "MAIN.nCounter", "type": "DINT" } ] } ]
})";

// Counts the notifications, so that a test can tell one call per pass from repeated ones. The
// counters are atomic because the test reads them while the server may be calling from another
// thread.
struct Receiver : IKyUaServerNotify {
  std::atomic<int> started{0}, stopping{0};
  void OnStartupComplete() override { ++started; }
  void OnBeforeServerStop() override { ++stopping; }
};

// The program's directory has no configuration, so the server takes its
// configuration from the program-data directory below a private
// installation root.
class ServerTest : public ::testing::Test {
 protected:
  // Files and environment have to be in place before StartServer, since the first pass reads them.
  void SetUp() override {
    QvPlatform::SetInstallRoot(root.path());
    configDir = root.path() + kProgramData;
    port = coretest::FreePort();
    WriteConfig("");
    WriteFile(configDir + "/QvUaDaConfig.xml", coretest::kDaConfig);
    // Without a security configuration the server would wait for its first user.
    WriteFile(configDir + "/QvUaSecurityConfig.xml",
              "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users>"
              "</QvUaSecurityConfig>");
    // No runtime unless a test starts the simulator.
    ::setenv("QV_VRL_ROUTER", ("unix:" + root / "no-router.sock").c_str(), 1);
  }
  // Also works after a test that stopped the server itself, because a second stop is accepted and
  // the pointer stays set until here. The server goes before the simulator it may be connected to;
  // the environment and the root are reset so that the next test does not inherit them.
  void TearDown() override {
    if (server) {
      server->stop(0, UaLocalizedText(), OS_USER_INFINITE);
      server->Release();
    }
    sim.reset();
    ::unsetenv("QV_VRL_ROUTER");
    QvPlatform::SetInstallRoot("");
  }

  // Writes the whole file anew with the current value of port, so a test that changes port must
  // call this again before the server reads it. A running server takes up the change with the pass
  // that a restart begins.
  void WriteConfig(const std::string& extra) {
    WriteFile(configDir + "/QvUaServerConfig.xml", coretest::ServerConfigXml(port, extra));
  }
  // Has to run before StartServer, so that the router's address is in the environment when the
  // server looks for it. A failing ASSERT in here ends this helper and not the calling test.
  void StartSimulator() {
    std::string why;
    auto cfg = qvrt::sim::ParseConfig(kSimConfig, "sim.json", &why);
    ASSERT_TRUE(cfg) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = root / "router.sock";
    options.serverCalls = false;
    sim = qvrt::sim::Simulator::Start(*cfg, options, &why);
    ASSERT_TRUE(sim) << why;
    ::setenv("QV_VRL_ROUTER", sim->RouterEnvValue().c_str(), 1);
  }
  // The reference taken here is given back in TearDown. A result of 0 from start does not mean
  // that the endpoint is open: a pass that cannot bind its port also begins with 0, so tests have
  // to wait for the state.
  void StartServer() {
    server = new CKyUaServer;
    server->AddRef();
    ASSERT_EQ(server->start(), 0);
  }
  // Waits until the pass has published its final state.
  bool WaitForState(OpcUa_ServerState state, uint32_t pass) {
    // After a restart the state can still be that of the previous pass, so the pass count keeps a
    // stale Running from ending the wait. The port check makes sure that the endpoint is open as
    // well.
    return coretest::WaitUntil([&] {
      return server->GetPassCount() >= pass && server->GetServerState() == state && coretest::PortAccepts(port);
    });
  }
  // The variant is built whatever the status was, so a caller that wants to notice a failed read
  // has to pass status.
  UaVariant Read(const UaNodeId& id, UaStatus* status = nullptr) {
    UaDataValue value;
    UaStatus s = server->UaReadNodeValue(id, value);
    if (status) *status = s;
    return UaVariant(*value.value());
  }
  // The name replaces %1, so ServerNode("BuildId") gives the string id ending in ".BuildId" in
  // namespace 1.
  static UaNodeId ServerNode(const char* name, OpcUa_UInt16 ns1 = 1) {
    return UaNodeId(UaString("Kyrmont.Quivane.UaServer.%1").arg(name), ns1);
  }

  TempDir root;
  std::string configDir;
  int port = 0;
  // Counted reference held from StartServer to TearDown; null as long as no server was started.
  CKyUaServer* server = nullptr;
  std::unique_ptr<qvrt::sim::Simulator> sim;
};

// Goes through three passes, Running, Failed and Running again, and then stops. The pass count
// tells them apart, which the state alone could not do for the first and the third.
TEST_F(ServerTest, PassesRestartWithTheConfigurationReadAgainAndStop) {
  Receiver receiver;
  CKyUaServerNotify::AddServerNotificationsReceiver(&receiver);
  StartServer();
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 1));
  EXPECT_EQ(CKyUaServer::s_pInstance, server);
  EXPECT_EQ(receiver.started.load(), 1);
  UaStatus s;
  // Starts at a value that is no server state, so a read that delivers nothing cannot be mistaken
  // for Running, which is 0.
  OpcUa_Int32 state = -1;
  Read(UaNodeId(OpcUaId_Server_ServerStatus_State, 0), &s).toInt32(state);
  EXPECT_TRUE(s.isGood());
  EXPECT_EQ(state, OpcUa_ServerState_Running);
  EXPECT_EQ(server->pauseUaServer().statusCode(), OpcUa_BadNotSupported);
  EXPECT_EQ(server
                ->requestServerStateChange(nullptr, OpcUa_ServerState_Shutdown, UaDateTime(), 0, UaLocalizedText(),
                                           OpcUa_False)
                .statusCode(),
            OpcUa_BadNotSupported);
  EXPECT_EQ(server->getEndpointCount(), 1u);

  // An invalid setting read by the next pass makes its state Failed.
  WriteConfig("<ServiceLevelWatchdogFail>300</ServiceLevelWatchdogFail>");
  server->restart();
  // A service level is a byte, so 300 is out of range. The pass still opens its endpoint and still
  // reports its startup: Failed here marks a bad configuration and not a server that is down.
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Failed, 2));
  EXPECT_EQ(receiver.stopping.load(), 1);
  EXPECT_EQ(receiver.started.load(), 2);

  WriteConfig("");
  EXPECT_EQ(server->restartUaServer().statusCode(), OpcUa_Good);
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 3));

  EXPECT_EQ(server->stop(3, UaLocalizedText("", "test"), OS_USER_INFINITE), 0);
  EXPECT_EQ(server->GetPassCount(), 3u);
  EXPECT_EQ(server->GetServerState(), OpcUa_ServerState_Shutdown);
  // One notice for each pass that ended: two from the restarts, the failed pass included, and one
  // from the stop.
  EXPECT_EQ(receiver.stopping.load(), 3);
  EXPECT_FALSE(coretest::PortAccepts(port));
  UaDataValue value;
  // The object outlives its running server, and a read in this condition is answered with a bad
  // status.
  EXPECT_EQ(server->UaReadNodeValue(UaNodeId(OpcUaId_Server_ServiceLevel, 0), value).statusCode(),
            OpcUa_BadInvalidState);
  EXPECT_EQ(server->stop(3, UaLocalizedText(), OS_USER_INFINITE), 0);  // nothing left to stop
  // The receiver was registered by its address and lives on this stack frame, so it has to be
  // taken off before the test returns.
  CKyUaServerNotify::DelServerNotificationsReceiver(&receiver);
}

TEST_F(ServerTest, ServiceLevelAndReadsNeedARunningServer) {
  UaDataValue value;
  StartServer();
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 1));
  EXPECT_TRUE(server->SetServiceLevel(120));
  OpcUa_Byte level = 0;
  Read(UaNodeId(OpcUaId_Server_ServiceLevel, 0)).toByte(level);
  EXPECT_EQ(level, 120);
  EXPECT_TRUE(server->SetServiceLevelNoWatchdog(90));
  Read(UaNodeId(OpcUaId_Server_ServiceLevel, 0)).toByte(level);
  EXPECT_EQ(level, 90);

  // While a device namespace's device does not answer, the ServiceLevel is at
  // most the watchdog's fail level (default 1); the PLC's level comes back
  // with the last device.
  auto current = [&] {
    OpcUa_Byte b = 0;
    Read(UaNodeId(OpcUaId_Server_ServiceLevel, 0)).toByte(b);
    return static_cast<int>(b);
  };
  // The addresses of these two variables serve as the keys of two different devices.
  int first = 0, second = 0;
  server->SetDeviceReachable(&first, false);
  EXPECT_EQ(current(), 1);
  server->SetDeviceReachable(&second, false);
  // One device answers again but the other does not, so the level stays at 1: what counts is
  // whether some device is still unreachable, not what the latest report said.
  server->SetDeviceReachable(&first, true);
  EXPECT_EQ(current(), 1);
  // The new level is accepted and remembered although it is not shown yet: the node still reads 1,
  // and 200 appears once the second device answers.
  EXPECT_TRUE(server->SetServiceLevelNoWatchdog(200));
  EXPECT_EQ(current(), 1);
  server->SetDeviceReachable(&second, true);
  EXPECT_EQ(current(), 200);
  server->SetDeviceReachable(&second, true);  // reported again: nothing changes
  EXPECT_EQ(current(), 200);
  // A node that does not exist: its bad status comes back.
  EXPECT_EQ(server->UaReadNodeValue(UaNodeId(UaString("no such node"), 0), value).statusCode(), OpcUa_BadNodeIdUnknown);

  server->stop(0, UaLocalizedText(), OS_USER_INFINITE);
  EXPECT_FALSE(server->SetServiceLevel(120));
}

TEST_F(ServerTest, FailedStartIsTracedAndARestartTriesAgain) {
  // Something else holds the endpoint's port: a listener on a port the
  // kernel picks, which the configuration then names (a port reserved
  // first could be taken by another test's server before the listener
  // binds it).
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  // After this call sin_port holds the kernel's choice in network byte order, which ntohs turns
  // into the number for the configuration.
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &size), 0);
  port = ntohs(a.sin_port);
  // The trace is switched off in the configuration, and the failed start is still expected in
  // srvTrace.log below.
  WriteConfig("<Trace><TraceEnabled>false</TraceEnabled></Trace>");

  StartServer();
  // WaitForState does not fit here: it also asks whether the port accepts connections, and the
  // blocker listening there could answer in the server's place.
  ASSERT_TRUE(coretest::WaitUntil([&] { return server->GetServerState() == OpcUa_ServerState_Failed; }));
  EXPECT_EQ(server->GetPassCount(), 1u);
  // The server object made by the failed start shows the same state.
  OpcUa_Int32 state = -1;
  Read(UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).toInt32(state);
  EXPECT_EQ(state, OpcUa_ServerState_Failed);
  // The state may be visible before the trace file is, hence a second wait.
  ASSERT_TRUE(coretest::WaitUntil([&] { return std::filesystem::exists(configDir + "/srvTrace.log"); }));
  EXPECT_NE(coretest::ReadFile(configDir + "/srvTrace.log").find("OpcServer::start failed with 0x"), std::string::npos);

  ::close(blocker);
  // With the port free again the same server object succeeds in its second pass, without any
  // change to the configuration.
  server->restart();
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 2));
}

TEST_F(ServerTest, ServerWideNodesWithoutRuntime) {
  StartServer();
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 1));
  UaStatus s;
  OpcUa_UInt16 platform = 0;
  Read(ServerNode("HardwarePlatform"), &s).toUInt16(platform);
  EXPECT_TRUE(s.isGood());
  EXPECT_EQ(platform, 40);
  // Without a router the net id reads as zeros and the routes as an empty array with a good
  // status, whereas the version below reports a device failure.
  EXPECT_EQ(Read(ServerNode("VrlNetId")).toString(), UaString("0.0.0.0.0.0"));
  UaVariant routes = Read(ServerNode("KpwRoutes"), &s);
  EXPECT_TRUE(s.isGood());
  EXPECT_TRUE(routes.isArray());
  EXPECT_EQ(routes.arraySize(), 0);
  Read(ServerNode("QuivaneVersion"), &s);
  EXPECT_EQ(s.statusCode(), OpcUa_BadDeviceFailure);
  // The version node itself was added: the build id follows.
  OpcUa_UInt64 buildId = 1;
  Read(ServerNode("BuildId"), &s).toUInt64(buildId);
  EXPECT_TRUE(s.isGood());
  EXPECT_EQ(buildId, KyUaBuildId());
}

TEST_F(ServerTest, ServerWideNodesFromTheRuntime) {
  StartSimulator();
  Receiver receiver;
  CKyUaServerNotify::AddServerNotificationsReceiver(&receiver);
  StartServer();
  ASSERT_TRUE(WaitForState(OpcUa_ServerState_Running, 1));
  EXPECT_EQ(receiver.started.load(), 1);
  // Taken off here and not left to the end of the process: the server runs until TearDown, and its
  // stop would otherwise notify a local that no longer exists.
  CKyUaServerNotify::DelServerNotificationsReceiver(&receiver);

  EXPECT_EQ(Read(ServerNode("VrlNetId")).toString(), UaString("172.16.17.18.1.1"));
  UaStatus s;
  UaVariant version = Read(ServerNode("QuivaneVersion"), &s);
  ASSERT_TRUE(s.isGood());
  UaExtensionObject eo;
  ASSERT_EQ(version.toExtensionObject(eo), OpcUa_Good);
  // This local hides the fixture's directory of the same name for the rest of the test.
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ASSERT_NE(root, nullptr);
  UaNodeId versionType = root->getDataTypeForExtensionObject(eo);
  // The namespace index of the type is not known to the test, so the expected id borrows it from
  // the actual one; what is really compared is the identifier text.
  EXPECT_EQ(versionType.toString(), UaNodeId(UaString("QuivaneVersionType"), versionType.namespaceIndex()).toString());

  UaVariant routes = Read(ServerNode("KpwRoutes"), &s);
  ASSERT_TRUE(s.isGood());
  ASSERT_EQ(routes.arraySize(), 1);
  OpcUa_UInt64 buildId = 0;
  Read(ServerNode("BuildId"), &s).toUInt64(buildId);
  EXPECT_TRUE(s.isGood());
  EXPECT_EQ(buildId, KyUaBuildId());
}

// ---------------------------------------------------------------- route records

std::vector<uint8_t> RouteRecord(const std::string& address, const std::string& name,
                                 const std::vector<std::string>& extras) {
  std::vector<uint8_t> b(44, 0);
  const uint8_t id[6] = {10, 0, 0, 2, 1, 1};
  std::copy(id, id + 6, b.begin());
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(32, static_cast<uint32_t>(address.size() + 1));
  put(36, static_cast<uint32_t>(name.size() + 1));
  put(40, static_cast<uint32_t>(extras.size()));
  b.insert(b.end(), address.begin(), address.end());
  b.push_back(0);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  uint8_t n = 20;
  for (const std::string& e : extras) {
    // An extra has a head of 24 bytes, with its net id at 0 and its text length at 20, followed by
    // the text and a zero. The counter keeps the ids distinct: the first is 192.168.0.20.1.1, the
    // second 192.168.0.21.1.1.
    std::vector<uint8_t> x(24, 0);
    x[0] = 192, x[1] = 168, x[2] = 0, x[3] = n++, x[4] = 1, x[5] = 1;
    uint32_t len = static_cast<uint32_t>(e.size() + 1);
    for (int i = 0; i < 4; ++i) x[20 + i] = static_cast<uint8_t>(len >> (8 * i));
    x.insert(x.end(), e.begin(), e.end());
    x.push_back(0);
    b.insert(b.end(), x.begin(), x.end());
  }
  return b;
}

TEST(RouteRecordTest, RouteWithAdditionalAddressesGivesOneEntryEach) {
  std::vector<uint8_t> r = RouteRecord("10.0.0.2", "Line2", {"eth1", "wlan"});
  std::vector<KyUaRouteEntry> entries;
  ASSERT_TRUE(KyUaParseRouteRecord(r.data(), r.size(), entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Line2");
  EXPECT_EQ(entries[0].netId, "10.0.0.2.1.1");
  EXPECT_EQ(entries[0].address, "10.0.0.2");
  // An extra gets the route's name and its own text joined by a slash, keeps its own net id and
  // has no address.
  EXPECT_EQ(entries[1].name, "Line2/eth1");
  EXPECT_EQ(entries[1].netId, "192.168.0.20.1.1");
  EXPECT_EQ(entries[1].address, "");
  EXPECT_EQ(entries[2].name, "Line2/wlan");
  EXPECT_EQ(entries[2].netId, "192.168.0.21.1.1");
}

TEST(RouteRecordTest, LengthsBeyondTheBytesReadEndTheRecord) {
  // The record has 44 + 9 + 6 + 29 + 29 = 117 bytes. Cut to 114, the second extra is incomplete,
  // but the route and "eth1" are already stored. A false result therefore does not mean an empty
  // list.
  std::vector<uint8_t> r = RouteRecord("10.0.0.2", "Line2", {"eth1", "wlan"});
  struct Case {
    std::size_t cut;
    std::size_t entries;
  };
  // Cut inside the fixed part, inside the name, inside the second extra.
  for (Case c : {Case{40, 0}, Case{50, 0}, Case{r.size() - 3, 2}}) {
    std::vector<KyUaRouteEntry> entries;
    EXPECT_FALSE(KyUaParseRouteRecord(r.data(), c.cut, entries)) << c.cut;
    EXPECT_EQ(entries.size(), c.entries) << c.cut;
  }
  // A length field that claims more than the record holds.
  std::vector<uint8_t> bad = r;
  // The name length becomes 0xFFFFFFFF, which would wrap around in a 32-bit sum of offset and
  // length. The route itself must not be stored either.
  bad[36] = 0xFF, bad[37] = 0xFF, bad[38] = 0xFF, bad[39] = 0xFF;
  std::vector<KyUaRouteEntry> entries;
  EXPECT_FALSE(KyUaParseRouteRecord(bad.data(), bad.size(), entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace server_test
}  // namespace
