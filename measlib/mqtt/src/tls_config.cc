#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#if defined(MBEDTLS_PSA_CRYPTO_C)
#include <psa/crypto.h>
#endif

#include <cstring>
#include <new>

#include "measlib/mqtt/mqtt_client_base.h"
#include "measlib/mqtt/tls_socket.h"

namespace QvIot {

namespace {

struct CipherName {
    const char* name;
    std::uint16_t id;  // IANA TLS cipher-suite number
};

constexpr CipherName kCipherNames[] = {
    {"AES128-SHA", 0x002F},
    {"AES256-SHA", 0x0035},
    {"AES128-SHA256", 0x003C},
    {"AES256-SHA256", 0x003D},
    {"AES128-GCM-SHA256", 0x009C},
    {"AES256-GCM-SHA384", 0x009D},
    {"AES128-CCM", 0xC09C},
    {"AES256-CCM", 0xC09D},
    {"AES128-CCM8", 0xC0A0},
    {"AES256-CCM8", 0xC0A1},
    {"CAMELLIA128-SHA", 0x0041},
    {"CAMELLIA256-SHA", 0x0084},
    {"NULL-MD5", 0x0001},
    {"NULL-SHA", 0x0002},
    {"NULL-SHA256", 0x003B},
    {"DHE-RSA-AES128-SHA", 0x0033},
    {"DHE-RSA-AES256-SHA", 0x0039},
    {"DHE-RSA-AES128-SHA256", 0x0067},
    {"DHE-RSA-AES256-SHA256", 0x006B},
    {"DHE-RSA-AES128-GCM-SHA256", 0x009E},
    {"DHE-RSA-AES256-GCM-SHA384", 0x009F},
    {"DHE-RSA-AES128-CCM", 0xC09E},
    {"DHE-RSA-AES256-CCM", 0xC09F},
    {"DHE-RSA-AES128-CCM8", 0xC0A2},
    {"DHE-RSA-AES256-CCM8", 0xC0A3},
    {"DHE-RSA-CAMELLIA128-SHA", 0x0045},
    {"DHE-RSA-CAMELLIA256-SHA", 0x0088},
    {"ECDHE-RSA-AES128-SHA", 0xC013},
    {"ECDHE-RSA-AES256-SHA", 0xC014},
    {"ECDHE-RSA-AES128-SHA256", 0xC027},
    {"ECDHE-RSA-AES256-SHA384", 0xC028},
    {"ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
    {"ECDHE-RSA-AES256-GCM-SHA384", 0xC030},
    {"ECDHE-RSA-CAMELLIA128-SHA256", 0xC076},
    {"ECDHE-RSA-CAMELLIA256-SHA384", 0xC077},
    {"ECDHE-RSA-NULL-SHA", 0xC010},
    {"ECDH-RSA-AES128-SHA", 0xC00E},
    {"ECDH-RSA-AES256-SHA", 0xC00F},
    {"ECDH-RSA-AES128-SHA256", 0xC029},
    {"ECDH-RSA-AES256-SHA384", 0xC02A},
    {"ECDH-RSA-AES128-GCM-SHA256", 0xC031},
    {"ECDH-RSA-AES256-GCM-SHA384", 0xC032},
    {"ECDH-RSA-CAMELLIA128-SHA256", 0xC078},
    {"ECDH-RSA-CAMELLIA256-SHA384", 0xC079},
    {"ECDH-RSA-NULL-SHA", 0xC00B},
    {"ECDHE-ECDSA-AES128-SHA", 0xC009},
    {"ECDHE-ECDSA-AES256-SHA", 0xC00A},
    {"ECDHE-ECDSA-AES128-SHA256", 0xC023},
    {"ECDHE-ECDSA-AES256-SHA384", 0xC024},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", 0xC02B},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", 0xC02C},
    {"ECDHE-ECDSA-AES128-CCM", 0xC0AC},
    {"ECDHE-ECDSA-AES256-CCM", 0xC0AD},
    {"ECDHE-ECDSA-AES128-CCM8", 0xC0AE},
    {"ECDHE-ECDSA-AES256-CCM8", 0xC0AF},
    {"ECDHE-ECDSA-CAMELLIA128-SHA256", 0xC072},
    {"ECDHE-ECDSA-CAMELLIA256-SHA384", 0xC073},
    {"ECDHE-ECDSA-NULL-SHA", 0xC006},
    {"ECDH-ECDSA-AES128-SHA", 0xC004},
    {"ECDH-ECDSA-AES256-SHA", 0xC005},
    {"ECDH-ECDSA-AES128-SHA256", 0xC025},
    {"ECDH-ECDSA-AES256-SHA384", 0xC026},
    {"ECDH-ECDSA-AES128-GCM-SHA256", 0xC02D},
    {"ECDH-ECDSA-AES256-GCM-SHA384", 0xC02E},
    {"ECDH-ECDSA-CAMELLIA128-SHA256", 0xC074},
    {"ECDH-ECDSA-CAMELLIA256-SHA384", 0xC075},
    {"ECDH-ECDSA-NULL-SHA", 0xC001},
    {"PSK-AES128-CBC-SHA", 0x008C},
    {"PSK-AES256-CBC-SHA", 0x008D},
    {"PSK-AES128-CBC-SHA256", 0x00AE},
    {"PSK-AES256-CBC-SHA384", 0x00AF},
    {"PSK-AES128-GCM-SHA256", 0x00A8},
    {"PSK-AES256-GCM-SHA384", 0x00A9},
    {"PSK-AES128-CCM", 0xC0A4},
    {"PSK-AES256-CCM", 0xC0A5},
    {"PSK-AES128-CCM8", 0xC0A8},
    {"PSK-AES256-CCM8", 0xC0A9},
    {"PSK-CAMELLIA128-SHA256", 0xC094},
    {"PSK-CAMELLIA256-SHA384", 0xC095},
    {"PSK-NULL-SHA", 0x002C},
    {"PSK-NULL-SHA256", 0x00B0},
    {"PSK-NULL-SHA384", 0x00B1},
    {"DHE-PSK-AES128-CBC-SHA", 0x0090},
    {"DHE-PSK-AES256-CBC-SHA", 0x0091},
    {"DHE-PSK-AES128-CBC-SHA256", 0x00B2},
    {"DHE-PSK-AES256-CBC-SHA384", 0x00B3},
    {"DHE-PSK-AES128-GCM-SHA256", 0x00AA},
    {"DHE-PSK-AES256-GCM-SHA384", 0x00AB},
    {"DHE-PSK-AES128-CCM", 0xC0A6},
    {"DHE-PSK-AES256-CCM", 0xC0A7},
    {"DHE-PSK-AES128-CCM8", 0xC0AA},
    {"DHE-PSK-AES256-CCM8", 0xC0AB},
    {"DHE-PSK-CAMELLIA128-SHA256", 0xC096},
    {"DHE-PSK-CAMELLIA256-SHA384", 0xC097},
    {"DHE-PSK-NULL-SHA", 0x002D},
    {"DHE-PSK-NULL-SHA256", 0x00B4},
    {"DHE-PSK-NULL-SHA384", 0x00B5},
    {"ECDHE-PSK-AES128-CBC-SHA", 0xC035},
    {"ECDHE-PSK-AES256-CBC-SHA", 0xC036},
    {"ECDHE-PSK-AES128-CBC-SHA256", 0xC037},
    {"ECDHE-PSK-AES256-CBC-SHA384", 0xC038},
    {"ECDHE-PSK-CAMELLIA128-SHA256", 0xC09A},
    {"ECDHE-PSK-CAMELLIA256-SHA384", 0xC09B},
    {"ECDHE-PSK-NULL-SHA", 0xC039},
    {"ECDHE-PSK-NULL-SHA256", 0xC03A},
    {"ECDHE-PSK-NULL-SHA384", 0xC03B},
    {"RSA-PSK-AES128-CBC-SHA", 0x0094},
    {"RSA-PSK-AES256-CBC-SHA", 0x0095},
    {"RSA-PSK-AES128-GCM-SHA256", 0x00AC},
    {"RSA-PSK-AES256-GCM-SHA384", 0x00AD},
    {"RSA-PSK-AES128-CBC-SHA256", 0x00B6},
    {"RSA-PSK-AES256-CBC-SHA384", 0x00B7},
    {"RSA-PSK-CAMELLIA128-SHA256", 0xC098},
    {"RSA-PSK-CAMELLIA256-SHA384", 0xC099},
    {"RSA-PSK-NULL-SHA", 0x002E},
    {"RSA-PSK-NULL-SHA256", 0x00B8},
    {"RSA-PSK-NULL-SHA384", 0x00B9},
    {"TLS_AES_128_GCM_SHA256", 0x1301},
    {"TLS_AES_256_GCM_SHA384", 0x1302},
};
static_assert(sizeof(kCipherNames) / sizeof(kCipherNames[0]) == 119);

// Name -> id map of 97 buckets; the bucket of a name hashes every
// (length / 10 + 1)-th character.
class CipherNameMap {
  public:
    CipherNameMap() {
        for (const CipherName& c : kCipherNames)
            Insert(c.name, c.id);
    }
    std::uint16_t Find(const char* name, std::size_t length) const noexcept {
        for (const Node* n = buckets_[Bucket(name, length)]; n != nullptr; n = n->next)
            if (std::strlen(n->name) == length && std::memcmp(n->name, name, length) == 0)
                return n->id;
        return 0;
    }

