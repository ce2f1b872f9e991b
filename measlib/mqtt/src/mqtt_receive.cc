// The receive path of the protocol engine: framing, assembly of control
// packets, streaming of PUBLISH payloads into their records, parsing of
// CONNACK and server DISCONNECT and the QoS handshakes.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "measlib/mqtt/mqtt_client_base.h"
#include "measlib/mqtt/mqtt_codec.h"

namespace QvIot {

namespace {

constexpr std::uint8_t kReasonMalformed = 0x81;
constexpr std::uint8_t kReasonProtocolError = 0x82;
constexpr std::uint8_t kReasonTopicAliasInvalid = 0x94;
constexpr std::uint8_t kReasonPacketTooLarge = 0x95;

// Network order, high byte first: 0x01 0x2C gives 300. Both bytes must be known to be present.
std::uint16_t ReceiveGet16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Rounds up to the alignment of a pointer: with 8-byte pointers 13 becomes 16. Zero stays zero, so
// arrays without entries take no room in a record.
std::size_t AlignUp(std::size_t n) noexcept { return (n + alignof(void*) - 1) & ~(alignof(void*) - 1); }

}  // namespace

// What the bytes assembled so far allow: how many more are needed before the
// engine can act, or why the packet cannot be taken.
struct CMqttClientBase::ReceiveCheck {
    // The sizes below stay 0 until the fixed header has been accepted, so a result of kMalformed
    // carries none of them, while kTooLarge and kInvalidPublish come with header and remaining
    // filled in.
    enum Kind { kNeedMore, kReady, kMalformed, kTooLarge, kInvalidPublish } kind = kNeedMore;
    std::uint32_t need = 0;         // bytes still wanted (kNeedMore)
    std::uint32_t header = 0;       // fixed-header size once known
    std::uint32_t remaining = 0;    // remaining length once known
    std::uint32_t topicLength = 0;  // PUBLISH
};

// Gives the smaller of the two limits that are set, and 0 for no limit: 500 and 1000 give 500, 0
// and 1000 give 1000. Up to protocol level 4 only the first one counts.
std::uint32_t CMqttClientBase::ReceiveLimit() const noexcept {
    std::uint32_t limit = maxIncomingPacketSize_;
    // The maximum packet size this client announced binds the server too.
    if (protocolLevel_ > 4 && maximumPacketSize_ != 0 && (limit == 0 || maximumPacketSize_ < limit))
        limit = maximumPacketSize_;
    return limit;
}

// Judges the packet afresh from the buffer at each call and keeps no state between calls.
// MqttReceive copies just the number of bytes asked for and calls again, so fields are read only
// once they have arrived. The request never runs past what the engine needs, which keeps payload
// bytes and the next packet out of the buffer.
CMqttClientBase::ReceiveCheck CMqttClientBase::CheckHeader() const noexcept {
    ReceiveCheck c;
    const std::uint8_t* b = receiveBuffer_;
    const std::uint32_t have = receivePosition_;
    if (have < 2) {
        c.need = 2 - have;
        return c;
    }
    const std::uint32_t header = MqttFixedHeaderSizePartial(b, have);
    if (have < header) {
        c.need = header - have;
        return c;
    }
    // The fifth byte is the fourth and last byte of the remaining length, so a continuation bit
    // there can't be followed by anything.
    if (header == 5 && (b[4] & 0x80) != 0) {
        c.kind = ReceiveCheck::kMalformed;
        return c;
    }
    const std::uint32_t remaining = MqttDecodeRemainingLength(b);
    // The bytes 0x85 0x00 decode to 5 in a header of three bytes, but 5 needs only a header of
    // two, so the packet is refused.
    if (MqttFixedHeaderSize(remaining) != header) {  // not the shortest encoding
        c.kind = ReceiveCheck::kMalformed;
        return c;
    }
    c.header = header;
    c.remaining = remaining;
    const std::uint32_t limit = ReceiveLimit();
    // Tested on the header alone, before the buffer grows for the body of an oversized packet.
    if (limit != 0 && static_cast<std::uint64_t>(header) + remaining > limit) {
        c.kind = ReceiveCheck::kTooLarge;
        return c;
    }
    const std::uint32_t end = header + remaining;  // fits: remaining < 2^28
    const std::uint8_t type = b[0] >> 4;
    if (type != MqttType::kPublish) {
        // Control packets are assembled whole.
        if (have < end) {
            c.need = end - have;
            return c;
        }
        c.kind = ReceiveCheck::kReady;
        return c;
    }
    // PUBLISH: fixed header, topic, packet id and properties.
    const std::uint8_t qos = (b[0] >> 1) & 0x03;
    // The topic length takes two bytes, and the subtraction of 2 further down relies on this test
    // to stay above zero. QoS 3 does not exist in the protocol.
    if (remaining <= 1 || qos == 3) {
        c.kind = ReceiveCheck::kInvalidPublish;
        return c;
    }
    // From here on, at marks the end of the part known to be needed. With header 2, remaining 20,
    // QoS 1, topic "a/b" and no properties at level 5 it goes from 4 to 7, to 9 behind the packet
    // id and to 10 behind the property length.
    std::uint32_t at = header + 2;
    if (have < at) {
        c.need = at - have;
        return c;
    }
    c.topicLength = ReceiveGet16(b + header);
    if (c.topicLength > remaining - 2) {
        c.kind = ReceiveCheck::kInvalidPublish;
        return c;
    }
    at += c.topicLength;
    if (qos > 0) {
        if (at + 2 > end) {
            c.kind = ReceiveCheck::kInvalidPublish;
            return c;
        }
        at += 2;
    }
    if (have < at) {
        c.need = at - have;
        return c;
    }
    if (protocolLevel_ > 4) {
        if (at >= end) {
            c.kind = ReceiveCheck::kInvalidPublish;
            return c;
        }
        std::uint32_t propertyLength = 0;
        std::uint32_t size = 0;
        const std::uint32_t available = (have < end ? have : end) - at;
        // A failed decode is final once four bytes, or all bytes left in the packet, have been
        // looked at. Otherwise the length field has simply not arrived in full.
        if (!MqttDecodeVarInt(b + at, available, &propertyLength, &size)) {
            if (available >= 4 || at + available >= end) {
                c.kind = ReceiveCheck::kInvalidPublish;
                return c;
            }
            // The size of the length field is unknown until its last byte, so bytes are fetched
            // singly; asking for more could pull payload into the buffer.
            c.need = 1;
            return c;
        }
        at += size;
        // Compared with the room left instead of adding first, so a huge length can't overflow the
        // sum.
        if (propertyLength > end - at) {
            c.kind = ReceiveCheck::kInvalidPublish;
            return c;
        }
        at += propertyLength;
        if (have < at) {
            c.need = at - have;
            return c;
        }
    }
    // For a PUBLISH the buffer now ends exactly where the payload begins, which StartPublish
    // depends on when it empties the buffer.
    c.kind = ReceiveCheck::kReady;
    return c;
}

// Makes room for that many bytes behind receivePosition_ by doubling: at position 65000 a need of
// 2000 takes 65536 to 131072. On failure the old buffer and its contents remain in place. On
// success the buffer may have moved, so pointers into it must be fetched again.
bool CMqttClientBase::GrowBuffer(std::uint32_t needed) noexcept {
    if (static_cast<std::uint64_t>(receivePosition_) + needed <= receiveCapacity_)
        return true;
    // Counted in 64 bits so that the doubling can step past the 32-bit range and be refused below
    // instead of wrapping to 0.
    std::uint64_t capacity = receiveCapacity_ != 0 ? receiveCapacity_ : 65536;
    while (capacity < static_cast<std::uint64_t>(receivePosition_) + needed)
        capacity *= 2;
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        return false;
    void* grown = std::realloc(receiveBuffer_, static_cast<std::size_t>(capacity));
    if (grown == nullptr)
        return false;
    receiveBuffer_ = static_cast<std::uint8_t*>(grown);
    receiveCapacity_ = static_cast<std::uint32_t>(capacity);
    return true;
}

// Drops a partly received message and any partly assembled packet. The buffer itself is kept for
// further use.
void CMqttClientBase::MqttResetReceive() {
    if (currentMessage_ != nullptr) {
        MqttReceivedPublish::Free(currentMessage_);
        currentMessage_ = nullptr;
    }
    currentReceived_ = 0;
    receivePosition_ = 0;
}

// Records the reason and forgets the packet in progress. Callers return the result straight away,
// so whatever is left of the current input is not parsed.
std::int32_t CMqttClientBase::ProtocolError(std::uint8_t reason) {
    protocolErrorReason_ = reason;
    MqttResetReceive();
    return MqttResult::kInvalidData;
}

// Takes input cut at arbitrary points: one call may end inside a header or carry several packets.
// While currentMessage_ is set, bytes go directly into its payload; otherwise they are collected
// in receiveBuffer_ until CheckHeader is satisfied. Progress lives in the members, so the next
// call picks up where this one stopped. The result is 0 when the input was taken.
std::int32_t CMqttClientBase::MqttReceive(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0)
        return 0;
    if (receiveBuffer_ == nullptr && !GrowBuffer(65536))
        return MqttResult::kOutOfMemory;
    for (;;) {
        if (currentMessage_ != nullptr) {
            const std::uint32_t want = currentMessage_->PayloadLength() - currentReceived_;
            // Limited to this message's payload, because the bytes after it already belong to the
            // next packet.
            const std::uint32_t n = want < length ? want : length;
            std::memcpy(currentMessage_->payload + currentReceived_, data, n);
            currentReceived_ += n;
            data += n;
            length -= n;
            // DeliverMessage clears currentMessage_, which switches the next pass back to
            // assembling a header.
            if (currentReceived_ == currentMessage_->PayloadLength())
                DeliverMessage();
            if (length == 0)
                return 0;
            continue;
        }
        if (length == 0)
            return 0;

        // Assemble what the packet needs before the engine can act on it.
        ReceiveCheck check = CheckHeader();
        // A two-byte packet such as 0xD0 0x00 takes one round: 2 bytes wanted, copied, then ready.
        // The loop may use up the input and still end in kReady, so the result is examined before
        // length is tested again.
        while (check.kind == ReceiveCheck::kNeedMore && length > 0) {
            const std::uint32_t n = check.need < length ? check.need : length;
            if (!GrowBuffer(n))
                return MqttResult::kOutOfMemory;
            std::memcpy(receiveBuffer_ + receivePosition_, data, n);
            receivePosition_ += n;
            data += n;
            length -= n;
            check = CheckHeader();
        }
        switch (check.kind) {
            case ReceiveCheck::kNeedMore: return 0;
            case ReceiveCheck::kMalformed: return ProtocolError(kReasonMalformed);
            case ReceiveCheck::kTooLarge: {
                const std::uint32_t limit = ReceiveLimit();
                // Reported before ProtocolError, while the receive state still describes the
                // refused packet.
                MqttPacketTooLarge(check.header + check.remaining, limit);
                return ProtocolError(kReasonPacketTooLarge);
            }
            case ReceiveCheck::kInvalidPublish:
                MqttInvalidPublish(check.remaining, check.topicLength);
                return ProtocolError(kReasonMalformed);
            case ReceiveCheck::kReady: break;
        }
        // While closing, the assembled packet and the rest of this input are dropped without an
        // error, so no new message is started and no handler runs for it.
        if (MqttIsClosing()) {
            receivePosition_ = 0;
            return 0;
        }
        const std::uint8_t type = receiveBuffer_[0] >> 4;
        // StartPublish empties the buffer itself; the next pass then either streams the payload
        // or, if there was none, looks at the next packet.
        if (type == MqttType::kPublish) {
            const std::int32_t rc = StartPublish();
            if (rc != 0)
                return rc;
            continue;
        }
        const std::uint32_t size = check.header + check.remaining;
        // AUTH stays out of MqttDispatch because its failures have to reach the caller. Below
        // level 5 this type falls through to MqttDispatch, which has no case for it.
        if (type == MqttType::kAuth && protocolLevel_ > 4) {
            const std::int32_t rc = ReceiveAuth(receiveBuffer_, size);
            if (rc != 0)
                return rc;
        } else {
            MqttDispatch(receiveBuffer_, size);
        }
        // Only now may the buffer be reused, since the handlers above read the packet in place.
        receivePosition_ = 0;
    }
}

