// Secure channel over loopback: the normal road (Hello, Open, requests,
// chunked responses, renew, Close) and protocol errors, against a raw client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "opcua/securechannel/uasecurechannel.h"

namespace {

using Bytes = std::vector<OpcUa_Byte>;

// Reading this node makes the handler throw.
constexpr OpcUa_UInt32 kThrowingNode = 4242;
// Reading this node holds the handler until the test lets it go.
constexpr OpcUa_UInt32 kWaitingNode = 4343;
// Requests with a handle from here on are answered with the response's
// fields after its header encoded beforehand (sendEncodedResponse).
constexpr OpcUa_UInt32 kPreEncodedHandles = 1000000;

// Answers every Read request with one value per node: the node's numeric id
// as a string of that many 'x' (so responses can be made large).
class EchoHandler : public UaSecureChannel::ServiceHandler {
 public:
  void onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
                 UaSecureChannel::EncodeableHolder request) override {
    auto* req = request.as<OpcUa_ReadRequest>();
    if (req->NoOfNodesToRead > 0 && req->NodesToRead[0].NodeId.Identifier.Numeric == kThrowingNode)
      throw std::runtime_error("handler failure");
    if (req->NoOfNodesToRead > 0 && req->NodesToRead[0].NodeId.Identifier.Numeric == kWaitingNode) {
      std::unique_lock<std::mutex> g(lock);
      ++waiting;
      cv.notify_all();
      cv.wait(g, [this] { return letGo; });
    }
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    resp.ResponseHeader.RequestHandle = req->RequestHeader.RequestHandle;
    resp.NoOfResults = req->NoOfNodesToRead;
    resp.Results = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, req->NoOfNodesToRead));
    for (OpcUa_Int32 i = 0; i < req->NoOfNodesToRead; ++i) {
      std::string text(req->NodesToRead[i].NodeId.Identifier.Numeric, 'x');
      resp.Results[i].Value.Datatype = OpcUaType_String;
      OpcUa_String_SetCopy(&resp.Results[i].Value.Value.String, text.data(), static_cast<OpcUa_Int32>(text.size()));
    }
    if (req->RequestHeader.RequestHandle < kPreEncodedHandles) {
      channel->sendResponse(requestId, &OpcUa_ReadResponse_EncodeableType, &resp);
    } else {
      Bytes header, all;
      UaStack::Encoder(header).writeEncodeable(&OpcUa_ResponseHeader_EncodeableType, &resp.ResponseHeader);
      UaStack::Encoder(all).writeEncodeable(&OpcUa_ReadResponse_EncodeableType, &resp);
      channel->sendEncodedResponse(requestId, &OpcUa_ReadResponse_EncodeableType, resp.ResponseHeader,
                                   all.data() + header.size(), all.size() - header.size());
    }
    OpcUa_ReadResponse_Clear(&resp);
    std::lock_guard<std::mutex> g(lock);
    ++answered;
    cv.notify_all();
  }
  bool waitAnswered(int n) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return answered >= n; });
  }
  void onChannelClosed(OpcUa_UInt32, OpcUa_StatusCode) override {
    std::lock_guard<std::mutex> g(lock);
    ++closed;
    cv.notify_all();
  }
  bool waitClosed(int n) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return closed >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(lock);
    letGo = true;
    cv.notify_all();
  }
  std::mutex lock;
  std::condition_variable cv;
  int closed = 0;
  int answered = 0;
  int waiting = 0;
  bool letGo = false;
};

