// The synchronous KPW device: port pool, single requests and suspension.
#include "server/plc/kpw_device.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "atlcom/bstr.h"
#include "kpw_internal.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device_creator.h"

using namespace kpw_internal;

namespace {
// A caller waiting for a port looks at the suspension this often.
constexpr uint32_t kPortWaitSliceMs = 20;
}  // namespace

CKpwDeviceWrapper::CKpwDeviceWrapper(int32_t maxSumRequestSize, int32_t maxHandlesPerSumRequest)
    : m_nMaxSumReqSize(maxSumRequestSize > 0 ? maxSumRequestSize : 0),
      m_nMaxGetHdlSum(maxHandlesPerSumRequest == 0 ? 100u : static_cast<uint32_t>(maxHandlesPerSumRequest)) {
  OsUserInitializeCriticalSection(&m_poolLock);
  OsUserInitializeCriticalSection(&m_subscriptionLock);
  m_hPortFree = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  m_hBufferMutex = OsUserCreateMutex(nullptr, 0, nullptr);
  // One byte at least, so that a device with no room for sums still has buffers.
  size_t bytes = static_cast<size_t>(m_nMaxSumReqSize) + 1;
  m_pResponseBuffer = static_cast<uint8_t*>(std::malloc(bytes));
  m_pRequestBuffer = static_cast<uint8_t*>(std::malloc(bytes));
}

CKpwDeviceWrapper::~CKpwDeviceWrapper() {
  if (m_bConnected.load()) Disconnect();
  std::free(m_pResponseBuffer);
  std::free(m_pRequestBuffer);
  OsUserDeleteMutex(m_hBufferMutex);
  OsUserDeleteEvent(m_hPortFree);
  OsUserDeleteCriticalSection(&m_subscriptionLock);
  OsUserDeleteCriticalSection(&m_poolLock);
  // The notification handler ends its dispatcher when it is destroyed.
}

QvAtlCom::HRESULT CKpwDeviceWrapper::QueryInterface(const QvAtlCom::IID& iid, void** out) {
  if (!out) return QvAtlCom::E_POINTER;
  if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsyncRes) {
    *out = static_cast<IQvKpwAsyncRes*>(this);
    AddRef();
    return 0;
  }
  *out = nullptr;
  return QvAtlCom::E_NOINTERFACE;
}

uint32_t CKpwDeviceWrapper::AddRef() { return static_cast<uint32_t>(m_refCount.fetch_add(1) + 1); }

uint32_t CKpwDeviceWrapper::Release() {
  int32_t n = m_refCount.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return static_cast<uint32_t>(n);
}

// ---- Connection and port pool ---------------------------------------------------------

int32_t CKpwDeviceWrapper::Connect(const VrlNetId& netId, uint16_t port, int32_t timeout) {
  if (m_bConnected.load()) {
    KPW_TRACE_ERROR("CKpwDeviceWrapper: Already connected");
    return QvAtlCom::E_FAIL;
  }
  m_netId = netId;
  m_port = port;
  m_timeout = timeout;
  if (!TranslateLoopbackKpwNetId(m_netId) && IsLoopbackKpwNetId(m_netId)) std::memset(&m_netId, 0, sizeof m_netId);
  int32_t r = ConnectNewClientPort();
  if (r >= 0) m_bConnected.store(true);
  return r;
}

int32_t CKpwDeviceWrapper::ConnectNewClientPort() {
  OsUserEnterCriticalSection(&m_poolLock);
  if (m_portCount >= m_maxPorts) {
    KPW_TRACE_ERROR("CKpwDeviceWrapper: Reached limit of max useable ports %i", m_portCount);
    OsUserLeaveCriticalSection(&m_poolLock);
    return QvAtlCom::E_FAIL;
  }
  ++m_portCount;
  OsUserLeaveCriticalSection(&m_poolLock);

  IQvKpwClient* client = nullptr;
  int32_t r = CKpwDeviceCreator::CreateKpwClient(&client);
  if (r < 0 || !client) {
    OsUserEnterCriticalSection(&m_poolLock);
    --m_portCount;
    OsUserLeaveCriticalSection(&m_poolLock);
    KPW_TRACE_ERROR("CreateInstance of IQvKpwClient failed with 0x%08x", static_cast<unsigned>(r));
    return QvAtlCom::E_UNEXPECTED;
  }

  IQvKpwSync* port = nullptr;
  VrlNetId target = m_netId;
  void* client3 = nullptr;
  r = -1;
  if (client->QueryInterface(IID_IQvKpwClient3, &client3) >= 0 && client3) {
    auto* c3 = static_cast<IQvKpwClient3*>(client3);
    r = c3->ConnectTo(&target, m_port, this, &port, nullptr, 0, 0);
    c3->Release();
  }
  if (r < 0) {
    if (port) {  // a failed call leaves nothing behind
      CKpwDeviceCreator::ReleaseObject(port);
      port = nullptr;
    }
    KpwConnectReserved reserved{};
    r = client->ConnectTo(&target, m_port, this, &port, nullptr, reserved);
  }
  CKpwDeviceCreator::ReleaseObject(client);

  OsUserEnterCriticalSection(&m_poolLock);
  if (r < 0 || !port) {
    --m_portCount;
    if (r >= 0) r = QvAtlCom::E_FAIL;  // success without a port is no port
  } else {
    m_freePorts.push_back(port);
    OsUserSetEvent(m_hPortFree);
  }
  OsUserLeaveCriticalSection(&m_poolLock);
  return r;
}

