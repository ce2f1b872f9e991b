// The PubSub bridge to the runtime's PubSub driver.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "opcua/base/uabinarycodec.h"
#include "opcua/base/uatrace.h"
#include "opcua/server/servermanager.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/core/ky_ua_pubsub_rt_manager.h"
#include "server/core/ky_ua_server.h"
#include "server/platform/file_util.h"
#include "server/platform/os_sync.h"
#include "server/plc/kpw_device.h"

namespace {

constexpr uint32_t kMaxConfigSize = 524288;
constexpr int32_t kSumRequestSize = 65536;
constexpr int32_t kConnectTimeoutMs = 1000;

constexpr int32_t kGroupDriverObjects = 0x112;
constexpr uint32_t kDriverObjectsQuestion = 0x03130001;
constexpr int32_t kOffsetObjectNetId = 0x03000028;
constexpr int32_t kOffsetObjectNamespaces = 0x0313000C;
constexpr int32_t kGroupMode = static_cast<int32_t>(0x8000000A);
constexpr int32_t kGroupFeatures = static_cast<int32_t>(0x80000008);
constexpr int32_t kGroupPrepare = static_cast<int32_t>(0x80010006);
constexpr int32_t kGroupCommit = static_cast<int32_t>(0x80010007);
constexpr int32_t kGroupConfiguration = static_cast<int32_t>(0x8000000D);
constexpr int32_t kGroupSecurityKey = static_cast<int32_t>(0x80010005);

std::atomic<double> g_sleepScale{1.0};

void Sleep(uint32_t ms) { OsUserSleep(static_cast<uint32_t>(ms * g_sleepScale.load())); }

using PubSubBase::PubSubConfiguration;
using PubSubBase::PubSubObject;

// The address of an extension object when it is a NetworkAddressUrlDataType.
OpcUa_NetworkAddressUrlDataType* UrlAddress(OpcUa_ExtensionObject& e) {
  if (e.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
      e.Body.EncodeableObject.Type == &OpcUa_NetworkAddressUrlDataType_EncodeableType)
    return static_cast<OpcUa_NetworkAddressUrlDataType*>(e.Body.EncodeableObject.Object);
  return nullptr;
}

template <class T>
T* Decoded(OpcUa_ExtensionObject& e, const OpcUa_EncodeableType* type) {
  if (e.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && e.Body.EncodeableObject.Type == type)
    return static_cast<T*>(e.Body.EncodeableObject.Object);
  return nullptr;
}

CKpwDeviceWrapper* NewDevice() {
  auto* device = new CKpwDeviceWrapper(kSumRequestSize, -1);
  device->AddRef();
  return device;
}

// A result saying the runtime of the target went: its link, its port or its
// system is not there (a full mailbox is a busy runtime, not a gone one).
bool RuntimeGone(int32_t result) {
  return CKpwDeviceWrapper::IsSuspendingError(result) && (static_cast<uint32_t>(result) & 0xFFFFu) != 0x502;
}

// The record of a security group: its id, and the server of its first
// security key service. A group without key services keeps its id too, so
// that it is listed once and the key store can still serve it.
_QvSecGroupInfo* NewRecord(const UaString& securityGroupId, const OpcUa_EndpointDescription* services,
                           OpcUa_Int32 serviceCount) {
  auto* r = new _QvSecGroupInfo;
  r->securityGroupId = securityGroupId;
  if (serviceCount > 0 && services) {
    const OpcUa_ApplicationDescription& server = services[0].Server;
    r->applicationUri = UaString(server.ApplicationUri);
    if (server.NoOfDiscoveryUrls > 0 && server.DiscoveryUrls) r->discoveryUrl = UaString(server.DiscoveryUrls[0]);
  }
  return r;
}

}  // namespace

void CKyUaPubSubRtManager::SetSleepScaleForTesting(double scale) { g_sleepScale = scale; }

CKyUaPubSubRtManager::CKyUaPubSubRtManager(const char*, const PubSubSettings& settings) : m_settings(settings) {
  m_pPubSubManager = new PubSubManager(true, false);
  m_pPubSubManager->setPubSubServerApplicationCallback(this);
  m_pCurrentConfig = new PubSubConfiguration;
  m_pDrvConfig = new PubSubConfiguration;
  if (!m_settings.pubSubConfigFileBin.isEmpty()) KyUaRemoveFile(m_settings.pubSubConfigFileBin.toStdString());
  m_pDrvDevice = NewDevice();
  m_pSysDevice = NewDevice();
}

