// Error numbers carried in VRL headers and KPW result words, and the
// HRESULT form in which the KPW library hands them to its callers.
#pragma once

#include <cstdint>

namespace qvrt::proto {

namespace err {
// Router and port errors.
inline constexpr std::uint32_t kTargetPortNotFound = 6;
inline constexpr std::uint32_t kTargetMachineNotFound = 7;
inline constexpr std::uint32_t kUnknownCommand = 11;
inline constexpr std::uint32_t kPortNotConnected = 13;
inline constexpr std::uint32_t kBadCommandLength = 14;
inline constexpr std::uint32_t kPortDisabled = 18;
inline constexpr std::uint32_t kInvalidKpwPort = 24;
inline constexpr std::uint32_t kHostUnreachable = 27;
inline constexpr std::uint32_t kMailboxFull = 0x502;
inline constexpr std::uint32_t kPortInUse = 0x506;
inline constexpr std::uint32_t kPortNotRegistered = 0x507;
inline constexpr std::uint32_t kRouterNotActivated = 0x50A;

// Device errors.
inline constexpr std::uint32_t kDeviceError = 0x700;
inline constexpr std::uint32_t kNotSupported = 0x701;
inline constexpr std::uint32_t kInvalidGroup = 0x702;
inline constexpr std::uint32_t kInvalidOffset = 0x703;
inline constexpr std::uint32_t kNotPermitted = 0x704;
inline constexpr std::uint32_t kInvalidSize = 0x705;
inline constexpr std::uint32_t kInvalidData = 0x706;
inline constexpr std::uint32_t kNotReady = 0x707;
inline constexpr std::uint32_t kBusy = 0x708;
inline constexpr std::uint32_t kOutOfMemory = 0x70A;
inline constexpr std::uint32_t kInvalidParameter = 0x70B;
inline constexpr std::uint32_t kNotFound = 0x70C;
inline constexpr std::uint32_t kSyntax = 0x70D;
inline constexpr std::uint32_t kIncompatible = 0x70E;
inline constexpr std::uint32_t kSymbolNotFound = 0x710;
inline constexpr std::uint32_t kSymbolVersion = 0x711;
inline constexpr std::uint32_t kTransModeNotSupported = 0x713;
inline constexpr std::uint32_t kNotificationHandle = 0x714;
inline constexpr std::uint32_t kNoMoreHandles = 0x716;
inline constexpr std::uint32_t kDeviceTimeout = 0x719;
inline constexpr std::uint32_t kArrayIndex = 0x721;
inline constexpr std::uint32_t kSymbolNotActive = 0x722;
inline constexpr std::uint32_t kAccessDenied = 0x723;
inline constexpr std::uint32_t kClientTimeout = 0x745;
}  // namespace err

// HRESULT form of a KPW error: 0 stays 0, numbers below 0x10000 get the
// facility prefix, anything larger is already an HRESULT and passes.
inline constexpr std::int32_t KpwHr(std::uint32_t code) {
  if (code == 0) return 0;
  if (code < 0x10000u) return static_cast<std::int32_t>(0x98110000u | code);
  return static_cast<std::int32_t>(code);
}

// Wire form of a result a server answers with: 0x9811xxxx goes out as xxxx,
// everything else unchanged.
inline constexpr std::uint32_t KpwWireCode(std::int32_t result) {
  auto u = static_cast<std::uint32_t>(result);
  if ((u & 0xFFFF0000u) == 0x98110000u) return u & 0xFFFFu;
  return u;
}

}  // namespace qvrt::proto
