// Formatting, the module environment, the user-mode real-time service and the
// user-mode object server.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <thread>

#include "measlib/objects/format.h"
#include "measlib/objects/module.h"
#include "measlib/objects/object_server.h"
#include "measlib/objects/rtime.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace std::chrono_literals;

TEST(FormatStringTest, FormatsAndFails) {
    std::string text = "old";
    QV_EXPECT_OK(FormatString(text, "%s-%d", "a", 7));
    EXPECT_EQ(text, "a-7");
    QV_EXPECT_OK(FormatString(text, "%s", ""));
    EXPECT_EQ(text, "");
    EXPECT_EQ(FormatString("{{%s|(Id:0x%x)}}", "Pump", 0x2a), "{{Pump|(Id:0x2a)}}");

    // A wide character the C locale cannot convert makes the size negative.
    std::setlocale(LC_ALL, "C");
    Result r = FormatString(text, "%ls", L"\u00e9");
    EXPECT_EQ(r.Code(), 0x700u);
    EXPECT_EQ(r.Message(), "Failed to compute formatted string size.");
    EXPECT_EQ(text, "");
    EXPECT_EQ(FormatString("%ls", L"\u00e9"), "");
}

TEST(ModuleTest, EmptyEnvironmentFallsBack) {
    EXPECT_EQ(GetRTime(), nullptr);
    EXPECT_EQ(GetObjectServer(), nullptr);
    EXPECT_EQ(GetRouter(), nullptr);
    EXPECT_EQ(GetLogMark(), nullptr);
    EXPECT_EQ(GetTicksPerMs(), 1u);
    EXPECT_EQ(MsToTicks(250), 250u);
    EXPECT_EQ(MsToTicks(0), 0xFFFFFFFFu);
    EXPECT_EQ(MsToTicks(0xFFFFFFFFu), 0u);
    EXPECT_EQ(TicksToMs(0), 0xFFFFFFFFu);
    EXPECT_EQ(TicksToMs(0xFFFFFFFFu), 0u);
    EXPECT_TRUE(UsesHostTime());
    EXPECT_FALSE(HasRTimeSimulation2());
    EXPECT_TRUE(IsInRtContext());
    EXPECT_EQ(ReadServerControlValue(), 0u);
    EXPECT_EQ(IsTargetUtf8(), 1);
    EXPECT_EQ(GetTargetCodePage(), 0u);
    EXPECT_TRUE(AllObjectsDisposed());
    AddPendingDisposal();
    EXPECT_FALSE(AllObjectsDisposed());
    RemovePendingDisposal();
    EXPECT_TRUE(AllObjectsDisposed());
    QV_EXPECT_OK(SleepMs(nullptr, 0));
}

// Answers a fixed base time.
class FixedBase : public IQvRTime {
  public:
    explicit FixedBase(uint32_t base) : base_(base) {}
    uint32_t QvAddRef() override { return ++refs; }
    uint32_t QvRelease() override { return --refs; }
    int32_t QvQueryInterface(const GUID&, void**) override { return QvCom::kNoInterface; }
    int32_t Reserved3() override { return 0; }
    int32_t Reserved4() override { return 0; }
    int32_t Reserved5() override { return 0; }
    int32_t SemCreate(uint32_t, RtSemHandle*) override { return 0; }
    int32_t SemDelete(RtSemHandle) override { return 0; }
    int32_t SemPost(RtSemHandle) override { return 0; }
    int32_t SemPend(RtSemHandle, uint32_t) override { return 0; }
    int32_t Reserved10(void*, void*, void**) override { return 0; }
    int32_t Reserved11(void*) override { return 0; }
    int32_t Reserved12(void*) override { return 0; }
    int32_t Reserved13(void*) override { return 0; }
    int32_t CreateCriticalSection(RtCritSecHandle*) override { return 0; }
    int32_t DeleteCriticalSection(RtCritSecHandle*) override { return 0; }
    int32_t EnterCriticalSection(RtCritSecHandle*) override { return 0; }
    int32_t LeaveCriticalSection(RtCritSecHandle*) override { return 0; }
    int32_t CreateCriticalSectionEx(RtCritSecHandle*, uint16_t) override { return 0; }
    int32_t EnterCriticalSectionEx(RtCritSecHandle*, uint32_t) override { return 0; }
    int32_t Reserved20(uint32_t*) override { return 0; }
    int32_t Reserved21(uint32_t*) override { return 0; }
    int32_t GetSystemTime(uint64_t*) override { return 0; }
    int32_t GetSystemTimeEx(uint64_t*, uint32_t) override { return 0; }
    int32_t GetSystemTimeAndDcTime(uint64_t*, uint64_t*) override { return 0; }
    int32_t GetBaseTime(uint32_t, uint32_t* base) override {
        *base = base_;
        return 0;
    }
    int32_t Reserved26() override { return 0; }
    int32_t GetDefaultBaseTime(uint32_t*) override { return 0; }
    int32_t Reserved28() override { return 0; }
    int32_t GetDcTime(void*, uint64_t*) override { return 0; }
    int32_t QueryCurrentTask(const GUID&, void**) override { return 0; }
    int32_t Reserved31(uint32_t, uint32_t*) override { return 0; }
    int32_t Reserved32() override { return 0; }
    int32_t Reserved33() override { return 0; }
    uint32_t refs = 1;

