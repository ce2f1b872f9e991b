// A whole server pass in this process for the tests of the device
// namespaces: a private installation root whose program-data directory holds
// the configuration, the runtime simulator with the tests' PLC, and look-ups
// of nodes and values in the running server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "measlib/testing/loopback_port.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "runtime/sim/simulator.h"
#include "server/core/ky_ua_server.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/platform_settings.h"
#include "server/platform/thread_pool.h"

namespace nmtest {

inline const char* kProgramData = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A loopback port for the server under test, reserved so that the kernel
// hands it to no other test meanwhile (measlib/testing/loopback_port.h).
inline int FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

inline bool WaitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One device element of the data-access configuration.
inline std::string Device(const std::string& name, int autoCfg, int port, const std::string& extra = "") {
  // The extra elements come first: the first element of a name counts.
  return "<UaNodeManager>" + extra + "<Type>QvIo</Type><Name>" + name +
         "</Name><KpwNetId>127.0.0.1.1.1</KpwNetId><KpwPort>" + std::to_string(port) +
         "</KpwPort><KpwTimeout>2000</KpwTimeout><AutoCfg>" + std::to_string(autoCfg) + "</AutoCfg><AutoCfgSymFile>" +
         name + ".sym</AutoCfgSymFile><NamespaceNameVersion>0</NamespaceNameVersion>" + "</UaNodeManager>";
}

class ServerWithPlc : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qvnm.XXXXXX";
    root = mkdtemp(pattern);
    QvPlatform::SetInstallRoot(root);
    configDir = root + kProgramData;
    port = FreePort();
    WriteFile(configDir + "/QvUaServerConfig.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OpcServerConfig><UaServerConfig>"
              "<ServerUri>urn:[NodeName]:QvNmTest</ServerUri><ServerName>QvNmTest</ServerName>"
              "<UaEndpoint><Url>opc.tcp://127.0.0.1:" +
                  std::to_string(port) +
                  "</Url><SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None"
                  "</SecurityPolicy><MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>"
                  "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>"
                  "</UaServerConfig></OpcServerConfig>\n");
    // Anonymous sessions act as the root user (without a security
    // configuration the server would wait for its first user).
    WriteFile(configDir + "/QvUaSecurityConfig.xml",
              "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users>"
              "</QvUaSecurityConfig>\n");
  }
  void TearDown() override {
    if (server) {
      server->stop(0, UaLocalizedText(), OS_USER_INFINITE);
      server->Release();
    }
    sim.reset();
    ::unsetenv("QV_VRL_ROUTER");
    QvPlatform::SetInstallRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  void StartSimulator(const char* config) {
    std::string why;
    auto cfg = qvrt::sim::ParseConfig(config, "sim.json", &why);
    ASSERT_TRUE(cfg) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = root + "/router.sock";
    options.serverCalls = false;
    sim = qvrt::sim::Simulator::Start(*cfg, options, &why);
    ASSERT_TRUE(sim) << why;
    ::setenv("QV_VRL_ROUTER", sim->RouterEnvValue().c_str(), 1);
  }
  void StartServer(const std::string& devices) {
    WriteFile(configDir + "/QvUaDaConfig.xml", "<QvUaDaConfig>" + devices + "</QvUaDaConfig>");
    // The process entry starts the pool before the server.
    CThreadPool::getInstance().Start(12);
    server = new CKyUaServer;
    server->AddRef();
    ASSERT_EQ(server->start(), 0);
    ASSERT_TRUE(WaitForPass(1));
  }
  bool WaitForPass(uint32_t pass) {
    return WaitUntil(
        [&] { return server->GetPassCount() >= pass && server->GetServerState() == OpcUa_ServerState_Running; });
  }

  OpcUa_UInt16 Ns(const char* uri) const {
    int32_t index = FindNamspaceIndexByName(UaString(uri));
    return index < 0 ? 0 : static_cast<OpcUa_UInt16>(index);
  }
  // The node (no reference added), or null.
  UaNode* Node(const UaNodeId& id) const {
    NodeManagerRoot* root = server->GetServerManager()->getNodeManagerRoot();
    NodeManager* nm = root->getNodeManagerByNamespace(id.namespaceIndex());
    NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
    return ua ? ua->findNode(id) : nullptr;
  }
  UaNode* Node(const char* id, OpcUa_UInt16 ns) const { return Node(UaNodeId(UaString(id), ns)); }
  UaDataValue Read(const UaNodeId& id) {
    UaDataValue value;
    server->UaReadNodeValue(id, value);
    return value;
  }
  // The state and the error code shown by a device namespace's state object.
  OpcUa_Int32 DeviceState(OpcUa_UInt16 ns) {
    UaDataValue v = Read(UaNodeId(1301, ns));
    OpcUa_Int32 n = 0;
    if (v.value()) UaVariant(*v.value()).toInt32(n);
    return n;
  }
  OpcUa_UInt32 DeviceErrorCode(OpcUa_UInt16 ns) {
    UaDataValue v = Read(UaNodeId(1302, ns));
    OpcUa_UInt32 c = 0;
    if (v.value()) UaVariant(*v.value()).toUInt32(c);
    return c;
  }
  // Whether source has a forward reference of that type to target.
  static bool Refers(UaNode* source, const UaNodeId& target, OpcUa_UInt32 referenceType) {
    return source && source->hasReference(UaNodeId(referenceType, 0), target, true);
  }

  std::string root;
  std::string configDir;
  int port = 0;
  CKyUaServer* server = nullptr;
  std::unique_ptr<qvrt::sim::Simulator> sim;
};

}  // namespace nmtest
