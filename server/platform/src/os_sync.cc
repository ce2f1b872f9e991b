// Handles, critical sections, events, mutexes, semaphores and waits.
#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "os_handle_internal.h"
#include "server/platform/os_sync.h"

namespace {

std::atomic<bool> g_sysLogEnabled{true};

constexpr const char* kWaitEventExSig = "DWORD OsUserWaitForEventEx(OS_USER_EVENT_HANDLE, DWORD, BOOL)";
constexpr const char* kWaitSemaExSig = "DWORD OsUserWaitForSemaEx(OS_USER_MUTEX_HANDLE, DWORD, BOOL)";
constexpr const char* kCreateMutexSig = "OS_USER_MUTEX_HANDLE OsUserCreateMutex(PVOID, BOOL, LPCTSTR)";
constexpr const char* kCreateSemaSig = "OS_USER_SEMA_HANDLE OsUserCreateSema(PVOID, LONG, LONG, LPCTSTR)";
constexpr const char* kReleaseSemaSig = "BOOL OsUserReleaseSema(OS_USER_MUTEX_HANDLE, LONG, LPLONG)";

// A condition bound to the monotonic clock; false when it could not be made.
bool InitEventCondition(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "InitEventCondition: pthread_condattr_init failed (%d)\n", rc);
    return false;
  }
  bool ok = true;
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attr);
  if (rc != 0) {
    std::fprintf(stderr, "InitEventCondition: initializing a monotonic condition failed (%d)\n", rc);
    ok = false;
  }
  rc = pthread_condattr_destroy(&attr);
  if (rc != 0) std::fprintf(stderr, "InitEventCondition: pthread_condattr_destroy failed (%d)\n", rc);
  return ok;
}

// Waits on cond (held mutex) until pred() holds or the deadline passes.
template <class Pred>
uint32_t WaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms, Pred pred) {
  if (ms == OS_USER_INFINITE) {
    while (!pred()) {
      int rc = pthread_cond_wait(cond, mutex);
      if (rc != 0) return OS_USER_WAIT_FAILED;
    }
    return OS_USER_WAIT_OBJECT_0;
  }
  timespec deadline;
  if (!os_internal::GetAbsoluteTime(CLOCK_MONOTONIC, ms, &deadline)) return OS_USER_WAIT_FAILED;
  while (!pred()) {
    int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    if (rc == ETIMEDOUT) return pred() ? OS_USER_WAIT_OBJECT_0 : OS_USER_WAIT_TIMEOUT;
    if (rc != 0) return OS_USER_WAIT_FAILED;
  }
  return OS_USER_WAIT_OBJECT_0;
}

bool IsKind(OS_USER_HANDLE h, int32_t kind) {
  if (h && h->kind == kind) return true;
  errno = EINVAL;
  return false;
}

// One probe of a multi-object wait: a wait with time-out 0 that keeps what it acquires.
bool Probe(OS_USER_HANDLE h) {
  if (!h) return false;
  switch (h->kind) {
    case kOsHandleThread: return static_cast<COsThread*>(h)->Probe();
    case kOsHandleEvent: return OsUserWaitForEvent(h, 0) == OS_USER_WAIT_OBJECT_0;
    case kOsHandleMutex: {
      timespec now;
      if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
      return pthread_mutex_timedlock(&static_cast<_MutexHandle*>(h)->mutex, &now) == 0;
    }
    case kOsHandleSema: return OsUserWaitForSema(h, 0) == OS_USER_WAIT_OBJECT_0;
    default: errno = EINVAL; return false;
  }
}

void SleepOneMs() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

}  // namespace

namespace os_internal {

bool GetAbsoluteTime(clockid_t clock, uint32_t ms, timespec* deadline) {
  if (clock_gettime(clock, deadline) != 0) {
    std::fprintf(stderr, "GetAbsoluteTime: clock_gettime failed (%d)\n", errno);
    return false;
  }
  deadline->tv_sec += ms / 1000;
  deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline->tv_nsec >= 1000000000L) {
    deadline->tv_sec += deadline->tv_nsec / 1000000000L;
    deadline->tv_nsec %= 1000000000L;
  }
  return true;
}

}  // namespace os_internal

// ---- handle base and additional events ----

_OsUserHandle::~_OsUserHandle() { pthread_mutex_destroy(&listLock); }

