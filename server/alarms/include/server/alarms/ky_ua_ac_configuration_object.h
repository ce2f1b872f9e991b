// The object "AlarmsConditions" of the configuration namespace: methods that
// create and delete condition controllers and their conditions while the
// server runs (the live objects and the configuration model together) and
// write the configuration back to its file.
#pragma once

#include "opcua/server/opcua_instancenodes.h"

class CKyUaAcConfigurationObject : public OpcUa::BaseObjectTypeGeneric {
 public:
  CKyUaAcConfigurationObject(const UaNodeId& nodeId, NodeManagerBase* nodeManager, UaMutexRefCounted* sharedMutex);

  MethodManager* getMethodManager(UaMethod*) override { return this; }
  UaStatus call(const ServiceContext& context, MethodHandle* methodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;

 protected:
  ~CKyUaAcConfigurationObject() override = default;

 private:
  NodeManagerBase* m_nodeManager;
};
