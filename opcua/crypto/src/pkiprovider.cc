// The stack's C PKI provider over UaPkiStore.
#include "opcua/crypto/opcua_pkiprovider.h"

#include <openssl/crypto.h>

#include <strings.h>
#include <cstring>
#include <new>

#include "crypto_internal.h"
#include "opcua/crypto/uapkistore.h"

namespace {

// Fills the stack's C table of PKI functions with entries that work through UaPkiStore and
// UaPkiPrivateKey, and supplies helpers that set up and clear the C structures involved.
// OpcUa_PKIProvider_Create puts the configuration into a ProviderData behind Handle, and openStore
// reads it to open a new store. The caller owns that store as a void pointer, passes it to
// validateCertificate and gives it back to closeStore. Opening needs the Handle, so it must happen
// before OpcUa_PKIProvider_Delete. Results are reported as status codes.
UaString textOf(const OpcUa_CharA* s) { return s ? UaString(s) : UaString(); }

struct ProviderData {
  UaPkiStoreConfig config;
};

OpcUa_StatusCode openStore(OpcUa_PKIProvider* provider, OpcUa_Void** certificateStore) {
  if (!provider || !provider->Handle || !certificateStore) return OpcUa_BadInvalidArgument;
  const ProviderData* data = static_cast<const ProviderData*>(provider->Handle);
  // The nothrow form turns a failed allocation into a status code for the C caller.
  UaPkiStore* store = new (std::nothrow) UaPkiStore();
  if (!store) return OpcUa_BadOutOfMemory;
  UaStatus status = store->open(data->config);
  if (status.isBad()) {
    // The store was not handed out yet, so it is released here, and the caller's pointer is set to
    // null.
    delete store;
    *certificateStore = OpcUa_Null;
    return status.statusCode();
  }
  *certificateStore = store;
  return OpcUa_Good;
}

OpcUa_StatusCode closeStore(OpcUa_PKIProvider* provider, OpcUa_Void** certificateStore) {
  if (!provider || !certificateStore) return OpcUa_BadInvalidArgument;
  // The cast must name the type that openStore stored, or the wrong destructor would run. Deleting
  // null does nothing, so closing twice through the same pointer is harmless.
  delete static_cast<UaPkiStore*>(*certificateStore);
  *certificateStore = OpcUa_Null;
  return OpcUa_Good;
}

OpcUa_StatusCode validateCertificate(OpcUa_PKIProvider* provider, const OpcUa_ByteString* certificate,
                                     OpcUa_Void* certificateStore) {
  if (!provider || !certificate || !certificateStore) return OpcUa_BadInvalidArgument;
  const UaPkiStore* store = static_cast<const UaPkiStore*>(certificateStore);
  UaPkiValidationOptions options;
  options.keepRejected = false;  // the stack level keeps no rejected copies
  // The bytes may hold a whole chain: validateChain takes the first certificate as the leaf and
  // uses the rest for chain building.
  return store->validateChain(UaByteString(*certificate), options).statusCode();
}

OpcUa_StatusCode loadPrivateKeyFromFile(const OpcUa_CharA* path, OpcUa_P_FileFormat format, const OpcUa_CharA* password,
                                        OpcUa_Key* key) {
  if (!path || !key) return OpcUa_BadInvalidArgument;
  // The key must already be initialized, because clearing wipes and releases whatever Data points
  // to. From here on, each failure leaves an empty key of invalid type.
  OpcUa_Key_Clear(key);
  UaPkiPrivateKey pkey;
  if (format == OpcUa_Crypto_Encoding_PEM) {
    // The password matters for PEM only; the DER branch does not use it.
    pkey = UaPkiPrivateKey::fromPEMFile(UaString(path), password);
  } else if (format == OpcUa_Crypto_Encoding_DER) {
    UaCrypto::Bytes bytes;
    // A failed read leaves pkey null, so a missing file, a damaged one and a wrong PEM password
    // all end in OpcUa_BadNotFound below.
    if (UaCryptoInternal::readFile(path, bytes)) {
      UaByteString der = UaCryptoInternal::toByteString(UaCrypto::view(bytes));
      pkey = UaPkiPrivateKey::fromDER(der);
      if (der.length() > 0)
        OPENSSL_cleanse(const_cast<OpcUa_Byte*>(der.data()), static_cast<std::size_t>(der.length()));
      UaCrypto::cleanse(bytes);
    }
  } else {
    return OpcUa_BadInvalidArgument;
  }
  if (pkey.isNull()) return OpcUa_BadNotFound;
  if (!pkey.isRsa()) return OpcUa_BadNotSupported;
  // The key is encoded again, so key->Key holds unencrypted PKCS#8 DER whichever form the file
  // had. OpcUa_Key_Clear wipes it later.
  UaByteString der = pkey.toDER();
  if (der.isNull()) return OpcUa_BadInternalError;
  der.detach(&key->Key);
  key->Type = OpcUa_Crypto_KeyType_Rsa_Private;
  return OpcUa_Good;
}

}  // namespace

