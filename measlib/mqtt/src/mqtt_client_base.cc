#include "measlib/mqtt/mqtt_client_base.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "measlib/mqtt/mqtt_codec.h"

namespace QvIot {

// --- packet records ------------------------------------------------------------

MqttPacket* MqttPacket::Create(std::uint32_t size) noexcept {
    void* block = MqttAlloc(sizeof(MqttPacket) + size);
    if (block == nullptr)
        return nullptr;
    MqttPacket* p = static_cast<MqttPacket*>(block);
    p->next = p;
    p->prev = p;
    new (&p->refs) std::atomic<std::int32_t>(1);
    p->messageId = 0;
    p->word = 0;
    p->size = size;
    p->connection = 0;
    return p;
}

void MqttPacket::Release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        refs.~atomic();
        MqttFree(this);
    }
}

void MqttReceivedPublish::Free(MqttReceivedPublish* message) noexcept { MqttFree(message); }

// --- the engine ------------------------------------------------------------------

struct CMqttClientBase::Subscription {
    bool sent = false;  // went out in the broker's current session
    std::uint8_t qos = 0;
    std::uint8_t options = 0;
    bool hasProperties = false;
    SubscribeProperties properties;
    std::vector<std::string> texts;
    std::vector<MqttTextPair> pairs;

    void CopyProperties(const SubscribeProperties& p) {
        hasProperties = true;
        properties = p;
        texts.reserve(2u * p.userPropertyCount);
        pairs.reserve(p.userPropertyCount);
        for (std::uint16_t i = 0; p.userProperties != nullptr && i < p.userPropertyCount; ++i) {
            texts.emplace_back(p.userProperties[i].name != nullptr ? p.userProperties[i].name : "");
            const char* name = texts.back().c_str();
            texts.emplace_back(p.userProperties[i].value != nullptr ? p.userProperties[i].value : "");
            pairs.push_back(MqttTextPair{name, texts.back().c_str()});
        }
        properties.userProperties = pairs.empty() ? nullptr : pairs.data();
        properties.userPropertyCount = static_cast<std::uint16_t>(pairs.size());
    }
};

CMqttClientBase::CMqttClientBase() {
    MqttLockInit(&sendLock_);
    receiveBuffer_ = static_cast<std::uint8_t*>(MqttAlloc(65536));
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
    if (sink == nullptr)
        return;
    va_list args;
    va_start(args, format);
    sink->log_v(level, format, args);
    va_end(args);
}

std::int32_t CMqttClientBase::MqttMapMessageId(std::uint16_t, std::uint32_t) { return 0; }
void CMqttClientBase::MqttAckReceived(std::uint16_t) {}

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

void CMqttClientBase::ForgetSentSubscriptions() noexcept {
    resendAllSubscriptions_ = true;
    subscriptionsRestored_ = 0;
}

