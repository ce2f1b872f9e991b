// The Server object (restart and shutdown of the server) and the runtime
// object (restart and reconfiguration of the local runtime, its boot
// directory) of the configuration namespace.
#include "admin_nodes_internal.h"
#include "server/admin/ky_ua_serverconfig_nm.h"
#include "server/base/ky_ua_server_access.h"
#include "server/platform/file_util.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"
#include "server/plc/kpw_device.h"

using namespace KyUaAdminNodes;

namespace {

// Queues a server command on the process-wide pool; Good when it was taken.
UaStatus QueueServerCommand(CThreadPoolCommand* command) {
  command->AddRef();
  int32_t queued = CThreadPool::getInstance().QueueCommand(command);
  command->Release();
  return queued < 0 ? UaStatus(OpcUa_BadInternalError) : UaStatus(OpcUa_Good);
}

// The runtime's state on the local system (KPW port 10000).
UaStatus SetRuntimeState(int32_t state) {
  auto* device = new CKpwDeviceWrapper(65536, -1);
  device->AddRef();
  VrlNetId local{};
  device->Connect(local, 10000, 1000);
  int32_t result = device->WriteControl(state);
  device->Disconnect();
  device->Release();
  return result < 0 ? UaStatus(OpcUa_BadInternalError) : UaStatus(OpcUa_Good);
}

}  // namespace

// ---------------------------------------------------------------- Server object

CKyUaConfigServerObjectType::CKyUaConfigServerObjectType(const UaString& name, const UaNodeId& nodeId,
                                                         CKyUaServerconfigNm* nodeManager, NodeManagerConfig* config,
                                                         UaMutexRefCounted*)
    : BaseObjectTypeGeneric(nodeId, name, nodeManager->getNameSpaceIndex(), config, nullptr),
      m_pNodeManager(nodeManager) {}

void CKyUaConfigServerObjectType::Init() {
  m_restartId = AddMethod(getNodeManagerConfig(), this, ChildId(nodeId(), "RestartServer"), "RestartServer");
  m_shutdownId = AddMethod(getNodeManagerConfig(), this, ChildId(nodeId(), "ShutdownServer"), "ShutdownServer");
}

UaNodeId CKyUaConfigServerObjectType::typeDefinitionId() const {
  return UaNodeId(KyUaConfigIds::CertificateType, m_pNodeManager->getNameSpaceIndex());
}

UaStatus CKyUaConfigServerObjectType::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                                OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                                const UaVariantArray& inputArguments) {
  // Runs call() on a thread of the platform's pool.
  return BaseObjectTypeGeneric::beginCall(pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
}

UaStatus CKyUaConfigServerObjectType::call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                                           const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                                           UaStatusCodeArray& inputArgumentResults,
                                           UaDiagnosticInfos& inputArgumentDiagnosticInfos) {
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  if (methodId.isNull()) return OpcUa_BadMethodInvalid;
  // The server never stops or restarts inside the call that asks for it: the
  // command runs on the server's own pool after the answer.
  if (!m_restartId.isNull() && methodId == m_restartId) return QueueServerCommand(new CKyUaServiceRestart);
  if (!m_shutdownId.isNull() && methodId == m_shutdownId) return QueueServerCommand(new CKyUaServiceShutdown);
  return BaseObjectTypeGeneric::call(serviceContext, pMethodHandle, inputArguments, outputArguments,
                                     inputArgumentResults, inputArgumentDiagnosticInfos);
}

void CKyUaServiceRestart::Execute() {
  if (CKyUaServerAccess* server = CKyUaServerAccess::Running()) server->restart();
}

void CKyUaServiceShutdown::Execute() {
  if (CKyUaServerAccess* server = CKyUaServerAccess::Running())
    server->stop(3, UaLocalizedText("", "User shut down via UaMethodCall"), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- runtime object

CKyUaQuivaneObjectType::CKyUaQuivaneObjectType(const UaNodeId& nodeId, const UaString& name,
                                               CKyUaServerconfigBase* serverConfig, CKyUaServerconfigNm* nodeManager,
                                               NodeManagerConfig* config, UaMutexRefCounted*)
    : BaseObjectTypeGeneric(nodeId, name, nodeManager->getNameSpaceIndex(), config, nullptr),
      m_pNodeManager(nodeManager),
      m_pServerConfig(serverConfig) {}

CKyUaQuivaneObjectType::~CKyUaQuivaneObjectType() {
  if (m_pBootDir) {
    if (NodeManagerConfig* config = getNodeManagerConfig())
      config->deleteUaNode(m_pBootDir, OpcUa_True, OpcUa_True, OpcUa_False);
    m_pBootDir->releaseReference();
  }
}

void CKyUaQuivaneObjectType::Init() {
  m_restartId = AddMethod(getNodeManagerConfig(), this, ChildId(nodeId(), "Restart"), "Restart");
  m_reConfigId = AddMethod(getNodeManagerConfig(), this, ChildId(nodeId(), "ReConfig"), "ReConfig");
  std::string bootDir;
  if (QvReg_GetBootDir(bootDir) != 0) return;
  EnsureSlashSeperation(bootDir);
  // The boot directory belongs to the runtime's installation: where that is
  // missing (no runtime installed on this system, as in the demo with the
  // simulated runtime) there is no boot directory to show, and none to make.
  std::string installation = bootDir;
  while (!installation.empty() && installation.back() == '/') installation.pop_back();
  installation = installation.substr(0, installation.rfind('/'));
  if (!installation.empty() && !KyUaDirectoryExists(installation)) {
    QvPlatform::Trace(QvPlatform::kTraceInfo, "The runtime's installation %s does not exist: no BootDir object",
                      installation.c_str());
    return;
  }
  EnsureSlashTermed(bootDir);
  auto* tree =
      new CKyUaFilesManagerObjectType(UaNodeId(KyUaConfigIds::BootDir, m_pNodeManager->getNameSpaceIndex()),
                                      UaString("BootDir"), nullptr, m_pNodeManager, getNodeManagerConfig(), nullptr);
  tree->addReference();
  tree->Init(UaString(bootDir.c_str()), true);
  if (OpcUa::addChildNode(getNodeManagerConfig(), this, tree, kOrganizes).isBad()) {
    tree->releaseReference();
    return;
  }
  m_pBootDir = tree;
}

UaStatus CKyUaQuivaneObjectType::beginCall(MethodManagerCallback* pCallback, const ServiceContext&,
                                           OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                           const UaVariantArray&) {
  UaStatus status = OpcUa_BadMethodInvalid;
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  if (!methodId.isNull()) {
    if (!m_restartId.isNull() && methodId == m_restartId)
      status = SetRuntimeState(2);
    else if (!m_reConfigId.isNull() && methodId == m_reConfigId)
      status = SetRuntimeState(16);
  }
  return FinishCall(pCallback, callbackHandle, status);
}

UaStatus CKyUaQuivaneObjectType::call(const ServiceContext&, MethodHandle*, const UaVariantArray&, UaVariantArray&,
                                      UaStatusCodeArray&, UaDiagnosticInfos&) {
  return OpcUa_Good;
}
