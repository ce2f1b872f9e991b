// The asynchronous KPW device: invoke ids, answers, time-outs and cancellation.
#include "server/plc/kpw_async_device.h"

#include <vector>

#include "kpw_internal.h"

CKpwAsyncDev::CKpwAsyncDev() {
  OsUserInitializeCriticalSection(&m_requestLock);
  m_hPending = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  if (OsUserCreateThreadEx(0, &CKpwAsyncDev::s_TimeoutThread, this, 0, &m_hThread, nullptr, 0) != 0) {
    m_hThread = nullptr;
    KPW_TRACE_ERROR("CKpwAsyncDev: Create rhread failed!");
  }
}

CKpwAsyncDev::~CKpwAsyncDev() {
  CancelAllPendingRequests();
  m_bStop.store(true);
  OsUserSetEvent(m_hPending);
  if (m_hThread) {
    OsUserWaitForThread(m_hThread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(m_hThread);
    m_hThread = nullptr;
  }
  OsUserDeleteEvent(m_hPending);
  if (m_pAsync) m_pAsync->Release();
  OsUserDeleteCriticalSection(&m_requestLock);
}

QvAtlCom::HRESULT CKpwAsyncDev::QueryInterface(const QvAtlCom::IID& iid, void** out) {
  if (!out) return QvAtlCom::E_POINTER;
  if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsyncRes) {
    *out = static_cast<IQvKpwAsyncRes*>(this);
    AddRef();
    return 0;
  }
  *out = nullptr;
  return QvAtlCom::E_NOINTERFACE;
}

uint32_t CKpwAsyncDev::AddRef() { return static_cast<uint32_t>(m_refCount.fetch_add(1) + 1); }

uint32_t CKpwAsyncDev::Release() {
  int32_t n = m_refCount.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return static_cast<uint32_t>(n);
}

// ---- Connection -------------------------------------------------------------------------------

int32_t CKpwAsyncDev::Connect() {
  if (m_bConnected.load()) {
    KPW_TRACE_ERROR("CKpwAsyncDev: Already connected");
    return QvAtlCom::E_FAIL;
  }
  QvAtlCom::IUnknown* object = nullptr;
  int32_t r = ::CreateKpwClient(&object);
  if (r < 0 || !object) {
    KPW_TRACE_ERROR("CreateInstance of IQvKpwClient failed with 0x%08x", static_cast<unsigned>(r));
    if (object) object->Release();
    return QvAtlCom::E_UNEXPECTED;
  }
  VrlNetId local{};
  IQvKpwAsync* async = nullptr;
  r = -1;
  void* c3 = nullptr;
  if (object->QueryInterface(IID_IQvKpwClient3, &c3) >= 0 && c3) {
    auto* client3 = static_cast<IQvKpwClient3*>(c3);
    r = client3->ConnectTo(&local, 0, this, nullptr, &async, 0, 0);
    client3->Release();
  }
  if (r < 0) {
    if (async) {
      async->Release();
      async = nullptr;
    }
    void* c = nullptr;
    if (object->QueryInterface(IID_IQvKpwClient, &c) >= 0 && c) {
      auto* client = static_cast<IQvKpwClient*>(c);
      KpwConnectReserved reserved{};
      r = client->ConnectTo(&local, 0, this, nullptr, &async, reserved);
      client->Release();
    }
  }
  if (r >= 0 && async) {
    OsUserEnterCriticalSection(&m_requestLock);
    IQvKpwAsync* former = m_pAsync;
    m_pAsync = async;
    OsUserLeaveCriticalSection(&m_requestLock);
    if (former) former->Release();
    m_bConnected.store(1);
  } else if (async) {
    async->Release();
  }
  if (r >= 0 && !async) r = QvAtlCom::E_FAIL;  // success without an interface is no connection
  object->Release();
  return r;
}

int32_t CKpwAsyncDev::Disconnect() {
  if (!m_bConnected.load()) {
    KPW_TRACE_ERROR("CKpwAsyncDev::Disconnect: Not connected");
    return QvAtlCom::E_FAIL;
  }
  OsUserEnterCriticalSection(&m_requestLock);
  IQvKpwAsync* async = m_pAsync;
  m_pAsync = nullptr;
  OsUserLeaveCriticalSection(&m_requestLock);
  if (async) async->Release();
  m_bConnected.store(0);
  return 0;
}

