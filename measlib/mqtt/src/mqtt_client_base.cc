/*
 * Builds the client's outgoing MQTT control packets and keeps the topic alias and subscription
 * state that spans reconnects. The packets are sized by a first build call with a null buffer and
 * written by a second. CONNECT, DISCONNECT and the will go straight to MqttSendRaw, while
 * publishes become reference-counted packets handed to MqttQueuePacket. Subscribe and unsubscribe
 * calls are split into one item per filter: QueueSubscriptionCall fills a waiting list,
 * NextSubscriptionPacket batches items into a packet and moves them in flight, and
 * SubscriptionsAnswered turns the acknowledgement into one answer per call. RestartSubscriptions
 * puts unanswered and lost subscriptions back on the waiting list after a reconnect. This state is
 * shared under sendLock_, while the server's CONNACK and DISCONNECT details have their own
 * serverStateLock_.
 */
#include "measlib/mqtt/mqtt_client_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

#include "measlib/mqtt/mqtt_codec.h"

namespace QvIot {

// --- packet records ------------------------------------------------------------

MqttPacket* MqttPacket::Create(std::uint32_t size) noexcept {
    // The record and its packet bytes share one block, so a single MqttFree releases both.
    void* block = MqttAlloc(sizeof(MqttPacket) + size);
    if (block == nullptr)
        return nullptr;
    MqttPacket* p = static_cast<MqttPacket*>(block);
    // A packet that is in no list links to itself, a ring of one.
    p->next = p;
    p->prev = p;
    // The block is raw memory, so the atomic has to be constructed in place before use. The count
    // starts at 1, and that reference belongs to the caller.
    new (&p->refs) std::atomic<std::int32_t>(1);
    p->messageId = 0;
    // Zero means that no alias flag is set and no topic name is kept behind the bytes.
    p->word = 0;
    p->size = size;
    p->connection = 0;
    return p;
}

void MqttPacket::Release() noexcept {
    // fetch_sub returns the count before the decrement: with two holders the first call sees 2 and
    // leaves the packet alone, the second sees 1 and frees it. The acquire-release order makes the
    // other holders' writes visible before the block goes back.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        refs.~atomic();
        MqttFree(this);
    }
}

void MqttReceivedPublish::Free(MqttReceivedPublish* message) noexcept { MqttFree(message); }

// --- the engine ------------------------------------------------------------------

namespace {
// Without a Maximum Packet Size from the server, SUBSCRIBE and UNSUBSCRIBE
// packets that carry the filters of several calls stay below this size.
constexpr std::uint32_t kSubscribeBatchBytes = 65536;

// Bytes that an MQTT variable byte integer takes at 7 bits a byte: 127 needs 1, 128 needs 2, 16384
// needs 3. Expects v to be at most 268435455, the largest value that four bytes hold.
std::uint32_t SubscribeVarIntSize(std::uint32_t v) noexcept {
    return v < 128 ? 1 : v < 16384 ? 2 : v < 2097152 ? 3 : 4;
}
}  // namespace

// The properties of a SUBSCRIBE or UNSUBSCRIBE, owned (they apply to the
// whole packet: only filters with equal properties share one).
struct CMqttClientBase::PacketProperties {
    // Zero stands for no identifier.
    std::uint32_t subscriptionIdentifier = 0;
    std::vector<std::pair<std::string, std::string>> userProperties;

    // Memberwise comparison, so the same user properties in another order count as different and
    // do not share a packet.
    bool operator==(const PacketProperties&) const = default;
    // Copies the caller's pairs, since the items outlive the call. Returns null when there is
    // neither an identifier nor a pair, so that having no properties has a single form. A null
    // name or value becomes an empty string.
    static std::shared_ptr<const PacketProperties> Of(const MqttTextPair* pairs, std::uint16_t count,
                                                      std::uint32_t identifier) {
        if (identifier == 0 && (pairs == nullptr || count == 0))
            return nullptr;
        auto p = std::make_shared<PacketProperties>();
        p->subscriptionIdentifier = identifier;
        for (std::uint16_t i = 0; pairs != nullptr && i < count; ++i)
            p->userProperties.emplace_back(pairs[i].name != nullptr ? pairs[i].name : "",
                                           pairs[i].value != nullptr ? pairs[i].value : "");
        return p;
    }
    // Compares by pointer first, which covers the filters of one call and the case of two nulls.
    // Only two non-null sets are compared by content.
    static bool Same(const std::shared_ptr<const PacketProperties>& a,
                     const std::shared_ptr<const PacketProperties>& b) {
        return a == b || (a != nullptr && b != nullptr && *a == *b);
    }
};

// A remembered subscription.
struct CMqttClientBase::Subscription {
    std::uint8_t option = 0;  // the options byte of the filter
    std::shared_ptr<const PacketProperties> properties;
    // While this is not zero, an item for the filter already exists, so a reconnect must not add
    // another one.
    std::uint32_t outstanding = 0;  // SUBSCRIBEs of it waiting or in flight in this session
};

