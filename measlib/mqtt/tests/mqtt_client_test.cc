// The protocol client: its settings, Azure IoT Hub credentials, and its
// behaviour on the wire against a scripted broker (CONNECT supervision,
// resending, the QoS 2 exchange, refused messages, protocol errors, TLS
// set-up failures).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "fake_broker.h"
#include "measlib/mqtt/iot_mqtt_client.h"
#include "measlib/mqtt/mqtt_codec.h"
#include "measlib/mqtt/qv_mqtt.h"
#include "measlib/testing/test_broker.h"

namespace QvIot {
namespace {

using Testing::FakeBroker;
using Testing::WaitFor;
using Packet = FakeBroker::Packet;

// Tests the protocol client in two ways: through its setters and getters alone, and on the wire
// against FakeBroker, where the test reads each packet and decides the answer byte by byte. For
// the wire tests Driven runs MqttExecute on its own thread and Recorder stores what it delivers,
// while the test body plays the broker. A wire test therefore starts with Handshake, waits until
// the client is serving, and only then publishes or subscribes. Values shared with the thread are
// atomics or sit behind the recorder's lock, and results are awaited with WaitFor.
constexpr std::int32_t kBusy = static_cast<std::int32_t>(0x98110712u);
// Expected for rejected arguments, such as protocol version 3 or a connection string without
// credentials.
constexpr std::int32_t kInvalid = static_cast<std::int32_t>(0x9811070Bu);
// Expected when MQTT 5 properties are passed while the client is at protocol level 4.
constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0x98110701u);

// Records what MqttExecute delivers.
class Recorder : public IQvIotMqtt5_Receive_Ext {
  public:
    std::mutex lock;
    std::vector<int> connects;
    std::vector<int> disconnects;
    // The ids the caller gave to Publish, not the packet identifiers used on the wire.
    std::vector<std::uint32_t> published;
    std::vector<int> reasons;  // of the published ones
    std::vector<std::pair<std::uint32_t, std::vector<int>>> subscribed;
    std::vector<std::string> messages;
    // Has one entry per offer, refused offers included, so it can be longer than messages.
    std::vector<bool> offeredAgain;
    // How many of the next message offers to refuse; each refusal counts it down.
    int refuseNext = 0;
    int pings = 0;

    // The plain form passes on to the MQTT 5 form, where the lock is taken. Taking it here too
    // would lock a non-recursive mutex twice.
    std::int32_t on_connect(std::int32_t rc) override { return on_connect_v5(rc, 0, nullptr); }
    std::int32_t on_disconnect(std::int32_t rc) override { return on_disconnect_v5(rc, nullptr); }
    std::int32_t on_message(std::uint16_t, const char* topic, const void* payload, std::int32_t length, std::int32_t,
                            bool again) override {
        std::lock_guard<std::mutex> g(lock);
        offeredAgain.push_back(again);
        // The non-zero result tells the client that the message was not taken. It is not recorded
        // in messages, and the client has to offer it again.
        if (refuseNext > 0) {
            --refuseNext;
            return 1;
        }
        // Topic and payload are joined as "a=1", so that one comparison covers both.
        messages.push_back(std::string(topic) + "=" + std::string(static_cast<const char*>(payload), length));
        return 0;
    }
    std::int32_t on_publish(std::uint32_t mid) override { return on_publish_v5(mid, 0, nullptr); }
    std::int32_t on_subscribe(std::uint32_t mid, std::int32_t count, const int* granted) override {
        return on_subscribe_v5(mid, count, granted, nullptr);
    }
    std::int32_t on_unsubscribe(std::uint32_t) override { return 0; }
    std::int32_t on_connect_v5(std::int32_t rc, std::int32_t, const MqttProperty*) override {
        std::lock_guard<std::mutex> g(lock);
        connects.push_back(rc);
        return 0;
    }
    std::int32_t on_disconnect_v5(std::int32_t rc, const MqttProperty*) override {
        std::lock_guard<std::mutex> g(lock);
        disconnects.push_back(rc);
        return 0;
    }
    std::int32_t on_message_v5(std::uint16_t mid, const char* topic, const void* payload, std::int32_t length,
                               std::int32_t qos, const MqttProperty*, bool again) override {
        // Messages go the other way round: the MQTT 5 form hands over to the plain one, which does
        // the locking and the refusing.
        return on_message(mid, topic, payload, length, qos, again);
    }
    std::int32_t on_publish_v5(std::uint32_t mid, std::int32_t reason, const MqttProperty*) override {
        // Both vectors grow under one lock, so an id and its reason always share an index.
        std::lock_guard<std::mutex> g(lock);
        published.push_back(mid);
        reasons.push_back(reason);
        return 0;
    }
    std::int32_t on_subscribe_v5(std::uint32_t mid, std::int32_t count, const int* granted,
                                 const MqttProperty*) override {
        std::lock_guard<std::mutex> g(lock);
        subscribed.emplace_back(mid, std::vector<int>(granted, granted + count));
        return 0;
    }
    std::int32_t on_unsubscribe_v5(std::uint32_t, const MqttProperty*) override { return 0; }
    std::int32_t on_state(bool state) override {
        if (state) {
            std::lock_guard<std::mutex> g(lock);
            ++pings;
        }
        return 0;
    }
    std::int32_t on_log(std::uint32_t, const char*, va_list) override { return 0; }

