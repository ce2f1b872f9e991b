/*
 * Runs one TCP or datagram connection on two threads: a connection thread steps a numbered phase
 * machine through connecting, handshaking, serving and closing, and a receive thread reads the
 * socket and hands the data to hooks. Both work on one SocketState, whose lock guards the
 * descriptor and whose flags and events pass phase, stop requests and hand-overs between them.
 * Owner calls such as SetActive and ApplyReconnect set flags or the phase, and the connection
 * thread acts on them. Open must succeed before anything connects, and Close joins both threads
 * before it frees the shared state. Stream writes run on the caller's thread under one write lock.
 */
#include "measlib/mqtt/os_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "measlib/foundation/error_conversions.h"
#include "measlib/mqtt/mqtt_client_base.h"
#include "os_socket_internal.h"

namespace QvIot {

using QvMeasSrv::ErrnoToSocketError;

namespace {

// Longest wait for a TCP connection to come up or for the peer to take
// written bytes; the connection thread checks its stop flag meanwhile.
constexpr std::uint32_t kConnectTimeoutMs = 30000;
constexpr std::uint32_t kWriteStallMs = 30000;

// OsSocketAddress keeps its port in network byte order, so it is copied here without htons. Any
// family other than kOsFamilyIPv6, an unset one included, is written as IPv4. The result is the
// size of the structure filled in, which callers pass on as the address length.
socklen_t ToSockaddr(const OsSocketAddress& a, sockaddr_storage& ss) noexcept {
    std::memset(&ss, 0, sizeof ss);
    if (a.family == kOsFamilyIPv6) {
        sockaddr_in6* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = a.port;
        std::memcpy(&s6->sin6_addr, a.ipv6, 16);
        s6->sin6_scope_id = a.zoneIndex;
        return sizeof(sockaddr_in6);
    }
    sockaddr_in* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = a.port;
    std::memcpy(&s4->sin_addr, a.ipv4, 4);
    return sizeof(sockaddr_in);
}

// Resets the whole target first, so no zone or address bytes of an earlier value stay behind.
// Anything but AF_INET6 is read as IPv4; Connect keeps to that by choosing only results of those
// two families.
void FromSockaddr(const sockaddr* sa, OsSocketAddress& a) noexcept {
    a = OsSocketAddress();
    if (sa->sa_family == AF_INET6) {
        const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.family = kOsFamilyIPv6;
        a.port = s6->sin6_port;
        std::memcpy(a.ipv6, &s6->sin6_addr, 16);
        a.zoneIndex = s6->sin6_scope_id;
    } else {
        const sockaddr_in* s4 = reinterpret_cast<const sockaddr_in*>(sa);
        a.family = kOsFamilyIPv4;
        a.port = s4->sin_port;
        std::memcpy(a.ipv4, &s4->sin_addr, 4);
    }
}

// Dotted IPv4 of four decimal parts of at most three digits, each at most 255.
bool ParseIPv4(const char* text, std::uint8_t out[4]) noexcept {
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        int digits = 0;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 3)
                return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        if (digits == 0 || value > 255)
            return false;
        out[part] = static_cast<std::uint8_t>(value);
        if (part < 3) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

// Leaves the target untouched when the text is not a numeric address, and does not fill in a port
// on success. Text with a zone suffix such as "%eth0" is not accepted by inet_pton, so Connect
// passes it to getaddrinfo instead.
bool ParseNumeric(const char* text, OsSocketAddress& a) noexcept {
    std::uint8_t v4[4];
    if (ParseIPv4(text, v4)) {
        a = OsSocketAddress();
        a.family = kOsFamilyIPv4;
        std::memcpy(a.ipv4, v4, 4);
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text, &v6) == 1) {
        a = OsSocketAddress();
        a.family = kOsFamilyIPv6;
        std::memcpy(a.ipv6, &v6, 16);
        return true;
    }
    return false;
}

}  // namespace

// --- COsSocketBase ---------------------------------------------------------------

COsSocketBase::COsSocketBase() = default;
COsSocketBase::~COsSocketBase() = default;

std::int32_t COsSocketBase::QvQueryInterface(const GUID& iid, void** out) {
    if (out == nullptr)
        return MqttResult::kPointer;
    if (iid == kIidIQvComCallbackClient) {
        *out = static_cast<IQvComCallbackClient*>(this);
        QvAddRef();
        return 0;
    }
    return MqttResult::kNoInterface;
}

