// Certificate validation against a store in a temporary directory, and the
// stack's C PKI provider. Every certificate is made by the test.
#include <filesystem>
#include <functional>

#include "crypto_test_util.h"

namespace {

using namespace CryptoTest;
using namespace UaCrypto;

// Builds certificates in memory, writes them to folders below a temporary directory and compares
// the status of a validation with the expected one. A test changes files or fields of config and
// then calls check, which opens the store again, so the change takes effect without further steps.
// The chain fixture adds an authority and a certificate issued by it. Key indexes stand for
// identities: a certificate signed with another index has another signer even when the names
// agree. The last test reaches validation through the C provider's function table instead of the
// store object.
UaPkiCertificateSettings appSettings(const char* name) {
  return UaPkiCertificateSettings::forApplication(name, "Plant", UaString("urn:plant:") + name, {"host"}, 1);
}

// Settings for an issuing certificate. Without the certificateAuthority flag, certificates issued
// from it fail with OpcUa_BadCertificateIssuerUseNotAllowed, as IntermediateCaFaults shows.
UaPkiCertificateSettings caSettings(const char* name) {
  UaPkiCertificateSettings s;
  s.subject.commonName = name;
  s.certificateAuthority = true;
  return s;
}

// Members are destroyed in reverse order, so dir has to stay first: the directory then outlives
// the store that works on it.
class PkiStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  UaPkiStoreConfig config;
  UaPkiStore store;

  // Creates the four folders the store reads and points config at them. The store is not opened
  // here, so a test can still change config first.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (const char* d : {"trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl"})
      std::filesystem::create_directories(dir.sub(d));
    config.trustListLocation = dir.sub("trusted/certs");
    config.revocationListLocation = dir.sub("trusted/crl");
    config.issuersLocation = dir.sub("issuers/certs");
    config.issuersRevocationListLocation = dir.sub("issuers/crl");
    // This folder is not created above. It appears when the store files its first rejected
    // certificate.
    config.rejectedLocation = dir.sub("rejected");
    // High enough that the limit does not disturb tests that count rejected files; the test of the
    // limit lowers it.
    config.rejectedCount = 100;
  }
  // The file is named after the thumbprint, so putting the same certificate twice leaves one file
  // and different certificates do not overwrite each other. A failed ASSERT_TRUE leaves this
  // helper but not the calling test.
  void put(const char* folder, const UaPkiCertificate& cert) {
    ASSERT_TRUE(
        cert.toDERFile(UaString(dir.sub(folder) + "/" + cert.thumbPrint().toHex().toStdString() + ".der")).isGood());
  }
  // The caller chooses the name, so a second call with the same name replaces the earlier list.
  void putCrl(const char* folder, const char* name, const Bytes& crl) {
    ASSERT_TRUE(writeBytes(dir.sub(folder) + "/" + name, view(crl)));
  }
  // Opens the store with the current config before validating, so files and settings changed since
  // the last call are taken into account. The open is checked with EXPECT_TRUE because ASSERT_TRUE
  // can't be used in a function that returns a value.
  OpcUa_StatusCode check(const UaPkiCertificate& cert, const std::vector<UaPkiCertificate>& chain = {},
                         const UaPkiValidationOptions& options = {}) {
    UaStatus opened = store.open(config);
    EXPECT_TRUE(opened.isGood());
    return store.validate(cert, chain, options).statusCode();
  }
  // The folder is missing until something has been rejected, which counts as zero files.
  std::size_t rejectedFiles() const {
    return std::filesystem::exists(dir.sub("rejected")) ? fileCount(dir.sub("rejected")) : 0;
  }
};

