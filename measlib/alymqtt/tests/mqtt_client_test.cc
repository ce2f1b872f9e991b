#include "measlib/alymqtt/mqtt_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alymqtt_test_support.h"
#include "measlib/foundation/base64.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using QvIot::Testing::FreePort;
using QvIot::Testing::WaitFor;
using Testing::Recorder;

MqttConfig Settings(std::uint16_t port, const char* id, std::uint32_t version = 0) {
    MqttConfig c;
    c.Host = "127.0.0.1";
    c.TcpPort = port;
    c.Topic = "qv/aly";
    c.ClientId = id;
    c.Version = version;
    c.Tls.Version.clear();
    return c;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(MqttClientSettings, CreateChecksSettings) {
    struct Case {
        const char* name;
        void (*edit)(MqttConfig&);
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {"version 2", [](MqttConfig& c) { c.Version = 2; }, 0x70B, "Unknown mqtt protocol version."},
        {"no topic", [](MqttConfig& c) { c.Topic.clear(); }, 0x70B, "Mqtt topic or host are empty."},
        {"no host", [](MqttConfig& c) { c.Host.clear(); }, 0x70B, "Mqtt topic or host are empty."},
        {"tls case", [](MqttConfig& c) { c.Tls.Version = "TLSv1.2"; }, 0x70B, "Unknown TLS version: TLSv1.2"},
    };
    for (const Case& c : cases) {
        MqttConfig config = Settings(1883, "qv-settings");
        c.edit(config);
        MqttClient client;
        const Result r = client.Create(config);
        EXPECT_EQ(r.Code(), c.code) << c.name;
        EXPECT_EQ(r.Message(), c.message) << c.name;
    }
}

TEST(MqttClientSettings, TlsVersionSelection) {
    struct Case {
        const char* version;
        const char* caFile;
        const char* keyFile;
        const char* expected;
    } cases[] = {
        {"1.3", "", "", "tlsv1.3"}, {"tlsv1.3", "", "", "tlsv1.3"}, {"1.2", "", "", "tlsv1.2"},
        {"1.1", "", "", "tlsv1.1"}, {"tlsv1.1", "", "", "tlsv1.1"}, {"1.0", "", "", "tlsv1"},
        {"tlsv1", "", "", "tlsv1"}, {"", "ca.crt", "", "tlsv1.2"},  {"", "", "client.key", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        MqttConfig config;
        config.Tls.Version = c.version;
        config.Tls.CaFile = c.caFile;
        config.Tls.KeyFile = c.keyFile;
        auto selected = MqttClient::SelectTlsVersion(config);
        QV_ASSERT_OK(selected) << c.version;
        EXPECT_EQ(selected.Value(), c.expected) << c.version << "/" << c.caFile << "/" << c.keyFile;
    }
}

TEST(MqttClientSettings, OperationsNeedAConnection) {
    MqttClient client;
    QV_ASSERT_OK(client.Create(Settings(1883, "qv-offline")));
    Recorder recorder;
    const std::string payload = "x";
    EXPECT_EQ(client.Publish("t", Bytes(payload), 1, 0, false, true, 0).Code(), 0x712u);
    EXPECT_EQ(client.Subscribe("t", &recorder, 1, 0).Code(), 0x712u);
    EXPECT_EQ(client.Unsubscribe("t", 1, 0).Code(), 0x712u);
    QV_EXPECT_OK(client.Disconnect());
    EXPECT_FALSE(client.IsConnected());

    // The will is a setting of the next connection.
    EXPECT_EQ(client.SetLastWill("", Bytes(payload), 1, 1, true).Code(), 0x70Bu);
    EXPECT_EQ(client.SetLastWill("w", Bytes(payload), 0, 1, true).Code(), 0x706u);
    EXPECT_EQ(client.SetLastWill("w", nullptr, 1, 1, true).Code(), 0x706u);
    QV_EXPECT_OK(client.SetLastWill("w", Bytes(payload), 1, 1, true));
    EXPECT_FALSE(client.IsWillActive());
}

TEST(MqttClientSettings, StateCodesAndTexts) {
    EXPECT_EQ(MqttStateToHResult(0), 0u);
    EXPECT_EQ(MqttStateToCode(0), 0u);
    for (std::int32_t state = -1; state <= 44; ++state) {
        const std::uint32_t code = MqttStateToCode(state);
        const std::uint32_t hr = MqttStateToHResult(state);
        if (code == 0)
            EXPECT_EQ(hr, 0u);
        else
            EXPECT_EQ(hr, (code >= 0x8000 ? 0x98530000u : 0x98110000u) + code) << state;
        EXPECT_EQ(MqttStateNameString(state), MqttStateName(state));
    }
    for (std::int32_t state = -5; state <= 60; ++state) {
        const bool expected = state == 5 || state == 6 || state == 37 || state == 38 || state == 39;
        EXPECT_EQ(IsMqttConnectFailure(state), expected) << state;
    }
    auto version = ReadMqttLibraryVersion();
    QV_ASSERT_OK(version);
    EXPECT_NE(version.Value(), 0u);
}

// A peer that answers every CONNECT with the 3.1.1 refusal "not authorized".
TEST(MqttClientSettings, RefusedConnectionCarriesTheReason) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        char buffer[256];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        const unsigned char refusal[] = {0x20, 0x02, 0x00, 0x05};
        (void)::send(fd, refusal, sizeof refusal, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    {
        MqttClient client;
        QV_ASSERT_OK(client.Create(Settings(ntohs(a.sin_port), "qv-refused")));
        const Result r = client.Connect(5000);
        EXPECT_EQ(r.Code(), 0x700u);
        EXPECT_EQ(r.Message(), "Failed to connect to broker.");
        EXPECT_NE(r.ToString().find("Failed to connect to broker. Connection refused. Not authorized. (5)."),
                  std::string::npos)
            << r.ToString();
        EXPECT_FALSE(client.IsConnected());
    }
    peer.join();
    ::close(listener);
}

// A scripted MQTT 5 peer on a loopback port: accepts one client, answers its
// CONNECT and hands every further packet to `answer`, which returns the
// bytes to send back.
class ScriptedPeer {
  public:
    using Packet = std::vector<std::uint8_t>;
    explicit ScriptedPeer(std::function<Packet(const Packet&)> answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    void Run() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        Packet buffer;
        bool connected = false;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.insert(buffer.end(), chunk, chunk + n);
            // Frame: type byte, remaining length (variable byte integer), body.
            for (;;) {
                std::size_t at = 1;
                std::uint32_t length = 0;
                bool complete = false;
                for (int shift = 0; at < buffer.size() && !complete; shift += 7) {
                    const std::uint8_t b = buffer[at++];
                    length |= static_cast<std::uint32_t>(b & 0x7F) << shift;
                    complete = (b & 0x80) == 0;
                }
                if (!complete || buffer.size() < at + length)
                    break;
                const Packet packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
                const Packet reply = connected ? answer_(packet) : Packet{0x20, 3, 0, 0, 0};  // CONNACK, MQTT 5
                connected = true;
                if (!reply.empty())
                    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    std::function<Packet(const Packet&)> answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A peer that acknowledges each PUBLISH by its topic: never ("never"), with
// success ("acked") or with "not authorized" ("refused"), and refuses the
// subscription to "denied". An operation succeeds only when the broker
// acknowledged its own message, never on the acknowledgement of another one.
TEST(MqttClientSettings, OnlyItsOwnAcknowledgementCompletesAnOperation) {
    std::atomic<int> sawNever{0};
    ScriptedPeer peer([&](const ScriptedPeer::Packet& p) -> ScriptedPeer::Packet {
        if ((p[0] >> 4) == 3) {  // PUBLISH, QoS 1: topic, identifier, properties
            const std::size_t topicLength = (p[2] << 8) | p[3];
            const std::string topic(p.begin() + 4, p.begin() + 4 + static_cast<std::ptrdiff_t>(topicLength));
            if (topic == "never") {
                ++sawNever;
                return {};
            }
            return {0x40, 3, p[4 + topicLength], p[5 + topicLength],
                    static_cast<std::uint8_t>(topic == "refused" ? 0x87 : 0)};
        }
        if ((p[0] >> 4) == 8) {  // SUBSCRIBE of one filter
            const std::string filter(p.begin() + 7, p.end() - 1);
            return {0x90, 4, p[2], p[3], 0, static_cast<std::uint8_t>(filter == "denied" ? 0x87 : 1)};
        }
        return {};
    });
    Recorder recorder;  // outlives the client
    MqttClient client;
    QV_ASSERT_OK(client.Create(Settings(peer.Port(), "qv-acks", 1)));
    QV_ASSERT_OK(client.Connect(5000));
    const std::string payload = "x";
    Result never;
    std::thread waiting([&] { never = client.Publish("never", Bytes(payload), 1, 1, false, true, 2000); });
    EXPECT_TRUE(WaitFor([&] { return sawNever.load() == 1; }));
    QV_EXPECT_OK(client.Publish("acked", Bytes(payload), 1, 1, false, true, 5000));
    const Result refused = client.Publish("refused", Bytes(payload), 1, 1, false, true, 5000);
    EXPECT_EQ(refused.Code(), 0x700u);
    EXPECT_NE(refused.ToString().find("Not authorized"), std::string::npos) << refused.ToString();
    waiting.join();
    EXPECT_EQ(never.Code(), 0x719u) << never.ToString();

    QV_EXPECT_OK(client.Subscribe("granted", &recorder, 1, 5000));
    auto denied = client.Subscribe("denied", &recorder, 1, 5000);
    EXPECT_EQ(denied.Code(), 0x700u);
    EXPECT_NE(std::move(denied).TakeResult().ToString().find("Not authorized"), std::string::npos);
}

class MqttClientTls : public Testing::WithBroker<::testing::Test> {};

// The DER bytes of a PEM text's first block.
std::string Der(const std::string& pem) {
    const std::size_t begin = pem.find('\n') + 1;
    const std::size_t end = pem.find("-----END");
    std::string text;
    for (std::size_t i = begin; i < end; ++i)
        if (pem[i] != '\n' && pem[i] != '\r')
            text += pem[i];
    std::string der(text.size(), '\0');
    der.resize(Base64Decode(text.data(), text.size(), der.data(), der.size()));
    return der;
}

// A client asked to use TLS connects with it, verified, or not at all: a
// failed set-up fails Create, and connecting regardless never reaches a
// broker in the clear (the cases that would fail over to plain text point at
// the plain listener, whose log shows every CONNECT it took).
TEST_F(MqttClientTls, TlsIsUsedVerifiedOrRefused) {
    QvIot::Testing::CertificateFactory factory;
    const auto& dir = broker_->Dir();
    dir.Write("foreign.crt", factory.MakeCa("Foreign CA").certificate);
    std::filesystem::create_directories(dir.File("cadir"));
    dir.Write("cadir/ca.crt", broker_->ca.certificate);
    dir.Write("revoked.crl", factory.MakeCrl(broker_->ca, {broker_->server.certificate}));
    dir.Write("others.crl", factory.MakeCrl(broker_->ca, {broker_->client.certificate}));
    // Revocation directories of PEM and DER files: one that revokes the
    // broker (in its DER file), one that does not, one that is empty.
    for (const char* sub : {"crl-revoked", "crl-others", "crl-empty"})
        std::filesystem::create_directories(dir.File(sub));
    dir.Write("crl-revoked/a.crl", factory.MakeCrl(broker_->ca, {broker_->client.certificate}));
    dir.Write("crl-revoked/b.crl", Der(factory.MakeCrl(broker_->ca, {broker_->server.certificate})));
    dir.Write("crl-revoked/b.pem", "not a revocation list");
    dir.Write("crl-others/a.crl", factory.MakeCrl(broker_->ca, {broker_->client.certificate}));
    dir.Write("crl-others/c.crl", Der(factory.MakeCrl(broker_->ca, {broker_->client.certificate})));
    enum Listener { kPlain, kTls, kPsk };
    enum Outcome { kConnects, kConnectFails, kCreateFails, kCreateMayFail };
    struct Case {
        const char* name;
        Listener listener;
        std::function<void(MqttTlsConfig&)> edit;
        Outcome outcome;
    };
    const std::string ca = broker_->CaFile();
    const std::string missing = dir.File("missing.pem");
    const Case cases[] = {
        {"right CA", kTls, [&](MqttTlsConfig& t) { t.CaFile = ca; }, kConnects},
        {"CA directory", kTls, [&](MqttTlsConfig& t) { t.CaPath = dir.File("cadir"); }, kConnects},
        {"wrong CA", kTls, [&](MqttTlsConfig& t) { t.CaFile = dir.File("foreign.crt"); }, kConnectFails},
        {"missing CA file", kPlain, [&](MqttTlsConfig& t) { t.CaFile = missing; }, kCreateFails},
        {"missing CA directory", kPlain, [&](MqttTlsConfig& t) { t.CaPath = missing; }, kConnectFails},
        {"revoked broker", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlFile = dir.File("revoked.crl");
         },
         kConnectFails},
        {"others revoked", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlFile = dir.File("others.crl");
         },
         kConnects},
        {"missing revocation list", kPlain,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlFile = missing;
         },
         kCreateFails},
        {"revocation directory: broker revoked", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlPath = dir.File("crl-revoked");
         },
         kConnectFails},
        {"revocation directory: others revoked", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlPath = dir.File("crl-others");
         },
         kConnects},
        {"empty revocation directory", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlPath = dir.File("crl-empty");
         },
         kConnects},
        {"revocation directory and file: broker revoked by the file", kTls,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlPath = dir.File("crl-others");
             t.CrlFile = dir.File("revoked.crl");
         },
         kConnectFails},
        {"missing revocation directory", kPlain,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CrlPath = missing;
         },
         kCreateFails},
        {"missing client certificate", kPlain,
         [&](MqttTlsConfig& t) {
             t.CaFile = ca;
             t.CertFile = missing;
             t.KeyFile = missing;
         },
         kCreateFails},
        // The TLS switch alone verifies against the system's CAs, which do
        // not know the test CA (a system without CAs refuses at once).
        {"TLS switch without CA", kPlain, [](MqttTlsConfig& t) { t.Flags = 1; }, kCreateMayFail},
        {"pre-shared key", kPsk,
         [&](MqttTlsConfig& t) {
             t.PskId = broker_->pskIdentity;
             t.PskPwd = broker_->pskHex;
         },
         kConnects},
        {"bad pre-shared key", kPlain,
         [&](MqttTlsConfig& t) {
             t.PskId = broker_->pskIdentity;
             t.PskPwd = "not-hex";
         },
         kCreateFails},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "qv-tls-" + std::to_string(++index);
        const std::uint16_t port = c.listener == kTls   ? broker_->tlsPort
                                   : c.listener == kPsk ? broker_->pskPort
                                                        : broker_->plainPort;
        MqttConfig config = Settings(port, id.c_str());
        config.Host = "localhost";
        c.edit(config.Tls);
        MqttClient client;
        const Result created = client.Create(config);
        if (c.outcome == kCreateFails) {
            EXPECT_FALSE(created.IsOk());
        } else if (c.outcome != kCreateMayFail) {
            QV_ASSERT_OK(created) << created.ToString();
        }
        // Connecting regardless of the outcome of Create.
        const Result connected = client.Connect(5000);
        if (c.outcome == kConnects) {
            QV_EXPECT_OK(connected) << connected.ToString();
            EXPECT_TRUE(WaitFor([&] { return broker_->SawClient(id); }));
            const std::string payload = "tls";
            QV_EXPECT_OK(client.Publish("qv/tls", Bytes(payload), 3, 1, false, true, 5000));
        } else {
            EXPECT_FALSE(connected.IsOk());
            EXPECT_FALSE(broker_->SawClient(id));
        }
    }
}

