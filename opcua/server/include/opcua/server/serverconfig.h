// The server configuration the application reads at start: endpoints,
// security, user tokens, trace, limits. ServerConfigXml loads it from the
// server configuration file (root "OpcServerConfig", child "UaServerConfig").
#pragma once

#include <vector>

#include "opcua/base/uabase.h"
#include "opcua/server/uasession.h"

class ServerManager;
class UaServerApplicationModule;

struct UaCertificateStoreSettings {
  UaString trustListLocation;
  UaString revocationListLocation;
  UaString issuersCertificatesLocation;
  UaString issuersRevocationListLocation;
  UaString rejectedCertificatesDirectory;
  OpcUa_UInt32 rejectedCertificatesCount = 100;
  UaString serverCertificate;  // DER file
  UaString serverPrivateKey;   // PEM file
  bool automaticallyTrustAllClientCertificates = false;
  // Creation of a missing server certificate.
  bool generateCertificate = false;
  UaString commonName;
  UaString organization;
  OpcUa_UInt32 validYears = 5;
  OpcUa_UInt32 keyLength = 2048;
};

struct UaSecuritySetting {
  UaString securityPolicy;
  std::vector<OpcUa_MessageSecurityMode> messageSecurityModes;
};

// One endpoint of the server.
class UaEndpoint {
 public:
  UaString sEndpointUrl() const { return m_url; }
  void setEndpointUrl(const UaString& url) { m_url = url; }
  const std::vector<UaSecuritySetting>& securitySettings() const { return m_securitySettings; }
  std::vector<UaSecuritySetting>& securitySettings() { return m_securitySettings; }
  const UaCertificateStoreSettings& certificateStore() const { return m_store; }
  UaCertificateStoreSettings& certificateStore() { return m_store; }

 private:
  UaString m_url;
  std::vector<UaSecuritySetting> m_securitySettings;
  UaCertificateStoreSettings m_store;
};

struct UaUserIdentityTokenConfig {
  bool enableAnonymous = true;
  bool enableUserPw = false;
  bool enableCertificate = false;
  // Policy that protects secrets sent over endpoints without security.
  UaString userTokenSecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
};

struct UaTraceSettings {
  bool traceEnabled = false;
  UaTrace::TraceLevel traceLevel = UaTrace::Warning;
  OpcUa_UInt32 maxTraceEntries = 100000;
  OpcUa_UInt32 maxBackupFiles = 5;
  UaString traceFile;
  bool disableFileTrace = false;
};

struct UaPubSubSettings {
  bool enablePubSub = false;
  UaString pubSubConfigFileBin;
};

