// The security policies the platform speaks, as one table: URI, algorithms,
// key and nonce lengths. Channel, session and user-token code take every
// algorithm choice and length from a policy row, never from a policy name.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "opcua/stack/opcua_platformdefs.h"

namespace UaCrypto {

enum class PolicyId { None, Basic128Rsa15, Basic256, Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss };

enum class Digest { None, Sha1, Sha256 };

enum class SymmetricSignature { None, HmacSha1, HmacSha256 };

enum class SymmetricEncryption { None, Aes128Cbc, Aes256Cbc };

enum class AsymmetricSignature { None, RsaPkcs15Sha1, RsaPkcs15Sha256, RsaPssSha256 };

enum class AsymmetricEncryption { None, RsaPkcs15, RsaOaepSha1, RsaOaepSha256 };

// Algorithm URIs carried in SignatureData.algorithm and
// UserNameIdentityToken.encryptionAlgorithm.
inline constexpr const char* kUriRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* kUriRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kUriRsaPssSha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
inline constexpr const char* kUriRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
inline constexpr const char* kUriRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
inline constexpr const char* kUriRsaOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

struct SecurityPolicy {
  PolicyId id;
  const char* uri;
  const char* name;  // the URI's fragment, e.g. "Basic256Sha256"
  // Deprecated policies are offered only when the configuration names them.
  bool deprecated;

  SymmetricSignature symmetricSignature;
  OpcUa_UInt32 signatureKeyLength;  // DerivedSignatureKeyLength, bytes
  OpcUa_UInt32 signatureLength;     // bytes of one symmetric signature
  SymmetricEncryption symmetricEncryption;
  OpcUa_UInt32 encryptionKeyLength;  // bytes
  OpcUa_UInt32 encryptionBlockSize;  // bytes; also the initialisation vector length

  AsymmetricSignature asymmetricSignature;
  const char* asymmetricSignatureUri;
  AsymmetricEncryption asymmetricEncryption;
  const char* asymmetricEncryptionUri;

  Digest keyDerivation;  // P_SHA1 or P_SHA256
  OpcUa_UInt32 minAsymmetricKeyBits;
  OpcUa_UInt32 maxAsymmetricKeyBits;
  OpcUa_UInt32 nonceLength;  // SecureChannelNonceLength, bytes
  // Application certificates signed with SHA-1 are acceptable.
  bool sha1CertificatesAllowed;

  bool isNone() const { return id == PolicyId::None; }
  // Bytes of key material P_SHA has to produce for one side of a channel.
  OpcUa_UInt32 derivedKeyLength() const { return signatureKeyLength + encryptionKeyLength + encryptionBlockSize; }
  // RSA block sizes for a key of keyBytes bytes (the modulus length): each
  // plain-text block of at most this size encrypts into one block of
  // keyBytes. 0 for the None policy or a key too small for the padding.
  OpcUa_UInt32 plainTextBlockSize(OpcUa_UInt32 keyBytes) const;
  OpcUa_UInt32 cipherTextBlockSize(OpcUa_UInt32 keyBytes) const { return isNone() ? 0 : keyBytes; }
};

// All policies, None first.
std::span<const SecurityPolicy> securityPolicies();
const SecurityPolicy& securityPolicy(PolicyId id);
// Null for a URI no row carries.
const SecurityPolicy* findSecurityPolicy(std::string_view uri);

// Bytes of RSA padding overhead of an encryption scheme (11 for PKCS#1 v1.5,
// 2 + 2 * hash length for OAEP).
OpcUa_UInt32 rsaPaddingOverhead(AsymmetricEncryption scheme);
// Plain-text block size of a scheme for a key of keyBytes; 0 when too small.
OpcUa_UInt32 rsaPlainTextBlockSize(AsymmetricEncryption scheme, OpcUa_UInt32 keyBytes);

}  // namespace UaCrypto
