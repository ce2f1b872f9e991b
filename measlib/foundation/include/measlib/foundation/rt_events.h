// Real-time forms of the waitable primitives (events.h): they wait on the
// semaphores of the real-time service (runtime_hooks.h, rt_interfaces.h)
// instead of operating-system condition variables.
//
// Every object records the result of its construction; every operation first
// checks it and, when it is an error, returns a copy without doing anything
// else (a WaitFor then returns the error with no value).
#pragma once

#include <atomic>
#include <cstdint>

#include "measlib/foundation/events.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

// A counting semaphore of the real-time service. The service is looked up
// again by every operation; it must stay available for the object's life.
class SemaphoreRt final : public ISemaphore {
  public:
    // The initial count is clamped to 65535.
    explicit SemaphoreRt(std::uint32_t initialCount);
    ~SemaphoreRt() override;
    SemaphoreRt(const SemaphoreRt&) = delete;
    SemaphoreRt& operator=(const SemaphoreRt&) = delete;

    Result Post() override;
    Result Wait() override;
    ResultOr<bool> WaitFor(std::uint32_t timeoutMs) override;
    Result Status() override { return status_; }
    // Deletes the runtime semaphore; closing a closed one succeeds.
    Result Close() override;

  private:
    Result status_;
    RtSemHandle handle_ = nullptr;
};

// A condition variable built from a ring of waiter states, each with its own
// real-time semaphore. A wait registers on a node that has no pending
// notification, so a notification never wakes a wait registered after it.
class ConditionVariableRt final : public IConditionVariable {
  public:
    ConditionVariableRt() = default;
    ~ConditionVariableRt() override;
    ConditionVariableRt(const ConditionVariableRt&) = delete;
    ConditionVariableRt& operator=(const ConditionVariableRt&) = delete;

    Result NotifyOne() override;
    Result NotifyAll() override;
    Result Wait(UniqueLock& lock) override;
    // true when notified, false on time-out.
    ResultOr<bool> WaitFor(UniqueLock& lock, std::uint32_t timeoutMs) override;
    Result Status() override { return status_; }
    // Fails with 0x712 while waits are registered; otherwise frees the ring.
    Result Close() override;

    // Registered waits no notification has been issued for.
    std::int32_t TotalWaitCount() const { return totalWaitCount_.load(); }

  private:
    struct WaiterState;

    ResultOr<WaiterState*> Register();
    Result Notify(std::uint32_t n);
    Result FailWait(WaiterState* node, Result failure);
    ResultOr<bool> WaitOnNode(WaiterState* node, bool bounded, std::uint32_t timeoutMs);

    Result status_;
    Mutex mutex_;
    WaiterState* joinCursor_ = nullptr;
    WaiterState* signalCursor_ = nullptr;
    std::atomic<std::int32_t> totalWaitCount_{0};
};

// A two-state event on the real-time service. An automatic-reset event is a
// semaphore; a manual-reset event is a counted semaphore of the service's
// IQvCntSemProvider whose counter is the state (1 set, 0 reset).
class EventRt final : public IEvent {
  public:
    explicit EventRt(bool manualReset);
    // rt null: the hooked real-time service.
    EventRt(IQvRTime* rt, bool manualReset);
    ~EventRt() override;
    EventRt(const EventRt&) = delete;
    EventRt& operator=(const EventRt&) = delete;

    Result Set() override;
    Result Wait() override;
    // Automatic-reset events fail with 0x701.
    Result Reset() override;
    ResultOr<bool> WaitFor(std::uint32_t timeoutMs) override;

    Result Status() const { return status_; }

  private:
    bool manualReset_;
    Result status_;
    void* handle_ = nullptr;
    IQvRTime* rt_ = nullptr;  // counted reference
};

// A counted event on the real-time service's counted semaphores.
class CntEventRt final : public ICntEvent {
  public:
    explicit CntEventRt(std::uint32_t initialValue);
    // rt null: the hooked real-time service.
    CntEventRt(IQvRTime* rt, std::uint32_t initialValue);
    ~CntEventRt() override;
    CntEventRt(const CntEventRt&) = delete;
    CntEventRt& operator=(const CntEventRt&) = delete;

    Result Set(std::uint32_t value) override;
    Result Wait(std::uint32_t target, bool block) override;
    ResultOr<bool> WaitFor(std::uint32_t target, std::uint32_t timeoutMs, bool block) override;

    Result Status() const { return status_; }

  private:
    Result status_;
    RtCntSemHandle handle_ = nullptr;
    IQvCntSemProvider* provider_ = nullptr;  // counted reference
};

}  // namespace QvMeasSrv