// Kind 1 opens and kind 2 closes. Both use up one reference at the end, so whoever arranges the
// callback must hold one for it; an unknown kind returns before the release.
std::int32_t COsSocketBase::OnCallback(std::uint32_t kind, std::uintptr_t, std::uintptr_t) {
    callbackReceived_ = 1;
    std::int32_t rc = 0;
    if (kind == 1) {
        rc = AllocTls();
        if (rc >= 0)
            rc = Open();
        // The state is stored before the hook runs, so OnOpened already sees the outcome: 1 for
        // open, 3 for failed.
        state_.store(rc >= 0 ? 1 : 3);
        OnOpened(rc);
    } else if (kind == 2) {
        Close();
        // Reading and clearing in one step shows whether BeginClose had marked the object: only
        // then is the old state 2 and FreeTls gets true.
        const std::int32_t old = state_.exchange(0);
        FreeTls(old == 2);
    } else {
        return MqttResult::kInvalidData;
    }
    // This may drop the last reference, so nothing below may touch a member; rc is a local for
    // that reason.
    QvRelease();
    return rc;
}

std::int32_t COsSocketBase::OnCallback2(std::uint32_t, std::uintptr_t, std::uintptr_t) {
    return MqttResult::kNotImplemented;
}

std::int32_t COsSocketBase::SetBindAddress(const char* text, std::uint16_t port) {
    if (text == nullptr)
        return MqttResult::kInvalidArgument;
    OsSocketAddress a;
    if (bind_.family == 0 || bind_.family == kOsFamilyIPv4) {
        std::uint8_t v4[4];
        if (ParseIPv4(text, v4)) {
            a.family = kOsFamilyIPv4;
            std::memcpy(a.ipv4, v4, 4);
            a.port = htons(port);
            bind_ = a;
            return 0;
        }
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text, &v6) == 1) {
        a.family = kOsFamilyIPv6;
        std::memcpy(a.ipv6, &v6, 16);
        a.port = htons(port);
        bind_ = a;
        return 0;
    }
    return MqttResult::kInvalidArgument;
}

std::int32_t COsSocketBase::SetBindAddressIPv4(const std::uint8_t address[4], std::uint16_t port) {
    OsSocketAddress a;
    a.family = kOsFamilyIPv4;
    std::memcpy(a.ipv4, address, 4);
    a.port = htons(port);
    bind_ = a;
    return 0;
}

std::int32_t COsSocketBase::SetBindAddressIPv6(const std::uint8_t address[16], std::uint32_t zoneIndex,
                                               std::uint16_t port) {
    OsSocketAddress a;
    a.family = kOsFamilyIPv6;
    std::memcpy(a.ipv6, address, 16);
    a.zoneIndex = zoneIndex;
    a.port = htons(port);
    bind_ = a;
    return 0;
}

// Without a runtime object server there are no job services to queue the
// open and close callbacks on.
std::int32_t COsSocketBase::StartJob() { return ObjectServer() == nullptr ? MqttResult::kNoInterface : 0; }
std::int32_t COsSocketBase::StopJob() { return ObjectServer() == nullptr ? MqttResult::kNoInterface : 0; }

// Marks the object as closing and reports kFinalizePending unless it was in state 0, that is,
// unless there was nothing to close. The kind 2 callback later finds the mark.
std::int32_t COsSocketBase::BeginClose() { return state_.exchange(2) != 0 ? kFinalizePending : 0; }

// --- COsSocket -----------------------------------------------------------------------

COsSocket::COsSocket() = default;

COsSocket::~COsSocket() {
    // The final class closes the socket in its own destructor; this only
    // keeps threads from outliving the object when it did not.
    if (shared_ != nullptr)
        COsSocket::Close();
}

std::int32_t COsSocket::StopJobs() {
    connectWanted_ = false;
    return 0;
}

std::int32_t COsSocket::StopJob() {
    connectWanted_ = false;
    return COsSocketBase::StopJob();
}

// Host and port change under one lock because Connect copies the pair on the connection thread and
// must not see a new host with an old port. An existing connection keeps its peer; the change
// takes effect at the next Connect.
void COsSocket::SetPeer(const std::string& host, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(peerLock_);
    host_ = host;
    port_ = port;
}

std::string COsSocket::PeerHost() const {
    std::lock_guard<std::mutex> lock(peerLock_);
    return host_;
}

std::uint16_t COsSocket::PeerPort() const {
    std::lock_guard<std::mutex> lock(peerLock_);
    return port_;
}

