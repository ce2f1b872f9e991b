// Win32-style OS layer: threads, launching programs, the reaper of ended child
// processes, GUIDs and system information. Conventions as in os_sync.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atlcom/types.h"
#include "server/platform/os_sync.h"

typedef uint32_t (*OS_USER_THREAD_ROUTINE)(void* argument);
typedef uint64_t OS_USER_THREAD_ID;  // the system (POSIX) thread id

inline constexpr uint32_t OS_USER_CREATE_SUSPENDED = 4;

// Threads. Stack size 0 means 262144 bytes; smaller sizes are raised to the
// system's minimum thread stack.
OS_USER_THREAD_HANDLE OsUserCreateThread(void* securityAttributes, size_t stackSize, OS_USER_THREAD_ROUTINE routine,
                                         void* argument, uint32_t creationFlags, OS_USER_THREAD_ID* threadId);
int OsUserCreateThreadEx(size_t stackSize, OS_USER_THREAD_ROUTINE routine, void* argument, uint32_t reserved,
                         OS_USER_THREAD_HANDLE* handle, OS_USER_THREAD_ID* threadId, int32_t suspended);
int OsUserCreateThreadCpuAffinityEx(size_t stackSize, OS_USER_THREAD_ROUTINE routine, void* argument, uint32_t reserved,
                                    OS_USER_THREAD_HANDLE* handle, uint64_t affinity, OS_USER_THREAD_ID* threadId,
                                    int32_t suspended);
uint32_t OsUserThreadResume(OS_USER_THREAD_HANDLE h);
uint32_t OsUserWaitForThread(OS_USER_THREAD_HANDLE h, uint32_t timeoutMs);
void OsUserCloseThreadHandle(OS_USER_THREAD_HANDLE h);
OS_USER_THREAD_ID OsUserGetCurrentThreadId();
bool OsUserIsCurrentThreadEqual(OS_USER_THREAD_ID id);
uint32_t OsUserSetCurrentThreadPrio(int32_t priority);

// Process information filled by OsUserCreateProcess.
struct _OS_USER_PROC_INFO {
  void* hProcess;
  void* hThread;
  uint32_t dwProcessId;
  uint32_t dwThreadId;
  void* reserved;
};

// Launch results.
inline constexpr uint32_t OS_USER_LAUNCH_OK = 0;
inline constexpr uint32_t OS_USER_LAUNCH_FAILED = 1;  // not executable, still running, signalled
inline constexpr uint32_t OS_USER_LAUNCH_NOT_FOUND = 2;
inline constexpr uint32_t OS_USER_LAUNCH_FORK_FAILED = 1168;

// Runs a command line through the system shell ("/bin/sh -c") with an empty
// environment. The program is the command line up to its first blank; with a
// positive time-out the launcher waits for it (polling every millisecond).
uint32_t OsUserLaunchProcessInternal(const char* commandLine, const char* workingDirectory, uint32_t reserved,
                                     uint32_t timeoutMs, uint32_t* exitCode, int32_t* processId);
uint32_t OsUserLaunchProcess(const char* commandLine, uint32_t reserved, uint32_t timeoutMs, uint32_t* exitCode);
uint32_t OsUserLaunchProcessEx(const char* program, const char* workingDirectory, const char* arguments,
                               uint32_t reserved, uint32_t timeoutMs, uint32_t* exitCode);
// Runs a program with an argument vector, without a shell: for callers whose
// command is fixed and whose arguments must reach the program unchanged.
// arguments[0] is passed as the program's own name. Results as above.
uint32_t OsUserLaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const char* workingDirectory, uint32_t timeoutMs, uint32_t* exitCode, int32_t* processId);
uint32_t OsUserCreateProcess(const char* commandLine, const char* workingDirectory, _OS_USER_PROC_INFO* info);
uint32_t OsUserTerminateProcess(_OS_USER_PROC_INFO* info, uint32_t exitCode);
uint32_t OsUserReleaseProcessHandle(_OS_USER_PROC_INFO* info);

// The reaper of ended children: a launcher that waits for one particular child
// blocks it so that the child's status is not collected by someone else.
void OsUserRemoveProcessZombies();
void OsUserBlockRemoveProcessZombies();
void OsUserUnblockRemoveProcessZombies();

// GUIDs (HRESULT-style results).
int32_t OsUserCoCreateGuid(_GUID* guid);
int32_t OsCLSIDFromStringA(const char* text, _GUID* guid);
// A new "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" text from the C allocator.
int32_t OsStringFromCLSIDA(const _GUID& guid, char** text);

// System information.
struct _SYSTEM_INFO {
  uint16_t wProcessorArchitecture;
  uint16_t wReserved;
  uint32_t dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uint32_t dwActiveProcessorMask;
  uint32_t dwNumberOfProcessors;
  uint32_t dwProcessorType;
  uint32_t dwAllocationGranularity;
  uint16_t wProcessorLevel;
  uint16_t wProcessorRevision;
};

struct _OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};

void OsUserGetSystemInfo(_SYSTEM_INFO* info);
// Core count from the boot messages of the system ("/var/run/dmesg.boot").
bool SearchCoresInDmesgBoot(uint32_t* count);
int32_t OsUserGetVersionInfo(_OSVERSIONINFOA* info);
