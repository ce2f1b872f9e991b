// X.509 certificates: parsing, fields, creation and signing requests.
#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "crypto_internal.h"

using namespace UaCryptoInternal;

// ------------------------------------------------------------------ helpers

namespace {

// The length returned by OpenSSL bounds the text, so no terminator is relied on. A null string or
// one that cannot be converted gives an empty result, so callers cannot tell a missing field from
// an unreadable one.
UaString utf8Of(const ASN1_STRING* s) {
  if (!s) return UaString();
  unsigned char* out = nullptr;
  int len = ASN1_STRING_to_UTF8(&out, s);
  if (len < 0) {
    // The OpenSSL error queue belongs to the thread and outlives this call; an entry left here
    // could be taken for the failure of a later, unrelated operation.
    ERR_clear_error();
    return UaString();
  }
  UaString text(std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len)));
  // ASN1_STRING_to_UTF8 allocates the buffer, so it is released here, after the text has been
  // built from it.
  OPENSSL_free(out);
  return text;
}

UaString nameEntry(const X509_NAME* name, int nid) {
  if (!name) return UaString();
  // Starting at -1 searches from the first entry. One match is taken, so when a name repeats an
  // attribute, for instance two organizational units, the later ones are not reported.
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return UaString();
  return utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
}

UaPkiDistinguishedName nameOf(const X509_NAME* name) {
  UaPkiDistinguishedName dn;
  dn.commonName = nameEntry(name, NID_commonName);
  dn.organization = nameEntry(name, NID_organizationName);
  dn.organizationalUnit = nameEntry(name, NID_organizationalUnitName);
  dn.locality = nameEntry(name, NID_localityName);
  dn.state = nameEntry(name, NID_stateOrProvinceName);
  dn.country = nameEntry(name, NID_countryName);
  dn.domainComponent = nameEntry(name, NID_domainComponent);
  return dn;
}

// An empty value counts as success and adds nothing, so optional attributes can be passed without
// a check. Position -1 with set 0 appends the entry as a component of its own, which makes the
// call order in makeName the order in the encoded name.
bool addNameEntry(X509_NAME* name, int nid, const UaString& value) {
  if (value.isEmpty()) return true;
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.toUtf8()),
                                    value.length(), -1, 0) == 1;
}

X509NamePtr makeName(const UaPkiDistinguishedName& dn) {
  X509NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  if (!addNameEntry(name.get(), NID_commonName, dn.commonName) ||
      !addNameEntry(name.get(), NID_organizationName, dn.organization) ||
      !addNameEntry(name.get(), NID_organizationalUnitName, dn.organizationalUnit) ||
      !addNameEntry(name.get(), NID_localityName, dn.locality) ||
      !addNameEntry(name.get(), NID_stateOrProvinceName, dn.state) ||
      !addNameEntry(name.get(), NID_countryName, dn.country) ||
      !addNameEntry(name.get(), NID_domainComponent, dn.domainComponent))
    return nullptr;
  return name;
}

// The null check has to come first: ASN1_TIME_to_tm fills in the current time for a null pointer,
// which would look like a real date. The broken-down time is UTC, hence timegm; mktime would shift
// it by the local time zone.
UaDateTime timeOf(const ASN1_TIME* t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return UaDateTime();
  return UaDateTime::fromTime_t(static_cast<long long>(timegm(&tm)));
}

