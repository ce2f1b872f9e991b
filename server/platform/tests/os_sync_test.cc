#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os_handle_internal.h"
#include "server/platform/os_user.h"

namespace {

// Waits (generously) until n threads are blocked on the event.
bool WaitForWaiters(OS_USER_EVENT_HANDLE h, int n) {
  auto* e = static_cast<_OsEventHandle*>(h);
  for (int i = 0; i < 10000; ++i) {
    pthread_mutex_lock(&e->event.mutex);
    int w = e->event.waiters;
    pthread_mutex_unlock(&e->event.mutex);
    if (w >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

uint32_t ElapsedMs(uint32_t start) { return OsUserGetTickCount() - start; }

}  // namespace

TEST(OsEvent, AutoAndManualReset) {
  OS_USER_EVENT_HANDLE autoEv = OsUserCreateEvent(nullptr, 0, 1, nullptr);
  ASSERT_NE(autoEv, nullptr);
  EXPECT_EQ(OsUserWaitForEvent(autoEv, 0), 0u);
  EXPECT_EQ(OsUserWaitForEvent(autoEv, 0), OS_USER_WAIT_TIMEOUT);

  OS_USER_EVENT_HANDLE manual = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  EXPECT_EQ(OsUserSetEvent(manual), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OsUserWaitForSingleObject(manual, 0), 0u);
  EXPECT_EQ(OsUserResetEvent(manual), 1);
  EXPECT_EQ(OsUserWaitForEvent(manual, 0), OS_USER_WAIT_TIMEOUT);

  int dummy = 0;
  EXPECT_EQ(OsUserCreateEvent(nullptr, 0, 0, "named"), nullptr);
  EXPECT_EQ(OsUserCreateEvent(&dummy, 0, 0, nullptr), nullptr);
  EXPECT_EQ(OsUserSetEvent(nullptr), 0);
  EXPECT_EQ(OsUserDeleteEvent(nullptr), 0);
  EXPECT_EQ(OsUserDeleteEvent(autoEv), 1);
  EXPECT_EQ(OsUserCloseHandle(manual), 1);
}

TEST(OsEvent, OneSetReleasesEveryWaiterOfThatMoment) {
  OS_USER_EVENT_HANDLE ev = OsUserCreateEvent(nullptr, 0, 0, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (OsUserWaitForEvent(ev, 60000) == 0) ++released;
    });
  ASSERT_TRUE(WaitForWaiters(ev, 2));
  OsUserSetEvent(ev);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  // The auto-reset state is back to non-signalled for a later waiter.
  EXPECT_EQ(OsUserWaitForEvent(ev, 50), OS_USER_WAIT_TIMEOUT);
  OsUserCloseHandle(ev);
}

TEST(OsMutexAndSema, WaitsAndReleases) {
  EXPECT_EQ(OsUserCreateMutex(nullptr, 0, "m"), nullptr);
  OS_USER_MUTEX_HANDLE m = OsUserCreateMutex(nullptr, 1, nullptr);
  ASSERT_NE(m, nullptr);
  uint32_t other = 0;
  std::thread([&] { other = OsUserWaitForMutex(m, 30); }).join();
  EXPECT_EQ(other, OS_USER_WAIT_TIMEOUT);
  EXPECT_EQ(OsUserReleaseMutex(m), 1);
  std::thread([&] {
    other = OsUserWaitForSingleObject(m, 30);
    OsUserReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(OsUserCloseHandle(m), 1);

  EXPECT_EQ(OsUserCreateSema(nullptr, 0, 1, "s"), nullptr);
  OS_USER_SEMA_HANDLE s = OsUserCreateSema(nullptr, 0, 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(OsUserReleaseSema(s, 0, nullptr), 1);
  EXPECT_EQ(OsUserWaitForSema(s, 0), OS_USER_WAIT_TIMEOUT);
  EXPECT_EQ(OsUserReleaseSema(s, 2, nullptr), 1);  // the maximum count is not enforced
  EXPECT_EQ(OsUserWaitForSema(s, 0), 0u);
  EXPECT_EQ(OsUserWaitForSemaEx(s, 0, 0), 0u);
  EXPECT_EQ(OsUserWaitForSema(s, 0), OS_USER_WAIT_TIMEOUT);
  EXPECT_EQ(OsUserDeleteSema(s), 1);
}

TEST(OsWaitMultiple, WaitAny) {
  EXPECT_EQ(OsUserWaitForMultipleObjects(0, nullptr, 0, 0), OS_USER_WAIT_FAILED);
  OS_USER_HANDLE h[2] = {OsUserCreateEvent(nullptr, 0, 0, nullptr), OsUserCreateEvent(nullptr, 0, 0, nullptr)};
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, nullptr, 0, 0), OS_USER_WAIT_FAILED);

  OsUserSetEvent(h[1]);
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 0, 0), 1u);
  EXPECT_EQ(OsUserWaitForEvent(h[1], 0), OS_USER_WAIT_TIMEOUT);  // consumed

  uint32_t start = OsUserGetTickCount();
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 0, 50), OS_USER_WAIT_TIMEOUT);
  EXPECT_GE(ElapsedMs(start), 45u);

  std::thread setter([&] {
    WaitForWaiters(h[0], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OsUserSetEvent(h[0]);
  });
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 0, 60000), 0u);
  setter.join();
  OsUserCloseHandle(h[0]);
  OsUserCloseHandle(h[1]);
}

