// The protocol engine against a scripted peer: the packets it queues for the
// operations of its users, and how it acts on the bytes the broker sends.
#include <gtest/gtest.h>

#include "measlib/mqtt/mqtt_codec.h"
#include "test_engine.h"

namespace QvIot {
namespace {

using Testing::B;
using Testing::Bytes;
using Testing::Cat;
using Testing::S;
using Testing::TestEngine;

// The literal lies above the int32 maximum, so it is written unsigned and cast; the tests compare
// it with the signed result of Feed.
constexpr std::int32_t kProtocolError = static_cast<std::int32_t>(0x98110706u);

// Builds a PUBLISH as a broker would send it. The high byte of the topic length is fixed at 0 and
// the property length is a single byte, so topics must stay below 256 bytes and property blocks
// below 128. A null v5Properties writes no block at all, as MQTT 3.1.1 needs. Publish(1, "t", "x",
// 3) gives 32 06 00 01 't' 00 03 'x'.
Bytes Publish(std::uint8_t qos, const std::string& topic, const std::string& payload, std::uint16_t id = 0,
              const Bytes* v5Properties = nullptr) {
    Bytes body = Cat({B({0, static_cast<int>(topic.size())}), S(topic)});
    // QoS 0 packets carry no packet identifier, so an id passed with qos 0 is dropped.
    if (qos > 0)
        body = Cat({body, B({id >> 8, id & 0xFF})});
    if (v5Properties != nullptr)
        body = Cat({body, B({static_cast<int>(v5Properties->size())}), *v5Properties});
    body = Cat({body, S(payload)});
    // The QoS sits in bits 1 and 2: QoS 2 gives 0x34. The other four bytes leave room for the
    // longest remaining length MQTT allows.
    std::uint8_t header[5] = {static_cast<std::uint8_t>(0x30 | (qos << 1))};
    const std::uint32_t n = MqttEncodeVarInt(static_cast<std::uint32_t>(body.size()), header + 1);
    return Cat({Bytes(header, header + 1 + n), body});
}

TEST(MqttEngine, PublishHonoursTheSendQueue) {
    TestEngine e;
    e.queueFull = true;
    // With a full queue the sixth argument decides: 0 refuses the message at either QoS, 1 queues
    // it all the same.
    EXPECT_EQ(e.MqttPublish("t", "x", 1, 0, 0, 0, nullptr, nullptr, 0, 7), static_cast<std::int32_t>(0x98110716u));
    EXPECT_EQ(e.MqttPublish("t", "x", 1, 1, 0, 0, nullptr, nullptr, 0, 7), static_cast<std::int32_t>(0x98110716u));
    EXPECT_TRUE(e.queued.empty());
    EXPECT_EQ(e.MqttPublish("t", "x", 1, 1, 0, 1, nullptr, nullptr, 0, 7), 0);
    ASSERT_EQ(e.queued.size(), 1u);
    // The remaining length 6 is 2 + 1 for the topic, 2 for the packet identifier and 1 for the
    // payload. The identifier is still 0 0 in the queued bytes; the caller's 7 travels beside the
    // packet.
    EXPECT_EQ(e.queued[0], B({0x32, 6, 0, 1, 't', 0, 0, 'x'}));
    EXPECT_EQ(e.queuedIds[0], 7u);

    // The queue is still full here, so getting the pointer error shows that the topic is checked
    // before the queue.
    EXPECT_EQ(e.MqttPublish(nullptr, "x", 1, 0, 0, 0, nullptr, nullptr, 0, 0), static_cast<std::int32_t>(0x80004003u));
    // The sixth argument is 1, which rules out the full queue as the cause: QoS 3 itself is
    // refused.
    EXPECT_EQ(e.MqttPublish("t", "x", 1, 3, 0, 1, nullptr, nullptr, 0, 0), static_cast<std::int32_t>(0x9811070Bu));
    // Now there is room but the queue itself turns the packet down; the caller sees the same code
    // as for a full queue.
    e.refuseQueue = true;
    e.queueFull = false;
    EXPECT_EQ(e.MqttPublish("t", "x", 1, 0, 0, 0, nullptr, nullptr, 0, 0), static_cast<std::int32_t>(0x98110716u));
}

TEST(MqttEngine, TopicAliasesAreHandedOutUpToTheServerMaximum) {
    TestEngine e;
    e.SetV5(true);
    e.SetConnected(true);
    // A CONNACK announcing a topic alias maximum of 2.
    ASSERT_EQ(e.Feed(B({0x20, 6, 0, 0, 3, 0x22, 0, 2})), 0);
    PublishProperties props;
    props.useTopicAlias = 1;
    // Publishes an empty QoS 0 message and returns the topic length and the alias found in the
    // queued packet, with alias 0 for an empty property block. Clearing the queue first makes
    // at(0) the packet of this call.
    auto alias = [&](const char* topic) {
        e.queued.clear();
        EXPECT_EQ(e.MqttPublish(topic, "", 0, 0, 0, 0, &props, nullptr, 0, 0), 0);
        const Bytes& p = e.queued.at(0);
        // The fixed offsets hold because these packets are short enough for a one-byte remaining
        // length and QoS 0 has no packet identifier. For "t1" the topic length is in p[2] and
        // p[3], the property length in p[6], and the alias property starts at p[7].
        const std::uint32_t topicLength = static_cast<std::uint32_t>((p[2] << 8) | p[3]);
        const std::uint8_t* prop = p.data() + 4 + topicLength + 1;
        if (p[4 + topicLength] == 0)
            return std::make_pair(topicLength, 0);
        EXPECT_EQ(prop[0], 0x23);
        return std::make_pair(topicLength, (prop[1] << 8) | prop[2]);
    };
    EXPECT_EQ(alias("t1"), std::make_pair(2u, 1));
    EXPECT_EQ(alias("t2"), std::make_pair(2u, 2));
    // Both numbers are taken, so the third topic goes out in full without an alias; running out is
    // no error.
    EXPECT_EQ(alias("t3"), std::make_pair(2u, 0));
    EXPECT_EQ(alias("t1"), std::make_pair(0u, 1));  // known to the server: empty topic name
    // Releasing gives number 1 back; the second call finds no mapping for "t1" and returns false.
    EXPECT_TRUE(e.MqttReleaseTopicAlias("t1"));
    EXPECT_FALSE(e.MqttReleaseTopicAlias("t1"));
    // The freed number 1 goes to "t3". The topic is sent in full this time, because the server
    // must learn the new mapping before an empty topic can stand for it.
    EXPECT_EQ(alias("t3"), std::make_pair(2u, 1));
    // A new connection forgets the mapping, not the numbers handed out.
    e.MqttConnect();
    EXPECT_EQ(alias("t3"), std::make_pair(2u, 0));
}

// Subscribe and unsubscribe calls queue their filters; the connection
// thread takes them as packets: the waiting filters of the same kind and
// properties share one packet, and each call gets one answer.
TEST(MqttEngine, SubscriptionsWaitAndGoOutTogether) {
    using Answers = std::vector<CMqttClientBase::SubscriptionAnswer>;
    TestEngine e;
    Answers answers;
    EXPECT_EQ(e.MqttSubscribe("a/#", 1, 1, 0, nullptr, 1, 5), 1);  // not connected: waits
    EXPECT_EQ(e.MqttSubscribe("b", 1, 0, 0, nullptr, 1, 6), 1);
    EXPECT_TRUE(e.queued.empty());
    EXPECT_EQ(e.RememberedSubscriptionCount(), 2u);
    // Session present is 0 in this CONNACK, so the remembered filters have to be sent to the
    // broker.
    ASSERT_EQ(e.Feed(B({0x20, 2, 0, 0})), 0);
    EXPECT_TRUE(e.SubscriptionsRestored());
    // Connected now, so the call returns 0 rather than the 1 of a call that waits for a
    // connection.
    EXPECT_EQ(e.MqttUnsubscribe("b", 1, nullptr, 7), 0);
    // The connection thread picks the packet identifier, here 3, which is separate from the
    // callers' message ids 5 and 6.
    MqttPacket* p = e.NextSubscriptionPacket(3, &answers);
    ASSERT_NE(p, nullptr);
    // Two calls share this packet: 12 is 2 for the identifier, 6 for "a/#" with its length and
    // QoS, and 4 for "b".
    EXPECT_EQ(Bytes(p->Bytes(), p->Bytes() + p->size), B({0x82, 12, 0, 3, 0, 3, 'a', '/', '#', 1, 0, 1, 'b', 0}));
    // Each packet handed out has to be released by its taker.
    p->Release();
    p = e.NextSubscriptionPacket(4, &answers);
    ASSERT_NE(p, nullptr);
    // The unsubscribe is of another kind, so it gets its own packet, after the subscribe for the
    // same filter. The other order would leave "b" subscribed at the broker.
    EXPECT_EQ(Bytes(p->Bytes(), p->Bytes() + p->size), B({0xA2, 5, 0, 4, 0, 1, 'b'}));
    p->Release();
    EXPECT_EQ(e.NextSubscriptionPacket(5, &answers), nullptr);
    EXPECT_FALSE(e.SubscriptionsWaiting());
    // The reason codes follow the order of the filters in packet 3 and are split up by call:
    // message 5 gets {1} and message 6 gets {0}.
    e.SubscriptionsAnswered(3, {1, 0}, &answers);
    e.SubscriptionsAnswered(4, {}, &answers);
    e.SubscriptionsAnswered(4, {}, &answers);  // an identifier answered before: nothing
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].messageId, 5u);
    EXPECT_EQ(answers[0].codes, std::vector<int>{1});
    EXPECT_EQ(answers[1].messageId, 6u);
    EXPECT_EQ(answers[1].codes, std::vector<int>{0});
    EXPECT_EQ(answers[2].messageId, 7u);
    EXPECT_FALSE(answers[2].subscribe);
    // "b" was unsubscribed, which leaves "a/#" to be remembered for later connections.
    EXPECT_EQ(e.RememberedSubscriptionCount(), 1u);