void _OsUserHandle::SignalAdditionalEventsCritical() {
  // The signalled state is written before this check and registration reads it
  // after counting itself in (both sequentially consistent): a registration the
  // check misses sees the state and fires itself.
  if (registrations.load() == 0) return;
  pthread_mutex_lock(&listLock);
  for (_OsUserAddEvent* e : additionalEvents) e->Signal(this);
  pthread_mutex_unlock(&listLock);
}

bool _OsUserHandle::AddAdditionalEvent(_OsUserAddEvent* e) {
  if (!SupportsAdditionalEvents()) return false;
  pthread_mutex_lock(&listLock);
  additionalEvents.push_back(e);
  registrations.fetch_add(1);
  if (IsEventSignalled()) e->Signal(this);
  pthread_mutex_unlock(&listLock);
  return true;
}

bool _OsUserHandle::RemoveAdditionalEvent(_OsUserAddEvent* e) {
  pthread_mutex_lock(&listLock);
  size_t before = additionalEvents.size();
  additionalEvents.remove(e);
  registrations.fetch_sub(static_cast<int32_t>(before - additionalEvents.size()));
  pthread_mutex_unlock(&listLock);
  return true;
}

bool _OsUserAddEvent::Create(uint32_t count, const OS_USER_HANDLE* h) {
  created = InitEventCondition(&condition);
  firingHandle = nullptr;
  handleCount = count;
  handles = h;
  if (!created) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (handles[i]) handles[i]->AddAdditionalEvent(this);
  return true;
}

uint32_t _OsUserAddEvent::Wait(uint32_t ms) {
  if (!created) return OS_USER_WAIT_FAILED;
  pthread_mutex_lock(&mutex);
  uint32_t r = WaitCondition(&condition, &mutex, ms, [this] { return firingHandle != nullptr; });
  pthread_mutex_unlock(&mutex);
  return r;
}

void _OsUserAddEvent::Delete() {
  if (created) {
    for (uint32_t i = 0; i < handleCount; ++i)
      if (handles[i]) handles[i]->RemoveAdditionalEvent(this);
    pthread_cond_destroy(&condition);
    created = false;
  }
  pthread_mutex_destroy(&mutex);
}

void _OsUserAddEvent::Signal(_OsUserHandle* h) {
  pthread_mutex_lock(&mutex);
  if (!firingHandle) {
    firingHandle = h;
    pthread_cond_signal(&condition);
  }
  pthread_mutex_unlock(&mutex);
}

// ---- events ----

COsUserEvent::COsUserEvent(bool manualReset) : autoReset(!manualReset) { created = InitEventCondition(&condition); }

COsUserEvent::~COsUserEvent() {
  if (created) pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
}

void COsUserEvent::Set() {
  pthread_mutex_lock(&mutex);
  if (created) {
    state.exchange(1);
    ++generation;
    SignalAdditionalEventsCritical();
    pthread_cond_broadcast(&condition);
  }
  pthread_mutex_unlock(&mutex);
}

void COsUserEvent::Reset() {
  pthread_mutex_lock(&mutex);
  state.exchange(0);
  pthread_mutex_unlock(&mutex);
}

uint32_t COsUserEvent::Wait(uint32_t ms) {
  pthread_mutex_lock(&mutex);
  if (!created) {
    pthread_mutex_unlock(&mutex);
    return OS_USER_WAIT_FAILED;
  }
  uint32_t r = OS_USER_WAIT_OBJECT_0;
  if (state.load() == 0) {
    // Released by any set after this point, even if an auto-reset waiter
    // already took the state back to 0.
    const uint64_t start = generation;
    ++waiters;
    r = WaitCondition(&condition, &mutex, ms, [&] { return generation != start; });
    --waiters;
  }
  if (r == OS_USER_WAIT_OBJECT_0 && autoReset) state.exchange(0);
  pthread_mutex_unlock(&mutex);
  return r;
}

void COsUserEventInternal::SignalAdditionalEventsCritical() { owner->SignalAdditionalEventsCritical(); }

// ---- critical sections ----

void OsUserInitializeCriticalSection(OS_USER_CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    pthread_mutex_init(cs, nullptr);
    return;
  }
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(cs, &attr);
  pthread_mutexattr_destroy(&attr);
}

