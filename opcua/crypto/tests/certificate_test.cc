// Certificate creation, fields, files, chains, policy checks and signing
// requests.
#include <openssl/x509.h>

#include "crypto_test_util.h"

namespace {

using namespace CryptoTest;
using namespace UaCrypto;

// Turns the array into standard strings, so that EXPECT_EQ can compare a whole list at once and
// print it on failure.
std::vector<std::string> texts(const UaStringArray& a) {
  std::vector<std::string> out;
  for (OpcUa_UInt32 i = 0; i < a.length(); ++i) out.push_back(UaString(a[i]).toStdString());
  return out;
}

// Sets every subject field used here to a distinct value where possible and reads it back from the
// finished certificate, so a field written to the wrong place shows up.
TEST(CertificateTest, ApplicationCertificateCarriesTheSettings) {
  const UaPkiPrivateKey& key = rsaKey(0);
  // Host names and addresses go in as one mixed list. The checks below expect them back sorted
  // into DNS names and IP addresses, with IPv6 among the latter.
  UaPkiCertificateSettings s =
      UaPkiCertificateSettings::forApplication("QvOpcUaServer@plc7", "Plant Ops", "urn:plc7:QvOpcUaServer",
                                               {"plc7", "plc7.plant.local", "10.1.2.3", "fe80::1"}, 5);
  s.subject.organizationalUnit = "Unit";
  s.subject.locality = "LocationName";
  s.subject.state = "State";
  s.subject.country = "DE";
  s.subject.domainComponent = "plc7";
  // Certificate times hold whole seconds, so validFrom may lie slightly before the current
  // instant. One second of slack on either side keeps the test from failing at a second boundary.
  const UaDateTime before = UaDateTime::fromTime_t(UaDateTime::now().toTime_t() - 1);
  UaPkiCertificate cert = UaPkiCertificate::createSelfSigned(s, key);
  ASSERT_FALSE(cert.isNull());

  EXPECT_STREQ(cert.commonName().toUtf8(), "QvOpcUaServer@plc7");
  UaPkiDistinguishedName subject = cert.subject();
  EXPECT_STREQ(subject.organization.toUtf8(), "Plant Ops");
  EXPECT_STREQ(subject.organizationalUnit.toUtf8(), "Unit");
  EXPECT_STREQ(subject.locality.toUtf8(), "LocationName");
  EXPECT_STREQ(subject.state.toUtf8(), "State");
  EXPECT_STREQ(subject.country.toUtf8(), "DE");
  EXPECT_STREQ(subject.domainComponent.toUtf8(), "plc7");
  EXPECT_STREQ(subject.toString().toUtf8(),
               "CN=QvOpcUaServer@plc7,O=Plant Ops,OU=Unit,L=LocationName,ST=State,C=DE,DC=plc7");
  // A self-signed certificate names itself as issuer.
  EXPECT_EQ(cert.issuer().toString(), subject.toString());
  EXPECT_STREQ(cert.applicationUri().toUtf8(), "urn:plc7:QvOpcUaServer");
  EXPECT_EQ(texts(cert.dnsNames()), (std::vector<std::string>{"plc7", "plc7.plant.local"}));
  EXPECT_EQ(texts(cert.ipAddresses()), (std::vector<std::string>{"10.1.2.3", "fe80::1"}));
  EXPECT_TRUE(cert.isSelfSigned());
  EXPECT_FALSE(cert.isCertificateAuthority());
  EXPECT_EQ(cert.signatureDigest(), Digest::Sha256);
  EXPECT_TRUE(cert.publicKey() == key.publicKey());
  EXPECT_FALSE(cert.serialNumber().isEmpty());
  // Valid from now for five years of 365 days.
  EXPECT_GE(cert.validFrom(), before);
  EXPECT_LE(cert.validFrom(), UaDateTime::fromTime_t(UaDateTime::now().toTime_t() + 1));
  // That is 157680000 seconds. Leap days are not added, so the end date can fall before the
  // calendar anniversary.
  EXPECT_EQ(cert.validTo().toTime_t() - cert.validFrom().toTime_t(), 5ll * 365 * 86400);

  // The thumbprint is the SHA-1 of the DER form.
  Bytes sha1;
  ASSERT_EQ(hash(Digest::Sha1, view(cert.toDER()), sha1), OpcUa_Good);
  UaByteArray thumb = cert.thumbPrint();
  ASSERT_EQ(thumb.size(), 20);
  // A SHA-1 digest has 20 bytes, hence 40 hexadecimal digits on the next line.
  EXPECT_EQ(Bytes(thumb.data(), thumb.data() + 20), sha1);
  EXPECT_EQ(thumb.toHex().length(), 40);

  // Two certificates of the same settings differ in serial number.
  EXPECT_NE(UaPkiCertificate::createSelfSigned(s, key).serialNumber(), cert.serialNumber());
}

// A fixed start makes the exact end date testable. The second half expects a null certificate, not
// a partly filled one, for each invalid setting.
TEST(CertificateTest, ExplicitValidityAndBadSettings) {
  const UaPkiPrivateKey& key = rsaKey(0);
  UaPkiCertificateSettings s;
  s.subject.commonName = "fixed";
  s.validFrom = UaDateTime::fromString("2020-02-29T12:00:00Z");
  // 157680000 / 86400 = 1825 days. The span contains 29 February 2024, so it ends on 27 February
  // 2025.
  s.validSeconds = 157680000;
  UaPkiCertificate cert = UaPkiCertificate::createSelfSigned(s, key);
  ASSERT_FALSE(cert.isNull());
  EXPECT_STREQ(cert.validFrom().toString().toUtf8(), "2020-02-29T12:00:00.000Z");
  EXPECT_STREQ(cert.validTo().toString().toUtf8(), "2025-02-27T12:00:00.000Z");
  EXPECT_TRUE(cert.applicationUri().isEmpty());
  EXPECT_EQ(cert.dnsNames().length(), 0u);

  // Each case starts again from the valid settings and changes one field, so a null result can
  // only come from that field.
  UaPkiCertificateSettings bad = s;
  bad.validSeconds = 0;
  EXPECT_TRUE(UaPkiCertificate::createSelfSigned(bad, key).isNull());
  bad = s;
  bad.subject.country = "DEU";  // country names are two letters
  EXPECT_TRUE(UaPkiCertificate::createSelfSigned(bad, key).isNull());
  bad = s;
  bad.ipAddresses.push_back("not-an-address");
  EXPECT_TRUE(UaPkiCertificate::createSelfSigned(bad, key).isNull());
  // The settings are valid here; only the key is null.
  EXPECT_TRUE(UaPkiCertificate::createSelfSigned(s, UaPkiPrivateKey()).isNull());
  // Zero years gives zero seconds, the value just shown to be refused when a certificate is
  // created.
  EXPECT_EQ(UaPkiCertificateSettings::forApplication("a", "b", "urn:a", {}, 0).validSeconds, 0);
}

// Builds a small CA and an application certificate issued by it, then takes them through DER, a
// concatenated chain, and DER and PEM files. Damaged input must give a null certificate or an
// empty chain.
TEST(CertificateTest, DerFormsFilesAndChains) {
  const UaPkiPrivateKey& caKey = rsaKey(0);
  const UaPkiPrivateKey& appKey = rsaKey(1);
  UaPkiCertificateSettings caSettings;
  caSettings.subject.commonName = "Plant CA";
  caSettings.certificateAuthority = true;
  UaPkiCertificate ca = UaPkiCertificate::createSelfSigned(caSettings, caKey);
  // The new certificate carries appKey's public half, while caKey signs it. The refusal below
  // passes appKey as the signing key, which does not belong to ca.
  UaPkiCertificate app = UaPkiCertificate::createIssued(
      UaPkiCertificateSettings::forApplication("app", "Plant", "urn:app", {"host"}, 1), appKey.publicKey(), ca, caKey);
  ASSERT_FALSE(ca.isNull());
  ASSERT_FALSE(app.isNull());
  EXPECT_TRUE(ca.isCertificateAuthority());
  EXPECT_FALSE(app.isSelfSigned());
  EXPECT_STREQ(app.issuer().commonName.toUtf8(), "Plant CA");
  // The issuer's key must be the issuer certificate's.
  EXPECT_TRUE(UaPkiCertificate::createIssued(caSettings, appKey.publicKey(), ca, appKey).isNull());

  UaByteString der = app.toDER();
  EXPECT_EQ(UaPkiCertificate::fromDER(der), app);
  EXPECT_TRUE(UaPkiCertificate::fromDER(UaByteString()).isNull());
  Bytes junk(view(der).begin(), view(der).end());
  // One extra byte after a complete certificate must be refused, so the parser has to consume its
  // whole input. The 40-byte call below covers the opposite case, a truncated one.
  junk.push_back(0);
  EXPECT_TRUE(UaPkiCertificate::fromDER(junk.data(), static_cast<OpcUa_Int32>(junk.size())).isNull());
  EXPECT_TRUE(UaPkiCertificate::fromDER(junk.data(), 40).isNull());

  // Chain as sent on the wire: application first, then its issuer.
  Bytes wire(view(der).begin(), view(der).end());
  UaByteString caDer = ca.toDER();
  wire.insert(wire.end(), view(caDer).begin(), view(caDer).end());
  std::vector<UaPkiCertificate> chain =
      UaPkiCertificate::chainFromDER(UaByteString(static_cast<int>(wire.size()), wire.data()));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], app);
  EXPECT_EQ(chain[1], ca);
  // Cutting the last byte damages only the CA certificate at the end. The result must still be
  // empty, not a chain holding just the intact application certificate.
  wire.pop_back();
  EXPECT_TRUE(UaPkiCertificate::chainFromDER(UaByteString(static_cast<int>(wire.size()), wire.data())).empty());

  TempDir dir;
  ASSERT_TRUE(app.toDERFile(UaString(dir.sub("app.der"))).isGood());
  EXPECT_EQ(UaPkiCertificate::fromDERFile(UaString(dir.sub("app.der"))), app);
  UaByteString pem = app.toPEM();
  // The same PEM file must load through fromFile but not through fromDERFile, so the latter may
  // not fall back to another format.
  ASSERT_TRUE(writeBytes(dir.sub("app.pem"), view(pem)));
  EXPECT_EQ(UaPkiCertificate::fromFile(UaString(dir.sub("app.pem"))), app);
  EXPECT_TRUE(UaPkiCertificate::fromDERFile(UaString(dir.sub("app.pem"))).isNull());
  EXPECT_TRUE(UaPkiCertificate::fromDERFile(UaString(dir.sub("none.der"))).isNull());
  // The parent directory does not exist, so the write has to report a bad status.
  EXPECT_TRUE(app.toDERFile(UaString(dir.sub("missing/app.der"))).isBad());
}

