#include "runtime/proto/records.h"

#include <algorithm>

namespace qvrt::proto {

Bytes EncodeRouteRecord(const RouteRecord& route) {
  Bytes b;
  Writer w(b);
  w.Raw(route.netId.b.data(), 6).Zeros(26);
  w.U32(static_cast<std::uint32_t>(route.address.size() + 1));
  w.U32(static_cast<std::uint32_t>(route.name.size() + 1));
  w.U32(static_cast<std::uint32_t>(route.extras.size()));
  w.CStr(route.address).CStr(route.name);
  for (const auto& x : route.extras) {
    w.Raw(x.netId.b.data(), 6).Zeros(14);
    w.U32(static_cast<std::uint32_t>(x.text.size() + 1));
    w.CStr(x.text);
  }
  return b;
}

std::optional<RouteRecord> DecodeRouteRecord(ByteView data) {
  Reader r(data);
  RouteRecord route;
  ByteView id, text;
  std::uint32_t addrLen, nameLen, extras;
  if (!r.Take(6, id) || !r.Skip(26) || !r.U32(addrLen) || !r.U32(nameLen) || !r.U32(extras)) return std::nullopt;
  std::copy(id.begin(), id.end(), route.netId.b.begin());
  if (!r.Take(addrLen, text)) return std::nullopt;
  route.address = TextUpToNul(text);
  if (!r.Take(nameLen, text)) return std::nullopt;
  route.name = TextUpToNul(text);
  for (std::uint32_t i = 0; i < extras; ++i) {
    RouteRecord::Extra x;
    std::uint32_t len;
    if (!r.Take(6, id) || !r.Skip(14) || !r.U32(len) || !r.Take(len, text)) return std::nullopt;
    std::copy(id.begin(), id.end(), x.netId.b.begin());
    x.text = TextUpToNul(text);
    route.extras.push_back(std::move(x));
  }
  return route;
}

Bytes EncodeLogRecord(const LogRecord& record) {
  Bytes b;
  b.reserve(kLogHeaderSize + record.values.size() + 1);
  b.resize(kLogHeaderSize, 0);
  PutU64(b.data() + 4, record.fileTime);
  PutU32(b.data() + 20, static_cast<std::uint32_t>(record.values.size()));
  PutU32(b.data() + 24, record.type);
  std::memcpy(b.data() + 28, record.sender.data(), std::min<std::size_t>(record.sender.size(), 16));
  PutU32(b.data() + 44, record.number);
  b.insert(b.end(), record.values.begin(), record.values.end());
  b.push_back(0);
  return b;
}

std::optional<LogRecord> DecodeLogRecord(ByteView data) {
  if (data.size() < kLogHeaderSize) return std::nullopt;
  LogRecord rec;
  rec.fileTime = GetU64(data.data() + 4);
  std::uint32_t d = GetU32(data.data() + 20);
  rec.type = GetU32(data.data() + 24);
  rec.sender = TextUpToNul(data.subspan(28, 16));
  rec.number = GetU32(data.data() + 44);
  if (d > data.size() - kLogHeaderSize) return std::nullopt;
  rec.values.assign(data.begin() + kLogHeaderSize, data.begin() + kLogHeaderSize + d);
  return rec;
}

LogRecord MakeTextLogRecord(std::uint64_t fileTime, std::uint32_t type, std::string_view sender,
                            std::string_view text) {
  LogRecord rec;
  rec.fileTime = fileTime;
  rec.type = type & ~0x40u;
  rec.sender = std::string(sender.substr(0, 16));
  Writer w(rec.values);
  w.CStr("%s").CStr(text);
  return rec;
}

std::string LogRecordText(const LogRecord& record) {
  std::string out;
  ByteView v(record.values);
  std::size_t pos = 0;
  bool first = true;
  while (pos < v.size()) {
    std::string part = TextUpToNul(v.subspan(pos));
    pos += part.size() + 1;
    if (first && part == "%s") {
      first = false;
      continue;
    }
    first = false;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace qvrt::proto
