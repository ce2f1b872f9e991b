// Who may hold sessions. A client that creates sessions and never activates
// them cannot end the session another client is about to activate, nor take
// more than its share of the slots; a client that activates sessions and
// leaves them without a channel holds them against its own address only.
// The clients come from addresses of their own on the loopback network.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

TEST(SessionChurn, UnactivatedSessionsNeitherEndAClientAboutToActivateNorTakeEverySlot) {
  struct Case {
    const char* what;
    int addresses;   // of the churning client, 127.0.1.1 onwards
    int channels;    // per address
    int perChannel;  // CreateSession requests per channel
    int admitted;    // of them
  } cases[] = {
      {"30 on one channel", 1, 1, 30, 5},
      {"3 on each of 10 channels from one address", 1, 10, 3, 10},
      {"1 from each of 30 addresses", 30, 1, 1, 19},  // every slot but the waiting client's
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
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(admitted + refused, c.addresses * c.channels * c.perChannel);
    EXPECT_EQ(activateAnonymously(*waiting), OpcUa_Good);
    EXPECT_EQ(read(*waiting, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
    churn.clear();
    app->stop(0, UaLocalizedText());
  }
}

TEST(AbandonedSessions, SessionsLeftWithoutAChannelHoldOnlyTheirAddresssShare) {
  struct Case {
    const char* what;
    const char* limits;
    int admitted;  // of 20 sessions activated and left by one client
  } cases[] = {
      {"half the slots by default", kTwentySessions, 10},
      {"as configured",
       "<Limits><MaxSessionCount>20</MaxSessionCount><MaxSessionsPerClientAddress>3</MaxSessionsPerClientAddress>"
       "</Limits>",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto app = QvTest::startServer(dir.path, c.limits);
    ASSERT_TRUE(app->start().isGood());
    const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
    int admitted = 0;
    for (int i = 0; i < 20; ++i) {
      auto left = openFrom(port, "127.0.0.2");
      OpcUa_StatusCode s = left->createAndActivate();
      if (s == OpcUa_Good) ++admitted;
      if (s != OpcUa_Good) {
        EXPECT_EQ(s, OpcUa_BadTooManySessions);
      }
    }  // each channel closes; an activated session outlives it
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(app->getServerManager()->sessionCount(), static_cast<std::size_t>(c.admitted));
    // The sessions left behind still count against their address...
    EXPECT_EQ(openFrom(port, "127.0.0.2")->createAndActivate(), OpcUa_BadTooManySessions);
    // ...and against nobody else.
    auto other = openFrom(port, "127.0.0.3");
    EXPECT_EQ(other->createAndActivate(), OpcUa_Good);
    EXPECT_EQ(read(*other, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
    app->stop(0, UaLocalizedText());
  }
}

}  // namespace