    // A session the broker did not keep: the remembered one goes out again,
    // answering no call.
    answers.clear();
    ASSERT_EQ(e.Feed(B({0x20, 2, 0, 0})), 0);
    p = e.NextSubscriptionPacket(9, &answers);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p->Bytes(), p->Bytes() + p->size), B({0x82, 8, 0, 9, 0, 3, 'a', '/', '#', 1}));
    p->Release();
    e.SubscriptionsAnswered(9, {1}, &answers);
    EXPECT_TRUE(answers.empty());
    // A kept session: nothing.
    ASSERT_EQ(e.Feed(B({0x20, 2, 1, 0})), 0);
    EXPECT_EQ(e.NextSubscriptionPacket(10, &answers), nullptr);
}

TEST(MqttEngine, UnsubscribeForgetsTheFilterEvenWhenDisconnected) {
    TestEngine e;
    // Several filters travel in one buffer, each ended by a NUL; the count of 2 tells where to
    // stop. The second one ends with the literal's own terminator.
    EXPECT_EQ(e.MqttSubscribe("a\0b", 2, 1, 0, nullptr, 1, 0), 1);
    EXPECT_EQ(e.RememberedSubscriptionCount(), 2u);
    EXPECT_EQ(e.MqttUnsubscribe("a", 1, nullptr, 0), 1);
    EXPECT_EQ(e.RememberedSubscriptionCount(), 1u);
}

