// The router link and the KPW endpoint against a scripted router.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_router.h"
#include "runtime/link/kpw_endpoint.h"
#include "runtime/link/router_link.h"
#include "runtime/proto/errors.h"

using namespace qvrt;
using namespace qvrt::link;
using namespace std::chrono_literals;
using proto::Bytes;
using proto::RouterCommand;

namespace {

const proto::NetId kNetId{{172, 16, 17, 18, 1, 1}};

// Collects what the link delivers.
struct Recorder : RouterLink::Handler {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> frames;
  std::vector<std::uint32_t> states;
  bool closed = false;

  void OnFrame(Bytes&& cmd) override {
    std::lock_guard<std::mutex> l(mu);
    frames.push_back(std::move(cmd));
    cv.notify_all();
  }
  void OnStateChange(std::uint32_t s) override {
    std::lock_guard<std::mutex> l(mu);
    states.push_back(s);
    cv.notify_all();
  }
  void OnClosed() override {
    std::lock_guard<std::mutex> l(mu);
    closed = true;
    cv.notify_all();
  }
  template <typename P>
  bool WaitFor(P pred) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 10s, pred);
  }
};

Bytes VrlCmd(std::uint16_t command, std::uint16_t flags, std::uint32_t invokeId, const Bytes& data,
             std::uint32_t error = 0) {
  proto::VrlHeader h;
  h.target = {kNetId, 32768};
  h.source = {kNetId, 851};
  h.command = command;
  h.flags = flags;
  h.invokeId = invokeId;
  h.error = error;
  return proto::BuildVrlCommand(h, data);
}

TEST(RouterAddressTest, ParsesUnixAndLoopbackTcp) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"unix:/tmp/r.sock", true}, {"127.0.0.1:48898", true}, {"127.1.2.3:1", true},
               {"unix:", false},           {"10.1.2.3:48898", false}, {"127.0.0.1:0", false},
               {"127.0.0.1:65536", false}, {"127.0.0.1:", false},     {"851", false},
               {"localhost:48898", false}, {"127.0.0.1:12a", false}};
  for (const auto& c : cases) {
    std::string why;
    auto a = ParseRouterAddress(c.text, &why);
    EXPECT_EQ(a.has_value(), c.ok) << c.text;
    if (a) {
      EXPECT_EQ(a->ToString(), c.text);
    } else {
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
    }
  }
}

TEST(RouterLinkTest, RegistersAndCarriesFramesBothWays) {
  fake::FakeRouter router;
  Recorder rec;
  auto side = std::async(std::launch::async, [&] {
    EXPECT_TRUE(router.Accept());
    EXPECT_EQ(router.Register(kNetId, 32768), 0);
  });
  std::string why;
  auto link = RouterLink::Connect(router.address(), 0, &rec, 10s, &why);
  side.get();
  ASSERT_TRUE(link) << why;
  EXPECT_EQ(link->address(), (proto::VrlAddress{kNetId, 32768}));

  Bytes out = VrlCmd(2, proto::kFlagsRequest, 7, Bytes(12, 1));
  ASSERT_TRUE(link->Send(out));
  auto got = router.Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->command, 0);
  EXPECT_EQ(got->body, out);

  // A response split into three writes, then a state change and a frame in one write.
  Bytes in = proto::EncodeLinkVrlFrame(VrlCmd(2, proto::kFlagsResponse, 7, Bytes(12, 2)));
  router.Write(Bytes(in.begin(), in.begin() + 3));
  router.Write(Bytes(in.begin() + 3, in.begin() + 20));
  router.Write(Bytes(in.begin() + 20, in.end()));
  Bytes two = proto::EncodeLinkFrame(RouterCommand::kStateChange, Bytes{0, 0, 0, 0});
  Bytes more = proto::EncodeLinkVrlFrame(VrlCmd(8, proto::kFlagsRequest, 0, Bytes(4, 0)));
  two.insert(two.end(), more.begin(), more.end());
  router.Write(two);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.frames.size() == 2 && rec.states.size() == 1; }));
  EXPECT_EQ(rec.frames[0].size(), 44u);
  EXPECT_EQ(rec.states[0], 0u);
  link->Close();
  EXPECT_FALSE(rec.closed);  // an explicit close is not reported
}

TEST(RouterLinkTest, RegistrationWithoutAnswerTimesOut) {
  fake::FakeRouter router;
  Recorder rec;
  auto side = std::async(std::launch::async, [&] {
    EXPECT_TRUE(router.Accept());
    EXPECT_TRUE(router.Read());  // swallow the request, never answer
  });
  std::string why;
  auto link = RouterLink::Connect(router.address(), 851, &rec, 300ms, &why);
  side.get();
  EXPECT_FALSE(link);
  EXPECT_NE(why.find("did not answer"), std::string::npos) << why;
}

