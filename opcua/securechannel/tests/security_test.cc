// Signed and encrypted secure channels: our client end against our server end
// over loopback for every policy and mode (requests and chunked responses
// both ways, token renewal), refused certificates, and tampered chunks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/securechannel/uaclientchannel.h"
#include "opcua/securechannel/uamessagesecurity.h"
#include "opcua/securechannel/uasecurechannel.h"

namespace {

using UaCrypto::PolicyId;
using UaSecureChannel::Bytes;

struct Identity {
  UaPkiPrivateKey key;
  UaPkiCertificate certificate;
};

Identity makeIdentity(const char* name, int bits) {
  Identity id;
  id.key = UaPkiPrivateKey::generateRsa(bits);
  id.certificate = UaPkiCertificate::createSelfSigned(
      UaPkiCertificateSettings::forApplication(UaString(name), UaString("Test"),
                                               UaString((std::string("urn:test:") + name).c_str()),
                                               {UaString("localhost")}, 1),
      id.key);
  return id;
}

// Keys are made once per test program: RSA key generation is slow.
const Identity& serverIdentity() {
  static Identity id = makeIdentity("server", 2048);
  return id;
}
const Identity& clientIdentity() {
  static Identity id = makeIdentity("client", 2048);
  return id;
}
// A client key above 2048 bits: its chunks carry two padding size bytes.
// Made only by tests that connect with it; the server's trust check looks at
// it only once it exists (making a 4096-bit key inside a connect can outlast
// the connect time-out on a loaded machine).
std::atomic<const Identity*> g_bigClient{nullptr};
const Identity& bigClientIdentity() {
  static Identity id = makeIdentity("bigclient", 4096);
  g_bigClient.store(&id);
  return id;
}

// Answers every Read request with one value per node: the node's numeric id
// as a string of that many 'x' (so responses can be made large).
class EchoHandler : public UaSecureChannel::ServiceHandler {
 public:
  void onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
                 UaSecureChannel::EncodeableHolder request) override {
    auto* req = request.as<OpcUa_ReadRequest>();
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
    channel->sendResponse(requestId, &OpcUa_ReadResponse_EncodeableType, &resp);
    OpcUa_ReadResponse_Clear(&resp);
  }
  void onChannelClosed(OpcUa_UInt32, OpcUa_StatusCode reason) override {
    std::lock_guard<std::mutex> g(lock);
    reasons.push_back(reason);
    cv.notify_all();
  }
  // The close reason of the first channel that closed (Good when none did in time).
  OpcUa_StatusCode waitClosed() {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return !reasons.empty(); });
    return reasons.empty() ? OpcUa_Good : reasons.front();
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<OpcUa_StatusCode> reasons;
};

// The handler keeps no sessions: every request is decoded whole.
UaSecureChannel::ChannelLimits decodeEveryRequest(UaSecureChannel::ChannelLimits limits) {
  limits.headerOnlyBeforeSession = false;
  return limits;
}

struct Server {
  explicit Server(std::function<OpcUa_StatusCode(const UaByteString&)> validate = nullptr,
                  UaSecureChannel::ChannelLimits limits = UaSecureChannel::ChannelLimits())
      : channels(&handler, decodeEveryRequest(limits)), listener(&channels) {
    auto security = std::make_shared<UaSecureChannel::ServerSecurity>();
    security->certificate = serverIdentity().certificate;
    security->key = serverIdentity().key;
    security->offers = [](const std::string&, const UaCrypto::SecurityPolicy& p, OpcUa_MessageSecurityMode m) {
      // Everything but Basic128Rsa15 with Sign (to see a refusal).
      return !(p.id == PolicyId::Basic128Rsa15 && m == OpcUa_MessageSecurityMode_Sign);
    };
    security->validateCertificate = validate ? validate : [](const UaByteString& chain) {
      auto certs = UaPkiCertificate::chainFromDER(chain);
      const Identity* big = g_bigClient.load();
      return !certs.empty() && (certs.front() == clientIdentity().certificate ||
                                (big != nullptr && certs.front() == big->certificate))
                 ? OpcUa_Good
                 : OpcUa_BadCertificateUntrusted;
    };
    channels.setSecurity(security);
    EXPECT_EQ(listener.open("127.0.0.1", 0), OpcUa_Good);
  }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(listener.port()); }
  EchoHandler handler;
  UaSecureChannel::ChannelManager channels;
  UaTransport::Listener listener;
};

