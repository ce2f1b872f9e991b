/*
 * Carries the MQTT client's bytes over a TLS session of mbed TLS on a POSIX socket.
 * COsClientSocket keeps the certificate, revocation and pre-shared key settings under
 * materialLock_. COsTlsSocket::Handshake turns them into library contexts through ConfigureTls,
 * runs the handshake and judges the peer; on success the contexts stay for Send and Receive, on
 * failure they are freed. Both directions share one session, guarded by sslLock, and the library
 * reaches the socket through BioSend and BioRecv. FreeTlsContexts is the common end of a session,
 * whether after a failed handshake, a closed socket or destruction.
 */
#include "measlib/mqtt/tls_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "measlib/mqtt/mqtt_client_base.h"
#include "os_socket_internal.h"

namespace QvIot {

namespace {

constexpr char kTlsPemArmour[] = "-----BEGIN ";
constexpr std::uint32_t kHandshakeTimeoutMs = 30000;
constexpr std::uint32_t kTlsWriteStallMs = 30000;
// Personalisation of the random generator (14 bytes).
constexpr unsigned char kPersonalisation[] = "QvIotMqttTls14";

// Tells PEM content from a file name by its first characters alone. The armour must start the
// text: with a blank or line break in front, the text counts as a file name.
bool IsPem(const char* text) noexcept {
    return text != nullptr && std::strncmp(text, kTlsPemArmour, sizeof kTlsPemArmour - 1) == 0;
}

// Looks for the armour anywhere, since PEM files may carry plain text before the first block.
// Empty data gives false, because the search then returns its own end.
bool HasPemHeader(const std::vector<std::uint8_t>& data) noexcept {
    const char* begin = reinterpret_cast<const char*>(data.data());
    return std::search(begin, begin + data.size(), kTlsPemArmour, kTlsPemArmour + sizeof kTlsPemArmour - 1) !=
           begin + data.size();
}

// Overwrites the characters before dropping them, as clear() alone would leave them in the buffer.
// mbedtls_platform_zeroize is used because a compiler may remove a plain memset on memory that is
// not read again.
void Wipe(std::string& s) noexcept {
    if (!s.empty())
        mbedtls_platform_zeroize(s.data(), s.size());
    s.clear();
}

void Wipe(std::vector<std::uint8_t>& v) noexcept {
    if (!v.empty())
        mbedtls_platform_zeroize(v.data(), v.size());
    v.clear();
}

// Replaces a leading %QV_CONFIGPATH% by the environment variable of that name and turns
// backslashes into slashes. With the variable set to "/etc/qv", "%QV_CONFIGPATH%tls\ca.pem"
// becomes "/etc/qv/tls/ca.pem". If the variable is not set, the macro stays in the path as text.
std::string ExpandPath(const std::string& name) {
    static constexpr char kMacro[] = "%QV_CONFIGPATH%";
    std::string path = name;
    if (path.compare(0, sizeof kMacro - 1, kMacro) == 0) {
        const char* base = std::getenv("QV_CONFIGPATH");
        if (base != nullptr) {
            std::string prefix = base;
            if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
                prefix += '/';
            path = prefix + path.substr(sizeof kMacro - 1);
        }
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The name must be longer than the suffix and the case must match: "a.crt" ends with ".crt", but a
// file named just ".crt" or one named "a.CRT" does not.
bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// The TLS library's contexts of one socket.
struct TlsContextBlock {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt caChain;
    mbedtls_x509_crt ownCert;
    mbedtls_pk_context key;
    mbedtls_x509_crl crl;
    mbedtls_ssl_session session;
    // True between InitTlsContexts and FreeTlsContexts. Other methods test it before they touch a
    // context, since the block can exist with its contexts not set up.
    bool contextsInitialised = false;
    // Set by ConfigureTls when a pre-shared key is used; Handshake then accepts that no
    // certificate was verified.
    bool pskMode = false;
    // Must live as long as conf, which keeps a pointer to these elements instead of a copy.
    std::vector<int> ciphers;
    // The peer named by a numeric address: its bytes (4 or 16), checked
    // against the certificate's IP address entries.
    unsigned char peerAddress[16] = {};
    std::size_t peerAddressLength = 0;
    // Guards ssl, which two threads must not use at the same time. It is held for single library
    // calls and released while waiting on the socket, so that a stalled writer does not block the
    // reader.
    mutable std::mutex sslLock;
};

// The host as a numeric IPv4 or IPv6 address (brackets allowed around the
// latter): its length in `out`, 0 for a host name.
std::size_t NumericAddress(const std::string& host, unsigned char* out) {
    std::string text = host;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (::inet_pton(AF_INET, text.c_str(), out) == 1)
        return 4;
    if (::inet_pton(AF_INET6, text.c_str(), out) == 1)
        return 16;
    return 0;
}

// Verification of each certificate of the chain: the broker's own one
// (depth 0) must list the address the client connected to among its IP
// address entries, as a host name must be among its DNS names.
int VerifyPeerAddress(void* context, mbedtls_x509_crt* crt, int depth, std::uint32_t* flags) {
    const TlsContextBlock* t = static_cast<const TlsContextBlock*>(context);
    // Issuer certificates (depth above 0) name no peer address, and a length of 0 means the peer
    // was given by host name, which the library checks itself.
    if (depth != 0 || t->peerAddressLength == 0)
        return 0;
    // Context-specific tag 7 marks an IP address in the alternative names: 0x80 | 7 = 0x87.
    // Comparing the tag keeps a DNS name that happens to have the same 4 or 16 bytes from
    // matching.
    constexpr unsigned char kIpAddressTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7;
    // The first list element is part of the certificate structure, so a certificate without
    // alternative names still yields one element, with a null buffer.
    for (const mbedtls_x509_sequence* san = &crt->subject_alt_names; san != nullptr; san = san->next) {
        if (san->buf.p != nullptr && san->buf.tag == kIpAddressTag && san->buf.len == t->peerAddressLength &&
            std::memcmp(san->buf.p, t->peerAddress, t->peerAddressLength) == 0)
            return 0;
    }
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    // The mismatch is reported through the flags only. A return value other than 0 would count as
    // a fatal error and abort the handshake, even in the optional mode where Handshake decides
    // later.
    return 0;
}

void TlsMaterial::Clear() noexcept {
    file.clear();
    Wipe(content);
}

// --- COsTlsSocket ---------------------------------------------------------------------

COsTlsSocket::COsTlsSocket() {
    autoReconnect_ = true;
    receiveBufferSize_ = 65536;
}

// The socket is closed before the contexts go. The qualified call names the base version directly,
// as virtual dispatch in a destructor no longer reaches derived classes.
COsTlsSocket::~COsTlsSocket() {
    if (shared_ != nullptr)
        COsSocket::Close();
    FreeTls(false);
}

std::int32_t COsTlsSocket::AllocTls() {
    if (tls_ != nullptr)
        return MqttResult::kOutOfMemory;
    tls_.reset(new (std::nothrow) TlsContextBlock());
    return tls_ != nullptr ? 0 : MqttResult::kOutOfMemory;
}

// Frees the block that AllocTls made if opening failed. The result itself is not passed on: the
// return value is 0 in both cases.
std::int32_t COsTlsSocket::OnOpened(std::int32_t result) {
    if (result < 0)
        FreeTls(false);
    return 0;
}

std::int32_t COsTlsSocket::FreeTls(bool) {
    FreeTlsContexts();
    tls_.reset();
    return 0;
}

// Brings all contexts into the empty state that the library's free functions need, freeing those
// of an earlier session first. Needs the block from AllocTls.
std::int32_t COsTlsSocket::InitTlsContexts() {
    TlsContextBlock* t = tls_.get();
    if (t == nullptr)
        return MqttResult::kOutOfMemory;
    if (t->contextsInitialised)
        FreeTlsContexts();
    mbedtls_entropy_init(&t->entropy);
    mbedtls_ctr_drbg_init(&t->drbg);
    mbedtls_ssl_init(&t->ssl);
    mbedtls_ssl_config_init(&t->conf);
    mbedtls_x509_crt_init(&t->caChain);
    mbedtls_x509_crt_init(&t->ownCert);
    mbedtls_pk_init(&t->key);
    mbedtls_x509_crl_init(&t->crl);
    mbedtls_ssl_session_init(&t->session);
    // Set before Acquire, so that FreeTlsContexts also releases the contexts when Acquire fails,
    // as Handshake relies on.
    t->contextsInitialised = true;
    t->pskMode = false;
    const std::int32_t rc = CTlsInit::Instance().Acquire();
    if (rc == 0)
        tlsLibraryInitialised_ = true;
    return rc;
}

// Can be called repeatedly and without a block: the two flags make the second call do nothing. The
// block itself stays, so a later handshake can use it again.
void COsTlsSocket::FreeTlsContexts() {
    TlsContextBlock* t = tls_.get();
    if (t != nullptr && t->contextsInitialised) {
        // Lets a library call running in another thread finish first. Below, ssl goes before the
        // conf it points to, conf before the certificates, key and list it refers to, and drbg
        // before its entropy source.
        std::lock_guard<std::mutex> lock(t->sslLock);
        mbedtls_ssl_session_free(&t->session);
        mbedtls_ssl_free(&t->ssl);
        mbedtls_ssl_config_free(&t->conf);
        mbedtls_x509_crt_free(&t->caChain);
        mbedtls_x509_crt_free(&t->ownCert);
        mbedtls_pk_free(&t->key);
        mbedtls_x509_crl_free(&t->crl);
        mbedtls_ctr_drbg_free(&t->drbg);
        mbedtls_entropy_free(&t->entropy);
        t->contextsInitialised = false;
        t->ciphers.clear();
    }
    // Set only after a successful Acquire, so each success is matched by exactly one Release.
    if (tlsLibraryInitialised_) {
        CTlsInit::Instance().Release();
        tlsLibraryInitialised_ = false;
    }
}

// Decides in Send and Receive whether bytes go through the library. The shared flag alone is not
// enough, as the contexts may already be freed while it is still set.
bool COsTlsSocket::SessionActive() const noexcept {
    return shared_ != nullptr && shared_->tlsSessionActive.load() && tls_ != nullptr && tls_->contextsInitialised;
}

void COsTlsSocket::OnSocketClosed() {
    if (shared_ != nullptr && shared_->tlsSessionActive.load()) {
        FreeTlsContexts();
        shared_->tlsSessionActive = false;
    }
}

// Output callback of the library; `context` is the socket object given to mbedtls_ssl_set_bio. The
// descriptor is fetched on each call, so a socket closed in the meantime ends in an error.
int COsTlsSocket::BioSend(void* context, const unsigned char* data, std::size_t length) {
    COsTlsSocket* self = static_cast<COsTlsSocket*>(context);
    const int fd = self->CurrentSocket();
    if (fd < 0)
        return MBEDTLS_ERR_NET_SEND_FAILED;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    // Not an error: the library gets a "try again" code, which its callers answer by polling and
    // repeating the call. EINTR is treated alike, as nothing was sent.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// Input callback, the counterpart of BioSend. A return value of 0, the peer's orderly end of the
// stream, is passed on as it is.
int COsTlsSocket::BioRecv(void* context, unsigned char* buffer, std::size_t length) {
    COsTlsSocket* self = static_cast<COsTlsSocket*>(context);
    const int fd = self->CurrentSocket();
    if (fd < 0)
        return MBEDTLS_ERR_NET_RECV_FAILED;
    const ssize_t n = ::recv(fd, buffer, length, 0);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

// Tells the peer that the session ends. Takes sslLock itself, so the caller must not hold it, and
// has to run before FreeTlsContexts, while the session still exists.
void COsTlsSocket::TlsCloseNotify() {
    TlsContextBlock* t = tls_.get();
    const int fd = CurrentSocket();
    if (t == nullptr || !t->contextsInitialised || fd < 0)
        return;
    // Bounds the wait for a peer that no longer reads: 100 attempts with up to 10 ms of polling
    // each, about one second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int rc;
        {
            std::lock_guard<std::mutex> lock(t->sslLock);
            rc = mbedtls_ssl_close_notify(&t->ssl);
        }
        if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE)
            return;
        pollfd p{fd, static_cast<short>(rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, 10);
    }
}

std::int32_t COsTlsSocket::Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags) {
    if (!SessionActive()) {
        // A connection made for TLS never carries bytes in the clear.
        if (shared_ != nullptr && shared_->tlsConnection.load())
            return MqttResult::kFail;
        return COsSocket::Send(data, length, flags);
    }
    // Held for the whole message, because sslLock is released between attempts: without it, the
    // pieces of two messages from two threads could mix in the stream.
    std::lock_guard<std::mutex> writer(writeLock_);
    TlsContextBlock* t = tls_.get();
    const int fd = CurrentSocket();
    if (fd < 0)
        return -1;
    std::uint32_t done = 0;
    // Restarted whenever bytes are accepted, so the limit applies to a standstill and not to the
    // total time of a long message.
    std::uint32_t stalledSince = MqttTickCount();
    std::unique_lock<std::mutex> lock(t->sslLock);
    while (done < length) {
        // A TLS record holds at most 16384 bytes of content: 40000 bytes go out as 16384, 16384
        // and 7232. The library may take less than a piece; `done` then moves on by what it took.
        const std::uint32_t piece = std::min<std::uint32_t>(16384, length - done);
        const int rc = mbedtls_ssl_write(&t->ssl, data + done, piece);
        if (rc > 0) {
            done += static_cast<std::uint32_t>(rc);
            stalledSince = MqttTickCount();
            continue;
        }
        if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
            // The lock is open during the poll so that Receive can work. `done` is unchanged, so
            // the next round repeats the write with the same pointer and length, as the library
            // requires after a "try again" code.
            lock.unlock();
            if (MqttTickCount() - stalledSince > kTlsWriteStallMs || StopRequested())
                return MqttResult::kFail;
            pollfd p{fd, static_cast<short>(rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, 10);
            lock.lock();
            continue;
        }
        return MqttResult::kFail;
    }
    return 0;
}

std::int32_t COsTlsSocket::Receive(std::uint8_t* buffer, std::uint32_t size) {
    if (!SessionActive()) {
        if (shared_ != nullptr && shared_->tlsConnection.load())
            return MqttResult::kFail;
        return COsSocket::Receive(buffer, size);
    }
    SocketState* s = shared_.get();
    if (s->stopReceive.load())
        return MqttResult::kAborted;
    TlsContextBlock* t = tls_.get();
    const int fd = CurrentSocket();
    if (fd < 0)
        return 0;
    // Wait for bytes unless the session holds some or the last read filled
    // the buffer (more is likely there).
    const std::uint32_t limit = std::min<std::uint32_t>(size, 65536);
    std::size_t pending;
    {
        std::lock_guard<std::mutex> lock(t->sslLock);
        pending = mbedtls_ssl_get_bytes_avail(&t->ssl);
    }
    // poll sees only bytes still in the socket, not those the library has already decrypted. With
    // a 4096-byte buffer and a record of 16384 bytes, 12288 remain in the session after the first
    // read; polling could then wait although data is there.
    if (pending == 0 && !lastReadFull_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            return 0;
    }
    int rc;
    {
        std::lock_guard<std::mutex> lock(t->sslLock);
        rc = mbedtls_ssl_read(&t->ssl, buffer, limit);
    }
    // Remembered for the next call, which then reads without polling first.
    lastReadFull_ = rc == static_cast<int>(limit);
    if (rc > 0) {
        std::int64_t now = 0;
        MqttNowFileTime(&now);
        return OnReceived(buffer, static_cast<std::uint32_t>(rc), &now);
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE)
        return 0;
    // Everything else ends the connection for reading, including rc 0, the end of the stream. The
    // library's code is kept in tlsCode_, and OnReceiveError decides through `reconnect` whether
    // errorPending_ is set.
    tlsCode_ = rc;
    s->readDead = true;
    bool reconnect = false;
    OnReceiveError(10014, &reconnect);
    if (reconnect)
        errorPending_ = true;
    statusCode_ = SocketStatus::kTls;
    MqttSleep(1);
    return 0;
}

// Runs the whole setup on a connected socket. Each failure leaves its reason in statusCode_, and
// each one after InitTlsContexts also frees the contexts. On success they remain for the session.
bool COsTlsSocket::Handshake() {
    TlsContextBlock* t = tls_.get();
    SocketState* s = shared_.get();
    CTlsConfig* config = TlsConfig();
    if (t == nullptr) {
        statusCode_ = SocketStatus::kTlsSetup;
        return false;
    }
    // 1. Version: "tlsv1" is TLS 1.0, "tlsv1.N" TLS 1.N.
    int minor = -1;
    const std::string version = config->version;
    if (!version.empty()) {
        if (version.compare(0, 5, "tlsv1") != 0) {
            statusCode_ = SocketStatus::kTlsVersion;
            return false;
        }
        // Only nothing, or a dot and one digit from 0 to 3, may follow: "tlsv1.23" is refused. The
        // comparison is case-sensitive, so "TLSv1.2" is refused as well.
        const std::string rest = version.substr(5);
        if (rest.empty())
            minor = 1;
        else if (rest.size() == 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '3')
            minor = rest[1] - '0' + 1;
        else {
            statusCode_ = SocketStatus::kTlsVersion;
            return false;
        }
#if !defined(MBEDTLS_SSL_PROTO_TLS1_3) && !defined(MBEDTLS_SSL_PROTO_TLS1_3_EXPERIMENTAL)
        // This TLS library offers no TLS 1.3.
        if (minor == 4) {
            statusCode_ = SocketStatus::kTlsVersion;
            return false;
        }
#endif
    }
    // 2. Ciphers.
    std::vector<int> ciphers;
    if (!config->CipherText().empty()) {
        const std::vector<int>* list = nullptr;
        if (config->CipherList(&list) != 0) {
            statusCode_ = SocketStatus::kCipher;
            return false;
        }
        ciphers = *list;
    }
    // 3., 4.
    if (InitTlsContexts() != 0) {
        statusCode_ = SocketStatus::kTlsSetup;
        FreeTlsContexts();
        return false;
    }
    // Stored only now, because InitTlsContexts may free an earlier session and clear this list.
    // The copy in the block is the one conf will point to.
    t->ciphers = std::move(ciphers);
    if (mbedtls_ctr_drbg_seed(&t->drbg, mbedtls_entropy_func, &t->entropy, kPersonalisation, 14) != 0 ||
        mbedtls_ssl_config_defaults(&t->conf, IsServer() ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                    MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
        statusCode_ = SocketStatus::kTlsSetup;
        FreeTlsContexts();
        return false;
    }
    // 5.
    if (minor > 0) {
        // Minimum and maximum are the same, so the configured version is the only one offered,
        // with no fallback to a lower or higher one.
        mbedtls_ssl_conf_min_version(&t->conf, MBEDTLS_SSL_MAJOR_VERSION_3, minor);
        mbedtls_ssl_conf_max_version(&t->conf, MBEDTLS_SSL_MAJOR_VERSION_3, minor);
    }
    if (!t->ciphers.empty())
        mbedtls_ssl_conf_ciphersuites(&t->conf, t->ciphers.data());
    mbedtls_ssl_conf_rng(&t->conf, mbedtls_ctr_drbg_random, &t->drbg);
    // 6.
    if (!ConfigureTls(minor, minor)) {
        FreeTlsContexts();
        return false;
    }
    // 7.
    const bool noVerification = noVerification_.load();
    // With REQUIRED the library breaks off the handshake at any finding. OPTIONAL lets it complete
    // and keeps the findings, so that the code below can tolerate an expired certificate or a
    // wrong name and still refuse the rest.
    int mode = MBEDTLS_SSL_VERIFY_REQUIRED;
    if (noVerification)
        mode = MBEDTLS_SSL_VERIFY_NONE;
    else if (acceptExpired_.load() || acceptNameMismatch_.load())
        mode = MBEDTLS_SSL_VERIFY_OPTIONAL;
    mbedtls_ssl_conf_authmode(&t->conf, mode);
    // 8. A host name is checked by the TLS library against the DNS names
    // (and sent as server name); a numeric address against the IP address
    // entries, by the verification callback.
    const std::string host = PeerHost();
    t->peerAddressLength = NumericAddress(host, t->peerAddress);
    if (t->peerAddressLength != 0)
        mbedtls_ssl_conf_verify(&t->conf, VerifyPeerAddress, t);
    if (mbedtls_ssl_setup(&t->ssl, &t->conf) != 0 ||
        (t->peerAddressLength == 0 && mbedtls_ssl_set_hostname(&t->ssl, host.c_str()) != 0)) {
        statusCode_ = SocketStatus::kTlsSetup;
        FreeTlsContexts();
        return false;
    }
    // 9.
    mbedtls_ssl_set_bio(&t->ssl, this, &COsTlsSocket::BioSend, &COsTlsSocket::BioRecv, nullptr);
    // 10.
    const int fd = CurrentSocket();
    // The limit covers the whole handshake, unlike the one in Send, which restarts with each
    // progress.
    const std::uint32_t start = MqttTickCount();
    int rc;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(t->sslLock);
            rc = mbedtls_ssl_handshake(&t->ssl);
        }
        if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE)
            break;
        // Replacing the "try again" code by an error leads to kHandshake below, for a requested
        // stop as well as for the timeout.
        if (s->stopConnection.load() || MqttTickCount() - start > kHandshakeTimeoutMs) {
            rc = MBEDTLS_ERR_SSL_TIMEOUT;
            break;
        }
        pollfd p{fd, static_cast<short>(rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, 10);
    }
    // Compares the whole flag set, so only a single finding gets its own status: a certificate
    // that is both expired and issued for another name gives kVerifyFailed.
    auto flagStatus = [](std::uint32_t flags) {
        return flags == MBEDTLS_X509_BADCERT_CN_MISMATCH ? SocketStatus::kNameMismatch
               : flags == MBEDTLS_X509_BADCERT_EXPIRED   ? SocketStatus::kCertExpired
                                                         : SocketStatus::kVerifyFailed;
    };
    if (rc == 0) {
        mbedtls_ssl_get_session(&t->ssl, &t->session);
        const std::uint32_t flags = mbedtls_ssl_get_verify_result(&t->ssl);
        // A completed handshake is not yet an accepted peer, as in the optional mode findings may
        // remain. In PSK mode the peer proves itself by the key, so the flag for a skipped
        // certificate check is expected there, and only there.
        if (flags == 0 || noVerification || (t->pskMode && flags == MBEDTLS_X509_BADCERT_SKIP_VERIFY))
            return true;
        if (flags == MBEDTLS_X509_BADCERT_CN_MISMATCH && acceptNameMismatch_.load())
            return true;
        if (flags == MBEDTLS_X509_BADCERT_EXPIRED && acceptExpired_.load())
            return true;
        statusCode_ = flagStatus(flags);
        // The peer regards the session as established, so it is told about the end before the
        // contexts are freed.
        TlsCloseNotify();
    } else if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
        statusCode_ = flagStatus(mbedtls_ssl_get_verify_result(&t->ssl));
    } else {
        statusCode_ = SocketStatus::kHandshake;
    }
    FreeTlsContexts();
    return false;
}

// Returns the first common name in the subject of the peer's certificate, or an empty string
// without a session, a certificate or such an entry, for example with a pre-shared key.
std::string COsTlsSocket::PeerCommonName() const {
    TlsContextBlock* t = tls_.get();
    if (t == nullptr || !t->contextsInitialised)
        return std::string();
    // Held until the name is copied, because the certificate belongs to the session and
    // FreeTlsContexts would free it.
    std::lock_guard<std::mutex> lock(t->sslLock);
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&t->ssl);
    if (peer == nullptr)
        return std::string();
    // The subject is a linked list of attributes. The value has no terminating NUL, so the string
    // is built with its length.
    for (const mbedtls_x509_name* n = &peer->subject; n != nullptr; n = n->next) {
        if (MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &n->oid) == 0)
            return std::string(reinterpret_cast<const char*>(n->val.p), n->val.len);
    }
    return std::string();
}

