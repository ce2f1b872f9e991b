// VRL addressing and the 32-byte VRL header.
//
// A net id names a router (six bytes, written as six decimals); an address
// is a net id and a 16-bit port. Net ids are identifiers inside the
// protocol, never network addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/proto/wire.h"

namespace qvrt::proto {

struct NetId {
  std::array<std::uint8_t, 6> b{};

  bool IsZero() const {
    for (auto x : b)
      if (x != 0) return false;
    return true;
  }
  bool operator==(const NetId&) const = default;
  auto operator<=>(const NetId&) const = default;

  std::string ToString() const;
  // Six decimals 0..255 joined by dots; anything else is refused.
  static std::optional<NetId> Parse(std::string_view text);
  static NetId Loopback() { return NetId{{127, 0, 0, 1, 1, 1}}; }
};

struct VrlAddress {
  NetId netId;
  std::uint16_t port = 0;

  bool operator==(const VrlAddress&) const = default;
  auto operator<=>(const VrlAddress&) const = default;
  std::string ToString() const;  // "a.b.c.d.e.f:port"
};

inline constexpr std::size_t kVrlHeaderSize = 32;

// State flag bits of the header.
inline constexpr std::uint16_t kFlagResponse = 0x0001;
inline constexpr std::uint16_t kFlagKpw = 0x0004;
inline constexpr std::uint16_t kFlagSystem = 0x0008;
inline constexpr std::uint16_t kFlagsRequest = kFlagKpw;
inline constexpr std::uint16_t kFlagsResponse = kFlagKpw | kFlagResponse;

// Command ids of the router's system notifications (flag 0x8) and of the
// run/stop commands.
inline constexpr std::uint16_t kSysStopped = 2;
inline constexpr std::uint16_t kSysStarted = 3;
inline constexpr std::uint16_t kSysShutdown = 4;
inline constexpr std::uint16_t kCmdSetRunning = 0xFB;
inline constexpr std::uint16_t kCmdSetStopped = 0xFC;

// Source net id that marks in-process requests of a watch server.
inline constexpr NetId kLocalRequestNetId{{255, 255, 0, 0, 0, 0}};

struct VrlHeader {
  VrlAddress target;
  VrlAddress source;
  std::uint16_t command = 0;
  std::uint16_t flags = 0;
  std::uint32_t dataLength = 0;
  std::uint32_t error = 0;
  std::uint32_t invokeId = 0;

  bool IsResponse() const { return (flags & kFlagResponse) != 0; }
  bool IsKpw() const { return (flags & kFlagKpw) != 0; }
  bool IsSystem() const { return (flags & kFlagSystem) != 0; }

  // Swaps target and source and marks the header as a response.
  void TurnRound() {
    std::swap(target, source);
    flags |= kFlagResponse;
  }

  void EncodeTo(std::uint8_t* out) const;  // exactly 32 bytes
  // Needs at least 32 bytes; reads the first 32.
  static std::optional<VrlHeader> Decode(ByteView data);
};

// A VRL command: header followed by dataLength bytes.
Bytes BuildVrlCommand(VrlHeader header, ByteView data);

// Checks that `cmd` is a whole command (32 + its header's data length) and
// returns its header; the data follow at offset 32.
std::optional<VrlHeader> DecodeVrlCommand(ByteView cmd);

std::string KpwStateName(std::uint16_t state);
std::string TransModeName(std::uint32_t mode);

}  // namespace qvrt::proto
