#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "os_thread_internal.h"
#include "server/platform/os_user.h"
#include "test_support.h"

namespace {

std::atomic<int> g_runs{0};

uint32_t CountRun(void*) {
  ++g_runs;
  return 0;
}

uint32_t WaitOnEvent(void* arg) {
  OsUserWaitForEvent(static_cast<OS_USER_EVENT_HANDLE>(arg), OS_USER_INFINITE);
  ++g_runs;
  return 0;
}

uint32_t RecordStack(void* arg) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  *static_cast<size_t*>(arg) = size;
  return 0;
}

// True once the process is a zombie (ended, not yet collected).
bool WaitUntilZombie(int pid) {
  for (int i = 0; i < 20000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST(OsThread, SuspendedUntilResumed) {
  g_runs = 0;
  OS_USER_THREAD_ID id = 0;
  OS_USER_THREAD_HANDLE t = OsUserCreateThread(nullptr, 0, CountRun, nullptr, OS_USER_CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_FALSE(OsUserIsCurrentThreadEqual(id));
  EXPECT_EQ(OsUserWaitForThread(t, 0), OS_USER_WAIT_TIMEOUT);
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(OsUserThreadResume(t), 0u);
  EXPECT_EQ(OsUserWaitForThread(t, 60000), 0u);
  EXPECT_EQ(OsUserWaitForSingleObject(t, 0), 0u);  // already joined: still 0
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(OsUserCloseHandle(t), 1);
  EXPECT_TRUE(OsUserIsCurrentThreadEqual(OsUserGetCurrentThreadId()));
  EXPECT_FALSE(OsUserIsCurrentThreadEqual(0));
}

TEST(OsThread, ClosingARunningThreadLetsItFinish) {
  g_runs = 0;
  OS_USER_EVENT_HANDLE go = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  OS_USER_THREAD_HANDLE t = nullptr;
  ASSERT_EQ(OsUserCreateThreadEx(0, WaitOnEvent, go, 0, &t, nullptr, 0), 0);
  OsUserCloseThreadHandle(t);  // the thread keeps running and frees itself
  OsUserSetEvent(go);
  for (int i = 0; i < 60000 && g_runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_runs.load(), 1);
  // Give the thread its moment to drop the last reference before the event goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OsUserCloseHandle(go);
}

TEST(OsThread, MultiObjectWaitSeesThreadEnd) {
  OS_USER_EVENT_HANDLE go = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  OS_USER_EVENT_HANDLE never = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  OS_USER_THREAD_HANDLE t = OsUserCreateThread(nullptr, 0, WaitOnEvent, go, 0, nullptr);
  OS_USER_HANDLE h[2] = {never, t};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OsUserSetEvent(go);
  });
  EXPECT_EQ(OsUserWaitForMultipleObjects(2, h, 0, 60000), 1u);
  releaser.join();
  OsUserCloseHandle(t);
  OsUserCloseHandle(go);
  OsUserCloseHandle(never);
}

TEST(OsThread, RoutineThatThrowsEndsOnlyItsThread) {
  OS_USER_THREAD_HANDLE t = OsUserCreateThread(
      nullptr, 0, [](void*) -> uint32_t { throw std::runtime_error("routine failure"); }, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(OsUserWaitForSingleObject(t, 60000), OS_USER_WAIT_OBJECT_0);
  OsUserCloseHandle(t);
}

TEST(OsThread, StackSizes) {
  EXPECT_EQ(os_internal::EffectiveStackSize(0), 262144u);
  EXPECT_GE(os_internal::EffectiveStackSize(1), 2048u);
  EXPECT_EQ(os_internal::EffectiveStackSize(1 << 20), size_t{1} << 20);
  size_t seen = 0;
  OS_USER_THREAD_HANDLE t = OsUserCreateThread(nullptr, 1, RecordStack, &seen, 0, nullptr);
  ASSERT_NE(t, nullptr);
  OsUserWaitForThread(t, OS_USER_INFINITE);
  OsUserCloseHandle(t);
  EXPECT_GE(seen, 2048u);
}

TEST(OsLaunch, ResultsByCase) {
  qvtest::TempDir dir;
  qvtest::WriteFile(dir / "plain.txt", "not a program");
  uint32_t code = 99;
  EXPECT_EQ(OsUserLaunchProcess((dir / "missing-program").c_str(), 0, 10000, &code), OS_USER_LAUNCH_NOT_FOUND);
  EXPECT_EQ(OsUserLaunchProcess((dir / "plain.txt").c_str(), 0, 10000, &code), OS_USER_LAUNCH_FAILED);
  EXPECT_EQ(OsUserLaunchProcess("/bin/sh -c 'exit 3'", 0, 60000, &code), OS_USER_LAUNCH_OK);
  EXPECT_EQ(code, 3u);
  code = 99;
  EXPECT_EQ(OsUserLaunchProcessInternal("true", "/usr/bin", 0, 60000, &code, nullptr), OS_USER_LAUNCH_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(OsUserLaunchProcessInternal("./true", dir.path().c_str(), 0, 60000, &code, nullptr),
            OS_USER_LAUNCH_NOT_FOUND);
  EXPECT_EQ(OsUserLaunchProcessEx("\\bin\\\\sh", nullptr, "-c 'exit 4'", 0, 60000, &code), OS_USER_LAUNCH_OK);
  EXPECT_EQ(code, 4u);
}

TEST(OsLaunch, TimeOutLeavesTheChildRunning) {
  uint32_t code = 99;
  int32_t pid = 0;
  uint32_t start = OsUserGetTickCount();
  // The shell may run the command as its own child: that one must not hold the
  // test's output streams once the shell is killed.
  EXPECT_EQ(OsUserLaunchProcessInternal("/bin/sleep 5 >/dev/null 2>&1", nullptr, 0, 100, &code, &pid),
            OS_USER_LAUNCH_FAILED);
  EXPECT_GE(OsUserGetTickCount() - start, 100u);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);  // still running
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(OsLaunch, ProgramArgumentsReachTheProgramUnchanged) {
  qvtest::TempDir dir;
  const std::string marker = dir / "marker";
  const std::string hostile = "$(touch " + marker + "); touch " + marker;
  uint32_t code = 99;
  EXPECT_EQ(OsUserLaunchProgram("/usr/bin/test", {"test", hostile, "=", hostile}, nullptr, 60000, &code, nullptr),
            OS_USER_LAUNCH_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_EQ(OsUserLaunchProgram(dir / "none", {}, nullptr, 100, &code, nullptr), OS_USER_LAUNCH_NOT_FOUND);
}

TEST(OsLaunch, ReaperHonoursBlocks) {
  int32_t pid = 0;
  uint32_t code = 0;
  ASSERT_EQ(OsUserLaunchProcessInternal("/bin/true", nullptr, 0, 0, &code, &pid), OS_USER_LAUNCH_OK);
  ASSERT_TRUE(WaitUntilZombie(pid));
  OsUserBlockRemoveProcessZombies();
  OsUserRemoveProcessZombies();  // only marked while blocked
  EXPECT_TRUE(WaitUntilZombie(pid));
  OsUserUnblockRemoveProcessZombies();  // the pending reap runs now
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  _OS_USER_PROC_INFO info{};
  ASSERT_EQ(OsUserCreateProcess("/bin/sleep 5 >/dev/null 2>&1", nullptr, &info), OS_USER_LAUNCH_OK);
  EXPECT_NE(info.dwProcessId, 0u);
  EXPECT_EQ(OsUserTerminateProcess(&info, 0), 0u);
  EXPECT_EQ(OsUserCreateProcess("/bin/true", nullptr, nullptr), OS_USER_LAUNCH_NOT_FOUND);
}

TEST(OsGuid, TextForms) {
  _GUID a{}, b{}, c{};
  EXPECT_EQ(OsCLSIDFromStringA("{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}", &a), 0);
  EXPECT_EQ(OsCLSIDFromStringA("6e1f3a52-0c1b-4f4d-9a55-2b7c6d9e0f11", &b), 0);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.Data1, 0x6E1F3A52u);
  EXPECT_EQ(a.Data4[0], 0x9A);
  char* text = nullptr;
  ASSERT_EQ(OsStringFromCLSIDA(a, &text), 0);
  EXPECT_STREQ(text, "{6e1f3a52-0c1b-4f4d-9a55-2b7c6d9e0f11}");
  free(text);
  EXPECT_EQ(OsCLSIDFromStringA("not-a-guid", &c), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(OsCLSIDFromStringA("", &c), 0);
  EXPECT_TRUE(c == _GUID{});

  _GUID g1{}, g2{};
  EXPECT_EQ(OsUserCoCreateGuid(&g1), 0);
  EXPECT_EQ(OsUserCoCreateGuid(&g2), 0);
  EXPECT_FALSE(g1 == g2);
}

TEST(OsSystemInfo, Values) {
  EXPECT_EQ(os_internal::ActiveProcessorMask(40), 0xFFFFFFFFu);
  EXPECT_EQ(os_internal::ActiveProcessorMask(32), 0xFFFFFFFFu);
  EXPECT_EQ(os_internal::ActiveProcessorMask(4), 0xFu);
  EXPECT_EQ(os_internal::ActiveProcessorMask(0), 0u);

  _SYSTEM_INFO info{};
  OsUserGetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, 9);
  EXPECT_GT(info.dwPageSize, 0u);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
  OsUserGetSystemInfo(nullptr);

  uint32_t major = 0, minor = 0;
  os_internal::ParseReleaseVersion("13.2-RELEASE", &major, &minor);
  EXPECT_EQ(major, 13u);
  EXPECT_EQ(minor, 2u);
  os_internal::ParseReleaseVersion("6.1.0-18-amd64", &major, &minor);
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 1u);
  _OSVERSIONINFOA version;
  EXPECT_EQ(OsUserGetVersionInfo(&version), 1);
  EXPECT_EQ(version.dwOSVersionInfoSize, 148u);
  EXPECT_STREQ(version.szCSDVersion, "Quivane/BSD");

  qvtest::TempDir dir;
  qvtest::WriteFile(dir / "dmesg.boot",
                    "FreeBSD 13.2-RELEASE\nFreeBSD/SMP: 1 package(s) x 4 core(s)\n"
                    "other line\nFreeBSD/SMP: 2 package(s) x 8 core(s) x 2 hardware threads\n");
  uint32_t count = 0;
  EXPECT_TRUE(os_internal::SearchCoresInFile((dir / "dmesg.boot").c_str(), &count));
  EXPECT_EQ(count, 16u);  // the last matching line wins
  EXPECT_FALSE(os_internal::SearchCoresInFile((dir / "none").c_str(), &count));
}
