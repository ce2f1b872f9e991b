#include "runtime/link/router_address.h"

#include <cstdlib>
#include <sys/stat.h>

#include "runtime/link/socket.h"

namespace qvrt::link {

std::string RouterAddress::ToString() const {
  if (kind == Kind::kUnix) return "unix:" + path;
  return Ipv4ToString(ip) + ":" + std::to_string(port);
}

std::optional<RouterAddress> ParseRouterAddress(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<RouterAddress> {
    if (error) *error = "router address \"" + std::string(text) + "\": " + std::move(why);
    return std::nullopt;
  };
  RouterAddress a;
  if (text.substr(0, 5) == "unix:") {
    a.kind = RouterAddress::Kind::kUnix;
    a.path = std::string(text.substr(5));
    if (a.path.empty()) return fail("the socket path is empty");
    return a;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("expected unix:<path> or <ipv4>:<port>");
  std::string host(text.substr(0, colon));
  std::string_view portText = text.substr(colon + 1);
  if (!ParseIpv4(host, a.ip)) return fail("\"" + host + "\" is not an IPv4 address");
  if (!IsLoopbackIpv4(a.ip)) return fail("only loopback addresses (127.x.x.x) are allowed");
  if (portText.empty() || portText.size() > 5) return fail("the port must be a number from 1 to 65535");
  unsigned port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return fail("the port must be a number from 1 to 65535");
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return fail("the port must be a number from 1 to 65535");
  a.kind = RouterAddress::Kind::kTcp;
  a.port = static_cast<std::uint16_t>(port);
  return a;
}

std::optional<RouterAddress> RouterAddressFromEnvironment(std::string* error) {
  const char* env = std::getenv(kRouterEnv);
  if (env && *env) return ParseRouterAddress(env, error);
  RouterAddress a;
  struct stat st {};
  if (::stat(kDefaultRouterDir, &st) == 0 && S_ISDIR(st.st_mode)) {
    a.kind = RouterAddress::Kind::kUnix;
    a.path = kDefaultRouterSocket;
  }
  return a;
}

}  // namespace qvrt::link
