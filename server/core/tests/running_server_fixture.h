// A server object with a running platform application in a temporary
// directory: one endpoint on a free port, security None, no node managers of
// the server's own. For tests of look-ups in the running server.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server/core/ky_ua_server.h"

namespace coretest {

namespace fs = std::filesystem;

class RunningServer {
 public:
  RunningServer() {
    dir = fs::temp_directory_path() / ("qvcore_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "QvUaServerConfig.xml").string();
    std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:CoreTestServer</ServerUri><ServerName>CoreTestServer</ServerName>
  <UaEndpoint><Url>opc.tcp://localhost:0</Url><SecuritySetting>
    <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
    <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>
</UaServerConfig></OpcServerConfig>)";
    server = new CKyUaServer;
    server->AddRef();
    auto* application = new OpcServer;
    application->setServerConfig(new ::ServerConfigXml(UaString(file.c_str()), UaString(dir.c_str()),
                                                       UaString(dir.c_str()), UaString(dir.c_str())));
    server->SetApplication(application);
    EXPECT_TRUE(application->start().isGood());
  }
  ~RunningServer() {
    server->GetApplication()->stop(0, UaLocalizedText());
    server->Release();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  CKyUaServer* server;
};

}  // namespace coretest
