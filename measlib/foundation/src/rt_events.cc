#include "measlib/foundation/rt_events.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "events_internal.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxSemaphoreCount = 0xFFFF;
constexpr std::uint32_t kMaxPendingPerNode = 0x7FFFFFFE;

bool Failed(std::int32_t status) { return status < 0; }
std::uint32_t AsHResult(std::int32_t status) { return static_cast<std::uint32_t>(status); }

Result RtIsNull() { return Result::FromCodeString(ErrorCode::NotInitialized, "RTime is null.", QV_HERE); }

// A counted reference to a runtime interface, released at the end.
template <class T>
class RtRef {
  public:
    RtRef() = default;
    ~RtRef() { Reset(); }
    RtRef(const RtRef&) = delete;
    RtRef& operator=(const RtRef&) = delete;

    T* Get() const { return ptr_; }
    T* Release() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    void Reset() {
        if (ptr_ != nullptr)
            ptr_->QvRelease();
        ptr_ = nullptr;
    }
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&ptr_);
    }

  private:
    T* ptr_ = nullptr;
};

// The counted-semaphore provider of a real-time service, or null.
bool QueryProvider(IQvRTime* rt, RtRef<IQvCntSemProvider>& provider) {
    return rt != nullptr && !Failed(rt->QvQueryInterface(kIidIQvCntSemProvider, provider.Out())) &&
           provider.Get() != nullptr;
}

Result ProviderMissing(std::uint32_t code) {
    return Result::FromCodeString(code, "Failed to query IQvCntSemProvider interface.", QV_HERE);
}

// A pend result: not negative true, the time-out status false, else an error.
ResultOr<bool> PendOutcome(std::int32_t status, const char* message) {
    if (!Failed(status))
        return true;
    if (status == RtStatus::kTimeout)
        return false;
    return Result::FromHResult(AsHResult(status), message, QV_HERE);
}

Result WaitOutcome(ResultOr<bool>&& waited) {
    if (!waited.IsOk())
        return std::move(waited).TakeResult();
    return waited.Value() ? Result() : Result::FromCode(ErrorCode::Timeout);
}

}  // namespace

// --- SemaphoreRt -------------------------------------------------------------

SemaphoreRt::SemaphoreRt(std::uint32_t initialCount) {
    IQvRTime* rt = HookedRTime();
    if (rt == nullptr) {
        status_ = RtIsNull();
        return;
    }
    RtSemHandle handle = nullptr;
    const std::int32_t hr = rt->SemCreate(std::min(initialCount, kMaxSemaphoreCount), &handle);
    if (Failed(hr)) {
        status_ = Result::FromHResult(AsHResult(hr), "SemCreate failed.", QV_HERE);
        return;
    }
    handle_ = handle;
}

SemaphoreRt::~SemaphoreRt() {
    try {
        (void)Close();
    } catch (...) {
        (void)EventsInternal::ResultFromCaughtException("Failed to dispose semaphore.");
    }
}

Result SemaphoreRt::Post() {
    if (!status_.IsOk())
        return status_;
    IQvRTime* rt = HookedRTime();
    if (rt == nullptr)
        return RtIsNull();
    if (handle_ == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidParameter, "SemPost failed.", QV_HERE);
    return Result::FromHResult(AsHResult(rt->SemPost(handle_)), "SemPost failed.", QV_HERE);
}

Result SemaphoreRt::Wait() {
    if (!status_.IsOk())
        return status_;
    IQvRTime* rt = HookedRTime();
    if (rt == nullptr)
        return RtIsNull();
    if (handle_ == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidParameter, "SemPend failed.", QV_HERE);
    return Result::FromHResult(AsHResult(rt->SemPend(handle_, 0)), "SemPend failed.", QV_HERE);
}

ResultOr<bool> SemaphoreRt::WaitFor(std::uint32_t timeoutMs) {
    if (!status_.IsOk())
        return status_;
    IQvRTime* rt = HookedRTime();
    if (rt == nullptr)
        return RtIsNull();
    if (handle_ == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidParameter, "SemPend failed.", QV_HERE);
    return PendOutcome(rt->SemPend(handle_, MsToRtTicks(timeoutMs, rt)), "SemPend failed.");
}

Result SemaphoreRt::Close() {
    if (!status_.IsOk())
        return status_;
    if (handle_ == nullptr)
        return Result();
    IQvRTime* rt = HookedRTime();
    if (rt == nullptr)
        return RtIsNull();
    const std::int32_t hr = rt->SemDelete(handle_);
    if (Failed(hr))
        return Result::FromHResult(AsHResult(hr), "SemDelete failed.", QV_HERE);
    handle_ = nullptr;
    return Result();
}

