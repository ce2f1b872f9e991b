// What one client can make the server hold: the memory decoding a request
// may take, monitored items and subscriptions, and what large answers leave
// behind. Memory is measured as the process's peak and resident size (the
// clients of these tests hold little), and skipped under the sanitizers,
// whose allocators keep what is freed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcua/testing/testutil.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QV_LIMITS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_LIMITS_SANITIZED 1
#endif

namespace {

using namespace QvTest;
using namespace std::chrono_literals;

std::size_t statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
  return 0;
}
std::size_t peakResidentMb() { return statusKb("VmHWM") / 1024; }
// The peak starts again from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends a request body (type id and fields, encoded) in chunks of at most
// 64 KiB (what the test client's Hello offers).
bool sendInChunks(TestClient& c, const TestClient::Bytes& body) {
  const OpcUa_UInt32 requestId = c.nextRequestId();
  constexpr std::size_t kPiece = 65536 - 24;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, body.size() - at);
    TestClient::Bytes m = c.symmetricHeader(requestId);
    m.insert(m.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
             body.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (!c.sendRaw(TestClient::frame("MSG", at + n == body.size() ? 'F' : 'C', m))) return false;
  }
  return true;
}

// The body of the answer (empty when the connection failed).
TestClient::Bytes receiveAnswer(TestClient& c) {
  TestClient::Bytes answer;
  for (;;) {
    TestClient::Bytes chunk = c.receive();
    if (chunk.size() < 24 || std::memcmp(chunk.data(), "MSG", 3) != 0) return {};
    answer.insert(answer.end(), chunk.begin() + 24, chunk.end());
    if (chunk[3] == 'F') return answer;
  }
}

// Sends an encoded request and returns the service result of its answer.
OpcUa_StatusCode callInChunks(TestClient& c, const TestClient::Bytes& body) {
  if (!sendInChunks(c, body)) return OpcUa_BadCommunicationError;
  TestClient::Bytes answer = receiveAnswer(c);
  if (answer.empty()) return OpcUa_BadCommunicationError;
  // Every response begins with its header.
  UaStack::Decoder d(answer.data(), answer.size());
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  d.readNodeId(&id);
  OpcUa_ResponseHeader header;
  OpcUa_ResponseHeader_Initialize(&header);
  OpcUa_StatusCode s = d.readEncodeable(&OpcUa_ResponseHeader_EncodeableType, &header);
  if (OpcUa_IsGood(s)) s = header.ServiceResult;
  OpcUa_ResponseHeader_Clear(&header);
  return s;
}

// A request with the session's token, encoded.
TestClient::Bytes encodeRequest(TestClient& c, const OpcUa_EncodeableType* type, void* request) {
  auto* header = static_cast<OpcUa_RequestHeader*>(request);
  OpcUa_NodeId_Clear(&header->AuthenticationToken);
  OpcUa_NodeId_CopyTo(&c.token(), &header->AuthenticationToken);
  header->RequestHandle = 77;
  header->TimeoutHint = 30000;
  TestClient::Bytes body;
  UaStack::EncodingLimits big;
  big.maxMessageSize = 256u << 20;
  UaStack::Encoder e(body, big);
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  id.Identifier.Numeric = type->BinaryEncodingTypeId;
  e.writeNodeId(id);
  e.writeEncodeable(type, request);
  return body;
}

// A request of any size and its response, decoded.
template <typename Rq, typename Rs>
OpcUa_StatusCode runLarge(TestClient& c, Call<Rq, Rs>& call) {
  if (!sendInChunks(c, encodeRequest(c, call.reqType, &call.req))) return OpcUa_BadCommunicationError;
  TestClient::Bytes answer = receiveAnswer(c);
  UaStack::Decoder d(answer.data(), answer.size());
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  d.readNodeId(&id);
  if (id.Identifier.Numeric != call.respType->BinaryEncodingTypeId ||
      OpcUa_IsBad(d.readEncodeable(call.respType, &call.resp)))
    return OpcUa_BadDecodingError;
  return call.resp.ResponseHeader.ServiceResult;
}

