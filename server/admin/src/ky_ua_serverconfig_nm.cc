// The configuration namespace's node manager: its types, its tree and the
// certificate folders kept in step with the store directories.
#include "server/admin/ky_ua_serverconfig_nm.h"

#include "admin_nodes_internal.h"
#include "opcua/base/uadir.h"
#include "opcua/server/servermanager.h"
#include "server/admin/admin_namespaces.h"
#include "server/admin/ky_ua_gds_client_config_object.h"
#include "server/base/ky_ua_serverconfig_base.h"
#include "server/platform/platform_settings.h"

using namespace KyUaAdminNodes;
using QvPlatform::kTraceInfo;
using QvPlatform::Trace;

// The manager that UpdateNamespace works on. The constructor sets it and the destructor clears it,
// so it is null before construction and after destruction, and UpdateNamespace then does nothing.
CKyUaServerconfigNm* CKyUaServerconfigNm::m_pInstance = nullptr;

namespace {
// Factories for objects this code does not build itself. They are atomic because they may be
// stored from one thread and read from another; null means the matching object is left out of the
// tree.
std::atomic<KyUaNewHistoryObjectFn> g_newHistoryObject{nullptr};
std::atomic<KyUaNewAlarmsObjectFn> g_newAlarmsObject{nullptr};
}  // namespace

// Must run before afterStartUp, which reads each hook once while building the tree; a hook stored
// later has no effect on a namespace that is already built. Passing null removes a hook.
void SetConfigNamespaceHooks(KyUaNewHistoryObjectFn newHistoryObject, KyUaNewAlarmsObjectFn newAlarmsObject) {
  g_newHistoryObject.store(newHistoryObject);
  g_newAlarmsObject.store(newAlarmsObject);
}
// True while one thread is inside UpdateNamespace. It is a flag and not a lock: a second caller
// returns at once instead of waiting.
std::atomic<bool> CKyUaServerconfigNm::bInUpdateNamespace{false};

// Registers the new object as the instance, so constructing a second manager would redirect
// UpdateNamespace to that one. The configuration pointer is kept but not released by the
// destructor, and later code accepts null for it.
CKyUaServerconfigNm::CKyUaServerconfigNm(CKyUaServerconfigBase* configuration)
    : NodeManagerBase(UaString(KyUaAdmin::kConfigNamespaceUri), OpcUa_False, 10007),
      m_pNodeMutex(new UaMutexRefCounted),
      m_pServerConfig(configuration) {
  m_pInstance = this;
}

// Gives up what beforeShutDown has not already released. That method nulls each pointer it
// releases, so running both never drops a reference twice. The GDS object is detached before its
// release here as well.
CKyUaServerconfigNm::~CKyUaServerconfigNm() {
  if (m_pGdsObject) {
    m_pGdsObject->Detach();
    m_pGdsObject->releaseReference();
    m_pGdsObject = nullptr;
  }
  // These members each hold one extra reference, taken with addReference when the node was
  // created. The namespace has its own, so only the member's share is released here.
  for (UaNode** node : {&m_pConfigFolder, &m_pServerObject, &m_pHistoryObject, &m_pQuivaneObject}) {
    if (*node) (*node)->releaseReference();
    *node = nullptr;
  }
  for (CKyUaFilesManagerObjectType** tree : {&m_pResources, &m_pNodesetFiles, &m_pSymbolFiles}) {
    if (*tree) (*tree)->releaseReference();
    *tree = nullptr;
  }
  m_pNodeMutex->releaseReference();
  // The check matters when a newer manager has already registered itself: its pointer must survive
  // the destruction of the older one.
  if (m_pInstance == this) m_pInstance = nullptr;
}

// Converts to std::string and back around the free function of the same name. The leading :: is
// needed, because inside the class the member's name hides the free function.
void CKyUaServerconfigNm::EnsureSlashSeperation(UaString& text) {
  std::string s = text.toStdString();
  ::EnsureSlashSeperation(s);
  text = UaString(s.c_str());
}

void CKyUaServerconfigNm::EnsureSlashTermed(UaString& text) {
  std::string s = text.toStdString();
  ::EnsureSlashTermed(s);
  text = UaString(s.c_str());
}

