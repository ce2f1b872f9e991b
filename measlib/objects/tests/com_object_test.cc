// Component objects: the state engines, op-level access, parameters and init
// data, the interface tables, the data faces, disposal and cyclic callers,
// driven through the component-object test host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "measlib/objects/com_object.h"
#include "measlib/objects/module.h"
#include "runtime/comhost/com_host.h"
#include "test_objects.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using qvrt::comhost::ComHost;
using Testing::Make;
using Testing::TestDisposable;
using Testing::TestObject;
using Testing::TestReportLog;

using Calls = std::vector<std::string>;

constexpr uint32_t kId = 0x00200001;

class ComObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        object = Make<TestObject>();
        object->QvComObjectMixin::SetObjectId(kId);
        object->QvComObjectMixin::SetObjectName("Pump");
    }
    IQvComObjectServer* Server() { return host.Server(); }
    int32_t Set(uint32_t state) { return object->SetObjectState(state, Server(), nullptr); }

    ComHost host;
    QvComPtr<TestObject> object;
};

TEST_F(ComObjectTest, UpAndDownThroughEveryState) {
    EXPECT_EQ(Set(kStateOp), kOk);
    EXPECT_EQ(object->Calls(), (Calls{"InitToPreOp", "PreOpToSafeOpOuter", "SafeOpToOp"}));
    EXPECT_EQ(object->GetState(), kStateOp);
    EXPECT_EQ(object->GetOpCounter(), 1);
    EXPECT_TRUE(host.IsRegistered(kId));
    EXPECT_EQ(object->QvComObjectCore::GetObjectServer(), Server());

    object->ClearCalls();
    EXPECT_EQ(Set(kStateOp), kOk);  // already there
    EXPECT_TRUE(object->Calls().empty());

    EXPECT_EQ(Set(kStateInit), kOk);
    EXPECT_EQ(object->Calls(), (Calls{"OpToSafeOp", "PreOpToInit"}));  // SafeOpToPreOp is replaced by the base
    EXPECT_EQ(object->GetState(), kStateInit);
    EXPECT_EQ(object->GetOpCounter(), 0);
    EXPECT_FALSE(host.IsRegistered(kId));
    EXPECT_EQ(object->QvComObjectCore::GetObjectServer(), nullptr);

    // Without a server the object cannot leave init.
    EXPECT_EQ(object->SetObjectState(kStatePreop, nullptr, nullptr), kNullPointer);
    // An object without an id works without the server's table.
    object->QvComObjectMixin::SetObjectId(0);
    EXPECT_EQ(Set(kStatePreop), kOk);
}

TEST_F(ComObjectTest, LeavingOpWaitsForTheLastAccess) {
    ASSERT_EQ(Set(kStateOp), kOk);
    ASSERT_EQ(object->EnterOp(), kOk);
    EXPECT_EQ(object->GetOpCounter(), 2);

    EXPECT_EQ(Set(kStateSafeop), kOk);
    EXPECT_EQ(object->stopRequests.load(), 1);
    EXPECT_EQ(object->GetState(), kStateOp);
    EXPECT_EQ(object->GetPendingState(), kStateSafeop);
    // Further accesses are still admitted while the stop is pending.
    EXPECT_EQ(object->TryEnterOp(), kOk);
    EXPECT_EQ(object->LeaveOp(), kOk);
    EXPECT_EQ(object->GetState(), kStateOp);

    EXPECT_EQ(object->LeaveOp(), kOk);  // the last access completes the change
    EXPECT_EQ(object->GetState(), kStateSafeop);
    EXPECT_EQ(object->GetPendingState(), 0u);
    EXPECT_EQ(object->GetOpCounter(), 0);
    EXPECT_EQ(object->LeaveOp(), kInvalidState);
    EXPECT_EQ(object->TryEnterOp(), kFail);
}

TEST_F(ComObjectTest, EnteringOpIsRefusedOrRetried) {
    ASSERT_EQ(Set(kStateSafeop), kOk);
    object->failSafeOpToOp = kFail;
    EXPECT_EQ(Set(kStateOp), kFail);
    EXPECT_EQ(object->GetState(), kStateSafeop);
    EXPECT_EQ(object->GetOpCounter(), 0);
    object->failSafeOpToOp = kOk;
    EXPECT_EQ(Set(kStateOp), kOk);

    // The simple engine leaves op without its counter: a held counter refuses
    // the next entry.
    EXPECT_EQ(object->ChangeStateSimple(kStateSafeop, Server(), nullptr), kOk);
    EXPECT_EQ(object->GetOpCounter(), 1);
    EXPECT_EQ(Set(kStateOp), kNotPermitted);
    EXPECT_EQ(object->GetState(), kStateSafeop);
}