// The activity count holds one unit for the owner's request and one for a connection or attempt.
// After SetActive(true) and a connect it is 2; SetActive(false) makes it 1, and phase 3 brings it
// to 0 once the socket is closed.
bool COsSocket::IsActive() const noexcept { return shared_ != nullptr && shared_->activity.load() != 0; }
bool COsSocket::IsServing() const noexcept { return shared_ != nullptr && shared_->phase.load() == 5; }

void COsSocket::RequestServe() noexcept {
    if (shared_ != nullptr)
        shared_->phase = 5;
}

void COsSocket::ClearReconnectCountdown() noexcept {
    if (shared_ != nullptr)
        shared_->countdown = 0;
}

std::int32_t COsSocket::Phase() const noexcept { return shared_ != nullptr ? shared_->phase.load() : 0; }

void COsSocket::ApplyReconnect(std::uint32_t delay) noexcept {
    SocketState* s = shared_.get();
    if (s == nullptr)
        return;
    // The delay must be stored before the phase becomes 3, since phase 3 reads it to choose
    // between counting down and going idle.
    s->countdown = delay;
    // Only a connection that exists is taken down; the phase machine then
    // closes it once and counts the attempt off.
    std::int32_t phase = s->phase.load();
    // The connection thread may change the phase at the same moment. A failed exchange reloads it,
    // and the loop ends without action once it has left the range 4 to 7, so a close already under
    // way is not started again.
    while (phase >= 4 && phase <= 7) {
        if (s->phase.compare_exchange_weak(phase, 3)) {
            {
                std::lock_guard<std::mutex> lock(s->lock);
                if (s->fd >= 0)
                    ::shutdown(s->fd, SHUT_RDWR);
            }
            work_.Set();
            return;
        }
    }
}

// The reason is stored before the phase changes. Phase 3 takes it from closeStatus_ once and
// reports it, and Receive prefers it to kConnectionLost when the shutdown ends its read.
void COsSocket::ApplyReconnect(std::uint32_t delay, std::int32_t status) noexcept {
    closeStatus_ = status;
    statusCode_ = status;
    ApplyReconnect(delay);
}

bool COsSocket::HasConnection() const noexcept { return CurrentSocket() >= 0; }

int COsSocket::CurrentSocket() const noexcept {
    SocketState* s = shared_.get();
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(s->lock);
    return s->fd;
}

// A missing shared state counts as a stop, so code that polls this before Open or after Close does
// not go on working.
bool COsSocket::StopRequested() const noexcept {
    return shared_ == nullptr || shared_->stopConnection.load() || closeRequested_.load();
}

void COsSocket::MarkReadDead() noexcept {
    if (shared_ != nullptr)
        shared_->readDead = true;
}

// Phase 4 is left out on purpose: the TCP connection exists there, but the handshake is still
// running and the stream cannot carry application data yet.
bool COsSocket::ConnectionUsable() const noexcept {
    SocketState* s = shared_.get();
    if (s == nullptr || s->stopReceive.load() || s->readDead.load())
        return false;
    const std::int32_t phase = s->phase.load();
    return phase >= 5 && phase <= 7;
}

