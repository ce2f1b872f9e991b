// Protection of user identity tokens and the nonce proofs of sessions.
//
// Token secrets (the password of a user-name token) travel in the legacy
// encrypted token secret format: the little-endian UInt32 length of secret
// plus server nonce, the secret, the last server nonce, all encrypted with the
// server certificate's key by the asymmetric encryption of the token's policy.
//
// Proofs of possession (the signature of an X.509 user token, the client and
// server signatures of CreateSession/ActivateSession) sign a certificate
// followed by a nonce with the policy's asymmetric signature.
//
// Secrets are never logged here; decrypted bytes are wiped after use.
#pragma once

#include "opcua/crypto/uacryptoprimitives.h"
#include "opcua/crypto/uapkicertificate.h"

namespace UaCrypto {

// Server side: the secret of an encrypted token. encryptionAlgorithm is the
// token's EncryptionAlgorithm and must be the policy's asymmetric encryption
// URI; serverNonce is the last nonce the server gave the session. Any fault
// (algorithm, decryption, length, padding, nonce) answers
// BadIdentityTokenInvalid without telling which, and the None policy
// BadSecurityPolicyRejected.
OpcUa_StatusCode decryptTokenSecret(const SecurityPolicy& policy, const UaString& encryptionAlgorithm,
                                    const UaPkiPrivateKey& serverKey, ByteView encrypted, ByteView serverNonce,
                                    Bytes& secret);
// The same for a user-name token's password, as UTF-8 text.
OpcUa_StatusCode decryptUserPassword(const SecurityPolicy& policy, const UaString& encryptionAlgorithm,
                                     const UaPkiPrivateKey& serverKey, const UaByteString& encrypted,
                                     const UaByteString& serverNonce, UaString& password);

// Client side: encrypts a secret for the server; the token's
// EncryptionAlgorithm is the policy's asymmetricEncryptionUri.
OpcUa_StatusCode encryptTokenSecret(const SecurityPolicy& policy, const UaPkiPublicKey& serverKey, ByteView secret,
                                    ByteView serverNonce, Bytes& encrypted);

// Signs certificate + nonce; the SignatureData's algorithm is the policy's
// asymmetricSignatureUri.
OpcUa_StatusCode createNonceSignature(const SecurityPolicy& policy, const UaPkiPrivateKey& key, ByteView certificate,
                                      ByteView nonce, Bytes& signature);
// Checks a signature over certificate + nonce made with the key of signer.
// The algorithm must be the policy's. Good or BadSecurityChecksFailed.
OpcUa_StatusCode verifyNonceSignature(const SecurityPolicy& policy, const UaString& algorithm,
                                      const UaPkiPublicKey& signer, ByteView certificate, ByteView nonce,
                                      ByteView signature);
// The proof of an X.509 user token: the user's certificate signed the server
// certificate and the last server nonce. Good or BadUserSignatureInvalid.
OpcUa_StatusCode verifyUserTokenSignature(const SecurityPolicy& policy, const UaString& algorithm,
                                          const UaPkiCertificate& userCertificate, ByteView serverCertificate,
                                          ByteView serverNonce, ByteView signature);

}  // namespace UaCrypto
