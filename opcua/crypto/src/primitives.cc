// Random, digests, HMAC, P_SHA, AES-CBC and the symmetric policy wrappers.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto_internal.h"
#include "opcua/base/uastring.h"

namespace UaCrypto {

using namespace UaCryptoInternal;

// A null or empty string becomes a default view, so the signed length is cast to size_t only when
// it is positive. The view borrows the string's memory, so the string must outlive it.
ByteView view(const UaByteString& bytes) {
  if (bytes.isNull() || bytes.length() <= 0) return {};
  return ByteView(bytes.data(), static_cast<std::size_t>(bytes.length()));
}

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is about to
// die. The size stays as it was, so a caller that wants no zeros left in the vector also clears
// it, as pHash does.
void cleanse(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Only the contents are compared in constant time; a length mismatch returns at once, so lengths
// must not be secret. Two empty views count as equal, which callers have to rule out where an
// empty value must not pass.
bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

OpcUa_StatusCode randomBytes(std::size_t length, Bytes& out) {
  out.assign(length, 0);
  if (length == 0) return OpcUa_Good;
  if (length > INT_MAX) return OpcUa_BadInvalidArgument;
  if (RAND_bytes(out.data(), static_cast<int>(length)) != 1) {
    // Drops the zero fill, so a failed generator never leaves zeros that look like random bytes.
    out.clear();
    return OpcUa_BadInternalError;
  }
  return OpcUa_Good;
}

// The policy row sets the length, for example 16 bytes for Basic128Rsa15 and 32 for Basic256. The
// None row has 0, which yields an empty nonce and Good.
OpcUa_StatusCode createNonce(const SecurityPolicy& policy, Bytes& out) { return randomBytes(policy.nonceLength, out); }

OpcUa_StatusCode hash(Digest digest, ByteView data, Bytes& out) {
  const EVP_MD* md = mdOf(digest);
  if (!md) return OpcUa_BadInvalidArgument;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), buf, &len, md, nullptr) != 1) return OpcUa_BadInternalError;
  out.assign(buf, buf + len);
  return OpcUa_Good;
}

OpcUa_StatusCode hmac(Digest digest, ByteView key, ByteView data, Bytes& out) {
  const EVP_MD* md = mdOf(digest);
  if (!md) return OpcUa_BadInvalidArgument;
  if (key.size() > INT_MAX) return OpcUa_BadInvalidArgument;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty view may hold a null pointer, and OpenSSL's HMAC init functions take a null key to
  // mean the previous one. A valid address with length 0 states an empty key plainly.
  static const unsigned char kEmpty = 0;
  if (!HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(), buf, &len))
    return OpcUa_BadInternalError;
  // The result goes through buf first, so out may be the very vector that data views. pHash relies
  // on this when it passes a as both input and output.
  out.assign(buf, buf + len);
  OPENSSL_cleanse(buf, sizeof(buf));
  return OpcUa_Good;
}

// Chains A(i) = HMAC(secret, A(i-1)) and appends HMAC(secret, A(i) + seed) until length bytes
// exist. With SHA-256, 80 bytes take three rounds giving 32, 32 and 16 bytes. out is cleared
// before the inputs are read, so neither secret nor seed may view it.
OpcUa_StatusCode pHash(Digest digest, ByteView secret, ByteView seed, std::size_t length, Bytes& out) {
  out.clear();
  if (!mdOf(digest)) return OpcUa_BadInvalidArgument;
  if (length > 64u * 1024) return OpcUa_BadInvalidArgument;
  Bytes a(seed.begin(), seed.end());  // A(0)
  Bytes block;
  Bytes input;
  out.reserve(length);
  OpcUa_StatusCode status = OpcUa_Good;
  while (out.size() < length) {
    status = hmac(digest, secret, view(a), a);  // A(i)
    if (OpcUa_IsBad(status)) break;
    input.assign(a.begin(), a.end());
    input.insert(input.end(), seed.begin(), seed.end());
    status = hmac(digest, secret, view(input), block);
    if (OpcUa_IsBad(status)) break;
    // The last block is cut to what is still needed; the rest of it is discarded.
    std::size_t take = std::min(block.size(), length - out.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  cleanse(a);
  cleanse(block);
  cleanse(input);
  // A failed round must not leave partial key material behind. The wipe comes before clear()
  // because cleanse covers only size() bytes.
  if (OpcUa_IsBad(status)) {
    cleanse(out);
    out.clear();
  }
  return status;
}

namespace {

// Serves both directions. Padding is switched off, so data must already be whole 16-byte blocks
// and the output has the same length; empty data gives empty output.
OpcUa_StatusCode aesCbc(bool encrypt, ByteView key, ByteView iv, ByteView data, Bytes& out) {
  const EVP_CIPHER* cipher = nullptr;
  if (key.size() == 16)
    cipher = EVP_aes_128_cbc();
  else if (key.size() == 32)
    cipher = EVP_aes_256_cbc();
  else
    return OpcUa_BadInvalidArgument;
  if (iv.size() != 16 || data.size() % 16 != 0 || data.size() > INT_MAX - 16) return OpcUa_BadInvalidArgument;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return OpcUa_BadOutOfMemory;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return OpcUa_BadInternalError;
  // EVP may need room for one block beyond the input, hence the 16 spare bytes; the resize below
  // trims them.
  Bytes result(data.size() + 16);
  int len1 = 0;
  int len2 = 0;
  if (EVP_CipherUpdate(ctx.get(), result.data(), &len1, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), result.data() + len1, &len2) != 1) {
    cleanse(result);
    return OpcUa_BadInternalError;
  }
  result.resize(static_cast<std::size_t>(len1 + len2));
  // out changes only on success. After the swap, result holds what out contained before, and the
  // cleanse wipes that.
  out.swap(result);
  cleanse(result);
  return OpcUa_Good;
}

}  // namespace

OpcUa_StatusCode aesCbcEncrypt(ByteView key, ByteView iv, ByteView data, Bytes& out) {
  return aesCbc(true, key, iv, data, out);
}

OpcUa_StatusCode aesCbcDecrypt(ByteView key, ByteView iv, ByteView data, Bytes& out) {
  return aesCbc(false, key, iv, data, out);
}

DerivedKeys::~DerivedKeys() {
  cleanse(signingKey);
  cleanse(encryptingKey);
  cleanse(initializationVector);
}

// Cuts one pHash output into signing key, encrypting key and initialization vector, in that order;
// both peers must cut alike or their keys differ. For Basic256Sha256 these are bytes 0-31, 32-63
// and 64-79. derivedKeyLength() must cover the sum of the three, since the iterators are not
// checked. If pHash fails, out is left untouched.
OpcUa_StatusCode deriveKeys(const SecurityPolicy& policy, ByteView secret, ByteView seed, DerivedKeys& out) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  Bytes material;
  OpcUa_StatusCode status = pHash(policy.keyDerivation, secret, seed, policy.derivedKeyLength(), material);
  if (OpcUa_IsBad(status)) return status;
  auto at = material.begin();
  out.signingKey.assign(at, at + policy.signatureKeyLength);
  at += policy.signatureKeyLength;
  out.encryptingKey.assign(at, at + policy.encryptionKeyLength);
  at += policy.encryptionKeyLength;
  out.initializationVector.assign(at, at + policy.encryptionBlockSize);
  cleanse(material);
  return OpcUa_Good;
}

