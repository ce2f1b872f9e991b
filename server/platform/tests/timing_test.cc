#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/platform/platform_settings.h"
#include "server/platform/timing.h"
#include "test_support.h"

namespace {

timespec g_now{};
void FakeClock(timespec* now) { *now = g_now; }

// Scheduler calls that record instead of changing anything.
struct FakeScheduler {
  static inline int policy = SCHED_OTHER;
  static inline int setCalls = 0;
  static inline bool deny = false;
  static int GetParam(int* p, sched_param* param) {
    *p = policy;
    param->sched_priority = 0;
    return 0;
  }
  static int Set(int p, const sched_param*) {
    ++setCalls;
    if (deny) {
      errno = EPERM;
      return -1;
    }
    policy = p;
    return 0;
  }
  static int Max(int) { return 99; }
  static void Reset(bool denyAll) {
    policy = SCHED_OTHER;
    setCalls = 0;
    deny = denyAll;
  }
};
const QvPlatform::SchedulerOps kFake = {FakeScheduler::GetParam, FakeScheduler::Set, FakeScheduler::Max};

class SchedulerTest : public ::testing::Test {
 protected:
  void TearDown() override { QvPlatform::SetSchedulerOps(nullptr); }
};

}  // namespace

TEST(Timing, ClockSetBackIsNoticed) {
  QvPlatform::SetWallClock(FakeClock);
  g_now = {1700000000, 123456789};
  EXPECT_EQ(CMyTimer::sGetTimeMs(), 1700000000123ull);
  CMyTimer timer;
  EXPECT_EQ(timer.GetTimeMs(), 1700000000123ull);
  EXPECT_FALSE(timer.IsClockSetBack());
  g_now.tv_sec -= 3600;
  EXPECT_EQ(timer.GetTimeMs(), 1699996400123ull);  // the new reading is still returned
  EXPECT_TRUE(timer.IsClockSetBack());
  g_now.tv_sec += 7200;
  timer.GetTimeMs();
  EXPECT_TRUE(timer.IsClockSetBack());  // until its owner clears it
  timer.ClearClockSetBack();
  EXPECT_FALSE(timer.IsClockSetBack());
  QvPlatform::SetWallClock(nullptr);
}

TEST(Timing, Sleep) {
  CMSleep sleeper;
  auto start = std::chrono::steady_clock::now();
  sleeper.msleep(0);
  sleeper.msleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(SchedulerTest, ElevateAndDemoteChangeOnce) {
  FakeScheduler::Reset(false);
  QvPlatform::SetSchedulerOps(&kFake);
  {
    CThreadPriorityController c;
    EXPECT_TRUE(c.demote());  // nothing raised yet: no change
    EXPECT_EQ(FakeScheduler::setCalls, 0);
    EXPECT_TRUE(c.elevate());
    EXPECT_TRUE(c.elevate());
    EXPECT_EQ(FakeScheduler::setCalls, 1);
    EXPECT_EQ(FakeScheduler::policy, SCHED_FIFO);
    EXPECT_TRUE(c.demote());
    EXPECT_EQ(FakeScheduler::policy, SCHED_OTHER);
    EXPECT_TRUE(c.elevate());
  }
  EXPECT_EQ(FakeScheduler::policy, SCHED_OTHER);  // the destructor restores
}

TEST_F(SchedulerTest, RefusedElevationIsLoggedOnce) {
  FakeScheduler::Reset(true);
  QvPlatform::SetSchedulerOps(&kFake);
  qvtest::TraceCapture trace;
  {
    CThreadPriorityController c;
    EXPECT_FALSE(c.elevate());
    EXPECT_FALSE(c.elevate());
    EXPECT_FALSE(c.isRaised());
  }
  auto lines = trace.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, QvPlatform::kTraceError);
  EXPECT_NE(lines[0].second.find("Failed to set real-time scheduling: 1 ("), std::string::npos);
}

// The one test with the real scheduler: a thread that only raises and lowers
// itself, never spinning while raised; skipped where real-time scheduling is
// not allowed.
TEST_F(SchedulerTest, RealSchedulerRoundTrip) {
  std::thread([] {
    int before = -1;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &before, &p);
    bool raised = false;
    {
      CThreadPriorityController c;
      raised = c.elevate();
      if (raised) {
        int now = -1;
        pthread_getschedparam(pthread_self(), &now, &p);
        EXPECT_EQ(now, SCHED_FIFO);
        EXPECT_TRUE(c.demote());
      }
    }
    int after = -1;
    pthread_getschedparam(pthread_self(), &after, &p);
    EXPECT_EQ(after, before);
    if (!raised) GTEST_SKIP() << "real-time scheduling not permitted here";
  }).join();
}
