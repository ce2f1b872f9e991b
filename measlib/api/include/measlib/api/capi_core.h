// The convention every exported function of the library follows: result
// codes, the process-wide last error, the host's logger callbacks and the
// exception boundary; and the library state that QvQuantix_Init and
// QvQuantix_Deinit manage.
//
// An export checks its arguments first (ReportError on failure), does its
// work inside GuardExport, hands a failed Result to ReportResult and returns
// the code that answers. Success returns 0 without touching the last error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/library_exceptions.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Library version reported by QvQuantix_Version.
inline constexpr std::int32_t kQuantixVersionMajor = 3;
inline constexpr std::int32_t kQuantixVersionMinor = 4;
inline constexpr std::int32_t kQuantixVersionBuild = 121;

// Result codes of the C API (QVQUANTIX_RESULT_* in QvQuantix.h).
namespace ApiCode {
inline constexpr std::int32_t Success = 0;
inline constexpr std::int32_t Unspecified = 1;
inline constexpr std::int32_t OsError = 2;
inline constexpr std::int32_t KpwError = 3;
inline constexpr std::int32_t Canceled = 4;
inline constexpr std::int32_t Disabled = 5;
inline constexpr std::int32_t Aborted = 6;
inline constexpr std::int32_t NotInitialized = 7;
inline constexpr std::int32_t Exception = 8;
inline constexpr std::int32_t NoMemory = 9;
inline constexpr std::int32_t Incompatible = 10;
inline constexpr std::int32_t AccessDenied = 11;
inline constexpr std::int32_t NoMoreHandles = 12;
inline constexpr std::int32_t InvalidArgument = 64;
inline constexpr std::int32_t InvalidSize = 65;
inline constexpr std::int32_t InvalidJson = 66;
inline constexpr std::int32_t InvalidData = 67;
inline constexpr std::int32_t InvalidTimestamp = 68;
inline constexpr std::int32_t InvalidState = 69;
inline constexpr std::int32_t NotFound = 128;
inline constexpr std::int32_t FileNotFound = 129;
inline constexpr std::int32_t PropertyNotFound = 130;
inline constexpr std::int32_t SymbolNotFound = 131;
}  // namespace ApiCode

// Logger levels; the text handed to the loggers starts with the level name.
inline constexpr std::int32_t kApiLogError = 0;
inline constexpr std::int32_t kApiLogWarning = 1;
inline constexpr std::int32_t kApiLogInfo = 2;
inline constexpr std::int32_t kApiLogTrace = 3;

// The text of a C API result code; null for a code without a text.
const char* ApiCodeText(std::int32_t code) noexcept;
// The C API code of a library error code (1 for a code without a mapping).
std::int32_t ResultCodeToApiCode(std::uint32_t code) noexcept;
// "Warning", "Info", "Trace"; "Error" for 0 and every other value.
const char* ApiLogLevelName(std::int32_t level) noexcept;

// Reports a result: the context goes in front of its message, it becomes the
// last error, its text goes to the loggers (Info on success, Error
// otherwise). Returns its C API code.
std::int32_t ReportResult(Result result, const std::string& context);
std::int32_t ReportResult(Result result);
// ReportResult of a new error made from the code and the message.
std::int32_t ReportError(std::uint32_t code, const char* message);
std::int32_t ReportError(std::uint32_t code, const std::string& message);
// Hands "<level name>: <message>" to the registered loggers; nothing when the
// message is empty or no plain logger is registered.
void CApiLogMessage(const std::string& message, std::int32_t level);
// The body of QvQuantix_LastError.
std::int32_t CopyLastError(std::int32_t* code, char* buffer, std::int32_t* length);
// A copy of the last error (for tests and internal exports).
Result LastError();

// The bodies of QvQuantix_Init and QvQuantix_Deinit.
Result InitLibrary(const char* options, std::uint32_t length);
Result DeinitLibrary();
// Releases the runtime connection made by an Init, whether or not the Init
// completed.
void ReleaseLibraryConnection() noexcept;
bool IsLibraryInitialized() noexcept;
// The runtime's system id read by Init (zero before the first Init).
GUID GetSystemId() noexcept;

namespace Detail {
// Reports the exception in flight with code 0x72C and returns 8. Call only
// inside a catch handler.
std::int32_t ReportCurrentException() noexcept;
}  // namespace Detail

// The exception boundary of an export: runs the body (returning an int32
// code) and turns an escaping exception into code 8, reported with code
// 0x72C and the exception's text. Locks taken by the body are released by
// its own guards on the way out.
template <class Body>
std::int32_t GuardExport(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return Detail::ReportCurrentException();
    }
}

}  // namespace QvMeasSrv