// One filter of a SUBSCRIBE or UNSUBSCRIBE still to be answered.
struct CMqttClientBase::SubscriptionItem {
    std::string filter;
    std::shared_ptr<const PacketProperties> properties;
    std::uint64_t call = 0;   // the call it answers, 0 for none (restored after a reconnect)
    std::uint32_t index = 0;  // its place in the call's answer
    std::uint8_t option = 0;
    bool subscribe = true;
};

// A subscribe or unsubscribe call waiting for its one answer.
struct CMqttClientBase::SubscriptionCall {
    // The caller's identifier for the call, returned with the answer. It is not the packet
    // identifier.
    std::uint32_t messageId = 0;
    bool subscribe = true;
    // One code per filter, in the order in which the call listed them.
    std::vector<int> codes;
    // Filters not answered yet; the call is answered when this reaches 0.
    std::uint32_t remaining = 0;
};

struct CMqttClientBase::SubscriptionState {
    std::deque<SubscriptionItem> waiting;
    struct Sent {
        // Rises with each packet sent. The map is sorted by packet identifier, which says nothing
        // about the sending order.
        std::uint64_t sequence;
        std::vector<SubscriptionItem> items;
    };
    std::map<std::uint16_t, Sent> inFlight;  // by packet identifier
    std::map<std::uint64_t, SubscriptionCall> calls;
    // Starts at 1 because 0 marks an item that belongs to no call.
    std::uint64_t nextCall = 1;
    std::uint64_t sequence = 0;
};

CMqttClientBase::CMqttClientBase() : subscriptionState_(new SubscriptionState) {
    MqttLockInit(&sendLock_);
    receiveBuffer_ = static_cast<std::uint8_t*>(MqttAlloc(65536));
    // The capacity is 0 when the allocation failed, so the two members agree.
    receiveCapacity_ = receiveBuffer_ != nullptr ? 65536 : 0;
}

CMqttClientBase::~CMqttClientBase() {
    if (currentMessage_ != nullptr)
        MqttReceivedPublish::Free(currentMessage_);
    MqttFree(receiveBuffer_);
    MqttLockDelete(&sendLock_);
}

void CMqttClientBase::MqttLog(std::uint32_t level, const char* format, ...) {
    IMqttLogSink* sink = MqttLogger();
    // Without a sink the arguments are never formatted.
    if (sink == nullptr)
        return;
    va_list args;
    va_start(args, format);
    sink->log_v(level, format, args);
    va_end(args);
}

std::int32_t CMqttClientBase::MqttMapMessageId(std::uint16_t, std::uint32_t) { return 0; }
void CMqttClientBase::MqttAckReceived(std::uint16_t) {}

// Returns a copy taken under the lock, so the caller reads one consistent state even if a new
// CONNACK arrives meanwhile.
MqttServerConnAck CMqttClientBase::ServerConnAck() const {
    std::lock_guard<std::mutex> lock(serverStateLock_);
    return serverConnAck_;
}

MqttServerDisconnectInfo CMqttClientBase::ServerDisconnectInfo() const {
    std::lock_guard<std::mutex> lock(serverStateLock_);
    return serverDisconnect_;
}

std::size_t CMqttClientBase::RememberedSubscriptionCount() const {
    MqttLockGuard guard(&sendLock_);
    return subscriptions_.size();
}

// Starts a new connection: resets the state that belongs to a single connection, then builds and
// sends CONNECT, all under sendLock_.
std::int32_t CMqttClientBase::MqttConnect() {
    MqttLockGuard guard(&sendLock_);
    // Topic aliases hold for one network connection only, so the mappings of the last one mean
    // nothing to the server now.
    sendAliases_.clear();
    receiveAliases_.clear();
    // Packets are stamped with this number. RewriteForConnection uses it to tell an alias of this
    // connection from one of an earlier connection.
    ++connectionNumber_;
    connAckReceived_ = 0;
    disconnectReceived_ = 0;
    protocolErrorReason_ = 0;
    MqttLog(MqttLogLevel::kDebug, "Client %s sending CONNECT", ClientIdText());

    ConnectPacketFields f;
    f.protocolLevel = protocolLevel_;
    f.cleanSession = cleanSession_ != 0;
    f.keepAlive = keepAlive_.load();
    f.clientId = clientId_;
    f.userName = userName_;
    f.password = password_;
    f.topicPrefix = topicPrefix_;
    f.willTopic = willTopic_;
    f.willPayload = willPayload_;
    f.willQos = willQos_;
    f.willRetain = willRetain_ != 0;
    f.sessionExpiryInterval = sessionExpiryInterval_;
    f.maximumPacketSize = maximumPacketSize_;
    f.receiveMaximum = receiveMaximum_;
    f.topicAliasMaximum = topicAliasMaximum_;
    f.requestResponseInformation = requestResponseInformation_;
    f.requestProblemInformation = requestProblemInformation_;
    f.userProperties = &connectUserProperties_;
    f.authenticationMethod = authenticationMethod_;
    f.authenticationData = authenticationData_;
    f.willDelayInterval = willDelayInterval_;
    f.willPayloadFormatIndicator = willPayloadFormatIndicator_;
    f.willMessageExpiryInterval = willMessageExpiryInterval_;
    f.willContentType = willContentType_;
    f.willResponseTopic = willResponseTopic_;
    f.willCorrelationData = willCorrelationData_;
    f.willUserProperties = &willUserProperties_;

    // The first pass writes nothing and returns the size, with 0 for fields that cannot be
    // encoded.
    const std::uint32_t size = BuildConnectPacket(f, nullptr);
    if (size == 0) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot connect - invalid parameter", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    std::uint8_t* buffer = static_cast<std::uint8_t*>(MqttAlloc(size));
    if (buffer == nullptr)
        return 0;
    BuildConnectPacket(f, buffer);
    MqttSendRaw(buffer, size, nullptr, 0);
    // The packet carried the password: wipe it before the block goes back.
    std::memset(buffer, 0, size);
    MqttFree(buffer);
    return 0;
}

