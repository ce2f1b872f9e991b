// The stack's PKI provider: a C interface over the certificate store for code
// that validates certificates or loads keys at the stack level.
//
//   OpcUa_CertificateStoreConfiguration cfg;
//   OpcUa_CertificateStoreConfiguration_Initialize(&cfg);
//   cfg.strPkiType = OpcUa_StringA_Copy(OPCUA_PKI_TYPE_OPENSSL);
//   cfg.strTrustedCertificateListLocation = OpcUa_StringA_Copy("/pki/trusted/certs");
//   OpcUa_PKIProvider pki;
//   if (OpcUa_IsGood(OpcUa_PKIProvider_Create(&cfg, &pki))) {
//       OpcUa_Void* store = OpcUa_Null;
//       if (OpcUa_IsGood(pki.OpenCertificateStore(&pki, &store))) {
//           status = pki.ValidateCertificate(&pki, &certificate, store);
//           pki.CloseCertificateStore(&pki, &store);
//       }
//       OpcUa_PKIProvider_Delete(&pki);
//   }
//   OpcUa_CertificateStoreConfiguration_Clear(&cfg);
#pragma once

#include "opcua/stack/opcua_builtintypes.h"
#include "opcua/stack/opcua_statuscodes.h"

typedef OpcUa_CharA* OpcUa_StringA;

// A copy of text from OpcUa_Memory_Alloc (null for null), as the string
// fields of the configuration hold them.
OpcUa_StringA OpcUa_StringA_Copy(const OpcUa_CharA* text);

// The PKI type of the directory store; the only type there is.
#define OPCUA_PKI_TYPE_OPENSSL "OpenSSL"

// Flags of a store configuration.
// A CA without a revocation list in the store does not fail validation.
#define OPCUA_P_PKI_SUPPRESS_REVOCATION_UNKNOWN 0x00000001u

// Where the store finds its certificates and revocation lists; a location is
// a directory or a single file, null or empty when not used. The strings
// belong to the configuration (OpcUa_StringA_Copy) and are freed by _Clear;
// they are paths in the local 8-bit character set.
typedef struct _OpcUa_CertificateStoreConfiguration {
  OpcUa_StringA strPkiType;
  OpcUa_StringA strTrustedCertificateListLocation;
  OpcUa_StringA strRevokedCertificateListLocation;
  OpcUa_StringA strIssuerCertificateStoreLocation;
  OpcUa_StringA strRevokedIssuerCertificateListLocation;
  OpcUa_UInt32 uFlags;
} OpcUa_CertificateStoreConfiguration;

OpcUa_Void OpcUa_CertificateStoreConfiguration_Initialize(OpcUa_CertificateStoreConfiguration* configuration);
OpcUa_Void OpcUa_CertificateStoreConfiguration_Clear(OpcUa_CertificateStoreConfiguration* configuration);

// Key types and file formats of the provider's key loading.
enum {
  OpcUa_Crypto_KeyType_Invalid = 0,
  OpcUa_Crypto_KeyType_Rsa_Private = 1,
  OpcUa_Crypto_KeyType_Rsa_Public = 2,
};
typedef enum _OpcUa_P_FileFormat {
  OpcUa_Crypto_Encoding_Invalid = 0,
  OpcUa_Crypto_Encoding_DER = 1,
  OpcUa_Crypto_Encoding_PEM = 2,
} OpcUa_P_FileFormat;

// A key: its type and its DER form (PKCS#8 for private keys). _Clear wipes
// the bytes before freeing them.
typedef struct _OpcUa_Key {
  OpcUa_UInt32 Type;
  OpcUa_ByteString Key;
} OpcUa_Key;

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* key);
OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* key);

typedef struct _OpcUa_PKIProvider OpcUa_PKIProvider;

// Reads the configured locations into a new store handle.
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnOpenCertificateStore)(OpcUa_PKIProvider* provider,
                                                                    OpcUa_Void** certificateStore);
// Releases a store handle and sets it to null.
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnCloseCertificateStore)(OpcUa_PKIProvider* provider,
                                                                     OpcUa_Void** certificateStore);
// Validates a DER certificate (optionally followed by its chain). Good or the
// certificate status of the first failed check (see UaPkiStore::validate).
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnValidateCertificate)(OpcUa_PKIProvider* provider,
                                                                   const OpcUa_ByteString* certificate,
                                                                   OpcUa_Void* certificateStore);
// Loads a private key file (PEM or DER; password null or "" for none) into key.
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile)(const OpcUa_CharA* path,
                                                                      OpcUa_P_FileFormat format,
                                                                      const OpcUa_CharA* password, OpcUa_Key* key);

struct _OpcUa_PKIProvider {
  OpcUa_Handle Handle;  // the provider's copy of the configuration
  OpcUa_PKIProvider_PfnOpenCertificateStore* OpenCertificateStore;
  OpcUa_PKIProvider_PfnCloseCertificateStore* CloseCertificateStore;
  OpcUa_PKIProvider_PfnValidateCertificate* ValidateCertificate;
  OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile* LoadPrivateKeyFromFile;
};

// Fills provider for the configuration (an OpcUa_CertificateStoreConfiguration*).
// BadInvalidArgument for null arguments, BadNotSupported for an unknown PKI type.
OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* certificateStoreConfiguration, OpcUa_PKIProvider* provider);
OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* provider);