TEST(RouterLinkTest, NoRouterGivesAnError) {
  fake::TempDir dir;
  RouterAddress a;
  a.kind = RouterAddress::Kind::kUnix;
  a.path = dir.path() + "/absent.sock";
  Recorder rec;
  std::string why;
  EXPECT_FALSE(RouterLink::Connect(a, 0, &rec, 1s, &why));
  EXPECT_FALSE(why.empty());
}

TEST(RouterLinkTest, LinkEndsOnFramingErrorPortRemovalOrClose) {
  struct Case {
    const char* what;
    Bytes input;  // empty: the router drops the connection
  } cases[] = {
      {"net id answer of 8 bytes", proto::EncodeLinkFrame(RouterCommand::kGetNetId, Bytes(8, 0))},
      {"VRL frame with a wrong data length",
       [] {
         Bytes cmd = VrlCmd(2, proto::kFlagsResponse, 1, Bytes(12, 0));
         proto::PutU32(cmd.data() + 20, 13);
         return proto::EncodeLinkVrlFrame(cmd);
       }()},
      {"unknown router command", proto::EncodeLinkFrame(static_cast<RouterCommand>(0x1007), Bytes(4, 0))},
      {"port removed", proto::EncodeLinkFrame(RouterCommand::kStateChange, Bytes{2, 0, 0, 0})},
      {"router closes the socket", {}},
  };
  for (auto& c : cases) {
    fake::FakeRouter router;
    Recorder rec;
    auto side = std::async(std::launch::async, [&] {
      EXPECT_TRUE(router.Accept());
      router.Register(kNetId, 40000);
    });
    auto link = RouterLink::Connect(router.address(), 0, &rec, 10s);
    side.get();
    ASSERT_TRUE(link) << c.what;
    if (c.input.empty())
      router.Drop();
    else
      router.Write(c.input);
    EXPECT_TRUE(rec.WaitFor([&] { return rec.closed; })) << c.what;
    EXPECT_FALSE(link->IsUp()) << c.what;
    EXPECT_FALSE(link->Send(VrlCmd(2, 4, 1, Bytes(12, 0)))) << c.what;
    EXPECT_TRUE(rec.frames.empty()) << c.what;
  }
}

TEST(RouterLinkTest, NetIdQueryAndProbeUseTemporaryConnections) {
  fake::FakeRouter router;
  auto side = std::async(std::launch::async, [&] {
    EXPECT_TRUE(router.Accept());
    auto f = router.Read();
    EXPECT_TRUE(f && f->command == 0x1002 && f->body == Bytes(4, 0));
    router.Answer(RouterCommand::kIsRunning, Bytes{1, 0, 0, 0});  // an unrelated item first
    router.Answer(RouterCommand::kGetNetId, Bytes(kNetId.b.begin(), kNetId.b.end()));
    EXPECT_TRUE(router.Accept());
    f = router.Read();
    EXPECT_TRUE(f && f->command == 0x1003 && f->body.empty());
    router.Answer(RouterCommand::kIsRunning, Bytes{1, 0, 0, 0});
  });
  auto id = QueryRouterNetId(router.address());
  EXPECT_TRUE(ProbeRouter(router.address()));
  side.get();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, kNetId);
}

// --- KPW endpoint ----------------------------------------------------------

class KpwEndpointTest : public ::testing::Test {
 protected:
  void Open(KpwEndpoint::Callbacks cb = {}) {
    auto side = std::async(std::launch::async, [&] {
      EXPECT_TRUE(router_.Accept());
      router_.Register(kNetId, 32768);
    });
    std::string why;
    ep_ = KpwEndpoint::Open(router_.address(), 0, std::move(cb), &why);
    side.get();
    ASSERT_TRUE(ep_) << why;
  }
  // Reads the next VRL command the endpoint sent.
  std::optional<proto::VrlHeader> NextRequest(Bytes* cmd = nullptr) {
    auto f = router_.Read();
    if (!f || f->command != 0) return std::nullopt;
    if (cmd) *cmd = f->body;
    return proto::VrlHeader::Decode(f->body);
  }

  fake::FakeRouter router_;
  std::unique_ptr<KpwEndpoint> ep_;
  const proto::VrlAddress plc_{kNetId, 851};
};