std::int32_t CMqttClientBase::MqttDisconnect(const MqttDisconnectParameters* properties) {
    MqttLockGuard guard(&sendLock_);
    MqttLog(MqttLogLevel::kDebug, "Client %s sending DISCONNECT", ClientIdText());
    // A recorded protocol error wins over the caller's reason: with 0x82 recorded and 0x04 passed
    // in, 0x82 is sent. The caller's reason counts only when the recorded one is 0.
    std::uint8_t reason = protocolErrorReason_.load();
    if (reason == 0 && properties != nullptr)
        reason = properties->reasonCode;
    const bool v5 = MqttIsV5();
    const std::uint32_t size = BuildDisconnectPacket(v5, properties, reason, nullptr);
    std::uint8_t* buffer = size != 0 ? static_cast<std::uint8_t*>(MqttAlloc(size)) : nullptr;
    if (buffer == nullptr)
        return MqttResult::kFail;
    BuildDisconnectPacket(v5, properties, reason, buffer);
    const std::int32_t rc = MqttSendRaw(buffer, size, nullptr, 0);
    MqttFree(buffer);
    return rc;
}

// Checks the arguments, picks a topic alias where possible, and builds the packet into a record of
// its own, so the caller's topic and payload are not needed for the packet afterwards.
std::int32_t CMqttClientBase::MqttPublish(const char* topic, const void* payload, std::uint32_t length,
                                          std::uint8_t qos, std::uint8_t retain, std::uint8_t queue,
                                          const PublishProperties* properties, const ResponseProperties* response,
                                          std::uint8_t rawTopic, std::uint32_t messageId) {
    if (topic == nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - invalid parameter topic", ClientIdText());
        return MqttResult::kPointer;
    }
    // Only a publish with QoS above 0 and the queue flag set may pass a full queue. QoS 0 is
    // refused then even with the flag.
    if (!(qos > 0 && queue != 0) && MqttIsSendQueueFull()) {
        MqttLog(MqttLogLevel::kWarning, "Warning: Client %s cannot publish - internal send queue is full",
                ClientIdText());
        return MqttResult::kQueueFull;
    }
    // A null payload is allowed with length 0, which publishes an empty message.
    if (qos > 2 || (payload == nullptr && length != 0)) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - invalid parameter", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    MqttLockGuard guard(&sendLock_);
    const bool v5 = MqttIsV5();
    PublishPacketFields f;
    f.topicPrefix = topicPrefix_;
    f.topic = topic;
    f.payload = static_cast<const std::uint8_t*>(payload);
    f.payloadLength = length;
    f.qos = qos;
    f.retain = retain != 0;
    f.v5 = v5;
    f.rawTopic = rawTopic != 0;
    f.properties = properties;
    f.response = response;

    std::string aliasKey;
    bool newAlias = false;
    // Aliases only once the CONNACK of this connection said its maximum.
    if (v5 && properties != nullptr && properties->useTopicAlias == 1 && connected_.load() != 0) {
        std::uint16_t serverMaximum = 0;
        {
            // Taken while sendLock_ is held. Code that needs both locks must keep this order, or
            // two threads could block each other.
            std::lock_guard<std::mutex> lock(serverStateLock_);
            serverMaximum = serverConnAck_.topicAliasMaximum;
        }
        aliasKey = topic;
        auto it = sendAliases_.find(aliasKey);
        if (it != sendAliases_.end()) {
            // The server learned this mapping from an earlier packet, so the topic name is left
            // empty and the alias stands for it.
            f.topicAlias = it->second;
            f.topic = std::string_view();
        } else if (!freedAliases_.empty()) {
            // A released number is used again before a new one is handed out. The topic name stays
            // in this packet, which maps the number to the new topic.
            f.topicAlias = *freedAliases_.begin();
            freedAliases_.erase(freedAliases_.begin());
            sendAliases_.emplace(aliasKey, f.topicAlias);
            newAlias = true;
        } else if (aliasesHandedOut_ < serverMaximum) {
            // Incrementing first keeps 0 out, which MQTT does not allow as an alias. With 3 handed
            // out and a server maximum of 10 this topic gets 4. Once the maximum is reached, a
            // topic without an alias goes out under its name.
            f.topicAlias = ++aliasesHandedOut_;
            sendAliases_.emplace(aliasKey, f.topicAlias);
            newAlias = true;
        }
    }
    // A packet refused here never names its new alias to the server.
    auto dropNewAlias = [&] {
        if (newAlias) {
            sendAliases_.erase(aliasKey);
            freedAliases_.insert(f.topicAlias);
        }
    };

    // Sized after the alias choice, because the alias and an empty topic name change the length.
    const std::uint32_t size = BuildPublishPacket(f, nullptr);
    if (size == 0) {
        dropNewAlias();
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - message too large", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    // The server closes the connection on a packet above its Maximum Packet
    // Size: such a message is refused here.
    const std::uint32_t limit = v5 ? serverMaximumPacketSize_.load() : 0;
    // A limit of 0 means that none applies, as with MQTT 3.1.1, which has no such property.
    if (limit != 0 && size > limit) {
        dropNewAlias();
        MqttLog(MqttLogLevel::kError,
                "Error: Client %s cannot publish - packet of %u bytes exceeds the server's maximum packet size %u",
                ClientIdText(), size, limit);
        return MqttResult::kPacketTooLarge;
    }
    // An aliased packet keeps its topic name behind its bytes: sent on a
    // later connection, it goes with the name instead of the alias.
    const std::string_view prefix = f.rawTopic ? std::string_view() : std::string_view(topicPrefix_);
    // Length of the full name kept behind the packet, 0 without an alias. The prefix "site/" and
    // the topic "a/b" give 5 + 3 = 8.
    const std::uint32_t kept = f.topicAlias != 0 ? static_cast<std::uint32_t>(prefix.size() + std::strlen(topic)) : 0;
    MqttPacket* packet = MqttPacket::Create(size + kept);
    if (packet == nullptr) {
        dropNewAlias();
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - out of memory", ClientIdText());
        return MqttResult::kOutOfMemory;
    }
    BuildPublishPacket(f, packet->Bytes());
    // Create was given room for the kept name as well. The size is set back to the packet's own
    // bytes, so the name behind them is not counted as part of the packet.
    packet->size = size;
    packet->connection = connectionNumber_.load();
    if (f.topicAlias != 0) {
        // The flag and the length of the name share one word, so the length must stay clear of the
        // flag bit. RewriteForConnection takes them apart again.
        packet->word = MqttPacket::kAliased | kept;
        std::memcpy(packet->Bytes() + size, prefix.data(), prefix.size());
        std::memcpy(packet->Bytes() + size + prefix.size(), topic, kept - prefix.size());
    }
    // QoS 0 is never acknowledged, so its message identifier stays 0 as set by Create.
    if (qos > 0)
        packet->messageId = messageId;
    MqttLog(MqttLogLevel::kDebug, "Client %s sending PUBLISH (len=%d)", ClientIdText(), static_cast<int>(length));
    // The queue takes over the reference on success. A negative result leaves it here, and it is
    // released below.
    const std::int32_t rc = MqttQueuePacket(packet);
    if (rc < 0)
        packet->Release();
    return rc;
}

// Upper bound for a batch: the server's limit if it announced one, otherwise the batch size above.
// The result is never 0.
std::uint32_t CMqttClientBase::SubscriptionPacketLimit() {
    const std::uint32_t limit = MqttIsV5() ? serverMaximumPacketSize_.load() : 0;
    return limit != 0 ? limit : kSubscribeBatchBytes;
}

// Size of a SUBSCRIBE or UNSUBSCRIBE body before its filters.
std::uint32_t CMqttClientBase::SubscriptionBodyStart(bool subscribe, const PacketProperties* props) {
    // The two bytes of the packet identifier.
    std::uint32_t body = 2;
    if (MqttIsV5()) {
        std::uint32_t length = 0;
        if (props != nullptr) {
            // One byte for the property's identifier plus its value: 200 takes 1 + 2 = 3 bytes.
            // UNSUBSCRIBE has no such property.
            if (subscribe && props->subscriptionIdentifier != 0)
                length += 1 + SubscribeVarIntSize(props->subscriptionIdentifier);
            // Each pair costs 5 bytes besides its text: one for the property's identifier and two
            // for each string's length. The pair "k" and "v" takes 7.
            for (const auto& [name, value] : props->userProperties)
                length += static_cast<std::uint32_t>(5 + name.size() + value.size());
        }
        // MQTT 5 requires the length field even without properties, where it is one byte holding
        // 0.
        body += SubscribeVarIntSize(length) + length;
    }
    return body;
}

// Turns one call into waiting items, one per filter. The caller must hold sendLock_. The topics
// are count zero-terminated strings laid end to end.
std::int32_t CMqttClientBase::QueueSubscriptionCall(bool subscribe, const char* topics, std::uint32_t count,
                                                    std::uint8_t option, std::shared_ptr<const PacketProperties> props,
                                                    std::uint8_t remember, std::uint32_t messageId) {
    // Every filter must fit a packet of its own: a packet above the server's
    // Maximum Packet Size would end the connection.
    std::vector<std::string_view> filters;
    filters.reserve(count);
    const char* at = topics;
    for (std::uint32_t i = 0; i < count; ++i) {
        filters.emplace_back(at);
        // Steps over the text and its terminator to the next filter, so count must match the
        // strings that are there.
        at += filters.back().size() + 1;
    }
    const std::uint32_t start = SubscriptionBodyStart(subscribe, props.get());
    const std::uint32_t limit = MqttIsV5() ? serverMaximumPacketSize_.load() : 0;
    for (std::string_view f : filters) {
        // An MQTT string has a two-byte length, and the prefix goes into the same string as the
        // filter.
        if (topicPrefix_.size() + f.size() > 65535)
            return MqttResult::kInvalidArgument;
        // Two length bytes, the filter with its prefix and, for SUBSCRIBE, the options byte. In
        // MQTT 5 without prefix or properties, "a/b" gives 3 + 2 + 3 + 1 = 9, and the packet has 1
        // + 1 + 9 = 11 bytes.
        const std::uint32_t body =
            start + 2 + static_cast<std::uint32_t>(topicPrefix_.size() + f.size()) + (subscribe ? 1 : 0);
        const std::uint32_t size = 1 + SubscribeVarIntSize(body) + body;
        if (limit != 0 && size > limit) {
            MqttLog(MqttLogLevel::kError,
                    "Error: Client %s cannot %s - packet of %u bytes exceeds the server's maximum packet size %u",
                    ClientIdText(), subscribe ? "subscribe" : "unsubscribe", size, limit);
            return MqttResult::kPacketTooLarge;
        }
    }
    // All filters have passed their checks by now, so a call refused above has changed nothing.
    SubscriptionState& st = *subscriptionState_;
    const std::uint64_t call = st.nextCall++;
    SubscriptionCall& c = st.calls[call];
    c.messageId = messageId;
    c.subscribe = subscribe;
    c.codes.assign(count, 0);
    c.remaining = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string filter(filters[i]);
        if (subscribe && remember != 0) {
            // Subscribing again to a remembered filter updates its entry, so a later restore uses
            // the newest options. A filter listed twice in a call keeps one entry, with
            // outstanding raised twice.
            auto& entry = subscriptions_[filter];
            if (entry == nullptr)
                entry = std::make_unique<Subscription>();
            entry->option = option;
            entry->properties = props;
            ++entry->outstanding;
        } else if (!subscribe) {
            // Forgotten when queued, not when acknowledged, so a reconnect in between does not
            // bring the subscription back.
            subscriptions_.erase(filter);
        }
        st.waiting.push_back(SubscriptionItem{filter, props, call, i, option, subscribe});
    }
    // Mirrors the length of the waiting list and is refreshed wherever the list changes. It is set
    // before the hook below runs, so the hook sees the new count.
    subscriptionsWaiting_ = static_cast<std::uint32_t>(st.waiting.size());
    MqttSubscriptionsQueued();
    // kNothingSent is no refusal: the items stay queued until packets are built from them.
    return connected_.load() != 0 ? 0 : MqttResult::kNothingSent;
}

