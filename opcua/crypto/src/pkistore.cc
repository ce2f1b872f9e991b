// Certificate store over directories and chain validation.
#include "opcua/crypto/uapkistore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "crypto_internal.h"
#include "opcua/base/uadir.h"

using namespace UaCryptoInternal;
namespace fs = std::filesystem;

// Loads certificates and revocation lists from the configured locations and judges certificate
// chains against them. open builds a complete State aside and swaps it in under m_mutex; readers
// take it through snapshot, so a running validation keeps its State while open or close replaces
// it. validate lets OpenSSL build the chain while verifyCallback gathers Findings, then turns
// these, the trust list, the application URI and the revocation lists into one status, the first
// failing step deciding. changedOnDisk compares a fresh contentStamp with the one taken at open.
struct UaPkiStore::State {
  StorePtr store;                // trusted and issuer certificates: chain building
  std::vector<X509Ptr> trusted;  // the trust list: trust decisions
  std::size_t issuers = 0;
  std::vector<X509CrlPtr> crls;
  bool revocationConfigured = false;  // any revocation location set
  UaPkiStoreConfig config;
  std::string stamp;  // the locations' files when they were read (contentStamp)
};

namespace {

// ------------------------------------------------------------ reading

// Files of a location: the directory's regular files, or the file itself.
bool filesOf(const UaString& location, std::vector<std::string>& files) {
  files.clear();
  // An unset location is no error; it just has no files.
  if (location.isEmpty()) return true;
  fs::path path(UaDir::fromNativeSeparators(location).toStdString());
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return true;  // nothing there yet
  if (fs::is_regular_file(st)) {
    files.push_back(path.string());
    return true;
  }
  // Anything else, such as a socket or device, is a failure, which open reports as
  // OpcUa_BadConfigurationError.
  if (!fs::is_directory(st)) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    std::error_code e2;
    std::string name = entry.path().filename().string();
    // Hidden files and subdirectories are skipped, and the search does not descend. Symbolic links
    // are followed, so a link to a certificate file counts.
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(e2)) continue;
    files.push_back(entry.path().string());
  }
  // Directory order is unspecified. Without sorting, the same files could give different stamps,
  // and trust-list order would vary between runs.
  std::sort(files.begin(), files.end());
  return true;
}

