#include "measlib/mqtt/iot_mqtt_client.h"

#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <ctime>
#include <new>

#include "measlib/mqtt/mqtt_codec.h"
#include "os_socket_internal.h"

namespace QvIot {

namespace {

// Single-producer, single-consumer ring: the producer stores the entry, then
// advances the write counter; the consumer reads it, then advances the read
// counter. Both counters only grow.
template <class T, std::uint32_t N>
class SpscRing {
  public:
    bool Push(const T& value) noexcept {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N)
            return false;
        slots_[w % N] = value;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    bool Pop(T& value) noexcept {
        const std::uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        value = slots_[r % N];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }
    std::uint32_t Size() const noexcept {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }

  private:
    T slots_[N] = {};
    std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint32_t> write_{0};
};

struct ConnAckRecord {
    std::uint8_t reasonCode = 0;
    std::uint8_t sessionPresent = 0;
    std::uint8_t willFlag = 0;
    std::uint8_t willQos = 0;
    std::uint8_t willRetain = 0;
    std::uint8_t passwordFlag = 0;
    std::uint8_t userNameFlag = 0;
    std::uint8_t connected = 0;
};

struct PublishDoneRecord {
    std::uint32_t messageId = 0;
    std::uint8_t reasonCode = 0;
};

struct SubscribeDoneRecord {
    std::vector<int> granted;
    std::uint32_t messageId = 0;
};

struct UnsubscribeDoneRecord {
    std::uint32_t messageId = 0;
};

std::mutex& SubstituteLock() {
    static std::mutex lock;
    return lock;
}

std::uint16_t Get16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// A property list handed to a callback: entries in one block, linked in
// order; texts and data are borrowed.
class PropertyList {
  public:
    void Number(std::int32_t id, std::uint64_t value) { Add(id, value, 0, nullptr); }
    void Text(std::int32_t id, const char* text, std::size_t length) {
        Add(id, reinterpret_cast<std::uintptr_t>(text), length, nullptr);
    }
    void Text(std::int32_t id, const std::string& text) { Text(id, text.c_str(), text.size()); }
    void Pair(const char* name, const char* value) {
        Add(MqttProp::kUserProperty, reinterpret_cast<std::uintptr_t>(value), std::strlen(value),
            const_cast<char*>(name));
    }
    // The first entry, or null for an empty list.
    const MqttProperty* Head() {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            entries_[i].next = i + 1 < entries_.size() ? &entries_[i + 1] : nullptr;
        return entries_.empty() ? nullptr : entries_.data();
    }

  private:
    void Add(std::int32_t id, std::uint64_t value, std::size_t length, char* name) {
        entries_.push_back(MqttProperty{nullptr, value, length, name, id});
    }
    std::vector<MqttProperty> entries_;
};

void MessagePropertyList(const MqttReceivedPublish& m, PropertyList& list) {
    if (const MqttPublishPropertyBlock* p = m.properties) {
        if (p->contentType != nullptr && *p->contentType != '\0')
            list.Text(MqttProp::kContentType, p->contentType, std::strlen(p->contentType));
        if (p->messageExpiryInterval != 0)
            list.Number(MqttProp::kMessageExpiryInterval, p->messageExpiryInterval);
        if (p->payloadFormatIndicator == 1)
            list.Number(MqttProp::kPayloadFormatIndicator, 1);
        if (p->topicAliasPresent == 1)
            list.Number(MqttProp::kTopicAlias, 1);
        for (std::uint16_t i = 0; i < p->subscriptionIdCount; ++i)
            list.Number(MqttProp::kSubscriptionIdentifier, p->subscriptionIds[i]);
        for (std::uint16_t i = 0; i < p->userPropertyCount; ++i)
            list.Pair(p->userProperties[i].name, p->userProperties[i].value);
    }
    if (const MqttResponseBlock* r = m.response) {
        if (r->responseTopic != nullptr && *r->responseTopic != '\0')
            list.Text(MqttProp::kResponseTopic, r->responseTopic, std::strlen(r->responseTopic));
        if (r->correlationDataLength != 0)
            list.Text(MqttProp::kCorrelationData, reinterpret_cast<const char*>(r->correlationData),
                      r->correlationDataLength);
    }
}

void ConnAckPropertyList(const MqttServerConnAck& s, PropertyList& list) {
    const std::pair<std::int32_t, const std::string*> texts[] = {
        {MqttProp::kResponseInformation, &s.responseInformation},
        {MqttProp::kServerReference, &s.serverReference},
        {MqttProp::kAuthenticationMethod, &s.authenticationMethod},
        {MqttProp::kAuthenticationData, &s.authenticationData},
        {MqttProp::kAssignedClientIdentifier, &s.assignedClientIdentifier},
        {MqttProp::kReasonString, &s.reasonString},
    };
    for (const auto& [id, text] : texts)
        if (!text->empty())
            list.Text(id, *text);
    list.Number(MqttProp::kSessionExpiryInterval, s.sessionExpiryInterval);
    if (s.maximumPacketSize != 0)
        list.Number(MqttProp::kMaximumPacketSize, s.maximumPacketSize);
    list.Number(MqttProp::kReceiveMaximum, s.receiveMaximum);
    if (s.topicAliasMaximum != 0)
        list.Number(MqttProp::kTopicAliasMaximum, s.topicAliasMaximum);
    if (s.maximumQos != 0)
        list.Number(MqttProp::kMaximumQoS, s.maximumQos);
    const std::pair<std::int32_t, std::uint8_t> flags[] = {
        {MqttProp::kRetainAvailable, s.retainAvailable},
        {MqttProp::kWildcardSubscriptionAvailable, s.wildcardSubscriptionAvailable},
        {MqttProp::kSubscriptionIdentifierAvailable, s.subscriptionIdentifiersAvailable},
        {MqttProp::kSharedSubscriptionAvailable, s.sharedSubscriptionAvailable},
        {MqttProp::kServerKeepAlive, s.serverKeepAliveReceived},
    };
    for (const auto& [id, value] : flags)
        if (value == 1)
            list.Number(id, 1);
    for (const auto& p : s.userProperties)
        list.Pair(p.first.c_str(), p.second.c_str());
}

void DisconnectPropertyList(const MqttServerDisconnectInfo& d, PropertyList& list) {
    if (!d.serverReference.empty())
        list.Text(MqttProp::kServerReference, d.serverReference);
    if (!d.reasonString.empty())
        list.Text(MqttProp::kReasonString, d.reasonString);
    if (d.sessionExpiryInterval != 0)
        list.Number(MqttProp::kSessionExpiryInterval, d.sessionExpiryInterval);
    for (const auto& p : d.userProperties)
        list.Pair(p.first.c_str(), p.second.c_str());
}

MqttStringPairs CopyPairs(const MqttTextPair* pairs, std::uint16_t count, bool skipNameless) {
    MqttStringPairs out;
    for (std::uint16_t i = 0; pairs != nullptr && i < count; ++i) {
        if (pairs[i].name == nullptr && skipNameless)
            continue;
        out.emplace_back(pairs[i].name != nullptr ? pairs[i].name : "",
                         pairs[i].value != nullptr ? pairs[i].value : "");
    }
    return out;
}

void WipeString(std::string& s) noexcept {
    if (!s.empty())
        mbedtls_platform_zeroize(s.data(), s.size());
    s.clear();
}

constexpr std::uint32_t kSasLifetimeSeconds = 3600;
// Time a broker has to answer CONNECT before the connection is dropped.
constexpr std::uint32_t kConnAckTimeoutMs = 5000;

}  // namespace

// --- free helpers ---------------------------------------------------------------------------

std::uint16_t NextSubstituteId(std::uint16_t& counter) {
    std::lock_guard<std::mutex> lock(SubstituteLock());
    std::uint16_t next = static_cast<std::uint16_t>(counter + 1);
    if (next < 32769)
        next = 32768;
    counter = next;
    return next;
}

const char* MqttPacketTypeName(std::uint8_t type) noexcept {
    static const char* const kNames[16] = {
        "",
        "MQTT_TYPE_CONNECT",
        "MQTT_TYPE_CONNACT",
        "MQTT_TYPE_PUBLISH",
        "MQTT_TYPE_PUBACK",
        "MQTT_TYPE_PUBREC",
        "MQTT_TYPE_PUBREL",
        "MQTT_TYPE_PUBCOMP",
        "MQTT_TYPE_SUBSCRIBE",
        "MQTT_TYPE_SUBACK",
        "MQTT_TYPE_UNSUBSCRIBE",
        "MQTT_TYPE_UNSUBACK",
        "MQTT_TYPE_PINGREQ",
        "MQTT_TYPE_PINGRESP",
        "MQTT_TYPE_DISCONNECT",
        "MQTT_TYPE_AUTH",
    };
    return kNames[type & 0x0F];
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::int32_t MakeAzureSasToken(const std::string& resourceUri, const std::string& keyBase64, std::uint64_t expiry,
                               std::string* token) {
    if (token == nullptr || keyBase64.empty())
        return MqttResult::kInvalidArgument;
    std::vector<unsigned char> key(keyBase64.size());
    std::size_t keyLength = 0;
    if (mbedtls_base64_decode(key.data(), key.size(), &keyLength,
                              reinterpret_cast<const unsigned char*>(keyBase64.data()), keyBase64.size()) != 0 ||
        keyLength == 0) {
        mbedtls_platform_zeroize(key.data(), key.size());
        return MqttResult::kInvalidArgument;
    }
    const std::string resource = UrlEncode(resourceUri);
    const std::string toSign = resource + "\n" + std::to_string(expiry);
    unsigned char mac[32];
    const int rc = mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), keyLength,
                                   reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac);
    mbedtls_platform_zeroize(key.data(), key.size());
    if (rc != 0)
        return MqttResult::kFail;
    unsigned char signature[64];
    std::size_t signatureLength = 0;
    mbedtls_base64_encode(signature, sizeof signature, &signatureLength, mac, sizeof mac);
    *token = "SharedAccessSignature sr=" + resource +
             "&sig=" + UrlEncode(std::string(reinterpret_cast<const char*>(signature), signatureLength)) +
             "&se=" + std::to_string(expiry);
    return 0;
}

