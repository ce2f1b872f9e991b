// Sum requests: many sub-requests packed into one KPW read-write on index
// group 0xF080 (read), 0xF081 (write) or 0xF082 (read-write); the index
// offset is the number of sub-requests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/proto/wire.h"

namespace qvrt::proto::sum {

struct ReadItem {
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct WriteItem {
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  ByteView data;
};

struct ReadWriteItem {
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t readLength = 0;
  ByteView data;
};

struct ItemResult {
  std::uint32_t error = 0;
  ByteView data;
};

// Requester side: the write data of the request and the read length to ask for.
Bytes EncodeRead(const std::vector<ReadItem>& items, std::uint32_t& readLength);
Bytes EncodeWrite(const std::vector<WriteItem>& items, std::uint32_t& readLength);
Bytes EncodeReadWrite(const std::vector<ReadWriteItem>& items, std::uint32_t& readLength);

// Server side: sub-requests of a request with `count` items. Nullopt when the
// write data does not hold exactly the headers and data the count announces.
std::optional<std::vector<ReadItem>> DecodeRead(std::uint32_t count, ByteView writeData);
std::optional<std::vector<WriteItem>> DecodeWrite(std::uint32_t count, ByteView writeData);
std::optional<std::vector<ReadWriteItem>> DecodeReadWrite(std::uint32_t count, ByteView writeData);

// Read length a sum read of these items must ask for.
std::uint64_t ReadAnswerLength(const std::vector<ReadItem>& items);

// Requester side: per-item results of an answer. A sum-read item's data has
// its requested length whatever its error; nullopt when the answer is short.
std::optional<std::vector<ItemResult>> DecodeReadAnswer(const std::vector<ReadItem>& items, ByteView answer);
std::optional<std::vector<std::uint32_t>> DecodeWriteAnswer(std::size_t count, ByteView answer);
std::optional<std::vector<ItemResult>> DecodeReadWriteAnswer(std::size_t count, ByteView answer);

}  // namespace qvrt::proto::sum
