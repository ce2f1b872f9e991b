#include "opcua/transport/uatcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <iterator>

#include "opcua/base/uatrace.h"
#include "opcua/stack/opcua_binarycodec.h"

namespace UaTransport {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr OpcUa_UInt32 kMinBufferSize = 8192;
constexpr OpcUa_Int32 kMaxEndpointUrlLength = 4096;
// Bytes read at once until a larger chunk needs more.
constexpr std::size_t kInitialReceiveBuffer = 16384;

OpcUa_UInt32 le32(const OpcUa_Byte* p) {
  return static_cast<OpcUa_UInt32>(p[0]) | (static_cast<OpcUa_UInt32>(p[1]) << 8) |
         (static_cast<OpcUa_UInt32>(p[2]) << 16) | (static_cast<OpcUa_UInt32>(p[3]) << 24);
}

void putHeader(std::vector<OpcUa_Byte>& out, const char type[3], char chunk) {
  out.insert(out.begin(), {static_cast<OpcUa_Byte>(type[0]), static_cast<OpcUa_Byte>(type[1]),
                           static_cast<OpcUa_Byte>(type[2]), static_cast<OpcUa_Byte>(chunk), 0, 0, 0, 0});
  auto n = static_cast<OpcUa_UInt32>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<OpcUa_Byte>(n >> (8 * i));
}

constexpr auto kCloseGrace = std::chrono::milliseconds(1000);
// Parts handed to one scatter write: the array sits on the caller's stack.
constexpr std::size_t kMaxSendParts = 128;

std::int64_t toNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t nowNs() { return toNs(std::chrono::steady_clock::now()); }

int toTimeoutMs(std::int64_t leftNs) {
  if (leftNs <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(leftNs / 1000000 + 1, 24 * 3600 * 1000));
}

// Tags of the event loop's own descriptors (connections are tagged with their address).
char kListenTag, kEventTag;
// The work event's id among the connections' (which start at 1).
constexpr std::uint64_t kWorkId = 0;
// While every worker is held up this long with work waiting, one more starts.
constexpr std::int64_t kStalledNs = 100 * 1000000LL;
constexpr std::size_t kMaxExtraWorkers = 64;
// An extra worker ends after this long without work.
constexpr auto kExtraWorkerIdle = std::chrono::seconds(5);
// Bytes one worker reads for a connection before it lets others go first.
constexpr std::size_t kReadPerTurn = 1024 * 1024;

// The buffer a worker reads into while a connection has no chunk waiting for
// more bytes, so idle connections hold no buffer of their own.
thread_local std::vector<OpcUa_Byte> t_spareBuffer;

// The connection whose chunks this worker is handling: its small messages are
// held back and leave together once the chunks of one read are handled.
thread_local Connection* t_holding = nullptr;
// The buffer held-back messages gather in, lent to the connection meanwhile.
thread_local std::vector<OpcUa_Byte> t_heldBuffer;
// Messages of at most this size are held back, and at most this much in all.
constexpr std::size_t kHoldMessageLimit = 16 * 1024;
constexpr std::size_t kHoldLimit = 64 * 1024;
// Held-back messages wait at most this long for the chunks after them.
constexpr std::int64_t kHoldNs = 1000000;

}  // namespace

bool ParseEndpointUrl(const std::string& url, std::string* host, OpcUa_UInt16* port, std::string* path) {
  const std::string scheme = "opc.tcp://";
  if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  if (path) *path = slash == std::string::npos ? std::string() : rest.substr(slash);
  std::size_t colon;
  if (!hostPort.empty() && hostPort[0] == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string::npos) return false;
    if (host) *host = hostPort.substr(1, close - 1);
    colon = hostPort.find(':', close);
  } else {
    colon = hostPort.rfind(':');
    if (host) *host = hostPort.substr(0, colon);
  }
  unsigned long p = 4840;
  if (colon != std::string::npos) {
    std::string digits = hostPort.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    p = std::stoul(digits);
    if (p == 0 || p > 65535) return false;
  }
  if (port) *port = static_cast<OpcUa_UInt16>(p);
  return true;
}

// ---------------------------------------------------------------- Connection
Connection::Connection(int socket, std::uint64_t id, std::string peer, std::size_t maxSendQueueBytes)
    : m_socket(socket), m_id(id), m_peer(std::move(peer)), m_maxQueued(maxSendQueueBytes) {}

Connection::~Connection() {
  if (m_socket >= 0) ::close(m_socket);
}

void Connection::wake() {
  if (m_listener) m_listener->schedule(*this);
}

