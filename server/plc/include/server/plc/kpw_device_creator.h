// The one thread of the process on which every KPW client object of the
// synchronous KPW devices is created and released. Callers on any thread hand
// it one command at a time and wait for the answer.
#pragma once

#include <cstdint>

#include "QvKpwDll.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"

class CKpwDeviceCreator {
 public:
  // Command codes of the creator thread.
  enum : int32_t { kCmdCreateClient = 0, kCmdReleaseObject = 1, kCmdEndThread = 2 };

  // The one request passed to the creator thread.
  struct Command {
    int32_t code = 0;
    OS_USER_EVENT_HANDLE hRequest = nullptr;  // auto-reset
    OS_USER_EVENT_HANDLE hDone = nullptr;     // auto-reset
    QvAtlCom::IUnknown* pRelease = nullptr;
    IQvKpwClient* pCreated = nullptr;
    int32_t result = 0;
  };

  // The process-wide instance: its constructor prepares m_sect, its
  // destructor ends the creator thread.
  CKpwDeviceCreator();
  ~CKpwDeviceCreator();
  CKpwDeviceCreator(const CKpwDeviceCreator&) = delete;
  CKpwDeviceCreator& operator=(const CKpwDeviceCreator&) = delete;

  // Starts the creator thread when it does not run; 0 or the OS error.
  static int32_t Init();
  // Ends the creator thread when it runs; 0.
  static int32_t DeInit();
  // A new KPW client (IQvKpwClient, possibly null) made on the creator thread:
  // the library's result, E_INVALIDARG for a null out, or Init's failure.
  static int32_t CreateKpwClient(IQvKpwClient** out);
  // Releases the object on the creator thread: 0, E_INVALIDARG for a null
  // object, or Init's failure.
  static int32_t ReleaseObject(QvAtlCom::IUnknown* object);

 private:
  static uint32_t s_ThreadProc(void* parameter);
  static int32_t InitLocked();
  static int32_t RunCommand(int32_t code, QvAtlCom::IUnknown* release, IQvKpwClient** created);

  static OS_USER_CRITICAL_SECTION* m_sect;
  static OS_USER_THREAD_HANDLE m_hThread;
  static Command m_command;
};