// A failed OnOpToSafeOp puts the object back into op with its op reference,
// so that a later request can still take it out.
TEST_F(ComObjectTest, FailedLeaveOfOpCanBeRetried) {
    ASSERT_EQ(Set(kStateOp), kOk);
    object->failOpToSafeOp = kFail;
    EXPECT_EQ(Set(kStateSafeop), kFail);
    EXPECT_EQ(object->GetState(), kStateOp);
    EXPECT_EQ(object->GetOpCounter(), 1);
    object->failOpToSafeOp = kOk;
    EXPECT_EQ(Set(kStateSafeop), kOk);
    EXPECT_EQ(object->GetState(), kStateSafeop);
}

TEST_F(ComObjectTest, StrictEnginesKeepOpBesideSafeop) {
    EXPECT_EQ(object->ChangeStateStrict(kStateOp, Server(), nullptr), kInvalidState);
    EXPECT_EQ(object->GetState(), kStateInit);
    EXPECT_EQ(object->ChangeStateStrict(kStateSafeop, Server(), nullptr), kOk);
    // The strict engines call the inner hooks.
    EXPECT_EQ(object->Calls(), (Calls{"PreOpToSafeOp"}));
    EXPECT_EQ(object->ChangeStateStrictQuiet(kStateOp, Server(), nullptr), kOk);
    EXPECT_EQ(object->ChangeStateStrict(kStatePreop, Server(), nullptr), kInvalidState);
    EXPECT_EQ(object->GetState(), kStateOp);

    // The quiet engine sends no stop request.
    ASSERT_EQ(object->EnterOp(), kOk);
    EXPECT_EQ(object->ChangeStateStrictQuiet(kStateSafeop, Server(), nullptr), kOk);
    EXPECT_EQ(object->stopRequests.load(), 0);
    EXPECT_EQ(object->GetPendingState(), kStateSafeop);

    // The waiting engine waits for the pending change, then goes on from safeop.
    std::thread access([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)object->LeaveOp();
    });
    EXPECT_EQ(object->ChangeStateStrictWaiting(kStatePreop, Server(), nullptr), kOk);
    access.join();
    EXPECT_EQ(object->GetState(), kStatePreop);
}

// A deferred change out of op must not be lost when the last access ends at
// the moment the state change publishes it. The access ends a varying while
// after the stop request, so that the rounds sweep across that moment.
TEST_F(ComObjectTest, DeferredChangeIsNeverLost) {
    constexpr int kRounds = 40000;
    std::atomic<int> go{-1};
    std::atomic<int> done{-1};
    // Waits until `flag` holds `round`. It spins first: with a core each, the
    // two threads meet within a few instructions, as the sweep needs. Then it
    // sleeps until the other thread stores: on a loaded machine the other
    // thread may wait for a core, and yielding would hand this core to
    // whatever else runs for a whole time slice, twice a round.
    auto await = [](std::atomic<int>& flag, int round) {
        for (int spin = 0; spin < 20000; ++spin)
            if (flag.load() == round)
                return;
        for (int seen = flag.load(); seen != round; seen = flag.load())
            flag.wait(seen);
    };
    auto publish = [](std::atomic<int>& flag, int round) {
        flag.store(round);
        flag.notify_all();
    };
    std::thread access([&] {
        for (int round = 0; round < kRounds; ++round) {
            await(go, round);
            for (int spin = 0; spin < round % 200; ++spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            (void)object->LeaveOp();
            publish(done, round);
        }
    });
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(Set(kStateOp), kOk);
        ASSERT_EQ(object->EnterOp(), kOk);
        object->onStop = [&go, &publish, round] { publish(go, round); };
        (void)Set(kStateSafeop);
        await(done, round);
        if (object->GetState() != kStateSafeop) {
            ++lost;
            // Recover for the next round.
            ASSERT_EQ(object->ChangeStateSimple(kStateSafeop, Server(), nullptr), kOk);
            while (object->GetOpCounter() > 0)
                (void)object->TryEnterOp(), object->LeaveOp();
        }
        object->onStop = nullptr;
    }
    access.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(object->GetPendingState(), 0u);
}

