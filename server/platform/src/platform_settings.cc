#include "server/platform/platform_settings.h"

#include "opcua/base/uatrace.h"

#include <errno.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <pthread.h>

namespace QvPlatform {
namespace {

std::mutex g_mutex;
bool g_rootSet = false;
std::string g_root;
TimeZonePaths g_tzPaths;
std::string g_configBaseDir;

std::atomic<WallClockFn> g_wallClock{nullptr};
std::atomic<SetClockFn> g_clockSetter{nullptr};
std::atomic<TraceSink> g_traceSink{nullptr};

int SystemGetParam(int* policy, sched_param* param) { return pthread_getschedparam(pthread_self(), policy, param); }
int SystemSetScheduler(int policy, const sched_param* param) {
  // The calling thread. Through the thread interface, so that the policy the C
  // library keeps for the thread stays in step with the kernel's.
  int rc = pthread_setschedparam(pthread_self(), policy, param);
  if (rc == 0) return 0;
  errno = rc;
  return -1;
}
const SchedulerOps kSystemScheduler = {SystemGetParam, SystemSetScheduler, sched_get_priority_max};
std::atomic<const SchedulerOps*> g_scheduler{&kSystemScheduler};

// The server's trace (module 1 of the platform trace).
void DefaultSink(int level, const char* text) { UaTrace::trace(static_cast<UaTrace::TraceLevel>(level), 1, text); }

}  // namespace

void SetInstallRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = root;
  g_rootSet = true;
}

std::string InstallRoot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_rootSet) {
    const char* env = std::getenv("QV_INSTALL_ROOT");
    g_root = env ? env : "";
    g_rootSet = true;
  }
  return g_root;
}

std::string InstalledPath(const std::string& fixedPath) {
  std::string root = InstallRoot();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + fixedPath;
}

void SetWallClock(WallClockFn fn) { g_wallClock.store(fn); }

void WallClockNow(timespec* now) {
  if (WallClockFn fn = g_wallClock.load()) {
    fn(now);
    return;
  }
  clock_gettime(CLOCK_REALTIME, now);
}

void SetSystemClockSetter(SetClockFn fn) { g_clockSetter.store(fn); }

int SetSystemClock(const timespec& t) {
  if (SetClockFn fn = g_clockSetter.load()) return fn(t);
  return clock_settime(CLOCK_REALTIME, &t);
}

void SetTimeZonePaths(const TimeZonePaths& paths) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tzPaths = paths;
}

TimeZonePaths GetTimeZonePaths() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tzPaths;
}

void SetSchedulerOps(const SchedulerOps* ops) { g_scheduler.store(ops ? ops : &kSystemScheduler); }

const SchedulerOps& GetSchedulerOps() { return *g_scheduler.load(); }

void SetTraceSink(TraceSink sink) { g_traceSink.store(sink); }

void Trace(int level, const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  TraceSink sink = g_traceSink.load();
  (sink ? sink : DefaultSink)(level, buf);
}

void SetServerConfigBaseDir(const char* dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configBaseDir = dir ? dir : "";
}

std::string GetServerConfigBaseDir() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_configBaseDir;
}

}  // namespace QvPlatform