struct UaServerLimits {
  OpcUa_UInt32 maxSessionCount = 100;
  // Sessions one client address may hold, activated or not, with or without
  // a channel. 0: no fixed share; an address may take every free slot, and
  // when all are taken, a client whose address holds less than half of them
  // gets the slot of a session of the address holding the most, if that is
  // above half (one without a channel first, else the one idle longest).
  OpcUa_UInt32 maxSessionsPerClientAddress = 0;
  // Sessions created and not yet activated, on one secure channel and from
  // one client address; together they never hold more than half of the
  // slots. A session younger than the activation time-out gives way to a
  // newer one only when its address holds at least two more such sessions
  // than the newer one's: beyond these bounds CreateSession is refused
  // (BadTooManySessions).
  OpcUa_UInt32 maxUnactivatedSessionsPerChannel = 5;
  OpcUa_UInt32 maxUnactivatedSessionsPerClientAddress = 10;
  // Seconds an activated session whose channel is gone keeps its slot
  // against new clients when all slots are taken (it stays until its
  // time-out while there is room).
  OpcUa_UInt32 abandonedSessionGraceTime = 15;
  // The session time-out a client may ask for is revised into this range.
  OpcUa_Double minSessionTimeoutMs = 10000;
  OpcUa_Double maxSessionTimeoutMs = 600000;
  // Total time a new connection has for its Hello, then for opening its
  // secure channel, and a created session for its activation.
  OpcUa_UInt32 helloTimeoutMs = 10000;
  OpcUa_UInt32 openSecureChannelTimeoutMs = 10000;
  OpcUa_UInt32 sessionActivationTimeoutMs = 10000;
  // Total time a request has from its first byte to its last.
  OpcUa_UInt32 messageTimeoutMs = 30000;
  // The longest a request waits for its answer, whatever time-out hint the
  // client gives (a hint of 0 means this long for answers that may never come).
  OpcUa_UInt32 maxTimeoutHintMs = 300000;
  // Bytes of responses waiting for a client that does not read; beyond this
  // its connection closes.
  OpcUa_UInt32 maxSendQueueSize = 16 * 1024 * 1024;
  // Bytes all requests still being received may hold together (each
  // connection holds at most MaxMessageSize).
  OpcUa_UInt32 maxTotalPartialRequestSize = 64 * 1024 * 1024;
  OpcUa_UInt32 maxBrowseContinuationPoints = 10;
  OpcUa_UInt32 maxHistoryContinuationPoints = 10;
  OpcUa_UInt32 maxNodesPerHistoryRead = 1000;
  OpcUa_UInt32 maxNodesPerHistoryUpdate = 1000;
  OpcUa_UInt32 maxNodesPerRead = 10000;
  OpcUa_UInt32 maxNodesPerBrowse = 10000;
  OpcUa_UInt32 maxNodesPerMethodCall = 1000;
  OpcUa_UInt32 maxMessageSize = 16 * 1024 * 1024;
  OpcUa_UInt32 maxChunkCount = 4096;
  OpcUa_UInt32 maxSecureChannelLifetimeMs = 3600000;
  // Write and subscriptions.
  OpcUa_UInt32 maxNodesPerWrite = 10000;
  OpcUa_UInt32 maxMonitoredItemsPerCall = 10000;
  // Subscriptions of the server, of one session, and of the sessions of one
  // client address (0: half of maxSubscriptionCount). When the server has
  // its maximum, sessions whose channel is gone beyond the grace time end to
  // make room; past these CreateSubscription is refused
  // (BadTooManySubscriptions).
  OpcUa_UInt32 maxSubscriptionCount = 1000;
  OpcUa_UInt32 maxSubscriptionsPerSession = 100;
  OpcUa_UInt32 maxSubscriptionsPerClientAddress = 0;
  OpcUa_Double minPublishingIntervalMs = 50;
  OpcUa_Double maxPublishingIntervalMs = 3600000;
  OpcUa_UInt32 maxKeepAliveCount = 10000;
  OpcUa_UInt32 maxLifetimeCount = 300000;
  OpcUa_UInt32 maxNotificationsPerPublish = 1000;  // per Publish response, also for clients asking for no limit
  OpcUa_UInt32 maxPublishRequestsPerSession = 20;
  OpcUa_UInt32 maxRetransmissionQueueSize = 20;
  // Monitored items of one subscription, of one session's subscriptions and
  // of the whole server; past them an item is refused
  // (BadTooManyMonitoredItems), after sessions whose channel is gone beyond
  // the grace time made room when the server has its maximum.
  OpcUa_UInt32 maxMonitoredItemsPerSubscription = 100000;
  OpcUa_UInt32 maxMonitoredItemsPerSession = 50000;
  OpcUa_UInt32 maxMonitoredItemCount = 200000;
  OpcUa_UInt32 maxMonitoredItemQueueSize = 10000;
};

struct UaBuildInfo {
  UaString productUri;
  UaString manufacturerName;
  UaString productName;
  UaString softwareVersion;
  UaString buildNumber;
  UaDateTime buildDate;
};

// What the application needs of a configuration.
class ServerConfig {
 public:
  virtual ~ServerConfig() = default;
  virtual UaStatus loadConfiguration() = 0;
  // Adds the configuration's modules to the running application.
  virtual UaStatus startUp(ServerManager* serverManager) = 0;
  virtual UaStatus shutDown() = 0;
  virtual UaStatus afterLoadConfiguration() { return OpcUa_Good; }
  // A new session object for CreateSession (null: refuse the session).
  virtual Session* createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) = 0;
  // Decides a logon in ActivateSession.
  virtual UaStatus logonSessionUser(Session* session, UaUserIdentityToken* userIdentityToken) = 0;
};

class ServerConfigXml : public ServerConfig {
 public:
  // configurationFile: the XML file; applicationPath, configurationPath and
  // tracePath replace "[ApplicationPath]", "[ConfigPath]" and "[TracePath]" in paths.
  ServerConfigXml(const UaString& configurationFile, const UaString& applicationPath, const UaString& configurationPath,
                  const UaString& tracePath);
  ~ServerConfigXml() override;