// --- COsClientSocket --------------------------------------------------------------------

COsClientSocket::COsClientSocket() = default;

// Closes while the object is still a COsClientSocket; in the base destructor virtual calls no
// longer reach this class. The stored keys and passwords are overwritten afterwards.
COsClientSocket::~COsClientSocket() {
    if (shared_ != nullptr)
        COsSocket::Close();
    std::lock_guard<std::mutex> lock(materialLock_);
    ca_.Clear();
    crl_.Clear();
    cert_.Clear();
    key_.Clear();
    Wipe(keyPassword_);
    Wipe(pskPassword_);
    Wipe(pskKey_);
}

// Any one of these settings is enough. The lock is needed because the setters may change the
// material from another thread.
bool COsClientSocket::UsesTls() {
    std::lock_guard<std::mutex> lock(materialLock_);
    return tlsRequested_.load() || ca_.Loaded() || ca_.Named() || !caPath_.empty() || !pskIdentity_.empty() ||
           noVerification_.load();
}

std::string COsClientSocket::CaFileName() const {
    std::lock_guard<std::mutex> lock(materialLock_);
    return ca_.file;
}

namespace {

// Text as file name or as PEM content (with its terminating NUL).
std::int32_t StoreText(TlsMaterial& m, const char* text) {
    // The old value goes first, so empty text simply removes the setting. A file is not opened
    // here: ConfigureTls reads it, and a wrong name shows up only when connecting.
    m.Clear();
    if (text == nullptr || *text == '\0')
        return 0;
    try {
        if (IsPem(text))
            m.content.assign(reinterpret_cast<const std::uint8_t*>(text),
                             reinterpret_cast<const std::uint8_t*>(text) + std::strlen(text) + 1);
        else
            m.file = text;
    } catch (const std::bad_alloc&) {
        m.Clear();
        return MqttResult::kFail;
    }
    return 0;
}

// Takes content from memory, PEM or binary, as a copy. Null or zero length removes the setting and
// counts as success.
std::int32_t StoreBytes(TlsMaterial& m, const std::uint8_t* data, std::uint32_t length) {
    m.Clear();
    if (data == nullptr || length == 0)
        return 0;
    try {
        m.content.assign(data, data + length);
        // PEM content needs its terminating NUL counted.
        if (HasPemHeader(m.content) && m.content.back() != 0)
            m.content.push_back(0);
    } catch (const std::bad_alloc&) {
        m.Clear();
        return MqttResult::kFail;
    }
    return 0;
}

}  // namespace