IQvKpwSync* CKpwDeviceWrapper::LockKpwDevice(int32_t* suspendError, bool evenWhenSuspended) {
  if (suspendError) *suspendError = 0;
  OsUserEnterCriticalSection(&m_poolLock);
  const uint32_t failures = m_openFailures;
  bool waited = false;
  for (;;) {
    if (!m_freePorts.empty()) {
      // A port given back by a request that suspended the device is not lent to those that waited for it.
      if (waited && !evenWhenSuspended && IsSuspended()) {
        OsUserLeaveCriticalSection(&m_poolLock);
        if (suspendError) *suspendError = SuspendError();
        return nullptr;
      }
      IQvKpwSync* port = m_freePorts.front();
      m_freePorts.pop_front();
      m_usedPorts.push_back(port);
      if (m_freePorts.empty()) OsUserResetEvent(m_hPortFree);
      OsUserLeaveCriticalSection(&m_poolLock);
      return port;
    }
    if (m_openFailures != failures) {  // the port waited for could not be opened
      OsUserLeaveCriticalSection(&m_poolLock);
      return nullptr;
    }
    if (!m_opening && m_portCount < m_maxPorts) OpenPortMeanwhile();
    // Nothing free: sleep until a port comes back, an opening ends or the device is suspended.
    OsUserResetEvent(m_hPortFree);
    OsUserLeaveCriticalSection(&m_poolLock);
    if (!evenWhenSuspended && IsSuspended()) {
      if (suspendError) *suspendError = SuspendError();
      return nullptr;
    }
    OsUserWaitForEvent(m_hPortFree, kPortWaitSliceMs);
    waited = true;
    OsUserEnterCriticalSection(&m_poolLock);
  }
}

void CKpwDeviceWrapper::OpenPortMeanwhile() {
  m_opening = true;
  AddRef();  // the opening may outlive its caller's wait
  auto open = [this] {
    const int32_t r = ConnectNewClientPort();
    OsUserEnterCriticalSection(&m_poolLock);
    m_opening = false;
    if (r < 0) ++m_openFailures;
    OsUserSetEvent(m_hPortFree);  // wakes the waiters, whatever the result
    OsUserLeaveCriticalSection(&m_poolLock);
    Release();
  };
  try {
    std::thread(open).detach();
  } catch (const std::system_error&) {
    open();  // no thread: opened here, as the caller's own request
  }
}

void CKpwDeviceWrapper::UnlockKpwDevice(IQvKpwSync* port) {
  OsUserEnterCriticalSection(&m_poolLock);
  for (auto it = m_usedPorts.begin(); it != m_usedPorts.end(); ++it) {
    if (*it == port) {
      m_usedPorts.erase(it);
      m_freePorts.push_back(port);
      OsUserSetEvent(m_hPortFree);
      break;
    }
  }
  OsUserLeaveCriticalSection(&m_poolLock);
}

int32_t CKpwDeviceWrapper::Disconnect() {
  if (!m_bConnected.load()) {
    KPW_TRACE_ERROR("CKpwDeviceWrapper::Disconnect: Not connected");
    return QvAtlCom::E_FAIL;
  }
  OsUserEnterCriticalSection(&m_subscriptionLock);
  if (m_pKpwSubscDev) {
    UnlockKpwDevice(m_pKpwSubscDev);
    m_pKpwSubscDev = nullptr;
  }
  OsUserEnterCriticalSection(&m_poolLock);
  OsUserLeaveCriticalSection(&m_subscriptionLock);
  while (!m_freePorts.empty() || !m_usedPorts.empty() || m_opening) {
    OsUserLeaveCriticalSection(&m_poolLock);
    OsUserWaitForEvent(m_hPortFree, OS_USER_INFINITE);
    OsUserEnterCriticalSection(&m_poolLock);
    for (IQvKpwSync* port : m_freePorts) {
      CKpwDeviceCreator::ReleaseObject(port);
      --m_portCount;
    }
    m_freePorts.clear();
    // Sleep until a lent port comes back instead of spinning on the event.
    OsUserResetEvent(m_hPortFree);
  }
  m_bConnected.store(false);
  OsUserLeaveCriticalSection(&m_poolLock);
  return 0;
}

