// RSA keys: a private key (the application's or a user's) and a public key
// (taken from a certificate). Both are cheap to copy: copies share one
// immutable key.
#pragma once

#include <memory>

#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"

struct UaPkiKeyData;

class UaPkiPublicKey {
 public:
  UaPkiPublicKey() = default;
  // From a DER SubjectPublicKeyInfo; null when the bytes are no key.
  static UaPkiPublicKey fromDER(const UaByteString& der);

  bool isNull() const { return !m_d; }
  bool isRsa() const;
  // Modulus length in bits and bytes; 0 for a null key.
  int keyBits() const;
  int keyBytes() const { return (keyBits() + 7) / 8; }
  // DER SubjectPublicKeyInfo.
  UaByteString toDER() const;
  bool operator==(const UaPkiPublicKey& other) const;
  bool operator!=(const UaPkiPublicKey& other) const { return !(*this == other); }

 private:
  friend struct UaPkiAccess;
  std::shared_ptr<UaPkiKeyData> m_d;
};

class UaPkiPrivateKey {
 public:
  UaPkiPrivateKey() = default;
  // A new RSA key pair (public exponent 65537). Null on failure or for a
  // size outside 1024..16384 bits.
  static UaPkiPrivateKey generateRsa(int bits);
  // PEM (PKCS#8, encrypted PKCS#8 or PKCS#1). password may be null or ""
  // for unencrypted keys. Null when the text is no key or the password is wrong.
  static UaPkiPrivateKey fromPEM(const UaByteString& pem, const char* password = nullptr);
  static UaPkiPrivateKey fromPEMFile(const UaString& path, const char* password = nullptr);
  // DER PKCS#8 or PKCS#1, unencrypted.
  static UaPkiPrivateKey fromDER(const UaByteString& der);

  bool isNull() const { return !m_d; }
  bool isRsa() const;
  int keyBits() const;
  int keyBytes() const { return (keyBits() + 7) / 8; }
  UaPkiPublicKey publicKey() const;
  // True when this key pairs with publicKey (e.g. the key of a certificate).
  bool matches(const UaPkiPublicKey& publicKey) const;

  // PEM PKCS#8; with a non-empty password encrypted with AES-256-CBC.
  UaByteString toPEM(const char* password = nullptr) const;
  // Writes toPEM to path, readable and writable by the owner only.
  UaStatus toPEMFile(const UaString& path, const char* password = nullptr) const;
  // Unencrypted DER PKCS#8. The bytes are the secret key: clear them after use.
  UaByteString toDER() const;

 private:
  friend struct UaPkiAccess;
  std::shared_ptr<UaPkiKeyData> m_d;
};
