// The library's R3 port: its command queue, and the KPW client over it against
// a scripted router.
#include "measlib/kpw/vrl_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_router.h"
#include "measlib/foundation/runtime_hooks.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/router_link.h"
#include "measlib/testing/test_support.h"
#include "router_link_internal.h"

namespace QvMeasSrv {
namespace {

using kpwtest::Bytes;
using kpwtest::FakeRouter;
using namespace std::chrono_literals;

// Captures what the ports log through the runtime hooks.
class LogCapture {
  public:
    LogCapture() {
        active_ = this;
        RuntimeHooks hooks = GetRuntimeHooks();
        hooks.logResult = [](const Result& result) {
            std::lock_guard lk(active_->m);
            active_->lines.push_back(result.ToString());
        };
        previous_ = SetRuntimeHooks(hooks);
    }
    ~LogCapture() {
        SetRuntimeHooks(previous_);
        active_ = nullptr;
    }
    size_t Count(const std::string& part) {
        std::lock_guard lk(m);
        size_t n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;

  private:
    static inline LogCapture* active_ = nullptr;
    RuntimeHooks previous_;
};

// A queue whose immediate send follows a script.
class ScriptedQueue : public Detail::VrlPortQueue {
  public:
    ScriptedQueue() { (void)SetLimit(80); }
    Result SendNow(VrlCmd* cmd) override {
        sentIds.push_back(cmd->header.invokeId);
        return accept ? Result() : Result::FromCode(18);
    }
    bool accept = false;
    std::vector<uint32_t> sentIds;
};

Bytes Command(uint16_t flags, uint32_t invokeId, uint16_t cmdId = 2) {
    Bytes b(32 + 4, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(b.data());
    cmd->header.cmdId = cmdId;
    cmd->header.stateFlags = flags;
    cmd->header.dataLength = 4;
    cmd->header.invokeId = invokeId;
    return b;
}

VrlCmd* AsCmd(Bytes& b) { return reinterpret_cast<VrlCmd*>(b.data()); }

TEST(VrlPortQueueTest, AnswersThatCannotGoOutWaitForTheNextSend) {
    LogCapture log;
    ScriptedQueue q;
    EXPECT_EQ(q.SendOrQueue(nullptr).Code(), 0x70Bu);
    for (uint32_t i = 1; i <= 80; ++i) {
        Bytes response = Command(5, i);
        Result r = q.SendOrQueue(AsCmd(response));
        EXPECT_EQ(r.Code(), 18u);
        EXPECT_NE(r.Message().find("Failed to send vrl command."), std::string::npos);
    }
    Bytes extra = Command(5, 81);
    Result full = q.SendOrQueue(AsCmd(extra));
    EXPECT_EQ(full.Code(), 0x734u);
    EXPECT_EQ(full.Message(), "Vrl command cannot be queued.");
    EXPECT_EQ(q.QueuedCount(), 80u);

    q.accept = true;
    q.sentIds.clear();
    Bytes fresh = Command(5, 100);
    QV_EXPECT_OK(q.SendOrQueue(AsCmd(fresh)));
    ASSERT_EQ(q.sentIds.size(), 81u);
    EXPECT_EQ(q.sentIds[0], 100u);  // the new command goes first
    for (uint32_t i = 1; i <= 80; ++i)
        EXPECT_EQ(q.sentIds[i], i);
    EXPECT_EQ(q.QueuedCount(), 0u);
}

TEST(VrlPortQueueTest, RequestsAreNeverQueued) {
    ScriptedQueue q;
    Bytes request = Command(4, 7);
    Result r = q.SendOrQueue(AsCmd(request));
    EXPECT_EQ(r.Code(), 18u);
    EXPECT_EQ(q.QueuedCount(), 0u);
    // Device notifications and router commands nobody waits for are queued.
    Bytes notification = Command(4, 0, 8);
    Bytes router = Command(0, 0, 77);
    (void)q.SendOrQueue(AsCmd(notification));
    (void)q.SendOrQueue(AsCmd(router));
    EXPECT_EQ(q.QueuedCount(), 2u);
}

TEST(VrlPortQueueTest, AFailedRetryIsLoggedAndDropped) {
    LogCapture log;
    ScriptedQueue q;
    Bytes response = Command(5, 1);
    (void)q.SendOrQueue(AsCmd(response));
    QV_EXPECT_OK(q.SendQueued());
    EXPECT_EQ(q.QueuedCount(), 0u);
    EXPECT_EQ(log.Count("Failed to send queued vrl command."), 1u);
}

class R3PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QvVrl::RouterLinkTesting::Reset();
        ASSERT_EQ(QvVrl::VrlRouterClient::Instance().SetRouterSocketPath(router.Path().c_str()), 0u);
        // The system service: read state, device info and a read of 16 bytes.
        router.Serve(10000, [this](const Bytes& req) {
            if ((req[18] & 1) != 0)
                return;
            uint16_t cmd = kpwtest::Get16(req.data() + 16);
            if (cmd == 4) {
                router.Send(kpwtest::Turned(req, {0, 0, 0, 0, 5, 0, 0, 0}));
            } else if (cmd == 1) {
                Bytes info = {0, 0, 0, 0, 3, 1, 0xB8, 0x0F};
                const char name[16] = "QvSystem";
                info.insert(info.end(), name, name + 16);
                router.Send(kpwtest::Turned(req, info));
            } else if (cmd == 2) {
                Bytes data = {0, 0, 0, 0, 16, 0, 0, 0};
                for (int i = 0; i < 16; ++i)
                    data.push_back(static_cast<uint8_t>(0xA0 + i));
                router.Send(kpwtest::Turned(req, data));
            }
        });
    }
    void TearDown() override { QvVrl::RouterLinkTesting::Reset(); }
    FakeRouter router;
};

TEST_F(R3PortTest, ClientReadsStateDeviceInfoAndData) {
    auto port = std::make_shared<VrlPortR3>();
    EXPECT_EQ(port->GetName(), "");
    EXPECT_FALSE(port->IsConnected());
    auto client = std::make_shared<QvKpw::Client>(port);
    ASSERT_EQ(client->Connect(), 0u);
    EXPECT_TRUE(port->IsConnected());
    EXPECT_TRUE(port->IsRunning());
    EXPECT_EQ(port->GetName(), "172.16.17.18.1.1");
    EXPECT_EQ(port->GetPort(), 32768);
    EXPECT_STREQ(port->GetType(), "Vrl");

    const QvVrl::VrlAddr system{port->GetAddress().netId, 10000};
    auto state = client->CreateReadStateRequest(system);
    state.timeoutMs = 10000;
    ASSERT_EQ(client->Send(state), 0u);
    uint8_t states[4] = {};
    uint32_t len = sizeof(states);
    state.GetResponse(states, &len, true);
    EXPECT_EQ(states[0], 5);

    auto info = client->CreateReadDeviceInfoRequest(system);
    info.timeoutMs = 10000;
    ASSERT_EQ(client->Send(info), 0u);
    uint8_t device[20] = {};
    len = sizeof(device);
    info.GetResponse(device, &len, true);
    EXPECT_EQ(device[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(device + 4)), "QvSystem");

    auto read = client->CreateReadRequest(system, 0x01010004, 1, 16);
    read.timeoutMs = 10000;
    ASSERT_EQ(client->Send(read), 0u);
    uint8_t id[16] = {};
    len = sizeof(id);
    read.GetResponse(id, &len, true);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(id[15], 0xAF);

    EXPECT_EQ(port->Disconnect(0), 0u);
    EXPECT_FALSE(port->IsConnected());
}

TEST_F(R3PortTest, CommandsWithoutReceiverAreDropped) {
    auto port = std::make_shared<VrlPortR3>();
    ASSERT_EQ(port->Connect(0), 0u);
    // A KPW request from outside with nobody to take it: no answer, no crash.
    router.Send(kpwtest::MakeCmd(port->GetAddress().netId.b, port->GetPort(), router.NetId(), 10000, 4, 4, {}, 3));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(router.Unrouted().empty());
    EXPECT_EQ(port->Disconnect(0), 0u);
}

}  // namespace
}  // namespace QvMeasSrv