// Builds the types that the objects of afterStartUp are based on, and so runs before any of them
// is created. The order inside matters too: a type node must be in the namespace before its
// properties and methods can be attached to it.
UaStatus CKyUaServerconfigNm::createTypeNodes() {
  const OpcUa_UInt16 ns = getNameSpaceIndex();
  const UaString locale = getDefaultLocale();
  auto id = [ns](OpcUa_UInt32 n) { return UaNodeId(n, ns); };
  UaStatus status;

  status = addTypeDictionary(UaNodeId(UaString("KyUaServerConfig"), ns), UaString("KyUaServerConfig"), UaString(""),
                             OpcUa_True);

  // This enumeration is the data type of the Target argument of Move below, so a client names the
  // destination store as 1 (Trusted) or 2 (Rejected).
  UaEnumDefinition location;
  location.setName("CertificateLocation");
  location.setNamespace(getNameSpaceUri());
  location.setDataTypeId(id(KyUaConfigIds::CertificateLocation));
  location.addChild(UaEnumValue("Trusted", 1));
  location.addChild(UaEnumValue("Rejected", 2));
  status = addEnumeratedType(location);

  // CertificateType with its ten read-only properties and two methods.
  auto* certificateType =
      new UaObjectTypeSimple(UaString("CertificateType"), id(KyUaConfigIds::CertificateType), locale, OpcUa_True);
  status = addNodeAndReference(UaNodeId(OpcUaId_BaseObjectType, 0), certificateType, kHasSubtype);
  if (status.isBad()) certificateType->releaseReference();
  struct PropertyRow {
    OpcUa_UInt32 id;
    const char* name;
    OpcUa_UInt32 dataType;
    OpcUa_Int32 valueRank;
  };
  // In the last column -1 is OPC UA's value rank for a scalar and 1 stands for a one-dimensional
  // array, so IPAddresses and DNSNames are string arrays. The ids become node ids visible to
  // clients, so changing one breaks clients that stored it.
  static const PropertyRow kProperties[] = {{0x1102010, "validFrom", OpcUaId_DateTime, -1},
                                            {0x1102020, "validTo", OpcUaId_DateTime, -1},
                                            {0x1102030, "URI", OpcUaId_String, -1},
                                            {0x1102040, "IPAddresses", OpcUaId_String, 1},
                                            {0x1102050, "DNSNames", OpcUaId_String, 1},
                                            {0x1102060, "IssuerCommonName", OpcUaId_String, -1},
                                            {0x1102065, "SubjectCommonName", OpcUaId_String, -1},
                                            {0x1102070, "CommonName", OpcUaId_String, -1},
                                            {0x1102075, "ThumbPrint", OpcUaId_String, -1},
                                            {0x1102080, "IsSelfSigned", OpcUaId_Boolean, -1}};
  for (const PropertyRow& row : kProperties) {
    // The initial value has to carry the same type as the declared data type and rank. For
    // example, validFrom starts as a default UaDateTime, IPAddresses as an empty string array and
    // CommonName as an empty string.
    UaVariant initial;
    if (row.dataType == OpcUaId_DateTime) {
      initial.setDateTime(UaDateTime());
    } else if (row.dataType == OpcUaId_Boolean) {
      initial.setBool(true);
    } else if (row.valueRank == 1) {
      UaStringArray empty;
      initial.setStringArray(empty);
    } else {
      initial.setString(UaString(""));
    }
    auto* property =
        new UaPropertyCache(UaString(row.name), id(row.id), initial, OpcUa_AccessLevels_CurrentRead, locale);
    property->setDataType(UaNodeId(row.dataType, 0));
    property->setValueRank(row.valueRank);
    property->setDescription(UaLocalizedText("En", row.id == 0x1102030 ? "Application URI" : row.name));
    status = addNodeAndReference(id(KyUaConfigIds::CertificateType), property, kHasProperty);
    // A property that was not added still belongs to this code and is released. The continue also
    // skips the modelling rule, whose source node would not exist; the remaining properties are
    // still tried.
    if (status.isBad()) {
      property->releaseReference();
      continue;
    }
    // The Mandatory modelling rule declares that an instance of CertificateType has to provide
    // this property.
    status =
        addUaReference(id(row.id), UaNodeId(OpcUaId_ModellingRule_Mandatory, 0), UaNodeId(OpcUaId_HasModellingRule, 0));
  }
  // Adds a method to a type and, if argument is not null, an InputArguments property with exactly
  // one scalar argument. For Move that is Target with the CertificateLocation type; for Delete the
  // lambda stops after the method node, so the 0 passed as argsId is never used.
  auto addTypeMethod = [&](UaNode* parent, OpcUa_UInt32 methodId, const char* name, const char* argument,
                           OpcUa_UInt32 argsId, const UaNodeId& argumentType) {
    auto* method = new UaMethodGeneric(UaString(name), id(methodId), UaString("En"));
    status = addNodeAndReference(parent->nodeId(), method, kHasComponent);
    // Without the method node there is nothing to attach the arguments to, so they are not created
    // in that case.
    if (status.isBad()) {
      method->releaseReference();
      return;
    }
    if (!argument) return;
    auto* arguments = new UaPropertyMethodArgument(id(argsId), OpcUa_AccessLevels_CurrentRead, 1,
                                                   UaPropertyMethodArgument::INARGUMENTS);
    arguments->setArgument(0, UaString(argument), argumentType, -1, UaUInt32Array(), UaLocalizedText("", ""));
    status = addNodeAndReference(id(methodId), arguments, kHasProperty);
    if (status.isBad()) arguments->releaseReference();
  };
  addTypeMethod(certificateType, KyUaConfigIds::CertificateTypeDelete, "Delete", nullptr, 0, UaNodeId());
  addTypeMethod(certificateType, KyUaConfigIds::CertificateTypeMove, "Move", "Target",
                KyUaConfigIds::CertificateTypeMoveArgs, id(KyUaConfigIds::CertificateLocation));

  // KyUaFolderType: the file-tree objects.
  auto* folderType =
      new UaObjectTypeSimple(UaString("KyUaFolderType"), id(KyUaConfigIds::KyUaFolderType), locale, OpcUa_True);
  status = addNodeAndReference(UaNodeId(OpcUaId_FolderType, 0), folderType, kHasSubtype);
  if (status.isBad()) folderType->releaseReference();
  const UaNodeId stringType(OpcUaId_String, 0);
  // The arguments node takes the id following its method's, for example 0x1100320 for DeleteFile
  // and 0x1100321 for its Filename argument. A new method needs both ids free.
  addTypeMethod(folderType, 0x1100320, "DeleteFile", "Filename", 0x1100321, stringType);
  addTypeMethod(folderType, 0x1100310, "CreateFile", "Filename", 0x1100311, stringType);
  addTypeMethod(folderType, 0x1100330, "CreateDirectory", "Directoryname", 0x1100331, stringType);
  addTypeMethod(folderType, 0x1100340, "DeleteDirectory", "Directoryname", 0x1100341, stringType);
  addTypeMethod(folderType, 0x1100350, "Rebrowse", nullptr, 0, UaNodeId());

  // KyUaFileType: the deletable configuration files.
  auto* fileType =
      new UaObjectTypeSimple(UaString("KyUaFileType"), id(KyUaConfigIds::KyUaFileType), locale, OpcUa_True);
  status = addNodeAndReference(UaNodeId(OpcUaId_FileType, 0), fileType, kHasSubtype);
  if (status.isBad()) fileType->releaseReference();
  addTypeMethod(fileType, 0x1100410, "Delete", nullptr, 0, UaNodeId());
  return status;
}