void Connection::due(std::int64_t ns) {
  if (m_listener) m_listener->lower(ns);
}

void Connection::spillHeldLocked() {
  if (m_held.empty()) return;
  m_queued += m_held.size();
  m_queue.emplace_back(m_held.begin(), m_held.end());
  m_held.clear();
}

void Connection::markClosedLocked(OpcUa_StatusCode status, bool linger) {
  if (m_closed.exchange(true)) return;
  m_closeStatus = status;
  m_linger = linger;
  if (!linger) {
    m_queue.clear();
    m_held.clear();
    m_frontSent = m_queued = 0;
  } else {
    spillHeldLocked();
  }
  const std::int64_t closeBy = toNs(Clock::now() + kCloseGrace);
  m_closeByNs = closeBy;
  due(closeBy);
  wake();
}

bool Connection::flushLocked() {
  while (!m_queue.empty()) {
    std::vector<OpcUa_Byte>& front = m_queue.front();
    ssize_t n = ::send(m_socket, front.data() + m_frontSent, front.size() - m_frontSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      m_queue.clear();
      m_frontSent = m_queued = 0;
      markClosedLocked(OpcUa_BadConnectionClosed, false);
      m_linger = false;
      return false;
    }
    m_frontSent += static_cast<std::size_t>(n);
    if (m_frontSent == front.size()) {
      m_queued -= front.size();
      m_frontSent = 0;
      m_queue.pop_front();
    }
  }
  return true;
}

bool Connection::send(const OpcUa_Byte* data, std::size_t length) {
  const SendPart part{data, length};
  return send(&part, 1);
}

bool Connection::send(const SendPart* parts, std::size_t count) {
  std::lock_guard<std::mutex> g(m_writeLock);
  if (m_closed.load()) return false;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += parts[i].length;
  if (t_holding == this && total <= kHoldMessageLimit && m_held.size() + total <= kHoldLimit) {
    // A small answer of the worker handling this connection's chunks: it
    // leaves with the others of the same read (releaseHeld).
    if (m_held.empty()) m_heldSinceNs = nowNs();
    for (std::size_t i = 0; i < count; ++i) m_held.insert(m_held.end(), parts[i].data, parts[i].data + parts[i].length);
    return true;
  }
  if (m_held.empty()) return sendLocked(parts, count, total);
  // Held-back messages go first, in the same write.
  SendPart local[8];
  std::vector<SendPart> many;
  SendPart* all = local;
  if (count + 1 > std::size(local)) {
    many.resize(count + 1);
    all = many.data();
  }
  all[0] = SendPart{m_held.data(), m_held.size()};
  std::copy(parts, parts + count, all + 1);
  const bool sent = sendLocked(all, count + 1, total + m_held.size());
  m_held.clear();
  return sent;
}

void Connection::holdFor(bool hold) {
  if (hold) {
    t_holding = this;
    std::lock_guard<std::mutex> g(m_writeLock);
    if (m_held.capacity() == 0) m_held.swap(t_heldBuffer);
    return;
  }
  t_holding = nullptr;
  releaseHeld();
  std::lock_guard<std::mutex> g(m_writeLock);
  if (m_held.empty() && t_heldBuffer.capacity() == 0) m_held.swap(t_heldBuffer);
}

void Connection::releaseHeld() {
  std::lock_guard<std::mutex> g(m_writeLock);
  if (m_held.empty()) return;
  if (!m_closed.load()) {
    const SendPart part{m_held.data(), m_held.size()};
    sendLocked(&part, 1, part.length);
  }
  m_held.clear();
}

bool Connection::heldTooLong() const {
  std::lock_guard<std::mutex> g(m_writeLock);
  return !m_held.empty() && nowNs() - m_heldSinceNs > kHoldNs;
}

