// Threads, program launching, the reaper, GUIDs and system information.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "os_handle_internal.h"
#include "os_thread_internal.h"
#include "server/platform/os_thread.h"
#include "server/platform/platform_settings.h"

namespace {

constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kE_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);

void* ThreadWrapper(void* p) {
  auto* t = static_cast<COsThread*>(p);
  if (t->startEvent) t->startEvent->event.Wait(OS_USER_INFINITE);
  // A routine that throws ends its thread like one that returns: traced, and
  // whoever waits for the thread is released.
  try {
    t->routine(t->argument);
  } catch (abi::__forced_unwind&) {
    throw;  // pthread_exit's unwinding must go on
  } catch (const std::exception& e) {
    QvPlatform::Trace(QvPlatform::kTraceError, "A thread ended with an exception: %s", e.what());
  } catch (...) {
    QvPlatform::Trace(QvPlatform::kTraceError, "A thread ended with an exception");
  }
  t->ended.exchange(1);
  t->SignalAdditionalEventsCritical();
  t->endEvent.Set();
  t->ReleaseRef();
  return nullptr;
}

COsThread* AsThread(OS_USER_HANDLE h) {
  if (h && h->kind == kOsHandleThread) return static_cast<COsThread*>(h);
  errno = EINVAL;
  return nullptr;
}

// ---- reaper ----

class CWaitProcessHandler {
 public:
  static CWaitProcessHandler& GetHandler() {
    static CWaitProcessHandler handler;
    return handler;
  }
  void RemoveProcessZombies() {
    pthread_mutex_lock(&mutex_);
    if (blockCount_ == 0)
      ReapAll();
    else
      reapPending_ = true;
    pthread_mutex_unlock(&mutex_);
  }
  void BlockRemoveProcessZombies() {
    pthread_mutex_lock(&mutex_);
    ++blockCount_;
    pthread_mutex_unlock(&mutex_);
  }
  void UnblockRemoveProcessZombies() {
    pthread_mutex_lock(&mutex_);
    if (blockCount_ > 0) --blockCount_;
    if (blockCount_ == 0 && reapPending_) {
      ReapAll();
      reapPending_ = false;
    }
    pthread_mutex_unlock(&mutex_);
  }

 private:
  static void ReapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  int32_t blockCount_ = 0;
  bool reapPending_ = false;
};

uint32_t MonotonicMs() { return OsUserGetTickCount(); }

// Forks and runs path with argv and an empty environment; waits for the child
// when a positive time-out is given.
uint32_t RunChild(const std::string& path, const std::vector<std::string>& args, const char* workingDirectory,
                  uint32_t timeoutMs, uint32_t* exitCode, int32_t* processId) {
  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  const bool chdirNeeded = workingDirectory && *workingDirectory;
  // A positive time-out (as a signed 32-bit value; -1 is none) makes the launcher wait.
  const bool wait = static_cast<int32_t>(timeoutMs) > 0;

  if (wait) CWaitProcessHandler::GetHandler().BlockRemoveProcessZombies();
  pid_t pid = fork();
  if (pid < 0) {
    if (processId) *processId = -1;
    if (wait) CWaitProcessHandler::GetHandler().UnblockRemoveProcessZombies();
    return OS_USER_LAUNCH_FORK_FAILED;
  }
  if (pid == 0) {
    if (close_range(3, ~0U, 0) != 0) {
      long max = sysconf(_SC_OPEN_MAX);
      for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
    }
    if (chdirNeeded && chdir(workingDirectory) != 0) _exit(1);
    execve(path.c_str(), argv.data(), envp);
    _exit(1);
  }
  if (processId) *processId = pid;
  if (!wait) {
    if (exitCode) *exitCode = 0;
    return OS_USER_LAUNCH_OK;
  }
  const uint32_t start = MonotonicMs();
  uint32_t result = OS_USER_LAUNCH_FAILED;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // polling failed
    if (r == pid) {
      if (WIFEXITED(status)) {
        if (exitCode) *exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
        result = OS_USER_LAUNCH_OK;
      }
      break;
    }
    if (MonotonicMs() - start > timeoutMs) break;  // left running
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  CWaitProcessHandler::GetHandler().UnblockRemoveProcessZombies();
  return result;
}

