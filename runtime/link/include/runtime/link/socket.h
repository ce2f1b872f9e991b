// Stream sockets of the router link: Unix-domain and TCP on loopback only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>

namespace qvrt::link {

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// True for 127.0.0.0/8 (host byte order).
inline bool IsLoopbackIpv4(std::uint32_t ip) { return (ip >> 24) == 127; }

// Parses a dotted IPv4 literal into host byte order.
bool ParseIpv4(const std::string& text, std::uint32_t& ip);
std::string Ipv4ToString(std::uint32_t ip);

// Connect a stream socket; on failure an invalid fd and a message in `error`.
UniqueFd ConnectUnix(const std::string& path, std::string* error);
UniqueFd ConnectTcp(std::uint32_t ip, std::uint16_t port, std::string* error);

// Listening sockets (backlog 64). A Unix path that exists as a socket is
// replaced; a TCP port of 0 binds any free port (see BoundTcpPort).
UniqueFd ListenUnix(const std::string& path, std::string* error);
UniqueFd ListenTcp(std::uint32_t ip, std::uint16_t port, std::string* error);
std::uint16_t BoundTcpPort(int fd);

// Writes every byte (retrying partial writes and EINTR); false on failure.
// SIGPIPE is never raised.
bool SendAll(int fd, const void* data, std::size_t size);
bool SendAllV(int fd, struct iovec* iov, int count);

// Waits up to timeoutMs (-1 forever) for the fd to become readable;
// 1 readable, 0 time-out, -1 error.
int WaitReadable(int fd, int timeoutMs);

}  // namespace qvrt::link
