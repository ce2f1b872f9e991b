// Runtime interfaces used by the real-time synchronisation primitives.
//
// Component-object conventions: operations 0 to 2 of every interface are
// QvAddRef, QvQueryInterface and QvRelease; operations return a signed 32-bit
// HRESULT-style status (negative is a failure; runtime codes read 0x98110000
// plus the KPW code). The real-time service is IQvRTime; its counted
// semaphores are offered by IQvCntSemProvider, obtained from the service with
// QvQueryInterface. Inside the runtime the runtime answers them; outside it,
// the library's user-mode real-time service does.
#pragma once

#include <cstdint>

#include "measlib/foundation/guid.h"

namespace QvMeasSrv {

// Interface ids are GUIDs.
using InterfaceId = GUID;

// 00000001-0000-0000-e000-000000000064
inline constexpr InterfaceId kIidIQvUnknown = {
    0x00000001, 0x0000, 0x0000, {0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
// 02000010-0000-0000-e000-000000000064
inline constexpr InterfaceId kIidIQvRTime = {
    0x02000010, 0x0000, 0x0000, {0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
// ce6885d8-9dbf-443d-acf2-d317b58f3fab
inline constexpr InterfaceId kIidIQvCntSemProvider = {
    0xce6885d8, 0x9dbf, 0x443d, {0xac, 0xf2, 0xd3, 0x17, 0xb5, 0x8f, 0x3f, 0xab}};

// Status codes of the runtime interfaces used here.
namespace RtStatus {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0x98110701u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
inline constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kTimeout = static_cast<std::int32_t>(0x98110719u);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
}  // namespace RtStatus

// Opaque handles of the real-time service.
using RtSemHandle = void*;
using RtCntSemHandle = void*;
using RtCritSecHandle = void*;

class IQvUnknown {
  public:
    virtual std::uint32_t QvAddRef() = 0;
    virtual std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) = 0;
    virtual std::uint32_t QvRelease() = 0;

  protected:
    ~IQvUnknown() = default;  // released through QvRelease, never deleted
};

// The runtime's real-time service, in operation order. Time-outs are counted
// in ticks of the service's base time: 0 waits without limit, 0xFFFFFFFF does
// not wait. Operations marked reserved are not used by the library; their
// argument lists belong to the host runtime.
class IQvRTime : public IQvUnknown {
  public:
    virtual std::int32_t Reserved3() = 0;
    virtual std::int32_t Reserved4() = 0;
    virtual std::int32_t Reserved5() = 0;
    // A semaphore whose count is the low 16 bits of initialCount.
    virtual std::int32_t SemCreate(std::uint32_t initialCount, RtSemHandle* handle) = 0;
    virtual std::int32_t SemDelete(RtSemHandle handle) = 0;
    virtual std::int32_t SemPost(RtSemHandle handle) = 0;
    // Takes one count; kTimeout when none came within the time-out.
    virtual std::int32_t SemPend(RtSemHandle handle, std::uint32_t timeoutTicks) = 0;
    virtual std::int32_t Reserved10(void* first, void* second, void** out) = 0;
    virtual std::int32_t Reserved11(void* first) = 0;
    virtual std::int32_t Reserved12(void* first) = 0;
    virtual std::int32_t Reserved13(void* first) = 0;
    virtual std::int32_t CreateCriticalSection(RtCritSecHandle* handle) = 0;
    virtual std::int32_t DeleteCriticalSection(RtCritSecHandle* handle) = 0;
    virtual std::int32_t EnterCriticalSection(RtCritSecHandle* handle) = 0;
    virtual std::int32_t LeaveCriticalSection(RtCritSecHandle* handle) = 0;
    virtual std::int32_t CreateCriticalSectionEx(RtCritSecHandle* handle, std::uint16_t parameter) = 0;
    virtual std::int32_t EnterCriticalSectionEx(RtCritSecHandle* handle, std::uint32_t parameter) = 0;
    virtual std::int32_t Reserved20(std::uint32_t* out) = 0;
    virtual std::int32_t Reserved21(std::uint32_t* out) = 0;
    // Current file time (100-ns units since 1601-01-01 UTC).
    virtual std::int32_t GetSystemTime(std::uint64_t* fileTime) = 0;
    virtual std::int32_t GetSystemTimeEx(std::uint64_t* fileTime, std::uint32_t parameter) = 0;
    virtual std::int32_t GetSystemTimeAndDcTime(std::uint64_t* fileTime, std::uint64_t* dcTime) = 0;
    // Base tick of the given time base in 100-ns units.
    virtual std::int32_t GetBaseTime(std::uint32_t index, std::uint32_t* baseTime) = 0;
    virtual std::int32_t Reserved26() = 0;
    virtual std::int32_t GetDefaultBaseTime(std::uint32_t* baseTime) = 0;
    virtual std::int32_t Reserved28() = 0;
    virtual std::int32_t GetDcTime(void* first, std::uint64_t* dcTime) = 0;
    virtual std::int32_t QueryCurrentTask(const InterfaceId& iid, void** out) = 0;
    virtual std::int32_t Reserved31(std::uint32_t first, std::uint32_t* out) = 0;
    virtual std::int32_t Reserved32() = 0;
    virtual std::int32_t Reserved33() = 0;

  protected:
    ~IQvRTime() = default;
};

// Counted semaphores: a 32-bit counter that waiters wait on until it reaches
// their target (counter - target, as signed 32-bit, not negative).
class IQvCntSemProvider : public IQvUnknown {
  public:
    // A counted semaphore with counter 0.
    virtual std::int32_t CntSemCreate(RtCntSemHandle* handle) = 0;
    virtual std::int32_t CntSemDelete(RtCntSemHandle handle) = 0;
    // Waits until the counter reaches target; mode 1 blocks, any other mode
    // polls. kTimeout when it was not reached within the time-out.
    virtual std::int32_t CntSemPend(RtCntSemHandle handle, std::uint32_t target, std::uint32_t mode,
                                    std::uint32_t timeoutTicks) = 0;
    // Replaces the counter and releases every waiter whose target it reaches.
    virtual std::int32_t CntSemPost(RtCntSemHandle handle, std::uint32_t value) = 0;

  protected:
    ~IQvCntSemProvider() = default;
};

}  // namespace QvMeasSrv

// The counted-semaphore provider's interface id under its exported name.
extern "C" const QvMeasSrv::InterfaceId _GUID_ce6885d8_9dbf_443d_acf2_d317b58f3fab;
