// End to end through the C-style facade against a mosquitto broker of the
// test's own: MQTT 3.1.1 and 5 messages at every QoS, MQTT 5 properties both
// ways, the will, keep-alive, TLS with verification of the broker, client
// certificates and pre-shared keys. Skipped when mosquitto is not installed.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "measlib/mqtt/mqtt_codec.h"
#include "measlib/mqtt/mqtt_ext_client.h"
#include "measlib/testing/test_broker.h"

namespace QvIot {
namespace {

using Testing::TestBroker;
using Testing::WaitFor;

// Runs real client handles against one broker that the whole suite shares, and checks what comes
// back through the callbacks. Each Probe owns a handle and an Events record whose address is the
// handle's user pointer; the callbacks turn that pointer back into Events and append under its
// lock. The MQTT 3.1.1 and MQTT 5 callbacks end in the same vectors, so a test can wait on them in
// one way for both versions. A test sets will and TLS options first, then calls Connect, then
// subscribes and publishes, and uses WaitFor on the vector sizes because the answers arrive
// asynchronously.
struct Received {
    std::string topic;
    std::string payload;
    int qos = 0;
    std::vector<std::pair<int, std::string>> textProps;  // identifier, text
    std::vector<std::pair<std::string, std::string>> userProps;
    std::vector<std::uint32_t> subscriptionIds;
    // Stays 0 when the message carried no expiry property.
    std::uint32_t expiry = 0;
    bool payloadFormat = false;
};

// Everything a handle's callbacks report.
struct Events {
    // Guards the vectors and the ping count; the callbacks take it for each write. It is not
    // recursive, so Size and Pings must not be called with it held.
    std::mutex lock;
    // Grows with each connect callback, so a reconnection adds a second entry behind the first.
    std::vector<int> connects;
    // Filled by the MQTT 5 callback alone; it stays empty for a 3.1.1 handle.
    std::vector<int> connectFlags;
    std::vector<int> disconnects;
    // Message ids in the order in which the publish callbacks came.
    std::vector<int> published;
    // One entry per callback: the message id and the granted code of each filter in that request.
    std::vector<std::pair<int, std::vector<int>>> subscribed;
    std::vector<int> unsubscribed;
    std::vector<Received> messages;
    std::vector<std::uint16_t> connAckTopicAliasMaximum;
    int pings = 0;

