// Helpers of the administration tests: scratch directories and files,
// loading a security configuration from text, and a whole server pass in
// this process (configuration below a private installation root) with a way
// to call methods of its namespaces as a client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "measlib/testing/loopback_port.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/admin/ky_ua_secu_config.h"
#include "server/base/ky_ua_session_internal.h"
#include "server/core/ky_ua_server.h"
#include "server/platform/platform_settings.h"
#include "server/platform/thread_pool.h"

namespace admintest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvadmin.XXXXXX";
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WaitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Unloads, then loads the text; the load's result.
inline int32_t LoadSecurity(const std::string& xml) {
  CKyUaSecuConfig::Unload();
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return CKyUaSecuConfig::kE_FAIL;
  return CKyUaSecuConfig::LoadFromXml(document);
}

inline constexpr const char* kProgramData = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";
inline constexpr const char* kBootDir = "/usr/local/etc/Quivane/3.1/Boot";

inline const char* kAnonymousRoot =
    "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users>"
    "</QvUaSecurityConfig>";

// The result of one method call.
struct CallResult {
  UaStatus status = OpcUa_BadTimeout;
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
};

class CallWaiter : public MethodManagerCallback {
 public:
  UaStatus finishCall(OpcUa_UInt32, UaStatusCodeArray& inputArgumentResults, UaDiagnosticInfos&,
                      UaVariantArray& outputArguments, const UaStatus& statusCode) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result.status = statusCode;
    m_result.outputs = outputArguments;
    m_result.inputResults = inputArgumentResults;
    m_done = true;
    m_cv.notify_all();
    return OpcUa_Good;
  }
  CallResult Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_done; });
    return m_result;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_done = false;
  CallResult m_result;
};

// Calls a method as the Call service does, in a session (null: the
// server-internal session).
inline CallResult CallMethod(ServerManager* serverManager, const UaNodeId& objectId, const UaNodeId& methodId,
                             const UaVariantArray& inputs, Session* session = nullptr) {
  CallResult result;
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  NodeManager* manager = root->getNodeManagerByNamespace(objectId.namespaceIndex());
  Session* own = session ? nullptr : CKyUaSessionInternal::GetInternalSession(serverManager);
  if (!session) session = own;
  if (!manager) {
    result.status = OpcUa_BadNodeIdUnknown;
  } else {
    UaStatus status;
    MethodHandle* handle = manager->getMethodHandle(session, objectId, methodId, status);
    if (!handle) {
      result.status = status.isBad() ? status : UaStatus(OpcUa_BadMethodInvalid);
    } else {
      CallWaiter waiter;
      ServiceContext context;
      context.setSession(session);
      UaStatus begun = handle->pMethodManager()->beginCall(&waiter, context, 1, handle, inputs);
      result = begun.isBad() ? CallResult{begun, {}, {}} : waiter.Wait();
      handle->releaseReference();
    }
  }
  if (own) own->releaseReference();
  return result;
}

inline UaVariantArray Args(std::initializer_list<UaVariant> values) {
  UaVariantArray array;
  array.create(static_cast<OpcUa_UInt32>(values.size()));
  OpcUa_UInt32 i = 0;
  for (const UaVariant& v : values) v.copyTo(&array[i++]);
  return array;
}

// A loopback port for the server under test, reserved so that the kernel
// hands it to no other test meanwhile (measlib/testing/loopback_port.h).
inline int FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

// A whole server pass below a private installation root: the program-data
// directory holds the configuration. No runtime is reachable.
class ServerPass {
 public:
  // extra: more of "UaServerConfig"; store: more of the "OpenSSLStore".
  explicit ServerPass(const std::string& security, const std::string& extra = "", const std::string& store = "") {
    QvPlatform::SetInstallRoot(root.path());
    configDir = root.path() + kProgramData;
    bootDir = root.path() + kBootDir;
    fs::create_directories(configDir);
    port = FreePort();
    WriteFile(configDir + "/QvUaServerConfig.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OpcServerConfig><UaServerConfig>\n"
              "<ServerUri>urn:[NodeName]:QvOpcUaServerAdminTest</ServerUri><ServerName>AdminTest</ServerName>\n"
              "<UaEndpoint><Url>opc.tcp://127.0.0.1:" +
                  std::to_string(port) +
                  "</Url>\n"
                  "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
                  "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>\n"
                  "<CertificateStore><OpenSSLStore>"
                  "<CertificateTrustListLocation>[ConfigPath]/pki/trusted/certs</CertificateTrustListLocation>"
                  "<ServerCertificate>[ConfigPath]/pki/own/certs/server.der</ServerCertificate>"
                  "<ServerPrivateKey>[ConfigPath]/pki/own/private/server.pem</ServerPrivateKey>" +
                  store +
                  "</OpenSSLStore><GenerateCertificate><Organization>Test</Organization></GenerateCertificate>"
                  "</CertificateStore></UaEndpoint>\n"
                  "<RejectedCertificatesDirectory>[ConfigPath]/pki/rejected/certs</RejectedCertificatesDirectory>\n" +
                  extra + "</UaServerConfig></OpcServerConfig>\n");
    WriteFile(configDir + "/QvUaDaConfig.xml",
              "<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>");
    if (!security.empty()) WriteFile(configDir + "/QvUaSecurityConfig.xml", security);
    ::setenv("QV_VRL_ROUTER", ("unix:" + root / "no-router.sock").c_str(), 1);
    CThreadPool::getInstance().Start(4);
    server = new CKyUaServer;
    server->AddRef();
    EXPECT_EQ(server->start(), 0);
  }
  ~ServerPass() {
    server->stop(0, UaLocalizedText(), 0xFFFFFFFFu);
    server->Release();
    CThreadPool::getInstance().Stop(-1);
    ::unsetenv("QV_VRL_ROUTER");
    QvPlatform::SetInstallRoot("");
  }
  bool WaitForState(OpcUa_ServerState state, uint32_t pass = 1) {
    return WaitUntil([&] { return server->GetPassCount() >= pass && server->GetServerState() == state; });
  }
  ServerManager* serverManager() const {
    return server->GetApplication() ? server->GetApplication()->getServerManager() : nullptr;
  }
  OpcUa_UInt16 NamespaceIndex(const char* uri) const {
    UaStringArray table = serverManager()->getNamespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
      if (UaString(&table[i]) == UaString(uri)) return static_cast<OpcUa_UInt16>(i);
    return 0;
  }

  TempDir root;
  std::string configDir;
  std::string bootDir;
  int port = 0;
  CKyUaServer* server = nullptr;
};

}  // namespace admintest