namespace {

// None maps to Digest::None, for which mdOf gives null, so hmac refuses it with
// BadInvalidArgument.
Digest hmacDigest(const SecurityPolicy& policy) {
  switch (policy.symmetricSignature) {
    case SymmetricSignature::HmacSha1: return Digest::Sha1;
    case SymmetricSignature::HmacSha256: return Digest::Sha256;
    case SymmetricSignature::None: break;
  }
  return Digest::None;
}

// aesCbc picks the cipher from the key length alone. Without this check a 16-byte key under
// Basic256 would run as AES-128 instead of being refused.
bool keyFitsEncryption(const SecurityPolicy& policy, ByteView key) {
  return policy.symmetricEncryption != SymmetricEncryption::None && key.size() == policy.encryptionKeyLength;
}

}  // namespace

OpcUa_StatusCode symmetricSign(const SecurityPolicy& policy, ByteView key, ByteView data, Bytes& signature) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  if (key.size() != policy.signatureKeyLength) return OpcUa_BadInvalidArgument;
  return hmac(hmacDigest(policy), key, data, signature);
}

// Recomputes the signature and compares. Policy and key-length errors come back unchanged, so
// BadSecurityChecksFailed here means that the signature, or its length, did not match.
OpcUa_StatusCode symmetricVerify(const SecurityPolicy& policy, ByteView key, ByteView data, ByteView signature) {
  Bytes expected;
  OpcUa_StatusCode status = symmetricSign(policy, key, data, expected);
  if (OpcUa_IsBad(status)) return status;
  bool same = constantTimeEquals(view(expected), signature);
  cleanse(expected);
  return same ? OpcUa_Good : OpcUa_BadSecurityChecksFailed;
}

OpcUa_StatusCode symmetricEncrypt(const SecurityPolicy& policy, ByteView key, ByteView iv, ByteView data, Bytes& out) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  if (!keyFitsEncryption(policy, key)) return OpcUa_BadInvalidArgument;
  return aesCbcEncrypt(key, iv, data, out);
}

OpcUa_StatusCode symmetricDecrypt(const SecurityPolicy& policy, ByteView key, ByteView iv, ByteView data, Bytes& out) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  if (!keyFitsEncryption(policy, key)) return OpcUa_BadInvalidArgument;
  return aesCbcDecrypt(key, iv, data, out);
}

}  // namespace UaCrypto

namespace UaCryptoInternal {

// The returned objects are static in OpenSSL and must not be freed. Null stands for no digest, and
// hash, hmac and pHash test for it.
const EVP_MD* mdOf(UaCrypto::Digest digest) {
  switch (digest) {
    case UaCrypto::Digest::Sha1: return EVP_sha1();
    case UaCrypto::Digest::Sha256: return EVP_sha256();
    case UaCrypto::Digest::None: break;
  }
  return nullptr;
}

// The string takes an int length, so a view above INT32_MAX yields a default-constructed string
// instead of a truncated one.
UaByteString toByteString(UaCrypto::ByteView bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return UaByteString();
  return UaByteString(static_cast<int>(bytes.size()), bytes.data());
}

}  // namespace UaCryptoInternal