    // The vector must be a member of this same object, because the lock taken here is this
    // object's own.
    template <class T>
    std::size_t Size(const std::vector<T>& v) {
        std::lock_guard<std::mutex> g(lock);
        return v.size();
    }
    int Pings() {
        std::lock_guard<std::mutex> g(lock);
        return pings;
    }
};

// The user pointer must be the Events address that Probe passes to QvMqtt_new; any other type
// would make this cast invalid.
Events& Of(void* user) { return *static_cast<Events*>(user); }

// Walks the linked property list and sorts the known properties into the record. A null list is
// valid and adds nothing, which is how OnMessage uses it.
void Collect(const MqttProperty* props, Received& r) {
    for (const MqttProperty* p = props; p != nullptr; p = p->next) {
        // The value field holds a number for numeric properties and an address for text ones. The
        // cast is made for each property, but text is only read in the cases that carry text or
        // binary data.
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(p->value));
        switch (p->identifier) {
            // Name and text are both read as zero-terminated strings here, unlike the length-based
            // copy further down.
            case MqttProp::kUserProperty: r.userProps.emplace_back(p->name, text); break;
            case MqttProp::kSubscriptionIdentifier:
                r.subscriptionIds.push_back(static_cast<std::uint32_t>(p->value));
                break;
            case MqttProp::kMessageExpiryInterval: r.expiry = static_cast<std::uint32_t>(p->value); break;
            case MqttProp::kPayloadFormatIndicator: r.payloadFormat = p->value == 1; break;
            case MqttProp::kContentType:
            case MqttProp::kResponseTopic:
            case MqttProp::kCorrelationData:
                // The explicit length keeps zero bytes inside correlation data: the three bytes c,
                // 0, d stay three bytes, where a plain C string would end after the first.
                r.textProps.emplace_back(p->identifier, std::string(text, static_cast<std::size_t>(p->length)));
                break;
            default: break;
        }
    }
}

void OnConnect(QvMqttHandle, void* u, int rc) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).connects.push_back(rc);
}
void OnConnectV5(QvMqttHandle, void* u, int rc, int flags, const MqttProperty* props) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).connects.push_back(rc);
    Of(u).connectFlags.push_back(flags);
    // Starts at 0, which is also the meaning MQTT 5 gives to a CONNACK without this property. One
    // entry is pushed per callback, so the index matches the one in connects.
    std::uint16_t aliasMax = 0;
    property_read_int16(props, MqttProp::kTopicAliasMaximum, &aliasMax, false);
    Of(u).connAckTopicAliasMaximum.push_back(aliasMax);
}
void OnDisconnect(QvMqttHandle, void* u, int rc) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).disconnects.push_back(rc);
}
// Drops the properties and shares the 3.1.1 recording; the lock is taken there, so it must not be
// taken here as well.
void OnDisconnectV5(QvMqttHandle h, void* u, int rc, const MqttProperty*) { OnDisconnect(h, u, rc); }
void OnPublish(QvMqttHandle, void* u, int mid) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).published.push_back(mid);
}
void OnPublishV5(QvMqttHandle h, void* u, int mid, int, const MqttProperty*) { OnPublish(h, u, mid); }
void OnSubscribe(QvMqttHandle, void* u, int mid, int count, const int* granted) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    // Copies the codes out of the callback's array, so the record does not depend on how long that
    // array lives.
    Of(u).subscribed.emplace_back(mid, std::vector<int>(granted, granted + count));
}
void OnSubscribeV5(QvMqttHandle h, void* u, int mid, int count, const int* granted, const MqttProperty*) {
    OnSubscribe(h, u, mid, count, granted);
}
void OnUnsubscribe(QvMqttHandle, void* u, int mid) {
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).unsubscribed.push_back(mid);
}
void OnUnsubscribeV5(QvMqttHandle h, void* u, int mid, const MqttProperty*) { OnUnsubscribe(h, u, mid); }
void OnMessageV5(QvMqttHandle, void* u, const MqttMessage* m, const MqttProperty* props) {
    // The record is built before the lock is taken, which keeps the locked part down to one move
    // into the vector.
    Received r;
    r.topic = m->topic;
    // Copied by length, so the payload may hold zero bytes and needs no terminator.
    r.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadLength));
    r.qos = m->qos;
    Collect(props, r);
    std::lock_guard<std::mutex> g(Of(u).lock);
    Of(u).messages.push_back(std::move(r));
}
void OnMessage(QvMqttHandle h, void* u, const MqttMessage* m) { OnMessageV5(h, u, m, nullptr); }
void OnState(QvMqttHandle, void* u, bool state) {
    // Only a true state counts as an answered ping; a false one is ignored.
    if (state) {
        std::lock_guard<std::mutex> g(Of(u).lock);
        ++Of(u).pings;
    }
}

// One client handle with all callbacks installed.
class Probe {
  public:
    // The handle keeps this object's address, so a Probe must stay where it was built. The
    // destructor destroys the handle first, and the members go after that.
    Events events;
    QvMqttHandle h = nullptr;

