#include "measlib/foundation/events.h"

#include <new>
#include <string>
#include <thread>

#include "events_internal.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/library_exceptions.h"
#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxEventWaitMs = 0x7FFFFFFF;

bool Reached(std::int32_t counter, std::uint32_t target) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) - target) >= 0;
}

}  // namespace

namespace EventsInternal {

Result ResultFromCaughtException(const char* unknownMessage) noexcept {
    try {
        try {
            throw;
        } catch (const QvKpw::Error& e) {
            return Result::FromKpwError(e);
        } catch (const QvCppUtils::ArchiveError& e) {
            return Result::FromArchiveError(e);
        } catch (const QvCppUtils::StreamError& e) {
            return Result::FromStreamError(e);
        } catch (const std::exception& e) {
            return Result::FromException(e);
        } catch (...) {
            return Result::FromCodeString(ErrorCode::DeviceException,
                                          std::string(unknownMessage) + ". Unknown exception was thrown.");
        }
    } catch (...) {
        // No memory for the message: the bare code.
        return Result::FromCode(ErrorCode::DeviceException);
    }
}

}  // namespace EventsInternal

// --- Event -------------------------------------------------------------------

Event::Event(bool manualReset) : manualReset_(manualReset) {}

Result Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signaled_ = true;
    }
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
    return Result();
}

Result Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
    return Result();
}

Result Event::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return signaled_; });
    if (!manualReset_)
        signaled_ = false;
    return Result();
}

ResultOr<bool> Event::WaitFor(std::uint32_t timeoutMs) {
    const std::uint32_t clamped = timeoutMs > kMaxEventWaitMs ? kMaxEventWaitMs : timeoutMs;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(clamped);
    std::unique_lock<std::mutex> lock(mutex_);
    const bool signaled = cv_.wait_until(lock, deadline, [this] { return signaled_; });
    if (signaled && !manualReset_)
        signaled_ = false;
    return signaled;
}

// --- ConditionVariable -------------------------------------------------------

Result ConditionVariable::NotifyOne() {
    cv_.notify_one();
    return Result();
}

Result ConditionVariable::NotifyAll() {
    cv_.notify_all();
    return Result();
}

Result ConditionVariable::Wait(UniqueLock& lock) {
    cv_.wait(lock);
    return Result();
}

bool ConditionVariable::WaitUntil(UniqueLock& lock, Clock::time_point deadline) {
    return cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

ResultOr<bool> ConditionVariable::WaitFor(UniqueLock& lock, std::uint32_t timeoutMs) {
    return WaitUntil(lock, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

// --- Semaphore ---------------------------------------------------------------

Semaphore::Semaphore(std::uint32_t initialCount) : count_(initialCount) {}

Result Semaphore::Post() {
    UniqueLock lock(mutex_);
    ++count_;
    (void)cv_.NotifyOne();
    return Result();
}

Result Semaphore::Wait() {
    UniqueLock lock(mutex_);
    while (count_ == 0)
        (void)cv_.Wait(lock);
    --count_;
    return Result();
}

ResultOr<bool> Semaphore::WaitFor(std::uint32_t timeoutMs) {
    UniqueLock lock(mutex_);
    if (count_ == 0) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count_ == 0 && cv_.WaitUntil(lock, deadline)) {
        }
        if (count_ == 0)
            return false;
    }
    --count_;
    return true;
}

// --- CntEvent ----------------------------------------------------------------

CntEvent::CntEvent(std::uint32_t initialValue) : counter_(static_cast<std::int32_t>(initialValue)) {}

CntEvent::~CntEvent() {
    UniqueLock lock(mutex_);
    while (waiters_ != nullptr) {
        Node* node = waiters_;
        Unlink(node);
        (void)node->event.Set();
    }
    while (spares_ != nullptr) {
        Node* node = spares_;
        spares_ = node->next;
        delete node;
    }
}

void CntEvent::Unlink(Node* node) {
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        waiters_ = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    node->listed = false;
}

bool CntEvent::IsReached(std::uint32_t target) const { return Reached(counter_.load(), target); }

bool CntEvent::SpinWaitFor(std::uint32_t target, std::uint32_t timeoutMs) const {
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool expired = Clock::now() - start >= limit;
        if (IsReached(target))
            return true;
        if (expired)
            return false;
        std::this_thread::yield();
    }
}

