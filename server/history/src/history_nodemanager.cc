/*
 * Puts the history folder and the namespace description into the address space and connects the
 * configured nodes with the history manager. The constructor takes one count on that manager,
 * afterStartUp builds the nodes, and OnStartupComplete, which needs the folder, registers the
 * configured variables before it calls startUp on the manager. The way down can pass through
 * OnBeforeServerStop, beforeShutDown and the destructor, so each clears the pointers it releases
 * and can follow the others.
 */
#include "server/history/history_nodemanager.h"

#include "history_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/opcua_instancenodes.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uasession.h"
#include "server/base/ky_ua_session_internal.h"
#include "server/base/namespace_lookup.h"
#include "server/history/ha_configuration.h"
#include "server/history/history_manager.h"
#include "server/platform/ua_helpers.h"

CKyUaHistoryNodeManager* CKyUaHistoryNodeManager::s_pInstance = nullptr;

UaString CKyUaHistoryNodeManager::NamespaceUri() { return BuildNamespaceName(UaString("HA"), 2); }

CKyUaHistoryNodeManager::CKyUaHistoryNodeManager(CKyUaServerconfigBase*)
    : NodeManagerBase(NamespaceUri(), OpcUa_True, 10007) {
  s_pInstance = this;
  m_pSharedMutex = new UaMutexRefCounted;
  // Null when no history manager exists at this time; the folder is still built, and later uses
  // check the pointer.
  m_pHistoryManager = CKyUaHistoryManager::GetInstance();
  CKyUaServerNotify::AddServerNotificationsReceiver(this);
}

CKyUaHistoryNodeManager::~CKyUaHistoryNodeManager() {
  if (m_pSharedMutex) m_pSharedMutex->releaseReference();
  m_pSharedMutex = nullptr;
  CKyUaServerNotify::DelServerNotificationsReceiver(this);
  releaseHistoryManager();
  if (m_pSession) m_pSession->releaseReference();
  m_pSession = nullptr;
  if (m_pHistoryFolder) m_pHistoryFolder->releaseReference();
  m_pHistoryFolder = nullptr;
  // A newer node manager may have taken the slot, which is then left alone.
  if (s_pInstance == this) s_pInstance = nullptr;
}

void CKyUaHistoryNodeManager::releaseHistoryManager() {
  // The first call clears the pointer, so later ones from the other shutdown steps do nothing and
  // the count is given back once. shutDown must come before ReleaseInstance, which may delete the
  // manager.
  if (!m_pHistoryManager) return;
  m_pHistoryManager->shutDown();
  m_pHistoryManager = nullptr;
  CKyUaHistoryManager::ReleaseInstance();
}

UaStatus CKyUaHistoryNodeManager::afterStartUp() {
  ServerManager* sm = getServerManager();
  NodeManagerBase* ns1 = sm ? sm->getNodeManagerNS1() : nullptr;
  m_pNs1Config = ns1 ? ns1->getNodeManagerConfig() : nullptr;
  if (!m_pSession && sm) m_pSession = CKyUaSessionInternal::GetInternalSession(sm);
  if (!m_pNs1Config) return OpcUa_BadInternalError;

  auto* folder =
      new UaFolder("HistoricalAccess", UaNodeId(UaString("HistoricalAccess"), getNameSpaceIndex()), getDefaultLocale());
  if (addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0)).isGood()) {
    // A reference of its own for m_pHistoryFolder, given back in beforeShutDown or the destructor.
    folder->addReference();
    m_pHistoryFolder = folder;
  } else {
    folder->releaseReference();
  }
  auto* metadata = new OpcUa::NamespaceMetadataType(UaNodeId(10000, getNameSpaceIndex()), NamespaceUri(),
                                                    getNameSpaceIndex(), this, m_pSharedMutex);
  if (addNodeAndReference(UaNodeId(OpcUaId_Server_Namespaces, 0), metadata, UaNodeId(OpcUaId_HasComponent, 0))
          .isGood()) {
    metadata->setNamespaceUri(NamespaceUri());
    metadata->setNamespaceVersion(UaString("1.0"));
  } else {
    metadata->releaseReference();
  }
  return OpcUa_Good;
}

void CKyUaHistoryNodeManager::OnStartupComplete() {
  ServerManager* sm = getServerManager();
  NodeManagerRoot* root = sm ? sm->getNodeManagerRoot() : nullptr;
  CKyUaHaConfiguration& config = CKyUaHaConfiguration::GetInstance();
  if (m_pHistoryFolder && root) {
    for (uint32_t i = 0; ST_HistorizedNode* entry = config.GetNodeConfig(i); ++i) {
      // The configuration gives the namespace by name, while its index is known only in the
      // running server, so it is looked up here and written into the entry's node id.
      int32_t ns = FindNamspaceIndexByName(sm, UaString(entry->NS.c_str()));
      if (ns < 0) {
        HaTraceWarning("CKyUaHistoryNodeManager didnt find namespace name %s on node %s", entry->NS.c_str(),
                       entry->NodeId.toXmlString().toUtf8());
        continue;
      }
      entry->NodeId.setNamespaceIndex(static_cast<OpcUa_UInt16>(ns));
      UaNode* node = root->getNode(entry->NodeId);
      if (!node) continue;
      auto* variable = dynamic_cast<OpcUa::BaseVariableType*>(node);
      if (node->nodeClass() != OpcUa_NodeClass_Variable || !variable) {
        // getNode returned the node with a reference, so each way out of the loop body from here
        // on has to release it.
        node->releaseReference();
        continue;
      }
      m_pSharedMutex->lock();
      NodeManager* owner = root->getNodeManagerByNamespace(static_cast<OpcUa_UInt16>(ns));
      NodeManagerUaNode* ua = owner ? owner->getNodeManagerUaNode() : nullptr;
      if (ua && m_pHistoryManager) ua->setHistoryManagerForUaNode(node, m_pHistoryManager);
      getNodeManagerCrossReferences()->addCrossReference(m_pHistoryFolder->nodeId(), node->nodeId(),
                                                         UaNodeId(OpcUaId_Organizes, 0), OpcUa_True, owner);
      if (m_pHistoryManager)
        m_pHistoryManager->addVariableToHistorize(variable, entry->AdapterId, entry->MaxSamples, entry->SamplingRate);
      // The bits are added to those already set: 0x03 for current read and write becomes 0x07, and
      // 0x0F if the entry allows history writing, which updateData checks.
      OpcUa_Byte level = variable->accessLevel() | OpcUa_AccessLevels_HistoryRead;
      if (entry->HistoryWriteable) level |= OpcUa_AccessLevels_HistoryWrite;
      variable->setAccessLevel(level);
      variable->setHistorizing(OpcUa_True);
      m_pSharedMutex->unlock();
      node->releaseReference();
    }
  }
  // Has to follow the loop, because startUp creates monitored items only for variables registered
  // by then. It runs even without a folder.
  if (m_pHistoryManager) m_pHistoryManager->startUp(sm);
}

void CKyUaHistoryNodeManager::OnBeforeServerStop() {
  releaseHistoryManager();
  if (m_pSession) m_pSession->releaseReference();
  m_pSession = nullptr;
}

UaStatus CKyUaHistoryNodeManager::beforeShutDown() {
  if (m_pSession) m_pSession->releaseReference();
  m_pSession = nullptr;
  releaseHistoryManager();
  if (m_pHistoryFolder) m_pHistoryFolder->releaseReference();
  m_pHistoryFolder = nullptr;
  return OpcUa_Good;
}
