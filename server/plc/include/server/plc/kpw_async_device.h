// The asynchronous KPW device: requests that do not wait for their answers.
// Each request gets an invoke id and is remembered with the requester's
// callback and a time-out; it completes exactly once, when the library
// delivers the answer, when its time-out expires (a thread of the device
// watches) or when the device is destroyed. One device reaches any target:
// the target address comes with every request, the device itself connects
// only to the local router.
//
// Short-lived use to learn the local VRL address: construct, AddRef,
// Connect, GetVrlAddr, Disconnect, Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "QvKpwDll.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"
#include "server/platform/timing.h"

// The requester's callbacks; called once per request, outside the device's
// locks, on the library's thread (answers), the time-out thread (time-outs)
// or the destroying thread (cancellation). They may start new requests.
class _tagIKpwCallback {
 public:
  virtual void WriteCompleted(VrlAddr* target, int32_t user, int32_t result) = 0;
  virtual void ReadCompleted(VrlAddr* target, int32_t user, int32_t result, uint32_t length, void* data) = 0;
  virtual void ReadWriteCompleted(VrlAddr* target, int32_t user, int32_t result, uint32_t length, void* data) = 0;
  virtual void WriteControlCompleted(VrlAddr* target, int32_t user, int32_t result) = 0;
  virtual void ReadStateCompleted(VrlAddr* target, int32_t user, int32_t result, uint16_t kpwState,
                                  uint16_t deviceState, uint32_t length, void* data) = 0;
  virtual void DeviceInfoCompleted(VrlAddr* target, int32_t user, int32_t result, QvAtlCom::BSTR name,
                                   KpwVersion version) = 0;
  // Notifications are not requested through this device: never called.
  virtual void AddDeviceNotificationCompleted(VrlAddr*, int32_t, int32_t, uint32_t) {}
  virtual void DelDeviceNotificationCompleted(VrlAddr*, int32_t, int32_t) {}
  virtual void DeviceNotificationCompleted(VrlAddr*, int32_t, int32_t, uint32_t, void*) {}
  // code: 0x745 (KPW client time-out) when the time-out expired, 0xFFFFFFFF
  // when the request was cancelled.
  virtual void RequestFailed(int32_t user, uint32_t code) = 0;

 protected:
  ~_tagIKpwCallback() = default;
};

// One pending request.
struct _tagKpwAsyncCallData {
  _tagIKpwCallback* callback = nullptr;
  int32_t user = 0;
  uint32_t startTick = 0;  // OS-layer millisecond tick count when sent
  uint32_t timeout = 0;    // ms
};

class CKpwAsyncDev : public IQvKpwAsyncRes {
 public:
  static constexpr int32_t kFirstInvokeId = 42;
  static constexpr uint32_t kTimeoutCode = 0x745;
  static constexpr uint32_t kCancelledCode = 0xFFFFFFFFu;

  // Starts the time-out thread.
  CKpwAsyncDev();
  // Cancels every pending request (RequestFailed with 0xFFFFFFFF) and ends
  // the time-out thread.
  virtual ~CKpwAsyncDev();
  CKpwAsyncDev(const CKpwAsyncDev&) = delete;
  CKpwAsyncDev& operator=(const CKpwAsyncDev&) = delete;

  QvAtlCom::HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Connects to the local router: 0 or the library's result.
  int32_t Connect();
  int32_t Disconnect();
  // The local address the library reports; all zero without a connection.
  VrlAddr GetVrlAddr();

  // 0 when sent (the callback follows), else the failure (no callback).
  int32_t KpwReadReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t length, int32_t timeout,
                     _tagIKpwCallback* cb);
  int32_t KpwWriteReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t length, void* data,
                      int32_t timeout, _tagIKpwCallback* cb);
  int32_t KpwReadWriteReq(VrlAddr* target, int32_t user, int32_t group, int32_t offset, int32_t readLength,
                          int32_t writeLength, void* data, int32_t timeout, _tagIKpwCallback* cb);
  int32_t KpwWriteControlReq(VrlAddr* target, int32_t user, int32_t kpwState, int32_t deviceState, int32_t length,
                             void* data, int32_t timeout, _tagIKpwCallback* cb);
  int32_t KpwReadStateReq(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb);
  int32_t KpwReadDeviceInfoReq(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb);

  bool IsSuspended();
  void HandleKpwError(int32_t error);
  void SuspendDevice();
  void CancelAllPendingRequests();
  size_t PendingRequestCount();

  // IQvKpwAsyncRes: the six answers complete a request; notifications are E_NOTIMPL.
  QvAtlCom::HRESULT WriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) override;
  QvAtlCom::HRESULT ReadRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint32_t length,
                            void* data) override;
  QvAtlCom::HRESULT ReadWriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint32_t length,
                                 void* data) override;
  QvAtlCom::HRESULT WriteControlRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) override;
  QvAtlCom::HRESULT ReadStateRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint16_t kpwState,
                                 uint16_t deviceState, uint32_t length, void* data) override;
  QvAtlCom::HRESULT ReadDeviceInfoRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, QvAtlCom::BSTR name,
                                      KpwVersion version) override;
  QvAtlCom::HRESULT AddDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t) override;
  QvAtlCom::HRESULT DelDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override;
  QvAtlCom::HRESULT DeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override;
  QvAtlCom::HRESULT KpwSyncNotificationRes(VrlAddr*, KpwNotificationHeader2*, uint32_t) override;

 private:
  template <typename Send>
  int32_t Request(VrlAddr* target, int32_t user, int32_t timeout, _tagIKpwCallback* cb, Send send);
  int32_t AddRequest(_tagKpwAsyncCallData* data);
  _tagKpwAsyncCallData* PopRequest(int32_t invokeId);
  bool CancelTimeoutRequest();
  static uint32_t s_TimeoutThread(void* device);
  uint32_t TimeoutThread();

  std::atomic<int32_t> m_refCount{0};
  IQvKpwAsync* m_pAsync = nullptr;
  std::atomic<int32_t> m_bConnected{0};
  int32_t m_nextInvokeId = kFirstInvokeId;
  std::map<int32_t, _tagKpwAsyncCallData*> m_pending;
  OS_USER_CRITICAL_SECTION m_requestLock;
  std::atomic<bool> m_bStop{false};
  OS_USER_THREAD_HANDLE m_hThread = nullptr;
  OS_USER_EVENT_HANDLE m_hPending = nullptr;
  std::atomic<uint64_t> m_suspendedUntil{0};
  int32_t m_suspendTime = 5000;
  CMyTimer m_timer;
  std::mutex m_timerLock;
};