TEST_F(ComObjectTest, AccessDrivesTheObjectToOp) {
    ASSERT_EQ(Set(kStateSafeop), kOk);
    void* data = nullptr;
    EXPECT_EQ(object->AcquireArea(4, 8, 1, &data), kOk);
    EXPECT_EQ(object->GetState(), kStateOp);
    EXPECT_EQ(data, object->block + 8);
    EXPECT_EQ(object->GetOpCounter(), 2);
    EXPECT_EQ(object->ReleaseArea(data), kOk);
    EXPECT_EQ(object->GetState(), kStateOp);
    EXPECT_EQ(object->GetOpCounter(), 1);

    EXPECT_EQ(object->AcquireArea(4, 0, 2, &data), kInvalidParameter);  // no area 2
    EXPECT_EQ(object->GetOpCounter(), 1);
    EXPECT_EQ(object->AcquireArea(4, 0, 1, nullptr), kNullPointer);

    uint32_t size = 0;
    EXPECT_EQ(object->GetAreaSize(1, &size), kOk);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(object->lastOffset, 0u);
    EXPECT_FALSE(object->lastHadData);

    // Watch handles: bit 31 valid, bit 30 bit offset, bits 24-29 area.
    struct {
        uint32_t handle;
        int32_t status;
        uint32_t offset;
    } const watches[] = {{0x81000010, kOk, 16}, {0xC1000010, kOk, 2}, {0x01000010, kUnknownParameter, 0}};
    for (const auto& w : watches) {
        object->lastOffset = 0;
        uint32_t n = 4;
        void* p = nullptr;
        EXPECT_EQ(object->GetWatchData(w.handle, &n, &p), w.status) << std::hex << w.handle;
        if (w.status == kOk) {
            EXPECT_EQ(object->lastArea, 1u);
            EXPECT_EQ(object->lastOffset, w.offset);
        }
    }
    EXPECT_EQ(object->CheckWatch(0x81000010, 4), kOk);

    EXPECT_EQ(object->FindSymbolLocation(0, "", nullptr), kInvalidParameter);
    EXPECT_EQ(object->FindSymbolLocationEx(0, "MAIN.x", nullptr, 0), kSymbolNotFound);
    uint32_t areaState = 9;
    EXPECT_EQ(object->GetAreaState(&areaState), kOk);
    EXPECT_EQ(areaState, 0u);
}

TEST_F(ComObjectTest, ParametersAndIdentity) {
    uint32_t value = 0;
    void* data = &value;
    struct {
        uint32_t id;
        uint32_t size;
        int32_t status;
        uint32_t sizeAfter;
    } const reads[] = {
        {QvParameter::kTraceLevel, 2, kSizeTooSmall, 4},
        {QvParameter::kTraceLevel, 4, kOk, 4},
        {QvParameter::kParameter02050005, 4, kOk, 4},
        {0x12345678, 7, kUnknownParameter, 7},
    };
    for (const auto& r : reads) {
        uint32_t size = r.size;
        EXPECT_EQ(object->GetObjPara(r.id, &size, &data, 0), r.status) << std::hex << r.id;
        EXPECT_EQ(size, r.sizeAfter);
    }
    uint32_t size = 4;
    ASSERT_EQ(object->GetObjPara(QvParameter::kParameter02050005, &size, &data, 0), kOk);
    EXPECT_EQ(value, 0x101u);
    EXPECT_EQ(object->GetObjPara(QvParameter::kTraceLevel, &size, &data, 1), kInvalidGroup);

    const uint32_t three = 3;
    EXPECT_EQ(object->SetObjPara(QvParameter::kTraceLevel, 4, &three, 0), kOk);
    EXPECT_EQ(object->QvComObjectCore::GetTraceLevel(), 3u);
    EXPECT_EQ(object->SetObjPara(QvParameter::kTraceLevel, 3, &three, 0), kSizeTooSmall);
    EXPECT_EQ(object->SetObjPara(0x00008001, 0, nullptr, 0), 1);
    EXPECT_EQ(object->SetObjPara(0x00000001, 0, nullptr, 0), kUnknownParameter);
    EXPECT_EQ(object->SetObjPara(QvParameter::kTraceLevel, 4, &three, 2), kInvalidGroup);

    char name[8];
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(object->GetObjectName(name, 1), kOk);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(name[1], 'x');
    EXPECT_EQ(object->GetObjectName(name, 4), kOk);
    EXPECT_STREQ(name, "Pum");
    EXPECT_EQ(object->SetObjectName(nullptr), kOk);
    EXPECT_STREQ(object->QvComObjectCore::GetObjectName(), "");

    // The watch face reads and writes through the object face.
    uint32_t level = 0;
    uint32_t n = 4;
    EXPECT_EQ(object->ReadParameter(QvParameter::kTraceLevel, &n, &level), kOk);
    EXPECT_EQ(level, 3u);
}

