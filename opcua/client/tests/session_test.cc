// The client side against our own server over loopback: sessions with every
// policy, mode and identity, the server's certificate checked by the
// client's PKI, passwords never sent in the clear, reconnection after a
// server restart, and trust lists saved as files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client/uacertificatedirectoryobject.h"
#include "opcua/client/uaclientsdk.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"

namespace {

namespace fs = std::filesystem;
using namespace UaClientSdk;

struct TempDir {
  TempDir() {
    path = fs::temp_directory_path() / ("qvclient_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
  static inline int counter = 0;
};

struct Identity {
  UaPkiPrivateKey key;
  UaPkiCertificate certificate;
};
const Identity& clientIdentity() {
  static Identity id = [] {
    Identity i;
    i.key = UaPkiPrivateKey::generateRsa(2048);
    i.certificate = UaPkiCertificate::createSelfSigned(
        UaPkiCertificateSettings::forApplication(UaString("TestClient"), UaString("Test"), UaString("urn:test:client"),
                                                 {UaString("localhost")}, 1),
        i.key);
    return i;
  }();
  return id;
}

// Accepts anonymous logons and the user "operator" with the password "secret".
class Config : public ServerConfigXml {
 public:
  using ServerConfigXml::ServerConfigXml;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* token) override {
    if (token->getTokenType() != OpcUa_UserTokenType_UserName) return ServerConfigXml::logonSessionUser(session, token);
    auto* t = static_cast<UaUserIdentityTokenUserPassword*>(token);
    return t->sUserName == UaString("operator") && t->sPassword == UaString("secret") ? OpcUa_Good
                                                                                      : OpcUa_BadUserAccessDenied;
  }
};

// A server on port `port` (0: any) with None and the three policies in both
// modes, its store below dir/pki, trusting the test client.
class Server {
 public:
  Server(const fs::path& dir, OpcUa_UInt16 port = 0, const std::string& tokenPolicy = "Basic256Sha256") {
    const std::string pki = (dir / "pki").string();
    fs::create_directories(pki + "/trusted/certs");
    clientIdentity().certificate.toDERFile(UaString((pki + "/trusted/certs/client.der").c_str()));
    std::string settings =
        "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
        "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>";
    for (const char* p : {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"})
      settings += std::string("<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#") + p +
                  "</SecurityPolicy><MessageSecurityMode>Sign</MessageSecurityMode>"
                  "<MessageSecurityMode>SignAndEncrypt</MessageSecurityMode></SecuritySetting>";
    const std::string file = (dir / "QvUaServerConfig.xml").string();
    std::ofstream(file) << "<OpcServerConfig><UaServerConfig><ServerUri>urn:test:server</ServerUri>"
                           "<ServerName>TestServer</ServerName><UaEndpoint><Url>opc.tcp://127.0.0.1:"
                        << port << "</Url>" << settings
                        << "<CertificateStore><OpenSSLStore>"
                           "<CertificateTrustListLocation>"
                        << pki << "/trusted/certs</CertificateTrustListLocation><ServerCertificate>" << pki
                        << "/own/server.der</ServerCertificate><ServerPrivateKey>" << pki
                        << "/own/server.pem</ServerPrivateKey></OpenSSLStore><GenerateCertificate/></CertificateStore>"
                           "</UaEndpoint><RejectedCertificatesDirectory>"
                        << pki
                        << "/rejected</RejectedCertificatesDirectory><UserIdentityTokens><EnableAnonymous>true"
                           "</EnableAnonymous><EnableUserPw>true</EnableUserPw><UserTokenSecurityPolicy>"
                           "http://opcfoundation.org/UA/SecurityPolicy#"
                        << tokenPolicy
                        << "</UserTokenSecurityPolicy></UserIdentityTokens></UaServerConfig></OpcServerConfig>";
    app.setServerConfig(
        new Config(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()), UaString(dir.c_str())));
    EXPECT_TRUE(app.start().isGood());
    app.getServerManager()->getServerObject()->changeServerState(OpcUa_ServerState_Running);
  }
  ~Server() { app.stop(0, UaLocalizedText()); }
  OpcUa_UInt16 port() { return app.getServerManager()->endpointPort(); }
  std::string url() { return "opc.tcp://127.0.0.1:" + std::to_string(port()); }
  OpcServer app;
};

// Records the connection states it is told.
class Recorder : public UaSessionCallback {
 public:
  void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus status) override {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(status);
    cv.notify_all();
  }
  bool waitFor(UaClient::ServerStatus status) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, std::chrono::seconds(20),
                       [&] { return std::find(seen.begin(), seen.end(), status) != seen.end(); });
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<UaClient::ServerStatus> seen;
};

struct PlatformFixture : ::testing::Test {
  void SetUp() override { UaPlatformLayer::init(); }
  void TearDown() override { UaPlatformLayer::cleanup(); }
};
using ClientSessionTest = PlatformFixture;

// The server's endpoint for a policy and mode, as discovery gives it.
UaByteString serverCertificateFor(const std::string& url) {
  UaDiscovery discovery;
  ServiceSettings settings;
  ClientSecurityInfo info;
  UaEndpointDescriptions endpoints;
  EXPECT_TRUE(discovery.getEndpoints(settings, UaString(url.c_str()), info, endpoints).isGood());
  EXPECT_EQ(endpoints.length(), 7u);
  return endpoints.length() ? UaByteString(endpoints[0].ServerCertificate) : UaByteString();
}

SessionSecurityInfo securityFor(const fs::path& clientPki, const UaByteString& serverCertificate, const char* policy,
                                OpcUa_MessageSecurityMode mode) {
  SessionSecurityInfo s;
  s.sSecurityPolicy = UaString((std::string("http://opcfoundation.org/UA/SecurityPolicy#") + policy).c_str());
  s.messageSecurityMode = mode;
  s.serverCertificate = serverCertificate;
  s.clientCertificate = clientIdentity().certificate;
  s.clientPrivateKey = clientIdentity().key;
  EXPECT_TRUE(
      s.initializePkiProviderOpenSSL(UaString(), UaString((clientPki / "trusted").c_str()), UaString(), UaString())
          .isGood());
  return s;
}

SessionConnectInfo connectInfo() {
  SessionConnectInfo info;
  info.sApplicationName = "TestClient";
  info.sApplicationUri = "urn:test:client";
  info.sProductUri = "urn:test:product";
  info.sSessionName = "test";
  info.nReconnectInterval = 200;
  return info;
}

TEST_F(ClientSessionTest, SessionsWithEveryPolicyModeAndIdentity) {
  TempDir dir;
  Server server(dir.path);
  const UaByteString serverCertificate = serverCertificateFor(server.url());
  const fs::path clientPki = dir.path / "client";
  fs::create_directories(clientPki / "trusted");
  UaPkiCertificate::fromDER(serverCertificate).toDERFile(UaString((clientPki / "trusted" / "server.der").c_str()));

  struct Case {
    const char* policy;
    OpcUa_MessageSecurityMode mode;
    bool user;
  };
  const Case cases[] = {
      {"None", OpcUa_MessageSecurityMode_None, false},
      {"None", OpcUa_MessageSecurityMode_None, true},
      {"Basic256Sha256", OpcUa_MessageSecurityMode_Sign, false},
      {"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt, true},
      {"Aes128_Sha256_RsaOaep", OpcUa_MessageSecurityMode_SignAndEncrypt, false},
      {"Aes256_Sha256_RsaPss", OpcUa_MessageSecurityMode_Sign, true},
  };
  for (const Case& k : cases) {
    const std::string name = std::string(k.policy) + "/" + std::to_string(k.mode) + (k.user ? "/user" : "/anonymous");
    SessionSecurityInfo security = securityFor(clientPki, serverCertificate, k.policy, k.mode);
    if (k.user) security.setUserPasswordUserIdentity("operator", "secret");
    Recorder recorder;
    UaClientSdk::UaSession session;
    ASSERT_TRUE(session.connect(UaString(server.url().c_str()), connectInfo(), security, &recorder).isGood()) << name;
    EXPECT_TRUE(session.isConnected()) << name;
    EXPECT_EQ(session.namespaceIndex("urn:test:server"), 1) << name;

    ServiceSettings settings;
    UaReadValueIds ids;
    ids.create(1);
    UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyTo(&ids[0].NodeId);
    ids[0].AttributeId = OpcUa_Attributes_Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood()) << name;
    EXPECT_EQ(values[0].Value.Value.Int32, OpcUa_ServerState_Running) << name;

    UaByteString continuation;
    UaReferenceDescriptions refs;
    ASSERT_TRUE(
        session.browse(settings, UaNodeId(OpcUaId_ObjectsFolder, 0), UaClientSdk::BrowseContext(), continuation, refs)
            .isGood());
    bool serverFound = false;
    for (OpcUa_UInt32 i = 0; i < refs.length(); ++i)
      serverFound |= UaString(&refs[i].BrowseName.Name) == UaString("Server");
    EXPECT_TRUE(serverFound) << name;

    // A method the server answers itself; the subscription is unknown.
    CallIn in;
    in.objectId = UaNodeId(OpcUaId_Server, 0);
    in.methodId = UaNodeId(OpcUaId_Server_GetMonitoredItems, 0);
    in.inputArguments.create(1);
    UaVariant(OpcUa_UInt32(4711)).copyTo(&in.inputArguments[0]);
    CallOut out;
    ASSERT_TRUE(session.call(settings, in, out).isGood()) << name;
    EXPECT_EQ(out.callResult.statusCode(), OpcUa_BadSubscriptionIdInvalid) << name;

    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood()) << name;
    EXPECT_EQ(recorder.seen, (std::vector<UaClient::ServerStatus>{UaClient::Connected, UaClient::Disconnected}))
        << name;
  }

