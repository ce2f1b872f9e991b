#include "measlib/foundation/runtime_hooks.h"

#include <syslog.h>

#include <atomic>

#include "measlib/foundation/debug_log.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"

extern "C" const QvMeasSrv::InterfaceId _GUID_ce6885d8_9dbf_443d_acf2_d317b58f3fab = QvMeasSrv::kIidIQvCntSemProvider;

namespace QvMeasSrv {

namespace {

std::atomic<IQvRTime* (*)()> g_getRTime{nullptr};
std::atomic<bool (*)()> g_isInRtContext{nullptr};
std::atomic<void (*)(const Result&)> g_logResult{nullptr};

void LogToSyslogAndConsole(const Result& result) noexcept {
    try {
        const std::string text = result.ToString();
        syslog(LOG_ERR, "%s", text.c_str());
        if (IsDebugLogEnabled()) {
            DebugLogColor(LevelToColor(0));
            DebugLogPrint("%s\n", text.c_str());
            DebugLogColor(kDebugColorReset);
        }
    } catch (...) {
        syslog(LOG_ERR, "%s", result.Message().c_str());
    }
}

}  // namespace

RuntimeHooks SetRuntimeHooks(const RuntimeHooks& hooks) {
    RuntimeHooks previous;
    previous.getRTime = g_getRTime.exchange(hooks.getRTime);
    previous.isInRtContext = g_isInRtContext.exchange(hooks.isInRtContext);
    previous.logResult = g_logResult.exchange(hooks.logResult);
    return previous;
}

RuntimeHooks GetRuntimeHooks() {
    RuntimeHooks hooks;
    hooks.getRTime = g_getRTime.load();
    hooks.isInRtContext = g_isInRtContext.load();
    hooks.logResult = g_logResult.load();
    return hooks;
}

IQvRTime* HookedRTime() {
    IQvRTime* (*get)() = g_getRTime.load();
    return get != nullptr ? get() : nullptr;
}

bool HookedIsInRtContext() {
    bool (*ask)() = g_isInRtContext.load();
    return ask != nullptr ? ask() : true;
}

void HookedLogResult(const Result& result) noexcept {
    void (*log)(const Result&) = g_logResult.load();
    if (log != nullptr) {
        try {
            log(result);
            return;
        } catch (...) {
            // A throwing logger falls back to the last resort.
        }
    }
    LogToSyslogAndConsole(result);
}

std::uint32_t MsToRtTicks(std::uint32_t ms, IQvRTime* rt) {
    if (ms == 0)
        return 0xFFFFFFFF;
    if (ms == 0xFFFFFFFF)
        return 0;
    if (rt == nullptr)
        rt = HookedRTime();
    std::uint32_t ticksPerMs = 1;
    if (rt != nullptr) {
        std::uint32_t baseTime = 1;
        if (rt->GetBaseTime(0, &baseTime) >= 0 && baseTime != 0) {
            ticksPerMs = 10000 / baseTime;
            if (ticksPerMs == 0)
                ticksPerMs = 1;
        }
    }
    // A product beyond 32 bits would wrap into a much shorter wait (or into
    // the "no wait" and "no limit" values): it saturates at the longest
    // finite wait instead.
    const std::uint64_t ticks = static_cast<std::uint64_t>(ms) * ticksPerMs;
    return ticks >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(ticks);
}

}  // namespace QvMeasSrv