// Turns the buffered head of a PUBLISH into a record that the payload can stream into. Fields are
// read without bounds tests, so it may be called only after CheckHeader has returned kReady for
// this buffer. The properties are walked twice, once to measure and once to fill, so that a single
// allocation is enough.
std::int32_t CMqttClientBase::StartPublish() {
    const std::uint8_t* b = receiveBuffer_;
    const std::uint32_t header = MqttFixedHeaderSizeOf(b);
    const std::uint32_t remaining = MqttDecodeRemainingLength(b);
    const std::uint8_t qos = (b[0] >> 1) & 0x03;
    std::uint32_t at = header;
    const std::uint16_t topicLength = ReceiveGet16(b + at);
    at += 2;
    const std::uint8_t* topic = b + at;
    at += topicLength;
    std::uint16_t packetId = 0;
    if (qos > 0) {
        packetId = ReceiveGet16(b + at);
        at += 2;
    }
    const std::uint8_t* props = nullptr;
    std::uint32_t propertyLength = 0;
    std::uint32_t propertyLengthSize = 0;
    if (protocolLevel_ > 4) {
        // The result needs no test, because CheckHeader has already decoded these same bytes.
        MqttDecodeVarInt(b + at, 4, &propertyLength, &propertyLengthSize);
        at += propertyLengthSize;
        props = b + at;
        // Has to come before the walks: they follow the lengths inside the block without checking
        // them against its end.
        if (!ValidatePropertyBlock(props, propertyLength))
            return ProtocolError(kReasonMalformed);
    }
    // Whatever the head did not use is payload. For the QoS 1 packet with remaining 20, topic
    // "a/b" and an empty property block this is 20 - 2 - 3 - 2 - 1 - 0 = 12.
    const std::uint32_t payloadLength =
        remaining - 2 - topicLength - (qos > 0 ? 2 : 0) - propertyLengthSize - propertyLength;

    // First walk: size the record.
    bool hasProperties = false;
    bool hasResponse = false;
    // Bytes for all property texts, each with its NUL. This must match what the second walk
    // writes, or the texts would run past the block.
    std::uint64_t pool = 0;
    std::uint32_t userPropertyCount = 0;
    std::uint32_t subscriptionIdCount = 0;
    std::uint32_t alias = 0;
    bool aliasPresent = false;
    {
        const std::uint8_t* c = props;
        const std::uint8_t* end = props + propertyLength;
        // An identifier not handled here ends the walk. The second walk handles the same set and
        // stops at the same place, which keeps counts and pool size valid for it; a new case has
        // to go into both.
        bool known = true;
        while (props != nullptr && c < end && known) {
            switch (*c) {
                case MqttProp::kPayloadFormatIndicator:
                case MqttProp::kMessageExpiryInterval:
                    hasProperties = true;
                    SkipProperty(c);
                    break;
                case MqttProp::kContentType:
                    hasProperties = true;
                    pool += ReceiveGet16(c + 1) + 1u;
                    SkipProperty(c);
                    break;
                case MqttProp::kResponseTopic:
                case MqttProp::kCorrelationData:
                    hasResponse = true;
                    pool += ReceiveGet16(c + 1) + 1u;
                    SkipProperty(c);
                    break;
                case MqttProp::kSubscriptionIdentifier:
                    hasProperties = true;
                    ++subscriptionIdCount;
                    SkipProperty(c);
                    break;
                case MqttProp::kTopicAlias:
                    hasProperties = true;
                    aliasPresent = true;
                    alias = ReadProperty16(c);
                    break;
                case MqttProp::kUserProperty: {
                    hasProperties = true;
                    ++userPropertyCount;
                    // The name's length stands at c + 1 and the value's directly behind the name.
                    // For "ab" and "xyz" that is c + 5, and the pool grows by 3 + 4 = 7.
                    const std::uint16_t n1 = ReceiveGet16(c + 1);
                    pool += n1 + 1u + ReceiveGet16(c + 3 + n1) + 1u;
                    SkipProperty(c);
                    break;
                }
                default: known = false; break;
            }
        }
    }
    if (userPropertyCount > 0xFFFF || subscriptionIdCount > 0xFFFF)
        return ProtocolError(kReasonProtocolError);

    // Topic alias: store it with a topic, use it without one.
    std::string aliasTopic;
    const char* topicText = reinterpret_cast<const char*>(topic);
    std::size_t topicSize = topicLength;
    if (aliasPresent) {
        // Aliases run from 1 to topicAliasMaximum_; 0 is never valid.
        if (alias == 0 || alias > topicAliasMaximum_)
            return ProtocolError(kReasonTopicAliasInvalid);
        if (topicLength != 0) {
            // A topic sent along with an alias sets or replaces the mapping. After "a/b" with
            // alias 3, a PUBLISH with an empty topic and alias 3 is delivered as "a/b".
            receiveAliases_[static_cast<std::uint16_t>(alias)].assign(topicText, topicLength);
        } else {
            auto it = receiveAliases_.find(static_cast<std::uint16_t>(alias));
            if (it == receiveAliases_.end())
                return ProtocolError(kReasonTopicAliasInvalid);
            aliasTopic = it->second;
            topicText = aliasTopic.data();
            topicSize = aliasTopic.size();
        }
    } else if (topicLength == 0) {
        return ProtocolError(kReasonProtocolError);
    }

    // Layout: head, property block, response block, pair array, identifier
    // array, payload and NUL, topic and NUL, texts.
    std::size_t size = AlignUp(sizeof(MqttReceivedPublish));
    // Each offset is noted before its part is added, and absent parts add nothing. The parts that
    // need alignment come first and plain bytes last, so no padding is needed between the texts.
    const std::size_t propertyAt = size;
    if (hasProperties)
        size += AlignUp(sizeof(MqttPublishPropertyBlock));
    const std::size_t responseAt = size;
    if (hasResponse)
        size += AlignUp(sizeof(MqttResponseBlock));
    const std::size_t pairsAt = size;
    size += AlignUp(sizeof(MqttTextPair) * userPropertyCount);
    const std::size_t idsAt = size;
    size += AlignUp(sizeof(std::uint32_t) * subscriptionIdCount);
    const std::size_t payloadAt = size;
    // Added up in 64 bits so that the sum can't wrap where size_t has 32.
    const std::uint64_t total = static_cast<std::uint64_t>(size) + payloadLength + 1 + topicSize + 1 + pool;
    if (total > std::numeric_limits<std::size_t>::max() / 2)
        return MqttResult::kOutOfMemory;
    // Everything the record points to lies in this one block, so its texts and arrays live exactly
    // as long as the record and must not be freed singly.
    std::uint8_t* block = static_cast<std::uint8_t*>(MqttAlloc(static_cast<std::size_t>(total)));
    if (block == nullptr)
        return MqttResult::kOutOfMemory;

    MqttReceivedPublish* m = reinterpret_cast<MqttReceivedPublish*>(block);
    m->packetId = packetId;
    m->topicLength = static_cast<std::uint16_t>(topicSize);
    // Packs the low 13 bits of the topic size, the property bit and the QoS: 3 bytes, properties
    // and QoS 1 give 0x6003. Sizes above 8191 don't fit here, so the full size is kept in
    // topicLength.
    m->flags = static_cast<std::uint16_t>((topicSize & 0x1FFF) | (hasProperties ? 0x2000 : 0) | (qos << 14));
    // The payload is shorter than 2^28 bytes, which leaves the top bit free to tell that a
    // response block exists.
    m->payloadWord = (payloadLength & 0x7FFFFFFFu) | (hasResponse ? 0x80000000u : 0);
    m->payload = block + payloadAt;
    m->payload[payloadLength] = 0;
    m->topic = reinterpret_cast<char*>(block + payloadAt + payloadLength + 1);
    std::memcpy(m->topic, topicText, topicSize);
    m->topic[topicSize] = '\0';
    m->properties = hasProperties ? reinterpret_cast<MqttPublishPropertyBlock*>(block + propertyAt) : nullptr;
    m->response = hasResponse ? reinterpret_cast<MqttResponseBlock*>(block + responseAt) : nullptr;
    MqttTextPair* pairs = reinterpret_cast<MqttTextPair*>(block + pairsAt);
    std::uint32_t* ids = reinterpret_cast<std::uint32_t*>(block + idsAt);
    // The two counts start at 0 although the totals are known, because the second walk uses them
    // as the next free index. Arrays without entries are given as null.
    if (m->properties != nullptr)
        *m->properties = MqttPublishPropertyBlock{
            nullptr, userPropertyCount != 0 ? pairs : nullptr,       subscriptionIdCount != 0 ? ids : nullptr, 0, 0, 0,
            0,       static_cast<std::uint8_t>(aliasPresent ? 1 : 0)};
    if (m->response != nullptr)
        *m->response = MqttResponseBlock{nullptr, nullptr, 0};

    // Second walk: fill the blocks.
    char* text = m->topic + topicSize + 1;
    {
        // Starts over from the first property. The readers move c to the next property and text
        // behind the string just stored. The block pointers can't be null in their cases, since
        // the first walk asked for a block on meeting the same identifiers.
        const std::uint8_t* c = props;
        const std::uint8_t* end = props + propertyLength;
        bool known = true;
        while (props != nullptr && c < end && known) {
            switch (*c) {
                case MqttProp::kPayloadFormatIndicator:
                    m->properties->payloadFormatIndicator = ReadPropertyByte(c);
                    break;
                case MqttProp::kMessageExpiryInterval: m->properties->messageExpiryInterval = ReadProperty32(c); break;
                case MqttProp::kContentType: m->properties->contentType = ReadPropertyStringToPool(c, text); break;
                case MqttProp::kResponseTopic: m->response->responseTopic = ReadPropertyStringToPool(c, text); break;
                case MqttProp::kCorrelationData:
                    m->response->correlationData =
                        ReadPropertyBinaryToPool(c, text, &m->response->correlationDataLength, true);
                    break;
                case MqttProp::kSubscriptionIdentifier:
                    ids[m->properties->subscriptionIdCount++] = ReadPropertyVarInt(c);
                    break;
                // The alias was resolved above; this read only moves c past it.
                case MqttProp::kTopicAlias: ReadProperty16(c); break;
                case MqttProp::kUserProperty:
                    pairs[m->properties->userPropertyCount++] = ReadPropertyStringPairToPool(c, text);
                    break;
                default: known = false; break;
            }
        }
    }

    // From here the record belongs to the receive state, and MqttResetReceive frees it if the
    // payload never completes.
    currentMessage_ = m;
    currentReceived_ = 0;
    receivePosition_ = 0;
    // Without payload no later byte would trigger the delivery, so it happens here.
    if (payloadLength == 0)
        DeliverMessage();
    return 0;
}