TEST(MqttEngine, WillIsPublishedDirectlyWhenSet) {
    TestEngine e;
    // Without a will the call succeeds and sends nothing.
    EXPECT_EQ(e.MqttPublishWill(), 0);
    EXPECT_TRUE(e.raw.empty());
    e.SetPrefix("p/");
    e.SetWill("w", "gone", 1, true);
    EXPECT_EQ(e.MqttPublishWill(), 0);
    // The prefix is put before the topic, so "w" becomes "p/w" and the remaining length is 2 + 3 +
    // 4 = 9. First byte 0x31 means QoS 0 with retain, so there is no packet identifier. The bytes
    // go out raw, past the queue.
    EXPECT_EQ(e.raw, Cat({B({0x31, 9, 0, 3}), S("p/w"), S("gone")}));
    EXPECT_TRUE(e.queued.empty());
}

TEST(MqttEngine, ConnectCarriesTheStateAndDisconnectItsReason) {
    TestEngine e;
    e.SetClientId("id");
    e.SetKeepAlive(30);
    e.SetCredentials("user", "pw");
    EXPECT_EQ(e.MqttConnect(), 0);
    // The remaining length 24 is 10 for the variable header, 4 for the client id, 6 for the user
    // name and 4 for the password, each with its two-byte length. Flags 0xC2 stand for user name,
    // password and clean session.
    EXPECT_EQ(e.raw, Cat({B({0x10, 24, 0, 4}), S("MQTT"), B({4, 0xC2, 0, 30, 0, 2}), S("id"), B({0, 4}), S("user"),
                          B({0, 2}), S("pw")}));
    e.raw.clear();
    EXPECT_EQ(e.MqttDisconnect(nullptr), 0);
    EXPECT_EQ(e.raw, B({0xE0, 0}));
}

