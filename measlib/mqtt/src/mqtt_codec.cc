#include "measlib/mqtt/mqtt_codec.h"

#include <cstring>

namespace QvIot {

namespace {

constexpr std::int32_t kNoMatch = static_cast<std::int32_t>(0x9811070Eu);
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x9811070Bu);

// Value types of the identifiers 1 to 42 (index identifier - 1).
constexpr std::uint8_t kPropertyTypes[42] = {
    1, 3, 5, 0, 0, 0, 0, 5, 5, 0,  // 1 to 10
    4, 0, 0, 0, 0, 0, 3, 5, 2, 0,  // 11 to 20
    5, 5, 1, 3, 1, 5, 0, 5, 0, 0,  // 21 to 30
    5, 0, 2, 2, 2, 1, 1, 6, 3, 1,  // 31 to 40
    1, 1,                          // 41, 42
};

std::uint16_t CodecGet16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t Get32(const std::uint8_t* p) noexcept {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

std::size_t TextLength(const char* text) noexcept { return text == nullptr ? 0 : std::strlen(text); }

// Writes a packet, or only counts its bytes when the output is null. Any
// text or total that does not fit the wire format marks the writer invalid.
class PacketWriter {
  public:
    explicit PacketWriter(std::uint8_t* out) noexcept : out_(out) {}

    std::uint64_t Size() const noexcept { return size_; }
    bool Valid() const noexcept { return valid_; }
    void Invalidate() noexcept { valid_ = false; }

    void Byte(std::uint8_t v) noexcept {
        if (out_ != nullptr)
            out_[size_] = v;
        ++size_;
    }
    void Two(std::uint16_t v) noexcept {
        Byte(static_cast<std::uint8_t>(v >> 8));
        Byte(static_cast<std::uint8_t>(v));
    }
    void Four(std::uint32_t v) noexcept {
        Two(static_cast<std::uint16_t>(v >> 16));
        Two(static_cast<std::uint16_t>(v));
    }
    void VarInt(std::uint32_t v) noexcept {
        if (v > kMqttMaxRemainingLength) {
            valid_ = false;
            v = 0;
        }
        do {
            std::uint8_t b = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
            if (v != 0)
                b |= 0x80;
            Byte(b);
        } while (v != 0);
    }
    void Raw(const void* data, std::size_t n) noexcept {
        if (out_ != nullptr && n != 0)
            std::memcpy(out_ + size_, data, n);
        size_ += n;
    }
    // A two-byte length and the bytes.
    void Text(std::string_view s) noexcept {
        if (s.size() > kMqttMaxText) {
            valid_ = false;
            s = s.substr(0, 0);
        }
        Two(static_cast<std::uint16_t>(s.size()));
        Raw(s.data(), s.size());
    }
    // Prefix and topic under one two-byte length.
    void Topic(std::string_view prefix, std::string_view topic) noexcept {
        if (prefix.size() + topic.size() > kMqttMaxText) {
            valid_ = false;
            prefix = topic = std::string_view();
        }
        Two(static_cast<std::uint16_t>(prefix.size() + topic.size()));
        Raw(prefix.data(), prefix.size());
        Raw(topic.data(), topic.size());
    }

    void PropByte(std::uint8_t id, std::uint8_t v) noexcept {
        Byte(id);
        Byte(v);
    }
    void Prop16(std::uint8_t id, std::uint16_t v) noexcept {
        Byte(id);
        Two(v);
    }
    void Prop32(std::uint8_t id, std::uint32_t v) noexcept {
        Byte(id);
        Four(v);
    }
    void PropVarInt(std::uint8_t id, std::uint32_t v) noexcept {
        Byte(id);
        VarInt(v);
    }
    void PropText(std::uint8_t id, std::string_view s) noexcept {
        Byte(id);
        Text(s);
    }
    void PropPair(std::uint8_t id, std::string_view name, std::string_view value) noexcept {
        Byte(id);
        Text(name);
        Text(value);
    }

  private:
    std::uint8_t* out_;
    std::uint64_t size_ = 0;
    bool valid_ = true;
};

std::string_view View(const char* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// Writes a packet whose body is produced by `body(writer)`: measures the body,
// then writes the first byte, the remaining length and the body. Returns the
// packet size, or 0 when it cannot be encoded.
template <class Body>
std::uint32_t WritePacket(std::uint8_t firstByte, std::uint8_t* out, const Body& body) noexcept {
    PacketWriter measure(nullptr);
    body(measure);
    if (!measure.Valid() || measure.Size() > kMqttMaxRemainingLength)
        return 0;
    const std::uint32_t remaining = static_cast<std::uint32_t>(measure.Size());
    const std::uint32_t total = MqttFixedHeaderSize(remaining) + remaining;
    if (out != nullptr) {
        PacketWriter w(out);
        w.Byte(firstByte);
        w.VarInt(remaining);
        body(w);
    }
    return total;
}

// Measures a property block so that its length can be written before it.
template <class Props>
std::uint32_t PropertyLength(const Props& props) noexcept {
    PacketWriter measure(nullptr);
    props(measure);
    return measure.Valid() && measure.Size() <= kMqttMaxRemainingLength ? static_cast<std::uint32_t>(measure.Size())
                                                                        : kMqttMaxRemainingLength + 1;
}

template <class Props>
void WriteProperties(PacketWriter& w, const Props& props) noexcept {
    const std::uint32_t length = PropertyLength(props);
    if (length > kMqttMaxRemainingLength) {
        w.Invalidate();
        return;
    }
    w.VarInt(length);
    props(w);
}

void WritePairs(PacketWriter& w, const MqttStringPairs* pairs) noexcept {
    if (pairs == nullptr)
        return;
    for (const auto& p : *pairs)
        w.PropPair(MqttProp::kUserProperty, p.first, p.second);
}

void WriteTextPairs(PacketWriter& w, const MqttTextPair* pairs, std::uint32_t count) noexcept {
    if (pairs == nullptr)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        w.PropPair(MqttProp::kUserProperty, View(pairs[i].name), View(pairs[i].value));
}

}  // namespace

std::uint8_t MqttPropertyType(std::uint32_t identifier) noexcept {
    return identifier >= 1 && identifier <= 42 ? kPropertyTypes[identifier - 1] : MqttPropType::kNone;
}

std::uint32_t MqttVarIntSize(std::uint32_t value) noexcept {
    return value < 128u ? 1 : value < 16384u ? 2 : value < 2097152u ? 3 : 4;
}

std::uint32_t MqttFixedHeaderSize(std::uint32_t remainingLength) noexcept {
    return MqttVarIntSize(remainingLength) + 1;
}

std::uint32_t MqttFixedHeaderSizeOf(const std::uint8_t* packet) noexcept {
    if ((packet[1] & 0x80) == 0)
        return 2;
    if ((packet[2] & 0x80) == 0)
        return 3;
    if ((packet[3] & 0x80) == 0)
        return 4;
    return 5;
}

std::uint32_t MqttFixedHeaderSizePartial(const std::uint8_t* packet, std::uint32_t available) noexcept {
    if (available < 2 || (packet[1] & 0x80) == 0)
        return 2;
    if (available == 2 || (packet[2] & 0x80) == 0)
        return 3;
    if (available == 3 || (packet[3] & 0x80) == 0)
        return 4;
    return 5;
}

std::uint32_t MqttDecodeRemainingLength(const std::uint8_t* packet) noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(packet[1 + i] & 0x7F) << (7 * i);
        if ((packet[1 + i] & 0x80) == 0)
            break;
    }
    return value;
}

