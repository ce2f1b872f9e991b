// The user-mode real-time service: the part of the runtime's real-time
// interface that the library's objects use, over ordinary operating-system
// primitives. Everything only the real-time runtime could provide answers
// 0x98110701 (service not supported), so callers take their non-real-time path.
#pragma once

#include <atomic>
#include <cstdint>

#include "measlib/foundation/com.h"
#include "measlib/foundation/com_interfaces.h"

namespace QvMeasSrv {

class RTime final : public IQvRTime, public IQvRTimeWin32, public IQvRTimeSimulation2, public IQvCntSemProvider {
  public:
    // Reference count 0; the first interface query takes the first reference.
    RTime();

    uint32_t QvAddRef() override;
    int32_t QvQueryInterface(const GUID& iid, void** out) override;
    uint32_t QvRelease() override;

    // IQvRTime
    int32_t Reserved3() override;
    int32_t Reserved4() override;
    int32_t Reserved5() override;
    int32_t SemCreate(uint32_t initialCount, RtSemHandle* handle) override;
    int32_t SemDelete(RtSemHandle handle) override;
    int32_t SemPost(RtSemHandle handle) override;
    int32_t SemPend(RtSemHandle handle, uint32_t timeoutTicks) override;
    int32_t Reserved10(void* first, void* second, void** out) override;
    int32_t Reserved11(void* first) override;
    int32_t Reserved12(void* first) override;
    int32_t Reserved13(void* first) override;
    int32_t CreateCriticalSection(RtCritSecHandle* handle) override;
    int32_t DeleteCriticalSection(RtCritSecHandle* handle) override;
    int32_t EnterCriticalSection(RtCritSecHandle* handle) override;
    int32_t LeaveCriticalSection(RtCritSecHandle* handle) override;
    int32_t CreateCriticalSectionEx(RtCritSecHandle* handle, uint16_t parameter) override;
    int32_t EnterCriticalSectionEx(RtCritSecHandle* handle, uint32_t parameter) override;
    int32_t Reserved20(uint32_t* out) override;
    int32_t Reserved21(uint32_t* out) override;
    int32_t GetSystemTime(uint64_t* fileTime) override;
    int32_t GetSystemTimeEx(uint64_t* fileTime, uint32_t parameter) override;
    int32_t GetSystemTimeAndDcTime(uint64_t* fileTime, uint64_t* dcTime) override;
    int32_t GetBaseTime(uint32_t index, uint32_t* baseTime) override;
    int32_t Reserved26() override;
    int32_t GetDefaultBaseTime(uint32_t* baseTime) override;
    int32_t Reserved28() override;
    int32_t GetDcTime(void* first, uint64_t* dcTime) override;
    int32_t QueryCurrentTask(const GUID& iid, void** out) override;
    int32_t Reserved31(uint32_t first, uint32_t* out) override;
    int32_t Reserved32() override;
    int32_t Reserved33() override;

    // IQvRTimeSimulation2 (also answers IQvRTimeSimulation); Reserved5 and
    // Reserved6 are shared with IQvRTime and answer the same.
    int32_t SetSimulationSetting(uint32_t value) override;
    int32_t GetSimulationSetting(uint32_t* value) override;
    int32_t Reserved6() override;
    int32_t Reserved7(uint32_t* out) override;

    // IQvCntSemProvider
    int32_t CntSemCreate(RtCntSemHandle* handle) override;
    int32_t CntSemDelete(RtCntSemHandle handle) override;
    int32_t CntSemPend(RtCntSemHandle handle, uint32_t target, uint32_t mode, uint32_t timeoutTicks) override;
    int32_t CntSemPost(RtCntSemHandle handle, uint32_t count) override;

  private:
    ~RTime();

    std::atomic<uint32_t> refs_{0};
    std::atomic<uint32_t> simulation_{3};
};

// The current time as file time (100-ns units since 1601-01-01 UTC) and as DC
// time (ns since 2000-01-01 UTC, at 100-ns precision), from the host clock.
uint64_t HostFileTime();
uint64_t FileTimeToDc(uint64_t fileTime);

}  // namespace QvMeasSrv