// poll also returns above zero for an error or a hang-up, so true only means that the next send
// will not find the socket merely full; that send reports the failure.
bool COsSocket::WaitWritable(int fd, int timeoutMs) const noexcept {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Repeated calls with the same value do nothing, which keeps the activity count balanced: two
// calls with true add one unit, and one call with false takes it back.
void COsSocket::SetActive(bool flag) {
    SocketState* s = shared_.get();
    if (s == nullptr || flag == lastRequested_.load())
        return;
    if (flag) {
        connectWanted_ = true;
        ++s->activity;
    } else {
        connectWanted_ = false;
        // A pending error is how the connection thread is told to leave: it passes through the
        // finalize phase and then closes the socket.
        errorPending_ = true;
        --s->activity;
    }
    lastRequested_ = flag;
    work_.Set();
}

// Both threads are started here, and failures after the state is set up go through Close, which
// joins whatever was started and frees the state. A second Open while threads exist is refused,
// since assigning to a joinable std::thread would terminate the process.
std::int32_t COsSocket::Open() {
    if (shared_ == nullptr) {
        shared_.reset(new (std::nothrow) SocketState);
        if (shared_ == nullptr || !shared_->EventsOk()) {
            shared_.reset();
            return MqttResult::kOutOfMemory;
        }
    }
    SocketState* s = shared_.get();
    if (s->connectionThread.joinable() || s->receiveThread.joinable())
        return MqttResult::kInvalidState;
    s->stopReceive = false;
    s->stopConnection = false;
    s->phase = -1;
    MqttEventReset(s->threadStarted);
    MqttEventReset(s->receiveDone);
    MqttEventReset(s->connectionDone);
    std::int32_t rc = OnPrepareOpen();
    if (rc < 0) {
        Close();
        return rc;
    }
    try {
        s->receiveThread = std::thread(&COsSocket::ReceiveThreadMain, this);
        s->connectionThread = std::thread(&COsSocket::ConnectionThreadMain, this);
    } catch (const std::system_error&) {
        Close();
        return MqttResult::kFail;
    }
    // Waits until the connection thread has run OnThreadInit and stored its result. That thread
    // sets the event on failure too, so this wait does not hang on a failed start.
    MqttEventWaitForever(s->threadStarted);
    rc = s->startResult;
    if (rc < 0) {
        Close();
        return rc;
    }
    rc = OnThreadsStarted();
    if (rc < 0) {
        Close();
        return rc;
    }
    const bool wanted = connectOnOpen_.load();
    connectWanted_ = wanted;
    // Kept in step with connectWanted_, so that a later SetActive(true) is seen as a repeat and
    // does not count the request twice.
    lastRequested_ = wanted;
    if (wanted)
        ++s->activity;
    return rc;
}

// Must not run on either of the two threads, because it joins them. It does nothing harmful when
// called without an open socket, and closeRequested_ stays set until OnClosed has returned, so
// StopRequested holds throughout.
std::int32_t COsSocket::Close() {
    connectWanted_ = false;
    closeRequested_ = true;
    SocketState* s = shared_.get();
    if (s == nullptr) {
        closeRequested_ = false;
        return 0;
    }
    s->stopReceive = true;
    s->stopConnection = true;
    work_.Set();
    {
        std::lock_guard<std::mutex> lock(s->lock);
        s->osClosing = true;
    }
    // Both waits share one budget. If the receive thread takes 500 of 2000 ms, the connection
    // thread gets 1500; if it takes all of it, the second wait is only a check with 0. The 32-bit
    // difference stays right when the tick count wraps.
    auto waitBoth = [&](std::uint32_t budgetMs) {
        const std::uint32_t start = MqttTickCount();
        bool done = !s->receiveThread.joinable() || MqttEventWait(s->receiveDone, budgetMs) == 0;
        const std::uint32_t used = MqttTickCount() - start;
        const std::uint32_t rest = used < budgetMs ? budgetMs - used : 0;
        done = (!s->connectionThread.joinable() || MqttEventWait(s->connectionDone, rest) == 0) && done;
        return done;
    };
    // The first two seconds let the connection thread close in order, with its TLS notice. Only
    // then is the connection shut down by force to wake a thread still stuck on the socket.
    if (!waitBoth(2000)) {
        {
            std::lock_guard<std::mutex> lock(s->lock);
            if (s->fd >= 0)
                ::shutdown(s->fd, SHUT_RDWR);
        }
        waitBoth(8000);
    }
    // The threads use this object: wait for them to end whatever it takes,
    // rather than leave them running on a destroyed socket.
    if (s->receiveThread.joinable())
        s->receiveThread.join();
    if (s->connectionThread.joinable())
        s->connectionThread.join();
    {
        std::lock_guard<std::mutex> lock(s->lock);
        if (s->fd >= 0) {
            ::close(s->fd);
            s->fd = -1;
        }
    }
    // The threads hold a raw pointer to this state, so it can go only after both joins.
    shared_.reset();
    statusCode_ = SocketStatus::kNotConnected;
    connectWanted_ = false;
    errorPending_ = false;
    lastRequested_ = false;
    OnClosed();
    closeRequested_ = false;
    return 0;
}

// Runs on the connection thread in phase 1. On success the descriptor is published in the shared
// state; on failure none is left there and statusCode_ usually tells why. An empty host returns
// without a status, and the caller then fills in kNotConnected.
bool COsSocket::Connect() {
    SocketState* s = shared_.get();
    std::string host;
    std::uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(peerLock_);
        host = host_;
        port = port_;
    }
    if (host.empty() && !datagramMode_)
        return false;
    if (!PrepareConnect())
        return false;

    OsSocketAddress peer;
    if (!ParseNumeric(host.c_str(), peer)) {
        addrinfo* result = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, nullptr, &result) != 0 || result == nullptr) {
            statusCode_ = SocketStatus::kLookup;
            return false;
        }
        // With an IPv6 bind address only an IPv6 result will do. Otherwise the first IPv4 result
        // wins, even if IPv6 ones come before it, and the first IPv6 result is used only when
        // there is no IPv4.
        const bool wantV6 = bind_.family == kOsFamilyIPv6;
        const addrinfo* chosen = nullptr;
        const addrinfo* firstV6 = nullptr;
        for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET6 && firstV6 == nullptr)
                firstV6 = ai;
            if (wantV6 ? ai->ai_family == AF_INET6 : ai->ai_family == AF_INET) {
                chosen = ai;
                break;
            }
        }
        if (chosen == nullptr && !wantV6)
            chosen = firstV6;
        if (chosen != nullptr)
            FromSockaddr(chosen->ai_addr, peer);
        ::freeaddrinfo(result);
        if (chosen == nullptr) {
            statusCode_ = SocketStatus::kLookup;
            return false;
        }
    }
    // Set after the address is known, because the lookup is made without a service and returns no
    // usable port.
    peer.port = htons(port);

    OsSocketAddress local = bind_;
    if (local.family == 0)
        local.family = peer.family;
    const int family = local.family == kOsFamilyIPv6 ? AF_INET6 : AF_INET;
    // The socket is non-blocking so that connecting and writing can wait in short steps and notice
    // a stop request in between.
    const int fd = ::socket(family, (datagramMode_ ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int w = ErrnoToSocketError(errno);
        statusCode_ = w == 10041   ? SocketStatus::kProtocol
                      : w == 10044 ? SocketStatus::kCreateType
                                   : SocketStatus::kCreateSocket;
        return false;
    }
    sockaddr_storage ss;
    socklen_t length = ToSockaddr(local, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        const int w = ErrnoToSocketError(errno);
        statusCode_ = (w == 10047 || w == 10049) ? SocketStatus::kBindInvalid
                      : w == 10048               ? SocketStatus::kBindInUse
                                                 : SocketStatus::kBind;
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s->lock);
        // The stop flag is checked again under the lock, since the lookup above can take long. A
        // socket made after the stop is closed here and never becomes visible to other threads.
        if (s->stopConnection.load()) {
            ::close(fd);
            statusCode_ = SocketStatus::kNotConnected;
            tlsCode_ = 0;
            return false;
        }
        s->fd = fd;
        s->osClosing = false;
        s->readDead = false;
        // Cleared under the same lock that publishes the descriptor. The receive thread sets this
        // event in its idle branch under that lock too, so a release left from the last socket
        // cannot pass for one of this socket.
        MqttEventReset(s->receiveReleased);
    }
    if (datagramMode_)
        return true;

    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    length = ToSockaddr(peer, ss);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            // An interrupted connect goes on in the background just like EINPROGRESS. The timeout
            // is assumed beforehand, so leaving the loop without an answer from poll reads as
            // timed out, or as aborted when a stop request ended it.
            error = ETIMEDOUT;
            const std::uint32_t start = MqttTickCount();
            while (!s->stopConnection.load() && MqttTickCount() - start < kConnectTimeoutMs) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10) > 0) {
                    // Writable does not mean connected: a refused connection wakes poll as well.
                    // SO_ERROR gives the real outcome, with 0 for success.
                    socklen_t size = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                    break;
                }
            }
            if (s->stopConnection.load() && error == ETIMEDOUT)
                error = ECONNABORTED;
        }
    }
    if (error != 0) {
        const int w = ErrnoToSocketError(error);
        statusCode_ = w == 10055   ? SocketStatus::kNoMemory
                      : w == 10060 ? SocketStatus::kTimedOut
                      : w == 10061 ? SocketStatus::kRefused
                      : w == 10065 ? SocketStatus::kUnreachable
                                   : SocketStatus::kConnectFailed;
        {
            std::lock_guard<std::mutex> lock(s->lock);
            // The number is withdrawn before the close, because the system may reuse it at once
            // and another thread must not shut down a stranger's descriptor.
            s->fd = -1;
        }
        ::close(fd);
        return false;
    }
    return true;
}

