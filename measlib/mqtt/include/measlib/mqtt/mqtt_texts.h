// Texts of the MQTT client stack's numeric results: the client status codes
// (the socket status that the protocol client reports, -1 to 45) with their
// library result codes, and the error codes of the TLS library.
#pragma once

#include <cstdint>
#include <string>

namespace QvIot {

// Status table: short text and library result code (0 for 0, 0x800A "TLS
// error" for the TLS rows, 0x800B "Socket error" for the others). Codes
// outside -1 to 45 give "Unknown error" and 0x700.
const char* MqttStatusText(std::int32_t status) noexcept;
std::string MqttStatusTextString(std::int32_t status);
std::uint32_t MqttStatusResultCode(std::int32_t status) noexcept;

// Composed text of a TLS library error code: the high-level text, " : " and
// the low-level text; "Success" for 0.
std::string TlsErrorSummary(std::int32_t code);

// English sentence for a client status code (0 "No error." ... 45, -1
// "Connection pending."; any other code "Unknown error").
const char* ClientErrorText(std::uint32_t code) noexcept;
// English sentence for a TLS library error code (SSL and network modules).
// Unlisted codes read "mbedtls error -0x...." from a per-thread buffer that
// stays valid until the thread's next such call.
const char* TlsErrorText(std::int32_t code) noexcept;

}  // namespace QvIot
