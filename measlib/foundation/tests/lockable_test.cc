#include "measlib/foundation/lockable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace QvMeasSrv {
namespace {

// Counts calls so the guard's bookkeeping can be checked.
class CountingLockable : public ILockable {
  public:
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    bool TryLock() override { return true; }
    int locks = 0;
    int unlocks = 0;
};

TEST(FakeMutexTest, TryOperationsAlwaysSucceed) {
    FakeMutex m;
    ISharedLockable& l = m;
    EXPECT_TRUE(l.TryLock());
    EXPECT_TRUE(l.TryLock());
    EXPECT_TRUE(l.TryLockShared());
    EXPECT_TRUE(l.TryLockShared());
    l.Lock();
    l.Lock();  // no exclusion, no deadlock
    l.Unlock();
    l.Unlock();
}

TEST(MutexTest, TryLockFailsWhileAnotherThreadHoldsIt) {
    Mutex m;
    std::promise<void> locked, release;
    std::thread holder([&] {
        m.Lock();
        locked.set_value();
        release.get_future().wait();
        m.Unlock();
    });
    locked.get_future().wait();
    EXPECT_FALSE(m.TryLock());
    release.set_value();
    holder.join();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(SharedMutexTest, SharedHoldersCoexistAndExcludeWriters) {
    SharedMutex m;
    std::atomic<int> holders{0};
    std::promise<void> bothIn;
    std::promise<void> releaseP;
    std::shared_future<void> release = releaseP.get_future().share();
    auto reader = [&] {
        m.LockShared();
        if (++holders == 2)
            bothIn.set_value();
        release.wait();
        m.UnlockShared();
    };
    std::thread a(reader), b(reader);
    // Both readers get in at the same time; waiting here would hang if the
    // second one were excluded (the ctest time-out catches that).
    bothIn.get_future().wait();
    EXPECT_FALSE(m.TryLock());
    EXPECT_TRUE(m.TryLockShared());
    m.UnlockShared();
    releaseP.set_value();
    a.join();
    b.join();
    EXPECT_TRUE(m.TryLock());
    EXPECT_FALSE(m.TryLockShared());
    m.Unlock();
}

TEST(UniqueLockTest, UnlocksOnlyWhenOwning) {
    CountingLockable c;
    {
        UniqueLock guard(c);
        EXPECT_TRUE(guard.OwnsLock());
        guard.Unlock();
        EXPECT_FALSE(guard.OwnsLock());
    }
    EXPECT_EQ(c.locks, 1);
    EXPECT_EQ(c.unlocks, 1);  // not unlocked again by the destructor
    {
        UniqueLock guard(c);
        guard.Unlock();
        guard.Lock();
    }
    EXPECT_EQ(c.locks, 3);
    EXPECT_EQ(c.unlocks, 3);
}

}  // namespace
}  // namespace QvMeasSrv
