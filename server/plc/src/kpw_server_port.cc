// The server's own KPW port: registration on the port thread, immediate
// answers, the dispatch of read-write requests to the services on the thread
// pool, and the throttled log into the runtime.
#include "server/plc/kpw_server_port.h"

#include <cstring>
#include <mutex>

#include "atlcom/bstr.h"
#include "kpw_internal.h"
#include "server/base/ky_ua_server_access.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_logbook_json.h"
#include "server/plc/kpw_port_services.h"

using namespace kpw_internal;

OS_USER_CRITICAL_SECTION* CKpwServerImp::m_pSect = nullptr;
IQvKpwReportLog* CKpwServerImp::m_pKpwReportLog = nullptr;
uint8_t CKpwServerImp::numLogs = 0;
uint64_t CKpwServerImp::tmLastLog = 0;
CMyTimer CKpwServerImp::tmLoggerBackoff;

namespace {

// Guards the process-wide statics (port-object pointer, report log and the
// log throttle): they outlive any one port object, so their lock does too.
std::mutex& StaticLock() {
  static std::mutex lock;
  return lock;
}

constexpr int32_t kE_UNEXPECTED = QvAtlCom::E_UNEXPECTED;

// Requests that change what the server does or shows: restart, shutdown,
// service level, logbook events and alarms.
bool ChangesServerState(uint32_t group, uint32_t offset) {
  if (group == KPW_SRV_IGRP_SERVER)
    return offset == 0x100 || offset == 0x101 || offset == 0x1005000 || offset == 0x1005001;
  if (group == KPW_SRV_IGRP_EVENTS) return (offset >= 0x100 && offset <= 0x109) || offset == 0xFF000;
  return false;
}

}  // namespace

// ---- Commands ------------------------------------------------------------------------------------

CKpwGeneriCThreadPoolCommand::~CKpwGeneriCThreadPoolCommand() {
  if (m_pAnswer) m_pAnswer->Release();
  if (m_pUaServer) m_pUaServer->Release();
}

void CKpwGeneriCThreadPoolCommand::SetContext(IQvKpwAsyncRes* answer, const VrlAddr& requester, int32_t invokeId,
                                              CKyUaServerAccess* server) {
  if (answer) answer->AddRef();
  if (m_pAnswer) m_pAnswer->Release();
  m_pAnswer = answer;
  m_requester = requester;
  m_invokeId = invokeId;
  if (server) server->AddRef();
  if (m_pUaServer) m_pUaServer->Release();
  m_pUaServer = server;
}

void CKpwGeneriCThreadPoolCommand::Answer(int32_t result, uint32_t length, const void* data) {
  if (!m_pAnswer || m_answered) return;
  m_answered = true;
  m_pAnswer->ReadWriteRes(&m_requester, static_cast<uint32_t>(m_invokeId), result, length, const_cast<void*>(data));
}

void CKpwReadWriteCommand::SetContextReadWrite(int32_t group, int32_t offset, int32_t readLength, int32_t writeLength,
                                               const void* data) {
  m_indexGroup = group;
  m_indexOffset = offset;
  m_readLength = readLength;
  m_writeLength = data && writeLength > 0 ? writeLength : 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_writeData.assign(bytes, bytes + m_writeLength);
}

// ---- Port object ---------------------------------------------------------------------------------

CKpwServerImp::CKpwServerImp() {
  m_pThreadPool = &CThreadPool::getInstance();
  OsUserInitializeCriticalSection(&m_lock);
  m_hStop = OsUserCreateEvent(nullptr, 1, 1, nullptr);
  std::lock_guard<std::mutex> statics(StaticLock());
  m_pSect = &m_lock;
  if (m_pKpwReportLog) {
    m_pKpwReportLog->Release();
    m_pKpwReportLog = nullptr;
  }
}

CKpwServerImp::~CKpwServerImp() {
  OsUserEnterCriticalSection(&m_lock);
  {
    std::lock_guard<std::mutex> statics(StaticLock());
    if (m_pKpwReportLog) {
      m_pKpwReportLog->Release();
      m_pKpwReportLog = nullptr;
    }
  }
  CKyUaServerAccess* server = m_pUaServer;
  m_pUaServer = nullptr;
  OsUserLeaveCriticalSection(&m_lock);
  if (server) server->Release();
  ShutdownKpwServer();
  m_pThreadPool->ClearFifo();
  OsUserDeleteEvent(m_hStop);
  {
    std::lock_guard<std::mutex> statics(StaticLock());
    if (m_pSect == &m_lock) m_pSect = nullptr;
  }
  if (m_pAnswer) m_pAnswer->Release();
  if (m_pServer) m_pServer->Release();
  OsUserDeleteCriticalSection(&m_lock);
}