    Probe(const char* id, bool v5) {
        h = QvMqtt_new(id, true, &events);
        EXPECT_EQ(QvMqtt_lib_init(h), 0);
        // One of the two callback sets is installed, never both, so an event is not recorded
        // twice.
        if (v5) {
            QvMqtt_connect_v5_callback_set(h, &OnConnectV5);
            QvMqtt_disconnect_v5_callback_set(h, &OnDisconnectV5);
            QvMqtt_message_v5_callback_set(h, &OnMessageV5);
            QvMqtt_publish_v5_callback_set(h, &OnPublishV5);
            QvMqtt_subscribe_v5_callback_set(h, &OnSubscribeV5);
            QvMqtt_unsubscribe_v5_callback_set(h, &OnUnsubscribeV5);
        } else {
            QvMqtt_connect_callback_set(h, &OnConnect);
            QvMqtt_disconnect_callback_set(h, &OnDisconnect);
            QvMqtt_message_callback_set(h, &OnMessage);
            QvMqtt_publish_callback_set(h, &OnPublish);
            QvMqtt_subscribe_callback_set(h, &OnSubscribe);
            QvMqtt_unsubscribe_callback_set(h, &OnUnsubscribe);
        }
        QvMqtt_state_callback_set(h, &OnState);
        // 5 selects MQTT 5 and 4 selects MQTT 3.1.1. This has to be settled before Connect,
        // because the CONNECT packet carries the protocol level.
        EXPECT_EQ(QvMqtt_int_option(h, 1, v5 ? 5 : 4), 0);
    }
    // Also runs when a failed ASSERT leaves a test early. The loop is stopped before the handle is
    // destroyed, as callbacks still write to events until then. Some tests have already made part
    // of these calls themselves, so they can be repeated here.
    ~Probe() {
        QvMqtt_disconnect(h);
        QvMqtt_loop_stop(h, false);
        QvMqtt_lib_cleanup(h);
        QvMqtt_destroy(h);
    }
    // Starts connecting; the first connect callback reports the outcome.
    int Connect(std::uint16_t port, int keepAlive = 30, MqttProperty* props = nullptr, const char* host = "localhost") {
        // Results come from three places: a non-zero code from the connect call itself, -1 when
        // the loop does not start, -2 when no connect callback comes in time, and otherwise the
        // code of the first callback.
        const int rc = QvMqtt_connect_with_props(h, host, port, keepAlive, props);
        if (rc != 0)
            return rc;
        if (QvMqtt_loop(h) != 0)
            return -1;
        if (!WaitFor([&] { return events.Size(events.connects) > 0; }))
            return -2;
        std::lock_guard<std::mutex> g(events.lock);
        // The front entry is the first outcome, even if reconnection attempts have added more
        // since. For the same reason Connect is meant to be called once per Probe: a second call
        // would find the old entry.
        return events.connects.front();
    }
    bool Subscribe(const char* filter, int qos, MqttProperty* props = nullptr) {
        // The count is taken before the request goes out, so the answer to an earlier subscription
        // cannot end the wait. True means that an answer came, not that the filter was granted; a
        // test that cares looks at the codes in subscribed.
        const std::size_t before = events.Size(events.subscribed);
        if (QvMqtt_subscribe_v5(h, nullptr, filter, qos, 0, props) != 0)
            return false;
        return WaitFor([&] { return events.Size(events.subscribed) > before; });
    }
};

class MqttBroker : public ::testing::Test {
  protected:
    // Runs once before the first test. If the broker cannot start, the null pointer and the stored
    // reason make SetUp skip the tests one by one instead of failing them.
    static void SetUpTestSuite() {
        broker_ = new TestBroker;
        if (!broker_->Start(&skipReason_)) {
            delete broker_;
            broker_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the bodies can use broker_
        // without a null check.
        if (broker_ == nullptr)
            GTEST_SKIP() << "End-to-end MQTT tests skipped: " << skipReason_;
    }
    // Shared by all tests of the suite; null when the broker did not start. Topics and client ids
    // therefore differ between tests, so that one test's traffic does not reach another's
    // subscriber.
    static TestBroker* broker_;
    static std::string skipReason_;
};

TestBroker* MqttBroker::broker_ = nullptr;
std::string MqttBroker::skipReason_;

TEST_F(MqttBroker, Mqtt311MessagesAtEveryQos) {
    Probe sub("qv-sub-311", false);
    Probe pub("qv-pub-311", false);
    ASSERT_EQ(sub.Connect(broker_->plainPort), 0);
    ASSERT_EQ(pub.Connect(broker_->plainPort), 0);
    ASSERT_TRUE(sub.Subscribe("qv/311/#", 2));
    EXPECT_EQ(sub.events.subscribed[0].second, std::vector<int>{2});
    // Holds the ids of the QoS 1 and 2 messages only, as QoS 0 has no acknowledgement to compare
    // with.
    std::vector<int> mids;
    for (int qos = 0; qos <= 2; ++qos) {
        int mid = 0;
        const std::string payload = "payload-" + std::to_string(qos);
        ASSERT_EQ(QvMqtt_publish(pub.h, &mid, ("qv/311/q" + std::to_string(qos)).c_str(),
                                 static_cast<int>(payload.size()), payload.data(), qos, false, true),
                  0);
        if (qos > 0)
            mids.push_back(mid);
    }
    // The checks below use the QoS as index, so they also require the messages to arrive in the
    // order they were published.
    ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.messages) == 3; }));
    for (int qos = 0; qos <= 2; ++qos) {
        EXPECT_EQ(sub.events.messages[static_cast<std::size_t>(qos)].topic, "qv/311/q" + std::to_string(qos));
        EXPECT_EQ(sub.events.messages[static_cast<std::size_t>(qos)].payload, "payload-" + std::to_string(qos));
        EXPECT_EQ(sub.events.messages[static_cast<std::size_t>(qos)].qos, qos);
    }
    // QoS 1 and 2 are acknowledged with the caller's message ids.
    ASSERT_TRUE(WaitFor([&] { return pub.events.Size(pub.events.published) == 2; }));
    // Vector equality covers the order too: the QoS 1 id has to be reported before the QoS 2 id.
    EXPECT_EQ(pub.events.published, mids);
    // An identifier goes back to the pool when its exchange ends, so an empty pool shows that
    // nothing is left open.
    EXPECT_TRUE(WaitFor([&] { return pub.h->IdPool().IsEmpty(); }));

    // A large message crosses many socket reads.
    const std::string large(300000, 'L');
    // Topic length, topic, identifier and payload add up to 2 + 12 + 2 + 300000 = 300016 bytes,
    // which needs three length bytes in the packet header.
    ASSERT_EQ(
        QvMqtt_publish(pub.h, nullptr, "qv/311/large", static_cast<int>(large.size()), large.data(), 1, false, true),
        0);
    ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.messages) == 4; }));
    EXPECT_EQ(sub.events.messages[3].payload, large);

    ASSERT_EQ(QvMqtt_unsubscribe(sub.h, nullptr, "qv/311/#"), 0);
    ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.unsubscribed) == 1; }));
    ASSERT_EQ(QvMqtt_publish(pub.h, nullptr, "qv/311/after", 1, "x", 1, false, true), 0);
    // The two small messages, the large one and this one make 4. Waiting for the acknowledgement
    // shows that the broker has taken the message before the subscriber's count is checked.
    ASSERT_TRUE(WaitFor([&] { return pub.events.Size(pub.events.published) == 4; }));
    EXPECT_EQ(sub.events.Size(sub.events.messages), 4u);
}