class MqttClientBroker : public Testing::WithBroker<::testing::TestWithParam<std::uint32_t>> {
  protected:
    MqttConfig Config(const char* id) {
        return Settings(broker_->plainPort, (std::string(id) + (GetParam() == 1 ? "-5" : "-4")).c_str(), GetParam());
    }
    std::string Topic(const char* name) { return std::string("qv/v") + std::to_string(GetParam()) + "/" + name; }
};

// The broker's own topics (starting with '$') reach the receivers of the
// filter that names them, never those of a filter starting with a wildcard.
TEST_P(MqttClientBroker, BrokerTopicsReachOnlyFiltersNamingThem) {
    MqttClient sub;
    QV_ASSERT_OK(sub.Create(Config("qv-dollar")));
    QV_ASSERT_OK(sub.Connect(5000));
    Recorder all, levels, broker;
    auto idAll = sub.Subscribe("#", &all, 1, 5000);
    auto idLevels = sub.Subscribe("+/broker/version", &levels, 1, 5000);
    QV_ASSERT_OK(idAll);
    QV_ASSERT_OK(idLevels);
    auto idBroker = sub.Subscribe("$SYS/broker/version", &broker, 1, 5000);  // retained by the broker
    QV_ASSERT_OK(idBroker);
    ASSERT_TRUE(WaitFor([&] { return broker.Count() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(broker.Messages()[0].first, "$SYS/broker/version");
    for (Recorder* r : {&all, &levels})
        for (const auto& [topic, payload] : r->Messages())
            EXPECT_NE(topic.front(), '$') << topic;
    QV_EXPECT_OK(sub.Disconnect());
}

TEST_P(MqttClientBroker, SubscriptionsShareOneBrokerSubscription) {
    MqttClient sub;
    MqttClient pub;
    QV_ASSERT_OK(sub.Create(Config("qv-sub")));
    QV_ASSERT_OK(pub.Create(Config("qv-pub")));
    QV_ASSERT_OK(sub.Connect(5000));
    QV_ASSERT_OK(pub.Connect(5000));
    ASSERT_TRUE(sub.IsConnected());
    QV_EXPECT_OK(sub.Connect(5000));  // already connected

    Recorder first, second, wildcard, deep;
    const std::string topic = Topic("share/data");
    auto id1 = sub.Subscribe(topic, &first, 1, 5000);
    auto id2 = sub.Subscribe(topic, &second, 1, 5000);
    QV_ASSERT_OK(id1);
    QV_ASSERT_OK(id2);
    EXPECT_EQ(id2.Value(), id1.Value() + 1);
    auto id3 = sub.Subscribe(Topic("share/+"), &wildcard, 1, 5000);
    auto id4 = sub.Subscribe(Topic("#"), &deep, 1, 5000);
    ASSERT_TRUE(id3.IsOk() && id4.IsOk());
    EXPECT_EQ(sub.Subscribe("", &first, 1, 0).Code(), 0x70Bu);
    EXPECT_EQ(sub.Subscribe(topic, nullptr, 1, 0).Code(), 0x70Bu);

    // The broker may send one copy per matching subscription; every filter
    // of ours that matches the topic passes each copy to its receivers.
    const std::string payload = "sample";
    QV_ASSERT_OK(pub.Publish(topic, Bytes(payload), 6, 1, false, true, 5000));
    ASSERT_TRUE(WaitFor(
        [&] { return first.Count() >= 1 && second.Count() >= 1 && wildcard.Count() >= 1 && deep.Count() >= 1; }));
    EXPECT_EQ(first.Messages()[0], std::make_pair(topic, payload));
    EXPECT_EQ(deep.Messages()[0], std::make_pair(topic, payload));
    // An unrelated topic reaches only the multi-level filter.
    QV_ASSERT_OK(pub.Publish(Topic("other/x"), Bytes(payload), 6, 1, false, true, 5000));
    ASSERT_TRUE(WaitFor([&] { return deep.Messages().back().first == Topic("other/x"); }));

    // Dropping the first receiver keeps the broker subscription for the second.
    QV_ASSERT_OK(sub.Unsubscribe(topic, id1.Value(), 5000));
    QV_ASSERT_OK(sub.Unsubscribe(Topic("share/+"), id3.Value(), 5000));
    QV_ASSERT_OK(sub.Unsubscribe(Topic("#"), id4.Value(), 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late copies of the first message
    const std::size_t firstCount = first.Count();
    const std::size_t secondCount = second.Count();
    QV_ASSERT_OK(pub.Publish(topic, Bytes(payload), 6, 1, false, true, 5000));
    ASSERT_TRUE(WaitFor([&] { return second.Count() == secondCount + 1; }));
    EXPECT_EQ(first.Count(), firstCount);

    // Dropping the second ends it; nothing arrives any more.
    QV_ASSERT_OK(sub.Unsubscribe(topic, id2.Value(), 5000));
    QV_EXPECT_OK(sub.Unsubscribe(Topic("never"), 77, 5000));
    QV_ASSERT_OK(pub.Publish(topic, Bytes(payload), 6, 1, false, true, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second.Count(), secondCount + 1);

    // QoS 0 does not wait, whatever the time-out.
    QV_EXPECT_OK(pub.Publish(topic, Bytes(payload), 6, 0, false, true, 60000));
    EXPECT_EQ(pub.Publish("", Bytes(payload), 6, 0, false, true, 0).Code(), 0x70Bu);

    QV_EXPECT_OK(sub.Disconnect());
    EXPECT_FALSE(sub.IsConnected());
    const Result again = sub.Connect(5000);  // connect and disconnect alternate
    QV_ASSERT_OK(again) << again.ToString();
    QV_EXPECT_OK(sub.Disconnect());
}

TEST_P(MqttClientBroker, RetainedMessagesAndTheWill) {
    MqttClient watcher;
    QV_ASSERT_OK(watcher.Create(Config("qv-watch")));
    QV_ASSERT_OK(watcher.Connect(5000));
    Recorder wills;
    const std::string willTopic = Topic("device/Desc");
    QV_ASSERT_OK(watcher.Subscribe(willTopic, &wills, 1, 5000));

    {
        MqttClient device;
        MqttConfig config = Config("qv-device");
        config.KeepAlive = 1000;
        QV_ASSERT_OK(device.Create(config));
        const std::string will = "{\"Online\":false}";
        QV_ASSERT_OK(device.SetLastWill(willTopic, Bytes(will), static_cast<std::uint32_t>(will.size()), 1, false));
        QV_ASSERT_OK(device.Connect(5000));
        EXPECT_TRUE(device.IsWillActive());
        const std::string retained = "retained";
        QV_ASSERT_OK(device.Publish(Topic("device/state"), Bytes(retained), 8, 1, true, true, 5000));
        // A receiver that subscribes later still gets the retained copy.
        Recorder late;
        auto id = watcher.Subscribe(Topic("device/state"), &late, 1, 5000);
        QV_ASSERT_OK(id);
        ASSERT_TRUE(WaitFor([&] { return late.Count() == 1; }));
        EXPECT_EQ(late.Messages()[0].second, retained);
        QV_ASSERT_OK(watcher.Unsubscribe(Topic("device/state"), id.Value(), 5000));
        // An empty retained message removes the copy.
        QV_ASSERT_OK(device.Publish(Topic("device/state"), nullptr, 0, 1, true, true, 5000));
        // The destructor disconnects cleanly, so the will is not sent.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wills.Count(), 0u);
}

// A receiver given up while the client is disconnected is never called
// again, also after the client connects anew.
TEST_P(MqttClientBroker, UnsubscribeWhileDisconnectedDropsTheReceiver) {
    MqttClient sub;
    MqttClient pub;
    QV_ASSERT_OK(sub.Create(Config("qv-gone-sub")));
    QV_ASSERT_OK(pub.Create(Config("qv-gone-pub")));
    QV_ASSERT_OK(sub.Connect(5000));
    QV_ASSERT_OK(pub.Connect(5000));
    Recorder gone, sync;
    const std::string topic = Topic("gone/data");
    auto id = sub.Subscribe(topic, &gone, 1, 5000);
    QV_ASSERT_OK(id);
    QV_ASSERT_OK(sub.Disconnect());
    ASSERT_TRUE(WaitFor([&] { return !sub.IsConnected(); }));
    EXPECT_EQ(sub.Unsubscribe(topic, id.Value(), 1000).Message(), "Client is not connected.");
    QV_ASSERT_OK(sub.Connect(5000));
    // A message on a fresh subscription after the one on the given-up topic
    // marks when the latter would have arrived.
    QV_ASSERT_OK(sub.Subscribe(Topic("gone/sync"), &sync, 1, 5000));
    const std::string payload = "late";
    QV_ASSERT_OK(pub.Publish(topic, Bytes(payload), 4, 1, false, true, 5000));
    QV_ASSERT_OK(pub.Publish(Topic("gone/sync"), Bytes(payload), 4, 1, false, true, 5000));
    ASSERT_TRUE(WaitFor([&] { return sync.Count() >= 1; }));
    EXPECT_EQ(gone.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, MqttClientBroker, ::testing::Values(0u, 1u), [](const auto& info) {
    return info.param == 1 ? std::string("Mqtt5") : std::string("Mqtt311");
});

}  // namespace
}  // namespace QvMeasSrv
