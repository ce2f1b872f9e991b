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
// 64 KiB (what the test client's Hello offers) and returns the service
// result of its answer.
OpcUa_StatusCode callInChunks(TestClient& c, const TestClient::Bytes& body) {
  const OpcUa_UInt32 requestId = c.nextRequestId();
  constexpr std::size_t kPiece = 65536 - 24;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, body.size() - at);
    TestClient::Bytes m = c.symmetricHeader(requestId);
    m.insert(m.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (!c.sendRaw(TestClient::frame("MSG", at + n == body.size() ? 'F' : 'C', m))) return OpcUa_BadCommunicationError;
  }
  TestClient::Bytes answer;
  for (;;) {
    TestClient::Bytes chunk = c.receive();
    if (chunk.size() < 24 || std::memcmp(chunk.data(), "MSG", 3) != 0) return OpcUa_BadCommunicationError;
    answer.insert(answer.end(), chunk.begin() + 24, chunk.end());
    if (chunk[3] == 'F') break;
  }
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
    e.writeInt32(-1);                       // no index range
    e.writeByte(0x01);                      // a data value with a value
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

}  // namespace
