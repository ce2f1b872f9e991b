// The simulator's router and system services, its configuration errors,
// the PLC as a client of the server's port and the control channel.
#include <atomic>
#include <sys/socket.h>
#include <thread>

#include "runtime/link/router_link.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/records.h"
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {
namespace router_test {

namespace kpw = proto::kpw;
namespace err = proto::err;
namespace grp = proto::group;

// Neither target names a port; the tests reach both on 851, so only the net id tells PLC1 from
// PLC2. The start value 3 of MAIN.n is what a restart must bring back, and the system id is
// compared byte by byte.
const char* kConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "system": { "version": [3, 1, 4024], "systemId": "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}" },
  "remoteSystems": [ { "name": "Line2", "netId": "10.0.0.2.1.1", "address": "10.0.0.2", "targets": ["PLC2"] } ],
  "targets": [
    { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] },
    { "name": "PLC2", "symbols": [ { "name": "MAIN.m", "type": "INT", "value": 4 } ] } ]
})json";

class RouterTest : public SimTest {
 protected:
  // Runs before each test, so registered ports, changed values and quit requests do not carry over
  // from one test to the next.
  void SetUp() override { StartSim(kConfig, true); }
};

TEST_F(RouterTest, PortsNetIdAndRouting) {
  auto a = Client();
  auto b = Client();
  ASSERT_TRUE(a && b);
  // Clients that ask for no particular port get one from 32768 upwards.
  EXPECT_GE(a->address().port, 32768);
  EXPECT_NE(a->address().port, b->address().port);
  EXPECT_EQ(a->address().netId, sim_->LocalNetId());
  EXPECT_EQ(*link::QueryRouterNetId(Router()), sim_->LocalNetId());
  EXPECT_TRUE(link::ProbeRouter(Router()));

  // The local system answers to its own net id, all zeros and 127.0.0.1.1.1.
  for (const char* id : {"172.16.17.18.1.1", "0.0.0.0.0.0", "127.0.0.1.1.1"}) {
    // Only the transport error is checked, not the result inside the response: the point is that
    // the frame reaches port 851, whatever the PLC says about handle 0.
    auto r = Read(*a, grp::kValueByHandle, 0, 2, {*proto::NetId::Parse(id), 851});
    EXPECT_EQ(r.error, 0u) << id;
  }
  // Remote systems are reached by their net id; unknown ones and ports are refused.
  proto::NetId line2 = *proto::NetId::Parse("10.0.0.2.1.1");
  // The name proves the routing: the same port on the local net id belongs to PLC1.
  auto info = a->Call({line2, 851}, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.name, "PLC2");
  // Group, offset and length are arbitrary here, since the router refuses both reads before a
  // target sees them. An unknown system and an unknown port on a known system give different
  // errors.
  EXPECT_EQ(Read(*a, 1, 2, 3, {*proto::NetId::Parse("9.9.9.9.1.1"), 851}).error, err::kTargetMachineNotFound);
  EXPECT_EQ(Read(*a, 1, 2, 3, {sim_->LocalNetId(), 852}).error, err::kTargetPortNotFound);

  // Client to client over the router.
  std::uint32_t before = 0;
  {
    // The count is taken under the lock and before sending, so the wait below cannot be satisfied
    // by a frame that came earlier.
    std::lock_guard<std::mutex> l(mu_);
    before = static_cast<std::uint32_t>(received_.size());
  }
  // Returns without waiting for an answer; the invoke id 77 identifies the frame on the receiving
  // side.
  EXPECT_EQ(a->SendRequest(b->address(), 77, kpw::kReadState, kpw::EncodeReadStateRequest()), 0u);
  ASSERT_TRUE(WaitFor([&] { return received_.size() > before; }));
  EXPECT_EQ(received_.back().header.invokeId, 77u);
  EXPECT_EQ(received_.back().header.source, a->address());

  // A fixed port that is taken: the registration fails.
  std::string why;
  EXPECT_FALSE(link::KpwEndpoint::Open(Router(), b->address().port, {}, &why, 5s));
  // The endpoint is a temporary, so it is gone at the end of this statement.
  EXPECT_TRUE(link::KpwEndpoint::Open(Router(), 10236, {}, &why, 5s)) << why;
}

