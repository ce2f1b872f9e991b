// Router link framing: a 6-byte prefix {u16 command, u32 body length}
// followed by the body. Command 0 carries one VRL command; 0x1000-0x1003 are
// the router's control commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/proto/vrl.h"
#include "runtime/proto/wire.h"

namespace qvrt::proto {

inline constexpr std::size_t kLinkPrefixSize = 6;

enum class RouterCommand : std::uint16_t {
  kFrame = 0,
  kPortConnect = 0x1000,
  kStateChange = 0x1001,
  kGetNetId = 0x1002,
  kIsRunning = 0x1003,
};

// Values of a RouterStateChange body.
inline constexpr std::uint32_t kRouterSystemStopped = 0;
inline constexpr std::uint32_t kRouterSystemStarted = 1;
inline constexpr std::uint32_t kRouterPortRemoved = 2;

// Which side of the link parses: the lengths a side accepts differ.
enum class LinkRole {
  kClient,  // parses what the router sends
  kRouter,  // parses what a client sends
};

// Largest body a parser accepts unless told otherwise. The body buffer only
// grows with bytes that actually arrived, so this bounds memory per frame.
inline constexpr std::size_t kDefaultMaxLinkBody = 64u << 20;

struct LinkFrame {
  std::uint16_t command = 0;
  Bytes body;
};

enum class LinkParseError {
  kNone,
  kUnknownCommand,  // a command the peer may not send
  kBadLength,       // a control command with the wrong length, or a frame below 32 bytes
  kTooLarge,        // a body above the parser's limit
  kLengthMismatch,  // a VRL command whose header data length disagrees with the frame
};

const char* LinkParseErrorText(LinkParseError e);

// Incremental parser: prefixes and bodies may arrive split across reads and
// several frames may come in one read. After an error the parser stays failed
// and the connection is to be closed.
class LinkFrameParser {
 public:
  using Sink = std::function<void(LinkFrame&&)>;

  explicit LinkFrameParser(LinkRole role, std::size_t maxBody = kDefaultMaxLinkBody) : role_(role), maxBody_(maxBody) {}

  // Feeds received bytes; every completed frame goes to `sink` in order.
  LinkParseError Feed(ByteView data, const Sink& sink);

  LinkParseError error() const { return error_; }

  // Expected body length of a control command sent by the other side, or
  // nullopt when that side may not send it.
  static std::optional<std::uint32_t> ControlLength(LinkRole role, std::uint16_t command);

 private:
  LinkParseError CheckPrefix();

  LinkRole role_;
  std::size_t maxBody_;
  std::uint8_t prefix_[kLinkPrefixSize]{};
  std::size_t prefixHave_ = 0;
  std::uint16_t command_ = 0;
  std::uint32_t length_ = 0;
  Bytes body_;
  LinkParseError error_ = LinkParseError::kNone;
};

// Prefix + body.
Bytes EncodeLinkFrame(RouterCommand command, ByteView body);
// Command 0 carrying a whole VRL command (header and data).
Bytes EncodeLinkVrlFrame(ByteView vrlCommand);

}  // namespace qvrt::proto
