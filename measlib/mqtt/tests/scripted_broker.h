// A scripted MQTT 3.1.1 and 5 broker on a loopback port for the session
// tests: it speaks just enough of the protocol to announce a Receive
// Maximum, a Maximum Packet Size and a Topic Alias Maximum (MQTT 5), answers
// CONNECT with the session present flag it is told (or not at all), answers PUBLISH, PUBREL,
// SUBSCRIBE, UNSUBSCRIBE and PINGREQ (acknowledgements of QoS 1 and 2
// messages at once or when the test releases them), sends a server
// DISCONNECT with a reason code and a reason string on request, sends what
// the test gives it, falls silent or stops reading on request, and records every packet the
// client sends, connection by connection. It is strict where the client must
// be: a packet above its Maximum Packet Size (0x95) or a topic alias the
// connection never set or above its maximum (0x82, 0x94) ends the
// connection with a DISCONNECT, counted as a violation.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace QvIot::Testing {

class ScriptedBroker {
  public:
    using Bytes = std::vector<std::uint8_t>;

    struct Settings {
        std::uint16_t receiveMaximum = 2;
        std::uint32_t maximumPacketSize = 256;
        // Session present of each CONNACK in turn; the last one repeats.
        std::vector<bool> sessionPresent{false};
        // PUBACK, PUBCOMP, SUBACK and UNSUBACK at once; otherwise they wait
        // for Release().
        bool acknowledge = true;
        std::uint16_t topicAliasMaximum = 0;
        // CONNECT is answered with a CONNACK; otherwise it is left unanswered.
        bool answerConnect = true;
    };