    template <class T>
    std::size_t Count(const std::vector<T>& v) {
        std::lock_guard<std::mutex> g(lock);
        return v.size();
    }
};

// A client whose MqttExecute runs on a thread of the test, as the loop
// thread of the extension object would run it.
class Driven {
  public:
    CIotMqttClient client;
    Recorder recorder;
    // Passed to each MqttExecute call; true asks the client to connect and to stay connected.
    std::atomic<bool> wanted{true};
    // Begins with 4, the status of a new client, and is then overwritten after each pass. The
    // tests wait for 0, which it reaches once the session is accepted.
    std::atomic<std::int32_t> status{4};

    explicit Driven(std::uint16_t port, std::uint8_t version = 4) {
        // Version and parameters are set before Open, and the thread starts last, when all members
        // exist and the client is ready to run.
        client.SetVersion(version);
        client.SetParameters("127.0.0.1", "driven", nullptr, port, 30);
        EXPECT_EQ(client.Open(), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                std::int32_t s[2] = {0, 0};
                client.MqttExecute(static_cast<IQvIotMqtt5_Receive*>(&recorder), wanted.load(), s);
                status = s[0];
                // Yields for a millisecond between passes so that the loop does not take a whole
                // processor.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Driven() {
        // The flags are set first, then the thread is joined, and only then is the client closed.
        // Closing earlier could happen in the middle of an MqttExecute call.
        wanted = false;
        stop_ = true;
        thread_.join();
        client.Close();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Builds the broker's answer to CONNECT. The MQTT 5 form has one more byte, an empty property
// list, so its length is 3 instead of 2: code 0 with a kept session gives 20 03 01 00 00.
Packet ConnAck(std::uint8_t rc, bool v5 = false, bool sessionPresent = false) {
    const std::uint8_t flags = sessionPresent ? 1 : 0;
    return v5 ? Packet{0x20, 3, flags, rc, 0} : Packet{0x20, 2, flags, rc};
}

// Accepts, reads CONNECT and accepts the session (as a new one, or as one
// the broker kept).
bool Handshake(FakeBroker& broker, bool v5 = false, bool sessionPresent = false) {
    if (!broker.Accept())
        return false;
    const Packet connect = broker.Read();
    // 0x10 is packet type 1, CONNECT, with its four flag bits zero.
    if (connect.empty() || connect[0] != 0x10)
        return false;
    broker.Send(ConnAck(0, v5, sessionPresent));
    return true;
}

TEST(MqttClient, NewClientDefaults) {
    CIotMqttClient client;
    EXPECT_EQ(client.PeerPort(), 1883);
    // 268435455, the largest length that MQTT's four length bytes can express, so a new client
    // sets no tighter limit.
    EXPECT_EQ(client.MaxIncomingPacketSize(), 0x0FFFFFFFu);
    EXPECT_EQ(client.ProtocolLevel(), 4);
    EXPECT_TRUE(client.GetAutoReconnect());
    EXPECT_EQ(client.StatusCode(), 4);
}

TEST(MqttClient, SettingsChecks) {
    CIotMqttClient client;
    EXPECT_EQ(client.SetVersion(3), kInvalid);
    EXPECT_EQ(client.SetVersion(6), kInvalid);
    // A refused version leaves the level as it was, which the checks below rely on: they need
    // level 4.
    EXPECT_EQ(client.ProtocolLevel(), 4);
    PublishProperties props;
    EXPECT_EQ(client.Publish("t", "x", 1, 0, 0, 0, 0, &props, nullptr), kNotSupported);
    // Null means no properties, which is acceptable at level 4; only an actual property object is
    // refused.
    EXPECT_EQ(client.SetDisconnectProperties(nullptr), 0);
    DisconnectProperties d;
    EXPECT_EQ(client.SetDisconnectProperties(&d), kNotSupported);
    ConnectProperties c;
    EXPECT_EQ(client.SetConnectProperties(&c), kNotSupported);
    SubscribeProperties s;
    EXPECT_EQ(client.Subscribe("a\0", 1, 0, 0, 0, &s), kNotSupported);
    // From here on the client is at level 5, so the results below no longer come from the version
    // check.
    EXPECT_EQ(client.SetVersion(5), 0);
    EXPECT_EQ(client.PublishResponse(nullptr, "x", 1, 0, 0, 0, nullptr), static_cast<std::int32_t>(0x80004003u));
    EXPECT_EQ(client.Authenticate(nullptr), static_cast<std::int32_t>(0x80004001u));
    // A bind address has to be numeric; a name is refused even when it could be resolved.
    EXPECT_EQ(client.SetBindAddress("localhost", 5), kInvalid);
    EXPECT_EQ(client.SetBindAddress("127.0.0.1", 5), 0);
    EXPECT_EQ(client.BindAddress().family, kOsFamilyIPv4);
    EXPECT_EQ(client.SetBindAddress("::1", 6), 0);
    EXPECT_EQ(client.BindAddress().family, kOsFamilyIPv6);
    EXPECT_EQ(client.SetBindAddress("host.invalid", 7), kInvalid);
    // Still port 6: the refused call with port 7 changed nothing. The port is kept in network byte
    // order, hence htons.
    EXPECT_EQ(client.BindAddress().port, htons(6));
}

TEST(MqttClient, SettingsAreRefusedWhileBusy) {
    CIotMqttClient client;
    ASSERT_EQ(client.SetParameters("old-host", "id", "pre/", 1884, 10), 0);
    ASSERT_EQ(client.Open(), 0);
    client.SetActive(true);  // wanted, with no host to reach: the socket stays busy
    ASSERT_TRUE(client.IsActive());
    EXPECT_EQ(client.SetParameters("new-host", "id2", nullptr, 1, 1), kBusy);
    EXPECT_EQ(client.SetUserPassword("u", "p"), kBusy);
    EXPECT_EQ(client.SetWill("w", "x", 1, 0, 0), kBusy);
    EXPECT_EQ(client.SetAzureConnectionString("HostName=h;DeviceId=d;SharedAccessSignature=s", 0), kBusy);
    EXPECT_EQ(client.SetTlsOptions("tlsv1.2", nullptr, false), kBusy);
    // The refused SetParameters call must not have replaced a part of the settings.
    EXPECT_EQ(client.PeerHost(), "old-host");
    // Settings are accepted again only after the client has been made inactive and closed.
    client.SetActive(false);
    client.Close();
    // A null host keeps the host; a null prefix clears the prefix.
    ASSERT_EQ(client.SetParameters(nullptr, nullptr, nullptr, 1885, 10), 0);
    EXPECT_EQ(client.PeerHost(), "old-host");
    EXPECT_EQ(client.PeerPort(), 1885);
    EXPECT_EQ(client.GetClientId(), "id");
}

// Three queries succeed and three releases follow, through three different interface pointers,
// returning 2, 1 and 0. That works only if all interfaces count on the same object; the last
// release destroys it, so the client must be on the heap.
TEST(MqttClient, InterfacesShareOneCount) {
    CIotMqttClient* client = new CIotMqttClient;
    void* tls = nullptr;
    ASSERT_EQ(client->QvQueryInterface(kIidIQvIotMqttClientTls, &tls), 0);
    // With several base classes an interface pointer can differ from the object's address, so the
    // comparison uses the cast pointer.
    EXPECT_EQ(tls, static_cast<IQvIotMqttClientTls*>(client));
    void* ex = nullptr;
    ASSERT_EQ(client->QvQueryInterface(kIidIQvIotMqttClientEx, &ex), 0);
    EXPECT_EQ(ex, static_cast<IQvIotMqtt5ClientEx*>(client));
    void* callback = nullptr;
    ASSERT_EQ(client->QvQueryInterface(kIidIQvComCallbackClient, &callback), 0);
    // Starts as a non-null value, so the check below proves that a failed query sets the output to
    // null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(client->QvQueryInterface(QvMeasSrv::kIidIQvRTime, &none), static_cast<std::int32_t>(0x9811071Au));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(static_cast<IQvIotMqttClientTls*>(tls)->QvRelease(), 2u);
    EXPECT_EQ(static_cast<IQvIotMqtt5ClientEx*>(ex)->QvRelease(), 1u);
    EXPECT_EQ(client->QvRelease(), 0u);  // deleted (checked by the sanitizers)
}

TEST(MqttAzure, SasTokenOfKnownVectors) {
    struct Case {
        const char* uri;
        const char* key;
        std::uint64_t expiry;
        const char* token;
    };
    // Expected tokens computed with HMAC-SHA256 outside this code.
    const Case cases[] = {
        {"myhub.azure-devices.net/devices/dev1", "c2YnhaU9BKiiqU9wDsO3TCW4NFrz", 1700000000,
         "SharedAccessSignature sr=myhub.azure-devices.net%2Fdevices%2Fdev1"
         "&sig=WxrhmwNaM71oabNIvVeXgEfbPab7UEcBXo%2FVsNEdaGQ%3D&se=1700000000"},
        {"hub.example.net/devices/Device_7 ~x", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 4102444800,
         "SharedAccessSignature sr=hub.example.net%2Fdevices%2FDevice_7%20~x"
         "&sig=wBwK8%2B%2BGPcxTwcmTTHKzbIsq0kqEyo8zhfIHGNqs9Hc%3D&se=4102444800"},
    };
    // The resource is percent-encoded: "/" becomes %2F and a space %20, while "~" and "_" stay.
    // The signature is encoded too, so its "+", "/" and "=" appear as %2B, %2F and %3D. The expiry
    // is added as a plain number.
    for (const Case& c : cases) {
        std::string token;
        ASSERT_EQ(MakeAzureSasToken(c.uri, c.key, c.expiry, &token), 0);
        EXPECT_EQ(token, c.token);
    }
    std::string token;
    // A key that is not valid base64 is refused rather than signed with.
    EXPECT_EQ(MakeAzureSasToken("h/devices/d", "not base64!", 1, &token), kInvalid);
    EXPECT_EQ(MakeAzureSasToken("h/devices/d", "", 1, &token), kInvalid);
}

// Opens two protected fields to the tests. It reads them under the client's own send lock and
// returns copies, so a caller holds no reference into the client.
class ConnectAccess : public CIotMqttClient {
  public:
    std::string UserName() {
        MqttLockGuard g(&sendLock_);
        return userName_;
    }
    std::string Password() {
        MqttLockGuard g(&sendLock_);
        return password_;
    }
};

TEST(MqttAzure, ConnectionStrings) {
    {
        ConnectAccess c;
        const char* cs =
            "HostName=hub.azure-devices.net;DeviceId=dev1;SharedAccessSignature=SharedAccessSignature "
            "sr=x&sig=y&se=1";
        ASSERT_EQ(c.SetAzureConnectionString(cs, 0), 0);
        EXPECT_EQ(c.PeerHost(), "hub.azure-devices.net");
        EXPECT_EQ(c.PeerPort(), 8883);
        EXPECT_EQ(c.GetClientId(), "dev1");
        // The user name is put together from the host, the device id and a fixed version suffix.
        EXPECT_EQ(c.UserName(), "hub.azure-devices.net/dev1/api-version=2016-11-14");
        // A field's value starts after its first "=". This one contains more "=" signs and its own
        // name again, and all of that has to arrive unchanged in the password.
        EXPECT_EQ(c.Password(), "SharedAccessSignature sr=x&sig=y&se=1");
        EXPECT_EQ(c.TlsConfig()->version, "tlsv1.2");
        // The built-in CA file is used here because none was set; a later block checks that one
        // set by the caller stays.
        EXPECT_EQ(c.CaFileName(), "%QV_CONFIGPATH%Certificates\\azure.crt");
        EXPECT_EQ(c.AzureConnectionString(), cs);
    }
    {
        // A shared access key is never sent: the password is a token signed with it.
        ConnectAccess c;
        ASSERT_EQ(c.SetAzureConnectionString(
                      "HostName=myhub.azure-devices.net;DeviceId=dev1;SharedAccessKey=c2YnhaU9BKiiqU9wDsO3TCW4NFrz", 0),
                  0);
        const std::string password = c.Password();
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(password.rfind("SharedAccessSignature sr=myhub.azure-devices.net%2Fdevices%2Fdev1&sig=", 0), 0u);
        EXPECT_EQ(password.find("c2VjcmV0"), std::string::npos);
        // The expiry is not known in advance, so it is read back from the token. The token is then
        // computed again with that number and has to match in full.
        const std::size_t se = password.find("&se=");
        ASSERT_NE(se, std::string::npos);
        std::string expected;
        // Adding 4 skips "&se=" and leaves the digits of the expiry.
        ASSERT_EQ(MakeAzureSasToken("myhub.azure-devices.net/devices/dev1", "c2YnhaU9BKiiqU9wDsO3TCW4NFrz",
                                    std::stoull(password.substr(se + 4)), &expected),
                  0);
        EXPECT_EQ(password, expected);
    }
    {
        // Device id as last field (no ';'), and fields out of order.
        ConnectAccess c;
        c.SetCaCertificate("/etc/my-ca.pem");
        // Without a signature or key the call fails, yet host and port have already been taken
        // over, as the next checks show. A failed call is thus not free of effects.
        EXPECT_EQ(c.SetAzureConnectionString("HostName=h;DeviceId=d", 0), kInvalid);
        EXPECT_EQ(c.PeerHost(), "h");
        EXPECT_EQ(c.PeerPort(), 8883);
        EXPECT_EQ(c.CaFileName(), "/etc/my-ca.pem");  // a set CA file stays
        // This string has a key and still fails, because the device id stands before the host
        // name: the order of the fields matters.
        EXPECT_EQ(c.SetAzureConnectionString("DeviceId=d;HostName=h;SharedAccessKey=a2V5", 0), kInvalid);
        EXPECT_EQ(c.SetAzureConnectionString("HostName=h;DeviceId=d;Other=x", 0), kInvalid);
    }
    {
        ConnectAccess c;
        // Gives host and port known values, so that the checks below can show they are left alone.
        c.SetParameters("keep", "id", nullptr, 1000, 5);
        EXPECT_EQ(c.SetAzureConnectionString("", 1), 0);
        EXPECT_TRUE(c.NoVerification());
        EXPECT_EQ(c.PeerHost(), "keep");
        EXPECT_EQ(c.PeerPort(), 1000);
    }
}

TEST(MqttClientWire, ConnectSupervisionAndReconnect) {
    FakeBroker broker;
    // Driven connects at once. The listening socket's queue holds the connection until the test
    // gets to Accept.
    Driven d(broker.Port());
    // A broker that never answers CONNECT is dropped 5000 ms after it.
    ASSERT_TRUE(broker.Accept());
    ASSERT_EQ(broker.Read()[0], 0x10);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(broker.WaitEof(30000));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The clock starts only after the test has read CONNECT, a little later than the client's own,
    // so the limit is set below the full 5000 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    // The connection is still wanted: the client connects again.
    ASSERT_TRUE(Handshake(broker));
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.connects) >= 1; }));
    EXPECT_EQ(d.recorder.connects.back(), 0);
    ASSERT_TRUE(WaitFor([&] { return d.status.load() == 0; }));
}

