#include "measlib/foundation/rt_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_rtime.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/runtime_hooks.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace rt_events_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::ScopedFakeRTime;

template <typename Fn>
bool Eventually(Fn&& fn, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!fn()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitTrue(const ResultOr<bool>& r) { return r.IsOk() && r.Value(); }
bool WaitFalse(const ResultOr<bool>& r) { return r.IsOk() && !r.Value(); }

void ExpectError(const Result& r, std::uint32_t code, const std::string& message) {
    EXPECT_FALSE(r.IsOk());
    EXPECT_EQ(r.Code(), code);
    EXPECT_EQ(r.Message(), message);
}

TEST(MsToRtTicksTest, Conversions) {
    EXPECT_EQ(MsToRtTicks(0), 0xFFFFFFFFu);
    EXPECT_EQ(MsToRtTicks(0xFFFFFFFF), 0u);
    EXPECT_EQ(MsToRtTicks(250), 250u);  // no service: one tick per ms
    Testing::FakeRTime rt;
    rt.baseTime = 1000;  // 100 us ticks
    EXPECT_EQ(MsToRtTicks(5, &rt), 50u);
    EXPECT_EQ(MsToRtTicks(0, &rt), 0xFFFFFFFFu);
    EXPECT_EQ(MsToRtTicks(0x20000000, &rt), 0xFFFFFFFEu);  // saturates, no wrap
    rt.baseTime = 20000;
    EXPECT_EQ(MsToRtTicks(7, &rt), 7u);
    rt.baseTime = 0;
    EXPECT_EQ(MsToRtTicks(7, &rt), 7u);
}

TEST(RtWithoutServiceTest, EveryOperationReportsTheMissingService) {
    ASSERT_EQ(HookedRTime(), nullptr);
    SemaphoreRt s(1);
    ExpectError(s.Status(), ErrorCode::NotInitialized, "RTime is null.");
    ExpectError(s.Post(), ErrorCode::NotInitialized, "RTime is null.");
    ExpectError(s.Wait(), ErrorCode::NotInitialized, "RTime is null.");
    ExpectError(s.WaitFor(5).GetResult(), ErrorCode::NotInitialized, "RTime is null.");
    EXPECT_FALSE(s.WaitFor(5).HasValue());
    ExpectError(s.Close(), ErrorCode::NotInitialized, "RTime is null.");

    EventRt e(true);
    ExpectError(e.Set(), ErrorCode::NotInitialized, "RTime is null.");
    ExpectError(e.Wait(), ErrorCode::NotInitialized, "RTime is null.");
    CntEventRt c(0);
    ExpectError(c.Set(1), ErrorCode::NotInitialized, "RTime is null");
}

TEST(SemaphoreRtTest, CountsTimesOutAndCloses) {
    ScopedFakeRTime fake;
    {
        SemaphoreRt big(70000);
        EXPECT_EQ(fake.rt.lastSemCreateCount.load(), 65535u);
    }
    SemaphoreRt s(0);
    QV_ASSERT_OK(s.Status());
    const auto start = Clock::now();
    EXPECT_TRUE(WaitFalse(s.WaitFor(0)));
    EXPECT_EQ(fake.rt.lastPendTicks.load(), 0xFFFFFFFFu);  // no wait
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(WaitFalse(s.WaitFor(10)));
    QV_ASSERT_OK(s.Post());
    EXPECT_TRUE(WaitTrue(s.WaitFor(0xFFFFFFFF)));
    EXPECT_EQ(fake.rt.lastPendTicks.load(), 0u);  // without limit
    QV_ASSERT_OK(s.Post());
    QV_EXPECT_OK(s.Wait());

    QV_EXPECT_OK(s.Close());
    QV_EXPECT_OK(s.Close());  // closing a closed one succeeds
    EXPECT_FALSE(s.Post().IsOk());
    EXPECT_EQ(fake.rt.LiveHandles(), 0);
}

TEST(SemaphoreRtTest, FailedCreationIsKept) {
    ScopedFakeRTime fake;
    fake.rt.semCreateStatus = static_cast<std::int32_t>(0x9811070Au);
    SemaphoreRt s(0);
    ExpectError(s.Status(), ErrorCode::OutOfMemory, "SemCreate failed.");
    ExpectError(s.Post(), ErrorCode::OutOfMemory, "SemCreate failed.");
    EXPECT_EQ(fake.rt.semCreates.load(), 0);
}

class ConditionVariableRtTest : public ::testing::Test {
  protected:
    ScopedFakeRTime fake;
    ConditionVariableRt cv;
    Mutex mutex;
    std::atomic<int> woken{0};

    std::thread StartWaiter() {
        return std::thread([this] {
            UniqueLock lock(mutex);
            if (cv.Wait(lock).IsOk() && lock.OwnsLock())
                ++woken;
        });
    }
};

TEST_F(ConditionVariableRtTest, NotifyWakesOnlyRegisteredWaits) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(StartWaiter());
    ASSERT_TRUE(Eventually([&] { return cv.TotalWaitCount() == 3; }));

    QV_ASSERT_OK(cv.NotifyOne());
    ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken.load(), 1);

    QV_ASSERT_OK(cv.NotifyAll());
    ASSERT_TRUE(Eventually([&] { return woken.load() == 3; }));
    EXPECT_EQ(cv.TotalWaitCount(), 0);

    // A wait registered after NotifyAll is not woken by it.
    waiters.push_back(StartWaiter());
    ASSERT_TRUE(Eventually([&] { return cv.TotalWaitCount() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken.load(), 3);
    QV_ASSERT_OK(cv.NotifyAll());
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
    QV_EXPECT_OK(cv.Close());
    EXPECT_EQ(fake.rt.LiveHandles(), 0);
}

TEST_F(ConditionVariableRtTest, TimedWaits) {
    UniqueLock lock(mutex);
    const auto start = Clock::now();
    EXPECT_TRUE(WaitFalse(cv.WaitFor(lock, 0)));
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(cv.TotalWaitCount(), 0);
    EXPECT_TRUE(lock.OwnsLock());

    EXPECT_TRUE(WaitFalse(cv.WaitFor(lock, 20)));
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_EQ(cv.TotalWaitCount(), 0);

    // A notification reaches a timed wait.
    std::thread notifier([&] {
        ASSERT_TRUE(Eventually([&] { return cv.TotalWaitCount() == 1; }));
        UniqueLock inner(mutex);  // the waiter released it
        (void)cv.NotifyOne();
    });
    EXPECT_TRUE(WaitTrue(cv.WaitFor(lock, 20000)));
    EXPECT_TRUE(lock.OwnsLock());
    lock.Unlock();
    notifier.join();
}

TEST_F(ConditionVariableRtTest, CloseRefusesWhileWaitsAreRegistered) {
    std::thread waiter = StartWaiter();
    ASSERT_TRUE(Eventually([&] { return cv.TotalWaitCount() == 1; }));
    ExpectError(cv.Close(), ErrorCode::InvalidState, "Total wait count is not zero.");
    QV_ASSERT_OK(cv.NotifyAll());
    waiter.join();
    QV_EXPECT_OK(cv.Close());
    // Usable again after closing.
    UniqueLock lock(mutex);
    EXPECT_TRUE(WaitFalse(cv.WaitFor(lock, 1)));
}

TEST_F(ConditionVariableRtTest, ProducerConsumerWithPredicate) {
    int queued = 0;
    int consumed = 0;
    constexpr int kItems = 300;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
            UniqueLock lock(mutex);
            for (;;) {
                while (queued == 0 && consumed < kItems)
                    if (!cv.WaitFor(lock, 50).IsOk())
                        return;
                if (consumed >= kItems)
                    return;
                --queued;
                ++consumed;
            }
        });
    for (int i = 0; i < kItems; ++i) {
        UniqueLock lock(mutex);
        ++queued;
        (void)cv.NotifyOne();
    }
    for (;;) {
        {
            UniqueLock lock(mutex);
            if (consumed >= kItems)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        UniqueLock lock(mutex);
        (void)cv.NotifyAll();
    }
    for (std::thread& t : consumers)
        t.join();
    EXPECT_EQ(consumed, kItems);
}

