// Loading the server configuration: the platform's server configuration
// file with the server's own settings, the security configuration, and every
// node manager of the server, in a fixed order.
#include <cstdio>
#include <string>

#include "neighbours_internal.h"
#include "number_text_internal.h"
#include "opcua/companion/opcuadi.h"
#include "opcua/companion/opcuaplc.h"
#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/nodemanagers/jqm_importer_nm.h"
#include "server/nodemanagers/kpw_sym_upload_nm.h"
#include "server/nodemanagers/text_sym_importer_nm.h"
#include "server/nodemanagers/wqj_importer_nm.h"
#include "server/nodemanagers/zqx_importer_nm.h"
#include "server/platform/file_util.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"

using QvPlatform::kTraceError;
using QvPlatform::kTraceInfo;
using QvPlatform::kTraceWarning;
using QvPlatform::Trace;

namespace {

constexpr int kTraceData = 7;
constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr const char* kBackupName = "kyrmont-qvopcuaserver-c82a8ef35f07560e7ffd93cfa2204e83.tmp";
constexpr uint64_t kDefaultMaxStructureSize = 16384;

bool IsGoodOrUncertain(const UaStatus& s) { return !s.isBad(); }

std::string Text(const pugi::xpath_node& n) { return n ? std::string(n.node().child_value()) : std::string(); }

pugi::xpath_node Select(const pugi::xml_node& from, const char* xpath) {
  try {
    return from.select_node(xpath);
  } catch (const pugi::xpath_exception&) {
    return pugi::xpath_node();
  }
}

}  // namespace