TEST(MqttEngine, PublishArrivingInOneByteChunksEqualsWholeArrival) {
    for (bool v5 : {false, true}) {
        SCOPED_TRACE(v5);
        // 29 bytes of properties, one of each kind a PUBLISH is checked for below; being under 128
        // they fit the single length byte that Publish writes.
        const Bytes props = B({0x03, 0,   1,    'c', 0x26, 0, 1, 'k',  0, 1, 'v', 0x0B, 0x05, 0x08, 0,
                               1,    'r', 0x09, 0,   2,    0, 7, 0x02, 0, 0, 0,   9,    0x01, 1});
        // Two packets are sent back to back and the checks look at the second, so state left over
        // from the first would show up. The identifiers differ for the same reason.
        const Bytes first = Publish(2, "a/b", "payload", 0x1233, v5 ? &props : nullptr);
        const Bytes packet = Publish(2, "a/b", "payload", 0x1234, v5 ? &props : nullptr);
        TestEngine whole;
        TestEngine bytewise;
        whole.SetV5(v5);
        bytewise.SetV5(v5);
        ASSERT_EQ(whole.Feed(Cat({first, packet})), 0);
        ASSERT_EQ(bytewise.FeedBytewise(Cat({first, packet})), 0);
        ASSERT_EQ(whole.messages.size(), 2u);
        ASSERT_EQ(bytewise.messages.size(), 2u);
        // Both engines are held to the same expected values, which is what makes the two ways of
        // arrival equal.
        for (const auto* e : {&whole, &bytewise}) {
            const Testing::ReceivedCopy& m = e->messages[1];
            EXPECT_EQ(m.topic, "a/b");
            EXPECT_EQ(m.payload, "payload");
            EXPECT_EQ(m.qos, 2);
            EXPECT_EQ(m.packetId, 0x1234);
            EXPECT_EQ(m.hasProperties, v5);
            if (v5) {
                EXPECT_EQ(m.contentType, "c");
                ASSERT_EQ(m.userProperties.size(), 1u);
                EXPECT_EQ(m.userProperties[0].first, "k");
                EXPECT_EQ(m.subscriptionIds, std::vector<std::uint32_t>{5});
                EXPECT_EQ(m.responseTopic, "r");
                // The length is given because the data starts with a NUL, at which a plain C
                // string would end.
                EXPECT_EQ(m.correlationData, std::string("\0\7", 2));
                EXPECT_EQ(m.messageExpiry, 9u);
                EXPECT_EQ(m.payloadFormat, 1);
            }
            ASSERT_EQ(e->acks.size(), 2u);
            EXPECT_EQ(e->acks[1], B({0x50, 2, 0x12, 0x34}));  // PUBREC
        }
    }
}

TEST(MqttEngine, QosHandshakes) {
    TestEngine e;
    // QoS 1 is answered with a PUBACK that carries the identifier of the message.
    ASSERT_EQ(e.Feed(Publish(1, "t", "x", 3)), 0);
    ASSERT_EQ(e.acks.size(), 1u);
    EXPECT_EQ(e.acks[0], B({0x40, 2, 0, 3}));
    // A refused QoS 1 message gets no PUBACK: the broker sends it again.
    e.refuseMessages = true;
    ASSERT_EQ(e.Feed(Publish(1, "t", "x", 4)), 0);
    EXPECT_EQ(e.acks.size(), 1u);
    e.refuseMessages = false;

    // PUBREL has the fixed flag bits 0010, hence 0x62 and not 0x60, both when received and when
    // sent.
    ASSERT_EQ(e.Feed(B({0x62, 2, 0, 9})), 0);  // PUBREL
    EXPECT_EQ(e.acks.back(), B({0x70, 2, 0, 9}));
    // The PUBREC for an own QoS 2 message is answered with a PUBREL and reported as a release with
    // flag 1. The PUBCOMP that ends the handshake reports the same identifier with flag 0 and as
    // acknowledged.
    ASSERT_EQ(e.Feed(B({0x50, 2, 0, 8})), 0);  // PUBREC
    EXPECT_EQ(e.acks.back(), B({0x62, 2, 0, 8}));
    EXPECT_EQ(e.released.back().first, 8);
    EXPECT_EQ(e.released.back().second, 1);
    ASSERT_EQ(e.Feed(B({0x70, 2, 0, 8})), 0);  // PUBCOMP
    EXPECT_EQ(e.acked.back(), 8);
    EXPECT_EQ(e.released.back().first, 8);
    EXPECT_EQ(e.released.back().second, 0);
    // The identifier is read from the first two bytes; the extra reason byte does not disturb it.
    ASSERT_EQ(e.Feed(B({0x40, 3, 0, 2, 0x10})), 0);  // PUBACK with a reason code
    EXPECT_EQ(e.acked.back(), 2);
    // A PUBREL without identifier is not answered (nothing to copy).
    const std::size_t acks = e.acks.size();
    ASSERT_EQ(e.Feed(B({0x62, 0})), 0);
    EXPECT_EQ(e.acks.size(), acks);
}