class Client {
 public:
  // receiveBuffer: the socket's receive buffer (0: the system's default).
  explicit Client(OpcUa_UInt16 port, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  ~Client() { ::close(fd); }

  void sendRaw(const Bytes& b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Reads one message (header + body); empty when the server closed.
  Bytes receive() {
    Bytes h(8);
    if (!readAll(h.data(), 8)) return {};
    OpcUa_UInt32 size = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<OpcUa_UInt32>(h[7]) << 24);
    Bytes m(h);
    m.resize(size);
    if (!readAll(m.data() + 8, size - 8)) return {};
    return m;
  }
  bool readAll(OpcUa_Byte* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 20000) <= 0) return false;
      ssize_t r = ::recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  static Bytes frame(const char* type, char chunk, const Bytes& body) {
    Bytes m = {static_cast<OpcUa_Byte>(type[0]),
               static_cast<OpcUa_Byte>(type[1]),
               static_cast<OpcUa_Byte>(type[2]),
               static_cast<OpcUa_Byte>(chunk),
               0,
               0,
               0,
               0};
    m.insert(m.end(), body.begin(), body.end());
    auto n = static_cast<OpcUa_UInt32>(m.size());
    for (int i = 0; i < 4; ++i) m[4 + static_cast<std::size_t>(i)] = static_cast<OpcUa_Byte>(n >> (8 * i));
    return m;
  }
  void hello(OpcUa_UInt32 receiveBuffer = 65536, OpcUa_UInt32 maxMessage = 0) {
    Bytes b;
    UaStack::Encoder e(b);
    e.writeUInt32(0);
    e.writeUInt32(receiveBuffer);
    e.writeUInt32(65536);
    e.writeUInt32(maxMessage);
    e.writeUInt32(0);
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&url, "opc.tcp://localhost/test");
    e.writeString(url);
    OpcUa_String_Clear(&url);
    sendRaw(frame("HEL", 'F', b));
    Bytes ack = receive();
    ASSERT_GE(ack.size(), 8u);
    ASSERT_EQ(std::memcmp(ack.data(), "ACK", 3), 0);
  }
  void open(OpcUa_UInt32 requestType = OpcUa_SecurityTokenRequestType_Issue,
            const char* policy = UaSecureChannel::kSecurityPolicyNone, OpcUa_UInt32 lifetime = 60000) {
    Bytes b;
    UaStack::Encoder e(b);
    e.writeUInt32(channelId);
    OpcUa_String p;
    OpcUa_String_Initialize(&p);
    OpcUa_String_AttachCopy(&p, policy);
    e.writeString(p);
    OpcUa_String_Clear(&p);
    OpcUa_ByteString none;
    OpcUa_ByteString_Initialize(&none);
    e.writeByteString(none);
    e.writeByteString(none);
    e.writeUInt32(seq++);
    e.writeUInt32(requestId++);
    OpcUa_NodeId id;
    OpcUa_NodeId_Initialize(&id);
    id.Identifier.Numeric = OpcUa_OpenSecureChannelRequest_EncodeableType.BinaryEncodingTypeId;
    e.writeNodeId(id);
    OpcUa_OpenSecureChannelRequest req;
    OpcUa_OpenSecureChannelRequest_Initialize(&req);
    req.RequestType = static_cast<OpcUa_SecurityTokenRequestType>(requestType);
    req.SecurityMode = OpcUa_MessageSecurityMode_None;
    req.RequestedLifetime = lifetime;
    e.writeEncodeable(&OpcUa_OpenSecureChannelRequest_EncodeableType, &req);
    sendRaw(frame("OPN", 'F', b));
    Bytes r = receive();
    if (r.size() < 12 || std::memcmp(r.data(), "OPN", 3) != 0) {
      lastError = r;
      return;
    }
    channelId = r[8] | (r[9] << 8) | (r[10] << 16) | (static_cast<OpcUa_UInt32>(r[11]) << 24);
    // Skip the asymmetric header and the sequence header to the response.
    UaStack::Decoder d(r.data() + 12, r.size() - 12);
    OpcUa_String s;
    OpcUa_ByteString bs;
    OpcUa_String_Initialize(&s);
    OpcUa_ByteString_Initialize(&bs);
    d.readString(&s);
    d.readByteString(&bs);
    d.readByteString(&bs);
    OpcUa_UInt32 x;
    d.readUInt32(&x);
    d.readUInt32(&x);
    OpcUa_NodeId t;
    OpcUa_NodeId_Initialize(&t);
    d.readNodeId(&t);
    OpcUa_OpenSecureChannelResponse resp;
    OpcUa_OpenSecureChannelResponse_Initialize(&resp);
    ASSERT_EQ(d.readEncodeable(&OpcUa_OpenSecureChannelResponse_EncodeableType, &resp), OpcUa_Good);
    tokenId = resp.SecurityToken.TokenId;
    EXPECT_EQ(resp.SecurityToken.ChannelId, channelId);
    OpcUa_OpenSecureChannelResponse_Clear(&resp);
    OpcUa_String_Clear(&s);
    OpcUa_ByteString_Clear(&bs);
  }
  Bytes symmetric(const Bytes& body, OpcUa_UInt32 rid) {
    Bytes b;
    UaStack::Encoder e(b);
    e.writeUInt32(channelId);
    e.writeUInt32(tokenId);
    e.writeUInt32(seq++);
    e.writeUInt32(rid);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }
  Bytes readRequestBody(std::vector<OpcUa_UInt32> ids, OpcUa_UInt32 handle) {
    Bytes b;
    UaStack::Encoder e(b);
    OpcUa_NodeId id;
    OpcUa_NodeId_Initialize(&id);
    id.Identifier.Numeric = OpcUa_ReadRequest_EncodeableType.BinaryEncodingTypeId;
    e.writeNodeId(id);
    OpcUa_ReadRequest req;
    OpcUa_ReadRequest_Initialize(&req);
    req.RequestHeader.RequestHandle = handle;
    req.NoOfNodesToRead = static_cast<OpcUa_Int32>(ids.size());
    req.NodesToRead = static_cast<OpcUa_ReadValueId*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(ids.size() * sizeof(OpcUa_ReadValueId))));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      OpcUa_ReadValueId_Initialize(&req.NodesToRead[i]);
      req.NodesToRead[i].NodeId.Identifier.Numeric = ids[i];
    }
    e.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
    OpcUa_ReadRequest_Clear(&req);
    return b;
  }
  // Receives a whole (possibly chunked) response body; chunk count in *chunks.
  Bytes receiveResponse(int* chunks = nullptr) {
    Bytes body;
    int n = 0;
    while (true) {
      Bytes m = receive();
      if (m.size() < 24 || std::memcmp(m.data(), "MSG", 3) != 0) {
        lastError = m;
        return {};
      }
      body.insert(body.end(), m.begin() + 24, m.end());
      ++n;
      if (m[3] == 'F') break;
    }
    if (chunks) *chunks = n;
    return body;
  }
  OpcUa_StatusCode errorCode() const {
    if (lastError.size() < 12 || std::memcmp(lastError.data(), "ERR", 3) != 0) return OpcUa_Good;
    return lastError[8] | (lastError[9] << 8) | (lastError[10] << 16) |
           (static_cast<OpcUa_UInt32>(lastError[11]) << 24);
  }

  int fd;
  OpcUa_UInt32 channelId = 0, tokenId = 0, seq = 51, requestId = 1;
  Bytes lastError;
};