// More subscriptions than packet identifiers, one call each: every call is
// answered once and every filter delivers.
TEST_F(MqttBroker, ManySubscriptionsAllDeliver) {
    constexpr int kFilters = 600;
    for (bool v5 : {false, true}) {
        SCOPED_TRACE(v5);
        // The two passes use separate topics and client ids, so a late message of the first pass
        // cannot be counted in the second.
        const std::string root = v5 ? "qv/many5/" : "qv/many4/";
        Probe sub(v5 ? "qv-many-sub5" : "qv-many-sub4", v5);
        Probe pub(v5 ? "qv-many-pub5" : "qv-many-pub4", v5);
        ASSERT_EQ(sub.Connect(broker_->plainPort), 0);
        ASSERT_EQ(pub.Connect(broker_->plainPort), 0);
        for (int i = 0; i < kFilters; ++i)
            ASSERT_GE(QvMqtt_subscribe(sub.h, nullptr, (root + std::to_string(i)).c_str(), 1), 0);
        // All subscriptions must be answered before publishing starts: the messages are not
        // retained, so one sent before its filter is in place would not be delivered.
        ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.subscribed) >= kFilters; }));
        for (int i = 0; i < kFilters; ++i)
            ASSERT_EQ(QvMqtt_publish(pub.h, nullptr, (root + std::to_string(i)).c_str(), 1, "m", 1, false, true), 0);
        ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.messages) >= kFilters; }));
        // The waits above end as soon as 600 is reached. This pause gives surplus callbacks time
        // to show up, so that the equality checks below can catch a double answer or delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // With the lock held, the code below asks the vectors for their size directly; Size would
        // lock the same mutex again.
        std::lock_guard<std::mutex> g(sub.events.lock);
        EXPECT_EQ(sub.events.subscribed.size(), static_cast<std::size_t>(kFilters));
        for (const auto& [mid, granted] : sub.events.subscribed)
            EXPECT_EQ(granted, std::vector<int>{1}) << mid;
        // 600 messages with 600 distinct topics mean that each filter delivered exactly once.
        // Either count alone would miss one topic arriving twice in place of another.
        std::set<std::string> topics;
        for (const Received& r : sub.events.messages)
            topics.insert(r.topic);
        EXPECT_EQ(sub.events.messages.size(), static_cast<std::size_t>(kFilters));
        EXPECT_EQ(topics.size(), static_cast<std::size_t>(kFilters));
    }
}

