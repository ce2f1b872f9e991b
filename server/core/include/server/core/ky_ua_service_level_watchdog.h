// The service-level watchdog of the server. PLC code sets the OPC UA
// ServiceLevel through the server's KPW port; with the watchdog armed it must
// repeat the setting within a time-out, otherwise the watchdog sets the
// configured fail level. While a PLC device does not answer, the ServiceLevel
// is at most the fail level as well, whatever the PLC set last; the level it
// set comes back with the device. One watchdog is a member of the server
// object.
#pragma once

#include <cstdint>

#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"

class ServerManager;

class CKyUaServiceLevelWatchdog {
 public:
  // Milliseconds of a clock that never goes backwards.
  using ClockFn = uint64_t (*)();

  // clock: null uses the system's monotonic clock (tests pass their own).
  explicit CKyUaServiceLevelWatchdog(ClockFn clock = nullptr);
  CKyUaServiceLevelWatchdog(const CKyUaServiceLevelWatchdog&) = delete;
  CKyUaServiceLevelWatchdog& operator=(const CKyUaServiceLevelWatchdog&) = delete;
  ~CKyUaServiceLevelWatchdog();

  // Sets the parameters for a server pass and disarms; starts no thread. The
  // pass's ServiceLevel starts at 255.
  void Start(uint32_t timeoutMs, uint8_t failLevel);
  // The pass's server manager, where device outages lower the level (and a
  // pending outage applies at once); Stop forgets it.
  void Attach(ServerManager* serverManager);
  // Some PLC device does not answer (true) or all answer again (false).
  void SetDevicesDown(bool down);
  // Disarms and ends the watchdog thread, waiting at most timeoutMs for it.
  void Stop(uint32_t timeoutMs);
  // Sets the level at once. arm: the level is watched (the next armed update
  // must come within the time-out); not armed: the watch ends. False without
  // server manager or when the watchdog thread cannot be created.
  bool Update(ServerManager* serverManager, uint8_t level, bool arm);
  // Armed and at least the time-out has passed since the last update.
  bool CheckTimeout();
  // Milliseconds left until the time-out (0 when not armed or used up).
  uint32_t GetWaitTime();

  static uint32_t s_worker(void* watchdog);

 private:
  void worker();
  uint64_t Now() const;
  void Disarm();
  // The level to publish for `requested`: at most the fail level while a device is down.
  uint8_t Effective(uint8_t requested) const;

  OS_USER_CRITICAL_SECTION m_lock;
  OS_USER_THREAD_HANDLE m_hThread = nullptr;
  OS_USER_THREAD_ID m_threadId = 0;
  OS_USER_EVENT_HANDLE m_hStopEvent = nullptr;
  OS_USER_EVENT_HANDLE m_hTriggerEvent = nullptr;
  ServerManager* m_pTarget = nullptr;
  bool m_bArmed = false;
  uint32_t m_timeoutMs = 0;
  uint8_t m_failLevel = 0;
  uint64_t m_lastUpdateMs = 0;
  uint8_t m_requestedLevel = 255;  // set by the PLC, or the fail level after an expiry
  bool m_devicesDown = false;
  ServerManager* m_pLevelTarget = nullptr;  // the pass's server manager (Attach)
  ClockFn m_clock;
};
