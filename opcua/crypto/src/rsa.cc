// RSA signatures and block-wise RSA encryption, and the asymmetric policy
// wrappers.
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <climits>

#include "crypto_internal.h"

namespace UaCrypto {

using namespace UaCryptoInternal;

namespace {

struct SignatureScheme {
  const EVP_MD* md;
  bool pss;
};

// Returns false for None and leaves out unset, so callers must not read it unless the result is
// true.
bool schemeOf(AsymmetricSignature scheme, SignatureScheme& out) {
  switch (scheme) {
    case AsymmetricSignature::RsaPkcs15Sha1: out = {EVP_sha1(), false}; return true;
    case AsymmetricSignature::RsaPkcs15Sha256: out = {EVP_sha256(), false}; return true;
    case AsymmetricSignature::RsaPssSha256: out = {EVP_sha256(), true}; return true;
    case AsymmetricSignature::None: break;
  }
  return false;
}

// PSS with MGF1 over the same hash; the signer uses a salt as long as the hash.
bool setPss(EVP_PKEY_CTX* pctx, const EVP_MD* md, bool signing) {
  // When verifying, RSA_PSS_SALTLEN_AUTO recovers the salt length from the signature itself, so a
  // peer's salt need not be as long as the hash.
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, signing ? RSA_PSS_SALTLEN_DIGEST : RSA_PSS_SALTLEN_AUTO) == 1;
}

// Must run after the encrypt or decrypt init, which resets the context's settings. OAEP names its
// hash and its MGF1 hash separately; both are set to the same digest here, and the two peers must
// agree on both or decryption fails.
bool setEncryptionPadding(EVP_PKEY_CTX* pctx, AsymmetricEncryption scheme) {
  switch (scheme) {
    case AsymmetricEncryption::RsaPkcs15: return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
    case AsymmetricEncryption::RsaOaepSha1:
      return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha1()) == 1;
    case AsymmetricEncryption::RsaOaepSha256:
      return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256()) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1;
    case AsymmetricEncryption::None: break;
  }
  return false;
}

// Empties this thread's OpenSSL error queue, so that a later call on the thread does not pick up a
// stale error. It hands the code back so that it fits in a return statement.
OpcUa_StatusCode failed(OpcUa_StatusCode code) {
  ERR_clear_error();
  return code;
}

}  // namespace

OpcUa_StatusCode rsaSign(AsymmetricSignature scheme, const UaPkiPrivateKey& key, ByteView data, Bytes& signature) {
  SignatureScheme s;
  if (!schemeOf(scheme, s)) return OpcUa_BadInvalidArgument;
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  if (!pkey || !key.isRsa()) return OpcUa_BadInvalidArgument;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return OpcUa_BadOutOfMemory;
  // pctx is set by the init call and belongs to ctx, so it is not freed here. Padding can be set
  // only between that init and the signing.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, s.md, nullptr, pkey) != 1) return failed(OpcUa_BadInternalError);
  if (s.pss && !setPss(pctx, s.md, true)) return failed(OpcUa_BadInternalError);
  std::size_t len = 0;
  // With a null buffer the call only reports the largest signature size. The second call signs and
  // sets len to the real length, to which the vector is then cut.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) return failed(OpcUa_BadInternalError);
  signature.assign(len, 0);
  if (EVP_DigestSign(ctx.get(), signature.data(), &len, data.data(), data.size()) != 1) {
    signature.clear();
    return failed(OpcUa_BadInternalError);
  }
  signature.resize(len);
  return OpcUa_Good;
}

OpcUa_StatusCode rsaVerify(AsymmetricSignature scheme, const UaPkiPublicKey& key, ByteView data, ByteView signature) {
  SignatureScheme s;
  if (!schemeOf(scheme, s)) return OpcUa_BadInvalidArgument;
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  if (!pkey || !key.isRsa()) return OpcUa_BadInvalidArgument;
  // A signature is exactly as long as the modulus.
  if (signature.size() != static_cast<std::size_t>(key.keyBytes())) return OpcUa_BadSecurityChecksFailed;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return OpcUa_BadOutOfMemory;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, s.md, nullptr, pkey) != 1) return failed(OpcUa_BadInternalError);
  if (s.pss && !setPss(pctx, s.md, false)) return failed(OpcUa_BadInternalError);
  // The result is 1 for a match, 0 for a mismatch and possibly negative for other errors. Testing
  // against 1 turns all the rest into BadSecurityChecksFailed.
  int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
  if (ok != 1) return failed(OpcUa_BadSecurityChecksFailed);
  return OpcUa_Good;
}