// Whatever source a frame claims, the router forwards it with the address
// the sender's connection registered: a local process cannot speak for the
// PLC, another system or another client.
TEST_F(RouterTest, FramesCarryTheSendersRegisteredAddress) {
  auto b = Client();
  ASSERT_TRUE(b);
  // The sender's own incoming frames do not matter, only what b receives. The handler is declared
  // before the link that points to it and so outlives it.
  struct Quiet : link::RouterLink::Handler {
    void OnFrame(Bytes&&) override {}
    void OnStateChange(std::uint32_t) override {}
    void OnClosed() override {}
  } quiet;
  std::string why;
  // A bare link is used because it sends the header as built here, including a source of the
  // test's choosing.
  auto forger = link::RouterLink::Connect(Router(), 0, &quiet, link::kRegisterTimeout, &why);
  ASSERT_TRUE(forger) << why;
  // The third claim is the receiver's own address, so source and target are then the same in the
  // frame as sent.
  const proto::VrlAddress claims[] = {
      Plc(), {*proto::NetId::Parse("10.0.0.2.1.1"), 851}, b->address(), {proto::NetId::Loopback(), 10000}};
  std::uint32_t id = 500;
  for (const proto::VrlAddress& claim : claims) {
    std::size_t before;
    {
      std::lock_guard<std::mutex> l(mu_);
      before = received_.size();
    }
    proto::VrlHeader h;
    h.target = b->address();
    h.source = claim;
    h.command = kpw::kReadState;
    h.flags = proto::kFlagsRequest;
    // The frames carry the ids 501 to 504, so a late frame from one round cannot pass for the
    // next.
    h.invokeId = ++id;
    ASSERT_TRUE(forger->Send(proto::BuildVrlCommand(h, kpw::EncodeReadStateRequest())));
    // Each frame is awaited before the next is sent, so that back() is the frame of this round.
    ASSERT_TRUE(WaitFor([&] { return received_.size() > before; })) << claim.ToString();
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(received_.back().header.invokeId, id);
    EXPECT_EQ(received_.back().header.source, forger->address()) << "claimed " << claim.ToString();
  }
  forger->Close();
}

TEST_F(RouterTest, TcpLoopbackReachesTheSameRouter) {
  // The port is known only after the start, so it is asked for instead of being written down here.
  ASSERT_NE(sim_->TcpPort(), 0);
  link::RouterAddress tcp;
  tcp.kind = link::RouterAddress::Kind::kTcp;
  tcp.ip = 0x7F000001;
  tcp.port = sim_->TcpPort();
  std::string why;
  auto ep = link::KpwEndpoint::Open(tcp, 0, {}, &why);
  ASSERT_TRUE(ep) << why;
  // PLC1 answers here as it does over the other socket, which shows that both entrances lead to
  // the same targets.
  auto info = ep->Call(Plc(), kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.name, "PLC1");
}

