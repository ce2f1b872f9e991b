// Sessions, user identity tokens and user contexts.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "opcua/base/uabase.h"

// The identity a client gave in ActivateSession.
class UaUserIdentityToken {
 public:
  virtual ~UaUserIdentityToken() = default;
  // OpcUa_UserTokenType: 0 anonymous, 1 user name, 2 certificate, 3 issued token.
  virtual OpcUa_UserTokenType getTokenType() const = 0;
  UaString policyId;
};

class UaUserIdentityTokenAnonymous : public UaUserIdentityToken {
 public:
  OpcUa_UserTokenType getTokenType() const override { return OpcUa_UserTokenType_Anonymous; }
};

class UaUserIdentityTokenUserPassword : public UaUserIdentityToken {
 public:
  OpcUa_UserTokenType getTokenType() const override { return OpcUa_UserTokenType_UserName; }
  UaString sUserName;
  UaString sPassword;  // decrypted
};

class UaUserIdentityTokenCertificate : public UaUserIdentityToken {
 public:
  OpcUa_UserTokenType getTokenType() const override { return OpcUa_UserTokenType_Certificate; }
  UaByteString userCertificateData;  // DER; its signature was checked before the logon callback
};

class UaUserIdentityTokenIssued : public UaUserIdentityToken {
 public:
  OpcUa_UserTokenType getTokenType() const override { return OpcUa_UserTokenType_IssuedToken; }
  UaByteString tokenData;
  UaString encryptionAlgorithm;
};

// The standard's well-known roles (their nodes are in namespace 0).
enum OpcUa_WellKnownRole {
  OpcUa_WellKnownRole_Anonymous,
  OpcUa_WellKnownRole_AuthenticatedUser,
  OpcUa_WellKnownRole_Observer,
  OpcUa_WellKnownRole_Operator,
  OpcUa_WellKnownRole_Engineer,
  OpcUa_WellKnownRole_Supervisor,
  OpcUa_WellKnownRole_ConfigureAdmin,
  OpcUa_WellKnownRole_SecurityAdmin
};

// Who a session acts for: roles and identity, consulted by access checks.
class SessionUserContextBase : public ReferenceCounter {
 public:
  SessionUserContextBase() = default;
  virtual void addRole(const UaNodeId& roleId);
  virtual bool hasRole(const UaNodeId& roleId) const;
  virtual void removeRole(const UaNodeId& roleId);
  // Identity of the logged-on user: token type and user name (certificate
  // thumbprint for certificate users).
  virtual void setIdentity(OpcUa_UserTokenType type, const UaString& identifier);
  virtual std::vector<UaNodeId> getRoleIds() const;
  // A root user passes every permission check.
  virtual bool isRoot() const;
  virtual void setIsRoot(bool root);
  virtual bool hasIdentity() const;
  virtual OpcUa_UserTokenType getUserTokenType() const;
  virtual UaString getUserTokenIdentifier() const;

 protected:
  ~SessionUserContextBase() override = default;

 private:
  mutable std::mutex m_lock;
  std::set<UaNodeId> m_roles;
  bool m_hasIdentity = false;
  OpcUa_UserTokenType m_tokenType = OpcUa_UserTokenType_Anonymous;
  UaString m_identifier;
  bool m_isRoot = false;
};

// A client session (reference counted: the server and every user of the
// session hold a reference).
class Session : public ReferenceCounter {
 public:
  Session(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken);

  OpcUa_Int32 getSessionId() const { return m_sessionIdNumber; }
  UaNodeId getSessionNodeId() const { return m_sessionNodeId; }
  UaNodeId getAuthenticationToken() const { return m_authenticationToken; }
  UaString getSessionName() const;
  UaString getClientUserId() const;
  // The network address of the client whose channel last activated (or is
  // activating) the session; empty for the internal session.
  UaString getClientAddress() const;

  // The user context (one reference added for the caller; null when none).
  SessionUserContextBase* getUserContext() const;
  // Replaces the user context; the session takes its own reference.
  void setUserContext(SessionUserContextBase* context);

  std::vector<UaString> getLocaleIds() const;
  OpcUa_UInt32 getSecureChannelId() const { return m_channelId.load(); }
  OpcUa_MessageSecurityMode getSecurityMode() const { return m_securityMode.load(); }
  bool isActivated() const { return m_activated.load(); }
  bool isClosed() const { return m_closed.load(); }
  OpcUa_Double getTimeout() const { return m_timeoutMs; }

  // The internal session's life cycle (no secure channel behind it).
  UaStatus open(const UaString& sessionName, const UaByteString& clientNonce, OpcUa_Double timeoutMs,
                OpcUa_UInt32 secureChannelId);
  UaStatus activate(OpcUa_UInt32 secureChannelId, UaUserIdentityToken* token, const std::vector<UaString>& localeIds);
  UaStatus close(bool deleteSubscriptions = true);
  // Runs fn once when the session closes, on the closing thread and without
  // the session's locks (for what objects keep per session). False, and fn
  // is not kept, when the session is closed already.
  bool addCloseCallback(std::function<void()> fn);

  // Service layer use.
  void touch();
  bool hasTimedOut(std::chrono::steady_clock::time_point now) const;
  std::chrono::steady_clock::time_point lastActivity() const;
  void setSecurityMode(OpcUa_MessageSecurityMode mode) { m_securityMode = mode; }
  void setClientUserId(const UaString& id);
  void setClientAddress(const UaString& address);
  // The last nonce the server gave the client (user tokens prove themselves against it).
  UaByteString getServerNonce() const;
  void setServerNonce(const UaByteString& nonce);

 protected:
  ~Session() override;

 private:
  OpcUa_Int32 m_sessionIdNumber;
  UaNodeId m_sessionNodeId;
  UaNodeId m_authenticationToken;
  mutable std::mutex m_lock;
  UaString m_name;
  UaString m_clientUserId;
  UaString m_clientAddress;
  UaByteString m_serverNonce;
  SessionUserContextBase* m_userContext = nullptr;
  std::vector<UaString> m_localeIds;
  std::atomic<OpcUa_UInt32> m_channelId{0};
  std::atomic<OpcUa_MessageSecurityMode> m_securityMode{OpcUa_MessageSecurityMode_None};
  std::atomic<bool> m_activated{false};
  std::atomic<bool> m_closed{false};
  std::vector<std::function<void()>> m_closeCallbacks;
  OpcUa_Double m_timeoutMs = 60000;
  std::chrono::steady_clock::time_point m_lastActivity;
};

// The session object the application hands out by default.
class UaSession : public Session {
 public:
  UaSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) : Session(sessionId, authenticationToken) {}

 protected:
  ~UaSession() override = default;
};