bool Connection::sendLocked(const SendPart* parts, std::size_t count, std::size_t total) {
  std::size_t part = 0;    // the first part not sent in full
  std::size_t partAt = 0;  // bytes of it already sent
  std::size_t sent = 0;
  if (m_queue.empty()) {
    // Nothing waits: as much as the socket takes goes out at once, all
    // parts with one call (in batches of what one call may take).
    while (part < count) {
      iovec iov[kMaxSendParts];
      std::size_t used = 0;
      for (std::size_t i = part; i < count && used < kMaxSendParts; ++i) {
        const std::size_t skip = i == part ? partAt : 0;
        if (parts[i].length == skip) continue;
        iov[used].iov_base = const_cast<OpcUa_Byte*>(parts[i].data + skip);
        iov[used].iov_len = parts[i].length - skip;
        ++used;
      }
      if (used == 0) {
        part = count;
        break;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = used;
      ssize_t n = ::sendmsg(m_socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        markClosedLocked(OpcUa_BadConnectionClosed, false);
        return false;
      }
      sent += static_cast<std::size_t>(n);
      for (auto left = static_cast<std::size_t>(n); part < count;) {
        const std::size_t rest = parts[part].length - partAt;
        if (left < rest) {
          partAt += left;
          break;
        }
        left -= rest;
        ++part;
        partAt = 0;
      }
    }
    if (sent == total) return true;
  } else if (m_queued + total > m_maxQueued) {
    // The peer does not read what it asked for: serving it would only cost memory.
    markClosedLocked(OpcUa_BadResourceUnavailable, false);
    return false;
  }
  // What the socket did not take waits, in one piece; a worker sends it
  // when the socket takes more.
  std::vector<OpcUa_Byte> rest;
  rest.reserve(total - sent);
  for (; part < count; ++part, partAt = 0)
    rest.insert(rest.end(), parts[part].data + partAt, parts[part].data + parts[part].length);
  m_queued += rest.size();
  m_queue.push_back(std::move(rest));
  wake();
  return true;
}

std::size_t Connection::queuedBytes() const {
  std::lock_guard<std::mutex> g(m_writeLock);
  return m_queued;
}

void Connection::sendErrorAndClose(OpcUa_StatusCode error, const std::string& reason) {
  std::vector<OpcUa_Byte> body;
  UaStack::Encoder enc(body);
  enc.writeUInt32(error);
  OpcUa_String r;
  OpcUa_String_Initialize(&r);
  OpcUa_String_SetCopy(&r, reason.data(), static_cast<OpcUa_Int32>(reason.size()));
  enc.writeString(r);
  OpcUa_String_Clear(&r);
  putHeader(body, "ERR", 'F');
  std::lock_guard<std::mutex> g(m_writeLock);
  if (m_closed.load()) return;
  spillHeldLocked();
  m_queued += body.size();
  m_queue.push_back(std::move(body));
  markClosedLocked(error, true);
  flushLocked();
}

void Connection::close() {
  std::lock_guard<std::mutex> g(m_writeLock);
  markClosedLocked(OpcUa_Good, true);
}

void Connection::setDeadline(Clock::time_point deadline) {
  const std::int64_t ns = toNs(deadline);
  m_deadlineNs = ns;
  due(ns);
}

void Connection::clearDeadline() { m_deadlineNs = kNoDeadline; }

void Connection::setMessageStarted(Clock::time_point started) {
  const std::int64_t ns = toNs(started);
  if (m_messageStartedNs.exchange(ns) != ns) due(ns + m_messageTimeoutNs);
}

void Connection::clearMessageStarted() { m_messageStartedNs = kNoDeadline; }

// ---------------------------------------------------------------- Listener
Listener::Listener(ConnectionHandler* handler, const TcpLimits& limits) : m_handler(handler), m_limits(limits) {
  if (m_limits.receiveBufferSize < kMinBufferSize) m_limits.receiveBufferSize = kMinBufferSize;
  if (m_limits.sendBufferSize < kMinBufferSize) m_limits.sendBufferSize = kMinBufferSize;
}

Listener::~Listener() { close(); }

OpcUa_StatusCode Listener::open(const std::string& host, OpcUa_UInt16 port) {
  if (m_socket >= 0) return OpcUa_BadInvalidState;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  const char* node = (host.empty() || host == "0.0.0.0") ? nullptr : host.c_str();
  m_openError.clear();
  if (const int rc = ::getaddrinfo(node, service.c_str(), &hints, &res); rc != 0 || !res) {
    m_openError = rc != 0 ? ::gai_strerror(rc) : "the address is unknown";
    return OpcUa_BadCommunicationError;
  }
  // Prefer IPv6 with dual stack for "all interfaces", else the first address.
  addrinfo* pick = res;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (!node && a->ai_family == AF_INET6) pick = a;
  int fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, pick->ai_protocol);
  if (fd < 0) {
    m_openError = std::strerror(errno);
    ::freeaddrinfo(res);
    return OpcUa_BadCommunicationError;
  }
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (pick->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    m_openError = errno == EADDRINUSE ? "the port is in use by another program" : std::strerror(errno);
    ::close(fd);
    ::freeaddrinfo(res);
    return OpcUa_BadCommunicationError;
  }
  ::freeaddrinfo(res);
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_loopEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_workEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event listenEvent{}, wakeEvent{}, workEvent{};
  listenEvent.events = EPOLLIN;
  listenEvent.data.ptr = &kListenTag;
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.ptr = &kEventTag;
  workEvent.events = EPOLLIN;  // level-triggered: every idle worker sees it while work waits
  workEvent.data.u64 = kWorkId;
  if (m_epoll < 0 || m_loopEpoll < 0 || m_event < 0 || m_workEvent < 0 ||
      ::epoll_ctl(m_loopEpoll, EPOLL_CTL_ADD, fd, &listenEvent) != 0 ||
      ::epoll_ctl(m_loopEpoll, EPOLL_CTL_ADD, m_event, &wakeEvent) != 0 ||
      ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_workEvent, &workEvent) != 0) {
    ::close(fd);
    for (int* f : {&m_epoll, &m_loopEpoll, &m_event, &m_workEvent}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
    return OpcUa_BadCommunicationError;
  }
  m_socket = fd;
  m_stopLoop = false;
  m_accepting = true;
  m_nextDueNs = INT64_MAX;
  {
    std::lock_guard<std::mutex> g(m_workLock);
    m_stopWorkers = false;
  }
  // The workers: one per core, at least two (one may be held up by a handler).
  m_baseWorkers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16);
  try {
    for (std::size_t i = 0; i < m_baseWorkers; ++i) startWorker(false);
    m_loopThread = std::thread([this] { loop(); });
  } catch (const std::exception& e) {
    SrvT::sError("No threads for the listener: %s", e.what());
    close();
    return OpcUa_BadResourceUnavailable;
  }
  return OpcUa_Good;
}