  private:
    uint32_t base_;
};

TEST(ModuleTest, TickConversionFollowsTheBaseTime) {
    FixedBase ms(10000), tenth(1000), coarse(20000), zero(0);
    EXPECT_EQ(GetTicksPerMs(&ms), 1u);
    EXPECT_EQ(MsToTicks(5, &tenth), 50u);
    EXPECT_EQ(TicksToMs(50, &tenth), 5u);
    EXPECT_EQ(TicksToMs(3, &tenth), 1u);  // never 0
    EXPECT_EQ(GetTicksPerMs(&coarse), 1u);
    EXPECT_EQ(GetTicksPerMs(&zero), 1u);
    EXPECT_EQ(MsToTicks(0x80000000u, &tenth), 0xFFFFFFFEu);  // saturates

    // Exchanging the global service: the previous one comes back with a reference.
    QvComPtr<IQvRTime> previous;
    ExchangeRTime(previous, &tenth);
    EXPECT_FALSE(previous);
    EXPECT_EQ(tenth.refs, 2u);
    EXPECT_EQ(GetTicksPerMs(), 10u);
    EXPECT_TRUE(UsesHostTime());  // no second simulation interface
    ExchangeRTime(previous, nullptr);
    EXPECT_EQ(previous.Get(), &tenth);
    EXPECT_EQ(tenth.refs, 2u);  // the global's reference moved to previous
    previous.Reset();
    EXPECT_EQ(tenth.refs, 1u);
    EXPECT_EQ(GetRTime(), nullptr);
}