// An unacknowledged PUBLISH is sent again only on a new connection of the
// kept session, never on the connection it went out on.
TEST(MqttClientWire, UnacknowledgedPublishIsResentWithDupAfterReconnecting) {
    FakeBroker broker;
    Driven d(broker.Port());
    ASSERT_TRUE(Handshake(broker));
    ASSERT_TRUE(WaitFor([&] { return d.status.load() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    // Five payload bytes at QoS 1; 77 is the caller's id that has to come back in on_publish.
    ASSERT_EQ(d.client.Publish("t", "hello", 5, 1, 0, 0, 77), 0);
    const Packet first = broker.ReadType(3);
    ASSERT_FALSE(first.empty());
    // 0x32 is type 3 with QoS 1 in bits 1 and 2; DUP and RETAIN are clear.
    EXPECT_EQ(first[0], 0x32);
    EXPECT_TRUE(broker.ReadType(3, 2500).empty());  // a slow broker gets no duplicate
    broker.CloseConnection();
    // The broker reports a kept session. That is what makes it right to send the old packet again
    // with its old identifier.
    ASSERT_TRUE(Handshake(broker, false, true));
    const Packet again = broker.ReadType(3);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0], 0x3A);  // DUP set
    // Apart from the first byte, the repeat must be identical, identifier included. 0x3A is 0x32
    // with the DUP bit 0x08 added.
    EXPECT_EQ(Packet(again.begin() + 1, again.end()), Packet(first.begin() + 1, first.end()));
    // Byte 0 is the type, byte 1 the length, bytes 2 and 3 the topic length and byte 4 the topic
    // "t", so the identifier is in bytes 5 and 6. The offsets hold only for a one-letter topic and
    // a packet with a single length byte.
    const std::uint8_t idHigh = first[5];
    const std::uint8_t idLow = first[6];
    // PUBACK with the same identifier ends the QoS 1 exchange.
    broker.Send({0x40, 2, idHigh, idLow});
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.published) == 1; }));
    EXPECT_EQ(d.recorder.published[0], 77u);
    EXPECT_TRUE(WaitFor([&] { return d.client.InFlightCount() == 0; }));
}

