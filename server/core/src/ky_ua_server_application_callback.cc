#include "server/core/ky_ua_server_application_callback.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "logon_delay_internal.h"
#include "neighbours_internal.h"
#include "opcua/base/uadir.h"
#include "opcua/crypto/opcua_pkiprovider.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/core/ky_ua_logon_guard.h"
#include "server/platform/os_sync.h"

namespace {

void RealSleep(uint32_t ms) { OsUserSleep(ms); }
std::atomic<KyUaLogonSleepFn> g_sleep{&RealSleep};

constexpr const char* kAnonymousUser = "Anonymous";

}  // namespace

void KyUaSetLogonSleep(KyUaLogonSleepFn sleep) { g_sleep.store(sleep ? sleep : &RealSleep); }

Session* CKyUaServerApplicationCallback::createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) {
  return new UaSession(sessionId, authenticationToken);
}

UaStatus CKyUaServerApplicationCallback::AttachUser(Session* session, int32_t userId, OpcUa_UserTokenType identityType,
                                                    const UaString& identity) {
  if (userId < 0 || userId > 0xFFFF) return OpcUa_BadInternalError;
  SessionUserContextBase* context = KyUaNeighbours::SecuNewSessionUserContext(static_cast<uint16_t>(userId));
  if (!context) return OpcUa_BadInternalError;
  if (identityType != OpcUa_UserTokenType_Anonymous) context->setIdentity(identityType, identity);
  session->setUserContext(context);
  context->releaseReference();
  return OpcUa_Good;
}

UaStatus CKyUaServerApplicationCallback::logonSessionUser(Session* session, UaUserIdentityToken* token,
                                                          ServerConfig* configuration) {
  auto* config = dynamic_cast<ServerConfigXml*>(configuration);
  if (!config) return OpcUa_BadInternalError;
  if (!session || !token) return OpcUa_BadIdentityTokenRejected;
  UaUserIdentityTokenConfig enabled = config->getUserIdentityTokenConfig();

  switch (token->getTokenType()) {
    case OpcUa_UserTokenType_Anonymous: {
      if (!enabled.enableAnonymous) return OpcUa_BadIdentityTokenRejected;
      int32_t userId = 0;
      if (!KyUaNeighbours::SecuFindUser(kAnonymousUser, userId)) return OpcUa_BadIdentityTokenRejected;
      return AttachUser(session, userId);
    }
    case OpcUa_UserTokenType_UserName: {
      if (!enabled.enableUserPw) return OpcUa_BadIdentityTokenRejected;
      auto* user = dynamic_cast<UaUserIdentityTokenUserPassword*>(token);
      if (!user) return OpcUa_BadIdentityTokenRejected;
      CKyUaLogonGuard::Attempt attempt =
          CKyUaLogonGuard::Instance().Begin(user->sUserName.toStdString(), session->getClientAddress().toStdString());
      // A locked name or address is refused without a look at the password.
      if (attempt.locked()) return OpcUa_BadUserAccessDenied;
      // The pause holds no lock and only the thread of this client's
      // connection: other clients' logons go on meanwhile.
      if (attempt.delayMs() > 0) g_sleep.load()(attempt.delayMs());
      int32_t userId = 0;
      if (!KyUaNeighbours::SecuFindUser(user->sUserName, userId)) {
        attempt.Failed();
        return OpcUa_BadUserAccessDenied;
      }
      UaStatus attached = AttachUser(session, userId, OpcUa_UserTokenType_UserName, user->sUserName);
      if (attached.isBad()) return attached;
      if (KyUaNeighbours::SecuLogOnUser(user->sUserName, user->sPassword)) {
        attempt.Succeeded();
        return OpcUa_Good;
      }
      attempt.Failed();
      return OpcUa_BadUserAccessDenied;
    }
    case OpcUa_UserTokenType_Certificate: {
      if (!enabled.enableCertificate) return OpcUa_BadIdentityTokenRejected;
      auto* cert = dynamic_cast<UaUserIdentityTokenCertificate*>(token);
      if (!cert) return OpcUa_BadIdentityTokenRejected;
      return LogonCertificate(session, cert->userCertificateData);
    }
    case OpcUa_UserTokenType_IssuedToken: return OpcUa_BadNotSupported;
    default: return OpcUa_BadIdentityTokenRejected;
  }
}

