#include "opcua/server/methodcalljob.h"

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace OpcUa {

// ---------------------------------------------------------------- PooledMethodManager
UaStatus PooledMethodManager::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                        OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                        const UaVariantArray& inputArguments) {
  UaThreadPool* pool = MethodCallJob::runningServerThreadPool();
  if (!pool) return OpcUa_BadInvalidState;
  auto* job = new MethodCallJob;
  job->initialize(this, pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
  UaStatus s = pool->addJob(job, OpcUa_True, OpcUa_False);
  if (s.isBad()) delete job;
  return s;
}

UaStatus PooledMethodManager::call(const ServiceContext&, MethodHandle*, const UaVariantArray&, UaVariantArray&,
                                   UaStatusCodeArray&, UaDiagnosticInfos&) {
  return OpcUa_BadMethodInvalid;
}

// ---------------------------------------------------------------- MethodCallJob
MethodCallJob::~MethodCallJob() {
  if (m_pMethodHandle) m_pMethodHandle->releaseReference();
}

void MethodCallJob::initialize(PooledMethodManager* pMethodManager, MethodManagerCallback* pCallback,
                               const ServiceContext& serviceContext, OpcUa_UInt32 callbackHandle,
                               MethodHandle* pMethodHandle, const UaVariantArray& inputArguments) {
  if (pMethodHandle) pMethodHandle->addReference();
  if (m_pMethodHandle) m_pMethodHandle->releaseReference();
  m_pMethodManager = pMethodManager;
  m_pCallback = pCallback;
  m_serviceContext = serviceContext;
  m_callbackHandle = callbackHandle;
  m_pMethodHandle = pMethodHandle;
  m_inputArguments = inputArguments;
}

void MethodCallJob::execute() {
  if (!m_pMethodManager || !m_pCallback) {
    SrvT::sError("MethodCallJob: not initialized, the call %u gets no answer", m_callbackHandle);
    return;
  }
  UaVariantArray outputs;
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaStatus status =
      m_pMethodManager->call(m_serviceContext, m_pMethodHandle, m_inputArguments, outputs, results, diagnostics);
  UaStatus answer = m_pCallback->finishCall(m_callbackHandle, results, diagnostics, outputs, status);
  if (answer.isBad())
    SrvT::sInfo("MethodCallJob: the answer of call %u was not taken (0x%08X)", m_callbackHandle, answer.statusCode());
}

UaThreadPool* MethodCallJob::runningServerThreadPool() {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ServerManager* server = root ? root->getServerManager() : nullptr;
  return server ? server->getThreadPool() : nullptr;
}

}  // namespace OpcUa