TEST_F(MqttBroker, Mqtt5PropertiesBothWays) {
    Probe sub("qv-sub-5", true);
    Probe pub("qv-pub-5", true);
    MqttProperty* connectProps = nullptr;
    // An expiry of 0 ends the session together with the connection, so nothing is left on the
    // broker for a later run.
    ASSERT_EQ(property_add_int32(&connectProps, MqttProp::kSessionExpiryInterval, 0), 0);
    // Allows the broker to use up to 4 topic aliases towards this subscriber, the opposite
    // direction to the alias set on the publisher below.
    ASSERT_EQ(property_add_int16(&connectProps, MqttProp::kTopicAliasMaximum, 4), 0);
    ASSERT_EQ(property_add_string_pair(&connectProps, MqttProp::kUserProperty, "site", "A"), 0);
    ASSERT_EQ(sub.Connect(broker_->plainPort, 30, connectProps), 0);
    // The list belongs to the test and is freed only after Connect has returned, with the outcome
    // already known.
    property_free_all(&connectProps);
    ASSERT_EQ(pub.Connect(broker_->plainPort), 0);
    {
        std::lock_guard<std::mutex> g(pub.events.lock);
        ASSERT_EQ(pub.events.connAckTopicAliasMaximum.size(), 1u);
        EXPECT_GT(pub.events.connAckTopicAliasMaximum[0], 0);  // the broker offers aliases
    }
    MqttProperty* subProps = nullptr;
    // The broker attaches this number to the messages the subscription matches, which is why 7 is
    // expected in each of them later.
    ASSERT_EQ(property_add_varint(&subProps, MqttProp::kSubscriptionIdentifier, 7), 0);
    ASSERT_TRUE(sub.Subscribe("qv/5/#", 1, subProps));
    property_free_all(&subProps);

    MqttProperty* props = nullptr;
    ASSERT_EQ(property_add_string(&props, MqttProp::kContentType, "text/plain"), 0);
    ASSERT_EQ(property_add_string(&props, MqttProp::kResponseTopic, "qv/5/reply"), 0);
    // The length is given as 3 because of the zero byte in the middle; the string's own end would
    // cut it to one byte.
    ASSERT_EQ(property_add_binary(&props, MqttProp::kCorrelationData, "c\0d", 3), 0);
    ASSERT_EQ(property_add_string_pair(&props, MqttProp::kUserProperty, "unit", "mV"), 0);
    ASSERT_EQ(property_add_int32(&props, MqttProp::kMessageExpiryInterval, 60), 0);
    ASSERT_EQ(property_add_byte(&props, MqttProp::kPayloadFormatIndicator, 1), 0);
    ASSERT_EQ(property_add_int16(&props, MqttProp::kTopicAlias, 1), 0);  // use topic aliases
    // The same list serves three messages. With an alias, the first has to carry the topic name
    // and later ones may leave it out, so several are needed to test both forms.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QvMqtt_publish_v5(pub.h, nullptr, "qv/5/data", 2, "42", 1, false, true, props), 0);
    property_free_all(&props);
    ASSERT_TRUE(WaitFor([&] { return sub.events.Size(sub.events.messages) == 3; }));
    for (const Received& r : sub.events.messages) {
        EXPECT_EQ(r.topic, "qv/5/data");  // also when sent as an alias
        EXPECT_EQ(r.payload, "42");
        EXPECT_EQ(r.subscriptionIds, std::vector<std::uint32_t>{7});
        EXPECT_TRUE(r.payloadFormat);
        // The broker passes on the time that is left, so the value may be below the 60 sent; only
        // zero would be wrong.
        EXPECT_GT(r.expiry, 0u);
        // An ASSERT, because the next line reads element 0.
        ASSERT_EQ(r.userProps.size(), 1u);
        EXPECT_EQ(r.userProps[0], std::make_pair(std::string("unit"), std::string("mV")));
        // The comparison is by position, so it also checks that the three properties arrive in the
        // order in which they were added.
        const std::vector<std::pair<int, std::string>> texts = {
            {MqttProp::kContentType, "text/plain"},
            {MqttProp::kResponseTopic, "qv/5/reply"},
            {MqttProp::kCorrelationData, std::string("c\0d", 3)},
        };
        EXPECT_EQ(r.textProps, texts);
    }
    ASSERT_TRUE(WaitFor([&] { return pub.events.Size(pub.events.published) == 3; }));
}