int32_t CKpwDeviceWrapper::PortCount() {
  OsUserEnterCriticalSection(&m_poolLock);
  int32_t n = m_portCount;
  OsUserLeaveCriticalSection(&m_poolLock);
  return n;
}

// ---- Suspension -------------------------------------------------------------------------

bool CKpwDeviceWrapper::IsSuspendingError(int32_t error) {
  if (error == 0) return false;
  switch (KpwLow16(error)) {
    case 6:      // target port not found
    case 7:      // target machine not found
    case 13:     // port not connected
    case 18:     // port disabled
    case 24:     // invalid KPW port
    case 27:     // host unreachable
    case 0x502:  // mailbox full
    case 0x507:  // port not registered
    case 0x509:
    case 0x50A:  // router not activated
      return true;
    default: return false;
  }
}

void CKpwDeviceWrapper::HandleKpwError(int32_t error) {
  if (!IsSuspendingError(error)) return;
  KPW_TRACE_DATA("KPW_ERROR : CKpwDeviceWrapper::Kpw error 0x%08x detected, suspending devices",
                 static_cast<unsigned>(error));
  if (KpwLow16(error) != 0x502) {
    uint32_t epoch = m_handleEpoch.load();
    while (!m_handleEpoch.compare_exchange_weak(epoch, epoch >= 0x7FFFFFFEu ? 1u : epoch + 1)) {
    }
  }
  SuspendDevice(error);
}

void CKpwDeviceWrapper::SuspendDevice(int32_t error) {
  uint64_t now;
  {
    std::lock_guard<std::mutex> lock(m_timerLock);
    now = m_timer.GetTimeMs();
  }
  m_nSuspendError.store(static_cast<uint32_t>(error));
  m_suspendedUntil.store(now + static_cast<uint64_t>(m_suspendTime));
}

bool CKpwDeviceWrapper::IsUnansweredTimeOut(int32_t result, std::chrono::steady_clock::time_point sent) const {
  if (result == 0 || KpwLow16(result) != kKpwErrClientTimeout) return false;
  const int32_t timeout = m_timeout > 0 ? m_timeout : kDefaultTimeoutMs;
  return std::chrono::steady_clock::now() - sent >= std::chrono::milliseconds(timeout / 2);
}

void CKpwDeviceWrapper::HandleRequestResult(int32_t result, std::chrono::steady_clock::time_point sent) {
  if (IsUnansweredTimeOut(result, sent)) {
    // The runtime answers nothing: the requests behind this one would each
    // wait as long. The handles stay valid (nothing says it restarted).
    KPW_TRACE_DATA("KPW_ERROR : CKpwDeviceWrapper::no answer within the time-out (0x%08x), suspending devices",
                   static_cast<unsigned>(result));
    SuspendDevice(result);
    return;
  }
  HandleKpwError(result);
}

bool CKpwDeviceWrapper::IsSuspended() {
  uint64_t until = m_suspendedUntil.load();
  if (until == 0) return false;
  uint64_t now;
  bool setBack;
  {
    std::lock_guard<std::mutex> lock(m_timerLock);
    now = m_timer.GetTimeMs();
    setBack = m_timer.IsClockSetBack();
    if (setBack || now > until) m_timer.ClearClockSetBack();
  }
  if (setBack || now > until) {
    m_suspendedUntil.store(0);
    return false;
  }
  return true;
}

// ---- Single requests ----------------------------------------------------------------------

int32_t CKpwDeviceWrapper::Write(int32_t group, int32_t offset, int32_t length, void* data) {
  if (IsSuspended()) return SuspendError();
  int32_t suspended = 0;
  IQvKpwSync* port = LockKpwDevice(&suspended);
  if (!port) {
    if (suspended) return suspended;  // suspended while waiting for a port
    KPW_TRACE_ERROR("Write : pKpwSync is NULL. Not Connected?");
    return QvAtlCom::E_FAIL;
  }
  const auto sent = std::chrono::steady_clock::now();
  int32_t r =
      port->Write(static_cast<uint32_t>(group), static_cast<uint32_t>(offset), static_cast<uint32_t>(length), data);
  HandleRequestResult(r, sent);  // before the port is free again: its next user sees the suspension
  UnlockKpwDevice(port);
  return r;
}