// The program path as launched: relative names without "/" are looked up in
// the working directory; the result is the canonical absolute path.
uint32_t ResolveProgram(std::string program, const char* workingDirectory, std::string* resolved) {
  if (workingDirectory && *workingDirectory && program.find('/') == std::string::npos) {
    std::string dir = workingDirectory;
    if (dir.back() != '/') dir += '/';
    program = dir + program;
  }
  char buf[PATH_MAX];
  if (!realpath(program.c_str(), buf)) return OS_USER_LAUNCH_NOT_FOUND;
  if (access(buf, F_OK) != 0) return OS_USER_LAUNCH_NOT_FOUND;
  if (access(buf, X_OK) != 0) return OS_USER_LAUNCH_FAILED;
  *resolved = buf;
  return OS_USER_LAUNCH_OK;
}

std::string NormalizeSeparators(const char* path) {
  std::string out;
  for (const char* p = path; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

void BytesToGuid(const uuid_t bytes, _GUID* g) {
  g->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g->Data4, bytes + 8, 8);
}

}  // namespace

// ---- thread object ----

COsThread::~COsThread() {
  delete startEvent;
  pthread_mutex_destroy(&lock);
}

int COsThread::Create(size_t stackSize, OS_USER_THREAD_ROUTINE r, void* arg, bool suspended) {
  kind = kOsHandleThread;
  routine = r;
  argument = arg;
  ended.store(0);
  if (suspended) {
    startEvent = new (std::nothrow) _OsEventHandle(true);
    if (!startEvent) return ENOMEM;
  }
  refCount.fetch_add(1);  // the running thread's reference
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    refCount.fetch_sub(1);
    return rc;
  }
  rc = pthread_attr_setstacksize(&attr, os_internal::EffectiveStackSize(stackSize));
  if (rc == 0) rc = pthread_create(&systemThread, &attr, ThreadWrapper, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    refCount.fetch_sub(1);
    return rc;
  }
  hasSystemThread = true;
  return 0;
}

uint32_t COsThread::WaitForThread(uint32_t ms) {
  if (!hasSystemThread || !endEvent.created) return OS_USER_WAIT_FAILED;
  uint32_t r = endEvent.Wait(ms);
  if (r == OS_USER_WAIT_TIMEOUT) return r;
  if (r != OS_USER_WAIT_OBJECT_0) return OS_USER_WAIT_FAILED;
  Lock();
  if (joinable && hasSystemThread) {
    pthread_join(systemThread, nullptr);
    joinable = 0;
  }
  Unlock();
  return OS_USER_WAIT_OBJECT_0;
}

void COsThread::CloseHandle() {
  Lock();
  if (hasSystemThread) {
    if (joinable) {
      pthread_detach(systemThread);
      joinable = 0;
    }
    hasSystemThread = false;
  }
  Unlock();
  ReleaseRef();
}

void COsThread::ReleaseRef() {
  if (refCount.fetch_sub(1) == 1) delete this;
}

bool COsThread::Probe() {
  if (!ended.load()) return false;
  Lock();
  bool signalled = hasSystemThread;
  if (signalled && joinable) {
    pthread_join(systemThread, nullptr);
    joinable = 0;
  }
  Unlock();
  return signalled;
}