TEST_F(MqttBroker, WillReachesSubscribersWhenTheClientShutsDown) {
    Probe watcher("qv-watch", true);
    ASSERT_EQ(watcher.Connect(broker_->plainPort), 0);
    ASSERT_TRUE(watcher.Subscribe("qv/will/#", 0));
    {
        Probe device("qv-device-will", true);
        MqttProperty* willProps = nullptr;
        ASSERT_EQ(property_add_string_pair(&willProps, MqttProp::kUserProperty, "why", "gone"), 0);
        // The will travels inside CONNECT, so it has to be set before Connect. 7 is the length of
        // the payload text.
        ASSERT_EQ(QvMqtt_will_set_v5(device.h, "qv/will/dev", 7, "offline", 0, false, willProps), 0);
        property_free_all(&willProps);
        ASSERT_EQ(device.Connect(broker_->plainPort), 0);
        // Stops the client without calling QvMqtt_disconnect first: a normal MQTT disconnect tells
        // the broker to discard the will. The destructor does call it, but only after these two
        // steps.
        QvMqtt_loop_stop(device.h, false);
        QvMqtt_lib_cleanup(device.h);
    }
    ASSERT_TRUE(WaitFor([&] { return watcher.events.Size(watcher.events.messages) >= 1; }));
    EXPECT_EQ(watcher.events.messages[0].topic, "qv/will/dev");
    EXPECT_EQ(watcher.events.messages[0].payload, "offline");
    ASSERT_EQ(watcher.events.messages[0].userProps.size(), 1u);
}

// MQTT 5 DISCONNECT with reason 0x04: the broker publishes the will.
TEST_F(MqttBroker, DisconnectWithWillMessagePublishesTheWill) {
    Probe watcher("qv-watch-04", true);
    ASSERT_EQ(watcher.Connect(broker_->plainPort), 0);
    ASSERT_TRUE(watcher.Subscribe("qv/will04/#", 0));
    Probe device("qv-device-04", true);
    // The will is set through the call without properties, although the handle speaks MQTT 5.
    ASSERT_EQ(QvMqtt_will_set(device.h, "qv/will04/dev", 4, "gone", 0, false), 0);
    ASSERT_EQ(device.Connect(broker_->plainPort), 0);
    ASSERT_EQ(QvMqtt_disconnect_v5(device.h, MqttReason::kDisconnectWithWill, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return watcher.events.Size(watcher.events.messages) >= 1; }));
    EXPECT_EQ(watcher.events.messages[0].topic, "qv/will04/dev");
    EXPECT_EQ(watcher.events.messages[0].payload, "gone");
}

TEST_F(MqttBroker, KeepAliveIsAnswered) {
    Probe p("qv-ping", false);
    // A keep-alive of 1 second makes the client ping often enough for three answers to fit well
    // into the 30 second limit.
    ASSERT_EQ(p.Connect(broker_->plainPort, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return p.events.Pings() >= 3; }, 30000));
    // Shows that the three answers came without the connection being reported lost.
    EXPECT_TRUE(p.events.disconnects.empty());
}

// Returning a std::string makes EXPECT_EQ compare the characters; two char pointers would be
// compared by address.
std::string ResultText(int code) { return QvMqtt_result_text(code); }