UaSecureChannel::ClientChannelSettings settingsFor(const std::string& url, PolicyId policy,
                                                   OpcUa_MessageSecurityMode mode,
                                                   const Identity& client = clientIdentity()) {
  UaSecureChannel::ClientChannelSettings s;
  s.endpointUrl = url;
  s.policy = &UaCrypto::securityPolicy(policy);
  s.mode = mode;
  s.clientCertificate = client.certificate;
  s.clientKey = client.key;
  s.serverCertificate = serverIdentity().certificate;
  s.receiveBufferSize = 8192;  // responses come in several chunks
  s.sendBufferSize = 8192;
  return s;
}

// Reads nodes whose ids give the length of the answered strings; the lengths
// of the strings that came back, or the failure.
OpcUa_StatusCode readLengths(UaSecureChannel::ClientChannel& channel, std::vector<OpcUa_UInt32> ids,
                             std::vector<std::size_t>& lengths) {
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  req.RequestHeader.RequestHandle = 7;
  req.NoOfNodesToRead = static_cast<OpcUa_Int32>(ids.size());
  req.NodesToRead = static_cast<OpcUa_ReadValueId*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(ids.size() * sizeof(OpcUa_ReadValueId))));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    OpcUa_ReadValueId_Initialize(&req.NodesToRead[i]);
    req.NodesToRead[i].NodeId.Identifier.Numeric = ids[i];
  }
  UaSecureChannel::EncodeableHolder resp;
  OpcUa_StatusCode s = channel.call(&OpcUa_ReadRequest_EncodeableType, &req, resp, 10000);
  OpcUa_ReadRequest_Clear(&req);
  if (OpcUa_IsBad(s)) return s;
  if (resp.type() != &OpcUa_ReadResponse_EncodeableType) return OpcUa_BadUnexpectedError;
  auto* r = resp.as<OpcUa_ReadResponse>();
  lengths.clear();
  for (OpcUa_Int32 i = 0; i < r->NoOfResults; ++i)
    lengths.push_back(OpcUa_String_StrLen(&r->Results[i].Value.Value.String));
  return OpcUa_Good;
}

TEST(SecureChannelSecurityTest, EveryPolicyAndModeCarriesChunkedMessagesAndRenewsItsToken) {
  struct Case {
    PolicyId policy;
    OpcUa_MessageSecurityMode mode;
    bool bigClientKey;
  };
  const Case cases[] = {
      {PolicyId::None, OpcUa_MessageSecurityMode_None, false},
      {PolicyId::Basic256Sha256, OpcUa_MessageSecurityMode_Sign, false},
      {PolicyId::Basic256Sha256, OpcUa_MessageSecurityMode_SignAndEncrypt, false},
      {PolicyId::Aes128Sha256RsaOaep, OpcUa_MessageSecurityMode_Sign, false},
      {PolicyId::Aes128Sha256RsaOaep, OpcUa_MessageSecurityMode_SignAndEncrypt, false},
      {PolicyId::Aes256Sha256RsaPss, OpcUa_MessageSecurityMode_Sign, false},
      {PolicyId::Aes256Sha256RsaPss, OpcUa_MessageSecurityMode_SignAndEncrypt, true},
      {PolicyId::Basic256, OpcUa_MessageSecurityMode_SignAndEncrypt, false},
      {PolicyId::Basic128Rsa15, OpcUa_MessageSecurityMode_SignAndEncrypt, false},
  };
  for (const Case& k : cases) {
    const std::string name = std::string(UaCrypto::securityPolicy(k.policy).name) + "/" + std::to_string(k.mode);
    UaSecureChannel::ChannelLimits limits;
    // A lifetime long enough that a loaded machine still renews in time.
    limits.minTokenLifetimeMs = 1000;
    Server server(nullptr, limits);
    UaSecureChannel::ClientChannel channel;
    auto settings =
        settingsFor(server.url(), k.policy, k.mode, k.bigClientKey ? bigClientIdentity() : clientIdentity());
    settings.requestedLifetimeMs = 1000;  // renewed after 750 ms
    ASSERT_EQ(channel.connect(settings), OpcUa_Good) << name;
    // A request of several chunks (ids make it large) and a response of several chunks.
    std::vector<OpcUa_UInt32> ids(2000, 3);
    ids.push_back(20000);
    std::vector<std::size_t> lengths;
    ASSERT_EQ(readLengths(channel, ids, lengths), OpcUa_Good) << name;
    ASSERT_EQ(lengths.size(), ids.size()) << name;
    EXPECT_EQ(lengths.back(), 20000u) << name;
    // Past the token's lifetime the channel still works: it was renewed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1600);
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(readLengths(channel, {5}, lengths), OpcUa_Good) << name;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(channel.isConnected()) << name;
    channel.close();
    EXPECT_EQ(server.handler.waitClosed(), OpcUa_Good) << name;
  }
}

