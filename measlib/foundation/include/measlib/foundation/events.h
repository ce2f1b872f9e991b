// Waitable primitives of the measurement library: two-state events, counted
// events, counting semaphores and condition variables, each behind an
// interface with a plain implementation (here, on standard mutexes and
// condition variables) and a real-time one (rt_events.h).
//
// Time-outs are unsigned 32-bit milliseconds on the monotonic clock. Every
// WaitFor answers a ResultOr<bool>: true when the wait was satisfied, false
// on time-out, no value when the wait failed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// A two-state event with manual or automatic reset.
class IEvent {
  public:
    virtual ~IEvent() = default;
    virtual Result Set() = 0;
    virtual Result Wait() = 0;
    virtual Result Reset() = 0;
    virtual ResultOr<bool> WaitFor(std::uint32_t timeoutMs) = 0;
};

// A counted event: waiters wait until a 32-bit counter reaches their target.
// A target is reached when counter - target, as signed 32-bit with
// wrap-around, is zero or positive.
class ICntEvent {
  public:
    virtual ~ICntEvent() = default;
    // Replaces the counter and releases the waiters whose target it reaches.
    virtual Result Set(std::uint32_t value) = 0;
    // Waits without limit; a time-out of the underlying wait gives 0x719.
    virtual Result Wait(std::uint32_t target, bool block) = 0;
    // block false polls the counter instead of sleeping.
    virtual ResultOr<bool> WaitFor(std::uint32_t target, std::uint32_t timeoutMs, bool block) = 0;
};

// A counting semaphore.
class ISemaphore {
  public:
    virtual Result Post() = 0;
    virtual Result Wait() = 0;
    virtual ResultOr<bool> WaitFor(std::uint32_t timeoutMs) = 0;
    virtual Result Status() = 0;
    virtual Result Close() = 0;
    virtual ~ISemaphore() = default;
};

// A condition variable that waits with a UniqueLock over any ILockable. A
// wait may end spuriously; callers re-check their condition.
class IConditionVariable {
  public:
    virtual Result NotifyOne() = 0;
    virtual Result NotifyAll() = 0;
    virtual Result Wait(UniqueLock& lock) = 0;
    // true when the wait ended before the time-out (also spuriously).
    virtual ResultOr<bool> WaitFor(UniqueLock& lock, std::uint32_t timeoutMs) = 0;
    virtual Result Status() = 0;
    virtual Result Close() = 0;
    virtual ~IConditionVariable() = default;
};

class Event final : public IEvent {
  public:
    explicit Event(bool manualReset);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Result Set() override;
    Result Wait() override;
    Result Reset() override;
    // Time-outs above 2147483647 ms are clamped to it.
    ResultOr<bool> WaitFor(std::uint32_t timeoutMs) override;

  private:
    bool signaled_ = false;
    bool manualReset_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

class ConditionVariable final : public IConditionVariable {
  public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    Result NotifyOne() override;
    Result NotifyAll() override;
    Result Wait(UniqueLock& lock) override;
    ResultOr<bool> WaitFor(UniqueLock& lock, std::uint32_t timeoutMs) override;
    Result Status() override { return Result(); }
    Result Close() override { return Result(); }

  private:
    friend class Semaphore;
    // One wait until the deadline; false when it ended by time-out.
    bool WaitUntil(UniqueLock& lock, std::chrono::steady_clock::time_point deadline);

    std::condition_variable_any cv_;
};

class Semaphore final : public ISemaphore {
  public:
    explicit Semaphore(std::uint32_t initialCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    Result Post() override;
    Result Wait() override;
    // One deadline for the whole wait: wake-ups that find no count go back
    // to sleep for the time left, not for a fresh time-out.
    ResultOr<bool> WaitFor(std::uint32_t timeoutMs) override;
    Result Status() override { return Result(); }
    Result Close() override { return Result(); }

  private:
    std::uint32_t count_;
    Mutex mutex_;
    ConditionVariable cv_;
};

class CntEvent final : public ICntEvent {
  public:
    explicit CntEvent(std::uint32_t initialValue);
    // Wakes the waiters still listed and frees the spare nodes. No wait may
    // be in progress when the object is destroyed.
    ~CntEvent() override;
    CntEvent(const CntEvent&) = delete;
    CntEvent& operator=(const CntEvent&) = delete;

    Result Set(std::uint32_t value) override;
    Result Wait(std::uint32_t target, bool block) override;
    ResultOr<bool> WaitFor(std::uint32_t target, std::uint32_t timeoutMs, bool block) override;

    // True when the target is reached now.
    bool IsReached(std::uint32_t target) const;
    // Polls the counter without sleeping until the target is reached or the
    // time-out has passed.
    bool SpinWaitFor(std::uint32_t target, std::uint32_t timeoutMs) const;

  private:
    struct Node {
        std::int32_t target = 0;
        Event event{true};
        Node* prev = nullptr;
        Node* next = nullptr;
        bool listed = false;  // in waiters_; cleared by whoever unlinks it
    };

    void Unlink(Node* node);

    Mutex mutex_;
    std::atomic<std::int32_t> counter_;
    Node* waiters_ = nullptr;  // doubly linked, newest first
    Node* spares_ = nullptr;   // singly linked through next
};

// A lock-free set/count flag: a writer sets it, an owner counts the sets
// since its last look. Mode 1 counts rising edges only, any other mode every
// Set(true).
class TriggerFlag {
  public:
    struct Snapshot {
        bool lastSet = false;
        std::uint32_t lastCount = 0;
    };

    explicit TriggerFlag(std::uint32_t mode);

    std::uint32_t GetMode() const { return mode_; }
    bool IsSet() const { return value_.load() != 0; }
    // Returns true when this call was counted.
    bool Set(bool on);

    void TakeSnapshot() { TakeSnapshot(snapshot_); }
    void TakeSnapshot(Snapshot& snapshot) const { TakeSnapshot(snapshot.lastCount, snapshot.lastSet); }
    void TakeSnapshot(std::uint32_t& lastCount, bool& lastSet) const;

    bool HasChanged() { return HasChanged(snapshot_); }
    bool HasChanged(Snapshot& snapshot) const { return HasChanged(snapshot.lastCount, snapshot.lastSet); }
    bool HasChanged(std::uint32_t& lastCount, bool& lastSet) const;

    std::uint32_t CountSince() { return CountSince(snapshot_.lastCount); }
    std::uint32_t CountSince(Snapshot& snapshot) const { return CountSince(snapshot.lastCount); }
    std::uint32_t CountSince(std::uint32_t& lastCount) const;

    // Clears the own snapshot and the count; clears the flag and returns its
    // old value.
    std::uint32_t Reset();

  private:
    std::uint32_t mode_;
    alignas(64) std::atomic<std::uint32_t> value_{0};
    std::atomic<std::uint32_t> count_{0};
    alignas(64) Snapshot snapshot_;
};

}  // namespace QvMeasSrv
