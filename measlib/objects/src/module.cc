#include "measlib/objects/module.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "measlib/foundation/runtime_hooks.h"
#include "measlib/objects/message_log.h"

namespace QvMeasSrv {

namespace {

// Process-wide environment; the interface pointers are released at exit.
struct Environment {
    QvComPtr<IQvComObjectServer> objectServer;
    QvComPtr<IQvRTime> rtime;
    QvComPtr<IQvComRouter> router;
    QvComPtr<IQvLogMark> logMark;
    TargetInformation target;
    std::atomic<uint32_t> pendingDisposals{0};
};

Environment& Env() {
    static Environment env;
    return env;
}

template <class T>
void Exchange(QvComPtr<T>& global, QvComPtr<T>& previous, T* next) {
    previous.Assign(global.Get(), global.ObjectId());
    if (next != global.Get()) {
        const uint32_t id = global.ObjectId();
        global.Assign(next, id);
    }
}

constexpr uint32_t kObjectParameterFlag = 0x01001000;

// The foundation's real-time primitives and its deep failures reach the
// object runtime through these hooks, installed when the library loads.
void LogResultHook(const Result& result) { LogResult(result); }
const bool kHooksInstalled = [] {
    RuntimeHooks hooks;
    hooks.getRTime = &GetRTime;
    hooks.isInRtContext = &IsInRtContext;
    hooks.logResult = &LogResultHook;
    SetRuntimeHooks(hooks);
    return true;
}();

}  // namespace

IQvComObjectServer* GetObjectServer() { return Env().objectServer.Get(); }
IQvRTime* GetRTime() { return Env().rtime.Get(); }
IQvComRouter* GetRouter() { return Env().router.Get(); }
IQvLogMark* GetLogMark() { return Env().logMark.Get(); }

void ExchangeObjectServer(QvComPtr<IQvComObjectServer>& previous, IQvComObjectServer* next) {
    Exchange(Env().objectServer, previous, next);
}
void ExchangeRTime(QvComPtr<IQvRTime>& previous, IQvRTime* next) { Exchange(Env().rtime, previous, next); }
void ExchangeRouter(QvComPtr<IQvComRouter>& previous, IQvComRouter* next) { Exchange(Env().router, previous, next); }
void ExchangeLogMark(QvComPtr<IQvLogMark>& previous, IQvLogMark* next) { Exchange(Env().logMark, previous, next); }

uint32_t GetTargetCodePage() { return Env().target.codePage; }
std::string GetTargetText() { return Env().target.text; }
TimeZoneInfo GetTargetTimeZone() { return Env().target.timeZone; }
uint8_t IsTargetUtf8() { return Env().target.utf8; }
void SetTargetInformation(const TargetInformation& information) { Env().target = information; }

void AddPendingDisposal() { Env().pendingDisposals.fetch_add(1); }
void RemovePendingDisposal() { Env().pendingDisposals.fetch_sub(1); }
bool AllObjectsDisposed() { return Env().pendingDisposals.load() == 0; }
void ResetPendingDisposals() { Env().pendingDisposals.exchange(0); }

uint32_t GetTicksPerMs(IQvRTime* rt) {
    if (rt == nullptr)
        rt = GetRTime();
    if (rt == nullptr)
        return 1;
    uint32_t baseTime = 1;
    if (QvCom::Failed(rt->GetBaseTime(0, &baseTime)) || baseTime == 0)
        return 1;
    uint32_t ticks = 10000 / baseTime;
    return ticks == 0 ? 1 : ticks;
}

uint32_t MsToTicks(uint32_t ms, IQvRTime* rt) {
    if (ms == 0)
        return 0xFFFFFFFFu;
    if (ms == 0xFFFFFFFFu)
        return 0;
    // A product beyond 32 bits saturates instead of wrapping into a short or
    // endless wait.
    const uint64_t ticks = static_cast<uint64_t>(ms) * GetTicksPerMs(rt);
    return ticks >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(ticks);
}

uint32_t TicksToMs(uint32_t ticks, IQvRTime* rt) {
    if (ticks == 0)
        return 0xFFFFFFFFu;
    if (ticks == 0xFFFFFFFFu)
        return 0;
    uint32_t ms = ticks / GetTicksPerMs(rt);
    return ms == 0 ? 1 : ms;
}

bool IsInRtContext() { return true; }

bool UsesHostTime() {
    IQvRTime* rt = GetRTime();
    if (rt == nullptr)
        return true;
    QvComPtr<IQvRTimeSimulation2> simulation;
    if (QvCom::Failed(rt->QvQueryInterface(kIidIQvRTimeSimulation2, simulation.ReceiveVoid())))
        return true;
    return !simulation;
}

bool HasRTimeSimulation2() { return !UsesHostTime(); }

bool IsObjectParameterSet(IQvUnknown* object) {
    if (object == nullptr)
        return false;
    QvComPtr<IQvComObject> com;
    if (QvCom::Failed(object->QvQueryInterface(kIidIQvComObject, com.ReceiveVoid())) || !com)
        return false;
    uint8_t buffer[4] = {};
    uint32_t size = sizeof(buffer);
    void* data = buffer;
    if (QvCom::Failed(com->GetObjPara(kObjectParameterFlag, &size, &data, 0)) || data == nullptr)
        return false;
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value != 0;
}

uint32_t ReadServerControlValue() {
    IQvComObjectServer* server = GetObjectServer();
    if (server == nullptr)
        return 0;
    QvComPtr<IQvServerCtrl> control;
    if (QvCom::Failed(
            server->QueryObjectInterface(QvObjectId::kServerControl, kIidIQvServerCtrl, control.ReceiveVoid())) ||
        !control) {
        return 0;
    }
    uint32_t value = 0;
    if (QvCom::Failed(control->GetControlValue(&value)))
        return 0;
    return value;
}

Result SleepMs(IQvRTime*, uint32_t ms) {
    if (ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Result();
}

}  // namespace QvMeasSrv
