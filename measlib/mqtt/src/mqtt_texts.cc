/*
 * Turns numeric status, error and reason codes from the MQTT client and its TLS layer into English
 * text. Fixed tables hold most of the wording; the functions choose a table, check the range and
 * supply a fallback for codes they do not know. The C-style functions at the end sit on top:
 * QvMqtt_result_text unpacks a combined result and passes its parts to ClientErrorText,
 * QvMqtt_error_text or TlsErrorText. Returned char pointers are not the caller's to free. Nearly
 * all are literals, but the errno text and the TLS fallback may be overwritten by later calls.
 */
#include "measlib/mqtt/mqtt_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "measlib/mqtt/qv_mqtt.h"

namespace QvIot {

namespace {

// Text and result code of one status share a row, so MqttStatusText and MqttStatusResultCode read
// the same table with the same index and cannot drift apart when a status is added.
struct StatusRow {
    const char* text;
    std::uint32_t code;
};

// The two non-zero result codes used in the status table. Rows about TLS, certificates, keys or
// revocation lists carry kTls (statuses 8, 17 to 30, 40 and 41); the other rows carry kSocket,
// except status 0, whose code is 0.
constexpr std::uint32_t kTls = 0x800A;
constexpr std::uint32_t kSocket = 0x800B;

// Rows for the status codes -1 to 45, at index code + 1.
constexpr StatusRow kStatusRows[47] = {
    {"Connection pending", kSocket},
    {"Connected", 0},
    {"Out of memory", kSocket},
    {"Invalid socket protocol", kSocket},
    {"Invalid argument", kSocket},
    {"Not connected", kSocket},
    {"Connection refused", kSocket},
    {"Name resolution failed", kSocket},
    {"Connection lost", kSocket},
    {"TLS connection failed", kTls},
    {"Invalid payload size", kSocket},
    {"Not supported", kSocket},
    {"Authentication failed", kSocket},
    {"Acl denied", kSocket},
    {"Unknown error", kSocket},
    {"System error", kSocket},
    {"EAI error", kSocket},
    {"Proxy error", kSocket},
    {"TLS CA not found", kTls},
    {"TLS CERT not found", kTls},
    {"TLS KEY not found", kTls},
    {"TLS CA invalid", kTls},
    {"TLS CERT invalid", kTls},
    {"TLS KEY invalid", kTls},
    {"TLS verification failed", kTls},
    {"TLS configuration invalid", kTls},
    {"TLS handshake failed", kTls},
    {"TLS cipher suite is invalid", kTls},
    {"TLS version invalid", kTls},
    {"TLS PSK invalid", kTls},
    {"TLS CRL not found", kTls},
    {"TLS CRL invalid", kTls},
    {"Disconnect failed", kSocket},
    {"Socket bind failed", kSocket},
    {"Socket bind failed, address already in use", kSocket},
    {"Socket bind failed, invalid address", kSocket},
    {"Socket type not supported", kSocket},
    {"Socket type not supported", kSocket},
    {"Connection failed", kSocket},
    {"Connection timed out", kSocket},
    {"Host unreachable", kSocket},
    {"TLS CERT expired", kTls},
    {"TLS CN mismatch", kTls},
    {"Address already in use", kSocket},
    {"Listen error", kSocket},
    {"Accept error", kSocket},
    {"No CONNACK", kSocket},
};

// Pairs a code with its text for tables searched by value, because these codes are too sparse to
// serve as an array index. Codes are stored negative, as mbedtls returns them, so a caller must
// look up the negative value and not its magnitude.
struct CodeText {
    std::int32_t code;
    const char* text;
};

// Texts for the high part of an mbedtls code. Each entry is a multiple of 0x80, so its low seven
// bits are zero. TlsErrorSummary masks with 0xFF80 before searching, so a row with any of those
// seven bits set could never be found.
constexpr CodeText kTlsHigh[] = {
    {-0x2080, "X509 feature unavailable"},
    {-0x2100, "X509 unknown OID"},
    {-0x2180, "X509 invalid format"},
    {-0x2200, "X509 invalid version"},
    {-0x2280, "X509 invalid serial number"},
    {-0x2300, "X509 invalid algorithm"},
    {-0x2380, "X509 invalid name"},
    {-0x2400, "X509 invalid date"},
    {-0x2480, "X509 invalid signature"},
    {-0x2500, "X509 invalid extensions"},
    {-0x2580, "X509 unknown version"},
    {-0x2600, "X509 unknown signature algorithm"},
    {-0x2680, "X509 signature mismatch"},
    {-0x2700, "X509 certificate verification failed"},
    {-0x2780, "X509 certificate unknown format"},
    {-0x2800, "X509 bad input data"},
    {-0x2880, "X509 allocation failed"},
    {-0x2900, "X509 file I/O error"},
    {-0x2980, "X509 buffer too small"},
    {-0x3000, "X509 fatal error"},
    {-0x3080, "Diffie-Hellman bad input data"},
    {-0x3100, "Diffie-Hellman read parameters failed"},
    {-0x3180, "Diffie-Hellman make parameters failed"},
    {-0x3200, "Diffie-Hellman read public key failed"},
    {-0x3280, "Diffie-Hellman make public key failed"},
    {-0x3300, "Diffie-Hellman calculate secret failed"},
    {-0x3380, "Diffie-Hellman invalid format"},
    {-0x3400, "Diffie-Hellman allocation failed"},
    {-0x3480, "Diffie-Hellman file I/O error"},
    {-0x3500, "Diffie-Hellman hardware acceleration failed"},
    {-0x3580, "Diffie-Hellman set group failed"},
    {-0x3800, "Public key hardware acceleration failed"},
    {-0x3900, "Public key signature length mismatch"},
    {-0x3980, "Public key feature unavailable"},
    {-0x3A00, "Unknown named curve"},
    {-0x3A80, "Invalid public key algorithm"},
    {-0x3B00, "Invalid public key"},
    {-0x3B80, "Public key password mismatch"},
    {-0x3C00, "Public key password required"},
    {-0x3C80, "Unknown public key algorithm"},
    {-0x3D00, "Public key invalid format"},
    {-0x3D80, "Public key invalid version"},
    {-0x3E00, "Public key file I/O error"},
    {-0x3E80, "Public key bad input data"},
    {-0x3F00, "Public key type mismatch"},
    {-0x3F80, "Public key allocation failed"},
    {-0x4080, "RSA bad input data"},
    {-0x4100, "RSA invalid padding"},
    {-0x4180, "RSA key generation failed"},
    {-0x4200, "RSA key check failed"},
    {-0x4280, "RSA public operation failed"},
    {-0x4300, "RSA private operation failed"},
    {-0x4380, "RSA verification failed"},
    {-0x4400, "RSA output too large"},
    {-0x4480, "RSA random number generation failed"},
    {-0x4500, "RSA unsupported operation"},
    {-0x4580, "RSA hardware acceleration failed"},
    {-0x4B00, "Elliptic curve operation in progress"},
    {-0x4B80, "Elliptic curve hardware acceleration failed"},
    {-0x4C00, "Elliptic curve signature length mismatch"},
    {-0x4C80, "Elliptic curve invalid key"},
    {-0x4D00, "Elliptic curve random generation failed"},
    {-0x4D80, "Elliptic curve allocation failed"},
    {-0x4E00, "Elliptic curve verification failed"},
    {-0x4E80, "Elliptic curve feature unavailable"},
    {-0x4F00, "Elliptic curve buffer too small"},
    {-0x4F80, "Elliptic curve bad input data"},
    {-0x5080, "Message digest feature unavailable"},
    {-0x5100, "Message digest bad input data"},
    {-0x5180, "Message digest allocation failed"},
    {-0x5200, "Message digest file I/O error"},
    {-0x5280, "Message digest hardware acceleration failed"},
    {-0x5E80, "TLS bad configuration"},
    {-0x5F00, "TLS version mismatch"},
    {-0x6000, "TLS unexpected connection ID"},
    {-0x6080, "Cipher feature unavailable"},
    {-0x6100, "Cipher bad input data"},
    {-0x6180, "Cipher allocation failed"},
    {-0x6200, "Cipher invalid padding"},
    {-0x6280, "Cipher full block expected"},
    {-0x6300, "Cipher authentication failed"},
    {-0x6380, "Cipher invalid context"},
    {-0x6400, "Cipher hardware acceleration failed"},
    {-0x6480, "TLS early message"},
    {-0x6500, "TLS async operation in progress"},
    {-0x6580, "TLS continue processing"},
    {-0x6600, "TLS illegal parameter"},
    {-0x6680, "TLS non-fatal error"},
    {-0x6700, "TLS unexpected record"},
    {-0x6780, "TLS client reconnection required"},
    {-0x6800, "TLS timeout"},
    {-0x6880, "TLS operation would block (write)"},
    {-0x6900, "TLS operation would block (read)"},
    {-0x6A00, "TLS buffer too small"},
    {-0x6A80, "TLS hello verify required"},
    {-0x6B00, "TLS waiting for server hello renegotiation"},
    {-0x6B80, "TLS counter wrapping"},
    {-0x6C00, "TLS internal error"},
    {-0x6C80, "TLS unknown PSK identity"},
    {-0x6D00, "TLS public key type mismatch"},
    {-0x6D80, "TLS session ticket expired"},
    {-0x6E00, "TLS handshake failure"},
    {-0x6E80, "TLS bad protocol version"},
    {-0x6F80, "TLS hardware acceleration fallthrough"},
    {-0x7000, "TLS crypto operation in progress"},
    {-0x7080, "TLS feature unavailable"},
    {-0x7100, "TLS bad input data"},
    {-0x7180, "TLS invalid MAC"},
    {-0x7200, "TLS invalid record"},
    {-0x7280, "TLS connection EOF"},
    {-0x7300, "TLS decode error"},
    {-0x7400, "TLS no random generator"},
    {-0x7480, "TLS no client certificate"},
    {-0x7500, "TLS unsupported extension"},
    {-0x7580, "TLS no application protocol"},
    {-0x7600, "TLS private key required"},
    {-0x7680, "TLS CA chain required"},
    {-0x7700, "TLS unexpected message"},
    {-0x7780, "TLS fatal alert message"},
    {-0x7800, "TLS unrecognized name"},
    {-0x7880, "TLS peer close notify"},
    {-0x7A00, "TLS bad certificate"},
    {-0x7B00, "TLS received new session ticket"},
    {-0x7B80, "TLS cannot read early data"},
    {-0x7C00, "TLS received early data"},
    {-0x7C80, "TLS cannot write early data"},
    {-0x7E80, "TLS cache entry not found"},
    {-0x7F00, "TLS allocation failed"},
    {-0x7F80, "TLS hardware acceleration failed"},
};
// Pins the row count at compile time, so a row lost or added by accident stops the build. Change
// the number together with the table.
static_assert(sizeof(kTlsHigh) / sizeof(kTlsHigh[0]) == 129);

// Texts for the low part of an mbedtls code, with magnitudes from 0x02 to 0x75. They must stay
// below 0x80 to fit the seven bits that TlsErrorSummary cuts out with 0x7F; the library can then
// add one of them to a high code without the two overlapping.
constexpr CodeText kTlsLow[] = {
    {-0x0002, "MPI file I/O error"},
    {-0x0003, "HMAC_DRBG request too big"},
    {-0x0004, "MPI bad input data"},
    {-0x0005, "HMAC_DRBG input too big"},
    {-0x0006, "MPI invalid character"},
    {-0x0007, "HMAC_DRBG file I/O error"},
    {-0x0008, "MPI buffer too small"},
    {-0x0009, "HMAC_DRBG entropy source failed"},
    {-0x000A, "MPI negative value"},
    {-0x000B, "OID buffer too small"},
    {-0x000C, "MPI division by zero"},
    {-0x000D, "CCM bad input"},
    {-0x000E, "MPI not acceptable"},
    {-0x000F, "CCM authentication failed"},
    {-0x0010, "MPI allocation failed"},
    {-0x0012, "GCM authentication failed"},
    {-0x0013, "GCM hardware acceleration failed"},
    {-0x0014, "GCM bad input"},
    {-0x001A, "Threading feature unavailable"},
    {-0x001C, "Threading bad input data"},
    {-0x001E, "Threading mutex error"},
    {-0x0020, "AES invalid key length"},
    {-0x0021, "AES bad input data"},
    {-0x0022, "AES invalid input length"},
    {-0x0023, "AES feature unavailable"},
    {-0x0024, "ARIA bad input data"},
    {-0x0026, "ARIA invalid input length"},
    {-0x0028, "XTEA invalid input length"},
    {-0x0029, "XTEA hardware acceleration failed"},
    {-0x002A, "Base64 buffer too small"},
    {-0x002C, "Base64 invalid character"},
    {-0x002E, "OID not found"},
    {-0x0031, "RIPEMD160 hardware acceleration failed"},
    {-0x0032, "DES invalid input length"},
    {-0x0034, "CTR_DRBG entropy source failed"},
    {-0x0035, "SHA1 hardware acceleration failed"},
    {-0x0036, "CTR_DRBG request too big"},
    {-0x0037, "SHA256 hardware acceleration failed"},
    {-0x0038, "CTR_DRBG input too big"},
    {-0x0039, "SHA512 hardware acceleration failed"},
    {-0x003A, "CTR_DRBG file I/O error"},
    {-0x003C, "Entropy source failed"},
    {-0x003D, "Entropy no strong source"},
    {-0x003E, "Entropy maximum sources reached"},
    {-0x003F, "Entropy file I/O error"},
    {-0x0040, "Entropy no sources defined"},
    {-0x0042, "Network socket failed"},
    {-0x0043, "Network buffer too small"},
    {-0x0044, "Network connect failed"},
    {-0x0045, "Network invalid context"},
    {-0x0046, "Network bind failed"},
    {-0x0047, "Network poll failed"},
    {-0x0048, "Network listen failed"},
    {-0x0049, "Network bad input data"},
    {-0x004A, "Network accept failed"},
    {-0x004C, "Network receive failed"},
    {-0x004E, "Network send failed"},
    {-0x0050, "Network connection reset"},
    {-0x0051, "ChaCha20 bad input data"},
    {-0x0052, "Network unknown host"},
    {-0x0054, "ChaCha20-Poly1305 bad state"},
    {-0x0056, "ChaCha20-Poly1305 authentication failed"},
    {-0x0057, "Poly1305 bad input data"},
    {-0x0060, "ASN.1 out of data"},
    {-0x0062, "ASN.1 unexpected tag"},
    {-0x0064, "ASN.1 invalid length"},
    {-0x0066, "ASN.1 length mismatch"},
    {-0x0068, "ASN.1 invalid data"},
    {-0x006A, "ASN.1 allocation failed"},
    {-0x006C, "ASN.1 buffer too small"},
    {-0x0070, "Platform hardware acceleration failed"},
    {-0x0072, "Platform feature unsupported"},
    {-0x0073, "SHA1 bad input data"},
    {-0x0074, "SHA256 bad input data"},
    {-0x0075, "SHA512 bad input data"},
};
static_assert(sizeof(kTlsLow) / sizeof(kTlsLow[0]) == 75);

// Linear search shared by the TLS tables; the template takes the array by reference, so its length
// comes from the type and no count or end marker is needed. Row order does not matter for
// correctness, but if a code appeared twice the first row would win.
template <std::size_t N>
const char* Find(const CodeText (&table)[N], std::int32_t code) noexcept {
    for (const CodeText& row : table)
        if (row.code == code)
            return row.text;
    // Null means that no row matched. Both kinds of caller depend on it: TableText swaps in its
    // unknown text, and TlsErrorText goes on to format the number.
    return nullptr;
}

// Builds the text for one half of a TLS code. The number is added in decimal whenever the text
// contains "Unknown" with a capital U, which covers the fallback but also some real rows: -0x3A00
// gives "Unknown named curve (-14848)". "X509 unknown OID" has a small u and stays without a
// number, so changing the capitalisation of a row changes the output.
std::string TableText(const char* text, const char* unknown, std::int32_t code) {
    // The null test has to come first, since constructing a std::string from a null pointer is
    // undefined behaviour.
    std::string s = text != nullptr ? text : unknown;
    if (s.find("Unknown") != std::string::npos)
        s += " (" + std::to_string(code) + ")";
    return s;
}

// Indexed directly by client error code, 0 to 45, so position is meaning: inserting or removing a
// row shifts the text of all codes after it. The explicit size does not catch a missing row,
// because the compiler would fill the tail with null pointers. Entry 14 only keeps the place;
// ClientErrorText answers that code before it reads the table.
constexpr const char* kClientErrors[46] = {
    "No error.",
    "Out of memory.",
    "A network protocol error occurred when communicating with the broker.",
    "Invalid arguments provided.",
    "The client is not currently connected.",
    "The connection was refused.",
    "Message not found (internal error).",
    "The connection was lost.",
    "A TLS error occurred.",
    "Payload too large.",
    "This feature is not supported.",
    "Authorisation failed.",
    "Access denied by ACL.",
    "Unknown error.",
    nullptr,  // 14: the system's text of errno
    "Lookup error.",
    "Proxy error.",
    "CA certificate not found.",
    "Client certificate not found.",
    "key not found.",
    "invalid CA certificate.",
    "invalid client certificate.",
    "invalid key.",
    "tls verification failed.",
    "tls setup error.",
    "tls handshake failed.",
    "invalid cipher.",
    "invalid tls version.",
    "invalid psk.",
    "crl not found.",
    "invalid crl.",
    "finalize disconnect error.",
    "bind error.",
    "bind address is in use.",
    "bind address is invalid.",
    "create socket failed.",
    "create type failed.",
    "connection error.",
    "connection timed out.",
    "host unreached.",
    "server certificate expired.",
    "server certificate does not match the host name.",
    "address in use.",
    "listen error.",
    "accept error.",
    "no CONNACK from the broker.",
};

// Longer sentences for TlsErrorText, separate from the short labels that TlsErrorSummary uses. The
// whole code is compared here without splitting, so high and low codes can share one table, and a
// combined code such as -0x3B62 matches nothing and takes the numeric fallback.
constexpr CodeText kTlsTexts[] = {
    {-0x7F80, "Hardware acceleration function returned with error."},
    {-0x7F00, "Memory allocation failed"},
    {-0x7A00, "Processing of the Certificate handshake message failed."},
    {-0x7880, "The peer notified us that the connection is going to be closed."},
    {-0x7800, "No server could be identified matching the client's SNI."},
    {-0x7780, "A fatal alert message was received from our peer."},
    {-0x7700, "An unexpected message was received from our peer."},
    {-0x7680, "No CA Chain is set, but required to operate."},
    {-0x7600, "The own private key or pre-shared key is not set, but needed."},
    {-0x7580, "No ALPN protocols supported that the client advertises."},
    {-0x7500, "Client received an extended server hello containing an unsupported extension."},
    {-0x7480, "No client certification received from the client, but required by the authentication mode."},
    {-0x7400, "No RNG was provided to the SSL module."},
    {-0x7300, "A message could not be parsed due to a syntactic error."},
    {-0x7280, "The connection indicated an EOF."},
    {-0x7200, "An invalid SSL record was received."},
    {-0x7180, "Verification of the message MAC failed."},
    {-0x7100, "The requested feature is not available."},
    {-0x7080, "The requested feature is not available."},
    {-0x7000, "A cryptographic operation is in progress. Try again later."},
    {-0x6F80, "Hardware acceleration function skipped / left alone data."},
    {-0x6E80, "Handshake protocol not within min/max boundaries."},
    {-0x6E00, "The handshake negotiation failed."},
    {-0x6D80, "Session ticket has expired."},
    {-0x6D00, "Public key type mismatch (eg, asked for RSA key exchange and presented EC key)."},
    {-0x6C80, "Unknown identity received (eg, PSK identity)."},
    {-0x6C00, "Internal error (eg, unexpected failure in lower-level module)."},
    {-0x6B80, "A counter would wrap (eg, too many messages exchanged)."},
    {-0x6B00, "Unexpected message at ServerHello in renegotiation."},
    {-0x6A80, "DTLS client must retry for hello verification."},
    {-0x6A00, "A buffer is too small to receive or write a message."},
    {-0x6900, "No data of requested type currently available on underlying transport."},
    {-0x6880, "Connection requires a write call."},
    {-0x6800, "The operation timed out."},
    {-0x6780, "The client initiated a reconnect from the same port."},
    {-0x6700, "Record header looks valid but is not expected."},
    {-0x6680, "The alert message received indicates a non-fatal error."},
    {-0x6600, "A field in a message was incorrect or inconsistent with other fields."},
    {-0x6580, "Internal-only message signaling that further message-processing should be done."},
    {-0x6500, "The asynchronous operation is not completed yet."},
    {-0x6480, "Internal-only message signaling that a message arrived early."},
    {-0x6000, "An encrypted DTLS-frame with an unexpected CID was received."},
    {-0x5F00, "An operation failed due to an unexpected version or configuration."},
    {-0x5E80, "Invalid value in SSL config."},
    {-0x52, "failed to get an IP address for the given hostname."},
    {-0x50, "connection was reset by peer."},
    {-0x4E, "sending information through the socket failed."},
    {-0x4C, "reading information from the socket failed."},
    {-0x4A, "could not accept the incoming connection."},
    {-0x49, "input invalid."},
    {-0x48, "could not listen on the socket."},
    {-0x47, "polling the net context failed."},
    {-0x46, "binding of the socket failed."},
    {-0x45, "the context is invalid, eg because it was free()ed."},
    {-0x44, "the connection to the given server / port failed."},
    {-0x43, "buffer is too small to hold the data."},
    {-0x42, "failed to open a socket."},
};

}  // namespace

// The result is a string literal that stays valid for the whole run, and it is never null because
// each of the 47 rows has a text.
const char* MqttStatusText(std::int32_t status) noexcept {
    // These limits belong to the table size. Status -1 lands on index 0 and 45 on index 46, the
    // last row; extending the table means changing this test and the one in MqttStatusResultCode.
    if (status < -1 || status > 45)
        return "Unknown error";
    return kStatusRows[status + 1].text;
}

// Gives the caller an own copy of the text; the conversion relies on MqttStatusText not returning
// null.
std::string MqttStatusTextString(std::int32_t status) { return MqttStatusText(status); }

// Uses the same row as MqttStatusText. Only status 0 yields 0; a pending connection, -1, yields
// 0x800B, so a caller that tests for zero does not take it for connected.
std::uint32_t MqttStatusResultCode(std::int32_t status) noexcept {
    // A status outside the table gets 0x700, a value that no row uses, so it stays distinguishable
    // from the known failures.
    if (status < -1 || status > 45)
        return 0x700;
    return kStatusRows[status + 1].code;
}

// Splits an mbedtls code into its high and low parts, looks up each and joins the texts. For
// example, -0x3B62 has magnitude 0x3B62, which splits into 0x3B00 and 0x62 and gives "Invalid
// public key : ASN.1 unexpected tag". The sign of the input does not matter, so 0x3B62 gives the
// same text.
std::string TlsErrorSummary(std::int32_t code) {
    if (code == 0)
        return "Success";
    // Negating in unsigned arithmetic keeps this defined for the smallest int32 value, whose
    // magnitude does not fit a signed 32-bit integer.
    const std::uint32_t m = code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
    // The masks take bits 7 to 15 and bits 0 to 6, so no bit is counted twice and anything above
    // bit 15 is ignored. Both results are small and non-negative, which makes the later negation
    // harmless.
    const std::int32_t high = static_cast<std::int32_t>(m & 0xFF80u);
    const std::int32_t low = static_cast<std::int32_t>(m & 0x007Fu);
    std::string h;
    std::string l;
    if (high != 0) {
        h = TableText(Find(kTlsHigh, -high), "Unknown high level tls error", -high);
        // A fatal alert from the peer is reported by its high text alone. The low bits are not
        // looked up in kTlsLow, so -0x7780 and -0x7782 read the same.
        if (-high == -0x7780)
            return h;
    }
    if (low != 0)
        l = TableText(Find(kTlsLow, -low), "Unknown low level tls error", -low);
    // The separator appears only when both halves produced text; with one half, that text stands
    // alone, as in "TLS connection EOF" for -0x7280.
    if (!h.empty() && !l.empty())
        return h + " : " + l;
    return h.empty() ? l : h;
}

// Takes the code unsigned, so a caller with a signed -1 must cast it and arrives at 0xFFFFFFFF.
// The order of the tests matters: the two special codes are settled before the table is used.
const char* ClientErrorText(std::uint32_t code) noexcept {
    if (code == 0xFFFFFFFFu)
        return "Connection pending.";
    // Code 14 stands for a failed system call, so the text depends on errno at this moment. Call
    // this before anything else on the same thread can change errno, and copy the text if it must
    // be kept, because a later strerror call may overwrite it.
    if (code == 14)
        return std::strerror(errno);
    // One comparison is enough for an unsigned code, as there are no negative values to exclude.
    if (code < 46)
        return kClientErrors[code];
    return "Unknown error";
}

// Returns the sentence for an exact match, otherwise a hexadecimal rendering of the code. Expects
// the negative form: the fallback prints its own minus sign in front of the magnitude.
const char* TlsErrorText(std::int32_t code) noexcept {
    if (const char* text = Find(kTlsTexts, code))
        return text;
    // One buffer per thread, so threads do not overwrite each other's text. The pointer is good
    // until the next unknown code is formatted on the same thread; copy the text to keep it longer
    // or to hold two at once.
    static thread_local char buffer[48];
    // Widened before negating, because negating the smallest 32-bit value would overflow.
    const long long magnitude = -static_cast<long long>(code);
    // At least two hex digits are printed, so -0x3B62 becomes "mbedtls error -0x3b62" and -2
    // becomes "mbedtls error -0x02". The fixed part has 17 characters and the number at most 16,
    // so the text and its terminator fit in 48 bytes.
    std::snprintf(buffer, sizeof buffer, "mbedtls error -0x%02llx", magnitude);
    return buffer;
}

}  // namespace QvIot