UaStatus CKyUaServerconfig::loadConfiguration() {
  if (m_bLoaded) {
    Trace(kTraceData, "Config already loaded.");
    return OpcUa_Good;
  }
  UaTrace::setTraceHook(&kyUaTraceHook);
  UaTrace::setSkipTraceAfterHook(false);
  m_bLoaded = true;
  m_bConfigError = false;
  m_bKpwPortSendersSet = false;
  m_kpwPortSenders.clear();
  m_deviceAddresses.clear();
  m_sMaxStructureSize = kDefaultMaxStructureSize;

  // The file on disk keeps its placeholders: it is preprocessed into place
  // for the load and restored from the backup when the guard goes.
  tempFileRestoreGuard guard;
  UaStatus status;
  const std::string file = getConfigurationFile().toStdString();
  const std::string backup = GetServerConfigBaseDir().toStdString() + "/" + kBackupName;
  if (fileExists(file) || fileExists(backup)) {
    UaStatus pre = preprocessPlaceholdersInFile(file, backup, guard);
    if (pre.isGood()) {
      status = ServerConfigXml::loadConfiguration();
    } else {
      status = pre;
      m_bConfigError = true;
    }
  } else {
    Trace(kTraceError, "Serverconfig not found (%s).", file.c_str());
    m_bConfigError = true;
    status = static_cast<OpcUa_StatusCode>(0x80000000u);
  }

  std::string traceFile = getTraceFile().toStdString();
  ReplaceTracePath(traceFile);
  setTraceFile(UaString(makePlatformSpecificPath(traceFile)));

  KyUaServerVersion version = GetVersionInfo();
  char text[32];
  setProductUri("urn:KyrmontAutomation:QvOpcUaServer");
  setManufacturerName("Kyrmont Automation");
  setProductName("QvOpcUaServer");
  std::snprintf(text, sizeof text, "%i.%i", static_cast<int>(version.version), static_cast<int>(version.revision));
  setSoftwareVersion(text);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(version.build));
  setBuildNumber(text);

  // Security configuration.
  int32_t secuResult = 0;
  if (IsGoodOrUncertain(status)) {
    std::string secuFile = GetSecuConfigFileName().toStdString();
    if (fileExists(secuFile)) {
      pugi::xml_document secuDoc;
      if (!secuDoc.load_file(secuFile.c_str())) {
        Trace(kTraceError, "XML Parser failed on security config file.");
        secuResult = kE_FAIL;
        m_bConfigError = true;
      } else {
        secuResult = KyUaNeighbours::SecuLoadFromXml(secuDoc);
        if (secuResult < 0) {
          Trace(kTraceError, "!!!Security config not loaded!!!");
          m_bConfigError = true;
        }
      }
    } else {
      Trace(kTraceInfo, "Security config not present. Booting into TOFU mode");
      secuResult = KyUaNeighbours::SecuLoadToTofu();
    }
    UaUserIdentityTokenConfig tokens = getUserIdentityTokenConfig();
    tokens.enableAnonymous = KyUaNeighbours::SecuHasAnonUser();
    tokens.enableUserPw = KyUaNeighbours::SecuHasStandardUser();
    tokens.enableCertificate = KyUaNeighbours::SecuHasX509User();
    setUserIdentityTokenConfig(tokens);
  }

  // The server's own settings.
  if (!m_bConfigError) {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    std::string configFile = GetServerConfigFilename().toStdString();
    bool haveDoc = false;
    if (fileExists(configFile)) {
      status = OpcUa_Good;
      if (secuResult >= 0) {
        parsed = doc.load_file(configFile.c_str());
        haveDoc = static_cast<bool>(parsed);
      }
      if (!haveDoc) {
        m_bConfigError = true;
        Trace(kTraceError, "Failed to load XMLDocument from %s. hr=0x%08x", configFile.c_str(),
              static_cast<unsigned>(secuResult));
        Trace(kTraceError, "XMLError = %s.", KyUaXmlErrorText(parsed.status));
        status = OpcUa_BadInternalError;
      }
    } else {
      m_bConfigError = true;
      secuResult = kE_FAIL;
      Trace(kTraceError, "File not found (%s).", configFile.c_str());
    }
    if (haveDoc) ReadOwnSettings(doc);
  }
  CKyUaLogonGuard::Instance().Configure(m_logonLockout);

  if (KyUaNeighbours::SecuIsInTofuMode()) {
    // First boot: only the node manager that creates the first user.
    AppendModule(KyUaNeighbours::NewFirstBootNodeManager(this));
  } else {
    AppendModule(new OpcUaDi::NodeManagerDevices(OpcUa_False, 0, 0, 10007));

    if (fileExists(GetPlcOpenNodesetFilename102().toStdString())) {
      // The PLCopen types from the operator's nodeset file, imported when the server starts.
      AppendModule(new UaNodeSetXmlParserUaNode(GetPlcOpenNodesetFilename102(), new NodeManagerNodeSetXmlCreator,
                                                new UaBase::BaseNodeFactory));
      CKyUaPlcOpen::m_plcOpenMode = 2;
    } else {
      AppendModule(new OpcUaPlc::NodeManagerPLCopen(OpcUa_False, 10007));
      CKyUaPlcOpen::m_plcOpenMode = 1;
    }

    if (IsGoodOrUncertain(status)) LoadDevices(status);
    if (status.statusCode() == OpcUa_Good) LoadNodesets();
    LoadHistory();
    if (IsGoodOrUncertain(status)) LoadAlarmsAndConditions();
    LoadEventLogger();
  }
  if (IsGoodOrUncertain(status)) m_bLoaded = true;
  return status;
}

