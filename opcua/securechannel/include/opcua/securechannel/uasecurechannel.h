// Secure channels over UA TCP connections (IEC 62541-6, 6.7), server end:
// OpenSecureChannel issue and renew with the asymmetric security of the
// channel's policy (client certificate validated by the server), symmetric
// keys per security token, CloseSecureChannel, sequence number and
// signature checks, assembly of request chunks within the negotiated limits,
// and chunked, signed and encrypted responses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opcua/crypto/uacrypto.h"
#include "opcua/securechannel/uamessagesecurity.h"
#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"
#include "opcua/transport/uatcp.h"

namespace UaSecureChannel {

inline constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Owns one decoded structure.
class EncodeableHolder {
 public:
  EncodeableHolder() = default;
  // object: made by OpcUa_EncodeableObject_Create (or held by another holder).
  EncodeableHolder(const OpcUa_EncodeableType* type, void* object) : m_type(type), m_object(object) {}
  // A new, initialised structure of type (null object when memory is out).
  // Each thread keeps the memory of a few structures it released for the
  // next of the same type: a channel's requests and their responses are
  // mostly of a few types, so most cost no allocation of their own.
  static EncodeableHolder create(const OpcUa_EncodeableType* type);
  ~EncodeableHolder() { reset(); }
  EncodeableHolder(EncodeableHolder&& o) noexcept : m_type(o.m_type), m_object(o.m_object), m_clear(o.m_clear) {
    o.m_object = nullptr;
  }
  EncodeableHolder& operator=(EncodeableHolder&& o) noexcept {
    if (this != &o) {
      reset();
      m_type = o.m_type;
      m_object = o.m_object;
      m_clear = o.m_clear;
      o.m_object = nullptr;
    }
    return *this;
  }
  EncodeableHolder(const EncodeableHolder&) = delete;
  EncodeableHolder& operator=(const EncodeableHolder&) = delete;
  void reset() {
    if (m_object) release(m_type, m_object, m_clear);
    m_object = nullptr;
    m_clear = nullptr;
  }
  // The structure is cleared by clear instead of field by field (a decoder
  // that laid it out in memory of its own says so; null: field by field).
  void setClear(void (*clear)(void*)) { m_clear = clear; }
  const OpcUa_EncodeableType* type() const { return m_type; }
  void* get() const { return m_object; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(m_object);
  }

 private:
  // Clears the structure and keeps its memory for this thread's next create.
  static void release(const OpcUa_EncodeableType* type, void* object, void (*clear)(void*));

  const OpcUa_EncodeableType* m_type = nullptr;
  void* m_object = nullptr;
  void (*m_clear)(void*) = nullptr;
};

// Bytes of the requests and responses of 1 MiB or more that went through
// the channels of this process so far: the memory such messages took is
// worth giving back to the system after they went.
std::uint64_t LargeMessageBytes();

struct ChannelLimits {
  OpcUa_UInt32 minTokenLifetimeMs = 10000;
  OpcUa_UInt32 maxTokenLifetimeMs = 3600000;
  OpcUa_UInt32 maxPendingPartialRequests = 16;
  // Memory that requests still being received may hold: per channel (0: the
  // negotiated largest request) and over all channels of a manager (0: no limit).
  std::size_t maxPartialRequestBytes = 0;
  std::size_t maxTotalPartialRequestBytes = 64 * 1024 * 1024;
  UaStack::EncodingLimits encoding;
  // Until a session is activated on a channel, only requests of the services
  // a client without a session may call are decoded whole; of the others
  // only the request header (off for handlers that keep no sessions).
  bool headerOnlyBeforeSession = true;
};

// Memory shared by the partial requests of all channels of a manager.
class PartialRequestBudget {
 public:
  explicit PartialRequestBudget(std::size_t limit) : m_limit(limit) {}
  // False when taking bytes would pass the limit.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { m_used -= bytes; }
  std::size_t used() const { return m_used.load(); }

 private:
  const std::size_t m_limit;  // 0: no limit
  std::atomic<std::size_t> m_used{0};
};

// The bytes of a request being assembled, in pages mapped for it alone: it
// grows in place (nothing is copied when it grows), what it holds is what it
// commits, and every page goes back to the system when it is released.
class RequestBuffer {
 public:
  RequestBuffer() = default;
  ~RequestBuffer() { release(); }
  RequestBuffer(RequestBuffer&& o) noexcept;
  RequestBuffer& operator=(RequestBuffer&& o) noexcept;
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  // Room for `bytes` in all, never more than `limit` (fixed at the first
  // call); false when it cannot have them.
  bool reserve(std::size_t bytes, std::size_t limit);
  // Bytes committed (whole pages); reserve() first makes room.
  std::size_t committed() const { return m_committed; }
  void append(const OpcUa_Byte* data, std::size_t length);
  const OpcUa_Byte* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  void release();
  // The system's page size (what committed() counts in).
  static std::size_t pageSize();

