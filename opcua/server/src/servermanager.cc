/*
 * Carries the server from start to end: it builds namespace 0 with live values, opens the
 * listeners, and looks after the sessions until they close, time out or lose their channel. Values
 * and references are first gathered in m_ns0Changes and go in while the built-in nodes are
 * imported, so they must be prepared before that. The session map, server state and shutdown
 * information share m_lock. Sessions leave the map under that lock and are ended after its
 * release. Shutdown closes listeners first, then sessions, then IO, and the node managers after
 * that.
 */
#include "opcua/server/servermanager.h"

#include <arpa/inet.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetbinary.h"
#include "service_method_internal.h"
#include "eventdispatcher_internal.h"
#include "historyaggregates_internal.h"
#include "server_internal.h"
#include "serverio_internal.h"

namespace {

// The last endpoint that could not be opened (for the program's console).
std::mutex g_endpointErrorLock;
// Shared by all managers of the process and guarded by g_endpointErrorLock. It keeps the latest
// failure; a later successful opening does not clear it.
std::string g_endpointError;

// Falls back to "localhost" when the call fails or the name is empty. One byte of the zeroed
// buffer is withheld, so even a cut-off name stays terminated.
UaString hostName() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof(buf) - 1) != 0 || !buf[0]) return UaString("localhost");
  return UaString(buf);
}

// The structure gets its own copy, which has to be released with the structure's Clear.
void setString(OpcUa_String& s, const UaString& v) { v.copyTo(&s); }

}  // namespace

// ---------------------------------------------------------------- UaObjectServer
void UaObjectServer::changeServerState(OpcUa_ServerState state) {
  // Takes m_lock, as serverState does, so neither may be called by code that already holds it:
  // std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> g(m_serverManager->m_lock);
  m_serverManager->m_state = state;
}

OpcUa_ServerState UaObjectServer::serverState() const {
  std::lock_guard<std::mutex> g(m_serverManager->m_lock);
  return m_serverManager->m_state;
}

// ---------------------------------------------------------------- set-up
ServerManager::ServerManager(ServerConfigXml* config, ServerConfig* sessionConfig)
    : m_config(config), m_sessionConfig(sessionConfig), m_serverObject(this), m_startTime(UaDateTime::now()) {
  // The IO driver and the watchdog are not started here but in initialize, once namespace 0 has
  // been built.
  m_threadPool = std::make_unique<UaThreadPool>(2, 8, 10000);
  m_callTimer = std::make_unique<UaServerCall::CallTimer>();
  m_callTimer->start();
  m_events = std::make_unique<UaServerEvents::Dispatcher>(this);
  m_root = std::make_unique<NodeManagerRoot>(this);
}

// The order counts: the listeners close first, the watchdog is joined before the sessions are
// taken from it, the sessions end while the IO is still there, and the node managers go after the
// IO.
ServerManager::~ServerManager() {
  closeEndpoints();
  m_callTimer.reset();  // Call requests still open end here
  {
    // Set under the watchdog's lock, so the change cannot fall between its check of m_stopping and
    // its wait, where the wake-up would be lost.
    std::lock_guard<std::mutex> g(m_watchdogLock);
    m_stopping = true;
  }
  m_watchdogWake.notify_all();
  if (m_watchdog.joinable()) m_watchdog.join();
  std::map<UaNodeId, SessionEntry*> sessions;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Takes over the whole map at once, so the sessions can be closed below without holding
    // m_lock.
    sessions.swap(m_sessions);
    // Each removal from m_sessions in this code raises the generation while m_lock is held; a new
    // place that erases sessions has to do the same.
    m_sessionGeneration.fetch_add(1, std::memory_order_release);
  }
  // The same steps as endSession: the IO goes first, as it is found by the session's id, then the
  // session is closed and the map's reference given up.
  for (auto& [token, entry] : sessions) {
    closeSessionIO(entry->session, true);
    entry->session->close(true);
    entry->session->releaseReference();
    delete entry;
  }
  // Has to follow the sessions, because closeSessionIO does nothing once m_io is gone.
  stopIO();
  if (m_ns1) {
    m_ns1->shutDown();
    m_ns1.reset();
  }
  m_root->shutDown();
  m_threadPool.reset();
}

