#include "runtime/proto/kpw.h"

#include <algorithm>

namespace qvrt::proto::kpw {

const char* CommandName(std::uint16_t command) {
  switch (command) {
    case kReadDeviceInfo: return "ReadDeviceInfo";
    case kRead: return "Read";
    case kWrite: return "Write";
    case kReadState: return "ReadState";
    case kWriteControl: return "WriteControl";
    case kAddNotification: return "AddNotification";
    case kDelNotification: return "DelNotification";
    case kDeviceNotification: return "DeviceNotification";
    case kReadWrite: return "ReadWrite";
    default: return "Unknown";
  }
}

void NotificationAttrib::EncodeTo(std::uint8_t* out) const {
  PutU32(out, sampleLength);
  PutU32(out + 4, transMode);
  PutU32(out + 8, maxDelay);
  PutU32(out + 12, cycleTime);
  std::memcpy(out + 16, reserved.data(), reserved.size());
}

NotificationAttrib NotificationAttrib::Decode(const std::uint8_t* in) {
  NotificationAttrib a;
  a.sampleLength = GetU32(in);
  a.transMode = GetU32(in + 4);
  a.maxDelay = GetU32(in + 8);
  a.cycleTime = GetU32(in + 12);
  std::memcpy(a.reserved.data(), in + 16, a.reserved.size());
  return a;
}

std::optional<Request> DecodeRequest(std::uint16_t command, ByteView body) {
  Request q;
  q.command = command;
  const std::uint8_t* p = body.data();
  const std::size_t L = body.size();
  switch (command) {
    case kReadDeviceInfo:
    case kReadState: return q;  // any bytes that come with them are ignored
    case kRead:
      if (L < 12) return std::nullopt;
      q.group = GetU32(p);
      q.offset = GetU32(p + 4);
      q.readLength = GetU32(p + 8);
      return q;
    case kWrite: {
      if (L < 12) return std::nullopt;
      std::uint32_t n = GetU32(p + 8);
      if (L - 12 < n) return std::nullopt;
      q.group = GetU32(p);
      q.offset = GetU32(p + 4);
      q.data = body.subspan(12, n);
      return q;
    }
    case kWriteControl: {
      if (L < 8) return std::nullopt;
      std::uint32_t n = GetU32(p + 4);
      if (L - 8 < n) return std::nullopt;
      q.kpwState = GetU16(p);
      q.deviceState = GetU16(p + 2);
      q.data = body.subspan(8, n);
      return q;
    }
    case kAddNotification: {
      if (L < 24) return std::nullopt;
      std::uint8_t attrib[kNotificationAttribSize] = {};
      std::memcpy(attrib, p + 8, std::min<std::size_t>(L - 8, kNotificationAttribSize));
      q.group = GetU32(p);
      q.offset = GetU32(p + 4);
      q.attrib = NotificationAttrib::Decode(attrib);
      return q;
    }
    case kDelNotification:
      if (L < 4) return std::nullopt;
      q.handle = GetU32(p);
      return q;
    case kDeviceNotification: {
      if (L < 4) return std::nullopt;
      std::uint32_t n = GetU32(p);
      if (L - 4 < n) return std::nullopt;
      q.data = body.subspan(4, n);
      return q;
    }
    case kReadWrite: {
      if (L < 16) return std::nullopt;
      std::uint32_t n = GetU32(p + 12);
      if (L - 16 < n) return std::nullopt;
      q.group = GetU32(p);
      q.offset = GetU32(p + 4);
      q.readLength = GetU32(p + 8);
      q.data = body.subspan(16, n);
      return q;
    }
    default: return std::nullopt;
  }
}

Bytes EncodeReadDeviceInfoRequest() { return Bytes(4, 0); }
Bytes EncodeReadStateRequest() { return Bytes(4, 0); }

Bytes EncodeReadRequest(std::uint32_t group, std::uint32_t offset, std::uint32_t length) {
  Bytes b;
  Writer(b).U32(group).U32(offset).U32(length);
  return b;
}

Bytes EncodeWriteRequest(std::uint32_t group, std::uint32_t offset, ByteView data) {
  Bytes b;
  b.reserve(12 + data.size());
  Writer(b).U32(group).U32(offset).U32(static_cast<std::uint32_t>(data.size())).Raw(data);
  return b;
}

Bytes EncodeReadWriteRequest(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, ByteView data) {
  Bytes b;
  b.reserve(16 + data.size());
  Writer(b).U32(group).U32(offset).U32(readLength).U32(static_cast<std::uint32_t>(data.size())).Raw(data);
  return b;
}

Bytes EncodeWriteControlRequest(std::uint16_t kpwState, std::uint16_t deviceState, ByteView data) {
  Bytes b;
  Writer(b).U16(kpwState).U16(deviceState).U32(static_cast<std::uint32_t>(data.size())).Raw(data);
  return b;
}

Bytes EncodeAddNotificationRequest(std::uint32_t group, std::uint32_t offset, const NotificationAttrib& attrib) {
  Bytes b(8 + kNotificationAttribSize);
  PutU32(b.data(), group);
  PutU32(b.data() + 4, offset);
  attrib.EncodeTo(b.data() + 8);
  return b;
}

Bytes EncodeDelNotificationRequest(std::uint32_t handle) {
  Bytes b;
  Writer(b).U32(handle);
  return b;
}

Bytes EncodeDeviceNotificationRequest(ByteView stream) {
  Bytes b;
  b.reserve(4 + stream.size());
  Writer(b).U32(static_cast<std::uint32_t>(stream.size())).Raw(stream);
  return b;
}

std::optional<Response> DecodeResponse(std::uint16_t command, std::uint32_t headerError, ByteView body) {
  Response r;
  r.command = command;
  if (headerError != 0) {
    r.result = headerError;
    return r;
  }
  const std::uint8_t* p = body.data();
  const std::size_t L = body.size();
  switch (command) {
    case kReadDeviceInfo:
      if (L < 24) return std::nullopt;
      r.result = GetU32(p);
      r.major = p[4];
      r.minor = p[5];
      r.build = GetU16(p + 6);
      r.name = TextUpToNul(body.subspan(8, 16));
      return r;
    case kRead:
    case kReadWrite: {
      if (L < 8) return std::nullopt;
      std::uint32_t n = GetU32(p + 4);
      if (L - 8 < n) return std::nullopt;
      r.result = GetU32(p);
      r.data = body.subspan(8, n);
      return r;
    }
    case kReadState:
      if (L < 8) return std::nullopt;
      r.result = GetU32(p);
      r.kpwState = GetU16(p + 4);
      r.deviceState = GetU16(p + 6);
      return r;
    case kAddNotification:
      if (L < 8) return std::nullopt;
      r.result = GetU32(p);
      r.handle = GetU32(p + 4);
      return r;
    case kWrite:
    case kWriteControl:
    case kDelNotification:
    case kDeviceNotification:
      if (L < 4) return std::nullopt;
      r.result = GetU32(p);
      return r;
    default: return r;  // unknown ids pass the check; callers ignore them
  }
}

Bytes EncodeResultResponse(std::uint32_t result) {
  Bytes b;
  Writer(b).U32(result);
  return b;
}

Bytes EncodeReadResponse(std::uint32_t result, ByteView data) {
  Bytes b;
  b.reserve(8 + data.size());
  Writer(b).U32(result).U32(static_cast<std::uint32_t>(data.size())).Raw(data);
  return b;
}

Bytes EncodeReadStateResponse(std::uint32_t result, std::uint16_t kpwState, std::uint16_t deviceState) {
  Bytes b;
  Writer(b).U32(result).U16(kpwState).U16(deviceState);
  return b;
}

Bytes EncodeDeviceInfoResponse(std::uint32_t result, std::uint8_t major, std::uint8_t minor, std::uint16_t build,
                               std::string_view name) {
  Bytes b(24, 0);
  PutU32(b.data(), result);
  b[4] = major;
  b[5] = minor;
  PutU16(b.data() + 6, build);
  std::memcpy(b.data() + 8, name.data(), std::min<std::size_t>(name.size(), 15));
  return b;
}

Bytes EncodeAddNotificationResponse(std::uint32_t result, std::uint32_t handle) {
  Bytes b;
  Writer(b).U32(result).U32(handle);
  return b;
}

Bytes EncodeNotificationStream(const std::vector<NotificationStamp>& stamps) {
  Bytes b;
  Writer w(b);
  w.U32(static_cast<std::uint32_t>(stamps.size()));
  for (const auto& s : stamps) {
    w.U64(s.fileTime).U32(static_cast<std::uint32_t>(s.samples.size()));
    for (const auto& smp : s.samples)
      w.U32(smp.handle).U32(static_cast<std::uint32_t>(smp.data.size())).Raw(smp.data.data(), smp.data.size());
  }
  return b;
}

}  // namespace qvrt::proto::kpw