// --- ConditionVariableRt -----------------------------------------------------

struct ConditionVariableRt::WaiterState {
    SemaphoreRt semaphore{0};
    WaiterState* prev = nullptr;
    WaiterState* next = nullptr;
    std::uint32_t waiters = 0;
    std::uint32_t signals = 0;
};

ConditionVariableRt::~ConditionVariableRt() { (void)Close(); }

ResultOr<ConditionVariableRt::WaiterState*> ConditionVariableRt::Register() {
    const auto newState = []() -> WaiterState* {
        try {
            return new (std::nothrow) WaiterState;
        } catch (...) {
            return nullptr;
        }
    };
    const auto allocationFailed = [] {
        return Result::FromCodeString(ErrorCode::OutOfMemory, "Failed to allocate waiter state.", QV_HERE);
    };

    if (joinCursor_ == nullptr) {
        WaiterState* node = newState();
        if (node == nullptr)
            return allocationFailed();
        node->prev = node->next = node;
        node->waiters = 1;
        joinCursor_ = signalCursor_ = node;
        totalWaitCount_.store(1);
        return node;
    }
    WaiterState* const start = joinCursor_;
    WaiterState* node = start;
    do {
        joinCursor_ = node;
        if (node->signals == 0 && node->waiters <= kMaxPendingPerNode) {
            ++node->waiters;
            totalWaitCount_.fetch_add(1);
            return node;
        }
        node = node->next;
    } while (node != start);

    WaiterState* fresh = newState();
    if (fresh == nullptr)
        return allocationFailed();
    fresh->prev = start;
    fresh->next = start->next;
    start->next->prev = fresh;
    start->next = fresh;
    fresh->waiters = 1;
    joinCursor_ = fresh;
    totalWaitCount_.fetch_add(1);
    return fresh;
}

Result ConditionVariableRt::Notify(std::uint32_t n) {
    totalWaitCount_.fetch_sub(static_cast<std::int32_t>(n));
    std::uint32_t remaining = n;
    WaiterState* node = signalCursor_;
    WaiterState* lastProgress = node;
    while (remaining > 0 && node != nullptr) {
        if (node->waiters > node->signals) {
            const std::uint32_t k = std::min(node->waiters - node->signals, remaining);
            for (std::uint32_t i = 0; i < k; ++i) {
                Result posted = node->semaphore.Post();
                if (!posted.IsOk())
                    return posted;
                ++node->signals;
                --remaining;
            }
            lastProgress = node;
            if (remaining == 0)
                break;
        }
        node = node->next;
        signalCursor_ = node;
        if (node == lastProgress)
            break;  // a whole turn without a wait to notify
    }
    return Result();
}

Result ConditionVariableRt::NotifyOne() {
    if (!status_.IsOk())
        return status_;
    if (totalWaitCount_.load() == 0)
        return Result();
    UniqueLock lock(mutex_);
    if (totalWaitCount_.load() == 0)
        return Result();
    return Notify(1);
}

Result ConditionVariableRt::NotifyAll() {
    if (!status_.IsOk())
        return status_;
    if (totalWaitCount_.load() == 0)
        return Result();
    UniqueLock lock(mutex_);
    const std::int32_t n = totalWaitCount_.load();
    if (n <= 0)
        return Result();
    return Notify(static_cast<std::uint32_t>(n));
}

Result ConditionVariableRt::FailWait(WaiterState* node, Result failure) {
    UniqueLock lock(mutex_);
    --node->waiters;
    if (node->signals != 0)
        --node->signals;
    else
        totalWaitCount_.fetch_sub(1);
    return failure;
}

ResultOr<bool> ConditionVariableRt::WaitOnNode(WaiterState* node, bool bounded, std::uint32_t timeoutMs) {
    if (!bounded) {
        for (;;) {
            Result waited = node->semaphore.Wait();
            if (!waited.IsOk())
                return FailWait(node, std::move(waited));
            UniqueLock lock(mutex_);
            if (node->signals != 0) {
                --node->signals;
                --node->waiters;
                return true;
            }
            // A post left over from a wait that timed out: wait again.
        }
    }

    // One deadline for the whole wait, also across wake-ups by left-over posts.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint32_t left = timeoutMs;
    while (left != 0) {
        ResultOr<bool> waited = node->semaphore.WaitFor(left);
        if (!waited.IsOk())
            return FailWait(node, std::move(waited).TakeResult());
        if (!waited.Value())
            break;
        {
            UniqueLock lock(mutex_);
            if (node->signals != 0) {
                --node->signals;
                --node->waiters;
                return true;
            }
        }
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = rest > 0 ? static_cast<std::uint32_t>(rest) : 0;
    }
    UniqueLock lock(mutex_);
    --node->waiters;
    if (node->signals != 0) {
        --node->signals;  // notified at the last moment
        return true;
    }
    totalWaitCount_.fetch_sub(1);
    return false;
}