  // Reads the file. Elements it does not know are ignored; a missing or
  // unparsable file gives BadConfigurationError and leaves the defaults.
  UaStatus loadConfiguration() override;
  UaStatus startUp(ServerManager* serverManager) override;
  UaStatus shutDown() override;
  UaStatus afterLoadConfiguration() override { return OpcUa_Good; }
  Session* createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) override;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* userIdentityToken) override;

  UaString getConfigurationFile() const { return m_file; }
  UaString getApplicationPath() const { return m_applicationPath; }
  UaString getConfigurationPath() const { return m_configurationPath; }
  void replaceApplicationPath(UaString& path) const;
  void replaceConfigPath(UaString& path) const;
  void replaceTracePath(UaString& path) const;

  void getServerInstanceInfo(UaString& serverUri, UaLocalizedText& serverName) const;
  void setServerInstanceInfo(const UaString& serverUri, const UaLocalizedText& serverName);
  OpcUa_UInt32 getEndpointCount() const { return static_cast<OpcUa_UInt32>(m_endpoints.size()); }
  UaEndpoint* getEndpoint(OpcUa_UInt32 index) { return index < m_endpoints.size() ? &m_endpoints[index] : nullptr; }
  const std::vector<UaEndpoint>& endpoints() const { return m_endpoints; }
  UaString getRejectedCertificatesDirectory() const { return m_rejectedDirectory; }
  // Whether endpoints may offer the deprecated policies Basic128Rsa15 and
  // Basic256 ("AllowDeprecatedSecurityPolicies", false by default).
  bool allowDeprecatedSecurityPolicies() const { return m_allowDeprecatedPolicies; }
  OpcUa_UInt32 getRejectedCertificatesCount() const { return m_rejectedCount; }

  UaUserIdentityTokenConfig getUserIdentityTokenConfig() const { return m_tokens; }
  void setUserIdentityTokenConfig(const UaUserIdentityTokenConfig& config) { m_tokens = config; }
  // The store for user certificates; usable when certificates are enabled and
  // the four locations and the rejected directory are all set.
  UaCertificateStoreSettings getDefaultUserCertificateStore(bool* usable) const;

  UaTraceSettings getTraceSettings() const { return m_trace; }
  void setTraceSettings(const UaTraceSettings& settings) { m_trace = settings; }
  UaString getTraceFile() const { return m_trace.traceFile; }
  void setTraceFile(const UaString& file) { m_trace.traceFile = file; }
  UaPubSubSettings getPubSubSettings() const { return m_pubSub; }
  // Sampling rates offered to monitored items (ms), fastest first; none is 0.
  void getAvailableSamplingRates(UaUInt32Array& rates) const;
  UaServerLimits getLimits() const { return m_limits; }
  std::vector<UaString> getLocaleIds() const { return m_localeIds; }

  UaBuildInfo getBuildInfo() const { return m_buildInfo; }
  void setProductUri(const UaString& v) { m_buildInfo.productUri = v; }
  void setManufacturerName(const UaString& v) { m_buildInfo.manufacturerName = v; }
  void setProductName(const UaString& v) { m_buildInfo.productName = v; }
  void setSoftwareVersion(const UaString& v) { m_buildInfo.softwareVersion = v; }
  void setBuildNumber(const UaString& v) { m_buildInfo.buildNumber = v; }
  void setBuildDate(const UaDateTime& v) { m_buildInfo.buildDate = v; }

  // Modules the configuration adds to the application in startUp (owned until then).
  void addModule(UaServerApplicationModule* module);

 private:
  UaString m_file, m_applicationPath, m_configurationPath, m_tracePath;
  UaString m_serverUri;
  UaLocalizedText m_serverName;
  std::vector<UaEndpoint> m_endpoints;
  UaString m_rejectedDirectory;
  OpcUa_UInt32 m_rejectedCount = 100;
  bool m_allowDeprecatedPolicies = false;
  UaUserIdentityTokenConfig m_tokens;
  UaCertificateStoreSettings m_userStore;
  UaTraceSettings m_trace;
  UaPubSubSettings m_pubSub;
  std::vector<OpcUa_UInt32> m_samplingRates;
  UaServerLimits m_limits;
  std::vector<UaString> m_localeIds;
  UaBuildInfo m_buildInfo;
  std::vector<UaServerApplicationModule*> m_modules;
  std::vector<UaServerApplicationModule*> m_startedModules;
};