// The order matters: the TLS notice needs a stream that can still be written, the shutdown wakes
// the receive thread, and the descriptor is closed only after that thread has released it or two
// seconds have passed. Without a socket only the hooks run.
void COsSocket::CloseOsSocket() {
    SocketState* s = shared_.get();
    OnClosing();
    const int fd = CurrentSocket();
    if (fd >= 0) {
        if (s->tlsSessionActive.load())
            TlsCloseNotify();
        {
            std::lock_guard<std::mutex> lock(s->lock);
            ::shutdown(fd, SHUT_RDWR);
            s->osClosing = true;
        }
        MqttEventWait(s->receiveReleased, 2000);
        OnShutdown();
        {
            std::lock_guard<std::mutex> lock(s->lock);
            s->fd = -1;
        }
        ::close(fd);
    }
    OnSocketClosed();
    s->tlsConnection = false;
}

// Each pass first turns a pending error into a close, then runs one step of the current phase.
// Negative phases count down to a retry, 0 is idle, 1 connects, 3 closes, 4 does the handshake, 5
// serves, 6 waits for finalizing and 7 idles while connected.
void COsSocket::ConnectionThreadMain() {
    SocketState* s = shared_.get();
    const std::int32_t init = OnThreadInit();
    s->startResult = init;
    MqttEventSet(s->threadStarted);
    if (init < 0) {
        // Set on this early exit too, so that Close, called by Open after the failure, does not
        // sit out its time limit.
        MqttEventSet(s->connectionDone);
        return;
    }
    if (IsServer())
        s->phase = 7;
    while (!s->stopConnection.load()) {
        if (errorPending_.load()) {
            const std::int32_t phase = s->phase.load();
            const std::int32_t status = statusCode_.load();
            // A close the owner asked for with its reason counts as a lost
            // connection.
            const bool lost = status == SocketStatus::kConnectionLost || (status != 0 && status == closeStatus_.load());
            if (receiveError_.load()) {
                if (phase > 0)
                    s->countdown = 2000;
                receiveError_ = false;
            } else if (phase > 0 && autoReconnect_.load() && (lost || status == SocketStatus::kTls)) {
                // A retry delay is set for a lost connection or a TLS failure, but not for an
                // ordinary deactivation, which therefore ends in phase 0.
                s->countdown = reconnectDelay_.load();
            }
            if (phase > 0) {
                s->phase = 6;
                if (!lost)
                    statusCode_ = SocketStatus::kFinalize;
                // When finalizing is still pending the phase stays 6, and later passes ask
                // FinalizeDone until it agrees.
                if (Finalize() != kFinalizePending)
                    s->phase = 3;
            }
            errorPending_ = false;
        }
        std::uint32_t sleepMs = 1;
        switch (s->phase.load()) {
            case -1:
                // One unit is taken off per pass, and a pass sleeps about 1 ms, so a countdown of
                // 2000 lasts roughly two seconds or a little more.
                if (autoReconnect_.load() && s->countdown.load() != 0)
                    --s->countdown;
                else
                    s->phase = 0;
                break;
            case 0:
                sleepMs = 3;
                if (connectWanted_.load() && MayConnect()) {
                    ++s->activity;
                    s->phase = 1;
                    sleepMs = 1;
                }
                break;
            case 1:
                if (!Connect()) {
                    --s->activity;
                    s->phase = -1;
                    if (statusCode_.load() <= 0)
                        statusCode_ = SocketStatus::kNotConnected;
                    if (autoReconnect_.load())
                        s->countdown = reconnectDelay_.load();
                    OnConnectResult(MqttResult::kFail);
                } else if (!OnConnected()) {
                    // The phase stays 1, but the socket is open. The pending error sends the next
                    // pass through phases 6 and 3, which closes it and gives back the activity
                    // unit.
                    errorPending_ = true;
                } else if (UsesTls()) {
                    s->tlsConnection = true;
                    s->phase = 4;
                } else {
                    s->phase = OnConnectResult(0) ? 5 : 7;
                    // Set after the phase, so the receive thread woken by it finds a phase above 4
                    // and starts reading.
                    MqttEventSet(s->connected);
                }
                break;
            case 3: {
                // kFinalize only marks a close in progress, so it is turned into kNotConnected
                // before it is reported as the final status.
                std::int32_t code = statusCode_.load();
                if (code == SocketStatus::kFinalize || code <= 0)
                    code = SocketStatus::kNotConnected;
                CloseOsSocket();
                // The receive thread has let go: the reason the owner gave
                // for the close can be cleared.
                if (const std::int32_t why = closeStatus_.exchange(0); why != 0)
                    code = why;
                s->phase = autoReconnect_.load() && s->countdown.load() != 0 ? -1 : 0;
                statusCode_ = code;
                --s->activity;
                break;
            }
            case 4:
                if (Handshake()) {
                    s->tlsSessionActive = true;
                    s->phase = OnConnectResult(0) ? 5 : 7;
                    MqttEventSet(s->connected);
                } else {
                    s->phase = 3;
                    if (autoReconnect_.load())
                        s->countdown = reconnectDelay_.load();
                    OnConnectResult(MqttResult::kFail);
                }
                break;
            case 5: Serve(); break;
            case 6:
                if (FinalizeDone())
                    s->phase = 3;
                break;
            case 7: Idle(true); break;
            default: break;
        }
        // Read again because the step above may have changed the phase, and the choice of waiting
        // must fit the new one.
        const std::int32_t phase = s->phase.load();
        if (phase != 7)
            Idle(false);
        // An established connection waits for work instead of sleeping: what
        // is queued for it goes out at once. Other phases count their passes.
        if (phase == 5 || phase == 6)
            work_.Wait(sleepMs);
        else
            MqttSleep(sleepMs);
    }
    // The loop can end in any phase, so a connection still open is closed here before
    // connectionDone tells Close that the thread is finished.
    CloseOsSocket();
    s->phase = 0;
    MqttEventSet(s->connectionDone);
}