TEST(EventRtTest, AutomaticReset) {
    ScopedFakeRTime fake;
    {
        EventRt e(false);
        QV_ASSERT_OK(e.Status());
        ExpectError(e.Reset(), ErrorCode::ServiceNotSupported, "Not a manual reset event.");
        EXPECT_TRUE(WaitFalse(e.WaitFor(0)));
        QV_ASSERT_OK(e.Set());
        EXPECT_TRUE(WaitTrue(e.WaitFor(0)));
        EXPECT_TRUE(WaitFalse(e.WaitFor(5)));
        QV_ASSERT_OK(e.Set());
        QV_EXPECT_OK(e.Wait());
        EXPECT_EQ(fake.rt.refs.load(), 1);
    }
    EXPECT_EQ(fake.rt.semDeletes.load(), 1);
    EXPECT_EQ(fake.rt.refs.load(), 0);
}

// A manual-reset event keeps its state in a counted semaphore, created and
// deleted through the counted-semaphore provider.
TEST(EventRtTest, ManualResetReleasesEveryWaitUntilReset) {
    ScopedFakeRTime fake;
    {
        EventRt e(true);
        QV_ASSERT_OK(e.Status());
        EXPECT_EQ(fake.rt.cntCreates.load(), 1);
        EXPECT_EQ(fake.rt.semCreates.load(), 0);
        EXPECT_TRUE(WaitFalse(e.WaitFor(0)));

        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] { woken += WaitTrue(e.WaitFor(20000)); });
        std::this_thread::sleep_for(20ms);
        QV_ASSERT_OK(e.Set());
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(woken.load(), 3);
        EXPECT_TRUE(WaitTrue(e.WaitFor(0)));
        QV_EXPECT_OK(e.Wait());
        QV_ASSERT_OK(e.Reset());
        EXPECT_TRUE(WaitFalse(e.WaitFor(5)));
    }
    EXPECT_EQ(fake.rt.cntDeletes.load(), 1);
    EXPECT_EQ(fake.rt.LiveHandles(), 0);
    EXPECT_EQ(fake.rt.refs.load(), 0);
}