// Follows one certificate from unknown to trusted. app is in the trust list from the start, while
// other is self-signed with a different key and listed nowhere.
TEST_F(PkiStoreTest, SelfSignedTrustedOrRejected) {
  UaPkiCertificate app = UaPkiCertificate::createSelfSigned(appSettings("app"), rsaKey(0));
  UaPkiCertificate other = UaPkiCertificate::createSelfSigned(appSettings("other"), rsaKey(1));
  put("trusted/certs", app);

  EXPECT_EQ(check(app), OpcUa_Good);
  UaPkiValidationOptions uri;
  // appSettings appends the name to "urn:plant:", so "app" carries exactly this URI. The next
  // value differs and fails although the certificate itself is trusted.
  uri.applicationUri = "urn:plant:app";
  EXPECT_EQ(check(app, {}, uri), OpcUa_Good);
  uri.applicationUri = "urn:plant:impostor";
  EXPECT_EQ(check(app, {}, uri), OpcUa_BadCertificateUriInvalid);
  EXPECT_EQ(rejectedFiles(), 0u);  // a trusted certificate is never filed as rejected

  EXPECT_EQ(check(other), OpcUa_BadCertificateUntrusted);
  // The store names the file by the thumbprint in hexadecimal with ".der", the same scheme put
  // uses.
  const std::string kept = dir.sub("rejected/") + other.thumbPrint().toHex().toStdString() + ".der";
  ASSERT_TRUE(std::filesystem::exists(kept));
  // Reading the file back shows that the complete certificate was kept.
  EXPECT_EQ(UaPkiCertificate::fromDERFile(UaString(kept)), other);
  EXPECT_EQ(check(other), OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 1u);  // the same certificate again adds no file

  // Moving the rejected file into the trust list makes it trusted at the next open.
  std::filesystem::rename(kept, dir.sub("trusted/certs/other.der"));
  EXPECT_EQ(check(other), OpcUa_Good);
  // The two are app and the file just moved, now named other.der. The name of a file does not
  // matter for trust.
  EXPECT_EQ(store.trustedCount(), 2u);
}

// Three different certificates are rejected with a limit of two, so one file has to give way. They
// share a key, but their names make them distinct.
TEST_F(PkiStoreTest, RejectedDirectoryKeepsAtMostTheConfiguredCount) {
  config.rejectedCount = 2;
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(check(UaPkiCertificate::createSelfSigned(appSettings(name), rsaKey(0))), OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 2u);

  UaPkiValidationOptions quiet;
  quiet.keepRejected = false;
  // The limit is raised so that the count staying at 2 can be put down to keepRejected and not to
  // the limit.
  config.rejectedCount = 10;
  EXPECT_EQ(check(UaPkiCertificate::createSelfSigned(appSettings("d"), rsaKey(0)), {}, quiet),
            OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 2u);
  // An empty location turns filing off. The two files already in the old folder stay there.
  config.rejectedLocation = "";
  EXPECT_EQ(check(UaPkiCertificate::createSelfSigned(appSettings("e"), rsaKey(0))), OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 2u);
}

// Puts an expired, a future and a current certificate in the trust list, so that time is the one
// thing that can fail for them.
TEST_F(PkiStoreTest, ValidityPeriodIsChecked) {
  UaPkiCertificateSettings old = appSettings("old");
  old.validFrom = UaDateTime::fromString("2015-01-01T00:00:00Z");
  // 365 days from the start of 2015 end at the start of 2016, so the certificate has long expired.
  old.validSeconds = 365ll * 86400;
  UaPkiCertificate expired = UaPkiCertificate::createSelfSigned(old, rsaKey(0));
  UaPkiCertificateSettings future = appSettings("future");
  future.validFrom = UaDateTime::fromTime_t(UaDateTime::now().toTime_t() + 30 * 86400);
  UaPkiCertificate notYet = UaPkiCertificate::createSelfSigned(future, rsaKey(0));
  UaPkiCertificate current = UaPkiCertificate::createSelfSigned(appSettings("current"), rsaKey(0));
  for (const UaPkiCertificate* c : {&expired, &notYet, &current}) put("trusted/certs", *c);

  EXPECT_EQ(check(expired), OpcUa_BadCertificateTimeInvalid);
  EXPECT_EQ(check(notYet), OpcUa_BadCertificateTimeInvalid);
  EXPECT_EQ(check(current), OpcUa_Good);
  UaPkiValidationOptions at;
  // Validation uses checkTime in place of the present. The middle of 2015 lies inside the old
  // certificate's year and before the current one begins, so the two results swap.
  at.checkTime = UaDateTime::fromString("2015-06-01T00:00:00Z");
  EXPECT_EQ(check(expired, {}, at), OpcUa_Good);
  EXPECT_EQ(check(current, {}, at), OpcUa_BadCertificateTimeInvalid);
  // A trusted certificate that fails on time is not filed as rejected.
  EXPECT_EQ(rejectedFiles(), 0u);

  // Untrusted comes before expired.
  UaPkiCertificate strangerOld = UaPkiCertificate::createSelfSigned(old, rsaKey(1));
  // This one is both expired and unlisted. The status names the missing trust, so a caller learns
  // of that first.
  EXPECT_EQ(check(strangerOld), OpcUa_BadCertificateUntrusted);
}