// The result is a decoded copy that the caller owns. It is null when the extension is absent,
// occurs more than once or cannot be decoded, and callers treat these cases alike as no names.
GeneralNamesPtr subjectAltNames(X509* x) {
  if (!x) return nullptr;
  return GeneralNamesPtr(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
}

// buf must have room for 16 bytes: IPv4 fills 4 of them, IPv6 all 16, both in network order.
// family is set just when the result is true. A host name fails both parses and gives false.
bool isIpAddress(const UaString& text, unsigned char* buf, int* family) {
  if (inet_pton(AF_INET, text.toUtf8(), buf) == 1) {
    *family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.toUtf8(), buf) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}

// Appends one alternative name to names, which owns it on success. On each failure path whatever
// was allocated so far is freed here and names is left as it was.
bool pushName(GENERAL_NAMES* names, int type, const UaString& text) {
  GENERAL_NAME* gn = GENERAL_NAME_new();
  if (!gn) return false;
  if (type == GEN_IPADD) {
    unsigned char buf[16];
    int family = 0;
    ASN1_OCTET_STRING* ip = nullptr;
    if (isIpAddress(text, buf, &family)) {
      ip = ASN1_OCTET_STRING_new();
      if (ip && ASN1_OCTET_STRING_set(ip, buf, family == AF_INET ? 4 : 16) != 1) {
        ASN1_OCTET_STRING_free(ip);
        ip = nullptr;
      }
    }
    if (!ip) {
      GENERAL_NAME_free(gn);
      return false;
    }
    // set0 hands ip over to gn. From here on freeing gn frees the value too, so the failed push
    // below must not free it separately.
    GENERAL_NAME_set0_value(gn, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!s || ASN1_STRING_set(s, text.toUtf8(), text.length()) != 1) {
      ASN1_IA5STRING_free(s);
      GENERAL_NAME_free(gn);
      return false;
    }
    GENERAL_NAME_set0_value(gn, type, s);
  }
  if (sk_GENERAL_NAME_push(names, gn) <= 0) {
    GENERAL_NAME_free(gn);
    return false;
  }
  return true;
}

// ctx supplies the subject and issuer certificates that values such as "hash" and "keyid:always"
// are computed from. X509_add_ext stores a copy, so ext is still freed here.
bool addExtension(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(x, ext.get(), -1) == 1;
}

// With the top bits fixed, the first byte lies between 0x40 and 0x7F: 0xFF becomes 0x7F and 0x00
// becomes 0x40. The number is therefore 16 bytes long in each case, with 126 random bits left, and
// its DER form needs no leading zero byte.
bool setRandomSerial(X509* x) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
  bytes[0] &= 0x7F;  // positive
  bytes[0] |= 0x40;  // and never zero or short
  BignumPtr bn(BN_bin2bn(bytes, sizeof(bytes), nullptr));
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

// A new certificate for subjectKey; issuer null means self-signed.
UaPkiCertificate create(const UaPkiCertificateSettings& s, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
  // Refusing a validity of zero or less also catches settings from forApplication with a year
  // count that is not positive, since it stores 0 for those.
  const EVP_MD* md = mdOf(s.signatureDigest);
  if (!subjectKey || !issuerKey || !md || s.validSeconds <= 0) return UaPkiCertificate();
  X509Ptr x(X509_new());
  X509NamePtr name = makeName(s.subject);
  // Version numbers are encoded from zero, so 2 means X.509 v3, which the extensions below
  // require. The issuer name is copied from the issuer's subject because chain building matches
  // the two. The public key has to be in place before the key identifiers are computed.
  if (!x || !name || X509_set_version(x.get(), 2) != 1 || !setRandomSerial(x.get()) ||
      X509_set_subject_name(x.get(), name.get()) != 1 ||
      X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name.get()) != 1 ||
      X509_set_pubkey(x.get(), subjectKey) != 1)
    return UaPkiCertificate();

  // The start is fixed once and both ends are derived from it, so the clock moving on between the
  // two calls cannot change the length of the period.
  time_t from = s.validFrom.isNull() ? std::time(nullptr) : static_cast<time_t>(s.validFrom.toTime_t());
  // ASN1_TIME_adj takes days as an int and the remainder as seconds: a validity of 90000 seconds
  // becomes 1 day and 3600 seconds.
  long days = static_cast<long>(s.validSeconds / 86400);
  long secs = static_cast<long>(s.validSeconds % 86400);
  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), from) ||
      !ASN1_TIME_adj(X509_getm_notAfter(x.get()), from, static_cast<int>(days), secs))
    return UaPkiCertificate();

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // For a self-signed certificate x is given as its own issuer, so the authority key identifier is
  // derived from the certificate being built.
  X509V3_set_ctx(&ctx, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  const bool selfSigned = issuer == nullptr;
  // A self-signed application certificate also gets keyCertSign, as its key signs a certificate,
  // namely its own. An issued one does not, and a CA gets signing uses without the encryption
  // ones.
  const char* keyUsage = s.certificateAuthority ? "critical,digitalSignature,keyCertSign,cRLSign"
                         : selfSigned           ? "critical,digitalSignature,nonRepudiation,keyEncipherment,"
                                                  "dataEncipherment,keyCertSign"
                                      : "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
  // The subject key identifier must be added before the authority key identifier: in the
  // self-signed case the second one refers to the first. With "keyid:always" creation fails when a
  // separate issuer has no subject key identifier to copy.
  if (!addExtension(x.get(), &ctx, NID_basic_constraints,
                    s.certificateAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE") ||
      !addExtension(x.get(), &ctx, NID_key_usage, keyUsage) ||
      !addExtension(x.get(), &ctx, NID_subject_key_identifier, "hash") ||
      !addExtension(x.get(), &ctx, NID_authority_key_identifier, "keyid:always"))
    return UaPkiCertificate();
  if (!s.certificateAuthority && !addExtension(x.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth"))
    return UaPkiCertificate();

  if (!s.applicationUri.isEmpty() || !s.dnsNames.empty() || !s.ipAddresses.empty()) {
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names) return UaPkiCertificate();
    if (!s.applicationUri.isEmpty() && !pushName(names.get(), GEN_URI, s.applicationUri)) return UaPkiCertificate();
    for (const UaString& dns : s.dnsNames)
      if (!dns.isEmpty() && !pushName(names.get(), GEN_DNS, dns)) return UaPkiCertificate();
    for (const UaString& ip : s.ipAddresses)
      if (!ip.isEmpty() && !pushName(names.get(), GEN_IPADD, ip)) return UaPkiCertificate();
    // The 0 marks the extension as not critical. The names are encoded into the certificate, so
    // the list remains owned by names and is freed with it.
    if (X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
      return UaPkiCertificate();
  }

  // Signing comes last because the signature covers every field and extension set above; a change
  // after this point would make it invalid. X509_sign returns the signature's size, so success is
  // a positive number, not just 1.
  if (X509_sign(x.get(), issuerKey, md) <= 0) {
    ERR_clear_error();
    return UaPkiCertificate();
  }
  return UaPkiAccess::makeCertificate(std::move(x));
}

}  // namespace

// Keeps the handle and its DER bytes together, since thumbPrint, toDER and comparison work on the
// bytes and the field getters on the handle. A null handle is accepted and gives a null
// certificate, which lets fromFile pass on a failed parse unchecked.
UaPkiCertificate UaPkiAccess::makeCertificate(X509Ptr x509) {
  UaPkiCertificate c;
  if (!x509) return c;
  // With a null buffer pointer i2d_X509 allocates the output itself, so it has to be released with
  // OPENSSL_free once copied.
  unsigned char* buf = nullptr;
  int len = i2d_X509(x509.get(), &buf);
  if (len <= 0) {
    ERR_clear_error();
    return c;
  }
  auto d = std::make_shared<UaPkiCertificateData>();
  d->der.assign(buf, buf + len);
  OPENSSL_free(buf);
  d->x509 = std::move(x509);
  c.m_d = std::move(d);
  return c;
}

// --------------------------------------------------- UaPkiDistinguishedName

UaString UaPkiDistinguishedName::toString() const {
  // Empty attributes are left out together with their separator: a common name "Pump" and country
  // "DE" give "CN=Pump,C=DE". The order is fixed here and does not follow the order inside the
  // certificate.
  std::string out;
  auto add = [&out](const char* key, const UaString& value) {
    if (value.isEmpty()) return;
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    out += value.toStdString();
  };
  add("CN", commonName);
  add("O", organization);
  add("OU", organizationalUnit);
  add("L", locality);
  add("ST", state);
  add("C", country);
  add("DC", domainComponent);
  return UaString(out);
}

UaPkiCertificateSettings UaPkiCertificateSettings::forApplication(const UaString& commonName,
                                                                  const UaString& organization,
                                                                  const UaString& applicationUri,
                                                                  const std::vector<UaString>& hostNames,
                                                                  int validYears) {
  UaPkiCertificateSettings s;
  s.subject.commonName = commonName;
  s.subject.organization = organization;
  s.applicationUri = applicationUri;
  // Addresses and host names go to separate lists because they become different kinds of
  // alternative name. Empty entries are dropped.
  for (const UaString& host : hostNames) {
    unsigned char buf[16];
    int family = 0;
    if (host.isEmpty()) continue;
    if (isIpAddress(host, buf, &family))
      s.ipAddresses.push_back(host);
    else
      s.dnsNames.push_back(host);
  }
  // A year counts as 365 days, without leap days, so 1 year is 31536000 seconds. The cast comes
  // before the multiplication because 69 years, 2175984000 seconds, would already overflow a
  // 32-bit int.
  s.validSeconds = validYears > 0 ? static_cast<OpcUa_Int64>(validYears) * 365 * 24 * 3600 : 0;
  return s;
}

// --------------------------------------------------------- UaPkiCertificate

UaPkiCertificate UaPkiCertificate::fromDER(const UaByteString& der) {
  UaCrypto::ByteView bytes = UaCrypto::view(der);
  // The length parameter of the other overload is a signed 32-bit number, so a larger size would
  // be cut by the cast.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return UaPkiCertificate();
  return fromDER(bytes.data(), static_cast<OpcUa_Int32>(bytes.size()));
}

UaPkiCertificate UaPkiCertificate::fromDER(const OpcUa_Byte* data, OpcUa_Int32 length) {
  if (!data || length <= 0) return UaPkiCertificate();
  // d2i_X509 moves the pointer it is given past what it has read, so it works on a copy and data
  // still marks the start.
  const unsigned char* p = data;
  X509Ptr x(d2i_X509(nullptr, &p, length));
  ERR_clear_error();
  // The certificate has to fill the input exactly; trailing bytes make the result null. Several
  // certificates in a row are the business of chainFromDER.
  if (!x || p != data + length) return UaPkiCertificate();
  auto d = std::make_shared<UaPkiCertificateData>();
  // The bytes are kept as received instead of being encoded again, so the thumbprint is that of
  // the certificate as it was sent.
  d->der.assign(data, data + length);
  d->x509 = std::move(x);
  UaPkiCertificate c;
  c.m_d = std::move(d);
  return c;
}

UaPkiCertificate UaPkiCertificate::fromDERFile(const UaString& path) {
  UaCrypto::Bytes bytes;
  if (!readFile(path.toStdString(), bytes)) return UaPkiCertificate();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return UaPkiCertificate();
  return fromDER(bytes.data(), static_cast<OpcUa_Int32>(bytes.size()));
}

UaPkiCertificate UaPkiCertificate::fromFile(const UaString& path) {
  UaCrypto::Bytes bytes;
  if (!readFile(path.toStdString(), bytes) || bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
    return UaPkiCertificate();
  // DER is tried first because it must match the whole file, so PEM text fails it and falls
  // through to the second attempt. From a PEM file with several certificates the first one is
  // taken.
  UaPkiCertificate der = fromDER(bytes.data(), static_cast<OpcUa_Int32>(bytes.size()));
  if (!der.isNull()) return der;
  // The BIO reads straight from bytes without copying them, so bytes must outlive it; the order of
  // declaration ensures that.
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return UaPkiAccess::makeCertificate(std::move(x));
}

// One damaged certificate discards the whole chain, including those already parsed. Empty input
// also gives an empty vector, so the result alone does not tell the two apart.
std::vector<UaPkiCertificate> UaPkiCertificate::chainFromDER(const UaByteString& der) {
  std::vector<UaPkiCertificate> chain;
  UaCrypto::ByteView bytes = UaCrypto::view(der);
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    const unsigned char* start = p;
    // Each call advances p by one certificate: with 800 and 700 bytes in a row, p stands at 800
    // after the first pass and at 1500, the end, after the second.
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(end - p)));
    // The second condition makes sure each pass consumes something, as the loop would not end
    // otherwise.
    if (!x || p <= start) {
      ERR_clear_error();
      return {};
    }
    auto d = std::make_shared<UaPkiCertificateData>();
    d->der.assign(start, p);
    d->x509 = std::move(x);
    UaPkiCertificate c;
    c.m_d = std::move(d);
    chain.push_back(std::move(c));
  }
  return chain;
}