TEST_F(RouterTest, SystemStopStartAndUnreachableSystems) {
  auto a = Client();
  sim_->SetSystemRunning(false);
  // The change reaches the client as a separate message, so the test polls, for 1000 times 5 ms or
  // about five seconds, and checks the outcome afterwards.
  for (int i = 0; i < 1000 && a->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(a->SystemRunning());
  // Whoever asks regardless gets "port disabled" from PLC ports; the system service still answers.
  EXPECT_EQ(a->SendRequest(Plc(), 5, kpw::kReadState, kpw::EncodeReadStateRequest()), err::kPortDisabled);
  {
    // A client that sends anyway gets 18 from the router; the system service still answers.
    struct Collect : link::RouterLink::Handler {
      // Guards frames, which the link fills from outside the test's own flow while the test waits.
      std::mutex mu;
      std::condition_variable cv;
      std::vector<Bytes> frames;
      void OnFrame(Bytes&& f) override {
        std::lock_guard<std::mutex> l(mu);
        frames.push_back(std::move(f));
        cv.notify_all();
      }
      void OnStateChange(std::uint32_t) override {}
      void OnClosed() override {}
    } collect;
    // Bypasses the endpoint, whose SendRequest already reports the disabled port.
    auto raw = link::RouterLink::Connect(Router(), 0, &collect);
    ASSERT_TRUE(raw);
    for (std::uint16_t port : {std::uint16_t{851}, std::uint16_t{10000}}) {
      proto::VrlHeader h;
      h.target = {sim_->LocalNetId(), port};
      h.source = raw->address();
      h.command = kpw::kReadState;
      h.flags = proto::kFlagsRequest;
      // The port doubles as the invoke id, so each answer can be matched to the port it was sent
      // to.
      h.invokeId = port;
      ASSERT_TRUE(raw->Send(proto::BuildVrlCommand(h, kpw::EncodeReadStateRequest())));
    }
    std::unique_lock<std::mutex> l(collect.mu);
    // Waits for both answers; the lock is held again when the wait ends, so frames can be walked
    // through without a copy.
    ASSERT_TRUE(collect.cv.wait_for(l, 10s, [&] { return collect.frames.size() == 2; }));
    // Keyed by invoke id because the two answers may arrive in either order.
    std::map<std::uint32_t, proto::VrlHeader> byId;
    for (const auto& f : collect.frames) {
      auto h = proto::VrlHeader::Decode(f);
      byId[h->invokeId] = *h;
    }
    // The refusal is in the frame header's error field, not in a response body.
    EXPECT_EQ(byId[851].error, err::kPortDisabled);
    EXPECT_EQ(byId[10000].error, 0u);
  }
  auto fresh = Client();  // a port registered while stopped learns it at once
  for (int i = 0; i < 1000 && fresh->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(fresh->SystemRunning());
  sim_->SetSystemRunning(true);
  for (int i = 0; i < 1000 && !a->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(a->SystemRunning());

  std::string why;
  // A system can be named by its name or, as further down, by its net id.
  ASSERT_TRUE(sim_->SetSystemUnreachable("Line2", err::kHostUnreachable, &why)) << why;
  proto::NetId line2 = *proto::NetId::Parse("10.0.0.2.1.1");
  // The configured code comes back as the transport error of the call; setting it to 0 makes the
  // system reachable again.
  EXPECT_EQ(a->Call({line2, 851}, kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).error, err::kHostUnreachable);
  ASSERT_TRUE(sim_->SetSystemUnreachable("10.0.0.2.1.1", 0, &why));
  EXPECT_EQ(a->Call({line2, 851}, kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).error, 0u);
  // An unknown system is reported by the return value, not ignored.
  EXPECT_FALSE(sim_->SetSystemUnreachable("Nowhere", 7, &why));
}

TEST_F(RouterTest, SystemServicesAndRestart) {
  auto a = Client();
  proto::VrlAddress system{sim_->LocalNetId(), 10000};
  auto state = a->Call(system, kpw::kReadState, kpw::EncodeReadStateRequest(), 10s);
  EXPECT_EQ(state.response.kpwState, kpw::kStateRun);
  auto info = a->Call(system, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.major, 3);
  EXPECT_EQ(info.response.minor, 1);
  EXPECT_EQ(info.response.build, 4024);

  // The offset is the index of the route. Index 0 is Line2, the only remote system, so index 1
  // ends the list with kNotFound.
  auto route = Read(*a, grp::kRoutes, 0, 2048, system);
  ASSERT_EQ(route.response.result, 0u);
  auto rec = proto::DecodeRouteRecord(route.response.data);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->name, "Line2");
  EXPECT_EQ(rec->netId.ToString(), "10.0.0.2.1.1");
  EXPECT_EQ(rec->address, "10.0.0.2");
  EXPECT_EQ(Read(*a, grp::kRoutes, 1, 2048, system).response.result, err::kNotFound);

  // The first three fields of the id are sent lowest byte first and the last eight bytes in
  // written order: 6E1F3A52 becomes 52 3A 1F 6E, 0C1B becomes 1B 0C, while 9A55 stays 9A 55.
  auto id = Read(*a, grp::kSystemId, 1, 16, {sim_->LocalNetId(), 30});
  EXPECT_EQ(Data(id),
            (Bytes{0x52, 0x3A, 0x1F, 0x6E, 0x1B, 0x0C, 0x4D, 0x4F, 0x9A, 0x55, 0x2B, 0x7C, 0x6D, 0x9E, 0x0F, 0x11}));

  // Restart: stop and start reach every port; values reset, symbol version + 1.
  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.n", "100", nullptr));
  // Read before the restart is requested; afterwards it might already be the new one.
  std::uint8_t version = *sim_->SymbolVersion("PLC1");
  auto wc = a->Call(system, kpw::kWriteControl, kpw::EncodeWriteControlRequest(kpw::kStateReset, 0, {}), 10s);
  EXPECT_EQ(wc.response.result, 0u);
  // The good answer means only that the request was accepted, so the test waits for the version to
  // move before comparing it.
  for (int i = 0; i < 1000 && *sim_->SymbolVersion("PLC1") == version; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(*sim_->SymbolVersion("PLC1"), version + 1);
  // The new version may be visible before the client has been told that the system runs again.
  for (int i = 0; i < 1000 && !a->SystemRunning(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.n", nullptr), "3");
  // Asking for the run state is refused, unlike the reset above.
  EXPECT_EQ(
      a->Call(system, kpw::kWriteControl, kpw::EncodeWriteControlRequest(kpw::kStateRun, 0, {}), 10s).response.result,
      err::kNotSupported);
}

TEST_F(RouterTest, LoggerStoresRecords) {
  auto a = Client();
  // The 2 comes back as the type of the stored entry.
  proto::LogRecord rec = proto::MakeTextLogRecord(1, 2, "QvOpcUaServer", "Server started");
  // The record travels as the only sample of a notification, the form in which the logger's port
  // 100 takes it.
  kpw::NotificationStamp stamp{1, {{0, proto::EncodeLogRecord(rec)}}};
  Bytes body = kpw::EncodeDeviceNotificationRequest(kpw::EncodeNotificationStream({stamp}));
  ASSERT_EQ(a->SendRequest({sim_->LocalNetId(), 100}, 0, kpw::kDeviceNotification, body), 0u);
  std::vector<LogEntry> logs;
  // No answer to the notification is awaited, so the test polls until the entry appears, for about
  // five seconds at most.
  for (int i = 0; i < 1000 && logs.empty(); ++i) {
    logs = sim_->Logs();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].sender, "QvOpcUaServer");
  EXPECT_EQ(logs[0].text, "Server started");
  EXPECT_EQ(logs[0].type, 2u);
}

TEST_F(RouterTest, MalformedClientTrafficClosesOnlyThatConnection) {
  // Opened before the bad traffic and used after it, to show that this connection survives.
  auto good = Client();
  Bytes bad[] = {
      proto::EncodeLinkFrame(proto::RouterCommand::kStateChange, Bytes(4, 0)),  // a client may not send it
      proto::EncodeLinkVrlFrame(Bytes(20, 0)),                                  // shorter than a header
      proto::EncodeLinkFrame(static_cast<proto::RouterCommand>(0x4444), {}),
      Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // 4 GiB announced
  };
  // Each frame gets a new connection, so each close is caused by that one frame.
  for (const auto& frame : bad) {
    std::string why;
    auto fd = link::ConnectRouterSocket(Router(), &why);
    ASSERT_TRUE(fd.Valid()) << why;
    // Written straight to the socket, since frames this broken have to go out exactly as given.
    ASSERT_TRUE(link::SendAll(fd.Get(), frame.data(), frame.size()));
    // The router closes the connection: the read ends.
    ASSERT_EQ(link::WaitReadable(fd.Get(), 10000), 1);
    char c;
    // A read of 0 is the end of the stream. Had the router sent an answer instead, the read would
    // return 1.
    EXPECT_EQ(::read(fd.Get(), &c, 1), 0);
  }
  // A second registration on one connection closes it too.
  {
    std::string why;
    auto fd = link::ConnectRouterSocket(Router(), &why);
    // Asks for port 0, the same value the other tests pass when any free port will do.
    Bytes reg = proto::EncodeLinkFrame(proto::RouterCommand::kPortConnect, Bytes{0, 0});
    ASSERT_TRUE(link::SendAll(fd.Get(), reg.data(), reg.size()));
    // Sent without reading the first answer, which stays in the stream for the loop below to
    // count.
    ASSERT_TRUE(link::SendAll(fd.Get(), reg.data(), reg.size()));
    char buf[64];
    ssize_t total = 0, n;
    while (link::WaitReadable(fd.Get(), 10000) == 1 && (n = ::read(fd.Get(), buf, sizeof buf)) > 0) total += n;
    // A second answer would bring the total to 28 bytes.
    EXPECT_EQ(total, 14);  // the first answer, then the close
  }
  auto info = good->Call(Plc(), kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.name, "PLC1");
}

TEST_F(RouterTest, PlcCallsTheServerPort) {
  // A stand-in for the server's port 10236 that answers read-writes.
  std::mutex m;
  Bytes seen;
  std::uint32_t seenOffset = 0;
  // The callback needs the endpoint to answer, but the endpoint exists only after Open. It is set
  // before the first CallServer, so the callback finds it filled in.
  link::KpwEndpoint* server = nullptr;
  link::KpwEndpoint::Callbacks cb;
  cb.onRequest = [&](const proto::VrlHeader& h, const kpw::Request& q) {
    {
      std::lock_guard<std::mutex> l(m);
      seen.assign(q.data.begin(), q.data.end());
      seenOffset = q.offset;
    }
    // Two distinctive bytes, found again in the result of the alarm call.
    Bytes id = {0xE1, 0xE2};
    server->SendResponse(h.source, h.invokeId, kpw::kReadWrite, kpw::EncodeReadResponse(0, id));
  };
  std::string why;
  auto port = link::KpwEndpoint::Open(Router(), 10236, cb, &why);
  ASSERT_TRUE(port) << why;
  server = port.get();

  ServerCallConfig call;
  call.kind = "logbook";
  // Blocks until the answer or the time limit, so what the callback stored belongs to this call.
  auto r = sim_->CallServer(call, 10s);
  EXPECT_EQ(r.result, 0u);
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(seenOffset, 0x100u);
    EXPECT_EQ(seen.size(), 68u);  // a logbook record without texts: 36 + 32 bytes
  }
  // Starts from a fresh configuration, so nothing of the logbook call is carried into the alarm.
  call = ServerCallConfig{};
  call.kind = "alarm";
  call.alarmJson = R"({"baseData":{"eventType":"ns=0;i=2915"}})";
  r = sim_->CallServer(call, 10s);
  EXPECT_EQ(r.data, (Bytes{0xE1, 0xE2}));
  // Both calls so far were recorded, one result each.
  EXPECT_EQ(sim_->ServerCallResults().size(), 2u);

  // With the port gone the router answers instead, and its error becomes the result of the call.
  port->Close();
  r = sim_->CallServer(call, 10s);
  EXPECT_EQ(r.result, err::kTargetPortNotFound);
}

// Server calls with "when": sent as their condition on a PLC symbol becomes true.
TEST(SimServerCallTest, ConditionalCallsFollowThePlcValue) {
  // Does not use the shared fixture, since its configuration has no server calls.
  TempDir dir;
  std::string why;
  auto cfg = ParseConfig(R"json({
    "router": { "netId": "172.16.17.18.1.1" },
    "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] } ],
    "serverCalls": [ { "when": "MAIN.n > 5", "alarm": "high" }, { "when": "MAIN.n <= 5", "alarm": "normal" } ]
  })json",
                         "when.json", &why);
  ASSERT_TRUE(cfg) << why;
  SimOptions opts;
  opts.unixPath = dir.path() + "/r.sock";
  auto sim = Simulator::Start(*cfg, opts, &why);
  ASSERT_TRUE(sim) << why;

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> texts;
  // The first call may arrive before Open has returned.
  std::atomic<link::KpwEndpoint*> server{nullptr};
  link::KpwEndpoint::Callbacks cb;
  cb.onRequest = [&](const proto::VrlHeader& h, const kpw::Request& q) {
    {
      std::lock_guard<std::mutex> l(m);
      // The text is stored before any answer is tried, so a call that comes too early to be
      // answered is still counted.
      texts.emplace_back(q.data.begin(), q.data.end());
    }
    cv.notify_all();
    // Null until Open has returned and the pointer is stored; such a call gets no answer.
    if (link::KpwEndpoint* s = server.load())
      s->SendResponse(h.source, h.invokeId, kpw::kReadWrite, kpw::EncodeReadResponse(0, Bytes{1}));
  };
  link::RouterAddress router;
  router.kind = link::RouterAddress::Kind::kUnix;
  router.path = opts.unixPath;
  auto port = link::KpwEndpoint::Open(router, 10236, cb, &why);
  ASSERT_TRUE(port) << why;
  server.store(port.get());
  // Waits for at least count calls; the comparison at the end catches extra ones.
  auto waitFor = [&](std::size_t count) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, 10s, [&] { return texts.size() >= count; });
  };

  // 3 holds the second condition from the start.
  ASSERT_TRUE(waitFor(1));
  // From 3 to 7 the first condition turns true and the second false, so exactly one call, "high",
  // is due.
  ASSERT_TRUE(sim->SetValue("PLC1", "MAIN.n", "7", &why)) << why;
  ASSERT_TRUE(waitFor(2));
  // Still above the limit: nothing new until the value falls and rises again.
  ASSERT_TRUE(sim->SetValue("PLC1", "MAIN.n", "8", &why)) << why;
  // Down to 2 turns the second condition true again, which gives the third call, "normal".
  ASSERT_TRUE(sim->SetValue("PLC1", "MAIN.n", "2", &why)) << why;
  ASSERT_TRUE(waitFor(3));
  ASSERT_TRUE(sim->SetValue("PLC1", "MAIN.n", "9", &why)) << why;
  ASSERT_TRUE(waitFor(4));
  std::lock_guard<std::mutex> l(m);
  // A call caused by the step from 7 to 8 would show here as a second "high" in a row.
  EXPECT_EQ(texts, (std::vector<std::string>{"normal", "high", "normal", "high"}));
  port->Close();
}

