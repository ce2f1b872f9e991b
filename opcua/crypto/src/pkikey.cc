// Private and public RSA keys, PEM/DER forms and files.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "crypto_internal.h"

using namespace UaCryptoInternal;

// Wraps OpenSSL key handles as private and public key values and converts them to and from DER,
// PEM and files. The parsers end in makePrivate or makePublic, which give a handle its shared
// UaPkiKeyData; a failed parse passes a null handle and yields a null key, so callers test the key
// and get no error code. The EVP_PKEY is fetched back through UaPkiAccess::pkey, and the accessors
// handle its being null. Private key files go through fromPEMFile and toPEMFile, which rest on
// readFile and writeFile at the end.
UaPkiPrivateKey UaPkiAccess::makePrivate(PkeyPtr key) {
  UaPkiPrivateKey k;
  if (key) {
    k.m_d = std::make_shared<UaPkiKeyData>();
    k.m_d->pkey = std::move(key);
  }
  return k;
}

UaPkiPublicKey UaPkiAccess::makePublic(PkeyPtr key) {
  UaPkiPublicKey k;
  if (key) {
    k.m_d = std::make_shared<UaPkiKeyData>();
    k.m_d->pkey = std::move(key);
  }
  return k;
}

namespace {

// The test is by key type name, so an RSA-PSS key does not count as RSA, and neither does a null
// key.
bool isRsaKey(EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

int bitsOf(EVP_PKEY* key) { return key ? EVP_PKEY_get_bits(key) : 0; }

// Password callback of the PEM readers and writers: u is the password text.
int passwordCallback(char* buf, int size, int /*rwflag*/, void* u) {
  const char* password = static_cast<const char*>(u);
  if (!password) return 0;
  std::size_t len = std::strlen(password);
  // A password that does not fit is refused instead of cut, since a shortened one would derive a
  // different key. The returned length tells OpenSSL where the text ends, so no terminator is
  // copied.
  if (len > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, password, len);
  return static_cast<int>(len);
}

BioPtr memoryBio(UaCrypto::ByteView bytes) {
  // BIO_new_mem_buf takes an int length and treats a negative one as a request to call strlen, so
  // sizes above INT_MAX must not reach the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  // The BIO reads the caller's bytes in place, so they must outlive it.
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

UaByteString bioContents(BIO* bio) {
  char* data = nullptr;
  // The data pointer still belongs to the BIO: it is not freed here and is valid only while the
  // BIO lives.
  long len = BIO_get_mem_data(bio, &data);
  if (len <= 0 || !data) return UaByteString();
  return UaByteString(static_cast<int>(len), reinterpret_cast<const OpcUa_Byte*>(data));
}

}  // namespace

// ------------------------------------------------------------ UaPkiPublicKey

UaPkiPublicKey UaPkiPublicKey::fromDER(const UaByteString& der) {
  UaCrypto::ByteView bytes = UaCrypto::view(der);
  // d2i_PUBKEY moves the pointer it is given, hence a local one.
  const unsigned char* p = bytes.data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(bytes.size())));
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later, unrelated
  // call could take them for its own.
  ERR_clear_error();
  return UaPkiAccess::makePublic(std::move(key));
}

bool UaPkiPublicKey::isRsa() const { return isRsaKey(UaPkiAccess::pkey(*this)); }

int UaPkiPublicKey::keyBits() const { return bitsOf(UaPkiAccess::pkey(*this)); }

UaByteString UaPkiPublicKey::toDER() const {
  EVP_PKEY* key = UaPkiAccess::pkey(*this);
  if (!key) return UaByteString();
  // With a null buf, i2d_PUBKEY allocates the output itself, which is why OPENSSL_free releases
  // it.
  unsigned char* buf = nullptr;
  int len = i2d_PUBKEY(key, &buf);
  if (len <= 0) return UaByteString();
  UaByteString out(len, buf);
  OPENSSL_free(buf);
  return out;
}

bool UaPkiPublicKey::operator==(const UaPkiPublicKey& other) const {
  EVP_PKEY* a = UaPkiAccess::pkey(*this);
  EVP_PKEY* b = UaPkiAccess::pkey(other);
  // Two null keys are equal; a null key never equals a real one.
  if (!a || !b) return a == b;
  // EVP_PKEY_eq gives negative values for differing key types or unsupported comparisons, so only
  // 1 means equal.
  return EVP_PKEY_eq(a, b) == 1;
}

// ----------------------------------------------------------- UaPkiPrivateKey

UaPkiPrivateKey UaPkiPrivateKey::generateRsa(int bits) {
  // Both bounds are allowed: 1024 and 16384 pass, while 512 gives a null key before OpenSSL is
  // called.
  if (bits < 1024 || bits > 16384) return UaPkiPrivateKey();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  // The steps must run in this order and stop at the first failure. Only the last one fills raw,
  // so the error path has no key to free.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    ERR_clear_error();
    return UaPkiPrivateKey();
  }
  return UaPkiAccess::makePrivate(PkeyPtr(raw));
}

// A null password becomes the empty text. Because passwordCallback is given in either case,
// OpenSSL's default callback, which prompts on the terminal, is not used for an encrypted key.
UaPkiPrivateKey UaPkiPrivateKey::fromPEM(const UaByteString& pem, const char* password) {
  BioPtr bio = memoryBio(UaCrypto::view(pem));
  if (!bio) return UaPkiPrivateKey();
  // An empty password is passed as such: unencrypted keys ignore it.
  PkeyPtr key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, const_cast<char*>(password ? password : "")));
  ERR_clear_error();
  return UaPkiAccess::makePrivate(std::move(key));
}