bool MqttDecodeVarInt(const std::uint8_t* data, std::uint32_t available, std::uint32_t* value,
                      std::uint32_t* size) noexcept {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (i >= available)
            return false;
        v |= static_cast<std::uint32_t>(data[i] & 0x7F) << (7 * i);
        if ((data[i] & 0x80) == 0) {
            if (value != nullptr)
                *value = v;
            if (size != nullptr)
                *size = i + 1;
            return true;
        }
    }
    return false;
}

std::uint32_t MqttEncodeVarInt(std::uint32_t value, std::uint8_t* out) noexcept {
    std::uint32_t n = 0;
    do {
        std::uint8_t b = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            b |= 0x80;
        out[n++] = b;
    } while (value != 0 && n < 4);
    return n;
}

bool ValidatePropertyBlock(const std::uint8_t* block, std::uint32_t length) noexcept {
    std::uint32_t at = 0;
    while (at < length) {
        const std::uint8_t id = block[at];
        const std::uint32_t left = length - at;
        switch (MqttPropertyType(id)) {
            case MqttPropType::kByte:
                if (left < 2)
                    return false;
                at += 2;
                break;
            case MqttPropType::kTwoByte:
                if (left < 3)
                    return false;
                at += 3;
                break;
            case MqttPropType::kFourByte:
                if (left < 5)
                    return false;
                at += 5;
                break;
            case MqttPropType::kVarInt: {
                std::uint32_t size = 0;
                if (!MqttDecodeVarInt(block + at + 1, left - 1, nullptr, &size))
                    return false;
                at += 1 + size;
                break;
            }
            case MqttPropType::kString: {
                if (left < 3)
                    return false;
                const std::uint32_t n = CodecGet16(block + at + 1);
                if (left - 3 < n)
                    return false;
                at += 3 + n;
                break;
            }
            case MqttPropType::kStringPair: {
                if (left < 3)
                    return false;
                const std::uint32_t n1 = CodecGet16(block + at + 1);
                if (left - 3 < n1 + 2u)
                    return false;
                const std::uint32_t n2 = CodecGet16(block + at + 3 + n1);
                if (left - 5 - n1 < n2)
                    return false;
                at += 5 + n1 + n2;
                break;
            }
            default: return true;
        }
    }
    return true;
}

