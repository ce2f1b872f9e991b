// The server's other modules as this build has them. Where a module is not
// part of the build its entries answer "not available" (or do nothing where
// nothing of it exists to clean up); the callers trace what is missing.
#include "neighbours_internal.h"

#include <mutex>

#include "server/plc/kpw_server_port.h"
#include "server/plc/plc_jobs.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/type_namespaces.h"

namespace KyUaNeighbours {

// ---- Administration and security --------------------------------------------------------

bool SecurityAvailable() { return false; }
bool SecuIsInTofuMode() { return false; }
bool SecuFindUser(const UaString&, int32_t&) { return false; }
bool SecuLogOnUser(const UaString&, const UaString&) { return false; }
SessionUserContextBase* SecuNewSessionUserContext(uint16_t) { return nullptr; }

namespace {
std::mutex g_internalSessionLock;
Session* g_internalSession = nullptr;
}  // namespace

void InternalSessionPrepare() {
  std::lock_guard<std::mutex> lock(g_internalSessionLock);
  g_internalSession = nullptr;
}

Session* InternalSessionGet(ServerManager* serverManager) {
  if (!serverManager) return nullptr;
  std::lock_guard<std::mutex> lock(g_internalSessionLock);
  if (!g_internalSession) {
    // A session of the server itself: no secure channel, no user context.
    auto* session = new UaSession(0, UaNodeId(UaString("_KyUaSessionInternal"), 0));
    session->setSecurityMode(OpcUa_MessageSecurityMode_SignAndEncrypt);
    if (session->open("_KyUaSessionInternal", UaByteString(), 3600000.0, 0).isBad() ||
        session->activate(0, nullptr, {UaString("en")}).isBad()) {
      session->releaseReference();
      return nullptr;
    }
    g_internalSession = session;
  }
  g_internalSession->addReference();
  return g_internalSession;
}

void InternalSessionClose() {
  std::lock_guard<std::mutex> lock(g_internalSessionLock);
  if (!g_internalSession) return;
  g_internalSession->close(true);
  g_internalSession->releaseReference();
  g_internalSession = nullptr;
}

// ---- Alarms, conditions and events ------------------------------------------------------

bool AlarmsAvailable() { return false; }
void EventDataInit() {}
void EventDataShutdown() {}
void ClearMessageResources() {}
void ClearRuntimeAlarmMaps() {}

// ---- Historical access ------------------------------------------------------------------

bool HistoryAvailable() { return false; }

// ---- PLC address space ------------------------------------------------------------------

bool NodesetImportAvailable() { return false; }

// ---- PLC data model and PLC communication -----------------------------------------------

NodeManagerUaNode* GlobalTypesNamespace(ServerManager* serverManager) {
  if (!serverManager) return nullptr;
  return TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), serverManager);
}

void ClearTypeNamespaces() { TypeNamespaceList::Clear(); }
void ClearStructuredTypes() { CKyUaStructuredTypeManager::ClearTypeDictionary(); }
void SetPlcJobsShutdownFlag() { CKyUaPlcJob::m_bGlobalShutdownFlag = true; }
void KpwLogMessage(const char* text, int level) { CKpwServerImp::KpwLogMessage(text, level); }

}  // namespace KyUaNeighbours