void OsUserDeleteCriticalSection(OS_USER_CRITICAL_SECTION* cs) { pthread_mutex_destroy(cs); }
void OsUserEnterCriticalSection(OS_USER_CRITICAL_SECTION* cs) { pthread_mutex_lock(cs); }
void OsUserLeaveCriticalSection(OS_USER_CRITICAL_SECTION* cs) { pthread_mutex_unlock(cs); }
int32_t OsUserTryEnterCriticalSection(OS_USER_CRITICAL_SECTION* cs) { return pthread_mutex_trylock(cs) == 0 ? 1 : 0; }

// ---- events ----

OS_USER_EVENT_HANDLE OsUserCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                                       const char* name) {
  if (securityAttributes || name) return nullptr;
  auto* h = new (std::nothrow) _OsEventHandle(manualReset != 0);
  if (!h) {
    errno = ENOMEM;
    return nullptr;
  }
  if (initialState && h->event.created) h->event.Set();
  return h;
}

int32_t OsUserSetEvent(OS_USER_EVENT_HANDLE h) {
  if (!IsKind(h, kOsHandleEvent)) return 0;
  static_cast<_OsEventHandle*>(h)->event.Set();
  return 1;
}

int32_t OsUserResetEvent(OS_USER_EVENT_HANDLE h) {
  if (!IsKind(h, kOsHandleEvent)) return 0;
  static_cast<_OsEventHandle*>(h)->event.Reset();
  return 1;
}

uint32_t OsUserWaitForEvent(OS_USER_EVENT_HANDLE h, uint32_t timeoutMs) {
  if (!IsKind(h, kOsHandleEvent)) return OS_USER_WAIT_FAILED;
  return static_cast<_OsEventHandle*>(h)->event.Wait(timeoutMs);
}

uint32_t OsUserWaitForEventEx(OS_USER_EVENT_HANDLE h, uint32_t timeoutMs, int32_t alertable) {
  if (alertable) std::fprintf(stderr, "%s: bAlertable == TRUE not supported", kWaitEventExSig);
  return OsUserWaitForEvent(h, timeoutMs);
}

int32_t OsUserDeleteEvent(OS_USER_EVENT_HANDLE h) {
  if (!IsKind(h, kOsHandleEvent)) return 0;
  delete static_cast<_OsEventHandle*>(h);
  return 1;
}

// ---- mutexes ----

OS_USER_MUTEX_HANDLE OsUserCreateMutex(void*, int32_t initialOwner, const char* name) {
  if (name) {
    std::fprintf(stderr, "%s: named mutex not supported", kCreateMutexSig);
    return nullptr;
  }
  auto* h = new (std::nothrow) _MutexHandle();
  if (!h) {
    errno = ENOMEM;
    return nullptr;
  }
  int rc = pthread_mutex_init(&h->mutex, nullptr);
  if (rc != 0) {
    delete h;
    errno = rc;
    return nullptr;
  }
  h->initialized = true;
  if (initialOwner) pthread_mutex_lock(&h->mutex);
  return h;
}

uint32_t OsUserWaitForMutex(OS_USER_MUTEX_HANDLE h, uint32_t timeoutMs) {
  if (!IsKind(h, kOsHandleMutex)) return OS_USER_WAIT_FAILED;
  pthread_mutex_t* m = &static_cast<_MutexHandle*>(h)->mutex;
  if (timeoutMs == OS_USER_INFINITE) return pthread_mutex_lock(m) == 0 ? 0 : OS_USER_WAIT_FAILED;
  timespec deadline;
  if (!os_internal::GetAbsoluteTime(CLOCK_REALTIME, timeoutMs, &deadline)) return OS_USER_WAIT_FAILED;
  int rc = pthread_mutex_timedlock(m, &deadline);
  if (rc == 0) return OS_USER_WAIT_OBJECT_0;
  if (rc == ETIMEDOUT) return OS_USER_WAIT_TIMEOUT;
  errno = rc;
  return OS_USER_WAIT_FAILED;
}

int32_t OsUserReleaseMutex(OS_USER_MUTEX_HANDLE h) {
  if (!IsKind(h, kOsHandleMutex)) return 0;
  int rc = pthread_mutex_unlock(&static_cast<_MutexHandle*>(h)->mutex);
  if (rc != 0) errno = rc;
  return rc == 0 ? 1 : 0;
}