TEST_F(RouterTest, ControlChannel) {
  // The new value is read back by the next command, so the commands depend on their order here.
  EXPECT_EQ(sim_->Control(R"({"cmd":"set","target":"PLC1","symbol":"MAIN.n","value":12})"), R"({"ok":true})");
  EXPECT_EQ(sim_->Control(R"({"cmd":"get","target":"PLC1","symbol":"MAIN.n"})"), R"({"ok":true,"value":12})");
  // Text for an INT is answered with an error object; the wording is left open.
  EXPECT_NE(sim_->Control(R"({"cmd":"set","target":"PLC1","symbol":"MAIN.n","value":"x"})").find("\"ok\":false"),
            std::string::npos);
  // A download raises the symbol version by one, from 1 to 2.
  EXPECT_EQ(sim_->Control(R"({"cmd":"download","target":"PLC1"})"), R"({"ok":true,"version":2})");
  // Command 4 is ReadState, as the journal below names it. The error may be given as a hexadecimal
  // string.
  EXPECT_EQ(sim_->Control(R"({"cmd":"fault","target":"PLC1","command":4,"error":"0x707","count":1})"),
            R"({"ok":true})");
  auto a = Client();
  // The injected error arrives as the result inside the response, not as a transport error.
  EXPECT_EQ(a->Call(Plc(), kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).response.result, 0x707u);
  // Asks for the newest record only, which is the ReadState just answered with the fault.
  std::string journal = sim_->Control(R"({"cmd":"journal","last":1})");
  EXPECT_NE(journal.find("\"command\":\"ReadState\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"result\":\"0x707\""), std::string::npos) << journal;
  EXPECT_NE(sim_->Control("not json").find("one JSON object"), std::string::npos);
  EXPECT_NE(sim_->Control(R"({"cmd":"dance"})").find("unknown command"), std::string::npos);
  EXPECT_FALSE(sim_->QuitRequested());
  // Quit only sets a flag for the owner of the simulator to look at; the simulator object can
  // still be asked afterwards.
  EXPECT_EQ(sim_->Control(R"({"cmd":"quit"})"), R"({"ok":true})");
  EXPECT_TRUE(sim_->QuitRequested());
}