UaPkiCertificate UaPkiCertificate::createSelfSigned(const UaPkiCertificateSettings& settings,
                                                    const UaPkiPrivateKey& key) {
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  // The same key is certified and signs. A null key arrives as a null pointer, which create
  // refuses.
  return create(settings, pkey, nullptr, pkey);
}

UaPkiCertificate UaPkiCertificate::createIssued(const UaPkiCertificateSettings& settings,
                                                const UaPkiPublicKey& subjectKey, const UaPkiCertificate& issuer,
                                                const UaPkiPrivateKey& issuerKey) {
  X509* issuerX509 = UaPkiAccess::x509(issuer);
  // Without this match the certificate would be created, but its signature would not verify
  // against the issuer it names.
  if (!issuerX509 || !issuerKey.matches(issuer.publicKey())) return UaPkiCertificate();
  return create(settings, UaPkiAccess::pkey(subjectKey), issuerX509, UaPkiAccess::pkey(issuerKey));
}

UaByteString UaPkiCertificate::toDER() const {
  if (!m_d) return UaByteString();
  return toByteString(UaCrypto::view(m_d->der));
}

UaStatus UaPkiCertificate::toDERFile(const UaString& path) const {
  if (!m_d) return OpcUa_BadInvalidState;
  // The last argument asks for ordinary file permissions: a certificate is public, unlike a
  // private key.
  return writeFile(path.toStdString(), UaCrypto::view(m_d->der), false) ? OpcUa_Good : OpcUa_BadInternalError;
}