TEST_F(ComObjectTest, InitDataIsAppliedOnTheWayOutOfInit) {
    InitDataBuilder builder;
    const uint32_t level = 2, value = 7;
    builder.AddParameter(QvParameter::kTraceLevel, &level, 4);
    builder.AddParameter(QvParameter::kParameter02050005, &value, 4);
    builder.AddParameter(0x00008002, std::string("abc"));  // ignored, padded to 4
    std::vector<uint8_t> block = builder.Serialize();
    ASSERT_EQ(block.size(), 12u + 16 + 16 + 16);
    EXPECT_EQ(object->SetObjectState(kStatePreop, Server(), block.data()), kOk);
    EXPECT_EQ(object->QvComObjectCore::GetTraceLevel(), 2u);
    EXPECT_EQ(object->GetParameter02050005(), 7u);

    // The second entry is refused: its status carries the entry number.
    ASSERT_EQ(Set(kStateInit), kOk);
    builder.Clear();
    builder.AddParameter(QvParameter::kTraceLevel, &value, 4);
    builder.AddParameter(QvParameter::kParameter02050005, &level, 2);
    block = builder.Serialize();
    EXPECT_EQ(object->SetObjectState(kStatePreop, Server(), block.data()), static_cast<int32_t>(0x98112705u));
    EXPECT_EQ(object->GetState(), kStateInit);
    EXPECT_EQ(object->QvComObjectCore::GetTraceLevel(), 7u);  // the first entry stays applied
    EXPECT_FALSE(host.IsRegistered(kId));
    const auto trace = host.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().type, 0x14u);
    EXPECT_EQ(trace.back().text,
              "QvSetObjPara failed ('Pump' OID 0x00200001) hr = 0x98110705, PID = 0x02050005, LEN = 2");

    // A prefix record carries the block's size in its last field.
    builder.SetPrefix(Testing::kTestClassId, 1, "Name", 2, 3);
    builder.AddParameter(QvParameter::kTraceLevel, &level, 4);
    block = builder.Serialize();
    ASSERT_EQ(block.size(), 180u + 12 + 16);
    uint32_t blockSize = 0;
    std::memcpy(&blockSize, block.data() + 176, 4);
    EXPECT_EQ(blockSize, 28u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 48)), "Name");
}

// An entry count beyond what the block's size holds must not make the reader
// apply bytes that follow the block.
TEST_F(ComObjectTest, InitDataIsReadWithinItsSize) {
    InitDataBuilder builder;
    const uint32_t level = 2, bogus = 9;
    builder.AddParameter(QvParameter::kParameter02050005, &level, 4);
    builder.AddParameter(QvParameter::kTraceLevel, &bogus, 4);
    std::vector<uint8_t> block = builder.Serialize();
    const uint32_t oneEntry = 16;
    std::memcpy(block.data(), &oneEntry, 4);  // the header claims one entry's bytes, the count says two
    EXPECT_EQ(object->ApplyInitData(block.data()), static_cast<int32_t>(0x98112705u));
    EXPECT_EQ(object->GetParameter02050005(), 2u);
    EXPECT_EQ(object->QvComObjectCore::GetTraceLevel(), 1u);

    // An entry whose size runs past the block.
    builder.Clear();
    builder.AddParameter(QvParameter::kTraceLevel, &bogus, 4);
    block = builder.Serialize();
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(block.data() + 12 + 8, &huge, 4);
    EXPECT_EQ(object->ApplyInitData(block.data()), static_cast<int32_t>(0x98111705u));
    EXPECT_EQ(object->QvComObjectCore::GetTraceLevel(), 1u);
}