int32_t OsUserDeleteMutex(OS_USER_MUTEX_HANDLE h) {
  if (!IsKind(h, kOsHandleMutex)) return 0;
  delete static_cast<_MutexHandle*>(h);
  return 1;
}

// ---- semaphores ----

OS_USER_SEMA_HANDLE OsUserCreateSema(void*, int32_t initialCount, int32_t, const char* name) {
  if (name) {
    std::fprintf(stderr, "%s: named sema not supported", kCreateSemaSig);
    return nullptr;
  }
  if (initialCount < 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto* h = new (std::nothrow) _SemaHandle();
  if (!h) {
    errno = ENOMEM;
    return nullptr;
  }
  if (sem_init(&h->sema, 0, static_cast<unsigned>(initialCount)) != 0) {
    int err = errno;
    delete h;
    errno = err;
    return nullptr;
  }
  h->initialized = true;
  return h;
}

uint32_t OsUserWaitForSema(OS_USER_SEMA_HANDLE h, uint32_t timeoutMs) {
  if (!IsKind(h, kOsHandleSema)) return OS_USER_WAIT_FAILED;
  sem_t* s = &static_cast<_SemaHandle*>(h)->sema;
  if (timeoutMs == OS_USER_INFINITE) {
    int rc;
    do rc = sem_wait(s);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? OS_USER_WAIT_OBJECT_0 : OS_USER_WAIT_FAILED;
  }
  timespec deadline;
  if (!os_internal::GetAbsoluteTime(CLOCK_REALTIME, timeoutMs, &deadline)) return OS_USER_WAIT_FAILED;
  int rc;
  do rc = sem_timedwait(s, &deadline);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return OS_USER_WAIT_OBJECT_0;
  return errno == ETIMEDOUT ? OS_USER_WAIT_TIMEOUT : OS_USER_WAIT_FAILED;
}

uint32_t OsUserWaitForSemaEx(OS_USER_SEMA_HANDLE h, uint32_t timeoutMs, int32_t alertable) {
  if (alertable) std::fprintf(stderr, "%s: bAlertable == TRUE not supported", kWaitSemaExSig);
  return OsUserWaitForSema(h, timeoutMs);
}

int32_t OsUserReleaseSema(OS_USER_SEMA_HANDLE h, int32_t count, int32_t* previousCount) {
  if (previousCount) std::fprintf(stderr, "%s: lpPreviousCount != NULL not supported", kReleaseSemaSig);
  if (!IsKind(h, kOsHandleSema)) return 0;
  if (count < 1) return 1;
  for (int32_t i = 0; i < count; ++i)
    if (sem_post(&static_cast<_SemaHandle*>(h)->sema) != 0) return 0;
  return 1;
}

int32_t OsUserDeleteSema(OS_USER_SEMA_HANDLE h) {
  if (!IsKind(h, kOsHandleSema)) return 0;
  delete static_cast<_SemaHandle*>(h);
  return 1;
}

// ---- any handle ----

int32_t OsUserCloseHandle(OS_USER_HANDLE h) {
  if (!h) {
    errno = EINVAL;
    return 0;
  }
  switch (h->kind) {
    case kOsHandleFile: os_internal::CloseFileHandle(h); return 1;
    case kOsHandleThread: os_internal::CloseThreadHandle(h); return 1;
    case kOsHandleEvent: return OsUserDeleteEvent(h);
    case kOsHandleMutex: return OsUserDeleteMutex(h);
    case kOsHandleSema: return OsUserDeleteSema(h);
    default: errno = EINVAL; return 0;
  }
}

uint32_t OsUserWaitForSingleObject(OS_USER_HANDLE h, uint32_t timeoutMs) {
  if (!h) return OS_USER_WAIT_FAILED;
  switch (h->kind) {
    case kOsHandleThread: return os_internal::WaitForThreadHandle(h, timeoutMs);
    case kOsHandleEvent: return OsUserWaitForEvent(h, timeoutMs);
    case kOsHandleMutex: return OsUserWaitForMutex(h, timeoutMs);
    case kOsHandleSema: return OsUserWaitForSema(h, timeoutMs);
    default: errno = EINVAL; return OS_USER_WAIT_FAILED;
  }
}

uint32_t OsUserWaitForSingleObjectEx(OS_USER_HANDLE h, uint32_t timeoutMs) {
  return OsUserWaitForSingleObject(h, timeoutMs);
}

uint32_t OsUserWaitForMultipleObjects(uint32_t count, const OS_USER_HANDLE* handles, int32_t waitAll,
                                      uint32_t timeoutMs) {
  if (count == 0 || !handles) return OS_USER_WAIT_FAILED;
  const uint32_t start = OsUserGetTickCount();
  auto timedOut = [&] { return timeoutMs != OS_USER_INFINITE && OsUserGetTickCount() - start >= timeoutMs; };

  if (waitAll) {
    std::vector<bool> done(count, false);
    for (;;) {
      uint32_t left = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!done[i] && Probe(handles[i])) done[i] = true;
        if (!done[i]) ++left;
      }
      if (left == 0) return OS_USER_WAIT_OBJECT_0;
      if (timedOut()) return OS_USER_WAIT_TIMEOUT;
      SleepOneMs();
    }
  }

  for (uint32_t i = 0; i < count; ++i)
    if (Probe(handles[i])) return i;

  bool allSupport = true;
  for (uint32_t i = 0; i < count && allSupport; ++i) allSupport = handles[i] && handles[i]->SupportsAdditionalEvents();
  if (allSupport) {
    _OsUserAddEvent record;
    if (record.Create(count, handles)) {
      uint32_t r = record.Wait(timeoutMs);
      pthread_mutex_lock(&record.mutex);
      _OsUserHandle* fired = record.firingHandle;
      pthread_mutex_unlock(&record.mutex);
      record.Delete();
      if (r == OS_USER_WAIT_OBJECT_0 && fired) {
        for (uint32_t k = 0; k < count; ++k) {
          if (handles[k] != fired) continue;
          uint32_t remaining = OS_USER_INFINITE;
          if (timeoutMs != OS_USER_INFINITE) {
            uint32_t elapsed = OsUserGetTickCount() - start;
            remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
          }
          return OsUserWaitForSingleObject(fired, remaining) == OS_USER_WAIT_OBJECT_0 ? k : OS_USER_WAIT_TIMEOUT;
        }
      }
    } else {
      record.Delete();
    }
  }

  for (;;) {
    for (uint32_t i = 0; i < count; ++i)
      if (Probe(handles[i])) return i;
    if (timedOut()) return OS_USER_WAIT_TIMEOUT;
    SleepOneMs();
  }
}

