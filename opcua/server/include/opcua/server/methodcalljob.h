// Method calls run on the running server's thread pool: objects that run
// their methods synchronously queue each call as a MethodCallJob.
#pragma once

#include "opcua/server/methodmanager.h"

namespace OpcUa {

// A method manager whose calls run synchronously in call(). beginCall queues
// the call as a MethodCallJob on the running server's thread pool
// (ServerManager::getThreadPool); the job runs call() on a pool thread and
// reports its result through the callback. The standard object classes are
// built on it, so an object is the method manager of its own methods.
class PooledMethodManager : public MethodManager {
 public:
  // Good when the job was queued; otherwise the pool's refusal (BadShutdown,
  // BadResourceUnavailable) or BadInvalidState when no server runs.
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  // Runs one call on the calling thread. The default knows no method:
  // BadMethodInvalid.
  virtual UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                        const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                        UaStatusCodeArray& inputArgumentResults, UaDiagnosticInfos& inputArgumentDiagnosticInfos);
};

// One call waiting for a pool thread: runs the method manager's call() and
// hands the result to the callback. Holds a reference on the method handle
// (and through a MethodHandleUaNode on the object and the method) until it is
// deleted. A job deleted without having run answers nothing: whoever failed
// to queue it reports the failure.
class MethodCallJob : public UaThreadPoolJob {
 public:
  MethodCallJob() = default;
  ~MethodCallJob() override;
  MethodCallJob(const MethodCallJob&) = delete;
  MethodCallJob& operator=(const MethodCallJob&) = delete;

  void initialize(PooledMethodManager* pMethodManager, MethodManagerCallback* pCallback,
                  const ServiceContext& serviceContext, OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                  const UaVariantArray& inputArguments);
  void execute() override;

  // The running server's pool (null when no server runs).
  static UaThreadPool* runningServerThreadPool();

 private:
  PooledMethodManager* m_pMethodManager = nullptr;
  MethodManagerCallback* m_pCallback = nullptr;
  ServiceContext m_serviceContext;
  OpcUa_UInt32 m_callbackHandle = 0;
  MethodHandle* m_pMethodHandle = nullptr;
  UaVariantArray m_inputArguments;
};

}  // namespace OpcUa