// The echo handler keeps no sessions: every request is decoded whole.
UaSecureChannel::ChannelLimits withoutSessions(UaSecureChannel::ChannelLimits limits) {
  limits.headerOnlyBeforeSession = false;
  return limits;
}

struct Server {
  explicit Server(const UaSecureChannel::ChannelLimits& limits = UaSecureChannel::ChannelLimits(),
                  const UaTransport::TcpLimits& tcp = UaTransport::TcpLimits())
      : channels(&handler, withoutSessions(limits)), listener(&channels, tcp) {
    EXPECT_EQ(listener.open("127.0.0.1", 0), OpcUa_Good);
  }
  EchoHandler handler;
  UaSecureChannel::ChannelManager channels;
  UaTransport::Listener listener;
};

TEST(SecureChannelTest, OpenRequestChunkedResponseRenewClose) {
  Server s;
  Client c(s.listener.port());
  c.hello(8192);
  c.open();
  ASSERT_NE(c.tokenId, 0u);

  // A request split into two chunks; the response (about 20 kB) comes in
  // several chunks of at most the client's 8192-byte receive buffer.
  Bytes body = c.readRequestBody({20000, 3}, 77);
  Bytes first(body.begin(), body.begin() + 10), rest(body.begin() + 10, body.end());
  c.sendRaw(Client::frame("MSG", 'C', c.symmetric(first, 9)));
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(rest, 9)));
  int chunks = 0;
  Bytes resp = c.receiveResponse(&chunks);
  ASSERT_FALSE(resp.empty());
  EXPECT_GE(chunks, 3);
  UaStack::Decoder d(resp.data(), resp.size());
  OpcUa_NodeId t;
  OpcUa_NodeId_Initialize(&t);
  d.readNodeId(&t);
  EXPECT_EQ(t.Identifier.Numeric, OpcUa_ReadResponse_EncodeableType.BinaryEncodingTypeId);
  OpcUa_ReadResponse r;
  OpcUa_ReadResponse_Initialize(&r);
  ASSERT_EQ(d.readEncodeable(&OpcUa_ReadResponse_EncodeableType, &r), OpcUa_Good);
  EXPECT_EQ(r.ResponseHeader.RequestHandle, 77u);
  ASSERT_EQ(r.NoOfResults, 2);
  EXPECT_EQ(OpcUa_String_StrLen(&r.Results[0].Value.Value.String), 20000u);
  OpcUa_ReadResponse_Clear(&r);

  // Renew gives a new token; the old one stays usable until the new one is used.
  OpcUa_UInt32 oldToken = c.tokenId;
  c.open(OpcUa_SecurityTokenRequestType_Renew);
  EXPECT_EQ(c.tokenId, oldToken + 1);
  c.tokenId = oldToken;
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 10)));
  EXPECT_FALSE(c.receiveResponse().empty());
  c.tokenId = oldToken + 1;
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 2), 11)));
  EXPECT_FALSE(c.receiveResponse().empty());
  c.tokenId = oldToken;
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 3), 12)));
  EXPECT_TRUE(c.receiveResponse().empty());
  EXPECT_EQ(c.errorCode(), OpcUa_BadSecureChannelTokenUnknown);
  EXPECT_TRUE(s.handler.waitClosed(1));
}