// Returns OpcUa_BadConfigurationError for a failure at any stage. In that case neither the IO nor
// the watchdog has been started, and the destructor copes with both being absent.
UaStatus ServerManager::initialize() {
  // Namespace 0 as UaNode objects of the root node manager, built straight
  // from its built-in binary form with the server's own values and references.
  std::size_t len = 0;
  const char* ns0 = UaNodeSet::StandardNodeSetBinary(&len);
  UaNodeSet::BinaryNodeSetReader reader(ns0, len);
  UaNodeSet::LoadResult r = reader.open();
  // Treated like a load error: the set is imported as namespace 0 and may not bring further
  // namespaces along.
  if (OpcUa_IsGood(r.status) && !reader.namespaces().empty()) {
    r.status = OpcUa_BadInvalidState;
    r.error = "The built-in namespace 0 names other namespaces";
  }
  if (OpcUa_IsBad(r.status)) {
    SrvT::sError("Loading namespace 0 failed: %s", r.error.c_str());
    return OpcUa_BadConfigurationError;
  }
  // Must come before the import, which takes the values, sources and references collected here.
  prepareServerObject();
  UaStatus s = m_root->startUp(this);
  if (s.isGood()) s = NodeManagerRoot::importBinaryNodes(reader, m_ns0Changes, 0, m_root.get());
  // Emptied whether or not the import worked. From here on a value is changed at the served node
  // itself, as setHistoryCapability does.
  m_ns0Changes.clear();
  if (s.isGood()) {
    // The reader is only finished after the import has drawn the nodes from it, so the load can
    // still fail at this late point.
    r = reader.finish();
    if (OpcUa_IsBad(r.status)) {
      SrvT::sError("Loading namespace 0 failed: %s", r.error.c_str());
      return OpcUa_BadConfigurationError;
    }
  }
  if (s.isBad()) {
    SrvT::sError("Building namespace 0 failed with 0x%08x", s.statusCode());
    return OpcUa_BadConfigurationError;
  }
  // The last two steps, as both start threads. The value sources registered earlier already allow
  // for m_io being null until now.
  startIO();
  m_watchdog = std::thread([this] { sessionWatchdog(); });
  return OpcUa_Good;
}

// Replaces each "[NodeName]" with this machine's host name and leaves other text unchanged.
UaString ServerManager::resolveHost(const UaString& text) const {
  std::string s = text.toStdString();
  const std::string marker = "[NodeName]";
  std::string host = hostName().toStdString();
  // The search goes on behind the inserted name, so a name holding the marker could not loop
  // forever. With host "plc7", "urn:[NodeName]:app" is matched at 4, becomes "urn:plc7:app", and
  // the search resumes at 8.
  for (std::size_t p = s.find(marker); p != std::string::npos; p = s.find(marker, p + host.size()))
    s.replace(p, marker.size(), host);
  return UaString(s);
}