// What the store's locations hold on disk: for each location and each of its
// files, the name, size, modification time and a hash of the content. A file
// written over in place (a CA's new revocation list under its old name, a
// trust-list file replaced) changes it, though its directory does not change,
// also when size and time stay the same.
void stampOf(const std::string& path, std::string& out) {
  struct stat st {};
  // A file that vanished after the listing still leaves a mark, so the stamp differs from one
  // taken while it existed.
  if (::stat(path.c_str(), &st) != 0) {
    out += path + ":-;";
    return;
  }
  // For example, an 812-byte /pki/a.crl modified at second 50 gives "/pki/a.crl:812,50.0",
  // followed by a comma, the content hash and a semicolon.
  out += path + ":" + std::to_string(st.st_size) + "," + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
  UaCrypto::Bytes bytes;
  // An unreadable file gets no hash, so the stamp also changes once it becomes readable.
  if (readFile(path, bytes))
    out += "," + std::to_string(std::hash<std::string_view>()(
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  out += ";";
}

// Stamps are comparable only within one run of the program, since std::hash need not give the same
// values in another.
std::string contentStamp(const UaPkiStoreConfig& config) {
  std::string stamp;
  for (const UaString* location : {&config.trustListLocation, &config.issuersLocation, &config.revocationListLocation,
                                   &config.issuersRevocationListLocation}) {
    // Written for unset locations too, so each location keeps its position; with none set the
    // stamp is "||||".
    stamp += "|";
    if (location->isEmpty()) continue;
    const std::string path = UaDir::fromNativeSeparators(*location).toStdString();
    std::vector<std::string> files;
    if (!filesOf(*location, files)) {
      stamp += path + ":unreadable;";
      continue;
    }
    for (const std::string& f : files) stampOf(f, stamp);
  }
  return stamp;
}

// All certificates of one file (one DER certificate or any number in PEM).
void readCertificates(const std::string& file, std::vector<X509Ptr>& out) {
  UaCrypto::Bytes bytes;
  if (!readFile(file, bytes) || bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return;
  const unsigned char* p = bytes.data();
  X509Ptr der(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (der) {
    out.push_back(std::move(der));
    return;
  }
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  while (bio) {
    X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // Reading stops at the first block that fails, which is also how the end of the file shows.
    // Certificates read before it are kept.
    if (!x) break;
    out.push_back(std::move(x));
  }
  // Both the failed DER attempt and the end of the PEM data leave errors in the queue.
  ERR_clear_error();
}

// Works like readCertificates: one DER list, or PEM blocks up to the first that cannot be read.
void readCrls(const std::string& file, std::vector<X509CrlPtr>& out) {
  UaCrypto::Bytes bytes;
  if (!readFile(file, bytes) || bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return;
  const unsigned char* p = bytes.data();
  X509CrlPtr der(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
  if (der) {
    out.push_back(std::move(der));
    return;
  }
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  while (bio) {
    X509CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    if (!crl) break;
    out.push_back(std::move(crl));
  }
  ERR_clear_error();
}

bool loadCertificates(const UaString& location, std::vector<X509Ptr>& out) {
  std::vector<std::string> files;
  if (!filesOf(location, files)) return false;
  // Only a location that cannot be listed makes loading fail; single files without a usable
  // certificate are passed over.
  for (const std::string& f : files) readCertificates(f, out);
  return true;
}

// Appends to out, so open can gather the lists of two locations in one vector.
bool loadCrls(const UaString& location, std::vector<X509CrlPtr>& out) {
  std::vector<std::string> files;
  if (!filesOf(location, files)) return false;
  for (const std::string& f : files) readCrls(f, out);
  return true;
}

// ---------------------------------------------------------- validation

// What the chain builder reported, sorted into the OPC UA validation steps.
struct Findings {
  bool chainIncomplete = false;
  bool invalid = false;  // damaged, bad signature or an unhandled critical extension
  // Time and use findings are kept apart for leaf and issuers because OPC UA has separate status
  // codes for them.
  bool leafTime = false;
  bool issuerTime = false;
  bool leafUse = false;
  bool issuerUse = false;
};

// OpenSSL calls this for each check, with ok set when it passed. Failures are only recorded, so
// the findings and not X509_verify_cert's result carry the verdict.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  // validate must set the app data before verification starts.
  Findings* f = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
  const int depth = X509_STORE_CTX_get_error_depth(ctx);
  switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: f->chainIncomplete = true; break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: break;  // trust is decided against the trust list afterwards
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    // Depth 0 is the leaf and higher depths are its issuers: an expired CA at depth 1 sets
    // issuerTime and leaves leafTime alone.
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: (depth == 0 ? f->leafTime : f->issuerTime) = true; break;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: (depth == 0 ? f->leafUse : f->issuerUse) = true; break;
    // Bad signatures land here, as does every error not listed above, so an unfamiliar one rejects
    // the certificate instead of being ignored.
    default: f->invalid = true; break;
  }
  return 1;  // go on, so every step's finding is known
}

// Compares whole certificates, so a renewed one with the same name and key is not found until it
// is itself in the list.
bool inList(X509* x, const std::vector<X509Ptr>& list) {
  for (const X509Ptr& t : list)
    if (X509_cmp(x, t.get()) == 0) return true;
  return false;
}

// Good takes at least one list signed by the issuer that does not revoke the subject; Unknown
// means no such list was found.
enum class Revocation { Good, Unknown, Revoked };

// Revocation of subject, issued by issuer, by the store's lists.
Revocation revocationOf(const UaPkiStore::State& state, X509* subject, X509* issuer) {
  EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
  bool found = false;
  for (const X509CrlPtr& crl : state.crls) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0) continue;
    // The issuer name alone proves nothing, so the signature must verify with the issuer's key. A
    // list under the same name but signed by another key is passed over, and the search goes on.
    if (!issuerKey || X509_CRL_verify(crl.get(), issuerKey) != 1) {
      ERR_clear_error();
      continue;
    }
    found = true;
    X509_REVOKED* entry = nullptr;
    // The call returns 2 for an entry that lifts an earlier revocation, so only 1 counts as
    // revoked.
    if (X509_CRL_get0_by_cert(crl.get(), &entry, subject) == 1) return Revocation::Revoked;
  }
  ERR_clear_error();
  return found ? Revocation::Good : Revocation::Unknown;
}

}  // namespace

UaPkiStore::UaPkiStore() = default;
UaPkiStore::~UaPkiStore() = default;

UaStatus UaPkiStore::open(const UaPkiStoreConfig& config) {
  auto state = std::make_shared<State>();
  state->config = config;
  // Taken before reading: a change made meanwhile is seen at the next check.
  state->stamp = contentStamp(config);
  state->store.reset(X509_STORE_new());
  if (!state->store) return OpcUa_BadOutOfMemory;

  std::vector<X509Ptr> issuers;
  // Both kinds of revocation list go into one vector, since revocationOf picks the matching ones
  // by issuer name and signature.
  if (!loadCertificates(config.trustListLocation, state->trusted) ||
      !loadCertificates(config.issuersLocation, issuers) || !loadCrls(config.revocationListLocation, state->crls) ||
      !loadCrls(config.issuersRevocationListLocation, state->crls))
    return OpcUa_BadConfigurationError;
  // X509_STORE_add_cert takes its own reference, so the trusted vector keeps its certificates and
  // the local issuers vector may go away at the end.
  for (const X509Ptr& x : state->trusted) X509_STORE_add_cert(state->store.get(), x.get());
  for (const X509Ptr& x : issuers) X509_STORE_add_cert(state->store.get(), x.get());
  ERR_clear_error();  // duplicates are reported, and harmless
  // Counts the certificates as read, duplicates included.
  state->issuers = issuers.size();
  // Depends on the locations being named, not on lists being found: with a configured but empty
  // directory, revocation is checked and comes out unknown.
  state->revocationConfigured =
      !config.revocationListLocation.isEmpty() || !config.issuersRevocationListLocation.isEmpty();

  // The lock covers only the swap, not the slow file reading. The earlier returns leave a
  // previously opened state in use.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state = std::move(state);
  // Kept beside m_state because close resets only the state; config still answers afterwards.
  m_config = config;
  return OpcUa_Good;
}

void UaPkiStore::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state.reset();
}