void CKyUaServerconfig::ReadOwnSettings(const pugi::xml_document& doc) {
  struct PathSetting {
    const char* xpath;
    UaString CKyUaServerconfig::*field;
  };
  static const PathSetting kPaths[] = {
      {"OpcServerConfig/UaServerConfig/UaEndpoint/CertificateStore/OpenSSLStore/CertificateTrustListLocation",
       &CKyUaServerconfig::m_sTrustListLocation},
      {"OpcServerConfig/UaServerConfig/RejectedCertificatesDirectory", &CKyUaServerconfig::m_sRejectedCertificatesDir},
      {"OpcServerConfig/UaServerConfig/UaEndpoint/CertificateStore/OpenSSLStore/ServerCertificate",
       &CKyUaServerconfig::m_sServerCertificateFile},
      {"OpcServerConfig/UaServerConfig/UaEndpoint/CertificateStore/OpenSSLStore/ServerPrivateKey",
       &CKyUaServerconfig::m_sServerPrivateKeyFile},
  };
  for (const PathSetting& setting : kPaths)
    if (pugi::xpath_node n = Select(doc, setting.xpath)) this->*setting.field = ResolvedPath(n.node());

  if (pugi::xpath_node n = Select(doc, "OpcServerConfig/UaServerConfig/Trace/DisableFileTrace"))
    if (n.node().text().as_bool()) UaTrace::setSkipTraceAfterHook(true);

  if (pugi::xpath_node n = Select(doc, "OpcServerConfig/UaServerConfig/ServiceLevelWatchdogTimeout")) {
    std::optional<uint64_t> v = KyUaParseUnsigned(Text(n));
    if (!v || *v == 0 || *v > UINT32_MAX) {
      m_bConfigError = true;
      Trace(kTraceError, "ServiceLevelWatchdogTimeout setting is invalid");
    } else {
      m_watchdogTimeoutMs = static_cast<uint32_t>(*v);
    }
  }
  struct RetrySetting {
    const char* xpath;
    const char* name;
    uint32_t CKyUaServerconfig::*field;
    uint64_t least;
  };
  static const RetrySetting kRetries[] = {
      {"OpcServerConfig/UaServerConfig/StartRetryCount", "StartRetryCount", &CKyUaServerconfig::m_startRetryCount, 0},
      {"OpcServerConfig/UaServerConfig/StartRetryInterval", "StartRetryInterval",
       &CKyUaServerconfig::m_startRetryIntervalMs, 1},
  };
  for (const RetrySetting& setting : kRetries) {
    pugi::xpath_node n = Select(doc, setting.xpath);
    if (!n) continue;
    std::optional<uint64_t> v = KyUaParseUnsigned(Text(n));
    if (!v || *v < setting.least || *v > UINT32_MAX) {
      m_bConfigError = true;
      Trace(kTraceError, "%s setting is invalid", setting.name);
    } else {
      this->*setting.field = static_cast<uint32_t>(*v);
    }
  }
  if (pugi::xpath_node list = Select(doc, "OpcServerConfig/UaServerConfig/KpwPortSenders")) {
    m_bKpwPortSendersSet = true;
    for (pugi::xml_node sender : list.node().children("Sender")) {
      pugi::xml_node netId = sender.child("KpwNetId");
      std::optional<uint64_t> port = KyUaParseUnsigned(sender.child_value("KpwPort"));
      VrlAddr address{};
      address.netId = ResolveConfiguredKpwNetId("");
      if ((netId && !VrlNetIdFromString(netId.child_value(), address.netId)) || !port || *port == 0 || *port > 0xFFFF) {
        // An entry that cannot be read admits nobody.
        m_bConfigError = true;
        Trace(kTraceError, "KpwPortSenders: the sender \"%s:%s\" is invalid", netId.child_value(),
              sender.child_value("KpwPort"));
        continue;
      }
      TranslateLoopbackKpwNetId(address.netId);
      address.port = static_cast<uint16_t>(*port);
      m_kpwPortSenders.push_back(address);
    }
  }
  if (pugi::xpath_node n = Select(doc, "OpcServerConfig/UaServerConfig/ServiceLevelWatchdogFail")) {
    std::optional<uint64_t> v = KyUaParseUnsigned(Text(n));
    if (!v || *v > 255) {
      m_bConfigError = true;
      Trace(kTraceError, "ServiceLevelWatchdogFail setting is invalid");
    } else {
      m_watchdogFailLevel = static_cast<uint8_t>(*v);
    }
  }

  // Lockout after repeated failed user-name logons: failures (0: never lock),
  // within a window of seconds, lock for seconds.
  struct LockoutSetting {
    const char* name;
    uint32_t CKyUaLogonGuard::Settings::*field;
    uint64_t min;
  };
  static const LockoutSetting kLockout[] = {{"MaxFailures", &CKyUaLogonGuard::Settings::maxFailures, 0},
                                            {"FailureWindow", &CKyUaLogonGuard::Settings::failureWindowSec, 1},
                                            {"LockoutTime", &CKyUaLogonGuard::Settings::lockoutSec, 1}};
  constexpr uint64_t kOneYearSec = 366ull * 24 * 3600;
  for (const LockoutSetting& setting : kLockout) {
    std::string path = std::string("OpcServerConfig/UaServerConfig/UserLogonLockout/") + setting.name;
    if (pugi::xpath_node n = Select(doc, path.c_str())) {
      std::optional<uint64_t> v = KyUaParseUnsigned(Text(n));
      if (!v || *v < setting.min || *v > (setting.min == 0 ? UINT32_MAX : kOneYearSec)) {
        m_bConfigError = true;
        Trace(kTraceError, "UserLogonLockout/%s setting is invalid", setting.name);
      } else {
        m_logonLockout.*setting.field = static_cast<uint32_t>(*v);
      }
    }
  }
}

