// Process-wide settings of the platform layer and the seams through which the
// server (and tests) replace what the layer would otherwise take from the
// machine: the installation root, the wall clock, the system-clock setter, the
// time-zone tools, the trace output and the configuration base directory.
#pragma once

#include <sched.h>

#include <ctime>
#include <string>

namespace QvPlatform {

// Installation root: a prefix put in front of the fixed installation directories
// (boot, configuration, program-data and trace directories). Empty means the
// directories themselves. When never set, the environment variable
// QV_INSTALL_ROOT (read on first use) gives the prefix.
void SetInstallRoot(const std::string& root);
std::string InstallRoot();
// The fixed directory below the installation root ("/usr/local/etc/..." stays
// itself with an empty root).
std::string InstalledPath(const std::string& fixedPath);

// Wall clock (UTC, the C library's real-time clock by default). Used by the
// millisecond timer, the calendar-time functions and the time-zone reader.
using WallClockFn = void (*)(timespec* now);
void SetWallClock(WallClockFn fn);  // null restores the system clock
void WallClockNow(timespec* now);

// Setting the system clock: returns 0, or -1 with errno set.
using SetClockFn = int (*)(const timespec& t);
void SetSystemClockSetter(SetClockFn fn);  // null restores clock_settime
int SetSystemClock(const timespec& t);

// Scheduling calls used to raise and restore a thread's priority (the calling
// thread's policy and parameter). Tests install calls that refuse or record, so
// that no real-time thread is ever left behind.
struct SchedulerOps {
  int (*getParam)(int* policy, sched_param* param);           // 0 or an error number
  int (*setScheduler)(int policy, const sched_param* param);  // 0, or -1 with errno set
  int (*priorityMax)(int policy);
};
void SetSchedulerOps(const SchedulerOps* ops);  // null restores the system calls
const SchedulerOps& GetSchedulerOps();

// Tools and files used to set the time zone.
struct TimeZonePaths {
  std::string zoneCompiler = "/usr/sbin/zic";
  std::string zoneInfoDir = "/usr/share/zoneinfo";
  std::string localTime = "/etc/localtime";
  std::string tempDir;  // private zone source files; empty: $TMPDIR, else /tmp
};
void SetTimeZonePaths(const TimeZonePaths& paths);
TimeZonePaths GetTimeZonePaths();

// Server trace. Levels as the server uses them: errors 1, warnings 2,
// information 3, entry and exit 6. Entries go to the platform trace (server
// module) unless a sink is installed (tests capture the trace this way).
enum TraceLevel : int { kTraceError = 1, kTraceWarning = 2, kTraceInfo = 3, kTraceFlow = 6 };
using TraceSink = void (*)(int level, const char* text);
void SetTraceSink(TraceSink sink);  // null restores the default
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The configuration base directory of the current server pass (set by the
// server configuration at the start of a pass, cleared at its end), as UTF-8
// without a trailing separator; empty while no pass has resolved it.
void SetServerConfigBaseDir(const char* dir);
std::string GetServerConfigBaseDir();

}  // namespace QvPlatform