// --- rings and pool -------------------------------------------------------------------------

namespace {
// The send ring holds a burst of small messages; a publisher that finds it
// full is told so at once ("queue full") and tries again later.
constexpr std::uint32_t kSendRing = 4096;
constexpr std::uint32_t kSendQueueFull = kSendRing - 6;
}  // namespace

struct CIotMqttClient::Rings {
    SpscRing<MqttReceivedPublish*, 256> messages;
    SpscRing<MqttPacket*, kSendRing> send;
    SpscRing<MqttPacket*, 64> control;
    SpscRing<bool, 256> traffic;
    SpscRing<ConnAckRecord*, 2> connAck;
    SpscRing<ConnAckRecord*, 2> disconnect;
    SpscRing<PublishDoneRecord*, 256> publishDone;
    SpscRing<SubscribeDoneRecord*, 256> subscribeDone;
    SpscRing<UnsubscribeDoneRecord*, 256> unsubscribeDone;
};

struct CIotMqttClient::PacketIdPool {
    struct Node {
        Node* next;
        Node* prev;
        MqttPacket* packet;
        std::uint32_t inUse;  // 0 free, 1 in flight, 2 waiting for PUBCOMP
        std::uint16_t id;
        bool publish;        // a QoS 1 or 2 PUBLISH: counts against the server's Receive Maximum
        bool releaseResent;  // its PUBREL went out again on a new connection
    };

    MqttCriticalSection lock;
    Node freeList;
    Node inFlightList;
    std::unique_ptr<Node[]> nodes;
    std::uint32_t capacity = 256;
    std::uint32_t inFlight = 0;
    std::uint32_t publishInFlight = 0;

    PacketIdPool() {
        MqttLockInit(&lock);
        freeList.next = freeList.prev = &freeList;
        inFlightList.next = inFlightList.prev = &inFlightList;
        nodes.reset(new Node[capacity]());
        for (std::uint32_t i = 0; i < capacity; ++i) {
            nodes[i].id = static_cast<std::uint16_t>(i + 1);
            Append(&freeList, &nodes[i]);
        }
    }
    ~PacketIdPool() { MqttLockDelete(&lock); }

    static void Unlink(Node* n) noexcept {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->next = n->prev = n;
    }
    static void Append(Node* list, Node* n) noexcept {
        n->prev = list->prev;
        n->next = list;
        list->prev->next = n;
        list->prev = n;
    }
    // Takes the first free node for a packet (one more reference kept; a
    // node taken without one gets its packet later).
    Node* Take(MqttPacket* packet, bool isPublish) noexcept {
        Node* n = freeList.next;
        if (n == &freeList)
            return nullptr;
        Unlink(n);
        if (packet != nullptr)
            packet->AddRef();
        n->packet = packet;
        n->inUse = 1;
        n->publish = isPublish;
        n->releaseResent = false;
        Append(&inFlightList, n);
        ++inFlight;
        if (isPublish)
            ++publishInFlight;
        return n;
    }
    // Frees a node; returns the packet reference it held.
    MqttPacket* Free(Node* n) noexcept {
        MqttPacket* p = n->packet;
        n->packet = nullptr;
        n->inUse = 0;
        if (n->publish)
            --publishInFlight;
        n->publish = false;
        n->releaseResent = false;
        Unlink(n);
        Append(&freeList, n);
        --inFlight;
        return p;
    }
};

// --- construction and lifetime -------------------------------------------------------------

CIotMqttClient::CIotMqttClient() : rings_(new Rings), pool_(new PacketIdPool) {
    SetPeer(std::string(), 1883);
    maxIncomingPacketSize_ = 0x0FFFFFFF;
}

CIotMqttClient::~CIotMqttClient() {
    // The socket threads call this object's hooks: stop them first.
    if (shared_ != nullptr)
        Close();
    DiscardRings();
    if (refused_ != nullptr) {
        MqttReceivedPublish::Free(refused_);
        refused_ = nullptr;
    }
    FreeTls(false);
    WipeString(azureConnectionString_);
    WipeString(azureKey_);
    WipeString(password_);
}

std::uint32_t CIotMqttClient::QvAddRef() { return refs_.fetch_add(1) + 1; }

std::uint32_t CIotMqttClient::QvRelease() {
    const std::uint32_t count = refs_.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::int32_t CIotMqttClient::QvQueryInterface(const GUID& iid, void** out) {
    if (out == nullptr)
        return MqttResult::kPointer;
    *out = nullptr;
    if (iid == QvMeasSrv::kIidIQvUnknown || iid == kIidIQvIotMqttClientEx) {
        *out = static_cast<IQvIotMqtt5ClientEx*>(this);
        QvAddRef();
        return 0;
    }
    if (iid == kIidIQvIotMqttClientTls) {
        *out = static_cast<IQvIotMqttClientTls*>(this);
        QvAddRef();
        return 0;
    }
    return COsSocketBase::QvQueryInterface(iid, out);
}

std::int32_t CIotMqttClient::Open() {
    std::int32_t rc = AllocTls();
    if (rc >= 0) {
        rc = COsSocket::Open();
        state_ = rc >= 0 ? 1 : 3;
    }
    OnOpened(rc);
    return rc;
}

std::int32_t CIotMqttClient::Close() {
    for (int i = 0; i < 100 && HasConnection(); ++i)
        MqttSleep(10);
    COsSocket::Close();
    const std::int32_t old = state_.exchange(0);
    FreeTls(old == 2);
    return 0;
}

std::string CIotMqttClient::GetClientId() const {
    MqttLockGuard guard(&sendLock_);
    return clientId_;
}

std::string CIotMqttClient::AzureConnectionString() const {
    MqttLockGuard guard(&sendLock_);
    return azureConnectionString_;
}

std::uint32_t CIotMqttClient::InFlightCount() const {
    MqttLockGuard guard(&pool_->lock);
    return pool_->inFlight;
}

void CIotMqttClient::SetReconnectDelay(std::uint32_t delay, std::uint32_t, std::uint32_t) {
    COsSocket::SetReconnectDelay(delay);
}

bool CIotMqttClient::CheckIdle(const char* what) {
    if (!IsActive())
        return true;
    MqttLog(MqttLogLevel::kError, "Error: Client %s is busy - invalid state to set %s", ClientIdText(), what);
    return false;
}

// --- settings ------------------------------------------------------------------------------

std::int32_t CIotMqttClient::SetParameters(const char* host, const char* clientId, const char* topicPrefix,
                                           std::uint16_t port, std::uint16_t keepAliveSeconds) {
    MqttLockGuard guard(&sendLock_);
    if (!CheckIdle("parameter"))
        return MqttResult::kInvalidState;
    SetPeer(host != nullptr ? std::string(host) : PeerHost(), port);
    keepAlive_ = keepAliveSeconds;
    if (clientId != nullptr)
        clientId_ = clientId;
    if (topicPrefix != nullptr)
        topicPrefix_ = topicPrefix;
    else
        topicPrefix_.clear();
    return 0;
}

std::int32_t CIotMqttClient::SetUserPassword(const char* user, const char* password) {
    MqttLockGuard guard(&sendLock_);
    if (!CheckIdle("user password"))
        return MqttResult::kInvalidState;
    userName_.clear();
    WipeString(password_);
    WipeString(azureKey_);
    if (user != nullptr)
        userName_ = user;
    if (password != nullptr)
        password_ = password;
    return 0;
}

std::int32_t CIotMqttClient::SetWill(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                     std::uint8_t retain) {
    MqttLockGuard guard(&sendLock_);
    if (!CheckIdle("will"))
        return MqttResult::kInvalidState;
    willTopic_.clear();
    willPayload_.clear();
    if (topic != nullptr)
        willTopic_ = topic;
    if (payload != nullptr)
        willPayload_.assign(static_cast<const char*>(payload), length);
    willQos_ = qos;
    willRetain_ = retain;
    return 0;
}

std::int32_t CIotMqttClient::SetVersion(std::uint8_t version) {
    MqttLockGuard guard(&sendLock_);
    if (version != 4 && version != 5) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s do not support version %d", ClientIdText(), version);
        return MqttResult::kInvalidArgument;
    }
    protocolLevel_ = version;
    return 0;
}