// Collects what the server itself says in namespace 0. setValue fixes a value now, while
// setValueSource stores a function that runs when the variable is read. The functions capture
// this, so they depend on the manager staying alive.
void ServerManager::prepareServerObject() {
  using UaAddressSpace::NodeStore;
  // Values the server computes when they are read.
  auto now = [] {
    UaDateTime t = UaDateTime::now();
    return std::make_pair(t, t);
  };
  // Takes the time once per read, so source and server timestamp are equal.
  auto value = [now](const UaVariant& v) {
    auto [src, srv] = now();
    return UaDataValue(v, OpcUa_Good, src, srv);
  };
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_NamespaceArray, 0), [this, value] {
    UaStringArray a = getNamespaceTable();
    UaVariant v;
    v.setStringArray(a, true);
    return value(v);
  });
  // Holds a single entry, this server's own URI. It is fetched and resolved at each read, so a
  // configuration loaded later is still reflected; the name is only fetched because the call
  // delivers both.
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerArray, 0), [this, value] {
    UaString uri;
    UaLocalizedText name;
    m_config->getServerInstanceInfo(uri, name);
    UaStringArray a;
    a.create(1);
    resolveHost(uri).copyTo(&a[0]);
    UaVariant v;
    v.setStringArray(a, true);
    return value(v);
  });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_CurrentTime, 0),
                              [value] { return value(UaVariant(UaDateTime::now())); });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_StartTime, 0),
                              [this, value] { return value(UaVariant(m_startTime)); });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_State, 0), [this, value] {
    return value(UaVariant(static_cast<OpcUa_Int32>(m_serverObject.serverState())));
  });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_SecondsTillShutdown, 0), [this, value] {
    // Pairs with setShutdownInfo, which writes under the same lock.
    std::lock_guard<std::mutex> g(m_lock);
    return value(UaVariant(m_secondsTillShutdown));
  });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_ShutdownReason, 0), [this, value] {
    std::lock_guard<std::mutex> g(m_lock);
    return value(UaVariant(m_shutdownReason));
  });
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServiceLevel, 0), [this, value] {
    std::lock_guard<std::mutex> g(m_lock);
    UaVariant v;
    // Set explicitly as a Byte, so the variant's type does not hang on which constructor an
    // integer picks.
    v.setByte(m_serviceLevel);
    return value(v);
  });
  // The returned structure owns its strings. The caller has to clear it, or clear the structure it
  // was put into.
  auto buildInfo = [this] {
    OpcUa_BuildInfo b;
    OpcUa_BuildInfo_Initialize(&b);
    UaBuildInfo info = m_config->getBuildInfo();
    setString(b.ProductUri, info.productUri);
    setString(b.ManufacturerName, info.manufacturerName);
    setString(b.ProductName, info.productName);
    setString(b.SoftwareVersion, info.softwareVersion);
    setString(b.BuildNumber, info.buildNumber);
    b.BuildDate = info.buildDate;
    return b;
  };
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_BuildInfo, 0), [buildInfo, value] {
    OpcUa_BuildInfo b = buildInfo();
    UaExtensionObject e;
    e.setEncodeableObject(&OpcUa_BuildInfo_EncodeableType, &b);
    OpcUa_BuildInfo_Clear(&b);
    return value(UaVariant(e));
  });
  struct BuildField {
    OpcUa_UInt32 id;
    UaString UaBuildInfo::*field;
  };
  // f is captured by copy, since the list ends with the loop. Each read asks the configuration
  // again and takes the one member that f.field points to.
  for (BuildField f :
       {BuildField{OpcUaId_Server_ServerStatus_BuildInfo_ProductUri, &UaBuildInfo::productUri},
        BuildField{OpcUaId_Server_ServerStatus_BuildInfo_ManufacturerName, &UaBuildInfo::manufacturerName},
        BuildField{OpcUaId_Server_ServerStatus_BuildInfo_ProductName, &UaBuildInfo::productName},
        BuildField{OpcUaId_Server_ServerStatus_BuildInfo_SoftwareVersion, &UaBuildInfo::softwareVersion},
        BuildField{OpcUaId_Server_ServerStatus_BuildInfo_BuildNumber, &UaBuildInfo::buildNumber}}) {
    m_ns0Changes.setValueSource(UaNodeId(f.id, 0),
                                [this, f, value] { return value(UaVariant(m_config->getBuildInfo().*f.field)); });
  }
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus_BuildInfo_BuildDate, 0),
                              [this, value] { return value(UaVariant(m_config->getBuildInfo().buildDate)); });
  // Builds the whole structure at each read. Its parts are collected one after another, so only
  // the two shutdown members are certain to belong together.
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerStatus, 0), [this, buildInfo, value] {
    OpcUa_ServerStatusDataType s;
    OpcUa_ServerStatusDataType_Initialize(&s);
    s.StartTime = m_startTime;
    s.CurrentTime = OpcUa_DateTime_UtcNow();
    // serverState() locks m_lock itself, so it has to stay outside the block below that holds the
    // lock.
    s.State = m_serverObject.serverState();
    s.BuildInfo = buildInfo();
    {
      std::lock_guard<std::mutex> g(m_lock);
      s.SecondsTillShutdown = m_secondsTillShutdown;
      m_shutdownReason.copyTo(&s.ShutdownReason);
    }
    UaExtensionObject e;
    e.setEncodeableObject(&OpcUa_ServerStatusDataType_EncodeableType, &s);
    // Also frees the build information's strings, which belong to s since the assignment above.
    OpcUa_ServerStatusDataType_Clear(&s);
    return value(UaVariant(e));
  });
  // Capabilities.
  UaUInt32Array rates;
  // Unlike the limits further down, the sampling rates and locales are read once, here, and
  // published as fixed values.
  m_config->getAvailableSamplingRates(rates);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_MinSupportedSampleRate, 0),
                        UaVariant(OpcUa_Double(rates.length() ? rates[0] : 50)));
  UaStringArray locales;
  std::vector<UaString> ids = m_config->getLocaleIds();
  locales.create(static_cast<OpcUa_UInt32>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i].copyTo(&locales[static_cast<OpcUa_UInt32>(i)]);
  UaVariant lv;
  lv.setStringArray(locales, true);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_LocaleIdArray, 0), lv);
  // The limits as configured (the configuration is loaded after this). The
  // continuation point counts are UInt16 nodes (a larger limit reads as the
  // most they can say), the rest UInt32.
  struct LimitCapability {
    OpcUa_UInt32 id;
    OpcUa_UInt32 UaServerLimits::*field;
    bool uint16 = false;
  };
  // Several nodes can show the same limit: RegisterNodes follows maxNodesPerRead,
  // TranslateBrowsePathsToNodeIds follows maxNodesPerBrowse, and the data and event variants of
  // the history limits share one member each.
  for (LimitCapability c :
       {LimitCapability{OpcUaId_Server_ServerCapabilities_MaxBrowseContinuationPoints,
                        &UaServerLimits::maxBrowseContinuationPoints, true},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxHistoryContinuationPoints,
                        &UaServerLimits::maxHistoryContinuationPoints, true},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxSessions, &UaServerLimits::maxSessionCount},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxSubscriptions, &UaServerLimits::maxSubscriptionCount},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxSubscriptionsPerSession,
                        &UaServerLimits::maxSubscriptionsPerSession},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxMonitoredItems, &UaServerLimits::maxMonitoredItemCount},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxMonitoredItemsPerSubscription,
                        &UaServerLimits::maxMonitoredItemsPerSubscription},
        LimitCapability{OpcUaId_Server_ServerCapabilities_MaxMonitoredItemsQueueSize,
                        &UaServerLimits::maxMonitoredItemQueueSize},
        // The operation limits the services hold requests to.
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRead,
                        &UaServerLimits::maxNodesPerRead},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRegisterNodes,
                        &UaServerLimits::maxNodesPerRead},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite,
                        &UaServerLimits::maxNodesPerWrite},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse,
                        &UaServerLimits::maxNodesPerBrowse},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds,
                        &UaServerLimits::maxNodesPerBrowse},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerMethodCall,
                        &UaServerLimits::maxNodesPerMethodCall},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadData,
                        &UaServerLimits::maxNodesPerHistoryRead},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadEvents,
                        &UaServerLimits::maxNodesPerHistoryRead},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateData,
                        &UaServerLimits::maxNodesPerHistoryUpdate},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateEvents,
                        &UaServerLimits::maxNodesPerHistoryUpdate},
        LimitCapability{OpcUaId_Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall,
                        &UaServerLimits::maxMonitoredItemsPerCall}})
    m_ns0Changes.setValueSource(UaNodeId(c.id, 0), [this, c, value] {
      // Read from the configuration at each call, so the variables show the limits that are
      // configured at that moment.
      const OpcUa_UInt32 limit = m_config->getLimits().*c.field;
      UaVariant v(limit);
      // A limit of 100000 reads as 65535; the cast alone would wrap it to 34464.
      if (c.uint16) v.setUInt16(static_cast<OpcUa_UInt16>(std::min<OpcUa_UInt32>(limit, 0xFFFF)));
      return value(v);
    });
  UaStringArray profiles;
  profiles.create(1);
  UaString("http://opcfoundation.org/UA-Profile/Server/StandardUA2017").copyTo(&profiles[0]);
  UaVariant pv;
  pv.setStringArray(profiles, true);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_ServerProfileArray, 0), pv);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_Auditing, 0), UaVariant(false));
  // Properties every server has: no Query service (so no query continuation
  // points), no software certificates, no redundancy (RedundancySupport None).
  UaVariant queryPoints;
  queryPoints.setUInt16(0);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_MaxQueryContinuationPoints, 0), queryPoints);
  // Publishes an empty array of the right type, so that the variable has a value and not a null.
  UaExtensionObjectArray noCertificates;
  UaVariant certificates;
  certificates.setExtensionObjectArray(noCertificates);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_SoftwareCertificates, 0), certificates);
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerRedundancy_RedundancySupport, 0),
                        UaVariant(OpcUa_Int32(OpcUa_RedundancySupport_None)));
  // Both add to m_ns0Changes and therefore belong before the import as well.
  publishHistoryCapabilities();
  publishDiagnostics();
}