// Decodes a Read response of the echo handler: its request handle and the
// length of each value, which must be all 'x'.
void expectEcho(const Bytes& body, OpcUa_UInt32 handle, const std::vector<OpcUa_UInt32>& lengths) {
  ASSERT_FALSE(body.empty()) << handle;
  UaStack::Decoder d(body.data(), body.size());
  OpcUa_NodeId t;
  OpcUa_NodeId_Initialize(&t);
  d.readNodeId(&t);
  EXPECT_EQ(t.Identifier.Numeric, OpcUa_ReadResponse_EncodeableType.BinaryEncodingTypeId) << handle;
  OpcUa_ReadResponse r;
  OpcUa_ReadResponse_Initialize(&r);
  EXPECT_EQ(d.readEncodeable(&OpcUa_ReadResponse_EncodeableType, &r), OpcUa_Good) << handle;
  EXPECT_EQ(d.remaining(), 0u) << handle;
  EXPECT_EQ(r.ResponseHeader.RequestHandle, handle);
  EXPECT_EQ(r.NoOfResults, static_cast<OpcUa_Int32>(lengths.size())) << handle;
  for (OpcUa_Int32 i = 0; i < r.NoOfResults && i < static_cast<OpcUa_Int32>(lengths.size()); ++i) {
    const OpcUa_String& v = r.Results[i].Value.Value.String;
    const std::string text(OpcUa_String_GetRawString(&v) ? OpcUa_String_GetRawString(&v) : "", OpcUa_String_StrLen(&v));
    EXPECT_EQ(text.size(), lengths[static_cast<std::size_t>(i)]) << handle;
    EXPECT_EQ(text.find_first_not_of('x'), std::string::npos) << handle;
  }
  OpcUa_ReadResponse_Clear(&r);
}

// Responses far beyond what the sockets between server and client hold,
// asked for all at once by a client that reads only afterwards: the
// server's scatter writes stop part-way through headers and bodies, the
// rest waits in the connection's queue, and every chunk still arrives
// whole, in order, with consecutive sequence numbers. Half the responses
// come from bytes encoded beforehand (a header and the fields after it).
TEST(SecureChannelTest, LargeResponsesToASlowReaderArriveWholeAndInOrder) {
  Server s;
  Client c(s.listener.port(), 4096);
  c.hello(8192);
  c.open();
  const std::vector<std::vector<OpcUa_UInt32>> requests = {
      {1500000}, {3}, {700001, 8151}, {8152}, {1200000, 1, 999999}, {1}, {2000000}, {65536, 65537}};
  std::vector<OpcUa_UInt32> handles;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    handles.push_back(static_cast<OpcUa_UInt32>(i % 2 ? kPreEncodedHandles + i : i + 1));
    c.sendRaw(Client::frame(
        "MSG", 'F', c.symmetric(c.readRequestBody(requests[i], handles.back()), static_cast<OpcUa_UInt32>(100 + i))));
  }
  // Every response was handed to the connection before the client reads a byte.
  ASSERT_TRUE(s.handler.waitAnswered(static_cast<int>(requests.size())));
  OpcUa_UInt32 lastSequence = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Bytes body;
    for (bool last = false; !last;) {
      Bytes m = c.receive();
      ASSERT_GE(m.size(), 24u) << "response " << i;
      ASSERT_EQ(std::memcmp(m.data(), "MSG", 3), 0);
      UaStack::Decoder h(m.data() + 8, 16);
      OpcUa_UInt32 channelId = 0, tokenId = 0, sequence = 0, requestId = 0;
      h.readUInt32(&channelId);
      h.readUInt32(&tokenId);
      h.readUInt32(&sequence);
      h.readUInt32(&requestId);
      EXPECT_EQ(channelId, c.channelId);
      EXPECT_EQ(requestId, 100 + i);
      if (lastSequence) {
        EXPECT_EQ(sequence, lastSequence + 1);
      }
      lastSequence = sequence;
      body.insert(body.end(), m.begin() + 24, m.end());
      last = m[3] == 'F';
    }
    expectEcho(body, handles[i], requests[i]);
  }
  // The connection is still in order for the next request.
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({5}, 9), 200)));
  expectEcho(c.receiveResponse(), 9, {5});
}