std::uint32_t ReadPropertyVarInt(const std::uint8_t*& cursor) noexcept {
    std::uint32_t value = 0;
    std::uint32_t size = 1;
    MqttDecodeVarInt(cursor + 1, 4, &value, &size);
    cursor += 1 + size;
    return value;
}

std::uint32_t ReadProperty32(const std::uint8_t*& cursor) noexcept {
    const std::uint32_t v = Get32(cursor + 1);
    cursor += 5;
    return v;
}

std::uint16_t ReadProperty16(const std::uint8_t*& cursor) noexcept {
    const std::uint16_t v = CodecGet16(cursor + 1);
    cursor += 3;
    return v;
}

std::uint8_t ReadPropertyByte(const std::uint8_t*& cursor) noexcept {
    const std::uint8_t v = cursor[1];
    cursor += 2;
    return v;
}

bool ReadPropertyBool(const std::uint8_t*& cursor) noexcept { return ReadPropertyByte(cursor) != 0; }

void ReadPropertyString(const std::uint8_t*& cursor, std::string& out) {
    const std::uint16_t n = CodecGet16(cursor + 1);
    out.assign(reinterpret_cast<const char*>(cursor + 3), n);
    cursor += 3 + n;
}

const char* ReadPropertyStringToPool(const std::uint8_t*& cursor, char*& pool) noexcept {
    const std::uint16_t n = CodecGet16(cursor + 1);
    char* text = pool;
    std::memcpy(text, cursor + 3, n);
    text[n] = '\0';
    pool += n + 1;
    cursor += 3 + n;
    return text;
}

const std::uint8_t* ReadPropertyBinaryToPool(const std::uint8_t*& cursor, char*& pool, std::uint16_t* length,
                                             bool terminate) noexcept {
    const std::uint16_t n = CodecGet16(cursor + 1);
    char* data = pool;
    std::memcpy(data, cursor + 3, n);
    pool += n;
    if (terminate) {
        *pool = '\0';
        ++pool;
    }
    if (length != nullptr)
        *length = n;
    cursor += 3 + n;
    return reinterpret_cast<const std::uint8_t*>(data);
}

