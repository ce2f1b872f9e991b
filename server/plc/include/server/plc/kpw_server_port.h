// The server's own KPW port (port number 10236): PLC code calls server
// services with KPW read-write requests on index groups 0x1000 (restart,
// shutdown, service level, server information) and 0x2000 (logbook events,
// alarms described in JSON). The port registers with the KPW library on a
// thread of its own, answers the simple KPW requests at once and turns each
// accepted read-write into a command that runs on the process-wide thread
// pool and answers from there, exactly once. The port also writes texts into
// the runtime's log (KpwLogMessage).
//
// Process entry: construct, AddRef, CreateKpwServer(10236), SetUaServer(server);
// at stop SetUaServer(nullptr), ShutdownKpwServer(), Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QvKpwDll.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"
#include "server/platform/thread_pool.h"
#include "server/platform/timing.h"

class CKyUaServerAccess;

inline constexpr long KPW_SERVER_PORT = 10236;
// Index groups of the server's port.
inline constexpr uint32_t KPW_SRV_IGRP_SERVER = 0x1000;
inline constexpr uint32_t KPW_SRV_IGRP_EVENTS = 0x2000;

// A request of the port on its way through the thread pool: where the answer
// goes. The answer interface and the server are counted references, so that
// a service still running when the port shuts down answers safely.
class CKpwGeneriCThreadPoolCommand : public CThreadPoolCommand {
 public:
  CKpwGeneriCThreadPoolCommand() = default;
  ~CKpwGeneriCThreadPoolCommand() override;

  void SetContext(IQvKpwAsyncRes* answer, const VrlAddr& requester, int32_t invokeId, CKyUaServerAccess* server);

  IQvKpwAsyncRes* AnswerInterface() const { return m_pAnswer; }
  CKyUaServerAccess* UaServer() const { return m_pUaServer; }
  const VrlAddr& Requester() const { return m_requester; }
  int32_t InvokeId() const { return m_invokeId; }
  bool Answered() const { return m_answered; }

 protected:
  // The one answer of the request: ReadWriteRes(requester, invoke id, result,
  // length, data). Nothing without an answer interface or once answered.
  void Answer(int32_t result, uint32_t length = 0, const void* data = nullptr);

 private:
  IQvKpwAsyncRes* m_pAnswer = nullptr;
  VrlAddr m_requester{};
  int32_t m_invokeId = 0;
  CKyUaServerAccess* m_pUaServer = nullptr;
  bool m_answered = false;
};

// A read-write request with its own copy of the written data.
class CKpwReadWriteCommand : public CKpwGeneriCThreadPoolCommand {
 public:
  void SetContextReadWrite(int32_t group, int32_t offset, int32_t readLength, int32_t writeLength, const void* data);

  int32_t IndexGroup() const { return m_indexGroup; }
  int32_t IndexOffset() const { return m_indexOffset; }
  int32_t ReadLength() const { return m_readLength; }
  int32_t WriteLength() const { return m_writeLength; }
  const uint8_t* WriteData() const { return m_writeData.empty() ? nullptr : m_writeData.data(); }

  // Runs `body`; an exception that escapes it is answered E_FAIL when no
  // answer went out yet. Execute of every service ends here.
  template <typename Body>
  void Guarded(Body body) {
    if (!AnswerInterface()) return;
    try {
      body();
    } catch (...) {
      Answer(static_cast<int32_t>(0x80004005u));
    }
  }

 private:
  int32_t m_indexGroup = 0;
  int32_t m_indexOffset = 0;
  int32_t m_readLength = 0;
  int32_t m_writeLength = 0;
  std::vector<uint8_t> m_writeData;
};

class CKpwServerImp : public IQvKpwAsync {
 public:
  CKpwServerImp();
  virtual ~CKpwServerImp();
  CKpwServerImp(const CKpwServerImp&) = delete;
  CKpwServerImp& operator=(const CKpwServerImp&) = delete;

  QvAtlCom::HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Holds one counted reference on the server (null drops it).
  void SetUaServer(CKyUaServerAccess* server);
  // Starts the port thread once, which registers the port; 0 always.
  int32_t CreateKpwServer(long port);
  // Stops the thread pool (1000 ms), ends the port thread and with it the
  // registration; 0.
  int32_t ShutdownKpwServer();
  // Whether the port is registered with the library right now.
  bool IsRegistered();

  // A text into the runtime's log: E_UNEXPECTED without a port object,
  // E_FAIL before the port was registered, else the log's result (0 for a
  // dropped message). At most 42 messages in a row; the 43rd becomes "Log
  // truncated, backing off 60 secs." and then messages are dropped until
  // 60 s have passed since the last one that went out.
  static int32_t KpwLogMessage(const char* text, int level);

  // IQvKpwAsync: requests addressed to the port, on the library's thread.
  QvAtlCom::HRESULT Write(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                          void* data) override;
  QvAtlCom::HRESULT Read(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length) override;
  QvAtlCom::HRESULT ReadWrite(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t readLength, uint32_t writeLength, void* data) override;
  QvAtlCom::HRESULT WriteControl(VrlAddr* addr, uint32_t invokeId, uint16_t kpwState, uint16_t deviceState,
                                 uint32_t length, void* data) override;
  QvAtlCom::HRESULT ReadState(VrlAddr* addr, uint32_t invokeId) override;
  QvAtlCom::HRESULT ReadDeviceInfo(VrlAddr* addr, uint32_t invokeId) override;
  QvAtlCom::HRESULT AddDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                          KpwNotificationAttrib* attrib) override;
  QvAtlCom::HRESULT DelDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t notificationHandle) override;
  QvAtlCom::HRESULT DeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t length, void* stream) override;

 private:
  static uint32_t s_run(void* port);
  uint32_t Run();
  // The answer interface with a reference for the caller, or null.
  IQvKpwAsyncRes* TakeAnswer();
  // The service for a read-write request, or null with the immediate answer code.
  CKpwReadWriteCommand* NewService(uint32_t group, uint32_t offset, int32_t* immediate);

  std::atomic<int32_t> m_refCount{0};
  QvAtlCom::IUnknown* m_pServer = nullptr;
  IQvKpwAsyncRes* m_pAnswer = nullptr;
  CKyUaServerAccess* m_pUaServer = nullptr;
  int32_t m_port = 0;
  CThreadPool* m_pThreadPool = nullptr;
  OS_USER_THREAD_HANDLE m_hThread = nullptr;
  OS_USER_THREAD_ID m_threadId = 0;
  OS_USER_EVENT_HANDLE m_hStop = nullptr;
  OS_USER_CRITICAL_SECTION m_lock;

  static OS_USER_CRITICAL_SECTION* m_pSect;
  static IQvKpwReportLog* m_pKpwReportLog;
  static uint8_t numLogs;
  static uint64_t tmLastLog;
  static CMyTimer tmLoggerBackoff;
};