std::int32_t CIotMqttClient::SetConnectProperties(const ConnectProperties* p) {
    MqttLockGuard guard(&sendLock_);
    if (protocolLevel_ < 5) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    if (p == nullptr)
        return MqttResult::kPointer;
    sessionExpiryInterval_ = p->sessionExpiryInterval;
    maximumPacketSize_ = p->maximumPacketSize;
    receiveMaximum_ = p->receiveMaximum;
    topicAliasMaximum_ = p->topicAliasMaximum;
    requestResponseInformation_ = p->requestResponseInformation;
    requestProblemInformation_ = p->requestProblemInformation;
    connectUserProperties_ = CopyPairs(p->userProperties, p->userPropertyCount, false);
    if (p->willContentType != nullptr)
        willContentType_ = p->willContentType;
    if (p->willResponseTopic != nullptr)
        willResponseTopic_ = p->willResponseTopic;
    willCorrelationData_.clear();
    if (p->willCorrelationData != nullptr && p->willCorrelationDataLength != 0)
        willCorrelationData_.assign(reinterpret_cast<const char*>(p->willCorrelationData),
                                    p->willCorrelationDataLength);
    willMessageExpiryInterval_ = p->willMessageExpiryInterval;
    willDelayInterval_ = p->willDelayInterval;
    willPayloadFormatIndicator_ = p->willPayloadFormatIndicator;
    willUserProperties_ = CopyPairs(p->willUserProperties, p->willUserPropertyCount, true);
    if (p->authenticationMethod != nullptr)
        authenticationMethod_ = p->authenticationMethod;
    authenticationData_.clear();
    if (p->authenticationData != nullptr && p->authenticationDataLength != 0)
        authenticationData_.assign(reinterpret_cast<const char*>(p->authenticationData), p->authenticationDataLength);
    return 0;
}

std::int32_t CIotMqttClient::SetDisconnectProperties(const DisconnectProperties* p) {
    if (p == nullptr)
        return 0;
    if (protocolLevel_ < 5) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    std::lock_guard<std::mutex> lock(disconnectLock_);
    disconnectParameters_.sessionExpiryInterval = p->sessionExpiryInterval;
    disconnectParameters_.sessionExpirySet = p->sessionExpirySet != 0;
    disconnectParameters_.reasonString = p->reasonString != nullptr ? p->reasonString : "";
    disconnectParameters_.serverReference = p->serverReference != nullptr ? p->serverReference : "";
    disconnectParameters_.reasonCode = p->reasonCode;
    disconnectParameters_.userProperties = CopyPairs(p->userProperties, p->userPropertyCount, false);
    return 0;
}

// --- MQTT operations ---------------------------------------------------------------------------

std::int32_t CIotMqttClient::Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                     std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId) {
    return MqttPublish(topic, payload, length, qos, retain, queue, nullptr, nullptr, 0, messageId);
}

std::int32_t CIotMqttClient::Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                     std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId,
                                     const PublishProperties* properties, const ResponseProperties* response) {
    if (protocolLevel_ < 5 && (properties != nullptr || response != nullptr)) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    return MqttPublish(topic, payload, length, qos, retain, queue, properties, response, 0, messageId);
}

std::int32_t CIotMqttClient::PublishResponse(const ResponseProperties* response, const void* payload,
                                             std::uint32_t length, std::uint8_t qos, std::uint8_t retain,
                                             std::uint8_t queue, const PublishProperties* properties) {
    if (protocolLevel_ < 5 && properties != nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    if (response == nullptr)
        return MqttResult::kPointer;
    return MqttPublish(response->responseTopic, payload, length, qos, retain, queue, properties, response, 1, 0);
}

std::int32_t CIotMqttClient::Subscribe(const char* filter, std::uint8_t qos) {
    if (filter == nullptr)
        return MqttResult::kInvalidArgument;
    return MqttSubscribe(filter, 1, qos, 0, nullptr, 1, 0);
}

std::int32_t CIotMqttClient::Subscribe(const char* filters, std::uint32_t count, std::uint8_t qos, std::uint8_t options,
                                       std::uint32_t messageId, const SubscribeProperties* properties) {
    if (protocolLevel_ < 5 && properties != nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    return MqttSubscribe(filters, count, qos, options, properties, 1, messageId);
}

std::int32_t CIotMqttClient::Unsubscribe(const char* filter) {
    if (filter == nullptr)
        return MqttResult::kInvalidArgument;
    return MqttUnsubscribe(filter, 1, nullptr, 0);
}

std::int32_t CIotMqttClient::Unsubscribe(const char* filters, std::uint32_t count, std::uint32_t messageId,
                                         const UnsubscribeProperties* properties) {
    if (protocolLevel_ < 5 && properties != nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    return MqttUnsubscribe(filters, count, properties, messageId);
}

std::int32_t CIotMqttClient::Authenticate(const AuthProperties* properties) {
    if (protocolLevel_ < 5 && properties != nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s uses properties with mqtt version < 5 - not supported",
                ClientIdText());
        return MqttResult::kNotSupported;
    }
    return MqttAuthenticate(properties);
}

// --- TLS settings -----------------------------------------------------------------------------

std::int32_t CIotMqttClient::SetCaCertificate(const char* text) { return COsClientSocket::SetCaCertificate(text); }
std::int32_t CIotMqttClient::SetCaPath(const char* directory) { return COsClientSocket::SetCaPath(directory); }
std::int32_t CIotMqttClient::SetCaBuffer(const std::uint8_t* data, std::uint32_t length) {
    return COsClientSocket::SetCaBuffer(data, length);
}
std::int32_t CIotMqttClient::SetCertificate(const char* certificate, const char* key, const char* keyPassword) {
    return COsClientSocket::SetCertificate(certificate, key, keyPassword);
}
std::int32_t CIotMqttClient::SetCertificateBuffers(const std::uint8_t* certificate, std::uint32_t certificateLength,
                                                   const std::uint8_t* key, std::uint32_t keyLength,
                                                   const char* keyPassword) {
    return COsClientSocket::SetCertificateBuffers(certificate, certificateLength, key, keyLength, keyPassword);
}
std::int32_t CIotMqttClient::SetCrl(const char* text) { return COsClientSocket::SetCrl(text); }
std::int32_t CIotMqttClient::SetCrlBuffer(const std::uint8_t* data, std::uint32_t length) {
    return COsClientSocket::SetCrlBuffer(data, length);
}
std::int32_t CIotMqttClient::SetPsk(const char* identity, const std::uint8_t* key, std::uint32_t length) {
    return COsClientSocket::SetPsk(identity, key, length);
}
std::int32_t CIotMqttClient::SetPskFromPassword(const char* identity, const char* password, std::uint8_t keepCase) {
    return COsClientSocket::SetPskFromPassword(identity, password, keepCase != 0, false);
}
std::int32_t CIotMqttClient::SetTlsOptions(const char* version, const char* ciphers, bool noVerification) {
    return COsClientSocket::SetTlsOptions(version, ciphers, noVerification);
}

std::int32_t CIotMqttClient::SetAzureConnectionString(const char* connectionString, std::uint8_t noVerification) {
    MqttLockGuard guard(&sendLock_);
    if (IsActive()) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s is busy - invalid state to set Azure SAS token",
                ClientIdText());
        return MqttResult::kInvalidState;
    }
    SetNoVerification(noVerification != 0);
    WipeString(azureConnectionString_);
    azureConnectionString_ = connectionString != nullptr ? connectionString : "";
    if (azureConnectionString_.empty())
        return 0;
    const std::string& text = azureConnectionString_;
    SetPeer(std::string(), 8883);
    userName_.clear();
    WipeString(password_);
    WipeString(azureKey_);
    azureResource_.clear();
    COsClientSocket::SetTlsOptions("tlsv1.2", nullptr, noVerification != 0);
    {
        // The default CA only where no CA is configured at all.
        std::lock_guard<std::mutex> lock(materialLock_);
        if (!ca_.Named() && !ca_.Loaded() && caPath_.empty())
            ca_.file = "%QV_CONFIGPATH%Certificates\\azure.crt";
    }
    auto field = [&](const char* name, std::size_t from, std::size_t* valueStart) {
        const std::size_t at = text.find(name, from);
        if (at == std::string::npos)
            return std::string::npos;
        *valueStart = at + std::strlen(name);
        return text.find(';', *valueStart);
    };
    std::size_t start = 0;
    std::size_t end = field("HostName=", 0, &start);
    if (end == std::string::npos)
        return MqttResult::kInvalidArgument;
    const std::string host = text.substr(start, end - start);
    SetPeer(host, 8883);
    end = field("DeviceId=", end + 1, &start);
    if (end == std::string::npos)
        return MqttResult::kInvalidArgument;
    clientId_ = text.substr(start, end - start);
    userName_ = host + "/" + clientId_ + "/api-version=2016-11-14";
    const std::size_t credentials = end + 1;
    std::size_t at = text.find("SharedAccessSignature=", credentials);
    if (at != std::string::npos) {
        password_ = text.substr(at + std::strlen("SharedAccessSignature="));
        return 0;
    }
    at = text.find("SharedAccessKey=", credentials);
    if (at == std::string::npos)
        return MqttResult::kInvalidArgument;
    // A key is never sent: each connection signs a token of limited life
    // with it.
    const std::size_t keyStart = at + std::strlen("SharedAccessKey=");
    const std::size_t keyEnd = text.find(';', keyStart);
    azureKey_ = text.substr(keyStart, keyEnd == std::string::npos ? std::string::npos : keyEnd - keyStart);
    azureResource_ = host + "/devices/" + clientId_;
    std::string token;
    const std::int32_t rc = MakeAzureSasToken(
        azureResource_, azureKey_, static_cast<std::uint64_t>(std::time(nullptr)) + kSasLifetimeSeconds, &token);
    if (rc != 0) {
        WipeString(azureKey_);
        return rc;
    }
    password_ = std::move(token);
    return 0;
}