bool UaPkiStore::isOpen() const { return snapshot() != nullptr; }

// A store that is not open counts as changed. Otherwise each call reads and hashes every file
// again, so its cost grows with the store's content.
bool UaPkiStore::changedOnDisk() const {
  std::shared_ptr<const State> state = snapshot();
  return !state || contentStamp(state->config) != state->stamp;
}

UaPkiStoreConfig UaPkiStore::config() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config;
}

std::size_t UaPkiStore::trustedCount() const {
  auto s = snapshot();
  return s ? s->trusted.size() : 0;
}

std::size_t UaPkiStore::issuerCount() const {
  auto s = snapshot();
  return s ? s->issuers : 0;
}

std::size_t UaPkiStore::revocationListCount() const {
  auto s = snapshot();
  return s ? s->crls.size() : 0;
}

// The lock is held only while the pointer is copied; the returned pointer keeps the State alive
// after that.
std::shared_ptr<const UaPkiStore::State> UaPkiStore::snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

UaStatus UaPkiStore::validateChain(const UaByteString& derChain, const UaPkiValidationOptions& options) const {
  std::vector<UaPkiCertificate> chain = UaPkiCertificate::chainFromDER(derChain);
  if (chain.empty()) return OpcUa_BadCertificateInvalid;
  UaPkiCertificate leaf = chain.front();
  chain.erase(chain.begin());
  return validate(leaf, chain, options);
}