// A Write of `values` values, each an array of `elements` empty data values
// (one byte each on the wire, 56 in memory), encoded by hand.
TestClient::Bytes amplifyingWrite(TestClient& c, int values, int elements) {
  TestClient::Bytes body;
  UaStack::EncodingLimits big;
  big.maxMessageSize = 256u << 20;
  UaStack::Encoder e(body, big);
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  id.Identifier.Numeric = OpcUa_WriteRequest_EncodeableType.BinaryEncodingTypeId;
  e.writeNodeId(id);
  OpcUa_RequestHeader header;
  OpcUa_RequestHeader_Initialize(&header);
  OpcUa_NodeId_CopyTo(&c.token(), &header.AuthenticationToken);
  header.RequestHandle = 77;
  header.TimeoutHint = 10000;
  e.writeEncodeable(&OpcUa_RequestHeader_EncodeableType, &header);
  OpcUa_RequestHeader_Clear(&header);
  e.writeInt32(values);
  for (int i = 0; i < values; ++i) {
    e.writeNodeId(*UaNodeId(OpcUaId_Server_ServiceLevel, 0).toOpcUaNodeId());
    e.writeUInt32(OpcUa_Attributes_Value);
    e.writeInt32(-1);                         // no index range
    e.writeByte(0x01);                        // a data value with a value
    e.writeByte(0x80 | OpcUaType_DataValue);  // an array of data values
    e.writeInt32(elements);
    body.insert(body.end(), static_cast<std::size_t>(elements), 0x00);
  }
  return body;
}

TEST(DecodingMemory, ARequestCannotMakeTheServerAllocateFarBeyondItsSize) {
#ifdef QV_LIMITS_SANITIZED
  GTEST_SKIP() << "memory figures are the sanitizer's";
#endif
  TempDir dir;
  auto app = startServer(dir.path);
  ASSERT_TRUE(app->start().isGood());
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  // 4 MB on the wire: 4 arrays of a million one-byte data values, 56 bytes
  // each in memory (224 MB decoded).
  struct Case {
    const char* what;
    bool session;
    OpcUa_StatusCode expected;
  } cases[] = {
      {"without a session", false, OpcUa_BadSessionIdInvalid},
      {"in a session", true, OpcUa_BadEncodingLimitsExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client(port);
    ASSERT_TRUE(client.connected() && client.open());
    if (c.session) {
      ASSERT_EQ(client.createAndActivate(), OpcUa_Good);
    }
    const TestClient::Bytes write = amplifyingWrite(client, 4, 1000000);
    malloc_trim(0);
    resetPeak();
    const std::size_t before = peakResidentMb();
    EXPECT_EQ(callInChunks(client, write), c.expected);
    // The request is here twice (the test's and the server's assembled
    // message, 4 MB each): what decoding it would allocate unbounded (224 MB)
    // is far beyond.
    const std::size_t grown = peakResidentMb() - before;
    EXPECT_LT(grown, 48u) << "peak grew by " << grown << " MB";
    std::printf("[ figures ] %s: peak resident size grew by %zu MB\n", c.what, grown);
    // The channel stays and serves what is allowed.
    if (c.session) {
      EXPECT_EQ(read(client, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
    }
  }
  app->stop(0, UaLocalizedText());
}

// ---------------------------------------------------------------- subscriptions and monitored items
std::unique_ptr<TestClient> sessionFrom(OpcUa_UInt16 port, const char* address) {
  auto c = std::make_unique<TestClient>(port, address);
  EXPECT_TRUE(c->connected() && c->open()) << address;
  EXPECT_EQ(c->createAndActivate(), OpcUa_Good) << address;
  return c;
}

// A subscription's id, 0 when refused (the status in *status).
OpcUa_UInt32 subscribe(TestClient& c, OpcUa_StatusCode* status = nullptr) {
  Call<OpcUa_CreateSubscriptionRequest, OpcUa_CreateSubscriptionResponse> sub(
      &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType);
  sub.req.RequestedPublishingInterval = 1000;
  sub.req.RequestedLifetimeCount = 1000;
  sub.req.RequestedMaxKeepAliveCount = 10;
  const OpcUa_StatusCode s = sub.run(c);
  if (status) *status = s;
  return OpcUa_IsGood(s) ? sub.resp.SubscriptionId : 0;
}

// Items on ServerStatus/CurrentTime; how many of them the server took.
int monitor(TestClient& c, OpcUa_UInt32 subscription, OpcUa_Int32 count) {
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
    r.RequestedParameters.SamplingInterval = 1000;
    r.RequestedParameters.QueueSize = 1;
  }
  EXPECT_EQ(runLarge(c, items), OpcUa_Good);
  int good = 0;
  for (OpcUa_Int32 i = 0; i < items.resp.NoOfResults; ++i) {
    if (OpcUa_IsGood(items.resp.Results[i].StatusCode)) {
      ++good;
    } else {
      EXPECT_EQ(items.resp.Results[i].StatusCode, OpcUa_BadTooManyMonitoredItems);
    }
  }
  return good;
}

OpcUa_StatusCode deleteSubscription(TestClient& c, OpcUa_UInt32 id) {
  Call<OpcUa_DeleteSubscriptionsRequest, OpcUa_DeleteSubscriptionsResponse> d(
      &OpcUa_DeleteSubscriptionsRequest_EncodeableType, &OpcUa_DeleteSubscriptionsResponse_EncodeableType);
  d.req.NoOfSubscriptionIds = 1;
  d.req.SubscriptionIds = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UInt32)));
  d.req.SubscriptionIds[0] = id;
  const OpcUa_StatusCode s = d.run(c);
  return OpcUa_IsGood(s) && d.resp.NoOfResults == 1 ? d.resp.Results[0] : s;
}

