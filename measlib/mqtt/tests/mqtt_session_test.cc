// MQTT 5 sessions as a strict broker sees the client: the DISCONNECT the
// caller asks for, the server's DISCONNECT, the server's Receive Maximum and
// Maximum Packet Size, and what happens to messages and subscriptions when
// the broker kept or did not keep the session. One table of cases over a
// scripted broker that records every packet the client sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "measlib/mqtt/mqtt_codec.h"
#include "measlib/mqtt/mqtt_ext_client.h"
#include "measlib/mqtt/qv_mqtt.h"
#include "measlib/testing/test_broker.h"
#include "scripted_broker.h"

namespace QvIot {
namespace {

using Testing::ScriptedBroker;
using Testing::WaitFor;
using Bytes = ScriptedBroker::Bytes;

// The literal is above the largest positive int, so the cast yields the negative int with the same
// 32 bits. The client's calls return int, and without the cast the comparison would mix signed and
// unsigned values.
constexpr int kPacketTooLargeResult = static_cast<int>(0x98110705u);
constexpr int kQueueFullResult = static_cast<int>(0x98110716u);

// What the callbacks of one handle saw.
struct SessionEvents {
    // Guards all vectors and counters below. The callbacks append under it while the test body
    // polls and reads, so a case that looks at several fields holds it for all of them.
    std::mutex lock;
    std::vector<int> connects;
    // Filled in the same callback as disconnectReasons, so index i of both describes the same
    // event.
    std::vector<int> disconnects;
    std::vector<std::string> disconnectReasons;  // reason string of each disconnect callback
    // In the order of completion, which need not be the order of the publish calls. A reason of
    // 0x80 or above is a failure.
    std::vector<std::pair<int, int>> published;  // message id, reason
    int subscribed = 0;
    // Grows together with subscribeIds: entry i holds the codes for the call whose id is
    // subscribeIds[i].
    std::vector<std::vector<int>> granted;  // of each subscribe answer
    std::vector<int> subscribeIds;          // message id of each subscribe answer
    std::vector<int> unsubscribeIds;        // message id of each unsubscribe answer
    std::vector<std::string> messages;      // payloads delivered

