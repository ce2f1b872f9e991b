// X.509 v3 certificates: reading (DER), the fields applications look at
// (subject and issuer names, validity, subject alternative names, thumbprint,
// public key), writing, creation of application instance certificates and
// certificate signing requests.
#pragma once

#include <memory>
#include <vector>

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uadatetime.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/crypto/uapkikey.h"
#include "opcua/crypto/uasecuritypolicy.h"

// The attributes of a subject or issuer name an application certificate uses.
// Empty fields are absent from the name.
struct UaPkiDistinguishedName {
  UaString commonName;          // CN
  UaString organization;        // O
  UaString organizationalUnit;  // OU
  UaString locality;            // L
  UaString state;               // ST
  UaString country;             // C, two letters
  UaString domainComponent;     // DC

  // "CN=...,O=...,OU=...,L=...,ST=...,C=...,DC=..." with the present fields.
  UaString toString() const;
};

// What a new certificate states.
struct UaPkiCertificateSettings {
  UaPkiDistinguishedName subject;
  UaString applicationUri;  // the URI of the subject alternative name; may be empty
  std::vector<UaString> dnsNames;
  std::vector<UaString> ipAddresses;  // IPv4 or IPv6 text
  UaDateTime validFrom;               // null: now
  OpcUa_Int64 validSeconds = 5ll * 365 * 24 * 3600;
  bool certificateAuthority = false;
  UaCrypto::Digest signatureDigest = UaCrypto::Digest::Sha256;

  // The settings of an application instance certificate: the subject's
  // common name and organisation, the application URI, host names (a text
  // that reads as an IP address goes to the IP addresses) and validYears
  // years of 365 days from now.
  static UaPkiCertificateSettings forApplication(const UaString& commonName, const UaString& organization,
                                                 const UaString& applicationUri, const std::vector<UaString>& hostNames,
                                                 int validYears);
};

struct UaPkiCertificateData;

class UaPkiCertificate {
 public:
  UaPkiCertificate() = default;

  // Reads one DER certificate; trailing bytes after it make the result null.
  static UaPkiCertificate fromDER(const UaByteString& der);
  static UaPkiCertificate fromDER(const OpcUa_Byte* data, OpcUa_Int32 length);
  static UaPkiCertificate fromDERFile(const UaString& path);
  // A certificate in PEM or DER form, as found in certificate directories.
  static UaPkiCertificate fromFile(const UaString& path);
  // A certificate chain as OPC UA sends it: DER certificates one after the
  // other, the application's own first. Empty when any part does not parse.
  static std::vector<UaPkiCertificate> chainFromDER(const UaByteString& der);

  // A new certificate signed with its own key.
  static UaPkiCertificate createSelfSigned(const UaPkiCertificateSettings& settings, const UaPkiPrivateKey& key);
  // A new certificate for subjectKey, signed by issuer with issuerKey.
  static UaPkiCertificate createIssued(const UaPkiCertificateSettings& settings, const UaPkiPublicKey& subjectKey,
                                       const UaPkiCertificate& issuer, const UaPkiPrivateKey& issuerKey);

  bool isNull() const { return !m_d; }
  UaByteString toDER() const;
  // Writes the DER form to a file (replacing it).
  UaStatus toDERFile(const UaString& path) const;
  UaByteString toPEM() const;

  // SHA-1 of the DER form (20 bytes; empty for a null certificate).
  UaByteArray thumbPrint() const;
  UaPkiDistinguishedName subject() const;
  UaPkiDistinguishedName issuer() const;
  // The subject's common name.
  UaString commonName() const;
  UaDateTime validFrom() const;
  UaDateTime validTo() const;
  // Serial number as upper-case hexadecimal.
  UaString serialNumber() const;
  // Issuer and subject are the same name and the certificate's signature
  // verifies with its own key.
  bool isSelfSigned() const;
  bool isCertificateAuthority() const;
  // The first URI of the subject alternative name (the application URI).
  UaString applicationUri() const;
  UaStringArray dnsNames() const;
  UaStringArray ipAddresses() const;
  UaPkiPublicKey publicKey() const;
  // Hash of the certificate's signature (None for other algorithms).
  UaCrypto::Digest signatureDigest() const;

  // Answers Good, or BadCertificatePolicyCheckFailed when the key length or
  // the signature hash does not suit the policy.
  UaStatus checkForPolicy(const UaCrypto::SecurityPolicy& policy) const;

  // A PKCS#10 signing request for this certificate's subject, subject
  // alternative name and key, signed with key (which must match the
  // certificate) using SHA-256. Null on failure.
  UaByteString createSigningRequest(const UaPkiPrivateKey& key) const;

  bool operator==(const UaPkiCertificate& other) const;
  bool operator!=(const UaPkiCertificate& other) const { return !(*this == other); }

 private:
  friend struct UaPkiAccess;
  std::shared_ptr<const UaPkiCertificateData> m_d;
};