 private:
  OpcUa_Byte* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_committed = 0;
  std::size_t m_mapped = 0;  // address range kept for it
};

// What a server offers its clients' secure channels.
struct ServerSecurity {
  // The application instance certificate and its key (needed by every
  // policy but None).
  UaPkiCertificate certificate;
  UaPkiPrivateKey key;
  // Whether an endpoint offers the policy with the mode; endpointUrl is the
  // URL the client gave in its Hello. Null: None only.
  std::function<bool(const std::string& endpointUrl, const UaCrypto::SecurityPolicy& policy,
                     OpcUa_MessageSecurityMode mode)>
      offers;
  // Checks a client's application certificate (DER, followed by its chain
  // as the client sent it): Good or why it is refused. Null: refused.
  std::function<OpcUa_StatusCode(const UaByteString& chain)> validateCertificate;
};

class SecureChannel;

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // A decoded service request. Called on the worker that has the connection
  // (a channel's requests one after the other, in order); the
  // handler answers with SecureChannel::sendResponse, from any thread, at any
  // time (or never, when the channel is gone).
  virtual void onRequest(const std::shared_ptr<SecureChannel>& channel, OpcUa_UInt32 requestId,
                         EncodeableHolder request) = 0;
  // The channel closed (by the client, an error or the server); reason is
  // the connection's close status (Good for a normal close).
  virtual void onChannelClosed(OpcUa_UInt32 channelId, OpcUa_StatusCode reason) {
    (void)channelId;
    (void)reason;
  }
};