// --- engine hooks ---------------------------------------------------------------------------------

std::int32_t CIotMqttClient::MqttQueuePacket(MqttPacket* packet) {
    if (!rings_->send.Push(packet))
        return MqttResult::kQueueFull;
    WakeConnection();
    return 0;
}

namespace {
// The client whose received bytes this thread is handling: acknowledgements
// made meanwhile are collected and written together afterwards.
thread_local CIotMqttClient* t_collecting = nullptr;
}  // namespace

std::int32_t CIotMqttClient::MqttQueueAck(MqttPacket* packet) {
    if (t_collecting == this) {
        try {
            ackBatch_.push_back(packet);
            return 0;
        } catch (const std::bad_alloc&) {
        }
    }
    return QueueAckForWriting(packet);
}

// Acknowledgements are never dropped: while the control ring is full the
// receive thread waits for the connection thread to make room, which stops
// reading from the broker until then.
std::int32_t CIotMqttClient::QueueAckForWriting(MqttPacket* packet) {
    while (!rings_->control.Push(packet)) {
        if (!ConnectionUsable())
            return MqttResult::kQueueFull;
        WakeConnection();
        controlSpace_.Wait(10);
    }
    WakeConnection();
    return 0;
}

// The acknowledgements of one chunk of received bytes: the receive thread
// writes them itself, in one write, when nothing is queued before them and
// the socket takes them at once; otherwise they go to the control ring.
void CIotMqttClient::WriteAcks() {
    if (ackBatch_.empty())
        return;
    std::size_t written = 0;
    if (IsServing() && !shared_->tlsConnection.load() && rings_->control.Size() == 0) {
        std::unique_lock<std::mutex> path(sendPath_, std::try_to_lock);
        if (path.owns_lock() && rings_->control.Size() == 0) {
            ackBytes_.clear();
            for (MqttPacket* p : ackBatch_)
                ackBytes_.insert(ackBytes_.end(), p->Bytes(), p->Bytes() + p->size);
            // Written, or failed with the connection: either way done.
            if (TrySend(ackBytes_.data(), static_cast<std::uint32_t>(ackBytes_.size())) != 1)
                written = ackBatch_.size();
        }
    }
    for (std::size_t i = 0; i < ackBatch_.size(); ++i) {
        if (i < written)
            ackBatch_[i]->Release();
        else if (QueueAckForWriting(ackBatch_[i]) < 0)
            ackBatch_[i]->Release();
    }
    ackBatch_.clear();
}

// Messages and completions wait for room the same way, for MqttExecute.
template <class Ring, class Record>
bool CIotMqttClient::HandOver(Ring& ring, Record record) {
    bool flushed = false;
    while (!ring.Push(record)) {
        if (!flushed && t_collecting == this) {
            flushed = true;
            WriteAcks();  // what is collected goes out before waiting
        }
        if (!ConnectionUsable())
            return false;
        events_.Set();
        eventSpace_.Wait(10);
    }
    events_.Set();
    return true;
}

std::int32_t CIotMqttClient::MqttMessageReceived(MqttReceivedPublish* message) {
    return HandOver(rings_->messages, message) ? 0 : MqttResult::kQueueFull;
}

std::int32_t CIotMqttClient::MqttAutenticationReceived(MqttReceivedAuth*) {
    MqttLog(MqttLogLevel::kInfo, "Info: Method MqttAutenticationReceived() is not implemented");
    return MqttResult::kNotImplemented;
}

void CIotMqttClient::MqttConnAckReceived() {
    statusCode_ = 0;
    tlsCode_ = 0;
}

// Answered at once, never by waiting for room: the caller may be a
// control task that must not be held. The connection thread is woken to go
// on emptying the ring.
bool CIotMqttClient::MqttIsSendQueueFull() {
    if (rings_->send.Size() < kSendQueueFull)
        return false;
    WakeConnection();
    return true;
}

std::int32_t CIotMqttClient::MqttSendRaw(const std::uint8_t* bytes, std::uint32_t length, MqttPacket* packet,
                                         std::uint32_t flags) {
    const std::int32_t rc = Send(bytes, length, flags);
    if (packet != nullptr)
        packet->Release();
    return rc < 0 ? MqttResult::kFail : 0;
}

std::int32_t CIotMqttClient::MqttReceive(const std::uint8_t* data, std::uint32_t length) {
    return CMqttClientBase::MqttReceive(data, length);
}

void CIotMqttClient::MqttPacketTooLarge(std::uint32_t size, std::uint32_t limit) {
    MqttLog(MqttLogLevel::kWarning, "Recveived messages size 0x%x exceeds max message size 0x%x", size, limit);
    // OnReceived ends the session once the DISCONNECT with the reason is out.
}

void CIotMqttClient::MqttInvalidPublish(std::uint32_t size, std::uint32_t topicLength) {
    if (size <= 1)
        MqttLog(MqttLogLevel::kWarning, "Invalid mqtt publish message received (size=%d)", static_cast<int>(size));
    else
        MqttLog(MqttLogLevel::kWarning, "Invalid mqtt publish message received (size=%d topic size=%d)",
                static_cast<int>(size), static_cast<int>(topicLength));
    // OnReceived ends the session once the DISCONNECT with the reason is out.
}

void CIotMqttClient::MqttReleaseId(std::uint16_t packetId, std::uint8_t flag) {
    if (packetId == 0 || packetId > pool_->capacity)
        return;
    MqttPacket* packet = nullptr;
    {
        MqttLockGuard guard(&pool_->lock);
        PacketIdPool::Node* n = &pool_->nodes[packetId - 1];
        if (n->inUse == 0)
            return;
        if (flag != 0 && n->inUse == 1) {
            // PUBREC: the PUBLISH is delivered, but its identifier stays in
            // use until PUBCOMP ends the exchange; the PUBREL is sent again
            // when PUBCOMP does not come (after a lost connection).
            packet = n->packet;
            n->packet = nullptr;
            n->inUse = 2;
        } else {
            packet = pool_->Free(n);
        }
    }
    if (packet != nullptr)
        packet->Release();
    if (quotaBlocked_.load())
        WakeConnection();  // a message held back for an identifier may go
}

bool CIotMqttClient::ReleaseWasResent(std::uint16_t packetId) {
    if (packetId == 0 || packetId > pool_->capacity)
        return false;
    MqttLockGuard guard(&pool_->lock);
    const PacketIdPool::Node& n = pool_->nodes[packetId - 1];
    return n.inUse == 2 && n.releaseResent;
}

std::int32_t CIotMqttClient::MqttMapMessageId(std::uint16_t packetId, std::uint32_t messageId) {
    std::lock_guard<std::mutex> lock(idMapLock_);
    idMap_.emplace(packetId, messageId);
    return 0;
}

void CIotMqttClient::MqttAckReceived(std::uint16_t) {}