int32_t CKpwDeviceWrapper::ReadEx(int32_t group, int32_t offset, int32_t length, void* buffer, int32_t* bytesRead) {
  if (IsSuspended()) return SuspendError();
  int32_t suspended = 0;
  IQvKpwSync* port = LockKpwDevice(&suspended);
  if (!port) {
    if (suspended) return suspended;  // suspended while waiting for a port
    KPW_TRACE_ERROR("ReadEx : pKpwSync is NULL. Not Connected?");
    return QvAtlCom::E_FAIL;
  }
  uint32_t read = 0;
  const auto sent = std::chrono::steady_clock::now();
  int32_t r = port->ReadEx(static_cast<uint32_t>(group), static_cast<uint32_t>(offset), static_cast<uint32_t>(length),
                           buffer, &read);
  if (bytesRead) *bytesRead = static_cast<int32_t>(read);
  HandleRequestResult(r, sent);  // before the port is free again: its next user sees the suspension
  UnlockKpwDevice(port);
  return r;
}

int32_t CKpwDeviceWrapper::ReadWrite(int32_t group, int32_t offset, int32_t readLength, void* readBuffer,
                                     int32_t writeLength, void* writeData, int32_t* bytesRead) {
  if (IsSuspended()) return SuspendError();
  int32_t suspended = 0;
  IQvKpwSync* port = LockKpwDevice(&suspended);
  if (!port) {
    if (suspended) return suspended;  // suspended while waiting for a port
    KPW_TRACE_ERROR("ReadWrite : pKpwSync is NULL. Not Connected?");
    return kBadInvalidState;
  }
  uint32_t read = 0;
  const auto sent = std::chrono::steady_clock::now();
  int32_t r =
      port->ReadWrite(static_cast<uint32_t>(group), static_cast<uint32_t>(offset), static_cast<uint32_t>(readLength),
                      readBuffer, static_cast<uint32_t>(writeLength), writeData, &read);
  if (bytesRead) *bytesRead = static_cast<int32_t>(read);
  HandleRequestResult(r, sent);  // before the port is free again: its next user sees the suspension
  UnlockKpwDevice(port);
  return r;
}

int32_t CKpwDeviceWrapper::WriteControl(int32_t kpwState) {
  IQvKpwSync* port = LockKpwDevice(nullptr, true);
  if (!port) {
    KPW_TRACE_ERROR("pKpwSync is NULL. Not Connected?");
    return QvAtlCom::E_FAIL;
  }
  uint16_t state = 0, deviceState = 0;
  uint32_t reserved1 = 0, reserved2 = 0;
  port->ReadState(&state, &deviceState, &reserved1, &reserved2);
  int32_t r = port->WriteControl(static_cast<uint16_t>(kpwState), deviceState, 0, nullptr);
  UnlockKpwDevice(port);
  return r;
}

int32_t CKpwDeviceWrapper::ReadDeviceVersion(KpwVersion* version) {
  if (IsSuspended()) return SuspendError();
  int32_t suspended = 0;
  IQvKpwSync* port = LockKpwDevice(&suspended);
  if (!port) {
    if (suspended) return suspended;  // suspended while waiting for a port
    KPW_TRACE_ERROR("ReadDeviceVersion : pKpwSync is NULL. Not Connected?");
    return QvAtlCom::E_FAIL;
  }
  QvAtlCom::BSTR name = nullptr;
  KpwVersion local{};
  const auto sent = std::chrono::steady_clock::now();
  int32_t r = port->ReadDeviceInfo(&name, version ? version : &local);
  QvAtlCom::SysFreeString(name);
  HandleRequestResult(r, sent);  // before the port is free again: its next user sees the suspension
  UnlockKpwDevice(port);
  return r;
}

// ---- Answers of the library ------------------------------------------------------------------

QvAtlCom::HRESULT CKpwDeviceWrapper::WriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) { return QvAtlCom::E_NOTIMPL; }
QvAtlCom::HRESULT CKpwDeviceWrapper::ReadRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::ReadWriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::WriteControlRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::ReadStateRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint16_t, uint16_t, uint32_t,
                                                  void*) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::ReadDeviceInfoRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, QvAtlCom::BSTR,
                                                       KpwVersion) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::AddDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::DelDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwDeviceWrapper::DeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) {
  return QvAtlCom::E_NOTIMPL;
}
