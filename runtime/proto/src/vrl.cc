#include "runtime/proto/vrl.h"

#include <cstdio>

namespace qvrt::proto {

std::string NetId::ToString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d.%d.%d", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

std::optional<NetId> NetId::Parse(std::string_view text) {
  NetId id;
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    id.b[i] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return id;
}

std::string VrlAddress::ToString() const { return netId.ToString() + ":" + std::to_string(port); }

namespace {
void PutAddr(std::uint8_t* p, const VrlAddress& a) {
  for (int i = 0; i < 6; ++i) p[i] = a.netId.b[i];
  PutU16(p + 6, a.port);
}
VrlAddress GetAddr(const std::uint8_t* p) {
  VrlAddress a;
  for (int i = 0; i < 6; ++i) a.netId.b[i] = p[i];
  a.port = GetU16(p + 6);
  return a;
}
}  // namespace

void VrlHeader::EncodeTo(std::uint8_t* out) const {
  PutAddr(out, target);
  PutAddr(out + 8, source);
  PutU16(out + 16, command);
  PutU16(out + 18, flags);
  PutU32(out + 20, dataLength);
  PutU32(out + 24, error);
  PutU32(out + 28, invokeId);
}

std::optional<VrlHeader> VrlHeader::Decode(ByteView data) {
  if (data.size() < kVrlHeaderSize) return std::nullopt;
  const std::uint8_t* p = data.data();
  VrlHeader h;
  h.target = GetAddr(p);
  h.source = GetAddr(p + 8);
  h.command = GetU16(p + 16);
  h.flags = GetU16(p + 18);
  h.dataLength = GetU32(p + 20);
  h.error = GetU32(p + 24);
  h.invokeId = GetU32(p + 28);
  return h;
}

Bytes BuildVrlCommand(VrlHeader header, ByteView data) {
  header.dataLength = static_cast<std::uint32_t>(data.size());
  Bytes cmd(kVrlHeaderSize + data.size());
  header.EncodeTo(cmd.data());
  if (!data.empty()) std::memcpy(cmd.data() + kVrlHeaderSize, data.data(), data.size());
  return cmd;
}

std::optional<VrlHeader> DecodeVrlCommand(ByteView cmd) {
  auto h = VrlHeader::Decode(cmd);
  if (!h) return std::nullopt;
  if (static_cast<std::uint64_t>(h->dataLength) + kVrlHeaderSize != cmd.size()) return std::nullopt;
  return h;
}

std::string KpwStateName(std::uint16_t state) {
  static const char* const kNames[] = {"INVALID",  "IDLE",    "RESET",   "INIT",         "START",     "RUN",
                                       "STOP",     "SAVECFG", "LOADCFG", "POWERFAILURE", "POWERGOOD", "ERROR",
                                       "SHUTDOWN", "SUSPEND", "RESUME",  "CONFIG",       "RECONFIG"};
  if (state < sizeof kNames / sizeof kNames[0]) return kNames[state];
  return "INVALID";
}

std::string TransModeName(std::uint32_t mode) {
  switch (mode) {
    case 0: return "NOTRANS";
    case 1: return "CLIENTCYCLE";
    case 2: return "CLIENTONCHANGE";
    case 3: return "SERVERCYCLE";
    case 4: return "SERVERONCHANGE";
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: return "";
    case 10: return "CLIENT1REQ";
    default: return "NOTRANS";
  }
}

}  // namespace qvrt::proto