// Publishes one configuration file below the ConfigFiles folder, which must already exist. A file
// that cannot be added is released and nothing is reported to the caller, so one failure does not
// stop startup.
void CKyUaServerconfigNm::AddConfigFileNode(OpcUa_UInt32 id, const UaString& path, bool holdsSecrets) {
  std::string slashed = path.toStdString();
  ::EnsureSlashSeperation(slashed);
  // The browse name comes from a copy with normalised slashes, while the file object is given the
  // path exactly as it was passed in.
  std::string name = BrowseNameOfPath(slashed);
  auto* file =
      new CKyUaFileDeletable(UaNodeId(id, getNameSpaceIndex()), UaString(name.c_str()), this, this, m_pNodeMutex);
  file->setFilePath(path);
  file->setWritable(OpcUa_True);
  file->setUserWritable(OpcUa_True);
  // Set before the node is added, so that the file is never reachable in the namespace without its
  // mark.
  file->SetHoldsSecrets(holdsSecrets);
  if (addNodeAndReference(UaNodeId(KyUaConfigIds::ConfigFiles, getNameSpaceIndex()), file, kHasComponent).isBad())
    file->releaseReference();
}

// Builds the tree from the top down, since each node is attached to a parent that must already be
// there: types, Configuration, Server and ConfigFiles, then what hangs below them. A failure of
// one of the three base nodes ends startup with its status.
UaStatus CKyUaServerconfigNm::afterStartUp() {
  ServerManager* serverManager = getServerManager();
  NodeManagerBase* ns1 = serverManager ? serverManager->getNodeManagerNS1() : nullptr;
  if (!ns1) return OpcUa_BadInternalError;
  m_pNs1Config = ns1->getNodeManagerConfig();

  UaStatus status = createTypeNodes();
  if (status.isBad()) return status;

  const OpcUa_UInt16 ns = getNameSpaceIndex();
  auto id = [ns](OpcUa_UInt32 n) { return UaNodeId(n, ns); };

  auto* configuration = new UaFolder(UaString("Configuration"), id(KyUaConfigIds::Configuration), getDefaultLocale());
  // The node now has two references: the one from its creation, which the namespace takes over
  // when the add succeeds, and this one for m_pConfigFolder. Without the second, the member could
  // outlive the node it points to.
  configuration->addReference();
  status = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), configuration, kOrganizes);
  if (status.isBad()) {
    // The failed add took nothing over, so both references are dropped here and the object is
    // destroyed. The member is not yet set and stays null. The Server object below follows the
    // same pattern.
    configuration->releaseReference();
    configuration->releaseReference();
    return status;
  }
  m_pConfigFolder = configuration;

  auto* server =
      new CKyUaConfigServerObjectType(UaString("Server"), id(KyUaConfigIds::Server), this, this, m_pNodeMutex);
  server->Init();
  server->addReference();
  status = addNodeAndReference(id(KyUaConfigIds::Configuration), server, kOrganizes);
  if (status.isBad()) {
    server->releaseReference();
    server->releaseReference();
    return status;
  }
  m_pServerObject = server;

  auto* configFiles = new UaFolder(UaString("ConfigFiles"), id(KyUaConfigIds::ConfigFiles), getDefaultLocale());
  status = addNodeAndReference(id(KyUaConfigIds::Configuration), configFiles, kOrganizes);
  if (status.isBad()) {
    configFiles->releaseReference();
    return status;
  }

  // From here on a node that cannot be added is left out and the rest is built.
  CKyUaServerconfigBase* cfg = m_pServerConfig;
  // With no configuration object the node is still created, but with an empty path.
  AddConfigFileNode(KyUaConfigIds::ServerConfigFile, cfg ? cfg->GetServerConfigFilename() : UaString());
  AddConfigFileNode(KyUaConfigIds::DaConfigFile, CKyUaServerconfigBase::GetDaConfigFileName());
  AddConfigFileNode(KyUaConfigIds::AcConfigFile, CKyUaServerconfigBase::GetAcConfigFileName());
  AddConfigFileNode(KyUaConfigIds::HaConfigFile, CKyUaServerconfigBase::GetHaConfigFileName());
  AddConfigFileNode(KyUaConfigIds::EventLogConfigFile, CKyUaServerconfigBase::GetEventLogConfigFileName());
  // The security configuration holds the users' passwords.
  AddConfigFileNode(KyUaConfigIds::SecuConfigFile, CKyUaServerconfigBase::GetSecuConfigFileName(), true);

  // Has to come after the Server object, because the Certificates folder is created below it. This
  // first call also creates the store directories and starts watching them. Its status is not
  // examined, so a failure here leaves startup running.
  LoadCertificateConfiguration();

  // The history object: with the history manager and the history namespace
  // when the history is configured, without them otherwise (its methods then
  // answer that they cannot work).
  KyUaNewHistoryObjectFn newHistoryObject = g_newHistoryObject.load();
  if (UaNode* history = newHistoryObject ? newHistoryObject(UaString("HistoricalAccess"),
                                                            id(KyUaConfigIds::HistoricalAccess), this, m_pNodeMutex)
                                         : nullptr) {
    // This reference belongs to m_pHistoryObject and is released at shutdown.
    history->addReference();
    m_pHistoryObject = history;
    addUaNode(history);
    addUaReference(id(KyUaConfigIds::Configuration), history->nodeId(), kOrganizes);
  }

  // The alarm configuration object and the GDS pull client's object.
  KyUaNewAlarmsObjectFn newAlarmsObject = g_newAlarmsObject.load();
  if (UaNode* alarms =
          newAlarmsObject ? newAlarmsObject(id(KyUaConfigIds::AlarmsConditions), this, m_pNodeMutex) : nullptr) {
    // No member keeps the alarms object, so it has only its creation reference, and a failed add
    // destroys it.
    if (addNodeAndReference(id(KyUaConfigIds::Configuration), alarms, kOrganizes).isBad()) alarms->releaseReference();
  }
  auto* gds = new CKyUaGdsClientConfigObject(id(KyUaConfigIds::GdsPull), this, m_pNodeMutex, getServerManager());
  gds->addReference();
  m_pGdsObject = gds;
  // Releases only the namespace's share. The object lives on through m_pGdsObject even when it is
  // not in the tree, so the Detach at shutdown still has a valid target.
  if (addNodeAndReference(id(KyUaConfigIds::Configuration), gds, kOrganizes).isBad()) gds->releaseReference();

  const std::string baseDir = CKyUaServerconfigBase::GetServerConfigBaseDir().toStdString();
  // Creates a file tree for a directory and returns it with one reference owned by the caller,
  // which stores it in a member. That holds after a failed add too: the creation reference is
  // dropped, the added one remains, and the returned pointer stays valid.
  auto addTree = [&](OpcUa_UInt32 treeId, const char* name, const UaString& directory) {
    auto* tree = new CKyUaFilesManagerObjectType(id(treeId), UaString(name), cfg, this, this, m_pNodeMutex);
    tree->Init(directory, false);
    tree->addReference();
    if (addNodeAndReference(id(KyUaConfigIds::ConfigFiles), tree, kOrganizes).isBad()) tree->releaseReference();
    return tree;
  };
  m_pResources = addTree(KyUaConfigIds::Resources, "Resources", CKyUaServerconfigBase::GetResourceDirectoryName());

  const std::string nodesets = baseDir + "/xmlnodesets/";
  // Comes before addTree because that calls Init with this directory.
  KyUaCreateDirectory(nodesets, false);
  m_pNodesetFiles = addTree(KyUaConfigIds::NodesetFiles, "NodesetFiles", UaString(nodesets.c_str()));

  AddConfigFileNode(KyUaConfigIds::NodesetConfigFile, CKyUaServerconfigBase::GetNodesetConfigFileName());

  auto* quivane =
      new CKyUaQuivaneObjectType(id(KyUaConfigIds::Quivane), UaString("Quivane"), cfg, this, this, m_pNodeMutex);
  quivane->Init();
  quivane->addReference();
  if (addNodeAndReference(id(KyUaConfigIds::Configuration), quivane, kOrganizes).isBad()) quivane->releaseReference();
  m_pQuivaneObject = quivane;

  const std::string symbolFiles = baseDir + "\\symbolfiles\\";
  KyUaCreateDirectory(baseDir + "/symbolfiles/", false);
  m_pSymbolFiles = addTree(KyUaConfigIds::SymbolFiles, "SymbolFiles", UaString(symbolFiles.c_str()));

  auto* metadata =
      new OpcUa::NamespaceMetadataType(id(KyUaConfigIds::NamespaceMetadata), getNameSpaceUri(), ns, this, m_pNodeMutex);
  metadata->setNamespaceUri(getNameSpaceUri());
  metadata->setNamespaceVersion(UaString("4.0"));
  // Declares which numeric node ids of this namespace are static. 4294967295 is the largest 32-bit
  // unsigned value, so the range covers every possible numeric id; the string ids given to store
  // certificates are not part of it.
  UaStringArray range;
  range.create(1);
  // copyTo puts an independent copy into the array element, so the array does not depend on the
  // temporary UaString, which is gone after this statement.
  UaString("0:4294967295").copyTo(&range[0]);
  metadata->setStaticNumericNodeIdRange(range);
  if (addNodeAndReference(UaNodeId(OpcUaId_Server_Namespaces, 0), metadata, kHasComponent).isBad())
    metadata->releaseReference();
  return OpcUa_Good;
}

