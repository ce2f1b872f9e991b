// A scripted local message router for the link and port tests: a Unix socket
// server in a temporary directory that speaks the router link (port connect,
// net id, probe, frames) and routes frames between its connections. Frames to
// a port served by a test handler go to that handler instead.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kpwtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A VRL command built field by field (independent of the library's records).
inline Bytes MakeCmd(const uint8_t targetNetId[6], uint16_t targetPort, const uint8_t sourceNetId[6],
                     uint16_t sourcePort, uint16_t cmdId, uint16_t flags, const Bytes& data, uint32_t invokeId,
                     uint32_t error = 0) {
    Bytes b(32 + data.size());
    std::memcpy(b.data(), targetNetId, 6);
    Put16(b.data() + 6, targetPort);
    std::memcpy(b.data() + 8, sourceNetId, 6);
    Put16(b.data() + 14, sourcePort);
    Put16(b.data() + 16, cmdId);
    Put16(b.data() + 18, flags);
    Put32(b.data() + 20, static_cast<uint32_t>(data.size()));
    Put32(b.data() + 24, error);
    Put32(b.data() + 28, invokeId);
    if (!data.empty())
        std::memcpy(b.data() + 32, data.data(), data.size());
    return b;
}

inline Bytes Turned(const Bytes& request, const Bytes& data, uint32_t error = 0) {
    Bytes r(32 + data.size());
    std::memcpy(r.data(), request.data() + 8, 8);
    std::memcpy(r.data() + 8, request.data(), 8);
    std::memcpy(r.data() + 16, request.data() + 16, 2);
    Put16(r.data() + 18, static_cast<uint16_t>(Get16(request.data() + 18) | 1));
    Put32(r.data() + 20, static_cast<uint32_t>(data.size()));
    Put32(r.data() + 24, error);
    std::memcpy(r.data() + 28, request.data() + 28, 4);
    if (!data.empty())
        std::memcpy(r.data() + 32, data.data(), data.size());
    return r;
}

class FakeRouter {
  public:
    // Handler of a served port: gets each frame addressed to it and may send
    // answers with Send.
    using PortHandler = std::function<void(const Bytes& frame)>;