// Reads only while a connection is up, and otherwise idles in waits of at most 10 ms so the stop
// flag is noticed. It never closes the descriptor: it signals receiveReleased, and the connection
// thread closes it.
void COsSocket::ReceiveThreadMain() {
    SocketState* s = shared_.get();
    // A size of 0 means 65536. With TLS small sizes are raised, so 4096 becomes 16384, while
    // without TLS it stays 4096.
    std::uint32_t size = receiveBufferSize_ != 0 ? receiveBufferSize_ : 65536;
    if (UsesTls() && size < 16384)
        size = 16384;
    receiveError_ = false;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        // Both events are set because CloseOsSocket and Close would otherwise wait for a thread
        // that has already ended.
        MqttEventSet(s->receiveReleased);
        MqttEventSet(s->receiveDone);
        return;
    }
    while (!s->stopReceive.load()) {
        const std::int32_t phase = s->phase.load();
        const int fd = CurrentSocket();
        // Reading pauses after an error, and errorPending_ is raised again on each pass until the
        // connection thread has taken the error and cleared receiveError_.
        if (receiveError_.load()) {
            errorPending_ = true;
            MqttSleep(1);
            continue;
        }
        // Phase 4 is included so that this thread takes no bytes from the stream while Handshake
        // is running on the other one.
        if (fd < 0 || phase <= 4 || s->readDead.load()) {
            {
                std::lock_guard<std::mutex> lock(s->lock);
                if ((phase == 3 || s->readDead.load()) && s->fd >= 0)
                    MqttEventSet(s->receiveReleased);
            }
            OnReceiveIdle();
            MqttEventWait(s->connected, 10);
            continue;
        }
        if (datagramMode_) {
            if (!ReceiveFrom(buffer.data(), size))
                break;
            continue;
        }
        const std::int32_t rc = Receive(buffer.data(), size);
        // This code has to be tested before the general check for negative values, which would
        // also match it and mark the connection dead.
        if (rc == static_cast<std::int32_t>(0x98110708u)) {
            if (s->stopReceive.load())
                receiveError_ = true;
            else
                MqttSleep(1);
        } else if (rc < 0) {
            s->readDead = true;
            receiveError_ = true;
        }
    }
    MqttEventSet(s->receiveReleased);
    MqttEventSet(s->receiveDone);
}

