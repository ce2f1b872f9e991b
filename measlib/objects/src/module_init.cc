#include "measlib/objects/module_init.h"

#include <chrono>

#include "measlib/model/type_catalogue.h"
#include "measlib/objects/module.h"
#include "measlib/objects/report_log.h"
#include "measlib/objects/runtime_access.h"

namespace QvMeasSrv {

namespace {

constexpr uint32_t kDisposalWaitMs = 5000;
constexpr uint32_t kDisposalPollMs = 10;

// Puts the context in front of a failure, reports it and answers its HRESULT.
int32_t Fail(Result result, const char* context, ReportLog* log, const SourceLocation& at) {
    Result withContext = Result::AddContext(std::move(result), context);
    log->LogResult(withContext, at);
    return static_cast<int32_t>(withContext.ToHResult());
}

uint64_t InitNowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

template <class T>
void Empty(void (*exchange)(QvComPtr<T>&, T*)) {
    QvComPtr<T> previous;
    exchange(previous, nullptr);
}

}  // namespace

int32_t InitModule(IQvComObjectServer* server, ReportLog* log) {
    if (server == nullptr)
        return QvCom::kInvalidParameter;
    ResetPendingDisposals();
    if (server != GetObjectServer()) {
        QvComPtr<IQvComObjectServer> previous;
        ExchangeObjectServer(previous, server);
    }
    Result r = InitTypeCatalogue();
    if (!r.IsOk())
        return Fail(std::move(r), "Failed to init type system.", log, QV_HERE);

    TargetInformation target;
    r = GetTargetInformation(server, &target.utf8, &target.codePage, &target.text, &target.timeZone);
    if (!r.IsOk())
        return Fail(std::move(r), "Failed to get target information.", log, QV_HERE);
    SetTargetInformation(target);

    Empty(&ExchangeRTime);
    QvComPtr<IQvRTime> rtime;
    int32_t s = server->QueryObjectInterface(QvObjectId::kRTime, kIidIQvRTime, rtime.ReceiveVoid());
    if (QvCom::Failed(s) || !rtime) {
        if (QvCom::Succeeded(s))
            s = QvCom::kNoInterface;
        log->Log(s, "Failed to query IQvRTime interface.", QV_HERE);
        return s;
    }
    {
        QvComPtr<IQvRTime> previous;
        ExchangeRTime(previous, rtime.Get());
    }

    Empty(&ExchangeRouter);
    QvComPtr<IQvComRouter> router;
    s = server->QueryObjectInterface(QvObjectId::kRouter, kIidIQvComRouter, router.ReceiveVoid());
    if (QvCom::Failed(s) || !router) {
        log->Log(QvCom::Failed(s) ? s : QvCom::kNoInterface, "Failed to query IQvComRouter interface.", QV_HERE);
        return QvCom::kOk;
    }
    {
        QvComPtr<IQvComRouter> previous;
        ExchangeRouter(previous, router.Get());
    }

    Empty(&ExchangeLogMark);
    QvComPtr<IQvLogMark> logMark;
    if (QvCom::Succeeded(rtime->QvQueryInterface(kIidIQvLogMark, logMark.ReceiveVoid())) && logMark) {
        QvComPtr<IQvLogMark> previous;
        ExchangeLogMark(previous, logMark.Get());
    } else {
        log->LogInfo("Failed to query IQvLogMark interface.", QV_HERE);
    }
    return QvCom::kOk;
}

int32_t CleanupModule(ReportLog* log) {
    const uint64_t deadline = InitNowMs() + kDisposalWaitMs;
    while (!AllObjectsDisposed() && InitNowMs() < deadline) {
        Result slept = SleepMs(GetRTime(), kDisposalPollMs);
        if (!slept.IsOk()) {
            (void)Fail(std::move(slept), "Failed to sleep while waiting for all objects to be disposed.", log, QV_HERE);
        }
    }
    if (!AllObjectsDisposed())
        log->Log(QvCom::kTimeout, "Not all objects were disposed.", QV_HERE);

    Result r = ResetTypeCatalogue();
    if (!r.IsOk())
        return Fail(std::move(r), "Failed to cleanup typesystem.", log, QV_HERE);

    Empty(&ExchangeRTime);
    Empty(&ExchangeRouter);
    Empty(&ExchangeLogMark);
    Empty(&ExchangeObjectServer);
    return QvCom::kOk;
}

}  // namespace QvMeasSrv