UaPkiPrivateKey UaPkiPrivateKey::fromPEMFile(const UaString& path, const char* password) {
  UaCrypto::Bytes bytes;
  if (!readFile(path.toStdString(), bytes)) return UaPkiPrivateKey();
  UaPkiPrivateKey key = fromPEM(toByteString(UaCrypto::view(bytes)), password);
  UaCrypto::cleanse(bytes);
  return key;
}

// d2i_AutoPrivateKey accepts PKCS#8 as well as the older RSA-specific structure.
UaPkiPrivateKey UaPkiPrivateKey::fromDER(const UaByteString& der) {
  UaCrypto::ByteView bytes = UaCrypto::view(der);
  const unsigned char* p = bytes.data();
  PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
  ERR_clear_error();
  return UaPkiAccess::makePrivate(std::move(key));
}

bool UaPkiPrivateKey::isRsa() const { return isRsaKey(UaPkiAccess::pkey(*this)); }

int UaPkiPrivateKey::keyBits() const { return bitsOf(UaPkiAccess::pkey(*this)); }

UaPkiPublicKey UaPkiPrivateKey::publicKey() const {
  EVP_PKEY* key = UaPkiAccess::pkey(*this);
  if (!key) return UaPkiPublicKey();
  // Through the DER form, so the public key holds no private part.
  unsigned char* buf = nullptr;
  int len = i2d_PUBKEY(key, &buf);
  if (len <= 0) return UaPkiPublicKey();
  // p is advanced by the parser, so buf keeps the start address that OPENSSL_free needs.
  const unsigned char* p = buf;
  PkeyPtr pub(d2i_PUBKEY(nullptr, &p, len));
  OPENSSL_free(buf);
  return UaPkiAccess::makePublic(std::move(pub));
}

// Compares public components, so a private key can be checked against a public one. Unlike
// operator==, two null keys do not match.
bool UaPkiPrivateKey::matches(const UaPkiPublicKey& publicKey) const {
  EVP_PKEY* a = UaPkiAccess::pkey(*this);
  EVP_PKEY* b = UaPkiAccess::pkey(publicKey);
  return a && b && EVP_PKEY_eq(a, b) == 1;
}

UaByteString UaPkiPrivateKey::toPEM(const char* password) const {
  EVP_PKEY* key = UaPkiAccess::pkey(*this);
  if (!key) return UaByteString();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return UaByteString();
  // An empty password counts as none: cipher, callback and password are then all null and the
  // PKCS#8 text is written unencrypted. With "abc" the callback hands over 3 bytes and AES-256-CBC
  // is used.
  bool encrypt = password && *password;
  int ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, encrypt ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                         encrypt ? passwordCallback : nullptr,
                                         encrypt ? const_cast<char*>(password) : nullptr);
  if (ok != 1) {
    ERR_clear_error();
    return UaByteString();
  }
  return bioContents(bio.get());
}

UaStatus UaPkiPrivateKey::toPEMFile(const UaString& path, const char* password) const {
  UaByteString pem = toPEM(password);
  // Encoding comes before the file is opened, so a key that cannot be encoded leaves an existing
  // file untouched.
  if (pem.isNull()) return OpcUa_BadInvalidState;
  bool ok = writeFile(path.toStdString(), UaCrypto::view(pem), true);
  // OPENSSL_cleanse is used because a plain memset before release may be optimized away.
  if (pem.length() > 0) OPENSSL_cleanse(const_cast<OpcUa_Byte*>(pem.data()), static_cast<std::size_t>(pem.length()));
  return ok ? OpcUa_Good : OpcUa_BadInternalError;
}

UaByteString UaPkiPrivateKey::toDER() const {
  EVP_PKEY* key = UaPkiAccess::pkey(*this);
  if (!key) return UaByteString();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || i2d_PKCS8PrivateKey_bio(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return UaByteString();
  }
  return bioContents(bio.get());
}

// ----------------------------------------------------------------- files

namespace UaCryptoInternal {

bool readFile(const std::string& path, UaCrypto::Bytes& out, std::size_t maxBytes) {
  out.clear();
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = true;
  unsigned char buf[8192];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof(buf), f);
    if (n > 0) {
      // Checked before appending, so out never exceeds maxBytes. With a limit of 10000, chunks of
      // 8192 and 1808 bytes fit exactly; one byte more fails.
      if (out.size() + n > maxBytes) {
        ok = false;
        break;
      }
      out.insert(out.end(), buf, buf + n);
    }
    // A short read means end of file or an error, and ferror tells which. A file of exactly 8192
    // bytes takes a second read that returns 0.
    if (n < sizeof(buf)) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  OPENSSL_cleanse(buf, sizeof(buf));
  if (!ok) {
    // A partly read file is wiped and dropped, so on failure the caller gets an empty buffer.
    UaCrypto::cleanse(out);
    out.clear();
  }
  return ok;
}

bool writeFile(const std::string& path, UaCrypto::ByteView data, bool ownerOnly) {
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  if (fd < 0) return false;
  bool ok = true;
  // The mode given to open applies only to a newly created file. An existing one keeps its old
  // mode, so it is narrowed here, before the first byte is written.
  if (ownerOnly && ::fchmod(fd, 0600) != 0) ok = false;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write has written nothing, so it is repeated from the same offset.
      if (errno == EINTR) continue;
      ok = false;
    } else {
      // write may take fewer bytes than asked; the loop goes on from done.
      done += static_cast<std::size_t>(n);
    }
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace UaCryptoInternal