  private:
    struct Node {
        Node* next;
        const char* name;
        std::uint16_t id;
    };
    static constexpr std::uint32_t kBuckets = 97;

    static std::uint32_t Bucket(const char* name, std::size_t length) noexcept {
        std::uint32_t h = 0x811C9DC5u;
        const std::size_t step = length / 10 + 1;
        for (std::size_t i = 0; i < length; i += step)
            h = (h * 16777619u) ^
                static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(name[i])));
        return h % kBuckets;
    }
    void Insert(const char* name, std::uint16_t id) noexcept {
        const std::size_t length = std::strlen(name);
        Node*& head = buckets_[Bucket(name, length)];
        for (Node* n = head; n != nullptr; n = n->next)
            if (std::strcmp(n->name, name) == 0) {
                n->id = id;
                return;
            }
        Node* node = &nodes_[used_++];
        *node = Node{head, name, id};
        head = node;
    }

    Node* buckets_[kBuckets] = {};
    Node nodes_[sizeof(kCipherNames) / sizeof(kCipherNames[0])] = {};
    std::size_t used_ = 0;
};

const CipherNameMap& CipherMap() {
    static const CipherNameMap map;
    return map;
}

}  // namespace

CTlsConfig::CTlsConfig() : version("tlsv1.2") {}
CTlsConfig::~CTlsConfig() = default;