QvAtlCom::HRESULT CKpwServerImp::QueryInterface(const QvAtlCom::IID& iid, void** out) {
  if (!out) return QvAtlCom::E_POINTER;
  if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsync) {
    *out = static_cast<IQvKpwAsync*>(this);
    AddRef();
    return 0;
  }
  *out = nullptr;
  return QvAtlCom::E_NOINTERFACE;
}

uint32_t CKpwServerImp::AddRef() { return static_cast<uint32_t>(m_refCount.fetch_add(1) + 1); }

uint32_t CKpwServerImp::Release() {
  int32_t n = m_refCount.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return static_cast<uint32_t>(n);
}

void CKpwServerImp::SetUaServer(CKyUaServerAccess* server) {
  if (server) server->AddRef();
  OsUserEnterCriticalSection(&m_lock);
  CKyUaServerAccess* former = m_pUaServer;
  m_pUaServer = server;
  OsUserLeaveCriticalSection(&m_lock);
  if (former) former->Release();
}

int32_t CKpwServerImp::CreateKpwServer(long port) {
  OsUserEnterCriticalSection(&m_lock);
  if (!m_hThread) {
    m_port = static_cast<int32_t>(port);
    OsUserResetEvent(m_hStop);
    if (OsUserCreateThreadEx(0, &CKpwServerImp::s_run, this, 0, &m_hThread, &m_threadId, 0) != 0) {
      m_hThread = nullptr;
      m_threadId = 0;
      OsUserSetEvent(m_hStop);
      KPW_TRACE_ERROR("CKpwServerImp: the port thread could not be started");
    }
  }
  OsUserLeaveCriticalSection(&m_lock);
  return 0;
}

