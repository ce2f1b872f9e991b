#include "measlib/kpw/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "measlib/foundation/result.h"

namespace QvKpw {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const VrlNetId kOwn{{172, 16, 17, 18, 1, 1}};
const VrlAddr kTarget{{{172, 16, 17, 18, 1, 1}}, 10000};

// A port that records what the client sends and lets the test answer.
class FakePort : public IPort {
  public:
    bool IsRunning() override { return true; }
    bool IsConnected() override { return connected; }
    VrlAddr GetAddress() override { return VrlAddr{kOwn, 32768}; }
    uint16_t GetPort() override { return 32768; }
    const char* GetType() override { return "Vrl"; }
    std::string GetName() override { return "fake"; }
    uint32_t Connect(uint32_t) override {
        connected = true;
        return 0;
    }
    uint32_t Disconnect(uint32_t) override {
        connected = false;
        disconnects++;
        return 0;
    }
    uint32_t Send(VrlCmd* cmd) override {
        auto* p = reinterpret_cast<uint8_t*>(cmd);
        sent.emplace_back(p, p + cmd->TotalSize());
        return sendResult;
    }
    uint32_t SetReceiver(std::weak_ptr<IRecv> r) override {
        receiver = r;
        receiverSets++;
        return 0;
    }

    bool connected = false;
    int disconnects = 0;
    int receiverSets = 0;
    uint32_t sendResult = 0;
    std::vector<Bytes> sent;
    std::weak_ptr<IRecv> receiver;
};

// The answer to a sent request: turned round, response flag, the body.
Bytes Answer(const Bytes& request, const Bytes& body, uint32_t error = 0) {
    Bytes r(32 + body.size());
    std::memcpy(r.data(), request.data() + 8, 8);
    std::memcpy(r.data() + 8, request.data(), 8);
    std::memcpy(r.data() + 16, request.data() + 16, 2);
    r[18] = 5;
    uint32_t len = static_cast<uint32_t>(body.size());
    std::memcpy(r.data() + 20, &len, 4);
    std::memcpy(r.data() + 24, &error, 4);
    std::memcpy(r.data() + 28, request.data() + 28, 4);
    if (!body.empty())
        std::memcpy(r.data() + 32, body.data(), body.size());
    return r;
}

uint32_t InvokeId(const Bytes& cmd) {
    uint32_t v;
    std::memcpy(&v, cmd.data() + 28, 4);
    return v;
}

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = std::make_shared<FakePort>();
        client = std::make_shared<Client>(port);
        ASSERT_EQ(client->Connect(), 0u);
    }
    uint32_t Deliver(Bytes cmd) { return client->Receive(reinterpret_cast<VrlCmd*>(cmd.data())); }

    std::shared_ptr<FakePort> port;
    std::shared_ptr<Client> client;
};

TEST_F(ClientTest, BuildsTheRequestsOfTheTables) {
    auto state = client->CreateReadStateRequest(kTarget);
    auto read = client->CreateReadRequest(kTarget, 0x01010004, 1, 16);
    auto info = client->CreateReadDeviceInfoRequest(kTarget);
    ASSERT_EQ(client->Send(state), 0u);
    ASSERT_EQ(client->Send(read), 0u);
    ASSERT_EQ(client->Send(info), 0u);
    ASSERT_EQ(port->sent.size(), 3u);
    const Bytes& s = port->sent[0];
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(std::memcmp(s.data(), &kTarget, 8), 0);
    EXPECT_EQ(std::memcmp(s.data() + 8, kOwn.b, 6), 0);
    EXPECT_EQ(s[14] | (s[15] << 8), 32768);
    EXPECT_EQ(s[16], 4);
    EXPECT_EQ(s[18], 4);  // KPW request
    EXPECT_EQ(s[20], 4);  // data length
    EXPECT_EQ(InvokeId(s), 1u);
    const Bytes& r = port->sent[1];
    ASSERT_EQ(r.size(), 44u);
    EXPECT_EQ(r[16], 2);
    const uint8_t body[] = {0x04, 0x00, 0x01, 0x01, 1, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.data() + 32, body, 12), 0);
    EXPECT_EQ(InvokeId(r), 2u);
    EXPECT_EQ(port->sent[2][16], 1);
    EXPECT_EQ(InvokeId(port->sent[2]), 3u);
}