// Uses three certificates that differ in one property from the strong one: strong itself, one with
// a 1024-bit key and one signed with SHA-1. Each is checked against policies whose rows accept or
// refuse that property.
TEST(CertificateTest, PolicyCheckCoversKeyLengthAndSignatureHash) {
  UaPkiPrivateKey smallKey = UaPkiPrivateKey::generateRsa(1024);
  ASSERT_FALSE(smallKey.isNull());
  UaPkiCertificateSettings s = UaPkiCertificateSettings::forApplication("app", "", "urn:app", {}, 1);
  UaPkiCertificate strong = UaPkiCertificate::createSelfSigned(s, rsaKey(0));
  UaPkiCertificate small = UaPkiCertificate::createSelfSigned(s, smallKey);
  // Changed only after strong and small were created, so just the next certificate is signed with
  // SHA-1.
  s.signatureDigest = Digest::Sha1;
  UaPkiCertificate sha1 = UaPkiCertificate::createSelfSigned(s, rsaKey(0));
  ASSERT_EQ(sha1.signatureDigest(), Digest::Sha1);

  // The cases hold references, so the certificates must stay alive until the loop ends. strong has
  // to pass both Basic128Rsa15 and Basic256Sha256; their key ranges, 1024-2048 and 2048-4096 bits,
  // share only 2048.
  struct Case {
    PolicyId policy;
    const UaPkiCertificate& cert;
    OpcUa_StatusCode expected;
  } cases[] = {
      {PolicyId::Basic256Sha256, strong, OpcUa_Good},
      {PolicyId::Basic256Sha256, small, OpcUa_BadCertificatePolicyCheckFailed},
      {PolicyId::Basic256Sha256, sha1, OpcUa_BadCertificatePolicyCheckFailed},
      {PolicyId::Aes256Sha256RsaPss, sha1, OpcUa_BadCertificatePolicyCheckFailed},
      {PolicyId::Basic256, small, OpcUa_Good},
      {PolicyId::Basic256, sha1, OpcUa_Good},
      {PolicyId::Basic128Rsa15, strong, OpcUa_Good},
      {PolicyId::None, small, OpcUa_Good},
  };
  // The policy name is added to the failure message, since the line number alone would not tell
  // the cases apart.
  for (const Case& c : cases)
    EXPECT_EQ(c.cert.checkForPolicy(securityPolicy(c.policy)).statusCode(), c.expected)
        << securityPolicy(c.policy).name;
}