class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
 public:
  // budget: shared by the partial requests of several channels (null: no
  // shared limit); security: what the server offers (null: policy None only).
  SecureChannel(std::shared_ptr<UaTransport::Connection> connection, OpcUa_UInt32 channelId,
                const ChannelLimits& limits, std::shared_ptr<PartialRequestBudget> budget = nullptr,
                std::shared_ptr<const ServerSecurity> security = nullptr);
  ~SecureChannel();

  OpcUa_UInt32 id() const { return m_channelId; }
  // The channel's security: fixed once the channel is open.
  OpcUa_MessageSecurityMode securityMode() const;
  const UaCrypto::SecurityPolicy& securityPolicy() const;
  std::string securityPolicyUri() const { return securityPolicy().uri; }
  // The client's application certificate (DER of the certificate alone;
  // empty for the None policy).
  UaByteString clientCertificate() const;
  std::string endpointUrl() const;
  std::string peer() const;
  bool isOpen() const;
  // True when the current token is past 125 % of its lifetime (not renewed in time).
  bool tokenExpired() const;
  // The most bytes a response body may take: the encoding limit, or less
  // when the client asked for smaller messages.
  std::size_t maxResponseSize() const;

  // Sends a response; one whose encoding exceeds the peer's limits is replaced
  // by a ServiceFault with BadResponseTooLarge.
  OpcUa_StatusCode sendResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type, const void* response);
  // Sends a response of `type` whose fields after its ResponseHeader are
  // encoded already (`fields`, e.g. a kept notification message): they go
  // out as they are. Too large for the peer: a ServiceFault as above.
  OpcUa_StatusCode sendEncodedResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type,
                                       const OpcUa_ResponseHeader& header, const OpcUa_Byte* fields,
                                       std::size_t length);
  // As above, with the fields in parts sent in order (e.g. a kept message
  // between the fields encoded around it).
  OpcUa_StatusCode sendEncodedResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type,
                                       const OpcUa_ResponseHeader& header, const UaTransport::SendPart* fields,
                                       std::size_t fieldParts);
  OpcUa_StatusCode sendServiceFault(OpcUa_UInt32 requestId, OpcUa_UInt32 requestHandle, OpcUa_StatusCode status);
  // Closes the channel and its connection (with an Error message when error is bad).
  void close(OpcUa_StatusCode error = OpcUa_Good, const std::string& reason = std::string());
  // A session was activated on the channel: its connection is no longer one
  // that may be dropped to make room for others, and requests of every
  // service are decoded whole. Before, only those a client without a session
  // may send (discovery, session services, Cancel) are; of the others only
  // the request header is (ChannelLimits::headerOnlyBeforeSession), and the
  // handler refuses them for want of a session.
  void sessionActivated() const;
  bool hasActivatedSession() const { return m_sessionActivated.load(std::memory_order_acquire); }
  // Bytes held by requests of this channel still being received.
  std::size_t partialRequestBytes() const;

  // What the service handler keeps of the channel (touched only in
  // onRequest, one request at a time; released with the channel).
  std::shared_ptr<void> handlerData;

 private:
  friend class ChannelManager;
  struct Partial {
    RequestBuffer body;
    OpcUa_UInt32 chunks = 0;
    std::size_t reserved = 0;  // bytes counted against the budgets (the committed pages)
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  };
  struct Token {
    OpcUa_UInt32 id = 0;
    std::chrono::steady_clock::time_point created;
    OpcUa_UInt32 lifetimeMs = 0;
    TokenKeys keys;
    // A token is good for 125 % of its lifetime.
    bool expired(std::chrono::steady_clock::time_point now) const {
      return now - created > std::chrono::milliseconds(lifetimeMs + lifetimeMs / 4);
    }
  };
  // Handles one chunk; false when the channel must close (error already sent).
  bool onChunk(const OpcUa_Byte* chunk, std::size_t length, ServiceHandler* handler);
  bool onOpen(const OpcUa_Byte* chunk, std::size_t length);
  bool checkSequence(OpcUa_UInt32 sequenceNumber);
  // Sends a message whose body is the parts in order, in chunks of the
  // peer's buffer size.
  OpcUa_StatusCode sendMessage(const char type[3], OpcUa_UInt32 requestId, const UaTransport::SendPart* body,
                               std::size_t bodyParts);
  // The token of a received chunk (null when unknown or expired).
  const Token* receivingToken(OpcUa_UInt32 tokenId);
  // Makes room for len more bytes in a partial request within the channel's
  // and the shared budget; false when either is exhausted.
  bool reserveLocked(Partial& p, std::size_t len);
  void dropPartialLocked(std::map<OpcUa_UInt32, Partial>::iterator it);
  // Tells the connection when the oldest request still being received began
  // (it must be complete within the connection's message time-out).
  void noteMessageStartedLocked();
  // Frees what requests still being received hold (the channel closed).
  void releasePartials();

  std::shared_ptr<UaTransport::Connection> m_connection;
  OpcUa_UInt32 m_channelId;
  mutable std::atomic<bool> m_sessionActivated{false};
  ChannelLimits m_limits;
  std::shared_ptr<const ServerSecurity> m_security;
  mutable std::mutex m_lock;  // state below and the order of sent chunks
  bool m_opened = false;
  const UaCrypto::SecurityPolicy* m_policy;
  OpcUa_MessageSecurityMode m_mode = OpcUa_MessageSecurityMode_None;
  UaPkiCertificate m_clientCertificate;
  UaByteString m_clientCertificateChain;  // as the client sent it
  Token m_token;                          // the newest token
  std::optional<Token> m_previousToken;   // the one it renewed, until the client moves on
  OpcUa_UInt32 m_lastReceivedSequence = 0;
  bool m_haveSequence = false;
  OpcUa_UInt32 m_sendSequence = 1;
  std::map<OpcUa_UInt32, Partial> m_partials;
  std::size_t m_partialBytes = 0;
  std::shared_ptr<PartialRequestBudget> m_budget;
};

// Turns connections into secure channels and requests into handler calls.
class ChannelManager : public UaTransport::ConnectionHandler {
 public:
  explicit ChannelManager(ServiceHandler* handler, const ChannelLimits& limits = ChannelLimits());
  // Stops the housekeeping thread (channels close with their connections).
  ~ChannelManager() override;
  void onChunk(const std::shared_ptr<UaTransport::Connection>& connection, const OpcUa_Byte* chunk,
               std::size_t length) override;
  void onClosed(const std::shared_ptr<UaTransport::Connection>& connection) override;
  std::shared_ptr<SecureChannel> findChannel(OpcUa_UInt32 channelId) const;
  std::size_t channelCount() const;
  // Bytes held by requests of all channels still being received.
  std::size_t partialRequestBytes() const { return m_budget->used(); }
  // What channels opened from now on offer (null: policy None only).
  void setSecurity(std::shared_ptr<const ServerSecurity> security);

 private:
  ServiceHandler* m_handler;
  ChannelLimits m_limits;
  std::shared_ptr<const ServerSecurity> m_security;  // under m_lock
  std::shared_ptr<PartialRequestBudget> m_budget;
  mutable std::mutex m_lock;  // never held while a channel's lock is taken
  std::map<OpcUa_UInt32, std::weak_ptr<SecureChannel>> m_channels;
  OpcUa_UInt32 m_nextChannelId;
  // Closes channels whose token expired without renewal.
  void housekeeping();
  std::thread m_housekeeper;
  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  bool m_stop = false;
};

}  // namespace UaSecureChannel
