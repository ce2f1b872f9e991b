// Test support: certificates and revocation lists made at test time, a
// scratch directory, free loopback ports, a scripted TCP peer, and a mosquitto
// broker started with a generated configuration (plain, TLS, TLS with client certificates, PSK and
// two TLS listeners whose certificates fail verification).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "measlib/foundation/processes.h"
#include "measlib/testing/loopback_port.h"

namespace QvIot::Testing {

// A directory below the temporary directory, removed at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvmqtt-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr)
            path_ = buffer.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
    }

  private:
    std::string path_;
};

// A key and a certificate, as PEM texts.
struct TestCredential {
    std::string key;
    std::string certificate;
};

// Makes EC P-256 keys and certificates.
class CertificateFactory {
  public:
    CertificateFactory() {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        static const unsigned char kSeed[] = "qv mqtt test certificates";
        mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kSeed, sizeof kSeed);
    }
    ~CertificateFactory() {
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }

    // A self-signed CA.
    TestCredential MakeCa(const char* name) { return Make(name, nullptr, true, "20200101000000", "20991231235959"); }
    // A certificate issued by the CA, with subject alternative names such as
    // "DNS:localhost" and "IP:127.0.0.1" (IPv4).
    TestCredential Issue(const TestCredential& ca, const char* name, const char* notBefore = "20200101000000",
                         const char* notAfter = "20991231235959", const std::vector<std::string>& altNames = {}) {
        return Make(name, &ca, false, notBefore, notAfter, altNames);
    }

    // A revocation list of the CA (PEM) that revokes the given certificates.
    std::string MakeCrl(const TestCredential& ca, const std::vector<std::string>& revoked) {
        auto der = [](std::uint8_t tag, const std::string& body) {
            std::string out(1, static_cast<char>(tag));
            std::size_t n = body.size();
            if (n < 128) {
                out += static_cast<char>(n);
            } else {
                std::string length;
                for (; n != 0; n >>= 8)
                    length.insert(length.begin(), static_cast<char>(n & 0xFF));
                out += static_cast<char>(0x80 | length.size());
                out += length;
            }
            return out + body;
        };
        auto parse = [](const std::string& pem, mbedtls_x509_crt* crt) {
            mbedtls_x509_crt_init(crt);
            mbedtls_x509_crt_parse(crt, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1);
        };
        mbedtls_x509_crt caCert;
        parse(ca.certificate, &caCert);
        const std::string issuer(reinterpret_cast<const char*>(caCert.subject_raw.p), caCert.subject_raw.len);
        mbedtls_x509_crt_free(&caCert);
        const std::string ecdsaSha256 = der(0x30, der(0x06, "\x2A\x86\x48\xCE\x3D\x04\x03\x02"));
        std::string entries;
        for (const std::string& pem : revoked) {
            mbedtls_x509_crt crt;
            parse(pem, &crt);
            const std::string serial(reinterpret_cast<const char*>(crt.serial.p), crt.serial.len);
            mbedtls_x509_crt_free(&crt);
            entries += der(0x30, der(0x02, serial) + der(0x17, "200101000000Z"));
        }
        std::string tbs = der(0x02, std::string(1, '\x01')) + ecdsaSha256 + issuer + der(0x17, "200101000000Z") +
                          der(0x17, "491231235959Z");
        if (!entries.empty())
            tbs += der(0x30, entries);
        tbs = der(0x30, tbs);
        unsigned char hash[32];
        mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size(), hash, 0);
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(ca.key.c_str()), ca.key.size() + 1, nullptr,
                             0);
        unsigned char signature[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
        std::size_t signatureLength = 0;
        mbedtls_pk_sign(&key, MBEDTLS_MD_SHA256, hash, sizeof hash, signature, &signatureLength,
                        mbedtls_ctr_drbg_random, &drbg_);
        mbedtls_pk_free(&key);
        const std::string crl =
            der(0x30, tbs + ecdsaSha256 +
                          der(0x03, std::string(1, '\0') +
                                        std::string(reinterpret_cast<const char*>(signature), signatureLength)));
        unsigned char pem[8192];
        std::size_t pemLength = 0;
        mbedtls_pem_write_buffer("-----BEGIN X509 CRL-----\n", "-----END X509 CRL-----\n",
                                 reinterpret_cast<const unsigned char*>(crl.data()), crl.size(), pem, sizeof pem,
                                 &pemLength);
        return reinterpret_cast<const char*>(pem);
    }

  private:
    // The DER value of a subjectAltName extension.
    static std::string AltNames(const std::vector<std::string>& names) {
        std::string body;
        for (const std::string& n : names) {
            std::string value;
            unsigned char tag = 0x82;  // dNSName
            if (n.rfind("IP:", 0) == 0) {
                tag = 0x87;  // iPAddress
                unsigned char address[4] = {};
                ::inet_pton(AF_INET, n.c_str() + 3, address);
                value.assign(reinterpret_cast<const char*>(address), 4);
            } else {
                value = n.rfind("DNS:", 0) == 0 ? n.substr(4) : n;
            }
            body += static_cast<char>(tag);
            body += static_cast<char>(value.size());
            body += value;
        }
        return std::string(1, '\x30') + static_cast<char>(body.size()) + body;
    }

    TestCredential Make(const char* subject, const TestCredential* issuer, bool isCa, const char* notBefore,
                        const char* notAfter, const std::vector<std::string>& altNames = {}) {
        TestCredential out;
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key), mbedtls_ctr_drbg_random, &drbg_);
        unsigned char buffer[8192];
        mbedtls_pk_write_key_pem(&key, buffer, sizeof buffer);
        out.key = reinterpret_cast<const char*>(buffer);

        mbedtls_pk_context issuerKey;
        mbedtls_pk_init(&issuerKey);
        mbedtls_x509_crt issuerCert;
        mbedtls_x509_crt_init(&issuerCert);
        std::string issuerName = std::string("CN=") + subject;
        mbedtls_pk_context* signer = &key;
        if (issuer != nullptr) {
            mbedtls_pk_parse_key(&issuerKey, reinterpret_cast<const unsigned char*>(issuer->key.c_str()),
                                 issuer->key.size() + 1, nullptr, 0);
            mbedtls_x509_crt_parse(&issuerCert, reinterpret_cast<const unsigned char*>(issuer->certificate.c_str()),
                                   issuer->certificate.size() + 1);
            char name[256];
            mbedtls_x509_dn_gets(name, sizeof name, &issuerCert.subject);
            issuerName = name;
            signer = &issuerKey;
        }
        mbedtls_x509write_cert crt;
        mbedtls_x509write_crt_init(&crt);
        mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&crt, &key);
        mbedtls_x509write_crt_set_issuer_key(&crt, signer);
        const std::string subjectName = std::string("CN=") + subject;
        mbedtls_x509write_crt_set_subject_name(&crt, subjectName.c_str());
        mbedtls_x509write_crt_set_issuer_name(&crt, issuerName.c_str());
        mbedtls_mpi serial;
        mbedtls_mpi_init(&serial);
        mbedtls_mpi_lset(&serial, ++serial_);
        mbedtls_x509write_crt_set_serial(&crt, &serial);
        mbedtls_x509write_crt_set_validity(&crt, notBefore, notAfter);
        mbedtls_x509write_crt_set_basic_constraints(&crt, isCa ? 1 : 0, -1);
        if (isCa)
            mbedtls_x509write_crt_set_key_usage(&crt, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN);
        const std::string sans = altNames.empty() ? std::string() : AltNames(altNames);
        if (!sans.empty())
            mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                                MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0,
                                                reinterpret_cast<const unsigned char*>(sans.data()), sans.size());
        mbedtls_x509write_crt_set_subject_key_identifier(&crt);
        mbedtls_x509write_crt_set_authority_key_identifier(&crt);
        mbedtls_x509write_crt_pem(&crt, buffer, sizeof buffer, mbedtls_ctr_drbg_random, &drbg_);
        out.certificate = reinterpret_cast<const char*>(buffer);
        mbedtls_mpi_free(&serial);
        mbedtls_x509write_crt_free(&crt);
        mbedtls_x509_crt_free(&issuerCert);
        mbedtls_pk_free(&issuerKey);
        mbedtls_pk_free(&key);
        return out;
    }

    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    int serial_ = 0;
};