void ReadPropertyStringPair(const std::uint8_t*& cursor, std::string& name, std::string& value) {
    const std::uint16_t n1 = CodecGet16(cursor + 1);
    name.assign(reinterpret_cast<const char*>(cursor + 3), n1);
    const std::uint16_t n2 = CodecGet16(cursor + 3 + n1);
    value.assign(reinterpret_cast<const char*>(cursor + 5 + n1), n2);
    cursor += 5 + n1 + n2;
}

void ReadPropertyStringPairAppend(const std::uint8_t*& cursor, MqttStringPairs& pairs) {
    std::string name;
    std::string value;
    ReadPropertyStringPair(cursor, name, value);
    pairs.emplace_back(std::move(name), std::move(value));
}

MqttTextPair ReadPropertyStringPairToPool(const std::uint8_t*& cursor, char*& pool) noexcept {
    MqttTextPair pair;
    // The name and value are two consecutive strings after the identifier.
    const std::uint8_t* at = cursor;
    pair.name = ReadPropertyStringToPool(at, pool);
    --at;  // the value is read as a string property without identifier byte
    pair.value = ReadPropertyStringToPool(at, pool);
    cursor = at;
    return pair;
}

void SkipProperty(const std::uint8_t*& cursor) noexcept {
    switch (MqttPropertyType(cursor[0])) {
        case MqttPropType::kByte: cursor += 2; break;
        case MqttPropType::kTwoByte: cursor += 3; break;
        case MqttPropType::kFourByte: cursor += 5; break;
        case MqttPropType::kVarInt: ReadPropertyVarInt(cursor); break;
        case MqttPropType::kString: cursor += 3 + CodecGet16(cursor + 1); break;
        case MqttPropType::kStringPair: {
            const std::uint16_t n1 = CodecGet16(cursor + 1);
            cursor += 5 + n1 + CodecGet16(cursor + 3 + n1);
            break;
        }
        default: break;
    }
}

std::uint8_t* PacketIdOf(std::uint8_t* packet, std::uint32_t size) noexcept {
    if (packet == nullptr || size < 2)
        return nullptr;
    const std::uint8_t type = packet[0] >> 4;
    const std::uint32_t header = MqttFixedHeaderSizePartial(packet, size);
    if (type >= MqttType::kPubAck && type <= MqttType::kUnsubAck)
        return size >= header + 2 ? packet + header : nullptr;
    if (type == MqttType::kPublish) {
        if (size < header + 2)
            return nullptr;
        const std::uint32_t at = header + 2 + CodecGet16(packet + header);
        return size >= at + 2 ? packet + at : nullptr;
    }
    return nullptr;
}

std::int32_t TopicMatches(const char* filter, const char* topic) noexcept {
    if (filter == nullptr || topic == nullptr || *filter == '\0' || *topic == '\0')
        return kInvalidArgument;
    // Level by level: '+' takes exactly one level (it may be empty), '#' as
    // the last level takes the parent level and any number of levels below.
    // A wildcard that is not a whole level, a '#' that is not last, or a
    // wildcard in the topic never matches.
    for (const char* t = topic; *t != '\0'; ++t)
        if (*t == '+' || *t == '#')
            return kNoMatch;
    // A topic starting with '$' (the broker's own, such as $SYS) is never
    // delivered for a filter that starts with a wildcard, so such a filter
    // does not match it: only a filter naming its first level does.
    if (*topic == '$' && (*filter == '+' || *filter == '#'))
        return kNoMatch;
    const char* f = filter;
    const char* t = topic;
    for (;;) {
        const char* fEnd = std::strchr(f, '/');
        const std::string_view level(f, fEnd != nullptr ? static_cast<std::size_t>(fEnd - f) : std::strlen(f));
        if (level == "#")
            return fEnd == nullptr ? 0 : kNoMatch;
        if (level != "+" && level.find_first_of("+#") != std::string_view::npos)
            return kNoMatch;
        const char* tEnd = std::strchr(t, '/');
        const std::string_view topicLevel(t, tEnd != nullptr ? static_cast<std::size_t>(tEnd - t) : std::strlen(t));
        if (level != "+" && level != topicLevel)
            return kNoMatch;
        if (fEnd == nullptr)
            return tEnd == nullptr ? 0 : kNoMatch;
        f = fEnd + 1;
        if (tEnd == nullptr)  // the topic has no further level: only "/#" may follow
            return std::strcmp(f, "#") == 0 ? 0 : kNoMatch;
        t = tEnd + 1;
    }
}