// Takes the identifier as its two bytes in network order, which lets callers pass a pointer into
// the received packet. A packet the queue refuses is released here; an accepted one is left to the
// queue.
std::int32_t CMqttClientBase::QueueAck(std::uint8_t firstByte, const std::uint8_t* packetId) {
    MqttPacket* ack = MqttPacket::Create(4);
    if (ack == nullptr)
        return MqttResult::kOutOfMemory;
    BuildAckPacket(firstByte, packetId, ack->Bytes());
    const std::int32_t rc = MqttQueueAck(ack);
    if (rc < 0)
        ack->Release();
    return rc;
}

void CMqttClientBase::DeliverMessage() {
    MqttReceivedPublish* m = currentMessage_;
    // Detached before the handler is called, so a reset of the receive state from there can't free
    // the message being delivered.
    currentMessage_ = nullptr;
    currentReceived_ = 0;
    m->payload[m->PayloadLength()] = 0;
    const std::uint8_t qos = m->Qos();
    // Built while the message is still at hand, high byte first: id 300 becomes 0x01 0x2C.
    const std::uint8_t id[2] = {static_cast<std::uint8_t>(m->packetId >> 8), static_cast<std::uint8_t>(m->packetId)};
    // QoS 2: until PUBREL releases the identifier, a PUBLISH with the same
    // one (the broker sending it again after a lost connection) is the same
    // message: answered with PUBREC, never delivered twice.
    if (qos == 2 && receivedQos2_.count(m->packetId) != 0) {
        MqttLog(MqttLogLevel::kDebug, "Client %s received PUBLISH (id:%d) again before PUBREL: not delivered",
                ClientIdText(), m->packetId);
        MqttReceivedPublish::Free(m);
        QueueAck(0x50, id);
        return;
    }
    // Copied because the message belongs to the receiver once MqttMessageReceived accepts it and
    // may be gone by the time it returns.
    const std::uint16_t packetId = m->packetId;
    // A refused message is freed, not acknowledged and not noted in receivedQos2_, so if the
    // server sends it again it is offered as new.
    if (MqttMessageReceived(m) < 0) {
        MqttReceivedPublish::Free(m);
        return;
    }
    if (qos == 2) {
        try {
            receivedQos2_.insert(packetId);
        } catch (const std::bad_alloc&) {
        }
    }
    // The high four bits are the packet type: 0x40 is PUBACK, 0x50 is PUBREC. QoS 0 gets no
    // answer.
    if (qos == 1)
        QueueAck(0x40, id);
    else if (qos == 2)
        QueueAck(0x50, id);
}