namespace os_internal {

uint32_t WaitForThreadHandle(OS_USER_HANDLE h, uint32_t ms) { return static_cast<COsThread*>(h)->WaitForThread(ms); }

void CloseThreadHandle(OS_USER_HANDLE h) { static_cast<COsThread*>(h)->CloseHandle(); }

size_t EffectiveStackSize(size_t requested) {
  size_t size = requested == 0 ? 262144 : (requested < 2048 ? 2048 : requested);
  long sysMin = sysconf(_SC_THREAD_STACK_MIN);
  size_t minimum = sysMin > 0 ? static_cast<size_t>(sysMin) : 16384;
  return size < minimum ? minimum : size;
}

uint32_t ActiveProcessorMask(long online) {
  if (online <= 0) return 0;
  if (online >= 32) return 0xFFFFFFFFu;
  return (1u << online) - 1u;
}

bool SearchCoresInFile(const char* path, uint32_t* count) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  bool found = false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("freebsd/smp:");
    if (at == std::string::npos || lower.find("core", at) == std::string::npos) continue;
    unsigned packages = 0, cores = 0;
    if (std::sscanf(line, "FreeBSD/SMP: %u package(s) x %u core(s)", &packages, &cores) == 2) {
      if (count) *count = packages * cores;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

void ParseReleaseVersion(const char* release, uint32_t* major, uint32_t* minor) {
  *major = 0;
  *minor = 0;
  if (!release) return;
  std::string version = release;
  version = version.substr(0, version.find('-'));
  unsigned a = 0, b = 0;
  int n = std::sscanf(version.c_str(), "%u.%u", &a, &b);
  if (n >= 1) *major = a;
  if (n >= 2) *minor = b;
}

}  // namespace os_internal

// ---- threads ----

int OsUserCreateThreadEx(size_t stackSize, OS_USER_THREAD_ROUTINE routine, void* argument, uint32_t,
                         OS_USER_THREAD_HANDLE* handle, OS_USER_THREAD_ID* threadId, int32_t suspended) {
  auto* t = new (std::nothrow) COsThread();
  if (!t) {
    if (threadId) *threadId = 0;
    return 14;
  }
  int rc = t->Create(stackSize, routine, argument, suspended != 0);
  if (rc != 0) {
    if (threadId) *threadId = 0;
    delete t;
    return rc;
  }
  if (threadId) *threadId = static_cast<OS_USER_THREAD_ID>(t->systemThread);
  if (handle) {
    *handle = t;
  } else {
    t->CloseHandle();
  }
  return 0;
}

int OsUserCreateThreadCpuAffinityEx(size_t stackSize, OS_USER_THREAD_ROUTINE routine, void* argument, uint32_t reserved,
                                    OS_USER_THREAD_HANDLE* handle, uint64_t, OS_USER_THREAD_ID* threadId,
                                    int32_t suspended) {
  return OsUserCreateThreadEx(stackSize, routine, argument, reserved, handle, threadId, suspended);
}

OS_USER_THREAD_HANDLE OsUserCreateThread(void*, size_t stackSize, OS_USER_THREAD_ROUTINE routine, void* argument,
                                         uint32_t creationFlags, OS_USER_THREAD_ID* threadId) {
  OS_USER_THREAD_HANDLE h = nullptr;
  int rc = OsUserCreateThreadEx(stackSize, routine, argument, 0, &h, threadId,
                                (creationFlags & OS_USER_CREATE_SUSPENDED) ? 1 : 0);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  return h;
}

uint32_t OsUserThreadResume(OS_USER_THREAD_HANDLE h) {
  if (COsThread* t = AsThread(h))
    if (t->startEvent) t->startEvent->event.Set();
  return 0;
}

uint32_t OsUserWaitForThread(OS_USER_THREAD_HANDLE h, uint32_t timeoutMs) {
  COsThread* t = AsThread(h);
  return t ? t->WaitForThread(timeoutMs) : OS_USER_WAIT_FAILED;
}

void OsUserCloseThreadHandle(OS_USER_THREAD_HANDLE h) {
  if (COsThread* t = AsThread(h)) t->CloseHandle();
}

OS_USER_THREAD_ID OsUserGetCurrentThreadId() { return static_cast<OS_USER_THREAD_ID>(pthread_self()); }

bool OsUserIsCurrentThreadEqual(OS_USER_THREAD_ID id) {
  if (id == 0) return false;
  return pthread_equal(static_cast<pthread_t>(id), pthread_self()) != 0;
}

uint32_t OsUserSetCurrentThreadPrio(int32_t) { return 0; }

// ---- processes ----

uint32_t OsUserLaunchProcessInternal(const char* commandLine, const char* workingDirectory, uint32_t,
                                     uint32_t timeoutMs, uint32_t* exitCode, int32_t* processId) {
  if (!commandLine) return OS_USER_LAUNCH_NOT_FOUND;
  std::string line = commandLine;
  size_t blank = line.find(' ');
  std::string program = line.substr(0, blank);
  std::string resolved;
  uint32_t r = ResolveProgram(program, workingDirectory, &resolved);
  if (r != OS_USER_LAUNCH_OK) return r;
  std::string command = resolved + (blank == std::string::npos ? "" : line.substr(blank));
  return RunChild("/bin/sh", {"/bin/sh", "-c", command}, workingDirectory, timeoutMs, exitCode, processId);
}

uint32_t OsUserLaunchProcess(const char* commandLine, uint32_t reserved, uint32_t timeoutMs, uint32_t* exitCode) {
  return OsUserLaunchProcessInternal(commandLine, nullptr, reserved, timeoutMs, exitCode, nullptr);
}

uint32_t OsUserLaunchProcessEx(const char* program, const char* workingDirectory, const char* arguments,
                               uint32_t reserved, uint32_t timeoutMs, uint32_t* exitCode) {
  if (!program) return OS_USER_LAUNCH_NOT_FOUND;
  std::string line = NormalizeSeparators(program);
  if (arguments && *arguments) {
    line += ' ';
    line += arguments;
  }
  return OsUserLaunchProcessInternal(line.c_str(), workingDirectory, reserved, timeoutMs, exitCode, nullptr);
}

uint32_t OsUserLaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const char* workingDirectory, uint32_t timeoutMs, uint32_t* exitCode, int32_t* processId) {
  std::string resolved;
  uint32_t r = ResolveProgram(program, workingDirectory, &resolved);
  if (r != OS_USER_LAUNCH_OK) return r;
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(resolved);
  return RunChild(resolved, args, workingDirectory, timeoutMs, exitCode, processId);
}