    // Takes the lock itself, and std::mutex is not recursive: calling it while holding the lock
    // would deadlock. That is why the cases finish their WaitFor conditions first and create their
    // own lock_guard afterwards. The vector must belong to this same object, or the lock protects
    // nothing.
    template <class T>
    std::size_t Count(const std::vector<T>& v) {
        std::lock_guard<std::mutex> g(lock);
        return v.size();
    }
};

// The user pointer is the one given to QvMqtt_new, so the cast is valid only for handles created
// by SessionClient.
SessionEvents& EventsOf(void* user) { return *static_cast<SessionEvents*>(user); }

// One MQTT 5 client handle on the scripted broker, its loop running.
class SessionClient {
  public:
    // Prepares the handle but does not connect, so a case can still set a will or queue a message
    // before Connect. The protocol version is set before any connection exists, and the callbacks
    // are registered here so that the first CONNACK is already recorded. EXPECT is used because
    // gtest's ASSERT macros return from the function, which a constructor does not allow.
    SessionClient(std::uint16_t port, bool cleanStart, int version = 5) : port_(port), version_(version) {
        h = QvMqtt_new("session-client", cleanStart, &events);
        EXPECT_EQ(QvMqtt_lib_init(h), 0);
        EXPECT_EQ(QvMqtt_int_option(h, 1, version), 0);
        // The callbacks capture nothing, so they convert to plain function pointers; what they
        // record goes through the user pointer. Failed attempts are recorded too, so the length of
        // connects counts attempts reported, not sessions opened.
        QvMqtt_connect_v5_callback_set(h, [](QvMqttHandle, void* u, int rc, int, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).connects.push_back(rc);
        });
        QvMqtt_disconnect_v5_callback_set(h, [](QvMqttHandle, void* u, int rc, const MqttProperty* props) {
            char* text = nullptr;
            // Leaves text null if the server gave no reason string; an empty string is then
            // stored, which keeps both disconnect vectors the same length.
            property_read_string_any(props, &text);
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).disconnects.push_back(rc);
            EventsOf(u).disconnectReasons.push_back(text != nullptr ? text : "");
            // The string was allocated with strdup and has been copied into the vector by now;
            // freeing a null pointer does nothing.
            std::free(text);
        });
        QvMqtt_publish_v5_callback_set(h, [](QvMqttHandle, void* u, int mid, int reason, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).published.emplace_back(mid, reason);
        });
        QvMqtt_subscribe_v5_callback_set(
            h, [](QvMqttHandle, void* u, int mid, int count, const int* granted, const MqttProperty*) {
                std::lock_guard<std::mutex> g(EventsOf(u).lock);
                ++EventsOf(u).subscribed;
                EventsOf(u).subscribeIds.push_back(mid);
                // Copies the codes into a vector of its own, one inner vector per answer, so a
                // call with three filters shows up as one entry of three codes.
                EventsOf(u).granted.emplace_back(granted, granted + count);
            });
        QvMqtt_unsubscribe_v5_callback_set(h, [](QvMqttHandle, void* u, int mid, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).unsubscribeIds.push_back(mid);
        });
        QvMqtt_message_v5_callback_set(h, [](QvMqttHandle, void* u, const MqttMessage* m, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            // Built from pointer and length, because an MQTT payload carries no terminating zero.
            EventsOf(u).messages.emplace_back(static_cast<const char*>(m->payload),
                                              static_cast<std::size_t>(m->payloadLength));
        });
    }
    // The handle is torn down in the destructor's body, before the members are destroyed, so a
    // callback that runs during these calls still finds a live events object.
    ~SessionClient() {
        QvMqtt_disconnect(h);
        QvMqtt_loop_stop(h, false);
        QvMqtt_lib_cleanup(h);
        QvMqtt_destroy(h);
    }
    // Connects with the given CONNECT properties and waits for the CONNACK.
    bool Connect(MqttProperty* props = nullptr, int keepAlive = 60) {
        // The properties reach the wire only with MQTT 5; for version 4 the argument is ignored,
        // as CONNECT has no properties there.
        const int rc = version_ >= 5 ? QvMqtt_connect_v5(h, "127.0.0.1", port_, keepAlive, nullptr, props)
                                     : QvMqtt_connect(h, "127.0.0.1", port_, keepAlive);
        // The loop is started only after the connect call succeeded; if either fails, no callback
        // is waited for.
        if (rc != 0 || QvMqtt_loop(h) != 0)
            return false;
        // Satisfied by any connect callback, including one that reports a failure: true means "an
        // answer was reported", not "accepted". The case of the broker that does not answer
        // CONNECT depends on this. On a second call the count is already 1, so it would not wait
        // for a new connection.
        return WaitFor([&] { return events.Count(events.connects) >= 1; });
    }
    // Returns the result of the call, not the message id. The topic s/t has three characters,
    // which KeptSessionLosesNothing relies on when it reads the identifier at a fixed offset.
    int Publish(int qos, std::size_t size = 8) {
        const std::string payload(size, 'p');
        int mid = 0;
        return QvMqtt_publish(h, &mid, "s/t", static_cast<int>(payload.size()), payload.data(), qos, false, true);
    }
    // QoS 1 to a topic through a topic alias.
    int PublishAliased(const char* topic) {
        MqttProperty* props = nullptr;
        // Each call uses alias 1, so a second call with the same topic can be sent with the alias
        // alone and an empty topic name.
        EXPECT_EQ(property_add_int16(&props, MqttProp::kTopicAlias, 1), 0);
        int mid = 0;
        const int rc = QvMqtt_publish_v5(h, &mid, topic, 1, "a", 1, false, true, props);
        // The list belongs to this function and is freed whether the publish call succeeded or
        // not.
        property_free_all(&props);
        return rc;
    }

    SessionEvents events;
    QvMqttHandle h = nullptr;

  private:
    // The reason string of a property list, whatever its position.
    static void property_read_string_any(const MqttProperty* props, char** text) {
        // Walks the list and copies the first reason string found; the caller frees it. If there
        // is none, *text keeps the value the caller gave it, so it must be initialised.
        for (const MqttProperty* p = props; p != nullptr; p = p->next)
            if (p->identifier == MqttProp::kReasonString) {
                *text = strdup(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(p->value)));
                return;
            }
    }
    std::uint16_t port_;
    int version_;
};

// The upper four bits of the first byte are the packet type, 3 for PUBLISH, and 0x08 is the DUP
// flag. So 0x3A (QoS 1 sent again) gives true, 0x32 (QoS 1, first time) and 0x62 (PUBREL) give
// false. The packet must hold at least one byte.
bool IsDupPublish(const Bytes& p) { return (p[0] >> 4) == 3 && (p[0] & 0x08) != 0; }

// One row of the table. The rows are filled by position, so a new field in the middle would shift
// the values of every row; version stands last so that MQTT 5 rows can leave it out.
struct SessionCase {
    const char* name;
    ScriptedBroker::Settings broker;
    bool cleanStart;
    // An ASSERT that fails in here returns from this function only, so the remaining cases still
    // run.
    std::function<void(ScriptedBroker&, SessionClient&)> run;
    int version = 5;
};