Result CntEvent::Set(std::uint32_t value) {
    const std::int32_t counter = static_cast<std::int32_t>(value);
    counter_.exchange(counter);
    UniqueLock lock(mutex_);
    Node* node = waiters_;
    while (node != nullptr) {
        Node* next = node->next;
        if (Reached(counter, static_cast<std::uint32_t>(node->target))) {
            Unlink(node);
            (void)node->event.Set();
        }
        node = next;
    }
    return Result();
}

Result CntEvent::Wait(std::uint32_t target, bool block) {
    ResultOr<bool> reached = WaitFor(target, 0xFFFFFFFF, block);
    if (!reached.IsOk())
        return std::move(reached).TakeResult();
    return reached.Value() ? Result() : Result::FromCode(ErrorCode::Timeout);
}

ResultOr<bool> CntEvent::WaitFor(std::uint32_t target, std::uint32_t timeoutMs, bool block) {
    if (timeoutMs == 0)
        return IsReached(target);
    if (!block)
        return SpinWaitFor(target, timeoutMs);

    Node* node = nullptr;
    {
        UniqueLock lock(mutex_);
        if (IsReached(target))
            return true;
        if (spares_ != nullptr) {
            node = spares_;
            spares_ = node->next;
            node->next = nullptr;
            (void)node->event.Reset();
        } else {
            node = new (std::nothrow) Node;
        }
        if (node != nullptr) {
            node->target = static_cast<std::int32_t>(target);
            node->prev = nullptr;
            node->next = waiters_;
            if (waiters_ != nullptr)
                waiters_->prev = node;
            waiters_ = node;
            node->listed = true;
        }
    }
    if (node == nullptr)
        return SpinWaitFor(target, timeoutMs);

    ResultOr<bool> outcome = Result::FromCode(ErrorCode::Internal);
    try {
        if (timeoutMs < kMaxEventWaitMs) {
            outcome = node->event.WaitFor(timeoutMs);
        } else {
            Result waited = node->event.Wait();
            outcome = waited.IsOk() ? ResultOr<bool>(true) : ResultOr<bool>(std::move(waited));
        }
        if (!outcome.IsOk())
            HookedLogResult(outcome.GetResult());
    } catch (...) {
        outcome = EventsInternal::ResultFromCaughtException("Unhandled exception on wait.");
    }

    UniqueLock lock(mutex_);
    if (node->listed) {
        Unlink(node);
    } else if (outcome.IsOk() && !outcome.Value()) {
        // Set released the node between the time-out and this lock: the
        // target was reached.
        outcome = true;
    }
    node->next = spares_;
    spares_ = node;
    return outcome;
}

// --- TriggerFlag -------------------------------------------------------------

TriggerFlag::TriggerFlag(std::uint32_t mode) : mode_(mode) {}

bool TriggerFlag::Set(bool on) {
    const std::uint32_t old = value_.exchange(on ? 1u : 0u);
    const bool counts = mode_ == 1 ? (old == 0 && on) : on;
    if (counts)
        count_.fetch_add(1);
    return counts;
}

void TriggerFlag::TakeSnapshot(std::uint32_t& lastCount, bool& lastSet) const {
    lastSet = value_.load() != 0;
    lastCount = count_.load();
}

bool TriggerFlag::HasChanged(std::uint32_t& lastCount, bool& lastSet) const {
    const std::uint32_t count = count_.load();
    const bool set = value_.load() != 0;
    bool changed;
    if (mode_ == 1)
        changed = (set && !lastSet) || count != lastCount;
    else
        changed = count != lastCount || set;
    lastCount = count;
    lastSet = set;
    return changed;
}

std::uint32_t TriggerFlag::CountSince(std::uint32_t& lastCount) const {
    const std::uint32_t count = count_.load();
    const std::uint32_t since = count - lastCount;
    lastCount = count;
    return since;
}

std::uint32_t TriggerFlag::Reset() {
    snapshot_ = Snapshot();
    count_.store(0);
    return value_.exchange(0);
}

}  // namespace QvMeasSrv
