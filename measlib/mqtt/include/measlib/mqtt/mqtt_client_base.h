// CMqttClientBase: the MQTT protocol engine of one connection.
//
// The engine owns the protocol state (identity, will, CONNECT and will
// properties, what the server announced in CONNACK and DISCONNECT, topic
// aliases, remembered subscriptions, the receive buffer) and turns operations
// into packets. It does no input or output and keeps no queue: outgoing
// packets go to the derived client through MqttQueuePacket, MqttQueueAck and
// MqttSendRaw, and received bytes come in through MqttReceive.
//
// Received bytes are hostile: every length is checked against the packet
// that carries it, a packet larger than the maximum is refused before its
// payload is read, and a malformed packet ends the call with 0x98110706 and
// leaves the reason code for the DISCONNECT that closes the connection in
// ProtocolErrorReason().
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "measlib/mqtt/mqtt_platform.h"
#include "measlib/mqtt/mqtt_properties.h"

namespace QvIot {

// Results of the MQTT stack (HRESULT-style, negative = failure).
namespace MqttResult {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNothingSent = 1;
inline constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0x98110701u);
inline constexpr std::int32_t kInvalidData = static_cast<std::int32_t>(0x98110706u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
inline constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x9811070Cu);
inline constexpr std::int32_t kMismatch = static_cast<std::int32_t>(0x9811070Eu);
inline constexpr std::int32_t kAlreadyExists = static_cast<std::int32_t>(0x9811070Fu);
inline constexpr std::int32_t kInvalidState = static_cast<std::int32_t>(0x98110712u);
inline constexpr std::int32_t kQueueFull = static_cast<std::int32_t>(0x98110716u);
// A packet larger than the Maximum Packet Size the server announced.
inline constexpr std::int32_t kPacketTooLarge = static_cast<std::int32_t>(0x98110705u);
inline constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x98110718u);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
inline constexpr std::int32_t kAborted = static_cast<std::int32_t>(0x9811071Fu);
inline constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kPointer = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
}  // namespace MqttResult

// Log levels of the stack's log lines.
namespace MqttLogLevel {
inline constexpr std::uint32_t kInfo = 0x01;
inline constexpr std::uint32_t kTopicMismatch = 0x02;
inline constexpr std::uint32_t kWarning = 0x04;
inline constexpr std::uint32_t kError = 0x08;
inline constexpr std::uint32_t kDebug = 0x10;
}  // namespace MqttLogLevel

// Receiver of the stack's log lines (printf-style format and arguments).
class IMqttLogSink {
  public:
    virtual std::int32_t log_v(std::uint32_t level, const char* format, va_list args) = 0;

  protected:
    ~IMqttLogSink() = default;
};

// An outgoing packet: one allocation, the head followed by the packet bytes.
// The reference count starts at 1; whoever drops the last reference frees
// the block. A packet may be held by a queue and by the in-flight list at
// the same time.
struct MqttPacket {
    MqttPacket* next;
    MqttPacket* prev;
    std::atomic<std::int32_t> refs;
    std::uint32_t messageId;  // the caller's message id
    // A PUBLISH with a topic alias: kAliased | the length of its topic name,
    // kept behind the packet bytes (an alias holds only on the connection it
    // was set on). 0 otherwise.
    std::uint32_t word;
    std::uint32_t size;        // packet bytes
    std::uint32_t connection;  // number of the connection it was built for

    static constexpr std::uint32_t kAliased = 0x80000000u;

    std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* Bytes() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }
    std::uint8_t Type() const noexcept { return static_cast<std::uint8_t>(Bytes()[0] >> 4); }

    // Null when memory runs out.
    static MqttPacket* Create(std::uint32_t size) noexcept;
    void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept;
};

// Properties of a received PUBLISH (all pointers into the record).
struct MqttPublishPropertyBlock {
    const char* contentType;
    const MqttTextPair* userProperties;
    const std::uint32_t* subscriptionIds;
    std::uint32_t messageExpiryInterval;
    std::uint16_t userPropertyCount;
    std::uint16_t subscriptionIdCount;
    std::uint8_t payloadFormatIndicator;
    std::uint8_t topicAliasPresent;
};