// Waits at most 10 ms for data. A result of 0 covers an idle socket, a temporary error and an
// ended connection alike; the last is told apart by readDead, which stops further reads.
std::int32_t COsSocket::Receive(std::uint8_t* buffer, std::uint32_t size) {
    SocketState* s = shared_.get();
    if (s->stopReceive.load())
        return MqttResult::kAborted;
    const int fd = CurrentSocket();
    if (fd < 0)
        return 0;
    // After a read that filled the buffer more is likely there: read again
    // at once. Otherwise wait until bytes arrive.
    if (!lastReadFull_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            return 0;
    }
    const ssize_t n = ::recv(fd, buffer, size, 0);
    // With a 65536-byte buffer, a read of exactly 65536 makes the next call skip poll. If nothing
    // more is there, recv fails with EAGAIN, the flag drops and the call after that waits again.
    lastReadFull_ = n == static_cast<ssize_t>(size);
    if (n > 0) {
        std::int64_t now = 0;
        MqttNowFileTime(&now);
        return OnReceived(buffer, static_cast<std::uint32_t>(n), &now);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n < 0 && errno == EINTR)
        return 0;
    if (n < 0 && errno == EMSGSIZE) {
        MqttSleep(1);
        return 0;
    }
    // recv does not set errno when the peer ends the stream, so that case gets a fixed code of its
    // own.
    const int code = n == 0 ? 10054 : ErrnoToSocketError(errno);
    s->readDead = true;
    bool reconnect = false;
    OnReceiveError(code, &reconnect);
    if (reconnect)
        errorPending_ = true;
    const std::int32_t why = closeStatus_.load();
    statusCode_ = why != 0 ? why : SocketStatus::kConnectionLost;
    MqttSleep(1);
    return 0;
}

