// Records through which MQTT 5 properties travel between the client facade,
// the protocol client and the packet codec. They borrow every text and byte
// block they point to; the caller keeps them alive for the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QvIot {

// One name/value pair of texts (a user property).
struct MqttTextPair {
    const char* name = nullptr;
    const char* value = nullptr;
};

// Owned name/value pairs, as the protocol engine keeps them.
using MqttStringPairs = std::vector<std::pair<std::string, std::string>>;

// Properties of an outgoing PUBLISH.
struct PublishProperties {
    const char* contentType = nullptr;
    const MqttTextPair* userProperties = nullptr;
    const std::uint32_t* subscriptionIds = nullptr;  // never sent by a client
    std::uint32_t messageExpiryInterval = 0;
    std::uint16_t userPropertyCount = 0;
    std::uint16_t subscriptionIdCount = 0;
    std::uint8_t payloadFormatIndicator = 0;
    std::uint8_t useTopicAlias = 0;
};

// Response topic and correlation data of an outgoing PUBLISH (request and
// response pattern).
struct ResponseProperties {
    const char* responseTopic = nullptr;
    const std::uint8_t* correlationData = nullptr;
    std::uint16_t correlationDataLength = 0;
};

// Properties of an outgoing SUBSCRIBE and the subscription options they
// carry.
struct SubscribeProperties {
    const MqttTextPair* userProperties = nullptr;
    std::uint32_t subscriptionIdentifier = 0;
    std::uint16_t userPropertyCount = 0;
    std::uint8_t noLocal = 0;
    std::uint8_t retainAsPublished = 0;
    std::uint8_t retainHandling = 0;
};

// Properties of an outgoing UNSUBSCRIBE.
struct UnsubscribeProperties {
    const MqttTextPair* userProperties = nullptr;
    std::uint16_t userPropertyCount = 0;
};

// Properties of an outgoing AUTH (re-authentication is not offered).
struct AuthProperties {
    const char* reasonString = nullptr;
    const char* authenticationMethod = nullptr;
    const std::uint8_t* authenticationData = nullptr;
    const MqttTextPair* userProperties = nullptr;
    std::uint16_t authenticationDataLength = 0;
    std::uint16_t userPropertyCount = 0;
    std::uint8_t reasonCode = 0;
};

// The CONNECT properties and the will properties, set together on the
// protocol client.
struct ConnectProperties {
    const MqttTextPair* userProperties = nullptr;
    const char* willContentType = nullptr;
    const char* willResponseTopic = nullptr;
    const std::uint8_t* willCorrelationData = nullptr;
    const MqttTextPair* willUserProperties = nullptr;
    const char* authenticationMethod = nullptr;
    const std::uint8_t* authenticationData = nullptr;
    std::uint32_t sessionExpiryInterval = 0;
    std::uint32_t maximumPacketSize = 0;
    std::uint32_t willMessageExpiryInterval = 0;
    std::uint32_t willDelayInterval = 0;
    std::uint16_t receiveMaximum = 0;
    std::uint16_t topicAliasMaximum = 0;
    std::uint16_t userPropertyCount = 0;
    std::uint16_t willCorrelationDataLength = 0;
    std::uint16_t willUserPropertyCount = 0;
    std::uint16_t authenticationDataLength = 0;
    std::uint8_t requestResponseInformation = 0;
    std::uint8_t requestProblemInformation = 0;
    std::uint8_t willPayloadFormatIndicator = 0;
};

// Properties of the next DISCONNECT the client sends.
struct DisconnectProperties {
    const char* reasonString = nullptr;
    const char* serverReference = nullptr;
    const MqttTextPair* userProperties = nullptr;
    std::uint32_t sessionExpiryInterval = 0;
    std::uint16_t userPropertyCount = 0;
    std::uint8_t reasonCode = 0;
    // Non-zero: the Session Expiry Interval is sent also when it is 0 (which
    // ends a session that the CONNECT asked to keep).
    std::uint8_t sessionExpirySet = 0;
};

// The disconnect parameters as the client keeps them until the next
// DISCONNECT.
struct MqttDisconnectParameters {
    std::string reasonString;
    std::string serverReference;
    MqttStringPairs userProperties;
    std::uint32_t sessionExpiryInterval = 0;
    std::uint8_t reasonCode = 0;
    bool sessionExpirySet = false;  // sent also when 0

    bool Empty() const {
        return reasonString.empty() && serverReference.empty() && userProperties.empty() &&
               sessionExpiryInterval == 0 && !sessionExpirySet && reasonCode == 0;
    }
    void Clear() {
        reasonString.clear();
        serverReference.clear();
        userProperties.clear();
        sessionExpiryInterval = 0;
        sessionExpirySet = false;
        reasonCode = 0;
    }
};

}  // namespace QvIot