// Splits data into blocks that leave room for the padding and turns each into keyBytes of
// ciphertext. With a 2048-bit key and RsaOaepSha1 a block holds 256 - 42 = 214 bytes, so 300 bytes
// become blocks of 214 and 86 and give 512 bytes of output.
OpcUa_StatusCode rsaEncrypt(AsymmetricEncryption scheme, const UaPkiPublicKey& key, ByteView data, Bytes& out) {
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  if (!pkey || !key.isRsa() || scheme == AsymmetricEncryption::None) return OpcUa_BadInvalidArgument;
  const std::size_t keyBytes = static_cast<std::size_t>(key.keyBytes());
  const std::size_t plainBlock = rsaPlainTextBlockSize(scheme, static_cast<OpcUa_UInt32>(keyBytes));
  // Zero means the key is too short for the padding. The test also guards the division below.
  if (plainBlock == 0) return OpcUa_BadInvalidArgument;
  // No data gives no blocks, not one padded empty block; rsaDecrypt mirrors this.
  if (data.empty()) {
    out.clear();
    return OpcUa_Good;
  }
  const std::size_t blocks = (data.size() + plainBlock - 1) / plainBlock;
  // Dividing avoids overflow in blocks * keyBytes and keeps the output length within a signed
  // 32-bit integer.
  if (blocks > static_cast<std::size_t>(INT32_MAX) / keyBytes) return OpcUa_BadInvalidArgument;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx) return OpcUa_BadOutOfMemory;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || !setEncryptionPadding(ctx.get(), scheme))
    return failed(OpcUa_BadInternalError);
  Bytes result(blocks * keyBytes);
  for (std::size_t i = 0; i < blocks; ++i) {
    std::size_t from = i * plainBlock;
    std::size_t take = std::min(plainBlock, data.size() - from);
    // len is both input and output: it passes in the room available and returns the bytes written,
    // so it is set again for each block.
    std::size_t len = keyBytes;
    if (EVP_PKEY_encrypt(ctx.get(), result.data() + i * keyBytes, &len, data.data() + from, take) != 1 ||
        len != keyBytes) {
      return failed(OpcUa_BadInternalError);
    }
  }
  out.swap(result);
  return OpcUa_Good;
}

// Decrypts one keyBytes block at a time and packs the plaintexts together. Padding makes each
// plaintext shorter than its block, so used, not from, gives the write position.
OpcUa_StatusCode rsaDecrypt(AsymmetricEncryption scheme, const UaPkiPrivateKey& key, ByteView data, Bytes& out) {
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  if (!pkey || !key.isRsa() || scheme == AsymmetricEncryption::None) return OpcUa_BadInvalidArgument;
  const std::size_t keyBytes = static_cast<std::size_t>(key.keyBytes());
  if (data.empty()) {
    out.clear();
    return OpcUa_Good;
  }
  // Ciphertext that is not a whole number of blocks cannot have come from this key, so it counts
  // as a failed security check and not as a bad argument.
  if (keyBytes == 0 || data.size() % keyBytes != 0) return OpcUa_BadSecurityChecksFailed;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx) return OpcUa_BadOutOfMemory;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || !setEncryptionPadding(ctx.get(), scheme))
    return failed(OpcUa_BadInternalError);
  // The plaintext is never longer than the ciphertext, so this size holds all blocks without
  // growing and without leaving copies of secret data in freed memory.
  Bytes result(data.size());
  Bytes block(keyBytes);
  std::size_t used = 0;
  OpcUa_StatusCode status = OpcUa_Good;
  for (std::size_t from = 0; from < data.size(); from += keyBytes) {
    std::size_t len = block.size();
    if (EVP_PKEY_decrypt(ctx.get(), block.data(), &len, data.data() + from, keyBytes) != 1 || len > keyBytes) {
      // Leaves the loop instead of returning, so that the wipes below also cover the blocks
      // already decrypted.
      status = failed(OpcUa_BadSecurityChecksFailed);
      break;
    }
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(len), result.begin() + used);
    used += len;
  }
  cleanse(block);
  if (OpcUa_IsBad(status)) {
    cleanse(result);
    return status;
  }
  result.resize(used);
  // out is replaced only when all blocks succeeded; the following cleanse wipes its former
  // contents.
  out.swap(result);
  cleanse(result);
  return OpcUa_Good;
}

// The four wrappers from here on refuse the None policy with its own status, then take the scheme
// from the policy row. Key and size checks are left to the rsa functions.
OpcUa_StatusCode asymmetricSign(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView data,
                                Bytes& signature) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  return rsaSign(policy.asymmetricSignature, key, data, signature);
}

OpcUa_StatusCode asymmetricVerify(const SecurityPolicy& policy, const UaPkiPublicKey& key, ByteView data,
                                  ByteView signature) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  return rsaVerify(policy.asymmetricSignature, key, data, signature);
}

OpcUa_StatusCode asymmetricEncrypt(const SecurityPolicy& policy, const UaPkiPublicKey& key, ByteView data, Bytes& out) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  return rsaEncrypt(policy.asymmetricEncryption, key, data, out);
}

OpcUa_StatusCode asymmetricDecrypt(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView data,
                                   Bytes& out) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  return rsaDecrypt(policy.asymmetricEncryption, key, data, out);
}

}  // namespace UaCrypto
