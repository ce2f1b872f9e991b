#include "measlib/objects/rtime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "measlib/foundation/events.h"
#include "measlib/foundation/time_base.h"
#include "measlib/objects/module.h"

namespace QvMeasSrv {

namespace {

using QvCom::kInvalidParameter;
using QvCom::kNotSupported;

constexpr uint32_t kBaseTime = 10000;  // 100-ns units: one millisecond

struct UmSemaphore {
    uint32_t count = 0;
    std::mutex mutex;
    std::condition_variable cv;
};

using CriticalSection = std::shared_mutex;

}  // namespace

uint64_t HostFileTime() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return static_cast<uint64_t>(units) + static_cast<uint64_t>(kFileTimeOfUnixEpoch);
}

uint64_t FileTimeToDc(uint64_t fileTime) { return (fileTime - static_cast<uint64_t>(kFileTimeOfDcEpoch)) * 100; }

RTime::RTime() = default;
RTime::~RTime() = default;

uint32_t RTime::QvAddRef() { return refs_.fetch_add(1) + 1; }

uint32_t RTime::QvRelease() {
    uint32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0)
        delete this;
    return n;
}

int32_t RTime::QvQueryInterface(const GUID& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return kInvalidParameter;
    IQvUnknown* face = nullptr;
    if (iid == kIidIQvUnknown || iid == kIidIQvRTime) {
        face = static_cast<IQvRTime*>(this);
    } else if (iid == kIidIQvRTimeWin32) {
        face = static_cast<IQvRTimeWin32*>(this);
    } else if (iid == kIidIQvRTimeSimulation || iid == kIidIQvRTimeSimulation2) {
        face = static_cast<IQvRTimeSimulation2*>(this);
    } else if (iid == kIidIQvCntSemProvider) {
        face = static_cast<IQvCntSemProvider*>(this);
    }
    if (face == nullptr) {
        *out = nullptr;
        return QvCom::kNoInterface;
    }
    face->QvAddRef();
    *out = face;
    return QvCom::kOk;
}

int32_t RTime::Reserved3() { return kNotSupported; }
int32_t RTime::Reserved4() { return kNotSupported; }
int32_t RTime::Reserved5() { return kNotSupported; }

int32_t RTime::SemCreate(uint32_t initialCount, RtSemHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    auto* sem = new (std::nothrow) UmSemaphore();
    if (sem == nullptr)
        return QvCom::kOutOfMemory;
    sem->count = initialCount & 0xFFFF;
    *handle = sem;
    return QvCom::kOk;
}

int32_t RTime::SemDelete(RtSemHandle handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    delete static_cast<UmSemaphore*>(handle);
    return QvCom::kOk;
}

int32_t RTime::SemPost(RtSemHandle handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    auto* sem = static_cast<UmSemaphore*>(handle);
    {
        std::lock_guard lk(sem->mutex);
        ++sem->count;
    }
    sem->cv.notify_one();
    return QvCom::kOk;
}

int32_t RTime::SemPend(RtSemHandle handle, uint32_t timeoutTicks) {
    if (handle == nullptr)
        return kInvalidParameter;
    auto* sem = static_cast<UmSemaphore*>(handle);
    const uint32_t ms = TicksToMs(timeoutTicks, GetRTime());
    std::unique_lock lk(sem->mutex);
    auto ready = [sem] { return sem->count > 0; };
    if (ms == 0xFFFFFFFFu) {
        sem->cv.wait(lk, ready);
    } else {
        sem->cv.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), ready);
    }
    if (sem->count == 0)
        return QvCom::kTimeout;
    --sem->count;
    return QvCom::kOk;
}

int32_t RTime::Reserved10(void*, void*, void** out) { return out == nullptr ? kInvalidParameter : kNotSupported; }
int32_t RTime::Reserved11(void* first) { return first == nullptr ? kInvalidParameter : kNotSupported; }
int32_t RTime::Reserved12(void* first) { return first == nullptr ? kInvalidParameter : kNotSupported; }
int32_t RTime::Reserved13(void* first) { return first == nullptr ? kInvalidParameter : kNotSupported; }

int32_t RTime::CreateCriticalSection(RtCritSecHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    auto* cs = new (std::nothrow) CriticalSection();
    *handle = cs;
    return cs == nullptr ? QvCom::kOutOfMemory : QvCom::kOk;
}

int32_t RTime::DeleteCriticalSection(RtCritSecHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    delete static_cast<CriticalSection*>(*handle);
    *handle = nullptr;
    return QvCom::kOk;
}

int32_t RTime::EnterCriticalSection(RtCritSecHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    if (*handle == nullptr) {
        // "Critical section not initialized."
        return QvCom::kNotInitialized;
    }
    static_cast<CriticalSection*>(*handle)->lock();
    return QvCom::kOk;
}