CKyUaPubSubRtManager::~CKyUaPubSubRtManager() {
  m_pPubSubManager->clearPubSubConfig();
  m_pPubSubManager->cleanUpLibrary();
  for (_QvSecGroupInfo* r : m_secGroups) delete r;
  m_secGroups.clear();
  m_pDrvConfig->releaseReference();
  m_pCurrentConfig->releaseReference();
  for (CKpwDeviceWrapper* d : {m_pDrvDevice, m_pSysDevice}) {
    if (d->IsConnected()) d->Disconnect();
    d->Release();
  }
  delete m_pPubSubManager;
}

int32_t CKyUaPubSubRtManager::InitDrvKpwConnection() {
  std::lock_guard<std::mutex> lock(m_driverLock);
  return FindDriver();
}

int32_t CKyUaPubSubRtManager::FindDriver() {
  m_bDriverFound = false;
  VrlNetId system{{127, 0, 0, 1, 1, 1}};
  m_pSysDevice->Connect(system, 10, kConnectTimeoutMs);
  if (!m_pSysDevice->IsConnected()) SrvT::sError("[error]: No Connection to Kpw System Router!");

  uint8_t ids[40] = {};
  uint32_t question = kDriverObjectsQuestion;
  int32_t bytesRead = 0;
  int32_t result =
      m_pSysDevice->ReadWrite(kGroupDriverObjects, 0, sizeof ids, ids, sizeof question, &question, &bytesRead);
  VrlNetId driver{};
  if (bytesRead > 0) {
    uint32_t object = static_cast<uint32_t>(ids[0]) | static_cast<uint32_t>(ids[1]) << 8 |
                      static_cast<uint32_t>(ids[2]) << 16 | static_cast<uint32_t>(ids[3]) << 24;
    int32_t read = 0;
    int32_t hr = m_pSysDevice->ReadEx(static_cast<int32_t>(object), kOffsetObjectNetId, 6, driver.b, &read);
    if (hr >= 0) {
      m_nDriverOid = object;
      m_bDriverFound = true;
    } else {
      SrvT::sError("[error]: Could not retrieve own VrlNetId (hr: 0x%08X)", static_cast<unsigned>(hr));
      driver = VrlNetId{};
    }
  } else {
    SrvT::sError("[error]: Could not retrieve Device OIds (hr: 0x%08X)", static_cast<unsigned>(result));
  }

  m_pDrvDevice->Connect(driver, 0xFFFF, kConnectTimeoutMs);
  std::fill(std::begin(m_featureBlock), std::end(m_featureBlock), 0);
  m_nDrvConfigMode = 0;
  uint8_t mode = 0;
  int32_t read = 0;
  int32_t hr = m_pDrvDevice->ReadEx(kGroupMode, 0, 1, &mode, &read);
  if (hr == 0) {
    m_nDrvConfigMode = mode;
    hr = m_pDrvDevice->ReadEx(kGroupFeatures, 0, sizeof m_featureBlock, m_featureBlock, &read);
  }
  if (hr != 0) {
    SrvT::sError("[error]: Could not read device feature settings and network interface (hr: 0x%08X)",
                 static_cast<unsigned>(hr));
    return static_cast<int32_t>(0x98110718);
  }
  return result;
}

void CKyUaPubSubRtManager::LookUpDriverAgain() {
  for (CKpwDeviceWrapper** device : {&m_pDrvDevice, &m_pSysDevice}) {
    if ((*device)->IsConnected()) (*device)->Disconnect();
    (*device)->Release();
    *device = NewDevice();
  }
  m_nDriverOid = 0;
  FindDriver();
  if (m_bDriverFound) {
    const VrlNetId id = m_pDrvDevice->TargetNetId();
    SrvT::sInfo(">> PubSub driver found again: object 0x%08X at %d.%d.%d.%d.%d.%d", m_nDriverOid.load(), id.b[0],
                id.b[1], id.b[2], id.b[3], id.b[4], id.b[5]);
  }
}

