// Index groups the PLC targets and system services of the runtime serve.
#pragma once

#include <cstdint>

namespace qvrt::proto::group {

// Symbol services of a PLC target.
inline constexpr std::uint32_t kHandleByName = 0xF003;
inline constexpr std::uint32_t kValueByName = 0xF004;
inline constexpr std::uint32_t kValueByHandle = 0xF005;
inline constexpr std::uint32_t kReleaseHandle = 0xF006;
inline constexpr std::uint32_t kLocationByName = 0xF007;
inline constexpr std::uint32_t kSymbolVersion = 0xF008;
inline constexpr std::uint32_t kEntryByName = 0xF009;
inline constexpr std::uint32_t kSymbolUpload = 0xF00B;
inline constexpr std::uint32_t kSymbolCount = 0xF00C;
inline constexpr std::uint32_t kDataTypeUpload = 0xF00E;
inline constexpr std::uint32_t kUploadInfo = 0xF00F;
inline constexpr std::uint32_t kDataTypeEntryByName = 0xF011;

// Sum requests.
inline constexpr std::uint32_t kSumRead = 0xF080;
inline constexpr std::uint32_t kSumWrite = 0xF081;
inline constexpr std::uint32_t kSumReadWrite = 0xF082;

// Memory areas (bit groups address byte * 8 + bit of the byte group below).
inline constexpr std::uint32_t kPlcMemory = 0x4020;
inline constexpr std::uint32_t kPlcMemoryBits = 0x4021;
inline constexpr std::uint32_t kInputs = 0xF020;
inline constexpr std::uint32_t kInputBits = 0xF021;
inline constexpr std::uint32_t kOutputs = 0xF030;
inline constexpr std::uint32_t kOutputBits = 0xF031;

// System service (port 10000).
inline constexpr std::uint32_t kRoutes = 0x323;
// System id (port 30).
inline constexpr std::uint32_t kSystemId = 0x01010004;

}  // namespace qvrt::proto::group