// Adds a self-signed authority with key 0 and a leaf that holds key 1 and is signed with key 0.
// Neither is written to disk here; a test decides which folder they go to, and that decides what
// is trusted.
class PkiChainTest : public PkiStoreTest {
 protected:
  UaPkiCertificate ca;
  UaPkiCertificate leaf;
  void SetUp() override {
    // The base has to run first, since it creates the folders and fills config.
    PkiStoreTest::SetUp();
    ca = UaPkiCertificate::createSelfSigned(caSettings("Plant CA"), rsaKey(0));
    // The arguments are the settings, the subject's public key, the issuer's certificate and the
    // issuer's private key. The last two must belong together, here both with key 0.
    leaf = UaPkiCertificate::createIssued(appSettings("leaf"), rsaKey(1).publicKey(), ca, rsaKey(0));
    ASSERT_FALSE(ca.isNull());
    ASSERT_FALSE(leaf.isNull());
  }
};

// Takes one leaf through the states of its issuer's revocation list: missing, empty, naming the
// leaf, and signed by a stranger. The list keeps the name ca.crl, so each write replaces the one
// before.
TEST_F(PkiChainTest, TrustedCaWithRevocationList) {
  put("trusted/certs", ca);
  // No revocation list for the CA: revocation status unknown.
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateRevocationUnknown);
  config.suppressRevocationUnknown = true;
  EXPECT_EQ(check(leaf), OpcUa_Good);
  // Switched back, or the missing-list result expected further down would be hidden.
  config.suppressRevocationUnknown = false;

  putCrl("trusted/crl", "ca.crl", makeCrl(ca, rsaKey(0), {}));
  EXPECT_EQ(check(leaf), OpcUa_Good);
  EXPECT_EQ(store.revocationListCount(), 1u);

  putCrl("trusted/crl", "ca.crl", makeCrl(ca, rsaKey(0), {leaf}));
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateRevoked);
  // The file is named by thumbprint, so the leaf accounts for one file however many of the checks
  // above rejected it.
  EXPECT_EQ(rejectedFiles(), 1u);

  // A list that claims the CA's name but is signed by another key counts for nothing.
  UaPkiCertificate fakeCa = UaPkiCertificate::createSelfSigned(caSettings("Plant CA"), rsaKey(2));
  putCrl("trusted/crl", "ca.crl", makeCrl(fakeCa, rsaKey(2), {}));
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateRevocationUnknown);

  // Without revocation locations nothing is checked for revocation.
  config.revocationListLocation = "";
  config.issuersRevocationListLocation = "";
  // The suppression flag is false here, so this result comes from the two empty locations alone.
  EXPECT_EQ(check(leaf), OpcUa_Good);
}

// An authority in the issuer folder completes chains but gives no trust. Trust has to come from
// the trust list, and there the leaf itself is enough.
TEST_F(PkiChainTest, IssuerListBuildsChainsButDoesNotTrust) {
  put("issuers/certs", ca);
  putCrl("issuers/crl", "ca.crl", makeCrl(ca, rsaKey(0), {}));
  // The chain is complete and its revocation list is present, so missing trust is the one fault
  // left.
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 1u);
  put("trusted/certs", leaf);
  EXPECT_EQ(check(leaf), OpcUa_Good);
  EXPECT_EQ(store.issuerCount(), 1u);

  // Trusted leaf whose issuer is nowhere: the chain is incomplete.
  std::filesystem::remove_all(dir.sub("issuers/certs"));
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateChainIncomplete);
  // Unless the peer sends its issuer along.
  EXPECT_EQ(check(leaf, {ca}), OpcUa_Good);
  UaByteString leafDer = leaf.toDER();
  // Builds the form in which a peer sends a chain: the DER encodings joined without separators,
  // the leaf first and its issuer after it. leafDer and caDer are named variables because the
  // views point into their memory.
  Bytes wire(view(leafDer).begin(), view(leafDer).end());
  UaByteString caDer = ca.toDER();
  wire.insert(wire.end(), view(caDer).begin(), view(caDer).end());
  EXPECT_EQ(store.validateChain(UaByteString(static_cast<int>(wire.size()), wire.data())).statusCode(), OpcUa_Good);
  // A CA the peer sends is not trusted by being sent.
  UaPkiCertificate stranger =
      UaPkiCertificate::createIssued(appSettings("stranger"), rsaKey(2).publicKey(), ca, rsaKey(0));
  // The stranger has a valid signature from ca, but neither certificate is in the trust list.
  EXPECT_EQ(check(stranger, {ca}), OpcUa_BadCertificateUntrusted);
}

