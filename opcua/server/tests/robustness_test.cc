// Clients that misbehave before and after logon cannot freeze the server or
// lock others out: a subscriber that stops reading, connections that stall in
// each stage of the handshake, partial requests that never end, sessions that
// are never activated, and requests whose time-out hint has no end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "opcua/testing/testutil.h"

namespace {

using namespace QvTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Deadlines short enough for tests.
const char* kShortDeadlines =
    "<Limits><HelloTimeout>1000</HelloTimeout><OpenSecureChannelTimeout>1000</OpenSecureChannelTimeout>"
    "<SessionActivationTimeout>1000</SessionActivationTimeout><MaxMessageSize>1048576</MaxMessageSize>"
    "<MaxTotalPartialRequestSize>4194304</MaxTotalPartialRequestSize>"
    "<MaxSendQueueSize>1048576</MaxSendQueueSize></Limits>";

std::unique_ptr<OpcServer> startLoopbackServer(const fs::path& dir, const std::string& limits) {
  auto app = startServer(dir, limits);
  EXPECT_TRUE(app->start().isGood());
  return app;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// True once the server closed the connection (what it sent before is skipped).
bool closedByServer(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

// A client that connects, opens a channel, activates a session and reads the
// server state, again and again until it succeeds or the time is up.
bool served(OpcUa_UInt16 port, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    TestClient c(port);
    c.setTimeout(static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())));
    if (c.connected() && c.open() && c.createAndActivate() == OpcUa_Good &&
        read(c, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode() == OpcUa_Good)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

OpcUa_UInt32 createSubscription(TestClient& c) {
  Call<OpcUa_CreateSubscriptionRequest, OpcUa_CreateSubscriptionResponse> sub(
      &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType);
  sub.req.RequestedPublishingInterval = 50;
  sub.req.RequestedLifetimeCount = 1000;
  sub.req.RequestedMaxKeepAliveCount = 10;
  sub.req.PublishingEnabled = OpcUa_True;
  EXPECT_EQ(sub.run(c), OpcUa_Good);
  return sub.resp.SubscriptionId;
}

// Items on the server's current time, which changes at every sample.
void monitorCurrentTime(TestClient& c, OpcUa_UInt32 subscription, OpcUa_Int32 count) {
  Call<OpcUa_CreateMonitoredItemsRequest, OpcUa_CreateMonitoredItemsResponse> items(
      &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType);
  items.req.SubscriptionId = subscription;
  items.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  items.req.NoOfItemsToCreate = count;
  items.req.ItemsToCreate =
      allocArray<OpcUa_MonitoredItemCreateRequest>(&OpcUa_MonitoredItemCreateRequest_EncodeableType, count);
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    OpcUa_MonitoredItemCreateRequest& r = items.req.ItemsToCreate[i];
    UaNodeId(OpcUaId_Server_ServerStatus_CurrentTime, 0).copyTo(&r.ItemToMonitor.NodeId);
    r.ItemToMonitor.AttributeId = OpcUa_Attributes_Value;
    r.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    r.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(i);
    r.RequestedParameters.SamplingInterval = 50;
    r.RequestedParameters.QueueSize = 1;
  }
  ASSERT_EQ(items.run(c), OpcUa_Good);
  ASSERT_EQ(items.resp.NoOfResults, count);
  EXPECT_EQ(items.resp.Results[count - 1].StatusCode, OpcUa_Good);
}

// The number of data changes in one Publish response; -1 when none came.
int publishOnce(TestClient& c) {
  Call<OpcUa_PublishRequest, OpcUa_PublishResponse> p(&OpcUa_PublishRequest_EncodeableType,
                                                      &OpcUa_PublishResponse_EncodeableType);
  if (OpcUa_IsBad(p.run(c))) return -1;
  int changes = 0;
  const OpcUa_NotificationMessage& m = p.resp.NotificationMessage;
  for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
    UaExtensionObject x(m.NotificationData[i]);
    if (auto* dc =
            static_cast<const OpcUa_DataChangeNotification*>(x.object(&OpcUa_DataChangeNotification_EncodeableType)))
      changes += dc->NoOfMonitoredItems;
  }
  return changes;
}

TEST(SlowClient, AClientThatStopsReadingNeitherStallsOthersNorKeepsItsConnection) {
  TempDir dir;
  auto app = startLoopbackServer(dir.path, kShortDeadlines);
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();

  // A subscriber of 4000 items (made 1000 at a time: the test client sends
  // requests in one chunk) that keeps asking for Publish responses and never reads one.
  TestClient slow(port);
  int small = 64 * 1024;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ASSERT_TRUE(slow.open());
  ASSERT_EQ(slow.createAndActivate(), OpcUa_Good);
  const OpcUa_UInt32 subscription = createSubscription(slow);
  for (int batch = 0; batch < 4; ++batch) monitorCurrentTime(slow, subscription, 1000);
  std::atomic<bool> stop{false}, refused{false};
  std::thread publisher([&] {
    while (!stop) {
      Call<OpcUa_PublishRequest, OpcUa_PublishResponse> p(&OpcUa_PublishRequest_EncodeableType,
                                                          &OpcUa_PublishResponse_EncodeableType);
      if (!slow.send(p.reqType, &p.req)) {
        refused = true;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  // Meanwhile new clients keep opening channels and their subscriptions keep
  // publishing, until a while after the server dropped the subscriber (once
  // the server had filled what lies between it and the subscriber, it would
  // otherwise stall).
  bool servedEveryTime = true;
  int roundsAfterDrop = 0;
  const auto end = Clock::now() + 40s;
  while (roundsAfterDrop < 3 && Clock::now() < end) {
    TestClient other(port);
    other.setTimeout(3000);
    bool ok = other.open() && other.createAndActivate() == OpcUa_Good;
    if (ok) {
      monitorCurrentTime(other, createSubscription(other), 1);
      int changes = 0;
      for (int i = 0; i < 3; ++i) changes += std::max(publishOnce(other), 0);
      ok = changes >= 2;
    }
    if (!ok) {
      servedEveryTime = false;
      break;
    }
    if (refused) ++roundsAfterDrop;
  }
  stop = true;
  publisher.join();
  EXPECT_TRUE(servedEveryTime);
  EXPECT_TRUE(refused) << "the subscriber that does not read loses its connection";
}

// Peers of one attack and the thread that keeps it going.
struct Siege {
  std::vector<std::unique_ptr<TestClient>> peers;
  std::thread worker;
  std::atomic<bool> stop{false};
  ~Siege() {
    stop = true;
    if (worker.joinable()) worker.join();
  }
  bool allClosedByServer() const {
    for (const auto& p : peers)
      if (!closedByServer(p->fd())) return false;
    return true;
  }
};

// A peer that said Hello and got its Acknowledge.
std::unique_ptr<TestClient> helloPeer(OpcUa_UInt16 port) {
  auto p = std::make_unique<TestClient>(port);
  EXPECT_TRUE(p->sendRaw(TestClient::helloMessage()));
  EXPECT_FALSE(p->receive().empty());
  return p;
}

OpcUa_StatusCode createSession(TestClient& c, OpcUa_Double timeoutMs) {
  Call<OpcUa_CreateSessionRequest, OpcUa_CreateSessionResponse> cs(&OpcUa_CreateSessionRequest_EncodeableType,
                                                                   &OpcUa_CreateSessionResponse_EncodeableType);
  OpcUa_String_AttachCopy(&cs.req.SessionName, "idle");
  cs.req.RequestedSessionTimeout = timeoutMs;
  return cs.run(c);
}

// What one kind of misbehaving peer does before logon, and what must hold
// meanwhile: a normal client is served, memory stays bounded, and what the
// peers hold is given back once their stage's deadline has passed.
struct Attack {
  const char* name;
  std::function<void(OpcUa_UInt16 port, Siege& siege)> start;
  std::function<bool(const Siege& siege, ServerManager& server)> released;
};

TEST(PreLogon, StalledPeersNeitherLockOthersOutNorHoldResources) {
  const std::vector<Attack> attacks = {
      {"Hello, then silence", [](OpcUa_UInt16 port, Siege& s) { s.peers.push_back(helloPeer(port)); },
       [](const Siege& s, ServerManager&) { return s.allClosedByServer(); }},
      {"Hello at one byte per second",
       [](OpcUa_UInt16 port, Siege& s) {
         s.peers.push_back(std::make_unique<TestClient>(port));
         s.worker = std::thread([&s] {
           TestClient::Bytes hello = TestClient::helloMessage();
           for (std::size_t i = 0; i < hello.size() && !s.stop; ++i) {
             if (!s.peers[0]->sendRaw({hello[i]})) return;
             for (int t = 0; t < 50 && !s.stop; ++t) std::this_thread::sleep_for(20ms);
           }
         });
       },
       [](const Siege& s, ServerManager&) { return s.allClosedByServer(); }},
      {"200 idle connections after Hello",
       [](OpcUa_UInt16 port, Siege& s) {
         for (int i = 0; i < 200; ++i) s.peers.push_back(helloPeer(port));
       },
       [](const Siege& s, ServerManager&) { return s.allClosedByServer(); }},
      {"16 large partial requests on each of 8 connections",
       [](OpcUa_UInt16 port, Siege& s) {
         for (int i = 0; i < 8; ++i) {
           auto p = std::make_unique<TestClient>(port);
           ASSERT_TRUE(p->open());
           // Each request just under the largest message, none ever finished.
           TestClient::Bytes part(65000, 0x55);
           bool open = true;
           for (OpcUa_UInt32 request = 0; request < 16 && open; ++request) {
             OpcUa_UInt32 id = p->nextRequestId();
             for (int chunk = 0; chunk < 16 && open; ++chunk) {
               TestClient::Bytes m = p->symmetricHeader(id);
               m.insert(m.end(), part.begin(), part.end());
               open = p->sendRaw(TestClient::frame("MSG", 'C', m));
             }
           }
           s.peers.push_back(std::move(p));
         }
       },
       [](const Siege& s, ServerManager&) { return s.allClosedByServer(); }},
      {"100 sessions never activated, on 20 channels",
       [](OpcUa_UInt16 port, Siege& s) {
         int admitted = 0;
         for (int c = 0; c < 20; ++c) {
           auto p = std::make_unique<TestClient>(port);
           ASSERT_TRUE(p->open());
           for (int i = 0; i < 5; ++i) admitted += createSession(*p, 3600000) == OpcUa_Good;
           s.peers.push_back(std::move(p));
         }
         // No more than the client address may hold before activating.
         EXPECT_EQ(admitted, static_cast<int>(UaServerLimits().maxUnactivatedSessionsPerClientAddress));
       },
       [](const Siege&, ServerManager& server) { return server.sessionCount() <= 1; }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    TempDir dir;
    auto app = startLoopbackServer(dir.path, kShortDeadlines);
    const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
    const std::size_t resident = residentBytes();
    {
      Siege siege;
      attack.start(port, siege);
      EXPECT_TRUE(served(port, 5s));
      EXPECT_LT(residentBytes(), resident + (48u << 20));
      EXPECT_TRUE(waitFor([&] { return attack.released(siege, *app->getServerManager()); }, 5s));
    }
    app->stop(0, UaLocalizedText());
  }
}

TEST(PreLogon, ASessionNeverActivatedEndsWithItsChannel) {
  TempDir dir;
  auto app = startLoopbackServer(dir.path, "");  // the activation time-out is far away
  {
    TestClient c(app->getServerManager()->endpointPort());
    ASSERT_TRUE(c.open());
    ASSERT_EQ(createSession(c, 3600000), OpcUa_Good);
    ASSERT_EQ(app->getServerManager()->sessionCount(), 1u);
  }
  EXPECT_TRUE(waitFor([&] { return app->getServerManager()->sessionCount() == 0; }, 2s));
}

}  // namespace