TEST_F(ComObjectTest, InterfaceTables) {
    struct {
        const GUID& iid;
        int face;  // 0 object, 1 watch, 2 adi, 3 adi state, 4 symbol location, 5 log, -1 none
    } const rows[] = {
        {kIidIQvUnknown, 0}, {kIidIQvPersist, 0},      {kIidIQvComObject, 0},          {kIidIQvWatchSource, 1},
        {kIidIQvADI, 2},     {kIidIQvADIState, 3},     {kIidIQvADISymbolLocation, 4},  {kIidIQvADISymbolLocation2, 4},
        {kIidIQvMeasLog, 5}, {kIidIQvMeasDispose, -1}, {kIidIQvComCallbackClient, -1},
    };
    TestObject* o = object.Get();
    void* const faces[] = {
        static_cast<IQvComObject*>(o), static_cast<IQvWatchSource*>(o),        static_cast<IQvADI*>(o),
        static_cast<IQvADIState*>(o),  static_cast<IQvADISymbolLocation2*>(o), static_cast<IQvMeasLog*>(o)};
    for (const auto& row : rows) {
        void* out = const_cast<void*>(static_cast<const void*>(&rows));
        const uint32_t before = o->Refs();
        const int32_t s = o->QvComObjectBase::QvQueryInterface(row.iid, &out);
        if (row.face < 0) {
            EXPECT_EQ(s, kNoInterface);
            EXPECT_EQ(out, &rows);  // untouched
            continue;
        }
        EXPECT_EQ(s, kOk);
        EXPECT_EQ(out, faces[row.face]);
        EXPECT_EQ(o->Refs(), before + 1);
        o->QvRelease();
    }
    EXPECT_EQ(o->QvComObjectBase::QvQueryInterface(kIidIQvADI, nullptr), kInvalidData);

    QvComPtr<TestDisposable> disposable = Make<TestDisposable>();
    void* out = nullptr;
    ASSERT_EQ(disposable->QvComObjectDispose::QvQueryInterface(kIidIQvMeasDispose, &out), kOk);
    EXPECT_EQ(out, static_cast<IQvMeasDispose*>(disposable.Get()));
    disposable->QvRelease();
    ASSERT_EQ(disposable->QvComObjectDispose::QvQueryInterface(kIidIQvComObject, &out), kOk);
    disposable->QvRelease();
    EXPECT_EQ(disposable->QvComObjectDispose::QvQueryInterface(kIidIQvMeasDispose, nullptr), kInvalidData);

    QvComPtr<TestReportLog> log = Make<TestReportLog>();
    EXPECT_STREQ(log->GetObjectName(), "Object");
    EXPECT_EQ(log->QvComObjectCore::GetObjectId(), 0u);
    EXPECT_STREQ(o->QvComObjectCore::GetObjectName(), "Pump");
    EXPECT_EQ(log->QvQueryInterface(kIidIQvComObject, &out), kNoInterface);
    EXPECT_EQ(log->QvQueryInterface(kIidIQvMeasLog, nullptr), kInvalidData);
    IQvMeasLog* logFace = log.Get();
    ASSERT_EQ(logFace->QvQueryInterface(kIidIQvMeasLog, &out), kOk);
    EXPECT_EQ(out, logFace);
    log->QvRelease();
}

TEST_F(ComObjectTest, CoreServerAndFailureRules) {
    QvComPtr<TestReportLog> log = Make<TestReportLog>();
    EXPECT_EQ(log->Initialize(Server(), nullptr, 0x300000, 0), kOk);
    EXPECT_STREQ(log->GetObjectName(), "Object");
    const uint32_t refs = Server()->QvAddRef() - 1;
    Server()->QvRelease();
    log->SetObjectServer(Server());  // the server already held: no new reference
    EXPECT_EQ(Server()->QvAddRef() - 1, refs);
    Server()->QvRelease();

    EXPECT_FALSE(log->IsFailure(1));
    EXPECT_TRUE(log->IsFailure(kWrongContext));
    host.SetServerFlag(1);
    EXPECT_FALSE(log->IsFailure(kWrongContext));
    EXPECT_TRUE(log->IsFailure(kFail));

    log->Reset();
    EXPECT_STREQ(log->GetObjectName(), "");
    EXPECT_EQ(log->QvComObjectCore::GetObjectServer(), nullptr);
}