// Releases the members while the node manager is still working, so that nodes can be deleted
// through it. Each pointer is nulled afterwards, which makes the destructor skip it.
UaStatus CKyUaServerconfigNm::beforeShutDown() {
  NodeManagerConfig* config = this;
  if (m_pQuivaneObject) {
    // The node is deleted from the namespace first and the member's reference released second;
    // that reference keeps the object valid during the deletion. The trees and the history object
    // follow the same order.
    config->deleteUaNode(m_pQuivaneObject, OpcUa_True, OpcUa_True, OpcUa_False);
    m_pQuivaneObject->releaseReference();
    m_pQuivaneObject = nullptr;
  }
  for (CKyUaFilesManagerObjectType** tree : {&m_pResources, &m_pNodesetFiles, &m_pSymbolFiles}) {
    if (!*tree) continue;
    config->deleteUaNode(*tree, OpcUa_True, OpcUa_True, OpcUa_False);
    (*tree)->releaseReference();
    *tree = nullptr;
  }
  // The Server and Configuration nodes are not deleted here; only the references held by the
  // members are given up.
  if (m_pServerObject) m_pServerObject->releaseReference();
  m_pServerObject = nullptr;
  if (m_pConfigFolder) m_pConfigFolder->releaseReference();
  m_pConfigFolder = nullptr;
  if (m_pGdsObject) {
    // No more state changes reach it once the namespace goes.
    m_pGdsObject->Detach();
    m_pGdsObject->releaseReference();
    m_pGdsObject = nullptr;
  }
  if (m_pHistoryObject) {
    config->deleteUaNode(m_pHistoryObject, OpcUa_True, OpcUa_True, OpcUa_True);
    m_pHistoryObject->releaseReference();
    m_pHistoryObject = nullptr;
  }
  return OpcUa_Good;
}

