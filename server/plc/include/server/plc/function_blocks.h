// A PLC function block instance whose description declares methods for
// remote calls, shown as a PLCopen function-block object. The object carries
// the instance's PLC methods as method nodes and is their method manager:
// each Call is queued on the process-wide thread pool, which runs the PLC
// method over KPW and answers the platform.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>

#include "opcua/companion/opcuaplc.h"
#include "server/platform/thread_pool.h"

class CKpwDeviceWrapper;
class CKyUaPlcTypeManager;
class IJqmMethod;
class MethContext;

class CKyUaPlcFunctionBlock : public OpcUaPlc::CtrlFunctionBlockType {
 public:
  // Takes a reference on the device and on the shared mutex (a new one is
  // made when none is given). The type definition is the PLCopen
  // CtrlFunctionBlockType until the creator sets the block's own type.
  CKyUaPlcFunctionBlock(const UaString& name, const UaNodeId& nodeId, const char* instancePath,
                        const UaString& creatorText, CKyUaPlcTypeManager* typeManager, NodeManagerBase* nodeManager,
                        ServerManager* serverManager, CKpwDeviceWrapper* device, NodeManagerConfig* config,
                        UaMutexRefCounted* sharedMutex);

  // Adds one PLC method as a HasComponent method node; a method that cannot
  // be described (a VAR_IN_OUT pointer) is left out.
  void AddMethod(IJqmMethod* method, unsigned int caseMode);

  // Queues the call; a call that cannot be queued is answered at once.
  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext& serviceContext, OpcUa_UInt32 callbackHandle,
                     MethodHandle* methodHandle, const UaVariantArray& inputArguments) override;
  OpcUa_Byte eventNotifier() const override { return 0; }
  MethodManager* getMethodManager(UaMethod*) override { return this; }

  UaString getInstancePath() const { return m_instancePath; }
  UaString getCreatorText() const { return m_creatorText; }
  std::size_t MethodCount() const { return m_methods.size(); }

  // The object's queued calls pass through this gate: once the object is
  // gone they are dropped without an answer; a running call holds it open.
  struct CallGate {
    std::shared_mutex lock;
    CKyUaPlcFunctionBlock* functionBlock = nullptr;
  };

  // One queued call.
  class CPooledMethCall : public CThreadPoolCommand {
   public:
    CPooledMethCall() = default;
    ~CPooledMethCall() override;
    void Execute() override;

    std::shared_ptr<CallGate> gate;
    UaMethod* method = nullptr;  // one reference held
    UaVariantArray inputArguments;
    MethodManagerCallback* callback = nullptr;
    OpcUa_UInt32 callbackHandle = 0;
    CKpwDeviceWrapper* device = nullptr;  // one reference held
  };

 protected:
  // Drops the object's queued calls (waiting for running ones) and releases
  // the device, the contexts and the mutex.
  ~CKyUaPlcFunctionBlock() override;

 private:
  UaString m_instancePath;
  std::map<UaMethod*, MethContext*> m_methods;  // one reference on each node and context
  CKpwDeviceWrapper* m_pKpwDevice;
  CKyUaPlcTypeManager* m_pTypeManager;
  NodeManagerBase* m_pNodeManager;
  ServerManager* m_pServerManager;
  UaMutexRefCounted* m_pSharedMutex;
  UaString m_creatorText;
  std::shared_ptr<CallGate> m_gate;
};
