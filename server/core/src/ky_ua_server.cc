#include "server/core/ky_ua_server.h"

#include "server/platform/thread_pool.h"

CKyUaServer* CKyUaServer::s_pInstance = nullptr;

CKyUaServer::CKyUaServer() {
  OsUserInitializeCriticalSection(&m_lock);
  s_pInstance = this;
}

CKyUaServer::~CKyUaServer() {
  if (s_pInstance == this) s_pInstance = nullptr;
  delete m_pApplication;
  m_pApplication = nullptr;
  OsUserDeleteCriticalSection(&m_lock);
}

void CKyUaServer::SetApplication(OpcServer* application) {
  CSafeLock lock(&m_lock);
  lock.Lock();
  if (m_pApplication != application) delete m_pApplication;
  m_pApplication = application;
}

OpcServer* CKyUaServer::GetApplication() {
  CSafeLock lock(&m_lock);
  lock.Lock();
  return m_pApplication;
}

void CKyUaServer::SetServerManager(ServerManager* serverManager) {
  CSafeLock lock(&m_lock);
  lock.Lock();
  m_pServerManager = serverManager;
}

ServerManager* CKyUaServer::GetServerManager() {
  CSafeLock lock(&m_lock);
  lock.Lock();
  if (m_pServerManager) return m_pServerManager;
  return m_pApplication ? m_pApplication->getServerManager() : nullptr;
}
