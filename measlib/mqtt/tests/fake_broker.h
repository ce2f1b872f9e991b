// A scripted MQTT peer on a loopback port: accepts connections one at a
// time, frames the packets the client sends and answers as the test says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace QvIot::Testing {

// Plays the broker side of one connection at a time, on the thread of the test that calls it.
// Accept replaces the current connection, and Read gathers received bytes in buffer_ until
// TakePacket can cut one whole packet off the front. ReadType and WaitEof sit on top of Read and
// move packets they were not asked for to skipped. Read sets eof_ and CloseConnection clears it,
// so end of stream is a fact about the current connection.
class FakeBroker {
  public:
    using Packet = std::vector<std::uint8_t>;

    FakeBroker() { listen_ = ListenOnLoopback(port_); }
    ~FakeBroker() {
        CloseConnection();
        ::close(listen_);
    }

    std::uint16_t Port() const { return port_; }

    // Waits for the next connection (closing the current one).
    bool Accept(int timeoutMs = 20000) {
        CloseConnection();
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        conn_ = ::accept(listen_, nullptr, nullptr);
        // Bytes left from the previous connection must not be read as the start of a packet on the
        // new one.
        buffer_.clear();
        return conn_ >= 0;
    }
    int Connections() const { return accepted_; }

    // Reads the next packet; empty on time-out or end of stream.
    Packet Read(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Packet p;
            // Buffered packets come before the deadline and the socket: one recv can bring several
            // packets, and later calls take the rest from here.
            if (TakePacket(&p))
                return p;
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || conn_ < 0)
                return Packet();
            pollfd pf{conn_, POLLIN, 0};
            if (::poll(&pf, 1, left) <= 0)
                return Packet();
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                eof_ = true;
                return Packet();
            }
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }
    // Reads packets until one of the type arrives (others are kept in order).
    Packet ReadType(std::uint8_t type, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            Packet p = Read(left > 0 ? left : 1);
            if (p.empty())
                return p;
            if ((p[0] >> 4) == type)
                return p;
            skipped.push_back(p);
        }
        return Packet();
    }
    // True once the client closed the stream.
    bool WaitEof(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_ && std::chrono::steady_clock::now() < end) {
            // Short reads of 50 ms let the loop look at eof_ and the deadline between packets.
            Packet p = Read(50);
            if (!p.empty())
                skipped.push_back(p);
        }
        return eof_;
    }
    void Send(const Packet& bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        if (conn_ >= 0)
            ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void CloseConnection() {
        if (conn_ >= 0) {
            ::close(conn_);
            conn_ = -1;
        }
        eof_ = false;
    }

    std::vector<Packet> skipped;

  private:
    bool TakePacket(Packet* out) {
        if (buffer_.size() < 2)
            return false;
        std::uint32_t length = 0;
        // Byte 0 is type and flags. The length starts at byte 1, seven bits per byte, lowest
        // first: C1 02 gives 0x41 + (2 << 7) = 321, at ends as 3 and the packet takes 324 bytes.
        std::size_t at = 1;
        for (int shift = 0; at < buffer_.size(); shift += 7) {
            length |= static_cast<std::uint32_t>(buffer_[at] & 0x7F) << shift;
            if ((buffer_[at++] & 0x80) == 0)
                break;
            // The last byte so far announces another one, so the length itself is incomplete;
            // nothing is consumed.
            if (at == buffer_.size())
                return false;
        }
        if (buffer_.size() < at + length)
            return false;
        out->assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at + length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at + length));
        return true;
    }

    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    int accepted_ = 0;
    bool eof_ = false;
    Packet buffer_;
};

}  // namespace QvIot::Testing