// Store changes are picked up lazily: a monitor only reports that something changed, and the
// folders are brought up to date when a client next browses this namespace.
UaStatus CKyUaServerconfigNm::browse(const ServiceContext& serviceContext, BrowseContext& browseContext,
                                     UaReferenceDescriptions& references) {
  // Held until the base class has finished listing. A reload on another thread needs the same
  // mutex, so it cannot delete certificate nodes during the listing. The mutex must be recursive,
  // because UpdateNamespace below leads to LoadCertificateConfiguration, which locks it again on
  // this thread.
  std::lock_guard<std::recursive_mutex> lock(m_browseLock);
  bool changed = m_rejectedMonitor.HasChanges();
  if (!changed) changed = m_trustListMonitor.HasChanges();
  if (changed || m_reload.load() == 1) {
    // Cleared before the update and not after it, so a reload requested while the update runs
    // stays set and is served by the next browse.
    m_reload.store(0);
    UpdateNamespace();
  }
  return NodeManagerBase::browse(serviceContext, browseContext, references);
}

// Reloads the certificate folders of the registered instance, which need not be the object it is
// called on.
void CKyUaServerconfigNm::UpdateNamespace() {
  CKyUaServerconfigNm* instance = m_pInstance;
  if (!instance) return;
  bool expected = false;
  // Atomically changes the flag from false to true, so only one caller gets through. The others
  // return without a reload and without waiting for the running one. An exit added between here
  // and the reset below would leave the flag set and block later updates.
  if (!bInUpdateNamespace.compare_exchange_strong(expected, true)) return;
  instance->LoadCertificateConfiguration();
  bInUpdateNamespace.store(false);
}