void Listener::startWorker(bool extra) {
  std::lock_guard<std::mutex> g(m_workLock);
  if (extra) {
    std::thread([this] { work(true); }).detach();
    ++m_extraWorkers;
  } else {
    m_workers.emplace_back([this] { work(false); });
  }
}

void Listener::close() {
  if (m_socket < 0) return;
  // No new connections; those there close, what they have queued still goes out.
  m_accepting = false;
  ::epoll_ctl(m_loopEpoll, EPOLL_CTL_DEL, m_socket, nullptr);
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<std::mutex> g(m_lock);
    conns = m_connections;
  }
  for (auto& c : conns) c->close();
  // Every connection finishes within its grace period, unless a handler holds its worker.
  const auto until = std::chrono::steady_clock::now() + kCloseGrace + std::chrono::milliseconds(500);
  auto allFinished = [&] {
    for (auto& c : conns)
      if (!c->m_finished.load()) return false;
    return true;
  };
  while (!allFinished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!allFinished()) {
    for (auto& c : conns) {
      {
        std::lock_guard<std::mutex> g(c->m_writeLock);
        c->m_linger = false;
        c->m_closeByNs = 0;
      }
      schedule(*c);
    }
    while (!allFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_stopLoop = true;
  poke();
  if (m_loopThread.joinable()) m_loopThread.join();
  {
    std::unique_lock<std::mutex> g(m_workLock);
    m_stopWorkers = true;
  }
  // Left readable: every worker wakes and ends.
  const std::uint64_t one = 1;
  if (::write(m_workEvent, &one, sizeof(one)) < 0) {
  }
  for (auto& t : m_workers)
    if (t.joinable()) t.join();
  {
    std::unique_lock<std::mutex> g(m_workLock);
    m_workersGone.wait(g, [this] { return m_extraWorkers == 0; });
    m_workers.clear();
    m_work.clear();
  }
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_connections.clear();
    m_byId.clear();
  }
  ::close(m_socket);
  m_socket = -1;
  for (int* f : {&m_epoll, &m_loopEpoll, &m_event, &m_workEvent}) {
    ::close(*f);
    *f = -1;
  }
}

std::size_t Listener::connectionCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::size_t n = 0;
  for (auto& c : m_connections)
    if (c->isOpen()) ++n;
  return n;
}

std::size_t Listener::threadCount() const {
  std::lock_guard<std::mutex> g(m_workLock);
  return m_workers.size() + m_extraWorkers + (m_loopThread.joinable() ? 1 : 0);
}

void Listener::poke() {
  const std::uint64_t one = 1;
  if (m_event >= 0 && ::write(m_event, &one, sizeof(one)) < 0) {
    // The counter is full: the loop is awake anyway.
  }
}

void Listener::lower(std::int64_t dueNs) {
  std::int64_t current = m_nextDueNs.load();
  while (dueNs < current)
    if (m_nextDueNs.compare_exchange_weak(current, dueNs)) {
      poke();
      return;
    }
}