std::int32_t CMqttClientBase::MqttSubscribe(const char* topics, std::uint32_t count, std::uint8_t qos,
                                            std::uint8_t options, const SubscribeProperties* properties,
                                            std::uint8_t remember, std::uint32_t messageId) {
    if (topics == nullptr || count == 0 || qos > 2)
        return MqttResult::kInvalidArgument;
    MqttLockGuard guard(&sendLock_);
    try {
        // The QoS fills the low two bits and the options are merged in: QoS 1 with options 0x04
        // passes on 0x05.
        const std::uint8_t option = SubscribeOptionsByte(static_cast<std::uint8_t>(qos | options), properties);
        auto props = properties != nullptr
                         ? PacketProperties::Of(properties->userProperties, properties->userPropertyCount,
                                                properties->subscriptionIdentifier)
                         : nullptr;
        return QueueSubscriptionCall(true, topics, count, option, std::move(props), remember, messageId);
    } catch (const std::bad_alloc&) {
        return MqttResult::kOutOfMemory;
    }
}

std::int32_t CMqttClientBase::MqttUnsubscribe(const char* topics, std::uint32_t count,
                                              const UnsubscribeProperties* properties, std::uint32_t messageId) {
    if (topics == nullptr || count == 0)
        return MqttResult::kInvalidArgument;
    MqttLockGuard guard(&sendLock_);
    try {
        auto props = properties != nullptr
                         ? PacketProperties::Of(properties->userProperties, properties->userPropertyCount, 0)
                         : nullptr;
        // The option byte and the remember flag are 0 because neither applies to an unsubscribe.
        return QueueSubscriptionCall(false, topics, count, 0, std::move(props), 0, messageId);
    } catch (const std::bad_alloc&) {
        return MqttResult::kOutOfMemory;
    }
}