TEST(MonitoredItemLimits, ASessionAndTheServerHoldAtMostTheirItems) {
  TempDir dir;
  auto app = startServer(dir.path,
                         "<Limits><MaxMonitoredItemsPerSession>300</MaxMonitoredItemsPerSession>"
                         "<MaxMonitoredItemCount>500</MaxMonitoredItemCount></Limits>");
  ASSERT_TRUE(app->start().isGood());
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  auto first = sessionFrom(port, "127.0.0.2");
  auto second = sessionFrom(port, "127.0.0.3");
  const OpcUa_UInt32 a1 = subscribe(*first), a2 = subscribe(*first), b = subscribe(*second);
  // A session's items over all its subscriptions...
  EXPECT_EQ(monitor(*first, a1, 200), 200);
  EXPECT_EQ(monitor(*first, a2, 200), 100);
  // ...and the server's over all sessions.
  EXPECT_EQ(monitor(*second, b, 300), 200);
  // Items that go make room.
  EXPECT_EQ(deleteSubscription(*first, a2), OpcUa_Good);
  EXPECT_EQ(monitor(*second, b, 300), 100);
  EXPECT_EQ(monitor(*first, a1, 10), 0);
  // The server says so.
  UaVariant most(*read(*first, UaNodeId(OpcUaId_Server_ServerCapabilities_MaxMonitoredItems, 0)).value());
  OpcUa_UInt32 n = 0;
  EXPECT_EQ(most.toUInt32(n), OpcUa_Good);
  EXPECT_EQ(n, 500u);
  app->stop(0, UaLocalizedText());
}

