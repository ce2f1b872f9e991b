// Records carried inside KPW data: route records of the system service
// (index group 0x323) and binary log records sent to the logger port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/proto/vrl.h"
#include "runtime/proto/wire.h"

namespace qvrt::proto {

// One route of the system service's route enumeration.
struct RouteRecord {
  struct Extra {
    NetId netId;
    std::string text;
  };
  NetId netId;
  std::string address;
  std::string name;
  std::vector<Extra> extras;
};

Bytes EncodeRouteRecord(const RouteRecord& route);
// Nullopt when a length points beyond the record.
std::optional<RouteRecord> DecodeRouteRecord(ByteView data);

// Binary log record: 48-byte header, d value bytes, one zero byte.
inline constexpr std::size_t kLogHeaderSize = 48;
inline constexpr std::uint32_t kLoggerPort = 100;

struct LogRecord {
  std::uint64_t fileTime = 0;
  std::uint32_t type = 0;
  std::string sender;  // at most 16 characters
  std::uint32_t number = 0;
  Bytes values;
};

Bytes EncodeLogRecord(const LogRecord& record);
std::optional<LogRecord> DecodeLogRecord(ByteView data);

// The text form of a plain message: format "%s" with the text as its one
// value (so a logger never interprets characters of the text).
LogRecord MakeTextLogRecord(std::uint64_t fileTime, std::uint32_t type, std::string_view sender, std::string_view text);
// The texts packed in a record's values, joined by blanks (best effort).
std::string LogRecordText(const LogRecord& record);

}  // namespace qvrt::proto
