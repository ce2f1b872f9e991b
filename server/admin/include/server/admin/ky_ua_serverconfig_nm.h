// The configuration namespace: the server's administration address space.
// Clients read and replace the configuration files, manage the resource,
// nodeset, symbol-file and boot directories, the certificate stores, and
// restart or shut down the server or the runtime.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/server/filetype.h"
#include "opcua/server/opcua_instancenodes.h"
#include "server/platform/file_util.h"
#include "server/platform/thread_pool.h"

class CKyUaServerconfigBase;
class CKyUaServerconfigNm;
class CKyUaGdsClientConfigObject;
class CKyUaFilesManagerObjectType;

// Numeric node ids of the configuration namespace.
namespace KyUaConfigIds {
inline constexpr OpcUa_UInt32 Configuration = 16;
inline constexpr OpcUa_UInt32 Server = 272;
inline constexpr OpcUa_UInt32 ConfigFiles = 528;
inline constexpr OpcUa_UInt32 Quivane = 768;
inline constexpr OpcUa_UInt32 BootDir = 800;
inline constexpr OpcUa_UInt32 GdsPull = 3000;
inline constexpr OpcUa_UInt32 AlarmsConditions = 4000;
inline constexpr OpcUa_UInt32 ServerConfigFile = 0x1000200;
inline constexpr OpcUa_UInt32 DaConfigFile = 0x1000205;
inline constexpr OpcUa_UInt32 AcConfigFile = 0x1000210;
inline constexpr OpcUa_UInt32 HaConfigFile = 0x1000230;
inline constexpr OpcUa_UInt32 SecuConfigFile = 0x1000235;
inline constexpr OpcUa_UInt32 Resources = 0x1000240;
inline constexpr OpcUa_UInt32 NodesetFiles = 0x1000250;
inline constexpr OpcUa_UInt32 NodesetConfigFile = 0x1000260;
inline constexpr OpcUa_UInt32 EventLogConfigFile = 0x1000265;
inline constexpr OpcUa_UInt32 HistoricalAccess = 0x1000300;
inline constexpr OpcUa_UInt32 SymbolFiles = 0x1000400;
inline constexpr OpcUa_UInt32 Certificates = 0x1000100;
inline constexpr OpcUa_UInt32 Trusted = 0x1000110;
inline constexpr OpcUa_UInt32 TrustedTransfer = 0x1000111;
inline constexpr OpcUa_UInt32 Rejected = 0x1000120;
inline constexpr OpcUa_UInt32 RejectedTransfer = 0x1000121;
inline constexpr OpcUa_UInt32 Own = 0x1000130;
inline constexpr OpcUa_UInt32 OwnPublic = 0x1000131;
inline constexpr OpcUa_UInt32 OwnPrivate = 0x1000132;
inline constexpr OpcUa_UInt32 NamespaceMetadata = 0x1104000;
inline constexpr OpcUa_UInt32 CertificateLocation = 0x1101000;
inline constexpr OpcUa_UInt32 CertificateType = 0x1102000;
inline constexpr OpcUa_UInt32 CertificateTypeDelete = 0x1102100;
inline constexpr OpcUa_UInt32 CertificateTypeMove = 0x1102200;
inline constexpr OpcUa_UInt32 CertificateTypeMoveArgs = 0x1102210;
inline constexpr OpcUa_UInt32 KyUaFolderType = 0x1100300;
inline constexpr OpcUa_UInt32 KyUaFileType = 0x1100400;
}  // namespace KyUaConfigIds

// The objects of the configuration namespace that other modules provide; the
// server installs these hooks when it starts. An object without its hook is
// left out. Each gives a new node (no reference held for the caller).
//   KyUaNewHistoryObjectFn: the history object "HistoricalAccess", with the
//   history manager and the history namespace when history is configured.
//   KyUaNewAlarmsObjectFn: the alarm configuration object "AlarmsConditions".
using KyUaNewHistoryObjectFn = UaNode* (*)(const UaString& name, const UaNodeId& nodeId, NodeManagerConfig* nodeConfig,
                                           UaMutexRefCounted* sharedMutex);
using KyUaNewAlarmsObjectFn = UaNode* (*)(const UaNodeId& nodeId, NodeManagerBase* nodeManager,
                                          UaMutexRefCounted* sharedMutex);
void SetConfigNamespaceHooks(KyUaNewHistoryObjectFn newHistoryObject, KyUaNewAlarmsObjectFn newAlarmsObject);