// ---------------------------------------------------------------------------
// Disposal

class DisposeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        object = Make<TestDisposable>();
        object->QvComObjectMixin::SetObjectId(kId);
    }
    void TearDown() override {
        ASSERT_TRUE(host.WaitCallbacksIdle(5000));
        // Leave no count behind for the other tests of this process.
        while (!AllObjectsDisposed())
            RemovePendingDisposal();
    }
    ComHost host;
    QvComPtr<TestDisposable> object;
};

TEST_F(DisposeTest, OutOfOpOnePassiveCallback) {
    ASSERT_EQ(object->SetObjectState(kStatePreop, host.Server(), nullptr), kOk);
    uint32_t state = 9;
    ASSERT_EQ(object->Dispose(&state), kOk);
    ASSERT_TRUE(host.WaitCallbacksIdle(5000));
    EXPECT_EQ(object->GetState(), kStateInit);
    EXPECT_EQ(object->GetDisposeState(), QvComObjectDisposeMixin::kDisposed);
    EXPECT_TRUE(AllObjectsDisposed());
    const auto callbacks = host.Callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].context, QvCallbackContext::kPassive);
    EXPECT_FALSE(callbacks[0].onRealtimeThread);

    EXPECT_EQ(object->Dispose(&state), kOk);  // not again
    EXPECT_EQ(state, QvComObjectDisposeMixin::kDisposed);
    EXPECT_TRUE(host.WaitCallbacksIdle(5000));
    EXPECT_EQ(host.Callbacks().size(), 1u);
}

TEST_F(DisposeTest, FromOpRealtimeThenPassive) {
    ASSERT_EQ(object->SetObjectState(kStateOp, host.Server(), nullptr), kOk);
    uint32_t state = 0;
    ASSERT_EQ(object->Dispose(&state), kOk);
    // The state as the call returns: the callbacks may already have finished.
    EXPECT_TRUE(state == QvComObjectDisposeMixin::kQueued || state == QvComObjectDisposeMixin::kDisposed) << state;
    ASSERT_TRUE(host.WaitCallbacksIdle(5000));
    const auto callbacks = host.Callbacks();
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].context, QvCallbackContext::kRealtime);
    EXPECT_TRUE(callbacks[0].onRealtimeThread);
    EXPECT_EQ(callbacks[1].context, QvCallbackContext::kPassive);
    EXPECT_EQ(object->GetState(), kStateInit);
    EXPECT_EQ(object->GetDisposeState(), QvComObjectDisposeMixin::kDisposed);
    EXPECT_EQ(object->Refs(), 1u);  // the callbacks' and the server's references are given back
    EXPECT_TRUE(AllObjectsDisposed());
}

TEST_F(DisposeTest, WrongContextsAndFailures) {
    EXPECT_EQ(object->OnPassiveCallback(QvCallbackContext::kRealtime), kWrongContext);
    EXPECT_EQ(object->OnPassiveCallback(5), kOk);
    EXPECT_EQ(object->OnRealtimeCallback(QvCallbackContext::kPassive), kWrongContext);
    EXPECT_EQ(object->GetDisposeState(), QvComObjectDisposeMixin::kNotDisposing);

    // Without a callback server nothing starts, and nothing stays counted.
    ASSERT_EQ(object->SetObjectState(kStatePreop, host.Server(), nullptr), kOk);
    object->SetTraceLevel(3);
    host.SetContextCallbacksPresent(false);
    uint32_t state = 9;
    EXPECT_EQ(object->Dispose(&state), kNoInterface);
    EXPECT_EQ(state, QvComObjectDisposeMixin::kNotDisposing);
    EXPECT_TRUE(AllObjectsDisposed());
    EXPECT_NE(host.Trace().back().text.find("Failed to query IQvComContextCallbackServer interface."),
              std::string::npos);

    // A refused queueing fails the disposal and keeps it counted.
    host.SetContextCallbacksPresent(true);
    host.SetQueueCallbackResult(kFail);
    EXPECT_EQ(object->Dispose(&state), kFail);
    EXPECT_EQ(state, QvComObjectDisposeMixin::kFailed);
    EXPECT_FALSE(AllObjectsDisposed());
}