int32_t CKyUaPubSubRtManager::WriteToDriver(int32_t group, const void* data, int32_t length, bool configuration) {
  std::lock_guard<std::mutex> lock(m_driverLock);
  const bool lookedUp = !m_bDriverFound || !m_pDrvDevice->IsConnected();
  if (lookedUp) LookUpDriverAgain();
  auto write = [&] {
    if (configuration && m_nDrvConfigMode != 1) return static_cast<int32_t>(0x98110704);  // not permitted
    return m_pDrvDevice->Write(group, 0, length, const_cast<void*>(data));
  };
  int32_t hr = write();
  if (RuntimeGone(hr) && !lookedUp) {
    LookUpDriverAgain();
    if (m_bDriverFound) hr = write();
  }
  return hr;
}

void CKyUaPubSubRtManager::startUpPubSub() {
  if (m_bStarting || m_bStarted) return;
  m_bStarting = true;
  m_pServer = CKyUaServer::s_pInstance;
  InitDrvKpwConnection();

  auto* current = new PubSubConfiguration;
  if (m_pPubSubManager->getPubSubConfig(current).isGood()) {
    for (OpcUa_UInt32 c = 0; c < current->connectionCount(); ++c) {
      PubSubBase::PubSubConnection* connection = current->getConnection(c);
      SrvT::sInfo(">> StartUp/CurrentConfig::\tConnection: %s (%s)", connection->name().toUtf8(),
                  connection->addressUrl().toUtf8());
      SrvT::sInfo(">> StartUp/CurrentConfig::\t\tWriterGroup Count: %d",
                  static_cast<int>(connection->writerGroupCount()));
      for (OpcUa_UInt32 w = 0; w < connection->writerGroupCount(); ++w) {
        PubSubBase::WriterGroup* g = connection->getWriterGroup(w);
        SrvT::sInfo(">> StartUp/CurrentConfig::\t\t\tName: %s | ID: %d | DataSetWriter Count: %d", g->name().toUtf8(),
                    static_cast<int>(g->writerGroupId()), static_cast<int>(g->dataSetWriterCount()));
      }
      SrvT::sInfo(">> StartUp/CurrentConfig::\t\tReaderGroup Count: %d",
                  static_cast<int>(connection->readerGroupCount()));
      for (OpcUa_UInt32 r = 0; r < connection->readerGroupCount(); ++r) {
        PubSubBase::ReaderGroup* g = connection->getReaderGroup(r);
        SrvT::sInfo(">> StartUp/CurrentConfig::\t\t\tName: %s | DataSetReader Count: %d", g->name().toUtf8(),
                    static_cast<int>(g->dataSetReaderCount()));
      }
    }
  }
  current->releaseReference();

  LoadConfigFromDriver();
  m_bStarting = false;
  m_bStarted = true;
}

void CKyUaPubSubRtManager::LoadConfigFromDriver() {
  std::vector<uint8_t> buffer(kMaxConfigSize, 0);
  int32_t read = 0;
  int32_t hr = 0;
  {
    std::lock_guard<std::mutex> lock(m_driverLock);
    if (m_nDrvConfigMode == 1) {
      m_pDrvDevice->Write(kGroupPrepare, 0, 0, nullptr);
      m_pDrvDevice->Write(kGroupCommit, 0, 0, nullptr);
    }
    hr = m_pDrvDevice->ReadEx(kGroupConfiguration, 0, static_cast<int32_t>(buffer.size()), buffer.data(), &read);
  }
  if (hr >= 0) {
    m_pDrvConfig->clear();
    UaByteString bytes(read > 0 ? read : 0, buffer.data());
    UaStatus s = m_pDrvConfig->loadConfiguration(bytes, false);
    if (s.statusCode() >= 0x40000000u) {
      SrvT::sError(">> LCC2D: [error] Could NOT load pubsub config (0x%X08)", s.statusCode());
      return;
    }
    if (m_nDrvConfigMode == 0) ExtractSecurityInfos(m_pDrvConfig);
  }

  if (m_namespaceArray.length() == 0 && m_nDriverOid != 0) {
    std::fill(buffer.begin(), buffer.end(), 0);
    read = 0;
    std::unique_lock<std::mutex> lock(m_driverLock);
    const int32_t result = m_pSysDevice->ReadEx(static_cast<int32_t>(m_nDriverOid.load()), kOffsetObjectNamespaces,
                                                static_cast<int32_t>(buffer.size()), buffer.data(), &read);
    lock.unlock();
    if (result == 0 && read > 0) {
      UaBinaryDecoder decoder(UaByteString(read, buffer.data()));
      UaStringArray names;
      if (OpcUa_IsGood(decoder.readStringArray("", names))) m_namespaceArray = names;
    }
  }

  ServerManager* serverManager = nullptr;
  if (m_pServer) serverManager = m_pServer->GetServerManager();
  if (!serverManager && m_pServer && m_pServer->GetApplication())
    serverManager = m_pServer->GetApplication()->getServerManager();
  UaStringArray serverTable;
  if (serverManager) serverTable = serverManager->getNamespaceTable();

  if (m_pPubSubManager->getPubSubConfig(m_pCurrentConfig).isGood() &&
      OpcUa_PubSubConfiguration2DataType_Compare(m_pDrvConfig->pPubSubConfigurationData(),
                                                 m_pCurrentConfig->pPubSubConfigurationData()) != 0) {
    UaPubSubConfiguration2DataType copy(*m_pDrvConfig->pPubSubConfigurationData());
    m_pCurrentConfig->loadConfiguration(m_namespaceArray, copy, false);
    m_pCurrentConfig->mapNamespaceTable(serverTable);
    m_pPubSubManager->setPubSubConfig(m_pCurrentConfig, false);
    Sleep(100);
  }
  m_pPubSubManager->reloadPubSubConfig();
  registerKeyConsumers(m_pKeyStore);
}