TEST(SecureChannelSecurityTest, RefusedOpenings) {
  Server server;
  struct Case {
    const char* name;
    UaSecureChannel::ClientChannelSettings settings;
    OpcUa_StatusCode expected;
  };
  auto untrusted = settingsFor(server.url(), PolicyId::Basic256Sha256, OpcUa_MessageSecurityMode_SignAndEncrypt,
                               makeIdentity("stranger", 2048));
  auto otherServer = settingsFor(server.url(), PolicyId::Basic256Sha256, OpcUa_MessageSecurityMode_Sign);
  otherServer.serverCertificate = clientIdentity().certificate;  // not the server's
  std::vector<Case> cases = {
      // An untrusted certificate is told as a failed check, not as what the trust list lacks.
      {"untrusted client certificate", untrusted, OpcUa_BadSecurityChecksFailed},
      {"policy and mode not offered",
       settingsFor(server.url(), PolicyId::Basic128Rsa15, OpcUa_MessageSecurityMode_Sign),
       OpcUa_BadSecurityPolicyRejected},
      {"receiver certificate unknown to the server", otherServer, OpcUa_BadCertificateInvalid},
  };
  for (Case& k : cases) {
    UaSecureChannel::ClientChannel channel;
    EXPECT_EQ(channel.connect(k.settings), k.expected) << k.name;
  }
}

TEST(SecureChannelSecurityTest, ClientRefusesAServerWithAnotherCertificate) {
  // The server presents its certificate; the client expected a different one.
  Server server;
  Identity impostor = makeIdentity("impostor", 2048);
  auto security = std::make_shared<UaSecureChannel::ServerSecurity>();
  security->certificate = impostor.certificate;
  security->key = impostor.key;
  security->offers = [](const std::string&, const UaCrypto::SecurityPolicy&, OpcUa_MessageSecurityMode) {
    return true;
  };
  security->validateCertificate = [](const UaByteString&) { return OpcUa_Good; };
  server.channels.setSecurity(security);
  auto settings = settingsFor(server.url(), PolicyId::Basic256Sha256, OpcUa_MessageSecurityMode_Sign);
  settings.serverCertificate = impostor.certificate;  // the thumbprint the server knows...
  UaSecureChannel::ClientChannel channel;
  ASSERT_EQ(channel.connect(settings), OpcUa_Good);
  channel.close();
  settings.serverCertificate = serverIdentity().certificate;  // ...and the one the client trusts
  EXPECT_EQ(channel.connect(settings), OpcUa_BadCertificateInvalid);
}

