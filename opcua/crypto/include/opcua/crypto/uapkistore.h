// The certificate store over directories and certificate validation as OPC UA
// asks it: a certificate is trusted when it, or a certificate authority on its
// chain, is in the trust list; the chain must reach a self-signed root from
// the trust list, the issuer list or the certificates the peer sent; every
// certificate of the chain is checked for signature, validity period, use and
// (when revocation lists are configured) revocation.
//
// Each location is a directory (every regular file in it whose name does not
// begin with ".", DER or PEM) or a single file; a location that does not
// exist holds nothing.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "opcua/base/uadatetime.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/crypto/uapkicertificate.h"

struct UaPkiStoreConfig {
  UaString trustListLocation;              // trusted application and CA certificates
  UaString revocationListLocation;         // CRLs of the trusted CAs
  UaString issuersLocation;                // CA certificates for chains, not trusted by themselves
  UaString issuersRevocationListLocation;  // CRLs of those CAs
  // Certificates that fail validation and are not in the trust list are
  // copied here as "<thumbprint>.der", while the directory holds fewer than
  // rejectedCount files. Empty: none are kept.
  UaString rejectedLocation;
  OpcUa_UInt32 rejectedCount = 100;
  // A CA without a revocation list in the store does not fail the chain.
  bool suppressRevocationUnknown = false;
};

struct UaPkiValidationOptions {
  // When not empty, the certificate's application URI must equal it
  // (BadCertificateUriInvalid otherwise).
  UaString applicationUri;
  // Time of the validity checks; null: now.
  UaDateTime checkTime;
  // File a failed certificate in the rejected directory.
  bool keepRejected = true;
};

class UaPkiStore {
 public:
  UaPkiStore();
  ~UaPkiStore();
  UaPkiStore(const UaPkiStore&) = delete;
  UaPkiStore& operator=(const UaPkiStore&) = delete;

  // Reads the locations. A location that exists but cannot be read gives
  // BadConfigurationError; unreadable files in it are skipped. Opening an
  // open store reads everything again.
  UaStatus open(const UaPkiStoreConfig& config);
  void close();
  bool isOpen() const;
  // Whether a location's files were added, removed or written since the last
  // open (also a file written over in place), or the store is not open: the
  // caller opens it again to see the change.
  bool changedOnDisk() const;
  UaPkiStoreConfig config() const;
  // Certificates and revocation lists read by the last open.
  std::size_t trustedCount() const;
  std::size_t issuerCount() const;
  std::size_t revocationListCount() const;

  // Validates a certificate with the further chain certificates the peer
  // sent. Good, or the status of the first failed check in this order:
  // BadCertificateInvalid (damaged, bad signature), BadCertificateChainIncomplete,
  // BadCertificateUntrusted, BadCertificateTimeInvalid / IssuerTimeInvalid,
  // BadCertificateUriInvalid, BadCertificateUseNotAllowed / IssuerUseNotAllowed,
  // BadCertificateRevocationUnknown / IssuerRevocationUnknown,
  // BadCertificateRevoked / IssuerRevoked. BadInvalidState when not open.
  UaStatus validate(const UaPkiCertificate& certificate, const std::vector<UaPkiCertificate>& peerChain = {},
                    const UaPkiValidationOptions& options = {}) const;
  // The same for a certificate chain as OPC UA sends it (DER certificates one
  // after the other, the peer's own first).
  UaStatus validateChain(const UaByteString& derChain, const UaPkiValidationOptions& options = {}) const;

  // Writes the certificate to the rejected directory (created when missing)
  // unless it is full; true when the certificate is kept there afterwards.
  bool keepRejected(const UaPkiCertificate& certificate) const;

  struct State;

 private:
  std::shared_ptr<const State> snapshot() const;

  mutable std::mutex m_mutex;
  std::shared_ptr<const State> m_state;
  UaPkiStoreConfig m_config;
};