TEST(MqttClientWire, QosTwoKeepsItsIdentifierUntilPubComp) {
    FakeBroker broker;
    Driven d(broker.Port());
    ASSERT_TRUE(Handshake(broker));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    ASSERT_EQ(d.client.Publish("t", "x", 1, 2, 0, 0, 9), 0);
    const Packet publish = broker.ReadType(3);
    ASSERT_FALSE(publish.empty());
    const std::uint8_t hi = publish[5];
    const std::uint8_t lo = publish[6];
    broker.Send({0x50, 2, hi, lo});  // PUBREC
    const Packet pubrel = broker.ReadType(6);
    // PUBREL is type 6, and MQTT requires its flag bits to be 0010, hence 0x62 and not 0x60.
    ASSERT_EQ(pubrel, (Packet{0x62, 2, hi, lo}));
    EXPECT_EQ(d.client.InFlightCount(), 1u);  // not handed out again before PUBCOMP
    broker.Send({0x70, 2, hi, lo});           // PUBCOMP
    // The completion is reported after PUBCOMP and has to come once for the whole exchange.
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.published) == 1; }));
    EXPECT_EQ(d.recorder.published[0], 9u);
    EXPECT_TRUE(WaitFor([&] { return d.client.InFlightCount() == 0; }));
}