// Copies an AUTH packet into one self-contained block and hands it to the client. The body must
// hold at least the reason code and a readable property length.
std::int32_t CMqttClientBase::ReceiveAuth(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    const std::uint32_t remaining = size - header;
    std::uint32_t propertyLength = 0;
    std::uint32_t lengthSize = 0;
    if (remaining < 2 || !MqttDecodeVarInt(packet + header + 1, remaining - 1, &propertyLength, &lengthSize))
        return ProtocolError(kReasonMalformed);
    const std::uint8_t* props = packet + header + 1 + lengthSize;
    // The parts have to add up exactly: 1 byte of reason, 1 of length and 10 of properties require
    // remaining to be 12.
    const bool usable = remaining == 1 + lengthSize + propertyLength && ValidatePropertyBlock(props, propertyLength);
    // Size the record.
    std::uint64_t pool = 0;
    std::uint32_t pairCount = 0;
    // With an unusable property block both walks are empty, and the record carries the reason code
    // alone.
    const std::uint8_t* end = props + (usable ? propertyLength : 0);
    for (const std::uint8_t* c = props; c < end;) {
        const std::uint8_t id = *c;
        if (id == MqttProp::kAuthenticationMethod || id == MqttProp::kAuthenticationData ||
            id == MqttProp::kReasonString) {
            pool += ReceiveGet16(c + 1) + 1u;
        } else if (id == MqttProp::kUserProperty) {
            ++pairCount;
            const std::uint16_t n1 = ReceiveGet16(c + 1);
            pool += n1 + 1u + ReceiveGet16(c + 3 + n1) + 1u;
        } else {
            // Stops the measuring at the first other identifier; the filling loop does the same by
            // setting c to end, so both cover the same properties.
            break;
        }
        SkipProperty(c);
    }
    if (pairCount > 0xFFFF)
        return ProtocolError(kReasonProtocolError);
    const std::size_t head = AlignUp(sizeof(MqttReceivedAuth));
    const std::size_t pairsSize = AlignUp(sizeof(MqttTextPair) * pairCount);
    // Laid out as the head, then the pair array, then the texts, all released together by freeing
    // the block.
    std::uint8_t* block = static_cast<std::uint8_t*>(MqttAlloc(head + pairsSize + static_cast<std::size_t>(pool)));
    if (block == nullptr)
        return MqttResult::kOutOfMemory;
    MqttReceivedAuth* a = reinterpret_cast<MqttReceivedAuth*>(block);
    *a = MqttReceivedAuth{nullptr, nullptr, nullptr, nullptr, 0, 0, packet[header]};
    MqttTextPair* pairs = reinterpret_cast<MqttTextPair*>(block + head);
    if (pairCount != 0)
        a->userProperties = pairs;
    char* text = reinterpret_cast<char*>(block + head + pairsSize);
    for (const std::uint8_t* c = props; c < end;) {
        switch (*c) {
            case MqttProp::kAuthenticationMethod: a->authenticationMethod = ReadPropertyStringToPool(c, text); break;
            case MqttProp::kAuthenticationData:
                a->authenticationData = ReadPropertyBinaryToPool(c, text, &a->authenticationDataLength, true);
                break;
            case MqttProp::kReasonString: a->reasonString = ReadPropertyStringToPool(c, text); break;
            case MqttProp::kUserProperty: pairs[a->userPropertyCount++] = ReadPropertyStringPairToPool(c, text); break;
            default: c = end; break;
        }
    }
    // A negative result leaves the block with this method, which frees it; otherwise the receiver
    // has taken it over.
    if (MqttAutenticationReceived(a) < 0)
        MqttFree(block);
    receivePosition_ = 0;
    return 0;
}