TEST(OsWaitMultiple, WaitAnyWithSemaphorePollsAndConsumes) {
  OS_USER_HANDLE h[2] = {OsUserCreateEvent(nullptr, 1, 0, nullptr), OsUserCreateSema(nullptr, 0, 10, nullptr)};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OsUserReleaseSema(h[1], 1, nullptr);
  });
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 0, 60000), 1u);
  poster.join();
  EXPECT_EQ(OsUserWaitForSema(h[1], 0), OS_USER_WAIT_TIMEOUT);
  OsUserCloseHandle(h[0]);
  OsUserCloseHandle(h[1]);
}

TEST(OsWaitMultiple, WaitAllKeepsWhatItAcquired) {
  OS_USER_HANDLE h[2] = {OsUserCreateMutex(nullptr, 0, nullptr), OsUserCreateEvent(nullptr, 1, 0, nullptr)};
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 1, 20), OS_USER_WAIT_TIMEOUT);
  uint32_t other = 0;
  std::thread([&] { other = OsUserWaitForMutex(h[0], 0); }).join();
  EXPECT_EQ(other, OS_USER_WAIT_TIMEOUT);  // still owned by this thread
  EXPECT_EQ(OsUserReleaseMutex(h[0]), 1);

  OsUserSetEvent(h[1]);
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 1, 60000), 0u);
  EXPECT_EQ(OsUserReleaseMutex(h[0]), 1);
  OsUserCloseHandle(h[0]);
  OsUserCloseHandle(h[1]);
}

TEST(OsHandles, UnknownKindsAndInterlocked) {
  struct Fake : _OsUserHandle {
  } fake;
  fake.kind = 42;
  errno = 0;
  EXPECT_EQ(OsUserCloseHandle(&fake), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OsUserWaitForSingleObject(&fake, 0), OS_USER_WAIT_FAILED);
  EXPECT_EQ(OsUserWaitForSingleObject(nullptr, 0), OS_USER_WAIT_FAILED);

  volatile int32_t v = 1;
  EXPECT_EQ(InterlockedOr(&v, 2), 3);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(InterlockedAnd(&v, 2), 2);
  EXPECT_EQ(InterlockedIncrement(&v), 3);
  EXPECT_EQ(InterlockedDecrement(&v), 2);
  EXPECT_EQ(InterlockedExchange(&v, 9), 2);
  EXPECT_EQ(InterlockedCompareExchange(&v, 5, 1), 9);  // no store
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 5, 9), 9);
  EXPECT_EQ(v, 5);
  int a = 0, b = 0;
  void* volatile p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(p, &b);
}

TEST(OsHandles, LastErrorTranslationAndCriticalSections) {
  struct Case {
    int err;
    uint32_t win;
  } cases[] = {{ENOMEM, 14}, {EACCES, 5}, {EEXIST, 183}, {EINVAL, 13}, {ETIMEDOUT, 1460}, {2, 10002}};
  for (const Case& c : cases) {
    errno = c.err;
    EXPECT_EQ(OsUserGetLastWin32Error(), c.win);
    errno = c.err;
    EXPECT_EQ(OsUserGetLastError(), c.err);
  }

  OS_USER_CRITICAL_SECTION cs;
  OsUserInitializeCriticalSection(&cs);
  OsUserEnterCriticalSection(&cs);
  EXPECT_EQ(OsUserTryEnterCriticalSection(&cs), 1);  // recursive
  int32_t fromOther = -1;
  std::thread([&] { fromOther = OsUserTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(fromOther, 0);
  OsUserLeaveCriticalSection(&cs);
  OsUserLeaveCriticalSection(&cs);
  std::thread([&] {
    fromOther = OsUserTryEnterCriticalSection(&cs);
    if (fromOther) OsUserLeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(fromOther, 1);
  OsUserDeleteCriticalSection(&cs);

  EXPECT_TRUE(QvTraceIsSysLogEnabled());
  QvTraceDisableSysLog();
  EXPECT_FALSE(QvTraceIsSysLogEnabled());
  QvTraceEnableSysLog();
  EXPECT_TRUE(QvTraceIsSysLogEnabled());
}
