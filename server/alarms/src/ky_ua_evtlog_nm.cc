/*
 * Runs one OPC UA node manager for an event logger device: it registers the logger's types, places
 * the device object below an EventLoggerDevices folder and handles acknowledgement and
 * confirmation of its alarms. The work happens in afterStartUp, which needs namespace 1 and a
 * configuration. The folder lives in namespace 1 and is shared through a static pointer, so a
 * manager that finds it set adds just its own device. Notifiers are registered from device to
 * folder to Server object. Shutdown and destruction both end in releaseDevice.
 */
#include "server/alarms/ky_ua_evtlog_nm.h"

#include "opcua/base/uatrace.h"
#include "opcua/server/servermanager.h"
#include "server/alarms/ky_ua_ac_nodemanager.h"
#include "server/alarms/ky_ua_evtlog_config.h"
#include "server/alarms/ky_ua_evtlog_device.h"
#include "server/alarms/ky_ua_evtlog_types.h"
#include "server/platform/ua_helpers.h"

namespace {

const UaNodeId kLogNmOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kLogNmHasNotifier(OpcUaId_HasNotifier, 0);

// A null config still yields a name, because this runs in the constructor's initializer list where
// no status can be returned; afterStartUp refuses such a manager later.
UaString namespaceUri(CKyUaEvtLogDeviceConfig* config) {
  std::string text = "QvEventLogger:" + (config ? config->GetName().toStdString() : std::string());
  return BuildNamespaceName(UaString(text), 2);
}

}  // namespace

UaFolderWithEventNotifier* CKyUaEvtLogNm::s_pFolder = nullptr;

CKyUaEvtLogNm::CKyUaEvtLogNm(CKyUaEvtLogDeviceConfig* config, std::shared_ptr<IQvEvtLogAdapter> adapter)
    : NodeManagerBase(namespaceUri(config), OpcUa_False, 10007), m_pConfig(config), m_adapter(std::move(adapter)) {}

CKyUaEvtLogNm::~CKyUaEvtLogNm() {
  releaseDevice();
  s_pFolder = nullptr;
}

// Called from beforeShutDown and again from the destructor; clearing the pointer makes the second
// call do nothing. Shutdown has to precede the release, which may free the device.
void CKyUaEvtLogNm::releaseDevice() {
  if (!m_pDevice) return;
  m_pDevice->Shutdown();
  m_pDevice->releaseReference();
  m_pDevice = nullptr;
}

UaStatus CKyUaEvtLogNm::createTypeNodes() {
  ServerManager* server = getServerManager();
  CKyUaEvtLogEventType::createTypes(server);
  CKyUaEvtLogAlarmConditionType::createTypes(server);
  return OpcUa_Good;
}

UaStatus CKyUaEvtLogNm::afterStartUp() {
  ServerManager* server = getServerManager();
  m_pNs1 = server ? server->getNodeManagerNS1() : nullptr;
  if (!m_pNs1 || !m_pConfig) return OpcUa_BadInternalError;
  createTypeNodes();

  if (!s_pFolder) {
    const UaNodeId folderId(UaString("EventLoggerDevices"), m_pNs1->getNameSpaceIndex());
    auto* folder = new UaFolderWithEventNotifier(UaString("EventLoggerDevices"), folderId, UaString(""));
    if (m_pNs1->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, kLogNmOrganizes).isBad()) {
      folder->releaseReference();
      return OpcUa_BadInternalError;
    }
    m_pNs1->addUaReference(UaNodeId(OpcUaId_Server, 0), folderId, kLogNmHasNotifier);
    s_pFolder = folder;
  }
  const UaNodeId folderId = s_pFolder->nodeId();
  registerEventNotifier(folderId, UaNodeId(OpcUaId_Server, 0));

  auto* device = new CKyUaEvtLogDevice(UaNodeId(m_pConfig->GetName(), getNameSpaceIndex()), m_pConfig, this, m_adapter);
  device->addReference();  // the node manager's own
  UaStatus status = addNodeAndReference(folderId, device, kLogNmOrganizes);
  // Two references are held at this point, the one from new and the one added above. m_pDevice is
  // not set yet, so releaseDevice would not drop them later.
  if (status.isBad()) {
    SrvT::sError("EventLogger: the device object %s could not be added (0x%08x)", m_pConfig->GetName().toUtf8(),
                 status.statusCode());
    device->Shutdown();
    device->releaseReference();  // the one addNodeAndReference did not take
    device->releaseReference();
    return status;
  }
  m_pDevice = device;
  if (status.isGood()) {
    device->CreateUaNodes();
    status = addUaReference(folderId, device->nodeId(), kLogNmHasNotifier);
    registerEventNotifier(device->nodeId(), folderId);
  }
  setFiresEvents(OpcUa_True);
  // Connected last, so the device's nodes and notifiers are in place before the logger starts to
  // report.
  device->ConnectLoggerDevice();
  return status;
}

UaStatus CKyUaEvtLogNm::beforeShutDown() {
  releaseDevice();
  return OpcUa_Good;
}

UaVariable* CKyUaEvtLogNm::getInstanceDeclarationVariable(OpcUa_UInt32 numericId) {
  UaNode* node = findNode(UaNodeId(numericId, getNameSpaceIndex()));
  return node && node->nodeClass() == OpcUa_NodeClass_Variable ? static_cast<UaVariable*>(node) : nullptr;
}

// The caller gets a reference of its own and must release it. The result is null until the device
// has been added and again after releaseDevice.
CKyUaEvtLogDevice* CKyUaEvtLogNm::device() {
  if (m_pDevice) m_pDevice->addReference();
  return m_pDevice;
}

// State, comment and user are set before triggerEvent so that the event carries them. A condition
// that is already acknowledged is refused and fires nothing.
UaStatus CKyUaEvtLogNm::OnAcknowledge(const ServiceContext& context, OpcUa::AcknowledgeableConditionType* condition,
                                      const UaByteString&, const UaLocalizedText& comment) {
  // Acknowledged in the server only; the logger knows no acknowledgement.
  if (condition->getAckedState()) return OpcUa_BadConditionBranchAlreadyAcked;
  condition->setAckedState(OpcUa_True);
  // The comment names who gave it.
  condition->setComment(comment);
  condition->setClientUserId(context.pSession() ? context.pSession()->getClientUserId() : UaString());
  UaDateTime now = UaDateTime::now();
  condition->triggerEvent(now, now, UaByteString());
  return OpcUa_Good;
}

UaStatus CKyUaEvtLogNm::OnConfirm(const ServiceContext&, OpcUa::AcknowledgeableConditionType* condition,
                                  const UaByteString&, const UaLocalizedText&) {
  // Only a confirmation the platform accepted goes to the logger; the
  // condition's ConfirmedState changes when the logger reports it back.
  if (auto* alarm = dynamic_cast<CKyUaEvtLogAlarmConditionType*>(condition)) alarm->ForwardConfirmation();
  return OpcUa_Good;
}