// Builds a chain of three: ca with key 0 issues mid with key 2, which issues app with key 1. A
// fault of the end certificate and a fault of an issuer above it have different status codes, and
// the steps below provoke both kinds.
TEST_F(PkiChainTest, IntermediateCaFaults) {
  UaPkiCertificate mid = UaPkiCertificate::createIssued(caSettings("Line CA"), rsaKey(2).publicKey(), ca, rsaKey(0));
  UaPkiCertificate app = UaPkiCertificate::createIssued(appSettings("app"), rsaKey(1).publicKey(), mid, rsaKey(2));
  ASSERT_FALSE(mid.isNull());
  ASSERT_FALSE(app.isNull());
  // The root is trusted and mid merely listed as an issuer, so app gains its trust through mid
  // from ca.
  put("trusted/certs", ca);
  put("issuers/certs", mid);
  putCrl("trusted/crl", "root.crl", makeCrl(ca, rsaKey(0), {}));
  // The line CA's own list is missing.
  EXPECT_EQ(check(app), OpcUa_BadCertificateRevocationUnknown);
  putCrl("issuers/crl", "mid.crl", makeCrl(mid, rsaKey(2), {}));
  EXPECT_EQ(check(app), OpcUa_Good);
  // The root revokes the line CA.
  putCrl("trusted/crl", "root.crl", makeCrl(ca, rsaKey(0), {mid}));
  // app itself is on no list. The fault lies with mid, hence the issuer variant of the revoked
  // status.
  EXPECT_EQ(check(app), OpcUa_BadCertificateIssuerRevoked);
  std::filesystem::remove(dir.sub("trusted/crl/root.crl"));
  // The root's list speaks about mid, so its absence is reported for the issuer. When mid's list
  // was missing above, the status concerned app.
  EXPECT_EQ(check(app), OpcUa_BadCertificateIssuerRevocationUnknown);
  // Puts the root's list back, so that the next case does not stumble over the missing one.
  putCrl("trusted/crl", "root.crl", makeCrl(ca, rsaKey(0), {}));

  // An expired line CA.
  UaPkiCertificateSettings oldMid = caSettings("Old Line CA");
  oldMid.validFrom = UaDateTime::fromString("2015-01-01T00:00:00Z");
  oldMid.validSeconds = 365ll * 86400;
  UaPkiCertificate expiredMid = UaPkiCertificate::createIssued(oldMid, rsaKey(2).publicKey(), ca, rsaKey(0));
  UaPkiCertificate app2 =
      UaPkiCertificate::createIssued(appSettings("app2"), rsaKey(1).publicKey(), expiredMid, rsaKey(2));
  // "Old Line CA" has no revocation list either, and suppression is off. The time fault is the one
  // reported.
  EXPECT_EQ(check(app2, {expiredMid}), OpcUa_BadCertificateIssuerTimeInvalid);

  // An issuer that is no certificate authority.
  UaPkiCertificate notCa = UaPkiCertificate::createSelfSigned(appSettings("notca"), rsaKey(2));
  put("trusted/certs", notCa);
  UaPkiCertificate app3 = UaPkiCertificate::createIssued(appSettings("app3"), rsaKey(1).publicKey(), notCa, rsaKey(2));
  ASSERT_FALSE(app3.isNull());
  // notCa has no revocation list. Suppressing that status leaves the missing authority flag as the
  // fault under test.
  config.suppressRevocationUnknown = true;
  EXPECT_EQ(check(app3), OpcUa_BadCertificateIssuerUseNotAllowed);
}

