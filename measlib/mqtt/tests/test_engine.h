// A protocol engine whose hooks record what it hands out: queued packets,
// acknowledgements, raw writes, received messages and the engine's reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "measlib/mqtt/mqtt_client_base.h"

namespace QvIot::Testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct ReceivedCopy {
    std::uint16_t packetId = 0;
    std::uint8_t qos = 0;
    std::string topic;
    std::string payload;
    bool hasProperties = false;
    bool hasResponse = false;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> userProperties;
    std::vector<std::uint32_t> subscriptionIds;
    std::uint32_t messageExpiry = 0;
    std::uint8_t payloadFormat = 0;
    std::uint8_t topicAliasPresent = 0;
    std::string responseTopic;
    std::string correlationData;
};

class TestEngine : public CMqttClientBase {
  public:
    Bytes raw;                  // every MqttSendRaw, concatenated
    std::vector<Bytes> queued;  // MqttQueuePacket
    std::vector<std::uint32_t> queuedIds;
    std::vector<Bytes> acks;  // MqttQueueAck
    std::vector<ReceivedCopy> messages;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tooLarge;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidPublish;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> released;
    std::vector<std::uint16_t> acked;
    int connAckCalls = 0;
    int disconnectCalls = 0;
    int authCalls = 0;
    bool queueFull = false;
    bool refuseMessages = false;
    bool refuseQueue = false;
    std::vector<std::string> log;

    void SetV5(bool v5) { protocolLevel_ = v5 ? 5 : 4; }
    void SetConnected(bool c) { connected_ = c ? 1 : 0; }
    void SetRestored(bool r) { subscriptionsRestored_ = r ? 1 : 0; }
    void SetClientId(const std::string& id) { clientId_ = id; }
    void SetPrefix(const std::string& p) { topicPrefix_ = p; }
    void SetWill(const std::string& topic, const std::string& payload, std::uint8_t qos, bool retain) {
        willTopic_ = topic;
        willPayload_ = payload;
        willQos_ = qos;
        willRetain_ = retain ? 1 : 0;
    }
    void SetTopicAliasMaximum(std::uint16_t m) { topicAliasMaximum_ = m; }
    void SetMaxIncoming(std::uint32_t m) { maxIncomingPacketSize_ = m; }
    void SetCredentials(const std::string& user, const std::string& password) {
        userName_ = user;
        password_ = password;
    }
    void SetKeepAlive(std::uint16_t s) { keepAlive_ = s; }
    void SetPings(std::uint32_t n) { unansweredPings_ = n; }

    std::int32_t MqttQueuePacket(MqttPacket* packet) override {
        if (refuseQueue)
            return MqttResult::kQueueFull;
        queued.emplace_back(packet->Bytes(), packet->Bytes() + packet->size);
        queuedIds.push_back(packet->messageId);
        packet->Release();
        return 0;
    }
    std::int32_t MqttQueueAck(MqttPacket* packet) override {
        acks.emplace_back(packet->Bytes(), packet->Bytes() + packet->size);
        packet->Release();
        return 0;
    }
    std::int32_t MqttMessageReceived(MqttReceivedPublish* m) override {
        if (refuseMessages)
            return MqttResult::kQueueFull;
        ReceivedCopy c;
        c.packetId = m->packetId;
        c.qos = m->Qos();
        c.topic.assign(m->topic, m->topicLength);
        c.payload.assign(reinterpret_cast<const char*>(m->payload), m->PayloadLength());
        if (m->properties != nullptr) {
            const MqttPublishPropertyBlock& p = *m->properties;
            c.hasProperties = true;
            c.contentType = p.contentType != nullptr ? p.contentType : "";
            for (std::uint16_t i = 0; i < p.userPropertyCount; ++i)
                c.userProperties.emplace_back(p.userProperties[i].name, p.userProperties[i].value);
            for (std::uint16_t i = 0; i < p.subscriptionIdCount; ++i)
                c.subscriptionIds.push_back(p.subscriptionIds[i]);
            c.messageExpiry = p.messageExpiryInterval;
            c.payloadFormat = p.payloadFormatIndicator;
            c.topicAliasPresent = p.topicAliasPresent;
        }
        if (m->response != nullptr) {
            c.hasResponse = true;
            c.responseTopic = m->response->responseTopic != nullptr ? m->response->responseTopic : "";
            if (m->response->correlationData != nullptr)
                c.correlationData.assign(reinterpret_cast<const char*>(m->response->correlationData),
                                         m->response->correlationDataLength);
        }
        messages.push_back(c);
        MqttReceivedPublish::Free(m);
        return 0;
    }
    std::int32_t MqttAutenticationReceived(MqttReceivedAuth*) override {
        ++authCalls;
        return MqttResult::kNotImplemented;
    }
    void MqttConnAckReceived() override { ++connAckCalls; }
    void MqttDisconnectReceived() override { ++disconnectCalls; }
    std::int32_t MqttSendRaw(const std::uint8_t* bytes, std::uint32_t length, MqttPacket* packet,
                             std::uint32_t) override {
        raw.insert(raw.end(), bytes, bytes + length);
        if (packet != nullptr)
            packet->Release();
        return 0;
    }
    bool MqttIsSendQueueFull() override { return queueFull; }
    void MqttPacketTooLarge(std::uint32_t size, std::uint32_t limit) override { tooLarge.emplace_back(size, limit); }
    void MqttInvalidPublish(std::uint32_t size, std::uint32_t topicLength) override {
        invalidPublish.emplace_back(size, topicLength);
    }
    void MqttReleaseId(std::uint16_t id, std::uint8_t flag) override { released.emplace_back(id, flag); }
    void MqttAckReceived(std::uint16_t id) override { acked.push_back(id); }

    std::int32_t Feed(const Bytes& bytes) {
        return MqttReceive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    std::int32_t FeedBytewise(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            const std::int32_t rc = MqttReceive(&b, 1);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
};

}  // namespace QvIot::Testing
