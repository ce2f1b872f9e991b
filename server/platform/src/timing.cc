#include "server/platform/timing.h"

#include <errno.h>

#include <cstring>

#include "server/platform/platform_settings.h"

uint64_t CMyTimer::sGetTimeMs() {
  timespec now;
  QvPlatform::WallClockNow(&now);
  double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1000000.0;
  return static_cast<uint64_t>(ms);
}

uint64_t CMyTimer::GetTimeMs() {
  uint64_t now = sGetTimeMs();
  if (now < m_lastReading) m_clockSetBack = true;
  m_lastReading = now;
  return now;
}

void CMSleep::msleep(uint64_t ms) {
  m_last.tv_sec = static_cast<time_t>(ms / 1000);
  m_last.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&m_last, nullptr);
}

CThreadPriorityController::CThreadPriorityController() {
  int rc = QvPlatform::GetSchedulerOps().getParam(&m_savedPolicy, &m_savedParam);
  if (rc != 0) {
    m_savedPolicy = SCHED_OTHER;
    std::memset(&m_savedParam, 0, sizeof m_savedParam);
  }
}

CThreadPriorityController::~CThreadPriorityController() {
  if (QvPlatform::GetSchedulerOps().setScheduler(m_savedPolicy, &m_savedParam) != 0)
    ReportOnce("Failed to reset real-time scheduling: %i (%s)", errno);
}

void CThreadPriorityController::ReportOnce(const char* format, int error) {
  if (m_failureReported) return;
  m_failureReported = true;
  QvPlatform::Trace(QvPlatform::kTraceError, format, error, std::strerror(error));
}

bool CThreadPriorityController::elevate() {
  if (m_raised) return true;
  const QvPlatform::SchedulerOps& ops = QvPlatform::GetSchedulerOps();
  m_raisedParam.sched_priority = ops.priorityMax(SCHED_FIFO) - 1;
  if (ops.setScheduler(SCHED_FIFO, &m_raisedParam) != 0) {
    ReportOnce("Failed to set real-time scheduling: %i (%s)", errno);
    return false;
  }
  m_raised = true;
  return true;
}

bool CThreadPriorityController::demote() {
  if (!m_raised) return true;
  if (QvPlatform::GetSchedulerOps().setScheduler(m_savedPolicy, &m_savedParam) != 0) {
    ReportOnce("Failed to reset real-time scheduling: %i (%s)", errno);
    return false;
  }
  m_raised = false;
  return true;
}