void ServerManager::publishHistoryCapabilities() {
  // Data history is read (raw, processed, at time) by the nodes' history
  // managers; what they write is announced by setHistoryCapability.
  for (OpcUa_UInt32 id : {OpcUaId_HistoryServerCapabilities_AccessHistoryDataCapability,
                          OpcUaId_HistoryServerCapabilities_ServerTimestampSupported})
    m_ns0Changes.setValue(UaNodeId(id, 0), UaVariant(true));
  // The starting point is that nothing can be written. setHistoryCapability later raises the data
  // capabilities among these; the event and annotation ones stay as set here.
  for (OpcUa_UInt32 id :
       {OpcUaId_HistoryServerCapabilities_AccessHistoryEventsCapability,
        OpcUaId_HistoryServerCapabilities_InsertDataCapability, OpcUaId_HistoryServerCapabilities_ReplaceDataCapability,
        OpcUaId_HistoryServerCapabilities_UpdateDataCapability, OpcUaId_HistoryServerCapabilities_DeleteRawCapability,
        OpcUaId_HistoryServerCapabilities_DeleteAtTimeCapability,
        OpcUaId_HistoryServerCapabilities_InsertAnnotationCapability,
        OpcUaId_HistoryServerCapabilities_InsertEventCapability,
        OpcUaId_HistoryServerCapabilities_ReplaceEventCapability,
        OpcUaId_HistoryServerCapabilities_UpdateEventCapability,
        OpcUaId_HistoryServerCapabilities_DeleteEventCapability})
    m_ns0Changes.setValue(UaNodeId(id, 0), UaVariant(false));
  // Raw reads return what their history manager returns in one answer; processed and at-time reads at most this.
  m_ns0Changes.setValue(UaNodeId(OpcUaId_HistoryServerCapabilities_MaxReturnDataValues, 0),
                        UaVariant(OpcUa_UInt32(HistoryManagerBase::kMaxProcessedValuesPerCall)));
  m_ns0Changes.setValue(UaNodeId(OpcUaId_HistoryServerCapabilities_MaxReturnEventValues, 0),
                        UaVariant(OpcUa_UInt32(0)));
  // The aggregates processed reads offer, in both AggregateFunctions folders.
  for (OpcUa_UInt32 id : HistoryAggregates::offeredFunctionIds()) {
    m_ns0Changes.addReference(UaNodeId(OpcUaId_Server_ServerCapabilities_AggregateFunctions, 0),
                              UaNodeId(OpcUaId_Organizes, 0), UaNodeId(id, 0));
    m_ns0Changes.addReference(UaNodeId(OpcUaId_HistoryServerCapabilities_AggregateFunctions, 0),
                              UaNodeId(OpcUaId_Organizes, 0), UaNodeId(id, 0));
  }
}

