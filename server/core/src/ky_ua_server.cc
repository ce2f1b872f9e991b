#include "server/core/ky_ua_server.h"

#include <chrono>
#include <cstring>
#include <string>

#include "neighbours_internal.h"
#include "opcua/base/uaplatformlayer.h"
#include "opcua/base/uatrace.h"
#include "opcua/server/nodemanagerroot.h"
#include "runtime_link_internal.h"
#include "server/core/ky_ua_pubsub_rt_manager.h"
#include "server/core/ky_ua_server_application_callback.h"
#include "server/core/ky_ua_server_nodes.h"
#include "server/base/ky_ua_server_notify.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"
#include "server/platform/thread_pool.h"

using QvPlatform::kTraceError;
using QvPlatform::kTraceInfo;
using QvPlatform::kTraceWarning;
using QvPlatform::Trace;

CKyUaServer* CKyUaServer::s_pInstance = nullptr;

namespace {

constexpr const char* kApplicationUri = "urn:KyrmontAutomation:QvOpcUaServer";

class ServerLock {
 public:
  explicit ServerLock(OS_USER_CRITICAL_SECTION* cs) : m_cs(cs) { OsUserEnterCriticalSection(m_cs); }
  ~ServerLock() { Leave(); }
  void Leave() {
    if (m_cs) OsUserLeaveCriticalSection(m_cs);
    m_cs = nullptr;
  }
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  OS_USER_CRITICAL_SECTION* m_cs;
};

}  // namespace

void COpcServerBeforeShutdown::beforeShutdown() {
  if (CKyUaServer::s_pInstance) KyUaNeighbours::SetPlcJobsShutdownFlag();
  UaServerApplication::beforeShutdown();
}

CKyUaServer::CKyUaServer() {
  KyUaNeighbours::InstallHooks();
  OsUserInitializeCriticalSection(&m_lock);
  RegisterSignalHandler();
  m_hWakeUpEvent = OsUserCreateEvent(nullptr, 0, 0, nullptr);
  s_pInstance = this;
  s_pRunning = this;
}

CKyUaServer::~CKyUaServer() {
  if (s_pInstance == this) s_pInstance = nullptr;
  if (s_pRunning == this) s_pRunning = nullptr;
  m_watchdog.Stop(OS_USER_INFINITE);
  delete m_pApplication;
  m_pApplication = nullptr;
  delete m_pPubSubBridge;
  m_pPubSubBridge = nullptr;
  OsUserDeleteEvent(m_hWakeUpEvent);
  OsUserDeleteCriticalSection(&m_lock);
}

// ---------------------------------------------------------------- accessors

void CKyUaServer::SetApplication(OpcServer* application) {
  ServerLock lock(&m_lock);
  if (m_pApplication != application) delete m_pApplication;
  m_pApplication = application;
}

OpcServer* CKyUaServer::GetApplication() {
  ServerLock lock(&m_lock);
  return m_pApplication;
}

void CKyUaServer::SetServerManager(ServerManager* serverManager) {
  ServerLock lock(&m_lock);
  m_pServerManager = serverManager;
}

ServerManager* CKyUaServer::GetServerManager() {
  ServerLock lock(&m_lock);
  if (m_pServerManager) return m_pServerManager;
  return m_pApplication ? m_pApplication->getServerManager() : nullptr;
}

// ---------------------------------------------------------------- operations

int32_t CKyUaServer::start() {
  ServerLock lock(&m_lock);
  OsUserResetEvent(m_hWakeUpEvent);
  m_runRequest = kRun;
  m_failedStarts = 0;
  if (!m_hWorkerThread) {
    m_hWorkerThread = OsUserCreateThread(nullptr, 0, &CKyUaServer::s_worker, this, 0, &m_workerThreadId);
    if (!m_hWorkerThread) {
      m_workerThreadId = 0;
      Trace(kTraceError, "Creating the server worker thread failed (%d)", OsUserGetLastError());
    }
  }
  return 0;
}

int32_t CKyUaServer::startSync() {
  OS_USER_THREAD_HANDLE thread = nullptr;
  {
    ServerLock lock(&m_lock);
    m_endOnStartFailure = true;
    m_startFailure = 0;
    start();
    thread = m_hWorkerThread;
  }
  if (!thread) return 0;
  for (;;) {
    uint32_t r = OsUserWaitForThread(thread, 1000);
    if (r != OS_USER_WAIT_TIMEOUT) return static_cast<int32_t>(m_startFailure.load());
    if (ShutDownFlag()) {
      stop(0, UaLocalizedText("", "Received Shutdown flag"), OS_USER_INFINITE);
      return 0;
    }
    ServerLock lock(&m_lock);
    thread = m_hWorkerThread;
    if (!thread) return 0;
  }
}

