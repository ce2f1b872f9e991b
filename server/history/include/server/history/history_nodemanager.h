// The node manager of the historical-access namespace: the folder
// "HistoricalAccess" under Objects that organizes every historized variable,
// the namespace's metadata object, and the history manager's run through
// the server's life (variables bound and sampled at start-up completion,
// sampling stopped before the server stops).
#pragma once

#include "opcua/server/nodemanagerbase.h"
#include "server/base/ky_ua_server_notify.h"

class CKyUaHistoryManager;
class CKyUaServerconfigBase;
class Session;

class CKyUaHistoryNodeManager : public NodeManagerBase, public IKyUaServerNotify {
 public:
  explicit CKyUaHistoryNodeManager(CKyUaServerconfigBase* serverConfig);
  ~CKyUaHistoryNodeManager() override;

  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  void OnStartupComplete() override;
  void OnBeforeServerStop() override;

  UaFolder* HistoryFolder() const { return m_pHistoryFolder; }
  UaMutexRefCounted* SharedMutex() const { return m_pSharedMutex; }

  static CKyUaHistoryNodeManager* s_pInstance;
  // The namespace URI: "urn:KyrmontAutomation:Ua:HA".
  static UaString NamespaceUri();

 private:
  void releaseHistoryManager();

  UaFolder* m_pHistoryFolder = nullptr;
  UaMutexRefCounted* m_pSharedMutex = nullptr;
  NodeManagerConfig* m_pNs1Config = nullptr;
  CKyUaHistoryManager* m_pHistoryManager = nullptr;
  Session* m_pSession = nullptr;
};