// Response topic and correlation data of a received PUBLISH.
struct MqttResponseBlock {
    const char* responseTopic;
    const std::uint8_t* correlationData;
    std::uint16_t correlationDataLength;
};

// A received PUBLISH: one allocation holding the head, the payload and a NUL,
// the topic and a NUL, the property and response blocks and their texts.
struct MqttReceivedPublish {
    std::uint16_t packetId;     // 0 for QoS 0
    std::uint16_t flags;        // bits 0-12 topic length, bit 13 property block, bits 14-15 QoS
    std::uint32_t payloadWord;  // bits 0-30 payload length, bit 31 response block
    std::uint16_t topicLength;  // the whole topic length
    std::uint8_t* payload;
    char* topic;
    MqttPublishPropertyBlock* properties;  // null unless bit 13
    MqttResponseBlock* response;           // null unless bit 31

    std::uint8_t Qos() const noexcept { return static_cast<std::uint8_t>(flags >> 14); }
    std::uint32_t PayloadLength() const noexcept { return payloadWord & 0x7FFFFFFFu; }
    static void Free(MqttReceivedPublish* message) noexcept;
};

// A received AUTH: head, pair array and texts in one allocation.
struct MqttReceivedAuth {
    const char* reasonString;
    const char* authenticationMethod;
    const std::uint8_t* authenticationData;
    const MqttTextPair* userProperties;
    std::uint16_t authenticationDataLength;
    std::uint16_t userPropertyCount;
    std::uint8_t reasonCode;
};

// What the server announced in its CONNACK.
struct MqttServerConnAck {
    std::string responseInformation;
    std::string serverReference;
    std::string authenticationMethod;
    std::string assignedClientIdentifier;
    std::string reasonString;
    std::string authenticationData;
    MqttStringPairs userProperties;
    std::uint32_t sessionExpiryInterval = 0;
    std::uint32_t maximumPacketSize = 0;
    std::uint16_t receiveMaximum = 65535;
    std::uint16_t topicAliasMaximum = 0;
    std::uint8_t maximumQos = 2;
    std::uint8_t retainAvailable = 1;
    std::uint8_t wildcardSubscriptionAvailable = 1;
    std::uint8_t subscriptionIdentifiersAvailable = 1;
    std::uint8_t sharedSubscriptionAvailable = 1;
    std::uint8_t serverKeepAliveReceived = 0;
};

// What the server said in its DISCONNECT.
struct MqttServerDisconnectInfo {
    std::string reasonString;
    std::string serverReference;
    MqttStringPairs userProperties;
    std::uint32_t sessionExpiryInterval = 0;
    std::uint8_t reasonCode = 0;
};

class CMqttClientBase {
  public:
    CMqttClientBase();
    virtual ~CMqttClientBase();
    CMqttClientBase(const CMqttClientBase&) = delete;
    CMqttClientBase& operator=(const CMqttClientBase&) = delete;

    // --- hooks of the derived client -------------------------------------
    // Take an outgoing packet and its reference; negative = refused (the
    // engine then drops the reference).
    virtual std::int32_t MqttQueuePacket(MqttPacket* packet) = 0;
    // Take an acknowledgement packet on the fast queue; negative = refused.
    virtual std::int32_t MqttQueueAck(MqttPacket* packet) = 0;
    // Take ownership of a complete received PUBLISH; negative = refused (the
    // engine frees it and sends no acknowledgement).
    virtual std::int32_t MqttMessageReceived(MqttReceivedPublish* message) = 0;
    // Take a received AUTH record; negative = refused.
    virtual std::int32_t MqttAutenticationReceived(MqttReceivedAuth* auth) = 0;
    virtual void MqttConnAckReceived() {}
    virtual void MqttDisconnectReceived() {}
    // While true, assembled packets are not acted on.
    virtual bool MqttIsClosing() { return false; }
    // Writes bytes to the connection; releases the packet's reference when one
    // is given.
    virtual std::int32_t MqttSendRaw(const std::uint8_t* bytes, std::uint32_t length, MqttPacket* packet,
                                     std::uint32_t flags) = 0;

