#include "server/plc/kpw_device_creator.h"

#include "kpw_internal.h"

OS_USER_CRITICAL_SECTION* CKpwDeviceCreator::m_sect = nullptr;
OS_USER_THREAD_HANDLE CKpwDeviceCreator::m_hThread = nullptr;
CKpwDeviceCreator::Command CKpwDeviceCreator::m_command;

namespace {
// Owns m_sect for the life of the process and ends the thread at exit.
CKpwDeviceCreator s_creator;
}  // namespace

CKpwDeviceCreator::CKpwDeviceCreator() {
  if (!m_sect) {
    m_sect = new OS_USER_CRITICAL_SECTION;
    OsUserInitializeCriticalSection(m_sect);
  }
}

CKpwDeviceCreator::~CKpwDeviceCreator() {
  DeInit();
  if (m_sect) {
    OsUserDeleteCriticalSection(m_sect);
    delete m_sect;
    m_sect = nullptr;
  }
}

int32_t CKpwDeviceCreator::Init() {
  if (!m_sect) return QvAtlCom::E_UNEXPECTED;
  OsUserEnterCriticalSection(m_sect);
  int32_t r = InitLocked();
  OsUserLeaveCriticalSection(m_sect);
  return r;
}

int32_t CKpwDeviceCreator::InitLocked() {
  if (m_hThread) return 0;
  m_command.hRequest = OsUserCreateEvent(nullptr, 0, 0, nullptr);
  m_command.hDone = OsUserCreateEvent(nullptr, 0, 0, nullptr);
  int err = 0;
  if (!m_command.hRequest || !m_command.hDone) {
    err = OsUserGetLastError();
  } else {
    err = OsUserCreateThreadEx(0, &CKpwDeviceCreator::s_ThreadProc, nullptr, 0, &m_hThread, nullptr, 0);
  }
  if (err != 0 || !m_hThread) {
    if (err == 0) err = OsUserGetLastError();
    if (err == 0) err = QvAtlCom::E_FAIL;
    m_hThread = nullptr;
    if (m_command.hRequest) OsUserDeleteEvent(m_command.hRequest);
    if (m_command.hDone) OsUserDeleteEvent(m_command.hDone);
    m_command.hRequest = m_command.hDone = nullptr;
    KPW_TRACE_ERROR("CKpwDeviceCreator: creator thread could not be started (%d)", err);
    return err;
  }
  return 0;
}

int32_t CKpwDeviceCreator::DeInit() {
  if (!m_sect) return 0;
  OsUserEnterCriticalSection(m_sect);
  if (m_hThread) {
    m_command.code = kCmdEndThread;
    OsUserSetEvent(m_command.hRequest);
    OsUserWaitForEvent(m_command.hDone, 2000);
    OsUserWaitForThread(m_hThread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(m_hThread);
    m_hThread = nullptr;
    OsUserDeleteEvent(m_command.hRequest);
    OsUserDeleteEvent(m_command.hDone);
    m_command.hRequest = m_command.hDone = nullptr;
  }
  OsUserLeaveCriticalSection(m_sect);
  return 0;
}

int32_t CKpwDeviceCreator::RunCommand(int32_t code, QvAtlCom::IUnknown* release, IQvKpwClient** created) {
  if (!m_sect) return QvAtlCom::E_UNEXPECTED;
  OsUserEnterCriticalSection(m_sect);
  int32_t r = InitLocked();
  if (r == 0) {
    m_command.code = code;
    m_command.pRelease = release;
    m_command.pCreated = nullptr;
    m_command.result = -1;
    OsUserSetEvent(m_command.hRequest);
    OsUserWaitForEvent(m_command.hDone, OS_USER_INFINITE);
    r = m_command.result;
    if (created) *created = m_command.pCreated;
    m_command.pRelease = nullptr;
    m_command.pCreated = nullptr;
  }
  OsUserLeaveCriticalSection(m_sect);
  return r;
}

int32_t CKpwDeviceCreator::CreateKpwClient(IQvKpwClient** out) {
  if (!out) return QvAtlCom::E_INVALIDARG;
  IQvKpwClient* created = nullptr;
  int32_t r = RunCommand(kCmdCreateClient, nullptr, &created);
  if (r >= 0) *out = created;
  return r;
}

int32_t CKpwDeviceCreator::ReleaseObject(QvAtlCom::IUnknown* object) {
  if (!object) return QvAtlCom::E_INVALIDARG;
  return RunCommand(kCmdReleaseObject, object, nullptr);
}

uint32_t CKpwDeviceCreator::s_ThreadProc(void*) {
  for (;;) {
    if (OsUserWaitForEvent(m_command.hRequest, OS_USER_INFINITE) != OS_USER_WAIT_OBJECT_0)
      return static_cast<uint32_t>(-1);
    switch (m_command.code) {
      case kCmdCreateClient: {
        QvAtlCom::IUnknown* object = nullptr;
        m_command.result = ::CreateKpwClient(&object);
        m_command.pCreated = nullptr;
        if (object) {
          void* client = nullptr;
          if (object->QueryInterface(IID_IQvKpwClient, &client) < 0) client = nullptr;
          m_command.pCreated = static_cast<IQvKpwClient*>(client);
          object->Release();
        }
        break;
      }
      case kCmdReleaseObject:
        if (m_command.pRelease) {
          m_command.pRelease->Release();
          m_command.result = 0;
        } else {
          m_command.result = QvAtlCom::E_POINTER;
        }
        break;
      case kCmdEndThread: OsUserSetEvent(m_command.hDone); return 0;
      default: continue;  // unknown codes get no answer
    }
    OsUserSetEvent(m_command.hDone);
  }
}
