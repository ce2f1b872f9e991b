// KPW commands 1-9: request and response bodies, their length checks, and
// the device-notification stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/proto/wire.h"

namespace qvrt::proto::kpw {

enum Command : std::uint16_t {
  kReadDeviceInfo = 1,
  kRead = 2,
  kWrite = 3,
  kReadState = 4,
  kWriteControl = 5,
  kAddNotification = 6,
  kDelNotification = 7,
  kDeviceNotification = 8,
  kReadWrite = 9,
};

const char* CommandName(std::uint16_t command);

// KPW states used by the runtime.
inline constexpr std::uint16_t kStateReset = 2;
inline constexpr std::uint16_t kStateRun = 5;
inline constexpr std::uint16_t kStateStop = 6;
inline constexpr std::uint16_t kStateConfig = 15;
inline constexpr std::uint16_t kStateReconfig = 16;

// Transmission modes of a device notification.
inline constexpr std::uint32_t kTransNone = 0;
inline constexpr std::uint32_t kTransClientCycle = 1;
inline constexpr std::uint32_t kTransClientOnChange = 2;
inline constexpr std::uint32_t kTransServerCycle = 3;
inline constexpr std::uint32_t kTransServerOnChange = 4;
inline constexpr std::uint32_t kTransClient1Req = 10;

// The 32 attribute bytes of an add-notification request. Delay and cycle
// time are in 100-ns units.
struct NotificationAttrib {
  std::uint32_t sampleLength = 0;
  std::uint32_t transMode = 0;
  std::uint32_t maxDelay = 0;
  std::uint32_t cycleTime = 0;
  std::array<std::uint8_t, 16> reserved{};

  void EncodeTo(std::uint8_t* out) const;  // 32 bytes
  static NotificationAttrib Decode(const std::uint8_t* in);
};
inline constexpr std::size_t kNotificationAttribSize = 32;

// A decoded request; the fields that do not belong to its command stay 0.
// `data` points into the body it was decoded from.
struct Request {
  std::uint16_t command = 0;
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t readLength = 0;  // read, read-write
  std::uint16_t kpwState = 0;    // write control
  std::uint16_t deviceState = 0;
  std::uint32_t handle = 0;   // delete notification
  NotificationAttrib attrib;  // add notification
  ByteView data;              // write, write control, read-write, notification stream
};

// The receiver's checks: a request that fails its length check, or has an
// unknown command id, gives nullopt and is dropped without an answer.
std::optional<Request> DecodeRequest(std::uint16_t command, ByteView body);

// Request bodies.
Bytes EncodeReadDeviceInfoRequest();  // four zero bytes, as the library client sends
Bytes EncodeReadStateRequest();       // four zero bytes
Bytes EncodeReadRequest(std::uint32_t group, std::uint32_t offset, std::uint32_t length);
Bytes EncodeWriteRequest(std::uint32_t group, std::uint32_t offset, ByteView data);
Bytes EncodeReadWriteRequest(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, ByteView data);
Bytes EncodeWriteControlRequest(std::uint16_t kpwState, std::uint16_t deviceState, ByteView data);
Bytes EncodeAddNotificationRequest(std::uint32_t group, std::uint32_t offset, const NotificationAttrib& attrib);
Bytes EncodeDelNotificationRequest(std::uint32_t handle);
Bytes EncodeDeviceNotificationRequest(ByteView stream);

// A decoded response. `result` is the header's error code when that is not
// 0, else the body's result word.
struct Response {
  std::uint16_t command = 0;
  std::uint32_t result = 0;
  std::uint8_t major = 0, minor = 0;  // device info
  std::uint16_t build = 0;
  std::string name;
  std::uint16_t kpwState = 0;  // read state
  std::uint16_t deviceState = 0;
  std::uint32_t handle = 0;  // add notification
  ByteView data;             // read, read-write
};

// Response check: a non-zero header error passes with empty fields; a body
// that is too short gives nullopt (dropped).
std::optional<Response> DecodeResponse(std::uint16_t command, std::uint32_t headerError, ByteView body);

// Response bodies.
Bytes EncodeResultResponse(std::uint32_t result);               // write, write control, delete notification
Bytes EncodeReadResponse(std::uint32_t result, ByteView data);  // read and read-write
Bytes EncodeReadStateResponse(std::uint32_t result, std::uint16_t kpwState, std::uint16_t deviceState);
Bytes EncodeDeviceInfoResponse(std::uint32_t result, std::uint8_t major, std::uint8_t minor, std::uint16_t build,
                               std::string_view name);
Bytes EncodeAddNotificationResponse(std::uint32_t result, std::uint32_t handle);

// Device-notification stream.
struct NotificationSample {
  std::uint32_t handle = 0;
  Bytes data;
};
struct NotificationStamp {
  std::uint64_t fileTime = 0;
  std::vector<NotificationSample> samples;
};

Bytes EncodeNotificationStream(const std::vector<NotificationStamp>& stamps);

// Walks a stream; every count and size is checked against the bytes left.
// `onSample(fileTime, handle, data)` is called per sample; false when the
// stream is malformed (samples before the fault have been delivered).
template <typename F>
bool ForEachNotificationSample(ByteView stream, F&& onSample) {
  Reader r(stream);
  std::uint32_t stamps;
  if (!r.U32(stamps)) return false;
  for (std::uint32_t s = 0; s < stamps; ++s) {
    std::uint64_t time;
    std::uint32_t samples;
    if (!r.U64(time) || !r.U32(samples)) return false;
    for (std::uint32_t i = 0; i < samples; ++i) {
      std::uint32_t handle, size;
      ByteView data;
      if (!r.U32(handle) || !r.U32(size) || !r.Take(size, data)) return false;
      onSample(time, handle, data);
    }
  }
  return true;
}

}  // namespace qvrt::proto::kpw