// Decodes the request with OpenSSL directly instead of the wrapper classes, so an error made alike
// in writing and reading cannot cancel out.
TEST(CertificateTest, SigningRequestCarriesSubjectNamesAndKey) {
  const UaPkiPrivateKey& key = rsaKey(0);
  UaPkiCertificate cert = UaPkiCertificate::createSelfSigned(
      UaPkiCertificateSettings::forApplication("UaServer_GdsClient@plc7", "Org", "urn:plc7:gds", {"plc7"}, 1), key);
  ASSERT_FALSE(cert.isNull());
  EXPECT_TRUE(cert.createSigningRequest(rsaKey(1)).isNull());  // not the certificate's key

  UaByteString csr = cert.createSigningRequest(key);
  ASSERT_FALSE(csr.isNull());
  // d2i_X509_REQ moves the pointer it is given past the parsed bytes, so it gets a separate
  // variable.
  const unsigned char* p = csr.data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, csr.length());
  ASSERT_NE(req, nullptr);
  // A get0 call lends the key, which stays owned by req and must not be freed here.
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
  // The request is signed with the key it carries, which proves that the requester holds the
  // private half.
  EXPECT_EQ(X509_REQ_verify(req, pub), 1);
  EXPECT_EQ(EVP_PKEY_eq(pub, UaPkiAccess::pkey(key)), 1);
  int mdnid = 0;
  int pknid = 0;
  // Splits the combined signature algorithm into digest and key type. Only the digest is checked.
  ASSERT_EQ(OBJ_find_sigid_algs(X509_REQ_get_signature_nid(req), &mdnid, &pknid), 1);
  EXPECT_EQ(mdnid, NID_sha256);
  // Compares the encoded names, where 0 means equal, so the request has to repeat the
  // certificate's subject.
  EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(req), X509_get_subject_name(UaPkiAccess::x509(cert))), 0);
  // Unlike the borrowed key, this stack is newly allocated; the pop_free below releases both the
  // stack and its elements.
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  ASSERT_NE(exts, nullptr);
  bool hasSan = false;
  // Once the subject alternative name is found the flag stays true, so its position among the
  // extensions does not matter.
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i)
    hasSan = hasSan || OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, i))) == NID_subject_alt_name;
  EXPECT_TRUE(hasSan);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_free(req);
}

}  // namespace