std::int32_t CMqttClientBase::MqttConnect() {
    MqttLockGuard guard(&sendLock_);
    sendAliases_.clear();
    receiveAliases_.clear();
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

std::int32_t CMqttClientBase::MqttPublish(const char* topic, const void* payload, std::uint32_t length,
                                          std::uint8_t qos, std::uint8_t retain, std::uint8_t queue,
                                          const PublishProperties* properties, const ResponseProperties* response,
                                          std::uint8_t rawTopic, std::uint32_t messageId) {
    if (topic == nullptr) {
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - invalid parameter topic", ClientIdText());
        return MqttResult::kPointer;
    }
    if (!(qos > 0 && queue != 0) && MqttIsSendQueueFull()) {
        MqttLog(MqttLogLevel::kWarning, "Warning: Client %s cannot publish - internal send queue is full",
                ClientIdText());
        return MqttResult::kQueueFull;
    }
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
    if (v5 && properties != nullptr && properties->useTopicAlias == 1) {
        std::uint16_t serverMaximum = 0;
        {
            std::lock_guard<std::mutex> lock(serverStateLock_);
            serverMaximum = serverConnAck_.topicAliasMaximum;
        }
        aliasKey = topic;
        auto it = sendAliases_.find(aliasKey);
        if (it != sendAliases_.end()) {
            f.topicAlias = it->second;
            f.topic = std::string_view();
        } else if (!freedAliases_.empty()) {
            f.topicAlias = *freedAliases_.begin();
            freedAliases_.erase(freedAliases_.begin());
            sendAliases_.emplace(aliasKey, f.topicAlias);
            newAlias = true;
        } else if (aliasesHandedOut_ < serverMaximum) {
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

    const std::uint32_t size = BuildPublishPacket(f, nullptr);
    if (size == 0) {
        dropNewAlias();
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - message too large", ClientIdText());
        return MqttResult::kInvalidArgument;
    }
    // The server closes the connection on a packet above its Maximum Packet
    // Size: such a message is refused here.
    const std::uint32_t limit = v5 ? serverMaximumPacketSize_.load() : 0;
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
    const std::uint32_t kept = f.topicAlias != 0 ? static_cast<std::uint32_t>(prefix.size() + std::strlen(topic)) : 0;
    MqttPacket* packet = MqttPacket::Create(size + kept);
    if (packet == nullptr) {
        dropNewAlias();
        MqttLog(MqttLogLevel::kError, "Error: Client %s cannot publish - out of memory", ClientIdText());
        return MqttResult::kOutOfMemory;
    }
    BuildPublishPacket(f, packet->Bytes());
    packet->size = size;
    packet->connection = connectionNumber_.load();
    if (f.topicAlias != 0) {
        packet->word = MqttPacket::kAliased | kept;
        std::memcpy(packet->Bytes() + size, prefix.data(), prefix.size());
        std::memcpy(packet->Bytes() + size + prefix.size(), topic, kept - prefix.size());
    }
    if (qos > 0)
        packet->messageId = messageId;
    MqttLog(MqttLogLevel::kDebug, "Client %s sending PUBLISH (len=%d)", ClientIdText(), static_cast<int>(length));
    const std::int32_t rc = MqttQueuePacket(packet);
    if (rc < 0)
        packet->Release();
    return rc;
}

std::int32_t CMqttClientBase::MqttSubscribe(const char* topics, std::uint32_t count, std::uint8_t qos,
                                            std::uint8_t options, const SubscribeProperties* properties,
                                            std::uint8_t remember, std::uint32_t messageId) {
    if (topics == nullptr || count == 0 || qos > 2)
        return MqttResult::kInvalidArgument;
    MqttLockGuard guard(&sendLock_);
    std::int32_t rc = MqttResult::kNothingSent;
    bool sent = false;
    if (connected_.load() != 0 && (remember == 0 || subscriptionsRestored_.load() != 0)) {
        const std::uint8_t optionByte = static_cast<std::uint8_t>(qos | options);
        const bool v5 = MqttIsV5();
        const std::uint32_t size =
            BuildSubscribePacket(topicPrefix_, topics, count, optionByte, properties, v5, nullptr);
        if (size == 0)
            return MqttResult::kInvalidArgument;
        MqttPacket* packet = MqttPacket::Create(size);
        if (packet == nullptr)
            return MqttResult::kFail;
        BuildSubscribePacket(topicPrefix_, topics, count, optionByte, properties, v5, packet->Bytes());
        packet->messageId = messageId;
        rc = MqttQueuePacket(packet);
        if (rc < 0) {
            packet->Release();
            return rc;
        }
        sent = true;
    }
    if (remember != 0) {
        const char* at = topics;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t n = std::strlen(at);
            auto entry = std::make_unique<Subscription>();
            entry->sent = sent;
            entry->qos = qos;
            entry->options = options;
            if (properties != nullptr)
                entry->CopyProperties(*properties);
            subscriptions_[std::string(at, n)] = std::move(entry);
            at += n + 1;
        }
    }
    return rc;
}

std::int32_t CMqttClientBase::MqttUnsubscribe(const char* topics, std::uint32_t count,
                                              const UnsubscribeProperties* properties, std::uint32_t messageId) {
    if (topics == nullptr || count == 0)
        return MqttResult::kInvalidArgument;
    MqttLockGuard guard(&sendLock_);
    std::int32_t rc = MqttResult::kNothingSent;
    if (connected_.load() != 0) {
        const bool v5 = MqttIsV5();
        const std::uint32_t size = BuildUnsubscribePacket(topicPrefix_, topics, count, properties, v5, nullptr);
        if (size == 0)
            return MqttResult::kInvalidArgument;
        MqttPacket* packet = MqttPacket::Create(size);
        if (packet == nullptr)
            return MqttResult::kFail;
        BuildUnsubscribePacket(topicPrefix_, topics, count, properties, v5, packet->Bytes());
        packet->messageId = messageId;
        rc = MqttQueuePacket(packet);
        if (rc < 0) {
            packet->Release();
            return rc;
        }
    }
    const char* at = topics;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t n = std::strlen(at);
        subscriptions_.erase(std::string(at, n));
        at += n + 1;
    }
    return rc;
}

std::int32_t CMqttClientBase::MqttResubscribe() {
    // Called on every pass of the loop: nothing to do is decided without
    // the lock the publishing threads take.
    if (connected_.load() == 0 || subscriptionsRestored_.load() != 0)
        return 0;
    MqttLockGuard guard(&sendLock_);
    if (connected_.load() == 0 || subscriptionsRestored_.load() != 0)
        return 0;
    // A session the broker kept keeps its subscriptions: only those that
    // never reached it go out. Where it was not kept, all of them do.
    if (resendAllSubscriptions_.exchange(false))
        for (auto& [filter, entry] : subscriptions_)
            entry->sent = false;
    for (auto& [filter, entry] : subscriptions_) {
        if (entry->sent)
            continue;
        const std::int32_t rc = MqttSubscribe(filter.c_str(), 1, entry->qos, entry->options,
                                              entry->hasProperties ? &entry->properties : nullptr, 0, 0);
        if (rc < 0)
            return rc;
        entry->sent = true;
    }
    subscriptionsRestored_ = 1;
    return 0;
}

MqttPacket* CMqttClientBase::RewriteForConnection(const MqttPacket* packet) {
    if ((packet->word & MqttPacket::kAliased) == 0 || packet->connection == connectionNumber_.load())
        return nullptr;
    const std::string_view topic(reinterpret_cast<const char*>(packet->Bytes() + packet->size),
                                 packet->word & ~MqttPacket::kAliased);
    const std::uint32_t size = RewritePublishWithTopic(packet->Bytes(), packet->size, topic, true, nullptr);
    if (size == 0)
        return nullptr;
    MqttPacket* copy = MqttPacket::Create(size);
    if (copy == nullptr)
        return nullptr;
    RewritePublishWithTopic(packet->Bytes(), packet->size, topic, true, copy->Bytes());
    copy->messageId = packet->messageId;
    copy->connection = connectionNumber_.load();
    return copy;
}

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
    f.qos = 0;
    f.retain = willRetain_ != 0;
    f.v5 = v5;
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