int32_t CKpwServerImp::ShutdownKpwServer() {
  m_pThreadPool->Stop(1000);
  OsUserEnterCriticalSection(&m_lock);
  {
    std::lock_guard<std::mutex> statics(StaticLock());
    if (m_pKpwReportLog) {
      m_pKpwReportLog->Release();
      m_pKpwReportLog = nullptr;
    }
  }
  m_port = 0;
  OS_USER_THREAD_HANDLE thread = m_hThread;
  m_hThread = nullptr;
  m_threadId = 0;
  OsUserLeaveCriticalSection(&m_lock);
  if (thread) {
    OsUserSetEvent(m_hStop);
    OsUserWaitForThread(thread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(thread);
  }
  return 0;
}

bool CKpwServerImp::IsRegistered() {
  OsUserEnterCriticalSection(&m_lock);
  bool registered = m_pAnswer != nullptr;
  OsUserLeaveCriticalSection(&m_lock);
  return registered;
}

uint32_t CKpwServerImp::s_run(void* port) { return static_cast<CKpwServerImp*>(port)->Run(); }

uint32_t CKpwServerImp::Run() {
  OsUserEnterCriticalSection(&m_lock);
  if (m_pServer) {
    OsUserLeaveCriticalSection(&m_lock);
    return 0;
  }
  void* self = nullptr;
  int32_t r = QueryInterface(IID_IQvKpwAsync, &self);
  if (r < 0 || !self) {
    KPW_TRACE_ERROR("QueryInterface() for IQvKpwAsync failed with 0x%08x", static_cast<unsigned>(r));
    OsUserLeaveCriticalSection(&m_lock);
    return static_cast<uint32_t>(r);
  }
  auto* handler = static_cast<IQvKpwAsync*>(self);

  if (m_pServer) {
    m_pServer->Release();
    m_pServer = nullptr;
  }
  r = ::CreateKpwServer(&m_pServer);
  if (r < 0 || !m_pServer) {
    KPW_TRACE_ERROR("m_spKpwServer.CreateInstance(CLSID_QvKpwServer) failed with 0x%08x", static_cast<unsigned>(r));
    m_pServer = nullptr;
    handler->Release();
    OsUserLeaveCriticalSection(&m_lock);
    return static_cast<uint32_t>(r < 0 ? r : QvAtlCom::E_FAIL);
  }

  const uint16_t port = static_cast<uint16_t>(m_port);
  void* s = nullptr;
  if (m_pServer->QueryInterface(IID_IQvKpwServer4, &s) >= 0 && s) {
    auto* server4 = static_cast<IQvKpwServer4*>(s);
    if (m_pAnswer) {
      m_pAnswer->Release();
      m_pAnswer = nullptr;
    }
    r = server4->Register(port, 0, handler, &m_pAnswer, 0, 0);
    server4->Release();
  } else if (m_pServer->QueryInterface(IID_IQvKpwServer, &s) >= 0 && s) {
    auto* server = static_cast<IQvKpwServer*>(s);
    KpwRegisterReserved reserved{};
    r = server->Register(port, 0, handler, &m_pAnswer, reserved);
    server->Release();
  } else {
    r = QvAtlCom::E_NOINTERFACE;
  }
  handler->Release();

  if (r < 0) {
    KPW_TRACE_ERROR("Error 0x%08x while creating KpwServer", static_cast<unsigned>(r));
    if (m_pAnswer) {
      m_pAnswer->Release();
      m_pAnswer = nullptr;
    }
    m_pServer->Release();
    m_pServer = nullptr;
    OsUserLeaveCriticalSection(&m_lock);
    return static_cast<uint32_t>(r);
  }

  {
    std::lock_guard<std::mutex> statics(StaticLock());
    if (m_pKpwReportLog) {
      m_pKpwReportLog->Release();
      m_pKpwReportLog = nullptr;
    }
    void* log = nullptr;
    if (m_pServer->QueryInterface(IID_IQvKpwReportLog, &log) >= 0 && log)
      m_pKpwReportLog = static_cast<IQvKpwReportLog*>(log);
  }
  OsUserLeaveCriticalSection(&m_lock);

  OsUserWaitForEvent(m_hStop, OS_USER_INFINITE);

  OsUserEnterCriticalSection(&m_lock);
  if (m_pAnswer) {
    m_pAnswer->Release();
    m_pAnswer = nullptr;
  }
  if (m_pServer) {
    m_pServer->Release();
    m_pServer = nullptr;
  }
  OsUserLeaveCriticalSection(&m_lock);
  return static_cast<uint32_t>(r);
}

IQvKpwAsyncRes* CKpwServerImp::TakeAnswer() {
  OsUserEnterCriticalSection(&m_lock);
  IQvKpwAsyncRes* answer = m_pAnswer;
  if (answer) answer->AddRef();
  OsUserLeaveCriticalSection(&m_lock);
  return answer;
}

// ---- Requests --------------------------------------------------------------------------------------

QvAtlCom::HRESULT CKpwServerImp::Write(VrlAddr* addr, uint32_t invokeId, uint32_t, uint32_t, uint32_t, void*) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->WriteRes(addr, invokeId, QvAtlCom::E_NOTIMPL);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::Read(VrlAddr* addr, uint32_t invokeId, uint32_t, uint32_t, uint32_t) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->ReadRes(addr, invokeId, QvAtlCom::E_NOTIMPL, 0, nullptr);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::WriteControl(VrlAddr* addr, uint32_t invokeId, uint16_t, uint16_t, uint32_t, void*) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->WriteControlRes(addr, invokeId, QvAtlCom::E_NOTIMPL);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::ReadState(VrlAddr* addr, uint32_t invokeId) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  uint16_t state = 6;  // stop
  OsUserEnterCriticalSection(&m_lock);
  CKyUaServerAccess* server = m_pUaServer;
  if (server) server->AddRef();
  OsUserLeaveCriticalSection(&m_lock);
  if (server) {
    OpcUa_ServerState s = server->GetServerState();
    if (s == OpcUa_ServerState_Running || s == OpcUa_ServerState_NoConfiguration) state = 5;  // run
    server->Release();
  }
  QvAtlCom::HRESULT r = answer->ReadStateRes(addr, invokeId, 0, state, 0, 0, nullptr);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::ReadDeviceInfo(VrlAddr* addr, uint32_t invokeId) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  KyUaServerVersion v = GetVersionInfo();
  KpwVersion version{static_cast<uint8_t>(v.version), static_cast<uint8_t>(v.revision), v.build};
  QvAtlCom::BSTR name = QvAtlCom::SysAllocString("QvOpcUaServer");
  QvAtlCom::HRESULT r = answer->ReadDeviceInfoRes(addr, invokeId, 0, name, version);
  QvAtlCom::SysFreeString(name);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::AddDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t, uint32_t,
                                                       KpwNotificationAttrib*) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->AddDeviceNotificationRes(addr, invokeId, QvAtlCom::E_NOTIMPL, 0);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::DelDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->DelDeviceNotificationRes(addr, invokeId, QvAtlCom::E_NOTIMPL);
  answer->Release();
  return r;
}