// A loopback relay that flips one byte of the first message chunk the client
// sends after the channel opened, at `offsetFromEnd` bytes before its end.
class TamperingRelay {
 public:
  TamperingRelay(OpcUa_UInt16 target, std::size_t offsetFromEnd) : m_target(target), m_offset(offsetFromEnd) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(m_listen, 1);
    socklen_t len = sizeof(a);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~TamperingRelay() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }

 private:
  void run() {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1 || m_stop) return;
    int client = ::accept(m_listen, nullptr, nullptr);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_target);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    Bytes pending;
    bool tampered = false;
    while (!m_stop) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 200) <= 0) continue;
      OpcUa_Byte buf[65536];
      if (fds[1].revents) {
        ssize_t n = ::recv(server, buf, sizeof(buf), 0);
        if (n <= 0) break;
        ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (fds[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof(buf), 0);
        if (n <= 0) break;
        pending.insert(pending.end(), buf, buf + n);
        // Forward whole chunks, tampering with the first MSG chunk.
        while (pending.size() >= 8) {
          std::size_t size = pending[4] | (pending[5] << 8) | (pending[6] << 16) | (std::size_t(pending[7]) << 24);
          if (pending.size() < size) break;
          if (!tampered && std::memcmp(pending.data(), "MSG", 3) == 0) {
            pending[size - 1 - m_offset] ^= 0x01;
            tampered = true;
          }
          ::send(server, pending.data(), size, MSG_NOSIGNAL);
          pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        }
      }
    }
    ::close(client);
    ::close(server);
  }
  OpcUa_UInt16 m_target;
  std::size_t m_offset;
  int m_listen;
  OpcUa_UInt16 m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(SecureChannelSecurityTest, ATamperedChunkClosesTheChannelWithoutTellingWhy) {
  // A flipped bit in the signature, in the padding or in the body: the server
  // answers each with the same error and closes the channel.
  struct Case {
    const char* where;
    OpcUa_MessageSecurityMode mode;
    std::size_t offsetFromEnd;
  };
  const Case cases[] = {
      {"signature", OpcUa_MessageSecurityMode_SignAndEncrypt, 0},
      {"padding", OpcUa_MessageSecurityMode_SignAndEncrypt, 33},
      {"body", OpcUa_MessageSecurityMode_SignAndEncrypt, 60},
      {"signed body", OpcUa_MessageSecurityMode_Sign, 40},
  };
  for (const Case& k : cases) {
    Server server;
    TamperingRelay relay(server.listener.port(), k.offsetFromEnd);
    UaSecureChannel::ClientChannel channel;
    ASSERT_EQ(channel.connect(settingsFor(relay.url(), PolicyId::Basic256Sha256, k.mode)), OpcUa_Good) << k.where;
    std::vector<std::size_t> lengths;
    EXPECT_EQ(readLengths(channel, {10}, lengths), OpcUa_BadSecurityChecksFailed) << k.where;
    EXPECT_FALSE(channel.isConnected()) << k.where;
    EXPECT_EQ(server.handler.waitClosed(), OpcUa_BadSecurityChecksFailed) << k.where;
  }
}

TEST(SecureChannelSecurityTest, SealedChunksOpenOnlyUntouched) {
  // Every byte position of a sealed chunk is covered: a change anywhere fails
  // the same way.
  const UaCrypto::SecurityPolicy& policy = UaCrypto::securityPolicy(PolicyId::Aes128Sha256RsaOaep);
  Bytes clientNonce, serverNonce;
  ASSERT_EQ(UaCrypto::createNonce(policy, clientNonce), OpcUa_Good);
  ASSERT_EQ(UaCrypto::createNonce(policy, serverNonce), OpcUa_Good);
  UaSecureChannel::TokenKeys clientKeys, serverKeys;
  ASSERT_EQ(UaSecureChannel::deriveTokenKeys(policy, true, UaCrypto::view(clientNonce), UaCrypto::view(serverNonce),
                                             clientKeys),
            OpcUa_Good);
  ASSERT_EQ(UaSecureChannel::deriveTokenKeys(policy, false, UaCrypto::view(clientNonce), UaCrypto::view(serverNonce),
                                             serverKeys),
            OpcUa_Good);
  for (OpcUa_MessageSecurityMode mode : {OpcUa_MessageSecurityMode_Sign, OpcUa_MessageSecurityMode_SignAndEncrypt}) {
    Bytes chunk = {'M', 'S', 'G', 'F', 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    for (int i = 0; i < 37; ++i) chunk.push_back(static_cast<OpcUa_Byte>(i));
    ASSERT_EQ(UaSecureChannel::sealSymmetric(policy, mode, clientKeys.sending, chunk), OpcUa_Good);
    Bytes plain;
    ASSERT_EQ(UaSecureChannel::openSymmetric(policy, mode, serverKeys.receiving, chunk.data(), chunk.size(), plain),
              OpcUa_Good);
    ASSERT_EQ(plain.size(), 8u + 37u);
    EXPECT_EQ(plain.back(), 36);
    for (std::size_t at = 0; at < chunk.size(); ++at) {
      Bytes bad = chunk;
      bad[at] ^= 0x80;
      EXPECT_EQ(UaSecureChannel::openSymmetric(policy, mode, serverKeys.receiving, bad.data(), bad.size(), plain),
                OpcUa_BadSecurityChecksFailed)
          << "mode " << mode << ", byte " << at;
    }
  }
}

}  // namespace