int32_t CKyUaServer::stop(int32_t, const UaLocalizedText&, uint32_t timeoutMs) {
  ServerLock lock(&m_lock);
  if (!m_hWorkerThread) return 0;
  m_runRequest = kStop;
  m_watchdog.Stop(timeoutMs);
  OsUserSetEvent(m_hWakeUpEvent);
  OS_USER_THREAD_HANDLE thread = m_hWorkerThread;
  m_hWorkerThread = nullptr;
  m_workerThreadId = 0;
  lock.Leave();
  OsUserWaitForThread(thread, timeoutMs);
  OsUserCloseThreadHandle(thread);
  return 0;
}

void CKyUaServer::restart() {
  ServerLock lock(&m_lock);
  m_runRequest = kRestart;
  m_failedStarts = 0;
  m_watchdog.Stop(OS_USER_INFINITE);
  OsUserSetEvent(m_hWakeUpEvent);
}

bool CKyUaServer::SetServiceLevel(uint8_t level) {
  ServerLock lock(&m_lock);
  ServerManager* serverManager =
      m_pServerManager ? m_pServerManager : (m_pApplication ? m_pApplication->getServerManager() : nullptr);
  return m_watchdog.Update(serverManager, level, true);
}

bool CKyUaServer::SetServiceLevelNoWatchdog(uint8_t level) {
  ServerLock lock(&m_lock);
  ServerManager* serverManager =
      m_pServerManager ? m_pServerManager : (m_pApplication ? m_pApplication->getServerManager() : nullptr);
  return m_watchdog.Update(serverManager, level, false);
}

void CKyUaServer::SetDeviceReachable(const void* device, bool reachable) {
  std::lock_guard<std::mutex> lock(m_devicesLock);
  if (reachable)
    m_unreachableDevices.erase(device);
  else
    m_unreachableDevices.insert(device);
  m_watchdog.SetDevicesDown(!m_unreachableDevices.empty());
}

void CKyUaServer::ChangeServerState(OpcUa_ServerState state) {
  ServerLock lock(&m_lock);
  m_serverState = state;
  // The pass publishes its states from the end of the application's start
  // on, before it has taken over the server manager (and also when the start
  // failed after the server manager was made).
  ServerManager* serverManager =
      m_pServerManager ? m_pServerManager : (m_pApplication ? m_pApplication->getServerManager() : nullptr);
  if (!serverManager) return;
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  if (UaObjectServer* serverObject = root ? root->getServerObject() : nullptr) serverObject->changeServerState(state);
}

OpcUa_ServerState CKyUaServer::GetServerState() {
  ServerLock lock(&m_lock);
  return m_serverState;
}

UaStatus CKyUaServer::UaReadNodeValue(const UaNodeId& nodeId, UaDataValue& value) {
  ServerLock lock(&m_lock);
  if (!m_pApplication) return OpcUa_BadInvalidState;
  if (!m_pServerManager) m_pServerManager = m_pApplication->getServerManager();
  if (m_pServerManager && !m_pInternalSession)
    m_pInternalSession = KyUaNeighbours::InternalSessionGet(m_pServerManager);
  if (!m_pServerManager || !m_pInternalSession) {
    Trace(kTraceError, "Error : m_pNmRoot not initialized");
    return OpcUa_BadInvalidState;
  }
  UaReadValueIds nodes;
  nodes.create(1);
  nodeId.copyTo(&nodes[0].NodeId);
  nodes[0].AttributeId = OpcUa_Attributes_Value;
  UaDataValues results;
  UaDiagnosticInfos diagnostics;
  UaStatus status =
      m_pServerManager->read(m_pInternalSession, 0, OpcUa_TimestampsToReturn_Both, nodes, results, diagnostics);
  if (status.isBad()) return status;
  if (results.length() < 1) return OpcUa_BadInternalError;
  if (OpcUa_IsBad(results[0].StatusCode)) return results[0].StatusCode;
  value = UaDataValue(results[0]);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- senders of the KPW port

void CKyUaServer::SetKpwPortSenders(const std::vector<VrlAddr>& senders, bool localOnly) {
  {
    std::lock_guard<std::mutex> lock(m_sendersLock);
    m_kpwPortSenders = senders;
    m_kpwPortSendersLocalOnly = localOnly;
    m_kpwPortSendersKnown = true;
  }
  m_sendersKnown.notify_all();
}

bool CKyUaServer::WaitKpwPortSenders(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_sendersLock);
  return m_sendersKnown.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_kpwPortSendersKnown; });
}

