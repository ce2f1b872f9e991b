// The object "Methods" below a PLC function-block instance of the symbol
// upload: it keeps the call context of each of its method nodes and runs
// each Call as a command on the process-wide thread pool, which calls the
// PLC method over the device's KPW connection.
#pragma once

#include <map>

#include "opcua/server/opcua_instancenodes.h"
#include "server/platform/thread_pool.h"

class CKpwDeviceWrapper;
class CKyUaPlcNm_Base;
class MethContext;

class CKyUaSymUploadMethodHolderObjectType : public OpcUa::BaseObjectTypeGeneric {
 public:
  // Takes a reference on the device; type definition BaseObjectType.
  CKyUaSymUploadMethodHolderObjectType(const UaString& browseName, const UaNodeId& nodeId, CKyUaPlcNm_Base* nodeManager,
                                       CKpwDeviceWrapper* device, NodeManagerConfig* config);

  // Keeps the context (the holder takes over the caller's reference) and
  // stores the method node below the holder with HasComponent (the node
  // takes over the caller's reference on the node).
  void AddMethod(UaMethod* method, MethContext* context);
  void Init(UaNodeId&) {}

  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext& serviceContext, OpcUa_UInt32 callbackHandle,
                     MethodHandle* methodHandle, const UaVariantArray& inputArguments) override;

  // One call on a pool thread. Holds a reference on the holder, the method
  // and the device.
  class CPooledMethCall : public CThreadPoolCommand {
   public:
    ~CPooledMethCall() override;
    void Execute() override;

    CKyUaSymUploadMethodHolderObjectType* holder = nullptr;
    UaMethod* method = nullptr;
    UaVariantArray inputArguments;
    MethodManagerCallback* callback = nullptr;
    OpcUa_UInt32 callbackHandle = 0;
    CKpwDeviceWrapper* device = nullptr;
  };

 protected:
  ~CKyUaSymUploadMethodHolderObjectType() override;

 private:
  CKyUaPlcNm_Base* m_pNodeManager;
  CKpwDeviceWrapper* m_pKpwDevice;
  std::map<UaMethod*, MethContext*> m_methods;
};