TEST(RTimeTest, SemaphoresCriticalSectionsAndFaces) {
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    ASSERT_TRUE(server);
    QvComPtr<IQvRTime> rt;
    ASSERT_EQ(server->QueryObjectInterface(QvObjectId::kRTime, kIidIQvRTime, rt.ReceiveVoid()), 0);

    RtSemHandle sem = nullptr;
    ASSERT_EQ(rt->SemCreate(0x10002, &sem), 0);
    EXPECT_EQ(rt->SemPend(sem, 0xFFFFFFFFu), 0);
    EXPECT_EQ(rt->SemPend(sem, 0xFFFFFFFFu), 0);
    EXPECT_EQ(rt->SemPend(sem, 0xFFFFFFFFu), QvCom::kTimeout);  // count was 2: no wait
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        rt->SemPost(sem);
    });
    EXPECT_EQ(rt->SemPend(sem, 0), 0);  // 0 ticks: endless
    poster.join();
    EXPECT_EQ(rt->SemDelete(sem), 0);
    EXPECT_EQ(rt->SemPost(nullptr), QvCom::kInvalidParameter);

    RtCritSecHandle cs = nullptr;
    EXPECT_EQ(rt->EnterCriticalSection(&cs), QvCom::kNotInitialized);
    ASSERT_EQ(rt->CreateCriticalSection(&cs), 0);
    EXPECT_EQ(rt->EnterCriticalSection(&cs), 0);
    EXPECT_EQ(rt->LeaveCriticalSection(&cs), 0);
    EXPECT_EQ(rt->DeleteCriticalSection(&cs), 0);
    EXPECT_EQ(cs, nullptr);
    EXPECT_EQ(rt->CreateCriticalSectionEx(&cs, 0), QvCom::kInvalidParameter);

    uint32_t base = 0;
    EXPECT_EQ(rt->GetBaseTime(0, &base), 0);
    EXPECT_EQ(base, 10000u);
    EXPECT_EQ(rt->GetBaseTime(5, &base), 0);
    EXPECT_EQ(base, 10000u);
    uint64_t fileTime = 0, dcTime = 0;
    EXPECT_EQ(rt->GetSystemTimeAndDcTime(&fileTime, nullptr), QvCom::kInvalidParameter);
    EXPECT_EQ(fileTime, 0u);
    EXPECT_EQ(rt->GetSystemTimeAndDcTime(&fileTime, &dcTime), 0);
    EXPECT_GT(fileTime, 125911584000000000ull);
    EXPECT_EQ(dcTime % 100, 0u);
    EXPECT_EQ(rt->QueryCurrentTask(kIidIQvTask, nullptr), QvCom::kNotSupported);

    QvComPtr<IQvRTimeSimulation> sim;
    QvComPtr<IQvRTimeSimulation2> sim2;
    ASSERT_EQ(rt->QvQueryInterface(kIidIQvRTimeSimulation, sim.ReceiveVoid()), 0);
    ASSERT_EQ(rt->QvQueryInterface(kIidIQvRTimeSimulation2, sim2.ReceiveVoid()), 0);
    EXPECT_EQ(static_cast<IQvRTimeSimulation*>(sim2.Get()), sim.Get());
    uint32_t setting = 0;
    sim->GetSimulationSetting(&setting);
    EXPECT_EQ(setting, 3u);
    sim->SetSimulationSetting(7);
    sim2->GetSimulationSetting(&setting);
    EXPECT_EQ(setting, 7u);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(rt->QvQueryInterface(kIidIQvComObjectServer, &none), QvCom::kNoInterface);
    EXPECT_EQ(none, nullptr);

    QvComPtr<IQvCntSemProvider> counted;
    ASSERT_EQ(rt->QvQueryInterface(kIidIQvCntSemProvider, counted.ReceiveVoid()), 0);
    RtCntSemHandle cnt = nullptr;
    ASSERT_EQ(counted->CntSemCreate(&cnt), 0);
    EXPECT_EQ(counted->CntSemPend(cnt, 2, 0, 0xFFFFFFFFu), QvCom::kTimeout);
    EXPECT_EQ(counted->CntSemPost(cnt, 2), 0);
    EXPECT_EQ(counted->CntSemPend(cnt, 2, 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(counted->CntSemDelete(cnt), 0);
}

// A registered object that counts its references.
class Registered : public IQvUnknown {
  public:
    uint32_t QvAddRef() override { return ++refs; }
    uint32_t QvRelease() override { return --refs; }
    int32_t QvQueryInterface(const GUID& iid, void** out) override {
        if (iid == kIidIQvUnknown) {
            *out = this;
            QvAddRef();
            return 0;
        }
        return QvCom::kNoInterface;
    }
    uint32_t refs = 1;
};

TEST(ObjectServerTest, RegistryAndRefusals) {
    Registered a, b;
    {
        QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
        EXPECT_EQ(server->AddObject(0x000FFFFF, &a), QvCom::kInvalidObjectId);
        EXPECT_EQ(server->AddObject(0x00100000, nullptr), QvCom::kMissingInterface);
        EXPECT_EQ(server->AddObject(0x00100000, &a), 0);
        EXPECT_EQ(server->AddObject(0x00100000, &b), QvCom::kAlreadyExists);
        EXPECT_EQ(a.refs, 2u);
        EXPECT_EQ(b.refs, 1u);

        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(server->QueryObjectInterface(0x00200000, kIidIQvUnknown, &out), QvCom::kNoInterface);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1));  // untouched
        EXPECT_EQ(server->QueryObjectInterface(0x00100000, kIidIQvUnknown, &out), 0);
        EXPECT_EQ(out, &a);
        a.QvRelease();
        EXPECT_EQ(server->QueryObjectInterface(QvObjectId::kRTime, kIidIQvComObjectServer, &out), QvCom::kNoInterface);
        EXPECT_EQ(server->RemoveObject(0x00300000), QvCom::kNotFound);
        EXPECT_EQ(server->AddObject(0x00300000, &b), 0);
        EXPECT_EQ(server->RemoveObject(0x00300000), 0);
        EXPECT_EQ(b.refs, 1u);

        EXPECT_EQ(server->CreateObject(kIidIQvUnknown, kIidIQvUnknown, &out), QvCom::kNotSupported);
        EXPECT_EQ(server->TracePrintf(1, "%s", "x"), QvCom::kNotSupported);
        QvComPtr<IQvComCreateInstance> create;
        ASSERT_EQ(server->QvQueryInterface(kIidIQvComCreateInstance, create.ReceiveVoid()), 0);
        EXPECT_EQ(create->CreateInstance(kIidIQvUnknown, kIidIQvUnknown, &out, 0, 0, "x", 1, nullptr),
                  QvCom::kNotSupported);
        EXPECT_EQ(server->QvQueryInterface(kZeroGuid, &out), QvCom::kInvalidParameter);
        EXPECT_EQ(server->QvQueryInterface(kIidIQvUnknown, nullptr), QvCom::kInvalidParameter);
    }
    // The last release of the server releases what was still registered.
    EXPECT_EQ(a.refs, 1u);
}

TEST(ObjectServerTest, ConcurrentRegistration) {
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    std::vector<Registered> objects(400);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const uint32_t id = 0x100000 + static_cast<uint32_t>(t * 100 + i);
                EXPECT_EQ(server->AddObject(id, &objects[t * 100 + i]), 0);
                void* out = nullptr;
                EXPECT_EQ(server->QueryObjectInterface(id, kIidIQvUnknown, &out), 0);
                static_cast<IQvUnknown*>(out)->QvRelease();
                if (i % 2 == 0) {
                    EXPECT_EQ(server->RemoveObject(id), 0);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    server.Reset();
    for (auto& o : objects)
        EXPECT_EQ(o.refs, 1u);
}

}  // namespace
}  // namespace QvMeasSrv
