// A server on the platform for interop tests: writes a configuration into the
// given directory, listens on the given port, prints "READY <port>" and runs
// until SIGTERM or SIGINT. SIGHUP restarts the server in the same process on
// the same port (a new pass: application, configuration and address space are
// built again).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_restart = 0;
void onSignal(int) { g_stop = 1; }
void onRestart(int) { g_restart = 1; }

void writeConfig(const std::string& file, const std::string& port) {
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<OpcServerConfig><UaServerConfig>\n"
                         "<ServerUri>urn:[NodeName]:QvOpcUaTestServer</ServerUri>\n"
                         "<ServerName>QvOpcUaTestServer</ServerName>\n"
                         "<UaEndpoint><Url>opc.tcp://localhost:" << port << "</Url>\n"
                         "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
                         "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>\n"
                         "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>\n"
                         "</UaServerConfig></OpcServerConfig>\n";
}
}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp", port = "0";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--config-dir") dir = argv[i + 1];
    if (a == "--port") port = argv[i + 1];
  }
  std::string file = dir + "/QvUaServerConfig.xml";
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGHUP, onRestart);
  int rc = 0;
  while (!g_stop && rc == 0) {
    if (UaPlatformLayer::init() != 0) return 1;
    g_restart = 0;
    writeConfig(file, port);
    {
      OpcServer app;
      auto* config = new ServerConfigXml(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()), UaString(dir.c_str()));
      config->setProductUri("urn:Quivane:QvOpcUaTestServer");
      config->setProductName("QvOpcUaTestServer");
      config->setManufacturerName("Quivane");
      config->setSoftwareVersion("1.0");
      config->setBuildNumber("1");
      app.setServerConfig(config);
      UaStatus s = app.start();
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