void CIotMqttClient::MqttSubscriptionsQueued() { WakeConnection(); }

bool CIotMqttClient::MqttDispatch(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint8_t type = packet[0] >> 4;
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    const std::uint32_t remaining = size - header;
    std::uint32_t messageId = 0;
    bool ping = false;
    // A PUBCOMP "packet identifier not found" answering a PUBREL sent again
    // after a lost connection says the exchange was completed before: the
    // message was delivered, not refused.
    bool completedBefore = false;
    // An MQTT 5 PUBREC with a failure reason ends the exchange: the message
    // was refused, so no PUBREL follows and it is reported done with that
    // reason, not as published.
    const bool refusedAtPubRec =
        type == MqttType::kPubRec && MqttIsV5() && remaining >= 3 && packet[header + 2] >= 0x80;
    std::vector<SubscriptionAnswer> answers;
    if ((type == MqttType::kSubAck || type == MqttType::kUnsubAck) && remaining >= 2) {
        // The codes after the identifier (and the properties of MQTT 5),
        // one per filter; the calls they complete are answered. Done before
        // the identifier is freed for another packet.
        std::uint32_t at = header + 2;
        if (MqttIsV5() && at < size) {
            std::uint32_t propertyLength = 0;
            std::uint32_t lengthSize = 0;
            if (!MqttDecodeVarInt(packet + at, size - at, &propertyLength, &lengthSize) ||
                propertyLength > size - at - lengthSize)
                at = size;  // malformed properties: no codes
            else
                at += lengthSize + propertyLength;
        }
        try {
            const std::vector<int> codes(packet + at, packet + size);
            SubscriptionsAnswered(Get16(packet + header), codes, &answers);
        } catch (const std::bad_alloc&) {
        }
        MqttLog(MqttLogLevel::kDebug, "Client %s received %s (%d)", ClientIdText(), MqttPacketTypeName(type), 0);
    } else if ((type == MqttType::kPubAck || type == MqttType::kPubComp || refusedAtPubRec) && remaining >= 2) {
        const std::uint16_t id = Get16(packet + header);
        if (type == MqttType::kPubComp && remaining > 2 && packet[header + 2] == MqttReason::kPacketIdNotFound)
            completedBefore = ReleaseWasResent(id);
        std::lock_guard<std::mutex> lock(idMapLock_);
        auto it = idMap_.find(id);
        if (it != idMap_.end()) {
            messageId = it->second;
            idMap_.erase(it);
        }
    } else if (type == MqttType::kPingResp) {
        ping = true;
    } else if (type == 0) {
        MqttLog(MqttLogLevel::kError, "Error: Unrecognised mqtt command (%d)", packet[0]);
    }
    rings_->traffic.Push(ping);  // only a notice: dropped when full
    events_.Set();
    if (refusedAtPubRec) {
        unansweredPings_ = 0;
        MqttReleaseId(Get16(packet + header), 0);
    } else if (!CMqttClientBase::MqttDispatch(packet, size)) {
        return false;
    }
    switch (refusedAtPubRec ? MqttType::kPubAck : type) {
        case MqttType::kPubAck:
        case MqttType::kPubComp: {
            if (remaining < 2)
                return false;
            PublishDoneRecord* r = new (std::nothrow) PublishDoneRecord;
            if (r == nullptr)
                return false;
            r->messageId = messageId;
            r->reasonCode = remaining > 2 && !completedBefore ? packet[header + 2] : 0;
            MqttLog(MqttLogLevel::kDebug, "Client %s received %s (%d)", ClientIdText(), MqttPacketTypeName(type),
                    r->reasonCode);
            if (!HandOver(rings_->publishDone, r)) {
                delete r;
                return false;
            }
            return true;
        }
        case MqttType::kSubAck:
        case MqttType::kUnsubAck: HandOverAnswers(answers); return true;
        default: return true;
    }
}

void CIotMqttClient::FailSessionPublishes() {
    std::vector<std::uint16_t> ids;
    std::vector<MqttPacket*> packets;
    {
        MqttLockGuard guard(&pool_->lock);
        for (PacketIdPool::Node* n = pool_->inFlightList.next; n != &pool_->inFlightList;) {
            PacketIdPool::Node* next = n->next;
            if (n->publish) {
                ids.push_back(n->id);
                if (MqttPacket* p = pool_->Free(n))
                    packets.push_back(p);
            }
            n = next;
        }
    }
    for (MqttPacket* p : packets)
        p->Release();
    WakeConnection();  // what the Receive Maximum held back may go
    std::vector<std::uint32_t> lost;
    {
        std::lock_guard<std::mutex> lock(idMapLock_);
        for (std::uint16_t id : ids) {
            auto it = idMap_.find(id);
            lost.push_back(it != idMap_.end() ? it->second : 0);
            if (it != idMap_.end())
                idMap_.erase(it);
        }
    }
    for (std::uint32_t messageId : lost) {
        MqttLog(MqttLogLevel::kWarning, "Warning: Client %s lost message %u with the session the server did not keep",
                ClientIdText(), messageId);
        PublishDoneRecord* r = new (std::nothrow) PublishDoneRecord;
        if (r == nullptr)
            continue;
        r->messageId = messageId;
        r->reasonCode = MqttReason::kUnspecified;
        if (!HandOver(rings_->publishDone, r))
            delete r;
    }
}

bool CIotMqttClient::MqttConnAck(const std::uint8_t* packet, std::uint32_t size) {
    // A CONNACK without session present (always so after a clean start)
    // ends the old session's message exchanges; they are reported lost
    // before the session starts, so that none is sent again into the new one.
    connAckArrived_ = true;
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    if (size >= header + 2 && packet[header + 1] == 0 && (packet[header] & 0x01) == 0 && InFlightCount() != 0)
        FailSessionPublishes();
    if (size >= header + 2 && packet[header + 1] == 0)
        FreeSubscriptionIds();
    if (!CMqttClientBase::MqttConnAck(packet, size))
        return false;
    if (connAckReceived_.load() == 0)
        return true;
    ConnAckRecord* r = new (std::nothrow) ConnAckRecord;
    if (r == nullptr)
        return false;
    {
        MqttLockGuard guard(&sendLock_);
        r->reasonCode = connAckReturnCode_.load();
        r->sessionPresent = sessionPresent_.load();
        r->willFlag = !willTopic_.empty() && !willPayload_.empty() ? 1 : 0;
        r->willQos = willQos_;
        r->willRetain = willRetain_;
        r->passwordFlag = password_.empty() ? 0 : 1;
        r->userNameFlag = userName_.empty() ? 0 : 1;
        r->connected = connected_.load();
    }
    MqttLog(MqttLogLevel::kDebug, "Client %s received CONNACK (%d)", ClientIdText(), r->reasonCode);
    if (!rings_->connAck.Push(r)) {
        delete r;
        return false;
    }
    events_.Set();
    return true;
}

bool CIotMqttClient::MqttServerDisconnect(const std::uint8_t* packet, std::uint32_t size) {
    // Counted before the session ends, so that the loop reports the
    // server's reason and not the lost connection that follows it.
    ++serverDisconnectsReceived_;
    const bool acted = CMqttClientBase::MqttServerDisconnect(packet, size);
    if (!acted || disconnectReceived_.load() == 0) {
        ++serverDisconnectsSettled_;
        return acted;
    }
    ConnAckRecord* r = new (std::nothrow) ConnAckRecord;
    if (r == nullptr) {
        ++serverDisconnectsSettled_;
        return false;
    }
    r->reasonCode = ServerDisconnectInfo().reasonCode;
    r->sessionPresent = sessionPresent_.load();
    r->connected = connected_.load();
    MqttLog(MqttLogLevel::kDebug, "Client %s received DISCONNECT (%d)", ClientIdText(), r->reasonCode);
    if (MqttIsV5() && MqttReason::ServerDisconnectEndsReconnect(r->reasonCode)) {
        holdConnection_ = true;
        MqttLog(MqttLogLevel::kWarning, "Warning: Client %s does not connect again after the server's reason %d",
                ClientIdText(), r->reasonCode);
    }
    statusCode_ = SocketStatus::kConnectionLost;
    if (!rings_->disconnect.Push(r)) {
        delete r;
        ++serverDisconnectsSettled_;
        return false;
    }
    events_.Set();
    return true;
}

// --- socket hooks -----------------------------------------------------------------------------------

