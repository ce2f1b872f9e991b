// Cryptographic primitives in the forms OPC UA uses them: secure random,
// SHA-1/SHA-256, HMAC, P_SHA key derivation, AES-CBC without padding (the
// message layer pads), RSA signatures and multi-block RSA encryption, and the
// policy-driven wrappers the secure channel and sessions call.
//
// Every function returns Good or a Bad status; outputs are only valid on Good.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "opcua/crypto/uapkikey.h"
#include "opcua/crypto/uasecuritypolicy.h"
#include "opcua/stack/opcua_statuscodes.h"

class UaByteString;

namespace UaCrypto {

using Bytes = std::vector<OpcUa_Byte>;
using ByteView = std::span<const OpcUa_Byte>;

// A view of a byte string (empty for the null string).
ByteView view(const UaByteString& bytes);
ByteView view(const Bytes& bytes);

// Overwrites the bytes with zeros in a way the compiler keeps; for secrets.
void cleanse(Bytes& bytes);
// Compares in time independent of the content; false for different lengths.
bool constantTimeEquals(ByteView a, ByteView b);

// Random bytes from the system's cryptographic generator.
OpcUa_StatusCode randomBytes(std::size_t length, Bytes& out);
// A nonce of the policy's SecureChannelNonceLength (empty for None).
OpcUa_StatusCode createNonce(const SecurityPolicy& policy, Bytes& out);

// Message digest; BadInvalidArgument for Digest::None.
OpcUa_StatusCode hash(Digest digest, ByteView data, Bytes& out);
OpcUa_StatusCode hmac(Digest digest, ByteView key, ByteView data, Bytes& out);
// P_hash of RFC 5246, 5: length bytes of
//   HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + ...
// with A(0) = seed, A(i) = HMAC(secret, A(i-1)).
OpcUa_StatusCode pHash(Digest digest, ByteView secret, ByteView seed, std::size_t length, Bytes& out);

// AES in CBC mode without padding: the key is 16 or 32 bytes, the vector 16,
// the data a multiple of 16 bytes.
OpcUa_StatusCode aesCbcEncrypt(ByteView key, ByteView iv, ByteView data, Bytes& out);
OpcUa_StatusCode aesCbcDecrypt(ByteView key, ByteView iv, ByteView data, Bytes& out);

// RSA signature over data. Verification answers Good or BadSecurityChecksFailed.
OpcUa_StatusCode rsaSign(AsymmetricSignature scheme, const UaPkiPrivateKey& key, ByteView data, Bytes& signature);
OpcUa_StatusCode rsaVerify(AsymmetricSignature scheme, const UaPkiPublicKey& key, ByteView data, ByteView signature);
// RSA encryption in blocks: data is cut into blocks of the scheme's plain-text
// block size, each encrypted into one key-sized block (no data, no blocks).
// Decryption takes a whole number of key-sized blocks; a block that does not
// decrypt gives BadSecurityChecksFailed.
OpcUa_StatusCode rsaEncrypt(AsymmetricEncryption scheme, const UaPkiPublicKey& key, ByteView data, Bytes& out);
OpcUa_StatusCode rsaDecrypt(AsymmetricEncryption scheme, const UaPkiPrivateKey& key, ByteView data, Bytes& out);

// Keys of one side of a secure channel, cut from P_SHA(secret, seed) in the
// order signing key, encrypting key, initialisation vector. The keys a client
// uses to send are derived with secret = server nonce and seed = client nonce;
// the keys a server uses to send with secret = client nonce and seed = server nonce.
struct DerivedKeys {
  Bytes signingKey;
  Bytes encryptingKey;
  Bytes initializationVector;
  ~DerivedKeys();
};
OpcUa_StatusCode deriveKeys(const SecurityPolicy& policy, ByteView secret, ByteView seed, DerivedKeys& out);

// Symmetric operations of a policy. Verification answers Good or
// BadSecurityChecksFailed and compares in constant time.
OpcUa_StatusCode symmetricSign(const SecurityPolicy& policy, ByteView key, ByteView data, Bytes& signature);
OpcUa_StatusCode symmetricVerify(const SecurityPolicy& policy, ByteView key, ByteView data, ByteView signature);
OpcUa_StatusCode symmetricEncrypt(const SecurityPolicy& policy, ByteView key, ByteView iv, ByteView data, Bytes& out);
OpcUa_StatusCode symmetricDecrypt(const SecurityPolicy& policy, ByteView key, ByteView iv, ByteView data, Bytes& out);

// Asymmetric operations of a policy (BadSecurityPolicyRejected for None).
OpcUa_StatusCode asymmetricSign(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView data,
                                Bytes& signature);
OpcUa_StatusCode asymmetricVerify(const SecurityPolicy& policy, const UaPkiPublicKey& key, ByteView data,
                                  ByteView signature);
OpcUa_StatusCode asymmetricEncrypt(const SecurityPolicy& policy, const UaPkiPublicKey& key, ByteView data, Bytes& out);
OpcUa_StatusCode asymmetricDecrypt(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView data, Bytes& out);

}  // namespace UaCrypto