Result ConditionVariableRt::Wait(UniqueLock& lock) {
    if (!status_.IsOk())
        return status_;
    WaiterState* node = nullptr;
    {
        UniqueLock guard(mutex_);
        ResultOr<WaiterState*> registered = Register();
        if (!registered.IsOk())
            return std::move(registered).TakeResult();
        node = registered.Value();
    }
    lock.Unlock();
    ResultOr<bool> waited = WaitOnNode(node, false, 0);
    lock.Lock();
    return waited.IsOk() ? Result() : std::move(waited).TakeResult();
}

ResultOr<bool> ConditionVariableRt::WaitFor(UniqueLock& lock, std::uint32_t timeoutMs) {
    if (!status_.IsOk())
        return status_;
    WaiterState* node = nullptr;
    {
        UniqueLock guard(mutex_);
        ResultOr<WaiterState*> registered = Register();
        if (!registered.IsOk())
            return std::move(registered).TakeResult();
        node = registered.Value();
    }
    lock.Unlock();
    ResultOr<bool> waited = WaitOnNode(node, true, timeoutMs);
    lock.Lock();
    return waited;
}

Result ConditionVariableRt::Close() {
    const auto busy = [] {
        return Result::FromCodeString(ErrorCode::InvalidState, "Total wait count is not zero.", QV_HERE);
    };
    if (totalWaitCount_.load() != 0)
        return busy();
    UniqueLock lock(mutex_);
    WaiterState* node = joinCursor_;
    if (node != nullptr) {
        // A notified wait that has not yet taken its notification still uses
        // its waiter state: the ring stays until every wait has finished.
        WaiterState* probe = node;
        do {
            if (probe->waiters != 0)
                return busy();
            probe = probe->next;
        } while (probe != node);

        node->prev->next = nullptr;  // open the ring
        while (node != nullptr) {
            WaiterState* next = node->next;
            node->prev = node->next = nullptr;
            node->waiters = node->signals = 0;
            try {
                (void)node->semaphore.Close();
            } catch (...) {
                (void)EventsInternal::ResultFromCaughtException("Failed to dispose waiter state.");
            }
            delete node;
            node = next;
        }
    }
    joinCursor_ = signalCursor_ = nullptr;
    return Result();
}

// --- EventRt -----------------------------------------------------------------

EventRt::EventRt(bool manualReset) : EventRt(nullptr, manualReset) {}

EventRt::EventRt(IQvRTime* rt, bool manualReset) : manualReset_(manualReset) {
    if (rt == nullptr)
        rt = HookedRTime();
    if (rt == nullptr) {
        status_ = RtIsNull();
        return;
    }
    rt->QvAddRef();
    rt_ = rt;
    if (!manualReset_) {
        const std::int32_t hr = rt_->SemCreate(0, &handle_);
        if (Failed(hr)) {
            handle_ = nullptr;
            status_ = Result::FromHResult(AsHResult(hr), "SemCreate failed.", QV_HERE);
        }
        return;
    }
    // The state of a manual-reset event is the counter of a counted
    // semaphore, so its handle comes from the counted-semaphore provider.
    RtRef<IQvCntSemProvider> provider;
    if (!QueryProvider(rt_, provider)) {
        status_ = ProviderMissing(ErrorCode::QueryInterfaceFailed);
        return;
    }
    const std::int32_t hr = provider.Get()->CntSemCreate(&handle_);
    if (Failed(hr)) {
        handle_ = nullptr;
        status_ = Result::FromHResult(AsHResult(hr), "Failed to create counted semaphore.", QV_HERE);
    }
}

EventRt::~EventRt() {
    if (rt_ != nullptr && handle_ != nullptr) {
        if (manualReset_) {
            RtRef<IQvCntSemProvider> provider;
            if (QueryProvider(rt_, provider))
                (void)provider.Get()->CntSemDelete(handle_);
        } else {
            (void)rt_->SemDelete(handle_);
        }
    }
    if (rt_ != nullptr)
        rt_->QvRelease();
}

