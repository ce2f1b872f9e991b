// The running server of one application pass: address space, sessions,
// endpoints and the service implementations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua/addressspace/uanodestore.h"
#include "opcua/securechannel/uasecurechannel.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/serverconfig.h"
#include "opcua/server/uaserverapplication.h"

class ServerManager;
class HistoryReadCPUserDataBase;
namespace UaServerCall {
class CallTimer;
}
namespace UaServerEvents {
class Dispatcher;
}
namespace UaServerServices {
class ServiceCall;
struct ServiceRow;
}  // namespace UaServerServices

// The Server object (ns=0;i=2253): server state and shutdown announcement.
class UaObjectServer {
 public:
  explicit UaObjectServer(ServerManager* serverManager) : m_serverManager(serverManager) {}
  void changeServerState(OpcUa_ServerState state);
  OpcUa_ServerState serverState() const;

 private:
  ServerManager* m_serverManager;
};

class ServerManager : public UaSecureChannel::ServiceHandler {
 public:
  ServerManager(ServerConfigXml* config, ServerConfig* sessionConfig);
  ~ServerManager() override;
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;

  // Loads namespace 0 and prepares the Server object; BadConfigurationError
  // when the standard nodeset cannot be loaded.
  UaStatus initialize();
  // Opens the configured endpoints (a port per distinct endpoint port).
  UaStatus openEndpoints();
  // Why the last endpoint that could not be opened in this process failed,
  // with its URL, in words (empty when none failed).
  static std::string lastEndpointError();
  // Closes endpoints, channels and sessions.
  void closeEndpoints();

  // The namespace table (the nodes themselves live in the node managers).
  UaAddressSpace::NodeStore& nodeStore() { return m_store; }
  // The node manager of namespace 0.
  NodeManagerRoot* getNodeManagerRoot() { return m_root.get(); }
  // The node manager of the server's own namespace (index 1; null before the
  // configuration named the server URI).
  NodeManagerBase* getNodeManagerNS1() { return m_ns1.get(); }
  // Creates and starts the namespace-1 node manager for the server URI
  // ("[NodeName]" replaced by the host name); Good when it exists already.
  UaStatus createNodeManagerNS1(const UaString& serverUri);
  // The node id of a well-known role (ns=0).
  UaNodeId getIdForWellKnownRole(OpcUa_WellKnownRole role) const;
  UaObjectServer* getServerObject() { return &m_serverObject; }
  UaThreadPool* getThreadPool() { return m_threadPool.get(); }
  void registerApplicationControlCallback(UaApplicationControlCallback* callback);
  UaApplicationControlCallback* applicationControlCallback() const { return m_controlCallback; }
  // Announces whether the server's history takes inserts, replacements,
  // updates or deletions of data: capabilityId is one of the boolean
  // properties of HistoryServerCapabilities for them (InsertDataCapability
  // ...); false for any other id.
  bool setHistoryCapability(OpcUa_UInt32 capabilityId, bool supported);
  // Sets the ServiceLevel (ns=0;i=2267).
  UaStatus changeServiceLevel(OpcUa_Byte serviceLevel, OpcUa_Byte changeMask = 0);
  // The namespace table (the value of NamespaceArray).
  UaStringArray getNamespaceTable() const;
  OpcUa_UInt16 registerNamespace(const UaString& uri) { return m_store.registerNamespace(uri); }
  // Registers the server's own namespace (index 1), "[NodeName]" replaced by
  // the host name, with its node manager.
  OpcUa_UInt16 registerServerNamespace(const UaString& serverUri);
  // The server's application instance certificate (DER; empty until
  // openEndpoints loaded or created it).
  UaByteString getServerCertificate() const;
  // The port of the first open endpoint (useful when it was opened on port 0).
  OpcUa_UInt16 endpointPort() const;

  // Reads attributes as the Read service does, for server code (waits for
  // the IO managers; never call it from a thread that must answer them).
  UaStatus read(Session* session, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestamps,
                const UaReadValueIds& nodesToRead, UaDataValues& results, UaDiagnosticInfos& diagnosticInfos);

