// The server's certificate and the identity tokens of ActivateSession:
// user names with encrypted passwords and X.509 certificates with their
// signature, checked before the application's logon decision.
#include <unistd.h>

#include <filesystem>

#include "server_internal.h"

namespace {

// These ids are announced to clients in fillUserTokenPolicies and compared with what comes back in
// decodeIdentityToken. Both sides must use the same constants, or clients would be refused for
// repeating what the endpoint told them.
const char* kAnonymousPolicyId = "Anonymous";
const char* kUserNamePolicyId = "UserName";
const char* kCertificatePolicyId = "Certificate";

UaString hostNameForCertificate() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the name is terminated
  // even if it was cut off at 255 characters.
  char buf[256] = {0};
  if (::gethostname(buf, sizeof(buf) - 1) != 0 || !buf[0]) return UaString("localhost");
  return UaString(buf);
}

}  // namespace

// Returns an empty byte string, not an error, as long as no identity has been loaded.
UaByteString ServerManager::getServerCertificate() const {
  return m_identity && !m_identity->certificate.isNull() ? m_identity->certificate.toDER() : UaByteString();
}

// Loads or creates the identity once; later calls return at the first line. m_identity is set only
// after a certificate and key are complete, so a failed call leaves it null and the next call
// starts afresh.
UaStatus ServerManager::loadServerCertificate() {
  if (m_identity) return OpcUa_Good;
  auto identity = std::make_unique<ServerIdentity>();
  UaCertificateStoreSettings store;
  // The first endpoint's store serves the whole server. Without endpoints the default settings
  // apply.
  if (!m_config->endpoints().empty()) store = m_config->endpoints().front().certificateStore();
  // Both files have to be named and present. If one of them is missing, a new pair is made below,
  // since neither half is of use alone.
  const bool haveFiles = !store.serverCertificate.isEmpty() && !store.serverPrivateKey.isEmpty() &&
                         std::filesystem::exists(store.serverCertificate.toUtf8()) &&
                         std::filesystem::exists(store.serverPrivateKey.toUtf8());
  if (haveFiles) {
    identity->certificate = UaPkiCertificate::fromFile(store.serverCertificate);
    identity->key = UaPkiPrivateKey::fromPEMFile(store.serverPrivateKey);
    // Files that exist but do not fit together are an error and are not replaced. A new
    // certificate in their place would make the server a stranger to clients that trust the old
    // one.
    if (identity->certificate.isNull() || identity->key.isNull() ||
        !identity->key.matches(identity->certificate.publicKey())) {
      SrvT::sError("The server certificate %s or its key cannot be used", store.serverCertificate.toUtf8());
      return OpcUa_BadConfigurationError;
    }
    m_identity = std::move(identity);
    return OpcUa_Good;
  }
  // A new certificate: as the configuration's GenerateCertificate says, else
  // with the server's name; kept in the store's files when they are named.
  UaString uri;
  UaLocalizedText name;
  m_config->getServerInstanceInfo(uri, name);
  // The configured common name comes first, then the server's name, then a fixed text, so that the
  // subject is never empty.
  UaString commonName = store.commonName.isEmpty() ? resolveHost(name.toString()) : resolveHost(store.commonName);
  if (commonName.isEmpty()) commonName = UaString("OPC UA Server");
  // A value out of range falls back to the default instead of the nearest bound: 3072 is kept,
  // while 1024 and 8192 both give 2048. Years work likewise, so 0 and 25 both give 5.
  int bits = store.keyLength >= 2048 && store.keyLength <= 4096 ? static_cast<int>(store.keyLength) : 2048;
  int years = store.validYears >= 1 && store.validYears <= 20 ? static_cast<int>(store.validYears) : 5;
  identity->key = UaPkiPrivateKey::generateRsa(bits);
  if (identity->key.isNull()) return OpcUa_BadInternalError;
  // The application URI goes into the certificate because OPC UA clients compare it with the one
  // the server reports. The host's name and localhost are both listed, since clients may connect
  // by either.
  UaPkiCertificateSettings settings = UaPkiCertificateSettings::forApplication(
      commonName, store.organization, resolveHost(uri), {hostNameForCertificate(), UaString("localhost")}, years);
  identity->certificate = UaPkiCertificate::createSelfSigned(settings, identity->key);
  if (identity->certificate.isNull()) return OpcUa_BadInternalError;
  if (store.generateCertificate && !store.serverCertificate.isEmpty() && !store.serverPrivateKey.isEmpty()) {
    // The error code keeps create_directories from throwing. It is not examined, because a missing
    // directory shows when the files are written next.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(store.serverCertificate.toUtf8()).parent_path(), ec);
    std::filesystem::create_directories(std::filesystem::path(store.serverPrivateKey.toUtf8()).parent_path(), ec);
    if (identity->certificate.toDERFile(store.serverCertificate).isBad() ||
        identity->key.toPEMFile(store.serverPrivateKey).isBad())
      SrvT::sError("Cannot store the new server certificate in %s", store.serverCertificate.toUtf8());
    else
      SrvT::sInfo("Created the server certificate %s", store.serverCertificate.toUtf8());
  }
  // Reached even when the files could not be written. The server then runs on the pair in memory,
  // and its next start creates a different one.
  m_identity = std::move(identity);
  return OpcUa_Good;
}

