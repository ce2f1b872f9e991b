// Router link and router ports against a scripted router.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_router.h"
#include "measlib/kpw/router_link.h"
#include "measlib/kpw/router_port.h"
#include "router_link_internal.h"

namespace QvVrl {
namespace {

using kpwtest::Bytes;
using kpwtest::FakeRouter;
using namespace std::chrono_literals;

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RouterLinkTesting::Reset();
        ASSERT_EQ(VrlRouterClient::Instance().SetRouterSocketPath(router.Path().c_str()), 0u);
    }
    void TearDown() override {
        gRouterRegisterTimeoutMs = 20000;
        RouterLinkTesting::Reset();
    }
    FakeRouter router;
};

// A router port that records the commands it receives.
class RecordingPort : public CVrlR3Port {
  public:
    explicit RecordingPort(uint16_t port = 0) : CVrlR3Port(port, false, "Rec", 0) {}
    ~RecordingPort() override {
        Close();
        StopReceiveThread();
    }
    void OnReceive(VrlCmd* cmd) override {
        std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(cmd), reinterpret_cast<uint8_t*>(cmd) + cmd->TotalSize());
        CVrlR3Port::OnReceive(cmd);  // first, so a waiter sees what the command changed
        {
            std::lock_guard lk(m);
            received.push_back(std::move(copy));
        }
        cv.notify_all();
    }
    bool WaitReceived(size_t n) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return received.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> received;
};

TEST_F(RouterTest, AddressTexts) {
    VrlRouterClient& c = VrlRouterClient::Instance();
    uint16_t vrl = 0;
    EXPECT_EQ(c.ParseRouterAddress("ux:/tmp/r.sock:851", &vrl), 0u);
    EXPECT_EQ(vrl, 851);
    EXPECT_EQ(c.CurrentSettings().socketPath, "/tmp/r.sock");
    EXPECT_EQ(c.ParseRouterAddress("10.1.2.3:48898:851", &vrl), 0u);
    EXPECT_EQ(c.CurrentSettings().socketPath, "");
    EXPECT_EQ(c.CurrentSettings().tcpPort, htons(48898));
    EXPECT_EQ(c.ParseRouterAddress("10.1.2.3:0:851", &vrl), 0x70Bu);
    EXPECT_EQ(c.ParseRouterAddress("851", &vrl), 0x701u);
    EXPECT_EQ(c.ParseRouterAddress(":1:2", &vrl), 0x701u);
    EXPECT_EQ(c.ParseRouterAddress("ux:/a:0", &vrl), 0x70Bu);
    EXPECT_EQ(c.ParseRouterAddress("host:1:2", &vrl), 0x70Bu);
    EXPECT_EQ(c.ParseRouterAddress(nullptr, &vrl), 0x70Bu);
    EXPECT_EQ(c.SetRouterAddress(2, "1.2.3.4", 0), 0x70Bu);
    EXPECT_EQ(c.SetRouterAddress(10, "1.2.3.4", 1), 0x70Bu);
}

TEST_F(RouterTest, SecondHandleTakesOverTheFirstConnection) {
    VrlRouterClient& c = VrlRouterClient::Instance();
    EXPECT_TRUE(c.UseRouterLink());
    VrlNetId id{};
    ASSERT_TRUE(c.GetLocalNetIdFromRouter(&id));
    EXPECT_EQ(std::memcmp(id.b, router.NetId(), 6), 0);

    VrlPortRegistration second{};
    InitRegistrationDefault(second);
    second.port = 40000;
    second.portFlags |= kPortFlagSecondHandle;
    uint8_t answer[4] = {};
    CVrlTcpClientSocket* conn = nullptr;
    EXPECT_EQ(c.ConnectPort(second, answer, &conn), 0x9811070Cu);

    VrlPortRegistration first{};
    InitRegistrationDefault(first);
    ASSERT_EQ(c.ConnectPort(first, answer, &conn), 0u);
    ASSERT_NE(conn, nullptr);
    uint16_t assigned = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
    EXPECT_EQ(assigned, 32768);
    second.port = assigned;
    CVrlTcpClientSocket* handedOver = nullptr;
    ASSERT_EQ(c.ConnectPort(second, answer, &handedOver), 0u);
    EXPECT_EQ(handedOver, conn);
    EXPECT_EQ(c.ConnectPort(second, answer, &handedOver), 0x9811070Cu);  // only once
    conn->Stop();
    conn->Release();
    handedOver->Release();
}