// A loopback port no one listens on, reserved so that the kernel hands it to
// no other program (see measlib/testing/loopback_port.h).
inline std::uint16_t FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

// `count` distinct loopback ports, each reserved as FreePort() reserves one:
// the kernel hands none of them out again, to this pick or to another program.
inline std::vector<std::uint16_t> FreePorts(std::size_t count) {
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i)
        ports.push_back(FreePort());
    return ports;
}

inline bool PortAccepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls a condition every 5 ms for up to `timeoutMs`.
template <class F>
bool WaitFor(F&& condition, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline std::string FindMosquitto() {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        std::size_t at = 0;
        while (at <= p.size()) {
            const std::size_t end = p.find(':', at);
            dirs.push_back(p.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    for (const char* d : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin", "/usr/local/bin"})
        dirs.push_back(d);
    for (const std::string& d : dirs) {
        const std::string candidate = d + "/mosquitto";
        if (!d.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// A mosquitto broker of its own, on free loopback ports.
class TestBroker {
  public:
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
    std::uint16_t mutualPort = 0;
    std::uint16_t pskPort = 0;
    std::uint16_t wrongNamePort = 0;
    std::uint16_t expiredPort = 0;
    TestCredential ca;
    TestCredential server;  // "localhost" and 127.0.0.1, issued by `ca`, on the TLS listeners
    TestCredential client;  // issued by `ca`
    std::string pskIdentity = "qv-device";
    std::string pskHex = "00112233445566778899aabbccddeeff";

    // Starts the broker; false (and a reason) when mosquitto is missing or
    // does not come up.
    bool Start(std::string* reason) {
        const std::string binary = FindMosquitto();
        if (binary.empty()) {
            *reason = "the mosquitto broker is not installed (Debian package mosquitto)";
            return false;
        }
        CertificateFactory factory;
        ca = factory.MakeCa("Qv Test CA");
        server = factory.Issue(ca, "localhost", "20200101000000", "20991231235959", {"DNS:localhost", "IP:127.0.0.1"});
        const TestCredential wrongName = factory.Issue(ca, "other.invalid", "20200101000000", "20991231235959",
                                                       {"DNS:other.invalid", "IP:127.0.0.2"});
        const TestCredential expired = factory.Issue(ca, "localhost", "20000101000000", "20010101000000");
        client = factory.Issue(ca, "qv-client");
        dir_.Write("ca.crt", ca.certificate);
        dir_.Write("server.crt", server.certificate);
        dir_.Write("server.key", server.key);
        dir_.Write("wrong.crt", wrongName.certificate);
        dir_.Write("wrong.key", wrongName.key);
        dir_.Write("expired.crt", expired.certificate);
        dir_.Write("expired.key", expired.key);
        dir_.Write("client.crt", client.certificate);
        dir_.Write("client.key", client.key);
        dir_.Write("psk.txt", pskIdentity + ":" + pskHex + "\n");
        // Another program may take a picked port before the broker binds it:
        // then the broker starts again on new ports.
        for (int attempt = 1;; ++attempt) {
            if (StartOnFreePorts(binary, reason))
                return true;
            if (attempt == 3 || reason->find("Address already in use") == std::string::npos)
                return false;
        }
    }

    ~TestBroker() {
        if (process_ != nullptr)
            (void)process_->Stop();
    }

    std::string CaFile() const { return dir_.File("ca.crt"); }
    std::string ClientCertFile() const { return dir_.File("client.crt"); }
    std::string ClientKeyFile() const { return dir_.File("client.key"); }
    // The broker accepted a CONNECT of this client id.
    bool SawClient(const std::string& clientId) const {
        return Log().find(" as " + clientId + " (") != std::string::npos;
    }
    std::string Log() const {
        std::ifstream in(dir_.File("broker.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const ScratchDir& Dir() const { return dir_; }

  private:
    bool StartOnFreePorts(const std::string& binary, std::string* reason) {
        dir_.Write("broker.log", "");
        const std::vector<std::uint16_t> ports = FreePorts(6);
        plainPort = ports[0];
        tlsPort = ports[1];
        mutualPort = ports[2];
        pskPort = ports[3];
        wrongNamePort = ports[4];
        expiredPort = ports[5];
        auto tls = [&](std::uint16_t port, const char* cert, const char* key) {
            return "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + dir_.File("ca.crt") + "\ncertfile " +
                   dir_.File(cert) + "\nkeyfile " + dir_.File(key) + "\n";
        };
        std::string conf = "per_listener_settings false\nallow_anonymous true\npersistence false\n";
        // Run as root, the broker would switch to its own user, which cannot
        // read this private directory.
        if (::geteuid() == 0)
            conf += "user root\n";
        conf += "log_dest file " + dir_.File("broker.log") + "\nlog_type all\n";
        conf += "psk_file " + dir_.File("psk.txt") + "\n";
        conf += "listener " + std::to_string(plainPort) + " 127.0.0.1\n";
        conf += tls(tlsPort, "server.crt", "server.key");
        conf += tls(mutualPort, "server.crt", "server.key") + "require_certificate true\n";
        conf += tls(wrongNamePort, "wrong.crt", "wrong.key");
        conf += tls(expiredPort, "expired.crt", "expired.key");
        conf += "listener " + std::to_string(pskPort) +
                " 127.0.0.1\npsk_hint qv\nciphers PSK-AES128-CBC-SHA256:PSK-AES128-GCM-SHA256\n";
        dir_.Write("broker.conf", conf);
        auto started = QvMeasSrv::StartProcess(binary + " -c " + dir_.File("broker.conf"), dir_.Path());
        if (!started.IsOk()) {
            *reason = "mosquitto could not be started";
            return false;
        }
        process_ = started.Value();
        if (!WaitFor([&] { return PortAccepts(plainPort) && PortAccepts(pskPort) && PortAccepts(expiredPort); },
                     15000)) {
            *reason = "mosquitto did not open its listeners; log: " + Log();
            (void)process_->Stop();
            process_ = nullptr;
            return false;
        }
        return true;
    }

    ScratchDir dir_;
    std::shared_ptr<QvMeasSrv::Process> process_;
};

}  // namespace QvIot::Testing