void CIotMqttClient::DiscardRings() {
    MqttReceivedPublish* m;
    while (rings_->messages.Pop(m))
        MqttReceivedPublish::Free(m);
    MqttPacket* p;
    while (rings_->send.Pop(p))
        p->Release();
    while (rings_->control.Pop(p))
        p->Release();
    bool ping;
    while (rings_->traffic.Pop(ping)) {
    }
    ConnAckRecord* c;
    while (rings_->connAck.Pop(c))
        delete c;
    while (rings_->disconnect.Pop(c)) {
        delete c;
        ++serverDisconnectsSettled_;  // never delivered: nothing waits for it
    }
    PublishDoneRecord* pd;
    while (rings_->publishDone.Pop(pd))
        delete pd;
    SubscribeDoneRecord* sd;
    while (rings_->subscribeDone.Pop(sd))
        delete sd;
    UnsubscribeDoneRecord* ud;
    while (rings_->unsubscribeDone.Pop(ud))
        delete ud;
}

void CIotMqttClient::OnClosed() {
    subscriptionsRestored_ = 0;
    DiscardRings();
    if (held_ != nullptr) {
        held_->Release();
        held_ = nullptr;
    }
    std::vector<MqttPacket*> packets;
    {
        MqttLockGuard guard(&pool_->lock);
        while (pool_->inFlightList.next != &pool_->inFlightList) {
            MqttPacket* p = pool_->Free(pool_->inFlightList.next);
            if (p != nullptr)
                packets.push_back(p);
        }
    }
    for (MqttPacket* p : packets)
        p->Release();
    std::lock_guard<std::mutex> lock(idMapLock_);
    idMap_.clear();
}

