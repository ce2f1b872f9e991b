#include "measlib/objects/task_context.h"

#include <cstring>

#include "measlib/objects/module.h"

namespace QvMeasSrv {

namespace {

// Owner chains longer than this are taken as broken.
constexpr int kMaxStageChain = 256;

Result Null(const char* message) { return Result::FromCodeText(0x70B, message, QV_HERE); }

Result TaskStatus(int32_t status, const char* message) {
    return Result::FromHResult(static_cast<uint32_t>(status), message, QV_HERE);
}

template <class T>
QvComPtr<T> Query(IQvUnknown* object, const GUID& iid) {
    QvComPtr<T> p;
    if (object != nullptr && QvCom::Failed(object->QvQueryInterface(iid, p.ReceiveVoid())))
        p.Reset();
    return p;
}

bool Offers(IQvUnknown* object, const GUID& iid) { return static_cast<bool>(Query<IQvUnknown>(object, iid)); }

// A 4-byte component parameter, when it can be read.
bool ReadParameter(IQvUnknown* object, uint32_t parameter, uint32_t& value) {
    QvComPtr<IQvComObject> com = Query<IQvComObject>(object, kIidIQvComObject);
    if (!com)
        return false;
    uint8_t buffer[4] = {};
    uint32_t size = sizeof(buffer);
    void* data = buffer;
    if (QvCom::Failed(com->GetObjPara(parameter, &size, &data, 0)) || data == nullptr)
        return false;
    std::memcpy(&value, data, 4);
    return true;
}

}  // namespace

ResultOr<bool> HasRTimeSimulation(IQvRTime* rt) {
    if (rt == nullptr)
        return Null("RTime is null.");
    return Offers(rt, kIidIQvRTimeSimulation);
}

ResultOr<bool> IsCurrentTaskInactive(IQvRTime* rt) {
    if (rt == nullptr)
        return Null("RTime is null.");
    QvComPtr<IQvTask> task;
    const int32_t s = rt->QueryCurrentTask(kIidIQvTask, task.ReceiveVoid());
    if (QvCom::Failed(s))
        return TaskStatus(s, "Failed to query current task interface.");
    if (!task)
        return Null("Task is null.");
    return IsTaskInactive(rt, task.Get());
}

ResultOr<bool> IsTaskInactive(IQvRTime* rt, IQvUnknown* task) {
    if (task == nullptr)
        return Null("Task is null.");
    QvComPtr<IQvUnknown> current;
    current.Assign(task);
    for (int i = 0; i < kMaxStageChain && current; ++i) {
        QvComPtr<IQvPipelineStage> stage = Query<IQvPipelineStage>(current.Get(), kIidIQvPipelineStage);
        if (!stage)
            break;
        IQvUnknown* owner = nullptr;
        const int32_t s = stage->GetOwner(&owner);
        current = QvComPtr<IQvUnknown>(owner);
        if (QvCom::Failed(s))
            break;
    }
    if (current) {
        QvComPtr<IQvPipeline> pipeline = Query<IQvPipeline>(current.Get(), kIidIQvPipeline);
        uint32_t state = 0;
        if (pipeline && QvCom::Succeeded(pipeline->GetPipelineState(&state)) && state >= 4 && state <= 6)
            return true;
        if (Offers(current.Get(), kIidTaskMarkerA) || Offers(current.Get(), kIidTaskMarkerB))
            return true;
        uint32_t word = 0;
        if (ReadParameter(current.Get(), QvParameter::kTaskStateWord, word) && word >= 2 && word <= 4)
            return true;
    }
    if (rt != nullptr) {
        QvComPtr<IQvRTimeSimulation> simulation = Query<IQvRTimeSimulation>(rt, kIidIQvRTimeSimulation);
        uint32_t mode = 0;
        if (simulation && QvCom::Succeeded(simulation->GetSimulationSetting(&mode)) && mode >= 2 && mode <= 4) {
            return true;
        }
    }
    return false;
}

ResultOr<bool> TaskHasCycleTime(IQvTask* task) {
    if (task == nullptr)
        return Null("Task is null.");
    uint32_t cycle = 0;
    return QvCom::Succeeded(task->GetCycleTime(&cycle)) && cycle != 0;
}

ResultOr<QvComPtr<IQvTask2>> GetCurrentTask2(IQvRTime* rt) {
    if (rt == nullptr)
        return Null("RTime is null.");
    QvComPtr<IQvTask2> task;
    const int32_t s = rt->QueryCurrentTask(kIidIQvTask2, task.ReceiveVoid());
    if (QvCom::Failed(s))
        return TaskStatus(s, "Failed to get current rtime task.");
    return task;
}

ResultOr<bool> CurrentTaskCheck(IQvRTime* rt) {
    QV_TRY_ASSIGN(QvComPtr<IQvTask2> task, GetCurrentTask2(rt));
    if (!task)
        return false;
    uint32_t v5 = 0;
    if (QvCom::Succeeded(task->GetValue5(&v5)) && v5 == 62)
        return false;
    uint32_t v4 = 0;
    if (QvCom::Failed(task->GetValue4(&v4)))
        return false;
    return v4 != 0;
}

ResultOr<uint64_t> GetCurrentTaskCycleTime(IQvRTime* rt) {
    if (rt == nullptr)
        return Null("RTime is null.");
    QvComPtr<IQvTask> task;
    const int32_t s = rt->QueryCurrentTask(kIidIQvTask, task.ReceiveVoid());
    if (QvCom::Failed(s))
        return TaskStatus(s, "Failed to get current rtime task.");
    return GetTaskCycleTime(task.Get());
}

ResultOr<uint64_t> GetTaskCycleTime(IQvTask* task) {
    if (task == nullptr)
        return Null("Task is null.");
    uint32_t units = 0;
    if (ReadParameter(task, QvParameter::kTaskCycleTime, units))
        return static_cast<uint64_t>(units) * 100;
    uint32_t cycle = 0;
    const int32_t s = task->GetCycleTime(&cycle);
    if (QvCom::Failed(s))
        return TaskStatus(s, "Failed to get cycle time from task.");
    return static_cast<uint64_t>(cycle);
}

ResultOr<uint64_t> GetCycleTime(IQvUnknown* object) {
    if (object == nullptr)
        return Null("Object is null.");
    uint64_t cycle = 0;
    if (auto p = Query<IQvCycleTimeProvider>(object, kIidIQvCycleTimeProvider)) {
        const int32_t s = p->GetCycleTime(&cycle);
        if (QvCom::Failed(s))
            return TaskStatus(s, "Failed to read cycle time from cycle time provider.");
        return cycle;
    }
    if (auto p = Query<IQvPipeline>(object, kIidIQvPipeline)) {
        const int32_t s = p->GetCycleTime(&cycle);
        if (QvCom::Failed(s))
            return TaskStatus(s, "Failed to read cycle time from pipeline.");
        return cycle;
    }
    if (auto p = Query<IQvPipelineStage>(object, kIidIQvPipelineStage)) {
        const int32_t s = p->GetCycleTime(&cycle);
        if (QvCom::Failed(s))
            return TaskStatus(s, "Failed to read cycle time from stage.");
        return cycle;
    }
    if (auto p = Query<IQvTrigger>(object, kIidIQvTrigger)) {
        const int32_t s = p->GetCycleTime(&cycle);
        if (QvCom::Failed(s))
            return TaskStatus(s, "Failed to read cycle time from trigger.");
        return cycle;
    }
    if (auto p = Query<IQvTask>(object, kIidIQvTask))
        return GetTaskCycleTime(p.Get());
    return Null("Unable to read cycle tiem from object.");
}

ResultOr<QvComPtr<IQvUnknown>> GetCallerObject(IQvComObjectServer* server, IQvUnknown* object) {
    if (server == nullptr)
        return Null("Object server is null.");
    QvComPtr<IQvComObject> com = Query<IQvComObject>(object, kIidIQvComObject);
    if (!com)
        return Null("Object not found.");
    uint8_t buffer[4] = {};
    uint32_t size = sizeof(buffer);
    void* data = buffer;
    const int32_t s = com->GetObjPara(QvParameter::kCallerObjectId, &size, &data, 0);
    if (s == QvCom::kUnknownParameter)
        return QvComPtr<IQvUnknown>();
    if (QvCom::Failed(s))
        return TaskStatus(s, "Failed to get caller oid from object.");
    uint32_t callerId = 0;
    if (data != nullptr)
        std::memcpy(&callerId, data, 4);
    if (callerId == 0)
        return QvComPtr<IQvUnknown>();
    QvComPtr<IQvUnknown> caller;
    const int32_t q = server->QueryObjectInterface(callerId, kIidIQvUnknown, caller.ReceiveVoid());
    if (QvCom::Failed(q))
        return TaskStatus(q, "Failed to query IQvUnknown for caller.");
    caller.SetObjectId(callerId);
    return caller;
}

ResultOr<QvComPtr<IQvPipeline>> FindCallerPipeline(IQvComObjectServer* server, IQvUnknown* object,
                                                   uint32_t recursionLimit) {
    if (recursionLimit == 0)
        return Null("Recursion limit should not be 0.");
    if (server == nullptr)
        return Null("Object server is null.");
    if (object == nullptr)
        return Null("Object is null.");
    QvComPtr<IQvUnknown> current;
    current.Assign(object);
    for (uint32_t pass = 0; pass < recursionLimit; ++pass) {
        if (auto pipeline = Query<IQvPipeline>(current.Get(), kIidIQvPipeline))
            return pipeline;
        ResultOr<QvComPtr<IQvUnknown>> caller = GetCallerObject(server, current.Get());
        if (!caller.IsOk()) {
            Result r = std::move(caller).TakeResult();
            return Result::AddContext(r, "Caller not found.", QV_HERE);
        }
        if (!*caller)
            return QvComPtr<IQvPipeline>();
        current = std::move(caller).Value();
    }
    return QvComPtr<IQvPipeline>();
}

bool IsCurrentTaskActive() {
    IQvRTime* rt = GetRTime();
    if (rt == nullptr)
        return false;
    ResultOr<bool> inactive = IsCurrentTaskInactive(rt);
    return inactive.IsOk() && !*inactive;
}

bool IsCurrentTaskInactiveUnchecked() {
    IQvRTime* rt = GetRTime();
    if (rt == nullptr)
        return false;
    ResultOr<bool> check = CurrentTaskCheck(rt);
    if (!check.IsOk() || *check)
        return false;
    ResultOr<bool> inactive = IsCurrentTaskInactive(rt);
    return inactive.IsOk() && *inactive;
}

}  // namespace QvMeasSrv