// Handles complete control packets in place, so the packet pointer is valid only during the call.
// The result tells whether the packet had an effect; MqttReceive does not look at it.
bool CMqttClientBase::MqttDispatch(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint8_t type = packet[0] >> 4;
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    const std::uint32_t remaining = size - header;
    bool acted = false;
    switch (type) {
        case MqttType::kConnAck: acted = MqttConnAck(packet, size); break;
        case MqttType::kPubAck:
        case MqttType::kPubComp:
        case MqttType::kSubAck:
        case MqttType::kUnsubAck:
            // An acknowledgement too short to hold an identifier is ignored. PUBREC is not in this
            // group because its handshake goes on with a PUBREL.
            if (remaining >= 2) {
                const std::uint16_t id = ReceiveGet16(packet + header);
                MqttAckReceived(id);
                MqttReleaseId(id, 0);
                acted = true;
            }
            break;
        case MqttType::kPubRec: acted = MqttPubRecReceived(packet, size); break;
        case MqttType::kPubRel: acted = MqttPubRelReceived(packet, size); break;
        case MqttType::kDisconnect: acted = MqttServerDisconnect(packet, size); break;
        default: break;
    }
    // Any packet that gets here shows that the server is alive, even one without a case above,
    // such as PINGRESP. A PUBLISH does not pass through here and leaves the count alone.
    unansweredPings_ = 0;
    return acted;
}

