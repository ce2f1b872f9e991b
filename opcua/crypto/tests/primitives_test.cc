// Digests, HMAC, P_SHA, AES-CBC, the policy table and the symmetric policy
// operations, against published vectors and OpenSSL's own TLS PRF.
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <set>

#include "crypto_test_util.h"

namespace {

using namespace CryptoTest;
using namespace UaCrypto;

// Checks the cryptographic building blocks from the bottom up: keyed digests first, then the key
// expansion based on them, then the cipher, and last the policies that combine them. Results are
// compared with fixed vectors or with a second computation by OpenSSL. The nonce test and the last
// test walk the policy table itself, so a row added there is covered without new code. The last
// one follows the path of a secure channel: nonces, derived keys, signature, encryption and back.
TEST(HmacTest, MatchesPublishedVectors) {
  // RFC 2202 (HMAC-SHA1) and RFC 4231 (HMAC-SHA256), test cases 1, 2 and 6.
  const std::string longKey(131, '\xaa');
  struct Case {
    Digest digest;
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {Digest::Sha1, Bytes(20, 0x0b), bytesOf("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Digest::Sha1, bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Digest::Sha256, Bytes(20, 0x0b), bytesOf("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Digest::Sha256, bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Digest::Sha256, bytesOf(longKey), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    Bytes mac;
    ASSERT_EQ(hmac(c.digest, view(c.key), view(c.data), mac), OpcUa_Good);
    // hexOf returns a std::string, so this compares text and not pointers.
    EXPECT_EQ(hexOf(view(mac)), c.mac);
  }
  Bytes out;
  // A policy without a digest can't be used for a MAC. The call is refused and does not return an
  // empty result as success.
  EXPECT_EQ(hmac(Digest::None, {}, {}, out), OpcUa_BadInvalidArgument);
}

TEST(PHashTest, MatchesTheTlsPrfVector) {
  // P_SHA256 vector of the TLS 1.2 PRF (label "test label" is part of the seed).
  Bytes seed = bytesOf("test label");
  Bytes rest = fromHex("a0ba9f936cda311827a6f796ffd5198c");
  seed.insert(seed.end(), rest.begin(), rest.end());
  Bytes out;
  // 100 is no multiple of the 32 bytes SHA-256 yields. Four blocks give 128 bytes, and the last
  // one is cut to 4.
  ASSERT_EQ(pHash(Digest::Sha256, view(fromHex("9bbe436ba940f017b17652849a71db35")), view(seed), 100, out), OpcUa_Good);
  EXPECT_EQ(hexOf(view(out)),
            "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af0fa0"
            "22f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff70187347b6"
            "6");
}

// OpenSSL's TLS1-PRF KDF with a single digest is P_hash of that digest.
Bytes opensslPHash(const char* digest, ByteView secret, ByteView seed, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The constructors take pointers to non-const data, hence the casts; the derivation only reads
  // these inputs. Length 0 for the digest name lets OpenSSL measure the string.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<OpcUa_Byte*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<OpcUa_Byte*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(PHashTest, AgreesWithOpenSslForBothDigestsAndAnyLength) {
  Bytes secret;
  Bytes seed;
  // Fresh random inputs on each run. Both implementations receive the same secret and seed, so the
  // values need not be known.
  ASSERT_EQ(randomBytes(32, secret), OpcUa_Good);
  ASSERT_EQ(randomBytes(32, seed), OpcUa_Good);
  // The lengths lie around the block sizes of 20 and 32 bytes. For SHA-1, 20 fills one block and
  // 21 needs one byte of a second. For SHA-256, 64 is two whole blocks and 97 is three blocks and
  // one byte.
  for (std::size_t length : {1u, 19u, 20u, 21u, 32u, 33u, 64u, 80u, 97u}) {
    Bytes sha1;
    Bytes sha256;
    ASSERT_EQ(pHash(Digest::Sha1, view(secret), view(seed), length, sha1), OpcUa_Good);
    ASSERT_EQ(pHash(Digest::Sha256, view(secret), view(seed), length, sha256), OpcUa_Good);
    EXPECT_EQ(sha1, opensslPHash("SHA1", view(secret), view(seed), length)) << length;
    EXPECT_EQ(sha256, opensslPHash("SHA256", view(secret), view(seed), length)) << length;
  }
}

TEST(AesCbcTest, MatchesNistVectorsBothWays) {
  // NIST SP 800-38A, F.2.1 (CBC-AES128) and F.2.5 (CBC-AES256).
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  // 64 bytes, four cipher blocks. fromHex skips the spaces.
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    Bytes key = fromHex(c.key);
    Bytes enc;
    Bytes dec;
    ASSERT_EQ(aesCbcEncrypt(view(key), view(iv), view(plain), enc), OpcUa_Good);
    // No padding is added: 64 bytes in give 64 bytes out, or 128 digits here. Callers have to pad
    // messages themselves.
    EXPECT_EQ(hexOf(view(enc)), c.cipher);
    ASSERT_EQ(aesCbcDecrypt(view(key), view(iv), view(enc), dec), OpcUa_Good);
    EXPECT_EQ(dec, plain);
  }
}

TEST(AesCbcTest, RefusesWrongSizes) {
  Bytes key(16, 1);
  Bytes iv(16, 2);
  Bytes out;
  // 15 bytes are no whole block. Input has to be a multiple of 16 because nothing is padded.
  EXPECT_EQ(aesCbcEncrypt(view(key), view(iv), view(Bytes(15, 0)), out), OpcUa_BadInvalidArgument);
  // A key of 24 bytes is valid for AES in general but refused here; the vectors above use 16 and
  // 32.
  EXPECT_EQ(aesCbcEncrypt(view(Bytes(24, 1)), view(iv), view(Bytes(16, 0)), out), OpcUa_BadInvalidArgument);
  EXPECT_EQ(aesCbcDecrypt(view(key), view(Bytes(8, 2)), view(Bytes(16, 0)), out), OpcUa_BadInvalidArgument);
  // Zero is a multiple of 16 too, so empty input succeeds with empty output.
  EXPECT_EQ(aesCbcEncrypt(view(key), view(iv), {}, out), OpcUa_Good);
  EXPECT_TRUE(out.empty());
}

TEST(ConstantTimeEqualsTest, ComparesContentAndLength) {
  Bytes a = fromHex("00112233");
  EXPECT_TRUE(constantTimeEquals(view(a), view(fromHex("00112233"))));
  EXPECT_FALSE(constantTimeEquals(view(a), view(fromHex("00112234"))));
  // The shorter value is a prefix of the longer one, so equal content up to the shorter length is
  // not enough.
  EXPECT_FALSE(constantTimeEquals(view(a), view(fromHex("001122"))));
  EXPECT_TRUE(constantTimeEquals({}, {}));
}

TEST(RandomTest, NoncesHaveThePolicyLengthAndDiffer) {
  std::set<Bytes> seen;
  for (const SecurityPolicy& p : securityPolicies()) {
    Bytes nonce;
    ASSERT_EQ(createNonce(p, nonce), OpcUa_Good);
    EXPECT_EQ(nonce.size(), p.nonceLength) << p.name;
    // Empty nonces are left out, since two of them would count as a repeat.
    if (!nonce.empty()) {
      // insert reports false when an equal nonce is already in the set, so a repeated one fails
      // the test.
      EXPECT_TRUE(seen.insert(nonce).second);
    }
  }
}

TEST(SecurityPolicyTest, TableRowsCarryTheStandardsValues) {
  // sigKey, sigLen, encKey and nonce are in bytes, minBits and maxBits in bits. The order of the
  // fields has to match the initializers below.
  struct Row {
    const char* uri;
    bool deprecated;
    OpcUa_UInt32 sigKey, sigLen, encKey, nonce, minBits, maxBits;
    const char* asymSign;
    const char* asymEnc;
  } rows[] = {
      {"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", true, 16, 20, 16, 16, 1024, 2048, kUriRsaSha1,
       kUriRsa15},
      {"http://opcfoundation.org/UA/SecurityPolicy#Basic256", true, 24, 20, 32, 32, 1024, 2048, kUriRsaSha1,
       kUriRsaOaep},
      {"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", false, 32, 32, 32, 32, 2048, 4096, kUriRsaSha256,
       kUriRsaOaep},
      {"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", false, 32, 32, 16, 32, 2048, 4096,
       kUriRsaSha256, kUriRsaOaep},
      {"http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss", false, 32, 32, 32, 32, 2048, 4096,
       kUriRsaPssSha256, kUriRsaOaepSha256},
  };
  for (const Row& r : rows) {
    const SecurityPolicy* p = findSecurityPolicy(r.uri);
    // Stops the test on an unknown URI, because p is dereferenced below.
    ASSERT_NE(p, nullptr) << r.uri;
    EXPECT_EQ(p->deprecated, r.deprecated) << r.uri;
    EXPECT_EQ(p->signatureKeyLength, r.sigKey) << r.uri;
    EXPECT_EQ(p->signatureLength, r.sigLen) << r.uri;
    EXPECT_EQ(p->encryptionKeyLength, r.encKey) << r.uri;
    EXPECT_EQ(p->encryptionBlockSize, 16u) << r.uri;
    EXPECT_EQ(p->nonceLength, r.nonce) << r.uri;
    EXPECT_EQ(p->minAsymmetricKeyBits, r.minBits) << r.uri;
    EXPECT_EQ(p->maxAsymmetricKeyBits, r.maxBits) << r.uri;
    // Compares the text, so the table may hold a different pointer with the same content.
    EXPECT_STREQ(p->asymmetricSignatureUri, r.asymSign) << r.uri;
    EXPECT_STREQ(p->asymmetricEncryptionUri, r.asymEnc) << r.uri;
  }
  EXPECT_TRUE(findSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#None")->isNone());
  // A URI outside the table gives a null pointer, not a default policy.
  EXPECT_EQ(findSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic192"), nullptr);
  // 2048-bit key: 256-byte blocks; PKCS#1 v1.5, OAEP-SHA1 and OAEP-SHA256 overheads.
  EXPECT_EQ(securityPolicy(PolicyId::Basic128Rsa15).plainTextBlockSize(256), 245u);
  // OAEP takes two digests and 2 bytes: 256 - 2 * 20 - 2 = 214 with SHA-1, and 256 - 2 * 32 - 2 =
  // 190 with SHA-256 below. PKCS#1 v1.5 above takes 11, leaving 245.
  EXPECT_EQ(securityPolicy(PolicyId::Basic256Sha256).plainTextBlockSize(256), 214u);
  EXPECT_EQ(securityPolicy(PolicyId::Aes256Sha256RsaPss).plainTextBlockSize(256), 190u);
  EXPECT_EQ(securityPolicy(PolicyId::Aes256Sha256RsaPss).cipherTextBlockSize(256), 256u);
  // Without asymmetric encryption there is no block to fill, so callers must expect 0 before
  // dividing by it.
  EXPECT_EQ(securityPolicy(PolicyId::None).plainTextBlockSize(256), 0u);
}

TEST(SymmetricPolicyTest, DerivedKeysSignAndEncryptPerPolicy) {
  for (const SecurityPolicy& p : securityPolicies()) {
    // This policy derives no keys; its refusal is checked after the loop.
    if (p.isNone()) continue;
    SCOPED_TRACE(p.name);
    Bytes clientNonce;
    Bytes serverNonce;
    ASSERT_EQ(createNonce(p, clientNonce), OpcUa_Good);
    ASSERT_EQ(createNonce(p, serverNonce), OpcUa_Good);
    DerivedKeys client;
    DerivedKeys server;
    // The other side's nonce is the secret and the side's own nonce is the seed. The next call
    // swaps them for the server, which gives the two directions different keys.
    ASSERT_EQ(deriveKeys(p, view(serverNonce), view(clientNonce), client), OpcUa_Good);
    ASSERT_EQ(deriveKeys(p, view(clientNonce), view(serverNonce), server), OpcUa_Good);
    EXPECT_EQ(client.signingKey.size(), p.signatureKeyLength);
    EXPECT_EQ(client.encryptingKey.size(), p.encryptionKeyLength);
    EXPECT_EQ(client.initializationVector.size(), p.encryptionBlockSize);
    EXPECT_NE(client.signingKey, server.signingKey);
    // The three keys are consecutive slices of one P_SHA output.
    Bytes material;
    // For Basic256 the length is 24 + 32 + 16 = 72 bytes, cut in the order signing key, encrypting
    // key, initialization vector. Another order would break agreement with the peer.
    ASSERT_EQ(pHash(p.keyDerivation, view(serverNonce), view(clientNonce), p.derivedKeyLength(), material), OpcUa_Good);
    Bytes joined = client.signingKey;
    joined.insert(joined.end(), client.encryptingKey.begin(), client.encryptingKey.end());
    joined.insert(joined.end(), client.initializationVector.begin(), client.initializationVector.end());
    EXPECT_EQ(joined, material);

    // 48 bytes are three whole cipher blocks, so the message can be encrypted below without
    // padding.
    Bytes message(48, 0x5a);
    Bytes signature;
    ASSERT_EQ(symmetricSign(p, view(client.signingKey), view(message), signature), OpcUa_Good);
    EXPECT_EQ(signature.size(), p.signatureLength);
    EXPECT_EQ(symmetricVerify(p, view(client.signingKey), view(message), view(signature)), OpcUa_Good);
    // Flips a single bit in the last byte.
    signature.back() ^= 1;
    EXPECT_EQ(symmetricVerify(p, view(client.signingKey), view(message), view(signature)),
              OpcUa_BadSecurityChecksFailed);
    // Removes the byte altered above. The rest is a correct beginning of the signature, so the
    // length alone makes it fail.
    signature.pop_back();
    EXPECT_EQ(symmetricVerify(p, view(client.signingKey), view(message), view(signature)),
              OpcUa_BadSecurityChecksFailed);

    Bytes cipher;
    Bytes plain;
    ASSERT_EQ(symmetricEncrypt(p, view(client.encryptingKey), view(client.initializationVector), view(message), cipher),
              OpcUa_Good);
    EXPECT_NE(cipher, message);
    ASSERT_EQ(symmetricDecrypt(p, view(client.encryptingKey), view(client.initializationVector), view(cipher), plain),
              OpcUa_Good);
    EXPECT_EQ(plain, message);
    // The other side's key does not fit a policy whose key lengths differ.
    EXPECT_EQ(symmetricSign(p, view(client.encryptingKey), view(message), signature),
              p.signatureKeyLength == p.encryptionKeyLength ? OpcUa_Good : OpcUa_BadInvalidArgument);
  }
  DerivedKeys none;
  EXPECT_EQ(deriveKeys(securityPolicy(PolicyId::None), {}, {}, none), OpcUa_BadSecurityPolicyRejected);
}

}  // namespace