// A frame leaves from the registered port whatever source its header
// claims.
TEST_F(RouterTest, FramesLeaveFromTheRegisteredPort) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> seen;
    router.Serve(10000, [&](const Bytes& frame) {
        std::lock_guard lk(m);
        seen.push_back(frame);
        cv.notify_all();
    });
    VrlPortRegistration reg{};
    InitRegistrationDefault(reg);
    uint8_t answer[4] = {};
    CVrlTcpClientSocket* conn = nullptr;
    ASSERT_EQ(VrlRouterClient::Instance().ConnectPort(reg, answer, &conn), 0u);
    const VrlAddr own = conn->AssignedAddress();
    ASSERT_NE(own.port, 0);
    const uint8_t otherSystem[6] = {10, 0, 0, 2, 1, 1};
    const Bytes forged[] = {
        kpwtest::MakeCmd(router.NetId(), 10000, router.NetId(), 851, 4, kVrlFlagKpw, {}, 1),
        kpwtest::MakeCmd(router.NetId(), 10000, otherSystem, own.port, 4, kVrlFlagKpw, {1, 2}, 2),
    };
    for (const Bytes& frame : forged)
        ASSERT_EQ(
            conn->EnqueueFrame(reinterpret_cast<const VrlCmd*>(frame.data()), static_cast<uint32_t>(frame.size())), 0u);
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return seen.size() >= 2; }));
        for (const Bytes& frame : seen) {
            EXPECT_EQ(std::memcmp(frame.data() + 8, own.netId.b, 6), 0);
            EXPECT_EQ(kpwtest::Get16(frame.data() + 14), own.port);
        }
    }
    conn->Stop();
    conn->Release();
}