TEST_F(KpwEndpointTest, CallMatchesTheResponseByInvokeId) {
  Open();
  auto answer = std::async(std::launch::async, [&] {
    auto h = NextRequest();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->target, plc_);
    EXPECT_EQ(h->flags, proto::kFlagsRequest);
    // A stray response with another id first, then the real one.
    proto::VrlHeader r = *h;
    r.TurnRound();
    r.invokeId = h->invokeId + 100;
    router_.Write(proto::EncodeLinkVrlFrame(proto::BuildVrlCommand(r, proto::kpw::EncodeReadResponse(0, Bytes{9}))));
    r.invokeId = h->invokeId;
    router_.Write(
        proto::EncodeLinkVrlFrame(proto::BuildVrlCommand(r, proto::kpw::EncodeReadResponse(0, Bytes{1, 2, 3, 4}))));
  });
  auto reply = ep_->Call(plc_, proto::kpw::kRead, proto::kpw::EncodeReadRequest(0xF005, 1, 4), 10s);
  answer.get();
  EXPECT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.response.result, 0u);
  EXPECT_EQ(Bytes(reply.response.data.begin(), reply.response.data.end()), (Bytes{1, 2, 3, 4}));
}

TEST_F(KpwEndpointTest, LocalFailures) {
  Open();
  // No answer: client time-out.
  auto reply = ep_->Call(plc_, proto::kpw::kRead, proto::kpw::EncodeReadRequest(0xF005, 1, 4), 100ms);
  EXPECT_EQ(reply.error, proto::err::kClientTimeout);
  ASSERT_TRUE(NextRequest());

  // Header error in the response.
  auto answer = std::async(std::launch::async, [&] {
    auto h = NextRequest();
    ASSERT_TRUE(h);
    proto::VrlHeader r = *h;
    r.TurnRound();
    r.error = proto::err::kTargetPortNotFound;
    router_.Write(proto::EncodeLinkVrlFrame(proto::BuildVrlCommand(r, {})));
  });
  reply = ep_->Call(plc_, proto::kpw::kRead, proto::kpw::EncodeReadRequest(0xF005, 1, 4), 10s);
  answer.get();
  EXPECT_EQ(reply.error, proto::err::kTargetPortNotFound);

  // System stopped: requests fail at once with 18, until it starts again.
  router_.Answer(RouterCommand::kStateChange, Bytes{0, 0, 0, 0});
  for (int i = 0; i < 1000 && ep_->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  reply = ep_->Call(plc_, proto::kpw::kRead, proto::kpw::EncodeReadRequest(0xF005, 1, 4), 10s);
  EXPECT_EQ(reply.error, proto::err::kPortDisabled);
  router_.Answer(RouterCommand::kStateChange, Bytes{1, 0, 0, 0});
  for (int i = 0; i < 1000 && !ep_->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ep_->SystemRunning());

  // The link goes while a call waits: 13.
  auto drop = std::async(std::launch::async, [&] {
    EXPECT_TRUE(NextRequest());
    router_.Drop();
  });
  reply = ep_->Call(plc_, proto::kpw::kRead, proto::kpw::EncodeReadRequest(0xF005, 1, 4), 10s);
  drop.get();
  EXPECT_EQ(reply.error, proto::err::kPortNotConnected);
  EXPECT_EQ(ep_->SendRequest(plc_, 42, proto::kpw::kRead, proto::kpw::EncodeReadRequest(1, 2, 3)),
            proto::err::kPortNotConnected);
}

TEST_F(KpwEndpointTest, IncomingRequestsAndUnhandledCommands) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<proto::kpw::Request> requests;
  KpwEndpoint::Callbacks cb;
  cb.onRequest = [&](const proto::VrlHeader&, const proto::kpw::Request& q) {
    std::lock_guard<std::mutex> l(mu);
    requests.push_back(q);
    cv.notify_all();
  };
  Open(std::move(cb));

  // A malformed read (11 bytes) is dropped; a device notification arrives.
  router_.Write(proto::EncodeLinkVrlFrame(VrlCmd(proto::kpw::kRead, proto::kFlagsRequest, 5, Bytes(11, 0))));
  proto::kpw::NotificationStamp stamp{1, {{3, {1, 2}}}};
  Bytes stream = proto::kpw::EncodeNotificationStream({stamp});
  router_.Write(proto::EncodeLinkVrlFrame(VrlCmd(proto::kpw::kDeviceNotification, proto::kFlagsRequest, 0,
                                                 proto::kpw::EncodeDeviceNotificationRequest(stream))));
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return !requests.empty(); }));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, proto::kpw::kDeviceNotification);
  }

  // A command without the KPW flag is answered with error 11, turned round;
  // an error-11 command gets no answer.
  router_.Write(proto::EncodeLinkVrlFrame(VrlCmd(0x55, 0, 9, Bytes(3, 0), proto::err::kUnknownCommand)));
  router_.Write(proto::EncodeLinkVrlFrame(VrlCmd(0x55, 0, 10, Bytes(3, 0))));
  Bytes cmd;
  auto h = NextRequest(&cmd);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->invokeId, 10u);
  EXPECT_EQ(h->error, proto::err::kUnknownCommand);
  EXPECT_EQ(h->dataLength, 0u);
  EXPECT_EQ(h->target.port, 851);
  EXPECT_TRUE(h->IsResponse());
}

}  // namespace