std::int32_t COsClientSocket::SetCaCertificate(const char* text) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    // File and directory replace each other: SetCaPath likewise clears ca_.
    caPath_.clear();
    return StoreText(ca_, text);
}

std::int32_t COsClientSocket::SetCaPath(const char* directory) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    ca_.Clear();
    caPath_ = directory != nullptr ? directory : "";
    return 0;
}

// Leaves caPath_ as it is, so a directory set before is loaded together with this buffer. In the
// opposite order, SetCaPath drops the buffer.
std::int32_t COsClientSocket::SetCaBuffer(const std::uint8_t* data, std::uint32_t length) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    return StoreBytes(ca_, data, length);
}

// Certificate and key are set only as a pair. If one of them is missing, both are removed and the
// result is 0; if storing fails, neither remains. Each argument can be a file name or PEM text on
// its own.
std::int32_t COsClientSocket::SetCertificate(const char* certificate, const char* key, const char* keyPassword) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    cert_.Clear();
    key_.Clear();
    Wipe(keyPassword_);
    if (certificate == nullptr || *certificate == '\0' || key == nullptr || *key == '\0')
        return 0;
    if (StoreText(cert_, certificate) != 0 || StoreText(key_, key) != 0) {
        cert_.Clear();
        key_.Clear();
        return MqttResult::kFail;
    }
    keyPassword_ = keyPassword != nullptr ? keyPassword : "";
    return 0;
}