// --- texts of the C-style facade ---------------------------------------------

const char* QvMqtt_error_text(int code) {
    // The labels lie above the range of a 32-bit int, so such codes arrive as negative numbers and
    // are compared by bit pattern: -1743714550 is 0x9811070A and gives "Out of memory.".
    switch (static_cast<std::uint32_t>(code)) {
        case 0x9811070Au: return "Out of memory.";
        case 0x9811070Bu: return "Invalid arguments provided.";
        case 0x98110701u: return "This feature is not supported.";
        case 0x98110700u: return "Error in RuDIrozezAVO.";
        case 0x98110702u: return "Invalid index group.";
        case 0x98110703u: return "Invalid index offset.";
        case 0x98110704u: return "Reading/Writing not permitted.";
        case 0x98110705u: return "Parameter size not correct.";
        case 0x98110706u: return "Invalid parameter value(s).";
        case 0x98110707u: return "Device is not in a ready state.";
        case 0x98110708u: return "Device is busy.";
        case 0x98110709u: return "Invalid context.";
        case 0x9811070Cu: return "Element not found.";
        case 0x9811070Du: return "Syntax error.";
        case 0x9811070Eu: return "Objects do not match.";
        case 0x9811070Fu: return "Object already exists.";
        case 0x98110710u: return "Symbol not found.";
        case 0x98110711u: return "Symbol version invalid.";
        case 0x98110712u: return "Service is in invalid state.";
        case 0x98110714u: return "Notification handle is invalid.";
        case 0x98110715u: return "Object not registered.";
        case 0x98110716u: return "No more handles.";
        case 0x98110718u: return "Object not initialized.";
        case 0x98110719u: return "Timeout occured.";
        case 0x9811071Au: return "Query interface failed.";
        case 0x9811071Bu: return "Wrong interface required.";
        case 0x9811071Cu: return "Invalid class ID.";
        case 0x9811071Du: return "Invalid object ID.";
        case 0x9811071Eu: return "Request is pending.";
        case 0x9811071Fu: return "Request aborted.";
        case 0x98110720u: return "Warning.";
        case 0x98110721u: return "Invalid array index.";
        case 0x98110723u: return "Access denied.";
        case 0x9811072Cu: return "Exception in last statement.";
        case 0x9811072Eu: return "Invalid signature.";
        case 0x9811072Fu: return "Invalid client certificate.";
        case 0x98110733u: return "Invalid function id.";
        case 0x98110734u: return "Element is out of range.";
        case 0x98110735u: return "Invalid alignment.";
        case 0x9811073Au: return "Certificate not trusted.";
        default: break;
    }
    // Small codes that the switch did not take are client errors. The cast turns -1 into
    // 0xFFFFFFFF, the value ClientErrorText knows as pending. Codes 42 to 44 answer "Unknown
    // error" here, while category 1 of QvMqtt_result_text does reach their rows. Code 14 brings in
    // the errno rule of ClientErrorText.
    if ((code >= -1 && code <= 41) || code == 45)  // 45: no CONNACK
        return QvIot::ClientErrorText(static_cast<std::uint32_t>(code));
    return "Unknown error";
}

