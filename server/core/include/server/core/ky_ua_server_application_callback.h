// The server's decisions on sessions and user logons: anonymous, user name and
// password, X.509 certificate. Users and their ids come from the security
// configuration; user certificates are checked against the default user
// certificate store of the server configuration, and refused ones are kept on
// disk. Failed user-name logons slow down and lock further ones of the same
// name or client address (`CKyUaLogonGuard`). One callback exists per server
// pass.
#pragma once

#include <cstdint>

#include "opcua/server/uaserverapplication.h"

class CKyUaServerApplicationCallback : public UaServerApplicationCallback {
 public:
  CKyUaServerApplicationCallback() = default;
  ~CKyUaServerApplicationCallback() override = default;

  Session* createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) override;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* userIdentityToken,
                            ServerConfig* configuration) override;
  // Takes the user certificate store of the loaded configuration and creates
  // its directories.
  void afterLoadConfiguration(ServerConfig* configuration) override;
  // Validates a DER certificate against the user certificate store.
  UaStatus validateCertificate(const UaByteString& certificate);

  bool IsUserCertificateStoreUsable() const { return m_bStoreUsable; }

 private:
  UaStatus LogonCertificate(Session* session, const UaByteString& certificate);
  // Attaches a session user context for the user (BadInternalError for an id
  // that does not fit 16 bits). A named identity (user name, certificate) is
  // what the session's subscriptions belong to: another session of the same
  // identity may take them over. Anonymous sessions have none.
  static UaStatus AttachUser(Session* session, int32_t userId,
                             OpcUa_UserTokenType identityType = OpcUa_UserTokenType_Anonymous,
                             const UaString& identity = UaString());

  UaString m_sTrustListLocation;
  UaString m_sRevocationListLocation;
  UaString m_sIssuersCertificatesLocation;
  UaString m_sIssuersRevocationListLocation;
  UaString m_sRejectedCertificatesDir;
  uint32_t m_rejectedCertificatesCount = 0;
  bool m_bStoreUsable = false;
};