// Same rules as SetCertificate, but for contents in memory.
std::int32_t COsClientSocket::SetCertificateBuffers(const std::uint8_t* certificate, std::uint32_t certificateLength,
                                                    const std::uint8_t* key, std::uint32_t keyLength,
                                                    const char* keyPassword) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    cert_.Clear();
    key_.Clear();
    Wipe(keyPassword_);
    if (certificate == nullptr || certificateLength == 0 || key == nullptr || keyLength == 0)
        return 0;
    if (StoreBytes(cert_, certificate, certificateLength) != 0 || StoreBytes(key_, key, keyLength) != 0) {
        cert_.Clear();
        key_.Clear();
        return MqttResult::kFail;
    }
    keyPassword_ = keyPassword != nullptr ? keyPassword : "";
    return 0;
}

std::int32_t COsClientSocket::SetCrl(const char* text) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    crlPath_.clear();
    return StoreText(crl_, text);
}

// Keeps crlPath_, so ConfigureTls adds this list to those from the directory.
std::int32_t COsClientSocket::SetCrlBuffer(const std::uint8_t* data, std::uint32_t length) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    return StoreBytes(crl_, data, length);
}

std::int32_t COsClientSocket::SetCrlPath(const char* directory) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    crl_.Clear();
    crlPath_ = directory != nullptr ? directory : "";
    return 0;
}