// Subscriptions are restored when the CONNACK arrives
// (RestartSubscriptions); nothing is left to do here.
std::int32_t CMqttClientBase::MqttResubscribe() { return 0; }

// Rebuilds the waiting list for a new connection. Items keep their call numbers, so a call made
// before the connection broke still gets its one answer.
void CMqttClientBase::RestartSubscriptions(bool sessionKept) {
    MqttLockGuard guard(&sendLock_);
    SubscriptionState& st = *subscriptionState_;
    try {
        // What went out without an answer goes out again first, in its order.
        std::vector<SubscriptionState::Sent*> sent;
        // These pointers stay valid until the map is cleared below, because map nodes do not move.
        for (auto& [id, s] : st.inFlight)
            sent.push_back(&s);
        std::sort(sent.begin(), sent.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
        std::deque<SubscriptionItem> first;
        for (SubscriptionState::Sent* s : sent)
            for (SubscriptionItem& item : s->items)
                first.push_back(std::move(item));
        // The old packet identifiers are void now; each item gets a new one when it is packed
        // again.
        st.inFlight.clear();
        // A session the broker did not keep has no subscriptions: all of
        // them go out again (those not already waiting).
        if (!sessionKept) {
            for (auto& [filter, entry] : subscriptions_) {
                // An item for this filter is already in the list, either from the packets in
                // flight or still waiting. Another would subscribe twice.
                if (entry->outstanding != 0)
                    continue;
                ++entry->outstanding;
                // Call 0, since the application was answered long ago and must not get a second
                // answer.
                first.push_back(SubscriptionItem{filter, entry->properties, 0, 0, entry->option, true});
            }
        }
        // Placed in front, so older requests go out before those queued meanwhile. A subscribe
        // followed by an unsubscribe of the same filter thus keeps its order.
        st.waiting.insert(st.waiting.begin(), std::make_move_iterator(first.begin()),
                          std::make_move_iterator(first.end()));
    } catch (const std::bad_alloc&) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot restore its subscriptions - out of memory",
                ClientIdText());
    }
    subscriptionsWaiting_ = static_cast<std::uint32_t>(st.waiting.size());
    subscriptionsRestored_ = 1;
}