  // A wrong password is refused by the server's logon.
  SessionSecurityInfo wrong =
      securityFor(clientPki, serverCertificate, "Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt);
  wrong.setUserPasswordUserIdentity("operator", "guess");
  UaClientSdk::UaSession session;
  EXPECT_EQ(session.connect(UaString(server.url().c_str()), connectInfo(), wrong, nullptr).statusCode(),
            OpcUa_BadUserAccessDenied);
}

TEST_F(ClientSessionTest, AServerTheClientsPkiDoesNotTrustIsRefused) {
  TempDir dir;
  Server server(dir.path);
  const UaByteString serverCertificate = serverCertificateFor(server.url());
  const fs::path clientPki = dir.path / "client";  // trusts nobody
  UaClientSdk::UaSession session;
  SessionSecurityInfo security =
      securityFor(clientPki, serverCertificate, "Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt);
  EXPECT_EQ(session.connect(UaString(server.url().c_str()), connectInfo(), security, nullptr).statusCode(),
            OpcUa_BadCertificateUntrusted);
  EXPECT_FALSE(session.isConnected());
  EXPECT_EQ(server.app.getServerManager()->sessionCount(), 0u);
}

// The server reads its trust list again when a file in it is written over in
// place (the directory itself unchanged): a replaced certificate is trusted
// no more, and trusted again when it is written back.
TEST_F(ClientSessionTest, ATrustListFileWrittenOverInPlaceIsReadAgain) {
  TempDir dir;
  Server server(dir.path);
  const UaByteString serverCertificate = serverCertificateFor(server.url());
  const fs::path clientPki = dir.path / "client";
  fs::create_directories(clientPki / "trusted");
  UaPkiCertificate::fromDER(serverCertificate).toDERFile(UaString((clientPki / "trusted" / "server.der").c_str()));
  const fs::path trustedFile = dir.path / "pki" / "trusted" / "certs" / "client.der";
  auto writeOver = [&](const UaPkiCertificate& certificate) {
    UaByteString der = certificate.toDER();
    std::ofstream out(trustedFile, std::ios::binary | std::ios::trunc);  // same file, same directory
    out.write(reinterpret_cast<const char*>(der.data()), der.length());
  };
  auto connectStatus = [&] {
    UaClientSdk::UaSession session;
    UaStatus s = session.connect(
        UaString(server.url().c_str()), connectInfo(),
        securityFor(clientPki, serverCertificate, "Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt), nullptr);
    ServiceSettings settings;
    if (s.isGood()) session.disconnect(settings, OpcUa_True);
    return s;
  };
  ASSERT_TRUE(connectStatus().isGood());
  UaPkiPrivateKey otherKey = UaPkiPrivateKey::generateRsa(2048);
  writeOver(UaPkiCertificate::createSelfSigned(
      UaPkiCertificateSettings::forApplication(UaString("Other"), UaString("Test"), UaString("urn:test:other"),
                                               {UaString("localhost")}, 1),
      otherKey));
  EXPECT_TRUE(connectStatus().isBad());
  EXPECT_EQ(server.app.getServerManager()->sessionCount(), 0u);
  EXPECT_TRUE(fs::exists(dir.path / "pki" / "rejected") && !fs::is_empty(dir.path / "pki" / "rejected"));
  writeOver(clientIdentity().certificate);
  EXPECT_TRUE(connectStatus().isGood());
}

TEST_F(ClientSessionTest, APasswordIsNeverSentInTheClear) {
  // The None endpoint's user-name policy names no protection for the password.
  TempDir dir;
  Server server(dir.path, 0, "None");
  UaClientSdk::UaSession session;
  SessionSecurityInfo security;
  security.setUserPasswordUserIdentity("operator", "secret");
  EXPECT_EQ(session.connect(UaString(server.url().c_str()), connectInfo(), security, nullptr).statusCode(),
            OpcUa_BadSecurityModeInsufficient);
}

TEST_F(ClientSessionTest, ReconnectsWithANewSessionAfterTheServerRestarted) {
  TempDir dir;
  auto server = std::make_unique<Server>(dir.path);
  const OpcUa_UInt16 port = server->port();
  const UaByteString serverCertificate = serverCertificateFor(server->url());
  const fs::path clientPki = dir.path / "client";
  fs::create_directories(clientPki / "trusted");
  UaPkiCertificate::fromDER(serverCertificate).toDERFile(UaString((clientPki / "trusted" / "server.der").c_str()));
  Recorder recorder;
  UaClientSdk::UaSession session;
  ASSERT_TRUE(session
                  .connect(UaString(server->url().c_str()), connectInfo(),
                           securityFor(clientPki, serverCertificate, "Basic256Sha256", OpcUa_MessageSecurityMode_Sign),
                           &recorder)
                  .isGood());
  server.reset();
  EXPECT_TRUE(recorder.waitFor(UaClient::ConnectionErrorApiReconnect));
  // The same server (certificate kept in its store) comes back on the same port.
  server = std::make_unique<Server>(dir.path, port);
  EXPECT_TRUE(recorder.waitFor(UaClient::NewSessionCreated));
  EXPECT_TRUE(session.isConnected());
  ServiceSettings settings;
  UaReadValueIds ids;
  ids.create(1);
  UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyTo(&ids[0].NodeId);
  ids[0].AttributeId = OpcUa_Attributes_Value;
  UaDataValues values;
  UaDiagnosticInfos diagnostics;
  EXPECT_TRUE(session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood());
}

TEST(TrustListFilesTest, ListsReplaceTheirLocationsUnderThumbprintNames) {
  TempDir dir;
  const fs::path trusted = dir.path / "trusted", issuers = dir.path / "issuers", crls = dir.path / "crl";
  fs::create_directories(trusted);
  fs::create_directories(crls);
  std::ofstream(trusted / "old.der") << "stale";
  std::ofstream(crls / "kept.crl") << "not specified, not touched";

  UaTrustListDataType list;
  OpcUa_TrustListDataType& t = list.data();
  t.SpecifiedLists = TrustListMask_TrustedCertificates | TrustListMask_IssuerCertificates;
  UaByteStringArray certs;
  certs.create(1);
  clientIdentity().certificate.toDER().copyTo(&certs[0]);
  certs.copyTo(&t.NoOfTrustedCertificates, &t.TrustedCertificates);
  certs.copyTo(&t.NoOfIssuerCertificates, &t.IssuerCertificates);
  ASSERT_TRUE(UaTrustListObject::saveTrustListAsFiles(list, UaString(crls.c_str()), UaString(trusted.c_str()),
                                                      UaString(), UaString(issuers.c_str()), false)
                  .isGood());
  UaByteArray thumb = clientIdentity().certificate.thumbPrint();
  std::string name;
  for (int i = 0; i < thumb.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned char>(thumb.data()[i]));
    name += hex;
  }
  name += ".der";
  EXPECT_TRUE(fs::exists(trusted / name));
  EXPECT_FALSE(fs::exists(trusted / "old.der"));
  EXPECT_TRUE(fs::exists(issuers / name));
  EXPECT_TRUE(fs::exists(crls / "kept.crl"));
  EXPECT_EQ(UaPkiCertificate::fromDERFile(UaString((trusted / name).c_str())), clientIdentity().certificate);
}

}  // namespace
