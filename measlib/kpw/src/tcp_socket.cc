#include "measlib/kpw/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "measlib/foundation/error_conversions.h"

namespace QvVrl {

using QvMeasSrv::ErrnoToSocketError;

namespace {

constexpr int kNotReady = 13;  // Accept without target or after listening stopped

bool FillUnixAddress(const char* path, sockaddr_un& sa, socklen_t& length) {
    std::memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    size_t n = path != nullptr ? std::strlen(path) : 0;
    if (n > CTcpSocket::kUnixPathMax || n >= sizeof(sa.sun_path))
        return false;
    if (n != 0)
        std::memcpy(sa.sun_path, path, n);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return true;
}

}  // namespace

CTcpSocket::CTcpSocket(ITcpSocketOwner* owner, const char* hostName) : owner_(owner) {
    if (hostName != nullptr)
        hostName_ = hostName;
}

CTcpSocket::~CTcpSocket() {
    Close();
    std::unique_lock lk(socketLock_);
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            std::thread t = std::move(worker_);
            lk.unlock();
            t.join();
        }
    }
}

bool CTcpSocket::IsWorkerThread() {
    std::lock_guard lk(socketLock_);
    return workerRunning_ && workerId_ == std::this_thread::get_id();
}

void CTcpSocket::StorePeer(const sockaddr* address) {
    std::memset(peerAddress_, 0, sizeof(peerAddress_));
    peerPort_ = 0;
    if (address == nullptr)
        return;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        peerAddress_[10] = 0xFF;
        peerAddress_[11] = 0xFF;
        std::memcpy(peerAddress_ + 12, &in->sin_addr, 4);
        peerPort_ = in->sin_port;
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(peerAddress_, &in6->sin6_addr, 16);
        peerPort_ = in6->sin6_port;
    }
}

bool CTcpSocket::PeerIsMapped() const {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(peerAddress_, prefix, 12) == 0;
}

int CTcpSocket::CreateInet(uint16_t port, const char* host, int type, bool reuseAddress) {
    if (ipv4Mode_) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        if (host == nullptr || inet_pton(AF_INET, host, &sa.sin_addr) != 1)
            sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return Create(reinterpret_cast<sockaddr*>(&sa), sizeof(sa), type, reuseAddress);
    }
    sockaddr_in6 sa6{};
    sa6.sin6_family = AF_INET6;
    sa6.sin6_port = htons(port);
    in_addr v4{};
    if (host != nullptr && inet_pton(AF_INET6, host, &sa6.sin6_addr) == 1) {
        // IPv6 literal
    } else if (host != nullptr && inet_pton(AF_INET, host, &v4) == 1) {
        sa6.sin6_addr.s6_addr[10] = 0xFF;
        sa6.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&sa6.sin6_addr.s6_addr[12], &v4, 4);
    } else {
        sa6.sin6_addr = in6addr_any;
    }
    return Create(reinterpret_cast<sockaddr*>(&sa6), sizeof(sa6), type, reuseAddress);
}