VrlAddr CKpwAsyncDev::GetVrlAddr() {
  VrlAddr addr{};
  OsUserEnterCriticalSection(&m_requestLock);
  IQvKpwAsync* async = m_pAsync;
  if (async) async->AddRef();
  OsUserLeaveCriticalSection(&m_requestLock);
  if (!async) return addr;
  void* h = nullptr;
  if (async->QueryInterface(IID_IQvKpwHelper, &h) >= 0 && h) {
    auto* helper = static_cast<IQvKpwHelper*>(h);
    if (helper->GetVrlAddr(&addr) < 0) addr = VrlAddr{};
    helper->Release();
  }
  async->Release();
  return addr;
}

// ---- Suspension -------------------------------------------------------------------------------

bool CKpwAsyncDev::IsSuspended() {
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

void CKpwAsyncDev::SuspendDevice() {
  std::lock_guard<std::mutex> lock(m_timerLock);
  m_suspendedUntil.store(m_timer.GetTimeMs() + static_cast<uint64_t>(m_suspendTime));
}

void CKpwAsyncDev::HandleKpwError(int32_t error) {
  if (error == 0) return;
  KPW_TRACE_ERROR("CKpwAsyncDev::Kpw error %i detected, suspending devices", error);
  SuspendDevice();
}

// ---- Requests ---------------------------------------------------------------------------------

int32_t CKpwAsyncDev::AddRequest(_tagKpwAsyncCallData* data) {
  OsUserEnterCriticalSection(&m_requestLock);
  int32_t id = m_nextInvokeId;
  while (m_pending.count(id)) m_nextInvokeId = ++id;
  m_pending[id] = data;
  m_nextInvokeId = id + 1;
  OsUserSetEvent(m_hPending);
  OsUserLeaveCriticalSection(&m_requestLock);
  return id;
}

_tagKpwAsyncCallData* CKpwAsyncDev::PopRequest(int32_t invokeId) {
  OsUserEnterCriticalSection(&m_requestLock);
  _tagKpwAsyncCallData* data = nullptr;
  auto it = m_pending.find(invokeId);
  if (it != m_pending.end()) {
    data = it->second;
    m_pending.erase(it);
    if (m_pending.empty()) OsUserResetEvent(m_hPending);
  }
  OsUserLeaveCriticalSection(&m_requestLock);
  return data;
}

size_t CKpwAsyncDev::PendingRequestCount() {
  OsUserEnterCriticalSection(&m_requestLock);
  size_t n = m_pending.size();
  OsUserLeaveCriticalSection(&m_requestLock);
  return n;
}

template <typename Send>
int32_t CKpwAsyncDev::Request(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb, Send send) {
  OsUserEnterCriticalSection(&m_requestLock);
  IQvKpwAsync* async = m_pAsync;
  if (async) async->AddRef();
  OsUserLeaveCriticalSection(&m_requestLock);
  if (!async) return QvAtlCom::E_FAIL;
  if (IsSuspended()) {
    async->Release();
    return QvAtlCom::E_FAIL;
  }
  if (!target || !cb) {  // an answer would have no one to go to
    async->Release();
    return QvAtlCom::E_INVALIDARG;
  }
  auto* data = new _tagKpwAsyncCallData;
  data->callback = cb;
  data->user = user;
  data->startTick = OsUserGetTickCount();
  data->timeout = static_cast<uint32_t>(timeout);
  int32_t id = AddRequest(data);
  int32_t r = send(async, static_cast<uint32_t>(id));
  async->Release();
  if (r != 0) {
    // Whoever removes the request completes it; here it never went out.
    if (_tagKpwAsyncCallData* back = PopRequest(id)) delete back;
  }
  return r;
}

int32_t CKpwAsyncDev::KpwReadReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t length,
                                 int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) {
    return a->Read(target, id, static_cast<uint32_t>(group), static_cast<uint32_t>(offset),
                   static_cast<uint32_t>(length));
  });
}

int32_t CKpwAsyncDev::KpwWriteReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t length,
                                  void* data, int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) {
    return a->Write(target, id, static_cast<uint32_t>(group), static_cast<uint32_t>(offset),
                    static_cast<uint32_t>(length), data);
  });
}