void CKyUaPubSubRtManager::pubSubObjectConfigChange(PubSubObject* object, PubSubObject::PubSubObjectType type) {
  SrvT::sInOut(">> CB::pubSubObjectConfigChange -> received Object of type: %s",
               KyUaPubSubObjectTypeName(type).c_str());
  auto* received = dynamic_cast<PubSubConfiguration*>(object);
  if (type != PubSubObject::PubSubObjectType_Configuration || !received) {
    SrvT::sInfo("   CB::pubSubObjectConfigChange -> object type not supported, no change!");
    SrvT::sInOut("<< CB::pubSubObjectConfigChange");
    return;
  }
  auto* current = new PubSubConfiguration;
  m_pPubSubManager->getPubSubConfig(current);
  SrvT::sInfo("   CB::pubSubObjectConfigChange -> Current Config State: %s",
              KyUaPubSubConfigStateName(current->configurationState()).c_str());
  SrvT::sInfo("   CB::pubSubObjectConfigChange -> Received Object State: %s",
              KyUaPubSubConfigStateName(received->configurationState()).c_str());
  SrvT::sInfo("   CB::pubSubObjectConfigChange -> Connection\tCount: %d", static_cast<int>(current->connectionCount()));
  SrvT::sInfo("   CB::pubSubObjectConfigChange -> DataSet\t\tCount: %d", static_cast<int>(current->dataSetCount()));
  SrvT::sInfo("   CB::pubSubObjectConfigChange -> SendCurrentConfigToDriver (%s)",
              KyUaPubSubConfigStateName(received->configurationState()).c_str());
  current->releaseReference();

  char hostName[257] = {};
  gethostname(hostName, 256);
  for (OpcUa_UInt32 c = 0; c < received->connectionCount(); ++c) {
    PubSubBase::PubSubConnection* connection = received->getConnection(c);
    if (auto* a = UrlAddress(connection->address())) ResolveSetNetworkAddress(hostName, a);
    for (OpcUa_UInt32 w = 0; w < connection->writerGroupCount(); ++w) {
      auto* t = Decoded<OpcUa_DatagramWriterGroupTransport2DataType>(
          connection->getWriterGroup(w)->transportSettings(),
          &OpcUa_DatagramWriterGroupTransport2DataType_EncodeableType);
      if (t)
        if (auto* a = UrlAddress(t->Address)) ResolveSetNetworkAddress(hostName, a);
    }
    for (OpcUa_UInt32 r = 0; r < connection->readerGroupCount(); ++r) {
      PubSubBase::ReaderGroup* group = connection->getReaderGroup(r);
      for (OpcUa_UInt32 k = 0; k < group->dataSetReaderCount(); ++k) {
        auto* t = Decoded<OpcUa_DatagramDataSetReaderTransportDataType>(
            group->getDataSetReader(k)->transportSettings(),
            &OpcUa_DatagramDataSetReaderTransportDataType_EncodeableType);
        if (t)
          if (auto* a = UrlAddress(t->Address)) ResolveSetNetworkAddress(hostName, a);
      }
    }
  }
  SendCurrentConfigToDriver(received);
  SrvT::sInOut("<< CB::pubSubObjectConfigChange");
}

