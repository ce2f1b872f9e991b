#include "server/alarms/ky_ua_alarm_types.h"

#include <cmath>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uasession.h"
#include "opcua/types/uagenericvalues.h"
#include "server/alarms/ky_ua_resource_manager.h"
#include "server/plc/struct_dictionary.h"

// ---------------------------------------------------------------- messages and states
void CKyUaAlarmTypeBase::KyClearMessage() {
  m_messageKind = 0;
  m_messageText.clear();
}

void CKyUaAlarmTypeBase::KySetMessageId(long id) {
  m_messageKind = 1;
  m_messageId = id;
  m_messageText.clear();
  if (OpcUa::AlarmConditionType* a = GetAlarmConditionObject()) a->setMessage(KyGetMessageText(UaString("en")));
}

void CKyUaAlarmTypeBase::KySetMessageText(const char* text) {
  m_messageKind = 2;
  m_messageText = text ? text : "";
  if (OpcUa::AlarmConditionType* a = GetAlarmConditionObject()) a->setMessage(KyGetMessageText(UaString("en")));
}

void CKyUaAlarmTypeBase::KySetMessageText(const UaString& text) { KySetMessageText(text.toUtf8()); }

long CKyUaAlarmTypeBase::KyGetMessageId() const { return m_messageKind == 1 ? m_messageId : 0; }

UaLocalizedText CKyUaAlarmTypeBase::KyGetMessageText(const UaString& locale) const {
  if (m_messageKind == 2) return UaLocalizedText(UaString(""), UaString(m_messageText));
  return CKyUaResourceManager::GetLocalizedText(m_messageKind == 1 ? m_messageId : 0, locale.toStdString());
}

void CKyUaAlarmTypeBase::UpdateAlarmObject(OpcUa_Byte active, OpcUa_Byte acked, OpcUa_UInt32 status,
                                           OpcUa_Byte forceEvent) {
  OpcUa::AlarmConditionType* a = GetAlarmConditionObject();
  if (!a) return;
  bool changed = forceEvent != 0;
  if (status != m_lastStatus) {
    a->setActiveStateStatus(status);
    m_lastStatus = status;
    changed = true;
  }
  if ((a->getActiveState() != OpcUa_False) != (active != 0)) {
    a->setActiveState(active != 0);
    changed = true;
    if (active) {
      a->setAckedState(OpcUa_False);
      a->setRetain(OpcUa_True);
    }
  }
  if ((a->getAckedState() != OpcUa_False) != (acked != 0)) {
    a->setAckedState(acked != 0);
    changed = true;
  }
  if (!a->getActiveState() && a->getAckedState() && a->getRetain()) {
    a->setRetain(OpcUa_False);
  } else if (!changed) {
    return;
  }
  UaDateTime now = UaDateTime::now();
  a->triggerEvent(now, now, UaByteString());
}

// ---------------------------------------------------------------- user data subtype
OpcUa_UInt16 KyAlarmUserDataShared::s_typeNamespaceIndex = 0;
std::map<OpcUa_UInt32, int> KyAlarmUserDataShared::s_KyEventFields;

template <class TAlarm, class TPlatform>
bool CImplementAlarmWithUserData<TAlarm, TPlatform>::s_typeCreated = false;
template <class TAlarm, class TPlatform>
OpcUa::PropertyType* CImplementAlarmWithUserData<TAlarm, TPlatform>::s_eventValueDecl = nullptr;
template <class TAlarm, class TPlatform>
OpcUa::PropertyType* CImplementAlarmWithUserData<TAlarm, TPlatform>::s_userDataDecl = nullptr;
template <class TAlarm, class TPlatform>
UaNodeId CImplementAlarmWithUserData<TAlarm, TPlatform>::s_typeId;

template <class TAlarm, class TPlatform>
void CImplementAlarmWithUserData<TAlarm, TPlatform>::clearStaticMembers() {
  s_typeCreated = false;
  KyAlarmUserDataShared::s_typeNamespaceIndex = 0;
  KyAlarmUserDataShared::s_KyEventFields.clear();
  if (s_eventValueDecl) s_eventValueDecl->releaseReference();
  if (s_userDataDecl) s_userDataDecl->releaseReference();
  s_eventValueDecl = s_userDataDecl = nullptr;
  s_typeId = UaNodeId();
}

