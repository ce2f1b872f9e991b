/*
 * Holds the fixed table of security policies and answers lookups by id or by URI, along with the
 * RSA block sizes that follow from a padding scheme. Lookup by id indexes the table directly, so
 * the rows must stay in enumerator order, which is checked at compile time. Lookup by URI scans
 * the rows. Both hand out constant entries of the same static table, so results stay valid for the
 * whole run and nothing needs locking or freeing. The size functions feed the block-wise RSA
 * encryption.
 */
#include "opcua/crypto/uasecuritypolicy.h"

#include <array>

namespace UaCrypto {

namespace {

using AE = AsymmetricEncryption;
using AS = AsymmetricSignature;
using SE = SymmetricEncryption;
using SS = SymmetricSignature;

// One row per policy, in PolicyId order. Columns: id, URI, name, deprecated;
// symmetric signature, signature key and signature length, symmetric
// encryption, key length, block size; asymmetric signature and its URI,
// asymmetric encryption and its URI; key derivation, RSA key bits min/max,
// nonce length, SHA-1 certificates allowed.
// clang-format off
constexpr std::array<SecurityPolicy, 6> kPolicies = {{
    {PolicyId::None, "http://opcfoundation.org/UA/SecurityPolicy#None", "None", false,
     SS::None,       0,  0,  SE::None,      0,  0,
     AS::None,            "",               AE::None,          "",
     Digest::None,   0,    0,    0,  true},
    {PolicyId::Basic128Rsa15, "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", "Basic128Rsa15", true,
     SS::HmacSha1,   16, 20, SE::Aes128Cbc, 16, 16,
     AS::RsaPkcs15Sha1,   kUriRsaSha1,      AE::RsaPkcs15,     kUriRsa15,
     Digest::Sha1,   1024, 2048, 16, true},
    {PolicyId::Basic256, "http://opcfoundation.org/UA/SecurityPolicy#Basic256", "Basic256", true,
     SS::HmacSha1,   24, 20, SE::Aes256Cbc, 32, 16,
     AS::RsaPkcs15Sha1,   kUriRsaSha1,      AE::RsaOaepSha1,   kUriRsaOaep,
     Digest::Sha1,   1024, 2048, 32, true},
    {PolicyId::Basic256Sha256, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", "Basic256Sha256", false,
     SS::HmacSha256, 32, 32, SE::Aes256Cbc, 32, 16,
     AS::RsaPkcs15Sha256, kUriRsaSha256,    AE::RsaOaepSha1,   kUriRsaOaep,
     Digest::Sha256, 2048, 4096, 32, false},
    {PolicyId::Aes128Sha256RsaOaep, "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
     "Aes128_Sha256_RsaOaep", false,
     SS::HmacSha256, 32, 32, SE::Aes128Cbc, 16, 16,
     AS::RsaPkcs15Sha256, kUriRsaSha256,    AE::RsaOaepSha1,   kUriRsaOaep,
     Digest::Sha256, 2048, 4096, 32, false},
    {PolicyId::Aes256Sha256RsaPss, "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
     "Aes256_Sha256_RsaPss", false,
     SS::HmacSha256, 32, 32, SE::Aes256Cbc, 32, 16,
     AS::RsaPssSha256,    kUriRsaPssSha256, AE::RsaOaepSha256, kUriRsaOaepSha256,
     Digest::Sha256, 2048, 4096, 32, false},
}};
// clang-format on

constexpr bool rowsInIdOrder() {
  // Compares each row's id with its index; evaluated at compile time by the assertion below.
  for (std::size_t i = 0; i < kPolicies.size(); ++i)
    if (static_cast<std::size_t>(kPolicies[i].id) != i) return false;
  return true;
}
// Without this, two swapped rows would make securityPolicy return the wrong algorithms without any
// error.
static_assert(rowsInIdOrder(), "policy rows must follow PolicyId order");
// The last id is 5 and there are six rows, so the named ids all index inside the table.
static_assert(static_cast<std::size_t>(PolicyId::Aes256Sha256RsaPss) + 1 == kPolicies.size());

}  // namespace

std::span<const SecurityPolicy> securityPolicies() { return kPolicies; }

// No range check is made: id must be a real enumerator, so a number from outside has to be
// validated before it is cast to PolicyId.
const SecurityPolicy& securityPolicy(PolicyId id) { return kPolicies[static_cast<std::size_t>(id)]; }

// The match is exact, including case. An unknown URI gives null, which callers must test for.
const SecurityPolicy* findSecurityPolicy(std::string_view uri) {
  for (const SecurityPolicy& p : kPolicies)
    if (uri == p.uri) return &p;
  return nullptr;
}

// PKCS #1 v1.5 needs at least 11 bytes. OAEP needs two bytes plus two hash lengths, so 42 with
// SHA-1 and 66 with SHA-256.
OpcUa_UInt32 rsaPaddingOverhead(AsymmetricEncryption scheme) {
  switch (scheme) {
    case AE::RsaPkcs15: return 11;
    case AE::RsaOaepSha1: return 2 + 2 * 20;
    case AE::RsaOaepSha256: return 2 + 2 * 32;
    case AE::None: break;
  }
  return 0;
}

// A 256-byte key leaves 245 bytes for RsaPkcs15, 214 for RsaOaepSha1 and 190 for RsaOaepSha256.
// None is handled first, as its overhead of 0 would otherwise look like a full block.
OpcUa_UInt32 rsaPlainTextBlockSize(AsymmetricEncryption scheme, OpcUa_UInt32 keyBytes) {
  if (scheme == AE::None) return 0;
  OpcUa_UInt32 overhead = rsaPaddingOverhead(scheme);
  // A key no longer than the overhead gives 0; the plain unsigned subtraction would wrap to a huge
  // size.
  return keyBytes > overhead ? keyBytes - overhead : 0;
}

OpcUa_UInt32 SecurityPolicy::plainTextBlockSize(OpcUa_UInt32 keyBytes) const {
  return rsaPlainTextBlockSize(asymmetricEncryption, keyBytes);
}

}  // namespace UaCrypto
