#include "opcua/server/uaserverapplication.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "opcua/server/servermanager.h"

Session* UaServerApplicationCallback::createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken) {
  return new UaSession(sessionId, authenticationToken);
}

UaStatus UaServerApplicationCallback::logonSessionUser(Session*, UaUserIdentityToken* token, ServerConfig*) {
  return token && token->getTokenType() == OpcUa_UserTokenType_Anonymous ? OpcUa_Good : OpcUa_BadIdentityTokenRejected;
}

void UaServerApplicationCallback::afterLoadConfiguration(ServerConfig*) {}

namespace {
// The C library gives each thread that allocates its own heap (arena), up to
// eight per core; each keeps the free space at its end, which is not given
// back to the system (malloc_trim releases it for the main heap only). The
// server's threads (connection workers, sampler, subscription driver) share
// a few: values queued by one thread and freed by another reuse the same
// space, and what subscriptions held goes back when they end. Blocks of
// 256 KiB or more are mapped for themselves and go back to the system when
// freed (the C library would otherwise raise that bound to the largest block
// freed so far, and keep large answers' blocks in its heaps).
void limitHeapArenas() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(cores / 2, 2u, 4u)));
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  });
#endif
}
}  // namespace

UaCoreServerApplication::UaCoreServerApplication() = default;

UaCoreServerApplication::~UaCoreServerApplication() {
  if (isStarted()) stop(0, UaLocalizedText(UaString(""), UaString("")));
  for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) delete *it;
  m_modules.clear();
  m_serverManager.reset();
  delete m_config;
}

UaStatus UaCoreServerApplication::setServerConfig(ServerConfig* config) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_started) return OpcUa_BadInvalidState;
  if (!config) return OpcUa_BadInvalidArgument;
  if (config != m_config) delete m_config;
  m_config = config;
  return OpcUa_Good;
}

bool UaCoreServerApplication::isStarted() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_started;
}

UaStatus UaCoreServerApplication::start() {
  std::unique_lock<std::recursive_mutex> g(m_lock);
  if (m_started) return OpcUa_BadInvalidState;
  limitHeapArenas();
  auto* xml = dynamic_cast<ServerConfigXml*>(m_config);
  if (!xml) return OpcUa_BadConfigurationError;
  m_serverManager = std::make_unique<ServerManager>(xml, m_config);
  // Namespace 0 first, so loading the configuration finds a running server manager.
  UaStatus s = m_serverManager->initialize();
  if (s.isBad()) return s;
  s = m_config->loadConfiguration();
  if (s.isBad()) {
    SrvT::sError("Loading the server configuration failed with 0x%08x", s.statusCode());
    return s;
  }
  // The trace follows the configuration (entries written before it opened are kept).
  UaTraceSettings trace = xml->getTraceSettings();
  if (trace.traceEnabled && !trace.traceFile.isEmpty()) {
    UaString traceUri;
    UaLocalizedText traceName;
    xml->getServerInstanceInfo(traceUri, traceName);
    if (OpcUa_IsBad(UaTrace::initTrace(trace.traceLevel, trace.maxTraceEntries, trace.maxBackupFiles, trace.traceFile,
                                       traceUri)))
      SrvT::sError("Cannot open the trace file %s", trace.traceFile.toUtf8());
    SrvT::setTraceActive(true);
  }
  if (m_callback) m_callback->afterLoadConfiguration(m_config);
  s = m_config->afterLoadConfiguration();
  if (s.isBad()) return s;
  // Namespace 1 is the server's own, named by the configured server URI.
  UaString uri;
  UaLocalizedText name;
  xml->getServerInstanceInfo(uri, name);
  m_serverManager->registerServerNamespace(uri);
  m_started = true;
  s = m_config->startUp(m_serverManager.get());
  if (s.isBad()) SrvT::sError("Configuration start-up failed with 0x%08x", s.statusCode());
  // By index: a module may add further modules from its start-up. Modules
  // added while the server runs were started when they were added.
  for (std::size_t i = 0; i < m_modules.size(); ++i) {
    UaServerApplicationModule* m = m_modules[i];
    if (!m_startedModules.insert(m).second) continue;
    UaStatus ms = m->startUp(m_serverManager.get());
    if (ms.isBad()) SrvT::sError("Module start-up failed with 0x%08x", ms.statusCode());
  }
  afterModulesStartedInternal();
  s = m_serverManager->openEndpoints();
  if (s.isBad()) {
    // What was started is shut down again: endpoints already open close, and
    // modules and configuration shut down as at a stop.
    g.unlock();
    stop(0, UaLocalizedText(UaString(""), UaString("")));
    return s;
  }
  return OpcUa_Good;
}

UaStatus UaCoreServerApplication::stop(OpcUa_Int32 secondsTillShutdown, const UaLocalizedText& shutdownReason) {
  std::unique_lock<std::recursive_mutex> g(m_lock);
  if (!m_started) return OpcUa_BadInvalidState;
  ServerManager* sm = m_serverManager.get();
  sm->getServerObject()->changeServerState(OpcUa_ServerState_Shutdown);
  // Clients see the shutdown coming: SecondsTillShutdown counts down.
  for (OpcUa_Int32 left = secondsTillShutdown; left > 0; --left) {
    sm->setShutdownInfo(static_cast<OpcUa_UInt32>(left), shutdownReason);
    g.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    g.lock();
  }
  sm->setShutdownInfo(0, shutdownReason);
  sm->closeEndpoints();
  // Work queued by method calls and node managers finishes before the modules
  // it may touch shut down. Jobs may call back into the application.
  if (UaThreadPool* pool = sm->getThreadPool()) {
    g.unlock();
    pool->waitIdle();
    g.lock();
  }
  beforeShutdownInternal();
  for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
    if (m_startedModules.erase(*it)) (*it)->shutDown();
  m_config->shutDown();
  m_started = false;
  return OpcUa_Good;
}

UaStatus UaCoreServerApplication::addNodeManager(NodeManager* nodeManager) { return addModule(nodeManager); }

UaStatus UaCoreServerApplication::addModule(UaServerApplicationModule* module) {
  if (!module) return OpcUa_BadInvalidArgument;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_modules.push_back(module);
  if (m_started) {
    m_startedModules.insert(module);
    return module->startUp(m_serverManager.get());
  }
  return OpcUa_Good;
}

OpcUa_UInt32 UaCoreServerApplication::getEndpointCount() const {
  auto* xml = dynamic_cast<ServerConfigXml*>(m_config);
  return xml ? xml->getEndpointCount() : 0;
}

UaEndpoint* UaCoreServerApplication::getEndpoint(OpcUa_UInt32 index) const {
  auto* xml = dynamic_cast<ServerConfigXml*>(m_config);
  return xml ? xml->getEndpoint(index) : nullptr;
}