// The copy includes the terminator, so "abc" takes 4 bytes. It belongs to the caller, who releases
// it with OpcUa_Memory_Free; null is returned for null text or a failed allocation.
OpcUa_StringA OpcUa_StringA_Copy(const OpcUa_CharA* text) {
  if (!text) return OpcUa_Null;
  std::size_t len = std::strlen(text);
  OpcUa_StringA copy = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(len + 1)));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

// Must run before the first clear, which would otherwise free indeterminate pointers.
OpcUa_Void OpcUa_CertificateStoreConfiguration_Initialize(OpcUa_CertificateStoreConfiguration* configuration) {
  if (configuration) std::memset(configuration, 0, sizeof(*configuration));
}

OpcUa_Void OpcUa_CertificateStoreConfiguration_Clear(OpcUa_CertificateStoreConfiguration* configuration) {
  if (!configuration) return;
  // The strings must come from the stack's allocator, for instance through OpcUa_StringA_Copy; a
  // string literal must not be stored in these fields.
  OpcUa_Memory_Free(configuration->strPkiType);
  OpcUa_Memory_Free(configuration->strTrustedCertificateListLocation);
  OpcUa_Memory_Free(configuration->strRevokedCertificateListLocation);
  OpcUa_Memory_Free(configuration->strIssuerCertificateStoreLocation);
  OpcUa_Memory_Free(configuration->strRevokedIssuerCertificateListLocation);
  // Leaves no pointers to freed strings behind, so a second clear cannot free them again.
  OpcUa_CertificateStoreConfiguration_Initialize(configuration);
}

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* key) {
  if (!key) return;
  key->Type = OpcUa_Crypto_KeyType_Invalid;
  OpcUa_ByteString_Initialize(&key->Key);
}

OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* key) {
  if (!key) return;
  // The wipe has to come first, because clearing the byte string gives up the memory and its
  // length.
  if (key->Key.Data && key->Key.Length > 0) OPENSSL_cleanse(key->Key.Data, static_cast<std::size_t>(key->Key.Length));
  OpcUa_ByteString_Clear(&key->Key);
  key->Type = OpcUa_Crypto_KeyType_Invalid;
}

OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* certificateStoreConfiguration, OpcUa_PKIProvider* provider) {
  if (!provider) return OpcUa_BadInvalidArgument;
  // Zeroed before the configuration is checked, so a failed create leaves a null Handle, which
  // openStore refuses and OpcUa_PKIProvider_Delete accepts.
  std::memset(provider, 0, sizeof(*provider));
  const auto* cfg = static_cast<const OpcUa_CertificateStoreConfiguration*>(certificateStoreConfiguration);
  if (!cfg) return OpcUa_BadInvalidArgument;
  // The type name is compared without regard to case; another type, or none, is not supported.
  if (!cfg->strPkiType || strcasecmp(cfg->strPkiType, OPCUA_PKI_TYPE_OPENSSL) != 0) return OpcUa_BadNotSupported;
  ProviderData* data = new (std::nothrow) ProviderData();
  if (!data) return OpcUa_BadOutOfMemory;
  data->config.trustListLocation = textOf(cfg->strTrustedCertificateListLocation);
  data->config.revocationListLocation = textOf(cfg->strRevokedCertificateListLocation);
  data->config.issuersLocation = textOf(cfg->strIssuerCertificateStoreLocation);
  data->config.issuersRevocationListLocation = textOf(cfg->strRevokedIssuerCertificateListLocation);
  data->config.suppressRevocationUnknown = (cfg->uFlags & OPCUA_P_PKI_SUPPRESS_REVOCATION_UNKNOWN) != 0;
  // The provider owns data from here until OpcUa_PKIProvider_Delete.
  provider->Handle = data;
  provider->OpenCertificateStore = openStore;
  provider->CloseCertificateStore = closeStore;
  provider->ValidateCertificate = validateCertificate;
  provider->LoadPrivateKeyFromFile = loadPrivateKeyFromFile;
  return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* provider) {
  if (!provider) return OpcUa_BadInvalidArgument;
  // Stores still open are not closed here; each needs its own closeStore call. Zeroing the table
  // afterwards makes a second delete harmless.
  delete static_cast<ProviderData*>(provider->Handle);
  std::memset(provider, 0, sizeof(*provider));
  return OpcUa_Good;
}