  // Monitored items of server code, outside any subscription: every value
  // (the first included) goes to the request's callback through dataChange.
  // Each request receives its result and the item's id. Waits for the IO
  // managers. Good unless the call itself is refused.
  UaStatus createDataMonitoredItems(Session* session, DataMonitoredItemSpecArray& dataMonitoredItems);
  // Deletes items made by createDataMonitoredItems for the same session;
  // after a Good result their callbacks are no longer called.
  UaStatus deleteMonitoredItems(Session* session, const UaUInt32Array& monitoredItemIds, UaStatusCodeArray& results);

  // The sampling rates offered to monitored items (ms, ascending, none 0).
  void getAvailableSamplingRates(UaUInt32Array& rates) const;
  // The handle of one attribute of a node from the node manager of its
  // namespace, with the IO manager that serves it (one reference for the
  // caller), or null when no node manager knows the node.
  VariableHandle* getVariableHandle(Session* session, VariableHandle::ServiceType serviceType,
                                    const OpcUa_NodeId& nodeId, OpcUa_Int32 attributeId);

  // Event delivery of this pass (event monitored items, notifier tree).
  UaServerEvents::Dispatcher* eventDispatcher() const { return m_events.get(); }
  // Whether the session has a subscription of that id.
  bool hasSubscription(Session* session, OpcUa_UInt32 subscriptionId);

  // Shutdown announcement used by the application's stop.
  void setShutdownInfo(OpcUa_UInt32 secondsTillShutdown, const UaLocalizedText& reason);
  std::size_t sessionCount() const;

