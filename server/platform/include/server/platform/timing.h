// Millisecond wall-clock readings, millisecond sleep and real-time priority of
// one thread.
#pragma once

#include <sched.h>

#include <cstdint>
#include <ctime>

// Wall-clock milliseconds (not monotonic) that notice when the clock was set back.
class CMyTimer {
 public:
  // Milliseconds since the epoch: seconds * 1000 + nanoseconds / 1000000.
  static uint64_t sGetTimeMs();
  // The same reading; sets the clock-set-back flag when it is smaller than the
  // previous reading. The flag stays set until its owner clears it.
  uint64_t GetTimeMs();
  bool IsClockSetBack() const { return m_clockSetBack; }
  void ClearClockSetBack() { m_clockSetBack = false; }

 private:
  uint64_t m_lastReading = 0;
  bool m_clockSetBack = false;
};

class CMSleep {
 public:
  // One nanosleep; a signal ends it early.
  void msleep(uint64_t ms);

 private:
  timespec m_last{};
};

// Lifts the constructing thread to FIFO real-time scheduling and puts it back.
// Every operation acts on the calling thread; only the first failure of a
// controller is logged.
class CThreadPriorityController {
 public:
  CThreadPriorityController();
  CThreadPriorityController(const CThreadPriorityController&) = delete;
  CThreadPriorityController& operator=(const CThreadPriorityController&) = delete;
  ~CThreadPriorityController();

  bool elevate();
  bool demote();
  bool isRaised() const { return m_raised; }

 private:
  void ReportOnce(const char* format, int error);

  sched_param m_savedParam{};
  sched_param m_raisedParam{};
  int m_savedPolicy = SCHED_OTHER;
  bool m_failureReported = false;
  bool m_raised = false;
};