TEST(SecureChannelTest, ResponseBeyondThePeersLimitBecomesAFault) {
  Server s;
  Client c(s.listener.port());
  c.hello(8192, 10000);  // the client accepts messages of at most 10000 bytes
  c.open();
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({20000}, 5), 2)));
  Bytes resp = c.receiveResponse();
  ASSERT_FALSE(resp.empty());
  UaStack::Decoder d(resp.data(), resp.size());
  OpcUa_NodeId t;
  OpcUa_NodeId_Initialize(&t);
  d.readNodeId(&t);
  EXPECT_EQ(t.Identifier.Numeric, OpcUa_ServiceFault_EncodeableType.BinaryEncodingTypeId);
  OpcUa_ServiceFault f;
  OpcUa_ServiceFault_Initialize(&f);
  d.readEncodeable(&OpcUa_ServiceFault_EncodeableType, &f);
  EXPECT_EQ(f.ResponseHeader.ServiceResult, OpcUa_BadResponseTooLarge);
  EXPECT_EQ(f.ResponseHeader.RequestHandle, 5u);
  OpcUa_ServiceFault_Clear(&f);
}

TEST(SecureChannelTest, HandlerThatThrowsAnswersAFaultAndTheChannelGoesOn) {
  Server s;
  Client c(s.listener.port());
  c.hello();
  c.open();
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({kThrowingNode}, 7), 2)));
  Bytes resp = c.receiveResponse();
  ASSERT_FALSE(resp.empty());
  UaStack::Decoder d(resp.data(), resp.size());
  OpcUa_NodeId t;
  OpcUa_NodeId_Initialize(&t);
  d.readNodeId(&t);
  EXPECT_EQ(t.Identifier.Numeric, OpcUa_ServiceFault_EncodeableType.BinaryEncodingTypeId);
  OpcUa_ServiceFault f;
  OpcUa_ServiceFault_Initialize(&f);
  d.readEncodeable(&OpcUa_ServiceFault_EncodeableType, &f);
  EXPECT_EQ(f.ResponseHeader.ServiceResult, OpcUa_BadInternalError);
  EXPECT_EQ(f.ResponseHeader.RequestHandle, 7u);
  OpcUa_ServiceFault_Clear(&f);

  // The same channel answers the next request.
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({3}, 8), 3)));
  EXPECT_FALSE(c.receiveResponse().empty());
}

// A connection handler that throws on every chunk.
class ThrowingConnectionHandler : public UaTransport::ConnectionHandler {
 public:
  void onChunk(const std::shared_ptr<UaTransport::Connection>&, const OpcUa_Byte*, std::size_t) override {
    throw std::runtime_error("handler failure");
  }
  void onClosed(const std::shared_ptr<UaTransport::Connection>&) override {}
};

TEST(SecureChannelTest, ConnectionHandlerThatThrowsClosesOnlyThatConnection) {
  ThrowingConnectionHandler handler;
  UaTransport::Listener listener(&handler);
  ASSERT_EQ(listener.open("127.0.0.1", 0), OpcUa_Good);
  Client c(listener.port());
  c.hello();
  c.open();
  EXPECT_EQ(c.errorCode(), OpcUa_BadInternalError);
  // The listener still takes connections.
  Client next(listener.port());
  next.hello();
  listener.close();
}

// Answers each chunk of raw MSG chunks with a chunk carrying the same first
// body byte; what it does besides is told by that byte: 'o' has another
// thread answer 'O' while the worker still handles the chunk, 'c' closes the
// connection after its answer, 'e' sends an Error message after it.
class OrderingConnectionHandler : public UaTransport::ConnectionHandler {
 public:
  void onChunk(const std::shared_ptr<UaTransport::Connection>& c, const OpcUa_Byte* chunk,
               std::size_t length) override {
    const OpcUa_Byte what = length > 8 ? chunk[8] : 0;
    const auto answer = [&c](OpcUa_Byte b) {
      const Bytes m = Client::frame("MSG", 'F', Bytes{b, 0, 0, 0});
      c->send(m.data(), m.size());
    };
    answer(what);
    if (what == 'o') std::thread([&] { answer('O'); }).join();
    if (what == 'c') c->close();
    if (what == 'e') c->sendErrorAndClose(OpcUa_BadRequestTooLarge, "told to");
  }
  void onClosed(const std::shared_ptr<UaTransport::Connection>&) override {}
};