    FakeRouter() {
        char tmpl[] = "/tmp/qvkpwtestXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        path_ = dir_ + "/router.sock";
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path_.c_str(), sizeof(sa.sun_path) - 1);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(listenFd_, 16);
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    }

    ~FakeRouter() {
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        acceptThread_.join();
        std::vector<std::shared_ptr<Conn>> conns;
        {
            std::lock_guard lk(mutex_);
            for (auto& c : all_)
                conns.push_back(c);
        }
        for (auto& c : conns)
            ::shutdown(c->fd, SHUT_RDWR);
        for (auto& c : conns) {
            if (c->thread.joinable())
                c->thread.join();
            ::close(c->fd);
        }
        std::filesystem::remove_all(dir_);
    }

    const std::string& Path() const { return path_; }
    const uint8_t* NetId() const { return netId_; }

    void Serve(uint16_t port, PortHandler handler) {
        std::lock_guard lk(mutex_);
        served_[port] = std::move(handler);
    }

    // Whether port-connect requests get an answer.
    void SetAnswerConnect(bool answer) { answerConnect_ = answer; }

    // Sends raw bytes on the connection of a registered port.
    bool SendRaw(uint16_t port, const Bytes& bytes) {
        std::shared_ptr<Conn> c = Find(port);
        if (!c)
            return false;
        std::lock_guard lk(c->writeMutex);
        return ::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Sends a VRL command to the port it is addressed to.
    bool Send(const Bytes& cmd) { return SendRaw(Get16(cmd.data() + 6), Frame(0, cmd)); }

    bool SendState(uint16_t port, uint32_t state) {
        Bytes body(4);
        Put32(body.data(), state);
        return SendRaw(port, Frame(0x1001, body));
    }

    void DropPort(uint16_t port) {
        std::shared_ptr<Conn> c = Find(port);
        if (c)
            ::shutdown(c->fd, SHUT_RDWR);
    }

    static Bytes Frame(uint16_t command, const Bytes& body) {
        Bytes f(6 + body.size());
        Put16(f.data(), command);
        Put32(f.data() + 2, static_cast<uint32_t>(body.size()));
        if (!body.empty())
            std::memcpy(f.data() + 6, body.data(), body.size());
        return f;
    }

    // Ports registered so far, in order.
    std::vector<uint16_t> Registered() {
        std::lock_guard lk(mutex_);
        return registered_;
    }

    bool WaitRegistered(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, timeout, [&] { return registered_.size() >= count; });
    }

    // Frames received for ports nobody serves or registered.
    std::vector<Bytes> Unrouted() {
        std::lock_guard lk(mutex_);
        return unrouted_;
    }

    bool WaitUnrouted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, timeout, [&] { return unrouted_.size() >= count; });
    }

  private:
    struct Conn {
        int fd = -1;
        uint16_t port = 0;
        std::thread thread;
        std::mutex writeMutex;
    };

    std::shared_ptr<Conn> Find(uint16_t port) {
        std::lock_guard lk(mutex_);
        auto it = ports_.find(port);
        return it == ports_.end() ? nullptr : it->second;
    }

    void AcceptLoop() {
        while (!stop_) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_)
                    return;
                continue;
            }
            auto c = std::make_shared<Conn>();
            c->fd = fd;
            std::lock_guard lk(mutex_);
            all_.push_back(c);
            c->thread = std::thread([this, c] { Serve(c); });
        }
    }

    static bool ReadAll(int fd, uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    void Write(Conn& c, const Bytes& bytes) {
        std::lock_guard lk(c.writeMutex);
        ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void Serve(std::shared_ptr<Conn> c) {
        for (;;) {
            uint8_t prefix[6];
            if (!ReadAll(c->fd, prefix, 6))
                break;
            uint16_t cmd = Get16(prefix);
            uint32_t len = Get32(prefix + 2);
            Bytes body(len);
            if (len != 0 && !ReadAll(c->fd, body.data(), len))
                break;
            if (cmd == 0x1000) {
                if (!answerConnect_)
                    continue;
                uint16_t want = Get16(body.data());
                uint16_t port;
                {
                    std::lock_guard lk(mutex_);
                    port = want != 0 ? want : nextPort_++;
                    if (ports_.count(port) != 0) {  // in use: refuse by closing
                        ::shutdown(c->fd, SHUT_RDWR);
                        break;
                    }
                    c->port = port;
                    ports_[port] = c;
                    registered_.push_back(port);
                    cv_.notify_all();
                }
                Bytes answer(8);
                std::memcpy(answer.data(), netId_, 6);
                Put16(answer.data() + 6, port);
                Write(*c, Frame(0x1000, answer));
            } else if (cmd == 0x1002) {
                Write(*c, Frame(0x1002, Bytes(netId_, netId_ + 6)));
            } else if (cmd == 0x1003) {
                Bytes v(4);
                Put32(v.data(), 1);
                Write(*c, Frame(0x1003, v));
            } else if (cmd == 0) {
                Route(body);
            }
        }
        std::lock_guard lk(mutex_);
        if (c->port != 0)
            ports_.erase(c->port);
    }

    void Route(const Bytes& frame) {
        uint16_t target = Get16(frame.data() + 6);
        PortHandler handler;
        std::shared_ptr<Conn> dest;
        {
            std::lock_guard lk(mutex_);
            auto s = served_.find(target);
            if (s != served_.end())
                handler = s->second;
            auto p = ports_.find(target);
            if (p != ports_.end())
                dest = p->second;
            if (!handler && !dest) {
                unrouted_.push_back(frame);
                cv_.notify_all();
                return;
            }
        }
        if (handler) {
            handler(frame);
        } else {
            Write(*dest, Frame(0, frame));
        }
    }

    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answerConnect_{true};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Conn>> all_;
    std::map<uint16_t, std::shared_ptr<Conn>> ports_;
    std::map<uint16_t, PortHandler> served_;
    std::vector<uint16_t> registered_;
    std::vector<Bytes> unrouted_;
    uint16_t nextPort_ = 32768;
    uint8_t netId_[6] = {172, 16, 17, 18, 1, 1};
};

}  // namespace kpwtest