std::shared_ptr<Connection> Listener::find(std::uint64_t id) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : it->second;
}

bool Listener::claim(Connection& c) {
  int state = c.m_scheduled.load();
  for (;;) {
    if (state == 2) return false;
    if (c.m_scheduled.compare_exchange_weak(state, state == 0 ? 1 : 2)) return state == 0;
  }
}

void Listener::run(const std::shared_ptr<Connection>& c) {
  for (;;) {
    if (serve(*c)) {
      // It read its share: the others go first, it stays claimed in the queue.
      {
        std::lock_guard<std::mutex> g(m_workLock);
        m_work.push_back(c);
      }
      const std::uint64_t one = 1;
      if (::write(m_workEvent, &one, sizeof(one)) < 0) {
      }
      return;
    }
    int busy = 1;
    if (c->m_scheduled.compare_exchange_strong(busy, 0)) return;
    c->m_scheduled = 1;  // woken meanwhile: once more
  }
}

void Listener::schedule(Connection& c) {
  if (!claim(c)) return;  // a worker has it and looks again
  {
    std::lock_guard<std::mutex> g(m_workLock);
    m_work.push_back(c.shared_from_this());
  }
  const std::uint64_t one = 1;
  if (::write(m_workEvent, &one, sizeof(one)) < 0) {
    // The counter is full: it is readable anyway.
  }
  // Every worker busy: the accepting thread checks whether they are held up.
  if (m_idleWorkers.load() == 0) poke();
}

void Listener::work(bool extra) {
  epoll_event events[1];
  for (;;) {
    std::shared_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> g(m_workLock);
      if (m_stopWorkers) break;
      if (!m_work.empty()) {
        c = std::move(m_work.front());
        m_work.pop_front();
      }
    }
    if (c) {
      m_lastProgressNs = nowNs();
      run(c);
      c.reset();
      m_lastProgressNs = nowNs();
      continue;
    }
    // The worker that sees a socket ready serves it itself.
    ++m_idleWorkers;
    // One socket at a time: what else is ready stays for the other workers,
    // so a handler that waits holds up only its own connection.
    const int n = ::epoll_wait(m_epoll, events, 1, extra ? static_cast<int>(kExtraWorkerIdle.count() * 1000) : -1);
    // The last free worker goes to work: the accepting thread watches whether all are held up.
    if (--m_idleWorkers == 0) poke();
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (n == 0 && extra) {
      std::lock_guard<std::mutex> g(m_workLock);
      if (m_work.empty() || m_stopWorkers) break;
      continue;
    }
    m_lastProgressNs = nowNs();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kWorkId) {
        // Nothing waits any more: the event is made unreadable again.
        std::lock_guard<std::mutex> g(m_workLock);
        std::uint64_t count;
        if (m_work.empty() && !m_stopWorkers) {
          while (::read(m_workEvent, &count, sizeof(count)) > 0) {
          }
        }
        continue;
      }
      std::shared_ptr<Connection> ready = find(id);
      if (ready && claim(*ready)) run(ready);
    }
    m_lastProgressNs = nowNs();
  }
  if (extra) {
    std::lock_guard<std::mutex> g(m_workLock);
    --m_extraWorkers;
    m_workersGone.notify_all();
  }
}

void Listener::loop() {
  epoll_event events[64];
  while (!m_stopLoop) {
    std::int64_t now = nowNs();
    int timeoutMs = -1;
    if (const std::int64_t next = m_nextDueNs.load(); next != INT64_MAX) timeoutMs = toTimeoutMs(next - now);
    // Every worker busy: look again soon whether they are held up.
    if (m_idleWorkers.load() == 0) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);
    const int n = ::epoll_wait(m_loopEpoll, events, 64, timeoutMs);
    if (n < 0 && errno != EINTR) {
      SrvT::sError("Waiting for connections failed: %s", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == &kListenTag) {
        acceptAll();
      } else {
        std::uint64_t count;
        while (::read(m_event, &count, sizeof(count)) > 0) {
        }
      }
    }
    now = nowNs();
    if (now >= m_nextDueNs.load()) {
      m_nextDueNs = INT64_MAX;
      lower(scan(now));
    }
    if (m_reap.exchange(false)) {
      std::lock_guard<std::mutex> g(m_lock);
      reapLocked();
    }
    // Every worker has been held up for a while (handlers that wait): what
    // is ready goes to the queue, and one more worker takes it, for the time being.
    if (m_idleWorkers.load() == 0 && now - m_lastProgressNs.load() > kStalledNs) {
      const int ready = ::epoll_wait(m_epoll, events, 64, 0);
      for (int i = 0; i < ready; ++i)
        if (events[i].data.u64 != kWorkId)
          if (std::shared_ptr<Connection> c = find(events[i].data.u64)) schedule(*c);
      std::unique_lock<std::mutex> g(m_workLock);
      if (!m_work.empty() && m_extraWorkers < kMaxExtraWorkers && !m_stopWorkers) {
        g.unlock();
        try {
          startWorker(true);
          m_lastProgressNs = now;
        } catch (const std::exception& e) {
          SrvT::sError("No thread for another worker: %s", e.what());
        }
      }
    }
  }
}