QvAtlCom::HRESULT CKpwServerImp::DeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t, void*) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  QvAtlCom::HRESULT r = answer->DeviceNotificationRes(addr, invokeId, 0, 0, nullptr);
  answer->Release();
  return r;
}

CKpwReadWriteCommand* CKpwServerImp::NewService(uint32_t group, uint32_t offset, int32_t* immediate) {
  using namespace KpwServerPlcServices;
  *immediate = 0;
  if (group == KPW_SRV_IGRP_SERVER) {
    switch (offset) {
      case 0x100: return new CKpwServiceRestart;
      case 0x101: return new CKpwServiceShutdown;
      case 0x200: *immediate = KpwHr(kKpwErrNotSupported); return nullptr;
      case 0x300: return new CKpwServiceGetServerInfo;
      case 0x1005000: return new CKpwServiceSetServiceLevel;
      case 0x1005001: return new CKpwServiceSetServiceLevelNoWatchdog;
      default: *immediate = KpwHr(kKpwErrInvalidOffset); return nullptr;
    }
  }
  if (group == KPW_SRV_IGRP_EVENTS) {
    switch (offset) {
      case 0x100: return new CKpwService_Event_LogbookEvent;
      case 0x101: return new CKpwService_Event_StandstillReasonLog;
      case 0x102: return new CKpwService_Event_ParamChangeReasonLog;
      case 0x103: return new CKpwService_Event_SequenceChangeLog;
      case 0x104: return new CKpwService_Event_MachineModeChangeLog;
      case 0x105: return new CKpwService_Event_ProductionStatusChangeLog;
      case 0x106: return new CKpwService_Event_UserLog;
      case 0x107: return new CKpwService_Event_MessageLog;
      case 0x108: return new CKpwService_Event_UserFeedbackLog;
      case 0x109: return new CKpwService_Event_RemoteAccessLog;
      case 0xF0100: return new CKpwService_Event_DynamicType;
      case 0xFF000: return new CKpwService_Condition_Event_DynamicType;
      default: *immediate = KpwHr(kKpwErrInvalidOffset); return nullptr;
    }
  }
  *immediate = KpwHr(kKpwErrInvalidGroup);
  return nullptr;
}

namespace {

// How long a request that changes the server's state waits for the senders
// the port admits, when it arrives before the server's configuration is
// loaded (the port serves from the process start on).
constexpr uint32_t kSendersWaitMs = 120000;

// Such a request: held on a pool thread until the senders are known, then
// run (its sender admitted) or refused.
class CKpwAdmissionCommand : public CKpwReadWriteCommand {
 public:
  explicit CKpwAdmissionCommand(CKpwReadWriteCommand* service) : m_service(service) { m_service->AddRef(); }
  ~CKpwAdmissionCommand() override { m_service->Release(); }
  void Execute() override {
    Guarded([&] {
      CKyUaServerAccess* server = UaServer();
      const bool known = server && server->WaitKpwPortSenders(kSendersWaitMs);
      if (known && server->IsKpwPortSender(Requester())) {
        m_service->Execute();
        return;
      }
      UaString from = VrlNetIdToString(Requester().netId);
      KPW_TRACE_WARNING("KPW port: request 0x%x:0x%x from %s:%u refused, the sender is not admitted%s",
                        static_cast<unsigned>(IndexGroup()), static_cast<unsigned>(IndexOffset()), from.toUtf8(),
                        static_cast<unsigned>(Requester().port), known ? "" : " (the server's senders are not known)");
      Answer(KpwHr(kKpwErrAccessDenied));
    });
  }

 private:
  CKpwReadWriteCommand* m_service;
};

}  // namespace