// Answers given while the chunks of one read are handled may leave together,
// but never out of order: not behind an answer another thread sends
// meanwhile, not lost when the connection closes or sends an Error message.
TEST(SecureChannelTest, AnswersToChunksOfOneReadLeaveInOrderWhateverFollowsThem) {
  OrderingConnectionHandler handler;
  UaTransport::Listener listener(&handler);
  ASSERT_EQ(listener.open("127.0.0.1", 0), OpcUa_Good);
  struct Case {
    std::string sent;      // one chunk per byte, all in one write
    std::string answered;  // the first byte of each answer, in order
    const char* end;       // then: "ERR" (an Error message), "" (closed) or nullptr (open)
  } cases[] = {{"12345678", "12345678", nullptr},
               {"abo", "aboO", nullptr},
               {"aboxyz", "aboOxyz", nullptr},
               {"abcc", "abc", ""},
               {"abe", "abe", "ERR"}};
  for (const Case& k : cases) {
    Client c(listener.port());
    c.hello();
    Bytes all;
    for (char b : k.sent) {
      const Bytes m = Client::frame("MSG", 'F', Bytes{static_cast<OpcUa_Byte>(b), 0, 0, 0});
      all.insert(all.end(), m.begin(), m.end());
    }
    c.sendRaw(all);
    std::string got;
    for (std::size_t i = 0; i < k.answered.size(); ++i) {
      const Bytes m = c.receive();
      if (m.size() < 9 || std::memcmp(m.data(), "MSG", 3) != 0) break;
      got += static_cast<char>(m[8]);
    }
    EXPECT_EQ(got, k.answered) << k.sent;
    if (!k.end) continue;
    const Bytes last = c.receive();
    EXPECT_EQ(std::string(last.begin(), last.begin() + std::min<std::size_t>(3, last.size())), k.end) << k.sent;
  }
  listener.close();
}

TEST(SecureChannelTest, ProtocolErrorsCloseTheConnection) {
  struct Case {
    const char* name;
    std::function<void(Client&)> act;
    OpcUa_StatusCode expected;
  };
  std::vector<Case> cases = {
      {"message before Hello", [](Client& c) { c.sendRaw(Client::frame("MSG", 'F', Bytes(20, 0))); },
       OpcUa_BadTcpMessageTypeInvalid},
      {"endpoint URL longer than 4096 bytes",
       [](Client& c) {
         Bytes b;
         UaStack::Encoder e(b);
         for (OpcUa_UInt32 v : {0u, 65536u, 65536u, 0u, 0u}) e.writeUInt32(v);
         const std::string long_url = "opc.tcp://localhost/" + std::string(5000, 'a');
         OpcUa_String url;
         OpcUa_String_Initialize(&url);
         OpcUa_String_AttachCopy(&url, long_url.c_str());
         e.writeString(url);
         OpcUa_String_Clear(&url);
         c.sendRaw(Client::frame("HEL", 'F', b));
       },
       OpcUa_BadTcpEndpointUrlInvalid},
      {"Hello beyond the receive buffer",
       [](Client& c) {
         Bytes h = {'H', 'E', 'L', 'F', 0, 0, 0, 0x10};  // 256 MiB
         c.sendRaw(h);
       },
       OpcUa_BadTcpMessageTooLarge},
      {"chunk beyond the receive buffer",
       [](Client& c) {
         c.hello();
         Bytes h = {'M', 'S', 'G', 'F', 0, 0, 0, 0x10};  // 256 MiB
         c.sendRaw(h);
       },
       OpcUa_BadTcpMessageTooLarge},
      {"message before OpenSecureChannel",
       [](Client& c) {
         c.hello();
         c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 1)));
       },
       OpcUa_BadTcpSecureChannelUnknown},
      {"unsupported policy",
       [](Client& c) {
         c.hello();
         c.open(OpcUa_SecurityTokenRequestType_Issue, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
       },
       OpcUa_BadSecurityPolicyRejected},
      {"sequence number out of order",
       [](Client& c) {
         c.hello();
         c.open();
         c.seq += 5;
         c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 1)));
       },
       OpcUa_BadSequenceNumberInvalid},
      {"wrong channel id",
       [](Client& c) {
         c.hello();
         c.open();
         c.channelId += 1;
         c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 1)));
       },
       OpcUa_BadTcpSecureChannelUnknown},
      {"truncated request body",
       [](Client& c) {
         c.hello();
         c.open();
         Bytes body = c.readRequestBody({1, 2}, 1);
         body.resize(body.size() - 3);
         c.sendRaw(Client::frame("MSG", 'F', c.symmetric(body, 1)));
       },
       OpcUa_BadDecodingError},
  };
  for (const Case& k : cases) {
    Server s;
    Client c(s.listener.port());
    k.act(c);
    if (c.lastError.empty()) c.lastError = c.receive();
    EXPECT_EQ(c.errorCode(), k.expected) << k.name;
    EXPECT_TRUE(c.receive().empty()) << k.name << ": the server closes";
  }
}