std::uint32_t BuildConnectPacket(const ConnectPacketFields& c, std::uint8_t* out) noexcept {
    const bool v5 = c.protocolLevel >= 5;
    const bool will = !c.willTopic.empty();
    const bool user = !c.userName.empty();
    const bool password = !c.password.empty() && (user || v5);
    std::uint8_t flags = 0;
    if (c.cleanSession)
        flags |= 0x02;
    if (will) {
        flags |= 0x04;
        flags |= static_cast<std::uint8_t>((c.willQos & 0x03) << 3);
        if (c.willRetain)
            flags |= 0x20;
    }
    if (password)
        flags |= 0x40;
    if (user)
        flags |= 0x80;
    return WritePacket(0x10, out, [&](PacketWriter& w) {
        w.Text("MQTT");
        w.Byte(c.protocolLevel);
        w.Byte(flags);
        w.Two(c.keepAlive);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (c.sessionExpiryInterval != 0)
                    p.Prop32(MqttProp::kSessionExpiryInterval, c.sessionExpiryInterval);
                if (c.receiveMaximum != 0)
                    p.Prop16(MqttProp::kReceiveMaximum, c.receiveMaximum);
                if (c.maximumPacketSize != 0)
                    p.Prop32(MqttProp::kMaximumPacketSize, c.maximumPacketSize);
                if (c.topicAliasMaximum != 0)
                    p.Prop16(MqttProp::kTopicAliasMaximum, c.topicAliasMaximum);
                if (c.requestResponseInformation != 0)
                    p.PropByte(MqttProp::kRequestResponseInformation, c.requestResponseInformation);
                if (c.requestProblemInformation != 0)
                    p.PropByte(MqttProp::kRequestProblemInformation, 0);
                WritePairs(p, c.userProperties);
                if (!c.authenticationMethod.empty())
                    p.PropText(MqttProp::kAuthenticationMethod, c.authenticationMethod);
                if (!c.authenticationData.empty())
                    p.PropText(MqttProp::kAuthenticationData, c.authenticationData);
            });
        }
        w.Text(c.clientId);
        if (will) {
            if (v5) {
                WriteProperties(w, [&](PacketWriter& p) {
                    if (c.willDelayInterval != 0)
                        p.Prop32(MqttProp::kWillDelayInterval, c.willDelayInterval);
                    if (c.willPayloadFormatIndicator != 0)
                        p.PropByte(MqttProp::kPayloadFormatIndicator, c.willPayloadFormatIndicator);
                    if (c.willMessageExpiryInterval != 0)
                        p.Prop32(MqttProp::kMessageExpiryInterval, c.willMessageExpiryInterval);
                    if (!c.willContentType.empty())
                        p.PropText(MqttProp::kContentType, c.willContentType);
                    if (!c.willResponseTopic.empty())
                        p.PropText(MqttProp::kResponseTopic, c.willResponseTopic);
                    if (!c.willCorrelationData.empty())
                        p.PropText(MqttProp::kCorrelationData, c.willCorrelationData);
                    WritePairs(p, c.willUserProperties);
                });
            }
            w.Topic(c.topicPrefix, c.willTopic);
            w.Text(c.willPayload);
        }
        if (user)
            w.Text(c.userName);
        if (password)
            w.Text(c.password);
    });
}

