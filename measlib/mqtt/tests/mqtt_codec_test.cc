// Wire format: remaining-length integers, property blocks, topic filters and
// the packets the client sends, against the examples of the MQTT 3.1.1 and
// MQTT 5 standards.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/mqtt/mqtt_codec.h"
#include "test_engine.h"

namespace QvIot {
namespace {

using Testing::B;
using Testing::Bytes;
using Testing::Cat;
using Testing::S;

// Each case goes through encoding, both size functions and decoding, so the two directions cannot
// drift apart. The table takes the smallest and the largest value of each encoded length, because
// the size changes there: 127 still fits one byte, 128 needs two.
TEST(MqttCodec, VariableByteIntegersFollowTheStandardTable) {
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    };
    // Seven bits go into each byte, lowest group first, and the top bit says that another byte
    // follows. 128 has a low group of 0, giving 0x80, then a 1 worth 128, giving 0x01. 268435455
    // fills all 28 bits of the four bytes allowed.
    const Case cases[] = {
        {0, B({0x00})},
        {127, B({0x7F})},
        {128, B({0x80, 0x01})},
        {16383, B({0xFF, 0x7F})},
        {16384, B({0x80, 0x80, 0x01})},
        {2097151, B({0xFF, 0xFF, 0x7F})},
        {2097152, B({0x80, 0x80, 0x80, 0x01})},
        {268435455, B({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint8_t out[4] = {};
        ASSERT_EQ(MqttEncodeVarInt(c.value, out), c.bytes.size());
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
        EXPECT_EQ(MqttVarIntSize(c.value), c.bytes.size());
        EXPECT_EQ(MqttFixedHeaderSize(c.value), c.bytes.size() + 1);
        std::uint32_t value = 0;
        std::uint32_t size = 0;
        ASSERT_TRUE(MqttDecodeVarInt(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), &value, &size));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(size, c.bytes.size());
        // The header readers take no length, so the packet must hold every byte they may look at.
        // The four zeros leave room for the longest integer, and they also show that reading stops
        // at the first byte without the top bit.
        const Bytes packet = Cat({B({0x30}), c.bytes, B({0, 0, 0, 0})});
        EXPECT_EQ(MqttDecodeRemainingLength(packet.data()), c.value);
        EXPECT_EQ(MqttFixedHeaderSizeOf(packet.data()), c.bytes.size() + 1);
    }
    // Both bytes announce a successor, so the integer has no end within the two bytes given and
    // decoding has to fail.
    const Bytes incomplete = B({0x80, 0x80});
    std::uint32_t value = 0;
    EXPECT_FALSE(MqttDecodeVarInt(incomplete.data(), 2, &value));
    // The fifth byte would end the chain, but an integer may take at most four bytes, so this
    // fails although all the input is there.
    const Bytes five = B({0x80, 0x80, 0x80, 0x80, 0x01});
    EXPECT_FALSE(MqttDecodeVarInt(five.data(), 5, &value));
}

// The second argument is the number of bytes received so far. The result is the header size as far
// as those bytes tell: with 0x30 0x80 at hand a third byte is certain, so it is 3. A result above
// the count means that more bytes are needed before the remaining length can be decoded.
TEST(MqttCodec, FixedHeaderSizeOfPartialPackets) {
    const Bytes p = B({0x30, 0x80, 0x80, 0x80, 0x01});
    EXPECT_EQ(MqttFixedHeaderSizePartial(p.data(), 1), 2u);
    EXPECT_EQ(MqttFixedHeaderSizePartial(p.data(), 2), 3u);
    EXPECT_EQ(MqttFixedHeaderSizePartial(p.data(), 3), 4u);
    EXPECT_EQ(MqttFixedHeaderSizePartial(p.data(), 4), 5u);
    // 0x05 has its top bit clear, so the header is complete and the result equals the number of
    // bytes given.
    const Bytes short1 = B({0x30, 0x05});
    EXPECT_EQ(MqttFixedHeaderSizePartial(short1.data(), 2), 2u);
}

// The block is passed without its length prefix. Each identifier decides how its value is laid
// out, and the check is that the value ends inside the block.
TEST(MqttCodec, PropertyBlockValidation) {
    struct Case {
        const char* name;
        Bytes block;
        bool valid;
    };
    // The cut cases lie one step past the limit: the string 0x00 0x03 'a' 'b' announces three
    // bytes and has two. In the last case 0x04 is unknown, so the length of its value is unknown
    // too and the walk ends there with true. That result covers only the properties before it.
    const Case cases[] = {
        {"empty", B({}), true},
        {"byte", B({0x01, 0x01}), true},
        {"byte cut", B({0x01}), false},
        {"two-byte cut", B({0x23, 0x00}), false},
        {"four-byte", B({0x02, 0, 0, 0, 5}), true},
        {"four-byte cut", B({0x02, 0, 0, 5}), false},
        {"varint complete", B({0x0B, 0x80, 0x01}), true},
        {"varint incomplete", B({0x0B, 0x80, 0x80}), false},
        {"string fits", B({0x03, 0x00, 0x02, 'a', 'b'}), true},
        {"string one byte past", B({0x03, 0x00, 0x03, 'a', 'b'}), false},
        {"pair fits", B({0x26, 0x00, 0x01, 'n', 0x00, 0x01, 'v'}), true},
        {"pair value past", B({0x26, 0x00, 0x01, 'n', 0x00, 0x02, 'v'}), false},
        {"pair name past", B({0x26, 0x00, 0x05, 'n'}), false},
        {"unknown identifier stops the walk", B({0x01, 0x00, 0x04, 0x03, 0xFF, 0xFF}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValidatePropertyBlock(c.block.data(), static_cast<std::uint32_t>(c.block.size())), c.valid);
    }
}

TEST(MqttCodec, TopicFilterMatching) {
    constexpr std::int32_t kMatch = 0;
    // The top bit of both codes is set, so they are negative as int32. A filter that does not
    // match and an argument that cannot be used give different codes, and neither is zero.
    constexpr std::int32_t kNo = static_cast<std::int32_t>(0x9811070Eu);
    constexpr std::int32_t kBad = static_cast<std::int32_t>(0x9811070Bu);
    struct Case {
        const char* filter;
        const char* topic;
        std::int32_t result;
    };
    // Levels are compared one by one, and a leading slash makes an empty first level. "/a"
    // therefore has two levels: "+/+" matches it and "+" does not. A wildcard in the topic counts
    // as no match, while an empty or null argument gives kBad.
    const Case cases[] = {
        {"a/b", "a/b", kMatch},
        {"a/+", "a/b", kMatch},
        {"a/+", "a/", kMatch},  // '+' takes an empty level
        {"a/+", "a", kNo},      // but not a missing one
        {"a/+", "a/b/c", kNo},
        {"a/#", "a/b/c", kMatch},
        {"a/#", "a", kMatch},  // '#' includes the parent level
        {"a/b/#", "a", kNo},
        {"#", "a/b", kMatch},
        {"+/+", "/a", kMatch},
        {"+", "/a", kNo},
        {"a/+/c", "a/x/c", kMatch},
        {"a/b", "a/b/c", kNo},
        {"a/b", "a", kNo},
        {"a/b+", "a/b", kNo},  // a wildcard inside a level never matches
        {"a/b+", "a/bc", kNo},
        {"a/#/c", "a/b/c", kNo},
        {"a/b", "a/+", kNo},  // wildcards in a topic
        {"a/#", "a/#", kNo},
        // Topics starting with '$' match no filter starting with a wildcard.
        {"#", "$SYS/broker/uptime", kNo},
        {"+/broker/uptime", "$SYS/broker/uptime", kNo},
        {"+", "$SYS", kNo},
        {"$SYS/#", "$SYS/broker/uptime", kMatch},
        {"$SYS/+/uptime", "$SYS/broker/uptime", kMatch},
        {"a/#", "a/$b", kMatch},  // only the first level counts
        {"+/x", "b$/x", kMatch},
        {"", "a", kBad},
        {"a", "", kBad},
        {nullptr, "a", kBad},
        {"a", nullptr, kBad},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the trace text puts a word in
        // its place. TopicMatches still gets the null itself.
        SCOPED_TRACE(std::string(c.filter ? c.filter : "(null)") + " ~ " + (c.topic ? c.topic : "(null)"));
        EXPECT_EQ(TopicMatches(c.filter, c.topic), c.result);
    }
}

// The builders work in two passes: with a null output they only measure, and with a buffer they
// write. Both passes must see the same fields, or the buffer has the wrong size; the check on the
// second result catches a difference.
Bytes Build(const ConnectPacketFields& f) {
    Bytes out(BuildConnectPacket(f, nullptr));
    EXPECT_EQ(BuildConnectPacket(f, out.data()), out.size());
    return out;
}

TEST(MqttCodec, ConnectOfMqtt311MatchesTheStandardExample) {
    // Variable header of the standard's example: flags 0xCE (user name,
    // password, will QoS 1, will flag, clean session), keep alive 10.
    ConnectPacketFields f;
    // cleanSession is not set here, so its bit in the flags, 0x02, comes from the default of the
    // field.
    f.protocolLevel = 4;
    f.keepAlive = 10;
    f.clientId = "cid";
    f.willTopic = "w";
    f.willPayload = "bye";
    f.willQos = 1;
    f.userName = "u";
    f.password = "p";
    // The remaining length of 29 is 10 bytes of variable header plus five strings with two length
    // bytes each: 5 + 3 + 5 + 3 + 3. The payload order is fixed by the standard: client
    // identifier, will topic, will message, user name, password.
    const Bytes expected = Cat({B({0x10, 29, 0x00, 0x04}), S("MQTT"), B({0x04, 0xCE, 0x00, 0x0A}), B({0, 3}), S("cid"),
                                B({0, 1}), S("w"), B({0, 3}), S("bye"), B({0, 1}), S("u"), B({0, 1}), S("p")});
    EXPECT_EQ(Build(f), expected);
}

TEST(MqttCodec, ConnectOfMqtt5MatchesTheStandardExample) {
    // Properties of the standard's example: length 5, session expiry 10.
    ConnectPacketFields f;
    f.protocolLevel = 5;
    f.keepAlive = 10;
    f.clientId = "cid";
    f.sessionExpiryInterval = 10;
    // The 21 bytes are 10 of variable header, 1 of property length, 5 of session expiry
    // (identifier and four-byte value) and 5 of client identifier. The properties stand before the
    // payload.
    const Bytes expected = Cat({B({0x10, 21, 0x00, 0x04}), S("MQTT"), B({0x05, 0x02, 0x00, 0x0A}),
                                B({0x05, 0x11, 0x00, 0x00, 0x00, 0x0A}), B({0, 3}), S("cid")});
    EXPECT_EQ(Build(f), expected);
}

TEST(MqttCodec, ConnectPropertyOrderAndPasswordRules) {
    MqttStringPairs user = {{"k", "v"}};
    ConnectPacketFields f;
    f.protocolLevel = 5;
    f.cleanSession = false;
    f.receiveMaximum = 20;
    f.maximumPacketSize = 1024;
    f.topicAliasMaximum = 3;
    f.requestResponseInformation = 1;
    f.requestProblemInformation = 1;  // written with the value 0
    f.userProperties = &user;
    f.authenticationMethod = "m";
    f.password = "secret";  // MQTT 5: a password without user name
    // The standard leaves the order of different properties open, but the comparison is byte by
    // byte, so a new order in the builder breaks this test. Fields left unset, such as the session
    // expiry, do not appear.
    const Bytes props = Cat({B({0x21, 0, 20, 0x27, 0, 0, 4, 0, 0x22, 0, 3, 0x19, 1, 0x17, 0}),
                             B({0x26, 0, 1, 'k', 0, 1, 'v'}), B({0x15, 0, 1, 'm'})});
    // Flags 0x40 are the password bit alone, as cleanSession is false. The empty client identifier
    // still takes its two length bytes. Writing a size as one byte works only below 128; here
    // there are 26 bytes of properties in a body of 47.
    const Bytes body = Cat({B({0x00, 0x04}), S("MQTT"), B({0x05, 0x40, 0x00, 0x00}),
                            B({static_cast<int>(props.size())}), props, B({0, 0}), B({0, 6}), S("secret")});
    EXPECT_EQ(Build(f), Cat({B({0x10, static_cast<int>(body.size())}), body}));

    // MQTT 3.1.1 sends no password without a user name.
    f.protocolLevel = 4;
    // Byte 9 holds the connect flags: 2 bytes of fixed header, 6 of protocol name and 1 of level
    // come before it. The total leaves only an empty client identifier after the variable header,
    // so the properties are gone as well.
    const Bytes v4 = Build(f);
    EXPECT_EQ(v4[9], 0x00);
    EXPECT_EQ(v4.size(), 2u + 10u + 2u);
}

TEST(MqttCodec, ConnectWillPropertiesOfMqtt5) {
    MqttStringPairs willUser = {{"a", "b"}};
    ConnectPacketFields f;
    f.protocolLevel = 5;
    f.clientId = "c";
    f.topicPrefix = "p/";
    f.willTopic = "w";
    f.willPayload = "x";
    f.willRetain = true;
    f.willDelayInterval = 7;
    f.willPayloadFormatIndicator = 1;
    f.willMessageExpiryInterval = 9;
    f.willContentType = "t";
    f.willResponseTopic = "r";
    f.willCorrelationData = "c";
    f.willUserProperties = &willUser;
    const Bytes will = Cat({B({0x18, 0, 0, 0,   7,    0x01, 1, 0x02, 0,    0, 0, 9,   0x03, 0, 1,  't',
                               0x08, 0, 1, 'r', 0x09, 0,    1, 'c',  0x26, 0, 1, 'a', 0,    1, 'b'})});
    // Flags 0x26 are will retain 0x20, will flag 0x04 and clean session 0x02. The last zero of the
    // header is the length of the empty connect properties. The will has its own block between
    // client identifier and will topic. The prefix goes on the will topic but not on the response
    // topic.
    const Bytes body = Cat({B({0x00, 0x04}), S("MQTT"), B({0x05, 0x26, 0x00, 0x00, 0x00}), B({0, 1}), S("c"),
                            B({static_cast<int>(will.size())}), will, B({0, 3}), S("p/w"), B({0, 1}), S("x")});
    EXPECT_EQ(Build(f), Cat({B({0x10, static_cast<int>(body.size())}), body}));
}

TEST(MqttCodec, PublishLayouts) {
    // The standard's example: topic a/b, packet identifier 10 (filled in by
    // the send path; the codec writes the placeholder).
    const std::uint8_t payload[] = {1, 2};
    PublishPacketFields f;
    f.topic = "a/b";
    f.qos = 1;
    f.payload = payload;
    f.payloadLength = 2;
    Bytes out(BuildPublishPacket(f, nullptr));
    BuildPublishPacket(f, out.data());
    // 0x32 is PUBLISH with QoS 1 in bits 1 and 2. The remaining length of 9 is 5 for the topic, 2
    // for the identifier and 2 for the payload.
    EXPECT_EQ(out, B({0x32, 9, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x00, 1, 2}));
    std::uint8_t* id = PacketIdOf(out.data(), static_cast<std::uint32_t>(out.size()));
    ASSERT_NE(id, nullptr);
    // The identifier has no fixed place in a PUBLISH, as it follows the topic: 2 header bytes, 2
    // length bytes and 3 of topic give offset 7.
    EXPECT_EQ(id - out.data(), 7);

    // MQTT 5 with every property, in the order the client writes them.
    const MqttTextPair pairs[] = {{"k", "v"}};
    PublishProperties props;
    props.payloadFormatIndicator = 1;
    props.messageExpiryInterval = 5;
    props.userProperties = pairs;
    props.userPropertyCount = 1;
    props.contentType = "ct";
    const std::uint8_t corr[] = {'z'};
    ResponseProperties response{"rt", corr, 1};
    // Starting from fresh fields drops QoS and payload of the first packet. Without QoS no
    // identifier is written, so the properties follow the topic directly.
    f = PublishPacketFields();
    f.topicPrefix = "pre/";
    f.topic = "t";
    f.retain = true;
    f.v5 = true;
    f.topicAlias = 2;
    f.properties = &props;
    f.response = &response;
    out.assign(BuildPublishPacket(f, nullptr), 0);
    BuildPublishPacket(f, out.data());
    // The response topic "rt" is written without the prefix, unlike the topic itself, which
    // becomes "pre/t".
    const Bytes propBytes = B({0x01, 1, 0x02, 0,    0, 0, 5,   0x23, 0, 2,   0x08, 0, 2, 'r', 't', 0x09,
                               0,    1, 'z',  0x26, 0, 1, 'k', 0,    1, 'v', 0x03, 0, 2, 'c', 't'});
    const Bytes body = Cat({B({0, 5}), S("pre/t"), B({static_cast<int>(propBytes.size())}), propBytes});
    EXPECT_EQ(out, Cat({B({0x31, static_cast<int>(body.size())}), body}));

    // A raw topic leaves out the prefix and the response topic.
    f.rawTopic = true;
    out.assign(BuildPublishPacket(f, nullptr), 0);
    BuildPublishPacket(f, out.data());
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 5), B({0, 1, 't'}));
    // The five bytes taken off are the response topic property: identifier, two length bytes and
    // "rt". The correlation data stays.
    EXPECT_EQ(out.size(), 2u + 3u + 1u + propBytes.size() - 5u);
}

// A string has a two-byte length, so 65535 bytes is the limit. No real packet is shorter than two
// bytes, which leaves 0 free to mean failure, and the measuring pass already reports it.
TEST(MqttCodec, PacketsThatCannotBeEncodedMeasureZero) {
    const std::string longTopic(65536, 'x');
    PublishPacketFields f;
    f.topic = longTopic;
    EXPECT_EQ(BuildPublishPacket(f, nullptr), 0u);
    // Prefix and topic are each short enough, but together they make 65530 + 6 = 65536 bytes, one
    // too many. The limit has to be checked on the sum.
    f.topicPrefix = std::string_view(longTopic).substr(0, 65530);
    f.topic = "abcdef";
    EXPECT_EQ(BuildPublishPacket(f, nullptr), 0u);
    f = PublishPacketFields();
    f.topic = "t";
    f.qos = 3;
    EXPECT_EQ(BuildPublishPacket(f, nullptr), 0u);
    ConnectPacketFields c;
    c.clientId = longTopic;
    EXPECT_EQ(BuildConnectPacket(c, nullptr), 0u);
}

TEST(MqttCodec, SubscribeAndUnsubscribeLayouts) {
    // The standard's example payloads: a/b with QoS 1; a/b and c/d.
    const char filters[] = "a/b\0c/d";
    // The filters lie one after another, each ended by a zero byte, and the last one by the
    // terminator of the literal. The builder relies on the count to know where to stop: here only
    // "a/b" is written.
    Bytes out(BuildSubscribePacket("", filters, 1, 1, nullptr, false, nullptr));
    BuildSubscribePacket("", filters, 1, 1, nullptr, false, out.data());
    EXPECT_EQ(out, B({0x82, 8, 0, 0, 0, 3, 'a', '/', 'b', 0x01}));

    out.assign(BuildUnsubscribePacket("", filters, 2, nullptr, false, nullptr), 0);
    BuildUnsubscribePacket("", filters, 2, nullptr, false, out.data());
    EXPECT_EQ(out, B({0xA2, 12, 0, 0, 0, 3, 'a', '/', 'b', 0, 3, 'c', '/', 'd'}));

    // MQTT 5: subscription identifier, user property and the option bits.
    const MqttTextPair pairs[] = {{"k", "v"}};
    SubscribeProperties props;
    props.subscriptionIdentifier = 200;
    props.userProperties = pairs;
    props.userPropertyCount = 1;
    props.noLocal = 1;
    props.retainAsPublished = 1;
    props.retainHandling = 2;
    out.assign(BuildSubscribePacket("p/", filters, 2, 2, &props, true, nullptr), 0);
    BuildSubscribePacket("p/", filters, 2, 2, &props, true, out.data());
    // The subscription identifier 200 is a variable byte integer: 200 - 128 = 72 with the top bit
    // set is 0xC8, followed by 0x01.
    const Bytes propBytes = B({0x0B, 0xC8, 0x01, 0x26, 0, 1, 'k', 0, 1, 'v'});
    // The options byte 0x2E is retain handling 2 in bits 4 and 5 (0x20), retain as published 0x08,
    // no local 0x04 and QoS 2. One set of options serves both filters, and each filter gets the
    // prefix.
    const Bytes body = Cat({B({0, 0, static_cast<int>(propBytes.size())}), propBytes, B({0, 5}), S("p/a/b"), B({0x2E}),
                            B({0, 5}), S("p/c/d"), B({0x2E})});
    EXPECT_EQ(out, Cat({B({0x82, static_cast<int>(body.size())}), body}));
}

// Each filter with its own options byte, and the same filters without them.
TEST(MqttCodec, SubscribeWithOptionsPerFilter) {
    const std::string_view filters[] = {"a/b", "c/d"};
    // The two arrays run in parallel: options[i] belongs to filters[i], so both need at least as
    // many entries as the count passed.
    const std::uint8_t options[] = {0x01, 0x22};
    Bytes out(BuildSubscribePacketEach("", filters, options, 2, nullptr, false, nullptr));
    BuildSubscribePacketEach("", filters, options, 2, nullptr, false, out.data());
    EXPECT_EQ(out, B({0x82, 14, 0, 0, 0, 3, 'a', '/', 'b', 0x01, 0, 3, 'c', '/', 'd', 0x22}));
    out.assign(BuildUnsubscribePacketEach("p/", filters, 1, nullptr, true, nullptr), 0);
    BuildUnsubscribePacketEach("p/", filters, 1, nullptr, true, out.data());
    // With the MQTT 5 flag set, null properties still write a property length of 0 after the
    // identifier; a receiver would otherwise take the filter length for it.
    EXPECT_EQ(out, B({0xA2, 10, 0, 0, 0, 0, 5, 'p', '/', 'a', '/', 'b'}));
}

// A PUBLISH that named a topic alias, written again with its topic name:
// the alias property goes, the identifier, the other properties and the
// payload stay.
TEST(MqttCodec, PublishRewrittenWithItsTopicName) {
    // The packet keeps its length of 14 by chance: the topic adds three bytes and the alias
    // property takes three away. The property length falls from 8 to 5. The first byte 0x3A, with
    // DUP and QoS 1, is carried over.
    const Bytes aliased = B({0x3A, 14, 0, 0, 0x12, 0x34, 8, 0x23, 0, 1, 0x02, 0, 0, 0, 9, 'x'});
    const Bytes named = B({0x3A, 14, 0, 3, 's', '/', 'a', 0x12, 0x34, 5, 0x02, 0, 0, 0, 9, 'x'});
    Bytes out(
        RewritePublishWithTopic(aliased.data(), static_cast<std::uint32_t>(aliased.size()), "s/a", true, nullptr));
    ASSERT_EQ(out.size(), named.size());
    RewritePublishWithTopic(aliased.data(), static_cast<std::uint32_t>(aliased.size()), "s/a", true, out.data());
    EXPECT_EQ(out, named);
    // A packet that cannot be read measures 0.
    const Bytes cut = B({0x3A, 14, 0, 0, 0x12});
    // The header promises 14 bytes and three follow, so the packet ends in the middle of the
    // identifier.
    EXPECT_EQ(RewritePublishWithTopic(cut.data(), static_cast<std::uint32_t>(cut.size()), "s/a", true, nullptr), 0u);
}

TEST(MqttCodec, DisconnectLayouts) {
    MqttDisconnectParameters params;
    params.reasonString = "bye";
    params.sessionExpiryInterval = 1;
    params.serverReference = "s";
    params.userProperties = {{"a", "b"}};
    Bytes out(BuildDisconnectPacket(false, &params, 0x81, nullptr));
    BuildDisconnectPacket(false, &params, 0x81, out.data());
    EXPECT_EQ(out, B({0xE0, 0x00}));  // MQTT 3.1.1, whatever is given
    out.assign(BuildDisconnectPacket(true, nullptr, 0, nullptr), 0);
    BuildDisconnectPacket(true, nullptr, 0, out.data());
    // Reason 0 without properties is what the standard assumes when nothing follows the header, so
    // the short form is enough.
    EXPECT_EQ(out, B({0xE0, 0x00}));
    out.assign(BuildDisconnectPacket(true, nullptr, 0x81, nullptr), 0);
    BuildDisconnectPacket(true, nullptr, 0x81, out.data());
    EXPECT_EQ(out, B({0xE0, 0x02, 0x81, 0x00}));
    out.assign(BuildDisconnectPacket(true, &params, 0, nullptr), 0);
    BuildDisconnectPacket(true, &params, 0, out.data());
    const Bytes props = B({0x11, 0, 0, 0, 1, 0x1F, 0, 3, 'b', 'y', 'e', 0x26, 0, 1, 'a', 0, 1, 'b', 0x1C, 0, 1, 's'});
    // Reason 0 must be written here, because the properties come after it. The remaining length is
    // the 22 bytes of properties plus the reason and the property length, 24 in all.
    EXPECT_EQ(out, Cat({B({0xE0, static_cast<int>(props.size() + 2), 0x00, static_cast<int>(props.size())}), props}));
}

TEST(MqttCodec, AcknowledgementsCopyTheIdentifier) {
    const std::uint8_t id[2] = {0x12, 0x34};
    std::uint8_t out[4];
    const std::pair<std::uint8_t, Bytes> cases[] = {
        {0x40, B({0x40, 2, 0x12, 0x34})},
        {0x50, B({0x50, 2, 0x12, 0x34})},
        {0x62, B({0x62, 2, 0x12, 0x34})},
        {0x70, B({0x70, 2, 0x12, 0x34})},
    };
    for (const auto& [first, expected] : cases) {
        // The identifier is copied in wire order, without a byte swap. The builder has to fill all
        // four bytes, as out is not initialised and is used again for each case.
        BuildAckPacket(first, id, out);
        EXPECT_EQ(Bytes(out, out + 4), expected);
        // The result points into the packet itself, so an identifier can be written in place
        // through it.
        EXPECT_EQ(PacketIdOf(out, 4), out + 2);
    }
    std::uint8_t ping[2] = {0xC0, 0x00};
    EXPECT_EQ(PacketIdOf(ping, 2), nullptr);
    // A remaining length of 1 cannot hold a two-byte identifier, so the result is null although
    // the type normally carries one.
    std::uint8_t shortAck[3] = {0x40, 0x01, 0x00};
    EXPECT_EQ(PacketIdOf(shortAck, 3), nullptr);
}

// Each reader starts at the identifier and moves the cursor past the value, so the calls must
// follow the order of the block. The readers get no end of the block; ValidatePropertyBlock is the
// function that checks values against it.
TEST(MqttCodec, PropertyReaders) {
    const Bytes block = B({0x0B, 0xC8, 0x01, 0x02, 0,   0,   1,    0, 0x23, 0x12, 0x34, 0x01, 0x07, 0x25,
                           0x02, 0x03, 0,    2,    'c', 't', 0x26, 0, 1,    'k',  0,    2,    'v',  'v'});
    const std::uint8_t* c = block.data();
    EXPECT_EQ(ReadPropertyVarInt(c), 200u);
    EXPECT_EQ(ReadProperty32(c), 256u);
    EXPECT_EQ(ReadProperty16(c), 0x1234u);
    EXPECT_EQ(ReadPropertyByte(c), 7u);
    // The value byte is 2, not 1, and still reads as true.
    EXPECT_TRUE(ReadPropertyBool(c));
    std::string text;
    ReadPropertyString(c, text);
    EXPECT_EQ(text, "ct");
    MqttStringPairs pairs;
    ReadPropertyStringPairAppend(c, pairs);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "k");
    EXPECT_EQ(pairs[0].second, "vv");
    // The cursor must stop exactly at the end. A reader that moved too far or not far enough would
    // show up here, even for the last property.
    EXPECT_EQ(c, block.data() + block.size());
}

}  // namespace
}  // namespace QvIot