void CKyUaPubSubRtManager::SendCurrentConfigToDriver(PubSubConfiguration* configuration) {
  if (!configuration) return;
  if (m_nDrvConfigMode != 1) {
    // A driver that was not found (its runtime was not running yet) may be there now.
    std::lock_guard<std::mutex> lock(m_driverLock);
    if (!m_bDriverFound) LookUpDriverAgain();
    if (m_nDrvConfigMode != 1) return;
  }
  if (!configuration->isConfigAvailable()) {
    SrvT::sError(">> SCC2D: [error] Config is NOT available");
    return;
  }
  SrvT::sInfo(">> SCC2D: Config is available [Succeeded]");
  SrvT::sInfo(">> SCC2D: Config State: %s", KyUaPubSubConfigStateName(configuration->configurationState()).c_str());
  SrvT::sInfo(">> SCC2D: Connection\tCount: %d", static_cast<int>(configuration->connectionCount()));
  SrvT::sInfo(">> SCC2D: DataSet\t\tCount: %d", static_cast<int>(configuration->dataSetCount()));
  {
    UaByteString bytes;
    configuration->saveConfiguration(bytes);
    int32_t hr = WriteToDriver(kGroupConfiguration, bytes.data(), bytes.length() > 0 ? bytes.length() : 0, true);
    if (hr >= 0) {
      SrvT::sInfo(">> SCC2D: Config sent to Driver");
      configuration->addReference();
      m_pCurrentConfig->releaseReference();
      m_pCurrentConfig = configuration;
      ExtractSecurityInfos(configuration);
      m_pPubSubManager->setPubSubConfig(configuration, false);
      Sleep(100);
      m_pPubSubManager->reloadPubSubConfig();
      registerKeyConsumers(m_pKeyStore);
    } else {
      SrvT::sError(">> SCC2D: [error] Config sent to Driver FAILED (hr: 0x%08X)", static_cast<unsigned>(hr));
    }
  }
  SrvT::sInfo(">> SCC2D: Config Loaded");
}

bool CKyUaPubSubRtManager::ExtractSecurityInfos(PubSubConfiguration* configuration) {
  auto known = [this](const UaString& id) {
    for (const _QvSecGroupInfo* r : m_secGroups)
      if (r->securityGroupId == id) return true;
    return false;
  };
  auto add = [&](const UaString& id, const OpcUa_EndpointDescription* services, OpcUa_Int32 count) {
    if (id.isEmpty() || known(id)) return;
    _QvSecGroupInfo* r = NewRecord(id, services, count);
    for (OpcUa_UInt32 g = 0; g < configuration->securityGroupCount(); ++g) {
      PubSubBase::SecurityGroup* group = configuration->getSecurityGroup(g);
      if (group->securityGroupId() == id) {
        double lifetime = group->keyLifetime();
        r->keyLifetime = lifetime > 0 && std::isfinite(lifetime) ? static_cast<uint64_t>(lifetime) : 0;
        break;
      }
    }
    m_secGroups.push_back(r);
  };
  for (OpcUa_UInt32 c = 0; c < configuration->connectionCount(); ++c) {
    PubSubBase::PubSubConnection* connection = configuration->getConnection(c);
    for (OpcUa_UInt32 w = 0; w < connection->writerGroupCount(); ++w) {
      PubSubBase::WriterGroup* g = connection->getWriterGroup(w);
      add(g->securityGroupId(), g->securityKeyServices(), g->securityKeyServiceCount());
    }
    for (OpcUa_UInt32 rg = 0; rg < connection->readerGroupCount(); ++rg) {
      PubSubBase::ReaderGroup* group = connection->getReaderGroup(rg);
      for (OpcUa_UInt32 k = 0; k < group->dataSetReaderCount(); ++k) {
        PubSubBase::DataSetReader* reader = group->getDataSetReader(k);
        add(reader->securityGroupId(), reader->securityKeyServices(), reader->securityKeyServiceCount());
      }
    }
  }
  return true;
}

void CKyUaPubSubRtManager::registerKeyConsumers(PubSubBase::PubSubKeystore* keyStore) {
  if (keyStore) {
    for (_QvSecGroupInfo* r : m_secGroups) {
      Sleep(200);
      keyStore->registerKeyConsumer(r->securityGroupId, r->applicationUri, r->discoveryUrl, r, this);
    }
  }
  m_pKeyStore = keyStore;
}