// SecurityMode has to be set in the description before this call, because it decides whether a
// policy must name its own security policy.
void ServerManager::fillUserTokenPolicies(OpcUa_EndpointDescription& d) const {
  UaUserIdentityTokenConfig tokens = m_config->getUserIdentityTokenConfig();
  struct Policy {
    bool enabled;
    const char* id;
    OpcUa_UserTokenType type;
    bool secret;
  };
  // Secrets on endpoints without security travel under the token policy.
  const Policy policies[] = {{tokens.enableAnonymous, kAnonymousPolicyId, OpcUa_UserTokenType_Anonymous, false},
                             {tokens.enableUserPw, kUserNamePolicyId, OpcUa_UserTokenType_UserName, true},
                             {tokens.enableCertificate, kCertificatePolicyId, OpcUa_UserTokenType_Certificate, true}};
  OpcUa_Int32 n = 0;
  for (const Policy& p : policies) n += p.enabled ? 1 : 0;
  d.NoOfUserIdentityTokens = n;
  if (!n) return;
  d.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_UserTokenPolicy) * static_cast<std::size_t>(n))));
  OpcUa_Int32 i = 0;
  for (const Policy& p : policies) {
    if (!p.enabled) continue;
    // The index advances for enabled policies only, so the array has no gaps: with anonymous and
    // certificate enabled, n is 2 and entries 0 and 1 are filled.
    OpcUa_UserTokenPolicy& t = d.UserIdentityTokens[i++];
    OpcUa_UserTokenPolicy_Initialize(&t);
    UaString(p.id).copyTo(&t.PolicyId);
    t.TokenType = p.type;
    // On an endpoint with security the URI stays empty, which in OPC UA means the channel's own
    // policy. decodeIdentityToken chooses by the same rule, and the two must agree or passwords
    // could not be decrypted.
    if (p.secret && d.SecurityMode == OpcUa_MessageSecurityMode_None)
      tokens.userTokenSecurityPolicy.copyTo(&t.SecurityPolicyUri);
  }
  getServerCertificate().copyTo(&d.ServerCertificate);
}

