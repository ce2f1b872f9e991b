// Services the foundation takes from the library's object runtime.
//
// The real-time primitives wait on the semaphores of a real-time service and
// failures deep in the foundation are logged through the library log. Both
// belong to the object runtime, which stands above the foundation; it hands
// them down once at start-up through these process-wide hooks. Without hooks
// there is no real-time service, every caller counts as running in real-time
// context, and results are logged to syslog (and to the console when the
// debug log is on).
#pragma once

#include <cstdint>

namespace QvMeasSrv {

class IQvRTime;
class Result;

struct RuntimeHooks {
    // The module's real-time service, borrowed (no reference added); null
    // when there is none.
    IQvRTime* (*getRTime)() = nullptr;
    // True when the calling thread runs in real-time context.
    bool (*isInRtContext)() = nullptr;
    // Writes the full text of a failed result to the library log at error
    // level. Must not throw.
    void (*logResult)(const Result& result) = nullptr;
};

// Installs the hooks (null members fall back to the defaults above) and
// returns the previous set. Meant for start-up and tests, before other
// threads use the foundation's real-time primitives.
RuntimeHooks SetRuntimeHooks(const RuntimeHooks& hooks);
RuntimeHooks GetRuntimeHooks();

// The real-time service of the hooks, or null.
IQvRTime* HookedRTime();
// The hooks' answer, true without one.
bool HookedIsInRtContext();
// Logs the result through the hooks; without one to syslog and, with the
// debug log on, to the console. Never throws.
void HookedLogResult(const Result& result) noexcept;

// Milliseconds to real-time ticks of the given service (null: the hooked
// one): 0 ms gives 0xFFFFFFFF (do not wait), 0xFFFFFFFF ms gives 0 (wait
// without limit), other values ms times the ticks per millisecond, which are
// 10000 divided by the service's base tick in 100-ns units (at least 1; 1
// without a service or when its query fails or reports 0); a product beyond
// 32 bits saturates at 0xFFFFFFFE.
std::uint32_t MsToRtTicks(std::uint32_t ms, IQvRTime* rt = nullptr);

}  // namespace QvMeasSrv