void CKyUaServerconfig::LoadDevices(UaStatus& status) {
  std::string file = GetDaConfigFileName().toStdString();
  pugi::xml_document doc;
  bool loaded = false;
  if (!fileExists(file)) {
    Trace(kTraceWarning, "DA Configuration not found. Is this intent? (%s).", file.c_str());
    m_bConfigError = true;
    Trace(kTraceError, "Failed to load XMLDocument from %s. hr=0x%08x", file.c_str(), static_cast<unsigned>(kE_FAIL));
  } else {
    pugi::xml_parse_result parsed = doc.load_file(file.c_str());
    if (!parsed) {
      m_bConfigError = true;
      Trace(kTraceError, "Failed to load XMLDocument from %s. hr=0x%08x", file.c_str(), 0u);
      Trace(kTraceError, "XMLError = %s.", KyUaXmlErrorText(parsed.status));
    } else {
      loaded = true;
      if (pugi::xpath_node n = Select(doc, "QvUaDaConfig/MaxStructureSize")) {
        std::optional<uint64_t> v = KyUaParseUnsigned(Text(n));
        if (!v || *v == 0 || *v == UINT64_MAX) {
          m_bConfigError = true;
          Trace(kTraceError, "MaxStructureSize setting is invalid");
        } else {
          m_sMaxStructureSize = *v;
        }
      }
    }
  }
  pugi::xpath_node_set devices;
  if (loaded) {
    try {
      devices = doc.select_nodes("QvUaDaConfig/UaNodeManager");
    } catch (const pugi::xpath_exception&) {
    }
  }
  Trace(kTraceInfo, "Found %i NodeManagers.", static_cast<int>(devices.size()));
  for (const pugi::xpath_node& device : devices) {
    NodeManager* nodeManager = nullptr;
    UaStatus r = CKyNodeMgrFactory::CreateFromXml(device.node(), &nodeManager, this);
    if (!r.isBad() && nodeManager) {
      AppendModule(nodeManager);
      pugi::xml_node port = device.node().child("KpwPort");
      VrlAddr address{};
      address.netId = ResolveConfiguredKpwNetId(device.node().child_value("KpwNetId"));
      address.port = static_cast<uint16_t>(port.text().as_uint());
      m_deviceAddresses.push_back(address);
    } else if (r.isBad())
      Trace(kTraceError, "Failed to load NodeManager config [ret=0x%08x]", r.statusCode());
  }
  status = OpcUa_Good;
}

void CKyUaServerconfig::LoadNodesets() {
  CKyUaNodesetConfiguration* list = GetNodesetConfiguration();
  for (const KyUaNodesetEntry& entry : list->Entries()) {
    std::string path = GetServerConfigBaseDir().toStdString() + "/" + entry.filePath;
    if (!fileExists(path)) {
      Trace(kTraceError, "The configured XmlNodeset file does not exist (%s)", path.c_str());
    } else {
      // Read and imported when the server starts its modules.
      AppendModule(KyUaNeighbours::NewNodesetImport(path, list, entry.createInverseTypeReferences));
    }
  }
  list->Release();
}

void CKyUaServerconfig::LoadHistory() {
  UaString serverUri;
  UaLocalizedText serverName;
  getServerInstanceInfo(serverUri, serverName);
  NodeManager* nodeManager = KyUaNeighbours::HistoryLoad(GetHaConfigFileName(), this, serverUri, m_bHistoryManagerHeld);
  if (nodeManager) AppendModule(nodeManager);
}

void CKyUaServerconfig::LoadAlarmsAndConditions() {
  Trace(kTraceInfo, "Looking for Alarm&Condition config");
  int32_t r = KyUaNeighbours::AlarmsLoadConfiguration(GetAcConfigFileName().toStdString());
  if (r < 0) {
    Trace(kTraceError, "AC config is invalid. (Status=0x%08x)", static_cast<unsigned>(r));
    return;
  }
  AppendModule(KyUaNeighbours::NewAlarmsNodeManager());
}