// Records the result of one filter and adds the call to answers once its last filter is done. The
// caller must hold sendLock_.
void CMqttClientBase::AnswerItem(const SubscriptionItem& item, int code, std::vector<SubscriptionAnswer>* answers) {
    SubscriptionState& st = *subscriptionState_;
    if (item.subscribe) {
        auto it = subscriptions_.find(item.filter);
        // Only the last outstanding subscribe decides: if the first of two is refused and the
        // second granted, the count goes 2, 1, 0 and the entry stays. The test against 0 keeps a
        // subscribe that was not to be remembered from wrapping the count of an existing entry.
        if (it != subscriptions_.end() && it->second->outstanding != 0 && --it->second->outstanding == 0 &&
            code >= 0x80)
            subscriptions_.erase(it);  // refused: not remembered
    }
    if (item.call == 0)
        return;
    auto c = st.calls.find(item.call);
    if (c == st.calls.end())
        return;
    if (item.index < c->second.codes.size())
        c->second.codes[item.index] = code;
    // The filters of a call may be spread over several packets. With three filters, two in the
    // first packet, remaining goes from 3 to 1 and reaches 0 with the second packet.
    if (--c->second.remaining == 0) {
        answers->push_back(SubscriptionAnswer{c->second.messageId, c->second.subscribe, std::move(c->second.codes)});
        st.calls.erase(c);
    }
}