    // --- send side -------------------------------------------------------
    // Nothing left to do: the subscriptions are restored when the CONNACK
    // arrives (RestartSubscriptions). Returns 0.
    virtual std::int32_t MqttResubscribe();
    virtual std::int32_t MqttConnect();
    virtual bool MqttReleaseTopicAlias(const char* topic);
    virtual std::int32_t MqttDisconnect(const MqttDisconnectParameters* properties);
    virtual std::int32_t MqttPublish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                     std::uint8_t retain, std::uint8_t queue, const PublishProperties* properties,
                                     const ResponseProperties* response, std::uint8_t rawTopic,
                                     std::uint32_t messageId);
    // `topics`: `count` NUL-terminated filters one after the other. The
    // filters are queued (see the subscriptions below): 0 while connected,
    // 1 while not (they go out with the next connection), 0x98110705 when a
    // filter cannot fit the server's Maximum Packet Size.
    virtual std::int32_t MqttSubscribe(const char* topics, std::uint32_t count, std::uint8_t qos, std::uint8_t options,
                                       const SubscribeProperties* properties, std::uint8_t remember,
                                       std::uint32_t messageId);
    virtual std::int32_t MqttUnsubscribe(const char* topics, std::uint32_t count,
                                         const UnsubscribeProperties* properties, std::uint32_t messageId);
    virtual std::int32_t MqttAuthenticate(const AuthProperties* properties);

    // --- receive side ----------------------------------------------------
    virtual void MqttResetReceive();
    // Consumes a chunk of received bytes: 0, or 0x98110706 after a framing or
    // protocol error (receive state reset), or 0x9811070A when memory runs out.
    virtual std::int32_t MqttReceive(const std::uint8_t* data, std::uint32_t length);
    virtual std::int32_t MqttPublishWill();
    // Acts on a complete control packet of `size` bytes.
    virtual bool MqttDispatch(const std::uint8_t* packet, std::uint32_t size);
    virtual bool MqttConnAck(const std::uint8_t* packet, std::uint32_t size);
    virtual bool MqttServerDisconnect(const std::uint8_t* packet, std::uint32_t size);
    virtual bool MqttPubRelReceived(const std::uint8_t* packet, std::uint32_t size);
    virtual bool MqttPubRecReceived(const std::uint8_t* packet, std::uint32_t size);

    virtual bool MqttIsV5() { return protocolLevel_ > 4; }
    virtual bool MqttIsSendQueueFull() { return false; }
    virtual bool MqttIsConnected() { return connected_.load() != 0; }
    virtual void MqttPacketTooLarge(std::uint32_t size, std::uint32_t limit) = 0;
    virtual void MqttInvalidPublish(std::uint32_t size, std::uint32_t topicLength) = 0;
    virtual void MqttReleaseId(std::uint16_t packetId, std::uint8_t flag) = 0;
    virtual std::int32_t MqttMapMessageId(std::uint16_t packetId, std::uint32_t messageId);
    virtual void MqttAckReceived(std::uint16_t packetId);
    virtual IMqttLogSink* MqttLogger() { return nullptr; }
    // Filters were queued for the connection thread.
    virtual void MqttSubscriptionsQueued() {}

    // --- state the derived client and its users read -----------------------
    std::uint8_t ProtocolLevel() const noexcept { return protocolLevel_; }
    std::uint8_t ConnAckReturnCode() const noexcept { return connAckReturnCode_; }
    bool SessionPresent() const noexcept { return sessionPresent_.load() != 0; }
    bool SubscriptionsRestored() const noexcept { return subscriptionsRestored_.load() != 0; }
    std::uint16_t KeepAlive() const noexcept { return keepAlive_.load(); }
    std::uint32_t UnansweredPings() const noexcept { return unansweredPings_.load(); }
    std::uint32_t MaxIncomingPacketSize() const noexcept { return maxIncomingPacketSize_; }
    // Reason code for the DISCONNECT after the last protocol error (0x81
    // malformed packet, 0x82 protocol error, 0x94 topic alias invalid, 0x95
    // packet too large); 0 when none.
    std::uint8_t ProtocolErrorReason() const noexcept { return protocolErrorReason_.load(); }
    // Copies of what the server announced (taken under the engine's state lock).
    MqttServerConnAck ServerConnAck() const;
    MqttServerDisconnectInfo ServerDisconnectInfo() const;
    std::size_t RememberedSubscriptionCount() const;

    // --- subscriptions ----------------------------------------------------
    // Subscribe and unsubscribe calls queue their filters; the connection
    // thread sends them, each filter once per session, in as few packets as
    // the server's Maximum Packet Size allows, and each call gets one
    // answer when the last of its filters is answered.
    struct SubscriptionAnswer {
        std::uint32_t messageId;
        bool subscribe;
        std::vector<int> codes;  // one per filter of the call, in its order
    };
    bool SubscriptionsWaiting() const noexcept { return subscriptionsWaiting_.load() != 0; }
    // The next SUBSCRIBE or UNSUBSCRIBE of the waiting filters, with packet
    // identifier `id`; null when none waits. Filters that can never fit are
    // answered (0x95) into `answers`.
    MqttPacket* NextSubscriptionPacket(std::uint16_t id, std::vector<SubscriptionAnswer>* answers);
    // The SUBACK or UNSUBACK of packet `id` with its codes: the calls now
    // answered completely are added to `answers`.
    void SubscriptionsAnswered(std::uint16_t id, const std::vector<int>& codes,
                               std::vector<SubscriptionAnswer>* answers);
    // A new connection: what was sent without an answer goes out again
    // first; when the broker did not keep the session, every remembered
    // subscription too.
    void RestartSubscriptions(bool sessionKept);
    // A PUBLISH that names a topic alias set on an earlier connection, written
    // again with its topic name and without the alias; null when the packet
    // can go as it is (or memory runs out).
    MqttPacket* RewriteForConnection(const MqttPacket* packet);
    // Incoming QoS 2 messages delivered and not yet released by PUBREL.
    std::size_t UnreleasedIncoming() const noexcept { return receivedQos2_.size(); }

  protected:
    void MqttLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const char* ClientIdText() const noexcept { return clientId_.c_str(); }

    // Identity and session.
    std::uint8_t protocolLevel_ = 4;
    std::uint8_t cleanSession_ = 1;

    // MQTT 5 CONNECT properties.
    std::string authenticationMethod_;
    std::string authenticationData_;
    MqttStringPairs connectUserProperties_;
    // MQTT 5 will properties.
    std::uint32_t willDelayInterval_ = 0;
    std::uint8_t willPayloadFormatIndicator_ = 0;
    std::uint32_t willMessageExpiryInterval_ = 0;
    std::string willContentType_;
    std::string willResponseTopic_;
    std::string willCorrelationData_;
    MqttStringPairs willUserProperties_;
    // More CONNECT properties.
    std::uint32_t sessionExpiryInterval_ = 0;
    std::uint32_t maximumPacketSize_ = 0;
    std::uint16_t receiveMaximum_ = 0;
    std::uint16_t topicAliasMaximum_ = 0;  // largest alias the server may send
    std::uint8_t requestResponseInformation_ = 0;
    std::uint8_t requestProblemInformation_ = 0;

    // What the server announced and said (guarded by serverStateLock_).
    mutable std::mutex serverStateLock_;
    MqttServerConnAck serverConnAck_;
    MqttServerDisconnectInfo serverDisconnect_;

    // Connection details.
    std::atomic<std::uint8_t> connAckReturnCode_{0};
    std::string clientId_;
    std::string userName_;
    std::string password_;
    std::string willTopic_;
    std::string topicPrefix_;
    std::atomic<std::uint16_t> keepAlive_{20};
    std::string willPayload_;
    std::uint8_t willQos_ = 0;
    std::uint8_t willRetain_ = 0;
    std::atomic<std::uint8_t> connected_{0};
    std::atomic<std::uint8_t> sessionPresent_{0};
    std::atomic<std::uint8_t> subscriptionsRestored_{0};
    std::atomic<std::uint8_t> connAckReceived_{0};
    std::atomic<std::uint8_t> disconnectReceived_{0};
    std::atomic<std::uint32_t> unansweredPings_{0};
    std::uint32_t maxIncomingPacketSize_ = 262144;  // 0: no limit
    std::atomic<std::uint8_t> protocolErrorReason_{0};
    // What the CONNACK announced, for the send path (0: no size limit).
    std::atomic<std::uint32_t> serverMaximumPacketSize_{0};
    std::atomic<std::uint16_t> serverReceiveMaximum_{65535};
    // Counts the CONNECTs sent: the connection a packet was built for.
    std::atomic<std::uint32_t> connectionNumber_{0};

    // Serialises the send-side operations of callers, the loop thread and the
    // socket thread, and the settings the derived client writes.
    mutable MqttCriticalSection sendLock_;

  private:
    struct PacketProperties;
    struct Subscription;
    struct SubscriptionItem;
    struct SubscriptionCall;
    struct SubscriptionState;
    struct ReceiveCheck;

    std::uint32_t SubscriptionPacketLimit();
    std::uint32_t SubscriptionBodyStart(bool subscribe, const PacketProperties* props);
    std::int32_t QueueSubscriptionCall(bool subscribe, const char* topics, std::uint32_t count, std::uint8_t option,
                                       std::shared_ptr<const PacketProperties> props, std::uint8_t remember,
                                       std::uint32_t messageId);
    void AnswerItem(const SubscriptionItem& item, int code, std::vector<SubscriptionAnswer>* answers);

    std::int32_t ProtocolError(std::uint8_t reason);
    ReceiveCheck CheckHeader() const noexcept;
    bool GrowBuffer(std::uint32_t needed) noexcept;
    std::uint32_t ReceiveLimit() const noexcept;
    std::int32_t StartPublish();
    void DeliverMessage();
    std::int32_t ReceiveAuth(const std::uint8_t* packet, std::uint32_t size);
    void StoreConnAckProperties(const std::uint8_t* block, std::uint32_t length);
    std::int32_t QueueAck(std::uint8_t firstByte, const std::uint8_t* packetId);

    // Topic aliases for sending.
    std::uint16_t aliasesHandedOut_ = 0;
    std::set<std::uint16_t> freedAliases_;
    std::unordered_map<std::string, std::uint16_t> sendAliases_;
    // Topic aliases received.
    std::unordered_map<std::uint16_t, std::string> receiveAliases_;
    // Remembered subscriptions, and the filters waiting or in flight with
    // the calls they answer (guarded by sendLock_).
    std::map<std::string, std::unique_ptr<Subscription>> subscriptions_;
    std::unique_ptr<SubscriptionState> subscriptionState_;
    std::atomic<std::uint32_t> subscriptionsWaiting_{0};

    // Packet identifiers of incoming QoS 2 messages delivered and not yet
    // released: part of the session, they outlive a connection (receive
    // thread only).
    std::set<std::uint16_t> receivedQos2_;
    // Receive buffer and the PUBLISH being filled.
    std::uint8_t* receiveBuffer_ = nullptr;
    std::uint32_t receiveCapacity_ = 0;
    std::uint32_t receivePosition_ = 0;
    MqttReceivedPublish* currentMessage_ = nullptr;
    std::uint32_t currentReceived_ = 0;
};

}  // namespace QvIot
