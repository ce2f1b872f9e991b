// RSA signatures and block-wise encryption per scheme, and the keys' forms.
#include <sys/stat.h>

#include "crypto_test_util.h"

namespace {

using namespace CryptoTest;
using namespace UaCrypto;

// Signs one message with key 0 under each scheme, then changes one input at a time (key, data,
// signature), so a wrongly accepted case points at the input that was not checked.
TEST(RsaSignatureTest, EachSchemeVerifiesAndRejectsTampering) {
  const UaPkiPrivateKey& key = rsaKey(0);
  const UaPkiPrivateKey& other = rsaKey(1);
  ASSERT_FALSE(key.isNull());
  ASSERT_FALSE(other.isNull());
  Bytes data = bytesOf("server certificate followed by a nonce");
  for (AsymmetricSignature scheme :
       {AsymmetricSignature::RsaPkcs15Sha1, AsymmetricSignature::RsaPkcs15Sha256, AsymmetricSignature::RsaPssSha256}) {
    SCOPED_TRACE(static_cast<int>(scheme));
    Bytes sig;
    ASSERT_EQ(rsaSign(scheme, key, view(data), sig), OpcUa_Good);
    // An RSA signature is as long as the modulus whatever the hash or padding: 2048 bits / 8 = 256
    // bytes.
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_EQ(rsaVerify(scheme, key.publicKey(), view(data), view(sig)), OpcUa_Good);
    EXPECT_EQ(rsaVerify(scheme, other.publicKey(), view(data), view(sig)), OpcUa_BadSecurityChecksFailed);
    Bytes changed = data;
    changed[0] ^= 1;
    EXPECT_EQ(rsaVerify(scheme, key.publicKey(), view(changed), view(sig)), OpcUa_BadSecurityChecksFailed);
    Bytes bad = sig;
    // The length stays 256 here, so the refusal has to come from the signature check itself and
    // not from a size test.
    bad[100] ^= 0x40;
    EXPECT_EQ(rsaVerify(scheme, key.publicKey(), view(data), view(bad)), OpcUa_BadSecurityChecksFailed);
    // A signature of 255 bytes must give the same status as a wrong one, not a separate length
    // error.
    bad.assign(sig.begin(), sig.end() - 1);
    EXPECT_EQ(rsaVerify(scheme, key.publicKey(), view(data), view(bad)), OpcUa_BadSecurityChecksFailed);
  }
  // A signature of one scheme does not pass as another.
  Bytes pkcs;
  // The signature is tried against another padding with the same hash, then against the same
  // padding with another hash, so both halves of a scheme have to match.
  ASSERT_EQ(rsaSign(AsymmetricSignature::RsaPkcs15Sha256, key, view(data), pkcs), OpcUa_Good);
  EXPECT_EQ(rsaVerify(AsymmetricSignature::RsaPssSha256, key.publicKey(), view(data), view(pkcs)),
            OpcUa_BadSecurityChecksFailed);
  EXPECT_EQ(rsaVerify(AsymmetricSignature::RsaPkcs15Sha1, key.publicKey(), view(data), view(pkcs)),
            OpcUa_BadSecurityChecksFailed);
}

TEST(RsaEncryptionTest, RoundTripsInBlocksPerPadding) {
  const UaPkiPrivateKey& key = rsaKey(0);
  struct Case {
    AsymmetricEncryption scheme;
    // Padding overhead comes off the 256-byte modulus: PKCS#1 v1.5 takes 11 bytes (245 left), OAEP
    // takes two hashes plus 2, so SHA-1 leaves 256 - 40 - 2 = 214 and SHA-256 leaves 256 - 64 - 2
    // = 190.
    std::size_t plainBlock;
  } cases[] = {
      {AsymmetricEncryption::RsaPkcs15, 245},
      {AsymmetricEncryption::RsaOaepSha1, 214},
      {AsymmetricEncryption::RsaOaepSha256, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scheme));
    EXPECT_EQ(rsaPlainTextBlockSize(c.scheme, 256), c.plainBlock);
    // Exactly one block, one byte more, and several blocks with a short last one.
    for (std::size_t size : {std::size_t{1}, c.plainBlock, c.plainBlock + 1, 3 * c.plainBlock + 7}) {
      Bytes data;
      ASSERT_EQ(randomBytes(size, data), OpcUa_Good);
      Bytes cipher;
      ASSERT_EQ(rsaEncrypt(c.scheme, key.publicKey(), view(data), cipher), OpcUa_Good);
      // The number of blocks is rounded up, and each one encrypts to 256 bytes. With 245-byte
      // blocks, 246 bytes give (246 + 244) / 245 = 2 blocks or 512 bytes, and 3 * 245 + 7 = 742
      // bytes give 4 blocks or 1024 bytes.
      EXPECT_EQ(cipher.size(), 256 * ((size + c.plainBlock - 1) / c.plainBlock)) << size;
      Bytes plain;
      ASSERT_EQ(rsaDecrypt(c.scheme, key, view(cipher), plain), OpcUa_Good);
      EXPECT_EQ(plain, data) << size;
    }
    // Forty bytes fit into one block under each of the three paddings, so the cipher text is a
    // single 256-byte block.
    Bytes data(40, 7);
    Bytes cipher;
    Bytes plain;
    ASSERT_EQ(rsaEncrypt(c.scheme, key.publicKey(), view(data), cipher), OpcUa_Good);
    // Wrong key, changed block, partial block.
    EXPECT_EQ(rsaDecrypt(c.scheme, rsaKey(1), view(cipher), plain), OpcUa_BadSecurityChecksFailed);
    Bytes changed = cipher;
    changed[10] ^= 0x80;
    EXPECT_EQ(rsaDecrypt(c.scheme, key, view(changed), plain), OpcUa_BadSecurityChecksFailed);
    // Cipher text has to be a whole number of 256-byte blocks; 255 bytes are not.
    changed.assign(cipher.begin(), cipher.end() - 1);
    EXPECT_EQ(rsaDecrypt(c.scheme, key, view(changed), plain), OpcUa_BadSecurityChecksFailed);
  }
  // OAEP with SHA-1 and with SHA-256 are different paddings.
  Bytes data(20, 9);
  Bytes cipher;
  Bytes plain;
  // The cipher text has a valid size and the key is the right one, so only the hash used by the
  // padding can cause the refusal.
  ASSERT_EQ(rsaEncrypt(AsymmetricEncryption::RsaOaepSha1, key.publicKey(), view(data), cipher), OpcUa_Good);
  EXPECT_EQ(rsaDecrypt(AsymmetricEncryption::RsaOaepSha256, key, view(cipher), plain), OpcUa_BadSecurityChecksFailed);
}