template <class TAlarm, class TPlatform>
UaStatus CImplementAlarmWithUserData<TAlarm, TPlatform>::createAlarmUserDataTypeNodes(OpcUa_UInt16 ns) {
  if (s_typeCreated) return OpcUa_Good;
  s_typeCreated = true;
  if (KyAlarmUserDataShared::s_typeNamespaceIndex == 0) KyAlarmUserDataShared::s_typeNamespaceIndex = ns;
  const OpcUa_UInt16 typeNs = KyAlarmUserDataShared::s_typeNamespaceIndex;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  NodeManager* nm = root ? root->getNodeManagerByNamespace(typeNs) : nullptr;
  NodeManagerUaNode* config = nm ? nm->getNodeManagerUaNode() : nullptr;
  if (!config) return OpcUa_BadUnexpectedError;
  const UaString name(TAlarm::sClassName);
  s_typeId = UaNodeId(name, typeNs);
  auto* type = new OpcUa::GenericObjectType(s_typeId, UaQualifiedName(name, typeNs),
                                            UaLocalizedText(UaString(""), name), UaLocalizedText(UaString(""), name),
                                            OpcUa_False, &CImplementAlarmWithUserData::clearStaticMembers);
  if (config->addNodeAndReference(UaNodeId(TAlarm::sPlatformTypeId, 0), type, UaNodeId(OpcUaId_HasSubtype, 0)).isBad())
    type->releaseReference();
  auto declare = [&](const char* propertyName) {
    std::string id = std::string(TAlarm::sClassName) + ":" + propertyName;
    auto* p = new OpcUa::PropertyType(UaNodeId(UaString(id), typeNs), UaString(propertyName), typeNs, UaVariant(),
                                      OpcUa_AccessLevels_CurrentRead, config);
    p->setValueRank(-2);
    p->addReference();  // the declaration held by the class
    if (config->addNodeAndReference(s_typeId, p, UaNodeId(OpcUaId_HasProperty, 0)).isBad()) p->releaseReference();
    return p;
  };
  s_eventValueDecl = declare("KyUaEventValue");
  s_userDataDecl = declare("KyUaEventData");
  // Clients select the fields by the properties' browse names.
  KyAlarmUserDataShared::s_KyEventFields[EventManagerBase::registerEventField(
      UaQualifiedName(UaString("KyUaEventValue"), typeNs).toFullString())] = 1;
  KyAlarmUserDataShared::s_KyEventFields[EventManagerBase::registerEventField(
      UaQualifiedName(UaString("KyUaEventData"), typeNs).toFullString())] = 2;
  return OpcUa_Good;
}

template <class TAlarm, class TPlatform>
UaStatus CImplementAlarmWithUserData<TAlarm, TPlatform>::createAlarmUserDataChildren() {
  NodeManagerConfig* config = m_alarm->getNodeManagerConfig();
  if (!s_userDataDecl || !s_eventValueDecl || !config) return OpcUa_BadInvalidState;
  auto make = [&](OpcUa::PropertyType* decl) {
    auto* p = new OpcUa::PropertyType(static_cast<UaNode*>(m_alarm), decl, config, m_alarm->getSharedMutex());
    p->addReference();  // the alarm's own
    OpcUa::addChildNode(config, m_alarm, p, UaNodeId(OpcUaId_HasProperty, 0));
    return p;
  };
  m_userData = make(s_userDataDecl);
  m_eventValue = make(s_eventValueDecl);
  return OpcUa_Good;
}

template <class TAlarm, class TPlatform>
UaStatus CImplementAlarmWithUserData<TAlarm, TPlatform>::InitializeAlarmUserData() {
  TPlatform::createTypes();
  UaStatus s = createAlarmUserDataTypeNodes(m_alarm->nodeId().namespaceIndex());
  m_typeId = s_typeId;
  if (s.isBad()) return s;
  return createAlarmUserDataChildren();
}

template <class TAlarm, class TPlatform>
UaDataValue CImplementAlarmWithUserData<TAlarm, TPlatform>::eventValue() const {
  return m_eventValue ? m_eventValue->value(nullptr) : UaDataValue();
}