// Sets identity and key directly; a missing part removes the pre-shared key, and ConfigureTls then
// works with certificates.
std::int32_t COsClientSocket::SetPsk(const char* identity, const std::uint8_t* key, std::uint32_t length) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    pskIdentity_.clear();
    // A password left here would make ConfigureTls derive the key anew and overwrite the one
    // given.
    Wipe(pskPassword_);
    Wipe(pskKey_);
    if (identity == nullptr || *identity == '\0' || key == nullptr || length == 0)
        return 0;
    try {
        pskIdentity_ = identity;
        pskKey_.assign(key, key + length);
    } catch (const std::bad_alloc&) {
        pskIdentity_.clear();
        Wipe(pskKey_);
        return MqttResult::kFail;
    }
    return 0;
}

// The key is the SHA-256 digest of identity and password joined. Without keepCase, "dev1" and "pw"
// are hashed as "DEV1pw": only the identity is raised, on a copy, so the identity sent to the peer
// keeps its case. The caller must hold materialLock_.
std::int32_t COsClientSocket::DerivePsk(const std::string& identity, const std::string& password, bool keepCase) {
    std::string input = identity;
    if (!keepCase)
        for (char& c : input)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    input += password;
    // Room for the 32 bytes of the digest; the last argument 0 below selects SHA-256 instead of
    // SHA-224.
    pskKey_.assign(32, 0);
    const int rc =
        mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(input.data()), input.size(), pskKey_.data(), 0);
    // The joined text contains the password, so it is overwritten on success and on failure.
    Wipe(input);
    if (rc != 0) {
        Wipe(pskKey_);
        return MqttResult::kFail;
    }
    return 0;
}