// Accepts the five data-writing capabilities and returns false for any other id without changing
// anything. True means the id was accepted, not that a node was already there to take the value.
bool ServerManager::setHistoryCapability(OpcUa_UInt32 capabilityId, bool supported) {
  switch (capabilityId) {
    case OpcUaId_HistoryServerCapabilities_InsertDataCapability:
    case OpcUaId_HistoryServerCapabilities_ReplaceDataCapability:
    case OpcUaId_HistoryServerCapabilities_UpdateDataCapability:
    case OpcUaId_HistoryServerCapabilities_DeleteRawCapability:
    case OpcUaId_HistoryServerCapabilities_DeleteAtTimeCapability: break;
    default: return false;
  }
  const UaNodeId id(capabilityId, 0);
  // Before namespace 0 is built the change goes in with it; once it is
  // built, the served node takes the value.
  m_ns0Changes.setValue(id, UaVariant(supported));
  // Finds nothing while namespace 0 is not built, and then only the collected change counts. The
  // class check is needed because the cast below does not test the type.
  UaNode* node = m_root ? m_root->findNode(id) : nullptr;
  if (node != nullptr && node->nodeClass() == OpcUa_NodeClass_Variable) {
    const UaDateTime now = UaDateTime::now();
    static_cast<UaVariable*>(node)->setValue(nullptr, UaDataValue(UaVariant(supported), OpcUa_Good, now, now),
                                             OpcUa_False);
  }
  return true;
}

OpcUa_UInt16 ServerManager::registerServerNamespace(const UaString& serverUri) {
  createNodeManagerNS1(serverUri);
  return m_store.registerNamespace(resolveHost(serverUri));
}

UaStatus ServerManager::createNodeManagerNS1(const UaString& serverUri) {
  // Calling again is harmless: once the node manager exists the method returns Good without
  // comparing the URI.
  if (m_ns1) return OpcUa_Good;
  // More than one entry means index 1 is given away. That is accepted only if this URI holds it,
  // since the node manager must end up at index 1.
  if (m_store.namespaceArray().size() > 1 && m_store.namespaceIndex(resolveHost(serverUri)) != 1) {
    SrvT::sError("Namespace 1 is taken by another URI");
    return OpcUa_BadInvalidState;
  }
  auto ns1 = std::make_unique<NodeManagerBase>(resolveHost(serverUri), OpcUa_True);
  UaStatus s = ns1->startUp(this);
  if (s.isBad()) return s;
  // Kept only after a successful start-up, so a failed attempt leaves m_ns1 empty and the call can
  // be repeated.
  m_ns1 = std::move(ns1);
  return OpcUa_Good;
}

UaNodeId ServerManager::getIdForWellKnownRole(OpcUa_WellKnownRole role) const {
  switch (role) {
    case OpcUa_WellKnownRole_Anonymous: return UaNodeId(OpcUaId_WellKnownRole_Anonymous, 0);
    case OpcUa_WellKnownRole_AuthenticatedUser: return UaNodeId(OpcUaId_WellKnownRole_AuthenticatedUser, 0);
    case OpcUa_WellKnownRole_Observer: return UaNodeId(OpcUaId_WellKnownRole_Observer, 0);
    case OpcUa_WellKnownRole_Operator: return UaNodeId(OpcUaId_WellKnownRole_Operator, 0);
    case OpcUa_WellKnownRole_Engineer: return UaNodeId(OpcUaId_WellKnownRole_Engineer, 0);
    case OpcUa_WellKnownRole_Supervisor: return UaNodeId(OpcUaId_WellKnownRole_Supervisor, 0);
    case OpcUa_WellKnownRole_ConfigureAdmin: return UaNodeId(OpcUaId_WellKnownRole_ConfigureAdmin, 0);
    case OpcUa_WellKnownRole_SecurityAdmin: return UaNodeId(OpcUaId_WellKnownRole_SecurityAdmin, 0);
  }
  // A value outside the listed roles gives a null node id.
  return UaNodeId();
}

