// The base of the PLC device node managers: namespace, KPW device and IO
// manager of one device.
#include "server/nodemanagers/plc_nm_base.h"

#include "server/platform/kpw_helpers.h"
#include "server/platform/ua_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/rw_strategy_base.h"

namespace {

UaString NamespaceUri(const CKyUaPlcNmSettingsBase& settings) {
  return BuildNamespaceName(UaString(settings.name.c_str()), static_cast<uint32_t>(settings.namespaceNameVersion));
}

}  // namespace

CKyUaPlcNm_Base::CKyUaPlcNm_Base(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfig* config)
    : NodeManagerBase(NamespaceUri(settings), OpcUa_False, 10007),
      m_pKpwDevice(new CKpwDeviceWrapper(settings.maxSumReqSize, settings.maxGetHandle)),
      m_pSettings(new CKyUaPlcNmSettingsBase(settings)) {
  m_pKpwDevice->AddRef();
  VrlNetId netId{};
  if (!VrlNetIdFromString(settings.kpwNetId.toUtf8(), netId)) netId = VrlNetId{};
  m_pKpwDevice->Connect(netId, settings.kpwPort, static_cast<int32_t>(settings.kpwTimeout));
  m_pPlcIOManager = new CKyUaPlcIOManager(settings, config, m_pKpwDevice);
}

CKyUaPlcNm_Base::~CKyUaPlcNm_Base() {
  delete m_pPlcIOManager;
  m_pKpwDevice->Release();
  delete m_pSettings;
}

UaStatus CKyUaPlcNm_Base::afterStartUp() {
  m_pPlcIOManager->startUpIO(getServerManager());
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_Base::beforeShutDown() {
  if (m_pPlcIOManager->isIOStarted()) m_pPlcIOManager->shutDownIO();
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
