// The object "DeviceState" of a device namespace: the state of the device's
// KPW connection (enumeration "KpwDeviceState"), the last error code and
// text, and the number of sampling frames that did not finish in time. The
// object type "KyUaDeviceStateObjectType" and the enumeration live once per
// process in the shared type namespace "GlobalTypes".
#pragma once

#include "opcua/server/opcua_instancenodes.h"

class CKyUaPlcNm_Base;

class CKyUaDeviceStateObject : public OpcUa::BaseObjectType {
 public:
  // Builds the object with its four properties (not yet in the address
  // space); takes one reference on the mutex.
  CKyUaDeviceStateObject(const UaNodeId& nodeId, const UaString& browseName, OpcUa_UInt16 browseNameNsIndex,
                         CKyUaPlcNm_Base* nodeManager, ServerManager* serverManager, unsigned int deviceState,
                         unsigned int errorCode, const UaLocalizedText& errorMessage, UaMutexRefCounted* mutex);

  // The object type once the type nodes exist, else the null node id.
  UaNodeId typeDefinitionId() const override;
  // Creates the type nodes once per process.
  void createTypes();
  static void clearStaticMembers();

  OpcUa::PropertyType* DeviceState() const { return m_pDeviceState; }
  OpcUa::PropertyType* ErrorCode() const { return m_pErrorCode; }
  OpcUa::PropertyType* ErrorMessage() const { return m_pErrorMessage; }
  OpcUa::PropertyType* FramesExceeded() const { return m_pFramesExceeded; }

  // Numeric ids of the type nodes in "GlobalTypes" and of the properties.
  enum : OpcUa_UInt32 {
    kTypeId = 1300,
    kDeviceStateId = 1301,
    kErrorCodeId = 1302,
    kErrorMessageId = 1303,
    kFramesExceededId = 1304,
    kEnumId = 1350
  };

 protected:
  ~CKyUaDeviceStateObject() override;

 private:
  OpcUa::PropertyType* m_pDeviceState = nullptr;
  OpcUa::PropertyType* m_pErrorCode = nullptr;
  OpcUa::PropertyType* m_pErrorMessage = nullptr;
  OpcUa::PropertyType* m_pFramesExceeded = nullptr;
  CKyUaPlcNm_Base* m_pNodeManager;
  UaMutexRefCounted* m_pMutex;
  ServerManager* m_pServerManager = nullptr;

  static bool s_typeNodesCreated;
  static OpcUa_UInt16 s_nsTypeIdx;
  static UaNodeId s_TypeId;
  static OpcUa::PropertyType* s_pPropDeviceStatus;
  static OpcUa::PropertyType* s_pPropErrorcode;
  static OpcUa::PropertyType* s_pPropErrorMessage;
  static OpcUa::PropertyType* s_pPropFrameExceed;
};