// Builds the next packet from the front of the waiting list under the packet identifier id. The
// caller owns the one reference of the result. Filters dropped on the way can complete calls, so
// answers may be filled even when null is returned.
MqttPacket* CMqttClientBase::NextSubscriptionPacket(std::uint16_t id, std::vector<SubscriptionAnswer>* answers) {
    MqttLockGuard guard(&sendLock_);
    SubscriptionState& st = *subscriptionState_;
    const std::uint32_t limit = SubscriptionPacketLimit();
    const bool v5 = MqttIsV5();
    MqttPacket* packet = nullptr;
    try {
        while (packet == nullptr && !st.waiting.empty()) {
            const SubscriptionItem& first = st.waiting.front();
            const bool subscribe = first.subscribe;
            // A copy, not a reference, because the front item is moved away further down.
            const std::shared_ptr<const PacketProperties> props = first.properties;
            // As many waiting filters of the same kind and properties as fit.
            std::uint32_t body = SubscriptionBodyStart(subscribe, props.get());
            std::size_t n = 0;
            // Stops at the first item that does not match instead of looking past it, which keeps
            // the requests in order. With a limit of 20 in MQTT 5, no prefix or properties and
            // filters of 3 bytes, packets of 11 and 17 bytes fit and 23 does not, so n is 2.
            for (; n < st.waiting.size(); ++n) {
                const SubscriptionItem& item = st.waiting[n];
                if (item.subscribe != subscribe || !PacketProperties::Same(item.properties, props))
                    break;
                const std::uint32_t more =
                    2 + static_cast<std::uint32_t>(topicPrefix_.size() + item.filter.size()) + (subscribe ? 1 : 0);
                if (1 + SubscribeVarIntSize(body + more) + body + more > limit)
                    break;
                body += more;
            }
            if (n == 0) {
                // Queued before the server announced a smaller Maximum
                // Packet Size: answered as too large, never sent.
                MqttLog(MqttLogLevel::kWarning,
                        "Warning: Client %s drops the filter '%s' above the server's maximum packet size %u",
                        ClientIdText(), first.filter.c_str(), limit);
                // Moved out only after the warning, which still reads the filter through the
                // reference into the list.
                SubscriptionItem item = std::move(st.waiting.front());
                st.waiting.pop_front();
                AnswerItem(item, MqttReason::kPacketTooLarge, answers);
                continue;
            }
            std::vector<std::string_view> filters;
            std::vector<std::uint8_t> options;
            std::vector<MqttTextPair> pairs;
            filters.reserve(n);
            options.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                // These views point into the waiting items, so both build passes must be done
                // before the items are moved.
                filters.emplace_back(st.waiting[i].filter);
                options.push_back(st.waiting[i].option);
            }
            if (props != nullptr)
                for (const auto& [name, value] : props->userProperties)
                    pairs.push_back(MqttTextPair{name.c_str(), value.c_str()});
            SubscribeProperties sp;
            UnsubscribeProperties up;
            if (props != nullptr) {
                sp.subscriptionIdentifier = props->subscriptionIdentifier;
                // Taken once pairs is complete, since a growing vector would move its storage. One
                // array serves both packet kinds.
                sp.userProperties = up.userProperties = pairs.empty() ? nullptr : pairs.data();
                sp.userPropertyCount = up.userPropertyCount = static_cast<std::uint16_t>(pairs.size());
            }
            const auto build = [&](std::uint8_t* out) {
                return subscribe
                           ? BuildSubscribePacketEach(topicPrefix_, filters.data(), options.data(),
                                                      static_cast<std::uint32_t>(n), props != nullptr ? &sp : nullptr,
                                                      v5, out)
                           : BuildUnsubscribePacketEach(topicPrefix_, filters.data(), static_cast<std::uint32_t>(n),
                                                        props != nullptr ? &up : nullptr, v5, out);
            };
            const std::uint32_t size = build(nullptr);
            if (size == 0)
                return nullptr;
            packet = MqttPacket::Create(size);
            if (packet == nullptr)
                return nullptr;
            build(packet->Bytes());
            // The packet identifier is the first field after the fixed header, high byte first:
            // 0x1234 is written as 0x12, 0x34.
            const std::uint32_t header = MqttFixedHeaderSizeOf(packet->Bytes());
            packet->Bytes()[header] = static_cast<std::uint8_t>(id >> 8);
            packet->Bytes()[header + 1] = static_cast<std::uint8_t>(id);
            SubscriptionState::Sent& sent = st.inFlight[id];
            sent.sequence = ++st.sequence;
            // The items wait under the packet identifier in the order of the filters in the
            // packet, which is how the acknowledgement's codes are matched to them.
            sent.items.assign(std::make_move_iterator(st.waiting.begin()),
                              std::make_move_iterator(st.waiting.begin() + static_cast<std::ptrdiff_t>(n)));
            // Removes the emptied items left behind by the move.
            st.waiting.erase(st.waiting.begin(), st.waiting.begin() + static_cast<std::ptrdiff_t>(n));
            MqttLog(MqttLogLevel::kDebug, "Client %s sending %s with %u filters, the first '%s'", ClientIdText(),
                    subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", static_cast<unsigned>(n), sent.items[0].filter.c_str());
        }
    } catch (const std::bad_alloc&) {
        // The packet will not be returned, so its only reference is given up here.
        if (packet != nullptr)
            packet->Release();
        packet = nullptr;
    }
    subscriptionsWaiting_ = static_cast<std::uint32_t>(st.waiting.size());
    return packet;
}

// Matches the codes of a SUBACK or UNSUBACK to the filters of the packet with that identifier, by
// position.
void CMqttClientBase::SubscriptionsAnswered(std::uint16_t id, const std::vector<int>& codes,
                                            std::vector<SubscriptionAnswer>* answers) {
    MqttLockGuard guard(&sendLock_);
    SubscriptionState& st = *subscriptionState_;
    auto it = st.inFlight.find(id);
    // An unknown identifier is ignored, so a repeated acknowledgement does not answer a call
    // twice.
    if (it == st.inFlight.end())
        return;
    try {
        const std::vector<SubscriptionItem>& items = it->second.items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A SUBACK short of codes refuses the rest; an UNSUBACK of
            // MQTT 3.1.1 has none and succeeds.
            const int code = i < codes.size() ? codes[i] : items[i].subscribe ? 0x80 : 0;
            AnswerItem(items[i], code, answers);
        }
    } catch (const std::bad_alloc&) {
    }
    // Erased only after the loop, which reads the items inside this entry.
    st.inFlight.erase(it);
}

