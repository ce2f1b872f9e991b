#include "runtime/proto/eventlog.h"

#include <algorithm>

namespace qvrt::proto::eventlog {

namespace {

constexpr std::size_t kMaxText = 0xFFFF;

std::string_view Cut(std::string_view s) { return s.substr(0, std::min(s.size(), kMaxText)); }

}  // namespace

Bytes EncodeRecord(const Record& record) {
  std::string_view texts[4] = {Cut(record.sourceName), Cut(record.text), Cut(record.secondText),
                               Cut(record.json ? std::string_view(*record.json) : std::string_view())};
  std::uint16_t flags = 0;
  if (record.eventClass) flags |= kClassValid;
  if (record.sourceGuid) flags |= kSourceGuidValid;
  if (record.json) flags |= kJsonPresent;
  Bytes b;
  Writer w(b);
  w.U32(0).U32(record.kind).U32(record.instanceId).U16(record.remove ? 1 : 0).U16(flags);
  if (record.eventClass)
    w.Raw(record.eventClass->data(), 16);
  else
    w.Zeros(16);
  w.U32(record.eventId).U32(record.severity).U32(record.sourceId);
  if (record.sourceGuid)
    w.Raw(record.sourceGuid->data(), 16);
  else
    w.Zeros(16);
  w.U32(record.raised ? 1 : 0).U32(record.confirmationState);
  for (auto t : texts) w.U16(static_cast<std::uint16_t>(t.size()));
  for (auto t : texts) w.CStr(t);
  w.PatchU32(0, static_cast<std::uint32_t>(b.size()));
  return b;
}

std::optional<Record> DecodeRecord(ByteView data, std::size_t* used) {
  Reader r(data);
  std::uint32_t length;
  if (!r.U32(length) || length < kRecordHeaderSize || length > data.size()) return std::nullopt;
  Reader body(data.subspan(4, length - 4));
  Record rec;
  std::uint16_t remove, flags;
  ByteView cls, guid;
  std::uint32_t raised;
  std::uint16_t lengths[4];
  if (!body.U32(rec.kind) || !body.U32(rec.instanceId) || !body.U16(remove) || !body.U16(flags) ||
      !body.Take(16, cls) || !body.U32(rec.eventId) || !body.U32(rec.severity) || !body.U32(rec.sourceId) ||
      !body.Take(16, guid) || !body.U32(raised) || !body.U32(rec.confirmationState))
    return std::nullopt;
  for (auto& l : lengths)
    if (!body.U16(l)) return std::nullopt;
  std::string texts[4];
  for (int i = 0; i < 4; ++i)
    if (!body.CStr(lengths[i], texts[i])) return std::nullopt;
  if (!body.AtEnd()) return std::nullopt;
  if (rec.kind < kMessage || rec.kind > kConfirmed) return std::nullopt;
  rec.remove = remove != 0;
  rec.raised = raised != 0;
  if (flags & kClassValid) {
    rec.eventClass.emplace();
    std::copy(cls.begin(), cls.end(), rec.eventClass->begin());
  }
  if (flags & kSourceGuidValid) {
    rec.sourceGuid.emplace();
    std::copy(guid.begin(), guid.end(), rec.sourceGuid->begin());
  }
  rec.sourceName = std::move(texts[0]);
  rec.text = std::move(texts[1]);
  rec.secondText = std::move(texts[2]);
  if (flags & kJsonPresent) rec.json = std::move(texts[3]);
  if (used) *used = length;
  return rec;
}

std::optional<std::vector<Record>> DecodeRecordList(ByteView data) {
  std::vector<Record> out;
  while (!data.empty()) {
    std::size_t used = 0;
    auto rec = DecodeRecord(data, &used);
    if (!rec) return std::nullopt;
    out.push_back(std::move(*rec));
    data = data.subspan(used);
  }
  return out;
}

}  // namespace qvrt::proto::eventlog
