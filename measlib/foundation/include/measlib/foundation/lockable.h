// Lock interfaces and lock policies of the measurement library.
//
// Containers, stores and waitable primitives take their lock as a policy
// behind ILockable / ISharedLockable, so the same code can run with a real
// mutex or with FakeMutex when the owner guarantees single-threaded use.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace QvMeasSrv {

// Exclusive locking.
class ILockable {
  public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Takes the lock when it is free; false at once otherwise.
    virtual bool TryLock() = 0;
    virtual ~ILockable() = default;
};

// Exclusive and shared (reader/writer) locking.
class ISharedLockable : public ILockable {
  public:
    virtual void LockShared() = 0;
    virtual void UnlockShared() = 0;
    virtual bool TryLockShared() = 0;
};

// ILockable over a standard, non-recursive mutex.
class Mutex final : public ILockable {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }
    bool TryLock() override { return mutex_.try_lock(); }

  private:
    std::mutex mutex_;
};

// ISharedLockable over a standard shared mutex.
class SharedMutex final : public ISharedLockable {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }
    bool TryLock() override { return mutex_.try_lock(); }
    void LockShared() override { mutex_.lock_shared(); }
    void UnlockShared() override { mutex_.unlock_shared(); }
    bool TryLockShared() override { return mutex_.try_lock_shared(); }

  private:
    std::shared_mutex mutex_;
};

// Lock policy that locks nothing, for tables and stores used by one thread.
class FakeMutex final : public ISharedLockable {
  public:
    void Lock() override {}
    void Unlock() override {}
    bool TryLock() override { return true; }
    void LockShared() override {}
    void UnlockShared() override {}
    bool TryLockShared() override { return true; }
};

// Owns the exclusive lock of one ILockable for a block. Condition-variable
// waits release the lock through it while they sleep and take it again.
class UniqueLock {
  public:
    explicit UniqueLock(ILockable& lockable) : owns_(false), lockable_(&lockable) {
        lockable_->Lock();
        owns_ = true;
    }
    ~UniqueLock() {
        if (owns_)
            lockable_->Unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void Lock() {
        lockable_->Lock();
        owns_ = true;
    }
    void Unlock() {
        lockable_->Unlock();
        owns_ = false;
    }
    bool OwnsLock() const { return owns_; }
    ILockable& Lockable() const { return *lockable_; }

    // BasicLockable spelling, so std::condition_variable_any can wait with it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    bool owns_;
    ILockable* lockable_;
};

}  // namespace QvMeasSrv
