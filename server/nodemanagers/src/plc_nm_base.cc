// The base of the PLC device node managers: namespace, KPW device and IO
// manager of one device, the device object and its state, the device check.
#include "server/nodemanagers/plc_nm_base.h"

#include <cstdio>

#include "nm_internal.h"
#include "opcua/companion/opcuadi.h"
#include "opcua/server/servermanager.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/base/ky_ua_server_access.h"
#include "server/nodemanagers/device_state_object.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/ua_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/sampling_engine.h"

bool CKyUaPlcNm_Base::s_instanceCreated = false;
OpcUaPlc::CtrlConfigurationType* CKyUaPlcNm_Base::s_pMyConfig = nullptr;

namespace {

constexpr unsigned int kBaseInvalidStateError = 0x80EB0010;
constexpr OpcUa_UInt32 kDeviceStateObjectId = 0x5101;
constexpr OpcUa_UInt32 kNamespaceMetadataId = 1400;
constexpr OpcUa_UInt32 kPlcTypeId = 1000;

UaString NamespaceUri(const CKyUaPlcNmSettingsBase& settings) {
  return BuildNamespaceName(UaString(settings.name.c_str()), static_cast<uint32_t>(settings.namespaceNameVersion));
}

// The six numbers of the net id text, each taken modulo 256; all zeros when
// the text does not hold six numbers.
VrlNetId ParseNetId(const UaString& text) {
  VrlNetId netId{};
  int n[6] = {0, 0, 0, 0, 0, 0};
  const char* s = text.toUtf8();
  if (s && std::sscanf(s, "%i.%i.%i.%i.%i.%i", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6) {
    for (int i = 0; i < 6; ++i) netId.b[i] = static_cast<uint8_t>(static_cast<unsigned>(n[i]) % 256u);
  }
  return netId;
}

UaLocalizedText InvalidStateText() { return UaLocalizedText(UaString("En"), UaString("Device is in invalid state")); }

void WriteProperty(OpcUa::PropertyType* property, const UaVariant& value) {
  if (!property) return;
  UaDataValue dv;
  UaDateTime now = UaDateTime::now();
  dv.setDataValue(value, OpcUa_Good, now, now);
  property->setValue(nullptr, dv, OpcUa_False);
}

}  // namespace

CKyUaPlcNm_Base::CKyUaPlcNm_Base(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : NodeManagerBase(NamespaceUri(settings), OpcUa_False, 10007),
      m_pNodeMutex(new UaMutexRefCounted),
      m_pKpwDevice(new CKpwDeviceWrapper(settings.maxSumReqSize, settings.maxGetHandle)),
      m_pSettings(nullptr) {
  m_pKpwDevice->AddRef();
  m_pKpwDevice->Connect(ParseNetId(settings.kpwNetId), settings.kpwPort, static_cast<int32_t>(settings.kpwTimeout));
  m_pPlcIOManager = new CKyUaPlcIOManager(settings, config, m_pKpwDevice);
  SetDeviceStatus(UaDeviceState_NOTINIT);
  m_hStopEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  m_pSettings = new CKyUaPlcNmSettingsBase(settings);
}

CKyUaPlcNm_Base::~CKyUaPlcNm_Base() {
  CancelDevCheck();
  if (CKyUaServerAccess* server = CKyUaServerAccess::Running()) server->SetDeviceReachable(this, true);
  if (m_hStopEvent) OsUserDeleteEvent(m_hStopEvent);
  delete m_pPlcIOManager;
  m_pKpwDevice->Release();
  delete m_pSettings;
  m_pNodeMutex->releaseReference();
}

UaStatus CKyUaPlcNm_Base::afterStartUp() {
  SetDeviceStatus(UaDeviceState_STARTING);
  auto fail = [this](const UaStatus& status) {
    SetDeviceError(kBaseInvalidStateError, InvalidStateText());
    return status;
  };
  ServerManager* serverManager = getServerManager();
  NodeManagerBase* ns1 = serverManager ? serverManager->getNodeManagerNS1() : nullptr;
  if (!ns1) return fail(OpcUa_BadInternalError);
  m_pNs1Config = ns1->getNodeManagerConfig();

  UaStatus status = createTypeNodes();
  if (status.isNotGood()) return fail(status);

  const CKyUaPlcNmSettingsBase& s = *m_pSettings;
  UaString name(s.name.c_str());
  m_pDeviceObject = new OpcUaPlc::CtrlResourceType(UaNodeId(name, m_pNs1Config->getNameSpaceIndex()), name,
                                                   getNameSpaceIndex(), m_pNs1Config, nullptr);
  m_pDeviceObject->addReference();  // kept until beforeShutDown; the other goes to the address space
  m_pDeviceObject->setTypeDefinition(UaNodeId(kPlcTypeId, m_pNs1Config->getNameSpaceIndex()));
  m_pDeviceObject->setManufacturer(UaLocalizedText(UaString(""), UaString("Kyrmont")));
  if (m_bApplyDeviceInfo) {
    if (!s.manufacturer.empty())
      m_pDeviceObject->setManufacturer(UaLocalizedText(UaString(""), UaString(s.manufacturer.c_str())));
    if (!s.model.empty()) m_pDeviceObject->setModel(UaLocalizedText(UaString(""), UaString(s.model.c_str())));
    if (!s.serialNumber.empty()) m_pDeviceObject->setSerialNumber(UaString(s.serialNumber.c_str()));
    if (!s.softwareRevision.empty()) m_pDeviceObject->setSoftwareRevision(UaString(s.softwareRevision.c_str()));
    if (!s.deviceManual.empty()) m_pDeviceObject->setDeviceManual(UaString(s.deviceManual.c_str()));
    if (!s.deviceRevision.empty()) m_pDeviceObject->setDeviceRevision(UaString(s.deviceRevision.c_str()));
    if (!s.hardwareRevision.empty()) m_pDeviceObject->setHardwareRevision(UaString(s.hardwareRevision.c_str()));
    if (!s.revisionCounter.empty()) m_pDeviceObject->setRevisionCounter(stringToInt32(s.revisionCounter));
  }

  status = s_pMyConfig ? s_pMyConfig->addResourceInstance(m_pDeviceObject) : UaStatus(OpcUa_BadInternalError);
  if (status.isNotGood()) return fail(status);
  status = m_pNs1Config->addUaReference(UaNodeId(OpcUaId_ObjectsFolder, 0), m_pDeviceObject->nodeId(),
                                        UaNodeId(OpcUaId_Organizes, 0));
  if (status.isNotGood()) return fail(status);

  if (m_bWithStateObject) {
    UaMutexLocker lock(m_pNodeMutex);
    m_pDeviceStateObject = new CKyUaDeviceStateObject(UaNodeId(kDeviceStateObjectId, getNameSpaceIndex()),
                                                      UaString("DeviceState"), getNameSpaceIndex(), this, serverManager,
                                                      static_cast<unsigned int>(m_deviceState.load()),
                                                      m_errorCode.load(), m_errorMessage, m_pNodeMutex);
    // One reference for the address space, one kept here.
    m_pDeviceStateObject->addReference();
    status = addNodeAndReference(m_pDeviceObject->nodeId(), m_pDeviceStateObject, UaNodeId(OpcUaId_Organizes, 0));
    if (status.isNotGood()) {
      m_pDeviceStateObject->releaseReference();
      m_pDeviceStateObject->releaseReference();
      m_pDeviceStateObject = nullptr;
    }
  }
  if (status.isNotGood()) return fail(status);

  UaString uri = getNameSpaceUri();
  auto* metadata = new OpcUa::NamespaceMetadataType(UaNodeId(kNamespaceMetadataId, getNameSpaceIndex()), uri,
                                                    getNameSpaceIndex(), this);
  metadata->setNamespaceUri(uri);
  metadata->setNamespaceVersion(UaString("1.0"));
  UaStringArray ranges;
  ranges.create(1);
  UaString("0:4294967295").copyTo(&ranges[0]);
  metadata->setStaticNumericNodeIdRange(ranges);
  if (addNodeAndReference(UaNodeId(OpcUaId_Server_Namespaces, 0), metadata, UaNodeId(OpcUaId_HasComponent, 0))
          .isNotGood())
    metadata->releaseReference();

  if (m_pPlcIOManager->getSamplingEngine() && m_pDeviceStateObject)
    m_pPlcIOManager->getSamplingEngine()->SetFrameExceedCounterVar(m_pDeviceStateObject->FramesExceeded());

  status = createNS();
  if (status.isGood() || (!m_bWithStateObject && !status.isBad())) {
    UaStatus io = m_pPlcIOManager->startUpIO(serverManager);
    if (io.isGood() || (!m_bWithStateObject && !io.isBad())) BeginDevCheck();
  } else {
    NM_TRACE_WARNING("%s: the namespace was not built completely (0x%08x); the device is not polled", s.name.c_str(),
                     status.statusCode());
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_Base::createTypeNodes() {
  if (s_instanceCreated) return OpcUa_Good;
  NodeManagerConfig* ns1 = m_pNs1Config;
  if (!ns1 && getServerManager() && getServerManager()->getNodeManagerNS1())
    ns1 = getServerManager()->getNodeManagerNS1()->getNodeManagerConfig();
  if (!ns1) return OpcUa_BadInternalError;
  const OpcUa_UInt16 ns1Index = ns1->getNameSpaceIndex();
  const OpcUa_UInt16 plcOpen = CKyUaPlcOpen::GetTypeNamespaceIdx();
  const OpcUa_UInt16 di = OpcUaDi::NodeManagerDevices::getTypeNamespace();

  std::vector<UaNode*> created;
  auto undo = [&](const UaStatus& status) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
      ns1->deleteUaNode(*it, OpcUa_True, OpcUa_True, OpcUa_True);
    s_pMyConfig = nullptr;
    return status;
  };

  const UaString configTypeName("DefaultKyrmontConfigurationType");
  auto* configType =
      new OpcUa::GenericObjectType(UaNodeId(configTypeName, ns1Index), UaQualifiedName(configTypeName, ns1Index),
                                   UaLocalizedText(UaString(""), configTypeName), UaLocalizedText(), OpcUa_False);
  UaStatus status = ns1->addNodeAndReference(UaNodeId(OpcUaPlc::CtrlConfigurationTypeId, plcOpen), configType,
                                             UaNodeId(OpcUaId_HasSubtype, 0));
  if (status.isNotGood()) {
    configType->releaseReference();
    return undo(status);
  }
  created.push_back(configType);

  const UaString configName("DefaultConfiguration");
  auto* config =
      new OpcUaPlc::CtrlConfigurationType(UaNodeId(configName, ns1Index), configName, ns1Index, ns1, nullptr);
  config->setTypeDefinition(configType->nodeId());
  status = ns1->addNodeAndReference(UaNodeId(OpcUaDi::DeviceSet, di), config, UaNodeId(OpcUaId_Organizes, 0));
  if (status.isNotGood()) {
    config->releaseReference();
    return undo(status);
  }
  created.push_back(config);
  s_pMyConfig = config;

  const UaString plcTypeName("KyrmontPlcType");
  auto* plcType = new OpcUa::GenericObjectType(UaNodeId(kPlcTypeId, ns1Index), UaQualifiedName(plcTypeName, ns1Index),
                                               UaLocalizedText(UaString(""), plcTypeName),
                                               UaLocalizedText(UaString(""), plcTypeName), OpcUa_False,
                                               &CKyUaPlcNm_Base::clearStaticMembers);
  status = ns1->addNodeAndReference(UaNodeId(OpcUaPlc::CtrlResourceTypeId, plcOpen), plcType,
                                    UaNodeId(OpcUaId_HasSubtype, 0));
  if (status.isNotGood()) {
    plcType->releaseReference();
    return undo(status);
  }
  created.push_back(plcType);

  status = config->addResourceType(plcType->nodeId());
  if (status.isNotGood()) return undo(status);
  s_instanceCreated = true;
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_Base::beforeShutDown() {
  if (m_pPlcIOManager->isIOStarted()) m_pPlcIOManager->shutDownIO();
  if (m_pDeviceObject) {
    m_pDeviceObject->releaseReference();
    m_pDeviceObject = nullptr;
  }
  CancelDevCheck();
  // A namespace that goes no longer holds the ServiceLevel down.
  if (CKyUaServerAccess* server = CKyUaServerAccess::Running()) server->SetDeviceReachable(this, true);
  UaMutexLocker lock(m_pNodeMutex);
  if (m_pDeviceStateObject) {
    if (m_pPlcIOManager->getSamplingEngine()) m_pPlcIOManager->getSamplingEngine()->SetFrameExceedCounterVar(nullptr);
    m_pDeviceStateObject->releaseReference();
    m_pDeviceStateObject = nullptr;
  }
  return OpcUa_Good;
}

IOManager* CKyUaPlcNm_Base::getIOManager(UaNode* node, OpcUa_Int32 attributeId) const {
  if (attributeId == OpcUa_Attributes_Value && node && node->nodeId().namespaceIndex() == getNameSpaceIndex() &&
      CKyUaPlcItemData::FromNode(node)) {
    return m_pPlcIOManager;
  }
  return NodeManagerBase::getIOManager(node, attributeId);
}

void CKyUaPlcNm_Base::setDefaultPermissions(NodeAccessInfo* defaultPermissions) {
  NodeManagerBase::setDefaultPermissions(defaultPermissions);
  m_pPlcIOManager->setIODefaultPermissions(defaultPermissions);
}

// ---- Device state -----------------------------------------------------------------------------

void CKyUaPlcNm_Base::WriteState(bool state, bool code, bool text) {
  if (!m_pDeviceStateObject) return;
  if (state) {
    UaVariant v;
    v.setInt32(static_cast<OpcUa_Int32>(m_deviceState.load()));
    WriteProperty(m_pDeviceStateObject->DeviceState(), v);
  }
  if (code) {
    UaVariant v;
    v.setUInt32(m_errorCode.load());
    WriteProperty(m_pDeviceStateObject->ErrorCode(), v);
  }
  if (text) {
    UaVariant v;
    v.setLocalizedText(m_errorMessage);
    WriteProperty(m_pDeviceStateObject->ErrorMessage(), v);
  }
}

void CKyUaPlcNm_Base::SetDeviceStatus(UaDeviceState state) {
  UaMutexLocker lock(m_pNodeMutex);
  if (m_deviceState.load() == UaDeviceState_ERROR) return;
  m_deviceState = state;
  WriteState(true, false, false);
}

void CKyUaPlcNm_Base::SetDeviceError(unsigned int code, const UaLocalizedText& text) {
  UaMutexLocker lock(m_pNodeMutex);
  if (m_deviceState.load() == UaDeviceState_ERROR) return;
  m_deviceState = UaDeviceState_ERROR;
  m_errorMessage = text;
  m_errorCode = code;
  if (!m_pDeviceStateObject) return;
  UaVariant v;
  v.setUInt32(code);
  WriteProperty(m_pDeviceStateObject->ErrorCode(), v);
  v.setLocalizedText(text);
  WriteProperty(m_pDeviceStateObject->ErrorMessage(), v);
  v.setInt32(UaDeviceState_ERROR);
  WriteProperty(m_pDeviceStateObject->DeviceState(), v);
}

void CKyUaPlcNm_Base::ReSetDeviceError(UaDeviceState state) { ReSetDeviceError(state, 0, UaLocalizedText()); }

void CKyUaPlcNm_Base::ReSetDeviceError(UaDeviceState state, unsigned int code, const UaLocalizedText& text) {
  UaMutexLocker lock(m_pNodeMutex);
  m_deviceState = state;
  m_errorMessage = text;
  m_errorCode = code;
  WriteState(true, true, true);
}

// ---- Device check -----------------------------------------------------------------------------

void CKyUaPlcNm_Base::BeginDevCheck() {
  std::lock_guard<std::mutex> lock(m_checkMutex);
  if (m_hCheckThread) return;
  OsUserResetEvent(m_hStopEvent);
  m_hCheckThread = OsUserCreateThread(nullptr, 0, &CKyUaPlcNm_Base::_DeviceCheckProc, this, 0, nullptr);
}

void CKyUaPlcNm_Base::CancelDevCheck() {
  OS_USER_THREAD_HANDLE thread = 0;
  {
    std::lock_guard<std::mutex> lock(m_checkMutex);
    if (m_hStopEvent) OsUserSetEvent(m_hStopEvent);
    thread = m_hCheckThread;
    m_hCheckThread = 0;
  }
  if (thread) {
    OsUserWaitForSingleObject(thread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(thread);
  }
}

uint32_t CKyUaPlcNm_Base::_DeviceCheckProc(void* nodeManager) {
  static_cast<CKyUaPlcNm_Base*>(nodeManager)->DeviceCheckProc();
  return 0;
}

void CKyUaPlcNm_Base::DeviceCheckProc() {
  for (;;) {
    KpwVersion version{};
    int32_t result = m_pKpwDevice->ReadDeviceVersion(&version);
    if ((result & 0xFFFF) == 0x701) result = 0;  // answered, only without the service
    if (result < 0) {
      ReSetDeviceError(UaDeviceState_ERROR, 0x80EC0000u | (static_cast<uint32_t>(result) & 0xFFFFu),
                       GetKpwErrorVerbose(result));
    } else {
      ReSetDeviceError(UaDeviceState_CONNECTED);
    }
    if (CKyUaServerAccess* server = CKyUaServerAccess::Running()) server->SetDeviceReachable(this, result >= 0);
    if (OsUserWaitForEvent(m_hStopEvent, 5000) != 0x102) break;
  }
}

void CKyUaPlcNm_Base::clearStaticMembers() {
  s_instanceCreated = false;
  s_pMyConfig = nullptr;
}

// ---- PLC variable class -----------------------------------------------------------------------

UaNodeId CKyUaMyDataItemType::typeDefinitionId() const {
  return m_typeDefinition.isNull() ? OpcUa::DataItemType::typeDefinitionId() : m_typeDefinition;
}