uint32_t OsUserCreateProcess(const char* commandLine, const char* workingDirectory, _OS_USER_PROC_INFO* info) {
  if (!info) return OS_USER_LAUNCH_NOT_FOUND;
  int32_t pid = 0;
  uint32_t r = OsUserLaunchProcessInternal(commandLine, workingDirectory, 0, 0, nullptr, &pid);
  info->dwProcessId = static_cast<uint32_t>(pid);
  if (r == OS_USER_LAUNCH_OK) {
    info->hProcess = nullptr;
    info->hThread = nullptr;
    info->reserved = nullptr;
  }
  return r;
}

uint32_t OsUserTerminateProcess(_OS_USER_PROC_INFO* info, uint32_t) {
  if (!info) return OS_USER_LAUNCH_NOT_FOUND;
  auto pid = static_cast<pid_t>(info->dwProcessId);
  kill(pid, SIGTERM);
  int status;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r == pid ? 0 : 1;
}

uint32_t OsUserReleaseProcessHandle(_OS_USER_PROC_INFO*) { return 0; }

void OsUserRemoveProcessZombies() { CWaitProcessHandler::GetHandler().RemoveProcessZombies(); }
void OsUserBlockRemoveProcessZombies() { CWaitProcessHandler::GetHandler().BlockRemoveProcessZombies(); }
void OsUserUnblockRemoveProcessZombies() { CWaitProcessHandler::GetHandler().UnblockRemoveProcessZombies(); }

// ---- GUIDs ----

int32_t OsUserCoCreateGuid(_GUID* guid) {
  if (!guid) return kE_FAIL;
  uuid_t bytes;
  uuid_generate(bytes);
  BytesToGuid(bytes, guid);
  return 0;
}

int32_t OsCLSIDFromStringA(const char* text, _GUID* guid) {
  if (!guid) return kE_FAIL;
  char* copy = strdup(text ? text : "");
  if (!copy) return kE_OUTOFMEMORY;
  char* p = copy;
  size_t len = std::strlen(p);
  if (len >= 3 && p[0] == '{') {
    p[len - 1] = '\0';
    ++p;
  }
  int32_t result = 0;
  if (*p == '\0') {
    *guid = _GUID{};
  } else {
    uuid_t bytes;
    if (std::strlen(p) == 36 && uuid_parse(p, bytes) == 0)
      BytesToGuid(bytes, guid);
    else
      result = kE_FAIL;
  }
  std::free(copy);
  return result;
}

int32_t OsStringFromCLSIDA(const _GUID& g, char** text) {
  if (!text) return kE_FAIL;
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                    g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  if (n != 38) return kE_FAIL;
  *text = strdup(buf);
  return *text ? 0 : kE_OUTOFMEMORY;
}

// ---- system information ----

void OsUserGetSystemInfo(_SYSTEM_INFO* info) {
  if (!info) return;
  info->wProcessorArchitecture = 9;
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<uint32_t>(page) : 4096;
  info->lpMinimumApplicationAddress = nullptr;
  info->lpMaximumApplicationAddress = nullptr;
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  info->dwNumberOfProcessors = configured > 0 ? static_cast<uint32_t>(configured) : 0;
  info->dwActiveProcessorMask = os_internal::ActiveProcessorMask(sysconf(_SC_NPROCESSORS_ONLN));
  info->dwProcessorType = 0;
  info->dwAllocationGranularity = 0;
  info->wProcessorLevel = 0;
  info->wProcessorRevision = 0;
}

bool SearchCoresInDmesgBoot(uint32_t* count) { return os_internal::SearchCoresInFile("/var/run/dmesg.boot", count); }

int32_t OsUserGetVersionInfo(_OSVERSIONINFOA* info) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  info->dwOSVersionInfoSize = 148;
  utsname name;
  if (uname(&name) == 0) os_internal::ParseReleaseVersion(name.release, &info->dwMajorVersion, &info->dwMinorVersion);
  std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", "Quivane/BSD");
  return 1;
}