// Covers the reason codes of MQTT 5, where values from 128 upward report failure and lower ones
// success or a normal continuation. The numbers overlap with the older CONNACK codes: 1 is
// "Granted QoS 1" here but a refusal in QvMqtt_connack_text, so the caller must know which kind it
// holds.
const char* QvMqtt_mqtt_reason_text(int code) {
    switch (code) {
        case 0: return "Success";
        case 1: return "Granted QoS 1";
        case 2: return "Granted QoS 2";
        case 4: return "Disconnect with Will Message";
        case 16: return "No matching subscribers";
        case 17: return "No subscription existed";
        case 24: return "Continue authentication";
        case 25: return "Re-authenticate";
        case 128: return "Unspecified error";
        case 129: return "Malformed Packet";
        case 130: return "Protocol Error";
        case 131: return "Implementation specific error";
        case 132: return "Unsupported Protocol Version";
        case 133: return "Client Identifier not valid";
        case 134: return "Bad User Name or Password";
        case 135: return "Not authorized";
        case 136: return "Server unavailable";
        case 137: return "Server busy";
        case 138: return "Banned";
        case 139: return "Server shutting down";
        case 140: return "Bad authentication method";
        case 141: return "Keep Alive timeout";
        case 142: return "Session taken over";
        case 143: return "Topic Filter invalid";
        case 144: return "Topic Name invalid";
        case 145: return "Packet Identifier in use";
        case 146: return "Packet Identifier not found";
        case 147: return "Receive Maximum exceeded";
        case 148: return "Topic Alias invalid";
        case 149: return "Packet too large";
        case 150: return "Message rate too high";
        case 151: return "Quota exceeded";
        case 152: return "Administrative action";
        case 153: return "Payload format invalid";
        case 154: return "Retain not supported";
        case 155: return "QoS not supported";
        case 156: return "Use another server";
        case 157: return "Server moved";
        case 158: return "Shared Subscriptions not supported";
        case 159: return "Connection rate exceeded";
        case 160: return "Maximum connect time";
        case 161: return "Subscription identifiers not supported";
        case 162: return "Wildcard Subscriptions not supported";
        default: return "Unknown reason";
    }
}