// MQTT 5: a PUBREC with a failure reason ends the exchange without PUBREL;
// the message is reported done with the broker's reason.
TEST(MqttClientWire, QosTwoRefusedAtPubRecEndsTheExchange) {
    FakeBroker broker;
    Driven d(broker.Port(), 5);
    ASSERT_TRUE(Handshake(broker, true));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    ASSERT_EQ(d.client.Publish("t", "x", 1, 2, 0, 0, 8), 0);
    const Packet publish = broker.ReadType(3);
    ASSERT_FALSE(publish.empty());
    const std::uint8_t hi = publish[5];
    const std::uint8_t lo = publish[6];
    // The length is 3, identifier plus reason code; the property list may be left out. Reason
    // codes from 0x80 upwards are failures.
    broker.Send({0x50, 3, hi, lo, 0x87});  // PUBREC: not authorized
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.published) == 1; }));
    EXPECT_EQ(d.recorder.published[0], 8u);
    EXPECT_EQ(d.recorder.reasons[0], 0x87);
    EXPECT_TRUE(WaitFor([&] { return d.client.InFlightCount() == 0; }));
    // The exchange has already ended at this point, so a short wait is enough to notice a stray
    // PUBREL.
    EXPECT_TRUE(broker.ReadType(6, 300).empty());  // no PUBREL
}