// Expects serverStateLock_ to be held and the block to be validated. An identifier without a case
// ends the walk, and what was stored up to then stays.
void CMqttClientBase::StoreConnAckProperties(const std::uint8_t* block, std::uint32_t length) {
    const std::uint8_t* c = block;
    const std::uint8_t* end = block + length;
    MqttServerConnAck& s = serverConnAck_;
    while (c < end) {
        switch (*c) {
            case MqttProp::kSessionExpiryInterval: s.sessionExpiryInterval = ReadProperty32(c); break;
            case MqttProp::kAssignedClientIdentifier: ReadPropertyString(c, s.assignedClientIdentifier); break;
            case MqttProp::kServerKeepAlive:
                // The server's value replaces the client's own keep-alive interval, and the flag
                // records that this happened.
                keepAlive_ = ReadProperty16(c);
                s.serverKeepAliveReceived = 1;
                break;
            case MqttProp::kAuthenticationMethod: ReadPropertyString(c, s.authenticationMethod); break;
            case MqttProp::kAuthenticationData: ReadPropertyString(c, s.authenticationData); break;
            case MqttProp::kResponseInformation: ReadPropertyString(c, s.responseInformation); break;
            case MqttProp::kServerReference: ReadPropertyString(c, s.serverReference); break;
            case MqttProp::kReasonString: ReadPropertyString(c, s.reasonString); break;
            case MqttProp::kReceiveMaximum: s.receiveMaximum = ReadProperty16(c); break;
            case MqttProp::kTopicAliasMaximum: s.topicAliasMaximum = ReadProperty16(c); break;
            case MqttProp::kMaximumQoS: s.maximumQos = ReadPropertyByte(c); break;
            case MqttProp::kRetainAvailable: s.retainAvailable = ReadPropertyBool(c) ? 1 : 0; break;
            case MqttProp::kUserProperty: ReadPropertyStringPairAppend(c, s.userProperties); break;
            case MqttProp::kMaximumPacketSize: s.maximumPacketSize = ReadProperty32(c); break;
            case MqttProp::kWildcardSubscriptionAvailable:
                s.wildcardSubscriptionAvailable = ReadPropertyBool(c) ? 1 : 0;
                break;
            case MqttProp::kSubscriptionIdentifierAvailable:
                s.subscriptionIdentifiersAvailable = ReadPropertyBool(c) ? 1 : 0;
                break;
            case MqttProp::kSharedSubscriptionAvailable:
                s.sharedSubscriptionAvailable = ReadPropertyBool(c) ? 1 : 0;
                break;
            default: return;
        }
    }
}

