// Win32-style OS layer: handles, critical sections, events, mutexes, semaphores,
// waits, interlocked operations, the last error, tick count and sleep.
//
// Conventions: functions that report success return 1 (success) or 0 (failure,
// cause in OsUserGetLastError, which is errno). Time-outs are milliseconds;
// OS_USER_INFINITE (all bits set) waits without limit. Waits return 0 (plus the
// index of the signalled handle for several handles), OS_USER_WAIT_TIMEOUT (258)
// when the time-out passed and OS_USER_WAIT_FAILED (0xFFFFFFFF) on failure.
// Diagnostic texts of the layer go to the standard error stream.
#pragma once

#include <pthread.h>

#include <cstdint>

struct _OsUserHandle;
typedef _OsUserHandle* OS_USER_HANDLE;
typedef _OsUserHandle* OS_USER_EVENT_HANDLE;
typedef _OsUserHandle* OS_USER_MUTEX_HANDLE;
typedef _OsUserHandle* OS_USER_SEMA_HANDLE;
typedef _OsUserHandle* OS_USER_THREAD_HANDLE;
typedef _OsUserHandle* OS_USER_FILE_HANDLE;

// A critical section is a recursive POSIX mutex owned by the caller.
typedef pthread_mutex_t OS_USER_CRITICAL_SECTION;

inline constexpr uint32_t OS_USER_INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t OS_USER_WAIT_OBJECT_0 = 0;
inline constexpr uint32_t OS_USER_WAIT_TIMEOUT = 258;
inline constexpr uint32_t OS_USER_WAIT_FAILED = 0xFFFFFFFFu;

// Critical sections.
void OsUserInitializeCriticalSection(OS_USER_CRITICAL_SECTION* cs);
void OsUserDeleteCriticalSection(OS_USER_CRITICAL_SECTION* cs);
void OsUserEnterCriticalSection(OS_USER_CRITICAL_SECTION* cs);
void OsUserLeaveCriticalSection(OS_USER_CRITICAL_SECTION* cs);
int32_t OsUserTryEnterCriticalSection(OS_USER_CRITICAL_SECTION* cs);

// Events. Named and secured events do not exist (null result).
OS_USER_EVENT_HANDLE OsUserCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                                       const char* name);
int32_t OsUserSetEvent(OS_USER_EVENT_HANDLE h);
int32_t OsUserResetEvent(OS_USER_EVENT_HANDLE h);
uint32_t OsUserWaitForEvent(OS_USER_EVENT_HANDLE h, uint32_t timeoutMs);
uint32_t OsUserWaitForEventEx(OS_USER_EVENT_HANDLE h, uint32_t timeoutMs, int32_t alertable);
int32_t OsUserDeleteEvent(OS_USER_EVENT_HANDLE h);

// Mutexes (not recursive).
OS_USER_MUTEX_HANDLE OsUserCreateMutex(void* securityAttributes, int32_t initialOwner, const char* name);
uint32_t OsUserWaitForMutex(OS_USER_MUTEX_HANDLE h, uint32_t timeoutMs);
int32_t OsUserReleaseMutex(OS_USER_MUTEX_HANDLE h);
int32_t OsUserDeleteMutex(OS_USER_MUTEX_HANDLE h);

// Semaphores (the count has no upper bound).
OS_USER_SEMA_HANDLE OsUserCreateSema(void* securityAttributes, int32_t initialCount, int32_t maximumCount,
                                     const char* name);
uint32_t OsUserWaitForSema(OS_USER_SEMA_HANDLE h, uint32_t timeoutMs);
uint32_t OsUserWaitForSemaEx(OS_USER_SEMA_HANDLE h, uint32_t timeoutMs, int32_t alertable);
int32_t OsUserReleaseSema(OS_USER_SEMA_HANDLE h, int32_t count, int32_t* previousCount);
int32_t OsUserDeleteSema(OS_USER_SEMA_HANDLE h);

// Any handle.
int32_t OsUserCloseHandle(OS_USER_HANDLE h);
uint32_t OsUserWaitForSingleObject(OS_USER_HANDLE h, uint32_t timeoutMs);
uint32_t OsUserWaitForSingleObjectEx(OS_USER_HANDLE h, uint32_t timeoutMs);
uint32_t OsUserWaitForMultipleObjects(uint32_t count, const OS_USER_HANDLE* handles, int32_t waitAll,
                                      uint32_t timeoutMs);

// Interlocked operations: sequentially consistent read-modify-writes.
int32_t InterlockedIncrement(volatile int32_t* p);
int32_t InterlockedDecrement(volatile int32_t* p);
int32_t InterlockedExchange(volatile int32_t* p, int32_t v);
int32_t InterlockedCompareExchange(volatile int32_t* p, int32_t exchange, int32_t comparand);
void* InterlockedExchangePointer(void* volatile* pp, void* v);
int32_t InterlockedOr(volatile int32_t* p, int32_t mask);
int32_t InterlockedAnd(volatile int32_t* p, int32_t mask);

// Errors, tick count, sleep.
int OsUserGetLastError();
uint32_t OsUserGetLastWin32Error();
uint32_t OsUserGetTickCount();
void OsUserSleep(uint32_t ms);

// Whether trace output may go to syslog (enabled at start).
void QvTraceEnableSysLog();
void QvTraceDisableSysLog();
bool QvTraceIsSysLogEnabled();