std::int64_t Listener::scan(std::int64_t now) {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<std::mutex> g(m_lock);
    conns = m_connections;
  }
  std::int64_t next = INT64_MAX;
  for (auto& c : conns) {
    if (c->m_finished.load()) continue;
    if (!c->isOpen()) {
      // Closed: what is queued has until the end of the grace period.
      const std::int64_t closeBy = c->m_closeByNs.load();
      if (now >= closeBy)
        schedule(*c);
      else
        next = std::min(next, closeBy);
      continue;
    }
    if (const std::int64_t deadline = c->deadlineNs(); deadline != Connection::kNoDeadline) {
      if (now >= deadline) {
        std::lock_guard<std::mutex> g(c->m_writeLock);
        c->markClosedLocked(OpcUa_BadTimeout, false);
        continue;
      }
      next = std::min(next, deadline);
    }
    // A message once started must end in time, however slowly its bytes come.
    const std::int64_t started = std::min(c->m_chunkStartedNs.load(), c->m_messageStartedNs.load());
    if (started != Connection::kNoDeadline) {
      const std::int64_t due = started + c->m_messageTimeoutNs;
      if (now >= due) {
        c->sendErrorAndClose(OpcUa_BadTimeout, "Message not completed in time");
        next = std::min(next, c->m_closeByNs.load());
        continue;
      }
      next = std::min(next, due);
    }
  }
  return next;
}

void Listener::reapLocked() {
  m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                     [this](const std::shared_ptr<Connection>& c) {
                                       if (!c->m_finished.load()) return false;
                                       m_byId.erase(c->id());
                                       return true;
                                     }),
                      m_connections.end());
}

void Listener::acceptAll() {
  while (m_accepting) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        SrvT::sError("Accepting a connection failed: %s", std::strerror(errno));
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    char name[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, name, sizeof(name));
    else if (addr.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, name, sizeof(name));
    auto conn = std::make_shared<Connection>(fd, m_nextId++, name, m_limits.maxSendQueueBytes);
    conn->m_messageTimeoutNs = static_cast<std::int64_t>(m_limits.messageTimeoutMs) * 1000000;
    std::shared_ptr<Connection> makeRoom;
    {
      std::lock_guard<std::mutex> g(m_lock);
      reapLocked();
      std::size_t open = 0;
      Connection* oldestPending = nullptr;
      for (auto& c : m_connections) {
        if (!c->isOpen()) continue;
        ++open;
        if (!c->isEstablished() && (!oldestPending || c->m_accepted < oldestPending->m_accepted))
          oldestPending = c.get();
      }
      if (open >= m_limits.maxConnections) {
        // All in use: the peer that has waited longest without being accepted
        // makes room, so idle or stalled peers cannot lock everyone out.
        if (!oldestPending) {
          conn->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
          ::shutdown(fd, SHUT_RDWR);
          continue;  // the connection closes its socket when it goes
        }
        makeRoom = oldestPending->shared_from_this();
      }
      conn->m_listener = this;
      m_connections.push_back(conn);
      m_byId[conn->id()] = conn;
    }
    if (makeRoom) makeRoom->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
    conn->setDeadline(conn->m_accepted + std::chrono::milliseconds(m_limits.helloTimeoutMs));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = conn->id();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      SrvT::sError("Cannot watch a new connection: %s", std::strerror(errno));
      std::lock_guard<std::mutex> g(conn->m_writeLock);
      conn->markClosedLocked(OpcUa_BadTcpNotEnoughResources, false);
    }
  }
}

bool Listener::serve(Connection& c) {
  if (c.m_finished.load()) return false;
  if (c.isOpen()) {
    {
      std::lock_guard<std::mutex> g(c.m_writeLock);
      if (!c.m_queue.empty()) c.flushLocked();
    }
    if (c.isOpen() && receive(c)) return true;
  }
  if (!c.isOpen()) finish(c);
  return false;
}