TEST(MqttEngine, MalformedFramesAreProtocolErrors) {
    // A case notes whether the packet must also be reported as an invalid PUBLISH. That holds for
    // PUBLISH bodies that cannot be parsed, not for a bad remaining length or for a readable
    // packet that breaks a rule.
    struct Case {
        const char* name;
        Bytes bytes;
        bool invalidPublish;
        std::uint8_t reason;
    };
    // Some of the sums: 0x80 0x00 spends two bytes on the value 0; topic length 5 stands before
    // just two bytes; in the cut packet 4 - 2 - 1 leaves one byte for a two-byte identifier. The
    // empty topic parses well, so its reason is 0x82, protocol error, instead of 0x81, malformed
    // packet.
    const Case cases[] = {
        {"remaining length not minimal", B({0x30, 0x80, 0x00}), false, 0x81},
        {"five-byte remaining length", B({0xD0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), false, 0x81},
        {"publish of one byte", B({0x30, 0x01, 0x00}), true, 0x81},
        {"topic longer than the packet", B({0x30, 0x04, 0x00, 0x05, 'a', 'b'}), true, 0x81},
        {"packet id cut", B({0x32, 0x04, 0x00, 0x01, 'a', 0x00}), true, 0x81},
        {"QoS 3", B({0x36, 0x05, 0x00, 0x01, 'a', 0x00, 0x01}), true, 0x81},
        {"empty topic without alias", B({0x30, 0x03, 0x00, 0x00, 'x'}), false, 0x82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine e;
        EXPECT_EQ(e.Feed(c.bytes), kProtocolError);
        EXPECT_EQ(e.invalidPublish.size(), c.invalidPublish ? 1u : 0u);
        EXPECT_EQ(e.ProtocolErrorReason(), c.reason);
        EXPECT_TRUE(e.messages.empty());
        // The receive state is reset: a good packet afterwards is taken.
        EXPECT_EQ(e.Feed(Publish(0, "t", "ok")), 0);
        ASSERT_EQ(e.messages.size(), 1u);
        EXPECT_EQ(e.messages[0].payload, "ok");
    }
}

TEST(MqttEngine, Mqtt5PropertyErrorsOfPublish) {
    // The first case announces 9 property bytes with one left. In the second, the three-byte block
    // ends right after the string length 5, so the string would lie outside it. The alias cases
    // can all be parsed and fail on the value, which gives 0x94, topic alias invalid.
    const struct {
        const char* name;
        Bytes packet;
        std::uint8_t reason;
    } cases[] = {
        {"properties longer than the packet", B({0x30, 0x05, 0, 1, 't', 0x09, 0x01}), 0x81},
        {"property runs past its block", B({0x30, 0x07, 0, 1, 't', 0x03, 0x03, 0, 5, 'x'}), 0x81},
        {"alias above the maximum", B({0x30, 0x07, 0, 1, 't', 0x03, 0x23, 0, 3}), 0x94},
        {"alias zero", B({0x30, 0x07, 0, 1, 't', 0x03, 0x23, 0, 0}), 0x94},
        {"unknown alias without topic", B({0x30, 0x06, 0, 0, 0x03, 0x23, 0, 1}), 0x94},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine e;
        e.SetV5(true);
        // With a maximum of 2, alias 3 is the first one out of range, while alias 1 in the last
        // case is in range and fails because no topic was mapped to it.
        e.SetTopicAliasMaximum(2);
        EXPECT_EQ(e.Feed(c.packet), kProtocolError);
        EXPECT_EQ(e.ProtocolErrorReason(), c.reason);
        EXPECT_TRUE(e.messages.empty());
    }
}

TEST(MqttEngine, ReceivedTopicAliases) {
    TestEngine e;
    e.SetV5(true);
    e.SetTopicAliasMaximum(4);
    const Bytes alias1 = B({0x23, 0, 1});
    ASSERT_EQ(e.Feed(Publish(0, "t", "1", 0, &alias1)), 0);
    // The empty topic is looked up through alias 1, so the user receives "t" as if it had been
    // sent in full.
    ASSERT_EQ(e.Feed(Publish(0, "", "2", 0, &alias1)), 0);
    ASSERT_EQ(e.messages.size(), 2u);
    EXPECT_EQ(e.messages[1].topic, "t");
    EXPECT_EQ(e.messages[1].payload, "2");
    // The record still tells that an alias was used, although the topic has been filled in.
    EXPECT_EQ(e.messages[1].topicAliasPresent, 1);
    // A later mapping replaces the older one.
    ASSERT_EQ(e.Feed(Publish(0, "u", "3", 0, &alias1)), 0);
    ASSERT_EQ(e.Feed(Publish(0, "", "4", 0, &alias1)), 0);
    EXPECT_EQ(e.messages[3].topic, "u");
    // A new connection forgets the aliases.
    e.MqttConnect();
    EXPECT_EQ(e.Feed(Publish(0, "", "5", 0, &alias1)), kProtocolError);
}

TEST(MqttEngine, OversizedPacketsAreRefusedBeforeTheirPayload) {
    TestEngine e;
    ASSERT_EQ(e.MaxIncomingPacketSize(), 262144u);
    // Header of a PUBLISH of 262145 bytes in all (remaining 262141).
    std::uint8_t header[5] = {0x30};
    const std::uint32_t n = MqttEncodeVarInt(262141, header + 1);
    ASSERT_EQ(n, 3u);
    // Just the four header bytes are fed: the size is judged from the announced length, 1 + 3 +
    // 262141 = 262145, before a byte of the body arrives.
    EXPECT_EQ(e.Feed(Bytes(header, header + 1 + n)), kProtocolError);
    ASSERT_EQ(e.tooLarge.size(), 1u);
    EXPECT_EQ(e.tooLarge[0], std::make_pair(262145u, 262144u));
    EXPECT_EQ(e.ProtocolErrorReason(), 0x95);

    // One byte less is taken, streamed straight into the message record.
    TestEngine ok;
    // The 7 bytes taken off are the packet type, three bytes of remaining length, two of topic
    // length and the topic "t", which makes the packet exactly as large as the limit.
    const std::string payload(262144 - 7, 'p');
    const Bytes packet = Publish(0, "t", payload);
    ASSERT_EQ(packet.size(), 262144u);
    ASSERT_EQ(ok.Feed(packet), 0);
    ASSERT_EQ(ok.messages.size(), 1u);
    EXPECT_EQ(ok.messages[0].payload.size(), payload.size());

    // Control packets count too; without a limit only the protocol's bound applies.
    TestEngine small;
    small.SetMaxIncoming(16);
    // The header announces 16 more bytes, 18 with itself, against a limit of 16: the limit covers
    // the whole packet, not the remaining length.
    EXPECT_EQ(small.Feed(B({0x90, 0x10})), kProtocolError);
    EXPECT_EQ(small.tooLarge.size(), 1u);
}

TEST(MqttEngine, ConnAckAndServerDisconnect) {
    TestEngine e;
    // A refused connection is a valid packet: Feed returns 0, the code and the session flag are
    // stored and the call is reported, but the engine does not count as connected.
    ASSERT_EQ(e.Feed(B({0x20, 2, 1, 5})), 0);
    EXPECT_FALSE(e.MqttIsConnected());
    EXPECT_EQ(e.ConnAckReturnCode(), 5);
    EXPECT_TRUE(e.SessionPresent());
    EXPECT_EQ(e.connAckCalls, 1);
    ASSERT_EQ(e.Feed(B({0x20, 2, 0, 0})), 0);
    EXPECT_TRUE(e.MqttIsConnected());
    ASSERT_EQ(e.Feed(B({0xE0, 0})), 0);
    EXPECT_FALSE(e.MqttIsConnected());
    EXPECT_EQ(e.ServerDisconnectInfo().reasonCode, 0);
    EXPECT_EQ(e.disconnectCalls, 1);
    // A too short CONNACK is ignored.
    ASSERT_EQ(e.Feed(B({0x20, 1, 0})), 0);
    EXPECT_EQ(e.connAckCalls, 2);
}

TEST(MqttEngine, Mqtt5ConnAckPropertiesAreStored) {
    TestEngine e;
    e.SetV5(true);
    // 42 bytes, so one byte holds the property length. The remaining length adds 3 to them: flags,
    // return code and that length byte.
    const Bytes props =
        B({0x11, 0, 0,    0, 60, 0x12, 0, 2, 'i', 'd',  0x13, 0, 15, 0x21, 0,    10, 0x22, 0, 5, 0x24, 1,
           0x25, 0, 0x26, 0, 1,  'k',  0, 1, 'v', 0x27, 0,    1, 0,  0,    0x28, 0,  0x1F, 0, 2, 'o',  'k'});
    ASSERT_EQ(e.Feed(Cat({B({0x20, static_cast<int>(props.size() + 3), 0, 0, static_cast<int>(props.size())}), props})),
              0);
    EXPECT_TRUE(e.MqttIsConnected());
    const MqttServerConnAck s = e.ServerConnAck();
    EXPECT_EQ(s.sessionExpiryInterval, 60u);
    EXPECT_EQ(s.assignedClientIdentifier, "id");
    EXPECT_EQ(s.serverKeepAliveReceived, 1);
    EXPECT_EQ(e.KeepAlive(), 15);  // the server's keep alive replaces the own
    EXPECT_EQ(s.receiveMaximum, 10);
    EXPECT_EQ(s.topicAliasMaximum, 5);
    EXPECT_EQ(s.maximumQos, 1);
    EXPECT_EQ(s.retainAvailable, 0);
    EXPECT_EQ(s.maximumPacketSize, 65536u);
    EXPECT_EQ(s.wildcardSubscriptionAvailable, 0);
    EXPECT_EQ(s.reasonString, "ok");
    ASSERT_EQ(s.userProperties.size(), 1u);

    // Properties whose length disagrees with the packet are not stored; the
    // next CONNACK starts from the defaults.
    ASSERT_EQ(e.Feed(B({0x20, 6, 0, 0, 5, 0x22, 0, 5})), 0);
    EXPECT_EQ(e.ServerConnAck().topicAliasMaximum, 0);
    EXPECT_TRUE(e.MqttIsConnected());
}

TEST(MqttEngine, Mqtt5ServerDisconnectProperties) {
    TestEngine e;
    e.SetV5(true);
    // Set beforehand so that the last check proves the DISCONNECT ended the connection.
    e.SetConnected(true);
    const Bytes props = B({0x1F, 0, 3, 'b', 'y', 'e', 0x1C, 0, 1, 's', 0x11, 0, 0, 0, 9});
    // The 2 added to the property size are the reason code 0x8B and the property length byte.
    ASSERT_EQ(e.Feed(Cat({B({0xE0, static_cast<int>(props.size() + 2), 0x8B, static_cast<int>(props.size())}), props})),
              0);
    const MqttServerDisconnectInfo d = e.ServerDisconnectInfo();
    EXPECT_EQ(d.reasonCode, 0x8B);
    EXPECT_EQ(d.reasonString, "bye");
    EXPECT_EQ(d.serverReference, "s");
    EXPECT_EQ(d.sessionExpiryInterval, 9u);
    EXPECT_FALSE(e.MqttIsConnected());
}

TEST(MqttEngine, AuthRecordsAreOfferedAndReleased) {
    TestEngine e;
    e.SetV5(true);
    // Reason 0x18 continues an authentication; the 7 property bytes are the method "m" and an
    // empty data field.
    ASSERT_EQ(e.Feed(B({0xF0, 9, 0x18, 7, 0x15, 0, 1, 'm', 0x16, 0, 0})), 0);
    EXPECT_EQ(e.authCalls, 1);
    // A reason code without the property length after it is refused.
    EXPECT_EQ(e.Feed(B({0xF0, 1, 0x18})), kProtocolError);
}

TEST(MqttEngine, ControlPacketsClearTheUnansweredPings) {
    TestEngine e;
    // One answer sets the count from 3 to 0, rather than taking one off.
    e.SetPings(3);
    ASSERT_EQ(e.Feed(B({0xD0, 0})), 0);
    EXPECT_EQ(e.UnansweredPings(), 0u);
}

}  // namespace
}  // namespace QvIot
