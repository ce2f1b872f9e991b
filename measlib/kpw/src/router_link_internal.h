// Internals of the router link shared with the driver interface and tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace QvVrl {

// Time the port connect exchange waits for the router's answer.
extern std::atomic<uint32_t> gRouterRegisterTimeoutMs;
// Total time of the net id query and the router probe.
extern std::atomic<uint32_t> gRouterQueryTimeoutMs;

// The router's default socket directory and socket name.
inline constexpr const char* kRouterSocketDir = "/var/run/vrl/";
inline constexpr const char* kRouterSocketName = "qvsyssrv.vrl.sock";
// Environment variable naming the router address: "unix:<path>" or
// "<ipv4>:<tcp port>".
inline constexpr const char* kRouterAddressVariable = "QV_VRL_ROUTER";

// Applies the router address from the environment; false when the text is
// not a valid address (nothing changes then).
class VrlRouterClient;
bool ApplyRouterAddressText(VrlRouterClient& client, const std::string& text);

// Test support: forget the transport decision, the settings and the cached
// net id, then read the environment again.
struct RouterLinkTesting {
    static void Reset();
};

}  // namespace QvVrl
