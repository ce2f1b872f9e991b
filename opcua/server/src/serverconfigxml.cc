/*
 * Turns an XML document into the settings of the server and starts and stops the application
 * modules handed to it. The constructor fills in defaults, loadConfiguration then replaces those
 * the document names, and the getters hand out whatever the members hold at that moment, so
 * loading has to come before the settings are used. Paths from the document have their
 * placeholders expanded while they are read. Modules wait in one list until startUp moves them to
 * a second one, which shutDown walks backwards; both lists own their modules.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <string>

#include "opcua/server/serverconfig.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"

namespace {

// A missing node reads as an empty string, because pugixml answers a null handle with the default
// text. The loader relies on this to look up optional elements without testing each of them.
UaString textOf(pugi::xml_node n) { return UaString(n.text().as_string()); }

// The search resumes behind the inserted text, so a replacement that contains the placeholder
// itself is not expanded again and the loop ends. With "/etc/ua" for [ConfigPath],
// "[ConfigPath]/pki" has 12 characters replaced at position 0, the search goes on from 7, and the
// result is "/etc/ua/pki".
void replaceAll(UaString& s, const char* what, const UaString& with) {
  std::string text = s.toStdString();
  std::string w = what;
  std::string r = with.toStdString();
  for (std::size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + r.size()))
    text.replace(p, w.size(), r);
  s = UaString(text);
}

// The comparison is exact, including case: "sign" gives Invalid, which the loader takes as the
// signal to leave the entry out.
OpcUa_MessageSecurityMode modeOf(const std::string& s) {
  if (s == "None") return OpcUa_MessageSecurityMode_None;
  if (s == "Sign") return OpcUa_MessageSecurityMode_Sign;
  if (s == "SignAndEncrypt") return OpcUa_MessageSecurityMode_SignAndEncrypt;
  return OpcUa_MessageSecurityMode_Invalid;
}

}  // namespace

// These values stay in force for elements the document omits. [NodeName] is not among the
// placeholders replaced in this class, so it is still in the text when the URI, name or endpoint
// URL is handed out.
ServerConfigXml::ServerConfigXml(const UaString& configurationFile, const UaString& applicationPath,
                                 const UaString& configurationPath, const UaString& tracePath)
    : m_file(configurationFile),
      m_applicationPath(applicationPath),
      m_configurationPath(configurationPath),
      m_tracePath(tracePath),
      m_serverUri("urn:[NodeName]:OpcUaServer"),
      m_serverName(UaString("en"), UaString("OpcUaServer@[NodeName]")),
      m_samplingRates({50, 100, 250, 500, 1000, 2000, 5000, 10000}),
      m_localeIds({UaString("en")}) {
  // One endpoint without security exists by default; it is dropped as soon as the document holds a
  // UaEndpoint element.
  UaEndpoint e;
  e.setEndpointUrl(UaString("opc.tcp://[NodeName]:4840"));
  e.securitySettings().push_back(
      {UaString("http://opcfoundation.org/UA/SecurityPolicy#None"), {OpcUa_MessageSecurityMode_None}});
  m_endpoints.push_back(e);
}

// A module sits in just one of the two lists once startUp has returned, so it is deleted once.
// This also covers modules that were added but never started.
ServerConfigXml::~ServerConfigXml() {
  for (UaServerApplicationModule* m : m_modules) delete m;
  for (UaServerApplicationModule* m : m_startedModules) delete m;
}

// Works in place and leaves a path without the placeholder as it was; the two functions below do
// the same for their own placeholder.
void ServerConfigXml::replaceApplicationPath(UaString& path) const {
  replaceAll(path, "[ApplicationPath]", m_applicationPath);
}
void ServerConfigXml::replaceConfigPath(UaString& path) const { replaceAll(path, "[ConfigPath]", m_configurationPath); }
void ServerConfigXml::replaceTracePath(UaString& path) const { replaceAll(path, "[TracePath]", m_tracePath); }

UaStatus ServerConfigXml::loadConfiguration() {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(m_file.toUtf8());
  // A file that cannot be opened or parsed ends here with the parser's description in the status,
  // before any member was changed.
  if (!parsed) {
    UaStatus s;
    s.setStatus(OpcUa_BadConfigurationError, UaString(parsed.description()));
    return s;
  }
  // child() on a null node gives a null node again, so one test covers a missing outer and a
  // missing inner element.
  pugi::xml_node c = doc.child("OpcServerConfig").child("UaServerConfig");
  if (!c) return OpcUa_BadConfigurationError;
  // Expands the application path first, then the configuration path, then the trace path. Because
  // of this order an application path may itself contain [ConfigPath] or [TracePath]. A missing
  // element gives an empty path.
  auto path = [this](pugi::xml_node n) {
    UaString p = textOf(n);
    replaceApplicationPath(p);
    replaceConfigPath(p);
    replaceTracePath(p);
    return p;
  };

  // Testing the node rather than its text keeps the default for a missing element, while an
  // element that is present but empty does set an empty URI.
  if (pugi::xml_node n = c.child("ServerUri")) m_serverUri = textOf(n);
  if (pugi::xml_node n = c.child("ServerName")) m_serverName = UaLocalizedText(UaString("en"), textOf(n));

  if (c.child("UaEndpoint")) {
    // Configured endpoints replace the default one instead of joining it; otherwise the endpoint
    // without security would remain offered next to them.
    m_endpoints.clear();
    for (pugi::xml_node ep : c.children("UaEndpoint")) {
      UaEndpoint e;
      e.setEndpointUrl(textOf(ep.child("Url")));
      for (pugi::xml_node ss : ep.children("SecuritySetting")) {
        UaSecuritySetting s;
        s.securityPolicy = textOf(ss.child("SecurityPolicy"));
        for (pugi::xml_node m : ss.children("MessageSecurityMode")) {
          OpcUa_MessageSecurityMode mode = modeOf(m.text().as_string());
          // An unknown mode is skipped by itself; the other modes of the same setting are kept.
          if (mode != OpcUa_MessageSecurityMode_Invalid) s.messageSecurityModes.push_back(mode);
        }
        // A setting without a policy URI is dropped together with its modes, but the endpoint is
        // still added.
        if (!s.securityPolicy.isEmpty()) e.securitySettings().push_back(s);
      }
      UaCertificateStoreSettings& st = e.certificateStore();
      pugi::xml_node ossl = ep.child("CertificateStore").child("OpenSSLStore");
      st.trustListLocation = path(ossl.child("CertificateTrustListLocation"));
      st.revocationListLocation = path(ossl.child("CertificateRevocationListLocation"));
      st.issuersCertificatesLocation = path(ossl.child("IssuersCertificatesLocation"));
      st.issuersRevocationListLocation = path(ossl.child("IssuersRevocationListLocation"));
      st.serverCertificate = path(ossl.child("ServerCertificate"));
      st.serverPrivateKey = path(ossl.child("ServerPrivateKey"));
      pugi::xml_node gen = ep.child("CertificateStore").child("GenerateCertificate");
      // The presence of the element alone turns generation on, whatever it contains. The fields
      // below are filled in either case, with 5 years and 2048 as the values for missing elements.
      st.generateCertificate = static_cast<bool>(gen);
      st.commonName = textOf(gen.child("CommonName"));
      st.organization = textOf(gen.child("Organization"));
      st.validYears = gen.child("ValidYears").text().as_uint(5);
      st.keyLength = gen.child("KeyLength").text().as_uint(2048);
      st.automaticallyTrustAllClientCertificates =
          ep.child("AutomaticallyTrustAllClientCertificates").text().as_bool(false);
      m_endpoints.push_back(e);
    }
  }
  // Unlike the count on the next line, the directory has no fallback: without the element it
  // becomes empty.
  m_rejectedDirectory = path(c.child("RejectedCertificatesDirectory"));
  m_rejectedCount = c.child("RejectedCertificatesCount").text().as_uint(m_rejectedCount);
  m_allowDeprecatedPolicies = c.child("AllowDeprecatedSecurityPolicies").text().as_bool(false);

  if (pugi::xml_node t = c.child("UserIdentityTokens")) {
    // Passing the current value as the default means that a missing element changes nothing. The
    // same pattern is used for the trace settings and the limits.
    m_tokens.enableAnonymous = t.child("EnableAnonymous").text().as_bool(m_tokens.enableAnonymous);
    m_tokens.enableUserPw = t.child("EnableUserPw").text().as_bool(m_tokens.enableUserPw);
    m_tokens.enableCertificate = t.child("EnableCertificate").text().as_bool(m_tokens.enableCertificate);
    if (pugi::xml_node p = t.child("UserTokenSecurityPolicy")) m_tokens.userTokenSecurityPolicy = textOf(p);
    pugi::xml_node us = t.child("DefaultUserCertificateStore");
    // Inside UserIdentityTokens a missing store element empties all these paths, and
    // getDefaultUserCertificateStore then reports the store as not usable.
    m_userStore.trustListLocation = path(us.child("CertificateTrustListLocation"));
    m_userStore.revocationListLocation = path(us.child("CertificateRevocationListLocation"));
    m_userStore.issuersCertificatesLocation = path(us.child("IssuersCertificatesLocation"));
    m_userStore.issuersRevocationListLocation = path(us.child("IssuersRevocationListLocation"));
    m_userStore.rejectedCertificatesDirectory = path(us.child("RejectedCertificatesDirectory"));
    m_userStore.rejectedCertificatesCount = us.child("RejectedCertificatesCount").text().as_uint(100);
  }
  if (pugi::xml_node t = c.child("Trace")) {
    m_trace.traceEnabled = t.child("TraceEnabled").text().as_bool(m_trace.traceEnabled);
    std::string level = t.child("TraceLevel").text().as_string();
    // The position of a name is cast to the trace level, so the order of this list must follow the
    // enumeration. "Warning" is at index 2 and becomes level 2; a name not in the list leaves the
    // level as it was.
    static const char* const names[] = {"NoTrace",       "Errors",   "Warning",     "Info",
                                        "InterfaceCall", "CtorDtor", "ProgramFlow", "Data"};
    for (int i = 0; i < 8; ++i)
      if (level == names[i]) m_trace.traceLevel = static_cast<UaTrace::TraceLevel>(i);
    m_trace.maxTraceEntries = t.child("MaxTraceEntries").text().as_uint(m_trace.maxTraceEntries);
    m_trace.maxBackupFiles = t.child("MaxBackupFiles").text().as_uint(m_trace.maxBackupFiles);
    if (pugi::xml_node f = t.child("TraceFile")) m_trace.traceFile = path(f);
    m_trace.disableFileTrace = t.child("DisableFileTrace").text().as_bool(false);
  }
  if (pugi::xml_node p = c.child("PubSubSettings")) {
    m_pubSub.enablePubSub = p.child("EnablePubSub").text().as_bool(false);
    m_pubSub.pubSubConfigFileBin = path(p.child("PubSubConfigFileBin"));
  }
  if (pugi::xml_node r = c.child("AvailableSamplingRates")) {
    std::vector<OpcUa_UInt32> rates;
    // A rate of 0 would make sampling spin: such entries are dropped.
    for (pugi::xml_node s : r.children("SamplingRate"))
      if (OpcUa_UInt32 v = s.text().as_uint(0)) rates.push_back(v);
    // std::unique removes only neighbouring duplicates, so the rates must be sorted first. Entries
    // 500, 100, 0, 500 are read as 500, 100, 500, sorted to 100, 500, 500 and end as 100, 500.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    // When no usable rate is left, the previous list stays, so the server is not left without
    // rates.
    if (!rates.empty()) m_samplingRates = rates;
  }
  if (pugi::xml_node l = c.child("Limits")) {
    m_limits.maxSessionCount = l.child("MaxSessionCount").text().as_uint(m_limits.maxSessionCount);
    m_limits.minSessionTimeoutMs = l.child("MinSessionTimeout").text().as_double(m_limits.minSessionTimeoutMs);
    m_limits.maxSessionTimeoutMs = l.child("MaxSessionTimeout").text().as_double(m_limits.maxSessionTimeoutMs);
    m_limits.maxBrowseContinuationPoints =
        l.child("MaxBrowseContinuationPoints").text().as_uint(m_limits.maxBrowseContinuationPoints);
    m_limits.maxNodesPerRead = l.child("MaxNodesPerRead").text().as_uint(m_limits.maxNodesPerRead);
    m_limits.maxNodesPerBrowse = l.child("MaxNodesPerBrowse").text().as_uint(m_limits.maxNodesPerBrowse);
    m_limits.maxNodesPerMethodCall = l.child("MaxNodesPerMethodCall").text().as_uint(m_limits.maxNodesPerMethodCall);
    m_limits.maxMessageSize = l.child("MaxMessageSize").text().as_uint(m_limits.maxMessageSize);
    m_limits.maxChunkCount = l.child("MaxChunkCount").text().as_uint(m_limits.maxChunkCount);
    m_limits.maxSecureChannelLifetimeMs =
        l.child("MaxSecureChannelLifetime").text().as_uint(m_limits.maxSecureChannelLifetimeMs);
    // Pairs an element name with the member it fills, so that one loop reads these limits. It fits
    // OpcUa_UInt32 members only; limits of type double are read on their own.
    struct UIntLimit {
      const char* name;
      OpcUa_UInt32 UaServerLimits::*field;
    };
    // A new integer limit needs one more row here. If 0 must not be accepted for it, its member
    // also has to go into the list of bounds further down.
    for (UIntLimit u :
         {UIntLimit{"MaxNodesPerWrite", &UaServerLimits::maxNodesPerWrite},
          UIntLimit{"MaxSessionsPerClientAddress", &UaServerLimits::maxSessionsPerClientAddress},
          UIntLimit{"MaxUnactivatedSessionsPerChannel", &UaServerLimits::maxUnactivatedSessionsPerChannel},
          UIntLimit{"MaxUnactivatedSessionsPerClientAddress", &UaServerLimits::maxUnactivatedSessionsPerClientAddress},
          UIntLimit{"AbandonedSessionGraceTime", &UaServerLimits::abandonedSessionGraceTime},
          UIntLimit{"HelloTimeout", &UaServerLimits::helloTimeoutMs},
          UIntLimit{"OpenSecureChannelTimeout", &UaServerLimits::openSecureChannelTimeoutMs},
          UIntLimit{"SessionActivationTimeout", &UaServerLimits::sessionActivationTimeoutMs},
          UIntLimit{"MessageTimeout", &UaServerLimits::messageTimeoutMs},
          UIntLimit{"MaxTimeoutHint", &UaServerLimits::maxTimeoutHintMs},
          UIntLimit{"MaxSendQueueSize", &UaServerLimits::maxSendQueueSize},
          UIntLimit{"MaxTotalPartialRequestSize", &UaServerLimits::maxTotalPartialRequestSize},
          UIntLimit{"MaxHistoryContinuationPoints", &UaServerLimits::maxHistoryContinuationPoints},
          UIntLimit{"MaxNodesPerHistoryRead", &UaServerLimits::maxNodesPerHistoryRead},
          UIntLimit{"MaxNodesPerHistoryUpdate", &UaServerLimits::maxNodesPerHistoryUpdate},
          UIntLimit{"MaxMonitoredItemsPerCall", &UaServerLimits::maxMonitoredItemsPerCall},
          UIntLimit{"MaxSubscriptionCount", &UaServerLimits::maxSubscriptionCount},
          UIntLimit{"MaxSubscriptionsPerSession", &UaServerLimits::maxSubscriptionsPerSession},
          UIntLimit{"MaxSubscriptionsPerClientAddress", &UaServerLimits::maxSubscriptionsPerClientAddress},
          UIntLimit{"MaxMonitoredItemsPerSession", &UaServerLimits::maxMonitoredItemsPerSession},
          UIntLimit{"MaxMonitoredItemCount", &UaServerLimits::maxMonitoredItemCount},
          UIntLimit{"MaxKeepAliveCount", &UaServerLimits::maxKeepAliveCount},
          UIntLimit{"MaxLifetimeCount", &UaServerLimits::maxLifetimeCount},
          UIntLimit{"MaxNotificationsPerPublish", &UaServerLimits::maxNotificationsPerPublish},
          UIntLimit{"MaxPublishRequestsPerSession", &UaServerLimits::maxPublishRequestsPerSession},
          UIntLimit{"MaxRetransmissionQueueSize", &UaServerLimits::maxRetransmissionQueueSize},
          UIntLimit{"MaxMonitoredItemsPerSubscription", &UaServerLimits::maxMonitoredItemsPerSubscription},
          UIntLimit{"MaxMonitoredItemQueueSize", &UaServerLimits::maxMonitoredItemQueueSize}})
      m_limits.*u.field = l.child(u.name).text().as_uint(m_limits.*u.field);
    // Deadlines and bounds that protect the server cannot be switched off: 0 keeps the default.
    const UaServerLimits defaults;
    // This has to run after the table was read, since it corrects what the document set. A
    // HelloTimeout of 0 is put back to the value a fresh UaServerLimits has, while limits not
    // listed here, such as MaxNodesPerWrite, keep a configured 0.
    for (OpcUa_UInt32 UaServerLimits::*bound :
         {&UaServerLimits::helloTimeoutMs, &UaServerLimits::openSecureChannelTimeoutMs,
          &UaServerLimits::sessionActivationTimeoutMs, &UaServerLimits::messageTimeoutMs,
          &UaServerLimits::maxTimeoutHintMs, &UaServerLimits::maxSendQueueSize,
          &UaServerLimits::maxTotalPartialRequestSize, &UaServerLimits::maxUnactivatedSessionsPerChannel,
          &UaServerLimits::maxUnactivatedSessionsPerClientAddress})
      if (m_limits.*bound == 0) m_limits.*bound = defaults.*bound;
    m_limits.minPublishingIntervalMs =
        l.child("MinPublishingInterval").text().as_double(m_limits.minPublishingIntervalMs);
    m_limits.maxPublishingIntervalMs =
        l.child("MaxPublishingInterval").text().as_double(m_limits.maxPublishingIntervalMs);
  }
  if (pugi::xml_node l = c.child("LocaleIds")) {
    // The listed locales replace the default "en" and keep the order of the document.
    m_localeIds.clear();
    for (pugi::xml_node id : l.children("LocaleId")) m_localeIds.push_back(textOf(id));
  }
  // The server's own namespace (index 1) exists from here on, so node
  // managers made while the configuration loads can add nodes to it.
  if (NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager())
    if (!m_serverUri.isEmpty()) root->getServerManager()->createNodeManagerNS1(m_serverUri);
  // Skipped entries do not make loading fail; a bad status comes only from an unreadable document
  // or a missing UaServerConfig element.
  return OpcUa_Good;
}

// A module that fails does not keep the later ones from starting. The status returned is that of
// the last failure, or the initial one when none failed.
UaStatus ServerConfigXml::startUp(ServerManager* serverManager) {
  // The modules this configuration created are started with the server.
  UaStatus result;
  for (UaServerApplicationModule* m : m_modules) {
    UaStatus s = m->startUp(serverManager);
    if (s.isBad()) result = s;
    // Failed modules are moved as well, so shutDown is called on them too and the destructor still
    // finds them.
    m_startedModules.push_back(m);
  }
  // Ownership has passed to the started list; leaving the pointers here would make the destructor
  // delete them twice.
  m_modules.clear();
  return result;
}

// Stops in reverse order of starting, so a module can rely on those started before it until its
// own shutdown is done. The modules are not deleted here but in the destructor.
UaStatus ServerConfigXml::shutDown() {
  for (auto it = m_startedModules.rbegin(); it != m_startedModules.rend(); ++it) (*it)->shutDown();
  return OpcUa_Good;
}

// The new session is not recorded in this object, which therefore never deletes it.
Session* ServerConfigXml::createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) {
  return new UaSession(sessionId, authenticationToken);
}

// A null token is rejected, as is an anonymous one when EnableAnonymous is off. EnableUserPw and
// EnableCertificate have no influence on the result here.
UaStatus ServerConfigXml::logonSessionUser(Session*, UaUserIdentityToken* token) {
  // Without an application callback only anonymous logons are accepted.
  if (token && token->getTokenType() == OpcUa_UserTokenType_Anonymous && m_tokens.enableAnonymous) return OpcUa_Good;
  return OpcUa_BadIdentityTokenRejected;
}

void ServerConfigXml::getServerInstanceInfo(UaString& serverUri, UaLocalizedText& serverName) const {
  serverUri = m_serverUri;
  serverName = m_serverName;
}

// Changes the two members only. The namespace that loadConfiguration created was given the URI
// held at that time.
void ServerConfigXml::setServerInstanceInfo(const UaString& serverUri, const UaLocalizedText& serverName) {
  m_serverUri = serverUri;
  m_serverName = serverName;
}

// The settings are returned whether usable or not, so callers that depend on the store should pass
// the flag; null is allowed. It is true only with certificate logons enabled and all five
// locations set: an empty revocation list location alone makes it false.
UaCertificateStoreSettings ServerConfigXml::getDefaultUserCertificateStore(bool* usable) const {
  if (usable)
    *usable = m_tokens.enableCertificate && !m_userStore.trustListLocation.isEmpty() &&
              !m_userStore.revocationListLocation.isEmpty() && !m_userStore.issuersCertificatesLocation.isEmpty() &&
              !m_userStore.issuersRevocationListLocation.isEmpty() &&
              !m_userStore.rejectedCertificatesDirectory.isEmpty();
  return m_userStore;
}

// The array is sized first and then filled by index. Rates taken from the document come in
// ascending order without duplicates.
void ServerConfigXml::getAvailableSamplingRates(UaUInt32Array& rates) const {
  rates.create(static_cast<OpcUa_UInt32>(m_samplingRates.size()));
  for (std::size_t i = 0; i < m_samplingRates.size(); ++i) rates[static_cast<OpcUa_UInt32>(i)] = m_samplingRates[i];
}

// Takes ownership; null is ignored. The same module must not be added twice, as each entry is
// started and deleted. A module added after startUp waits for another call of it.
void ServerConfigXml::addModule(UaServerApplicationModule* module) {
  if (module) m_modules.push_back(module);
}
