#include "opcua/transport/uatcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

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

void drainPipe(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof(buf)) > 0) {
  }
}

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
    : m_socket(socket), m_id(id), m_peer(std::move(peer)), m_maxQueued(maxSendQueueBytes) {
  if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
}

Connection::~Connection() {
  if (m_socket >= 0) ::close(m_socket);
  for (int fd : m_wakePipe)
    if (fd >= 0) ::close(fd);
}

void Connection::wake() {
  char c = 0;
  if (m_wakePipe[1] >= 0 && ::write(m_wakePipe[1], &c, 1) < 0) {
    // Full pipe: the thread is awake anyway.
  }
}

void Connection::markClosedLocked(OpcUa_StatusCode status, bool linger) {
  if (m_closed.exchange(true)) return;
  m_closeStatus = status;
  m_linger = linger;
  if (!linger) {
    m_queue.clear();
    m_frontSent = m_queued = 0;
  }
  wake();
}

bool Connection::flushLocked() {
  while (!m_queue.empty()) {
    std::vector<OpcUa_Byte>& front = m_queue.front();
    ssize_t n = ::send(m_socket, front.data() + m_frontSent, front.size() - m_frontSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      m_closed = true;
      m_linger = false;
      m_queue.clear();
      m_frontSent = m_queued = 0;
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
  // What the socket did not take waits, in one piece.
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
  m_deadlineNs = toNs(deadline);
  wake();
}

void Connection::clearDeadline() { m_deadlineNs = kNoDeadline; }

void Connection::setMessageStarted(Clock::time_point started) {
  const std::int64_t ns = toNs(started);
  if (m_messageStartedNs.exchange(ns) != ns) wake();
}

void Connection::clearMessageStarted() { m_messageStartedNs = kNoDeadline; }

void Connection::releaseSocket() {
  // What is still queued goes out within the grace period, unless the
  // connection closed because the peer does not read.
  const auto until = Clock::now() + kCloseGrace;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_writeLock);
      if (!m_linger || !flushLocked() || m_queue.empty()) break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p[2] = {{m_socket, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (p[1].revents) drainPipe(m_wakePipe[0]);
  }
  std::lock_guard<std::mutex> g(m_writeLock);
  m_closed = true;
  m_queue.clear();
  m_frontSent = m_queued = 0;
  if (m_socket < 0) return;
  ::shutdown(m_socket, SHUT_RDWR);
  // Unread input would turn the close into a reset that can overtake an
  // Error message still on its way.
  OpcUa_Byte sink[4096];
  for (int i = 0; i < 16 && ::recv(m_socket, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(m_socket);
  m_socket = -1;
}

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
  if (::getaddrinfo(node, service.c_str(), &hints, &res) != 0 || !res) return OpcUa_BadCommunicationError;
  // Prefer IPv6 with dual stack for "all interfaces", else the first address.
  addrinfo* pick = res;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (!node && a->ai_family == AF_INET6) pick = a;
  int fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return OpcUa_BadCommunicationError;
  }
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (pick->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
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
  if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return OpcUa_BadCommunicationError;
  }
  m_socket = fd;
  m_stopping = false;
  m_acceptThread = std::thread([this] { acceptLoop(); });
  return OpcUa_Good;
}

void Listener::close() {
  if (m_socket < 0) return;
  m_stopping = true;
  char c = 0;
  if (::write(m_wakePipe[1], &c, 1) < 0) {
  }
  if (m_acceptThread.joinable()) m_acceptThread.join();
  ::close(m_socket);
  m_socket = -1;
  ::close(m_wakePipe[0]);
  ::close(m_wakePipe[1]);
  m_wakePipe[0] = m_wakePipe[1] = -1;
  std::vector<std::pair<std::shared_ptr<Connection>, std::thread>> conns;
  {
    std::lock_guard<std::mutex> g(m_lock);
    conns.swap(m_connections);
  }
  for (auto& [c, t] : conns) c->close();
  for (auto& [c, t] : conns)
    if (t.joinable()) t.join();
}

std::size_t Listener::connectionCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::size_t n = 0;
  for (auto& [c, t] : m_connections)
    if (c->isOpen()) ++n;
  return n;
}

void Listener::reapLocked() {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (it->first->m_finished.load()) {
      if (it->second.joinable()) it->second.join();
      it = m_connections.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::acceptLoop() {
  while (!m_stopping) {
    pollfd p[2] = {{m_socket, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    char name[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, name, sizeof(name));
    else if (addr.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, name, sizeof(name));
    auto conn = std::make_shared<Connection>(fd, m_nextId++, name, m_limits.maxSendQueueBytes);
    std::lock_guard<std::mutex> g(m_lock);
    reapLocked();
    std::size_t open = 0;
    Connection* oldestPending = nullptr;
    for (auto& [c, t] : m_connections) {
      if (!c->isOpen()) continue;
      ++open;
      if (!c->isEstablished() && (!oldestPending || c->m_accepted < oldestPending->m_accepted)) oldestPending = c.get();
    }
    if (open >= m_limits.maxConnections) {
      // All in use: the peer that has waited longest without being accepted
      // makes room, so idle or stalled peers cannot lock everyone out.
      if (!oldestPending) {
        conn->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
        continue;
      }
      oldestPending->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
    }
    // Without a thread for it (the system's limit reached) the peer is
    // turned away; the listener goes on.
    try {
      m_connections.reserve(m_connections.size() + 1);
      m_connections.emplace_back(conn, std::thread([this, conn] { serve(conn); }));
    } catch (const std::exception& e) {
      SrvT::sError("No thread for a new connection: %s", e.what());
      conn->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
    }
  }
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

void Listener::serve(std::shared_ptr<Connection> c) {
  using Clock = Connection::Clock;
  c->setDeadline(c->m_accepted + std::chrono::milliseconds(m_limits.helloTimeoutMs));
  bool helloDone = false;
  // What the socket gave and is not handled yet: as many bytes as are there
  // are read at once, every complete chunk among them is handled, the rest
  // waits for more. The buffer grows to the largest chunk allowed.
  std::vector<OpcUa_Byte> buffer(kInitialReceiveBuffer);
  std::size_t have = 0;
  // When the first byte of a chunk not yet complete came.
  std::int64_t chunkStartedNs = Connection::kNoDeadline;
  const std::int64_t messageTimeoutNs = static_cast<std::int64_t>(m_limits.messageTimeoutMs) * 1000000;
  while (c->isOpen()) {
    int timeoutMs = -1;
    const std::int64_t now = toNs(Clock::now());
    if (std::int64_t deadline = c->deadlineNs(); deadline != Connection::kNoDeadline) {
      std::int64_t left = deadline - now;
      if (left <= 0) {
        std::lock_guard<std::mutex> g(c->m_writeLock);
        c->markClosedLocked(OpcUa_BadTimeout, false);
        break;
      }
      timeoutMs = static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 24 * 3600 * 1000));
    }
    // A message once started must end in time, however slowly its bytes come.
    if (helloDone) {
      const std::int64_t started = std::min(chunkStartedNs, c->m_messageStartedNs.load());
      if (started != Connection::kNoDeadline) {
        const std::int64_t left = started + messageTimeoutNs - now;
        if (left <= 0) {
          c->sendErrorAndClose(OpcUa_BadTimeout, "Message not completed in time");
          break;
        }
        const int messageMs = static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 24 * 3600 * 1000));
        timeoutMs = timeoutMs < 0 ? messageMs : std::min(timeoutMs, messageMs);
      }
    }
    short events = POLLIN;
    {
      std::lock_guard<std::mutex> g(c->m_writeLock);
      if (!c->m_queue.empty()) events |= POLLOUT;
    }
    pollfd p[2] = {{c->m_socket, events, 0}, {c->m_wakePipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) drainPipe(c->m_wakePipe[0]);
    if (p[0].revents & POLLOUT) {
      std::lock_guard<std::mutex> g(c->m_writeLock);
      if (!c->flushLocked()) break;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool gone = false;
    while (c->isOpen()) {
      const std::size_t room = buffer.size() - have;
      ssize_t n = ::recv(c->m_socket, buffer.data() + have, room, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        gone = true;
        break;
      }
      // Less than there was room for: the socket has nothing more just now.
      const bool drained = static_cast<std::size_t>(n) < room;
      have += static_cast<std::size_t>(n);
      std::size_t at = 0;
      std::size_t needed = 0;  // the size of a chunk not yet complete
      bool refused = false;
      while (c->isOpen() && have - at >= kHeaderSize) {
        const OpcUa_Byte* header = buffer.data() + at;
        const OpcUa_UInt32 size = le32(header + 4);
        if (!helloDone) {
          if (std::memcmp(header, "HEL", 3) != 0 || header[3] != 'F') {
            c->sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Hello expected");
            refused = true;
            break;
          }
          // 28 bytes of fields plus a URL of at most 4096 bytes.
          if (size < kHeaderSize + 20 + 4 || size > kHeaderSize + 24 + kMaxEndpointUrlLength) {
            c->sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Invalid Hello size");
            refused = true;
            break;
          }
        } else {
          bool known = std::memcmp(header, "OPN", 3) == 0 || std::memcmp(header, "MSG", 3) == 0 ||
                       std::memcmp(header, "CLO", 3) == 0;
          if (!known) {
            c->sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown message type");
            refused = true;
            break;
          }
          if (header[3] != 'F' && header[3] != 'C' && header[3] != 'A') {
            c->sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown chunk type");
            refused = true;
            break;
          }
          if (size < kHeaderSize + 4 || size > c->m_negotiated.receiveBufferSize) {
            c->sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Chunk size outside the negotiated limits");
            refused = true;
            break;
          }
        }
        if (have - at < size) {
          needed = size;
          break;
        }
        if (!helloDone) {
          if (!hello(*c, header + kHeaderSize, size - kHeaderSize)) {
            refused = true;
            break;
          }
          helloDone = true;
          c->setDeadline(Clock::now() + std::chrono::milliseconds(m_limits.openTimeoutMs));
        } else {
          // A handler that throws ends this connection with an internal
          // error; the listener and the other connections go on.
          try {
            m_handler->onChunk(c, header, size);
          } catch (const std::exception& e) {
            SrvT::sError("Connection %llu: a message ended with an exception: %s",
                         static_cast<unsigned long long>(c->id()), e.what());
            c->sendErrorAndClose(OpcUa_BadInternalError, "Internal error");
            refused = true;
            break;
          } catch (...) {
            SrvT::sError("Connection %llu: a message ended with an exception",
                         static_cast<unsigned long long>(c->id()));
            c->sendErrorAndClose(OpcUa_BadInternalError, "Internal error");
            refused = true;
            break;
          }
        }
        at += size;
      }
      if (refused) break;
      if (at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        chunkStartedNs = Connection::kNoDeadline;
      }
      if (have > 0 && chunkStartedNs == Connection::kNoDeadline) chunkStartedNs = toNs(Clock::now());
      if (needed > buffer.size()) buffer.resize(needed);
      if (drained) break;
    }
    if (gone) {
      std::lock_guard<std::mutex> g(c->m_writeLock);
      c->markClosedLocked(OpcUa_BadConnectionClosed, false);
    }
  }
  {
    std::lock_guard<std::mutex> g(c->m_writeLock);
    c->markClosedLocked(OpcUa_Good, true);
  }
  c->releaseSocket();
  m_handler->onClosed(c);
  c->m_finished = true;
}

}  // namespace UaTransport
