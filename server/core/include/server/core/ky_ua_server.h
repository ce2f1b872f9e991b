// The server's process-wide lifetime object. It runs the OPC UA server on a
// worker thread of its own in passes: each pass creates the platform's server
// application, lets it load the configuration (which creates every node
// manager), adds the server-wide nodes, publishes the server state, waits for
// a stop or restart request and tears everything down again. Other parts of
// the server reach it through `CKyUaServer::s_pInstance` for stop, restart,
// the service level, the server state and reads of single node values; the
// modules below the core through the same object as `CKyUaServerAccess`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "QvKpwDll.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "server/base/ky_ua_server_access.h"
#include "server/core/ky_ua_service_level_watchdog.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"

// The platform server application of one pass: running PLC jobs are told
// that the server stops before the application shuts down.
class COpcServerBeforeShutdown : public OpcServer {
 public:
  void beforeShutdown() override;
};

class CKyUaPubSubRtManager;

class CKyUaServer : public CKyUaServerAccess, public UaApplicationControlCallback {
 public:
  // The one server object; set by the constructor, cleared by the destructor.
  static CKyUaServer* s_pInstance;

  // Run requests of the worker.
  enum : int32_t { kRun = 0, kRestart = 1, kStop = 2 };

  // Installs the console signal handling (SIGINT and SIGTERM set the shutdown
  // flag, SIGPIPE is ignored).
  CKyUaServer();
  ~CKyUaServer() override;

  // Starts the worker thread (when none exists) and returns at once; 0.
  int32_t start();
  // Console mode: starts the worker and returns once it has ended, after a
  // termination signal set the shutdown flag: 0. When the server could not be
  // started, also after the configured retries, the worker ends by itself and
  // the result is the status of the last start.
  int32_t startSync();
  // Ends the worker: the current pass is torn down and no new one is built.
  // Waits at most timeoutMs (0xFFFFFFFF: without limit) for the worker. 0.
  // The seconds and the reason are not used: the pass uses its own.
  int32_t stop(int32_t seconds, const UaLocalizedText& reason, uint32_t timeoutMs) override;
  // Tears the current pass down; the worker builds the server again.
  void restart() override;

  // Sets the ServiceLevel, watched by the watchdog or not; false without a
  // server manager or when the watchdog thread cannot be created.
  bool SetServiceLevel(uint8_t level) override;
  bool SetServiceLevelNoWatchdog(uint8_t level) override;
  // Device namespaces whose device does not answer lower the ServiceLevel to
  // the watchdog's fail level until every one answers again.
  void SetDeviceReachable(const void* device, bool reachable) override;
  // Stores the state and publishes it through the platform's Server object.
  void ChangeServerState(OpcUa_ServerState state);
  OpcUa_ServerState GetServerState() override;
  // Reads the Value attribute of one node through the internal session.
  // BadInvalidState while no server runs; a bad read or node status as it is.
  UaStatus UaReadNodeValue(const UaNodeId& nodeId, UaDataValue& value) override;

  // Who may change the server's state through its KPW port (restart,
  // shutdown, service level, logbook events, alarms). Loopback and all-zero
  // net ids stand for the local system; with `localOnly` an entry counts
  // only for a requester of the local system, the one whose net id the local
  // router names (asked again when a requester carries another net id: a
  // restarted runtime may have another one). Each pass sets the list of its
  // configuration; until then nobody is admitted.
  void SetKpwPortSenders(const std::vector<VrlAddr>& senders, bool localOnly);
  bool IsKpwPortSender(const VrlAddr& requester) override;
  bool WaitKpwPortSenders(uint32_t timeoutMs) override;

  // The application of the current pass (owned; a former one is deleted)
  // and its server manager; both are set and cleared by the worker.
  void SetApplication(OpcServer* application);
  OpcServer* GetApplication() override;
  void SetServerManager(ServerManager* serverManager);
  // The server manager field, or the application's while the field is still
  // empty; null without either.
  ServerManager* GetServerManager() override;
  OS_USER_CRITICAL_SECTION* Lock() { return &m_lock; }
  // Passes started since the object was created (each restart adds one).
  uint32_t GetPassCount() const { return m_passCount.load(); }
  int32_t GetRunRequest() const { return m_runRequest.load(); }

  // UaApplicationControlCallback
  OpcUa_UInt32 getEndpointCount() override;
  UaEndpoint* getEndpoint(OpcUa_UInt32 index) override;
  UaStatus pauseUaServer() override;
  UaStatus restartUaServer() override;
  UaStatus requestServerStateChange(Session* session, OpcUa_ServerState state, const UaDateTime& estimatedReturnTime,
                                    OpcUa_UInt32 secondsTillShutdown, const UaLocalizedText& shutdownReason,
                                    OpcUa_Boolean restart) override;
  void beforeEndpointOpen(UaEndpoint* endpoint, bool& openEndpoint) override;

 private:
  static uint32_t s_worker(void* server);
  void worker();
  void worker_exit();

  OS_USER_CRITICAL_SECTION m_lock;
  ServerManager* m_pServerManager = nullptr;
  Session* m_pInternalSession = nullptr;
  OS_USER_THREAD_HANDLE m_hWorkerThread = nullptr;
  OS_USER_THREAD_ID m_workerThreadId = 0;
  OS_USER_EVENT_HANDLE m_hWakeUpEvent = nullptr;
  std::atomic<int32_t> m_runRequest{kRun};
  OpcServer* m_pApplication = nullptr;
  CKyUaPubSubRtManager* m_pPubSubBridge = nullptr;  // the pass's PubSub bridge, when PubSub is on
  OpcUa_ServerState m_serverState = OpcUa_ServerState_Suspended;
  CKyUaServiceLevelWatchdog m_watchdog;
  // Devices whose last check failed; guarded by its own lock (the device
  // checks report while a pass holds the server lock).
  std::mutex m_devicesLock;
  std::set<const void*> m_unreachableDevices;
  std::atomic<uint32_t> m_passCount{0};
  // Starts that failed in a row; a pass that starts, start() and restart() reset it.
  std::atomic<uint32_t> m_failedStarts{0};
  // Console mode: the worker ends when the server cannot be started (with
  // the status of the last start in m_startFailure).
  std::atomic<bool> m_endOnStartFailure{false};
  std::atomic<uint32_t> m_startFailure{0};

  // Guards the KPW port's senders and the local net id (the port asks on the
  // KPW library's thread, never under the server lock).
  std::mutex m_sendersLock;
  std::vector<VrlAddr> m_kpwPortSenders;
  bool m_kpwPortSendersLocalOnly = true;
  bool m_kpwPortSendersKnown = false;  // set by the first SetKpwPortSenders
  std::condition_variable m_sendersKnown;
  VrlNetId m_localNetId{};
  bool m_localNetIdKnown = false;
  uint64_t m_nextLocalNetIdQueryMs = 0;
};