TEST(SecureChannelTest, UnknownServiceGetsAFault) {
  Server s;
  Client c(s.listener.port());
  c.hello();
  c.open();
  // A CallMethodRequest structure is no request; a Browse request is one the handler would get.
  Bytes body;
  UaStack::Encoder e(body);
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  id.Identifier.Numeric = OpcUa_Range_EncodeableType.BinaryEncodingTypeId;
  e.writeNodeId(id);
  OpcUa_RequestHeader h;
  OpcUa_RequestHeader_Initialize(&h);
  h.RequestHandle = 33;
  e.writeEncodeable(&OpcUa_RequestHeader_EncodeableType, &h);
  c.sendRaw(Client::frame("MSG", 'F', c.symmetric(body, 4)));
  Bytes resp = c.receiveResponse();
  ASSERT_FALSE(resp.empty());
  UaStack::Decoder d(resp.data(), resp.size());
  OpcUa_NodeId t;
  OpcUa_NodeId_Initialize(&t);
  d.readNodeId(&t);
  OpcUa_ServiceFault f;
  OpcUa_ServiceFault_Initialize(&f);
  d.readEncodeable(&OpcUa_ServiceFault_EncodeableType, &f);
  EXPECT_EQ(f.ResponseHeader.ServiceResult, OpcUa_BadServiceUnsupported);
  EXPECT_EQ(f.ResponseHeader.RequestHandle, 33u);
  OpcUa_ServiceFault_Clear(&f);
}

}  // namespace

namespace {
TEST(SecureChannelTest, ChannelClosesWhenItsTokenIsNotRenewed) {
  UaSecureChannel::ChannelLimits limits;
  limits.minTokenLifetimeMs = 200;
  Server s(limits);
  Client c(s.listener.port());
  c.hello();
  c.open(OpcUa_SecurityTokenRequestType_Issue, UaSecureChannel::kSecurityPolicyNone, 1);
  ASSERT_NE(c.tokenId, 0u);
  // No renew: the server closes the channel after 125 % of the 200 ms lifetime.
  Bytes err = c.receive();
  c.lastError = err;
  EXPECT_EQ(c.errorCode(), OpcUa_BadSecureChannelTokenUnknown);
  EXPECT_TRUE(s.handler.waitClosed(1));
}
}  // namespace

namespace {
// True once the server closed the connection; what it sent last is in *last.
bool closedWithin(Client& c, std::chrono::milliseconds limit, Bytes* last) {
  const auto end = std::chrono::steady_clock::now() + limit;
  OpcUa_Byte buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd pf{c.fd, POLLIN, 0};
    if (::poll(&pf, 1, 50) <= 0) continue;
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n <= 0) return true;
    last->assign(buf, buf + n);
  }
  return false;
}

// A message once begun must end within the message time-out, however
// slowly its bytes come; a channel with nothing begun stays open.
TEST(SecureChannelTest, AStartedMessageMustEndInTime) {
  struct Case {
    const char* name;
    // Sends what the case sends; returns while it goes on sending, if it does.
    std::function<void(Client&, std::atomic<bool>& stop, std::thread& trickle)> act;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"a chunk at one byte per 50 ms",
       [](Client& c, std::atomic<bool>& stop, std::thread& trickle) {
         Bytes chunk = Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 2));
         trickle = std::thread([&c, &stop, chunk] {
           for (std::size_t i = 0; i + 1 < chunk.size() && !stop; ++i) {
             if (::send(c.fd, &chunk[i], 1, MSG_NOSIGNAL) != 1) return;
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
           }
         });
       },
       true},
      {"the first chunk of a request, then silence",
       [](Client& c, std::atomic<bool>&, std::thread&) {
         Bytes body = c.readRequestBody({1}, 1);
         c.sendRaw(Client::frame("MSG", 'C', c.symmetric(Bytes(body.begin(), body.begin() + 10), 2)));
       },
       true},
      {"chunks of a request, one every 100 ms, never the last",
       [](Client& c, std::atomic<bool>& stop, std::thread& trickle) {
         trickle = std::thread([&c, &stop] {
           for (int i = 0; i < 100 && !stop; ++i) {
             Bytes m = Client::frame("MSG", 'C', c.symmetric(Bytes(10, 0x55), 2));
             if (::send(c.fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return;
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
           }
         });
       },
       true},
      {"a request answered, then nothing",
       [](Client& c, std::atomic<bool>&, std::thread&) {
         c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 1), 2)));
         EXPECT_FALSE(c.receiveResponse().empty());
       },
       false},
  };
  UaTransport::TcpLimits tcp;
  tcp.messageTimeoutMs = 300;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Server s(UaSecureChannel::ChannelLimits(), tcp);
    Client c(s.listener.port());
    c.hello();
    c.open();
    std::atomic<bool> stop{false};
    std::thread trickle;
    k.act(c, stop, trickle);
    Bytes last;
    const bool closed = closedWithin(c, std::chrono::milliseconds(k.closes ? 3000 : 900), &last);
    stop = true;
    if (trickle.joinable()) trickle.join();
    EXPECT_EQ(closed, k.closes);
    if (k.closes) {
      c.lastError = last;
      EXPECT_EQ(c.errorCode(), OpcUa_BadTimeout);
      EXPECT_TRUE(s.handler.waitClosed(1));
      EXPECT_EQ(s.channels.partialRequestBytes(), 0u);
    } else {
      // The idle channel still answers.
      c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({1}, 3), 3)));
      EXPECT_FALSE(c.receiveResponse().empty());
    }
  }
}
}  // namespace