// A connection lost between PUBREC and PUBCOMP: the PUBREL goes out again
// on the next connection, so the exchange still completes.
TEST(MqttClientWire, QosTwoExchangeSurvivesALostConnection) {
    FakeBroker broker;
    Driven d(broker.Port());
    ASSERT_TRUE(Handshake(broker));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    ASSERT_EQ(d.client.Publish("t", "x", 1, 2, 0, 0, 5), 0);
    const Packet publish = broker.ReadType(3);
    ASSERT_FALSE(publish.empty());
    const std::uint8_t hi = publish[5];
    const std::uint8_t lo = publish[6];
    broker.Send({0x50, 2, hi, lo});
    ASSERT_EQ(broker.ReadType(6), (Packet{0x62, 2, hi, lo}));
    broker.CloseConnection();  // no PUBCOMP
    ASSERT_TRUE(Handshake(broker, false, true));
    // Only PUBREL is repeated, with the same identifier. The broker had confirmed the message with
    // PUBREC, so the PUBLISH is not needed again.
    ASSERT_EQ(broker.ReadType(6, 5000), (Packet{0x62, 2, hi, lo}));
    broker.Send({0x70, 2, hi, lo});
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.published) == 1; }));
    EXPECT_EQ(d.recorder.published[0], 5u);
    EXPECT_TRUE(WaitFor([&] { return d.client.InFlightCount() == 0; }));
}

