// What the endpoints offer (security policies and modes from the
// configuration), the client certificate check of secure channels, the
// endpoint descriptions of discovery and the application signatures of
// CreateSession and ActivateSession.
#include <algorithm>
#include <string>

#include "server_internal.h"

namespace {

const char* kTransportProfile = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Higher is stronger; clients choose by it.
OpcUa_Byte securityLevel(const UaCrypto::SecurityPolicy& policy, OpcUa_MessageSecurityMode mode) {
  int rank = 0;
  switch (policy.id) {
    case UaCrypto::PolicyId::None: return 0;
    case UaCrypto::PolicyId::Basic128Rsa15: rank = 1; break;
    case UaCrypto::PolicyId::Basic256: rank = 2; break;
    case UaCrypto::PolicyId::Aes128Sha256RsaOaep: rank = 3; break;
    case UaCrypto::PolicyId::Basic256Sha256: rank = 4; break;
    case UaCrypto::PolicyId::Aes256Sha256RsaPss: rank = 5; break;
  }
  return static_cast<OpcUa_Byte>(rank * 10 + (mode == OpcUa_MessageSecurityMode_SignAndEncrypt ? 5 : 0));
}

const char* modeName(OpcUa_MessageSecurityMode mode) {
  switch (mode) {
    case OpcUa_MessageSecurityMode_None: return "None";
    case OpcUa_MessageSecurityMode_Sign: return "Sign";
    case OpcUa_MessageSecurityMode_SignAndEncrypt: return "SignAndEncrypt";
    default: return "Invalid";
  }
}

}  // namespace

UaStatus ServerManager::prepareEndpointSecurity() {
  const bool allowDeprecated = m_config->allowDeprecatedSecurityPolicies();
  m_identity->offers.clear();
  std::size_t offered = 0;
  for (const UaEndpoint& e : m_config->endpoints()) {
    std::vector<ServerIdentity::Offer> offers;
    const std::string url = resolveHost(e.sEndpointUrl()).toStdString();
    for (const UaSecuritySetting& s : e.securitySettings()) {
      const UaCrypto::SecurityPolicy* policy = UaCrypto::findSecurityPolicy(s.securityPolicy.toUtf8());
      if (!policy) {
        SrvT::sError("Endpoint %s: unknown security policy %s is not offered", url.c_str(), s.securityPolicy.toUtf8());
        continue;
      }
      if (policy->deprecated && !allowDeprecated) {
        SrvT::sWarning(
            "Endpoint %s: the deprecated security policy %s is not offered (AllowDeprecatedSecurityPolicies)",
            url.c_str(), policy->name);
        continue;
      }
      for (OpcUa_MessageSecurityMode mode : s.messageSecurityModes) {
        const bool fits = policy->isNone() ? mode == OpcUa_MessageSecurityMode_None
                                           : mode == OpcUa_MessageSecurityMode_Sign ||
                                                 mode == OpcUa_MessageSecurityMode_SignAndEncrypt;
        if (!fits) {
          SrvT::sError("Endpoint %s: security policy %s cannot be used with mode %s", url.c_str(), policy->name,
                       modeName(mode));
          continue;
        }
        if (std::none_of(offers.begin(), offers.end(),
                         [&](const ServerIdentity::Offer& o) { return o.policy == policy && o.mode == mode; }))
          offers.push_back({policy, mode});
      }
    }
    offered += offers.size();
    m_identity->offers.push_back(std::move(offers));
  }
  if (!offered) SrvT::sError("No endpoint offers a usable security policy");

  // Client certificates are checked against the first endpoint's store.
  UaCertificateStoreSettings store;
  if (!m_config->endpoints().empty()) store = m_config->endpoints().front().certificateStore();
  UaPkiStoreConfig pki;
  pki.trustListLocation = store.trustListLocation;
  pki.revocationListLocation = store.revocationListLocation;
  pki.issuersLocation = store.issuersCertificatesLocation;
  pki.issuersRevocationListLocation = store.issuersRevocationListLocation;
  pki.rejectedLocation = m_config->getRejectedCertificatesDirectory();
  pki.rejectedCount = m_config->getRejectedCertificatesCount();
  m_identity->trustAll = store.automaticallyTrustAllClientCertificates;
  {
    std::lock_guard<std::mutex> g(m_identity->storeLock);
    m_identity->storeConfig = pki;
    m_identity->storeDirty = true;
  }

  auto security = std::make_shared<UaSecureChannel::ServerSecurity>();
  security->certificate = m_identity->certificate;
  security->key = m_identity->key;
  security->offers = [this](const std::string&, const UaCrypto::SecurityPolicy& policy,
                            OpcUa_MessageSecurityMode mode) {
    for (const auto& endpoint : m_identity->offers)
      for (const ServerIdentity::Offer& o : endpoint)
        if (o.policy == &policy && o.mode == mode) return true;
    return false;
  };
  security->validateCertificate = [this](const UaByteString& chain) { return validateClientCertificate(chain); };
  m_channels->setSecurity(security);
  return OpcUa_Good;
}