// Stores the bare pointer in place of any earlier one; the object stays the caller's and has to
// outlive its use here.
void ServerManager::registerApplicationControlCallback(UaApplicationControlCallback* callback) {
  m_controlCallback = callback;
}

// The second argument is ignored, and each level is accepted. The new level shows at the next read
// of the ServiceLevel variable.
UaStatus ServerManager::changeServiceLevel(OpcUa_Byte serviceLevel, OpcUa_Byte) {
  std::lock_guard<std::mutex> g(m_lock);
  m_serviceLevel = serviceLevel;
  return OpcUa_Good;
}

UaStringArray ServerManager::getNamespaceTable() const {
  std::vector<UaString> ns = m_store.namespaceArray();
  UaStringArray a;
  a.create(static_cast<OpcUa_UInt32>(ns.size()));
  // The order is kept because the position in the array is the namespace index that clients use.
  for (std::size_t i = 0; i < ns.size(); ++i) ns[i].copyTo(&a[static_cast<OpcUa_UInt32>(i)]);
  return a;
}

// Both values change under one lock, so a read of the whole ServerStatus never mixes an old reason
// with a new time.
void ServerManager::setShutdownInfo(OpcUa_UInt32 secondsTillShutdown, const UaLocalizedText& reason) {
  std::lock_guard<std::mutex> g(m_lock);
  m_secondsTillShutdown = secondsTillShutdown;
  m_shutdownReason = reason;
}

std::size_t ServerManager::sessionCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sessions.size();
}

namespace {
// True for numeric addresses of this machine's loopback interface.
bool isLoopbackHost(const std::string& host) {
  if (host == "::1") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return false;
}
}  // namespace

// The port of the first listener opened, or 0 while there is none.
OpcUa_UInt16 ServerManager::endpointPort() const { return m_listeners.empty() ? 0 : m_listeners.front()->port(); }

// Prepares certificate, channel manager and endpoint security, then plans the ports, and opens
// sockets only once all URLs have been parsed. If a port cannot be opened, the listeners opened
// before it stay until closeEndpoints.
UaStatus ServerManager::openEndpoints() {
  // The subscription engine started before the configuration was loaded.
  if (m_io) m_io->engine.setLimits(UaServerIO::subscriptionLimitsOf(m_config->getLimits()));
  // User tokens with secrets need the server certificate, even on endpoints without security.
  UaStatus cs = loadServerCertificate();
  if (cs.isBad()) return cs;
  // Made once and kept when the endpoints are closed and opened again, so its channel limits are
  // those of the first opening.
  if (!m_channels) {
    UaSecureChannel::ChannelLimits cl;
    cl.maxTokenLifetimeMs = m_config->getLimits().maxSecureChannelLifetimeMs;
    // The total for partly received requests must hold at least one message of full size. With 1
    // MB in total and 4 MB per message it becomes 4 MB; otherwise such a message could never be
    // completed.
    cl.maxTotalPartialRequestBytes =
        std::max(m_config->getLimits().maxTotalPartialRequestSize, m_config->getLimits().maxMessageSize);
    m_channels = std::make_unique<UaSecureChannel::ChannelManager>(this, cl);
  }
  UaStatus es = prepareEndpointSecurity();
  if (es.isBad()) return es;
  // One listener per port. A port whose endpoints all name a loopback address
  // (127.x.x.x, ::1) listens on that address only; a host name (also
  // "localhost", which may resolve to either family) names the server for its
  // clients and the port listens on every interface.
  struct PortPlan {
    // host is the address to bind to when loopbackOnly is set. url is that of the first endpoint
    // on the port and is used for the error text.
    OpcUa_UInt16 port;
    bool loopbackOnly;
    std::string host;
    std::string url;
  };
  std::vector<PortPlan> plans;
  for (const UaEndpoint& e : m_config->endpoints()) {
    std::string host, path;
    OpcUa_UInt16 port = 0;
    std::string url = resolveHost(e.sEndpointUrl()).toStdString();
    // Port 0 in the configuration asks for any free port (tests).
    std::string probe = url;
    std::size_t zero = probe.rfind(":0");
    bool anyPort = zero != std::string::npos && (zero + 2 == probe.size() || probe[zero + 2] == '/');
    if (anyPort) probe.replace(zero, 2, ":1");
    if (!UaTransport::ParseEndpointUrl(probe, &host, &port, &path)) {
      SrvT::sError("Invalid endpoint URL %s", url.c_str());
      return OpcUa_BadConfigurationError;
    }
    if (anyPort) port = 0;
    const bool loopback = isLoopbackHost(host);
    // Endpoints on the same port share one plan. Those with port 0 are not merged, so each of them
    // gets a listener and a free port of its own.
    auto same = std::find_if(plans.begin(), plans.end(), [port](const PortPlan& p) { return p.port == port; });
    if (same != plans.end() && port != 0) {
      if (!loopback || same->host != host) same->loopbackOnly = same->loopbackOnly && loopback && same->host == host;
      continue;
    }
    plans.push_back({port, loopback, host, url});
  }
  for (const PortPlan& plan : plans) {
    const UaServerLimits configured = m_config->getLimits();
    // The running watchdog picks this up at its next round.
    m_activationTimeoutMs = configured.sessionActivationTimeoutMs;
    UaTransport::TcpLimits limits;
    limits.maxMessageSize = configured.maxMessageSize;
    limits.maxChunkCount = configured.maxChunkCount;
    limits.helloTimeoutMs = configured.helloTimeoutMs;
    limits.openTimeoutMs = configured.openSecureChannelTimeoutMs;
    limits.messageTimeoutMs = configured.messageTimeoutMs;
    limits.maxSendQueueBytes = configured.maxSendQueueSize;
    auto listener = std::make_unique<UaTransport::Listener>(m_channels.get(), limits);
    std::string bindHost = plan.loopbackOnly ? plan.host : "";
    OpcUa_StatusCode s = listener->open(bindHost, plan.port);
    if (OpcUa_IsBad(s)) {
      SrvT::sError("Cannot open endpoint %s: %s", plan.url.c_str(), listener->openError().c_str());
      // Kept for lastEndpointError, because the returned status names neither the endpoint nor the
      // cause.
      std::lock_guard<std::mutex> g(g_endpointErrorLock);
      g_endpointError = "the endpoint " + plan.url + " could not be opened: " + listener->openError();
      return s;
    }
    m_listeners.push_back(std::move(listener));
  }
  return OpcUa_Good;
}