// The body starts with a flags byte and the return code, followed at level 5 by the properties.
// With fewer than two bytes nothing is changed, so the client goes on waiting for a CONNACK.
bool CMqttClientBase::MqttConnAck(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    const std::uint32_t remaining = size - header;
    if (remaining < 2)
        return false;
    const std::uint8_t returnCode = packet[header + 1];
    {
        std::lock_guard<std::mutex> lock(serverStateLock_);
        // Every connection starts from what the protocol assumes when the
        // server announces nothing.
        serverConnAck_ = MqttServerConnAck();
        if (protocolLevel_ > 4 && remaining > 2) {
            std::uint32_t propertyLength = 0;
            std::uint32_t lengthSize = 0;
            // A block whose sizes don't add up, or that fails validation, is skipped and the
            // defaults stay in force. With remaining 8 and a one-byte length field, the properties
            // must take 5 bytes.
            if (MqttDecodeVarInt(packet + header + 2, remaining - 2, &propertyLength, &lengthSize) &&
                static_cast<std::uint64_t>(remaining) == 2ull + lengthSize + propertyLength &&
                ValidatePropertyBlock(packet + header + 2 + lengthSize, propertyLength))
                StoreConnAckProperties(packet + header + 2 + lengthSize, propertyLength);
        }
    }
    {
        std::lock_guard<std::mutex> lock(serverStateLock_);
        // Taken over even when no properties came, so limits from an earlier connection can't
        // survive into this one.
        serverMaximumPacketSize_ = serverConnAck_.maximumPacketSize;
        serverReceiveMaximum_ = serverConnAck_.receiveMaximum;
    }
    sessionPresent_ = packet[header] & 0x01;
    connAckReturnCode_ = returnCode;
    if (returnCode == 0) {
        if (sessionPresent_.load() == 0)
            receivedQos2_.clear();  // a new session: no message of the old one waits for PUBREL
        // Cleared before the call, so nothing that RestartSubscriptions records about its progress
        // is wiped.
        subscriptionsRestored_ = 0;
        RestartSubscriptions(sessionPresent_.load() != 0);
    } else {
        subscriptionsRestored_ = 0;
    }
    // Set for a refusal too, since the answer has arrived; connected_ alone tells success. Both
    // are stored before MqttConnAckReceived runs, so the handler finds the new state, and the
    // state lock is free again by then.
    connAckReceived_ = 1;
    connected_ = returnCode == 0 ? 1 : 0;
    MqttConnAckReceived();
    return true;
}