std::uint32_t BuildDisconnectPacket(bool v5, const MqttDisconnectParameters* parameters, std::uint8_t reasonCode,
                                    std::uint8_t* out) noexcept {
    if (!v5 || (parameters == nullptr && reasonCode == 0)) {
        if (out != nullptr) {
            out[0] = 0xE0;
            out[1] = 0x00;
        }
        return 2;
    }
    return WritePacket(0xE0, out, [&](PacketWriter& w) {
        w.Byte(reasonCode);
        WriteProperties(w, [&](PacketWriter& p) {
            if (parameters == nullptr)
                return;
            if (parameters->sessionExpiryInterval != 0 || parameters->sessionExpirySet)
                p.Prop32(MqttProp::kSessionExpiryInterval, parameters->sessionExpiryInterval);
            if (!parameters->reasonString.empty())
                p.PropText(MqttProp::kReasonString, parameters->reasonString);
            WritePairs(p, &parameters->userProperties);
            if (!parameters->serverReference.empty())
                p.PropText(MqttProp::kServerReference, parameters->serverReference);
        });
    });
}

std::uint32_t BuildPublishPacket(const PublishPacketFields& f, std::uint8_t* out) noexcept {
    if (f.qos > 2 || (f.payload == nullptr && f.payloadLength != 0))
        return 0;
    const std::uint8_t first = static_cast<std::uint8_t>(0x30 | (f.qos << 1) | (f.retain ? 1 : 0));
    const PublishProperties* props = f.properties;
    const ResponseProperties* response = f.response;
    return WritePacket(first, out, [&](PacketWriter& w) {
        if (f.rawTopic)
            w.Topic(std::string_view(), f.topic);
        else
            w.Topic(f.topicPrefix, f.topic);
        if (f.qos > 0)
            w.Two(0);
        if (f.v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (props != nullptr && props->payloadFormatIndicator == 1)
                    p.PropByte(MqttProp::kPayloadFormatIndicator, 1);
                if (props != nullptr && props->messageExpiryInterval != 0)
                    p.Prop32(MqttProp::kMessageExpiryInterval, props->messageExpiryInterval);
                if (f.topicAlias != 0)
                    p.Prop16(MqttProp::kTopicAlias, f.topicAlias);
                if (response != nullptr && !f.rawTopic && response->responseTopic != nullptr)
                    p.PropText(MqttProp::kResponseTopic, response->responseTopic);
                if (response != nullptr && response->correlationData != nullptr && response->correlationDataLength != 0)
                    p.PropText(MqttProp::kCorrelationData,
                               std::string_view(reinterpret_cast<const char*>(response->correlationData),
                                                response->correlationDataLength));
                if (props != nullptr)
                    WriteTextPairs(p, props->userProperties, props->userPropertyCount);
                if (props != nullptr && props->contentType != nullptr && *props->contentType != '\0')
                    p.PropText(MqttProp::kContentType, props->contentType);
            });
        }
        w.Raw(f.payload, f.payloadLength);
    });
}

std::uint8_t SubscribeOptionsByte(std::uint8_t options, const SubscribeProperties* props) noexcept {
    if (props == nullptr)
        return options;
    return static_cast<std::uint8_t>(options | ((props->noLocal & 1) << 2) | ((props->retainAsPublished & 1) << 3) |
                                     ((props->retainHandling & 3) << 4));
}

std::uint32_t BuildSubscribePacket(std::string_view prefix, const char* filters, std::uint32_t count,
                                   std::uint8_t options, const SubscribeProperties* props, bool v5,
                                   std::uint8_t* out) noexcept {
    if (filters == nullptr || count == 0)
        return 0;
    const std::uint8_t opts = SubscribeOptionsByte(options, props);
    return WritePacket(0x82, out, [&](PacketWriter& w) {
        w.Two(0);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (props == nullptr)
                    return;
                if (props->subscriptionIdentifier != 0)
                    p.PropVarInt(MqttProp::kSubscriptionIdentifier, props->subscriptionIdentifier);
                WriteTextPairs(p, props->userProperties, props->userPropertyCount);
            });
        }
        const char* at = filters;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t n = TextLength(at);
            w.Topic(prefix, std::string_view(at, n));
            w.Byte(opts);
            at += n + 1;
        }
    });
}

std::uint32_t BuildUnsubscribePacket(std::string_view prefix, const char* filters, std::uint32_t count,
                                     const UnsubscribeProperties* props, bool v5, std::uint8_t* out) noexcept {
    if (filters == nullptr || count == 0)
        return 0;
    return WritePacket(0xA2, out, [&](PacketWriter& w) {
        w.Two(0);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (props != nullptr)
                    WriteTextPairs(p, props->userProperties, props->userPropertyCount);
            });
        }
        const char* at = filters;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t n = TextLength(at);
            w.Topic(prefix, std::string_view(at, n));
            at += n + 1;
        }
    });
}