  // ServiceHandler
  void onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
                 UaSecureChannel::EncodeableHolder request) override;
  void onChannelClosed(OpcUa_UInt32 channelId, OpcUa_StatusCode reason) override;

 private:
  friend class UaObjectServer;
  struct SessionEntry;
  struct IOState;  // IO framework and subscriptions

  void prepareServerObject();
  // Value sources of the diagnostics summary below the Server object.
  void publishDiagnostics();
  // HistoryServerCapabilities and the AggregateFunctions folders.
  void publishHistoryCapabilities();
  OpcUa_ServerDiagnosticsSummaryDataType diagnosticsSummary() const;
  // A request refused with `status`; with `establishing` a CreateSession or
  // ActivateSession, which counts as a refused session as well.
  void countRejected(OpcUa_StatusCode status, bool establishing);
  void getEndpointDescriptions(const UaString& requestUrl, std::vector<OpcUa_EndpointDescription>& out) const;
  void fillApplicationDescription(OpcUa_ApplicationDescription& app) const;
  UaString resolveHost(const UaString& url) const;
  OpcUa_StatusCode translateOne(Session* session, const OpcUa_BrowsePath& path, OpcUa_BrowsePathResult& out);
  void sessionWatchdog();
  // Ends a session taken out of the session table.
  void endSession(SessionEntry* entry);
  // Enters a new session unless its client address or channel holds too
  // many; when all slots are taken, one whose activation time is over makes
  // room (given back in `displaced` for the caller to end).
  bool admitSession(SessionEntry* entry, OpcUa_UInt32 channelId, const UaServerLimits& limits,
                    SessionEntry*& displaced);
  // Ends the activated session whose channel is gone longest, if that is
  // beyond the grace time (false when there is none): what it holds goes to
  // new clients.
  bool endAbandonedSession();
  // The ids of the sessions that count against the client address of this one.
  std::vector<OpcUa_Int32> sessionIdsOfAddressOf(Session* session);
  // Loads the server certificate and key of the first endpoint's store, or
  // creates them as its GenerateCertificate settings say.
  UaStatus loadServerCertificate();
  // The security policies and modes the endpoints offer (deprecated
  // policies only when the configuration allows them) and the check of
  // client certificates, handed to the secure channels.
  UaStatus prepareEndpointSecurity();
  // Checks a client's application certificate (DER chain) against the
  // store: Good or why it is refused (then filed in the rejected directory).
  OpcUa_StatusCode validateClientCertificate(const UaByteString& chain);
  // CreateSession over a secure channel: the client certificate and
  // application URI are those of the channel, the nonce is long enough, and
  // the response carries the server's signature. Gives the certificate the
  // session is bound to.
  OpcUa_StatusCode secureCreateSession(const UaSecureChannel::SecureChannel& channel,
                                       const OpcUa_CreateSessionRequest& req, OpcUa_CreateSessionResponse& resp,
                                       UaByteString& clientCertificate);
  // ActivateSession: the channel belongs to the session's application, and
  // over a secure channel the client's signature of the server certificate
  // and the last server nonce is valid.
  OpcUa_StatusCode secureActivateSession(const UaSecureChannel::SecureChannel& channel,
                                         const UaByteString& sessionCertificate,
                                         const OpcUa_ActivateSessionRequest& req, const UaByteString& serverNonce);
  // The session's user changed: each data monitored item of its
  // subscriptions is checked again against the new user's rights (see
  // MonitoredItem::setAccessDenied; events are weighed as they are delivered).
  void recheckMonitoredItems(Session* session);
  // The identity token of an ActivateSession request, decrypted and checked
  // (password secret, certificate signature); the status says why it is refused.
  OpcUa_StatusCode decodeIdentityToken(const UaSecureChannel::SecureChannel& channel, Session* session,
                                       const OpcUa_ActivateSessionRequest& req,
                                       std::unique_ptr<UaUserIdentityToken>& token);
  void fillUserTokenPolicies(OpcUa_EndpointDescription& d) const;
  // The session of a request; status Good or the reason it is refused. One reference for the caller.
  Session* findSession(const OpcUa_RequestHeader& header, OpcUa_UInt32 channelId, OpcUa_StatusCode* status);
  // findSession for a request on its channel: the channel remembers the
  // session it found last, which holds while no session left the table.
  Session* findChannelSession(UaSecureChannel::SecureChannel& channel, const OpcUa_RequestHeader& header,
                              OpcUa_StatusCode* status);

  // The service table: the row of a request type (null for services the
  // server does not offer).
  static const UaServerServices::ServiceRow* findService(const OpcUa_EncodeableType* requestType);
  struct ServiceAdapters;  // the handlers' signatures to the table's
  using ServiceCall = UaServerServices::ServiceCall;
  // Services answered at once fill the response the table made (header and
  // send are the table's); the others take the call and answer through it.
  void serviceGetEndpoints(const ServiceCall& call, const OpcUa_GetEndpointsRequest& req,
                           OpcUa_GetEndpointsResponse& resp);
  void serviceFindServers(const ServiceCall& call, const OpcUa_FindServersRequest& req,
                          OpcUa_FindServersResponse& resp);
  void serviceCreateSession(const ServiceCall& call, const OpcUa_CreateSessionRequest& req,
                            OpcUa_CreateSessionResponse& resp);
  void serviceActivateSession(const ServiceCall& call, const OpcUa_ActivateSessionRequest& req,
                              OpcUa_ActivateSessionResponse& resp);
  void serviceCloseSession(const ServiceCall& call, const OpcUa_CloseSessionRequest& req,
                           OpcUa_CloseSessionResponse& resp);
  void startIO();
  void stopIO();
  // A session that ends: its Publish requests are answered, its
  // subscriptions deleted (or kept for a transfer) and its items stopped.
  void closeSessionIO(Session* session, bool deleteSubscriptions);
  void serviceBrowse(const ServiceCall& call, const OpcUa_BrowseRequest& req, OpcUa_BrowseResponse& resp);
  void serviceBrowseNext(const ServiceCall& call, const OpcUa_BrowseNextRequest& req, OpcUa_BrowseNextResponse& resp);
  void browseOne(Session* session, const OpcUa_BrowseDescription& d, OpcUa_UInt32 maxRefs, OpcUa_BrowseResult& out);
  void serviceTranslateBrowsePaths(const ServiceCall& call, const OpcUa_TranslateBrowsePathsToNodeIdsRequest& req,
                                   OpcUa_TranslateBrowsePathsToNodeIdsResponse& resp);
  void serviceRegisterNodes(const ServiceCall& call, const OpcUa_RegisterNodesRequest& req,
                            OpcUa_RegisterNodesResponse& resp);
  void serviceUnregisterNodes(const ServiceCall& call, const OpcUa_UnregisterNodesRequest& req,
                              OpcUa_UnregisterNodesResponse& resp);
  // Historical access (HistoryRead raw and modified, HistoryUpdate of data).
  void serviceHistoryRead(const ServiceCall& call, const OpcUa_HistoryReadRequest& req,
                          OpcUa_HistoryReadResponse& resp);
  void serviceHistoryUpdate(const ServiceCall& call, const OpcUa_HistoryUpdateRequest& req,
                            OpcUa_HistoryUpdateResponse& resp);
  // Keeps a history continuation point for the session; false when it could
  // not be kept (the record is then deleted). firstOfAnswer: the sequence of
  // the first one kept for the same answer (0: none yet; set here), which
  // the ones after it never replace.
  bool keepHistoryContinuationPoint(Session* session, HistoryReadCPUserDataBase* data, OpcUa_ByteString& key,
                                    OpcUa_UInt64& firstOfAnswer);
  // Takes a kept history continuation point out of the session (null when unknown).
  HistoryReadCPUserDataBase* takeHistoryContinuationPoint(Session* session, const OpcUa_ByteString& key);
  // Refuses a HistoryRead answer too large to send: its results and the
  // continuation points made for them go.
  void refuseHistoryAnswer(Session* session, OpcUa_HistoryReadResponse& resp);
  // The Server object's methods the server runs itself (null for others).
  MethodHandle* getServerObjectMethodHandle(const UaNodeId& objectId, const UaNodeId& methodId);
  // The standard condition methods (Enable, Disable, AddComment, Acknowledge,
  // Confirm on a condition object; ConditionRefresh and ConditionRefresh2);
  // null for other methods, with the reason in result when the method is
  // one of them but cannot be called.
  MethodHandle* getConditionMethodHandle(Session* session, const UaNodeId& objectId, const UaNodeId& methodId,
                                         UaStatus& result);
  friend class ServerObjectMethods;
  // Answers when every method is answered or the timeout hint has passed.
  void serviceCall(ServiceCall&& call);

  struct ServerIdentity;
  std::unique_ptr<ServerIdentity> m_identity;
  ServerConfigXml* m_config;
  ServerConfig* m_sessionConfig;
  UaAddressSpace::NodeStore m_store;
  // What the server sets in namespace 0 (values, value sources, references),
  // applied to its nodes as they are built.
  UaAddressSpace::NodeChanges m_ns0Changes;
  UaObjectServer m_serverObject;
  std::unique_ptr<UaServerEvents::Dispatcher> m_events;  // outlives the root node manager
  std::unique_ptr<NodeManagerRoot> m_root;
  std::unique_ptr<NodeManagerBase> m_ns1;
  std::unique_ptr<IOState> m_io;
  std::unique_ptr<UaThreadPool> m_threadPool;
  std::unique_ptr<UaServerCall::CallTimer> m_callTimer;  // time-outs of pending Call requests
  UaApplicationControlCallback* m_controlCallback = nullptr;
  std::unique_ptr<UaSecureChannel::ChannelManager> m_channels;
  std::vector<std::unique_ptr<UaTransport::Listener>> m_listeners;

  mutable std::mutex m_lock;                          // sessions, continuation points, server status
  std::map<UaNodeId, SessionEntry*> m_sessions;       // by authentication token
  std::atomic<std::uint64_t> m_sessionGeneration{0};  // counts sessions taken out of the table
  OpcUa_Int32 m_nextSessionId = 1;
  OpcUa_ServerState m_state = OpcUa_ServerState_Suspended;
  UaDateTime m_startTime;
  OpcUa_UInt32 m_secondsTillShutdown = 0;
  UaLocalizedText m_shutdownReason;
  OpcUa_Byte m_serviceLevel = 255;

  // The configuration is loaded after the watchdog started: the time-out it
  // needs is handed over when the endpoints open.
  std::atomic<OpcUa_UInt32> m_activationTimeoutMs{UaServerLimits().sessionActivationTimeoutMs};

  // Counters of the diagnostics summary since the server started.
  struct DiagnosticsCounters {
    std::atomic<OpcUa_UInt32> cumulatedSessions{0};
    std::atomic<OpcUa_UInt32> securityRejectedSessions{0};
    std::atomic<OpcUa_UInt32> rejectedSessions{0};
    std::atomic<OpcUa_UInt32> sessionTimeouts{0};
    std::atomic<OpcUa_UInt32> sessionAborts{0};
    std::atomic<OpcUa_UInt32> cumulatedSubscriptions{0};
    std::atomic<OpcUa_UInt32> securityRejectedRequests{0};
    std::atomic<OpcUa_UInt32> rejectedRequests{0};
  };
  DiagnosticsCounters m_diagnostics;

  std::thread m_watchdog;
  std::mutex m_watchdogLock;
  std::condition_variable m_watchdogWake;
  bool m_stopping = false;
};