    explicit ScriptedBroker(Settings settings) : settings_(std::move(settings)) {
        listen_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedBroker() {
        stop_ = true;
        thread_.join();
        std::lock_guard<std::mutex> lock(lock_);
        CloseLocked();
        ::close(listen_);
    }

    std::uint16_t Port() const { return port_; }

    // Packets the client sent, per connection (index 0 is the first).
    std::vector<std::vector<Bytes>> Recorded() const {
        std::lock_guard<std::mutex> lock(lock_);
        return recorded_;
    }
    std::size_t Connections() const {
        std::lock_guard<std::mutex> lock(lock_);
        return recorded_.size();
    }
    // Packets of one type (high nibble of the first byte) on a connection.
    std::vector<Bytes> OfType(std::size_t connection, std::uint8_t type) const {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<Bytes> out;
        if (connection < recorded_.size())
            for (const Bytes& p : recorded_[connection])
                if ((p[0] >> 4) == type)
                    out.push_back(p);
        return out;
    }
    // Most QoS 1 and 2 messages the client had unacknowledged at once.
    std::size_t MaxInFlight() const {
        std::lock_guard<std::mutex> lock(lock_);
        return maxInFlight_;
    }
    std::size_t Waiting() const {
        std::lock_guard<std::mutex> lock(lock_);
        return waiting_.size();
    }
    // Sends the acknowledgements that wait.
    void Release() {
        std::lock_guard<std::mutex> lock(lock_);
        for (const Bytes& ack : waiting_) {
            SendLocked(ack);
            if (ack[0] == 0x40 || ack[0] == 0x70)
                inFlight_.erase(static_cast<std::uint16_t>((ack[2] << 8) | ack[3]));
        }
        waiting_.clear();
    }
    // Sends bytes to the client as they are.
    void Send(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(lock_);
        SendLocked(bytes);
    }
    // The current connection stays open but the broker answers nothing more
    // on it.
    void FallSilent() {
        std::lock_guard<std::mutex> lock(lock_);
        silent_ = true;
    }
    // The broker stops reading the current connection: what the client
    // writes piles up until the socket buffers are full.
    void StopReading() {
        std::lock_guard<std::mutex> lock(lock_);
        reading_ = false;
    }
    // DISCONNECTs the broker sent for a fault of the client.
    std::size_t Violations() const {
        std::lock_guard<std::mutex> lock(lock_);
        return violations_;
    }
    // The topic filters of every SUBSCRIBE (type 8) or UNSUBSCRIBE (type 10)
    // of a connection, in order.
    std::vector<std::string> Filters(std::size_t connection, std::uint8_t type = 8) const {
        std::vector<std::string> out;
        for (const Bytes& p : OfType(connection, type)) {
            std::size_t at = HeaderSize(p) + 2;
            if (v5At(connection))
                at += PropertyBlockSize(p, at);
            while (at + 2 <= p.size()) {
                const std::size_t n = static_cast<std::size_t>((p[at] << 8) | p[at + 1]);
                out.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                 p.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
                at += 2 + n + (type == 8 ? 1 : 0);
            }
        }
        return out;
    }
    // Server DISCONNECT with a reason code and a reason string, then the
    // connection is closed, as a broker does.
    void Disconnect(std::uint8_t reason, const std::string& text) {
        Bytes p{0xE0,
                0,
                reason,
                static_cast<std::uint8_t>(3 + text.size()),
                0x1F,
                0,
                static_cast<std::uint8_t>(text.size())};
        p.insert(p.end(), text.begin(), text.end());
        p[1] = static_cast<std::uint8_t>(p.size() - 2);
        std::lock_guard<std::mutex> lock(lock_);
        SendLocked(p);
        CloseLocked();
    }
    // The connection breaks without a word.
    void Drop() {
        std::lock_guard<std::mutex> lock(lock_);
        CloseLocked();
    }

  private:
    void Run() {
        std::vector<std::uint8_t> buffer;
        while (!stop_) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(lock_);
                p[1].fd = reading_ ? conn_ : -1;
            }
            if (::poll(p, 2, 20) <= 0)
                continue;
            std::lock_guard<std::mutex> lock(lock_);
            if ((p[0].revents & POLLIN) != 0) {
                CloseLocked();
                conn_ = ::accept(listen_, nullptr, nullptr);
                buffer.clear();
                recorded_.emplace_back();
                v5_.push_back(true);
                inFlight_.clear();
                waiting_.clear();
                aliases_.clear();
                silent_ = false;
                reading_ = true;
                continue;
            }
            if (conn_ < 0 || p[1].fd != conn_ || (p[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                CloseLocked();
                continue;
            }
            buffer.insert(buffer.end(), chunk, chunk + n);
            Bytes packet;
            while (conn_ >= 0 && Take(buffer, &packet)) {
                recorded_.back().push_back(packet);
                if (!silent_)
                    Answer(packet);
            }
        }
    }

    static bool Take(std::vector<std::uint8_t>& buffer, Bytes* out) {
        std::uint32_t length = 0;
        std::size_t at = 1;
        for (int shift = 0;; shift += 7) {
            if (at >= buffer.size())
                return false;
            length |= static_cast<std::uint32_t>(buffer[at] & 0x7F) << shift;
            if ((buffer[at++] & 0x80) == 0)
                break;
        }
        if (buffer.size() < at + length)
            return false;
        out->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
        return true;
    }

    // Start of the variable header.
    static std::size_t HeaderSize(const Bytes& p) {
        std::size_t at = 1;
        while (at < p.size() && (p[at] & 0x80) != 0)
            ++at;
        return at + 1;
    }
    // Bytes of an MQTT 5 property block with its length, at `at`.
    static std::size_t PropertyBlockSize(const Bytes& p, std::size_t at) {
        std::size_t length = 0;
        std::size_t n = 0;
        for (int shift = 0; at + n < p.size(); shift += 7) {
            const std::uint8_t b = p[at + n++];
            length |= static_cast<std::size_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                break;
        }
        return n + length;
    }
    bool v5At(std::size_t connection) const {
        std::lock_guard<std::mutex> lock(lock_);
        return connection < v5_.size() ? v5_[connection] : true;
    }
    // A packet of a type and a body, its remaining length encoded.
    static Bytes Frame(std::uint8_t first, const Bytes& body) {
        Bytes out{first};
        std::size_t n = body.size();
        do {
            std::uint8_t b = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            out.push_back(static_cast<std::uint8_t>(b | (n != 0 ? 0x80 : 0)));
        } while (n != 0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // A fault of the client: DISCONNECT with the reason (MQTT 5) and close.
    void Refuse(std::uint8_t reason) {
        ++violations_;
        if (v5_.back())
            SendLocked({0xE0, 2, reason, 0});
        CloseLocked();
    }

    void Answer(const Bytes& p) {
        const std::uint8_t type = p[0] >> 4;
        const std::size_t h = HeaderSize(p);
        const bool v5 = v5_.back();
        if (v5 && settings_.maximumPacketSize != 0 && p.size() > settings_.maximumPacketSize) {
            Refuse(0x95);
            return;
        }
        switch (type) {
            case 1: {  // CONNECT
                v5_.back() = p[h + 6] >= 5;
                if (!settings_.answerConnect)
                    break;
                const std::size_t index = recorded_.size() - 1;
                const bool present =
                    settings_.sessionPresent.empty()
                        ? false
                        : settings_.sessionPresent[std::min(index, settings_.sessionPresent.size() - 1)];
                if (!v5_.back()) {
                    SendLocked({0x20, 2, static_cast<std::uint8_t>(present ? 1 : 0), 0});
                    break;
                }
                const std::uint16_t rm = settings_.receiveMaximum;
                const std::uint32_t mps = settings_.maximumPacketSize;
                const std::uint16_t tam = settings_.topicAliasMaximum;
                SendLocked({0x20, 14, static_cast<std::uint8_t>(present ? 1 : 0), 0, 11, 0x21,
                            static_cast<std::uint8_t>(rm >> 8), static_cast<std::uint8_t>(rm), 0x27,
                            static_cast<std::uint8_t>(mps >> 24), static_cast<std::uint8_t>(mps >> 16),
                            static_cast<std::uint8_t>(mps >> 8), static_cast<std::uint8_t>(mps), 0x22,
                            static_cast<std::uint8_t>(tam >> 8), static_cast<std::uint8_t>(tam)});
                break;
            }
            case 3: {  // PUBLISH
                const int qos = (p[0] >> 1) & 3;
                const std::size_t topic = static_cast<std::size_t>((p[h] << 8) | p[h + 1]);
                if (v5) {
                    // Topic alias (35): set with a topic name, used without.
                    std::size_t at = h + 2 + topic + (qos > 0 ? 2 : 0);
                    const std::size_t end = at + PropertyBlockSize(p, at);
                    while ((p[at] & 0x80) != 0)
                        ++at;
                    ++at;
                    std::uint16_t alias = 0;
                    while (at < end) {
                        const std::uint8_t id = p[at++];
                        auto two = [&](std::size_t i) { return static_cast<std::size_t>((p[i] << 8) | p[i + 1]); };
                        if (id == 0x23)
                            alias = static_cast<std::uint16_t>(two(at));
                        if (id == 0x01)
                            at += 1;
                        else if (id == 0x23)
                            at += 2;
                        else if (id == 0x02)
                            at += 4;
                        else if (id == 0x0B)
                            while ((p[at++] & 0x80) != 0) {
                            }
                        else if (id == 0x26)
                            at += 4 + two(at) + two(at + 2 + two(at));
                        else
                            at += 2 + two(at);  // 0x03, 0x08, 0x09: text or data
                    }
                    if (alias > settings_.topicAliasMaximum) {
                        Refuse(0x94);
                        return;
                    }
                    if (alias != 0 && topic != 0)
                        aliases_.insert(alias);
                    if ((alias == 0 && topic == 0) || (alias != 0 && topic == 0 && aliases_.count(alias) == 0)) {
                        Refuse(0x82);
                        return;
                    }
                }
                if (qos == 0)
                    break;
                const std::uint8_t hi = p[h + 2 + topic];
                const std::uint8_t lo = p[h + 3 + topic];
                inFlight_.insert(static_cast<std::uint16_t>((hi << 8) | lo));
                maxInFlight_ = std::max(maxInFlight_, inFlight_.size());
                if (qos == 2)
                    SendLocked({0x50, 2, hi, lo});
                else
                    Acknowledge({0x40, 2, hi, lo});
                break;
            }
            case 6:  // PUBREL
                Acknowledge({0x70, 2, p[h], p[h + 1]});
                break;
            case 8:     // SUBSCRIBE: every filter granted QoS 1
            case 10: {  // UNSUBSCRIBE: every filter had a subscription (MQTT 5: reason 0)
                Bytes body{p[h], p[h + 1]};
                if (v5)
                    body.push_back(0);
                std::size_t at = h + 2;
                if (v5)
                    at += PropertyBlockSize(p, at);
                while (at + 2 <= p.size()) {
                    at += 2 + static_cast<std::size_t>((p[at] << 8) | p[at + 1]) + (type == 8 ? 1 : 0);
                    if (type == 8)
                        body.push_back(1);
                    else if (v5)
                        body.push_back(0);
                }
                Hold(Frame(type == 8 ? 0x90 : 0xB0, body));
                break;
            }
            case 12: SendLocked({0xD0, 0}); break;  // PINGREQ
            case 14: CloseLocked(); break;          // DISCONNECT
            default: break;
        }
    }

    void Acknowledge(const Bytes& ack) {
        if (!settings_.acknowledge) {
            waiting_.push_back(ack);
            return;
        }
        SendLocked(ack);
        inFlight_.erase(static_cast<std::uint16_t>((ack[2] << 8) | ack[3]));
    }
    // SUBACK and UNSUBACK at once, or when the test releases them.
    void Hold(const Bytes& ack) {
        if (settings_.acknowledge)
            SendLocked(ack);
        else
            waiting_.push_back(ack);
    }
    void SendLocked(const Bytes& bytes) {
        if (conn_ >= 0)
            ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void CloseLocked() {
        if (conn_ >= 0) {
            ::shutdown(conn_, SHUT_RDWR);
            ::close(conn_);
            conn_ = -1;
        }
    }

    const Settings settings_;
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::vector<Bytes>> recorded_;
    std::vector<bool> v5_;  // per connection
    std::set<std::uint16_t> aliases_;
    bool silent_ = false;
    bool reading_ = true;
    std::size_t violations_ = 0;
    std::set<std::uint16_t> inFlight_;
    std::size_t maxInFlight_ = 0;
    std::vector<Bytes> waiting_;
};

}  // namespace QvIot::Testing