template <class TAlarm, class TPlatform>
UaDataValue CImplementAlarmWithUserData<TAlarm, TPlatform>::UserDataFromProcessValue(const UaDataValue& processValue) {
  UaVariant v(processValue.value());
  auto set = [&](OpcUa::PropertyType* p, const UaVariant& value) {
    if (!p) return;
    UaDataValue dv(processValue);
    dv.setValue(value);
    p->setValue(nullptr, dv, OpcUa_False);
  };
  if (v.type() == OpcUaType_ExtensionObject && v.isScalar()) {
    UaGenericStructureValue s;
    if (ParseStructureFromVariant(v, s).isGood()) {
      set(m_eventValue, s.value(UaString("value")));
      set(m_userData, s.value(UaString("data")));
    }
  } else {
    if (m_eventValue) m_eventValue->setValue(nullptr, processValue, OpcUa_False);
    if (m_userData) m_userData->setValue(nullptr, UaDataValue(), OpcUa_False);
  }
  return eventValue();
}

template <class TAlarm, class TPlatform>
void CImplementAlarmWithUserData<TAlarm, TPlatform>::getFieldData(OpcUa_UInt32 index, Session* session,
                                                                  OpcUa_Variant& data) {
  auto it = KyAlarmUserDataShared::s_KyEventFields.find(index);
  if (it == KyAlarmUserDataShared::s_KyEventFields.end()) {
    m_alarm->TPlatform::getFieldData(index, session, data);
    return;
  }
  UaVariant v;
  OpcUa::PropertyType* p = it->second == 1 ? m_eventValue : (it->second == 2 ? m_userData : nullptr);
  if (p) v.setDataValue(p->value(nullptr));
  v.detach(&data);
}

// ---------------------------------------------------------------- limit alarm
const char* CKyUaLimitAlarmType::sClassName = "KyUaLimitAlarmType";
const OpcUa_UInt32 CKyUaLimitAlarmType::sPlatformTypeId = OpcUaId_LimitAlarmType;

CKyUaLimitAlarmType::CKyUaLimitAlarmType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 ns,
                                         NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode,
                                         const UaString& sourceName, UaMutexRefCounted* sharedMutex)
    : CImplementAlarmWithUserData(this),
      OpcUa::LimitAlarmType(nodeId, name, ns, nodeConfig, sourceNode, sourceName, sharedMutex) {
  InitializeAlarmUserData();
}

void CKyUaLimitAlarmType::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  CImplementAlarmWithUserData::getFieldData(index, session, data);
}

namespace {

UaString sessionLocale(Session* session) {
  if (session) {
    std::vector<UaString> locales = session->getLocaleIds();
    if (!locales.empty()) return locales.front();
  }
  return UaString("en");
}

}  // namespace

void CKyUaLimitAlarmType::getMessageValue(Session* session, UaVariant& message) {
  message.setLocalizedText(KyGetMessageText(sessionLocale(session)));
}

UaNodeId CKyUaLimitAlarmType::typeDefinitionId() const {
  return m_typeId.isNull() ? OpcUa::LimitAlarmType::typeDefinitionId() : m_typeId;
}

UaStatus CKyUaLimitAlarmType::Acknowledge(const ServiceContext& context, UaByteString& eventId,
                                          const UaLocalizedText& comment) {
  UaMutexLocker l(getMutex());
  return OpcUa::LimitAlarmType::Acknowledge(context, eventId, comment);
}

