// The event logger's records: one message or alarm change, as the logger
// port (110) hands them out in notification samples (group 0xE102) and in
// the list of active alarms (group 0xE100). A confirmation is a write to
// group 0xE101 with the alarm's instance id as offset and no data.
//
// Layout (little-endian):
//   0 u32 record length (header and strings)
//   4 u32 kind (1 message, 2 raised, 3 cleared, 4 confirmed)
//   8 u32 instance id (0 for messages)
//  12 u16 remove (1: the alarm leaves the logger with this change)
//  14 u16 flags (0x1 event class valid, 0x2 source GUID valid, 0x4 JSON present)
//  16 16-byte event class
//  32 u32 event id, 36 u32 severity level (0-4), 40 u32 source id
//  44 16-byte source GUID
//  60 u32 raised, 64 u32 confirmation state
//  68 u16 lengths of source name, text, second text, JSON
//  76 the four UTF-8 texts, each followed by a zero byte
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/proto/wire.h"

namespace qvrt::proto::eventlog {

inline constexpr std::uint16_t kPort = 110;
inline constexpr std::uint32_t kActiveAlarms = 0xE100;
inline constexpr std::uint32_t kConfirm = 0xE101;
inline constexpr std::uint32_t kNotifications = 0xE102;
inline constexpr const char* kDeviceName = "QvEventLogger";

inline constexpr std::size_t kRecordHeaderSize = 76;

enum Kind : std::uint32_t { kMessage = 1, kRaised = 2, kCleared = 3, kConfirmed = 4 };

enum Flags : std::uint16_t { kClassValid = 0x1, kSourceGuidValid = 0x2, kJsonPresent = 0x4 };

// Confirmation states of an alarm.
enum ConfirmationState : std::uint32_t {
  kConfirmNotSupported = 0,  // the alarm needs no confirmation
  kConfirmNotRequired = 1,
  kWaitForConfirmation = 2,
  kConfirmedState = 3,
  kConfirmReset = 4,
};

struct Record {
  std::uint32_t kind = kMessage;
  std::uint32_t instanceId = 0;
  bool remove = false;
  std::optional<std::array<std::uint8_t, 16>> eventClass;  // GUID in memory layout
  std::uint32_t eventId = 0;
  std::uint32_t severity = 1;
  std::uint32_t sourceId = 0;
  std::optional<std::array<std::uint8_t, 16>> sourceGuid;
  bool raised = false;
  std::uint32_t confirmationState = kConfirmNotSupported;
  std::string sourceName;
  std::string text;
  std::string secondText;
  std::optional<std::string> json;

  bool operator==(const Record&) const = default;
};

// Texts longer than 65535 bytes are cut at that length.
Bytes EncodeRecord(const Record& record);
// Decodes one record at the start of `data`; `used` gets its length.
// Nullopt when the record does not fit, a length is inconsistent, a text
// lacks its zero byte or the kind is unknown.
std::optional<Record> DecodeRecord(ByteView data, std::size_t* used = nullptr);
// Records back to back (the active-alarm list); nullopt on any fault.
std::optional<std::vector<Record>> DecodeRecordList(ByteView data);

}  // namespace qvrt::proto::eventlog
