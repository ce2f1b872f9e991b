// Topic matching of the shared MQTT client: one table of filters and topics,
// checked against the matching functions and against a real mosquitto broker
// (subscribe with the filter, publish to the topic), so that the table says
// what a broker does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "measlib/foundation/processes.h"
#include "measlib/objects/mqtt_mixin.h"
#include "measlib/testing/loopback_port.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

struct Row {
    const char* filter;
    const char* topic;
    bool broker;  // the broker delivers; MatchSubscription without prefix agrees
    bool plain;   // MatchTopicFilter (knows nothing of '$' topics)
};

const Row kRows[] = {
    {"a/#", "a", true, true},
    {"a/#", "a/b/c", true, true},
    {"a/+", "a/b", true, true},
    {"a/+", "a", false, false},
    {"a/+", "a/b/c", false, false},
    {"a/+/c", "a//c", true, true},
    {"a/b", "a/b/", false, false},
    {"a/b/#", "a/b/", true, true},
    {"a/b", "A/b", false, false},
    {"+", "a", true, true},
    {"+", "/a", false, false},
    {"+/+", "/a", true, true},
    {"/#", "a", false, false},
    {"#", "a/b", true, true},
    {"sport/+/player1", "sport/tennis/player1", true, true},
    {"sport/+/player1", "sport/tennis/player2", false, false},
    // A broker takes no publications to "$SYS" from clients; other '$'
    // topics follow the same rule.
    {"+/x", "$dev/x", false, true},
    {"#", "$dev", false, true},
    {"$dev/#", "$dev/x", true, true},
    {"$dev/+", "$dev/x", true, true},
    {"+/+", "$dev/x", false, true},
};

TEST(TopicMatchTest, Table) {
    for (const Row& row : kRows) {
        EXPECT_EQ(MatchTopicFilter(row.filter, row.topic), row.plain) << row.filter << " " << row.topic;
        EXPECT_EQ(MatchSubscription("", row.filter, row.topic), row.broker) << row.filter << " " << row.topic;
    }
}

TEST(TopicMatchTest, PrefixAndValidity) {
    struct {
        const char* prefix;
        const char* filter;
        const char* topic;
        bool match;
    } const rows[] = {
        {"p", "/#", "p", true},       // empty rest
        {"p", "#", "p", true},        //
        {"p/", "+", "p/x", true},     //
        {"p", "+", "p/x", false},     // a wildcard start needs a prefix ending in '/'
        {"p", "/x", "p/x", true},     //
        {"p", "/x", "q/x", false},    //
        {"p+", "/x", "p+/x", false},  // no wildcard in the prefix
        {"", "+/x", "$SYS/x", false}, {"", "#", "$SYS", false}, {"", "a/#/b", "a/c/b", false}, {"", "a+", "a+", false},
        {"", "a", "", false},         {"", "", "a", false},     {"", "a", "a+", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MatchSubscription(r.prefix, r.filter, r.topic), r.match)
            << r.prefix << " " << r.filter << " " << r.topic;
    }
}

// --- a minimal MQTT 3.1.1 client over a socket ---------------------------------------