// ---- interlocked operations ----

int32_t InterlockedIncrement(volatile int32_t* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
int32_t InterlockedDecrement(volatile int32_t* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
int32_t InterlockedExchange(volatile int32_t* p, int32_t v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
int32_t InterlockedCompareExchange(volatile int32_t* p, int32_t exchange, int32_t comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
void* InterlockedExchangePointer(void* volatile* pp, void* v) { return __atomic_exchange_n(pp, v, __ATOMIC_SEQ_CST); }
int32_t InterlockedOr(volatile int32_t* p, int32_t mask) { return __atomic_or_fetch(p, mask, __ATOMIC_SEQ_CST); }
int32_t InterlockedAnd(volatile int32_t* p, int32_t mask) { return __atomic_and_fetch(p, mask, __ATOMIC_SEQ_CST); }

// ---- errors, ticks, sleep ----

int OsUserGetLastError() { return errno; }

uint32_t OsUserGetLastWin32Error() {
  int e = errno;
  switch (e) {
    case ENOMEM: return 14;
    case EACCES: return 5;
    case EEXIST: return 183;
    case EINVAL: return 13;
    case ETIMEDOUT: return 1460;
    default: return static_cast<uint32_t>(e) + 10000u;
  }
}

uint32_t OsUserGetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void OsUserSleep(uint32_t ms) {
  const uint32_t us = ms * 1000u;  // formed in 32 bits: at most 4294967 ms per call
  timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  nanosleep(&ts, nullptr);
}

void QvTraceEnableSysLog() { g_sysLogEnabled.store(true); }
void QvTraceDisableSysLog() { g_sysLogEnabled.store(false); }
bool QvTraceIsSysLogEnabled() { return g_sysLogEnabled.load(); }