TEST_F(ClientTest, InvokeIdsWrapAndSkipPendingOnes) {
    client->SetInvokeCounterForTesting(0x7FFFFFFD);
    auto a = client->CreateReadStateRequest(kTarget);
    auto b = client->CreateReadStateRequest(kTarget);
    ASSERT_EQ(client->Send(a), 0u);  // 0x7FFFFFFE
    ASSERT_EQ(client->Send(b), 0u);  // wraps to 1
    EXPECT_EQ(InvokeId(port->sent[0]), 0x7FFFFFFEu);
    EXPECT_EQ(InvokeId(port->sent[1]), 1u);
    client->SetInvokeCounterForTesting(0);  // id 1 is still pending: skipped
    auto c = client->CreateReadStateRequest(kTarget);
    ASSERT_EQ(client->Send(c), 0u);
    EXPECT_EQ(InvokeId(port->sent[2]), 2u);
}

TEST_F(ClientTest, ReadStateRoundTrip) {
    auto req = client->CreateReadStateRequest(kTarget);
    req.timeoutMs = 10000;
    ASSERT_EQ(client->Send(req), 0u);
    std::thread answer([&] {
        std::this_thread::sleep_for(20ms);
        Deliver(Answer(port->sent[0], {0, 0, 0, 0, 5, 0, 7, 0}));
    });
    uint8_t out[4] = {};
    uint32_t len = sizeof(out);
    EXPECT_NO_THROW(req.GetResponse(out, &len, true));
    answer.join();
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[2], 7);
}

TEST_F(ClientTest, ForgedAnswersAreIgnored) {
    auto req = client->CreateReadStateRequest(kTarget);
    req.timeoutMs = 0;
    ASSERT_EQ(client->Send(req), 0u);
    const Bytes& sent = port->sent[0];
    Bytes body = {0, 0, 0, 0, 6, 0, 0, 0};

    Bytes noResponseFlag = Answer(sent, body);
    noResponseFlag[18] = 4;
    Bytes otherCommand = Answer(sent, body);
    otherCommand[16] = 2;
    Bytes otherSource = Answer(sent, body);
    otherSource[8] = 10;  // net id 10.16.17.18.1.1
    Bytes otherPort = Answer(sent, body);
    otherPort[14] = 0x11;
    for (Bytes* forged : {&noResponseFlag, &otherCommand, &otherSource, &otherPort}) {
        EXPECT_EQ(Deliver(*forged), 0u);
    }
    uint32_t len = 4;
    uint8_t out[4];
    req.GetResponse(out, &len, false);
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, req.timeoutMs), 0x719u);

    // The real answer still completes the request.
    EXPECT_EQ(Deliver(Answer(sent, body)), 0u);
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, req.timeoutMs), 0u);
    len = 4;
    req.GetResponse(out, &len, true);
    EXPECT_EQ(out[0], 6);
    // A second copy finds nothing.
    EXPECT_EQ(Deliver(Answer(sent, body)), 0u);
}

TEST_F(ClientTest, LoopbackTargetIsAnsweredFromTheOwnNetId) {
    const VrlAddr loopback{{{127, 0, 0, 1, 1, 1}}, 10000};
    auto req = client->CreateReadStateRequest(loopback);
    ASSERT_EQ(client->Send(req), 0u);
    Bytes answer = Answer(port->sent[0], {0, 0, 0, 0, 5, 0, 0, 0});
    std::memcpy(answer.data() + 8, kOwn.b, 6);  // the router answers with the real net id
    Deliver(answer);
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, 0), 0u);
}