std::string ServerManager::lastEndpointError() {
  std::lock_guard<std::mutex> g(g_endpointErrorLock);
  return g_endpointError;
}

// Can be called again, as the destructor does: without listeners and subscriptions the steps find
// nothing to do. The sessions stay in the map; only their subscriptions and items end here.
void ServerManager::closeEndpoints() {
  // All listeners are closed before the first one is destroyed.
  for (auto& l : m_listeners) l->close();
  m_listeners.clear();
  // Subscriptions end with the endpoints, while the IO managers that serve
  // their items are still there.
  std::vector<Session*> sessions;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [token, entry] : m_sessions) {
      // The reference keeps the session alive while its IO is closed without m_lock, even if the
      // watchdog ends the same session meanwhile.
      entry->session->addReference();
      sessions.push_back(entry->session);
    }
  }
  for (Session* s : sessions) {
    closeSessionIO(s, true);
    s->releaseReference();
  }
  if (m_io) {
    m_io->engine.deleteAll();  // also those kept for a transfer
    // Waits at most 5 s, so an IO manager that does not answer cannot hold up the shutdown for
    // good.
    m_io->drainStops(5000);
  }
}

// ---------------------------------------------------------------- sessions
void ServerManager::sessionWatchdog() {
  std::unique_lock<std::mutex> g(m_watchdogLock);
  while (!m_stopping) {
    const auto activationTimeout = std::chrono::milliseconds(m_activationTimeoutMs.load());
    // Often enough that a session that is not activated goes soon after its time.
    m_watchdogWake.wait_for(g, std::clamp<std::chrono::milliseconds>(
                                   activationTimeout / 4, std::chrono::milliseconds(50), std::chrono::seconds(1)));
    if (m_stopping) break;
    auto now = std::chrono::steady_clock::now();
    std::vector<SessionEntry*> expired, unactivated;
    {
      std::lock_guard<std::mutex> sl(m_lock);
      for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // Tested first, so a session that meets both conditions is handled once, as expired. erase
        // returns the next position, which is why only the last branch advances the iterator.
        if (it->second->session->hasTimedOut(now)) {
          expired.push_back(it->second);
          it = m_sessions.erase(it);
          m_sessionGeneration.fetch_add(1, std::memory_order_release);
        } else if (!it->second->session->isActivated() && now - it->second->created > activationTimeout) {
          unactivated.push_back(it->second);
          it = m_sessions.erase(it);
          m_sessionGeneration.fetch_add(1, std::memory_order_release);
        } else {
          ++it;
        }
      }
    }
    // Both kinds count as time-outs; the lists are kept apart only for the log text.
    m_diagnostics.sessionTimeouts += static_cast<OpcUa_UInt32>(expired.size() + unactivated.size());
    for (SessionEntry* e : expired) SrvT::sInfo("Session %d timed out", e->session->getSessionId());
    for (SessionEntry* e : unactivated) SrvT::sInfo("Session %d was not activated in time", e->session->getSessionId());
    expired.insert(expired.end(), unactivated.begin(), unactivated.end());
    // Ended after m_lock is released: the entries have left the map, so nobody else can find and
    // end them.
    for (SessionEntry* e : expired) endSession(e);
  }
}