bool CKyUaServer::IsKpwPortSender(const VrlAddr& requester) {
  auto same = [](const VrlNetId& a, const VrlNetId& b) { return std::memcmp(a.b, b.b, sizeof a.b) == 0; };
  std::unique_lock<std::mutex> lock(m_sendersLock);
  bool local = false;  // an entry of the requester's port stands for the local system
  bool named = false;  // an entry names the requester's net id itself
  for (const VrlAddr& sender : m_kpwPortSenders) {
    if (sender.port != requester.port) continue;
    if (IsLoopbackKpwNetId(sender.netId))
      local = true;
    else if (same(sender.netId, requester.netId))
      named = true;
  }
  if (!local && !named) return false;
  if (named && !m_kpwPortSendersLocalOnly) return true;
  // The router stamps its own net id on what it forwards: ask it which that
  // is, and again when a request carries another one (a restarted runtime
  // may have another net id). A question that gave nothing new is not asked
  // again for 5 s.
  const uint64_t nowMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  if ((!m_localNetIdKnown || !same(m_localNetId, requester.netId)) && nowMs >= m_nextLocalNetIdQueryMs) {
    m_nextLocalNetIdQueryMs = nowMs + 5000;
    lock.unlock();
    VrlAddr own = KyUaRuntimeLink::LocalVrlAddr();
    lock.lock();
    if (own.port != 0 && !IsLoopbackKpwNetId(own.netId) && (!m_localNetIdKnown || !same(m_localNetId, own.netId))) {
      m_localNetId = own.netId;
      m_localNetIdKnown = true;
      m_nextLocalNetIdQueryMs = 0;
    }
  }
  return m_localNetIdKnown && same(m_localNetId, requester.netId);
}

// ---------------------------------------------------------------- application control

OpcUa_UInt32 CKyUaServer::getEndpointCount() {
  ServerLock lock(&m_lock);
  return m_pApplication ? m_pApplication->getEndpointCount() : 0;
}

UaEndpoint* CKyUaServer::getEndpoint(OpcUa_UInt32 index) {
  ServerLock lock(&m_lock);
  return m_pApplication ? m_pApplication->getEndpoint(index) : nullptr;
}

UaStatus CKyUaServer::pauseUaServer() { return OpcUa_BadNotSupported; }

UaStatus CKyUaServer::restartUaServer() {
  restart();
  return OpcUa_Good;
}

UaStatus CKyUaServer::requestServerStateChange(Session*, OpcUa_ServerState, const UaDateTime&, OpcUa_UInt32,
                                               const UaLocalizedText&, OpcUa_Boolean) {
  return OpcUa_BadNotSupported;
}

void CKyUaServer::beforeEndpointOpen(UaEndpoint*, bool&) {}

// ---------------------------------------------------------------- worker passes

uint32_t CKyUaServer::s_worker(void* argument) {
  auto* server = static_cast<CKyUaServer*>(argument);
  server->AddRef();
  while (server->m_runRequest.load() != kStop) {
    int r = UaPlatformLayer::init();
    if (r != 0) {
      Trace(kTraceError, "UaPlatformLayer::init failed with %d", r);
      server->Release();
      return static_cast<uint32_t>(r);
    }
    server->worker();
    UaPlatformLayer::cleanup();
  }
  server->Release();
  return 0;
}