// Every change of a location's files is seen, also a file written over in
// place (its directory unchanged); files the store does not read are not.
TEST_F(PkiChainTest, ChangedOnDiskSeesFilesWrittenInPlace) {
  const std::string crl = dir.sub("trusted/crl/ca.crl");
  const std::string single = dir.sub("single.der");
  UaPkiCertificate other = UaPkiCertificate::createSelfSigned(appSettings("other"), rsaKey(2));
  // A change to make after the store has been opened, and whether changedOnDisk should report it.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool seen;
  };
  const Case cases[] = {
      {"revocation list written over", [&] { ASSERT_TRUE(writeBytes(crl, view(makeCrl(ca, rsaKey(0), {leaf})))); },
       true},
      {"trust-list file written over",
       [&] { ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/ca.der"), view(other.toDER()))); }, true},
      {"file added", [&] { put("issuers/certs", other); }, true},
      {"file removed", [&] { std::filesystem::remove(crl); }, true},
      {"single-file location written over", [&] { ASSERT_TRUE(writeBytes(single, view(other.toDER()))); }, true},
      {"hidden file written over",
       [&] { ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/.note"), view(bytesOf("later")))); }, false},
  };
  // Rebuilds the same starting files before each case, so a case does not depend on what the one
  // before it changed.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(dir.sub("trusted/certs"));
    std::filesystem::remove_all(dir.sub("issuers/certs"));
    std::filesystem::create_directories(dir.sub("trusted/certs"));
    std::filesystem::create_directories(dir.sub("issuers/certs"));
    ASSERT_TRUE(ca.toDERFile(UaString(dir.sub("trusted/certs/ca.der"))).isGood());
    // Has to exist before the store is opened, so that the last case writes over a hidden file and
    // does not add one.
    ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/.note"), view(bytesOf("first"))));
    ASSERT_TRUE(writeBytes(crl, view(makeCrl(ca, rsaKey(0), {}))));
    ASSERT_TRUE(leaf.toDERFile(UaString(single)).isGood());
    UaPkiStoreConfig withSingle = config;
    // The file holds a certificate where revocation lists are expected. Validation still succeeds,
    // because the list it needs comes from trusted/crl.
    withSingle.issuersRevocationListLocation = single;  // any location may be one file
    ASSERT_TRUE(store.open(withSingle).isGood());
    EXPECT_EQ(store.validate(leaf).statusCode(), OpcUa_Good);
    // The starting point of each case: without a change nothing is reported, so a later true is
    // due to the change alone.
    EXPECT_FALSE(store.changedOnDisk());
    k.change();
    EXPECT_EQ(store.changedOnDisk(), k.seen);
  }
  // Read again, the list written over in place revokes the certificate.
  ASSERT_TRUE(writeBytes(crl, view(makeCrl(ca, rsaKey(0), {}))));
  ASSERT_TRUE(ca.toDERFile(UaString(dir.sub("trusted/certs/ca.der"))).isGood());
  EXPECT_EQ(check(leaf), OpcUa_Good);
  ASSERT_TRUE(writeBytes(crl, view(makeCrl(ca, rsaKey(0), {leaf}))));
  // Noticing the change does not load it. The new list takes effect when check opens the store
  // again on the next line.
  ASSERT_TRUE(store.changedOnDisk());
  EXPECT_EQ(check(leaf), OpcUa_BadCertificateRevoked);
  store.close();
  // A closed store reports a change, which tells a caller to open it.
  EXPECT_TRUE(store.changedOnDisk());
}

// Covers the store before opening, after opening with unusual locations, and after closing.
// Validating without an open store gives OpcUa_BadInvalidState in both closed states.
TEST_F(PkiStoreTest, StoreStatesAndLocations) {
  UaPkiCertificate app = UaPkiCertificate::createSelfSigned(appSettings("app"), rsaKey(0));
  EXPECT_EQ(store.validate(app).statusCode(), OpcUa_BadInvalidState);
  // A location may be a single file; a missing one holds nothing.
  ASSERT_TRUE(app.toDERFile(UaString(dir.sub("single.der"))).isGood());
  config.trustListLocation = dir.sub("single.der");
  // check expects the open to succeed, so a location that does not exist is no error.
  config.issuersLocation = dir.sub("does/not/exist");
  EXPECT_EQ(check(app), OpcUa_Good);
  EXPECT_TRUE(store.isOpen());
  // PEM files with several certificates are read whole; damaged files are skipped.
  UaPkiCertificate second = UaPkiCertificate::createSelfSigned(appSettings("second"), rsaKey(1));
  UaByteString pem1 = app.toPEM();
  UaByteString pem2 = second.toPEM();
  // Joins two PEM texts into one file. second is found nowhere else, so its validation shows that
  // reading goes on after the first block.
  Bytes both(view(pem1).begin(), view(pem1).end());
  both.insert(both.end(), view(pem2).begin(), view(pem2).end());
  ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/both.pem"), view(both)));
  ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/broken.der"), view(bytesOf("not a certificate"))));
  ASSERT_TRUE(writeBytes(dir.sub("trusted/certs/.hidden.der"), view(app.toDER())));
  config.trustListLocation = dir.sub("trusted/certs");
  EXPECT_EQ(check(second), OpcUa_Good);
  // The two are app and second, both from both.pem. The damaged file adds nothing and does not
  // stop the open.
  EXPECT_EQ(store.trustedCount(), 2u);

  // Three bytes that are not DER, and below them a null certificate, give a status and not a
  // crash.
  EXPECT_EQ(store.validateChain(UaByteString(3, reinterpret_cast<const OpcUa_Byte*>("abc"))).statusCode(),
            OpcUa_BadCertificateInvalid);
  EXPECT_EQ(store.validate(UaPkiCertificate()).statusCode(), OpcUa_BadCertificateInvalid);
  store.close();
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(store.validate(app).statusCode(), OpcUa_BadInvalidState);
}

// Drives the provider in the order its interface needs: create, open a store, validate with the
// handle, close, delete. The second half repeats this with issuer locations and a flag.
TEST_F(PkiStoreTest, StackPkiProviderValidatesAndLoadsKeys) {
  UaPkiCertificate app = UaPkiCertificate::createSelfSigned(appSettings("app"), rsaKey(0));
  UaPkiCertificate other = UaPkiCertificate::createSelfSigned(appSettings("other"), rsaKey(1));
  put("trusted/certs", app);

  OpcUa_CertificateStoreConfiguration cfg;
  OpcUa_CertificateStoreConfiguration_Initialize(&cfg);
  OpcUa_PKIProvider pki;
  EXPECT_EQ(OpcUa_PKIProvider_Create(&cfg, &pki), OpcUa_BadNotSupported);  // no PKI type
  cfg.strPkiType = OpcUa_StringA_Copy(OPCUA_PKI_TYPE_OPENSSL);
  cfg.strTrustedCertificateListLocation = OpcUa_StringA_Copy(dir.sub("trusted/certs").c_str());
  cfg.strRevokedCertificateListLocation = OpcUa_StringA_Copy(dir.sub("trusted/crl").c_str());
  ASSERT_EQ(OpcUa_PKIProvider_Create(&cfg, &pki), OpcUa_Good);
  OpcUa_CertificateStoreConfiguration_Clear(&cfg);  // the provider keeps its own copy

  OpcUa_Void* handle = OpcUa_Null;
  ASSERT_EQ(pki.OpenCertificateStore(&pki, &handle), OpcUa_Good);
  UaByteString good = app.toDER();
  UaByteString bad = other.toDER();
  EXPECT_EQ(pki.ValidateCertificate(&pki, good.toOpcUaByteString(), handle), OpcUa_Good);
  EXPECT_EQ(pki.ValidateCertificate(&pki, bad.toOpcUaByteString(), handle), OpcUa_BadCertificateUntrusted);
  EXPECT_EQ(rejectedFiles(), 0u);  // the caller decides about rejected copies
  // Takes the address of the handle and sets it to null. The next call therefore passes a null
  // handle and is refused.
  EXPECT_EQ(pki.CloseCertificateStore(&pki, &handle), OpcUa_Good);
  EXPECT_EQ(handle, OpcUa_Null);
  EXPECT_EQ(pki.ValidateCertificate(&pki, good.toOpcUaByteString(), handle), OpcUa_BadInvalidArgument);

  ASSERT_TRUE(rsaKey(0).toPEMFile(UaString(dir.sub("key.pem"))).isGood());
  OpcUa_Key key;
  OpcUa_Key_Initialize(&key);
  ASSERT_EQ(pki.LoadPrivateKeyFromFile(dir.sub("key.pem").c_str(), OpcUa_Crypto_Encoding_PEM, "", &key), OpcUa_Good);
  EXPECT_EQ(key.Type, static_cast<OpcUa_UInt32>(OpcUa_Crypto_KeyType_Rsa_Private));
  // key.Key holds the private key in DER form although the file was PEM. Matching it with the
  // public key shows that the right key was loaded.
  EXPECT_TRUE(UaPkiPrivateKey::fromDER(UaByteString(key.Key)).matches(rsaKey(0).publicKey()));
  OpcUa_Key_Clear(&key);
  EXPECT_EQ(key.Key.Data, nullptr);
  EXPECT_TRUE(
      OpcUa_IsBad(pki.LoadPrivateKeyFromFile(dir.sub("none.pem").c_str(), OpcUa_Crypto_Encoding_PEM, "", &key)));
  // A failed load leaves the key marked as invalid, so its type can be tested afterwards.
  EXPECT_EQ(key.Type, static_cast<OpcUa_UInt32>(OpcUa_Crypto_KeyType_Invalid));
  EXPECT_EQ(OpcUa_PKIProvider_Delete(&pki), OpcUa_Good);
  EXPECT_EQ(pki.Handle, nullptr);

  // Issuer locations and the suppression flag reach the store.
  UaPkiCertificate ca = UaPkiCertificate::createSelfSigned(caSettings("CA"), rsaKey(2));
  UaPkiCertificate leaf = UaPkiCertificate::createIssued(appSettings("leaf"), rsaKey(1).publicKey(), ca, rsaKey(2));
  put("issuers/certs", ca);
  put("trusted/certs", leaf);
  // cfg was cleared above, so it is initialized again before new strings are stored in it.
  OpcUa_CertificateStoreConfiguration_Initialize(&cfg);
  cfg.strPkiType = OpcUa_StringA_Copy("OpenSSL");
  cfg.strTrustedCertificateListLocation = OpcUa_StringA_Copy(dir.sub("trusted/certs").c_str());
  cfg.strIssuerCertificateStoreLocation = OpcUa_StringA_Copy(dir.sub("issuers/certs").c_str());
  // This folder exists but is empty, so the revocation status of leaf is unknown although leaf
  // itself is trusted.
  cfg.strRevokedIssuerCertificateListLocation = OpcUa_StringA_Copy(dir.sub("issuers/crl").c_str());
  ASSERT_EQ(OpcUa_PKIProvider_Create(&cfg, &pki), OpcUa_Good);
  ASSERT_EQ(pki.OpenCertificateStore(&pki, &handle), OpcUa_Good);
  UaByteString leafDer = leaf.toDER();
  EXPECT_EQ(pki.ValidateCertificate(&pki, leafDer.toOpcUaByteString(), handle), OpcUa_BadCertificateRevocationUnknown);
  pki.CloseCertificateStore(&pki, &handle);
  OpcUa_PKIProvider_Delete(&pki);
  // cfg still holds its strings, so the second provider differs from the first in this flag alone.
  cfg.uFlags = OPCUA_P_PKI_SUPPRESS_REVOCATION_UNKNOWN;
  ASSERT_EQ(OpcUa_PKIProvider_Create(&cfg, &pki), OpcUa_Good);
  ASSERT_EQ(pki.OpenCertificateStore(&pki, &handle), OpcUa_Good);
  EXPECT_EQ(pki.ValidateCertificate(&pki, leafDer.toOpcUaByteString(), handle), OpcUa_Good);
  pki.CloseCertificateStore(&pki, &handle);
  OpcUa_PKIProvider_Delete(&pki);
  OpcUa_CertificateStoreConfiguration_Clear(&cfg);
}

}  // namespace
