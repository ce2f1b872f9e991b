// User-token secrets and nonce proofs.
#include "opcua/crypto/uausertokencrypto.h"

#include "crypto_internal.h"

namespace UaCrypto {

namespace {

// Lengths above this are refused before anything is allocated for them.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// The order of the parts matters: signer and verifier both put the certificate before the nonce.
Bytes concat(ByteView a, ByteView b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

// Reverses encryptTokenSecret: the plaintext is a 4-byte little-endian length, the secret, then
// the server nonce, with the length counting secret and nonce together. Apart from the None
// policy, all failures give BadIdentityTokenInvalid, so the caller cannot tell which check refused
// the token.
OpcUa_StatusCode decryptTokenSecret(const SecurityPolicy& policy, const UaString& encryptionAlgorithm,
                                    const UaPkiPrivateKey& serverKey, ByteView encrypted, ByteView serverNonce,
                                    Bytes& secret) {
  // Cleared first, so that a failed call leaves no earlier secret in place.
  secret.clear();
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  // The URI must be exactly the one in the policy row. An empty nonce is refused because
  // constantTimeEquals accepts two empty views, which would make the nonce check pass for any
  // token.
  if (encryptionAlgorithm.toStdString() != policy.asymmetricEncryptionUri || serverNonce.empty() || encrypted.empty() ||
      encrypted.size() > kMaxSecretBytes * 4)
    return OpcUa_BadIdentityTokenInvalid;

  Bytes plain;
  if (OpcUa_IsBad(rsaDecrypt(policy.asymmetricEncryption, serverKey, encrypted, plain)))
    return OpcUa_BadIdentityTokenInvalid;

  // Length, secret, nonce; any bytes after them must be zeros.
  OpcUa_StatusCode status = OpcUa_BadIdentityTokenInvalid;
  if (plain.size() >= 4) {
    // Least significant byte first: 2A 00 00 00 gives 42. With a 32-byte nonce the secret is then
    // 10 bytes long, at offsets 4 to 13, and the nonce starts at offset 14.
    const std::size_t length = static_cast<std::size_t>(plain[0]) | static_cast<std::size_t>(plain[1]) << 8 |
                               static_cast<std::size_t>(plain[2]) << 16 | static_cast<std::size_t>(plain[3]) << 24;
    // The first bound keeps the subtraction below from wrapping; the second keeps secret and nonce
    // inside plain. plain.size() - 4 cannot wrap because of the size test above.
    if (length >= serverNonce.size() && length <= plain.size() - 4) {
      const std::size_t secretLength = length - serverNonce.size();
      ByteView nonce(plain.data() + 4 + secretLength, serverNonce.size());
      OpcUa_Byte padding = 0;
      // OR-ing all trailing bytes together visits each of them, with no early exit at the first
      // nonzero one.
      for (std::size_t i = 4 + length; i < plain.size(); ++i) padding |= plain[i];
      // Evaluate both checks before deciding, so timing tells nothing apart.
      const bool nonceOk = constantTimeEquals(nonce, serverNonce);
      if (nonceOk && padding == 0) {
        secret.assign(plain.begin() + 4, plain.begin() + 4 + static_cast<std::ptrdiff_t>(secretLength));
        status = OpcUa_Good;
      }
    }
  }
  cleanse(plain);
  return status;
}

// A null byte string becomes an empty view and is refused by decryptTokenSecret. password is
// assigned only on success and otherwise keeps its old value; the bytes are passed on without a
// check of their encoding.
OpcUa_StatusCode decryptUserPassword(const SecurityPolicy& policy, const UaString& encryptionAlgorithm,
                                     const UaPkiPrivateKey& serverKey, const UaByteString& encrypted,
                                     const UaByteString& serverNonce, UaString& password) {
  Bytes secret;
  OpcUa_StatusCode status =
      decryptTokenSecret(policy, encryptionAlgorithm, serverKey, view(encrypted), view(serverNonce), secret);
  if (OpcUa_IsGood(status)) password = UaString(std::string(secret.begin(), secret.end()));
  cleanse(secret);
  return status;
}

OpcUa_StatusCode encryptTokenSecret(const SecurityPolicy& policy, const UaPkiPublicKey& serverKey, ByteView secret,
                                    ByteView serverNonce, Bytes& encrypted) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  // With both parts capped at 64 KiB, length is at most 128 KiB and fits the four-byte field.
  if (secret.size() > kMaxSecretBytes || serverNonce.size() > kMaxSecretBytes) return OpcUa_BadInvalidArgument;
  const std::size_t length = secret.size() + serverNonce.size();
  Bytes plain;
  // Reserving the full size keeps the vector from reallocating, which would leave a copy of the
  // secret in freed memory that the cleanse below cannot reach.
  plain.reserve(4 + length);
  // Writes the length with the lowest byte first, as decryptTokenSecret reads it: 42 becomes 2A 00
  // 00 00.
  for (int shift = 0; shift < 32; shift += 8) plain.push_back(static_cast<OpcUa_Byte>(length >> shift));
  plain.insert(plain.end(), secret.begin(), secret.end());
  plain.insert(plain.end(), serverNonce.begin(), serverNonce.end());
  OpcUa_StatusCode status = rsaEncrypt(policy.asymmetricEncryption, serverKey, view(plain), encrypted);
  cleanse(plain);
  return status;
}

// Signs the certificate bytes followed by the nonce, the same data that verifyNonceSignature
// rebuilds. asymmetricSign refuses the None policy.
OpcUa_StatusCode createNonceSignature(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView certificate,
                                      ByteView nonce, Bytes& signature) {
  Bytes data = concat(certificate, nonce);
  return asymmetricSign(policy, key, view(data), signature);
}

// The algorithm named by the peer must equal the policy's URI; it is never used to choose the
// scheme. Except for the None policy, all failures are reported as BadSecurityChecksFailed.
OpcUa_StatusCode verifyNonceSignature(const SecurityPolicy& policy, const UaString& algorithm,
                                      const UaPkiPublicKey& signer, ByteView certificate, ByteView nonce,
                                      ByteView signature) {
  if (policy.isNone()) return OpcUa_BadSecurityPolicyRejected;
  if (algorithm.toStdString() != policy.asymmetricSignatureUri || signer.isNull()) return OpcUa_BadSecurityChecksFailed;
  Bytes data = concat(certificate, nonce);
  OpcUa_StatusCode status = asymmetricVerify(policy, signer, view(data), signature);
  return OpcUa_IsGood(status) ? OpcUa_Good : OpcUa_BadSecurityChecksFailed;
}

// An empty nonce is refused up front, since the signature would then cover only the certificate
// and could be replayed. All failures, the None policy included, become BadUserSignatureInvalid.
OpcUa_StatusCode verifyUserTokenSignature(const SecurityPolicy& policy, const UaString& algorithm,
                                          const UaPkiCertificate& userCertificate, ByteView serverCertificate,
                                          ByteView serverNonce, ByteView signature) {
  if (userCertificate.isNull() || serverNonce.empty()) return OpcUa_BadUserSignatureInvalid;
  OpcUa_StatusCode status =
      verifyNonceSignature(policy, algorithm, userCertificate.publicKey(), serverCertificate, serverNonce, signature);
  return OpcUa_IsGood(status) ? OpcUa_Good : OpcUa_BadUserSignatureInvalid;
}

}  // namespace UaCrypto