TEST_F(RouterTest, SyncRequestMatchesOnlyTheRealAnswer) {
    // Port 10000 answers read state; before the real answer it sends forged
    // ones: no response flag, another command, another source.
    router.Serve(10000, [&](const Bytes& req) {
        if ((req[18] & 1) != 0 || kpwtest::Get32(req.data() + 24) != 0)
            return;  // answers only requests
        Bytes body = {0, 0, 0, 0, 5, 0, 0, 0};
        Bytes forged = kpwtest::Turned(req, body);
        forged[18] &= 0xFE;  // not a response
        router.Send(forged);
        Bytes otherCmd = kpwtest::Turned(req, body);
        otherCmd[16] = 2;
        router.Send(otherCmd);
        Bytes otherSource = kpwtest::Turned(req, body);
        otherSource[14] = 0x11;  // source port 0x2711
        router.Send(otherSource);
        router.Send(kpwtest::Turned(req, body));
    });
    CVrlSyncPort port(0, false, "Sync");
    ASSERT_EQ(port.Open(0, 4096, 80), 1u);
    EXPECT_EQ(port.GetPort(), 32768);
    EXPECT_EQ(std::memcmp(port.GetNetId().b, router.NetId(), 6), 0);

    std::vector<uint8_t> raw(32 + 64, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    port.FillHeader(&cmd->header, 4, 0, port.GetNetId(), 10000, 0, 0, kVrlFlagKpw);
    ASSERT_EQ(port.SyncRequest(cmd, 10000, static_cast<uint32_t>(raw.size())), 0u);
    EXPECT_EQ(cmd->header.stateFlags & kVrlFlagResponse, kVrlFlagResponse);
    EXPECT_EQ(cmd->header.cmdId, 4);
    EXPECT_EQ(cmd->header.sourcePort, 10000);
    ASSERT_EQ(cmd->header.dataLength, 8u);
    EXPECT_EQ(cmd->Data()[4], 5);
}

TEST_F(RouterTest, SyncRequestTimesOutAndLateAnswersGoToTheHandler) {
    std::mutex m;
    Bytes pending;
    router.Serve(10000, [&](const Bytes& req) {
        std::lock_guard lk(m);
        pending = req;
    });
    CVrlSyncPort port(0, false, "Sync");
    ASSERT_EQ(port.Open(0, 4096, 80), 1u);
    std::vector<uint8_t> raw(32 + 8, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    port.FillHeader(&cmd->header, 4, 0, port.GetNetId(), 10000, 0, 0, kVrlFlagKpw);
    EXPECT_EQ(port.SyncRequest(cmd, 100, static_cast<uint32_t>(raw.size())), 21u);
    Bytes req;
    {
        std::lock_guard lk(m);
        req = pending;
    }
    ASSERT_FALSE(req.empty());
    // The late answer finds no request; the port answers it with error 11,
    // which goes back to port 10000.
    int before = 0;
    router.Serve(10000, [&](const Bytes& frame) {
        std::lock_guard lk(m);
        if (kpwtest::Get32(frame.data() + 24) == 11)
            ++before;
    });
    router.Send(kpwtest::Turned(req, {0, 0, 0, 0, 5, 0, 0, 0}));
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lk(m);
            if (before == 1)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lk(m);
    EXPECT_EQ(before, 1);
}

TEST_F(RouterTest, SystemStateAndPortRemoval) {
    RecordingPort port;
    ASSERT_EQ(port.Open(0, 4096, 80), 1u);
    EXPECT_EQ(port.IsSystemRunning(), 1u);
    ASSERT_EQ(port.Open(0, 4096, 80), 0u);
    EXPECT_EQ(port.GetLastError(), VrlError::kAlreadyOpen);

    std::vector<uint8_t> raw(32, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    port.FillHeader(&cmd->header, 77, 0, port.GetNetId(), 20000, 0, 0, 0);

    ASSERT_TRUE(router.SendState(port.GetPort(), 0));
    ASSERT_TRUE(port.WaitReceived(1));
    EXPECT_EQ(port.IsSystemRunning(), 0u);
    EXPECT_FALSE(port.SendCmd(cmd));
    EXPECT_EQ(port.GetLastError(), VrlError::kPortDisabled);

    ASSERT_TRUE(router.SendState(port.GetPort(), 1));
    ASSERT_TRUE(port.WaitReceived(2));
    EXPECT_EQ(port.IsSystemRunning(), 1u);
    EXPECT_TRUE(port.SendCmd(cmd));
    EXPECT_TRUE(router.WaitUnrouted(1));

    router.DropPort(port.GetPort());
    ASSERT_TRUE(port.WaitReceived(3));
    {
        std::lock_guard lk(port.m);
        const auto* last = reinterpret_cast<const VrlCmd*>(port.received[2].data());
        EXPECT_EQ(last->header.cmdId, 4);
        EXPECT_EQ(last->header.stateFlags, kVrlFlagSystem);
    }
    for (int i = 0; i < 2000 && port.IsOpen(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(port.IsOpen(), 0u);
    EXPECT_FALSE(port.SendCmd(cmd));
    EXPECT_EQ(port.GetLastError(), VrlError::kNotConnected);
    EXPECT_FALSE(port.Close());
}

TEST_F(RouterTest, LargeCommandEnlargesTheReceiveBuffer) {
    RecordingPort port;
    ASSERT_EQ(port.Open(0, 4096, 80), 1u);
    Bytes big = kpwtest::MakeCmd(port.GetNetId().b, port.GetPort(), router.NetId(), 851, 2, 5, Bytes(8000, 0x42), 7);
    Bytes small = kpwtest::MakeCmd(port.GetNetId().b, port.GetPort(), router.NetId(), 851, 2, 5, Bytes(4, 1), 8);
    ASSERT_TRUE(router.Send(big));
    ASSERT_TRUE(router.Send(small));
    ASSERT_TRUE(port.WaitReceived(2));
    std::lock_guard lk(port.m);
    EXPECT_EQ(port.received[0], big);
    EXPECT_EQ(port.received[1], small);
}

TEST_F(RouterTest, UnansweredRegistrationFails) {
    gRouterRegisterTimeoutMs = 300;
    router.SetAnswerConnect(false);
    RecordingPort port;
    EXPECT_EQ(port.Open(0, 4096, 80), 0u);
    EXPECT_EQ(port.GetLastError(), VrlError::kNotConnected);
    EXPECT_EQ(port.IsOpen(), 0u);
}

TEST_F(RouterTest, FixedPortInUseIsRefused) {
    RecordingPort a(851);
    ASSERT_EQ(a.Open(851, 4096, 80), 1u);
    EXPECT_EQ(a.GetPort(), 851);
    RecordingPort b(851);
    EXPECT_EQ(b.Open(851, 4096, 80), 0u);
    EXPECT_EQ(b.GetLastError(), VrlError::kNotConnected);
}

}  // namespace
}  // namespace QvVrl