UaStatus UaPkiStore::validate(const UaPkiCertificate& certificate, const std::vector<UaPkiCertificate>& peerChain,
                              const UaPkiValidationOptions& options) const {
  X509* leaf = UaPkiAccess::x509(certificate);
  if (!leaf) return OpcUa_BadCertificateInvalid;
  std::shared_ptr<const State> state = snapshot();
  if (!state) return OpcUa_BadInvalidState;

  // Frees only the stack, not its certificates: sk_X509_push takes no reference, so they still
  // belong to peerChain.
  struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
  };
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  // Declared after state and untrusted, so it is destroyed before the objects it refers to.
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!untrusted || !ctx) return OpcUa_BadOutOfMemory;
  for (const UaPkiCertificate& c : peerChain)
    if (X509* x = UaPkiAccess::x509(c)) sk_X509_push(untrusted.get(), x);
  if (X509_STORE_CTX_init(ctx.get(), state->store.get(), leaf, untrusted.get()) != 1) {
    ERR_clear_error();
    return OpcUa_BadInternalError;
  }
  Findings findings;
  X509_STORE_CTX_set_app_data(ctx.get(), &findings);
  X509_STORE_CTX_set_verify_cb(ctx.get(), verifyCallback);
  // Without a given time, OpenSSL checks validity against the current time.
  if (!options.checkTime.isNull())
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(options.checkTime.toTime_t()));
  X509_verify_cert(ctx.get());
  ERR_clear_error();

  // The chain as far as it could be built: leaf first.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  const int length = chain ? sk_X509_num(chain) : 0;
  bool trusted = false;
  // One chain member on the trust list is enough, be it the leaf or a CA. A chain found only
  // through the issuers location stays untrusted.
  for (int i = 0; i < length && !trusted; ++i) trusted = inList(sk_X509_value(chain, i), state->trusted);
  const bool leafTrusted = inList(leaf, state->trusted);

  // The order of the tests fixes which fault is reported: a leaf both untrusted and expired gives
  // OpcUa_BadCertificateUntrusted. A chain reported incomplete fails even if the leaf is on the
  // trust list.
  OpcUa_StatusCode result = OpcUa_Good;
  if (findings.invalid)
    result = OpcUa_BadCertificateInvalid;
  else if (findings.chainIncomplete)
    result = OpcUa_BadCertificateChainIncomplete;
  else if (!trusted)
    result = OpcUa_BadCertificateUntrusted;
  else if (findings.leafTime)
    result = OpcUa_BadCertificateTimeInvalid;
  else if (findings.issuerTime)
    result = OpcUa_BadCertificateIssuerTimeInvalid;
  else if (!options.applicationUri.isEmpty() && certificate.applicationUri() != options.applicationUri)
    result = OpcUa_BadCertificateUriInvalid;
  else if (findings.leafUse)
    result = OpcUa_BadCertificateUseNotAllowed;
  else if (findings.issuerUse)
    result = OpcUa_BadCertificateIssuerUseNotAllowed;
  else if (state->revocationConfigured) {
    // Each certificate is checked against the next one, its issuer. For leaf, intermediate and
    // root, i takes 0 and 1; the root has no issuer to ask, and a lone self-signed certificate
    // skips the loop.
    for (int i = 0; i + 1 < length && result == OpcUa_Good; ++i) {
      switch (revocationOf(*state, sk_X509_value(chain, i), sk_X509_value(chain, i + 1))) {
        case Revocation::Revoked:
          result = i == 0 ? OpcUa_BadCertificateRevoked : OpcUa_BadCertificateIssuerRevoked;
          break;
        case Revocation::Unknown:
          // When suppressed, result stays good and the loop goes on to the next issuer, which may
          // still turn out revoked.
          if (!state->config.suppressRevocationUnknown)
            result = i == 0 ? OpcUa_BadCertificateRevocationUnknown : OpcUa_BadCertificateIssuerRevocationUnknown;
          break;
        case Revocation::Good: break;
      }
    }
  }

  // A leaf that is itself on the trust list is not filed as rejected, even when it fails, say for
  // having expired. Whether filing worked does not affect the status.
  if (OpcUa_IsBad(result) && options.keepRejected && !leafTrusted) keepRejected(certificate);
  return result;
}

bool UaPkiStore::keepRejected(const UaPkiCertificate& certificate) const {
  UaPkiStoreConfig config = this->config();
  if (certificate.isNull() || config.rejectedLocation.isEmpty()) return false;
  UaString dirText = UaDir::fromNativeSeparators(config.rejectedLocation);
  UaDir dir(dirText);
  if (!dir.mkpath(dirText)) return false;
  // The thumbprint as name gives the same certificate the same file each time.
  fs::path file = fs::path(dirText.toStdString()) / (certificate.thumbPrint().toHex(true).toStdString() + ".der");
  std::error_code ec;
  // Tested before the limit, so a certificate already filed reports success even when the
  // directory is full.
  if (fs::exists(file, ec)) return true;
  // With a limit of 5 and 5 files present, a new certificate is not stored; a limit of 0 stores
  // none.
  if (dir.recursiveFileCount(dirText) >= config.rejectedCount) return false;
  return certificate.toDERFile(UaString(file.string())).isGood();
}