OpcUa_StatusCode ServerManager::validateClientCertificate(const UaByteString& chain) {
  std::lock_guard<std::mutex> g(m_identity->storeLock);
  // The store is read again when its files were added, removed or written.
  if (m_identity->storeDirty || m_identity->clientStore.changedOnDisk()) {
    UaStatus opened = m_identity->clientStore.open(m_identity->storeConfig);
    if (opened.isBad()) {
      SrvT::sError("The certificate store cannot be read: 0x%08x", opened.statusCode());
      return OpcUa_BadSecurityChecksFailed;
    }
    m_identity->storeDirty = false;
  }
  UaPkiValidationOptions options;
  options.keepRejected = !m_identity->trustAll;
  UaStatus s = m_identity->clientStore.validateChain(chain, options);
  if (s.isBad() && m_identity->trustAll &&
      (s.statusCode() == OpcUa_BadCertificateUntrusted || s.statusCode() == OpcUa_BadCertificateChainIncomplete))
    return OpcUa_Good;
  if (s.isBad()) {
    std::vector<UaPkiCertificate> certs = UaPkiCertificate::chainFromDER(chain);
    SrvT::sWarning("Client certificate %s refused: 0x%08x",
                   certs.empty() ? "(unreadable)" : certs.front().subject().toString().toUtf8(), s.statusCode());
  }
  return s.statusCode();
}

void ServerManager::getEndpointDescriptions(const UaString&, std::vector<OpcUa_EndpointDescription>& out) const {
  const std::vector<UaEndpoint>& endpoints = m_config->endpoints();
  // An endpoint configured on port 0 (any free port) is announced with the port it got.
  auto urlOf = [this](const UaEndpoint& e) {
    std::string url = resolveHost(e.sEndpointUrl()).toStdString();
    const std::size_t zero = url.rfind(":0");
    if (zero != std::string::npos && (zero + 2 == url.size() || url[zero + 2] == '/') && endpointPort())
      url.replace(zero, 2, ":" + std::to_string(endpointPort()));
    return UaString(url.c_str());
  };
  for (std::size_t i = 0; i < endpoints.size() && m_identity && i < m_identity->offers.size(); ++i) {
    for (const ServerIdentity::Offer& o : m_identity->offers[i]) {
      OpcUa_EndpointDescription d;
      OpcUa_EndpointDescription_Initialize(&d);
      urlOf(endpoints[i]).copyTo(&d.EndpointUrl);
      fillApplicationDescription(d.Server);
      d.SecurityMode = o.mode;
      UaString(o.policy->uri).copyTo(&d.SecurityPolicyUri);
      UaString(kTransportProfile).copyTo(&d.TransportProfileUri);
      d.SecurityLevel = securityLevel(*o.policy, o.mode);
      fillUserTokenPolicies(d);
      out.push_back(d);
    }
  }
}

OpcUa_StatusCode ServerManager::secureCreateSession(const UaSecureChannel::SecureChannel& channel,
                                                    const OpcUa_CreateSessionRequest& req,
                                                    OpcUa_CreateSessionResponse& resp,
                                                    UaByteString& clientCertificate) {
  const UaCrypto::SecurityPolicy& policy = channel.securityPolicy();
  if (policy.isNone()) return OpcUa_Good;
  // The session belongs to the application that opened the channel.
  clientCertificate = channel.clientCertificate();
  std::vector<UaPkiCertificate> sent = UaPkiCertificate::chainFromDER(UaByteString(req.ClientCertificate));
  if (sent.empty() || sent.front().toDER() != clientCertificate) return OpcUa_BadSecurityChecksFailed;
  if (sent.front().applicationUri() != UaString(&req.ClientDescription.ApplicationUri))
    return OpcUa_BadCertificateUriInvalid;
  UaByteString clientNonce(req.ClientNonce);
  if (clientNonce.length() < 32 || clientNonce.length() > 128) return OpcUa_BadNonceInvalid;
  // The server proves it holds its key: it signs the client's certificate and nonce.
  UaCrypto::Bytes signature;
  UaByteString sentCertificate(req.ClientCertificate);
  OpcUa_StatusCode s = UaCrypto::createNonceSignature(policy, m_identity->key, UaCrypto::view(sentCertificate),
                                                      UaCrypto::view(clientNonce), signature);
  if (OpcUa_IsBad(s)) return OpcUa_BadInternalError;
  UaString(policy.asymmetricSignatureUri).copyTo(&resp.ServerSignature.Algorithm);
  UaByteString(static_cast<int>(signature.size()), signature.data()).copyTo(&resp.ServerSignature.Signature);
  return OpcUa_Good;
}

OpcUa_StatusCode ServerManager::secureActivateSession(const UaSecureChannel::SecureChannel& channel,
                                                      const UaByteString& sessionCertificate,
                                                      const OpcUa_ActivateSessionRequest& req,
                                                      const UaByteString& serverNonce) {
  const UaCrypto::SecurityPolicy& policy = channel.securityPolicy();
  const UaByteString channelCertificate = channel.clientCertificate();
  // A session moves only between channels of the application that created it.
  if (channelCertificate != sessionCertificate) return OpcUa_BadSecurityChecksFailed;
  if (policy.isNone()) return OpcUa_Good;
  UaPkiCertificate client = UaPkiCertificate::fromDER(channelCertificate);
  if (client.isNull()) return OpcUa_BadSecurityChecksFailed;
  // The client proves it holds its key: it signs the server's certificate and last nonce.
  UaByteString serverCertificate = m_identity->certificate.toDER();
  UaByteString signature(req.ClientSignature.Signature);
  OpcUa_StatusCode s = UaCrypto::verifyNonceSignature(policy, UaString(&req.ClientSignature.Algorithm),
                                                      client.publicKey(), UaCrypto::view(serverCertificate),
                                                      UaCrypto::view(serverNonce), UaCrypto::view(signature));
  return OpcUa_IsGood(s) ? OpcUa_Good : OpcUa_BadApplicationSignatureInvalid;
}
