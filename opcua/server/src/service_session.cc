// Session services: CreateSession, ActivateSession (identity tokens in
// session_identity.cc) and CloseSession.
#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "server_internal.h"
#include "servicetable_internal.h"

namespace {

void randomBytes(OpcUa_Byte* out, int n) {
  if (RAND_bytes(out, n) != 1) {
    std::random_device rd;
    for (int i = 0; i < n; ++i) out[i] = static_cast<OpcUa_Byte>(rd());
  }
}

UaByteString randomByteString(int n) {
  std::vector<OpcUa_Byte> b(static_cast<std::size_t>(n));
  randomBytes(b.data(), n);
  return UaByteString(n, b.data());
}

std::string bytesOfSessionToken(const UaByteString& b) {
  return b.length() > 0 ? std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.length()))
                        : std::string();
}

// The user an identity token names: its kind and user name, certificate or
// issued token (the secrets are checked by the logon, not compared here).
std::string identityOfSessionToken(const UaUserIdentityToken& token) {
  std::string key = std::to_string(static_cast<int>(token.getTokenType())) + ":";
  switch (token.getTokenType()) {
    case OpcUa_UserTokenType_UserName:
      return key + static_cast<const UaUserIdentityTokenUserPassword&>(token).sUserName.toStdString();
    case OpcUa_UserTokenType_Certificate:
      return key + bytesOfSessionToken(static_cast<const UaUserIdentityTokenCertificate&>(token).userCertificateData);
    case OpcUa_UserTokenType_IssuedToken:
      return key + bytesOfSessionToken(static_cast<const UaUserIdentityTokenIssued&>(token).tokenData);
    default: return key;
  }
}

}  // namespace

bool ServerManager::admitSession(SessionEntry* entry, OpcUa_UInt32 channelId, const UaServerLimits& limits,
                                 SessionEntry*& displaced) {
  using Clock = std::chrono::steady_clock;
  // A fixed share per address when configured; otherwise an address may take
  // every free slot, and above half of them gives way when the slots are full.
  const OpcUa_UInt32 fixedShare = limits.maxSessionsPerClientAddress;
  const std::size_t share = fixedShare ? fixedShare : std::max(1u, limits.maxSessionCount / 2);
  // Sessions not activated yet never hold more than half of the slots.
  const std::size_t unactivatedSlots = std::max(1u, limits.maxSessionCount / 2);
  const auto now = Clock::now();
  const auto activationTimeout = std::chrono::milliseconds(limits.sessionActivationTimeoutMs);
  const auto grace = std::chrono::seconds(limits.abandonedSessionGraceTime);
  using Entry = std::map<UaNodeId, SessionEntry*>::iterator;
  struct AddressUse {
    std::size_t all = 0, unactivated = 0;
    Entry oldestUnactivated, yielding;  // the first to give way of each kind
  };
  std::lock_guard<std::mutex> g(m_lock);
  std::map<std::string, AddressUse> byAddress;
  std::size_t unactivated = 0, unactivatedOnChannel = 0;
  const Entry none = m_sessions.end();
  Entry overdue = none;    // the oldest session not activated in time
  Entry abandoned = none;  // the session whose channel is gone longest, beyond the grace time
  for (Entry it = m_sessions.begin(); it != none; ++it) {
    const SessionEntry& other = *it->second;
    const bool activated = other.session->isActivated();
    // One not activated in time is about to go: it holds nothing against others.
    if (!activated && now - other.created > activationTimeout) {
      if (overdue == none || other.created < overdue->second->created) overdue = it;
      continue;
    }
    const bool channelGone = activated && other.channelLost != Clock::time_point();
    if (channelGone && now - other.channelLost > grace &&
        (abandoned == none || other.channelLost < abandoned->second->channelLost))
      abandoned = it;
    AddressUse& use = byAddress[other.clientAddress];
    if (use.all++ == 0) use.oldestUnactivated = use.yielding = none;
    if (!activated) {
      ++unactivated;
      if (other.session->getSecureChannelId() == channelId) ++unactivatedOnChannel;
      if (use.unactivated++ == 0 || other.created < use.oldestUnactivated->second->created) use.oldestUnactivated = it;
    } else {
      // Of an address's activated sessions one without a channel gives way
      // first, then the one idle longest.
      const SessionEntry* y = use.yielding == none ? nullptr : use.yielding->second;
      const bool yGone = y && y->channelLost != Clock::time_point();
      if (!y || (channelGone && !yGone) ||
          (channelGone == yGone && other.session->lastActivity() < y->session->lastActivity()))
        use.yielding = it;
    }
  }
  AddressUse& mine = byAddress[entry->clientAddress];
  if (mine.all == 0) mine.oldestUnactivated = mine.yielding = none;
  if (mine.unactivated >= limits.maxUnactivatedSessionsPerClientAddress ||
      unactivatedOnChannel >= limits.maxUnactivatedSessionsPerChannel || (fixedShare && mine.all >= fixedShare))
    return false;
  Entry victim = none;
  if (unactivated >= unactivatedSlots) {
    // The address with the most sessions waiting for activation gives up its
    // oldest one, if it holds at least two more than this client's: a client
    // between its CreateSession and ActivateSession keeps its session.
    const AddressUse* most = nullptr;
    for (auto& [address, use] : byAddress)
      if (use.unactivated && (!most || use.unactivated > most->unactivated)) most = &use;
    if (!most || most->unactivated < mine.unactivated + 2) return false;
    victim = most->oldestUnactivated;
  } else if (m_sessions.size() >= limits.maxSessionCount) {
    // All slots taken: a session not activated in time, then one whose
    // channel is gone beyond the grace time, then (without a fixed share) one
    // of an address above its share for a client below it makes room.
    victim = overdue != none ? overdue : abandoned;
    if (victim == none && !fixedShare && mine.all < share) {
      const AddressUse* most = nullptr;
      for (auto& [address, use] : byAddress)
        if (use.yielding != none && (!most || use.all > most->all)) most = &use;
      if (most && most->all > share) victim = most->yielding;
    }
    if (victim == none) return false;
  }
  if (victim != none) {
    displaced = victim->second;
    m_sessions.erase(victim);
    m_sessionGeneration.fetch_add(1, std::memory_order_release);
  }
  m_sessions[entry->session->getAuthenticationToken()] = entry;
  return true;
}