TEST_F(MqttBroker, TlsVerifiesTheBroker) {
    Testing::CertificateFactory factory;
    const Testing::TestCredential foreignCa = factory.MakeCa("Foreign CA");
    broker_->Dir().Write("foreign.crt", foreignCa.certificate);
    std::filesystem::create_directories(broker_->Dir().File("cadir"));
    broker_->Dir().Write("cadir/ca.crt", broker_->ca.certificate);
    // Both lists are issued by the broker's own CA. The first names the broker's certificate and
    // must stop the connection; the second names only the client's certificate and must not.
    broker_->Dir().Write("revoked.crl", factory.MakeCrl(broker_->ca, {broker_->server.certificate}));
    broker_->Dir().Write("others.crl", factory.MakeCrl(broker_->ca, {broker_->client.certificate}));
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string caFile;
        std::string caDir;
        std::string crl;
        bool insecure;
        const char* outcome;  // text of the first connect code
        // Rows that leave the host out connect by name; the two address rows replace it.
        const char* host = "localhost";
    };
    const Case cases[] = {
        {"trusted broker", broker_->tlsPort, broker_->CaFile(), "", "", false, "Success"},
        {"CA directory", broker_->tlsPort, "", broker_->Dir().File("cadir"), "", false, "Success"},
        {"no verification", broker_->tlsPort, "", "", "", true, "Success"},
        {"name mismatch", broker_->wrongNamePort, broker_->CaFile(), "", "", false,
         "server certificate does not match the host name."},
        {"expired", broker_->expiredPort, broker_->CaFile(), "", "", false, "server certificate expired."},
        // A numeric address is checked against the certificate's IP
        // addresses: the broker's lists 127.0.0.1, the other one 127.0.0.2.
        {"IP address", broker_->tlsPort, broker_->CaFile(), "", "", false, "Success", "127.0.0.1"},
        {"IP address not listed", broker_->wrongNamePort, broker_->CaFile(), "", "", false,
         "server certificate does not match the host name.", "127.0.0.1"},
        {"unknown CA", broker_->tlsPort, broker_->Dir().File("foreign.crt"), "", "", false, "tls verification failed."},
        {"revoked broker", broker_->tlsPort, broker_->CaFile(), "", broker_->Dir().File("revoked.crl"), false,
         "tls verification failed."},
        {"others revoked", broker_->tlsPort, broker_->CaFile(), "", broker_->Dir().File("others.crl"), false,
         "Success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p("qv-tls", false);
        // The CA call is left out when a row names neither file nor directory; inside it, an empty
        // string is passed on as null.
        if (!c.caFile.empty() || !c.caDir.empty()) {
            ASSERT_EQ(QvMqtt_tls_set(p.h, c.caFile.empty() ? nullptr : c.caFile.c_str(),
                                     c.caDir.empty() ? nullptr : c.caDir.c_str(), nullptr, nullptr, nullptr),
                      0);
        }
        if (!c.crl.empty()) {
            ASSERT_EQ(QvMqtt_tls_crl_set(p.h, c.crl.c_str()), 0);
        }
        if (c.insecure) {
            ASSERT_EQ(QvMqtt_tls_insecure_set(p.h, true), 0);
        }
        const int rc = p.Connect(c.port, 30, nullptr, c.host);
        // Compares the text of the code, so a row tells apart the reasons for a failure and not
        // just success from failure.
        EXPECT_EQ(ResultText(rc), c.outcome) << rc;
        if (rc == 0) {
            // A successful handshake alone does not show that data flows. The client subscribes to
            // its own topic and has to get its message back over TLS.
            ASSERT_TRUE(p.Subscribe("qv/tls", 1));
            ASSERT_EQ(QvMqtt_publish(p.h, nullptr, "qv/tls", 3, "tls", 1, false, true), 0);
            ASSERT_TRUE(WaitFor([&] { return p.events.Size(p.events.messages) == 1; }));
            EXPECT_EQ(p.events.messages[0].payload, "tls");
        }
    }
}