TEST(EventRtTest, FailuresOfProviderAndContext) {
    ScopedFakeRTime fake;
    EventRt automatic(&fake.rt, false);
    fake.rt.offerProvider = false;
    EventRt manual(&fake.rt, true);
    ExpectError(manual.Status(), ErrorCode::QueryInterfaceFailed, "Failed to query IQvCntSemProvider interface.");
    CntEventRt counted(0);
    ExpectError(counted.Status(), ErrorCode::NotInitialized, "Failed to query IQvCntSemProvider interface.");
    fake.rt.offerProvider = true;

    RuntimeHooks hooks = GetRuntimeHooks();
    hooks.isInRtContext = [] { return false; };
    const RuntimeHooks previous = SetRuntimeHooks(hooks);
    ExpectError(automatic.WaitFor(0).GetResult(), ErrorCode::InvalidContext, "Not in rt context.");
    CntEventRt other(0);
    ExpectError(other.WaitFor(1, 0, true).GetResult(), ErrorCode::InvalidContext, "Not in rt context.");
    SetRuntimeHooks(previous);

    fake.rt.infiniteWaitsTimeOut = true;
    EXPECT_EQ(automatic.Wait().Code(), ErrorCode::Timeout);
}

TEST(CntEventRtTest, WaitsForTargets) {
    ScopedFakeRTime fake;
    {
        CntEventRt e(3);
        QV_ASSERT_OK(e.Status());
        EXPECT_TRUE(WaitTrue(e.WaitFor(3, 0, true)));
        EXPECT_TRUE(WaitFalse(e.WaitFor(5, 0, true)));
        std::thread setter([&] {
            std::this_thread::sleep_for(20ms);
            (void)e.Set(5);
        });
        EXPECT_TRUE(WaitTrue(e.WaitFor(5, 20000, true)));
        setter.join();
        QV_EXPECT_OK(e.Wait(4, false));
        QV_ASSERT_OK(e.Set(1));
        EXPECT_TRUE(WaitFalse(e.WaitFor(2, 5, false)));
        fake.rt.infiniteWaitsTimeOut = true;
        EXPECT_EQ(e.Wait(9, true).Code(), ErrorCode::Timeout);
        EXPECT_EQ(fake.rt.refs.load(), 1);  // the provider only
    }
    EXPECT_EQ(fake.rt.LiveHandles(), 0);
    EXPECT_EQ(fake.rt.refs.load(), 0);
}

}  // namespace rt_events_test
}  // namespace
}  // namespace QvMeasSrv