void ServerManager::serviceCreateSession(const ServiceCall& call, const OpcUa_CreateSessionRequest& req,
                                         OpcUa_CreateSessionResponse& resp) {
  const std::shared_ptr<UaSecureChannel::SecureChannel> held = call.channel();
  const UaSecureChannel::SecureChannel& channel = *held;
  UaByteString clientCertificate;
  const OpcUa_StatusCode security = secureCreateSession(channel, req, resp, clientCertificate);
  if (OpcUa_IsBad(security)) {
    resp.ResponseHeader.ServiceResult = security;
    countRejected(security, true);
    return;
  }
  UaServerLimits limits = m_config->getLimits();
  const std::string address = channel.peer();
  OpcUa_Int32 id;
  {
    std::lock_guard<std::mutex> g(m_lock);
    id = m_nextSessionId++;
  }
  // The token that authorises requests is 32 random bytes.
  UaNodeId token(randomByteString(32), 0);
  Session* session = m_sessionConfig ? m_sessionConfig->createSession(id, token) : new UaSession(id, token);
  if (!session) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadInternalError;
    countRejected(OpcUa_BadInternalError, true);
    return;
  }
  OpcUa_Double timeout =
      std::max(limits.minSessionTimeoutMs, std::min(req.RequestedSessionTimeout, limits.maxSessionTimeoutMs));
  session->open(UaString(&req.SessionName), UaByteString(req.ClientNonce), timeout, channel.id());
  session->setSecurityMode(channel.securityMode());
  auto* entry = new SessionEntry;
  entry->session = session;
  entry->clientCertificate = clientCertificate;
  entry->clientAddress = address;
  // The limits are checked and the session entered under one lock, so that
  // parallel requests cannot pass them together.
  SessionEntry* displaced = nullptr;
  session->addReference();  // kept while answering, though the channel may close meanwhile
  const bool admitted = admitSession(entry, channel.id(), limits, displaced);
  if (displaced) {
    ++m_diagnostics.sessionAborts;
    SrvT::sInfo("Session %d closed to make room for a new one", displaced->session->getSessionId());
    endSession(displaced);
  }
  if (!admitted) {
    endSession(entry);
    session->releaseReference();
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManySessions;
    countRejected(OpcUa_BadTooManySessions, true);
    return;
  }
  ++m_diagnostics.cumulatedSessions;
  session->getSessionNodeId().copyTo(&resp.SessionId);
  token.copyTo(&resp.AuthenticationToken);
  resp.RevisedSessionTimeout = timeout;
  UaByteString nonce = randomByteString(32);
  session->setServerNonce(nonce);
  nonce.copyTo(&resp.ServerNonce);
  getServerCertificate().copyTo(&resp.ServerCertificate);
  std::vector<OpcUa_EndpointDescription> eps;
  getEndpointDescriptions(UaString(&req.EndpointUrl), eps);
  resp.NoOfServerEndpoints = static_cast<OpcUa_Int32>(eps.size());
  resp.ServerEndpoints =
      allocStructs<OpcUa_EndpointDescription>(&OpcUa_EndpointDescription_EncodeableType, resp.NoOfServerEndpoints);
  for (std::size_t i = 0; i < eps.size(); ++i) resp.ServerEndpoints[i] = eps[i];
  resp.MaxRequestMessageSize = limits.maxMessageSize;
  session->releaseReference();
}

