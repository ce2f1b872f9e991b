// A scripted MQTT 5 broker on a loopback port for the session tests: it
// speaks just enough of the protocol to announce a Receive Maximum and a
// Maximum Packet Size, answers CONNECT with the session present flag it is
// told, answers PUBLISH, PUBREL, SUBSCRIBE and PINGREQ (acknowledgements of
// QoS 1 and 2 messages at once or when the test releases them), sends a
// server DISCONNECT with a reason code and a reason string on request, and
// records every packet the client sends, connection by connection.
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
        // PUBACK and PUBCOMP at once; otherwise they wait for Release().
        bool acknowledge = true;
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
    // Sends the acknowledgements that wait (PUBACK, PUBCOMP).
    void Release() {
        std::lock_guard<std::mutex> lock(lock_);
        for (const Bytes& ack : waiting_) {
            SendLocked(ack);
            inFlight_.erase(static_cast<std::uint16_t>((ack[2] << 8) | ack[3]));
        }
        waiting_.clear();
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
                p[1].fd = conn_;
            }
            if (::poll(p, 2, 20) <= 0)
                continue;
            std::lock_guard<std::mutex> lock(lock_);
            if ((p[0].revents & POLLIN) != 0) {
                CloseLocked();
                conn_ = ::accept(listen_, nullptr, nullptr);
                buffer.clear();
                recorded_.emplace_back();
                inFlight_.clear();
                waiting_.clear();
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
            while (Take(buffer, &packet)) {
                recorded_.back().push_back(packet);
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

    // Start of the variable header of a packet of fewer than 16384 bytes.
    static std::size_t HeaderSize(const Bytes& p) { return (p[1] & 0x80) != 0 ? 3 : 2; }

    void Answer(const Bytes& p) {
        const std::uint8_t type = p[0] >> 4;
        const std::size_t h = HeaderSize(p);
        switch (type) {
            case 1: {  // CONNECT
                const std::size_t index = recorded_.size() - 1;
                const bool present =
                    settings_.sessionPresent.empty()
                        ? false
                        : settings_.sessionPresent[std::min(index, settings_.sessionPresent.size() - 1)];
                const std::uint16_t rm = settings_.receiveMaximum;
                const std::uint32_t mps = settings_.maximumPacketSize;
                SendLocked({0x20, 11, static_cast<std::uint8_t>(present ? 1 : 0), 0, 8, 0x21,
                            static_cast<std::uint8_t>(rm >> 8), static_cast<std::uint8_t>(rm), 0x27,
                            static_cast<std::uint8_t>(mps >> 24), static_cast<std::uint8_t>(mps >> 16),
                            static_cast<std::uint8_t>(mps >> 8), static_cast<std::uint8_t>(mps)});
                break;
            }
            case 3: {  // PUBLISH
                const int qos = (p[0] >> 1) & 3;
                if (qos == 0)
                    break;
                const std::size_t topic = static_cast<std::size_t>((p[h] << 8) | p[h + 1]);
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
            case 8: {  // SUBSCRIBE: every filter granted QoS 1
                Bytes ack{0x90, 0, p[h], p[h + 1], 0};
                std::size_t at = h + 2;
                at += 1 + p[at];  // properties (short)
                while (at + 2 < p.size()) {
                    at += 2 + static_cast<std::size_t>((p[at] << 8) | p[at + 1]) + 1;
                    ack.push_back(1);
                }
                ack[1] = static_cast<std::uint8_t>(ack.size() - 2);
                SendLocked(ack);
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
    std::set<std::uint16_t> inFlight_;
    std::size_t maxInFlight_ = 0;
    std::vector<Bytes> waiting_;
};

}  // namespace QvIot::Testing