// Whatever TLS set-up step fails, and even when the caller goes on and
// connects regardless, the client never talks MQTT in the clear: pointed at
// the broker's plain listener, no CONNECT reaches it.
TEST_F(MqttBroker, FailedTlsSetUpNeverFallsBackToPlain) {
    broker_->Dir().Write("not-pem.crt", "hello");
    const std::string ca = broker_->CaFile();
    const std::string missing = broker_->Dir().File("missing.pem");
    struct Case {
        // Serves as client id as well as trace text. The broker's log is searched for it, so each
        // row needs an id of its own.
        const char* id;
        int (*setUp)(QvMqttHandle, const std::string& ca, const std::string& missing, const std::string& dir);
        // Whether the set-up call itself reports the problem. The missing CA directory is accepted
        // at this point and only stops the connection later.
        bool setUpFails;
        bool connects;
    };
    // The first row is the control: it shows that a client that does get through is found in the
    // log. Without it, the negative checks of the other rows could pass for the wrong reason.
    const Case cases[] = {
        {"qv-fallback-none", [](QvMqttHandle, const std::string&, const std::string&, const std::string&) { return 0; },
         false, true},
        {"qv-fallback-cafile",
         [](QvMqttHandle h, const std::string&, const std::string& missing, const std::string&) {
             QvMqtt_tls_opts_set(h, false, "tlsv1.2", nullptr);
             return QvMqtt_tls_set(h, missing.c_str(), nullptr, nullptr, nullptr, nullptr);
         },
         true, false},
        {"qv-fallback-notpem",
         [](QvMqttHandle h, const std::string&, const std::string&, const std::string& dir) {
             return QvMqtt_tls_set(h, "not-pem.crt", dir.c_str(), nullptr, nullptr, nullptr);
         },
         true, false},
        {"qv-fallback-capath",
         [](QvMqttHandle h, const std::string&, const std::string& missing, const std::string&) {
             return QvMqtt_tls_set(h, nullptr, missing.c_str(), nullptr, nullptr, nullptr);
         },
         false, false},
        {"qv-fallback-psk",
         [](QvMqttHandle h, const std::string&, const std::string&, const std::string&) {
             return QvMqtt_tls_psk_set(h, "not-hex", "qv-device", nullptr);
         },
         true, false},
        {"qv-fallback-cert",
         [](QvMqttHandle h, const std::string& ca, const std::string& missing, const std::string&) {
             // The CA is good here; only the client certificate and key are missing, so the
             // failure comes from them.
             return QvMqtt_tls_set(h, ca.c_str(), nullptr, missing.c_str(), missing.c_str(), nullptr);
         },
         true, false},
        {"qv-fallback-crl",
         [](QvMqttHandle h, const std::string&, const std::string& missing, const std::string&) {
             return QvMqtt_tls_crl_set(h, missing.c_str());
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Probe p(c.id, false);
        const int setUp = c.setUp(p.h, ca, missing, broker_->Dir().Path());
        EXPECT_EQ(setUp != 0, c.setUpFails) << setUp;
        // Called whatever the set-up returned, to play a caller that ignores the error.
        const int rc = p.Connect(broker_->plainPort);
        if (c.connects) {
            // Without any TLS setting the plain listener takes the client:
            // the broker's log shows each CONNECT that got through.
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(WaitFor([&] { return broker_->SawClient(c.id); }));
            continue;
        }
        EXPECT_NE(rc, 0) << ResultText(rc);
        // Disconnects and stops the loop before the log is read, so that no later attempt can
        // reach the broker after the check.
        QvMqtt_disconnect(p.h);
        QvMqtt_loop_stop(p.h, false);
        EXPECT_FALSE(broker_->SawClient(c.id));
    }
}

TEST_F(MqttBroker, ClientCertificates) {
    {
        Probe p("qv-mutual", true);
        // This listener asks the client for a certificate, so the call passes the certificate and
        // its key together with the CA.
        ASSERT_EQ(QvMqtt_tls_set(p.h, broker_->CaFile().c_str(), nullptr, broker_->ClientCertFile().c_str(),
                                 broker_->ClientKeyFile().c_str(), nullptr),
                  0);
        EXPECT_EQ(p.Connect(broker_->mutualPort), 0);
    }
    {
        Probe p("qv-no-cert", true);
        ASSERT_EQ(QvMqtt_tls_set(p.h, broker_->CaFile().c_str(), nullptr, nullptr, nullptr, nullptr), 0);
        // The CA is right and the broker could be verified; the connection fails because the
        // client has no certificate to show.
        EXPECT_NE(p.Connect(broker_->mutualPort), 0);
    }
}

TEST_F(MqttBroker, PreSharedKeys) {
    {
        Probe p("qv-psk", false);
        // No CA is set: the shared key takes the place of certificates on this listener.
        ASSERT_EQ(QvMqtt_tls_psk_set(p.h, broker_->pskHex.c_str(), broker_->pskIdentity.c_str(), nullptr), 0);
        ASSERT_EQ(p.Connect(broker_->pskPort), 0);
        ASSERT_TRUE(p.Subscribe("qv/psk", 0));
        ASSERT_EQ(QvMqtt_publish(p.h, nullptr, "qv/psk", 3, "psk", 0, false, false), 0);
        ASSERT_TRUE(WaitFor([&] { return p.events.Size(p.events.messages) == 1; }));
    }
    {
        Probe p("qv-psk-wrong", false);
        // The key is well-formed hexadecimal, so the set-up call succeeds and the mismatch can
        // only show when connecting.
        ASSERT_EQ(QvMqtt_tls_psk_set(p.h, "ffffffffffffffffffffffffffffffff", broker_->pskIdentity.c_str(), nullptr),
                  0);
        EXPECT_NE(p.Connect(broker_->pskPort), 0);
    }
}

TEST_F(MqttBroker, RefusedConnection) {
    Probe p("qv-refused", false);
    // No listener is expected on a port from FreePort, so the attempt ends in a refusal by the
    // system rather than in an MQTT answer.
    const int rc = p.Connect(Testing::FreePort());
    EXPECT_EQ(ResultText(rc), "The connection was refused.");
}

}  // namespace
}  // namespace QvIot