// Hundreds of QoS 2 exchanges at once, the broker answering each step in one
// burst: no PUBREL and no completion is lost, whatever the queues hold. Never
// more messages are in flight than the 256 packet identifiers: the rest wait
// for the identifiers the completions free.
TEST(MqttClientWire, EveryQosTwoCompletionArrives) {
    constexpr std::uint32_t kMessages = 300;  // beyond every queue and the identifier pool
    constexpr std::uint32_t kIdentifiers = 256;
    FakeBroker broker;
    Driven d(broker.Port());
    ASSERT_TRUE(Handshake(broker));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    std::uint32_t queued = 0;
    // Collects the identifiers of one packet type until count distinct ones were seen, and tops up
    // the client's queue on the way. The set ignores repeats; an empty read within 5 seconds gives
    // up.
    auto readDistinct = [&](std::uint8_t type, std::set<std::uint16_t>& seen, std::uint32_t count) {
        while (seen.size() < count) {
            // A refused Publish does not advance queued, so the same id is tried again after the
            // next packet. The first condition stops the calls once all 300 are in.
            while (queued < kMessages && d.client.Publish("t", "x", 1, 2, 0, 1, 1000 + queued) == 0)
                ++queued;
            const Packet p = broker.ReadType(type, 5000);
            if (p.empty())
                return false;
            const std::size_t at = type == 3 ? 5 : 2;  // identifier behind the topic "t" or the header
            // The identifier is sent high byte first: 01 00 is 256.
            seen.insert(static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]));
        }
        return true;
    };
    // Joins one four-byte answer per identifier into a single send, so 256 answers reach the
    // client as 1024 bytes in one go.
    auto answerAll = [&](std::uint8_t first, const std::set<std::uint16_t>& ids) {
        Packet burst;
        for (std::uint16_t id : ids)
            burst.insert(burst.end(), {first, 2, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
        broker.Send(burst);
    };
    for (std::uint32_t done = 0; done < kMessages;) {
        // Gives two rounds: 256 messages, then min(256, 300 - 256) = 44.
        const std::uint32_t round = std::min(kIdentifiers, kMessages - done);
        std::set<std::uint16_t> ids;
        ASSERT_TRUE(readDistinct(3, ids, round)) << ids.size() << " PUBLISH";
        answerAll(0x50, ids);  // every PUBREC at once
        std::set<std::uint16_t> released;
        ASSERT_TRUE(readDistinct(6, released, round)) << released.size() << " PUBREL";
        EXPECT_EQ(released, ids);
        // All identifiers of the round are still in use after PUBREL; only the PUBCOMP burst below
        // frees them.
        EXPECT_EQ(d.client.InFlightCount(), round);
        answerAll(0x70, ids);  // every PUBCOMP at once
        done += round;
        ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.published) >= done; }, 10000))
            << d.recorder.Count(d.recorder.published) << " completions";
    }
    std::vector<std::uint32_t> published;
    {
        // Copies the list under the lock; sorting and comparing then work on the copy.
        std::lock_guard<std::mutex> g(d.recorder.lock);
        published = d.recorder.published;
    }
    // The order of completions is not part of the test. After sorting, equality with 1000 to 1299
    // shows that none is missing and none was reported twice.
    std::sort(published.begin(), published.end());
    std::vector<std::uint32_t> expected(kMessages);
    for (std::uint32_t i = 0; i < kMessages; ++i)
        expected[i] = 1000 + i;
    EXPECT_EQ(published, expected);
    EXPECT_TRUE(WaitFor([&] { return d.client.InFlightCount() == 0; }));
}

TEST(MqttClientWire, SubscribeAckAndRefusedMessages) {
    FakeBroker broker;
    Driven d(broker.Port());
    // Set before the handshake, so that it applies to the very first offers.
    d.recorder.refuseNext = 2;
    ASSERT_TRUE(Handshake(broker));
    // Subscribing sends at once only after the remembered subscriptions went out.
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing() && d.client.SubscriptionsRestored(); }));
    ASSERT_EQ(d.client.Subscribe("a\0", 1, 1, 0, 41, nullptr), 0);
    const Packet subscribe = broker.ReadType(8);
    ASSERT_FALSE(subscribe.empty());
    // In SUBSCRIBE the identifier follows the two header bytes directly, at bytes 2 and 3. SUBACK
    // repeats it and grants QoS 1 for the single filter.
    broker.Send({0x90, 3, subscribe[2], subscribe[3], 1});
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.subscribed) == 1; }));
    // 41 is the id the caller passed to Subscribe, not the packet identifier.
    EXPECT_EQ(d.recorder.subscribed[0].first, 41u);
    EXPECT_EQ(d.recorder.subscribed[0].second, std::vector<int>{1});
    // The first message is refused twice; it comes again first, before the second.
    broker.Send({0x30, 4, 0, 1, 'a', '1'});
    broker.Send({0x30, 4, 0, 1, 'a', '2'});
    ASSERT_TRUE(WaitFor([&] { return d.recorder.Count(d.recorder.messages) == 2; }));
    EXPECT_EQ(d.recorder.messages[0], "a=1");
    EXPECT_EQ(d.recorder.messages[1], "a=2");
    // Two refusals of the first message and one acceptance for each of the two messages make four
    // offers.
    ASSERT_GE(d.recorder.offeredAgain.size(), 4u);
    EXPECT_FALSE(d.recorder.offeredAgain[0]);  // the MQTT 5 form never marks a repeat
}