void Listener::finish(Connection& c) {
  {
    std::lock_guard<std::mutex> g(c.m_writeLock);
    // What is still queued goes out within the grace period, unless the
    // connection closed because the peer does not read.
    if (c.m_linger && !c.m_queue.empty() && c.flushLocked() && !c.m_queue.empty() && nowNs() < c.m_closeByNs.load())
      return;  // the socket takes more later, or the grace period ends
    c.m_queue.clear();
    c.m_frontSent = c.m_queued = 0;
    if (c.m_socket >= 0) {
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.m_socket, nullptr);
      ::shutdown(c.m_socket, SHUT_RDWR);
      // Unread input would turn the close into a reset that can overtake an
      // Error message still on its way.
      OpcUa_Byte sink[4096];
      for (int i = 0; i < 16 && ::recv(c.m_socket, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
      }
      ::close(c.m_socket);
      c.m_socket = -1;
    }
  }
  c.m_received = {};
  c.m_have = 0;
  c.m_chunkStartedNs = Connection::kNoDeadline;
  m_handler->onClosed(c.shared_from_this());
  c.m_finished = true;
  m_reap = true;
  poke();
}

bool Listener::receive(Connection& c) {
  using Clock = Connection::Clock;
  // What the socket gave and is not handled yet: as many bytes as are there
  // are read at once, every complete chunk among them is handled, the rest
  // waits for more. Without a chunk waiting the worker's own buffer is used.
  std::vector<OpcUa_Byte>& buffer = c.m_have == 0 ? t_spareBuffer : c.m_received;
  if (buffer.size() < kInitialReceiveBuffer) buffer.resize(kInitialReceiveBuffer);
  std::size_t& have = c.m_have;
  std::size_t readThisTurn = 0;
  bool gone = false, yielded = false;
  // Answers given while the chunks of one read are handled leave together,
  // with one write, once they are handled (or after kHoldNs).
  struct Hold {
    Connection& c;
    explicit Hold(Connection& conn) : c(conn) { c.holdFor(true); }
    ~Hold() { c.holdFor(false); }
  } hold(c);
  while (c.isOpen()) {
    const std::size_t room = buffer.size() - have;
    ssize_t n = ::recv(c.m_socket, buffer.data() + have, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      gone = true;
      break;
    }
    // Less than there was room for: the socket has nothing more just now.
    const bool drained = static_cast<std::size_t>(n) < room;
    have += static_cast<std::size_t>(n);
    readThisTurn += static_cast<std::size_t>(n);
    std::size_t at = 0;
    std::size_t needed = 0;  // the size of a chunk not yet complete
    bool refused = false;
    while (c.isOpen() && have - at >= kHeaderSize) {
      const OpcUa_Byte* header = buffer.data() + at;
      const OpcUa_UInt32 size = le32(header + 4);
      if (!c.m_helloDone) {
        if (std::memcmp(header, "HEL", 3) != 0 || header[3] != 'F') {
          c.sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Hello expected");
          refused = true;
          break;
        }
        // 28 bytes of fields plus a URL of at most 4096 bytes. The URL is the
        // only field of variable length: a longer Hello that still fits the
        // receive buffer carries a URL that is too long.
        if (size < kHeaderSize + 20 + 4 || size > m_limits.receiveBufferSize) {
          c.sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Invalid Hello size");
          refused = true;
          break;
        }
        if (size > kHeaderSize + 24 + kMaxEndpointUrlLength) {
          c.sendErrorAndClose(OpcUa_BadTcpEndpointUrlInvalid, "Endpoint URL too long");
          refused = true;
          break;
        }
      } else {
        bool known = std::memcmp(header, "OPN", 3) == 0 || std::memcmp(header, "MSG", 3) == 0 ||
                     std::memcmp(header, "CLO", 3) == 0;
        if (!known) {
          c.sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown message type");
          refused = true;
          break;
        }
        if (header[3] != 'F' && header[3] != 'C' && header[3] != 'A') {
          c.sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown chunk type");
          refused = true;
          break;
        }
        if (size < kHeaderSize + 4 || size > c.m_negotiated.receiveBufferSize) {
          c.sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Chunk size outside the negotiated limits");
          refused = true;
          break;
        }
      }
      if (have - at < size) {
        needed = size;
        break;
      }
      if (!c.m_helloDone) {
        if (!hello(c, header + kHeaderSize, size - kHeaderSize)) {
          refused = true;
          break;
        }
        c.m_helloDone = true;
        c.setDeadline(Clock::now() + std::chrono::milliseconds(m_limits.openTimeoutMs));
      } else {
        // A handler that throws ends this connection with an internal
        // error; the listener and the other connections go on.
        try {
          m_handler->onChunk(c.shared_from_this(), header, size);
        } catch (const std::exception& e) {
          SrvT::sError("Connection %llu: a message ended with an exception: %s",
                       static_cast<unsigned long long>(c.id()), e.what());
          c.sendErrorAndClose(OpcUa_BadInternalError, "Internal error");
          refused = true;
          break;
        } catch (...) {
          SrvT::sError("Connection %llu: a message ended with an exception", static_cast<unsigned long long>(c.id()));
          c.sendErrorAndClose(OpcUa_BadInternalError, "Internal error");
          refused = true;
          break;
        }
        if (c.heldTooLong()) c.releaseHeld();
      }
      at += size;
    }
    c.releaseHeld();
    if (refused) break;
    if (at > 0) {
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
      c.m_chunkStartedNs = Connection::kNoDeadline;
    }
    if (have > 0 && c.m_helloDone && c.m_chunkStartedNs.load() == Connection::kNoDeadline) {
      const std::int64_t started = nowNs();
      c.m_chunkStartedNs = started;
      c.due(started + c.m_messageTimeoutNs);
    }
    if (needed > buffer.size()) buffer.resize(needed);
    if (drained) break;
    if (readThisTurn >= kReadPerTurn) {
      // Others go first; the connection comes back for the rest.
      yielded = true;
      break;
    }
  }
  if (gone) {
    std::lock_guard<std::mutex> g(c.m_writeLock);
    c.markClosedLocked(OpcUa_BadConnectionClosed, false);
  }
  // A chunk waiting for more bytes keeps its buffer; otherwise the worker keeps it.
  if (&buffer == &t_spareBuffer && have > 0) {
    c.m_received.swap(t_spareBuffer);
  } else if (&buffer == &c.m_received && have == 0) {
    if (t_spareBuffer.capacity() < c.m_received.capacity()) t_spareBuffer.swap(c.m_received);
    c.m_received = {};
  }
  return yielded && c.isOpen();
}