bool CMqttClientBase::MqttServerDisconnect(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    const std::uint32_t remaining = size - header;
    {
        std::lock_guard<std::mutex> lock(serverStateLock_);
        serverDisconnect_ = MqttServerDisconnectInfo();
        // A DISCONNECT without a body means reason 0, normal disconnection.
        serverDisconnect_.reasonCode = remaining >= 1 ? packet[header] : 0;
        if (protocolLevel_ > 4 && remaining >= 2) {
            std::uint32_t propertyLength = 0;
            std::uint32_t lengthSize = 0;
            const std::uint8_t* block = nullptr;
            // The conditions run in order, and block is set only in the last one, after the sizes
            // have matched. The body uses it only when all three hold.
            if (MqttDecodeVarInt(packet + header + 1, remaining - 1, &propertyLength, &lengthSize) &&
                static_cast<std::uint64_t>(remaining) == 1ull + lengthSize + propertyLength &&
                ValidatePropertyBlock(block = packet + header + 1 + lengthSize, propertyLength)) {
                const std::uint8_t* c = block;
                const std::uint8_t* end = block + propertyLength;
                bool known = true;
                while (c < end && known) {
                    switch (*c) {
                        case MqttProp::kSessionExpiryInterval:
                            serverDisconnect_.sessionExpiryInterval = ReadProperty32(c);
                            break;
                        case MqttProp::kServerReference:
                            ReadPropertyString(c, serverDisconnect_.serverReference);
                            break;
                        case MqttProp::kReasonString: ReadPropertyString(c, serverDisconnect_.reasonString); break;
                        case MqttProp::kUserProperty:
                            ReadPropertyStringPairAppend(c, serverDisconnect_.userProperties);
                            break;
                        default: known = false; break;
                    }
                }
            }
        }
    }
    // The state is changed before the notification, and serverStateLock_ has been released, so the
    // handler may read the stored details under that lock without blocking itself.
    subscriptionsRestored_ = 0;
    connected_ = 0;
    disconnectReceived_ = 1;
    MqttDisconnectReceived();
    return true;
}

bool CMqttClientBase::MqttPubRecReceived(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    if (size - header < 2)
        return false;
    const std::uint8_t* id = packet + header;
    const std::uint16_t packetId = ReceiveGet16(id);
    MqttLog(MqttLogLevel::kDebug, "Client %s received PUBREC (id:%d)", ClientIdText(), packetId);
    MqttReleaseId(packetId, 1);
    // 0x62 is PUBREL: type 6 with the flag bits 0010 that the protocol demands for it.
    return QueueAck(0x62, id) >= 0;
}

bool CMqttClientBase::MqttPubRelReceived(const std::uint8_t* packet, std::uint32_t size) {
    const std::uint32_t header = MqttFixedHeaderSizeOf(packet);
    if (size - header < 2)
        return false;
    const std::uint8_t* id = packet + header;
    // Ends the duplicate check for this identifier, so the next PUBLISH carrying it counts as a
    // new message. Erasing an unknown one does nothing, and PUBCOMP is still sent, so a repeated
    // PUBREL gets its answer as well.
    receivedQos2_.erase(ReceiveGet16(id));
    MqttLog(MqttLogLevel::kDebug, "Client %s sending PUBCOMP (id:%d)", ClientIdText(), ReceiveGet16(id));
    return QueueAck(0x70, id) >= 0;
}

}  // namespace QvIot