// A QoS 2 PUBLISH from the broker to topic s/q.
Bytes BrokerPublish2(bool v5, std::uint16_t id, const std::string& payload, bool dup) {
    // 0x34 is type 3 with QoS 2 in bits 1 and 2; 0x3C adds the DUP bit 0x08. The second byte is a
    // placeholder for the remaining length, then follow the topic length 0, 3 and the topic.
    Bytes p{static_cast<std::uint8_t>(dup ? 0x3C : 0x34),
            0,
            0,
            3,
            's',
            '/',
            'q',
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
    // MQTT 5 has a property length between identifier and payload; 0 says there are none. In 3.1.1
    // this byte would be read as the first byte of the payload.
    if (v5)
        p.push_back(0);
    p.insert(p.end(), payload.begin(), payload.end());
    // Filled in last, when the size is known. For "m1" in MQTT 5 the packet has 12 bytes and this
    // becomes 10; in 3.1.1 it becomes 9. One byte of length reaches up to 127, so the payload must
    // stay short: 119 bytes at most in MQTT 5.
    p[1] = static_cast<std::uint8_t>(p.size() - 2);
    return p;
}

// A QoS 2 message arrives, the client answers PUBREC, the connection drops
// before PUBREL; on the kept session the broker sends it again (DUP): it is
// answered with PUBREC and not delivered again. After PUBREL the identifier
// is free for a new message.
void QosTwoNotDeliveredTwice(ScriptedBroker& broker, SessionClient& c, bool v5) {
    ASSERT_TRUE(c.Connect());
    broker.Send(BrokerPublish2(v5, 7, "m1", false));
    // The first argument of OfType is the connection, counted from 0, the second the packet type:
    // here the PUBREC (5) on the first connection. The drop must come after it, so that the client
    // has taken in identifier 7 before the connection ends.
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 5).size() == 1; }));
    broker.Drop();
    ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
    broker.Send(BrokerPublish2(v5, 7, "m1", true));
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 5).size() == 1; }));
    // PUBREL for identifier 7: type 6 with the flag bits 0010 that the protocol prescribes, then
    // two bytes of identifier.
    broker.Send({0x62, 2, 0, 7});
    // The PUBCOMP ends the exchange. Sending "m2" earlier would reuse an identifier that is still
    // taken.
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 7).size() == 1; }));
    broker.Send(BrokerPublish2(v5, 7, "m2", false));
    ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.messages) >= 2; }));
    // The wait above is satisfied by two messages; the pause gives an unwanted third delivery time
    // to arrive before the list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> g(c.events.lock);
    EXPECT_EQ(c.events.messages, (std::vector<std::string>{"m1", "m2"}));
}

// Two QoS 1 messages stay unacknowledged for longer than a second: they are
// not sent again on the same connection.
void NoResendOnTheSameConnection(ScriptedBroker& broker, SessionClient& c) {
    ASSERT_TRUE(c.Connect());
    // Two messages fit in the Receive Maximum of 2 that the MQTT 5 variant meets, so both are on
    // the wire and neither is waiting in the client.
    ASSERT_EQ(c.Publish(1), 0);
    ASSERT_EQ(c.Publish(1), 0);
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 3).size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Taken after the pause and before Release, so it covers the whole time without an answer.
    const auto publishes = broker.OfType(0, 3);
    EXPECT_EQ(publishes.size(), 2u);
    for (const Bytes& p : publishes)
        EXPECT_FALSE(IsDupPublish(p));
    broker.Release();
    // Both messages complete once the answers are let through, which shows that they were still in
    // flight and had not been given up.
    ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) == 2; }));
}

// After a clean start (MQTT 5) or with CleanSession 1 (3.1.1) the old
// session is gone: its messages in flight are reported lost, nothing of it
// is sent again.
void OldSessionReportedLost(ScriptedBroker& broker, SessionClient& c, bool v5) {
    ASSERT_TRUE(c.Connect());
    ASSERT_EQ(c.Publish(2), 0);  // PUBREC comes, PUBCOMP does not
    ASSERT_EQ(c.Publish(1), 0);  // no PUBACK
    ASSERT_EQ(c.Publish(1), 0);  // MQTT 5: held back by the Receive Maximum
    // How many messages reach the first connection and are lost with it. In MQTT 5 the third waits
    // in the client; 3.1.1 has no Receive Maximum, so all three go out.
    const std::size_t sent = v5 ? 2 : 3;
    // Waiting for the PUBREL (6) puts the QoS 2 message in the second half of its exchange, so a
    // wrongly resumed session would show as a PUBREL on the second connection.
    ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 6).empty() && broker.OfType(0, 3).size() >= sent; }));
    broker.Drop();
    ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= sent; }));
    // In 3.1.1 nothing is left to send after the losses, so a fourth message gives the new session
    // something to complete. It must wait for the second connect, or it could be lost with the old
    // session. In MQTT 5 the held back message plays this part.
    if (!v5) {
        ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
        ASSERT_EQ(c.Publish(1), 0);
    }
    // The answer to the new message must be pending at the broker before Release, otherwise there
    // would be nothing to release.
    ASSERT_TRUE(WaitFor([&] { return broker.Waiting() > 0; }));
    broker.Release();
    ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= sent + 1; }));
    std::lock_guard<std::mutex> g(c.events.lock);
    // Losses come first and the new session's message last: in MQTT 5 entries 0 and 1 fail and
    // entry 2 succeeds, in 3.1.1 entries 0 to 2 fail and entry 3 succeeds.
    for (std::size_t i = 0; i < sent; ++i)
        EXPECT_GE(c.events.published[i].second, 0x80) << i;
    EXPECT_EQ(c.events.published[sent].second, 0);
    // Nothing of the old session goes out again: no PUBREL, no DUP.
    EXPECT_TRUE(broker.OfType(1, 6).empty());
    const auto publishes = broker.OfType(1, 3);
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_FALSE(IsDupPublish(publishes[0]));
}