void CIotMqttClient::OnClosing() {
    const bool wasConnected = connected_.exchange(0) != 0;
    if (!HasConnection() || !wasConnected || disconnectSent_.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(disconnectLock_);
    const MqttDisconnectParameters& p = disconnectParameters_;
    // With "Disconnect with Will Message" the broker publishes the will.
    if (CloseRequested() && !(MqttIsV5() && p.reasonCode == MqttReason::kDisconnectWithWill))
        MqttPublishWill();
    if (MqttDisconnect(p.Empty() ? nullptr : &p) == 0)
        disconnectParameters_.Clear();
    MqttSleep(10);
}

void CIotMqttClient::OnSocketClosed() {
    COsClientSocket::OnSocketClosed();
    MqttLog(MqttLogLevel::kDebug, "Client %s closed socket", ClientIdText());
    connected_ = 0;
    connectPhase_ = 0;
}

bool CIotMqttClient::PrepareConnect() {
    unansweredPings_ = 0;
    disconnectSent_ = false;
    MqttResetReceive();
    MqttLockGuard guard(&sendLock_);
    if (!azureKey_.empty()) {
        std::string token;
        if (MakeAzureSasToken(azureResource_, azureKey_,
                              static_cast<std::uint64_t>(std::time(nullptr)) + kSasLifetimeSeconds, &token) == 0) {
            WipeString(password_);
            password_ = std::move(token);
        }
    }
    return true;
}

bool CIotMqttClient::OnConnectResult(std::int32_t result) {
    if (result >= 0) {
        connectPhase_ = 1;
        return false;
    }
    MqttLog(MqttLogLevel::kWarning, "Warning: Client %s unable to open socket", ClientIdText());
    return true;
}

void CIotMqttClient::Idle(bool handshake) {
    if (!handshake)
        return;
    const std::uint32_t phase = connectPhase_.load();
    if (phase == 1) {
        if (MqttConnect() < 0) {
            ApplyReconnect(200);
        } else {
            connAckArrived_ = false;
            deadline_ = MqttDeadline(kConnAckTimeoutMs);
            connectPhase_ = 2;
        }
    } else if (phase == 2) {
        if (connected_.load() != 0) {
            // The first PINGREQ is due one keep-alive interval after the
            // session began; a broker drops a client that stays silent for
            // one and a half intervals.
            const std::uint16_t keepAlive = keepAlive_.load();
            deadline_ = MqttDeadline(keepAlive != 0 ? keepAlive * 1000u : 60000u);
            lastTraffic_ = MqttTickCount();
            pingSentAt_ = 0;
            // What a lost connection left unacknowledged goes out again
            // first thing.
            resendPending_ = true;
            RequestServe();
            connectPhase_ = 0;
        } else {
            const std::uint32_t deadline = deadline_.load();
            if (deadline != 0 && MqttTickPassed(deadline, MqttTickCount())) {
                // A refused CONNACK has been reported with its reason.
                if (connAckArrived_.load()) {
                    ApplyReconnect(0);
                } else {
                    MqttLog(MqttLogLevel::kError, "Client %s got no CONNACK within %u ms of its CONNECT",
                            ClientIdText(), kConnAckTimeoutMs);
                    ApplyReconnect(0, SocketStatus::kNoConnack);
                }
            }
        }
    }
}

bool CIotMqttClient::PreparePacket(MqttPacket* packet, bool* tracked) {
    *tracked = false;
    const std::uint8_t type = packet->Type();
    if (type == MqttType::kPublish) {
        // Queued before the server announced a smaller Maximum Packet Size:
        // it would end the connection, so the message is dropped and its
        // completion says why.
        const std::uint32_t limit = MqttIsV5() ? serverMaximumPacketSize_.load() : 0;
        if (limit != 0 && packet->size > limit) {
            MqttLog(MqttLogLevel::kWarning,
                    "Warning: Client %s drops a PUBLISH of %u bytes above the server's maximum packet size %u",
                    ClientIdText(), packet->size, limit);
            if ((packet->Bytes()[0] & 0x06) != 0) {
                PublishDoneRecord* r = new (std::nothrow) PublishDoneRecord;
                if (r != nullptr) {
                    r->messageId = packet->messageId;
                    r->reasonCode = MqttReason::kPacketTooLarge;
                    if (!HandOver(rings_->publishDone, r))
                        delete r;
                }
            }
            packet->Release();
            return false;
        }
    }
    if (type == MqttType::kPublish && (packet->Bytes()[0] & 0x06) != 0) {
        // Every QoS 1 and 2 message stays in flight under an identifier of
        // the pool until its exchange ends, so that a kept session can send
        // it again: the caller waits for a free one (PublishQuotaOpen).
        std::uint16_t id = 0;
        {
            MqttLockGuard guard(&pool_->lock);
            PacketIdPool::Node* n = pool_->Take(packet, true);
            if (n == nullptr) {
                held_ = packet;  // waits for an identifier, in its order
                quotaBlocked_ = true;
                return false;
            }
            id = n->id;
            *tracked = true;
        }
        if (std::uint8_t* at = PacketIdOf(packet->Bytes(), packet->size)) {
            at[0] = static_cast<std::uint8_t>(id >> 8);
            at[1] = static_cast<std::uint8_t>(id);
        }
        MqttMapMessageId(id, packet->messageId);
        return true;
    }
    return true;
}

// The next SUBSCRIBE or UNSUBSCRIBE of the waiting filters, under a free
// packet identifier (none free: they wait for one).
MqttPacket* CIotMqttClient::NextSubscription() {
    PacketIdPool::Node* n = nullptr;
    {
        MqttLockGuard guard(&pool_->lock);
        n = pool_->Take(nullptr, false);
    }
    if (n == nullptr)
        return nullptr;
    std::vector<SubscriptionAnswer> answers;
    MqttPacket* p = NextSubscriptionPacket(n->id, &answers);
    {
        MqttLockGuard guard(&pool_->lock);
        if (p == nullptr) {
            pool_->Free(n);
        } else {
            n->packet = p;
            p->AddRef();
        }
    }
    HandOverAnswers(answers);
    return p;
}

void CIotMqttClient::HandOverAnswers(std::vector<SubscriptionAnswer>& answers) {
    for (SubscriptionAnswer& a : answers) {
        if (a.subscribe) {
            SubscribeDoneRecord* r = new (std::nothrow) SubscribeDoneRecord;
            if (r == nullptr)
                continue;
            r->messageId = a.messageId;
            r->granted = std::move(a.codes);
            if (!HandOver(rings_->subscribeDone, r))
                delete r;
        } else {
            UnsubscribeDoneRecord* r = new (std::nothrow) UnsubscribeDoneRecord;
            if (r == nullptr)
                continue;
            r->messageId = a.messageId;
            if (!HandOver(rings_->unsubscribeDone, r))
                delete r;
        }
    }
}

// SUBSCRIBE and UNSUBSCRIBE packets of an earlier connection give their
// identifiers back: the engine sends their filters again.
void CIotMqttClient::FreeSubscriptionIds() {
    std::vector<MqttPacket*> packets;
    {
        MqttLockGuard guard(&pool_->lock);
        for (PacketIdPool::Node* n = pool_->inFlightList.next; n != &pool_->inFlightList;) {
            PacketIdPool::Node* next = n->next;
            if (!n->publish)
                if (MqttPacket* p = pool_->Free(n))
                    packets.push_back(p);
            n = next;
        }
    }
    for (MqttPacket* p : packets)
        p->Release();
}

namespace {
// Packets are gathered into writes of up to this size; larger ones are
// written on their own.
constexpr std::size_t kGatherBytes = 65536;
}  // namespace

std::int32_t CIotMqttClient::FlushBatch() {
    if (batch_.empty())
        return 0;
    std::int32_t rc;
    if (batch_.size() == 1)
        rc = Send(batch_[0].packet->Bytes(), batch_[0].packet->size, 0);
    else
        rc = Send(gather_.data(), static_cast<std::uint32_t>(gather_.size()), 0);
    // A tracked packet whose write failed stays in flight and is resent.
    bool lost = false;
    for (const Gathered& g : batch_) {
        lost = lost || !g.tracked;
        g.packet->Release();
    }
    batch_.clear();
    gather_.clear();
    return rc < 0 && lost ? MqttResult::kFail : 0;
}

bool CIotMqttClient::PublishQuotaOpen() {
    std::uint32_t maximum = serverReceiveMaximum_.load();
    if (maximum == 0)
        maximum = 65535;
    // Marked blocked before the look: an identifier freed meanwhile then
    // wakes the connection thread (MqttReleaseId), none is missed.
    quotaBlocked_ = true;
    bool open = false;
    {
        MqttLockGuard guard(&pool_->lock);
        open = pool_->freeList.next != &pool_->freeList && pool_->publishInFlight < maximum;
    }
    if (open)
        quotaBlocked_ = false;
    return open;
}

std::int32_t CIotMqttClient::WriteQueued(std::uint32_t limit, bool stopOnFailure, bool controlOnly,
                                         std::uint32_t* written) {
    std::lock_guard<std::mutex> path(sendPath_);  // acknowledgements written elsewhere never overtake these
    std::int32_t result = 0;
    std::uint32_t count = 0;
    quotaBlocked_ = false;
    for (std::uint32_t i = 0; i < limit; ++i) {
        MqttPacket* p = nullptr;
        if (rings_->control.Pop(p)) {
            controlSpace_.Set();
        } else if (controlOnly) {
            break;
        } else if (SubscriptionsWaiting() && (p = NextSubscription()) != nullptr) {
            // Identified and in flight already.
            ++count;
            try {
                if (gather_.size() + p->size > kGatherBytes && FlushBatch() < 0)
                    result = MqttResult::kFail;
                if (p->size < kGatherBytes)
                    gather_.insert(gather_.end(), p->Bytes(), p->Bytes() + p->size);
                batch_.push_back(Gathered{p, true});
            } catch (const std::bad_alloc&) {
                p->Release();
                result = MqttResult::kOutOfMemory;
            }
            if (p->size >= kGatherBytes && FlushBatch() < 0)
                result = MqttResult::kFail;
            if (result < 0 && stopOnFailure)
                break;
            continue;
        } else if (held_ != nullptr) {
            // Never more QoS 1 and 2 messages unacknowledged than the
            // packet identifiers of the pool and the server's Receive
            // Maximum allow: the rest wait, in order.
            if (!PublishQuotaOpen()) {
                quotaBlocked_ = true;
                break;
            }
            p = held_;
            held_ = nullptr;
        } else if (rings_->send.Pop(p)) {
            if (p->Type() == MqttType::kPublish && (p->Bytes()[0] & 0x06) != 0 && !PublishQuotaOpen()) {
                held_ = p;
                quotaBlocked_ = true;
                break;
            }
        } else {
            break;
        }
        ++count;
        if (p->Type() == MqttType::kPublish) {
            if (MqttPacket* copy = RewriteForConnection(p)) {
                p->Release();
                p = copy;
            }
        }
        bool tracked = false;
        if (!PreparePacket(p, &tracked)) {
            if (held_ == p)
                break;
            result = MqttResult::kQueueFull;
            if (stopOnFailure)
                break;
            continue;
        }
        try {
            if (gather_.size() + p->size > kGatherBytes && FlushBatch() < 0)
                result = MqttResult::kFail;
            if (p->size < kGatherBytes)
                gather_.insert(gather_.end(), p->Bytes(), p->Bytes() + p->size);
            batch_.push_back(Gathered{p, tracked});
        } catch (const std::bad_alloc&) {
            p->Release();
            result = MqttResult::kOutOfMemory;
        }
        if (p->size >= kGatherBytes && FlushBatch() < 0)
            result = MqttResult::kFail;
        if (result < 0 && stopOnFailure)
            break;
    }
    if (FlushBatch() < 0)
        result = MqttResult::kFail;
    if (written != nullptr)
        *written = count;
    return result;
}

// The exchanges a lost connection left open go on in the new connection
// of a kept session, in their order: each unacknowledged PUBLISH once more
// with DUP set (with its topic name where it named an alias of the old
// connection), each PUBREL whose PUBCOMP did not come. Nothing is sent again
// on the connection it first went out on.
void CIotMqttClient::ResendSession() {
    if (CloseRequested())
        return;
    std::vector<MqttPacket*> collected;
    std::vector<MqttPacket*> replaced;
    {
        MqttLockGuard guard(&pool_->lock);
        for (PacketIdPool::Node* n = pool_->inFlightList.next; n != &pool_->inFlightList; n = n->next) {
            MqttPacket* p = n->packet;
            if (!n->publish)
                continue;  // SUBSCRIBE and UNSUBSCRIBE: their filters are queued again
            if (p == nullptr) {
                if (n->inUse != 2)
                    continue;
                MqttPacket* release = MqttPacket::Create(4);
                if (release == nullptr)
                    continue;
                const std::uint8_t bytes[4] = {0x62, 0x02, static_cast<std::uint8_t>(n->id >> 8),
                                               static_cast<std::uint8_t>(n->id)};
                std::memcpy(release->Bytes(), bytes, sizeof bytes);
                n->releaseResent = true;
                collected.push_back(release);
                continue;
            }
            if (p->Type() == MqttType::kPublish) {
                if (MqttPacket* copy = RewriteForConnection(p)) {
                    replaced.push_back(p);
                    n->packet = p = copy;
                }
                p->Bytes()[0] |= 0x08;
            }
            p->AddRef();
            collected.push_back(p);
        }
    }
    for (MqttPacket* p : replaced)
        p->Release();
    for (std::size_t i = 0; i < collected.size(); ++i) {
        MqttPacket* p = collected[i];
        if (MqttSendRaw(p->Bytes(), p->size, p, 0) < 0) {
            for (std::size_t j = i + 1; j < collected.size(); ++j)
                collected[j]->Release();
            return;
        }
    }
}

void CIotMqttClient::Serve() {
    const std::uint16_t keepAlive = keepAlive_.load();
    const std::uint32_t interval = keepAlive != 0 ? keepAlive * 1000u : 60000u;
    // A broker that has sent nothing for one and a half keep-alive intervals
    // (a PINGREQ goes out every interval) is gone; a PINGREQ written after a
    // long write of our own still gets half an interval for its answer.
    const std::uint32_t now = MqttTickCount();
    const std::uint32_t traffic = lastTraffic_.load();
    const std::uint32_t silent = now - traffic;
    const std::uint32_t ping = pingSentAt_.load();
    const bool unanswered = ping != 0 && static_cast<std::int32_t>(traffic - ping) < 0;
    if ((silent > interval + interval / 2 && unanswered && now - ping >= interval / 2) || connected_.load() == 0) {
        statusCode_ = SocketStatus::kConnectionLost;
        if (connected_.load() != 0)
            MqttLog(MqttLogLevel::kError, "Client %s connection lost - no packet from the broker for %u ms",
                    ClientIdText(), silent);
        else
            MqttLog(MqttLogLevel::kError, "Client %s socket connection refused", ClientIdText());
        if (!GetAutoReconnect() || holdConnection_.load())
            SetActive(false);
        ApplyReconnect(0);
        return;
    }
    const std::uint32_t deadline = deadline_.load();
    if (deadline != 0 && MqttTickPassed(deadline, MqttTickCount())) {
        ++unansweredPings_;
        MqttLog(MqttLogLevel::kDebug, "Client %s sending PINGREQ", ClientIdText());
        static const std::uint8_t kPing[2] = {0xC0, 0x00};
        MqttSendRaw(kPing, 2, nullptr, 0);
        if (ping == 0 || !unanswered)
            pingSentAt_ = MqttTickCount() | 1;  // the oldest PINGREQ without an answer counts
        deadline_ = MqttDeadline(interval);
    }
    if (resendPending_.exchange(false) && InFlightCount() > 0)
        ResendSession();
    WriteQueued(1024, false, false);
    // More than one pass holds: no wait before the next (messages held back
    // by the Receive Maximum wait for an acknowledgement to wake the thread).
    if (rings_->control.Size() != 0 || (rings_->send.Size() != 0 && !quotaBlocked_.load()))
        WakeConnection();
}

std::int32_t CIotMqttClient::Finalize() {
    if (connected_.load() != 0) {
        while (!CloseRequested() && (rings_->send.Size() != 0 || rings_->control.Size() != 0))
            if (WriteQueued(1024, true, false) < 0 || quotaBlocked_.load())
                break;
    }
    if (InFlightCount() > 0) {
        deadline_ = MqttDeadline(sendRetryInterval_);
        return kFinalizePending;
    }
    return 0;
}

bool CIotMqttClient::FinalizeDone() {
    if (InFlightCount() == 0 && held_ == nullptr)
        return true;
    // Exchanges still running (PUBREL for a PUBREC) go on while waiting, and
    // so do messages the Receive Maximum held back: each step of progress
    // gives the acknowledgements one more wait.
    if (connected_.load() != 0 && !CloseRequested()) {
        std::uint32_t written = 0;
        WriteQueued(1024, true, held_ == nullptr, &written);
        if (written != 0)
            deadline_ = MqttDeadline(sendRetryInterval_);
    }
    if (InFlightCount() == 0 && held_ == nullptr)
        return true;
    const std::uint32_t deadline = deadline_.load();
    return deadline == 0 || MqttTickPassed(deadline, MqttTickCount());
}

std::int32_t CIotMqttClient::OnReceived(const std::uint8_t* data, std::uint32_t length, const std::int64_t* time) {
    std::int64_t now = 0;
    if (time == nullptr)
        MqttNowFileTime(&now);
    lastTraffic_ = MqttTickCount();
    t_collecting = this;
    const std::int32_t rc = MqttReceive(data, length);
    t_collecting = nullptr;
    WriteAcks();
    if (rc < 0) {
        // The stream can no longer be framed: tell the broker why (MQTT 5)
        // and close the connection.
        if (MqttIsV5() && ProtocolErrorReason() != 0 && !disconnectSent_.exchange(true))
            MqttDisconnect(nullptr);
        statusCode_ = SocketStatus::kConnectionLost;
        connected_ = 0;
    }
    return rc;
}

void CIotMqttClient::OnReceiveError(int, bool* reconnect) {
    if (connected_.load() != 0)
        connected_ = 0;
    *reconnect = GetAutoReconnect();
}

// --- event delivery ------------------------------------------------------------------------------------

std::int32_t CIotMqttClient::MqttExecute(IQvIotMqtt_Receive* receiver, bool connectRequested, std::int32_t* status) {
    if (receiver == nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot run MqttExecute - invalid parameter", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    SetActive(connectRequested && !holdConnection_.load());
    MqttResubscribe();
    bool blocked = false;
    if (refused_ != nullptr) {
        MqttReceivedPublish* m = refused_;
        if (receiver->on_message(m->packetId, m->topic, m->payload, static_cast<std::int32_t>(m->PayloadLength()),
                                 m->Qos(), true) != 0) {
            blocked = true;
        } else {
            refused_ = nullptr;
            MqttReceivedPublish::Free(m);
        }
    }
    MqttReceivedPublish* m = nullptr;
    while (!blocked && rings_->messages.Pop(m)) {
        if (receiver->on_message(m->packetId, m->topic, m->payload, static_cast<std::int32_t>(m->PayloadLength()),
                                 m->Qos(), false) != 0) {
            refused_ = m;
            break;
        }
        MqttReceivedPublish::Free(m);
    }
    ConnAckRecord* c = nullptr;
    while (rings_->connAck.Pop(c)) {
        receiver->on_connect(c->reasonCode);
        delete c;
    }
    while (rings_->disconnect.Pop(c)) {
        receiver->on_disconnect(c->reasonCode);
        delete c;
        serverDisconnectDelivered_ = true;
        ++serverDisconnectsSettled_;
    }
    PublishDoneRecord* pd = nullptr;
    while (rings_->publishDone.Pop(pd)) {
        receiver->on_publish(pd->messageId);
        delete pd;
    }
    SubscribeDoneRecord* sd = nullptr;
    while (rings_->subscribeDone.Pop(sd)) {
        receiver->on_subscribe(sd->messageId, static_cast<std::int32_t>(sd->granted.size()),
                               sd->granted.empty() ? nullptr : sd->granted.data());
        delete sd;
    }
    UnsubscribeDoneRecord* ud = nullptr;
    while (rings_->unsubscribeDone.Pop(ud)) {
        receiver->on_unsubscribe(ud->messageId);
        delete ud;
    }
    bool ping = false;
    IQvIotMqtt5_Receive_Ext* ext = dynamic_cast<IQvIotMqtt5_Receive_Ext*>(receiver);
    while (rings_->traffic.Pop(ping)) {
        if (ext != nullptr)
            ext->on_state(ping);
    }
    eventSpace_.Set();  // a receive thread may wait for room
    const std::int32_t code = statusCode_.load();
    if (status != nullptr) {
        status[0] = code;
        status[1] = tlsCode_.load();
    }
    return code != 0 ? 1 : 0;
}

std::int32_t CIotMqttClient::MqttExecute(IQvIotMqtt5_Receive* receiver, bool connectRequested, std::int32_t* status) {
    if (receiver == nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot run MqttExecute - invalid parameter", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    IQvIotMqtt5_Receive_Ext* ext = dynamic_cast<IQvIotMqtt5_Receive_Ext*>(receiver);
    auto state = [&](bool value) {
        if (ext != nullptr)
            ext->on_state(value);
    };
    SetActive(connectRequested && !holdConnection_.load());
    MqttResubscribe();
    auto offer = [&](MqttReceivedPublish* m) {
        state(false);
        MqttLog(MqttLogLevel::kDebug, "Client %s received PUBLISH (qos:%d, id:%d, '%s', %d bytes)", ClientIdText(),
                m->Qos(), m->packetId, m->topic, static_cast<int>(m->PayloadLength()));
        PropertyList props;
        MessagePropertyList(*m, props);
        return receiver->on_message_v5(m->packetId, m->topic, m->payload, static_cast<std::int32_t>(m->PayloadLength()),
                                       m->Qos(), props.Head(), false);
    };
    bool blocked = false;
    if (refused_ != nullptr) {
        if (offer(refused_) != 0) {
            blocked = true;
        } else {
            MqttReceivedPublish::Free(refused_);
            refused_ = nullptr;
        }
    }
    MqttReceivedPublish* m = nullptr;
    while (!blocked && rings_->messages.Pop(m)) {
        if (offer(m) != 0) {
            refused_ = m;
            break;
        }
        MqttReceivedPublish::Free(m);
    }
    ConnAckRecord* c = nullptr;
    while (rings_->connAck.Pop(c)) {
        const std::int32_t flags = c->sessionPresent * 2 + c->willFlag * 4 + c->willQos * 8 + c->willRetain * 32 +
                                   c->passwordFlag * 64 + c->userNameFlag * 128;
        PropertyList props;
        MqttServerConnAck announced;
        if (connAckReceived_.load() != 0) {
            announced = ServerConnAck();
            if (MqttIsV5())
                ConnAckPropertyList(announced, props);
            connAckReceived_ = 0;
        }
        state(false);
        receiver->on_connect_v5(c->reasonCode, flags, props.Head());
        delete c;
    }
    while (rings_->disconnect.Pop(c)) {
        PropertyList props;
        MqttServerDisconnectInfo said;
        if (disconnectReceived_.load() != 0) {
            said = ServerDisconnectInfo();
            if (MqttIsV5())
                DisconnectPropertyList(said, props);
            disconnectReceived_ = 0;
        }
        state(false);
        receiver->on_disconnect_v5(c->reasonCode, props.Head());
        delete c;
        serverDisconnectDelivered_ = true;
        ++serverDisconnectsSettled_;
    }
    PublishDoneRecord* pd = nullptr;
    while (rings_->publishDone.Pop(pd)) {
        state(false);
        receiver->on_publish_v5(pd->messageId, pd->reasonCode, nullptr);
        delete pd;
    }
    SubscribeDoneRecord* sd = nullptr;
    while (rings_->subscribeDone.Pop(sd)) {
        state(false);
        receiver->on_subscribe_v5(sd->messageId, static_cast<std::int32_t>(sd->granted.size()),
                                  sd->granted.empty() ? nullptr : sd->granted.data(), nullptr);
        delete sd;
    }
    UnsubscribeDoneRecord* ud = nullptr;
    while (rings_->unsubscribeDone.Pop(ud)) {
        state(false);
        receiver->on_unsubscribe_v5(ud->messageId, nullptr);
        delete ud;
    }
    bool ping = false;
    while (rings_->traffic.Pop(ping))
        state(ping);
    eventSpace_.Set();  // a receive thread may wait for room
    const std::int32_t code = statusCode_.load();
    if (status != nullptr) {
        status[0] = code;
        status[1] = tlsCode_.load();
    }
    return code != 0 ? 1 : 0;
}

}  // namespace QvIot