void CKyUaLimitAlarmType::dataChange(const UaDataValue& processValue, bool) {
  UaMutexLocker l(getMutex());  // the Bad-status paths too: no interleaving with Acknowledge
  UaDataValue v = UserDataFromProcessValue(processValue);
  if (OpcUa_IsBad(v.statusCode())) {
    KySetMessageText(UaString("Communication error (%1)").arg(UaStatusCode(v.statusCode()).toString()));
    UpdateAlarmObject(1, 0, v.statusCode(), 0);
    return;
  }
  OpcUa_Double x = 0;
  if (OpcUa_IsBad(UaVariant(v.value()).toDouble(x))) {
    KySetMessageText("Error converting process value to double. Check configuration!");
    UpdateAlarmObject(1, 0, v.statusCode(), 0);
    return;
  }
  const bool acked = getAckedState() != OpcUa_False;
  int state;
  int64_t messageId;
  bool ackedOut;
  OpcUa_Byte active = 1;
  if (x > getHighHighLimit()) {
    state = 2, messageId = m_highHighMessageId, ackedOut = m_limitState == 2 && acked;
  } else if (x > getHighLimit()) {
    state = 1, messageId = m_highMessageId, ackedOut = (m_limitState == 1 || m_limitState == 2) && acked;
  } else if (x < getLowLowLimit()) {
    state = 4, messageId = m_lowLowMessageId, ackedOut = m_limitState == 4 && acked;
  } else if (x < getLowLimit()) {
    state = 3, messageId = m_lowMessageId, ackedOut = (m_limitState == 3 || m_limitState == 4) && acked;
  } else {
    state = 0, messageId = m_normalMessageId, ackedOut = acked, active = 0;
  }
  m_limitState = state;
  const bool messageChanged = KyGetMessageId() != messageId || m_messageKind != 1;
  if (messageChanged) KySetMessageId(static_cast<long>(messageId));
  UpdateAlarmObject(active, ackedOut ? 1 : 0, v.statusCode(), messageChanged ? 1 : 0);
}

// ---------------------------------------------------------------- off-normal alarm
const char* CKyUaOffNormalAlarmType::sClassName = "KyUaOffNormalAlarmType";
const OpcUa_UInt32 CKyUaOffNormalAlarmType::sPlatformTypeId = OpcUaId_OffNormalAlarmType;

CKyUaOffNormalAlarmType::CKyUaOffNormalAlarmType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 ns,
                                                 NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode,
                                                 const UaString& sourceName, UaMutexRefCounted* sharedMutex)
    : OpcUa::OffNormalAlarmType(nodeId, name, ns, nodeConfig, sourceNode, sourceName, sharedMutex),
      CImplementAlarmWithUserData(this) {
  InitializeAlarmUserData();
}

void CKyUaOffNormalAlarmType::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  CImplementAlarmWithUserData::getFieldData(index, session, data);
}

void CKyUaOffNormalAlarmType::getMessageValue(Session* session, UaVariant& message) {
  message.setLocalizedText(KyGetMessageText(sessionLocale(session)));
}

UaNodeId CKyUaOffNormalAlarmType::typeDefinitionId() const {
  return m_typeId.isNull() ? OpcUa::OffNormalAlarmType::typeDefinitionId() : m_typeId;
}

UaStatus CKyUaOffNormalAlarmType::Acknowledge(const ServiceContext& context, UaByteString& eventId,
                                              const UaLocalizedText& comment) {
  UaMutexLocker l(getMutex());
  return OpcUa::OffNormalAlarmType::Acknowledge(context, eventId, comment);
}

void CKyUaOffNormalAlarmType::dataChange(const UaDataValue& processValue, bool) {
  UaMutexLocker l(getMutex());
  UaDataValue v = UserDataFromProcessValue(processValue);
  if (OpcUa_IsBad(v.statusCode())) {
    KySetMessageText(UaString("Communication error (%1)").arg(UaStatusCode(v.statusCode()).toString()));
    UpdateAlarmObject(1, 0, v.statusCode(), 0);
    return;
  }
  const UaString t = UaVariant(v.value()).toString();
  const bool acked = getAckedState() != OpcUa_False;
  if (t != m_normalValue) {
    KySetMessageId(static_cast<long>(m_offNormalMessageId));
    UpdateAlarmObject(1, m_offNormal && acked ? 1 : 0, v.statusCode(), 0);
    m_offNormal = true;
  } else {
    KySetMessageId(static_cast<long>(m_normalMessageId));
    UpdateAlarmObject(0, acked ? 1 : 0, v.statusCode(), 0);
    m_offNormal = false;
  }
}

template class CImplementAlarmWithUserData<CKyUaLimitAlarmType, OpcUa::LimitAlarmType>;
template class CImplementAlarmWithUserData<CKyUaOffNormalAlarmType, OpcUa::OffNormalAlarmType>;