// Tries the token types in turn, and the first that matches decides. Good means that the token is
// well formed, enabled and, for passwords and certificates, passed its cryptographic check;
// admitting the user is a later decision.
OpcUa_StatusCode ServerManager::decodeIdentityToken(const UaSecureChannel::SecureChannel& channel, Session* session,
                                                    const OpcUa_ActivateSessionRequest& req,
                                                    std::unique_ptr<UaUserIdentityToken>& token) {
  UaUserIdentityTokenConfig tokens = m_config->getUserIdentityTokenConfig();
  UaExtensionObject eo(req.UserIdentityToken);
  // The policy that protects secrets: the channel's, or the token policy on
  // channels without security.
  const UaCrypto::SecurityPolicy* policy = &channel.securityPolicy();
  // The look-up may find nothing and leave the policy null. The user name and certificate branches
  // test for that, while anonymous tokens do without a policy.
  if (channel.securityMode() == OpcUa_MessageSecurityMode_None)
    policy = UaCrypto::findSecurityPolicy(tokens.userTokenSecurityPolicy.toUtf8());
  // Encrypted passwords and signatures are tied to this nonce, so a token made for a different one
  // does not pass.
  const UaByteString serverNonce = session->getServerNonce();

  // A request without any token counts as anonymous and is subject to the same switch.
  if (eo.encoding() == UaExtensionObject::None) {
    token = std::make_unique<UaUserIdentityTokenAnonymous>();
    return tokens.enableAnonymous ? OpcUa_Good : OpcUa_BadIdentityTokenRejected;
  }
  if (auto* anon =
          static_cast<const OpcUa_AnonymousIdentityToken*>(eo.object(&OpcUa_AnonymousIdentityToken_EncodeableType))) {
    token = std::make_unique<UaUserIdentityTokenAnonymous>();
    token->policyId = UaString(&anon->PolicyId);
    if (!tokens.enableAnonymous) return OpcUa_BadIdentityTokenRejected;
    // An anonymous token may leave its policy id empty; the other two offered types must repeat
    // theirs exactly.
    if (!token->policyId.isEmpty() && token->policyId != UaString(kAnonymousPolicyId))
      return OpcUa_BadIdentityTokenInvalid;
    return OpcUa_Good;
  }
  if (auto* un =
          static_cast<const OpcUa_UserNameIdentityToken*>(eo.object(&OpcUa_UserNameIdentityToken_EncodeableType))) {
    if (!tokens.enableUserPw) return OpcUa_BadIdentityTokenRejected;
    if (UaString(&un->PolicyId) != UaString(kUserNamePolicyId)) return OpcUa_BadIdentityTokenInvalid;
    if (!policy || !m_identity || m_identity->key.isNull()) return OpcUa_BadIdentityTokenRejected;
    // A password in the clear is never taken over a channel without encryption.
    if (OpcUa_String_IsEmpty(&un->EncryptionAlgorithm)) return OpcUa_BadIdentityTokenRejected;
    auto t = std::make_unique<UaUserIdentityTokenUserPassword>();
    t->policyId = UaString(&un->PolicyId);
    t->sUserName = UaString(&un->UserName);
    OpcUa_StatusCode s = UaCrypto::decryptUserPassword(*policy, UaString(&un->EncryptionAlgorithm), m_identity->key,
                                                       UaByteString(un->Password), serverNonce, t->sPassword);
    // A rejected policy is reported as a rejected token. Every other bad status becomes the same
    // "invalid", so the client cannot tell which step of the decryption failed.
    if (OpcUa_IsBad(s))
      return s == OpcUa_BadSecurityPolicyRejected ? OpcUa_BadIdentityTokenRejected : OpcUa_BadIdentityTokenInvalid;
    token = std::move(t);
    return OpcUa_Good;
  }
  if (auto* x509 = static_cast<const OpcUa_X509IdentityToken*>(eo.object(&OpcUa_X509IdentityToken_EncodeableType))) {
    if (!tokens.enableCertificate) return OpcUa_BadIdentityTokenRejected;
    if (UaString(&x509->PolicyId) != UaString(kCertificatePolicyId)) return OpcUa_BadIdentityTokenInvalid;
    if (!policy || !m_identity) return OpcUa_BadIdentityTokenRejected;
    UaPkiCertificate cert = UaPkiCertificate::fromDER(UaByteString(x509->CertificateData));
    if (cert.isNull()) return OpcUa_BadIdentityTokenInvalid;
    // The client proves it holds the certificate's key before the application decides.
    UaByteString serverCert = m_identity->certificate.toDER();
    UaByteString signature(req.UserTokenSignature.Signature);
    // In OPC UA the user signs the server's certificate followed by its last nonce. Both are taken
    // from the server's side here, not from the request, so the signature has to fit this server
    // and this session.
    OpcUa_StatusCode s = UaCrypto::verifyUserTokenSignature(*policy, UaString(&req.UserTokenSignature.Algorithm), cert,
                                                            UaCrypto::view(serverCert), UaCrypto::view(serverNonce),
                                                            UaCrypto::view(signature));
    if (OpcUa_IsBad(s)) return OpcUa_BadUserSignatureInvalid;
    auto t = std::make_unique<UaUserIdentityTokenCertificate>();
    t->policyId = UaString(&x509->PolicyId);
    // So far the client has only proved that it holds the key. The certificate's bytes go along
    // for the decision about who it stands for.
    t->userCertificateData = UaByteString(x509->CertificateData);
    token = std::move(t);
    return OpcUa_Good;
  }
  if (auto* issued =
          static_cast<const OpcUa_IssuedIdentityToken*>(eo.object(&OpcUa_IssuedIdentityToken_EncodeableType))) {
    // Offered by no endpoint; the application decides (and refuses it).
    auto t = std::make_unique<UaUserIdentityTokenIssued>();
    // The token is handed on as received, still encrypted if an algorithm is named.
    t->policyId = UaString(&issued->PolicyId);
    t->tokenData = UaByteString(issued->TokenData);
    t->encryptionAlgorithm = UaString(&issued->EncryptionAlgorithm);
    token = std::move(t);
    return OpcUa_Good;
  }
  // Reached when the token's body is none of the four types above.
  return OpcUa_BadIdentityTokenInvalid;
}