TEST(MqttClientWire, MalformedPacketClosesWithReasonCode) {
    FakeBroker broker;
    Driven d(broker.Port(), 5);
    ASSERT_TRUE(Handshake(broker, true));
    ASSERT_TRUE(WaitFor([&] { return d.client.IsServing(); }));
    // The topic length says 9, but only two bytes follow it within the packet.
    broker.Send({0x30, 0x04, 0x00, 0x09, 'a', 'b'});  // topic longer than the packet
    const Packet disconnect = broker.ReadType(14);
    // DISCONNECT with two bytes: reason 0x81, malformed packet, and an empty property list.
    EXPECT_EQ(disconnect, (Packet{0xE0, 0x02, 0x81, 0x00}));
    EXPECT_TRUE(broker.WaitEof());
    // With auto-reconnect the client comes back.
    ASSERT_TRUE(Handshake(broker, true));
}

TEST(MqttClientWire, TlsSetUpFailuresReportTheirStatus) {
    struct Case {
        const char* name;
        const char* version;
        const char* ciphers;
        bool insecure;
        // The status code the client must reach once it tries to connect.
        std::int32_t status;
    };
    const Case cases[] = {
        {"version text", "tlsv2", nullptr, true, 27},
        {"version number", "tlsv1.4", nullptr, true, 27},
        {"unknown ciphers", "tlsv1.2", "NO-SUCH-CIPHER:OTHER", true, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test never calls Accept: the system completes the TCP connection from the listening
        // queue, which is all the client needs to get as far as its TLS set-up.
        FakeBroker broker;
        CIotMqttClient client;
        client.SetParameters("127.0.0.1", "tls", nullptr, broker.Port(), 30);
        // The options are stored without being checked, so this succeeds with bad values too. The
        // error only appears as a status after SetActive.
        ASSERT_EQ(client.SetTlsOptions(c.version, c.ciphers, c.insecure), 0);
        ASSERT_EQ(client.Open(), 0);
        client.SetActive(true);
        EXPECT_TRUE(WaitFor([&] { return client.StatusCode() == c.status; }));
        client.SetActive(false);
        client.Close();
    }
    // TLS wanted (a CA path) but nothing to trust: status 17.
    FakeBroker broker;
    CIotMqttClient client;
    client.SetParameters("127.0.0.1", "tls", nullptr, broker.Port(), 30);
    // The directory does not exist, so no CA certificate can be loaded from it.
    client.SetCaPath("/nonexistent/qv-ca-dir");
    ASSERT_EQ(client.Open(), 0);
    client.SetActive(true);
    EXPECT_TRUE(WaitFor([&] { return client.StatusCode() == 17; }));
    client.SetActive(false);
    client.Close();
}

TEST(MqttClientWire, ClosedPortIsRefused) {
    const std::uint16_t port = Testing::FreePort();
    CIotMqttClient client;
    client.SetParameters("127.0.0.1", "x", nullptr, port, 30);
    ASSERT_EQ(client.Open(), 0);
    client.SetActive(true);
    // Status 5 stands for the refused connection; the host is reachable, but no listener is
    // expected on the port.
    EXPECT_TRUE(WaitFor([&] { return client.StatusCode() == 5; }));
    client.SetActive(false);
    client.Close();
    CIotMqttClient unresolved;
    // Names under .invalid are reserved and do not resolve, so the attempt fails at the lookup
    // with status 6, before any connection is made.
    unresolved.SetParameters("no-such-host.invalid", "x", nullptr, port, 30);
    ASSERT_EQ(unresolved.Open(), 0);
    unresolved.SetActive(true);
    // The longer limit allows for a slow name lookup.
    EXPECT_TRUE(WaitFor([&] { return unresolved.StatusCode() == 6; }, 30000));
    unresolved.SetActive(false);
    unresolved.Close();
}

}  // namespace
}  // namespace QvIot
