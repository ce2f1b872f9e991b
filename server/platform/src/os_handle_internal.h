// Handle objects of the OS layer, shared by the sync, thread and file code.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <list>

#include "server/platform/os_sync.h"

enum OsUserHandleKind : int32_t {
  kOsHandleFile = 1,
  kOsHandleThread = 2,
  kOsHandleEvent = 3,
  kOsHandleMutex = 4,
  kOsHandleSema = 5,
};

struct _OsUserAddEvent;

// Base of every handle. Handles that support additional events keep the list of
// multi-object waits that currently wait on them.
struct _OsUserHandle {
  int32_t kind = 0;
  std::list<_OsUserAddEvent*> additionalEvents;
  pthread_mutex_t listLock = PTHREAD_MUTEX_INITIALIZER;
  // Number of registrations, so that firing skips the list lock when there are none.
  std::atomic<int32_t> registrations{0};

  _OsUserHandle() = default;
  _OsUserHandle(const _OsUserHandle&) = delete;
  _OsUserHandle& operator=(const _OsUserHandle&) = delete;
  virtual ~_OsUserHandle();
  virtual bool SupportsAdditionalEvents() { return false; }
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual bool IsEventSignalled() { return false; }
  virtual void SignalAdditionalEventsCritical();
  virtual bool AddAdditionalEvent(_OsUserAddEvent* e);
  virtual bool RemoveAdditionalEvent(_OsUserAddEvent* e);
};

// The state of one multi-object wait (lives on the waiter's stack).
struct _OsUserAddEvent {
  pthread_cond_t condition;
  _OsUserHandle* firingHandle = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  uint32_t handleCount = 0;
  const OS_USER_HANDLE* handles = nullptr;
  bool created = false;

  bool Create(uint32_t count, const OS_USER_HANDLE* h);
  uint32_t Wait(uint32_t ms);
  uint32_t Wait() { return Wait(OS_USER_INFINITE); }
  void Delete();
  void Signal(_OsUserHandle* h);
};

// Event object: state changed only by atomic exchange; a generation counter
// makes every set release the waiters of that moment, auto-reset or not.
struct COsUserEvent {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition;
  bool created = false;
  bool autoReset = false;
  std::atomic<uint8_t> state{0};
  uint64_t generation = 0;
  int32_t waiters = 0;  // threads blocked in Wait (diagnostics)

  explicit COsUserEvent(bool manualReset);
  COsUserEvent(const COsUserEvent&) = delete;
  COsUserEvent& operator=(const COsUserEvent&) = delete;
  virtual ~COsUserEvent();
  virtual void SignalAdditionalEventsCritical() {}

  void Set();
  void Reset();
  uint32_t Wait(uint32_t ms);
};

struct _OsEventHandle;

struct COsUserEventInternal : COsUserEvent {
  _OsEventHandle* owner;
  COsUserEventInternal(bool manualReset, _OsEventHandle* o) : COsUserEvent(manualReset), owner(o) {}
  void SignalAdditionalEventsCritical() override;
};

struct _OsEventHandle : _OsUserHandle {
  COsUserEventInternal event;
  explicit _OsEventHandle(bool manualReset) : event(manualReset, this) { kind = kOsHandleEvent; }
  bool SupportsAdditionalEvents() override { return true; }
  void Lock() override { pthread_mutex_lock(&event.mutex); }
  void Unlock() override { pthread_mutex_unlock(&event.mutex); }
  bool IsEventSignalled() override { return event.state.load() != 0; }
};

struct _MutexHandle : _OsUserHandle {
  pthread_mutex_t mutex;
  bool initialized = false;
  _MutexHandle() { kind = kOsHandleMutex; }
  ~_MutexHandle() override {
    if (initialized) pthread_mutex_destroy(&mutex);
  }
};

struct _SemaHandle : _OsUserHandle {
  sem_t sema;
  bool initialized = false;
  _SemaHandle() { kind = kOsHandleSema; }
  ~_SemaHandle() override {
    if (initialized) sem_destroy(&sema);
  }
};

typedef uint32_t (*OS_USER_THREAD_ROUTINE)(void* argument);

// Thread object: shared by the creator's handle and the running thread.
struct COsThread : _OsUserHandle {
  pthread_t systemThread{};
  bool hasSystemThread = false;
  _OsEventHandle* startEvent = nullptr;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  OS_USER_THREAD_ROUTINE routine = nullptr;
  void* argument = nullptr;
  std::atomic<int32_t> refCount{1};
  std::atomic<uint8_t> ended{0};
  COsUserEvent endEvent{true};
  uint8_t joinable = 1;

  COsThread() = default;
  ~COsThread() override;
  bool SupportsAdditionalEvents() override { return true; }
  void Lock() override { pthread_mutex_lock(&lock); }
  void Unlock() override { pthread_mutex_unlock(&lock); }
  bool IsEventSignalled() override { return ended.load() != 0; }

  int Create(size_t stackSize, OS_USER_THREAD_ROUTINE r, void* arg, bool suspended);
  uint32_t WaitForThread(uint32_t ms);
  void CloseHandle();
  void ReleaseRef();
  // Probe of a multi-object wait: ended and not yet released by closing.
  bool Probe();
};

struct _OsUserFileHandle : _OsUserHandle {
  int fd = -1;
  _OsUserFileHandle() { kind = kOsHandleFile; }
};

// Internal helpers shared across the layer.
namespace os_internal {
// Absolute deadline on the given clock; false (and the "GetAbsoluteTime" text)
// when the clock cannot be read.
bool GetAbsoluteTime(clockid_t clock, uint32_t ms, timespec* deadline);
// Thread wait and close used by the generic handle functions.
uint32_t WaitForThreadHandle(OS_USER_HANDLE h, uint32_t ms);
void CloseThreadHandle(OS_USER_HANDLE h);
int32_t CloseFileHandle(OS_USER_HANDLE h);
}  // namespace os_internal
