// The server's synchronous KPW device: one object per KPW target (net id and
// port) through which every synchronous request to that target goes.
//
// A bounded pool of up to 10 library ports, all connected to the target,
// lets up to ten requests run at the same time; a request borrows a free port
// for its duration and the ports stay open until Disconnect. Router-level
// failures, and a request the target left unanswered until its time-out (a
// hung runtime), suspend the device for 5000 ms, during which every request
// is answered at once with the failing error, the requests already waiting
// for a port included: a hung runtime costs one time-out, not one per
// queued request. The device also carries the sum
// requests and symbol handles (kpw_sum_requests.h) and device notifications
// (kpw_notifications.h). Every KPW client object is created and released on
// the creator thread (kpw_device_creator.h); requests run on the caller's
// thread.
//
// Calling order: construct, AddRef by the owner, Connect, requests from any
// thread, Disconnect, Release. The library's ports hold references on the
// device (it is their result sink), so the owner disconnects before it
// releases its own reference.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "QvKpwDll.h"
#include "server/platform/os_sync.h"
#include "server/platform/timing.h"
#include "server/plc/kpw_notifications.h"
#include "server/plc/kpw_sum_requests.h"

class CKpwDeviceWrapper : public IQvKpwAsyncRes {
 public:
  static constexpr int32_t kMaxPorts = 10;
  static constexpr int32_t kSuspendTimeMs = 5000;
  // The time-out a device connected without one is measured against.
  static constexpr int32_t kDefaultTimeoutMs = 5000;
  // Sum capability bits: cleared for good by a target that answers the kind
  // with 0x701 (service not supported).
  static constexpr uint8_t kSumCapRead = 0x10;
  static constexpr uint8_t kSumCapWrite = 0x20;
  static constexpr uint8_t kSumCapReadWrite = 0x40;

  // maxSumRequestSize: bytes of one sum request on either side (the buffers
  // are allocated once); maxHandlesPerSumRequest: names per handle request,
  // 0 gives 100.
  CKpwDeviceWrapper(int32_t maxSumRequestSize, int32_t maxHandlesPerSumRequest);
  virtual ~CKpwDeviceWrapper();
  CKpwDeviceWrapper(const CKpwDeviceWrapper&) = delete;
  CKpwDeviceWrapper& operator=(const CKpwDeviceWrapper&) = delete;