int CTcpSocket::Create(const sockaddr* address, socklen_t length, int type, bool reuseAddress) {
    if (address == nullptr)
        return SockError::kGeneric;
    if (creating_.fetch_add(1) + 1 != 1) {
        creating_.fetch_sub(1);
        return -1;
    }
    struct CreatingGuard {
        std::atomic<int32_t>& c;
        ~CreatingGuard() { c.fetch_sub(1); }
    } guard{creating_};

    std::unique_lock lk(socketLock_);
    if (created_)
        return 0;
    if (workerRunning_) {
        if (workerId_ == std::this_thread::get_id())
            return -1;
        lk.unlock();
        Close();
        lk.lock();
    }
    const int family = address->sa_family;
    const bool isUnix = family == AF_UNIX;
    const int stype = type == kTypeDatagram ? SOCK_DGRAM : SOCK_STREAM;
    const int proto = isUnix ? 0 : (type == kTypeDatagram ? IPPROTO_UDP : IPPROTO_TCP);
    int fd = ::socket(family, stype | SOCK_CLOEXEC, proto);
    if (fd < 0) {
        descriptor_ = -1;
        return ErrnoToSocketError(errno);
    }
    if (!isUnix) {
        int one = 1;
        int zero = 0;
        if (reuseAddress)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    bool bind = true;
    if (isUnix) {
        const auto* un = reinterpret_cast<const sockaddr_un*>(address);
        bind = un->sun_path[0] != '\0';
    }
    if (bind && ::bind(fd, address, length) != 0) {
        int err = ErrnoToSocketError(errno);
        ::close(fd);
        descriptor_ = -1;
        return err;
    }
    descriptor_ = fd;
    int result = 0;
    if (!isUnix && type != kTypeDatagram) {
        int one = 1;
        result = SetOption(kOptionNoLinger, &one, sizeof(one), SOL_SOCKET);
        if (result == 0)
            result = SetOption(SO_KEEPALIVE, &one, sizeof(one), SOL_SOCKET);
        if (result == 0)
            result = SetOption(TCP_NODELAY, &one, sizeof(one), IPPROTO_TCP);
    }
    // Sends use MSG_NOSIGNAL: a peer that went away never raises SIGPIPE.
    isUnix_ = isUnix;
    socketType_ = type == kTypeDatagram ? kTypeDatagram : kTypeStream;
    created_ = true;
    return result;
}

int CTcpSocket::CreateUnix(const char* path) {
    sockaddr_un sa;
    socklen_t len = 0;
    if (!FillUnixAddress(path, sa, len))
        return ErrnoToSocketError(ENAMETOOLONG);
    return Create(reinterpret_cast<sockaddr*>(&sa), len, kTypeStream, false);
}

int CTcpSocket::ConnectUnix(const char* path) {
    sockaddr_un sa;
    socklen_t len = 0;
    if (path == nullptr || !FillUnixAddress(path, sa, len))
        return ErrnoToSocketError(ENAMETOOLONG);
    return Connect(reinterpret_cast<sockaddr*>(&sa), len);
}

bool CTcpSocket::IsUnix() { return isUnix_; }

int CTcpSocket::ConnectHost(const char* host, uint16_t port) {
    if (host == nullptr)
        return SockError::kGeneric;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_family = ipv4Mode_ ? AF_INET : AF_UNSPEC;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return SockError::kGeneric;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
    if (ipv4Mode_) {
        for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET)
                continue;
            sockaddr_in sa;
            std::memcpy(&sa, ai->ai_addr, sizeof(sa));
            sa.sin_port = htons(port);
            return Connect(reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        }
        return SockError::kGeneric;
    }
    addrinfo* last = list;
    while (last->ai_next != nullptr)
        last = last->ai_next;
    sockaddr_in6 sa6{};
    sa6.sin6_family = AF_INET6;
    sa6.sin6_port = htons(port);
    if (last->ai_family == AF_INET6) {
        sa6.sin6_addr = reinterpret_cast<sockaddr_in6*>(last->ai_addr)->sin6_addr;
    } else {
        sa6.sin6_addr.s6_addr[10] = 0xFF;
        sa6.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&sa6.sin6_addr.s6_addr[12], &reinterpret_cast<sockaddr_in*>(last->ai_addr)->sin_addr, 4);
    }
    return Connect(reinterpret_cast<sockaddr*>(&sa6), sizeof(sa6));
}

