#include "server/core/ky_ua_service_level_watchdog.h"

#include <ctime>

#include "opcua/server/servermanager.h"

namespace {

uint64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// Enters a critical section for the lifetime of the guard.
class SectionLock {
 public:
  explicit SectionLock(OS_USER_CRITICAL_SECTION* cs) : m_cs(cs) { OsUserEnterCriticalSection(m_cs); }
  ~SectionLock() { Leave(); }
  void Leave() {
    if (m_cs) OsUserLeaveCriticalSection(m_cs);
    m_cs = nullptr;
  }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  OS_USER_CRITICAL_SECTION* m_cs;
};

}  // namespace

CKyUaServiceLevelWatchdog::CKyUaServiceLevelWatchdog(ClockFn clock) : m_clock(clock ? clock : &MonotonicMs) {
  m_hStopEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  m_hTriggerEvent = OsUserCreateEvent(nullptr, 0, 0, nullptr);
  OsUserInitializeCriticalSection(&m_lock);
}

CKyUaServiceLevelWatchdog::~CKyUaServiceLevelWatchdog() {
  Stop(OS_USER_INFINITE);
  OsUserDeleteEvent(m_hStopEvent);
  OsUserDeleteEvent(m_hTriggerEvent);
  OsUserDeleteCriticalSection(&m_lock);
}

uint64_t CKyUaServiceLevelWatchdog::Now() const { return m_clock(); }

void CKyUaServiceLevelWatchdog::Disarm() {
  m_pTarget = nullptr;
  m_bArmed = false;
}

void CKyUaServiceLevelWatchdog::Start(uint32_t timeoutMs, uint8_t failLevel) {
  SectionLock lock(&m_lock);
  OsUserResetEvent(m_hStopEvent);
  OsUserResetEvent(m_hTriggerEvent);
  Disarm();
  m_timeoutMs = timeoutMs;
  m_failLevel = failLevel;
  m_lastUpdateMs = 0;
  m_requestedLevel = 255;
}

uint8_t CKyUaServiceLevelWatchdog::Effective(uint8_t requested) const {
  return m_devicesDown && m_failLevel < requested ? m_failLevel : requested;
}

void CKyUaServiceLevelWatchdog::Attach(ServerManager* serverManager) {
  SectionLock lock(&m_lock);
  m_pLevelTarget = serverManager;
  if (m_pLevelTarget && m_devicesDown) m_pLevelTarget->changeServiceLevel(Effective(m_requestedLevel));
}

void CKyUaServiceLevelWatchdog::SetDevicesDown(bool down) {
  SectionLock lock(&m_lock);
  if (m_devicesDown == down) return;
  m_devicesDown = down;
  if (m_pLevelTarget) m_pLevelTarget->changeServiceLevel(Effective(m_requestedLevel));
}

void CKyUaServiceLevelWatchdog::Stop(uint32_t timeoutMs) {
  SectionLock lock(&m_lock);
  Disarm();
  m_pLevelTarget = nullptr;
  OsUserSetEvent(m_hStopEvent);
  OsUserSetEvent(m_hTriggerEvent);
  OS_USER_THREAD_HANDLE thread = m_hThread;
  m_hThread = nullptr;
  m_threadId = 0;
  lock.Leave();
  if (thread) {
    OsUserWaitForThread(thread, timeoutMs);
    OsUserCloseThreadHandle(thread);
  }
}

bool CKyUaServiceLevelWatchdog::Update(ServerManager* serverManager, uint8_t level, bool arm) {
  if (!serverManager) return false;
  SectionLock lock(&m_lock);
  m_requestedLevel = level;
  serverManager->changeServiceLevel(Effective(level));
  if (arm) {
    m_pTarget = serverManager;
    m_lastUpdateMs = Now();
    m_bArmed = true;
    if (!m_hThread) {
      OsUserResetEvent(m_hStopEvent);
      m_hThread = OsUserCreateThread(nullptr, 0, &CKyUaServiceLevelWatchdog::s_worker, this, 0, &m_threadId);
      if (!m_hThread) {
        m_threadId = 0;
        Disarm();
        return false;
      }
    }
    lock.Leave();
    OsUserSetEvent(m_hTriggerEvent);
    return true;
  }
  Disarm();
  m_lastUpdateMs = 0;
  OS_USER_THREAD_HANDLE thread = m_hThread;
  m_hThread = nullptr;
  m_threadId = 0;
  OsUserSetEvent(m_hStopEvent);
  OsUserSetEvent(m_hTriggerEvent);
  lock.Leave();
  if (thread) {
    OsUserWaitForThread(thread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(thread);
  }
  return true;
}

bool CKyUaServiceLevelWatchdog::CheckTimeout() {
  SectionLock lock(&m_lock);
  if (!m_bArmed) return false;
  uint64_t now = Now();
  // A clock reading behind the last update counts as no time passed.
  return now >= m_lastUpdateMs && now - m_lastUpdateMs >= m_timeoutMs;
}

uint32_t CKyUaServiceLevelWatchdog::GetWaitTime() {
  SectionLock lock(&m_lock);
  if (!m_bArmed) return 0;
  uint64_t now = Now();
  if (now <= m_lastUpdateMs) return m_timeoutMs;
  uint64_t passed = now - m_lastUpdateMs;
  return passed >= m_timeoutMs ? 0 : static_cast<uint32_t>(m_timeoutMs - passed);
}

uint32_t CKyUaServiceLevelWatchdog::s_worker(void* watchdog) {
  static_cast<CKyUaServiceLevelWatchdog*>(watchdog)->worker();
  return 0;
}

void CKyUaServiceLevelWatchdog::worker() {
  OsUserEnterCriticalSection(&m_lock);
  // A thread whose watch was stopped while a newer one started leaves
  // everything to the newer thread.
  while (m_bArmed && OsUserIsCurrentThreadEqual(m_threadId)) {
    if (CheckTimeout()) {
      if (m_pTarget) {
        m_requestedLevel = m_failLevel;
        m_pTarget->changeServiceLevel(m_failLevel);
      }
      m_bArmed = false;
      break;
    }
    uint32_t waitMs = GetWaitTime();
    OsUserLeaveCriticalSection(&m_lock);
    OS_USER_HANDLE events[2] = {m_hStopEvent, m_hTriggerEvent};
    uint32_t r = OsUserWaitForMultipleObjects(2, events, 0, waitMs);
    // Stopped (or the wait broke): whoever stopped the watch owns the handle.
    if (r != OS_USER_WAIT_TIMEOUT && r != OS_USER_WAIT_OBJECT_0 + 1) return;
    OsUserEnterCriticalSection(&m_lock);
  }
  OS_USER_THREAD_HANDLE self = nullptr;
  if (OsUserIsCurrentThreadEqual(m_threadId)) {
    self = m_hThread;
    m_hThread = nullptr;
    m_threadId = 0;
  }
  OsUserLeaveCriticalSection(&m_lock);
  if (self) OsUserCloseThreadHandle(self);
}