TEST_F(ClientTest, ResendDropsTheFirstRegistration) {
    auto req = client->CreateReadStateRequest(kTarget);
    ASSERT_EQ(client->Send(req), 0u);
    Bytes first = port->sent[0];
    ASSERT_EQ(client->Send(req), 0u);
    EXPECT_NE(InvokeId(port->sent[1]), InvokeId(first));
    Deliver(Answer(first, {0, 0, 0, 0, 5, 0, 0, 0}));  // late answer to the first send
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, 0), 0x719u);
    Deliver(Answer(port->sent[1], {0, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, 0), 0u);
}

TEST_F(ClientTest, FailedSendLeavesNothingPending) {
    port->sendResult = 18;
    auto req = client->CreateReadStateRequest(kTarget);
    EXPECT_EQ(client->Send(req), 18u);
    EXPECT_EQ(req.Cmd()->header.invokeId, 0u);
    Bytes answer = Answer(port->sent[0], {0, 0, 0, 0, 5, 0, 0, 0});
    std::memcpy(answer.data() + 28, "\x01\0\0\0", 4);
    Deliver(answer);
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, 0), 0x719u);

    // A command whose source is not the port's own address is refused.
    port->sendResult = 0;
    auto other = client->CreateReadStateRequest(kTarget);
    other.Cmd()->header.sourceNetId.b[0] = 1;
    EXPECT_EQ(client->Send(other), 0x741u);
}

TEST_F(ClientTest, ReadResponses) {
    auto req = client->CreateReadRequest(kTarget, 0x4020, 0, 8);
    ASSERT_EQ(client->Send(req), 0u);
    // Only 3 bytes come back: the shorter size is reported.
    Deliver(Answer(port->sent[0], {0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    uint8_t out[8] = {};
    uint32_t len = sizeof(out);
    req.GetResponse(out, &len, true);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);

    // An error in the body gives no data and throws with its text.
    ASSERT_EQ(client->Send(req), 0u);
    Deliver(Answer(port->sent[1], {0x10, 0x07, 0, 0, 0, 0, 0, 0}));
    len = sizeof(out);
    req.GetResponse(out, &len, false);
    EXPECT_EQ(len, 0u);
    try {
        req.GetResponse(out, &len, true);
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), 0x710u);
        EXPECT_STREQ(e.what(), "Unspecified error");  // a bare code has no table text
        EXPECT_EQ(QvMeasSrv::Result::FromKpwError(e).Code(), 0x710u);
    }

    // A header error overrides the body.
    ASSERT_EQ(client->Send(req), 0u);
    Deliver(Answer(port->sent[2], {}, 0x745));
    len = sizeof(out);
    req.GetResponse(out, &len, false);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(req.state->error, 0x745);
}

TEST_F(ClientTest, ShortAnswersAreRefusedWithoutReadingPastThem) {
    auto state = client->CreateReadStateRequest(kTarget);
    ASSERT_EQ(client->Send(state), 0u);
    Deliver(Answer(port->sent[0], {0, 0, 0, 0, 5}));
    EXPECT_EQ(state.state->error, 0x754);
    auto info = client->CreateReadDeviceInfoRequest(kTarget);
    ASSERT_EQ(client->Send(info), 0u);
    Deliver(Answer(port->sent[1], Bytes(23, 0)));
    EXPECT_EQ(info.state->error, 0x754);
    auto empty = client->CreateReadStateRequest(kTarget);
    ASSERT_EQ(client->Send(empty), 0u);
    Deliver(Answer(port->sent[2], {}));
    EXPECT_EQ(empty.state->error, 0x754);
}