int CTcpSocket::Connect(const sockaddr* address, socklen_t length) {
    if (address == nullptr)
        return SockError::kGeneric;
    StorePeer(address);
    const int fd = descriptor_;
    if (fd < 0)
        return ErrnoToSocketError(ENOTSOCK);

    int result = 0;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        result = ::connect(fd, address, length) == 0 ? 0 : ErrnoToSocketError(errno);
    } else {
        int r = ::connect(fd, address, length);
        int err = r == 0 ? 0 : errno;
        ::fcntl(fd, F_SETFL, flags);
        {
            std::lock_guard lk(connectLock_);
            connecting_ = true;
        }
        if (r != 0 && err != EINPROGRESS) {
            result = ErrnoToSocketError(err);
        } else if (r != 0) {
            for (int step = 0;;) {
                pollfd p{fd, POLLOUT, 0};
                int pr = ::poll(&p, 1, kConnectStepMs);
                if (pr < 0) {
                    if (errno == EINTR)
                        continue;
                    result = ErrnoToSocketError(errno);
                    break;
                }
                if (pr == 0) {
                    {
                        std::lock_guard lk(connectLock_);
                        if (abortConnect_) {
                            result = SockError::kConnectionAborted;
                            break;
                        }
                    }
                    if (++step >= kConnectSteps) {
                        result = SockError::kTimedOut;
                        break;
                    }
                    continue;
                }
                int soError = 0;
                socklen_t soLen = sizeof(soError);
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen);
                if (soError != 0) {
                    result = ErrnoToSocketError(soError);
                    break;
                }
                if (p.revents & (POLLERR | POLLHUP)) {
                    result = SockError::kGeneric;
                    break;
                }
                if (p.revents & POLLOUT) {
                    result = 0;
                    break;
                }
            }
        }
        std::lock_guard lk(connectLock_);
        abortConnect_ = false;
        connecting_ = false;
    }
    if (result != 0)
        return result;
    connected_ = true;
    closing_ = false;
    std::lock_guard lk(socketLock_);
    return StartWorker();
}

int CTcpSocket::AbortConnect() {
    std::lock_guard lk(connectLock_);
    if (connecting_)
        abortConnect_ = true;
    return 0;
}

int CTcpSocket::StartWorker() {
    // Called with socketLock_ held.
    if (workerRunning_)
        return 0;
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    try {
        workerRunning_ = true;
        worker_ = std::thread(&CTcpSocket::WorkerMain, this);
        workerId_ = worker_.get_id();
    } catch (const std::system_error& e) {
        workerRunning_ = false;
        return ErrnoToSocketError(e.code().value());
    }
    return 0;
}

void CTcpSocket::WorkerMain() {
    AddRef();
    {
        std::lock_guard lk(socketLock_);  // wait until StartWorker has recorded the thread
    }
    if (listening_) {
        ListenLoop();
    } else if (connected_) {
        ReceiveLoop();
    }
    // A descriptor left to the worker by a Close from another thread.
    Close();
    {
        std::lock_guard lk(socketLock_);
        workerRunning_ = false;
        workerDone_.notify_all();
    }
    Release();
}

int CTcpSocket::SetOption(int option, const void* value, socklen_t length, int level) {
    const int fd = descriptor_;
    if (option == kOptionNoLinger && level == SOL_SOCKET) {
        int v = 0;
        if (value != nullptr && length >= sizeof(int))
            std::memcpy(&v, value, sizeof(int));
        if (v == 0 || length == 0)
            return ErrnoToSocketError(EINVAL);
        linger l{0, 0};
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? 0 : ErrnoToSocketError(errno);
    }
    return ::setsockopt(fd, level, option, value, length) == 0 ? 0 : ErrnoToSocketError(errno);
}

int CTcpSocket::Close() {
    std::unique_lock lk(socketLock_);
    const bool isWorker = workerRunning_ && workerId_ == std::this_thread::get_id();
    int result = 0;
    if (created_) {
        created_ = false;
        connected_ = false;
        if (listening_) {
            listening_ = false;
        } else if (descriptor_ >= 0 && ::shutdown(descriptor_, SHUT_RDWR) != 0) {
            result = ErrnoToSocketError(errno);
        }
        OnClose(result);
    }
    if (!workerRunning_ || isWorker) {
        std::lock_guard sl(sendLock_);
        int fd = descriptor_.exchange(-1);
        if (fd >= 0 && ::close(fd) != 0)
            result = ErrnoToSocketError(errno);
    }
    if (!isWorker) {
        workerDone_.wait(lk, [this] { return !workerRunning_; });
        if (worker_.joinable()) {
            std::thread t = std::move(worker_);
            lk.unlock();
            t.join();
        }
    }
    return result;
}

