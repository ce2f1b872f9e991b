// Where the local message router listens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvrt::link {

// Environment variable naming the router: "unix:<path>" or "<ipv4>:<port>".
inline constexpr const char* kRouterEnv = "QV_VRL_ROUTER";
inline constexpr const char* kDefaultRouterDir = "/var/run/vrl/";
inline constexpr const char* kDefaultRouterSocket = "/var/run/vrl/qvsyssrv.vrl.sock";
inline constexpr std::uint16_t kDefaultRouterPort = 48898;

struct RouterAddress {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kTcp;
  std::string path;               // kUnix
  std::uint32_t ip = 0x7F000001;  // kTcp, host byte order
  std::uint16_t port = kDefaultRouterPort;

  std::string ToString() const;  // the form ParseRouterAddress reads
};

// Parses "unix:<path>" or "<ipv4>:<port>" (port 1..65535, a loopback
// address). On failure `error` says what is wrong.
std::optional<RouterAddress> ParseRouterAddress(std::string_view text, std::string* error = nullptr);

// The router address from QV_VRL_ROUTER, read at every call; unset gives the
// default: the Unix socket in /var/run/vrl/ when that directory exists, else
// TCP 127.0.0.1:48898. A malformed variable gives nullopt and the reason.
std::optional<RouterAddress> RouterAddressFromEnvironment(std::string* error = nullptr);

}  // namespace qvrt::link