// --- Configuration errors ----------------------------------------------------------

TEST(SimConfigTest, ErrorsNameFileKeyAndReason) {
  // Expected texts are compared as parts of the message, so some stop early. Each names the path
  // to the key, with indexes from 0. Among the cases, "a" and "A" count as the same symbol, 70000
  // is above the INT limit of 32767, and an eight-byte LINT does not fit an area of four bytes.
  struct Case {
    const char* json;
    const char* expected;  // part of the message after "bad.json: "
  } cases[] = {
      {"{", "line 1: not valid JSON"},
      {R"({"targetz": []})", "targetz: unknown key"},
      {R"({"router": {"netId": "1.2.3"}})", "router.netId: \"1.2.3\" is not a net id"},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "FOO"}]}]})",
       "targets[0].symbols[0].type: unknown type \"FOO\""},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "INT", "group": "0x9999"}]}]})",
       "targets[0].symbols[0].group: 0x9999 is not a memory area"},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "INT"}, {"name": "A", "type": "INT"}]}]})",
       "targets[0].symbols[1].name: the symbol \"A\" is defined already"},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "STRING", "sim": {"kind": "sine"}}]}]})",
       "targets[0].symbols[0].sim: generators need a numeric"},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "INT", "value": 70000}]}]})",
       "targets[0].symbols[0].value: the value does not fit a INT"},
      {R"({"targets": [{"name": "P", "port": 10000}]})", "targets[0].port: 10000 is reserved"},
      {R"({"targets": [{"name": "P", "symbols": [{"name": "a", "type": "ARRAY [5..1] OF INT"}]}]})",
       "targets[0].symbols[0].type: \"ARRAY [5..1] OF INT\" has an invalid array bound"},
      {R"({"types": [{"name": "T", "members": [{"name": "x", "type": "T"}]}]})",
       "types[0]: the type \"T\" contains itself"},
      {R"({"types": [{"name": "T", "methods": [{"name": "m", "return": "BOOL", "impl": {"kind": "setSymbol", "symbol": "a", "from": "x"}}]}]})",
       "types[0].methods[0].impl.from: \"x\" is not an input parameter"},
      {R"({"targets": [{"name": "P", "areas": {"0x4020": 4}, "symbols": [{"name": "a", "type": "LINT"}]}]})",
       "targets[0].symbols[0]: the symbol does not fit the area 0x4020"},
      {R"({"serverCalls": [{"every": "5 parsecs", "restart": true}]})", "serverCalls[0].every: \"5 parsecs\""},
      {R"({"types": [{"name": "T", "methods": [{"name": "m"}]}]})", "types[0].methods[0].return: is missing"},
      {R"({"serverCalls": [{"logbook": {"kind": "0x102"}}]})", "serverCalls[0].logbook.kind: must be"},
      {R"({"serverCalls": [{"when": "MAIN.n >> 5", "restart": true}]})", "serverCalls[0].when: \"MAIN.n >> 5\" is not"},
      {R"({"serverCalls": [{"when": "MAIN.n > 5", "every": "1s", "restart": true}]})",
       "serverCalls[0].when: does not go with every or at"},
      {R"({"targets": [{"name": "P"}], "serverCalls": [{"when": "MAIN.x > 5", "restart": true}]})",
       "serverCalls[0].when: P has no symbol \"MAIN.x\""},
      {R"({"remoteSystems": [{"name": "L", "netId": "1.1.1.1.1.1", "targets": ["X"]}]})",
       "remoteSystems[0].targets[0]: no target is named \"X\""},
  };
  for (const auto& c : cases) {
    std::string why;
    // Some mistakes may be found only when the simulator starts, so a configuration that parses is
    // started too. Both steps report through the same why.
    auto cfg = ParseConfig(c.json, "bad.json", &why);
    std::unique_ptr<Simulator> sim;
    if (cfg) {
      TempDir dir;
      SimOptions opts;
      opts.unixPath = dir.path() + "/r.sock";
      sim = Simulator::Start(*cfg, opts, &why);
    }
    EXPECT_FALSE(sim) << c.json;
    // rfind with position 0 matches only at the start of the message, so this checks the prefix.
    EXPECT_EQ(why.rfind("bad.json: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.expected), std::string::npos) << "got: " << why;
  }
  std::string why;
  // Without a file there is no key to name, so the message must at least give the path.
  EXPECT_FALSE(LoadConfig("/nonexistent/dir/sim.json", &why));
  EXPECT_NE(why.find("/nonexistent/dir/sim.json"), std::string::npos);
}

TEST(SimConfigTest, TheDemoConfigurationStarts) {
  std::string why;
  // QV_SOURCE_DIR is joined to the path as a string literal at compile time, so the test does not
  // depend on the working directory.
  auto cfg = LoadConfig(QV_SOURCE_DIR "/runtime/demo/sim.json", &why);
  ASSERT_TRUE(cfg) << why;
  TempDir dir;
  SimOptions opts;
  opts.unixPath = dir.path() + "/r.sock";
  // Port 0 lets the system choose a free one, so parallel runs do not collide.
  opts.tcp = "127.0.0.1:0";
  // No server is listening in this test, so the configured calls stay switched off.
  opts.serverCalls = false;
  auto sim = Simulator::Start(*cfg, opts, &why);
  ASSERT_TRUE(sim) << why;
  // Only the presence of the symbol is checked, not its value.
  EXPECT_TRUE(sim->GetValue("PLC1", "MAIN.stMotor.rSpeed", &why)) << why;
}

}  // namespace router_test
}  // namespace
}  // namespace qvrt::sim::testing