int32_t RTime::LeaveCriticalSection(RtCritSecHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    if (*handle == nullptr)
        return QvCom::kNotInitialized;
    static_cast<CriticalSection*>(*handle)->unlock();
    return QvCom::kOk;
}

int32_t RTime::CreateCriticalSectionEx(RtCritSecHandle* handle, uint16_t parameter) {
    if (handle == nullptr || parameter == 0)
        return kInvalidParameter;
    return CreateCriticalSection(handle);
}

int32_t RTime::EnterCriticalSectionEx(RtCritSecHandle* handle, uint32_t) { return EnterCriticalSection(handle); }

int32_t RTime::Reserved20(uint32_t* out) {
    if (out == nullptr)
        return kInvalidParameter;
    *out = 1;
    return QvCom::kOk;
}

int32_t RTime::Reserved21(uint32_t* out) { return Reserved20(out); }

int32_t RTime::GetSystemTime(uint64_t* fileTime) {
    if (fileTime == nullptr)
        return kInvalidParameter;
    *fileTime = HostFileTime();
    return QvCom::kOk;
}

int32_t RTime::GetSystemTimeEx(uint64_t* fileTime, uint32_t) { return GetSystemTime(fileTime); }

int32_t RTime::GetSystemTimeAndDcTime(uint64_t* fileTime, uint64_t* dcTime) {
    if (dcTime == nullptr)
        return kInvalidParameter;
    int32_t r = GetSystemTime(fileTime);
    if (QvCom::Failed(r))
        return r;
    *dcTime = FileTimeToDc(HostFileTime());
    return QvCom::kOk;
}

int32_t RTime::GetBaseTime(uint32_t, uint32_t* baseTime) {
    if (baseTime == nullptr)
        return kInvalidParameter;
    *baseTime = kBaseTime;
    return QvCom::kOk;
}

int32_t RTime::Reserved26() { return kNotSupported; }
int32_t RTime::GetDefaultBaseTime(uint32_t* baseTime) { return GetBaseTime(0, baseTime); }
int32_t RTime::Reserved28() { return kNotSupported; }

int32_t RTime::GetDcTime(void*, uint64_t* dcTime) {
    if (dcTime == nullptr)
        return kInvalidParameter;
    *dcTime = FileTimeToDc(HostFileTime());
    return QvCom::kOk;
}

int32_t RTime::QueryCurrentTask(const GUID&, void**) { return kNotSupported; }

int32_t RTime::Reserved31(uint32_t, uint32_t* out) {
    if (out == nullptr)
        return kInvalidParameter;
    *out = 0;
    return QvCom::kOk;
}

int32_t RTime::Reserved32() { return kNotSupported; }
int32_t RTime::Reserved33() { return kNotSupported; }

int32_t RTime::SetSimulationSetting(uint32_t value) {
    simulation_ = value;
    return QvCom::kOk;
}

int32_t RTime::GetSimulationSetting(uint32_t* value) {
    if (value == nullptr)
        return kInvalidParameter;
    *value = simulation_;
    return QvCom::kOk;
}

int32_t RTime::Reserved6() { return kNotSupported; }

int32_t RTime::Reserved7(uint32_t* out) {
    if (out == nullptr)
        return kInvalidParameter;
    *out = 1;
    return QvCom::kOk;
}

int32_t RTime::CntSemCreate(RtCntSemHandle* handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    auto* event = new (std::nothrow) CntEvent(0);
    if (event == nullptr)
        return QvCom::kOutOfMemory;
    *handle = event;
    return QvCom::kOk;
}

int32_t RTime::CntSemDelete(RtCntSemHandle handle) {
    if (handle == nullptr)
        return kInvalidParameter;
    delete static_cast<CntEvent*>(handle);
    return QvCom::kOk;
}

int32_t RTime::CntSemPend(RtCntSemHandle handle, uint32_t target, uint32_t mode, uint32_t timeoutTicks) {
    if (handle == nullptr)
        return kInvalidParameter;
    const uint32_t ms = TicksToMs(timeoutTicks, GetRTime());
    ResultOr<bool> reached = static_cast<CntEvent*>(handle)->WaitFor(target, ms, mode == 1);
    if (!reached.IsOk())
        return static_cast<int32_t>(reached.GetResult().ToHResult());
    return *reached ? QvCom::kOk : QvCom::kTimeout;
}

int32_t RTime::CntSemPost(RtCntSemHandle handle, uint32_t count) {
    if (handle == nullptr)
        return kInvalidParameter;
    return static_cast<int32_t>(static_cast<CntEvent*>(handle)->Set(count).ToHResult());
}

}  // namespace QvMeasSrv
