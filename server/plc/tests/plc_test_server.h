// An in-process OPC UA server for the tests of structured values and PLC
// types: the server object, a running application, a device node manager
// with its own PLC type manager (like the device node managers of the PLC
// address space) and the types the tests share. Started on first use and
// stopped when the test program ends, or earlier by a test that runs a server
// object of its own (a process has one running server: a second one takes
// over the running-server pointer and, when it stops, empties the
// process-wide type namespace list and structure dictionary); the next use
// then starts a new one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "opcua/server/servermanager.h"
#include "server/core/ky_ua_server.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/type_namespaces.h"

namespace plc_test {

namespace fs = std::filesystem;

// A device namespace whose node manager offers its PLC type manager.
class DeviceNodeManager : public NodeManagerBase, public IGetTypeManager {
 public:
  explicit DeviceNodeManager(const UaString& uri) : NodeManagerBase(uri, OpcUa_False) {}
  ~DeviceNodeManager() override { delete m_typeManager; }
  UaStatus afterStartUp() override {
    m_typeManager = new CKyUaPlcTypeManager(this);
    return m_typeManager->StartUp(UaString("Device"), getServerManager());
  }
  UaStatus beforeShutDown() override {
    if (m_typeManager) m_typeManager->ShutDown();
    delete m_typeManager;
    m_typeManager = nullptr;
    return OpcUa_Good;
  }
  CKyUaPlcTypeManager* GetTypeManager() override { return m_typeManager; }

 private:
  CKyUaPlcTypeManager* m_typeManager = nullptr;
};

class PlcTestServer {
 public:
  static PlcTestServer& Get() {
    if (!s_instance) {
      ++s_generation;
      s_instance = new PlcTestServer;
    }
    return *s_instance;
  }
  static void StopIfStarted() {
    if (!s_instance) return;
    s_instance->Stop();
    delete s_instance;
    s_instance = nullptr;
  }
  // Counts the servers started: what a test caches about the server is
  // valid for one generation only.
  static int Generation() { return s_generation; }

  DeviceNodeManager* device() const { return m_device; }
  CKyUaPlcTypeManager* typeManager() const { return m_device->GetTypeManager(); }
  OpcServer* application() const { return m_server->GetApplication(); }
  ServerManager* serverManager() const { return application()->getServerManager(); }
  OpcUa_UInt16 ns() const { return m_device->getNameSpaceIndex(); }
  UaNodeId id(const char* name) const { return UaNodeId(UaString(name), ns()); }

 private:
  PlcTestServer() {
    m_dir = fs::temp_directory_path() / ("qvplc_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    std::string file = (m_dir / "QvUaServerConfig.xml").string();
    std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig>
  <UaServerConfig>
    <ServerUri>urn:[NodeName]:PlcTestServer</ServerUri>
    <ServerName>PlcTestServer</ServerName>
    <UaEndpoint>
      <Url>opc.tcp://localhost:0</Url>
      <SecuritySetting>
        <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
        <MessageSecurityMode>None</MessageSecurityMode>
      </SecuritySetting>
    </UaEndpoint>
  </UaServerConfig>
</OpcServerConfig>)";
    m_server = new CKyUaServer;
    m_server->AddRef();
    auto* application = new OpcServer;
    application->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(m_dir.c_str()),
                                                     UaString(m_dir.c_str()), UaString(m_dir.c_str())));
    m_server->SetApplication(application);
    UaStatus started = application->start();
    EXPECT_TRUE(started.isGood()) << started.toString().toUtf8();
    m_device = new DeviceNodeManager(UaString("urn:test:Device"));
    EXPECT_TRUE(application->addNodeManager(m_device).isGood());
  }

  void Stop() {
    if (!m_server) return;
    if (OpcServer* application = m_server->GetApplication()) application->stop(0, UaLocalizedText());
    TypeNamespaceList::Clear();
    CKyUaStructuredTypeManager::ClearTypeDictionary();
    m_server->Release();
    m_server = nullptr;
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  fs::path m_dir;
  CKyUaServer* m_server = nullptr;
  DeviceNodeManager* m_device = nullptr;
  static inline PlcTestServer* s_instance = nullptr;
  static inline int s_generation = 0;
};

class PlcTestServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PlcTestServer::StopIfStarted(); }
};

inline ::testing::Environment* const kPlcTestServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlcTestServerEnvironment);

// A build record field of a base type.
inline CKyUaStructuredTypeCreateInformation::_StructuredTypeField* BaseField(const char* name, int64_t offset,
                                                                             KpwUaBaseType type, int32_t byteSize) {
  auto* field = new CKyUaStructuredTypeCreateInformation::_StructuredTypeField;
  field->name = name;
  field->isBaseType = 1;
  field->byteOffset = offset;
  field->baseType = static_cast<int32_t>(type);
  field->byteSize = byteSize;
  uint32_t id = KpwUaBaseTypeToUaBaseTypeId(type);
  if (id) field->dataTypeId = UaNodeId(id, 0);
  return field;
}

inline CKyUaStructuredTypeCreateInformation::_StructuredTypeField* ArrayField(const char* name, int64_t offset,
                                                                              KpwUaBaseType type, int32_t byteSize,
                                                                              uint32_t count) {
  auto* field = BaseField(name, offset, type, byteSize);
  field->isArray = 1;
  field->valueRank = 1;
  field->elementCount = static_cast<int32_t>(count);
  field->arrayDimensions.create(1);
  field->arrayDimensions[0] = count;
  return field;
}

// A field of a structured kind (structure, union, option set, enumeration).
inline CKyUaStructuredTypeCreateInformation::_StructuredTypeField* KindField(const char* name, int64_t offset,
                                                                             const UaNodeId& dataTypeId,
                                                                             int32_t byteSize, char kind,
                                                                             KpwUaBaseType baseType = KPWUA_VOID) {
  auto* field = new CKyUaStructuredTypeCreateInformation::_StructuredTypeField;
  field->name = name;
  field->byteOffset = offset;
  field->dataTypeId = dataTypeId;
  field->byteSize = byteSize;
  field->baseType = static_cast<int32_t>(baseType);
  switch (kind) {
    case 's':
      field->isStructure = 1;
      field->baseType = KPWUA_BIGTYPE;
      break;
    case 'u': field->isUnion = 1; break;
    case 'o': field->isOptionSet = 1; break;
    default: field->isEnum = 1; break;
  }
  return field;
}

}  // namespace plc_test
