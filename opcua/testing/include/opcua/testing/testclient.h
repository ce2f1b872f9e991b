// A small synchronous OPC UA client for tests: UA TCP, secure channel with
// policy None, and typed service calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"

// The calls build on each other: the constructor connects, open() obtains the channel and token
// ids that symmetricHeader() writes, createAndActivate() obtains the session token that send()
// puts into requests, and after that call() can be used freely. The counters and the socket have
// no lock, so a client belongs to one thread at a time.
class TestClient {
 public:
  using Bytes = std::vector<OpcUa_Byte>;

  // sourceAddress: the loopback address to connect from (say "127.0.0.2", so
  // that the server sees another client address); null: the system's choice.
  explicit TestClient(OpcUa_UInt16 port, const char* sourceAddress = nullptr) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sourceAddress) {
      // The port stays zero, so the system picks a free one and only the address is fixed.
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, sourceAddress, &from.sin_addr);
      // Leaves m_connected false; the destructor still closes the socket.
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~TestClient() {
    ::close(m_fd);
    // The token may own memory, for instance a string or opaque identifier copied from
    // CreateSession.
    OpcUa_NodeId_Clear(&m_token);
  }
  // False as well when binding to the source address failed.
  bool connected() const { return m_connected; }

  int fd() const { return m_fd; }
  // How long a response may take (ms).
  void setTimeout(int ms) { m_timeoutMs = ms; }

  // A complete Hello message.
  static Bytes helloMessage() {
    Bytes b;
    UaStack::Encoder e(b);
    // The fixed order of a Hello: protocol version, receive and send buffer sizes, then the
    // maximum message size and chunk count, where 0 means no limit. The endpoint URL follows.
    for (OpcUa_UInt32 v : {0u, 65536u, 65536u, 0u, 0u}) e.writeUInt32(v);
    writeString(e, "opc.tcp://localhost/");
    return frame("HEL", 'F', b);
  }

  // Hello and OpenSecureChannel; false when the server refused.
  bool open() {
    if (!sendRaw(helloMessage())) return false;
    Bytes ack = receive();
    // An empty result (timeout or closed connection) and an error message both end here.
    if (ack.size() < 8 || std::memcmp(ack.data(), "ACK", 3) != 0) return false;
    Bytes o;
    UaStack::Encoder oe(o);
    // Channel id 0 asks for a new channel.
    oe.writeUInt32(0);
    writeString(oe, "http://opcfoundation.org/UA/SecurityPolicy#None");
    OpcUa_ByteString none;
    OpcUa_ByteString_Initialize(&none);
    // With policy None there is no sender certificate and no receiver thumbprint, but both fields
    // must still be present, as null byte strings.
    oe.writeByteString(none);
    oe.writeByteString(none);
    // The sequence header follows the security header. Both counters go on into the symmetric
    // messages, so the first of those carries the next numbers.
    oe.writeUInt32(m_seq++);
    oe.writeUInt32(m_requestId++);
    OpcUa_OpenSecureChannelRequest req;
    OpcUa_OpenSecureChannelRequest_Initialize(&req);
    req.SecurityMode = OpcUa_MessageSecurityMode_None;
    req.RequestedLifetime = 600000;
    writeBody(oe, &OpcUa_OpenSecureChannelRequest_EncodeableType, &req);
    if (!sendRaw(frame("OPN", 'F', o))) return false;
    Bytes r = receive();
    if (r.size() < 12 || std::memcmp(r.data(), "OPN", 3) != 0) return false;
    // Skips the 8 bytes of the message header; the reads below then follow the layout in which the
    // request was written above.
    UaStack::Decoder d(r.data() + 8, r.size() - 8);
    OpcUa_String s;
    OpcUa_ByteString bs;
    OpcUa_String_Initialize(&s);
    OpcUa_ByteString_Initialize(&bs);
    OpcUa_UInt32 x;
    d.readUInt32(&m_channelId);
    d.readString(&s);
    d.readByteString(&bs);
    d.readByteString(&bs);
    // Sequence number and request id are read only to reach the body.
    d.readUInt32(&x);
    d.readUInt32(&x);
    OpcUa_String_Clear(&s);
    OpcUa_ByteString_Clear(&bs);
    OpcUa_OpenSecureChannelResponse resp;
    OpcUa_OpenSecureChannelResponse_Initialize(&resp);
    // A ServiceFault has another type id than the response, so readBody() reports false for it.
    bool ok = readBody(d, &OpcUa_OpenSecureChannelResponse_EncodeableType, &resp);
    m_tokenId = resp.SecurityToken.TokenId;
    OpcUa_OpenSecureChannelResponse_Clear(&resp);
    return ok;
  }

  // Sends a request (its RequestHeader gets the session's token and a handle)
  // and decodes the response into an initialised structure of responseType.
  // Returns the service result (a ServiceFault's result when one came), or
  // BadCommunicationError when the connection failed.
  OpcUa_StatusCode call(const OpcUa_EncodeableType* requestType, void* request,
                        const OpcUa_EncodeableType* responseType, void* response) {
    // Responses are taken in the order they arrive and their request id is not compared. A
    // response still due from an earlier send() must therefore be received before the next call().
    if (!send(requestType, request)) return OpcUa_BadCommunicationError;
    Bytes resp;
    while (true) {
      Bytes c = receive();
      // 24 bytes are the 8 of the message header and the 16 of symmetricHeader(). They are cut
      // from each chunk, so that the bodies join into one stream for the decoder.
      if (c.size() < 24 || std::memcmp(c.data(), "MSG", 3) != 0) return OpcUa_BadCommunicationError;
      resp.insert(resp.end(), c.begin() + 24, c.end());
      // 'F' marks the final chunk.
      if (c[3] == 'F') break;
    }
    UaStack::Decoder d(resp.data(), resp.size());
    OpcUa_NodeId type;
    OpcUa_NodeId_Initialize(&type);
    d.readNodeId(&type);
    OpcUa_UInt32 id = type.Identifier.Numeric;
    OpcUa_NodeId_Clear(&type);
    if (id == OpcUa_ServiceFault_EncodeableType.BinaryEncodingTypeId) {
      OpcUa_ServiceFault f;
      OpcUa_ServiceFault_Initialize(&f);
      d.readEncodeable(&OpcUa_ServiceFault_EncodeableType, &f);
      OpcUa_StatusCode s = f.ResponseHeader.ServiceResult;
      OpcUa_ServiceFault_Clear(&f);
      return s;
    }
    if (id != responseType->BinaryEncodingTypeId || OpcUa_IsBad(d.readEncodeable(responseType, response)))
      return OpcUa_BadDecodingError;
    // Works because the ResponseHeader is the first member of a response structure. It is the
    // result of the service as a whole; results of single items stay in the response.
    return static_cast<OpcUa_ResponseHeader*>(response)->ServiceResult;
  }

  // Sends a request (as call does) without waiting for its response.
  bool send(const OpcUa_EncodeableType* requestType, void* request) {
    // Relies on the RequestHeader being the first member of the request structure.
    auto* header = static_cast<OpcUa_RequestHeader*>(request);
    // A request may be sent repeatedly, so the token of the previous round is released before the
    // new copy.
    OpcUa_NodeId_Clear(&header->AuthenticationToken);
    OpcUa_NodeId_CopyTo(&m_token, &header->AuthenticationToken);
    header->RequestHandle = ++m_handle;
    // Only a zero hint is replaced, so a test can set its own. It is independent of m_timeoutMs,
    // which limits the client's waiting.
    if (!header->TimeoutHint) header->TimeoutHint = 10000;
    Bytes body;
    UaStack::Encoder e(body);
    writeBody(e, requestType, request);
    Bytes m = symmetricHeader(m_requestId++);
    m.insert(m.end(), body.begin(), body.end());
    // The request goes out as one final chunk however large it is; send() never splits it.
    return sendRaw(frame("MSG", 'F', m));
  }

  // CreateSession + ActivateSession (anonymous).
  OpcUa_StatusCode createAndActivate() {
    OpcUa_CreateSessionRequest cr;
    OpcUa_CreateSessionRequest_Initialize(&cr);
    OpcUa_String_AttachCopy(&cr.SessionName, "test");
    cr.RequestedSessionTimeout = 60000;
    OpcUa_CreateSessionResponse cresp;
    OpcUa_CreateSessionResponse_Initialize(&cresp);
    OpcUa_StatusCode s =
        call(&OpcUa_CreateSessionRequest_EncodeableType, &cr, &OpcUa_CreateSessionResponse_EncodeableType, &cresp);
    // The token is copied before the response that owns it is cleared, and before ActivateSession,
    // whose request has to carry it.
    if (OpcUa_IsGood(s)) OpcUa_NodeId_CopyTo(&cresp.AuthenticationToken, &m_token);
    OpcUa_CreateSessionRequest_Clear(&cr);
    OpcUa_CreateSessionResponse_Clear(&cresp);
    if (OpcUa_IsBad(s)) return s;
    OpcUa_ActivateSessionRequest ar;
    OpcUa_ActivateSessionRequest_Initialize(&ar);
    void* tok = nullptr;
    // tok points to the token structure inside the extension object, so it is released together
    // with ar and not separately.
    OpcUa_ExtensionObject_CreateFromType(&ar.UserIdentityToken, &OpcUa_AnonymousIdentityToken_EncodeableType, &tok);
    OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(tok)->PolicyId, "Anonymous");
    OpcUa_ActivateSessionResponse aresp;
    OpcUa_ActivateSessionResponse_Initialize(&aresp);
    s = call(&OpcUa_ActivateSessionRequest_EncodeableType, &ar, &OpcUa_ActivateSessionResponse_EncodeableType, &aresp);
    OpcUa_ActivateSessionRequest_Clear(&ar);
    OpcUa_ActivateSessionResponse_Clear(&aresp);
    return s;
  }

  // A writable reference: send() copies m_token for each request, so a change here takes effect
  // with the next one.
  OpcUa_NodeId& token() { return m_token; }

  // The size field counts the 8 header bytes too and is little-endian: a body of 16 bytes gives
  // 24, written as 0x18, 0, 0, 0.
  static Bytes frame(const char* type, char chunk, const Bytes& body) {
    Bytes m(8 + body.size());
    std::memcpy(m.data(), type, 3);
    m[3] = static_cast<OpcUa_Byte>(chunk);
    auto n = static_cast<OpcUa_UInt32>(m.size());
    for (int i = 0; i < 4; ++i) m[4 + static_cast<std::size_t>(i)] = static_cast<OpcUa_Byte>(n >> (8 * i));
    if (!body.empty()) std::memcpy(m.data() + 8, body.data(), body.size());
    return m;
  }
  bool sendRaw(const Bytes& b) {
    // A partial send counts as failure. MSG_NOSIGNAL keeps a connection closed by the server from
    // ending the test process with SIGPIPE.
    return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // The header of the secure channel's symmetric messages.
  Bytes symmetricHeader(OpcUa_UInt32 requestId) {
    // Each call uses up a sequence number, so build one header per message and send them in that
    // order.
    Bytes m;
    UaStack::Encoder e(m);
    e.writeUInt32(m_channelId);
    e.writeUInt32(m_tokenId);
    e.writeUInt32(m_seq++);
    e.writeUInt32(requestId);
    return m;
  }
  OpcUa_UInt32 nextRequestId() { return m_requestId++; }
  // One whole message; empty when the connection closed or nothing came in time.
  Bytes receive() {
    Bytes h(8);
    if (!readAll(h.data(), 8)) return {};
    // The top byte is widened to unsigned before the shift, since shifting it as an int could
    // reach the sign bit.
    OpcUa_UInt32 size = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<OpcUa_UInt32>(h[7]) << 24);
    // The size includes the header, so less than 8 is malformed; the upper bound of 64 MiB keeps a
    // bad length from causing a huge allocation.
    if (size < 8 || size > (64u << 20)) return {};
    h.resize(size);
    // A message of just 8 bytes asks for 0 more, which readAll() grants without waiting.
    if (!readAll(h.data() + 8, size - 8)) return {};
    return h;
  }

 private:
  static void writeString(UaStack::Encoder& e, const char* text) {
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    OpcUa_String_AttachCopy(&s, text);
    e.writeString(s);
    OpcUa_String_Clear(&s);
  }
  static void writeBody(UaStack::Encoder& e, const OpcUa_EncodeableType* type, const void* obj) {
    OpcUa_NodeId id;
    OpcUa_NodeId_Initialize(&id);
    // An initialised NodeId is numeric in namespace 0, so setting the number is enough to name the
    // type in front of the body.
    id.Identifier.Numeric = type->BinaryEncodingTypeId;
    e.writeNodeId(id);
    e.writeEncodeable(type, obj);
  }
  static bool readBody(UaStack::Decoder& d, const OpcUa_EncodeableType* type, void* obj) {
    OpcUa_NodeId id;
    OpcUa_NodeId_Initialize(&id);
    d.readNodeId(&id);
    // The body is decoded only if the type matches, so obj otherwise stays as the caller
    // initialised it.
    bool ok = id.Identifier.Numeric == type->BinaryEncodingTypeId && OpcUa_IsGood(d.readEncodeable(type, obj));
    OpcUa_NodeId_Clear(&id);
    return ok;
  }
  bool readAll(OpcUa_Byte* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      pollfd pf{m_fd, POLLIN, 0};
      // The timeout applies to each wait, not to the whole message, so data arriving in pieces can
      // take longer in total. Zero is a timeout and a negative result an error; both give up.
      if (::poll(&pf, 1, m_timeoutMs) <= 0) return false;
      ssize_t r = ::recv(m_fd, p + got, n - got, 0);
      // Zero means that the peer closed the connection.
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  int m_fd;
  bool m_connected = false;
  OpcUa_UInt32 m_channelId = 0, m_tokenId = 0, m_seq = 1, m_requestId = 1, m_handle = 0;
  OpcUa_NodeId m_token{};
  int m_timeoutMs = 30000;
};
