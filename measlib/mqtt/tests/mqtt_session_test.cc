// MQTT 5 sessions as a strict broker sees the client: the DISCONNECT the
// caller asks for, the server's DISCONNECT, the server's Receive Maximum and
// Maximum Packet Size, and what happens to messages and subscriptions when
// the broker kept or did not keep the session. One table of cases over a
// scripted broker that records every packet the client sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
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

constexpr int kPacketTooLargeResult = static_cast<int>(0x98110705u);

// What the callbacks of one handle saw.
struct SessionEvents {
    std::mutex lock;
    std::vector<int> connects;
    std::vector<int> disconnects;
    std::vector<std::string> disconnectReasons;  // reason string of each disconnect callback
    std::vector<std::pair<int, int>> published;  // message id, reason
    int subscribed = 0;

    template <class T>
    std::size_t Count(const std::vector<T>& v) {
        std::lock_guard<std::mutex> g(lock);
        return v.size();
    }
};

SessionEvents& EventsOf(void* user) { return *static_cast<SessionEvents*>(user); }

// One MQTT 5 client handle on the scripted broker, its loop running.
class SessionClient {
  public:
    SessionClient(std::uint16_t port, bool cleanStart) : port_(port) {
        h = QvMqtt_new("session-client", cleanStart, &events);
        EXPECT_EQ(QvMqtt_lib_init(h), 0);
        EXPECT_EQ(QvMqtt_int_option(h, 1, 5), 0);
        QvMqtt_connect_v5_callback_set(h, [](QvMqttHandle, void* u, int rc, int, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).connects.push_back(rc);
        });
        QvMqtt_disconnect_v5_callback_set(h, [](QvMqttHandle, void* u, int rc, const MqttProperty* props) {
            char* text = nullptr;
            property_read_string_any(props, &text);
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).disconnects.push_back(rc);
            EventsOf(u).disconnectReasons.push_back(text != nullptr ? text : "");
            std::free(text);
        });
        QvMqtt_publish_v5_callback_set(h, [](QvMqttHandle, void* u, int mid, int reason, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            EventsOf(u).published.emplace_back(mid, reason);
        });
        QvMqtt_subscribe_v5_callback_set(h, [](QvMqttHandle, void* u, int, int, const int*, const MqttProperty*) {
            std::lock_guard<std::mutex> g(EventsOf(u).lock);
            ++EventsOf(u).subscribed;
        });
    }
    ~SessionClient() {
        QvMqtt_disconnect(h);
        QvMqtt_loop_stop(h, false);
        QvMqtt_lib_cleanup(h);
        QvMqtt_destroy(h);
    }
    // Connects with the given CONNECT properties and waits for the CONNACK.
    bool Connect(MqttProperty* props = nullptr) {
        if (QvMqtt_connect_v5(h, "127.0.0.1", port_, 60, nullptr, props) != 0 || QvMqtt_loop(h) != 0)
            return false;
        return WaitFor([&] { return events.Count(events.connects) >= 1; });
    }
    int Publish(int qos, std::size_t size = 8) {
        const std::string payload(size, 'p');
        int mid = 0;
        return QvMqtt_publish(h, &mid, "s/t", static_cast<int>(payload.size()), payload.data(), qos, false, true);
    }

    SessionEvents events;
    QvMqttHandle h = nullptr;

  private:
    // The reason string of a property list, whatever its position.
    static void property_read_string_any(const MqttProperty* props, char** text) {
        for (const MqttProperty* p = props; p != nullptr; p = p->next)
            if (p->identifier == MqttProp::kReasonString) {
                *text = strdup(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(p->value)));
                return;
            }
    }
    std::uint16_t port_;
};

bool IsDupPublish(const Bytes& p) { return (p[0] >> 4) == 3 && (p[0] & 0x08) != 0; }

struct SessionCase {
    const char* name;
    ScriptedBroker::Settings broker;
    bool cleanStart;
    std::function<void(ScriptedBroker&, SessionClient&)> run;
};

const SessionCase kSessionCases[] = {
    {"disconnect with will message",
     {},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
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
         MqttProperty* connectProps = nullptr;
         ASSERT_EQ(property_add_int32(&connectProps, MqttProp::kSessionExpiryInterval, 3600), 0);
         ASSERT_TRUE(c.Connect(connectProps));
         property_free_all(&connectProps);
         MqttProperty* props = nullptr;
         ASSERT_EQ(property_add_int32(&props, MqttProp::kSessionExpiryInterval, 0), 0);
         ASSERT_EQ(QvMqtt_disconnect_v5(c.h, 0, props), 0);
         property_free_all(&props);
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 14).empty(); }));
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
         while (c.events.Count(c.events.published) < 10) {
             ASSERT_TRUE(WaitFor([&] { return broker.Waiting() > 0 || c.events.Count(c.events.published) >= 10; }))
                 << c.events.Count(c.events.published) << " completions";
             // A moment for a third message to show up if it were sent.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             broker.Release();
         }
         EXPECT_LE(broker.MaxInFlight(), 2u);
         EXPECT_EQ(broker.OfType(0, 3).size(), 10u);
         std::lock_guard<std::mutex> g(c.events.lock);
         for (const auto& [mid, reason] : c.events.published)
             EXPECT_EQ(reason, 0) << mid;
     }},
    {"clean start: the old session's messages are reported lost",
     {.acknowledge = false},
     true,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(c.Publish(2), 0);  // PUBREC comes, PUBCOMP does not
         ASSERT_EQ(c.Publish(1), 0);  // no PUBACK
         ASSERT_EQ(c.Publish(1), 0);  // held back by the Receive Maximum
         ASSERT_TRUE(WaitFor([&] { return !broker.OfType(0, 6).empty() && broker.OfType(0, 3).size() >= 2; }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= 2; }));
         ASSERT_TRUE(WaitFor([&] { return broker.Waiting() > 0; }));
         broker.Release();
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= 3; }));
         std::lock_guard<std::mutex> g(c.events.lock);
         EXPECT_GE(c.events.published[0].second, 0x80);
         EXPECT_GE(c.events.published[1].second, 0x80);
         EXPECT_EQ(c.events.published[2].second, 0);
         // Nothing of the old session goes out again: no PUBREL, no DUP.
         EXPECT_TRUE(broker.OfType(1, 6).empty());
         const auto publishes = broker.OfType(1, 3);
         ASSERT_EQ(publishes.size(), 1u);
         EXPECT_FALSE(IsDupPublish(publishes[0]));
     }},
    {"session present: the exchanges go on",
     {.sessionPresent = {false, true}, .acknowledge = false},
     false,
     [](ScriptedBroker& broker, SessionClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_EQ(c.Publish(1), 0);
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(0, 3).size() == 1; }));
         broker.Drop();
         ASSERT_TRUE(WaitFor([&] { return broker.OfType(1, 3).size() == 1; }));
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
         ASSERT_EQ(c.Publish(1, 200), 0);
         ASSERT_TRUE(WaitFor([&] { return c.events.Count(c.events.published) >= 2; }));
         for (const Bytes& p : broker.OfType(0, 3))
             EXPECT_LE(p.size(), 256u);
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
         EXPECT_EQ(Bytes(again.begin() + 4, again.end()), Bytes(first.begin() + 4, first.end()));
     }},
};

TEST(MqttSession, StrictBrokerCases) {
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker(c.broker);
        SessionClient client(broker.Port(), c.cleanStart);
        c.run(broker, client);
    }
}

}  // namespace
}  // namespace QvIot
