// A server on the platform for interop tests: writes a configuration into the
// given directory (endpoints with every security policy, the certificate
// store below "pki" there), listens on the given port, prints "READY <port>" and runs
// until SIGTERM or SIGINT. SIGHUP restarts the server in the same process on
// the same port (a new pass: application, configuration and address space are
// built again). With --methods the namespace of methods.h is added, with
// --bench the benchmark namespace of benchnodes.h, with --folder-variables N
// a folder of N variables.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/types/uagenericvalues.h"
#include "benchnodes.h"
#include "history.h"
#include "events.h"
#include "methods.h"
#include "testionodemanager.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_restart = 0;
void onSignal(int) { g_stop = 1; }
void onRestart(int) { g_restart = 1; }

void writeConfig(const std::string& file, const std::string& dir, const std::string& port) {
  // None first, then every policy the platform offers by default with both
  // modes; the deprecated ones are configured but not allowed, so not offered.
  std::string settings =
      "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
      "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>\n";
  for (const char* policy :
       {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss", "Basic128Rsa15", "Basic256"})
    settings += std::string("<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#") + policy +
                "</SecurityPolicy><MessageSecurityMode>Sign</MessageSecurityMode>"
                "<MessageSecurityMode>SignAndEncrypt</MessageSecurityMode></SecuritySetting>\n";
  const std::string pki = dir + "/pki";
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<OpcServerConfig><UaServerConfig>\n"
                         "<ServerUri>urn:[NodeName]:QvOpcUaTestServer</ServerUri>\n"
                         "<ServerName>QvOpcUaTestServer</ServerName>\n"
                         "<UaEndpoint><Url>opc.tcp://127.0.0.1:"
                      << port << "</Url>\n"
                      << settings
                      << "<CertificateStore><OpenSSLStore>"
                         "<CertificateTrustListLocation>"
                      << pki
                      << "/trusted/certs</CertificateTrustListLocation>"
                         "<CertificateRevocationListLocation>"
                      << pki
                      << "/trusted/crl</CertificateRevocationListLocation>"
                         "<IssuersCertificatesLocation>"
                      << pki
                      << "/issuers/certs</IssuersCertificatesLocation>"
                         "<IssuersRevocationListLocation>"
                      << pki
                      << "/issuers/crl</IssuersRevocationListLocation>"
                         "<ServerCertificate>"
                      << pki
                      << "/own/certs/server.der</ServerCertificate>"
                         "<ServerPrivateKey>"
                      << pki
                      << "/own/private/server.pem</ServerPrivateKey>"
                         "</OpenSSLStore><GenerateCertificate><CommonName>QvOpcUaTestServer</CommonName>"
                         "<Organization>Quivane</Organization></GenerateCertificate></CertificateStore>\n"
                         "</UaEndpoint>\n"
                         "<RejectedCertificatesDirectory>"
                      << pki
                      << "/rejected</RejectedCertificatesDirectory>\n"
                         "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous><EnableUserPw>true</EnableUserPw>"
                         "</UserIdentityTokens>\n"
                         "</UaServerConfig></OpcServerConfig>\n";
}
// Test nodes of every node class: a folder with variables (scalars, an
// array to write ranges into, a structure of a run-time type and an
// enumeration), a method, an object type, a variable type and a view.
class TestNodeManager : public NodeManagerBase {
 public:
  TestNodeManager() : NodeManagerBase(UaString("urn:QvOpcUaTestServer:Test")) {}
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  UaStatus afterStartUp() override {
    const UaNodeId organizes(OpcUaId_Organizes, 0), hasComponent(OpcUaId_HasComponent, 0);
    auto* folder = new UaFolder("Test", id("Test"), getDefaultLocale());
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, organizes);
    if (s.isBad()) return s;
    variable("Int32", UaVariant(OpcUa_Int32(42)));
    variable("Double", UaVariant(OpcUa_Double(3.25)));
    variable("String", UaVariant("text"));
    UaInt32Array a;
    a.create(5);
    for (OpcUa_UInt32 i = 0; i < 5; ++i) a[i] = static_cast<OpcUa_Int32>(i);
    UaVariant av;
    av.setInt32Array(a, true);
    variable("Int32Array", av);

    // A structure type defined at run time and a variable holding one.
    UaStructureDefinition point;
    point.setName("Point");
    point.setDataTypeId(id("Point"));
    point.setBinaryEncodingId(id("Point__DefaultBinary"));
    for (const char* field : {"X", "Y"}) {
      UaStructureField f;
      f.setName(field);
      f.setDataTypeId(UaNodeId(OpcUaId_Double, 0));
      f.setValueRank(-1);
      point.addChild(f);
    }
    UaStructureField label;
    label.setName("Label");
    label.setDataTypeId(UaNodeId(OpcUaId_String, 0));
    label.setValueRank(-1);
    point.addChild(label);
    addStructuredType(point);
    UaGenericStructureValue pv(point);
    pv.setField("X", UaVariant(OpcUa_Double(1.5)));
    pv.setField("Y", UaVariant(OpcUa_Double(-2)));
    pv.setField("Label", UaVariant("origin"));
    UaVariant pointValue;
    pv.toVariant(pointValue);
    UaDataVariableCache* p = variable("Point", pointValue);
    p->setDataType(id("Point"));

    UaEnumDefinition mode;
    mode.setName("Mode");
    mode.setDataTypeId(id("Mode"));
    mode.addChild(UaEnumValue("Off", 0));
    mode.addChild(UaEnumValue("On", 1));
    addEnumeratedType(mode);
    variable("Mode", UaVariant(OpcUa_Int32(1)))->setDataType(id("Mode"));

    auto* method = new UaMethodGeneric("DoIt", id("Test.DoIt"), getDefaultLocale());
    if (addNodeAndReference(id("Test"), method, hasComponent).isBad()) method->releaseReference();
    auto* type = new UaObjectTypeSimple("TestObjectType", id("TestObjectType"), getDefaultLocale(), OpcUa_False);
    if (addNodeAndReference(UaNodeId(OpcUaId_BaseObjectType, 0), type, UaNodeId(OpcUaId_HasSubtype, 0)).isBad())
      type->releaseReference();
    auto* view = new UaGenericView(id("TestView"), UaQualifiedName("TestView", getNameSpaceIndex()),
                                   UaLocalizedText("en", "TestView"), UaLocalizedText(), OpcUa_True, 0);
    if (addNodeAndReference(UaNodeId(OpcUaId_ViewsFolder, 0), view, organizes).isBad()) view->releaseReference();
    return OpcUa_Good;
  }

 private:
  UaDataVariableCache* variable(const char* name, const UaVariant& value) {
    std::string full = std::string("Test.") + name;
    auto* v = new UaDataVariableCache(name, id(full.c_str()), value, OpcUa_AccessLevels_CurrentReadOrWrite,
                                      getDefaultLocale());
    v->setWriteMask(OpcUa_WriteMask_DisplayName);
    addNodeAndReference(id("Test"), v, UaNodeId(OpcUaId_HasComponent, 0));
    return v;
  }
};

// Logons: anonymous, and the user "operator" with the password the test
// harness gives in QV_TESTSERVER_PASSWORD (no password: user names fail).
class TestServerConfig : public ServerConfigXml {
 public:
  using ServerConfigXml::ServerConfigXml;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* token) override {
    if (token->getTokenType() != OpcUa_UserTokenType_UserName) return ServerConfigXml::logonSessionUser(session, token);
    auto* t = static_cast<UaUserIdentityTokenUserPassword*>(token);
    const char* expected = std::getenv("QV_TESTSERVER_PASSWORD");
    if (!expected || !*expected || t->sUserName != UaString("operator") || t->sPassword != UaString(expected))
      return OpcUa_BadUserAccessDenied;
    auto* user = new SessionUserContextBase;
    user->setIdentity(OpcUa_UserTokenType_UserName, t->sUserName);
    session->setUserContext(user);
    user->releaseReference();
    return OpcUa_Good;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp", port = "0";
  std::vector<std::string> nodesets;
  bool methods = false, bench = false;
  int folderVariables = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--methods") methods = true;
    if (a == "--bench") bench = true;
    if (i + 1 >= argc) continue;
    if (a == "--config-dir") dir = argv[++i];
    if (a == "--port") port = argv[++i];
    if (a == "--nodeset") nodesets.push_back(argv[++i]);
    if (a == "--folder-variables") folderVariables = std::atoi(argv[++i]);
  }
  std::string file = dir + "/QvUaServerConfig.xml";
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGHUP, onRestart);
  int rc = 0;
  while (!g_stop && rc == 0) {
    if (UaPlatformLayer::init() != 0) return 1;
    g_restart = 0;
    writeConfig(file, dir, port);
    {
      OpcServer app;
      auto* config = new TestServerConfig(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()),
                                          UaString(dir.c_str()));
      config->setProductUri("urn:Quivane:QvOpcUaTestServer");
      config->setProductName("QvOpcUaTestServer");
      config->setManufacturerName("Quivane");
      config->setSoftwareVersion("1.0");
      config->setBuildNumber("1");
      app.setServerConfig(config);
      if (methods) app.addNodeManager(createTestMethodsNodeManager(dir));
      if (bench) app.addNodeManager(createTestBenchNodeManager());
      if (folderVariables > 0) app.addNodeManager(createTestFolderNodeManager(folderVariables));
      app.addNodeManager(new TestIoNodeManager());
      app.addNodeManager(createTestHistoryNodeManager());
      app.addNodeManager(createTestEventsNodeManager());
      UaStatus s = app.start();
      if (s.isGood()) s = app.addNodeManager(new TestNodeManager);
      // User nodeset files, imported into the running server. As the server
      // program does, a refused file is reported and the others load.
      for (const std::string& nodeset : nodesets) {
        if (s.isBad()) break;
        auto* parser = new UaNodeSetXmlParserUaNode(UaString(nodeset.c_str()), nullptr, nullptr);
        UaStatus loaded = app.addModule(parser);
        if (loaded.isBad())
          std::fprintf(stderr, "nodeset file %s refused (%s)\n", nodeset.c_str(), loaded.toString().toUtf8());
      }
      if (s.isBad()) {
        std::fprintf(stderr, "start failed: %s\n", s.toString().toUtf8());
        rc = 2;
      } else {
        app.getServerManager()->getServerObject()->changeServerState(OpcUa_ServerState_Running);
        // Later passes keep the port the first one got.
        port = std::to_string(app.getServerManager()->endpointPort());
        std::printf("READY %s\n", port.c_str());
        std::fflush(stdout);
        while (!g_stop && !g_restart) ::usleep(50000);
        app.stop(0, UaLocalizedText(UaString(""), UaString(g_stop ? "Test ended" : "Restart")));
      }
    }
    UaPlatformLayer::cleanup();
  }
  return rc;
}