// Makes a copy of an aliased publish that names its topic, for use on a later connection. The
// given packet is not changed, and the caller owns the copy's reference.
MqttPacket* CMqttClientBase::RewriteForConnection(const MqttPacket* packet) {
    // A packet without an alias is valid on any connection, and one built for the current
    // connection may keep its alias.
    if ((packet->word & MqttPacket::kAliased) == 0 || packet->connection == connectionNumber_.load())
        return nullptr;
    // The full topic name, prefix included, that MqttPublish stored right behind the packet's
    // bytes. It has no terminator, so its length comes from word.
    const std::string_view topic(reinterpret_cast<const char*>(packet->Bytes() + packet->size),
                                 packet->word & ~MqttPacket::kAliased);
    const std::uint32_t size = RewritePublishWithTopic(packet->Bytes(), packet->size, topic, true, nullptr);
    if (size == 0)
        return nullptr;
    MqttPacket* copy = MqttPacket::Create(size);
    if (copy == nullptr)
        return nullptr;
    RewritePublishWithTopic(packet->Bytes(), packet->size, topic, true, copy->Bytes());
    // The copy keeps the message identifier. Its word stays 0 from Create, so it is not taken for
    // an aliased packet again.
    copy->messageId = packet->messageId;
    copy->connection = connectionNumber_.load();
    return copy;
}

// Gives up the alias of a topic so that MqttPublish can map its number to another one. Returns
// false if the topic has none.
bool CMqttClientBase::MqttReleaseTopicAlias(const char* topic) {
    if (topic == nullptr)
        return false;
    MqttLockGuard guard(&sendLock_);
    auto it = sendAliases_.find(topic);
    if (it == sendAliases_.end())
        return false;
    freedAliases_.insert(it->second);
    sendAliases_.erase(it);
    return true;
}

std::int32_t CMqttClientBase::MqttAuthenticate(const AuthProperties*) { return MqttResult::kNotImplemented; }

// Sends the configured will as an ordinary publish, directly and not through the packet queue.
// Without a will topic there is nothing to send, which counts as success.
std::int32_t CMqttClientBase::MqttPublishWill() {
    MqttLockGuard guard(&sendLock_);
    if (willTopic_.empty())
        return 0;
    const bool v5 = MqttIsV5();
    std::vector<MqttTextPair> pairs;
    PublishProperties props;
    ResponseProperties response;
    if (v5) {
        pairs.reserve(willUserProperties_.size());
        // The pairs only point into the will's strings, which sendLock_ keeps in place until the
        // packet is built.
        for (const auto& p : willUserProperties_)
            pairs.push_back(MqttTextPair{p.first.c_str(), p.second.c_str()});
        props.payloadFormatIndicator = willPayloadFormatIndicator_ != 0 ? 1 : 0;
        props.messageExpiryInterval = willMessageExpiryInterval_;
        props.contentType = willContentType_.empty() ? nullptr : willContentType_.c_str();
        props.userProperties = pairs.empty() ? nullptr : pairs.data();
        props.userPropertyCount = static_cast<std::uint16_t>(pairs.size());
        response.responseTopic = willResponseTopic_.empty() ? nullptr : willResponseTopic_.c_str();
        response.correlationData = reinterpret_cast<const std::uint8_t*>(willCorrelationData_.data());
        response.correlationDataLength = static_cast<std::uint16_t>(willCorrelationData_.size());
    }
    PublishPacketFields f;
    f.topicPrefix = topicPrefix_;
    f.topic = willTopic_;
    f.payload = reinterpret_cast<const std::uint8_t*>(willPayload_.data());
    f.payloadLength = static_cast<std::uint32_t>(willPayload_.size());
    // QoS 0 whatever QoS the will has: the raw buffer is freed right after sending, so nothing is
    // kept to be sent again.
    f.qos = 0;
    f.retain = willRetain_ != 0;
    f.v5 = v5;
    // MQTT 3.1.1 has no properties, so the builder gets none.
    f.properties = v5 ? &props : nullptr;
    f.response = v5 ? &response : nullptr;
    const std::uint32_t size = BuildPublishPacket(f, nullptr);
    std::uint8_t* buffer = size != 0 ? static_cast<std::uint8_t*>(MqttAlloc(size)) : nullptr;
    if (buffer == nullptr)
        return MqttResult::kFail;
    BuildPublishPacket(f, buffer);
    const std::int32_t rc = MqttSendRaw(buffer, size, nullptr, 0);
    MqttFree(buffer);
    return rc;
}

}  // namespace QvIot