// Decodes a combined result. Non-negative values up to 16777216 are plain reason codes; in a
// negative value the magnitude holds the category from bit 24 upward and the detail in the low 16
// bits. For example, -16777221 has magnitude 0x01000005, so category 1 and detail 5, which gives
// "The connection was refused.".
const char* QvMqtt_result_text(int code) {
    if (code >= 0 && code <= 16777216)
        return QvMqtt_mqtt_reason_text(code);
    // The 64-bit type keeps the negation defined for the smallest int. Positive values above the
    // limit become negative here, so their category is negative too and ends in the default
    // branch.
    const std::int64_t n = -static_cast<std::int64_t>(code);
    const std::int64_t category = n >> 24;
    // Bits 16 to 23 belong to neither part and have no influence on the text. Since the detail is
    // at most 65535, category 1 cannot produce the pending text, which needs 0xFFFFFFFF.
    const int detail = static_cast<int>(n & 0xFFFF);
    switch (category) {
        case 1: return QvIot::ClientErrorText(static_cast<std::uint32_t>(detail));
        case 2: return QvMqtt_error_text(detail);
        // The packed detail is a magnitude, so the sign is put back to match the negative codes in
        // kTlsTexts: -67138176 carries category 4 and detail 0x7280, and -0x7280 gives "The
        // connection indicated an EOF.". For an unlisted detail the pointer refers to the
        // per-thread buffer of TlsErrorText.
        case 4: return QvIot::TlsErrorText(-detail);
        default: return "Unknown reason";
    }
}

// Texts for the CONNACK return codes used before MQTT 5. Only 0 means accepted; any value outside
// 0 to 5, negative ones included, still reads as a refusal, so an unexpected code is not shown as
// a success.
const char* QvMqtt_connack_text(int code) {
    switch (code) {
        case 0: return "Connection Accepted.";
        case 1: return "Connection Refused: unacceptable protocol version.";
        case 2: return "Connection Refused: identifier rejected.";
        case 3: return "Connection Refused: broker unavailable.";
        case 4: return "Connection Refused: bad user name or password.";
        case 5: return "Connection Refused: not authorised.";
        default: return "Connection Refused: unknown reason.";
    }
}