TEST_F(ClientTest, TimeOutRunsFromTheSend) {
    auto req = client->CreateReadStateRequest(kTarget);
    req.timeoutMs = 50;
    ASSERT_EQ(client->Send(req), 0u);
    std::this_thread::sleep_for(80ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detail::WaitForKpwResponse(*req.state, req.timeoutMs), 0x719u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // no second wait
    // Within the same tick as the send a response still counts.
    detail::SharedState s;
    s.Reset();
    s.SetResponse(0, nullptr, 0);
    EXPECT_TRUE(s.HasResponse());
}

TEST_F(ClientTest, DeviceNotificationsReachTheirCallbacks) {
    const VrlAddr server{{{172, 16, 17, 18, 1, 1}}, 851};
    std::vector<std::string> seen;
    client->RegisterNotification(7, server, [&](const uint8_t* stamp, const uint8_t* sample) {
        uint32_t size;
        std::memcpy(&size, sample + 4, 4);
        seen.push_back(std::to_string(stamp[0]) + ":" + std::string(reinterpret_cast<const char*>(sample + 8), size));
    });
    client->RegisterNotification(9, server, [&](const uint8_t*, const uint8_t*) { throw 1; });
    // Two stamps: (t=1: handle 9 "x", handle 7 "ab"), (t=2: handle 7 "c", handle 5 "zz").
    Bytes stream = {2, 0, 0,   0, 1, 0, 0, 0, 0, 0, 0, 0,   2,   0, 0, 0, 9, 0, 0, 0, 1,   0,
                    0, 0, 'x', 7, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 2, 0, 0, 0, 0, 0, 0, 0,   2,
                    0, 0, 0,   7, 0, 0, 0, 1, 0, 0, 0, 'c', 5,   0, 0, 0, 2, 0, 0, 0, 'z', 'z'};
    Bytes data(4);
    uint32_t n = static_cast<uint32_t>(stream.size());
    std::memcpy(data.data(), &n, 4);
    data.insert(data.end(), stream.begin(), stream.end());
    Bytes cmd(32 + data.size(), 0);
    std::memcpy(cmd.data(), &kOwn, 6);
    std::memcpy(cmd.data() + 8, &server, 8);
    cmd[16] = 8;
    cmd[18] = 4;
    uint32_t len = static_cast<uint32_t>(data.size());
    std::memcpy(cmd.data() + 20, &len, 4);
    std::memcpy(cmd.data() + 32, data.data(), data.size());
    EXPECT_EQ(Deliver(cmd), 0u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1:ab");
    EXPECT_EQ(seen[1], "2:c");

    // Truncated: the walk stops inside the buffer.
    Bytes truncated = cmd;
    uint32_t shorter = len - 16;  // the last sample and part of the one before
    std::memcpy(truncated.data() + 20, &shorter, 4);
    truncated.resize(32 + shorter);
    seen.clear();
    EXPECT_EQ(Deliver(truncated), 0u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ClientLifeTest, DestructionDisconnectsAndDetaches) {
    auto port = std::make_shared<FakePort>();
    {
        auto client = std::make_shared<Client>(port);
        ASSERT_EQ(client->Connect(), 0u);
        EXPECT_TRUE(port->connected);
        EXPECT_EQ(client->Connect(), 0u);  // already connected: nothing else happens
        EXPECT_EQ(port->receiverSets, 1);
    }
    EXPECT_FALSE(port->connected);
    EXPECT_EQ(port->disconnects, 1);
    EXPECT_EQ(port->receiverSets, 2);
    EXPECT_TRUE(port->receiver.expired());

    Client unowned(nullptr);
    EXPECT_EQ(unowned.Connect(), 0x740u);
    Client notShared(port);
    EXPECT_THROW(notShared.CreateReadStateRequest(kTarget), std::bad_weak_ptr);
}

TEST(ClientErrorTest, TextsOfTheHresultForm) {
    EXPECT_STREQ(ErrorText(0x98110719u), "Device has a timeout");
    EXPECT_STREQ(ErrorText(0x9811072Cu), "Exception in device specific code");
    EXPECT_STREQ(ErrorText(0x98110725u), "Unspecified error");
    EXPECT_STREQ(ErrorText(0x719u), "Unspecified error");
    EXPECT_STREQ(MakeError(0x98110710u).what(), "Symbol not found");
}

}  // namespace
}  // namespace QvKpw