// The configuration namespace's node manager (one per server pass).
class CKyUaServerconfigNm : public NodeManagerBase {
 public:
  explicit CKyUaServerconfigNm(CKyUaServerconfigBase* configuration);
  ~CKyUaServerconfigNm() override;

  UaStatus browse(const ServiceContext& serviceContext, BrowseContext& browseContext,
                  UaReferenceDescriptions& references) override;
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;

  UaStatus createTypeNodes();
  // Builds or refreshes the certificate folders from the store directories.
  UaStatus LoadCertificateConfiguration();
  // The certificate refresh of the running instance, unless one is running.
  static void UpdateNamespace();
  // Asks the next browse to refresh the certificate folders.
  void RequestReload() { m_reload.store(1); }

  static void EnsureSlashSeperation(UaString& text);
  static void EnsureSlashTermed(UaString& text);

  CKyUaServerconfigBase* GetServerConfig() const { return m_pServerConfig; }
  NodeManagerConfig* GetNs1Config() const { return m_pNs1Config; }
  UaMutexRefCounted* GetNodeMutex() const { return m_pNodeMutex; }

  static CKyUaServerconfigNm* m_pInstance;
  static std::atomic<bool> bInUpdateNamespace;

 private:
  // Adds one configuration file node below ConfigFiles.
  void AddConfigFileNode(OpcUa_UInt32 id, const UaString& path, bool holdsSecrets = false);

  CFileChangeMonitor m_trustListMonitor;
  CFileChangeMonitor m_rejectedMonitor;
  UaMutexRefCounted* m_pNodeMutex;
  // Re-entrant: a certificate refresh started under it takes it again.
  std::recursive_mutex m_browseLock;
  NodeManagerConfig* m_pNs1Config = nullptr;
  CKyUaServerconfigBase* m_pServerConfig;
  UaNode* m_pConfigFolder = nullptr;
  UaNode* m_pServerObject = nullptr;
  UaNode* m_pHistoryObject = nullptr;
  UaNode* m_pQuivaneObject = nullptr;
  CKyUaGdsClientConfigObject* m_pGdsObject = nullptr;
  CKyUaFilesManagerObjectType* m_pResources = nullptr;
  CKyUaFilesManagerObjectType* m_pNodesetFiles = nullptr;
  CKyUaFilesManagerObjectType* m_pSymbolFiles = nullptr;
  std::atomic<unsigned char> m_reload{0};
};

// A certificate file shown with its properties and the methods Delete and Move
// (both only over a signed channel: others get BadSecurityModeInsufficient).
class CKyUaCertObjectType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CKyUaCertObjectType(const UaNodeId& nodeId, const UaString& name, const UaString& filePath,
                      CKyUaServerconfigBase* serverConfig, CKyUaServerconfigNm* nodeManager, NodeManagerConfig* config,
                      UaMutexRefCounted* sharedMutex);
  // Reads the file; creates the properties and methods only for a valid DER certificate.
  void Init();
  UaNodeId typeDefinitionId() const override;
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;
  UaString GetFilePath() const;

 protected:
  ~CKyUaCertObjectType() override = default;

 private:
  UaStatus Move(const UaVariantArray& inputArguments);

  UaString m_name;
  mutable std::mutex m_pathLock;
  UaString m_filePath;
  CKyUaServerconfigBase* m_pServerConfig;
  CKyUaServerconfigNm* m_pNodeManager;
  UaNodeId m_deleteId;
  UaNodeId m_moveId;
};

// Upload node of a certificate store: a closed upload is checked and moved
// into the store under its thumbprint.
class CKyUaCertTransfer : public OpcUa::FileType {
 public:
  CKyUaCertTransfer(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 namespaceIndex,
                    NodeManagerConfig* config, UaMutexRefCounted* sharedMutex, const UaString& targetDirectory);
  // Opening for writing, writing and closing need a signed channel (others:
  // BadSecurityModeInsufficient, and nothing enters the store).
  UaStatus Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) override;
  UaStatus Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, const UaByteString& data) override;
  UaStatus Close(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle) override;

 protected:
  ~CKyUaCertTransfer() override = default;

 private:
  UaString m_targetDirectory;
};

// The Server object: RestartServer and ShutdownServer.
class CKyUaConfigServerObjectType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CKyUaConfigServerObjectType(const UaString& name, const UaNodeId& nodeId, CKyUaServerconfigNm* nodeManager,
                              NodeManagerConfig* config, UaMutexRefCounted* sharedMutex);
  void Init();
  UaNodeId typeDefinitionId() const override;
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;

 protected:
  ~CKyUaConfigServerObjectType() override = default;

 private:
  CKyUaServerconfigNm* m_pNodeManager;
  UaNodeId m_restartId;
  UaNodeId m_shutdownId;
};

