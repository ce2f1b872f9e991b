#include "opcua/transport/uatcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "opcua/stack/opcua_binarycodec.h"

namespace UaTransport {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr OpcUa_UInt32 kMinBufferSize = 8192;
constexpr OpcUa_Int32 kMaxEndpointUrlLength = 4096;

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

// Reads exactly len bytes; false on close, error or (with a deadline) time-out.
bool readFully(int fd, OpcUa_Byte* buf, std::size_t len, int timeoutMs) {
  std::size_t got = 0;
  while (got < len) {
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, timeoutMs);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        return false;
      }
    }
    ssize_t n = ::recv(fd, buf + got, len - got, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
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
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    p = std::stoul(digits);
    if (p == 0 || p > 65535) return false;
  }
  if (port) *port = static_cast<OpcUa_UInt16>(p);
  return true;
}

// ---------------------------------------------------------------- Connection
Connection::Connection(int socket, std::uint64_t id, std::string peer) : m_socket(socket), m_id(id), m_peer(std::move(peer)) {}

Connection::~Connection() {
  if (m_socket >= 0) ::close(m_socket);
}

bool Connection::send(const OpcUa_Byte* data, std::size_t length) {
  std::lock_guard<std::mutex> g(m_writeLock);
  if (m_closed.load()) return false;
  std::size_t sent = 0;
  while (sent < length) {
    ssize_t n = ::send(m_socket, data + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_closed = true;
      ::shutdown(m_socket, SHUT_RDWR);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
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
  send(body.data(), body.size());
  close();
}

void Connection::close() {
  std::lock_guard<std::mutex> g(m_writeLock);
  if (!m_closed.exchange(true)) ::shutdown(m_socket, SHUT_RDWR);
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
    auto conn = std::make_shared<Connection>(fd, m_nextId++, name);
    std::lock_guard<std::mutex> g(m_lock);
    // Reap finished connections.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (!it->first->isOpen() && it->first.use_count() == 1) {
        if (it->second.joinable()) it->second.join();
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
    if (m_connections.size() >= m_limits.maxConnections) {
      conn->sendErrorAndClose(OpcUa_BadTcpNotEnoughResources, "Too many connections");
      continue;
    }
    m_connections.emplace_back(conn, std::thread([this, conn] { serve(conn); }));
  }
}

bool Listener::hello(Connection& c) {
  OpcUa_Byte header[kHeaderSize];
  if (!readFully(c.m_socket, header, kHeaderSize, static_cast<int>(m_limits.helloTimeoutMs))) return false;
  OpcUa_UInt32 size = le32(header + 4);
  if (std::memcmp(header, "HEL", 3) != 0 || header[3] != 'F') {
    c.sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Hello expected");
    return false;
  }
  // 28 bytes of fields plus a URL of at most 4096 bytes.
  if (size < kHeaderSize + 20 + 4 || size > kHeaderSize + 24 + kMaxEndpointUrlLength) {
    c.sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Invalid Hello size");
    return false;
  }
  std::vector<OpcUa_Byte> body(size - kHeaderSize);
  if (!readFully(c.m_socket, body.data(), body.size(), static_cast<int>(m_limits.helloTimeoutMs))) return false;
  UaStack::EncodingLimits lim;
  lim.maxStringLength = kMaxEndpointUrlLength;
  UaStack::Decoder dec(body.data(), body.size(), lim);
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
  if (hello(*c)) {
    std::vector<OpcUa_Byte> chunk;
    while (c->isOpen()) {
      chunk.resize(kHeaderSize);
      if (!readFully(c->m_socket, chunk.data(), kHeaderSize, -1)) break;
      OpcUa_UInt32 size = le32(chunk.data() + 4);
      bool known = std::memcmp(chunk.data(), "OPN", 3) == 0 || std::memcmp(chunk.data(), "MSG", 3) == 0 ||
                   std::memcmp(chunk.data(), "CLO", 3) == 0;
      if (!known) {
        c->sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown message type");
        break;
      }
      if (chunk[3] != 'F' && chunk[3] != 'C' && chunk[3] != 'A') {
        c->sendErrorAndClose(OpcUa_BadTcpMessageTypeInvalid, "Unknown chunk type");
        break;
      }
      if (size < kHeaderSize + 4 || size > c->m_negotiated.receiveBufferSize) {
        c->sendErrorAndClose(OpcUa_BadTcpMessageTooLarge, "Chunk size outside the negotiated limits");
        break;
      }
      chunk.resize(size);
      if (!readFully(c->m_socket, chunk.data() + kHeaderSize, size - kHeaderSize, -1)) break;
      m_handler->onChunk(c, chunk.data(), chunk.size());
    }
  }
  c->close();
  m_handler->onClosed(c);
}

}  // namespace UaTransport