// More QoS 1 or 2 messages than the 256 packet identifiers, unanswered when
// the connection drops: only as many go out as there are identifiers; on
// the kept session each of them goes out again first and in its order (a
// PUBLISH with DUP, or the PUBREL after a PUBREC), then the rest follow;
// every message completes once and without failure.
void KeptSessionLosesNothing(ScriptedBroker& broker, SessionClient& c, int qos) {
    // 300 messages over 256 identifiers leave 44 that can go out only after earlier ones were
    // answered.
    constexpr std::size_t kMessages = 300;
    constexpr std::size_t kIdentifiers = 256;
    ASSERT_TRUE(c.Connect());
    for (std::size_t i = 0; i < kMessages; ++i)
        ASSERT_EQ(c.Publish(qos), 0) << i;
    // With QoS 1 the PUBLISH itself stays open. With QoS 2 the broker still sends PUBREC and
    // withholds PUBCOMP, so the PUBREL is what is left open.
    const std::uint8_t open = qos == 1 ? 3 : 6;  // the packet that waits for its answer
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, open).size() >= kIdentifiers; }));
    // Time for a 257th PUBLISH to appear if the client sent more messages than it has identifiers;
    // the count after it must be exact.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(broker.OfType(0, 3).size(), kIdentifiers);
    broker.Drop();
    // No answer is released until all 256 are back on the second connection, so none of them can
    // complete before it was sent again.
    ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, open).size() >= kIdentifiers; }));
    ASSERT_TRUE(WaitFor([&] {
        // Release is part of the polled condition because once is not enough: answers free
        // identifiers, further messages go out on them, and their answers are held back in turn.
        broker.Release();
        return c.events.Count(c.events.published) >= kMessages;
    })) << c.events.Count(c.events.published);
    // In a PUBLISH the identifier follows two header bytes, two bytes of topic length and the
    // three of "s/t", so it is at 7 and 8; in a PUBREL it is at 2 and 3. The bytes 62 02 00 05
    // give 5. This holds while the remaining length fits in one byte, as it does with the 8-byte
    // payload.
    auto id = [](const Bytes& p) { return (p[p[0] >> 4 == 3 ? 7 : 2] << 8) | p[p[0] >> 4 == 3 ? 8 : 3]; };
    const std::vector<Bytes> first = broker.OfType(0, open);
    const std::vector<Bytes> again = broker.OfType(1, open);
    ASSERT_GE(again.size(), kIdentifiers);
    // Comparing position by position checks the order as well as the set of identifiers. A PUBREL
    // has no DUP flag, so that check applies to QoS 1 alone.
    for (std::size_t i = 0; i < kIdentifiers; ++i) {
        EXPECT_EQ(id(again[i]), id(first[i])) << i;
        EXPECT_TRUE(open == 6 || IsDupPublish(again[i])) << i;
    }
    const std::vector<Bytes> publishes = broker.OfType(1, 3);
    // Messages sent for the first time on the second connection. With QoS 1 they stand among 256
    // DUP packets; with QoS 2 the resent packets are PUBRELs and do not appear here.
    const std::size_t fresh = static_cast<std::size_t>(
        std::count_if(publishes.begin(), publishes.end(), [](const Bytes& p) { return !IsDupPublish(p); }));
    EXPECT_EQ(fresh, kMessages - kIdentifiers);
    std::lock_guard<std::mutex> g(c.events.lock);
    std::set<int> done;
    for (const auto& [mid, reason] : c.events.published) {
        EXPECT_EQ(reason, 0) << mid;
        done.insert(mid);
    }
    // 300 different ids, more than there are packet identifiers: the id a publish call hands out
    // is not limited to those 256, so messages can be told apart by it.
    EXPECT_EQ(done.size(), kMessages);
}

constexpr int kSubscriptionCalls = 1000;  // beyond the 256 packet identifiers

// The same function makes the filter to subscribe and the one to look for; Filter(7) is "f/7".
std::string Filter(int i) { return "f/" + std::to_string(i); }

// Each filter of a list once, and only those.
void ExpectEachOnce(const std::vector<std::string>& sent, int count) {
    // The size, the distinct count and the lookup work together: of f/0, f/1, f/1 with count 3 the
    // size is right, but only 2 are distinct and f/2 is missing.
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(count));
    std::set<std::string> distinct(sent.begin(), sent.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(distinct.count(Filter(i)), 1u) << Filter(i);
}

// One answer per call, with the call's message id (an identifier answered
// may be handed to a later call).
void ExpectOneAnswerEach(SessionClient& c, const std::multiset<int>& mids, const std::vector<int>& granted) {
    std::lock_guard<std::mutex> g(c.events.lock);
    // A multiset, because an id may rightly occur twice when it was reused; a set would hide a
    // missing second answer. The order of the answers does not matter. The function locks events
    // itself, so the caller must not hold the lock.
    EXPECT_EQ(std::multiset<int>(c.events.subscribeIds.begin(), c.events.subscribeIds.end()), mids);
    for (const auto& codes : c.events.granted)
        EXPECT_EQ(codes, granted);
}