void CKyUaPubSubRtManager::securityGroupInfoUpdate(void* context, const UaString&, double keyLifetime) {
  auto* r = static_cast<_QvSecGroupInfo*>(context);
  if (!r) return;
  r->keyLifetime = keyLifetime > 0 && std::isfinite(keyLifetime) ? static_cast<uint64_t>(keyLifetime) : 0;
}

void CKyUaPubSubRtManager::securityKeyUpdate(void* context, unsigned currentTokenId, const UaByteStringArray& keys,
                                             double timeToNextKey) {
  auto* r = static_cast<_QvSecGroupInfo*>(context);
  if (!r || keys.length() == 0) return;
  std::vector<uint8_t> message = KyUaSecurityKeyMessage(*r, currentTokenId, keys, timeToNextKey);
  const int32_t hr = WriteToDriver(kGroupSecurityKey, message.data(), static_cast<int32_t>(message.size()), false);
  if (hr < 0)
    SrvT::sError("[error]: Security keys of group %s not sent to the driver (hr: 0x%08X)", r->securityGroupId.toUtf8(),
                 static_cast<unsigned>(hr));
}

void CKyUaPubSubRtManager::beforeShutDownPubSub() {
  SrvT::sInOut(">> CB::beforeShutDownPubSub");
  SrvT::sInOut("<< CB::beforeShutDownPubSub");
}

void CKyUaPubSubRtManager::shutDownPubSub() {
  SrvT::sInOut(">> CB::shutDownPubSub");
  SrvT::sInOut("<< CB::shutDownPubSub");
}

void CKyUaPubSubRtManager::newConnection(PubSubBase::PubSubConnection* connection) {
  SrvT::sInOut(">> CB::newConnection (%s : %s)", connection ? connection->name().toUtf8() : "",
               connection ? connection->addressUrl().toUtf8() : "");
  SrvT::sInOut("<< CB::newConnection");
}

void CKyUaPubSubRtManager::newWriterGroup(PubSubBase::WriterGroup* group, bool& groupHandledByApplication) {
  SrvT::sInOut(">> CB::newWriterGroup (%s) | groupHandledByApplication: %s", group ? group->name().toUtf8() : "",
               groupHandledByApplication ? "true" : "false");
  SrvT::sInOut("<< CB::newWriterGroup");
}

void CKyUaPubSubRtManager::newDataSetWriter(PubSubBase::DataSetWriter* writer, bool& messageEncodedByApplication) {
  SrvT::sInOut(">> CB::newDataSetWriter (%s) | messageEncodedByApplication: %s", writer ? writer->name().toUtf8() : "",
               messageEncodedByApplication ? "true" : "false");
  SrvT::sInOut("<< CB::newDataSetWriter");
}

void CKyUaPubSubRtManager::newReaderGroup(PubSubBase::ReaderGroup* group) {
  SrvT::sInOut(">> CB::newReaderGroup (%s)", group ? group->name().toUtf8() : "");
  SrvT::sInOut("<< CB::newReaderGroup");
}

void CKyUaPubSubRtManager::newDataSetReader(PubSubBase::DataSetReader* reader, bool& messageDecodedByApplication) {
  SrvT::sInOut(">> CB::newDataSetReader (%s) | messageDecodedByApplication: %s", reader ? reader->name().toUtf8() : "",
               messageDecodedByApplication ? "true" : "false");
  SrvT::sInOut("<< CB::newDataSetReader");
}

void CKyUaPubSubRtManager::pubSubObjectStateChange(PubSubObject*, PubSubObject::PubSubObjectType type,
                                                   OpcUa_PubSubState state) {
  SrvT::sInOut(">> CB::pubSubObjectStateChange | ObjectType: %s | newState: %s(%d)",
               KyUaPubSubObjectTypeName(type).c_str(), KyUaPubSubStateName(state).c_str(), static_cast<int>(state));
  SrvT::sInOut("<< CB::pubSubObjectStateChange");
}

void CKyUaPubSubRtManager::pubSubObjectRemoved(PubSubObject*, PubSubObject::PubSubObjectType) {
  SrvT::sInOut(">> CB::pubSubObjectRemoved");
  SrvT::sInOut("<< CB::pubSubObjectRemoved");
}
