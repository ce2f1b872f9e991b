// Encrypted user-token secrets and nonce proofs.
#include "crypto_test_util.h"

namespace {

using namespace CryptoTest;
using namespace UaCrypto;

// Holds the server's key and a nonce for the tests below. The framework builds a new fixture
// object for each test, so a nonce is never carried over from one test to the next.
class UserTokenTest : public ::testing::Test {
 protected:
  const UaPkiPrivateKey& serverKey = rsaKey(0);
  Bytes nonce;
  void SetUp() override {
    ASSERT_FALSE(serverKey.isNull());
    // The tests rely on the 32 bytes: one changes index 31 as the last byte, and a hand-written
    // length field counts them.
    ASSERT_EQ(randomBytes(32, nonce), OpcUa_Good);
  }
  // A legacy secret block as a client builds it, with optional extra bytes.
  Bytes encryptRaw(const SecurityPolicy& p, ByteView body) {
    // The body is encrypted as given, with no length field or nonce added, so tests can build
    // malformed blocks. EXPECT is used because a fatal ASSERT returns without a value and does not
    // compile in a function that returns Bytes.
    Bytes out;
    EXPECT_EQ(rsaEncrypt(p.asymmetricEncryption, serverKey.publicKey(), body, out), OpcUa_Good);
    return out;
  }
};

TEST_F(UserTokenTest, PasswordRoundTripsForEveryPolicy) {
  // Multi-byte text, and one long enough for two RSA blocks.
  const std::string passwords[] = {
      "Pa\xC3\x9F"
      "wort!",
      std::string(300, 'x')};
  for (const SecurityPolicy& p : securityPolicies()) {
    if (p.isNone()) continue;
    SCOPED_TRACE(p.name);
    for (const std::string& password : passwords) {
      Bytes encrypted;
      // The temporary from bytesOf lives until the end of the full expression, so the view stays
      // valid during the call but must not be kept in a variable.
      ASSERT_EQ(encryptTokenSecret(p, serverKey.publicKey(), view(bytesOf(password)), view(nonce), encrypted),
                OpcUa_Good);
      UaString decrypted;
      ASSERT_EQ(decryptUserPassword(p, p.asymmetricEncryptionUri, serverKey,
                                    UaByteString(static_cast<int>(encrypted.size()), encrypted.data()),
                                    UaByteString(static_cast<int>(nonce.size()), nonce.data()), decrypted),
                OpcUa_Good);
      // The bytes C3 9F are one character in UTF-8, so equality here also shows that the text
      // conversion is lossless.
      EXPECT_EQ(decrypted.toStdString(), password);
    }
  }
}

// Each bad token must give the same status and an empty output, so the answer does not reveal
// which check failed. The unchanged token is decrypted first, which ties each later refusal to the
// one thing its row changes.
TEST_F(UserTokenTest, RefusesEveryFaultWithOneStatus) {
  const SecurityPolicy& p = securityPolicy(PolicyId::Basic256Sha256);
  Bytes secret = bytesOf("geheim");
  Bytes encrypted;
  ASSERT_EQ(encryptTokenSecret(p, serverKey.publicKey(), view(secret), view(nonce), encrypted), OpcUa_Good);
  Bytes out;
  ASSERT_EQ(decryptTokenSecret(p, kUriRsaOaep, serverKey, view(encrypted), view(nonce), out), OpcUa_Good);
  EXPECT_EQ(out, secret);

  Bytes otherNonce = nonce;
  otherNonce[31] ^= 1;
  Bytes shortNonce(nonce.begin(), nonce.end() - 1);
  Bytes tampered = encrypted;
  tampered[5] ^= 1;
  // Length field larger than the data, and not covering the nonce.
  Bytes tooLong = fromHex("ff000000");
  // Lengths are little-endian UInt32. The block above claims 255 bytes and has none after it; this
  // one claims 4, less than the 32 bytes of the nonce alone.
  Bytes tooShort = fromHex("04000000");
  tooShort.insert(tooShort.end(), nonce.begin(), nonce.end());
  // Trailing bytes after the nonce must be zeros.
  Bytes padded = fromHex("26000000");
  // The length 0x26 is 38: 6 bytes of secret plus 32 bytes of nonce.
  padded.insert(padded.end(), secret.begin(), secret.end());
  padded.insert(padded.end(), nonce.begin(), nonce.end());
  // Copied before any padding is added, so both blocks share the same valid start and differ only
  // in their trailing bytes.
  Bytes zeroPadded = padded;
  zeroPadded.insert(zeroPadded.end(), 3, 0);
  // The non-zero byte sits between two zeros, so a check of only the first or last padding byte
  // would miss it.
  padded.insert(padded.end(), {0, 1, 0});

  struct Case {
    // Printed on failure, as the shared status cannot tell the rows apart.
    const char* what;
    const char* algorithm;
    Bytes data;
    Bytes nonce;
  } cases[] = {
      {"other nonce", kUriRsaOaep, encrypted, otherNonce},
      {"shorter nonce", kUriRsaOaep, encrypted, shortNonce},
      {"no nonce", kUriRsaOaep, encrypted, {}},
      {"other algorithm", kUriRsa15, encrypted, nonce},
      {"no algorithm", "", encrypted, nonce},
      {"changed cipher text", kUriRsaOaep, tampered, nonce},
      {"cut cipher text", kUriRsaOaep, Bytes(encrypted.begin(), encrypted.end() - 16), nonce},
      {"length beyond the data", kUriRsaOaep, encryptRaw(p, view(tooLong)), nonce},
      {"length short of the nonce", kUriRsaOaep, encryptRaw(p, view(tooShort)), nonce},
      {"non-zero padding", kUriRsaOaep, encryptRaw(p, view(padded)), nonce},
      {"empty", kUriRsaOaep, {}, nonce},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so the check below proves that a refusal clears the output.
    out = bytesOf("unchanged");
    EXPECT_EQ(decryptTokenSecret(p, c.algorithm, serverKey, view(c.data), view(c.nonce), out),
              OpcUa_BadIdentityTokenInvalid)
        << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // Zero padding is accepted; a token for another server key is not.
  ASSERT_EQ(decryptTokenSecret(p, kUriRsaOaep, serverKey, view(encryptRaw(p, view(zeroPadded))), view(nonce), out),
            OpcUa_Good);
  // The length field bounds the secret: 38 - 32 = 6 bytes, and the three zeros after the nonce are
  // dropped.
  EXPECT_EQ(out, secret);
  EXPECT_EQ(decryptTokenSecret(p, kUriRsaOaep, rsaKey(1), view(encrypted), view(nonce), out),
            OpcUa_BadIdentityTokenInvalid);
  // Here the policy is at fault and not the token, hence the different status.
  EXPECT_EQ(decryptTokenSecret(securityPolicy(PolicyId::None), "", serverKey, view(encrypted), view(nonce), out),
            OpcUa_BadSecurityPolicyRejected);
}

TEST_F(UserTokenTest, X509TokenSignatureProvesTheUsersKey) {
  const UaPkiPrivateKey& userKey = rsaKey(1);
  // The certificate carries the public half of userKey, which is what the signature is verified
  // against.
  UaPkiCertificate user = UaPkiCertificate::createSelfSigned(
      UaPkiCertificateSettings::forApplication("operator", "Plant", "", {}, 1), userKey);
  ASSERT_FALSE(user.isNull());
  // Any bytes will do, since the certificate is only signed over here and need not parse.
  Bytes serverCert = bytesOf("DER of the server certificate");
  for (const SecurityPolicy& p : securityPolicies()) {
    if (p.isNone()) continue;
    SCOPED_TRACE(p.name);
    Bytes sig;
    ASSERT_EQ(createNonceSignature(p, userKey, view(serverCert), view(nonce), sig), OpcUa_Good);
    EXPECT_EQ(verifyUserTokenSignature(p, p.asymmetricSignatureUri, user, view(serverCert), view(nonce), view(sig)),
              OpcUa_Good);
    // A signature made for one nonce must not count for another, which keeps an old one from being
    // used again.
    Bytes oldNonce = nonce;
    oldNonce[0] ^= 1;
    EXPECT_EQ(verifyUserTokenSignature(p, p.asymmetricSignatureUri, user, view(serverCert), view(oldNonce), view(sig)),
              OpcUa_BadUserSignatureInvalid);
    // The signature is correct; only the algorithm URI differs from the policy's, and that alone
    // is enough to refuse.
    EXPECT_EQ(verifyUserTokenSignature(p, "http://example.invalid/sig", user, view(serverCert), view(nonce), view(sig)),
              OpcUa_BadUserSignatureInvalid);
    // Signed by another key than the certificate's.
    Bytes foreign;
    ASSERT_EQ(createNonceSignature(p, serverKey, view(serverCert), view(nonce), foreign), OpcUa_Good);
    EXPECT_EQ(verifyUserTokenSignature(p, p.asymmetricSignatureUri, user, view(serverCert), view(nonce), view(foreign)),
              OpcUa_BadUserSignatureInvalid);
    // The same signature verifies under the server's key, so the refusal above was due to the key
    // in the certificate and not to a broken signature.
    EXPECT_EQ(verifyNonceSignature(p, p.asymmetricSignatureUri, serverKey.publicKey(), view(serverCert), view(nonce),
                                   view(foreign)),
              OpcUa_Good);
  }
  const SecurityPolicy& none = securityPolicy(PolicyId::None);
  // Without a signature scheme nothing can prove possession of the key, so an empty signature is
  // refused instead of being waved through.
  EXPECT_EQ(verifyUserTokenSignature(none, "", user, view(serverCert), view(nonce), {}), OpcUa_BadUserSignatureInvalid);
}

}  // namespace