// Rows with {} use the broker's default settings. The sessionPresent list goes by connection:
// {false, true} means that the first CONNACK reports no session and the second a kept one. Rows
// for 3.1.1 end with version 4.
const SessionCase kSessionCases[] = {
    {"disconnect with will message",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         // Set before Connect, because the will travels in the CONNECT packet.
         ASSERT_EQ(QvMqtt_will_set(c.h, "s/will", 4, "gone", 1, false), 0);
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(QvMqtt_disconnect_v5(c.h, MqttReason::kDisconnectWithWill, nullptr), 0);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 14).empty(); }));
         // Reason 0x04: the broker publishes the will.
         EXPECT_EQ(broker.OfType(0, 14)[0], (Bytes{0xE0, 2, 0x04, 0}));
         // A reason code a client may not send is refused.
         EXPECT_EQ(QvMqtt_disconnect_v5(c.h, 0x8E, nullptr), static_cast<int>(0x9811070Bu));
     }},
    {"session expiry 0 on disconnect ends a kept session",
     {},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         // The session would outlive the connection by an hour; the DISCONNECT then shortens that
         // to 0.
         MqttProperty* connectProps = nullptr;
         ASSERT_EQ(property_add_int32(&connectProps, MqttProp::kSessionExpiryInterval, 3600), 0);
         ASSERT_TRUE(c.Connect(connectProps));
         property_free_all(&connectProps);
         MqttProperty* props = nullptr;
         ASSERT_EQ(property_add_int32(&props, MqttProp::kSessionExpiryInterval, 0), 0);
         ASSERT_EQ(QvMqtt_disconnect_v5(c.h, 0, props), 0);
         property_free_all(&props);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 14).empty(); }));
         // Remaining length 7 is one byte of reason, one of property length and five of property:
         // identifier 0x11 and four bytes of value. Reason 0 has to be written out here, since the
         // properties come after it.
         EXPECT_EQ(broker.OfType(0, 14)[0], (Bytes{0xE0, 7, 0, 5, 0x11, 0, 0, 0, 0}));
     }},
    {"server disconnect: session taken over",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         broker.Disconnect(0x8E, "taken over");
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.disconnects) >= 1; }));
         // Another connection holds the session: no automatic reconnect.
         std::this_thread::sleep_for(std::chrono::milliseconds(1500));
         // Still the first connection after 1.5 s. The shutting-down case below shows the
         // opposite, a reconnect without a call.
         EXPECT_EQ(broker.Connections(), 1u);
         // The caller asks for it.
         ASSERT_EQ(QvMqtt_reconnect(c.h), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
         std::lock_guard<std::mutex> g(c.events.lock);
         EXPECT_EQ(c.events.disconnects, std::vector<int>{0x8E});  // one report, the server's reason
         EXPECT_EQ(c.events.disconnectReasons, std::vector<std::string>{"taken over"});
         EXPECT_EQ(c.events.connects, (std::vector<int>{0, 0}));
     }},
    {"server disconnect: server shutting down",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         broker.Disconnect(0x8B, "maintenance");
         // Not the client's fault: it connects again by itself.
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
         std::lock_guard<std::mutex> g(c.events.lock);
         // Exactly one entry: the end of the connection that follows the server's DISCONNECT is
         // not reported a second time.
         EXPECT_EQ(c.events.disconnects, std::vector<int>{0x8B});
         EXPECT_EQ(c.events.disconnectReasons, std::vector<std::string>{"maintenance"});
         EXPECT_EQ(c.events.connects, (std::vector<int>{0, 0}));
     }},
    {"receive maximum 2 holds the rest back",
     {.acknowledge = false},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         for (int i = 0; i < 10; ++i)
             ASSERT_EQ(c.Publish(2), 0);
         // Each round lets the withheld answers through and so makes room for the next messages.
         // The condition also accepts all ten completions, because after the last one nothing is
         // waiting any more and the wait would otherwise run into its timeout.
         while (c.events.Count(c.events.published) < 10) {
             ASSERT_TRUE(WaitFor([&] { return broker.Waiting() > 0 || c.events.Count(c.events.published) >= 10; }))
                 << c.events.Count(c.events.published) << " completions";
             // A moment for a third message to show up if it were sent.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             broker.Release();
         }
         // An upper bound taken by the broker over the whole run, so a brief excess between two
         // rounds counts too.
         EXPECT_LE(broker.MaxInFlight(), 2u);
         EXPECT_EQ(broker.OfType(0, 3).size(), 10u);
         std::lock_guard<std::mutex> g(c.events.lock);
         for (const auto& [mid, reason] : c.events.published)
             EXPECT_EQ(reason, 0) << mid;
     }},
    {"clean start: the old session's messages are reported lost",
     {.acknowledge = false},
     true,
     [](ScriptedBroker& broker, SessionClient& c) { OldSessionReportedLost(broker, c, true); }},
    {"3.1.1 clean session: the old session's messages are reported lost",
     {.acknowledge = false},
     true,
     [](ScriptedBroker& broker, SessionClient& c) { OldSessionReportedLost(broker, c, false); },
     4},
    {"qos 2 sent again before PUBREL is not delivered twice",
     {.sessionPresent = {false, true}},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { QosTwoNotDeliveredTwice(broker, c, true); }},
    {"3.1.1: qos 2 sent again before PUBREL is not delivered twice",
     {.sessionPresent = {false, true}},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { QosTwoNotDeliveredTwice(broker, c, false); },
     4},
    {"session present: a PUBREL sent again and answered 'identifier not found' completes its message",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         // The broker had sent PUBCOMP before the drop: on the new connection
         // it no longer knows the identifier, which in recovery is no error.
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(c.Publish(2), 0);
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 6).size() == 1; }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 6).size() == 1; }));
         const Bytes release = broker.OfType(1, 6)[0];
         // A PUBCOMP with the identifier copied from the PUBREL and reason 0x92. Remaining length
         // 3 has no property length, which MQTT 5 lets the sender leave out.
         broker.Send({0x70, 3, release[2], release[3], 0x92});
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) == 1; }));
         EXPECT_EQ(c.events.published[0].second, 0);
     }},
    {"a new session forgets the qos 2 identifiers of the old one",
     {.sessionPresent = {false, false}},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         broker.Send(BrokerPublish2(true, 7, "m1", false));
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 5).size() == 1; }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
         // The same identifier 7, with no PUBREL in between. If the client still held it from the
         // old session, it would take "m2" for a repeat and not deliver it.
         broker.Send(BrokerPublish2(true, 7, "m2", false));
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.messages) >= 2; }));
         std::lock_guard<std::mutex> g(c.events.lock);
         EXPECT_EQ(c.events.messages, (std::vector<std::string>{"m1", "m2"}));
     }},
    {"session present: QoS 1 beyond the identifiers, none lost",
     {.receiveMaximum = 1000, .sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { KeptSessionLosesNothing(broker, c, 1); }},
    {"3.1.1 session present: QoS 1 beyond the identifiers, none lost",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { KeptSessionLosesNothing(broker, c, 1); },
     4},
    {"session present: QoS 2 beyond the identifiers, none lost",
     {.receiveMaximum = 1000, .sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { KeptSessionLosesNothing(broker, c, 2); }},
    {"3.1.1 session present: QoS 2 beyond the identifiers, none lost",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) { KeptSessionLosesNothing(broker, c, 2); },
     4},
    {"unacknowledged messages are not sent again on the same connection",
     {.acknowledge = false},
     true,
     NoResendOnTheSameConnection},
    {"3.1.1: unacknowledged messages are not sent again on the same connection",
     {.acknowledge = false},
     true,
     NoResendOnTheSameConnection,
     4},
    {"aliased messages in flight go out again with their topic names",
     {.sessionPresent = {false, true}, .acknowledge = false, .topicAliasMaximum = 4},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(c.PublishAliased("s/a"), 0);  // sets alias 1
         ASSERT_EQ(c.PublishAliased("s/a"), 0);  // uses it: empty topic name
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 3).size() == 2; }));
         // Bytes 2 and 3 of a PUBLISH are the topic length, so a low byte of 0 means an empty name
         // for such short topics.
         ASSERT_EQ(broker.OfType(0, 3)[1][3], 0);  // the second went without its name
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 3).size() == 2; }));
         // An alias is valid for one network connection. On the second one the broker knows none,
         // so a packet resent with an empty name could not be resolved; both must carry "s/a" at
         // bytes 4 to 6.
         for (const Bytes& p : broker.OfType(1, 3)) {
             EXPECT_TRUE(IsDupPublish(p));
             EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 7), "s/a");
         }
         broker.Release();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) == 2; }));
         EXPECT_EQ(broker.Violations(), 0u);
         EXPECT_EQ(broker.Connections(), 2u);
         std::lock_guard<std::mutex> g(c.events.lock);
         for (const auto& [mid, reason] : c.events.published)
             EXPECT_EQ(reason, 0) << mid;
     }},
    {"server disconnect: protocol error, the client connects again",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         broker.Disconnect(0x82, "protocol error");
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }, 5000));
         std::lock_guard<std::mutex> g(c.events.lock);
         EXPECT_EQ(c.events.disconnects, std::vector<int>{0x82});
     }},
    {"subscriptions beyond the identifier pool: each filter once, each call one answer",
     {.sessionPresent = {false, false}},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         std::multiset<int> mids;
         for (int i = 0; i < kSubscriptionCalls; ++i) {
             int mid = 0;
             ASSERT_EQ(QvMqtt_subscribe(c.h, &mid, Filter(i).c_str(), 1), 0);
             mids.insert(mid);
         }
         // mids counts repeated ids as well, so this waits for all 1000 answers and not just for
         // the distinct ids.
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.subscribeIds) >= mids.size(); }));
         // Leaves time for a filter sent twice or a surplus answer to show up, which the waits for
         // "at least" would let pass.
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ExpectEachOnce(broker.Filters(0), kSubscriptionCalls);
         ExpectOneAnswerEach(c, mids, {1});
         for (const Bytes& p : broker.OfType(0, 8))
             EXPECT_LE(p.size(), 256u);
         // The broker did not keep the session: every filter once more, in
         // full packets, and no call is answered twice.
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return broker.Filters(1).size() >= kSubscriptionCalls; }));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ExpectEachOnce(broker.Filters(1), kSubscriptionCalls);
         // At most 50 packets for 1000 filters. "f/999" takes 8 bytes with its length and options,
         // so a packet of 256 bytes holds about 31 and some 33 packets are enough; one packet per
         // filter would fail.
         EXPECT_LE(broker.OfType(1, 8).size(), static_cast<std::size_t>(kSubscriptionCalls / 20));
         // The same expectation as before the drop: the broker's answers to the restored
         // subscriptions must not reach the caller.
         ExpectOneAnswerEach(c, mids, {1});
         // Unsubscribing: each filter once, each call one answer.
         for (int i = 0; i < kSubscriptionCalls; ++i)
             ASSERT_EQ(QvMqtt_unsubscribe(c.h, nullptr, Filter(i).c_str()), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.unsubscribeIds) >= kSubscriptionCalls; }));
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         // Packet type 10 is UNSUBSCRIBE; without the second argument Filters is used for the
         // SUBSCRIBE packets.
         ExpectEachOnce(broker.Filters(1, 10), kSubscriptionCalls);
         EXPECT_EQ(c.events.Count(c.events.unsubscribeIds), static_cast<std::size_t>(kSubscriptionCalls));
         EXPECT_EQ(broker.Violations(), 0u);
     }},
    {"kept session: subscriptions without an answer go out again once",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         constexpr int kCalls = 300;
         ASSERT_TRUE(c.Connect());
         std::multiset<int> mids;
         for (int i = 0; i < kCalls; ++i) {
             int mid = 0;
             ASSERT_EQ(QvMqtt_subscribe(c.h, &mid, Filter(i).c_str(), 1), 0);
             mids.insert(mid);
         }
         // All 300 filters arrive although no SUBACK has freed any of the 256 identifiers, so some
         // packets must carry several filters.
         ASSERT_TRUE(WaitFor([&] { return broker.Filters(0).size() >= kCalls; }));
         broker.Drop();  // no SUBACK came
         ASSERT_TRUE(WaitFor([&] { return broker.Filters(1).size() >= kCalls; }));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ExpectEachOnce(broker.Filters(1), kCalls);
         broker.Release();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.subscribeIds) >= mids.size(); }));
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         ExpectOneAnswerEach(c, mids, {1});
         // Answered: a third connection of the kept session sends nothing.
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 3; }));
         // A QoS 0 message serves as a marker: once it has arrived on the third connection, a
         // resubscription made at connect time would have arrived before it.
         ASSERT_EQ(c.Publish(0), 0);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(2, 3).empty(); }));
         EXPECT_TRUE(broker.OfType(2, 8).empty());
     }},
    {"subscribe and unsubscribe above the maximum packet size are refused",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         // 302 characters, so the filter alone is above the limit of 256 bytes.
         const std::string large = "x/" + std::string(300, 'x');
         // Queued before the server said its limit: answered as too large.
         ASSERT_EQ(QvMqtt_subscribe(c.h, nullptr, large.c_str(), 1), 1);
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.subscribeIds) >= 1; }));
         EXPECT_EQ(c.events.granted[0], std::vector<int>{MqttReason::kPacketTooLarge});
         // Once known, the calls refuse it.
         EXPECT_EQ(QvMqtt_subscribe(c.h, nullptr, large.c_str(), 1), kPacketTooLargeResult);
         EXPECT_EQ(QvMqtt_unsubscribe(c.h, nullptr, large.c_str()), kPacketTooLargeResult);
         // Filters that fit one by one go out in as many packets as needed,
         // answered once.
         const std::string a = "a/" + std::string(100, 'a');
         const std::string b = "b/" + std::string(100, 'b');
         const std::string d = "d/" + std::string(100, 'd');
         char* const three[] = {const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()),
                                const_cast<char*>(d.c_str())};
         // In a SUBSCRIBE each filter takes 105 bytes: two of length, 102 of text, one of options.
         // Two make 210 and fit under 256 with the header, three make 315 and do not, hence the
         // two packets expected below.
         ASSERT_EQ(QvMqtt_subscribe_multiple(c.h, nullptr, 3, three, 1, 0, nullptr), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.subscribeIds) >= 2; }));
         ASSERT_EQ(QvMqtt_unsubscribe_multiple(c.h, nullptr, 3, three, nullptr), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.unsubscribeIds) >= 1; }));
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         // The filters keep the order of the call across the packets, and the large one is not
         // among them.
         EXPECT_EQ(broker.Filters(0), (std::vector<std::string>{a, b, d}));
         EXPECT_EQ(broker.Filters(0, 10), (std::vector<std::string>{a, b, d}));
         EXPECT_EQ(broker.OfType(0, 8).size(), 2u);
         for (std::uint8_t type : {8, 10})
             for (const Bytes& p : broker.OfType(0, type))
                 EXPECT_LE(p.size(), 256u);
         // The refused early call and the call with three filters. The calls refused at once by
         // their return value add no callback.
         EXPECT_EQ(c.events.Count(c.events.subscribeIds), 2u);
         // The codes of both SUBACKs are joined into one answer, one code per filter of the call.
         EXPECT_EQ(c.events.granted[1], (std::vector<int>{1, 1, 1}));
         EXPECT_EQ(c.events.Count(c.events.unsubscribeIds), 1u);
         EXPECT_EQ(broker.Violations(), 0u);
     }},
    {"keep-alive 2 s: a silent broker is seen within 3 s",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect(nullptr, 2));
         broker.FallSilent();
         const auto start = std::chrono::steady_clock::now();
         // The timeout is far above the expected time, so a late detection fails at the measured
         // limit below and shows how late it was.
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.disconnects) >= 1; }, 30000));
         const auto seen = std::chrono::steady_clock::now() - start;
         EXPECT_LE(seen, std::chrono::milliseconds(3500));  // detection at 3 s, then the callback
         // Pings went out while the broker still answered nothing.
         EXPECT_GE(broker.OfType(0, 12).size(), 1u);
     }},
    {"a broker that never answers CONNECT: no CONNACK is reported, after 5 s",
     {.answerConnect = false},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         const auto start = std::chrono::steady_clock::now();
         // Returns true here because the failed attempt is reported through the connect callback;
         // its duration is the time until that report.
         ASSERT_TRUE(c.Connect());
         const auto seen = std::chrono::steady_clock::now() - start;
         EXPECT_GE(seen, std::chrono::milliseconds(4900));
         EXPECT_LE(seen, std::chrono::milliseconds(6500));
         EXPECT_EQ(broker.OfType(0, 1).size(), 1u);
         {
             // The lock lives in a block of its own, so that it is not held during the wait that
             // follows, when callbacks may need it.
             std::lock_guard<std::mutex> g(c.events.lock);
             EXPECT_STREQ(QvMqtt_result_text(c.events.connects[0]), "no CONNACK from the broker.");
         }
         // Then it tries again, as after a lost connection.
         EXPECT_TRUE(WaitFor([&] { return broker.Connections() >= 2; }, 3000));
     }},
    {"3.1.1: a publish that finds the send queue full is answered at once",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         broker.StopReading();
         const std::string payload(2048, 'q');
         int full = 0;
         auto longest = std::chrono::steady_clock::duration::zero();
         // Ends after three refusals; the high bound of 200000 messages of 2 KB is there so that
         // the loop also ends if the queue does not fill.
         for (int i = 0; i < 200000 && full < 3; ++i) {
             const auto start = std::chrono::steady_clock::now();
             const int rc =
                 QvMqtt_publish(c.h, nullptr, "s/t", static_cast<int>(payload.size()), payload.data(), 0, false, true);
             // The longest single call, accepted or refused, so a call that blocks until there is
             // room would show up here.
             longest = std::max(longest, std::chrono::steady_clock::now() - start);
             if (rc == kQueueFullResult)
                 ++full;
             else
                 ASSERT_EQ(rc, 0) << i;
         }
         EXPECT_EQ(full, 3);
         EXPECT_LT(longest, std::chrono::milliseconds(200));
         broker.Drop();
     },
     4},
    {"session present: the exchanges go on",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(c.Publish(1), 0);
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 3).size() == 1; }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 3).size() == 1; }));
         // The DUP flag tells the broker that this may be a repeat; a packet without it would look
         // like a new message.
         EXPECT_TRUE(IsDupPublish(broker.OfType(1, 3)[0]));
         broker.Release();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) == 1; }));
         EXPECT_EQ(c.events.published[0].second, 0);
     }},
    {"maximum packet size 256",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         // Queued before the server said its limit: dropped, its completion
         // says why.
         ASSERT_EQ(c.Publish(1, 300), 0);
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= 1; }));
         EXPECT_EQ(c.events.published[0].second, MqttReason::kPacketTooLarge);
         // Once known, the publish call refuses it.
         EXPECT_EQ(c.Publish(1, 300), kPacketTooLargeResult);
         EXPECT_EQ(c.Publish(0, 300), kPacketTooLargeResult);
         // 200 bytes of payload make a packet of 211 with header, topic, identifier and property
         // length, which is below the limit.
         ASSERT_EQ(c.Publish(1, 200), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= 2; }));
         for (const Bytes& p : broker.OfType(0, 3))
             EXPECT_LE(p.size(), 256u);
         // Just the message of 200 bytes: neither the dropped one nor the two refused ones reached
         // the broker.
         EXPECT_EQ(broker.OfType(0, 3).size(), 1u);
     }},
    {"session present: subscriptions are not sent again",
     {.sessionPresent = {false, true}},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(QvMqtt_subscribe(c.h, nullptr, "s/#", 1), 0);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 8).empty(); }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.connects) >= 2; }));
         ASSERT_EQ(c.Publish(1), 0);  // anything sent after the CONNACK comes after a resubscription
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(1, 3).empty(); }));
         EXPECT_TRUE(broker.OfType(1, 8).empty());
     }},
    {"no session: subscriptions are restored",
     {.sessionPresent = {false, false}},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(QvMqtt_subscribe(c.h, nullptr, "s/#", 1), 0);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 8).empty(); }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(1, 8).empty(); }));
         // The same filter and options (behind the fixed header and the identifier).
         const Bytes first = broker.OfType(0, 8)[0];
         const Bytes again = broker.OfType(1, 8)[0];
         // Two header bytes and two identifier bytes are skipped, because the identifier of the
         // new packet may differ while the rest must be the same.
         EXPECT_EQ(Bytes(again.begin() + 4, again.end()), Bytes(first.begin() + 4, first.end()));
     }},
};

// Each case gets a broker and a client of its own, so no session state passes from one to the
// next. The broker comes first because the client needs its port; destruction runs the other way,
// so the broker still exists while the client disconnects.
TEST(MqttSession, StrictBrokerCases) {
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker(c.broker);
        SessionClient client(broker.Port(), c.cleanStart, c.version);
        c.run(broker, client);
    }
}

}  // namespace
}  // namespace QvIot