UaByteString UaPkiCertificate::toPEM() const {
  X509* x = UaPkiAccess::x509(*this);
  if (!x) return UaByteString();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return UaByteString();
  char* data = nullptr;
  // data points into the BIO's own memory: it must not be freed here and is valid just as long as
  // bio exists.
  long len = BIO_get_mem_data(bio.get(), &data);
  if (len <= 0) return UaByteString();
  return UaByteString(static_cast<int>(len), reinterpret_cast<const OpcUa_Byte*>(data));
}

// SHA-1 over the complete DER form, 20 bytes. It serves as an identifier and does not depend on
// the digest the certificate was signed with.
UaByteArray UaPkiCertificate::thumbPrint() const {
  if (!m_d) return UaByteArray();
  UaCrypto::Bytes digest;
  if (OpcUa_IsBad(UaCrypto::hash(UaCrypto::Digest::Sha1, UaCrypto::view(m_d->der), digest))) return UaByteArray();
  return UaByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<int>(digest.size()));
}

UaPkiDistinguishedName UaPkiCertificate::subject() const {
  X509* x = UaPkiAccess::x509(*this);
  return x ? nameOf(X509_get_subject_name(x)) : UaPkiDistinguishedName();
}

UaPkiDistinguishedName UaPkiCertificate::issuer() const {
  X509* x = UaPkiAccess::x509(*this);
  return x ? nameOf(X509_get_issuer_name(x)) : UaPkiDistinguishedName();
}

