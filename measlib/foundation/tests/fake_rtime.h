// A real-time service for tests: semaphores over a mutex and condition
// variable, counted semaphores over CntEvent, one tick per millisecond unless
// the base time is changed. Handles of the two kinds are kept apart, as the
// library's user-mode service does: a semaphore handle given to a
// counted-semaphore call is refused with 0x9811070B.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "measlib/foundation/events.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv::Testing {

class FakeRTime final : public IQvRTime, public IQvCntSemProvider {
  public:
    // Settings.
    std::atomic<std::uint32_t> baseTime{10000};
    std::atomic<bool> offerProvider{true};
    std::atomic<std::int32_t> semCreateStatus{0};
    std::atomic<bool> infiniteWaitsTimeOut{false};

    // Observations.
    std::atomic<std::uint32_t> lastSemCreateCount{0};
    std::atomic<int> semCreates{0}, semDeletes{0}, cntCreates{0}, cntDeletes{0};
    std::atomic<std::uint32_t> lastPendTicks{0};
    std::atomic<int> refs{0};

    int LiveHandles() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(sems_.size() + cnts_.size());
    }

    std::uint32_t QvAddRef() override { return static_cast<std::uint32_t>(++refs); }
    std::uint32_t QvRelease() override { return static_cast<std::uint32_t>(--refs); }
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override {
        if (out == nullptr)
            return RtStatus::kInvalidParameter;
        if (iid == kIidIQvUnknown || iid == kIidIQvRTime) {
            *out = static_cast<IQvRTime*>(this);
        } else if (iid == kIidIQvCntSemProvider && offerProvider) {
            *out = static_cast<IQvCntSemProvider*>(this);
        } else {
            *out = nullptr;
            return RtStatus::kNoInterface;
        }
        ++refs;
        return 0;
    }

    std::int32_t SemCreate(std::uint32_t initialCount, RtSemHandle* handle) override {
        if (semCreateStatus < 0)
            return semCreateStatus;
        lastSemCreateCount = initialCount;
        auto* s = new Sem;
        s->count = initialCount & 0xFFFF;
        std::lock_guard<std::mutex> lock(mutex_);
        sems_.insert(s);
        *handle = s;
        ++semCreates;
        return 0;
    }
    std::int32_t SemDelete(RtSemHandle handle) override {
        Sem* s = FindSem(handle);
        if (s == nullptr)
            return RtStatus::kInvalidParameter;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sems_.erase(s);
        }
        delete s;
        ++semDeletes;
        return 0;
    }
    std::int32_t SemPost(RtSemHandle handle) override {
        Sem* s = FindSem(handle);
        if (s == nullptr)
            return RtStatus::kInvalidParameter;
        std::lock_guard<std::mutex> lock(s->m);
        ++s->count;
        s->cv.notify_one();
        return 0;
    }
    std::int32_t SemPend(RtSemHandle handle, std::uint32_t ticks) override {
        Sem* s = FindSem(handle);
        if (s == nullptr)
            return RtStatus::kInvalidParameter;
        lastPendTicks = ticks;
        std::unique_lock<std::mutex> lock(s->m);
        const auto ready = [s] { return s->count > 0; };
        if (ticks == 0) {
            if (infiniteWaitsTimeOut)
                return RtStatus::kTimeout;
            s->cv.wait(lock, ready);
        } else if (ticks != 0xFFFFFFFF) {
            s->cv.wait_for(lock, std::chrono::milliseconds(TicksToMs(ticks)), ready);
        }
        if (s->count == 0)
            return RtStatus::kTimeout;
        --s->count;
        return 0;
    }
    std::int32_t GetBaseTime(std::uint32_t, std::uint32_t* value) override {
        *value = baseTime;
        return 0;
    }

    std::int32_t CntSemCreate(RtCntSemHandle* handle) override {
        auto* e = new CntEvent(0);
        std::lock_guard<std::mutex> lock(mutex_);
        cnts_.insert(e);
        *handle = e;
        ++cntCreates;
        return 0;
    }
    std::int32_t CntSemDelete(RtCntSemHandle handle) override {
        CntEvent* e = FindCnt(handle);
        if (e == nullptr)
            return RtStatus::kInvalidParameter;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cnts_.erase(e);
        }
        delete e;
        ++cntDeletes;
        return 0;
    }
    std::int32_t CntSemPend(RtCntSemHandle handle, std::uint32_t target, std::uint32_t mode,
                            std::uint32_t ticks) override {
        CntEvent* e = FindCnt(handle);
        if (e == nullptr)
            return RtStatus::kInvalidParameter;
        if (ticks == 0 && infiniteWaitsTimeOut)
            return RtStatus::kTimeout;
        ResultOr<bool> r = e->WaitFor(target, TicksToMs(ticks), mode == 1);
        if (!r.IsOk())
            return static_cast<std::int32_t>(r.GetResult().ToHResult());
        return r.Value() ? 0 : RtStatus::kTimeout;
    }
    std::int32_t CntSemPost(RtCntSemHandle handle, std::uint32_t value) override {
        CntEvent* e = FindCnt(handle);
        if (e == nullptr)
            return RtStatus::kInvalidParameter;
        return static_cast<std::int32_t>(e->Set(value).ToHResult());
    }

    // Not used by the primitives.
    std::int32_t Reserved3() override { return RtStatus::kNotSupported; }
    std::int32_t Reserved4() override { return RtStatus::kNotSupported; }
    std::int32_t Reserved5() override { return RtStatus::kNotSupported; }
    std::int32_t Reserved10(void*, void*, void**) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved11(void*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved12(void*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved13(void*) override { return RtStatus::kNotSupported; }
    std::int32_t CreateCriticalSection(RtCritSecHandle*) override { return RtStatus::kNotSupported; }
    std::int32_t DeleteCriticalSection(RtCritSecHandle*) override { return RtStatus::kNotSupported; }
    std::int32_t EnterCriticalSection(RtCritSecHandle*) override { return RtStatus::kNotSupported; }
    std::int32_t LeaveCriticalSection(RtCritSecHandle*) override { return RtStatus::kNotSupported; }
    std::int32_t CreateCriticalSectionEx(RtCritSecHandle*, std::uint16_t) override { return RtStatus::kNotSupported; }
    std::int32_t EnterCriticalSectionEx(RtCritSecHandle*, std::uint32_t) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved20(std::uint32_t*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved21(std::uint32_t*) override { return RtStatus::kNotSupported; }
    std::int32_t GetSystemTime(std::uint64_t*) override { return RtStatus::kNotSupported; }
    std::int32_t GetSystemTimeEx(std::uint64_t*, std::uint32_t) override { return RtStatus::kNotSupported; }
    std::int32_t GetSystemTimeAndDcTime(std::uint64_t*, std::uint64_t*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved26() override { return RtStatus::kNotSupported; }
    std::int32_t GetDefaultBaseTime(std::uint32_t*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved28() override { return RtStatus::kNotSupported; }
    std::int32_t GetDcTime(void*, std::uint64_t*) override { return RtStatus::kNotSupported; }
    std::int32_t QueryCurrentTask(const InterfaceId&, void**) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved31(std::uint32_t, std::uint32_t*) override { return RtStatus::kNotSupported; }
    std::int32_t Reserved32() override { return RtStatus::kNotSupported; }
    std::int32_t Reserved33() override { return RtStatus::kNotSupported; }

    ~FakeRTime() {
        for (Sem* s : sems_)
            delete s;
        for (CntEvent* e : cnts_)
            delete e;
    }

  private:
    struct Sem {
        std::mutex m;
        std::condition_variable cv;
        std::uint32_t count = 0;
    };

    std::uint32_t TicksToMs(std::uint32_t ticks) const {
        if (ticks == 0)
            return 0xFFFFFFFF;
        if (ticks == 0xFFFFFFFF)
            return 0;
        const std::uint32_t perMs = baseTime != 0 && 10000 / baseTime != 0 ? 10000 / baseTime : 1;
        const std::uint32_t ms = ticks / perMs;
        return ms == 0 ? 1 : ms;
    }
    Sem* FindSem(void* h) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sems_.find(static_cast<Sem*>(h));
        return it == sems_.end() ? nullptr : *it;
    }
    CntEvent* FindCnt(void* h) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cnts_.find(static_cast<CntEvent*>(h));
        return it == cnts_.end() ? nullptr : *it;
    }

    std::mutex mutex_;
    std::set<Sem*> sems_;
    std::set<CntEvent*> cnts_;
};

// Installs a fake real-time service for the life of the object.
class ScopedFakeRTime {
  public:
    ScopedFakeRTime() {
        instance_ = &rt;
        RuntimeHooks hooks = GetRuntimeHooks();
        hooks.getRTime = [] { return static_cast<IQvRTime*>(instance_); };
        previous_ = SetRuntimeHooks(hooks);
    }
    ~ScopedFakeRTime() {
        SetRuntimeHooks(previous_);
        instance_ = nullptr;
    }
    FakeRTime rt;

  private:
    static inline FakeRTime* instance_ = nullptr;
    RuntimeHooks previous_;
};

}  // namespace QvMeasSrv::Testing