// Restart and shutdown of the server, run on the process-wide thread pool.
class CKyUaServiceRestart : public CThreadPoolCommand {
 public:
  void Execute() override;
};

class CKyUaServiceShutdown : public CThreadPoolCommand {
 public:
  void Execute() override;
};

// The runtime object: Restart and ReConfig of the local runtime, and its
// boot directory.
class CKyUaQuivaneObjectType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CKyUaQuivaneObjectType(const UaNodeId& nodeId, const UaString& name, CKyUaServerconfigBase* serverConfig,
                         CKyUaServerconfigNm* nodeManager, NodeManagerConfig* config, UaMutexRefCounted* sharedMutex);
  void Init();
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;
  CKyUaFilesManagerObjectType* GetBootDir() const { return m_pBootDir; }

 protected:
  ~CKyUaQuivaneObjectType() override;

 private:
  UaNodeId m_restartId;
  UaNodeId m_reConfigId;
  CKyUaServerconfigNm* m_pNodeManager;
  CKyUaServerconfigBase* m_pServerConfig;
  CKyUaFilesManagerObjectType* m_pBootDir = nullptr;
};

// A directory shown as a file tree with the methods DeleteFile, CreateFile,
// CreateDirectory, DeleteDirectory and Rebrowse.
class CKyUaFilesManagerObjectType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CKyUaFilesManagerObjectType(const UaNodeId& nodeId, const UaString& name, CKyUaServerconfigBase* serverConfig,
                              CKyUaServerconfigNm* nodeManager, NodeManagerConfig* config,
                              UaMutexRefCounted* sharedMutex);
  void Init(const UaString& directory, bool withSubdirectories);
  void AddResFile(const std::string& directory, const std::string& name);
  void AddDir(const std::string& directory, const std::string& name);
  UaNodeId typeDefinitionId() const override;
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;
  const std::string& GetDirectory() const { return m_directory; }
  // Removes the file nodes and child trees from the address space.
  void DeleteContents();

 protected:
  ~CKyUaFilesManagerObjectType() override;

 private:
  UaStatus RunMethod(const UaNodeId& methodId, const UaVariantArray& inputArguments);
  CKyUaFilesManagerObjectType* NewChild(const std::string& name);

  CKyUaServerconfigNm* m_pNodeManager;
  CKyUaServerconfigBase* m_pServerConfig;
  UaNodeId m_methodIds[5];
  std::vector<OpcUa::FileType*> m_files;
  std::vector<CKyUaFilesManagerObjectType*> m_children;
  std::string m_directory;
  std::mutex m_lock;
};

// A configuration file with a Delete method.
class CKyUaFileDeletable : public OpcUa::FileType {
 public:
  CKyUaFileDeletable(const UaNodeId& nodeId, const UaString& name, CKyUaServerconfigNm* nodeManager,
                     NodeManagerConfig* config, UaMutexRefCounted* sharedMutex);
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaNodeId typeDefinitionId() const override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;

  // A file that holds secrets (the security configuration's passwords) is
  // opened, read and written only over a signed and encrypted channel; other
  // sessions get BadSecurityModeInsufficient. Off by default.
  void SetHoldsSecrets(bool holdsSecrets) { m_holdsSecrets = holdsSecrets; }
  UaStatus Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) override;
  UaStatus Read(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_Int32 length,
                UaByteString& data) override;
  UaStatus Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, const UaByteString& data) override;

 protected:
  ~CKyUaFileDeletable() override = default;

 private:
  CKyUaServerconfigNm* m_pNodeManager;
  UaNodeId m_deleteId;
  bool m_holdsSecrets = false;
};

// A file that can be written but never read (the server's private key). It
// is opened and written only over a signed and encrypted channel (other
// sessions: BadSecurityModeInsufficient), so the key never crosses the
// network in the clear.
class CKyUaFileTypeNotReadeable : public OpcUa::FileType {
 public:
  using OpcUa::FileType::FileType;
  UaStatus Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) override;
  UaStatus Read(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_Int32 length,
                UaByteString& data) override;
  UaStatus Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, const UaByteString& data) override;

 protected:
  ~CKyUaFileTypeNotReadeable() override = default;
};