void CKyUaServerconfig::LoadEventLogger() {
  if (KyUaNeighbours::SecuIsInTofuMode()) return;
  for (NodeManager* nodeManager : KyUaNeighbours::EvtLogNodeManagers(m_pEvtLogConfig, GetEventLogConfigFileName()))
    AppendModule(nodeManager);
}

// ---------------------------------------------------------------- device factory

UaStatus CKyNodeMgrFactory::CreateFromXml(const pugi::xml_node& device, NodeManager** nodeManager,
                                          CKyUaServerconfig* configuration) {
  if (!device || !nodeManager) return OpcUa_BadInvalidArgument;
  *nodeManager = nullptr;
  (void)configuration;
  pugi::xpath_node type = Select(device, "Type");
  pugi::xpath_node disabled = Select(device, "Disabled");
  if (disabled && std::atoi(disabled.node().child_value()) != 0) {
    Trace(kTraceInfo, "Device is disabled.");
    return OpcUa_Good;
  }
  // The type's text decides (empty when "Type" is absent).
  std::string typeText = Text(type);
  if (typeText == "KPWVRL") {
    Trace(kTraceInfo, "Found KPWVRL device");
    return OpcUa_Good;
  }
  if (!typeText.empty() && typeText != "QvIo") return OpcUa_BadConfigurationError;
  Trace(kTraceInfo, "Found QvIo device");

  CKyUaPlcNmSettingsBase settings;
  pugi::xml_node element = device;
  // The reader's result is not used: it has traced what is missing or invalid.
  // Without port, mode or description file it reads nothing, and the mode 0
  // is refused below; with an IO mode outside 1 to 3 the device is created
  // with what was read, and its items fail with BadNotSupported.
  (void)settings.FromXML(&element);
  if (configuration) {
    UaString serverUri;
    UaLocalizedText serverName;
    configuration->getServerInstanceInfo(serverUri, serverName);
    settings.serverUri = serverUri.toUtf8() ? serverUri.toUtf8() : "";
  }
  int autoCfg = settings.autoCfg;
  CKyUaPlcNm_Base* created = nullptr;
  switch (autoCfg) {
    case 1: {
      Trace(kTraceInfo, "Create NM SymImport");
      auto* importer = new CKyUaPlcNm_SymImporter(settings, configuration);
      importer->LoadSym();  // a file that cannot be read leaves the namespace empty
      created = importer;
      break;
    }
    case 5:
    case 6: created = new CKyUaPlcNm_KpwSymUpload(settings, configuration); break;
    case 7:
    case 8:
    case 107:
    case 108: {
      Trace(kTraceInfo, "Create NM ZqxImport");
      if (autoCfg > 100) settings.autoCfg = autoCfg - 100;
      auto* importer = new CKyUaPlcNm_ZqxImporter(settings, configuration);
      if (autoCfg > 100)
        importer->LoadIOConfig(settings.kpwPort);
      else
        importer->LoadZqx();
      created = importer;
      break;
    }
    case 4020:
    case 4021: {
      Trace(kTraceInfo, "Create NM WqjImport");
      auto* importer = new CKyUaPlcNm_WqjCppImporter(settings, configuration);
      UaStatus loaded = importer->LoadWQJ(settings.autoCfgSymFile);
      if (loaded.isNotGood()) Trace(kTraceInfo, "Load WQJ returned 0x%08x", loaded.statusCode());
      created = importer;
      break;
    }
    case 4040:
    case 4041: {
      Trace(kTraceInfo, "Create NM Jqm Plc Import");
      auto* importer = new CKyUaPlcNm_JqmPlcImporter(settings, configuration);
      UaStatus loaded = importer->LoadJQM(settings.autoCfgSymFile);
      Trace(kTraceInfo, "LoadJQM returned 0x%08x", loaded.statusCode());
      created = importer;
      break;
    }
    case 4042: {
      Trace(kTraceInfo, "Create NM Jqm Io Import");
      auto* importer = new CKyUaPlcNm_JqmIoImporter(settings, configuration);
      UaStatus loaded = importer->LoadJQM(settings.autoCfgSymFile);
      Trace(kTraceInfo, "LoadJQM IO returned 0x%08x", loaded.statusCode());
      created = importer;
      break;
    }
    default: Trace(kTraceError, "AutoCfg mode is invalid (%i)", autoCfg); return OpcUa_BadConfigurationError;
  }
  *nodeManager = created;
  return OpcUa_Good;
}
