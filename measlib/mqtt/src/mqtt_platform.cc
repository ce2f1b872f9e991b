/*
 * Puts the engine's clock, heap, lock, event and wake primitives on top of POSIX and the C++
 * standard library. An event is a heap object with a flag behind its own mutex: setting raises the
 * flag and wakes the waiters, and a successful wait clears it again unless the event is of the
 * manual-reset kind. MqttWake sleeps on a semaphore instead, and a successful wait also takes back
 * the mark left by the setter. Locks and events have to be set up before use and deleted only once
 * no thread uses them.
 */
#include "measlib/mqtt/mqtt_platform.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace QvIot {

// The millisecond count wraps to 0 after about 49.7 days, so intervals must be taken as unsigned
// differences: 5 - 0xFFFFFFFB is still 10.
std::uint32_t MqttTickCount() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

void MqttNowFileTime(std::int64_t* out) noexcept {
    if (out == nullptr)
        return;
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        *out = 0;
        return;
    }
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kEpochDelta = 11644473600LL;
    // The result counts units of 100 ns but moves in whole milliseconds; 1970-01-01 itself gives
    // 116444736000000000.
    const std::int64_t ms = (static_cast<std::int64_t>(ts.tv_sec) + kEpochDelta) * 1000 + ts.tv_nsec / 1000000;
    *out = ms * 10000;
}

// malloc(0) may return null, so one byte is requested instead and null keeps the single meaning of
// failure.
void* MqttAlloc(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }
void MqttFree(void* block) noexcept { std::free(block); }

void MqttLockInit(MqttCriticalSection* lock) noexcept {
    pthread_mutexattr_t attr;
    bool recursive = false;
    if (pthread_mutexattr_init(&attr) == 0) {
        recursive = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&lock->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!recursive)
        pthread_mutex_init(&lock->mutex, nullptr);
}
void MqttLockDelete(MqttCriticalSection* lock) noexcept { pthread_mutex_destroy(&lock->mutex); }
void MqttLock(MqttCriticalSection* lock) noexcept { pthread_mutex_lock(&lock->mutex); }
void MqttUnlock(MqttCriticalSection* lock) noexcept { pthread_mutex_unlock(&lock->mutex); }

struct MqttEvent {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool manualReset = false;
};

void MqttEventCreate(MqttEventHandle* handle, bool create, bool manualReset) noexcept {
    if (handle == nullptr)
        return;
    *handle = nullptr;
    // The handle stays null here; waiting on it returns kMqttWaitNoEvent at once, and setting or
    // resetting it does nothing.
    if (!create)
        return;
    MqttEvent* e = new (std::nothrow) MqttEvent;
    if (e != nullptr)
        e->manualReset = manualReset;
    *handle = e;
}

void MqttEventDelete(MqttEventHandle handle) noexcept { delete handle; }

std::uint32_t MqttEventWait(MqttEventHandle handle, std::uint32_t timeoutMs) noexcept {
    if (handle == nullptr)
        return kMqttWaitNoEvent;
    std::unique_lock<std::mutex> lock(handle->mutex);
    if (timeoutMs == kMqttWaitInfinite) {
        handle->cv.wait(lock, [&] { return handle->signalled; });
    } else if (!handle->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return handle->signalled; })) {
        return kMqttWaitTimeout;
    }
    // Cleared while the mutex is still held, so of all waiters woken by notify_all one gets
    // through and the others find the flag down and keep waiting.
    if (!handle->manualReset)
        handle->signalled = false;
    return kMqttWaitSignalled;
}

std::uint32_t MqttEventWaitForever(MqttEventHandle handle) noexcept { return MqttEventWait(handle, kMqttWaitInfinite); }

void MqttEventSet(MqttEventHandle handle) noexcept {
    if (handle == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->signalled = true;
    }
    handle->cv.notify_all();
}

void MqttEventReset(MqttEventHandle handle) noexcept {
    if (handle == nullptr)
        return;
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->signalled = false;
}

MqttWake::MqttWake() noexcept { sem_init(&posted_, 0, 0); }
MqttWake::~MqttWake() { sem_destroy(&posted_); }

bool MqttWake::Wait(std::uint32_t timeoutMs) noexcept {
    if (sem_trywait(&posted_) != 0) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        // sem_timedwait wants an absolute time: 1500 ms from 10.7 s gives 11 s and 1200000000 ns,
        // carried to 12.2 s. A retry after EINTR keeps this deadline.
        until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        while (sem_timedwait(&posted_, &until) != 0)
            if (errno != EINTR)
                return false;
    }
    // Reading the mark back makes what the setter stored before Set()
    // visible here.
    pending_.exchange(false);
    return true;
}

void MqttSleep(std::uint32_t milliseconds) noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace QvIot
