#include "measlib/objects/object_states.h"

#include <chrono>
#include <exception>
#include <span>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/type_id.h"
#include "measlib/foundation/value_text.h"
#include "measlib/objects/module.h"
#include "measlib/objects/object_text.h"
#include "measlib/objects/report_log.h"

namespace QvMeasSrv {

namespace {

// A state number as text (default formatting of a 32-bit unsigned value).
std::string StateText(uint32_t state) {
    std::string text;
    if (!ValueToStdString(TypeId::UDINT, &state, sizeof(state), text, nullptr).IsOk())
        text.clear();
    return text;
}

Result Internal() { return Result::FromCode(0x8000); }

template <class F>
Result Guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return Internal();
    }
}

uint32_t CurrentState(IQvComObject* object) {
    uint32_t state = 0;
    if (QvCom::Failed(object->GetObjectState(&state)))
        state = 0;
    return state;
}

int32_t Logged(Result result, ReportLog* log) {
    if (!result.IsOk() && log != nullptr)
        log->LogResult(result, SourceLocation());
    return static_cast<int32_t>(result.ToHResult());
}

uint64_t StatesNowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

constexpr uint32_t kResumingTargets[] = {RunState::kStarted, RunState::kPending};
constexpr uint32_t kStoppingSources[] = {RunState::kStarted, RunState::kPending, RunState::kSuspended,
                                         RunState::kFinished};
constexpr uint32_t kSuspendingSources[] = {RunState::kStarted, RunState::kPending};
constexpr uint32_t kResumingSources[] = {RunState::kStarted, RunState::kPending, RunState::kSuspended};
constexpr uint32_t kFinishingSources[] = {RunState::kStarted, RunState::kPending, RunState::kSuspended};
constexpr uint32_t kFailingSources[] = {
    RunState::kNotReady, RunState::kStarted,   RunState::kPending,  RunState::kStopped,  RunState::kSuspended,
    RunState::kFinished, RunState::kPreparing, RunState::kStarting, RunState::kStopping, RunState::kSuspending,
    RunState::kResuming, RunState::kFinishing, RunState::kResetting};

struct Transition {
    uint32_t state;
    uint32_t target;
    std::span<const uint32_t> targets;  // empty: the main target alone
    uint32_t source;
    std::span<const uint32_t> sources;  // empty: the single source
};

// ORDER: the transition states 0x40 to 0x47.
constexpr Transition kTransitions[] = {
    {RunState::kPreparing, RunState::kStopped, {}, RunState::kNotReady, {}},
    {RunState::kStarting, RunState::kStarted, {}, RunState::kStopped, {}},
    {RunState::kStopping, RunState::kStopped, {}, 0, kStoppingSources},
    {RunState::kSuspending, RunState::kSuspended, {}, 0, kSuspendingSources},
    {RunState::kResuming, RunState::kStarted, kResumingTargets, 0, kResumingSources},
    {RunState::kFinishing, RunState::kFinished, {}, 0, kFinishingSources},
    {RunState::kResetting, RunState::kNotReady, {}, RunState::kStopped, {}},
    {RunState::kFailing, RunState::kFailed, {}, 0, kFailingSources},
};
static_assert(std::size(kTransitions) == 8);

// The targets and sources of a state: a transition's lists, or the value alone.
void Lists(const uint32_t& state, std::span<const uint32_t>& targets, std::span<const uint32_t>& sources) {
    if (!IsTransitionState(state)) {
        targets = std::span<const uint32_t>(&state, 1);
        sources = targets;
        return;
    }
    const Transition& t = kTransitions[state - 0x40];
    targets = t.targets.empty() ? std::span<const uint32_t>(&t.target, 1) : t.targets;
    sources = t.sources.empty() ? std::span<const uint32_t>(&t.source, 1) : t.sources;
}

Result CopyList(std::span<const uint32_t> list, uint32_t* array, uint32_t* count, const char* tooSmall) {
    if (count == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (array == nullptr) {
        *count = static_cast<uint32_t>(list.size());
        return Result();
    }
    if (*count < list.size()) {
        return tooSmall == nullptr ? Result::FromCode(ErrorCode::InvalidSize)
                                   : Result::FromCodeText(ErrorCode::InvalidSize, tooSmall);
    }
    for (size_t i = 0; i < list.size(); ++i)
        array[i] = list[i];
    return Result();
}

bool Contains(std::span<const uint32_t> list, uint32_t value) {
    for (uint32_t v : list) {
        if (v == value)
            return true;
    }
    return false;
}

}  // namespace

Result ChangeObjectState(IQvComObject* object, uint32_t state, IQvComObjectServer* server) {
    if (object == nullptr)
        return Result();
    return Guarded([&]() -> Result {
        const int32_t status = object->SetObjectState(state, server, nullptr);
        if (QvCom::Succeeded(status))
            return Result();
        return Result::FromHResult(static_cast<uint32_t>(status), "Failed to set object '" + GetObjectNameText(object) +
                                                                      "' to state '" + StateText(state) + "'.");
    });
}