std::int32_t COsClientSocket::SetPskFromPassword(const char* identity, const char* password, bool keepCase,
                                                 bool keepIdentity) {
    RequestTls();
    std::lock_guard<std::mutex> lock(materialLock_);
    // With keepIdentity the stored strings are not cleared first. Arguments that point into them
    // thus stay readable, and a call without identity or password leaves both in place, from which
    // ConfigureTls derives the key again.
    if (!keepIdentity) {
        pskIdentity_.clear();
        Wipe(pskPassword_);
    }
    Wipe(pskKey_);
    if (identity == nullptr || *identity == '\0' || password == nullptr || *password == '\0')
        return 0;
    if (pskIdentity_ != identity)
        pskIdentity_ = identity;
    if (pskPassword_ != password)
        pskPassword_ = password;
    // Remembered because ConfigureTls repeats the derivation and must reach the same key.
    pskUpperCase_ = !keepCase;
    return DerivePsk(pskIdentity_, pskPassword_, keepCase);
}

std::int32_t COsClientSocket::SetTlsOptions(const char* version, const char* ciphers, bool noVerification) {
    // Refused while the socket is active, since Handshake reads the configuration when connecting.
    if (IsActive())
        return MqttResult::kInvalidState;
    std::lock_guard<std::mutex> lock(materialLock_);
    noVerification_ = noVerification;
    if (version != nullptr) {
        try {
            config_.version = version;
        } catch (const std::bad_alloc&) {
            return MqttResult::kOutOfMemory;
        }
    }
    return config_.SetCiphers(ciphers);
}

