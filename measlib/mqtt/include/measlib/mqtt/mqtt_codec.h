// MQTT 3.1.1 (protocol level 4) and MQTT 5 (protocol level 5) on the wire:
// the fixed header and its remaining-length integer, the property table, the
// property readers, the validator of received property blocks, the layouts of
// every packet the client sends and the topic-filter match.
//
// Builders take a null output to only measure: every Build* function returns
// the exact size of the packet and writes it when `out` is not null, so a
// caller sizes, allocates and writes with one description of the layout. A
// packet that cannot be encoded (a text longer than 65535 bytes, a remaining
// length beyond 268,435,455) measures 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "measlib/mqtt/mqtt_properties.h"

namespace QvIot {

namespace MqttType {
inline constexpr std::uint8_t kConnect = 1;
inline constexpr std::uint8_t kConnAck = 2;
inline constexpr std::uint8_t kPublish = 3;
inline constexpr std::uint8_t kPubAck = 4;
inline constexpr std::uint8_t kPubRec = 5;
inline constexpr std::uint8_t kPubRel = 6;
inline constexpr std::uint8_t kPubComp = 7;
inline constexpr std::uint8_t kSubscribe = 8;
inline constexpr std::uint8_t kSubAck = 9;
inline constexpr std::uint8_t kUnsubscribe = 10;
inline constexpr std::uint8_t kUnsubAck = 11;
inline constexpr std::uint8_t kPingReq = 12;
inline constexpr std::uint8_t kPingResp = 13;
inline constexpr std::uint8_t kDisconnect = 14;
inline constexpr std::uint8_t kAuth = 15;
}  // namespace MqttType

namespace MqttProp {
inline constexpr std::uint8_t kPayloadFormatIndicator = 1;
inline constexpr std::uint8_t kMessageExpiryInterval = 2;
inline constexpr std::uint8_t kContentType = 3;
inline constexpr std::uint8_t kResponseTopic = 8;
inline constexpr std::uint8_t kCorrelationData = 9;
inline constexpr std::uint8_t kSubscriptionIdentifier = 11;
inline constexpr std::uint8_t kSessionExpiryInterval = 17;
inline constexpr std::uint8_t kAssignedClientIdentifier = 18;
inline constexpr std::uint8_t kServerKeepAlive = 19;
inline constexpr std::uint8_t kAuthenticationMethod = 21;
inline constexpr std::uint8_t kAuthenticationData = 22;
inline constexpr std::uint8_t kRequestProblemInformation = 23;
inline constexpr std::uint8_t kWillDelayInterval = 24;
inline constexpr std::uint8_t kRequestResponseInformation = 25;
inline constexpr std::uint8_t kResponseInformation = 26;
inline constexpr std::uint8_t kServerReference = 28;
inline constexpr std::uint8_t kReasonString = 31;
inline constexpr std::uint8_t kReceiveMaximum = 33;
inline constexpr std::uint8_t kTopicAliasMaximum = 34;
inline constexpr std::uint8_t kTopicAlias = 35;
inline constexpr std::uint8_t kMaximumQoS = 36;
inline constexpr std::uint8_t kRetainAvailable = 37;
inline constexpr std::uint8_t kUserProperty = 38;
inline constexpr std::uint8_t kMaximumPacketSize = 39;
inline constexpr std::uint8_t kWildcardSubscriptionAvailable = 40;
inline constexpr std::uint8_t kSubscriptionIdentifierAvailable = 41;
inline constexpr std::uint8_t kSharedSubscriptionAvailable = 42;
}  // namespace MqttProp

// MQTT 5 reason codes the client sends or acts on.
namespace MqttReason {
inline constexpr std::uint8_t kNormal = 0x00;
inline constexpr std::uint8_t kDisconnectWithWill = 0x04;
inline constexpr std::uint8_t kUnspecified = 0x80;
inline constexpr std::uint8_t kSessionTakenOver = 0x8E;
inline constexpr std::uint8_t kPacketIdNotFound = 0x92;
inline constexpr std::uint8_t kPacketTooLarge = 0x95;

// True for the reason codes MQTT 5 lets a client put into its DISCONNECT.
constexpr bool ClientMayDisconnectWith(int code) noexcept {
    switch (code) {
        case 0x00:
        case 0x04:
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x90:
        case 0x93:
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97:
        case 0x98:
        case 0x99: return true;
        default: return false;
    }
}

// True when a server DISCONNECT with this reason says that connecting again
// at once cannot help: another connection holds the session (0x8E), or what
// the client asks for is not offered (0x95 packet too large, 0x9A-0x9E
// retain, QoS, server or shared subscriptions not supported / use another
// server / server moved). After a malformed packet (0x81) or a protocol
// error (0x82) the client connects again as after a lost connection: the
// new connection starts the protocol state afresh.
constexpr bool ServerDisconnectEndsReconnect(int code) noexcept {
    return code == 0x8E || code == 0x95 || (code >= 0x9A && code <= 0x9E);
}
}  // namespace MqttReason

// Value types of the property table.
namespace MqttPropType {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kByte = 1;
inline constexpr std::uint8_t kTwoByte = 2;
inline constexpr std::uint8_t kFourByte = 3;
inline constexpr std::uint8_t kVarInt = 4;
inline constexpr std::uint8_t kString = 5;  // also binary data
inline constexpr std::uint8_t kStringPair = 6;
}  // namespace MqttPropType

inline constexpr std::uint32_t kMqttMaxRemainingLength = 268435455u;
inline constexpr std::uint32_t kMqttMaxText = 65535u;

// Value type of a property identifier (0 for identifiers outside 1 to 42 and
// for the unused ones).
std::uint8_t MqttPropertyType(std::uint32_t identifier) noexcept;

// --- remaining length -------------------------------------------------------

// Bytes of a variable byte integer: 1 below 128, 2 below 16384, 3 below
// 2097152, else 4.
std::uint32_t MqttVarIntSize(std::uint32_t value) noexcept;
// Fixed-header size for a remaining length (1 + its variable-integer size).
std::uint32_t MqttFixedHeaderSize(std::uint32_t remainingLength) noexcept;
// Fixed-header size read from the continuation bits of bytes 1 to 3 of a
// packet (2 to 5).
std::uint32_t MqttFixedHeaderSizeOf(const std::uint8_t* packet) noexcept;
// The same from a partial packet of which `available` bytes are there.
std::uint32_t MqttFixedHeaderSizePartial(const std::uint8_t* packet, std::uint32_t available) noexcept;
// Remaining length from bytes 1 to 4 of a packet (at most 28 bits).
std::uint32_t MqttDecodeRemainingLength(const std::uint8_t* packet) noexcept;
// Decodes a variable byte integer of which `available` bytes are there; false
// when it needs more bytes (or more than four). `size` receives its length.
bool MqttDecodeVarInt(const std::uint8_t* data, std::uint32_t available, std::uint32_t* value,
                      std::uint32_t* size = nullptr) noexcept;
// Writes a variable byte integer (value up to 268,435,455); returns its size.
std::uint32_t MqttEncodeVarInt(std::uint32_t value, std::uint8_t* out) noexcept;

// --- received properties ------------------------------------------------------

// Walks a property block and returns false when a property runs past
// `length`. Returns true at the end of the block, and as soon as it meets an
// identifier the table does not know (the rest is not examined; every reader
// stops there too).
bool ValidatePropertyBlock(const std::uint8_t* block, std::uint32_t length) noexcept;

// Property readers. The cursor stands on the identifier byte of a property of
// a block that passed ValidatePropertyBlock; each reader skips the
// identifier, reads the value and leaves the cursor behind it.
std::uint32_t ReadPropertyVarInt(const std::uint8_t*& cursor) noexcept;
std::uint32_t ReadProperty32(const std::uint8_t*& cursor) noexcept;
std::uint16_t ReadProperty16(const std::uint8_t*& cursor) noexcept;
std::uint8_t ReadPropertyByte(const std::uint8_t*& cursor) noexcept;
bool ReadPropertyBool(const std::uint8_t*& cursor) noexcept;
void ReadPropertyString(const std::uint8_t*& cursor, std::string& out);
// Copies the text with a NUL to the pool, advances the pool by length + 1 and
// returns the text's address.
const char* ReadPropertyStringToPool(const std::uint8_t*& cursor, char*& pool) noexcept;
// Copies binary data to the pool (a NUL appended when asked); returns its
// address and its length.
const std::uint8_t* ReadPropertyBinaryToPool(const std::uint8_t*& cursor, char*& pool, std::uint16_t* length,
                                             bool terminate) noexcept;
void ReadPropertyStringPair(const std::uint8_t*& cursor, std::string& name, std::string& value);
void ReadPropertyStringPairAppend(const std::uint8_t*& cursor, MqttStringPairs& pairs);
MqttTextPair ReadPropertyStringPairToPool(const std::uint8_t*& cursor, char*& pool) noexcept;
// Skips one property of a known identifier.
void SkipProperty(const std::uint8_t*& cursor) noexcept;

// --- packets ------------------------------------------------------------------

// Location of the packet identifier of a complete packet of `size` bytes: for
// types 4 to 11 right after the fixed header, for PUBLISH after the topic (only
// meaningful with QoS 1 and 2); null for other types or when the packet is too
// short.
std::uint8_t* PacketIdOf(std::uint8_t* packet, std::uint32_t size) noexcept;

// Topic-filter match: 0 when the topic matches the filter, 0x9811070E when it
// does not or a wildcard is misplaced, 0x9811070B when either text is null or
// empty.
std::int32_t TopicMatches(const char* filter, const char* topic) noexcept;

// Everything a CONNECT carries.
struct ConnectPacketFields {
    std::uint8_t protocolLevel = 4;
    bool cleanSession = true;
    std::uint16_t keepAlive = 0;
    std::string_view clientId;
    std::string_view userName;
    std::string_view password;
    std::string_view topicPrefix;
    std::string_view willTopic;  // will flag when not empty
    std::string_view willPayload;
    std::uint8_t willQos = 0;
    bool willRetain = false;
    // MQTT 5
    std::uint32_t sessionExpiryInterval = 0;
    std::uint32_t maximumPacketSize = 0;
    std::uint16_t receiveMaximum = 0;
    std::uint16_t topicAliasMaximum = 0;
    std::uint8_t requestResponseInformation = 0;
    std::uint8_t requestProblemInformation = 0;
    const MqttStringPairs* userProperties = nullptr;
    std::string_view authenticationMethod;
    std::string_view authenticationData;
    std::uint32_t willDelayInterval = 0;
    std::uint8_t willPayloadFormatIndicator = 0;
    std::uint32_t willMessageExpiryInterval = 0;
    std::string_view willContentType;
    std::string_view willResponseTopic;
    std::string_view willCorrelationData;
    const MqttStringPairs* willUserProperties = nullptr;
};
std::uint32_t BuildConnectPacket(const ConnectPacketFields& fields, std::uint8_t* out) noexcept;

// DISCONNECT. 0xE0 0x00 with MQTT 3.1.1, or with MQTT 5 when there are no
// parameters and the reason code is 0.
std::uint32_t BuildDisconnectPacket(bool v5, const MqttDisconnectParameters* parameters, std::uint8_t reasonCode,
                                    std::uint8_t* out) noexcept;

// Everything a PUBLISH carries. The topic name is the prefix followed by the
// topic; an empty topic with a topic alias sends a zero-length name.
struct PublishPacketFields {
    std::string_view topicPrefix;
    std::string_view topic;
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadLength = 0;
    std::uint8_t qos = 0;
    bool retain = false;
    bool v5 = false;
    bool rawTopic = false;  // the prefix is left out, and so is the response topic
    std::uint16_t topicAlias = 0;
    const PublishProperties* properties = nullptr;
    const ResponseProperties* response = nullptr;
};
// The packet identifier is written as 0x00 0x00 for QoS 1 and 2.
std::uint32_t BuildPublishPacket(const PublishPacketFields& fields, std::uint8_t* out) noexcept;

// SUBSCRIBE and UNSUBSCRIBE over `count` NUL-terminated filters placed one
// after the other in `filters`. The options byte of each filter is
// `options` | (no local << 2) | (retain as published << 3) | (retain handling << 4).
std::uint32_t BuildSubscribePacket(std::string_view topicPrefix, const char* filters, std::uint32_t count,
                                   std::uint8_t options, const SubscribeProperties* properties, bool v5,
                                   std::uint8_t* out) noexcept;
std::uint32_t BuildUnsubscribePacket(std::string_view topicPrefix, const char* filters, std::uint32_t count,
                                     const UnsubscribeProperties* properties, bool v5, std::uint8_t* out) noexcept;

// The options byte of a filter: `options` and the bits of the properties.
std::uint8_t SubscribeOptionsByte(std::uint8_t options, const SubscribeProperties* properties) noexcept;
// SUBSCRIBE with an options byte of its own for each filter, and UNSUBSCRIBE,
// over `count` filters.
std::uint32_t BuildSubscribePacketEach(std::string_view topicPrefix, const std::string_view* filters,
                                       const std::uint8_t* options, std::uint32_t count,
                                       const SubscribeProperties* properties, bool v5, std::uint8_t* out) noexcept;
std::uint32_t BuildUnsubscribePacketEach(std::string_view topicPrefix, const std::string_view* filters,
                                         std::uint32_t count, const UnsubscribeProperties* properties, bool v5,
                                         std::uint8_t* out) noexcept;
// A PUBLISH written again with `topic` as its topic name and without a topic
// alias (an alias does not outlive its connection); the packet identifier,
// the other properties and the payload are kept. 0 when the packet cannot be
// read.
std::uint32_t RewritePublishWithTopic(const std::uint8_t* packet, std::uint32_t size, std::string_view topic, bool v5,
                                      std::uint8_t* out) noexcept;

// PUBACK 0x40, PUBREC 0x50, PUBREL 0x62, PUBCOMP 0x70: first byte, 0x02 and
// the two identifier bytes copied unchanged.
void BuildAckPacket(std::uint8_t firstByte, const std::uint8_t* packetId, std::uint8_t* out) noexcept;

}  // namespace QvIot