int CTcpSocket::Shutdown(int how) {
    std::lock_guard lk(socketLock_);
    if (descriptor_ < 0)
        return 0;
    connected_ = false;
    return ::shutdown(descriptor_, how) == 0 ? 0 : ErrnoToSocketError(errno);
}

int CTcpSocket::Accept(CTcpSocket* target, sockaddr* address, socklen_t* length) {
    if (target == nullptr || !listening_)
        return kNotReady;
    for (;;) {
        const int fd = descriptor_;
        if (fd < 0)
            return kNotReady;
        pollfd p{fd, POLLIN, 0};
        int pr = ::poll(&p, 1, kConnectStepMs);
        if (pr < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoToSocketError(errno);
        }
        if (pr > 0 && (p.revents & POLLIN)) {
            int nfd = ::accept4(fd, address, length, SOCK_CLOEXEC);
            if (nfd < 0)
                return ErrnoToSocketError(errno);
            target->Attach(nfd);
            return 0;
        }
        if (!listening_)
            return kNotReady;
    }
}

int CTcpSocket::Listen() {
    listening_ = true;
    std::lock_guard lk(socketLock_);
    return StartWorker();
}

int CTcpSocket::ListenLoop() {
    int result = 0;
    const int fd = descriptor_;
    if (fd < 0 || ::listen(fd, 128) != 0) {
        result = ErrnoToSocketError(fd < 0 ? ENOTSOCK : errno);
    } else {
        while (listening_)
            OnAccept(0);
    }
    Close();
    return result;
}

ssize_t CTcpSocket::Send(const void* data, size_t length) {
    std::lock_guard sl(sendLock_);
    const int fd = descriptor_;
    if (!created_ || fd < 0) {
        errno = ENOTSOCK;
        return -1;
    }
    if (socketType_ == kTypeDatagram)
        return ::send(fd, data, length, MSG_NOSIGNAL);
    // A stream send goes out whole unless the connection fails.
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::send(fd, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done == 0 ? -1 : static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int CTcpSocket::StartReceive() {
    if (!connected_)
        return SockError::kNotConnected;
    std::lock_guard lk(socketLock_);
    return StartWorker();
}

int CTcpSocket::Detach() {
    std::lock_guard lk(socketLock_);
    std::lock_guard sl(sendLock_);
    created_ = false;
    return descriptor_.exchange(-1);
}

bool CTcpSocket::GetPeerAddress(char* text, sockaddr_storage* address) {
    sockaddr_storage local;
    sockaddr_storage* a = address != nullptr ? address : &local;
    std::memset(a, 0, sizeof(*a));
    socklen_t len = sizeof(*a);
    const int fd = descriptor_;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(a), &len) != 0)
        return false;
    if (text != nullptr) {
        text[0] = '\0';
        if (a->ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a)->sin_addr, text, 64);
        } else if (a->ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<sockaddr_in6*>(a)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&in6)) {
                std::snprintf(text, 64, "%d.%d.%d.%d", in6.s6_addr[12], in6.s6_addr[13], in6.s6_addr[14],
                              in6.s6_addr[15]);
            } else {
                inet_ntop(AF_INET6, &in6, text, 64);
            }
        }
    }
    return true;
}