namespace {
std::size_t residentBytesNow() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back: resident memory says nothing.
constexpr bool kResidentMemoryMeasurable = false;
#else
constexpr bool kResidentMemoryMeasurable = true;
#endif

// Requests still being received cost the memory they are counted with, and
// it goes back to the system when they are dropped, round after round.
TEST(SecureChannelTest, PartialRequestsHoldWhatTheyCountAndGiveItBack) {
  UaSecureChannel::ChannelLimits limits;
  limits.maxTotalPartialRequestBytes = 48u << 20;
  Server s(limits);
  constexpr int kClients = 4, kChunks = 100;
  constexpr std::size_t kChunkBody = 65000;
  const std::size_t payload = std::size_t{kClients} * kChunks * kChunkBody;
  // What earlier tests of this process left to the allocator is not counted.
  malloc_trim(0);
  const std::size_t idle = residentBytesNow();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(s.listener.port()));
        Client& c = *clients.back();
        c.hello();
        c.open();
        for (int k = 0; k < kChunks; ++k) c.sendRaw(Client::frame("MSG", 'C', c.symmetric(Bytes(kChunkBody, 0x55), 7)));
      }
      ASSERT_TRUE(waitUntil([&] { return s.channels.partialRequestBytes() >= payload; }));
      const std::size_t counted = s.channels.partialRequestBytes();
      EXPECT_LT(counted, payload + payload / 50);
      if (kResidentMemoryMeasurable) {
        EXPECT_LT(residentBytesNow(), idle + counted + (4u << 20));
      }
    }
    ASSERT_TRUE(waitUntil([&] { return s.channels.channelCount() == 0 && s.channels.partialRequestBytes() == 0; }));
    if (kResidentMemoryMeasurable) {
      EXPECT_TRUE(waitUntil([&] { return residentBytesNow() < idle + (4u << 20); }, std::chrono::seconds(3)))
          << residentBytesNow() << " bytes resident, " << idle << " before";
    }
  }
}
}  // namespace

namespace {
int threadsOfThisProcess() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  int threads = 0;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof(line), f))
      if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atoi(line + 8);
    std::fclose(f);
  }
  return threads;
}

// Connections are served by a fixed set of threads, not one each: many open
// channels add no threads, and handlers that wait on some channels do not
// keep the others from being answered.
TEST(SecureChannelTest, ConnectionsShareAFewThreadsAndAWaitingHandlerHoldsUpNoOne) {
  Server s;
  const int before = threadsOfThisProcess();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<Client>(s.listener.port()));
    clients.back()->hello();
    clients.back()->open();
  }
  ASSERT_TRUE(waitUntil([&] { return s.channels.channelCount() == 64; }));
  EXPECT_LT(threadsOfThisProcess(), before + 8);

  // As many handlers wait as there are threads serving and more.
  const int held = static_cast<int>(s.listener.threadCount()) + 2;
  for (int i = 0; i < held; ++i) {
    Client& c = *clients[static_cast<std::size_t>(i)];
    c.sendRaw(Client::frame("MSG", 'F', c.symmetric(c.readRequestBody({kWaitingNode}, 1), 2)));
  }
  {
    std::unique_lock<std::mutex> g(s.handler.lock);
    EXPECT_TRUE(s.handler.cv.wait_for(g, std::chrono::seconds(20), [&] { return s.handler.waiting == held; }));
  }
  // Another channel is still answered meanwhile.
  Client& other = *clients.back();
  other.sendRaw(Client::frame("MSG", 'F', other.symmetric(other.readRequestBody({5}, 2), 2)));
  expectEcho(other.receiveResponse(), 2, {5});
  s.handler.release();
  for (int i = 0; i < held; ++i) EXPECT_FALSE(clients[static_cast<std::size_t>(i)]->receiveResponse().empty()) << i;
}
}  // namespace