bool Listener::hello(Connection& c, const OpcUa_Byte* data, std::size_t length) {
  UaStack::EncodingLimits lim;
  lim.maxStringLength = kMaxEndpointUrlLength;
  UaStack::Decoder dec(data, length, lim);
  OpcUa_UInt32 version = 0, recv = 0, sendSize = 0, maxMsg = 0, maxChunks = 0;
  OpcUa_String url;
  OpcUa_String_Initialize(&url);
  dec.readUInt32(&version);
  dec.readUInt32(&recv);
  dec.readUInt32(&sendSize);
  dec.readUInt32(&maxMsg);
  dec.readUInt32(&maxChunks);
  dec.readString(&url);
  std::string endpointUrl(OpcUa_String_GetRawString(&url), OpcUa_String_StrLen(&url));
  OpcUa_String_Clear(&url);
  if (OpcUa_IsBad(dec.status())) {
    c.sendErrorAndClose(OpcUa_BadTcpEndpointUrlInvalid, "Invalid Hello");
    return false;
  }
  if (recv < kMinBufferSize || sendSize < kMinBufferSize) {
    c.sendErrorAndClose(OpcUa_BadConnectionRejected, "Buffer size too small");
    return false;
  }
  Negotiated& n = c.m_negotiated;
  n.receiveBufferSize = std::min(m_limits.receiveBufferSize, sendSize);
  n.sendBufferSize = std::min(m_limits.sendBufferSize, recv);
  n.maxRequestMessageSize = m_limits.maxMessageSize;
  n.maxResponseMessageSize = maxMsg;
  n.maxRequestChunkCount = m_limits.maxChunkCount;
  n.maxResponseChunkCount = maxChunks;
  n.endpointUrl = endpointUrl;

  std::vector<OpcUa_Byte> ack;
  UaStack::Encoder enc(ack);
  enc.writeUInt32(0);  // protocol version
  enc.writeUInt32(n.receiveBufferSize);
  enc.writeUInt32(n.sendBufferSize);
  enc.writeUInt32(n.maxRequestMessageSize);
  enc.writeUInt32(n.maxRequestChunkCount);
  putHeader(ack, "ACK", 'F');
  (void)version;  // every version is answered with ours (0)
  return c.send(ack.data(), ack.size());
}

}  // namespace UaTransport