UaString UaPkiCertificate::commonName() const {
  X509* x = UaPkiAccess::x509(*this);
  return x ? nameEntry(X509_get_subject_name(x), NID_commonName) : UaString();
}

UaDateTime UaPkiCertificate::validFrom() const {
  X509* x = UaPkiAccess::x509(*this);
  return x ? timeOf(X509_get0_notBefore(x)) : UaDateTime();
}

UaDateTime UaPkiCertificate::validTo() const {
  X509* x = UaPkiAccess::x509(*this);
  return x ? timeOf(X509_get0_notAfter(x)) : UaDateTime();
}

UaString UaPkiCertificate::serialNumber() const {
  X509* x = UaPkiAccess::x509(*this);
  if (!x) return UaString();
  BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
  if (!bn) return UaString();
  // BN_bn2hex writes upper-case digits in whole bytes, so serial number 10 reads "0A". The string
  // is allocated by OpenSSL and freed below.
  char* hex = BN_bn2hex(bn.get());
  if (!hex) return UaString();
  UaString text(hex);
  OPENSSL_free(hex);
  return text;
}

bool UaPkiCertificate::isSelfSigned() const {
  X509* x = UaPkiAccess::x509(*this);
  if (!x) return false;
  // The 1 asks for the signature to be verified with the certificate's own key as well, so equal
  // subject and issuer names are not enough. The call can also return a negative error, which
  // counts as not self-signed.
  int r = X509_self_signed(x, 1);
  ERR_clear_error();
  return r == 1;
}

