// Helpers of the crypto tests: hexadecimal bytes, RSA keys made once per test
// process, temporary directories and revocation lists made at test time.
#pragma once

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto_internal.h"
#include "opcua/crypto/uacrypto.h"

namespace CryptoTest {

using UaCrypto::Bytes;
using UaCrypto::ByteView;

// Turns hexadecimal text into bytes and back, and supplies the fixtures other tests build on. Keys
// come from a static array shared by the whole process, while a directory lives as long as its
// TempDir object. A revocation list is built in memory from an issuer's certificate and key, and
// writeBytes then puts its DER form on disk.
inline Bytes fromHex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int n = nibble(c);
    if (n < 0) continue;  // spaces between groups
    if (high < 0) {
      high = n;
    } else {
      // Joins two digits into one byte: '4' then 'f' gives 4 << 4 | 15, which is 0x4f.
      out.push_back(static_cast<OpcUa_Byte>(high << 4 | n));
      high = -1;
    }
  }
  return out;
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes lower-case digits, so expected strings compared with the result must be lower case too.
inline std::string hexOf(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (OpcUa_Byte b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// RSA keys of 2048 bits, generated on first use and kept for the process.
inline const UaPkiPrivateKey& rsaKey(int index) {
  // Four slots, so index must be 0 to 3. The same index gives the same key throughout the process.
  static UaPkiPrivateKey keys[4];
  UaPkiPrivateKey& key = keys[index];
  if (key.isNull()) key = UaPkiPrivateKey::generateRsa(2048);
  return key;
}

// A fresh directory below the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv_crypto_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp replaces the X characters in place, hence the writable, terminated copy. On failure
    // m_path stays empty and the destructor removes nothing.
    if (mkdtemp(buf.data())) m_path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string sub(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Counts the direct entries of dir without descending. A directory that can't be opened counts as
// 0.
inline std::size_t fileCount(const std::string& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// A DER revocation list of issuer listing the given certificates.
inline Bytes makeCrl(const UaPkiCertificate& issuer, const UaPkiPrivateKey& issuerKey,
                     const std::vector<UaPkiCertificate>& revoked) {
  using namespace UaCryptoInternal;
  X509CrlPtr crl(X509_CRL_new());
  X509* ix = UaPkiAccess::x509(issuer);
  EXPECT_TRUE(crl && ix);
  // The encoded value 1 means version 2 of the list format.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ix));
  time_t now = time(nullptr);
  ASN1_TIME* last = ASN1_TIME_set(nullptr, now - 3600);
  ASN1_TIME* next = ASN1_TIME_set(nullptr, now + 30 * 86400);
  X509_CRL_set1_lastUpdate(crl.get(), last);
  X509_CRL_set1_nextUpdate(crl.get(), next);
  for (const UaPkiCertificate& c : revoked) {
    X509_REVOKED* r = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(UaPkiAccess::x509(c)));
    X509_REVOKED_set_revocationDate(r, last);
    // The list takes ownership of r, so r is not freed here.
    X509_CRL_add0_revoked(crl.get(), r);
  }
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  // Sorting has to come before signing, because the signature covers the entries in their encoded
  // order.
  X509_CRL_sort(crl.get());
  EXPECT_GT(X509_CRL_sign(crl.get(), UaPkiAccess::pkey(issuerKey), EVP_sha256()), 0);
  unsigned char* buf = nullptr;
  int len = i2d_X509_CRL(crl.get(), &buf);
  // A failed encoding gives a length of zero or less and so an empty result.
  Bytes out(buf, buf + (len > 0 ? len : 0));
  OPENSSL_free(buf);
  return out;
}

inline bool writeBytes(const std::string& path, ByteView bytes) {
  return UaCryptoInternal::writeFile(path, bytes, false);
}

}  // namespace CryptoTest