  // IUnknown: IID_IUnknown and IID_IQvKpwAsyncRes give the device.
  QvAtlCom::HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Stores the target (a loopback net id becomes the local router, or the
  // loopback override when one is set) and opens the first port.
  int32_t Connect(const VrlNetId& netId, uint16_t port, int32_t timeout);
  // Returns only after every port was given back and released.
  int32_t Disconnect();
  bool IsConnected() const { return m_bConnected.load(); }

  // Lends a port; null when none can be had. A free port is lent at once.
  // Otherwise the caller waits for one: while fewer than 10 are open, one
  // more is opened meanwhile on a thread of its own (one at a time), so that
  // a target that does not answer holds up no one but that thread. The wait
  // ends with a port, with null when the opening it waited for failed, or
  // (unless `evenWhenSuspended`) with null once a request suspended the
  // device; then `suspendError` (optional) gets the suspend error.
  IQvKpwSync* LockKpwDevice(int32_t* suspendError = nullptr, bool evenWhenSuspended = false);
  void UnlockKpwDevice(IQvKpwSync* port);
  int32_t ConnectNewClientPort();

  // Single requests: the suspend error at once while suspended; the library's
  // result otherwise (E_FAIL, for ReadWrite BadInvalidState, without a port).
  int32_t Write(int32_t group, int32_t offset, int32_t length, void* data);
  int32_t ReadEx(int32_t group, int32_t offset, int32_t length, void* buffer, int32_t* bytesRead);
  int32_t ReadWrite(int32_t group, int32_t offset, int32_t readLength, void* readBuffer, int32_t writeLength,
                    void* writeData, int32_t* bytesRead);
  // Sets the target's KPW state, keeping its device state (no suspension check).
  int32_t WriteControl(int32_t kpwState);
  int32_t ReadDeviceVersion(KpwVersion* version);

  // Suspends the device when the error's low 16 bits are a router-level failure.
  void HandleKpwError(int32_t error);
  void SuspendDevice(int32_t error);
  // Ends a suspension that ran out or whose clock went backwards.
  bool IsSuspended();
  int32_t SuspendError() const { return static_cast<int32_t>(m_nSuspendError.load()); }
  static bool IsSuspendingError(int32_t error);
  // Whether a request sent at `sent` came back with the client time-out
  // (0x745) only after at least half the device's time-out: the target left
  // it unanswered. The same error answered by the target comes at once and
  // is that request's failure alone.
  bool IsUnansweredTimeOut(int32_t result, std::chrono::steady_clock::time_point sent) const;

  // Symbol and method handles belong to the runtime that issued them. A
  // result saying the target, its port or the link went (the suspension set
  // without "mailbox full") may mean the runtime restarted and now hands out
  // the same numbers for other symbols: it starts a new handle epoch. Stored
  // handles carry the epoch in their upper 32 bits; one of an older epoch is
  // obtained anew and never released on the new runtime.
  uint32_t HandleEpoch() const { return m_handleEpoch.load(); }
  // `handle` as stored with `epoch` (read before the request that obtained it).
  static int64_t StampHandle(uint32_t handle, uint32_t epoch) {
    return static_cast<int64_t>((static_cast<uint64_t>(epoch) << 32) | handle);
  }
  // Not 0 and of the current epoch; a handle stored without an epoch counts as current.
  bool IsHandleCurrent(int64_t stored) const {
    if (stored == 0) return false;
    const uint32_t epoch = static_cast<uint32_t>(static_cast<uint64_t>(stored) >> 32);
    return epoch == 0 || epoch == 0xFFFFFFFFu || epoch == m_handleEpoch.load();
  }

  // Sum requests (empty vectors return 0; per-item results in the items).
  int32_t PerformSumReqRead(std::vector<sumReqRdSubCommand>& items);
  int32_t PerformSumReqWrite(std::vector<sumReqWrSubCommand>& items);
  int32_t PerformSumReqReadWrite(std::vector<sumReqRWSubCommand>& items);
  // Result: the most recent failure met in order (a negative one is a failed
  // sum request, a positive one the KPW error of a single symbol), else 0.
  int32_t GetHandlesByNameViaSumReq(std::vector<_tagGetHandles>& symbols);
  // On success `results` gets one entry per handle; left alone on failure.
  int32_t ReleaseHandlesViaSumReq(std::vector<int32_t>& handles, std::vector<uint32_t>& results);

  // Notifications on index group 0xF005 (offset = symbol handle) through a
  // port the device keeps for them until Disconnect.
  int32_t AddDeviceNotification(int32_t symbolHandle, KpwNotificationAttrib* attrib, KpwNotificationCallback callback,
                                int32_t user, int32_t* notificationHandle);
  int32_t DeleteDeviceNotification(long notificationHandle);
  CQvUaKpwNotificationHandler& NotificationHandler() { return m_notificationHandler; }

  uint8_t SumCapabilities() const { return m_sumCapabilities.load(); }
  uint32_t MaxHandlesPerSumRequest() const { return m_nMaxGetHdlSum; }
  int32_t MaxSumRequestSize() const { return m_nMaxSumReqSize; }
  VrlNetId TargetNetId() const { return m_netId; }
  uint16_t TargetPort() const { return m_port; }
  // The time-out given to Connect; the library's own request time-out applies.
  int32_t Timeout() const { return m_timeout; }
  int32_t PortCount();

  // IQvKpwAsyncRes: only notification samples are taken; every other answer
  // is E_NOTIMPL.
  QvAtlCom::HRESULT WriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override;
  QvAtlCom::HRESULT ReadRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override;
  QvAtlCom::HRESULT ReadWriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override;
  QvAtlCom::HRESULT WriteControlRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override;
  QvAtlCom::HRESULT ReadStateRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint16_t, uint16_t, uint32_t, void*) override;
  QvAtlCom::HRESULT ReadDeviceInfoRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, QvAtlCom::BSTR, KpwVersion) override;
  QvAtlCom::HRESULT AddDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t) override;
  QvAtlCom::HRESULT DelDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override;
  QvAtlCom::HRESULT DeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override;
  QvAtlCom::HRESULT KpwSyncNotificationRes(VrlAddr* source, KpwNotificationHeader2* header, uint32_t size) override;

 private:
  // The three kinds of sum request share chunking and parsing.
  enum class SumKind { kRead, kWrite, kReadWrite };
  template <typename Item>
  int32_t PerformSum(SumKind kind, std::vector<Item>& items);
  template <typename Item>
  int32_t PerformChunk(SumKind kind, Item* items, uint32_t n, bool* notSupported);
  template <typename Item>
  void PerformSingle(SumKind kind, Item& item);
  // Opens one more port on a thread of its own (pool lock held by the caller).
  void OpenPortMeanwhile();
  // After a request's library call: an unanswered time-out suspends the
  // device (the handles stay valid), any other result goes to HandleKpwError.
  void HandleRequestResult(int32_t result, std::chrono::steady_clock::time_point sent);

  std::atomic<int32_t> m_refCount{0};
  VrlNetId m_netId{};
  uint16_t m_port = 0;
  int32_t m_timeout = 0;
  std::atomic<bool> m_bConnected{false};
  std::atomic<uint64_t> m_suspendedUntil{0};
  std::atomic<uint32_t> m_handleEpoch{1};  // 1 .. 0x7FFFFFFE
  int32_t m_suspendTime = kSuspendTimeMs;
  std::atomic<uint32_t> m_nSuspendError{0};
  CMyTimer m_timer;
  std::mutex m_timerLock;  // the timer's last reading is shared by all callers
  std::deque<IQvKpwSync*> m_freePorts;
  std::list<IQvKpwSync*> m_usedPorts;
  OS_USER_CRITICAL_SECTION m_poolLock;
  int32_t m_maxPorts = kMaxPorts;
  int32_t m_portCount = 0;
  OS_USER_EVENT_HANDLE m_hPortFree = nullptr;  // also set when an opening ends
  bool m_opening = false;                      // a port is being opened meanwhile
  uint32_t m_openFailures = 0;                 // openings that failed so far
  IQvKpwSync* m_pKpwSubscDev = nullptr;
  OS_USER_CRITICAL_SECTION m_subscriptionLock;
  CQvUaKpwNotificationHandler m_notificationHandler;
  std::atomic<uint8_t> m_sumCapabilities{kSumCapRead | kSumCapWrite | kSumCapReadWrite};
  int32_t m_nMaxSumReqSize = 0;
  uint32_t m_nMaxGetHdlSum = 100;
  OS_USER_MUTEX_HANDLE m_hBufferMutex = nullptr;
  uint8_t* m_pResponseBuffer = nullptr;
  uint8_t* m_pRequestBuffer = nullptr;
};