bool UaPkiCertificate::isCertificateAuthority() const {
  X509* x = UaPkiAccess::x509(*this);
  // The flag comes from the basic constraints extension, so a certificate without that extension
  // is not reported as an authority.
  return x && (X509_get_extension_flags(x) & EXFLAG_CA) != 0;
}

UaString UaPkiCertificate::applicationUri() const {
  GeneralNamesPtr names = subjectAltNames(UaPkiAccess::x509(*this));
  if (!names) return UaString();
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names.get(), i);
    int type = 0;
    void* value = GENERAL_NAME_get0_value(gn, &type);
    // The first URI among the alternative names is taken as the application URI; further ones are
    // ignored.
    if (type == GEN_URI) return utf8Of(static_cast<ASN1_STRING*>(value));
  }
  return UaString();
}

UaStringArray UaPkiCertificate::dnsNames() const {
  // The names are gathered first because the array is created with its final size, and other kinds
  // of name in the list do not count towards it.
  std::vector<UaString> found;
  GeneralNamesPtr names = subjectAltNames(UaPkiAccess::x509(*this));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    int type = 0;
    void* value = GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), i), &type);
    if (type == GEN_DNS) found.push_back(utf8Of(static_cast<ASN1_STRING*>(value)));
  }
  UaStringArray out;
  out.create(static_cast<OpcUa_UInt32>(found.size()));
  for (std::size_t i = 0; i < found.size(); ++i) found[i].copyTo(&out[static_cast<OpcUa_UInt32>(i)]);
  return out;
}

UaStringArray UaPkiCertificate::ipAddresses() const {
  std::vector<UaString> found;
  GeneralNamesPtr names = subjectAltNames(UaPkiAccess::x509(*this));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    int type = 0;
    void* value = GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), i), &type);
    if (type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* ip = static_cast<ASN1_OCTET_STRING*>(value);
    char text[INET6_ADDRSTRLEN] = {0};
    // The address family follows from the length alone, 4 bytes for IPv4 and 16 for IPv6. An entry
    // of another length is skipped and does not fail the call.
    int len = ASN1_STRING_length(ip);
    const unsigned char* data = ASN1_STRING_get0_data(ip);
    if ((len == 4 && inet_ntop(AF_INET, data, text, sizeof(text))) ||
        (len == 16 && inet_ntop(AF_INET6, data, text, sizeof(text))))
      found.push_back(UaString(text));
  }
  UaStringArray out;
  out.create(static_cast<OpcUa_UInt32>(found.size()));
  for (std::size_t i = 0; i < found.size(); ++i) found[i].copyTo(&out[static_cast<OpcUa_UInt32>(i)]);
  return out;
}

UaPkiPublicKey UaPkiCertificate::publicKey() const {
  X509* x = UaPkiAccess::x509(*this);
  if (!x) return UaPkiPublicKey();
  // The PkeyPtr below gives this reference back. X509_get0_pubkey adds none, so using it here
  // would release a key that the certificate still owns.
  EVP_PKEY* key = X509_get_pubkey(x);  // adds a reference
  ERR_clear_error();
  return UaPkiAccess::makePublic(PkeyPtr(key));
}