// Reads a whole file into `out`, which is changed only on success. PEM content gets a terminating
// NUL that counts in its size, as the library's parsers demand: 1200 bytes of PEM give 1201, while
// 900 bytes of binary content stay 900.
std::int32_t COsClientSocket::ReadTlsFile(const std::string& name, std::vector<std::uint8_t>& out) {
    const std::string path = ExpandPath(name);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return MqttResult::kNotFound;
    // fopen can succeed on a directory, so the type is checked on the open file. That also ties
    // type and size to the very file that is read.
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return MqttResult::kNotFound;
    }
    if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) >= 0x100000000ull) {
        std::fclose(f);
        return static_cast<std::int32_t>(0x98110705u);
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::vector<std::uint8_t> data;
    try {
        // One byte more than the file, for the NUL.
        data.resize(size + 1);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return MqttResult::kOutOfMemory;
    }
    const std::size_t n = std::fread(data.data(), 1, size, f);
    std::fclose(f);
    if (n != size) {
        Wipe(data);
        return static_cast<std::int32_t>(0x98110700u);
    }
    data[size] = 0;
    data.resize(HasPemHeader(data) ? size + 1 : size);
    // The old content is overwritten before the swap, which would otherwise pass it to `data` to
    // be freed with its bytes intact.
    Wipe(out);
    out.swap(data);
    return 0;
}

// Parses the files with matching suffixes into the CA chain or the revocation list; each parse
// adds to what is already there. `loaded` is set with the first success and otherwise left alone,
// so a directory without matching files returns 0 and the caller can tell that nothing came of it.
std::int32_t COsClientSocket::LoadDirectory(const std::string& directory, const char* const* suffixes, bool crl,
                                            bool* loaded) {
    TlsContextBlock* t = Tls();
    const std::string path = ExpandPath(directory);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return MqttResult::kNotFound;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir gives no fixed order. Sorted names, taken suffix by suffix, make it repeatable:
    // "b.crt" is loaded before "a.pem", as ".crt" comes first in the list.
    std::sort(names.begin(), names.end());
    for (const char* const* suffix = suffixes; *suffix != nullptr; ++suffix) {
        for (const std::string& name : names) {
            if (!EndsWith(name, *suffix))
                continue;
            std::vector<std::uint8_t> content;
            // One unreadable entry fails the whole directory, also a subdirectory whose name
            // happens to match.
            if (ReadTlsFile(path + "/" + name, content) != 0)
                return MqttResult::kNotFound;
            const int rc = crl ? mbedtls_x509_crl_parse(&t->crl, content.data(), content.size())
                               : mbedtls_x509_crt_parse(&t->caChain, content.data(), content.size());
            // A positive result of the certificate parser counts the certificates of a bundle it
            // could not read while others were loaded, and is accepted; a negative one means
            // failure.
            if (rc < 0)
                return MqttResult::kInvalidData;
            *loaded = true;
        }
    }
    return 0;
}