// Frees at most one slot per call, that of the activated session whose channel has been gone
// longest, and returns false when none is beyond the grace time.
bool ServerManager::endAbandonedSession() {
  const auto grace = std::chrono::seconds(m_config->getLimits().abandonedSessionGraceTime);
  const auto now = std::chrono::steady_clock::now();
  SessionEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
      const SessionEntry& e = *it->second;
      // The default time point means that no loss was recorded. With a grace time of 30 s,
      // sessions whose channels went 45 s, 31 s and 20 s ago leave two candidates, and the one at
      // 45 s is taken.
      if (e.channelLost == std::chrono::steady_clock::time_point() || now - e.channelLost <= grace) continue;
      if (oldest == m_sessions.end() || e.channelLost < oldest->second->channelLost) oldest = it;
    }
    if (oldest == m_sessions.end()) return false;
    entry = oldest->second;
    // Chosen and erased under one hold of the lock, so the watchdog cannot end the same entry too.
    m_sessions.erase(oldest);
    m_sessionGeneration.fetch_add(1, std::memory_order_release);
  }
  ++m_diagnostics.sessionAborts;
  SrvT::sInfo("Session %d closed to make room: its channel is gone", entry->session->getSessionId());
  endSession(entry);
  return true;
}

// Gives the ids of all sessions from the same client address, including the given one. The address
// is only pointed at, which is sound because m_lock is held until the end.
std::vector<OpcUa_Int32> ServerManager::sessionIdsOfAddressOf(Session* session) {
  std::vector<OpcUa_Int32> ids;
  std::lock_guard<std::mutex> g(m_lock);
  const std::string* address = nullptr;
  for (auto& [token, e] : m_sessions)
    if (e->session == session) address = &e->clientAddress;
  // A session that is not in the map stands for itself alone. It is dereferenced here, so it must
  // not be null.
  if (!address) return {session->getSessionId()};
  for (auto& [token, e] : m_sessions)
    if (e->clientAddress == *address) ids.push_back(e->session->getSessionId());
  return ids;
}

// The entry must already be out of m_sessions, and m_lock should not be held, as closing runs IO
// and may wait for it. The entry is deleted here, but the session lives on until the last
// reference taken elsewhere is released.
void ServerManager::endSession(SessionEntry* entry) {
  closeSessionIO(entry->session, true);
  entry->session->close(true);
  entry->session->releaseReference();
  delete entry;
}

// Finds the session by its authentication token and checks that it is activated and belongs to the
// calling channel. On success the caller owns one reference and has to release it; on failure the
// result is null and status holds the reason.
Session* ServerManager::findSession(const OpcUa_RequestHeader& header, OpcUa_UInt32 channelId,
                                    OpcUa_StatusCode* status) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_sessions.find(UaNodeId(header.AuthenticationToken));
  if (it == m_sessions.end()) {
    *status = OpcUa_BadSessionIdInvalid;
    return nullptr;
  }
  Session* s = it->second->session;
  if (!s->isActivated()) {
    *status = OpcUa_BadSessionNotActivated;
    return nullptr;
  }
  // A valid token is not enough: the request must come over the channel the session is bound to.
  if (s->getSecureChannelId() != channelId) {
    *status = OpcUa_BadSecureChannelIdInvalid;
    return nullptr;
  }
  // Only after all checks, so a request that is refused does not extend the session's life.
  s->touch();
  // Taken while m_lock is held; after its release the watchdog could remove the session and free
  // it.
  s->addReference();
  *status = OpcUa_Good;
  return s;
}

// Sorts the closed channel's sessions into those that end now and those that merely note the time.
// The latter keep running towards their normal time-out in the watchdog.
void ServerManager::onChannelClosed(OpcUa_UInt32 channelId, OpcUa_StatusCode reason) {
  if (reason == OpcUa_BadResourceUnavailable)
    SrvT::sWarning("Secure channel %u closed: its client does not read the responses", channelId);
  // Activated sessions outlive their channel until they time out or are
  // activated on a new one; a session never activated can only be activated
  // on the channel that created it, so it ends with that channel.
  std::vector<SessionEntry*> orphans;
  {
    // One time for all sessions of the channel; endAbandonedSession measures the grace time from
    // it.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
      Session* s = it->second->session;
      if (s->getSecureChannelId() != channelId) {
        ++it;
      } else if (!s->isActivated()) {
        orphans.push_back(it->second);
        it = m_sessions.erase(it);
        m_sessionGeneration.fetch_add(1, std::memory_order_release);
      } else {
        // Beyond the grace time it gives way to new clients when the slots are full.
        it->second->channelLost = now;
        ++it;
      }
    }
  }
  // Sessions dropped with their channel count as aborts, not as time-outs. The activated ones are
  // not counted here, since they may still be taken up again.
  m_diagnostics.sessionAborts += static_cast<OpcUa_UInt32>(orphans.size());
  for (SessionEntry* e : orphans) endSession(e);
}
