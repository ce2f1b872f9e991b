// The device-state object of a device namespace and its shared type nodes.
#include "server/nodemanagers/device_state_object.h"

#include "nm_internal.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/plc/type_namespaces.h"

bool CKyUaDeviceStateObject::s_typeNodesCreated = false;
OpcUa_UInt16 CKyUaDeviceStateObject::s_nsTypeIdx = 0;
UaNodeId CKyUaDeviceStateObject::s_TypeId;
OpcUa::PropertyType* CKyUaDeviceStateObject::s_pPropDeviceStatus = nullptr;
OpcUa::PropertyType* CKyUaDeviceStateObject::s_pPropErrorcode = nullptr;
OpcUa::PropertyType* CKyUaDeviceStateObject::s_pPropErrorMessage = nullptr;
OpcUa::PropertyType* CKyUaDeviceStateObject::s_pPropFrameExceed = nullptr;

namespace {

struct PropertyRow {
  OpcUa_UInt32 id;
  const char* name;
  const char* description;
};

// In the order of creation (ORDER DEVICE STATE PROPERTIES).
const PropertyRow kProperties[4] = {
    {CKyUaDeviceStateObject::kDeviceStateId, "DeviceState", "Device Status."},
    {CKyUaDeviceStateObject::kErrorCodeId, "ErrorCode", "Error code. Only valid if defice is in error state."},
    {CKyUaDeviceStateObject::kErrorMessageId, "ErrorMessage", "Error message. Only valid if device is in error state."},
    {CKyUaDeviceStateObject::kFramesExceededId, "FramesExceeded",
     "Count of sampling frames that could not be finished in time."},
};

}  // namespace

CKyUaDeviceStateObject::CKyUaDeviceStateObject(const UaNodeId& nodeId, const UaString& browseName,
                                               OpcUa_UInt16 browseNameNsIndex, CKyUaPlcNm_Base* nodeManager,
                                               ServerManager* serverManager, unsigned int deviceState,
                                               unsigned int errorCode, const UaLocalizedText& errorMessage,
                                               UaMutexRefCounted* mutex)
    : OpcUa::BaseObjectType(nodeId, browseName, browseNameNsIndex, nodeManager, mutex),
      m_pNodeManager(nodeManager),
      m_pMutex(mutex) {
  if (m_pMutex) m_pMutex->addReference();
  UaMutexLocker lock(m_pMutex);
  m_pServerManager = serverManager;
  createTypes();

  const OpcUa_UInt16 ns = nodeManager->getNameSpaceIndex();
  UaVariant values[4];
  values[0].setUInt32(deviceState);
  values[1].setUInt32(errorCode);
  values[2].setLocalizedText(errorMessage);
  values[3].setUInt32(0);
  OpcUa::PropertyType** slots[4] = {&m_pDeviceState, &m_pErrorCode, &m_pErrorMessage, &m_pFramesExceeded};
  for (int i = 0; i < 4; ++i) {
    auto* property = new OpcUa::PropertyType(UaNodeId(kProperties[i].id, ns), UaString(kProperties[i].name), ns,
                                             values[i], OpcUa_AccessLevels_CurrentRead, nodeManager, m_pMutex);
    property->setDescription(UaLocalizedText(UaString("En"), UaString(kProperties[i].description)));
    if (i == 0) property->setDataType(UaNodeId(kEnumId, s_nsTypeIdx));
    *slots[i] = property;
    OpcUa::addChildNode(nodeManager, this, property, UaNodeId(OpcUaId_HasProperty, 0));
  }
}

CKyUaDeviceStateObject::~CKyUaDeviceStateObject() {
  if (m_pMutex) m_pMutex->releaseReference();
}

UaNodeId CKyUaDeviceStateObject::typeDefinitionId() const { return s_typeNodesCreated ? s_TypeId : UaNodeId(); }

void CKyUaDeviceStateObject::createTypes() {
  if (s_typeNodesCreated) return;
  // Set first: a step that fails is not tried again in this process run.
  s_typeNodesCreated = true;
  CKyUaPlcTypesNodeManager* types =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), m_pServerManager);
  if (!types) return;
  s_nsTypeIdx = types->getNameSpaceIndex();

  auto* type = new OpcUa::GenericObjectType(
      UaNodeId(kTypeId, s_nsTypeIdx), UaQualifiedName(UaString("KyUaDeviceStateObjectType"), s_nsTypeIdx),
      UaLocalizedText(UaString(""), UaString("KyUaDeviceStateObjectType")),
      UaLocalizedText(UaString(""), UaString("Status of the underlying KPW device connection")), OpcUa_False,
      &CKyUaDeviceStateObject::clearStaticMembers);
  UaStatus added =
      types->addNodeAndReference(UaNodeId(OpcUaId_BaseObjectType, 0), type, UaNodeId(OpcUaId_HasSubtype, 0));
  if (added.isBad()) {
    NM_TRACE_ERROR("CKyUaDeviceStateObject::createTypes: adding the object type failed (0x%08x)", added.statusCode());
    type->releaseReference();
    return;
  }
  if (CKyUaPlcTypeManager* typeManager = types->GetTypeManager())
    if (UaFolder* folder = typeManager->getBaseFolder())
      types->addUaReference(folder->nodeId(), type->nodeId(), UaNodeId(OpcUaId_Organizes, 0));
  s_TypeId = type->nodeId();

  UaEnumDefinition states;
  states.setName(UaString("KpwDeviceState"));
  states.setDataTypeId(UaNodeId(kEnumId, s_nsTypeIdx));
  states.addChild(UaEnumValue(UaString("NOTINIT"), UaDeviceState_NOTINIT));
  states.addChild(UaEnumValue(UaString("STARTING"), UaDeviceState_STARTING));
  states.addChild(UaEnumValue(UaString("CONNECTED"), UaDeviceState_CONNECTED));
  states.addChild(UaEnumValue(UaString("SHUTDOWN"), UaDeviceState_SHUTDOWN));
  states.addChild(UaEnumValue(UaString("ERROR"), UaDeviceState_ERROR));
  types->addEnumeratedType(states);

  UaVariant values[4];
  values[0].setUInt32(0);
  values[1].setUInt32(0);
  values[2].setString(UaString(""));
  values[3].setUInt32(0);
  OpcUa::PropertyType** slots[4] = {&s_pPropDeviceStatus, &s_pPropErrorcode, &s_pPropErrorMessage, &s_pPropFrameExceed};
  for (int i = 0; i < 4; ++i) {
    auto* declaration = new OpcUa::PropertyType(UaNodeId(kProperties[i].id, s_nsTypeIdx), UaString(kProperties[i].name),
                                                s_nsTypeIdx, values[i], OpcUa_AccessLevels_CurrentRead, types, nullptr);
    declaration->setDescription(UaLocalizedText(UaString("En"), UaString(kProperties[i].description)));
    if (i == 0) declaration->setDataType(UaNodeId(kEnumId, s_nsTypeIdx));
    if (types->addNodeAndReference(type->nodeId(), declaration, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) {
      declaration->releaseReference();
      continue;
    }
    *slots[i] = declaration;
  }
}

void CKyUaDeviceStateObject::clearStaticMembers() {
  s_typeNodesCreated = false;
  s_pPropDeviceStatus = nullptr;
  s_pPropErrorcode = nullptr;
  s_pPropErrorMessage = nullptr;
  s_pPropFrameExceed = nullptr;
}