TEST(SubscriptionLimits, OneAddressTakesItsShareAndClosedChannelsGiveTheirsBack) {
  TempDir dir;
  auto app = startServer(dir.path,
                         "<Limits><MaxSubscriptionCount>40</MaxSubscriptionCount>"
                         "<MaxSubscriptionsPerSession>10</MaxSubscriptionsPerSession>"
                         "<AbandonedSessionGraceTime>1</AbandonedSessionGraceTime></Limits>");
  ASSERT_TRUE(app->start().isGood());
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  auto subscribeAll = [](TestClient& c, int n) {
    int good = 0;
    for (int i = 0; i < n; ++i) {
      OpcUa_StatusCode s = OpcUa_Good;
      if (subscribe(c, &s)) {
        ++good;
      } else {
        EXPECT_EQ(s, OpcUa_BadTooManySubscriptions);
      }
    }
    return good;
  };
  // One address with 5 sessions of 10 subscriptions each gets half of the 40.
  {
    std::vector<std::unique_ptr<TestClient>> hog;
    int got = 0;
    for (int i = 0; i < 5; ++i) {
      hog.push_back(sessionFrom(port, "127.0.0.2"));
      got += subscribeAll(*hog.back(), 10);
    }
    EXPECT_EQ(got, 20);
    // Others get the rest.
    auto other = sessionFrom(port, "127.0.0.3");
    auto another = sessionFrom(port, "127.0.0.5");
    EXPECT_EQ(subscribeAll(*other, 10), 10);
    EXPECT_EQ(subscribeAll(*another, 10), 10);
    auto late = sessionFrom(port, "127.0.0.4");
    EXPECT_EQ(subscribeAll(*late, 1), 0);
  }  // every channel closes; the sessions stay until their time-out
  // Within the grace time the subscriptions of a client that may be
  // reconnecting stay; beyond it they make room.
  auto late = sessionFrom(port, "127.0.0.4");
  EXPECT_EQ(subscribeAll(*late, 1), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(subscribeAll(*late, 10), 10);
  app->stop(0, UaLocalizedText());
}

// ---------------------------------------------------------------- memory given back
std::size_t residentMb() { return statusKb("VmRSS") / 1024; }

// Waits (at most 10 s: beyond the 5 s after which idle connection workers
// end, on a loaded machine too) until the resident size is at most `limit`
// MB; the last size seen.
std::size_t settlesTo(std::size_t limit) {
  std::size_t now = residentMb();
  for (int i = 0; i < 100 && now > limit; ++i) {
    std::this_thread::sleep_for(100ms);
    now = residentMb();
  }
  return now;
}

// A Browse of `nodes` nodes (the Server object, all references each) whose
// answer is taken chunk by chunk and dropped; its size in bytes.
std::size_t browseAndDrop(TestClient& c, int nodes) {
  Call<OpcUa_BrowseRequest, OpcUa_BrowseResponse> b(&OpcUa_BrowseRequest_EncodeableType,
                                                    &OpcUa_BrowseResponse_EncodeableType);
  b.req.NoOfNodesToBrowse = nodes;
  b.req.NodesToBrowse = allocArray<OpcUa_BrowseDescription>(&OpcUa_BrowseDescription_EncodeableType, nodes);
  for (int i = 0; i < nodes; ++i) {
    OpcUa_BrowseDescription& d = b.req.NodesToBrowse[i];
    UaNodeId(OpcUaId_Server, 0).copyTo(&d.NodeId);
    d.BrowseDirection = OpcUa_BrowseDirection_Both;
    d.IncludeSubtypes = OpcUa_True;
    d.ResultMask = 0x3F;
  }
  if (!sendInChunks(c, encodeRequest(c, b.reqType, &b.req))) return 0;
  std::size_t bytes = 0;
  for (;;) {
    TestClient::Bytes chunk = c.receive();
    if (chunk.size() < 24 || std::memcmp(chunk.data(), "MSG", 3) != 0) return 0;
    bytes += chunk.size();
    if (chunk[3] == 'F') return bytes;
  }
}

TEST(MemoryGivenBack, LargeAnswersLeaveNothingBehind) {
#ifdef QV_LIMITS_SANITIZED
  GTEST_SKIP() << "memory figures are the sanitizer's";
#endif
  TempDir dir;
  auto app = startServer(dir.path);
  ASSERT_TRUE(app->start().isGood());
  const OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(sessionFrom(port, ("127.0.0." + std::to_string(10 + i)).c_str()));
    EXPECT_GT(browseAndDrop(*clients.back(), 10), 0u);
  }
  malloc_trim(0);
  std::this_thread::sleep_for(300ms);
  const std::size_t idle = residentMb();
  std::vector<std::thread> threads;
  std::vector<std::size_t> answered(kClients);
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back(
        [&, i] { answered[static_cast<std::size_t>(i)] = browseAndDrop(*clients[static_cast<std::size_t>(i)], 3000); });
  for (auto& t : threads) t.join();
  const std::size_t busy = residentMb();
  for (std::size_t a : answered) EXPECT_GT(a, 1000000u);
  // Back to within a tenth of idle; 2 MB more for the stacks of the extra
  // connection workers the burst may have started (they end after 5 s idle).
  const std::size_t enough = idle + idle / 10 + 2;
  const std::size_t after = settlesTo(enough);
  std::printf("[ figures ] resident: idle %zu MB, after answers of %zu MB each %zu MB, settled at %zu MB\n", idle,
              answered[0] >> 20, busy, after);
  EXPECT_LE(after, enough);
  clients.clear();
  app->stop(0, UaLocalizedText());
}

}  // namespace