TEST_F(DisposeTest, CyclicCallerRegistration) {
    object->SetTraceLevel(3);
    CallerRegistration registration;
    EXPECT_EQ(object->AddToCyclicCaller(registration, nullptr, nullptr, 0), kOk);  // caller id 0: nothing
    registration.caller.SetObjectId(0x500000);
    EXPECT_EQ(object->AddToCyclicCaller(registration, nullptr, nullptr, 0), kMissingInterface);  // no server yet
    ASSERT_EQ(object->SetObjectState(kStatePreop, host.Server(), nullptr), kOk);

    struct Kind {
        const GUID& iid;
        int32_t (QvComObjectCore::*add)(CallerRegistration&, void*, void*, uint32_t);
        void (QvComObjectCore::*remove)(CallerRegistration&);
        const char* queryText;
        const char* removeText;
    } const kinds[] = {
        {kIidIQvCyclicCaller, &QvComObjectCore::AddToCyclicCaller, &QvComObjectCore::RemoveFromCyclicCaller,
         "Failed to query interface for cyclic caller.", "Failed to remove from cyclic caller."},
        {kIidIQvIoCyclicCaller, &QvComObjectCore::AddToIoCyclicCaller, &QvComObjectCore::RemoveFromIoCyclicCaller,
         "Failed to query interface for io cyclic caller.", "Failed to remove from io cyclic caller."},
        {kIidIQvPostCyclicCaller, &QvComObjectCore::AddToPostCyclicCaller, &QvComObjectCore::RemoveFromPostCyclicCaller,
         "Failed to query interface for post cyclic caller.", "Failed to remove from post cyclic caller."},
        {kIidIQvPreInputCyclicCaller, &QvComObjectCore::AddToPreInputCyclicCaller,
         &QvComObjectCore::RemoveFromPreInputCyclicCaller, "Failed to query interface for pre input cyclic caller.",
         "Failed to remove from pre input cyclic caller."},
    };
    uint32_t callerId = 0x500000;
    for (const Kind& kind : kinds) {
        CallerRegistration r;
        r.caller.SetObjectId(++callerId);
        EXPECT_EQ((object.Get()->*kind.add)(r, nullptr, nullptr, 0), kNoInterface);
        EXPECT_NE(host.Trace().back().text.find(kind.queryText), std::string::npos);
        EXPECT_EQ(r.caller.ObjectId(), callerId);

        auto* caller = host.AddCaller(kind.iid, callerId);
        int tag = 0;
        ASSERT_EQ((object.Get()->*kind.add)(r, &tag, nullptr, 5), kOk);
        ASSERT_EQ(caller->Modules().size(), 1u);
        EXPECT_EQ(caller->Modules()[0].value1, &tag);
        EXPECT_EQ(caller->Modules()[0].entry, &r.entry);

        caller->SetRemoveResult(kFail);
        host.ClearTrace();
        (object.Get()->*kind.remove)(r);
        EXPECT_FALSE(r.caller);
        EXPECT_EQ(r.caller.ObjectId(), callerId);
        ASSERT_FALSE(host.Trace().empty());
        EXPECT_NE(host.Trace().back().text.find(kind.removeText), std::string::npos);
        (object.Get()->*kind.remove)(r);  // nothing held: nothing happens
    }

    // A refused add releases the caller.
    auto* caller = host.AddCaller(kIidIQvCyclicCaller, 0x600000);
    caller->SetAddResult(kFail);
    CallerRegistration r;
    r.caller.SetObjectId(0x600000);
    EXPECT_EQ(object->AddToCyclicCaller(r, nullptr, nullptr, 0), kFail);
    EXPECT_FALSE(r.caller);
    EXPECT_NE(host.Trace().back().text.find("Failed to add module to caller."), std::string::npos);

    // 0x98110709 from RemoveModule is not reported while the server flag is set.
    caller->SetAddResult(kOk);
    ASSERT_EQ(object->AddToCyclicCaller(r, nullptr, nullptr, 0), kOk);
    caller->SetRemoveResult(kWrongContext);
    host.SetServerFlag(1);
    host.ClearTrace();
    object->RemoveFromCyclicCaller(r);
    EXPECT_TRUE(host.Trace().empty());
}

}  // namespace
}  // namespace QvMeasSrv
