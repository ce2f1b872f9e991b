// The server's process-wide lifetime object: the platform server application
// of the current pass and its server manager, reachable by every part of the
// server through `CKyUaServer::s_pInstance`.
#pragma once

#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "server/platform/os_sync.h"
#include "server/platform/ref_counter.h"

class CKyUaServer : public _tagTRefCounter {
 public:
  // The one server object; set by the constructor, cleared by the destructor.
  static CKyUaServer* s_pInstance;

  CKyUaServer();
  ~CKyUaServer() override;

  // The application of the current pass (owned; a previous one is deleted)
  // and its server manager, set by the pass that builds the server and
  // cleared when the pass ends.
  void SetApplication(OpcServer* application);
  OpcServer* GetApplication();
  void SetServerManager(ServerManager* serverManager);
  // The server manager field, or the application's while the field is still
  // empty; null without either.
  ServerManager* GetServerManager();

  OS_USER_CRITICAL_SECTION* Lock() { return &m_lock; }

 private:
  OS_USER_CRITICAL_SECTION m_lock;
  ServerManager* m_pServerManager = nullptr;
  OpcServer* m_pApplication = nullptr;
};