class RawClient {
  public:
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Connect(uint16_t port, const std::string& clientId) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return false;
        std::string body = Text("MQTT") + std::string("\x04\x02\x00\x3c", 4) + Text(clientId);
        if (!Send(0x10, body))
            return false;
        uint8_t type = 0;
        std::string reply;
        return Read(type, reply, 5000) && type == 0x20 && reply.size() == 2 && reply[1] == 0;
    }
    bool Subscribe(const std::vector<std::string>& filters) {
        std::string body("\x00\x01", 2);
        for (const std::string& f : filters)
            body += Text(f) + std::string(1, '\0');
        uint8_t type = 0;
        std::string reply;
        return Send(0x82, body) && Read(type, reply, 5000) && type == 0x90;
    }
    bool Publish(const std::string& topic, const std::string& payload) { return Send(0x30, Text(topic) + payload); }
    // The topic and payload of the next PUBLISH.
    bool Receive(std::string& topic, std::string& payload, int timeoutMs) {
        uint8_t type = 0;
        std::string body;
        while (Read(type, body, timeoutMs)) {
            if ((type & 0xF0) != 0x30 || body.size() < 2)
                continue;
            const size_t n = (static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]);
            topic = body.substr(2, n);
            payload = body.substr(2 + n);
            return true;
        }
        return false;
    }

  private:
    static std::string Text(const std::string& s) {
        return std::string(1, static_cast<char>(s.size() >> 8)) + std::string(1, static_cast<char>(s.size() & 0xFF)) +
               s;
    }
    bool Send(uint8_t type, const std::string& body) {
        std::string packet(1, static_cast<char>(type));
        size_t n = body.size();
        do {
            uint8_t digit = n % 128;
            n /= 128;
            if (n > 0)
                digit |= 0x80;
            packet += static_cast<char>(digit);
        } while (n > 0);
        packet += body;
        return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
    }
    bool ReadBytes(char* out, size_t n, int timeoutMs) {
        while (n > 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            const ssize_t got = ::recv(fd_, out, n, 0);
            if (got <= 0)
                return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    bool Read(uint8_t& type, std::string& body, int timeoutMs) {
        char c;
        if (!ReadBytes(&c, 1, timeoutMs))
            return false;
        type = static_cast<uint8_t>(c);
        size_t length = 0, shift = 0;
        do {
            if (!ReadBytes(&c, 1, timeoutMs))
                return false;
            length |= static_cast<size_t>(c & 0x7F) << shift;
            shift += 7;
        } while ((c & 0x80) != 0);
        body.assign(length, '\0');
        return length == 0 || ReadBytes(body.data(), length, timeoutMs);
    }

    int fd_ = -1;
};

std::string FindBroker() {
    for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/mosquitto";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

TEST(TopicMatchTest, TableAgreesWithABroker) {
    const std::string binary = FindBroker();
    if (binary.empty())
        GTEST_SKIP() << "the mosquitto broker is not installed (Debian package mosquitto)";
    char pattern[] = "/tmp/qvtopics-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const uint16_t port = Testing::ReserveLoopbackPort();
    {
        std::ofstream conf(dir / "broker.conf");
        conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n";
        if (::geteuid() == 0)
            conf << "user root\n";
    }
    auto broker = StartProcess(binary + " -c " + (dir / "broker.conf").string(), dir.string());
    QV_ASSERT_OK(broker);

    // One subscriber per row, each also on the end mark.
    const std::string kEnd = "zz/end";
    std::vector<std::unique_ptr<RawClient>> subscribers;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        auto client = std::make_unique<RawClient>();
        bool connected = false;
        for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
            connected = client->Connect(port, "sub" + std::to_string(i));
            if (!connected) {
                client = std::make_unique<RawClient>();
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_TRUE(connected) << "broker on port " << port;
        ASSERT_TRUE(client->Subscribe({kRows[i].filter, kEnd}));
        subscribers.push_back(std::move(client));
    }
    RawClient publisher;
    ASSERT_TRUE(publisher.Connect(port, "pub"));
    std::set<std::string> topics;
    for (const Row& row : kRows)
        topics.insert(row.topic);
    for (const std::string& topic : topics)
        ASSERT_TRUE(publisher.Publish(topic, "topic:" + topic));
    ASSERT_TRUE(publisher.Publish(kEnd, "END"));

    for (size_t i = 0; i < std::size(kRows); ++i) {
        std::set<std::string> received;
        std::string topic, payload;
        bool ended = false;
        while (!ended && subscribers[i]->Receive(topic, payload, 5000)) {
            if (payload == "END") {
                ended = true;
            } else {
                received.insert(topic);
            }
        }
        ASSERT_TRUE(ended) << "row " << i;
        EXPECT_EQ(received.count(kRows[i].topic) == 1, kRows[i].broker)
            << "filter '" << kRows[i].filter << "', topic '" << kRows[i].topic << "'";
    }
    subscribers.clear();
    (void)broker.Value()->Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace QvMeasSrv