bool CTcpSocket::IsPeerConnected() {
    const int fd = descriptor_;
    if (fd < 0)
        return false;
    sockaddr_storage a;
    socklen_t len = sizeof(a);
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

bool CTcpSocket::GetLocalName(sockaddr* address, socklen_t* length) {
    const int fd = descriptor_;
    return fd >= 0 && address != nullptr && length != nullptr && ::getsockname(fd, address, length) == 0;
}

bool CTcpSocket::GetPeerName(std::string& text) {
    text.clear();
    if (!hostName_.empty()) {
        text = hostName_;
    } else if (!isUnix_) {
        char buf[64] = {};
        if (PeerIsMapped()) {
            std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", peerAddress_[12], peerAddress_[13], peerAddress_[14],
                          peerAddress_[15]);
        } else {
            inet_ntop(AF_INET6, peerAddress_, buf, sizeof(buf));
        }
        text = buf;
    }
    return !text.empty();
}

CTcpSocket* CTcpSocket::Attach(int descriptor) {
    if (descriptor_ >= 0)
        Close();
    std::lock_guard lk(socketLock_);
    descriptor_ = descriptor;
    if (descriptor >= 0) {
        created_ = true;
        connected_ = true;
        sockaddr_storage a{};
        socklen_t len = sizeof(a);
        if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            StorePeer(reinterpret_cast<sockaddr*>(&a));
            isUnix_ = a.ss_family == AF_UNIX;
        }
    }
    return this;
}

void CTcpSocket::OnAccept(int error) {
    if (owner_ == nullptr) {
        // Nobody accepts: do not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectStepMs));
        return;
    }
    if (error == 0) {
        owner_->OnSocketAccept(this);
    } else {
        char text[64];
        std::snprintf(text, sizeof(text), "CTcpSocket::OnAccept(); Error: %d\n", error);
        owner_->LogSocketMessage(1, 53, text, 0, 0);
    }
}

void CTcpSocket::OnReceive(int, const uint8_t*, uint32_t) {}
void CTcpSocket::OnReceiveFrom(int, const uint8_t*, uint32_t, const sockaddr*, socklen_t) {}
void CTcpSocket::OnClose(int) {}
void CTcpSocket::SetClosing() { closing_ = true; }
bool CTcpSocket::IsListening() { return listening_; }
bool CTcpSocket::IsConnected() { return connected_; }
uint32_t CTcpSocket::ReservedQuery() { return 0; }
uint32_t CTcpSocket::GetFlags() { return userFlags_; }
void CTcpSocket::SetFlags(uint32_t value) { userFlags_ = value; }
void CTcpSocket::AddFlags(uint32_t value) { userFlags_ |= value; }
void CTcpSocket::RemoveFlags(uint32_t value) { userFlags_ &= ~value; }
bool CTcpSocket::IsFlag0Set() { return (userFlags_ & 1u) != 0; }

int CTcpSocket::ReceiveLoop() {
    const int fd = descriptor_;
    if (fd < 0)
        return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBufferSize]);
    if (!buffer) {
        Close();
        return 8;
    }
    int last = 0;
    const bool datagram = socketType_ == kTypeDatagram;
    while (connected_) {
        ssize_t n;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof(from);
        if (datagram) {
            n = ::recvfrom(fd, buffer.get(), kReceiveBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        } else {
            n = ::recv(fd, buffer.get(), kReceiveBufferSize, 0);
        }
        if (n == 0 && !datagram) {
            connected_ = false;
            buffer.reset();
            Close();
            return 0;
        }
        if (n >= 0) {
            if (datagram) {
                OnReceiveFrom(0, buffer.get(), static_cast<uint32_t>(n), reinterpret_cast<sockaddr*>(&from), fromLen);
            } else {
                OnReceive(0, buffer.get(), static_cast<uint32_t>(n));
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        last = ErrnoToSocketError(errno);
        if (datagram) {
            OnReceiveFrom(last, nullptr, 0, nullptr, 0);
        } else {
            OnReceive(last, nullptr, 0);
        }
        if (last == SockError::kMessageTooLong)
            continue;
        if (datagram && last == SockError::kConnectionReset)
            continue;
        break;
    }
    buffer.reset();
    Close();
    return last;
}

void CTcpSocket::AddRef() { refCount_.fetch_add(1); }

void CTcpSocket::Release() {
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

}  // namespace QvVrl