std::uint32_t BuildSubscribePacketEach(std::string_view prefix, const std::string_view* filters,
                                       const std::uint8_t* options, std::uint32_t count,
                                       const SubscribeProperties* props, bool v5, std::uint8_t* out) noexcept {
    if (filters == nullptr || count == 0)
        return 0;
    return WritePacket(0x82, out, [&](PacketWriter& w) {
        w.Two(0);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (props == nullptr)
                    return;
                if (props->subscriptionIdentifier != 0)
                    p.PropVarInt(MqttProp::kSubscriptionIdentifier, props->subscriptionIdentifier);
                WriteTextPairs(p, props->userProperties, props->userPropertyCount);
            });
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            w.Topic(prefix, filters[i]);
            if (options != nullptr)
                w.Byte(options[i]);
        }
    });
}

std::uint32_t BuildUnsubscribePacketEach(std::string_view prefix, const std::string_view* filters, std::uint32_t count,
                                         const UnsubscribeProperties* props, bool v5, std::uint8_t* out) noexcept {
    if (filters == nullptr || count == 0)
        return 0;
    return WritePacket(0xA2, out, [&](PacketWriter& w) {
        w.Two(0);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                if (props != nullptr)
                    WriteTextPairs(p, props->userProperties, props->userPropertyCount);
            });
        }
        for (std::uint32_t i = 0; i < count; ++i)
            w.Topic(prefix, filters[i]);
    });
}

std::uint32_t RewritePublishWithTopic(const std::uint8_t* packet, std::uint32_t size, std::string_view topic, bool v5,
                                      std::uint8_t* out) noexcept {
    if (packet == nullptr || size < 2 || (packet[0] >> 4) != MqttType::kPublish)
        return 0;
    const std::uint32_t header = MqttFixedHeaderSizePartial(packet, size);
    if (header < 2 || header > size || size - header != MqttDecodeRemainingLength(packet) || size < header + 2)
        return 0;
    const std::uint8_t qos = (packet[0] >> 1) & 0x03;
    std::uint32_t at = header + 2 + CodecGet16(packet + header);
    const std::uint32_t idAt = at;
    if (qos > 0)
        at += 2;
    if (at > size)
        return 0;
    const std::uint8_t* props = nullptr;
    std::uint32_t propertyLength = 0;
    if (v5) {
        std::uint32_t lengthSize = 0;
        if (!MqttDecodeVarInt(packet + at, size - at, &propertyLength, &lengthSize) ||
            propertyLength > size - at - lengthSize)
            return 0;
        props = packet + at + lengthSize;
        at += lengthSize + propertyLength;
        if (!ValidatePropertyBlock(props, propertyLength))
            return 0;
    }
    const std::uint8_t* payload = packet + at;
    const std::uint32_t payloadLength = size - at;
    return WritePacket(packet[0], out, [&](PacketWriter& w) {
        w.Topic(std::string_view(), topic);
        if (qos > 0)
            w.Raw(packet + idAt, 2);
        if (v5) {
            WriteProperties(w, [&](PacketWriter& p) {
                const std::uint8_t* end = props + propertyLength;
                for (const std::uint8_t* c = props; c < end;) {
                    const std::uint8_t* start = c;
                    SkipProperty(c);
                    if (*start != MqttProp::kTopicAlias)
                        p.Raw(start, static_cast<std::size_t>(c - start));
                }
            });
        }
        w.Raw(payload, payloadLength);
    });
}

void BuildAckPacket(std::uint8_t firstByte, const std::uint8_t* packetId, std::uint8_t* out) noexcept {
    out[0] = firstByte;
    out[1] = 0x02;
    out[2] = packetId != nullptr ? packetId[0] : 0;
    out[3] = packetId != nullptr ? packetId[1] : 0;
}

}  // namespace QvIot
