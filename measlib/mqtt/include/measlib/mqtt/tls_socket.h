// TLS for the client sockets: COsTlsSocket runs a TLS session over the
// connection (handshake on the connection thread, then every send and receive
// through the session); COsClientSocket keeps the TLS material (CA
// certificates, client certificate and key, revocation lists, pre-shared key)
// and the CTlsConfig (TLS version text and cipher list).
//
// Peers are verified by default: without the no-verification flag a missing
// CA fails the connection (status 17) and a certificate that does not check
// out fails it too (23, 40 expired, 41 name mismatch). Keys, key passwords and
// pre-shared keys are kept only in memory, wiped when freed and never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measlib/mqtt/os_socket.h"

namespace QvIot {

// TLS version text and cipher list. Cipher names are the common
// OpenSSL-style names ("ECDHE-ECDSA-AES128-GCM-SHA256", "PSK-AES128-CBC-SHA",
// "TLS_AES_128_GCM_SHA256", ...) joined by ':'.
class CTlsConfig {
  public:
    CTlsConfig();
    virtual ~CTlsConfig();

    // Null keeps the list; otherwise the text is stored and parsed at once.
    // 0, or 0x9811070A when memory runs out.
    std::int32_t SetCiphers(const char* text);
    const std::string& CipherText() const noexcept { return ciphers_; }
    // The parsed list of supported cipher-suite ids ending with 0: 0, 1 when
    // there is no cipher text, 0x9811070C when no name gives a supported
    // suite.
    std::int32_t CipherList(const std::vector<int>** out);

    std::string version;

    // The IANA cipher-suite number of a name; 0 when the name is unknown.
    static std::uint16_t CipherId(const char* name) noexcept;

  private:
    std::string ciphers_;
    std::vector<int> parsed_;
    bool parsedValid_ = false;
    std::int32_t parseResult_ = 1;
};

// Process-wide use count of the TLS library's cryptography.
class CTlsInit {
  public:
    static CTlsInit& Instance();
    virtual ~CTlsInit();
    virtual std::int32_t Acquire();
    virtual void Release();
    std::int32_t UseCount() const;

  private:
    CTlsInit();
    mutable std::mutex lock_;
    std::int32_t count_ = 0;
};

struct TlsContextBlock;

class COsTlsSocket : public COsSocket {
  public:
    COsTlsSocket();
    ~COsTlsSocket() override;

    std::int32_t AllocTls() override;
    std::int32_t OnOpened(std::int32_t result) override;
    std::int32_t FreeTls(bool) override;
    void OnSocketClosed() override;
    void TlsCloseNotify() override;
    std::int32_t Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags) override;
    std::int32_t Receive(std::uint8_t* buffer, std::uint32_t size) override;
    bool Handshake() override;

    virtual std::int32_t InitTlsContexts();
    virtual void FreeTlsContexts();
    virtual CTlsConfig* TlsConfig() = 0;
    virtual bool ConfigureTls(int maxMinor, int minMinor) = 0;

    void SetNoVerification(bool on) noexcept { noVerification_ = on; }
    bool NoVerification() const noexcept { return noVerification_.load(); }
    // Subject common name of the peer certificate of the open session (empty
    // when none).
    std::string PeerCommonName() const;

  protected:
    TlsContextBlock* Tls() const noexcept { return tls_.get(); }

    std::atomic<bool> noVerification_{false};
    std::atomic<bool> acceptExpired_{false};
    std::atomic<bool> acceptNameMismatch_{false};
    std::unique_ptr<TlsContextBlock> tls_;
    bool tlsLibraryInitialised_ = false;

  private:
    static int BioSend(void* context, const unsigned char* data, std::size_t length);
    static int BioRecv(void* context, unsigned char* buffer, std::size_t length);
    bool SessionActive() const noexcept;
};

// A certificate, key or revocation list: a file name, or content (PEM with
// its terminating NUL counted, or DER).
struct TlsMaterial {
    std::string file;
    std::vector<std::uint8_t> content;

    bool Named() const noexcept { return !file.empty(); }
    bool Loaded() const noexcept { return !content.empty(); }
    void Clear() noexcept;
};

class COsClientSocket : public COsTlsSocket {
  public:
    COsClientSocket();
    ~COsClientSocket() override;

    bool UsesTls() override;
    CTlsConfig* TlsConfig() override { return &config_; }
    bool ConfigureTls(int maxMinor, int minMinor) override;

    // Setters. A text that begins with the PEM armour "-----BEGIN " is
    // content, any other text a file name. 0, or 0x80004005.
    virtual std::int32_t SetCaCertificate(const char* text);
    virtual std::int32_t SetCaPath(const char* directory);
    virtual std::int32_t SetCaBuffer(const std::uint8_t* data, std::uint32_t length);
    virtual std::int32_t SetCertificate(const char* certificate, const char* key, const char* keyPassword);
    virtual std::int32_t SetCertificateBuffers(const std::uint8_t* certificate, std::uint32_t certificateLength,
                                               const std::uint8_t* key, std::uint32_t keyLength,
                                               const char* keyPassword);
    virtual std::int32_t SetCrl(const char* text);
    virtual std::int32_t SetCrlBuffer(const std::uint8_t* data, std::uint32_t length);
    virtual std::int32_t SetPsk(const char* identity, const std::uint8_t* key, std::uint32_t length);
    // The key is SHA-256 of the identity (upper-cased unless keepCase) followed
    // by the password.
    virtual std::int32_t SetPskFromPassword(const char* identity, const char* password, bool keepCase,
                                            bool keepIdentity);
    // 0x98110712 while the socket is active.
    virtual std::int32_t SetTlsOptions(const char* version, const char* ciphers, bool noVerification);
    virtual std::int32_t SetCrlPath(const char* directory);

    // CA file name as set (for the client's default CA).
    std::string CaFileName() const;

    // Marks the connection as one that must run over TLS. Every setter of
    // TLS material does this too, also when the material is refused: once
    // TLS was asked for, a connection without a working TLS session is
    // never made, whatever set-up step failed.
    void RequestTls() noexcept { tlsRequested_ = true; }
    bool TlsRequested() const noexcept { return tlsRequested_.load(); }

    // Reads a certificate, key or revocation-list file: the size must be
    // above 0 and below 4 GiB (0x98110705), a short read gives 0x98110700, an
    // unreadable file 0x9811070C. PEM content keeps a terminating NUL. The
    // "%QV_CONFIGPATH%" macro at the start of a name is replaced by the
    // environment variable QV_CONFIGPATH; backslashes read as '/'.
    static std::int32_t ReadTlsFile(const std::string& name, std::vector<std::uint8_t>& out);

  protected:
    mutable std::mutex materialLock_;
    TlsMaterial ca_;
    std::string caPath_;
    TlsMaterial crl_;
    std::string crlPath_;
    TlsMaterial cert_;
    TlsMaterial key_;
    std::string keyPassword_;
    std::string pskIdentity_;
    std::string pskPassword_;
    std::vector<std::uint8_t> pskKey_;
    bool pskUpperCase_ = false;
    CTlsConfig config_;
    std::atomic<bool> tlsRequested_{false};

  private:
    std::int32_t DerivePsk(const std::string& identity, const std::string& password, bool keepCase);
    std::int32_t LoadDirectory(const std::string& directory, const char* const* suffixes, bool crl, bool* loaded);
};

}  // namespace QvIot
