// OpenSSL handles of the crypto folder: owning pointers and access to the
// keys and certificates behind the public classes.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "opcua/crypto/uacryptoprimitives.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/crypto/uapkikey.h"

namespace UaCryptoInternal {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using X509ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Both key classes hold one of these; the key is never changed after creation.
}  // namespace UaCryptoInternal

struct UaPkiKeyData {
  UaCryptoInternal::PkeyPtr pkey;
};

// One parsed certificate with its DER form; immutable.
struct UaPkiCertificateData {
  UaCryptoInternal::X509Ptr x509;
  UaCrypto::Bytes der;
};

// The only door from the crypto sources to the handles of the public classes.
struct UaPkiAccess {
  static EVP_PKEY* pkey(const UaPkiPrivateKey& k) { return k.m_d ? k.m_d->pkey.get() : nullptr; }
  static EVP_PKEY* pkey(const UaPkiPublicKey& k) { return k.m_d ? k.m_d->pkey.get() : nullptr; }
  static X509* x509(const UaPkiCertificate& c) { return c.m_d ? c.m_d->x509.get() : nullptr; }
  // Takes ownership of the key.
  static UaPkiPrivateKey makePrivate(UaCryptoInternal::PkeyPtr key);
  static UaPkiPublicKey makePublic(UaCryptoInternal::PkeyPtr key);
  // Takes ownership of the certificate; null certificate when the encoding fails.
  static UaPkiCertificate makeCertificate(UaCryptoInternal::X509Ptr x509);
};

namespace UaCryptoInternal {

const EVP_MD* mdOf(UaCrypto::Digest digest);
// Reads a whole file; false when it cannot be read or is larger than maxBytes.
bool readFile(const std::string& path, UaCrypto::Bytes& out, std::size_t maxBytes = 16u * 1024 * 1024);
// Writes a whole file (replacing it); mode applies when the file is created,
// and is forced for owner-only files.
bool writeFile(const std::string& path, UaCrypto::ByteView data, bool ownerOnly);
// A byte string holding a copy of the bytes.
UaByteString toByteString(UaCrypto::ByteView bytes);

}  // namespace UaCryptoInternal
