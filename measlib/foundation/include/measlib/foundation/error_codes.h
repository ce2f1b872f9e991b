// The library's error codes and their texts.
//
// Codes come from three families: the KPW and VRL protocol codes (0x000 to
// 0x756), the real-time codes (0x1000 to 0x102B, 0x1900 to 0x1902) and the
// library's own codes from 0x8000. The one table of codes and texts is
// error_code_table.def; the names below are for the codes the library itself
// reports.
#pragma once

#include <cstdint>
#include <vector>

namespace QvMeasSrv {

struct ErrorCodeEntry {
    std::uint32_t code;
    const char* text;  // without a final full stop
};

// The text of a code, never null: "No error" for 0, "Unknown error" for a
// code without a row.
const char* ErrorCodeText(std::uint32_t code) noexcept;
// Every row of the table, in table order.
std::vector<ErrorCodeEntry> ErrorCodeTextList();
// The text of an HRESULT, never null. The signal-processing facilities use
// their own tables; facilities 0x1811 and 0x1853 are reduced to library codes;
// every other failure reads as code 0x8000.
const char* HResultText(std::uint32_t hresult) noexcept;
// The facility (bits 16 to 28) when it is one of the eight known ones,
// otherwise 0.
std::uint32_t HResultFacilityKnown(std::uint32_t hresult) noexcept;

constexpr std::uint32_t HResultFacility(std::uint32_t hresult) noexcept { return (hresult >> 16) & 0x1FFFu; }

inline constexpr std::uint32_t kFacilityKpw = 0x1811;      // 0x9811xxxx: KPW codes below 0x8000
inline constexpr std::uint32_t kFacilityLibrary = 0x1853;  // 0x9853xxxx: library codes from 0x8000

// Named library error codes (each has a row in the table).
namespace ErrorCode {
inline constexpr std::uint32_t NoError = 0x000;
inline constexpr std::uint32_t VrlInternal = 0x001;
inline constexpr std::uint32_t Unspecified = 0x700;          // "Unspecified kpw error"
inline constexpr std::uint32_t ServiceNotSupported = 0x701;  // "Service is not supported by kpw server"
inline constexpr std::uint32_t InvalidIndexGroup = 0x702;
inline constexpr std::uint32_t InvalidIndexOffset = 0x703;
inline constexpr std::uint32_t AccessNotPermitted = 0x704;  // "Reading/writing not is permitted"
inline constexpr std::uint32_t InvalidSize = 0x705;         // "Parameter size not correct"
inline constexpr std::uint32_t InvalidData = 0x706;         // "Invalid parameter value(s)"
inline constexpr std::uint32_t NotReady = 0x707;
inline constexpr std::uint32_t Busy = 0x708;
inline constexpr std::uint32_t InvalidContext = 0x709;
inline constexpr std::uint32_t OutOfMemory = 0x70A;
inline constexpr std::uint32_t InvalidParameter = 0x70B;  // "Invalid parameter value(s)"
inline constexpr std::uint32_t NotFound = 0x70C;          // "Not found (files, ...)"
inline constexpr std::uint32_t SyntaxError = 0x70D;
inline constexpr std::uint32_t Mismatch = 0x70E;  // "Objects do not match"
inline constexpr std::uint32_t AlreadyExists = 0x70F;
inline constexpr std::uint32_t SymbolNotFound = 0x710;
inline constexpr std::uint32_t SymbolVersionInvalid = 0x711;
inline constexpr std::uint32_t InvalidState = 0x712;  // "Server is in invalid state"
inline constexpr std::uint32_t TransModeNotSupported = 0x713;
inline constexpr std::uint32_t InvalidNotificationHandle = 0x714;
inline constexpr std::uint32_t NotificationClientNotRegistered = 0x715;
inline constexpr std::uint32_t NoMoreHandles = 0x716;  // "No more notification handles"
inline constexpr std::uint32_t WatchSizeTooBig = 0x717;
inline constexpr std::uint32_t NotInitialized = 0x718;  // "Device not initialized"
inline constexpr std::uint32_t Timeout = 0x719;         // "Device has a timeout"
inline constexpr std::uint32_t QueryInterfaceFailed = 0x71A;
inline constexpr std::uint32_t InvalidInterface = 0x71B;
inline constexpr std::uint32_t InvalidClassId = 0x71C;
inline constexpr std::uint32_t InvalidObjectId = 0x71D;
inline constexpr std::uint32_t Pending = 0x71E;
inline constexpr std::uint32_t Aborted = 0x71F;  // "Device aborted the action"
inline constexpr std::uint32_t Warning = 0x720;
inline constexpr std::uint32_t InvalidArrayIndex = 0x721;
inline constexpr std::uint32_t SymbolNotActive = 0x722;
inline constexpr std::uint32_t AccessDenied = 0x723;
inline constexpr std::uint32_t DeviceException = 0x72C;  // "Exception in device specific code"
inline constexpr std::uint32_t InvalidFunctionId = 0x733;
inline constexpr std::uint32_t OutOfRange = 0x734;
inline constexpr std::uint32_t InvalidAlignment = 0x735;
inline constexpr std::uint32_t ClientError = 0x740;
inline constexpr std::uint32_t ClientInvalidParameter = 0x741;
inline constexpr std::uint32_t PollingListEmpty = 0x742;
inline constexpr std::uint32_t VarConnectionInUse = 0x743;
inline constexpr std::uint32_t InvokeIdInUse = 0x744;
inline constexpr std::uint32_t TimeoutElapsed = 0x745;
inline constexpr std::uint32_t Win32SubsystemError = 0x746;
inline constexpr std::uint32_t ClientInternal = 0x747;
inline constexpr std::uint32_t VrlPortNotOpen = 0x748;
inline constexpr std::uint32_t MissingVrlAddress = 0x749;
inline constexpr std::uint32_t SyncInternal = 0x750;
inline constexpr std::uint32_t HashTableOverflow = 0x751;
inline constexpr std::uint32_t HashKeyNotFound = 0x752;
inline constexpr std::uint32_t NoMoreSymbols = 0x753;
inline constexpr std::uint32_t InvalidResponse = 0x754;
inline constexpr std::uint32_t SyncPortLocked = 0x755;
inline constexpr std::uint32_t RequestCancelled = 0x756;
inline constexpr std::uint32_t Internal = 0x8000;  // "Internal error"
inline constexpr std::uint32_t OsError = 0x8001;   // "Operating system specific error"
inline constexpr std::uint32_t Canceled = 0x8002;
inline constexpr std::uint32_t Disabled = 0x8003;
inline constexpr std::uint32_t NoMoreData = 0x8004;
inline constexpr std::uint32_t Overflow = 0x8005;   // "Buffer or arithmetic overflow"
inline constexpr std::uint32_t Underflow = 0x8006;  // "Buffer or arithmetic underflow"
inline constexpr std::uint32_t InvalidFormat = 0x8007;
inline constexpr std::uint32_t InvalidToken = 0x8008;
inline constexpr std::uint32_t TlsError = 0x800A;
inline constexpr std::uint32_t SocketError = 0x800B;
inline constexpr std::uint32_t ProtocolError = 0x800C;
inline constexpr std::uint32_t CertificateError = 0x800D;
inline constexpr std::uint32_t RemoteNotFound = 0x800E;
}  // namespace ErrorCode

}  // namespace QvMeasSrv
