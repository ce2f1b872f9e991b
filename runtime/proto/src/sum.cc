#include "runtime/proto/sum.h"

namespace qvrt::proto::sum {

Bytes EncodeRead(const std::vector<ReadItem>& items, std::uint32_t& readLength) {
  Bytes b;
  b.reserve(items.size() * 12);
  Writer w(b);
  std::uint64_t total = 0;
  for (const auto& it : items) {
    w.U32(it.group).U32(it.offset).U32(it.length);
    total += it.length + 4ull;
  }
  readLength = static_cast<std::uint32_t>(total);
  return b;
}

Bytes EncodeWrite(const std::vector<WriteItem>& items, std::uint32_t& readLength) {
  Bytes b;
  Writer w(b);
  for (const auto& it : items) w.U32(it.group).U32(it.offset).U32(static_cast<std::uint32_t>(it.data.size()));
  for (const auto& it : items) w.Raw(it.data);
  readLength = static_cast<std::uint32_t>(items.size() * 4);
  return b;
}

Bytes EncodeReadWrite(const std::vector<ReadWriteItem>& items, std::uint32_t& readLength) {
  Bytes b;
  Writer w(b);
  std::uint64_t total = 0;
  for (const auto& it : items) {
    w.U32(it.group).U32(it.offset).U32(it.readLength).U32(static_cast<std::uint32_t>(it.data.size()));
    total += it.readLength + 8ull;
  }
  for (const auto& it : items) w.Raw(it.data);
  readLength = static_cast<std::uint32_t>(total);
  return b;
}

std::optional<std::vector<ReadItem>> DecodeRead(std::uint32_t count, ByteView writeData) {
  if (static_cast<std::uint64_t>(count) * 12 != writeData.size()) return std::nullopt;
  std::vector<ReadItem> items(count);
  Reader r(writeData);
  for (auto& it : items) {
    r.U32(it.group);
    r.U32(it.offset);
    r.U32(it.length);
  }
  return items;
}

std::optional<std::vector<WriteItem>> DecodeWrite(std::uint32_t count, ByteView writeData) {
  if (static_cast<std::uint64_t>(count) * 12 > writeData.size()) return std::nullopt;
  std::vector<WriteItem> items(count);
  std::vector<std::uint32_t> lengths(count);
  Reader r(writeData);
  for (std::uint32_t i = 0; i < count; ++i) {
    r.U32(items[i].group);
    r.U32(items[i].offset);
    r.U32(lengths[i]);
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (!r.Take(lengths[i], items[i].data)) return std::nullopt;
  if (!r.AtEnd()) return std::nullopt;
  return items;
}

std::optional<std::vector<ReadWriteItem>> DecodeReadWrite(std::uint32_t count, ByteView writeData) {
  if (static_cast<std::uint64_t>(count) * 16 > writeData.size()) return std::nullopt;
  std::vector<ReadWriteItem> items(count);
  std::vector<std::uint32_t> lengths(count);
  Reader r(writeData);
  for (std::uint32_t i = 0; i < count; ++i) {
    r.U32(items[i].group);
    r.U32(items[i].offset);
    r.U32(items[i].readLength);
    r.U32(lengths[i]);
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (!r.Take(lengths[i], items[i].data)) return std::nullopt;
  if (!r.AtEnd()) return std::nullopt;
  return items;
}

std::uint64_t ReadAnswerLength(const std::vector<ReadItem>& items) {
  std::uint64_t total = 0;
  for (const auto& it : items) total += it.length + 4ull;
  return total;
}

std::optional<std::vector<ItemResult>> DecodeReadAnswer(const std::vector<ReadItem>& items, ByteView answer) {
  Reader r(answer);
  std::vector<ItemResult> out(items.size());
  for (auto& res : out)
    if (!r.U32(res.error)) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!r.Take(items[i].length, out[i].data)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint32_t>> DecodeWriteAnswer(std::size_t count, ByteView answer) {
  Reader r(answer);
  std::vector<std::uint32_t> out(count);
  for (auto& e : out)
    if (!r.U32(e)) return std::nullopt;
  return out;
}

std::optional<std::vector<ItemResult>> DecodeReadWriteAnswer(std::size_t count, ByteView answer) {
  if (static_cast<std::uint64_t>(count) * 8 > answer.size()) return std::nullopt;
  Reader r(answer);
  std::vector<ItemResult> out(count);
  std::vector<std::uint32_t> lengths(count);
  for (std::size_t i = 0; i < count; ++i) {
    r.U32(out[i].error);
    r.U32(lengths[i]);
  }
  for (std::size_t i = 0; i < count; ++i)
    if (!r.Take(lengths[i], out[i].data)) return std::nullopt;
  return out;
}

}  // namespace qvrt::proto::sum