// Checks the policy-level calls against the scheme-level ones, using the scheme fields of the
// policy itself. Sign and verify that agreed on a wrong scheme would pass a plain round trip, but
// not this.
TEST(AsymmetricPolicyTest, PolicyOperationsUseThePolicysSchemes) {
  const UaPkiPrivateKey& key = rsaKey(0);
  Bytes data = bytesOf("OpenSecureChannel body");
  for (const SecurityPolicy& p : securityPolicies()) {
    SCOPED_TRACE(p.name);
    Bytes sig;
    Bytes cipher;
    Bytes plain;
    // None has no schemes to sign or encrypt with, so both calls must refuse, and the assertions
    // below would not hold for it.
    if (p.isNone()) {
      EXPECT_EQ(asymmetricSign(p, key, view(data), sig), OpcUa_BadSecurityPolicyRejected);
      EXPECT_EQ(asymmetricEncrypt(p, key.publicKey(), view(data), cipher), OpcUa_BadSecurityPolicyRejected);
      continue;
    }
    ASSERT_EQ(asymmetricSign(p, key, view(data), sig), OpcUa_Good);
    EXPECT_EQ(rsaVerify(p.asymmetricSignature, key.publicKey(), view(data), view(sig)), OpcUa_Good);
    EXPECT_EQ(asymmetricVerify(p, key.publicKey(), view(data), view(sig)), OpcUa_Good);
    ASSERT_EQ(asymmetricEncrypt(p, key.publicKey(), view(data), cipher), OpcUa_Good);
    ASSERT_EQ(rsaDecrypt(p.asymmetricEncryption, key, view(cipher), plain), OpcUa_Good);
    EXPECT_EQ(plain, data);
    // The buffer still holds the text from the call before, so the comparison also fails if
    // decryption appends instead of replacing.
    ASSERT_EQ(asymmetricDecrypt(p, key, view(cipher), plain), OpcUa_Good);
    EXPECT_EQ(plain, data);
  }
}

TEST(PrivateKeyTest, PemAndDerFormsRoundTrip) {
  const UaPkiPrivateKey& key = rsaKey(0);
  // The 256-byte block and signature sizes in the tests above rest on this key length.
  EXPECT_EQ(key.keyBits(), 2048);
  EXPECT_TRUE(key.matches(key.publicKey()));
  EXPECT_FALSE(key.matches(rsaKey(1).publicKey()));

  UaPkiPrivateKey plain = UaPkiPrivateKey::fromPEM(key.toPEM());
  EXPECT_TRUE(plain.matches(key.publicKey()));
  UaByteString locked = key.toPEM("s3cret");
  // The string is built from pointer and length, so it does not rely on a terminator in the byte
  // string. The word searched for is part of the PEM text only when the key is stored under a
  // password.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(locked.data()), static_cast<std::size_t>(locked.length()))
                .find("ENCRYPTED"),
            std::string::npos);
  EXPECT_TRUE(UaPkiPrivateKey::fromPEM(locked, "s3cret").matches(key.publicKey()));
  // A failed load shows as a null key and not as a status, so callers have to test isNull() before
  // they use the result.
  EXPECT_TRUE(UaPkiPrivateKey::fromPEM(locked, "wrong").isNull());
  EXPECT_TRUE(UaPkiPrivateKey::fromPEM(locked, "").isNull());
  EXPECT_TRUE(UaPkiPrivateKey::fromDER(key.toDER()).matches(key.publicKey()));
  EXPECT_TRUE(UaPkiPublicKey::fromDER(key.publicKey().toDER()) == key.publicKey());
  // Five dashes start like a PEM header but hold no block, so this covers input that ends inside
  // the header.
  EXPECT_TRUE(UaPkiPrivateKey::fromPEM(UaByteString(5, reinterpret_cast<const OpcUa_Byte*>("-----"))).isNull());
  EXPECT_TRUE(UaPkiPrivateKey::generateRsa(512).isNull());

  TempDir dir;
  UaString file(dir.sub("server.pem"));
  ASSERT_TRUE(key.toPEMFile(file).isGood());
  struct stat st;
  ASSERT_EQ(stat(dir.sub("server.pem").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the private key is the owner's alone
  EXPECT_TRUE(UaPkiPrivateKey::fromPEMFile(file, "").matches(key.publicKey()));
  EXPECT_TRUE(UaPkiPrivateKey::fromPEMFile(UaString(dir.sub("missing.pem"))).isNull());
  // Writing reports its failure through a status, unlike loading, which returns a null key.
  EXPECT_TRUE(key.toPEMFile(UaString(dir.sub("no/such/dir/key.pem"))).isBad());
}

}  // namespace