std::uint16_t CTlsConfig::CipherId(const char* name) noexcept {
    return name != nullptr ? CipherMap().Find(name, std::strlen(name)) : 0;
}

std::int32_t CTlsConfig::SetCiphers(const char* text) {
    if (text == nullptr)
        return 0;
    try {
        ciphers_ = text;
        parsed_.clear();
    } catch (const std::bad_alloc&) {
        return MqttResult::kOutOfMemory;
    }
    parsedValid_ = false;
    const std::vector<int>* list = nullptr;
    CipherList(&list);
    return 0;
}

std::int32_t CTlsConfig::CipherList(const std::vector<int>** out) {
    if (ciphers_.empty()) {
        *out = nullptr;
        return 1;
    }
    if (!parsedValid_) {
        parsed_.clear();
        std::size_t at = 0;
        while (at <= ciphers_.size()) {
            std::size_t end = ciphers_.find(':', at);
            if (end == std::string::npos)
                end = ciphers_.size();
            const std::uint16_t id = CipherMap().Find(ciphers_.data() + at, end - at);
            if (id != 0 && mbedtls_ssl_ciphersuite_from_id(id) != nullptr)
                parsed_.push_back(id);
            at = end + 1;
        }
        parseResult_ = parsed_.empty() ? MqttResult::kNotFound : 0;
        parsed_.push_back(0);
        parsedValid_ = true;
    }
    *out = &parsed_;
    return parseResult_;
}

// --- CTlsInit -----------------------------------------------------------------------------

CTlsInit::CTlsInit() = default;
CTlsInit::~CTlsInit() = default;

CTlsInit& CTlsInit::Instance() {
    static CTlsInit instance;
    return instance;
}

std::int32_t CTlsInit::Acquire() {
    std::lock_guard<std::mutex> lock(lock_);
    if (count_ > 0) {
        ++count_;
        return 0;
    }
#if defined(MBEDTLS_PSA_CRYPTO_C)
    if (psa_crypto_init() != PSA_SUCCESS)
        return MqttResult::kFail;
#endif
    count_ = 1;
    return 0;
}

void CTlsInit::Release() {
    std::lock_guard<std::mutex> lock(lock_);
    if (count_ <= 0)
        return;
    if (--count_ == 0) {
#if defined(MBEDTLS_PSA_CRYPTO_C)
        mbedtls_psa_crypto_free();
#endif
    }
}

std::int32_t CTlsInit::UseCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return count_;
}

}  // namespace QvIot