// Called by Handshake between the defaults and mbedtls_ssl_setup. Loads the stored material into
// the contexts and sets statusCode_ before each return of false. The lock is held throughout, so a
// setter cannot change the material halfway.
bool COsClientSocket::ConfigureTls(int, int) {
    TlsContextBlock* t = Tls();
    std::lock_guard<std::mutex> lock(materialLock_);
    // 1. Pre-shared key: no certificates are loaded in PSK mode.
    if (!pskPassword_.empty() && DerivePsk(pskIdentity_, pskPassword_, !pskUpperCase_) != 0) {
        statusCode_ = SocketStatus::kPsk;
        return false;
    }
    if (!pskIdentity_.empty() || !pskKey_.empty()) {
        if (mbedtls_ssl_conf_psk(&t->conf, pskKey_.data(), pskKey_.size(),
                                 reinterpret_cast<const unsigned char*>(pskIdentity_.data()),
                                 pskIdentity_.size()) != 0) {
            statusCode_ = SocketStatus::kPsk;
            return false;
        }
        t->pskMode = true;
        return true;
    }
    // 2. to 4. Files not read yet.
    if (cert_.Named() && !cert_.Loaded() && ReadTlsFile(cert_.file, cert_.content) != 0) {
        statusCode_ = SocketStatus::kCertNotFound;
        return false;
    }
    if (crl_.Named() && !crl_.Loaded() && ReadTlsFile(crl_.file, crl_.content) != 0) {
        statusCode_ = SocketStatus::kCrlNotFound;
        return false;
    }
    if (cert_.Loaded()) {
        // A certificate is of no use without its private key, so a missing key ends the setup
        // here. Without a certificate the key is not even read.
        if (key_.Named() && !key_.Loaded() && ReadTlsFile(key_.file, key_.content) != 0) {
            statusCode_ = SocketStatus::kKeyNotFound;
            return false;
        }
        if (!key_.Loaded()) {
            statusCode_ = SocketStatus::kKeyNotFound;
            return false;
        }
    }
    // 5. CA directory.
    bool directoryLoaded = false;
    if (!caPath_.empty()) {
        static const char* const kCaSuffixes[] = {".crt", ".pem", ".der", nullptr};
        // Both failures are reported apart: an unreadable directory or file as kCaNotFound, a file
        // that does not parse as kCaInvalid.
        const std::int32_t rc = LoadDirectory(caPath_, kCaSuffixes, false, &directoryLoaded);
        if (rc < 0) {
            statusCode_ = rc == MqttResult::kNotFound ? SocketStatus::kCaNotFound : SocketStatus::kCaInvalid;
            return false;
        }
    }
    // 6. CA file (a failure counts as no CA).
    if (ca_.Named() && !ca_.Loaded())
        ReadTlsFile(ca_.file, ca_.content);
    // 7.
    if (ca_.Loaded()) {
        // Once the directory has supplied certificates, a broken CA file or buffer is tolerated;
        // as the only source it is an error.
        if (mbedtls_x509_crt_parse(&t->caChain, ca_.content.data(), ca_.content.size()) < 0 && !directoryLoaded) {
            statusCode_ = SocketStatus::kCaInvalid;
            return false;
        }
    } else if (!directoryLoaded && !(noVerification_.load() && !ca_.Named())) {
        // Going on without any CA is possible only when verification is off and no file was named.
        // A named file that could not be read is still an error, even with verification off.
        statusCode_ = SocketStatus::kCaNotFound;
        return false;
    }
    // 8. Own certificate and key.
    const bool own = cert_.Loaded() && key_.Loaded();
    if (own) {
        if (mbedtls_x509_crt_parse(&t->ownCert, cert_.content.data(), cert_.content.size()) < 0) {
            statusCode_ = SocketStatus::kCertInvalid;
            return false;
        }
        if (mbedtls_pk_parse_key(&t->key, key_.content.data(), key_.content.size(),
                                 reinterpret_cast<const unsigned char*>(keyPassword_.data()),
                                 keyPassword_.size()) != 0) {
            statusCode_ = SocketStatus::kKeyInvalid;
            return false;
        }
    }
    // 9., 10. Revocation lists.
    bool crlLoaded = false;
    // Without revocation settings the connection goes on unchecked for revocation, but a
    // configured list that cannot be read or parsed ends the setup.
    if (!crlPath_.empty()) {
        static const char* const kCrlSuffixes[] = {".crl", nullptr};
        const std::int32_t rc = LoadDirectory(crlPath_, kCrlSuffixes, true, &crlLoaded);
        if (rc < 0) {
            statusCode_ = rc == MqttResult::kNotFound ? SocketStatus::kCrlNotFound : SocketStatus::kCrlInvalid;
            return false;
        }
    }
    if (crl_.Loaded()) {
        // Adds to the lists from the directory. Unlike the CA file, a broken list is not forgiven
        // when the directory supplied others.
        if (mbedtls_x509_crl_parse(&t->crl, crl_.content.data(), crl_.content.size()) != 0) {
            statusCode_ = SocketStatus::kCrlInvalid;
            return false;
        }
        crlLoaded = true;
    }
    // 11., 12.
    mbedtls_ssl_conf_ca_chain(&t->conf, &t->caChain, crlLoaded ? &t->crl : nullptr);
    if (own && mbedtls_ssl_conf_own_cert(&t->conf, &t->ownCert, &t->key) != 0) {
        statusCode_ = SocketStatus::kCertInvalid;
        return false;
    }
    return true;
}

}  // namespace QvIot
