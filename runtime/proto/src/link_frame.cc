#include "runtime/proto/link_frame.h"

#include <algorithm>

namespace qvrt::proto {

const char* LinkParseErrorText(LinkParseError e) {
  switch (e) {
    case LinkParseError::kNone: return "no error";
    case LinkParseError::kUnknownCommand: return "unknown router command";
    case LinkParseError::kBadLength: return "router command with a wrong length";
    case LinkParseError::kTooLarge: return "router frame too large";
    case LinkParseError::kLengthMismatch: return "VRL command length disagrees with its frame";
  }
  return "unknown error";
}

std::optional<std::uint32_t> LinkFrameParser::ControlLength(LinkRole role, std::uint16_t command) {
  if (role == LinkRole::kClient) {
    switch (static_cast<RouterCommand>(command)) {
      case RouterCommand::kPortConnect: return 8;
      case RouterCommand::kStateChange: return 4;
      case RouterCommand::kGetNetId: return 6;
      case RouterCommand::kIsRunning: return 4;
      default: return std::nullopt;
    }
  }
  switch (static_cast<RouterCommand>(command)) {
    case RouterCommand::kPortConnect: return 2;
    case RouterCommand::kGetNetId: return 4;
    case RouterCommand::kIsRunning: return 0;
    default: return std::nullopt;
  }
}

LinkParseError LinkFrameParser::CheckPrefix() {
  if (command_ == static_cast<std::uint16_t>(RouterCommand::kFrame)) {
    if (length_ < kVrlHeaderSize) return LinkParseError::kBadLength;
    if (length_ > maxBody_) return LinkParseError::kTooLarge;
    return LinkParseError::kNone;
  }
  auto expected = ControlLength(role_, command_);
  if (!expected) return LinkParseError::kUnknownCommand;
  if (*expected != length_) return LinkParseError::kBadLength;
  return LinkParseError::kNone;
}

LinkParseError LinkFrameParser::Feed(ByteView data, const Sink& sink) {
  if (error_ != LinkParseError::kNone) return error_;
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (prefixHave_ < kLinkPrefixSize) {
      std::size_t n = std::min(kLinkPrefixSize - prefixHave_, data.size() - pos);
      std::memcpy(prefix_ + prefixHave_, data.data() + pos, n);
      prefixHave_ += n;
      pos += n;
      if (prefixHave_ < kLinkPrefixSize) break;
      command_ = GetU16(prefix_);
      length_ = GetU32(prefix_ + 2);
      error_ = CheckPrefix();
      if (error_ != LinkParseError::kNone) return error_;
      body_.clear();
      body_.reserve(std::min<std::size_t>(length_, 1u << 16));
    }
    std::size_t want = length_ - body_.size();
    std::size_t n = std::min(want, data.size() - pos);
    if (n != 0) {
      // Check the VRL header's data length as soon as the header is here.
      std::size_t before = body_.size();
      body_.insert(body_.end(), data.data() + pos, data.data() + pos + n);
      pos += n;
      if (command_ == 0 && before < kVrlHeaderSize && body_.size() >= kVrlHeaderSize) {
        std::uint32_t dataLength = GetU32(body_.data() + 20);
        if (static_cast<std::uint64_t>(dataLength) + kVrlHeaderSize != length_) {
          error_ = LinkParseError::kLengthMismatch;
          return error_;
        }
      }
    }
    if (body_.size() < length_) break;
    LinkFrame frame;
    frame.command = command_;
    frame.body = std::move(body_);
    body_ = Bytes();
    prefixHave_ = 0;
    length_ = 0;
    sink(std::move(frame));
  }
  return LinkParseError::kNone;
}

Bytes EncodeLinkFrame(RouterCommand command, ByteView body) {
  Bytes out(kLinkPrefixSize + body.size());
  PutU16(out.data(), static_cast<std::uint16_t>(command));
  PutU32(out.data() + 2, static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) std::memcpy(out.data() + kLinkPrefixSize, body.data(), body.size());
  return out;
}

Bytes EncodeLinkVrlFrame(ByteView vrlCommand) { return EncodeLinkFrame(RouterCommand::kFrame, vrlCommand); }

}  // namespace qvrt::proto