Result EventRt::Set() {
    if (!status_.IsOk())
        return status_;
    std::int32_t hr;
    if (!manualReset_) {
        hr = rt_->SemPost(handle_);
    } else {
        RtRef<IQvCntSemProvider> provider;
        if (!QueryProvider(rt_, provider))
            return ProviderMissing(ErrorCode::QueryInterfaceFailed);
        hr = provider.Get()->CntSemPost(handle_, 1);
    }
    return Result::FromHResult(AsHResult(hr), "Failed to post event.", QV_HERE);
}

Result EventRt::Reset() {
    if (!status_.IsOk())
        return status_;
    if (!manualReset_)
        return Result::FromCodeString(ErrorCode::ServiceNotSupported, "Not a manual reset event.", QV_HERE);
    RtRef<IQvCntSemProvider> provider;
    if (!QueryProvider(rt_, provider))
        return ProviderMissing(ErrorCode::QueryInterfaceFailed);
    return Result::FromHResult(AsHResult(provider.Get()->CntSemPost(handle_, 0)), "Failed to post event.", QV_HERE);
}

ResultOr<bool> EventRt::WaitFor(std::uint32_t timeoutMs) {
    if (!status_.IsOk())
        return status_;
    if (!HookedIsInRtContext())
        return Result::FromCodeString(ErrorCode::InvalidContext, "Not in rt context.", QV_HERE);
    const std::uint32_t ticks = MsToRtTicks(timeoutMs, rt_);
    if (!manualReset_)
        return PendOutcome(rt_->SemPend(handle_, ticks), "Failed to wait for event.");
    RtRef<IQvCntSemProvider> provider;
    if (!QueryProvider(rt_, provider))
        return ProviderMissing(ErrorCode::QueryInterfaceFailed);
    // Waiting for the counter to reach 1 leaves the state set.
    return PendOutcome(provider.Get()->CntSemPend(handle_, 1, 1, ticks), "Failed to wait for event.");
}

Result EventRt::Wait() { return WaitOutcome(WaitFor(0xFFFFFFFF)); }

// --- CntEventRt --------------------------------------------------------------

CntEventRt::CntEventRt(std::uint32_t initialValue) : CntEventRt(nullptr, initialValue) {}

CntEventRt::CntEventRt(IQvRTime* rt, std::uint32_t initialValue) {
    if (rt == nullptr)
        rt = HookedRTime();
    if (rt == nullptr) {
        status_ = Result::FromCodeString(ErrorCode::NotInitialized, "RTime is null", QV_HERE);
        return;
    }
    RtRef<IQvCntSemProvider> provider;
    if (!QueryProvider(rt, provider)) {
        status_ = ProviderMissing(ErrorCode::NotInitialized);
        return;
    }
    provider_ = provider.Release();
    std::int32_t hr = provider_->CntSemCreate(&handle_);
    if (Failed(hr))
        handle_ = nullptr;
    else if (initialValue != 0)
        hr = provider_->CntSemPost(handle_, initialValue);
    if (Failed(hr))
        status_ = Result::FromHResult(AsHResult(hr), "Failed to create counted semaphore.", QV_HERE);
}

CntEventRt::~CntEventRt() {
    if (provider_ != nullptr && handle_ != nullptr)
        (void)provider_->CntSemDelete(handle_);
    if (provider_ != nullptr)
        provider_->QvRelease();
}

Result CntEventRt::Set(std::uint32_t value) {
    if (!status_.IsOk())
        return status_;
    return Result::FromHResult(AsHResult(provider_->CntSemPost(handle_, value)), "Failed to post event.", QV_HERE);
}

ResultOr<bool> CntEventRt::WaitFor(std::uint32_t target, std::uint32_t timeoutMs, bool block) {
    if (!status_.IsOk())
        return status_;
    if (!HookedIsInRtContext())
        return Result::FromCodeString(ErrorCode::InvalidContext, "Not in rt context.", QV_HERE);
    return PendOutcome(provider_->CntSemPend(handle_, target, block ? 1 : 0, MsToRtTicks(timeoutMs)),
                       "Failed to wait for event.");
}

Result CntEventRt::Wait(std::uint32_t target, bool block) { return WaitOutcome(WaitFor(target, 0xFFFFFFFF, block)); }

}  // namespace QvMeasSrv