void ServerManager::serviceActivateSession(const ServiceCall& call, const OpcUa_ActivateSessionRequest& req,
                                           OpcUa_ActivateSessionResponse& resp) {
  const std::shared_ptr<UaSecureChannel::SecureChannel> held = call.channel();
  const UaSecureChannel::SecureChannel& channel = *held;
  Session* session = nullptr;
  UaByteString sessionCertificate;
  std::string activatedIdentity;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sessions.find(UaNodeId(req.RequestHeader.AuthenticationToken));
    if (it != m_sessions.end()) {
      session = it->second->session;
      session->addReference();
      sessionCertificate = it->second->clientCertificate;
      activatedIdentity = it->second->activatedIdentity;
    }
  }
  if (!session) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadSessionIdInvalid;
    countRejected(OpcUa_BadSessionIdInvalid, true);
    return;
  }
  // The identity token, its secret decrypted and its signature checked.
  std::unique_ptr<UaUserIdentityToken> token;
  OpcUa_StatusCode result = secureActivateSession(channel, sessionCertificate, req, session->getServerNonce());
  // A session is first activated on the channel that created it; later it
  // moves to another channel only for the user it was activated for (the
  // token alone must not hand a session, its subscriptions and continuation
  // points to someone else). On its own channel the user may change.
  const bool otherChannel = session->getSecureChannelId() != channel.id();
  if (OpcUa_IsGood(result) && otherChannel && !session->isActivated()) result = OpcUa_BadSecureChannelIdInvalid;
  if (OpcUa_IsGood(result)) result = decodeIdentityToken(channel, session, req, token);
  if (OpcUa_IsGood(result) && otherChannel && (!token || identityOfSessionToken(*token) != activatedIdentity))
    result = OpcUa_BadIdentityChangeNotSupported;
  if (OpcUa_IsGood(result)) {
    // A failed logon keeps the identity the session had before.
    SessionUserContextBase* previous = session->getUserContext();
    // The logon decision may weigh where the attempt comes from.
    session->setClientAddress(UaString(channel.peer().c_str()));
    UaStatus logon = m_sessionConfig ? m_sessionConfig->logonSessionUser(session, token.get()) : UaStatus(OpcUa_Good);
    if (logon.isBad()) {
      session->setUserContext(previous);
      result =
          logon.statusCode() == OpcUa_BadUserAccessDenied ? OpcUa_BadUserAccessDenied : OpcUa_BadIdentityTokenRejected;
      if (logon.statusCode() == OpcUa_BadNotSupported) result = OpcUa_BadIdentityTokenRejected;
    }
    if (previous) previous->releaseReference();
  }
  if (OpcUa_IsGood(result)) {
    std::vector<UaString> locales;
    for (OpcUa_Int32 i = 0; i < req.NoOfLocaleIds; ++i) locales.emplace_back(&req.LocaleIds[i]);
    result = session->activate(channel.id(), token.get(), locales).statusCode();
  }
  resp.ResponseHeader.ServiceResult = result;
  if (OpcUa_IsBad(result)) countRejected(result, true);
  if (OpcUa_IsGood(result)) {
    bool userChanged = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_sessions.find(UaNodeId(req.RequestHeader.AuthenticationToken));
      if (it != m_sessions.end()) {
        if (token) {
          const std::string identity = identityOfSessionToken(*token);
          userChanged = !activatedIdentity.empty() && identity != activatedIdentity;
          it->second->activatedIdentity = identity;
        }
        // Browse results held for the former user are not the new user's.
        if (userChanged) {
          for (auto& [key, pending] : it->second->continuationPoints) pending.clear();
          it->second->continuationPoints.clear();
        }
        // From now on the session counts against the address it is used from.
        it->second->clientAddress = channel.peer();
        it->second->channelLost = {};
      }
    }
    // Access decisions weigh the security of the channel the session is on now.
    session->setSecurityMode(channel.securityMode());
    // What the session monitors is judged by the rights of its new user.
    if (userChanged) recheckMonitoredItems(session);
    channel.sessionActivated();
    // A new nonce for the next activation.
    UaByteString nonce = randomByteString(32);
    session->setServerNonce(nonce);
    nonce.copyTo(&resp.ServerNonce);
  }
  session->releaseReference();
}

void ServerManager::serviceCloseSession(const ServiceCall& call, const OpcUa_CloseSessionRequest& req,
                                        OpcUa_CloseSessionResponse& resp) {
  const OpcUa_UInt32 channelId = call.channelId();
  SessionEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sessions.find(UaNodeId(req.RequestHeader.AuthenticationToken));
    if (it != m_sessions.end() && it->second->session->getSecureChannelId() == channelId) {
      entry = it->second;
      m_sessions.erase(it);
      m_sessionGeneration.fetch_add(1, std::memory_order_release);
    }
  }
  if (!entry) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadSessionIdInvalid;
    countRejected(OpcUa_BadSessionIdInvalid, false);
    return;
  }
  closeSessionIO(entry->session, req.DeleteSubscriptions != 0);
  entry->session->close(req.DeleteSubscriptions != 0);
  entry->session->releaseReference();
  delete entry;
}