int32_t CKpwAsyncDev::KpwReadWriteReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t readLength,
                                      int32_t writeLength, void* data, int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) {
    return a->ReadWrite(target, id, static_cast<uint32_t>(group), static_cast<uint32_t>(offset),
                        static_cast<uint32_t>(readLength), static_cast<uint32_t>(writeLength), data);
  });
}

int32_t CKpwAsyncDev::KpwWriteControlReq(VrlAddr* target, int32_t user, int32_t kpwState, int32_t deviceState,
                                         int32_t length, void* data, int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) {
    return a->WriteControl(target, id, static_cast<uint16_t>(kpwState), static_cast<uint16_t>(deviceState),
                           static_cast<uint32_t>(length), data);
  });
}

int32_t CKpwAsyncDev::KpwReadStateReq(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) { return a->ReadState(target, id); });
}

int32_t CKpwAsyncDev::KpwReadDeviceInfoReq(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb) {
  return Request(target, user, timeout, cb, [&](IQvKpwAsync* a, uint32_t id) { return a->ReadDeviceInfo(target, id); });
}

// ---- Answers ----------------------------------------------------------------------------------

QvAtlCom::HRESULT CKpwAsyncDev::WriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->WriteCompleted(addr, d->user, result);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::ReadRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint32_t length,
                                        void* data) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->ReadCompleted(addr, d->user, result, length, data);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::ReadWriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                             uint32_t length, void* data) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->ReadWriteCompleted(addr, d->user, result, length, data);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::WriteControlRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->WriteControlCompleted(addr, d->user, result);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::ReadStateRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                             uint16_t kpwState, uint16_t deviceState, uint32_t length, void* data) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->ReadStateCompleted(addr, d->user, result, kpwState, deviceState, length, data);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::ReadDeviceInfoRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                                  QvAtlCom::BSTR name, KpwVersion version) {
  if (_tagKpwAsyncCallData* d = PopRequest(static_cast<int32_t>(invokeId))) {
    d->callback->DeviceInfoCompleted(addr, d->user, result, name, version);
    delete d;
  }
  return 0;
}

QvAtlCom::HRESULT CKpwAsyncDev::AddDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwAsyncDev::DelDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwAsyncDev::DeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) {
  return QvAtlCom::E_NOTIMPL;
}
QvAtlCom::HRESULT CKpwAsyncDev::KpwSyncNotificationRes(VrlAddr*, KpwNotificationHeader2*, uint32_t) {
  return QvAtlCom::E_NOTIMPL;
}

// ---- Time-outs and cancellation ---------------------------------------------------------------

bool CKpwAsyncDev::CancelTimeoutRequest() {
  _tagKpwAsyncCallData* expired = nullptr;
  OsUserEnterCriticalSection(&m_requestLock);
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    _tagKpwAsyncCallData* d = it->second;
    uint32_t tick = OsUserGetTickCount();
    if (tick < d->startTick) d->startTick = 0;  // the 32-bit tick count wrapped
    if (static_cast<uint64_t>(tick) >= static_cast<uint64_t>(d->startTick) + d->timeout) {
      expired = d;
      m_pending.erase(it);
      break;
    }
  }
  if (expired && m_pending.empty()) OsUserResetEvent(m_hPending);
  OsUserLeaveCriticalSection(&m_requestLock);
  if (!expired) return false;
  expired->callback->RequestFailed(expired->user, kTimeoutCode);
  delete expired;
  return true;
}

void CKpwAsyncDev::CancelAllPendingRequests() {
  std::map<int32_t, _tagKpwAsyncCallData*> copy;
  OsUserEnterCriticalSection(&m_requestLock);
  copy.swap(m_pending);
  OsUserResetEvent(m_hPending);
  OsUserLeaveCriticalSection(&m_requestLock);
  for (auto& [id, d] : copy) {
    d->callback->RequestFailed(d->user, kCancelledCode);
    delete d;
  }
}

uint32_t CKpwAsyncDev::s_TimeoutThread(void* device) { return static_cast<CKpwAsyncDev*>(device)->TimeoutThread(); }

uint32_t CKpwAsyncDev::TimeoutThread() {
  for (;;) {
    if (OsUserWaitForEvent(m_hPending, OS_USER_INFINITE) != OS_USER_WAIT_OBJECT_0) return static_cast<uint32_t>(-1);
    if (m_bStop.load()) return 0;
    OsUserSleep(1);
    while (CancelTimeoutRequest()) OsUserSleep(0);
  }
}