QvAtlCom::HRESULT CKpwServerImp::ReadWrite(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                           uint32_t readLength, uint32_t writeLength, void* data) {
  IQvKpwAsyncRes* answer = TakeAnswer();
  if (!answer) return kE_UNEXPECTED;
  OsUserEnterCriticalSection(&m_lock);
  CKyUaServerAccess* server = m_pUaServer;
  if (server) server->AddRef();
  OsUserLeaveCriticalSection(&m_lock);
  int32_t immediate = 0;
  CKpwReadWriteCommand* service = nullptr;
  // Any local process can register a port and send here: only the senders of
  // the server's configuration may change its state.
  // Before the server knows its senders (its configuration is still loading)
  // such a request waits for them on a pool thread instead of being refused.
  const bool held = ChangesServerState(indexGroup, indexOffset) && addr && server && !server->WaitKpwPortSenders(0);
  if (held) {
    service = NewService(indexGroup, indexOffset, &immediate);
  } else if (ChangesServerState(indexGroup, indexOffset) && !(addr && server && server->IsKpwPortSender(*addr))) {
    UaString from = addr ? VrlNetIdToString(addr->netId) : UaString("?");
    KPW_TRACE_WARNING("KPW port: request 0x%x:0x%x from %s:%u refused, the sender is not admitted", indexGroup,
                      indexOffset, from.toUtf8(), addr ? addr->port : 0u);
    immediate = KpwHr(kKpwErrAccessDenied);
  } else {
    service = NewService(indexGroup, indexOffset, &immediate);
  }
  if (!service) {
    if (server) server->Release();
    QvAtlCom::HRESULT r = answer->ReadWriteRes(addr, invokeId, immediate, 0, nullptr);
    answer->Release();
    return r;
  }

  service->AddRef();
  service->SetContext(answer, addr ? *addr : VrlAddr{}, static_cast<int32_t>(invokeId), server);
  // Lengths beyond what a signed 32-bit field holds are no request of ours.
  const int32_t wlen = writeLength > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(writeLength);
  const int32_t rlen = readLength > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(readLength);
  service->SetContextReadWrite(static_cast<int32_t>(indexGroup), static_cast<int32_t>(indexOffset), rlen, wlen, data);
  if (held) {
    auto* admission = new CKpwAdmissionCommand(service);
    admission->AddRef();
    admission->SetContext(answer, *addr, static_cast<int32_t>(invokeId), server);
    admission->SetContextReadWrite(static_cast<int32_t>(indexGroup), static_cast<int32_t>(indexOffset), rlen, wlen,
                                   nullptr);
    service->Release();
    service = admission;
  }
  if (m_pThreadPool->QueueCommand(service) != 0)
    KPW_TRACE_ERROR("KPW port: the thread pool refused the request 0x%x:0x%x; it stays unanswered", indexGroup,
                    indexOffset);
  service->Release();
  if (server) server->Release();
  answer->Release();
  return 0;
}

// ---- Log into the runtime ------------------------------------------------------------------------------

int32_t CKpwServerImp::KpwLogMessage(const char* text, int level) {
  std::unique_lock<std::mutex> statics(StaticLock());
  if (!m_pSect) return kE_UNEXPECTED;
  uint64_t now = tmLoggerBackoff.GetTimeMs();
  if (tmLoggerBackoff.IsClockSetBack()) {
    tmLoggerBackoff.ClearClockSetBack();
    numLogs = 0;
  } else if (now - tmLastLog >= 60000) {
    numLogs = 0;
  }
  if (!m_pKpwReportLog) return QvAtlCom::E_FAIL;
  const char* out = text ? text : "";
  int outLevel = level;
  if (numLogs <= 41) {
    ++numLogs;
  } else if (numLogs == 42) {
    numLogs = 43;
    out = "Log truncated, backing off 60 secs.";
    outLevel = 1;
  } else {
    return 0;
  }
  tmLastLog = now;
  IQvKpwReportLog* log = m_pKpwReportLog;
  log->AddRef();
  statics.unlock();
  QvAtlCom::BSTR source = QvAtlCom::SysAllocString("QvOpcUaServer");
  QvAtlCom::BSTR message = QvAtlCom::SysAllocString(out);
  int32_t r = log->Log(outLevel, source, message);
  QvAtlCom::SysFreeString(message);
  QvAtlCom::SysFreeString(source);
  log->Release();
  return r;
}
