#include "runtime/link/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvrt::link {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ParseIpv4(const std::string& text, std::uint32_t& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  ip = ntohl(a.s_addr);
  return true;
}

std::string Ipv4ToString(std::uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl(ip);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool FillUnix(const std::string& path, sockaddr_un& addr, std::string* error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path is empty or longer than " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

sockaddr_in MakeInet(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(ip);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

UniqueFd ConnectUnix(const std::string& path, std::string* error) {
  sockaddr_un addr;
  if (!FillUnix(path, addr, error)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    if (error) *error = Errno("socket");
    return {};
  }
  int rc;
  do rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    if (error) *error = Errno(("connect " + path).c_str());
    return {};
  }
  return fd;
}

UniqueFd ConnectTcp(std::uint32_t ip, std::uint16_t port, std::string* error) {
  if (!IsLoopbackIpv4(ip)) {
    if (error) *error = "router address " + Ipv4ToString(ip) + " is not a loopback address";
    return {};
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    if (error) *error = Errno("socket");
    return {};
  }
  sockaddr_in addr = MakeInet(ip, port);
  int rc;
  do rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    if (error) *error = Errno(("connect " + Ipv4ToString(ip) + ":" + std::to_string(port)).c_str());
    return {};
  }
  int one = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

UniqueFd ListenUnix(const std::string& path, std::string* error) {
  sockaddr_un addr;
  if (!FillUnix(path, addr, error)) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = path + " exists and is not a socket";
      return {};
    }
    ::unlink(path.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    if (error) *error = Errno("socket");
    return {};
  }
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    if (error) *error = Errno(("bind " + path).c_str());
    return {};
  }
  if (::listen(fd.Get(), 64) < 0) {
    if (error) *error = Errno("listen");
    return {};
  }
  return fd;
}

UniqueFd ListenTcp(std::uint32_t ip, std::uint16_t port, std::string* error) {
  if (!IsLoopbackIpv4(ip)) {
    if (error) *error = "address " + Ipv4ToString(ip) + " is not a loopback address";
    return {};
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    if (error) *error = Errno("socket");
    return {};
  }
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = MakeInet(ip, port);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    if (error) *error = Errno(("bind " + Ipv4ToString(ip) + ":" + std::to_string(port)).c_str());
    return {};
  }
  if (::listen(fd.Get(), 64) < 0) {
    if (error) *error = Errno("listen");
    return {};
  }
  return fd;
}

std::uint16_t BoundTcpPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return 0;
  return ntohs(addr.sin_port);
}

bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SendAllV(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

int WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

}  // namespace qvrt::link