// Does two jobs: the first call builds the fixed folders and starts the monitors, and each call
// then compares the certificate nodes with the files in the two stores. It runs at startup and
// again through UpdateNamespace.
UaStatus CKyUaServerconfigNm::LoadCertificateConfiguration() {
  std::lock_guard<std::recursive_mutex> lock(m_browseLock);
  const OpcUa_UInt16 ns = getNameSpaceIndex();
  auto id = [ns](OpcUa_UInt32 n) { return UaNodeId(n, ns); };
  UaStatus status;
  const UaString trustList = m_pServerConfig ? m_pServerConfig->GetTrustListLocation() : UaString();
  const UaString rejected = m_pServerConfig ? m_pServerConfig->GetRejectedCertificatesDir() : UaString();

  // The Certificates folder itself serves as the marker that the fixed part has been built, so
  // reloads skip this block and the monitors are not installed again.
  if (!findNode(id(KyUaConfigIds::Certificates))) {
    struct FolderRow {
      OpcUa_UInt32 id;
      const char* name;
      OpcUa_UInt32 parent;
    };
    // Parents come before their children, because each row is attached to a node that must already
    // exist. Certificates therefore has to stay first.
    static const FolderRow kFolders[] = {{KyUaConfigIds::Certificates, "Certificates", KyUaConfigIds::Server},
                                         {KyUaConfigIds::Trusted, "Trusted", KyUaConfigIds::Certificates},
                                         {KyUaConfigIds::Rejected, "Rejected", KyUaConfigIds::Certificates},
                                         {KyUaConfigIds::Own, "Own", KyUaConfigIds::Certificates}};
    for (const FolderRow& row : kFolders) {
      auto* folder = new UaFolder(UaString(row.name), id(row.id), UaString("En"));
      status = addNodeAndReference(id(row.parent), folder, kOrganizes);
      if (status.isBad()) {
        folder->releaseReference();
        return status;
      }
    }
    const UaString certificateFile = m_pServerConfig ? m_pServerConfig->GetServerCertificateFile() : UaString();
    auto* own = new CKyUaCertObjectType(id(KyUaConfigIds::OwnPublic), UaString("Public"), certificateFile,
                                        m_pServerConfig, this, this, nullptr);
    // Init is called only once the node is in the namespace; a certificate that could not be added
    // is released instead. The store certificates below are handled the same way.
    status = addNodeAndReference(id(KyUaConfigIds::Own), own, kOrganizes);
    if (status.isBad())
      own->releaseReference();
    else
      own->Init();

    auto* key = new CKyUaFileTypeNotReadeable(id(KyUaConfigIds::OwnPrivate), UaString("Private"), ns, this, nullptr);
    key->setFilePath(m_pServerConfig ? m_pServerConfig->GetServerPrivateKeyFile() : UaString());
    key->setWritable(OpcUa_True);
    key->setUserWritable(OpcUa_True);
    status = addNodeAndReference(id(KyUaConfigIds::Own), key, kOrganizes);
    if (status.isBad()) key->releaseReference();

    struct TransferRow {
      OpcUa_UInt32 id;
      const char* upload;
      const UaString* target;
      OpcUa_UInt32 parent;
    };
    // Not static, unlike the folder table above: the rows point to the local strings trustList and
    // rejected, and a static table would keep pointers to the first call's strings after they are
    // gone.
    const TransferRow kTransfers[] = {
        {KyUaConfigIds::TrustedTransfer, "~transfer2.der", &trustList, KyUaConfigIds::Trusted},
        {KyUaConfigIds::RejectedTransfer, "~transfer1.der", &rejected, KyUaConfigIds::Rejected}};
    for (const TransferRow& row : kTransfers) {
      auto* transfer = new CKyUaCertTransfer(id(row.id), UaString("Transfer"), ns, this, nullptr, *row.target);
      transfer->setFilePath(UaString(row.upload));
      transfer->setWritable(OpcUa_True);
      transfer->setUserWritable(OpcUa_True);
      status = addNodeAndReference(id(row.parent), transfer, kOrganizes);
      if (status.isBad()) transfer->releaseReference();
    }
    // The stores are watched from now on, so they must exist (with their parents).
    UaDir dir;
    // An empty location, as with no configuration object, is neither created nor watched, and the
    // scan below skips it too.
    if (!trustList.isEmpty()) {
      dir.mkpath(trustList);
      m_trustListMonitor.Install(trustList.toStdString());
    }
    if (!rejected.isEmpty()) {
      dir.mkpath(rejected);
      m_rejectedMonitor.Install(rejected.toStdString());
    }
  }

  // The objects of the store files: kept while their file exists, created
  // for new files, deleted when their file has gone.
  auto collect = [&](OpcUa_UInt32 folderId, OpcUa_UInt32 transferId) {
    // The ids are copied into a separate list, because later steps add and delete nodes and
    // thereby change the folder's references. The Transfer node is left out: it has no file in the
    // store, so it would otherwise count as stale and be deleted.
    std::vector<UaNodeId> ids;
    if (UaNode* folder = findNode(id(folderId)))
      for (const UaReference& r : folder->forwardReferences())
        if (r.referenceTypeId() == kOrganizes && !(r.targetNodeId() == id(transferId))) ids.push_back(r.targetNodeId());
    return ids;
  };
  // Starts with all certificate nodes now shown, and the scans strike out those whose file is
  // found. With a.der and b.der shown and b.der and c.der on disk, b.der is struck out and kept,
  // c.der gets a new node, and a.der is left over and deleted at the end.
  std::vector<UaNodeId> stale = collect(KyUaConfigIds::Trusted, KyUaConfigIds::TrustedTransfer);
  std::vector<UaNodeId> staleRejected = collect(KyUaConfigIds::Rejected, KyUaConfigIds::RejectedTransfer);
  stale.insert(stale.end(), staleRejected.begin(), staleRejected.end());

  auto scan = [&](const UaString& directory, const char* prefix, OpcUa_UInt32 folderId) {
    // Nothing is struck from the stale list for an empty location, so certificate nodes still
    // shown for that store are deleted.
    if (directory.isEmpty()) return;
    std::string dir = directory.toStdString();
    ::EnsureSlashTermed(dir);
    for (const std::string& name : KyUaFindFiles(dir + "*.der")) {
      // The prefix keeps equal file names in the two stores apart: a.der becomes
      // "TrustedCertificates|a.der" in one and "RejectedCertificates|a.der" in the other. A file
      // moved between the stores therefore loses its old node and gets a new one.
      UaNodeId nodeId(UaString((std::string(prefix) + name).c_str()), ns);
      auto kept = std::find(stale.begin(), stale.end(), nodeId);
      if (kept != stale.end()) {
        // Nodes are matched by file name alone. A kept node is not created or initialised again,
        // so its node id and object stay the same across reloads.
        stale.erase(kept);
        continue;
      }
      // Covers a node that exists under this id but was not in the stale list; adding a second one
      // with the same id would fail.
      if (findNode(nodeId)) continue;
      std::string path = dir;
      // Drops a closing slash so that the join below gives exactly one: "pki/trusted/" and "a.der"
      // become "pki/trusted/a.der".
      if (!path.empty() && path.back() == '/') path.pop_back();
      path += "/" + name;
      auto* certificate = new CKyUaCertObjectType(nodeId, UaString(name.c_str()), UaString(path.c_str()),
                                                  m_pServerConfig, this, this, nullptr);
      status = addNodeAndReference(id(folderId), certificate, kOrganizes);
      if (status.isBad())
        certificate->releaseReference();
      else
        certificate->Init();
    }
  };
  scan(trustList, "TrustedCertificates|", KyUaConfigIds::Trusted);
  scan(rejected, "RejectedCertificates|", KyUaConfigIds::Rejected);

  // Runs after both scans, since only then is it certain that the remaining ids have no file.
  for (const UaNodeId& gone : stale) {
    // Unlike findNode, getNode hands out a reference of its own. It keeps the node valid through
    // the deletion and must be released afterwards, or the object would never be freed.
    if (UaNode* node = getNode(gone)) {
      status = deleteUaNode(node, OpcUa_True, OpcUa_True, OpcUa_True);
      node->releaseReference();
    }
  }
  return status;
}