namespace {

// Returns OpenSSL's own digest number because checkForPolicy has to tell SHA-384 and SHA-512 from
// unknown digests, which the Digest enumeration cannot express. NID_undef stands for a null
// certificate or a signature without a known digest.
int signatureMdNid(X509* x) {
  int mdnid = NID_undef;
  int pknid = NID_undef;
  if (!x || X509_get_signature_info(x, &mdnid, &pknid, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return NID_undef;
  }
  return mdnid;
}

}  // namespace

UaCrypto::Digest UaPkiCertificate::signatureDigest() const {
  switch (signatureMdNid(UaPkiAccess::x509(*this))) {
    case NID_sha1: return UaCrypto::Digest::Sha1;
    case NID_sha256: return UaCrypto::Digest::Sha256;
    // None does not mean unsigned: a SHA-384 certificate ends up here too, although checkForPolicy
    // accepts it.
    default: return UaCrypto::Digest::None;
  }
}

UaStatus UaPkiCertificate::checkForPolicy(const UaCrypto::SecurityPolicy& policy) const {
  // This comes before the null check on purpose: without security no certificate is needed, so a
  // null one passes.
  if (policy.isNone()) return OpcUa_Good;
  if (isNull()) return OpcUa_BadCertificateInvalid;
  UaPkiPublicKey key = publicKey();
  const int bits = key.keyBits();
  // Both limits are inclusive: for a policy row with 2048 and 4096, keys of exactly those sizes
  // pass and a 1024-bit key fails. The limits are cast to int to compare them with the signed bit
  // count.
  if (!key.isRsa() || bits < static_cast<int>(policy.minAsymmetricKeyBits) ||
      bits > static_cast<int>(policy.maxAsymmetricKeyBits))
    return OpcUa_BadCertificatePolicyCheckFailed;
  switch (signatureMdNid(UaPkiAccess::x509(*this))) {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512: return OpcUa_Good;
    case NID_sha1: return policy.sha1CertificatesAllowed ? OpcUa_Good : OpcUa_BadCertificatePolicyCheckFailed;
    default: return OpcUa_BadCertificatePolicyCheckFailed;
  }
}

UaByteString UaPkiCertificate::createSigningRequest(const UaPkiPrivateKey& key) const {
  X509* x = UaPkiAccess::x509(*this);
  EVP_PKEY* pkey = UaPkiAccess::pkey(key);
  // The request is signed with key but describes this certificate, so the two must belong
  // together.
  if (!x || !pkey || !key.matches(publicKey())) return UaByteString();
  X509ReqPtr req(X509_REQ_new());
  // Version 0 is the encoded form of version 1 of the request format. The subject is taken over
  // from the certificate unchanged.
  if (!req || X509_REQ_set_version(req.get(), 0) != 1 ||
      X509_REQ_set_subject_name(req.get(), X509_get_subject_name(x)) != 1 || X509_REQ_set_pubkey(req.get(), pkey) != 1)
    return UaByteString();
  // Of the extensions just the alternative names are carried over, so the application URI and host
  // names reach the new certificate's issuer. Key usage and constraints are not part of the
  // request.
  int idx = X509_get_ext_by_NID(x, NID_subject_alt_name, -1);
  if (idx >= 0) {
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* san = exts ? X509_EXTENSION_dup(X509_get_ext(x, idx)) : nullptr;
    // A successful push gives san to exts. If it fails, san belongs to nobody and is freed on its
    // own below; otherwise it goes with the list, and freeing it twice would corrupt memory.
    bool ok = san && sk_X509_EXTENSION_push(exts, san) > 0;
    if (!ok) X509_EXTENSION_free(san);
    ok = ok && X509_REQ_add_extensions(req.get(), exts) == 1;
    // The request holds its own encoded copy by now, so the list is freed on success and failure
    // alike.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    if (!ok) return UaByteString();
  }
  // The request is signed with SHA-256 whatever digest the certificate itself uses.
  if (X509_REQ_sign(req.get(), pkey, EVP_sha256()) <= 0) {
    ERR_clear_error();
    return UaByteString();
  }
  unsigned char* buf = nullptr;
  int len = i2d_X509_REQ(req.get(), &buf);
  if (len <= 0) return UaByteString();
  UaByteString out(len, buf);
  OPENSSL_free(buf);
  return out;
}

bool UaPkiCertificate::operator==(const UaPkiCertificate& other) const {
  // With at least one side null, the pointers are equal just when both are null, so two null
  // certificates compare equal and a null one differs from a real one.
  if (!m_d || !other.m_d) return m_d == other.m_d;
  // Comparing the DER bytes makes certificates parsed separately from the same data equal,
  // although they do not share their data.
  return m_d->der == other.m_d->der;
}