void CKyUaServer::worker() {
  OsUserEnterCriticalSection(&m_lock);
  bool locked = true;
  ++m_passCount;
  auto* callback = new CKyUaServerApplicationCallback;

  CKyUaServerconfig::SetServerConfigBaseDir(CKyUaServerconfig::ResolveConfigBaseDir().c_str());

  UaTrace::setMaxPreFileTraceEntries(5000);
  UaTrace::setPreFileTrace(true, UaTrace::Info);
  SrvT::setTraceActive(true);

  KyUaNeighbours::EventDataInit();
  KyUaNeighbours::InternalSessionPrepare();

  auto* application = new COpcServerBeforeShutdown;
  m_pApplication = application;
  auto* configuration = new CKyUaServerconfig(callback, application);
  UaNode* vendorServerInfo = nullptr;
  UaStatus s = application->setServerConfig(configuration);
  if (s.isBad()) {
    delete configuration;
    Trace(kTraceError, "setServerConfig failed with 0x%08x", s.statusCode());
    m_runRequest = kStop;
    worker_exit();
  } else {
    application->setCallback(callback);
    KyUaNeighbours::GdsInit(configuration);

    // PubSub: the bridge to the runtime's PubSub driver is the application's
    // PubSub library. (It needs no OPC UA client library: the key store is
    // fed by the server itself.)
    if (configuration->IsConfigSet("OpcServerConfig/UaServerConfig/PubSubSettings/EnablePubSub")) {
      PubSubSettings settings = configuration->getPubSubSettings();
      m_pPubSubBridge = new CKyUaPubSubRtManager(CKyUaServerconfig::GetServerConfigBaseDir().toUtf8(), settings);
      application->setPubSubServerLibrary(m_pPubSubBridge->GetPubSubManager());
    }

    UaStatus started = application->start();
    ChangeServerState(OpcUa_ServerState_Suspended);
    KyUaNeighbours::GdsStartBackgroundProcessing();

    bool usable = false;
    if (started.isBad()) {
      UaTrace::initTrace(UaTrace::Warning, 100000, 5, CKyUaServerconfig::GetDefaultTraceFileName(), kApplicationUri);
      SrvT::setTraceActive(true);
      Trace(kTraceError, "OpcServer::start failed with 0x%08x", started.statusCode());
    } else {
      if (!KyUaNeighbours::SecuIsInTofuMode()) {
        UaStatus added = application->addNodeManager(KyUaNeighbours::NewConfigNamespaceNodeManager(configuration));
        if (added.isBad()) Trace(kTraceError, "The configuration namespace failed with 0x%08x", added.statusCode());
      }
      if (!m_pServerManager) m_pServerManager = application->getServerManager();
      if (m_pServerManager && !m_pInternalSession)
        m_pInternalSession = KyUaNeighbours::InternalSessionGet(m_pServerManager);
      if (m_pServerManager && m_pInternalSession) {
        m_watchdog.Start(configuration->GetServiceLevelWatchdogTimeout(), configuration->GetServiceLevelWatchdogFail());
        m_watchdog.Attach(m_pServerManager);
        usable = true;
      }
    }
    if (m_pServerManager) m_pServerManager->registerApplicationControlCallback(this);
    bool sendersLocalOnly = true;
    const std::vector<VrlAddr>& senders = configuration->GetKpwPortSenders(sendersLocalOnly);
    SetKpwPortSenders(senders, sendersLocalOnly);
    if (usable) vendorServerInfo = KyUaCreateServerWideNodes(m_pServerManager);

    // Access rights of the security configuration (administration module).
    bool securityFailed = !KyUaNeighbours::SecuApply(m_pServerManager);

    // A server that did not start is not running, whatever its configuration says.
    if (securityFailed || configuration->HasConfigError() || started.isBad())
      ChangeServerState(OpcUa_ServerState_Failed);
    else if (KyUaNeighbours::SecuIsInTofuMode())
      ChangeServerState(OpcUa_ServerState_NoConfiguration);
    else
      ChangeServerState(OpcUa_ServerState_Running);

    // A failed start (an endpoint whose port is taken, say) is tried again
    // as configured; then, in console mode, the worker ends and the program
    // fails, else the failed pass waits for a restart or stop.
    uint32_t waitMs = OS_USER_INFINITE;
    if (started.isGood()) {
      m_failedStarts = 0;
    } else if (m_failedStarts < configuration->GetStartRetryCount()) {
      waitMs = configuration->GetStartRetryInterval();
      ++m_failedStarts;
      Trace(kTraceWarning, "Starting the server again in %u ms (retry %u of %u)", waitMs, m_failedStarts.load(),
            configuration->GetStartRetryCount());
    } else if (m_endOnStartFailure) {
      Trace(kTraceError, "The server could not be started after %u retries: it stops",
            configuration->GetStartRetryCount());
      m_startFailure = started.statusCode();
      m_runRequest = kStop;
      waitMs = 0;
    } else {
      Trace(kTraceError, "The server could not be started after %u retries: it waits for a restart",
            configuration->GetStartRetryCount());
    }
    OsUserLeaveCriticalSection(&m_lock);
    locked = false;
    if (waitMs) OsUserWaitForEvent(m_hWakeUpEvent, waitMs);
    worker_exit();
  }
  if (vendorServerInfo) vendorServerInfo->releaseReference();
  delete callback;
  if (locked) OsUserLeaveCriticalSection(&m_lock);
}

void CKyUaServer::worker_exit() {
  ChangeServerState(OpcUa_ServerState_Shutdown);
  m_watchdog.Stop(OS_USER_INFINITE);
  // Outside the server's lock: the GDS worker may be restarting the server.
  KyUaNeighbours::GdsStop();
  CKyUaServerNotify::CallNotifyClients(OnBeforeServerStop);

  ServerLock lock(&m_lock);
  if (m_pInternalSession) m_pInternalSession->releaseReference();
  m_pInternalSession = nullptr;
  m_pServerManager = nullptr;
  if (m_pApplication) m_pApplication->stop(3, UaLocalizedText("", "Usershutdown"));
  KyUaNeighbours::InternalSessionClose();
  KyUaNeighbours::ClearTypeNamespaces();
  KyUaNeighbours::ClearStructuredTypes();
  KyUaNeighbours::ClearMessageResources();
  KyUaNeighbours::EventDataShutdown();
  KyUaNeighbours::ClearRuntimeAlarmMaps();
  delete m_pApplication;
  m_pApplication = nullptr;
  delete m_pPubSubBridge;
  m_pPubSubBridge = nullptr;
  KyUaNeighbours::SecuUnload();
}