UaStatus CKyUaServerApplicationCallback::LogonCertificate(Session* session, const UaByteString& der) {
  UaPkiCertificate certificate = UaPkiCertificate::fromDER(der);
  UaStatus valid = certificate.isNull() ? UaStatus(OpcUa_BadCertificateInvalid) : validateCertificate(der);
  if (valid.isBad()) {
    if (!certificate.isNull() && !m_sRejectedCertificatesDir.isEmpty()) {
      UaDir dir;
      uint16_t files =
          static_cast<uint16_t>(dir.recursiveFileCount(UaDir::fromNativeSeparators(m_sRejectedCertificatesDir)));
      if (m_rejectedCertificatesCount >= files) {
        UaString path = UaString("%1/%2.der").arg(m_sRejectedCertificatesDir).arg(certificate.thumbPrint().toHex(true));
        certificate.toDERFile(UaDir::fromNativeSeparators(path));
      }
    }
    return OpcUa_BadIdentityTokenRejected;
  }

  // A trusted certificate gets the Operator role; the user named like the
  // certificate's common name (else the anonymous user) decides the rights.
  auto* roles = new SessionUserContextBase;
  if (NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager())
    roles->addRole(root->getServerManager()->getIdForWellKnownRole(OpcUa_WellKnownRole_Operator));
  session->setUserContext(roles);
  roles->releaseReference();

  int32_t userId = 0;
  if (!KyUaNeighbours::SecuFindUser(certificate.commonName(), userId) &&
      !KyUaNeighbours::SecuFindUser(kAnonymousUser, userId))
    return OpcUa_BadIdentityTokenRejected;
  UaStatus attached =
      AttachUser(session, userId, OpcUa_UserTokenType_Certificate, certificate.thumbPrint().toHex(true));
  return attached.isBad() ? attached : valid;
}

void CKyUaServerApplicationCallback::afterLoadConfiguration(ServerConfig* configuration) {
  auto* config = dynamic_cast<ServerConfigXml*>(configuration);
  if (!config) return;
  bool usable = false;
  UaCertificateStoreSettings store = config->getDefaultUserCertificateStore(&usable);
  m_sTrustListLocation = store.trustListLocation;
  m_sRevocationListLocation = store.revocationListLocation;
  m_sIssuersCertificatesLocation = store.issuersCertificatesLocation;
  m_sIssuersRevocationListLocation = store.issuersRevocationListLocation;
  m_sRejectedCertificatesDir = store.rejectedCertificatesDirectory;
  m_rejectedCertificatesCount = store.rejectedCertificatesCount;
  m_bStoreUsable = usable;
  if (!usable) return;
  UaDir dir;
  for (const UaString* path : {&m_sTrustListLocation, &m_sRevocationListLocation, &m_sIssuersCertificatesLocation,
                               &m_sIssuersRevocationListLocation, &m_sRejectedCertificatesDir})
    dir.mkpath(UaDir::fromNativeSeparators(*path));
}

UaStatus CKyUaServerApplicationCallback::validateCertificate(const UaByteString& certificate) {
  OpcUa_CertificateStoreConfiguration cfg;
  OpcUa_CertificateStoreConfiguration_Initialize(&cfg);
  cfg.strPkiType = OpcUa_StringA_Copy(OPCUA_PKI_TYPE_OPENSSL);
  if (!m_sTrustListLocation.isEmpty())
    cfg.strTrustedCertificateListLocation = OpcUa_StringA_Copy(m_sTrustListLocation.toUtf8());
  if (!m_sRevocationListLocation.isEmpty())
    cfg.strRevokedCertificateListLocation = OpcUa_StringA_Copy(m_sRevocationListLocation.toUtf8());
  if (!m_sIssuersCertificatesLocation.isEmpty() && !m_sIssuersRevocationListLocation.isEmpty()) {
    cfg.strIssuerCertificateStoreLocation = OpcUa_StringA_Copy(m_sIssuersCertificatesLocation.toUtf8());
    cfg.strRevokedIssuerCertificateListLocation = OpcUa_StringA_Copy(m_sIssuersRevocationListLocation.toUtf8());
  }
  OpcUa_PKIProvider pki{};
  OpcUa_StatusCode result = OpcUa_PKIProvider_Create(&cfg, &pki);
  if (OpcUa_IsGood(result)) {
    OpcUa_Void* store = nullptr;
    result = pki.OpenCertificateStore(&pki, &store);
    if (OpcUa_IsGood(result)) {
      result = pki.ValidateCertificate(&pki, certificate.toOpcUaByteString(), store);
      pki.CloseCertificateStore(&pki, &store);
    }
    OpcUa_PKIProvider_Delete(&pki);
  }
  OpcUa_CertificateStoreConfiguration_Clear(&cfg);
  return result;
}
