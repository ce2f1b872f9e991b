// The server's KPW port registered at an in-process simulator, a client port
// playing PLC code, and an OPC UA server of this process for the services
// that act on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "measlib/testing/loopback_port.h"
#include "server/testing/kpw_test_support.h"
#include "plc_sim_world.h"
#include "runtime/link/kpw_endpoint.h"
#include "server/core/ky_ua_server.h"
#include "server/platform/thread_pool.h"
#include "server/plc/kpw_server_port.h"

namespace kpw_test {

namespace proto = qvrt::proto;

inline const char* kPortSimConfig = R"json({ "targets": [ { "name": "PLC1", "symbols": [] } ] })json";

class KpwPortTest : public KpwSimTest {
 protected:
  void SetUp() override {
    // The tests run server objects of their own: the shared test server of
    // the PLC tests goes first (started again when a later test needs it).
    plc_test::PlcSimWorld::StopSharedServers();
    StartSim(kPortSimConfig);
    ASSERT_EQ(CThreadPool::getInstance().Start(4), 0);
    m_port = new CKpwServerImp;
    m_port->AddRef();
    m_port->CreateKpwServer(KPW_SERVER_PORT);
    ASSERT_TRUE(Eventually([&] { return m_port->IsRegistered(); }));
    qvrt::link::RouterAddress router;
    router.kind = qvrt::link::RouterAddress::Kind::kUnix;
    router.path = m_dir.path() + "/router.sock";
    std::string why;
    m_plc = qvrt::link::KpwEndpoint::Open(router, 0, {}, &why);
    ASSERT_TRUE(m_plc) << why;
  }
  void TearDown() override {
    m_plc.reset();
    if (m_port) {
      m_port->SetUaServer(nullptr);
      m_port->ShutdownKpwServer();
      m_port->Release();
    }
    if (m_server) {
      m_server->stop(0, UaLocalizedText(), OS_USER_INFINITE);
      m_server->Release();
    }
    CThreadPool::getInstance().Stop(-1);
    QvPlatform::SetInstallRoot("");
    KpwSimTest::TearDown();
  }

  static VrlAddr Addr(const proto::VrlAddress& a) {
    VrlAddr out{};
    std::memcpy(out.netId.b, a.netId.b.data(), 6);
    out.port = a.port;
    return out;
  }
  // The senders the test server admits: the simulated PLC (port 851 of the
  // local system, given by the loopback net id) and the client port that
  // plays PLC code.
  std::string SendersXml() const {
    return "<KpwPortSenders><Sender><KpwNetId>127.0.0.1.1.1</KpwNetId><KpwPort>851</KpwPort></Sender>"
           "<Sender><KpwNetId>" +
           m_plc->address().netId.ToString() + "</KpwNetId><KpwPort>" + std::to_string(m_plc->address().port) +
           "</KpwPort></Sender></KpwPortSenders>";
  }

  proto::VrlAddress ServerPort() const { return {m_sim->LocalNetId(), static_cast<uint16_t>(KPW_SERVER_PORT)}; }

  struct Result {
    uint32_t result = 0;  // the answer's result word, or the local failure
    std::vector<uint8_t> data;
  };
  Result Call(uint16_t command, const proto::Bytes& body, std::chrono::milliseconds timeout = 20s) {
    auto r = m_plc->Call(ServerPort(), command, body, timeout);
    Result out;
    out.result = r.error ? r.error : r.response.result;
    out.data.assign(r.response.data.begin(), r.response.data.end());
    return out;
  }
  Result ReadWrite(uint32_t group, uint32_t offset, uint32_t readLength, const std::vector<uint8_t>& data,
                   std::chrono::milliseconds timeout = 20s) {
    return Call(
        proto::kpw::kReadWrite,
        proto::kpw::EncodeReadWriteRequest(group, offset, readLength, proto::ByteView(data.data(), data.size())),
        timeout);
  }
  uint16_t ReadState() {
    auto r = m_plc->Call(ServerPort(), proto::kpw::kReadState, proto::kpw::EncodeReadStateRequest(), 20s);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.response.result, 0u);
    return r.response.kpwState;
  }

  // An OPC UA server of this process, configured below a private
  // installation root, running its first pass.
  void StartUaServer() { StartUaServer(SendersXml()); }
  // beforeStart runs once the server object exists, before it starts.
  void StartUaServer(const std::string& serverSettings, const std::function<void()>& beforeStart = {}) {
    const std::string programData = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";
    QvPlatform::SetInstallRoot(m_root.path());
    const std::string dir = m_root.path() + programData;
    std::filesystem::create_directories(dir);
    m_uaPort = FreePort();
    std::ofstream(dir + "/QvUaServerConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OpcServerConfig><UaServerConfig>\n"
           "<ServerUri>urn:[NodeName]:QvOpcUaServerKpwTest</ServerUri><ServerName>QvOpcUaServerKpwTest</"
           "ServerName>\n"
           "<UaEndpoint><Url>opc.tcp://127.0.0.1:"
        << m_uaPort
        << "</Url><SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</"
           "SecurityPolicy>"
           "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>\n"
           "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>\n"
        << serverSettings << "</UaServerConfig></OpcServerConfig>\n";
    std::ofstream(dir + "/QvUaDaConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize>"
           "</QvUaDaConfig>\n";
    // Without a security configuration the server would wait for its first user.
    std::ofstream(dir + "/QvUaSecurityConfig.xml")
        << "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users>"
           "</QvUaSecurityConfig>\n";
    m_server = new CKyUaServer;
    m_server->AddRef();
    if (beforeStart) beforeStart();
    ASSERT_EQ(m_server->start(), 0);
    ASSERT_TRUE(WaitForPass(1, OpcUa_ServerState_Running));
  }
  bool WaitForPass(uint32_t pass, OpcUa_ServerState state) {
    return Eventually(
        [&] {
          return m_server->GetPassCount() >= pass && m_server->GetServerState() == state &&
                 m_server->GetServerManager() != nullptr;
        },
        60s);
  }

  // A loopback port for the server under test, reserved so that the kernel
  // hands it to no other test meanwhile (measlib/testing/loopback_port.h).
  static int FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

  TempDir m_root;
  CKpwServerImp* m_port = nullptr;
  CKyUaServer* m_server = nullptr;
  int m_uaPort = 0;
  std::unique_ptr<qvrt::link::KpwEndpoint> m_plc;
};

}  // namespace kpw_test
