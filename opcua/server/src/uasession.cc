/*
 * Holds the roles and identity of a logged-on user, and the state of a client session from open
 * through activate to close. Both classes guard their fields with a mutex of their own, and
 * getters return copies, so callers work on the values without the lock. A session shares its user
 * context by reference count. Code that depends on a session registers a callback, which close
 * runs once.
 */
#include "opcua/server/uasession.h"

#include "opcua/crypto/uapkicertificate.h"

void SessionUserContextBase::addRole(const UaNodeId& roleId) {
  std::lock_guard<std::mutex> g(m_lock);
  m_roles.insert(roleId);
}
bool SessionUserContextBase::hasRole(const UaNodeId& roleId) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_roles.count(roleId) != 0;
}
void SessionUserContextBase::removeRole(const UaNodeId& roleId) {
  std::lock_guard<std::mutex> g(m_lock);
  m_roles.erase(roleId);
}
std::vector<UaNodeId> SessionUserContextBase::getRoleIds() const {
  std::lock_guard<std::mutex> g(m_lock);
  return std::vector<UaNodeId>(m_roles.begin(), m_roles.end());
}
// Type and identifier change under one lock together with the flag that tells they are set;
// nothing here clears that flag again.
void SessionUserContextBase::setIdentity(OpcUa_UserTokenType type, const UaString& identifier) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hasIdentity = true;
  m_tokenType = type;
  m_identifier = identifier;
}

bool SessionUserContextBase::isRoot() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_isRoot;
}

void SessionUserContextBase::setIsRoot(bool root) {
  std::lock_guard<std::mutex> g(m_lock);
  m_isRoot = root;
}

bool SessionUserContextBase::hasIdentity() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_hasIdentity;
}

OpcUa_UserTokenType SessionUserContextBase::getUserTokenType() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_tokenType;
}

UaString SessionUserContextBase::getUserTokenIdentifier() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_identifier;
}

Session::Session(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken)
    : m_sessionIdNumber(sessionId),
      m_sessionNodeId(static_cast<OpcUa_UInt32>(sessionId), 1),
      m_authenticationToken(authenticationToken),
      m_lastActivity(std::chrono::steady_clock::now()) {}

Session::~Session() {
  if (m_userContext) m_userContext->releaseReference();
}

UaString Session::getSessionName() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_name;
}
UaString Session::getClientUserId() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_clientUserId;
}
void Session::setClientUserId(const UaString& id) {
  std::lock_guard<std::mutex> g(m_lock);
  m_clientUserId = id;
}
UaString Session::getClientAddress() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_clientAddress;
}
void Session::setClientAddress(const UaString& address) {
  std::lock_guard<std::mutex> g(m_lock);
  m_clientAddress = address;
}
// The caller must release the reference it gets. It is added under the lock, because a concurrent
// setUserContext could otherwise drop the last one between the read and the increment.
SessionUserContextBase* Session::getUserContext() const {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_userContext) m_userContext->addReference();
  return m_userContext;
}
void Session::setUserContext(SessionUserContextBase* context) {
  // Taking the new reference before dropping the old one keeps the context alive when the same one
  // is set again.
  if (context) context->addReference();
  SessionUserContextBase* old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old = m_userContext;
    m_userContext = context;
  }
  // Released outside the lock, so whatever the last release triggers does not run while m_lock is
  // held.
  if (old) old->releaseReference();
}
std::vector<UaString> Session::getLocaleIds() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_localeIds;
}

// Stores the timeout as given, in milliseconds, and ignores the byte string. The session is not
// activated by this.
UaStatus Session::open(const UaString& sessionName, const UaByteString&, OpcUa_Double timeoutMs,
                       OpcUa_UInt32 secureChannelId) {
  std::lock_guard<std::mutex> g(m_lock);
  m_name = sessionName;
  m_timeoutMs = timeoutMs;
  m_channelId = secureChannelId;
  m_lastActivity = std::chrono::steady_clock::now();
  return OpcUa_Good;
}

// The user a session acts for, as conditions and audit records name it: the
// user name, the common name of a user certificate, empty for anonymous
// users and issued tokens.
namespace {
UaString ClientUserIdOfToken(const UaUserIdentityToken* token) {
  if (!token) return UaString();
  switch (token->getTokenType()) {
    case OpcUa_UserTokenType_UserName: return static_cast<const UaUserIdentityTokenUserPassword*>(token)->sUserName;
    case OpcUa_UserTokenType_Certificate: {
      // A certificate that cannot be parsed yields an empty user id, not an error.
      const UaPkiCertificate certificate =
          UaPkiCertificate::fromDER(static_cast<const UaUserIdentityTokenCertificate*>(token)->userCertificateData);
      return certificate.isNull() ? UaString() : certificate.commonName();
    }
    default: return UaString();
  }
}
}  // namespace

UaStatus Session::activate(OpcUa_UInt32 secureChannelId, UaUserIdentityToken* token,
                           const std::vector<UaString>& localeIds) {
  if (m_closed) return OpcUa_BadSessionClosed;
  // Worked out before locking, so parsing a certificate does not hold up other users of the
  // session.
  const UaString clientUserId = ClientUserIdOfToken(token);
  std::lock_guard<std::mutex> g(m_lock);
  // The internal session activates without a token and keeps its own id.
  if (token) m_clientUserId = clientUserId;
  m_channelId = secureChannelId;
  m_localeIds = localeIds;
  m_activated = true;
  m_lastActivity = std::chrono::steady_clock::now();
  return OpcUa_Good;
}

UaStatus Session::close(bool) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_closed = true;
    m_activated = false;
    // Swapping the list out lets the callbacks run unlocked, so they may call back into the
    // session, whose mutex is not recursive. A second close finds the list empty.
    callbacks.swap(m_closeCallbacks);
  }
  for (auto& fn : callbacks) fn();
  return OpcUa_Good;
}

bool Session::addCloseCallback(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_lock);
  // After close the function is neither stored nor run; the caller learns this from false and has
  // to act itself.
  if (m_closed) return false;
  m_closeCallbacks.push_back(std::move(fn));
  return true;
}

void Session::touch() {
  std::lock_guard<std::mutex> g(m_lock);
  m_lastActivity = std::chrono::steady_clock::now();
}

bool Session::hasTimedOut(std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> g(m_lock);
  // Microseconds keep fractions of a millisecond: 1500.5 ms becomes 1500500. Idle time equal to
  // the timeout does not count as expired.
  return now - m_lastActivity > std::chrono::microseconds(static_cast<long long>(m_timeoutMs * 1000.0));
}

std::chrono::steady_clock::time_point Session::lastActivity() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lastActivity;
}

UaByteString Session::getServerNonce() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_serverNonce;
}

void Session::setServerNonce(const UaByteString& nonce) {
  std::lock_guard<std::mutex> g(m_lock);
  m_serverNonce = nonce;
}