// Returns false only when the thread should stop; errors are reported to the hook and reading goes
// on. A length of 0 is a valid empty datagram and is delivered, unlike on a stream, where it means
// the end.
bool COsSocket::ReceiveFrom(std::uint8_t* buffer, std::uint32_t size) {
    SocketState* s = shared_.get();
    if (s->stopReceive.load())
        return false;
    const int fd = CurrentSocket();
    if (fd < 0) {
        MqttSleep(1);
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0)
        return true;
    sockaddr_storage ss;
    socklen_t length = sizeof ss;
    const ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&ss), &length);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            bool reconnect = false;
            OnReceiveError(ErrnoToSocketError(errno), &reconnect);
            if (reconnect)
                errorPending_ = true;
        }
        MqttSleep(1);
        return true;
    }
    OsSocketAddress sender;
    FromSockaddr(reinterpret_cast<sockaddr*>(&ss), sender);
    // A datagram the hook does not accept is offered again every millisecond with the buffer
    // unchanged. Until it is taken or a stop comes, no further datagram is read.
    while (!OnDatagram(buffer, static_cast<std::uint32_t>(n), sender)) {
        if (s->stopReceive.load())
            return false;
        MqttSleep(1);
    }
    return true;
}

// Writes the rest of a packet of which `done` bytes are written (writeLock_
// held): waits while the socket is full, up to the stall limit.
std::int32_t COsSocket::WriteRest(int fd, const std::uint8_t* data, std::uint32_t length, std::uint32_t done) {
    // The clock measures time without progress, not the whole write. A packet that moves a few
    // bytes every 20 seconds may take minutes, but one gap of more than 30 seconds fails.
    std::uint32_t stalledSince = MqttTickCount();
    while (done < length) {
        const ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            stalledSince = MqttTickCount();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (MqttTickCount() - stalledSince > kWriteStallMs || (shared_ != nullptr && shared_->stopConnection))
                return -1;
            WaitWritable(fd, 10);
            continue;
        }
        return -1;
    }
    return 0;
}

// The lock is held for the whole packet, since two packets written in pieces would otherwise mix
// on the stream. A caller can thus wait as long as another writer stalls.
std::int32_t COsSocket::SendRaw(const std::uint8_t* data, std::uint32_t length, std::uint32_t) {
    std::lock_guard<std::mutex> writer(writeLock_);
    const int fd = CurrentSocket();
    if (fd < 0)
        return -1;
    return WriteRest(fd, data, length, 0);
}

// Returns 0 when all is written, -1 on failure, and 1 when nothing was written and the caller may
// offer the same packet later. If 1000 of 1500 bytes go out, returning 1 would repeat those 1000,
// so the call then waits for the other 500.
std::int32_t COsSocket::TrySend(const std::uint8_t* data, std::uint32_t length) {
    std::unique_lock<std::mutex> writer(writeLock_, std::try_to_lock);
    if (!writer.owns_lock())
        return 1;
    const int fd = CurrentSocket();
    if (fd < 0)
        return -1;
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(length))
        return 0;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : -1;
    // Part of it is on the stream: the rest must follow now.
    return WriteRest(fd, data, length, static_cast<std::uint32_t>(n));
}

std::int32_t COsSocket::Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags) {
    return SendRaw(data, length, flags);
}

// Needs no write lock, because one sendto makes one whole datagram and cannot mix with another. A
// full send buffer is not waited for: the call returns -1 and that datagram is not sent.
std::int32_t COsSocket::SendTo(const std::uint8_t* data, std::uint32_t length, std::uint32_t,
                               const OsSocketAddress& address) {
    const int fd = CurrentSocket();
    if (fd < 0)
        return -1;
    sockaddr_storage ss;
    const socklen_t size = ToSockaddr(address, ss);
    const ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), size);
    return n == static_cast<ssize_t>(length) ? 0 : -1;
}

}  // namespace QvIot
