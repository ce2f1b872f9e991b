// Who may hold sessions. A client that creates sessions and never activates
// them cannot end the session another client is about to activate, nor take
// more than half of the slots, nor keep new clients out; one address may take
// every free slot, but gives way to others when the slots are full, and
// sessions left without a channel beyond the grace time give way to anyone.
// The clients come from addresses of their own on the loopback network.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcua/testing/testutil.h"

namespace {

using namespace QvTest;

// CreateSession only; the client keeps the token for a later activation.
OpcUa_StatusCode createUnactivated(TestClient& c) {
  Call<OpcUa_CreateSessionRequest, OpcUa_CreateSessionResponse> cs(&OpcUa_CreateSessionRequest_EncodeableType,
                                                                   &OpcUa_CreateSessionResponse_EncodeableType);
  OpcUa_String_AttachCopy(&cs.req.SessionName, "churn");
  cs.req.RequestedSessionTimeout = 600000;
  OpcUa_StatusCode s = cs.run(c);
  if (OpcUa_IsGood(s)) {
    OpcUa_NodeId_Clear(&c.token());
    OpcUa_NodeId_CopyTo(&cs.resp.AuthenticationToken, &c.token());
  }
  return s;
}

OpcUa_StatusCode activateAnonymously(TestClient& c) {
  Call<OpcUa_ActivateSessionRequest, OpcUa_ActivateSessionResponse> as(&OpcUa_ActivateSessionRequest_EncodeableType,
                                                                       &OpcUa_ActivateSessionResponse_EncodeableType);
  void* token = nullptr;
  OpcUa_ExtensionObject_CreateFromType(&as.req.UserIdentityToken, &OpcUa_AnonymousIdentityToken_EncodeableType, &token);
  OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(token)->PolicyId, "Anonymous");
  return as.run(c);
}

std::unique_ptr<TestClient> openFrom(OpcUa_UInt16 port, const std::string& address) {
  auto c = std::make_unique<TestClient>(port, address.c_str());
  EXPECT_TRUE(c->connected() && c->open()) << "from " << address;
  return c;
}

// 20 sessions in all; activation within 10 s (the test never waits for it).
const char* kTwentySessions = "<Limits><MaxSessionCount>20</MaxSessionCount></Limits>";