Result RaiseObjectState(IQvComObject* object, uint32_t state, IQvComObjectServer* server) {
    if (object == nullptr)
        return Result();
    return Guarded([&]() -> Result {
        if (CurrentState(object) < state)
            return ChangeObjectState(object, state, server);
        return Result();
    });
}

Result LowerObjectState(IQvComObject* object, uint32_t state, IQvComObjectServer* server) {
    if (object == nullptr)
        return Result();
    return Guarded([&]() -> Result {
        if (CurrentState(object) > state)
            return ChangeObjectState(object, state, server);
        return Result();
    });
}

int32_t ChangeObjectStateLogged(IQvComObject* object, uint32_t state, IQvComObjectServer* server, ReportLog* log) {
    return Logged(ChangeObjectState(object, state, server), log);
}
int32_t RaiseObjectStateLogged(IQvComObject* object, uint32_t state, IQvComObjectServer* server, ReportLog* log) {
    return Logged(RaiseObjectState(object, state, server), log);
}
int32_t LowerObjectStateLogged(IQvComObject* object, uint32_t state, IQvComObjectServer* server, ReportLog* log) {
    return Logged(LowerObjectState(object, state, server), log);
}

Result WaitForObjectState(const QvComPtr<IQvComObject>& object, uint32_t target, uint32_t timeoutMs, uint32_t pollMs) {
    if (!object)
        return Result::FromCodeText(ErrorCode::QueryInterfaceFailed, "Failed to query IQvComObject interface.");
    return Guarded([&]() -> Result {
        IQvComObject* com = object.Get();
        uint32_t state = 0;
        (void)com->GetObjectState(&state);
        if (timeoutMs == 0) {
            if (state == target)
                return Result();
            return Result::FromCodeString(ErrorCode::Timeout, "Failed to set object '" + GetObjectNameText(com) +
                                                                  "' to state '" + StateText(target) + "' within 0ms.");
        }
        const uint64_t deadline = StatesNowMs() + timeoutMs;
        while (StatesNowMs() < deadline && state != target) {
            (void)SleepMs(nullptr, pollMs == 0 ? 1 : pollMs);
            state = 0;
            (void)com->GetObjectState(&state);
        }
        state = 0;
        (void)com->GetObjectState(&state);
        if (StatesNowMs() >= deadline && state != target) {
            return Result::FromCodeString(ErrorCode::Timeout, "Failed to set object '" + GetObjectNameText(com) +
                                                                  "' to state '" + StateText(target) + "' within " +
                                                                  std::to_string(timeoutMs) + "ms.");
        }
        return Result();
    });
}

const char* RunStateName(uint32_t state) {
    static constexpr const char* kStable[] = {"Invalid", "NotReady",  "Started",  "Pending",
                                              "Stopped", "Suspended", "Finished", "Failed"};
    static constexpr const char* kTransition[] = {"Preparing", "Starting",  "Stopping",  "Suspending",
                                                  "Resuming",  "Finishing", "Resetting", "Failing"};
    if (state < 8)
        return kStable[state];
    if (IsTransitionState(state))
        return kTransition[state - 0x40];
    return "Unknown";
}

uint32_t TransitionTarget(uint32_t state) {
    return IsTransitionState(state) ? kTransitions[state - 0x40].target : state;
}

uint32_t TransitionTargetCount(uint32_t state) {
    std::span<const uint32_t> targets, sources;
    Lists(state, targets, sources);
    return static_cast<uint32_t>(targets.size());
}

uint32_t TransitionSourceCount(uint32_t state) {
    std::span<const uint32_t> targets, sources;
    Lists(state, targets, sources);
    return static_cast<uint32_t>(sources.size());
}

Result GetTransitionTargets(uint32_t state, uint32_t* array, uint32_t* count) {
    std::span<const uint32_t> targets, sources;
    Lists(state, targets, sources);
    return CopyList(targets, array, count, nullptr);
}

Result GetTransitionSources(uint32_t state, uint32_t* array, uint32_t* count) {
    std::span<const uint32_t> targets, sources;
    Lists(state, targets, sources);
    return CopyList(sources, array, count, "Output array for source states is too small.");
}

ResultOr<bool> CheckTransition(uint32_t current, uint32_t transition) {
    try {
        if (!IsTransitionState(transition)) {
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "State " + StateText(transition) + " is not a transition state.");
        }
        if (IsTransitionState(current)) {
            if (current == transition)
                return Result::FromCode(ErrorCode::Busy);
            if (transition == RunState::kFailing)
                return false;
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "Current state " + StateText(current) + " is a different transition state.");
        }
        if (current == RunState::kFailed) {
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "Current state " + StateText(current) + " indicates failure.");
        }
        if (current == RunState::kInvalid) {
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "Current state " + StateText(current) + " is invalid.");
        }
        std::span<const uint32_t> targets, sources;
        Lists(transition, targets, sources);
        if (Contains(targets, current))
            return true;
        if (Contains(sources, current))
            return false;
        return Result::FromCodeString(
            ErrorCode::InvalidState,
            "Current state " + StateText(current) + " is not a valid source state for " + StateText(transition) + ".");
    } catch (...) {
        return Internal();
    }
}

}  // namespace QvMeasSrv