TEST(SessionChurn, UnactivatedSessionsNeitherEndAClientAboutToActivateNorLockOutNewClients) {
  struct Case {
    const char* what;
    int addresses;   // of the churning client, 127.0.1.1 onwards
    int channels;    // per address
    int perChannel;  // CreateSession requests per channel
    int admitted;    // of them (-1: some, in place of others of the churn)
    // A new client from an address of its own while the churn holds its
    // sessions: served unless every churning address holds one session only.
    bool newClientServed;
  } cases[] = {
      {"30 on one channel", 1, 1, 30, 5, true},
      // Half of the 20 slots at most wait for activation; an address holding
      // fewer takes the place of the oldest of one holding more.
      {"3 on each of 10 channels from one address", 1, 10, 3, 9, true},
      {"5 on each of 2 channels from each of 5 addresses", 5, 2, 5, -1, true},
      {"1 from each of 30 addresses", 30, 1, 1, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto app = QvTest::startServer(dir.path, kTwentySessions);
    ASSERT_TRUE(app->start().isGood());
    const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
    // A normal client between its CreateSession and its ActivateSession.
    auto waiting = openFrom(port, "127.0.0.3");
    ASSERT_EQ(createUnactivated(*waiting), OpcUa_Good);
    std::vector<std::unique_ptr<TestClient>> churn;
    int admitted = 0, refused = 0;
    for (int a = 1; a <= c.addresses; ++a)
      for (int ch = 0; ch < c.channels; ++ch) {
        churn.push_back(openFrom(port, "127.0.1." + std::to_string(a)));
        for (int i = 0; i < c.perChannel; ++i) {
          OpcUa_StatusCode s = createUnactivated(*churn.back());
          if (s == OpcUa_Good) ++admitted;
          if (s == OpcUa_BadTooManySessions) ++refused;
        }
      }
    EXPECT_EQ(admitted + refused, c.addresses * c.channels * c.perChannel);
    EXPECT_LE(app->getServerManager()->sessionCount(), 10u);
    if (c.admitted >= 0) {
      EXPECT_EQ(admitted, c.admitted);
    }
    auto fresh = openFrom(port, "127.0.0.4");
    const bool served = createUnactivated(*fresh) == OpcUa_Good;
    EXPECT_EQ(served, c.newClientServed);
    EXPECT_EQ(activateAnonymously(*waiting), OpcUa_Good);
    EXPECT_EQ(read(*waiting, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
    if (served) {
      EXPECT_EQ(activateAnonymously(*fresh), OpcUa_Good);
    }
    churn.clear();
    app->stop(0, UaLocalizedText());
  }
}

TEST(SessionSlots, OneAddressTakesFreeSlotsAndGivesWayWhenTheyAreContended) {
  struct Case {
    const char* what;
    const char* limits;
    int admitted;           // of 20 sessions activated by one client, its channels kept
    bool sameAddressLater;  // one more from that address, all slots taken
  } cases[] = {
      // One gateway or HMI host may take every free slot.
      {"every free slot by default", kTwentySessions, 20, false},
      {"a configured share",
       "<Limits><MaxSessionCount>20</MaxSessionCount><MaxSessionsPerClientAddress>3</MaxSessionsPerClientAddress>"
       "</Limits>",
       3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto app = QvTest::startServer(dir.path, c.limits);
    ASSERT_TRUE(app->start().isGood());
    const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
    std::vector<std::unique_ptr<TestClient>> host;
    int admitted = 0;
    for (int i = 0; i < 20; ++i) {
      host.push_back(openFrom(port, "127.0.0.2"));
      OpcUa_StatusCode s = host.back()->createAndActivate();
      if (s == OpcUa_Good) ++admitted;
      if (s != OpcUa_Good) {
        EXPECT_EQ(s, OpcUa_BadTooManySessions);
      }
    }
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(openFrom(port, "127.0.0.2")->createAndActivate() == OpcUa_Good, c.sameAddressLater);
    // Another client is served: by a free slot, or by the one of the host's
    // sessions idle longest when the host holds more than half.
    auto other = openFrom(port, "127.0.0.3");
    EXPECT_EQ(other->createAndActivate(), OpcUa_Good);
    EXPECT_EQ(read(*other, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
    EXPECT_EQ(app->getServerManager()->sessionCount(), static_cast<std::size_t>(std::min(c.admitted + 1, 20)));
    // The host's most recent session is still there.
    EXPECT_EQ(read(*host[static_cast<std::size_t>(c.admitted) - 1], UaNodeId(OpcUaId_Server_ServerStatus_State, 0))
                  .statusCode(),
              OpcUa_Good);
    app->stop(0, UaLocalizedText());
  }
}

TEST(AbandonedSessions, SessionsLeftWithoutAChannelGiveWayAfterTheGraceTime) {
  // 20 slots; a session whose channel is gone keeps its slot for 1 s.
  TempDir dir;
  auto app = QvTest::startServer(dir.path,
                                 "<Limits><MaxSessionCount>20</MaxSessionCount>"
                                 "<AbandonedSessionGraceTime>1</AbandonedSessionGraceTime></Limits>");
  ASSERT_TRUE(app->start().isGood());
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  // Two addresses activate 10 sessions each and leave them (each channel
  // closes; an activated session outlives it until its time-out).
  for (const char* address : {"127.0.0.2", "127.0.0.5"})
    for (int i = 0; i < 10; ++i) EXPECT_EQ(openFrom(port, address)->createAndActivate(), OpcUa_Good);
  EXPECT_EQ(app->getServerManager()->sessionCount(), 20u);
  // Within the grace time they keep their slots (a client may be reconnecting).
  EXPECT_EQ(openFrom(port, "127.0.0.3")->createAndActivate(), OpcUa_BadTooManySessions);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Then they give way, to any address.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const char* address : {"127.0.0.3", "127.0.0.2", "127.0.0.6"}) {
    clients.push_back(openFrom(port, address));
    EXPECT_EQ(clients.back()->createAndActivate(), OpcUa_Good) << address;
    EXPECT_EQ(read(*clients.back(), UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
  }
  EXPECT_EQ(app->getServerManager()->sessionCount(), 20u);
  app->stop(0, UaLocalizedText());
}

}  // namespace
