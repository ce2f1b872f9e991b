#include "server/alarms/ky_ua_ac_nodemanager.h"

#include "ky_ua_browse_internal.h"
#include "opcua/base/uatrace.h"
#include "opcua/server/methodarguments.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uasession.h"
#include "server/base/ky_ua_session_internal.h"
#include "server/alarms/ky_ua_resource_manager.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/ua_helpers.h"

namespace {

const UaNodeId kOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kHasNotifier(OpcUaId_HasNotifier, 0);

template <typename... A>
void traceError(const char* format, A... args) {
  if (UaTrace::getTraceLevel() >= UaTrace::Errors) SrvT::sError(format, args...);
}

UaNodeId joinedId(const UaNodeId& parent, const char* separator, const std::string& name) {
  return UaNodeId(UaString(parent.toString().toStdString() + separator + name), parent.namespaceIndex());
}

}  // namespace

// ---------------------------------------------------------------- controller event type
namespace {
bool g_controllerTypeCreated = false;
OpcUa_UInt16 g_controllerTypeNs = 0;
std::map<OpcUa_UInt32, int> g_controllerFields;
}  // namespace

ControllerEventTypeData::ControllerEventTypeData(OpcUa_Int16 typeNamespaceIndex) {
  m_EventTypeId = UaNodeId(456120, static_cast<OpcUa_UInt16>(typeNamespaceIndex));
  if (!g_controllerTypeCreated) createTypes(static_cast<OpcUa_UInt16>(typeNamespaceIndex));
}

void ControllerEventTypeData::createTypes(OpcUa_UInt16 ns) {
  g_controllerTypeCreated = true;
  g_controllerTypeNs = ns;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  NodeManager* nm = root ? root->getNodeManagerByNamespace(ns) : nullptr;
  NodeManagerUaNode* config = nm ? nm->getNodeManagerUaNode() : nullptr;
  if (!config) return;
  const UaNodeId typeId(456120, ns);
  auto* type = new OpcUa::GenericObjectType(typeId, UaQualifiedName(UaString("KyUaSimpleEventType"), ns),
                                            UaLocalizedText(UaString(""), UaString("KyUaSimpleEventType")),
                                            UaLocalizedText(UaString(""), UaString("")), OpcUa_False,
                                            &ControllerEventTypeData::clearStaticMembers);
  if (config->addNodeAndReference(UaNodeId(OpcUaId_BaseEventType, 0), type, UaNodeId(OpcUaId_HasSubtype, 0)).isBad())
    type->releaseReference();
  EventManagerBase::registerEventType(UaNodeId(OpcUaId_BaseEventType, 0), typeId);
  UaVariantArray empty;
  UaVariant emptyValue;
  emptyValue.setVariantArray(empty, false);
  auto* p = new OpcUa::PropertyType(UaNodeId(456130, ns), UaString("KyUaSimpleEventType"), ns, emptyValue,
                                    OpcUa_AccessLevels_CurrentReadOrWrite, config);
  if (config->addNodeAndReference(typeId, p, kHasProperty).isBad()) p->releaseReference();
  g_controllerFields[EventManagerBase::registerEventField(
      UaQualifiedName(UaString("KyUaSimpleEventType"), ns).toFullString())] = 1;
}

void ControllerEventTypeData::clearStaticMembers() {
  g_controllerTypeCreated = false;
  g_controllerFields.clear();
}

OpcUa_UInt16 ControllerEventTypeData::GetTypeNsIdx() { return g_controllerTypeNs; }

void ControllerEventTypeData::SetEventData(UaVariantArray& fields) { m_fields = fields; }

void ControllerEventTypeData::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  auto it = g_controllerFields.find(index);
  if (it == g_controllerFields.end()) {
    BaseEventTypeData::getFieldData(index, session, data);
    return;
  }
  UaVariantArray copy = m_fields;
  UaVariant v;
  v.setVariantArray(copy, true);
  v.detach(&data);
}

// ---------------------------------------------------------------- controller
CKyUaAcControllerObj::CKyUaAcControllerObj(const UaString& name, const UaNodeId& nodeId,
                                           const UaString& defaultLocaleId, Session* session,
                                           ServerManager* serverManager, NodeManagerBase* nodeManager)
    : UaObjectBase(nodeId, UaQualifiedName(name, nodeManager->getNameSpaceIndex()),
                   UaLocalizedText(defaultLocaleId, name)),
      m_name(name),
      m_nodeManager(nodeManager),
      m_session(session),
      m_serverManager(serverManager) {
  if (m_session) m_session->addReference();
  // The method and its arguments hang below the object before it is stored
  // (the node manager links them when the object is added).
  const UaNodeId methodId = joinedId(nodeId, "|", "FireEvent");
  m_fireEvent = new UaMethodGeneric(UaString("FireEvent"), methodId, defaultLocaleId);
  m_fireEvent->addReference();  // the controller's own; the one made by new goes to the node manager
  OpcUa::addChildNode(nodeManager, this, m_fireEvent, kHasComponent);
  auto* args = new UaPropertyMethodArgument(joinedId(methodId, ".", "InputArguments"), OpcUa_AccessLevels_CurrentRead,
                                            3, UaPropertyMethodArgument::INARGUMENTS);
  UaUInt32Array noDims;
  args->setArgument(0, UaString("Message"), UaNodeId(OpcUaId_LocalizedText, 0), -1, noDims,
                    UaLocalizedText(UaString("en"), UaString("Message")));
  args->setArgument(1, UaString("Severity"), UaNodeId(OpcUaId_UInt16, 0), -1, noDims,
                    UaLocalizedText(UaString("en"), UaString("Severity")));
  args->setArgument(2, UaString("EventFields"), UaNodeId(OpcUaId_BaseDataType, 0), 1, noDims,
                    UaLocalizedText(UaString("en"), UaString("Event fields")));
  OpcUa::addChildNode(nodeManager, m_fireEvent, args, kHasProperty);
}

CKyUaAcControllerObj::~CKyUaAcControllerObj() {
  RemoveAllAlarms();
  if (m_fireEvent) m_fireEvent->releaseReference();
}

std::size_t CKyUaAcControllerObj::alarmCount() {
  std::lock_guard<std::recursive_mutex> g(m_alarmsLock);
  return m_alarms.size();
}

UaStatus CKyUaAcControllerObj::CreateAlarm(const ACConditionDefinition& def) {
  std::lock_guard<std::recursive_mutex> g(m_alarmsLock);
  const UaNodeId alarmId = joinedId(nodeId(), ".", def.name);
  const OpcUa_UInt16 ns = m_nodeManager->getNameSpaceIndex();
  OpcUa::AlarmConditionType* alarm = nullptr;
  CKyUaAlarmTypeBase* callback = nullptr;
  if (def.alarmType == 1) {
    auto* a = new CKyUaLimitAlarmType(alarmId, UaString(def.name), ns, m_nodeManager, nodeId(), m_name,
                                      m_nodeManager->getSharedMutex());
    a->setHighHighLimit(def.highHighLimit);
    a->setHighLimit(def.highLimit);
    a->setLowLimit(def.lowLimit);
    a->setLowLowLimit(def.lowLowLimit);
    a->m_normalMessageId = def.normalMessageId;
    a->m_lowLowMessageId = def.lowLowMessageId;
    a->m_lowMessageId = def.lowMessageId;
    a->m_highHighMessageId = def.highHighMessageId;
    a->m_highMessageId = def.highMessageId;
    alarm = a;
    callback = a;
  } else if (def.alarmType == 2) {
    auto* a = new CKyUaOffNormalAlarmType(alarmId, UaString(def.name), ns, m_nodeManager, nodeId(), m_name,
                                          m_nodeManager->getSharedMutex());
    a->m_normalValue = UaString(def.normalValue);
    a->m_normalMessageId = def.normalMessageId;
    a->m_offNormalMessageId = def.highMessageId;
    alarm = a;
    callback = a;
  } else {
    return OpcUa_Good;
  }
  alarm->addReference();  // the list's, once entered
  UaStatus status = m_nodeManager->addNodeAndReference(nodeId(), alarm, kHasComponent);
  if (status.isBad()) {
    m_nodeManager->deleteUaNode(alarm, OpcUa_True, OpcUa_True, OpcUa_True);
    alarm->releaseReference();
    alarm->releaseReference();
    return status;
  }
  alarm->setEnabledState(OpcUa_True);
  alarm->setRetain(OpcUa_False);
  alarm->setActiveState(OpcUa_False);
  alarm->setSeverity(def.severity);
  alarm->setConditionName(UaString(def.name));

  const int32_t index = KyUaAlarmsBrowse::NamespaceIndexOf(m_serverManager, UaString(def.namespaceName));
  if (index < 0 || index > 0xFFFF) {
    alarm->releaseReference();  // the node stays below the controller and goes with it
    return OpcUa_BadNodeIdInvalid;
  }
  UaNodeId variable = def.monitoredNodeId;
  variable.setNamespaceIndex(static_cast<OpcUa_UInt16>(index));
  alarm->setInputNode(variable);

  TAlarmConditionObjectData entry;
  entry.name = def.name;
  entry.alarm = alarm;
  entry.callback = callback;
  UaStatus monitoring = OpcUa_BadInvalidState;
  if (m_session && m_serverManager) {
    DataMonitoredItemSpecArray specs;
    specs.create(1);
    variable.copyTo(&specs[0].m_itemToMonitor.NodeId);
    specs[0].m_itemToMonitor.AttributeId = OpcUa_Attributes_Value;
    specs[0].m_requestedSamplingInterval = static_cast<OpcUa_Double>(def.samplingRate);
    specs[0].m_pDataCallback = callback;
    monitoring = m_serverManager->createDataMonitoredItems(m_session, specs);
    if (monitoring.isGood()) monitoring = specs[0].m_createResult;
    if (monitoring.isGood()) entry.monitoredItemId = specs[0].m_monitoredItemId;
  }
  if (monitoring.isGood()) {
    monitoring = m_nodeManager->addCrossReference(nodeId(), variable, UaNodeId(OpcUaId_HasEventSource, 0));
    if (monitoring.isGood())
      monitoring = m_nodeManager->addCrossReference(variable, alarmId, UaNodeId(OpcUaId_HasCondition, 0));
  }
  if (monitoring.isBad()) {
    UaMutexLocker l(alarm->getMutex());
    callback->KySetMessageText(UaString("Failed to add NodeId %1 to monitoring").arg(def.monitoredNodeId.toString()));
    callback->UpdateAlarmObject(1, 0, monitoring.statusCode(), 0);
  }
  m_alarms.push_back(entry);
  return OpcUa_Good;
}

UaStatus CKyUaAcControllerObj::DeleteAlarm(std::string name) {
  std::lock_guard<std::recursive_mutex> g(m_alarmsLock);
  auto it = m_alarms.begin();
  while (it != m_alarms.end() && it->name != name) ++it;
  if (it == m_alarms.end()) return OpcUa_Bad;
  if (it->monitoredItemId && m_session) {
    UaUInt32Array ids;
    ids.create(1);
    ids[0] = it->monitoredItemId;
    UaStatusCodeArray results;
    UaStatus s = m_serverManager->deleteMonitoredItems(m_session, ids, results);
    if (s.isBad()) return s;
  }
  OpcUa::AlarmConditionType* alarm = it->alarm;
  alarm->setRetain(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  alarm->triggerEvent(now, now, UaByteString());
  m_nodeManager->deleteUaNode(alarm, OpcUa_True, OpcUa_True, OpcUa_True);
  alarm->releaseReference();
  m_alarms.erase(it);
  return OpcUa_Good;
}

void CKyUaAcControllerObj::RemoveAllAlarms() {
  std::lock_guard<std::recursive_mutex> g(m_alarmsLock);
  if (m_session && m_serverManager) {
    UaUInt32Array ids;
    std::vector<OpcUa_UInt32> list;
    for (auto& a : m_alarms)
      if (a.monitoredItemId) list.push_back(a.monitoredItemId);
    if (!list.empty()) {
      ids.create(static_cast<OpcUa_UInt32>(list.size()));
      for (std::size_t i = 0; i < list.size(); ++i) ids[static_cast<OpcUa_UInt32>(i)] = list[i];
      UaStatusCodeArray results;
      m_serverManager->deleteMonitoredItems(m_session, ids, results);
    }
  }
  if (m_session) m_session->releaseReference();
  m_session = nullptr;
  for (auto& a : m_alarms) {
    a.alarm->setRetain(OpcUa_False);
    UaDateTime now = UaDateTime::now();
    a.alarm->triggerEvent(now, now, UaByteString());
    a.alarm->releaseReference();
  }
  m_alarms.clear();
}

UaStatus CKyUaAcControllerObj::beginCall(MethodManagerCallback* callback, const ServiceContext&,
                                         OpcUa_UInt32 callbackHandle, MethodHandle* methodHandle,
                                         const UaVariantArray& in) {
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaVariantArray out;
  UaStatus status;
  auto* h = static_cast<MethodHandleUaNode*>(methodHandle);
  if (!h || !h->pUaMethod() || !m_fireEvent || h->pUaMethod()->nodeId() != m_fireEvent->nodeId()) {
    status = OpcUa_BadMethodInvalid;
  } else if (in.length() != 3) {
    status = OpcUa_BadArgumentsMissing;
  } else {
    results.create(3);
    for (OpcUa_UInt32 i = 0; i < 3; ++i) results[i] = OpcUa_Good;
    auto wrong = [&](OpcUa_UInt32 i) {
      results[i] = OpcUa_BadTypeMismatch;
      status = OpcUa_BadInvalidArgument;
    };
    if (in[0].Datatype != OpcUaType_LocalizedText || in[0].ArrayType != OpcUa_VariantArrayType_Scalar) wrong(0);
    if (in[1].Datatype != OpcUaType_UInt16 || in[1].ArrayType != OpcUa_VariantArrayType_Scalar) wrong(1);
    const bool fieldsOk = in[2].Datatype == OpcUaType_Null ||
                          (in[2].Datatype == OpcUaType_Variant && in[2].ArrayType == OpcUa_VariantArrayType_Array);
    if (!fieldsOk) wrong(2);
    if (status.isGood()) {
      ControllerEventTypeData event(static_cast<OpcUa_Int16>(m_nodeManager->getNameSpaceIndex()));
      event.setSourceNode(nodeId());
      event.setSourceName(m_name);
      event.setMessage(UaLocalizedText(*in[0].Value.LocalizedText));
      event.setSeverity(in[1].Value.UInt16);
      UaVariantArray fields;
      if (in[2].Datatype == OpcUaType_Variant)
        fields.attachCopy(in[2].Value.Array.Length, in[2].Value.Array.Value.VariantArray);
      event.SetEventData(fields);
      UaDateTime now = UaDateTime::now();
      event.prepareNewEvent(now, now, UaByteString());
      m_nodeManager->getEventManagerUaNode()->fireEvent(&event);
    }
  }
  return callback->finishCall(callbackHandle, results, diagnostics, out, status);
}

// ---------------------------------------------------------------- node manager
CKyUaNodeManagerAC* CKyUaNodeManagerAC::s_pInstance = nullptr;
bool CKyUaNodeManagerAC::s_typeCreated = false;

CKyUaNodeManagerAC::CKyUaNodeManagerAC()
    : NodeManagerBase(BuildNamespaceName(UaString("AC"), 2), OpcUa_True, 10007), m_sharedMutex(new UaMutexRefCounted) {
  s_pInstance = this;
  CKyUaServerNotify::AddServerNotificationsReceiver(this);
}

CKyUaNodeManagerAC::~CKyUaNodeManagerAC() {
  CKyUaServerNotify::DelServerNotificationsReceiver(this);
  for (CKyUaAcControllerObj* c : m_controllers) c->releaseReference();
  m_controllers.clear();
  releaseSession();
  m_sharedMutex->releaseReference();
  if (s_pInstance == this) s_pInstance = nullptr;
}

void CKyUaNodeManagerAC::releaseSession() {
  if (m_session) m_session->releaseReference();
  m_session = nullptr;
}

UaNodeId CKyUaNodeManagerAC::controllerNodeId(const std::string& name) const {
  return UaNodeId(UaString("AlarmsConditions|" + name), getNameSpaceIndex());
}

UaVariable* CKyUaNodeManagerAC::getInstanceDeclarationVariable(OpcUa_UInt32 numericId) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  UaNode* node = findNode(UaNodeId(numericId, getNameSpaceIndex()));
  return node && node->nodeClass() == OpcUa_NodeClass_Variable ? static_cast<UaVariable*>(node) : nullptr;
}

UaStatus CKyUaNodeManagerAC::createTypeNodes() {
  if (!s_typeCreated) {
    s_typeCreated = true;
    ControllerEventTypeData created(static_cast<OpcUa_Int16>(getNameSpaceIndex()));
  }
  return OpcUa_Good;
}

UaStatus CKyUaNodeManagerAC::afterStartUp() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ServerManager* server = getServerManager();
  if (!server || !server->getNodeManagerNS1()) return OpcUa_BadInternalError;
  m_session = CKyUaSessionInternal::GetInternalSession(server);
  UaStatus s = createTypeNodes();
  if (s.isBad()) return s;
  m_folder = new UaFolderWithEventNotifier(
      UaString("AlarmsConditions"), UaNodeId(UaString("AlarmsConditions"), getNameSpaceIndex()), getDefaultLocale());
  m_folder->addReference();  // the node manager's own
  if (addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), m_folder, kOrganizes).isBad())
    m_folder->releaseReference();
  addUaReference(UaNodeId(OpcUaId_Server, 0), m_folder->nodeId(), kHasNotifier);
  registerEventNotifier(m_folder->nodeId(), UaNodeId(OpcUaId_Server, 0));
  auto* meta = new OpcUa::NamespaceMetadataType(UaNodeId(1000, getNameSpaceIndex()), getNameSpaceUri(),
                                                getNameSpaceIndex(), this, m_sharedMutex);
  if (addNodeAndReference(UaNodeId(OpcUaId_Server_Namespaces, 0), meta, kHasComponent).isGood()) {
    meta->setNamespaceUri(getNameSpaceUri());
    meta->setNamespaceVersion(UaString("1.0"));
  } else {
    meta->releaseReference();
  }
  return OpcUa_Good;
}

UaStatus CKyUaNodeManagerAC::beforeShutDown() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  releaseSession();
  if (m_folder) m_folder->releaseReference();
  m_folder = nullptr;
  s_typeCreated = false;
  return OpcUa_Good;
}

void CKyUaNodeManagerAC::OnStartupComplete() {
  CKyUaResourceManager::LoadResource();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  CKyUaAcConfiguration* config = CKyUaAcConfiguration::QueryInstance();
  std::lock_guard<std::recursive_mutex> configLock(config->lock());
  for (CAcControllerConfig* c = config->GetFirstControllerConfig(); c; c = config->GetNextControllerConfig()) {
    CKyUaAcControllerObj* controller = nullptr;
    if (CreateController(c->name, &controller).isGood() && controller) {
      c->InitIterator();
      while (ACConditionDefinition* d = c->GetNextConditionDef()) {
        UaStatus s = controller->CreateAlarm(*d);
        if (s.isBad())
          traceError("Failed to create alarm object \"%s\" (status=0x%08x)", d->name.c_str(),
                     static_cast<unsigned>(s.statusCode()));
      }
    }
    if (controller) controller->releaseReference();
    c->Release();
  }
  config->Release();
}

void CKyUaNodeManagerAC::OnBeforeServerStop() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  releaseSession();
  for (CKyUaAcControllerObj* c : m_controllers) {
    c->RemoveAllAlarms();
    deleteUaNode(c, OpcUa_True, OpcUa_True, OpcUa_True);
    c->releaseReference();
  }
  m_controllers.clear();
}

UaStatus CKyUaNodeManagerAC::CreateController(const std::string& name, CKyUaAcControllerObj** out) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (out) *out = nullptr;
  if (!m_folder) return OpcUa_BadInvalidState;
  const UaNodeId id = controllerNodeId(name);
  if (UaNode* existing = getNode(id)) {
    existing->releaseReference();
    return OpcUa_BadNodeIdExists;
  }
  if (m_session) m_session->addReference();
  auto* controller =
      new CKyUaAcControllerObj(UaString(name), id, getDefaultLocale(), m_session, getServerManager(), this);
  if (m_session) m_session->releaseReference();
  controller->addReference();  // kept below for the list
  UaStatus s = addNodeAndReference(m_folder->nodeId(), controller, kOrganizes);
  if (!s.isGood()) {
    controller->releaseReference();
    controller->releaseReference();
    return s;
  }
  s = addUaReference(m_folder->nodeId(), id, kHasNotifier);
  registerEventNotifier(id, m_folder->nodeId());
  if (s.isGood()) {
    m_controllers.push_back(controller);
    if (out) {
      controller->addReference();
      *out = controller;
    }
  } else {
    controller->releaseReference();
  }
  return s;
}

CKyUaAcControllerObj* CKyUaNodeManagerAC::GetController(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (CKyUaAcControllerObj* c : m_controllers)
    if (c->getName().toStdString() == name) {
      c->addReference();
      return c;
    }
  return nullptr;
}

UaStatus CKyUaNodeManagerAC::DeleteController(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const UaNodeId id = controllerNodeId(name);
  UaNode* node = getNode(id);
  auto* controller = dynamic_cast<CKyUaAcControllerObj*>(node);
  if (node) node->releaseReference();
  if (!controller) return OpcUa_Bad;
  auto it = std::find(m_controllers.begin(), m_controllers.end(), controller);
  if (it == m_controllers.end()) return OpcUa_BadNotFound;
  m_controllers.erase(it);
  unregisterEventNotifier(id);
  UaStatus s = deleteUaReference(m_folder->nodeId(), id, kHasNotifier);
  if (s.isGood()) s = deleteUaReference(m_folder->nodeId(), id, kOrganizes);
  if (s.isGood()) {
    controller->RemoveAllAlarms();
    s = deleteUaNode(controller, OpcUa_True, OpcUa_True, OpcUa_True);
  }
  controller->releaseReference();
  return s;
}

UaStatus CKyUaNodeManagerAC::OnAcknowledge(const ServiceContext& context,
                                           OpcUa::AcknowledgeableConditionType* condition, const UaByteString&,
                                           const UaLocalizedText& comment) {
  if (!condition) return OpcUa_BadInvalidArgument;
  if (condition->getAckedState()) return OpcUa_BadConditionBranchAlreadyAcked;
  condition->setAckedState(OpcUa_True);
  condition->setComment(comment);
  condition->setClientUserId(context.pSession() ? context.pSession()->getClientUserId() : UaString());
  auto* alarm = dynamic_cast<OpcUa::AlarmConditionType*>(condition);
  if (alarm && !alarm->getActiveState()) condition->setRetain(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  condition->triggerEvent(now, now, UaByteString());
  return OpcUa_Good;
}

UaStatus CKyUaNodeManagerAC::OnConfirm(const ServiceContext& context, OpcUa::AcknowledgeableConditionType* condition,
                                       const UaByteString&, const UaLocalizedText& comment) {
  if (!condition) return OpcUa_BadInvalidArgument;
  if (condition->getConfirmedState()) return OpcUa_BadConditionBranchAlreadyConfirmed;
  condition->setConfirmedState(OpcUa_True);
  condition->setComment(comment);
  condition->setClientUserId(context.pSession() ? context.pSession()->getClientUserId() : UaString());
  auto* alarm = dynamic_cast<OpcUa::AlarmConditionType*>(condition);
  if (alarm && !alarm->getActiveState()) condition->setRetain(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  condition->triggerEvent(now, now, UaByteString());
  return OpcUa_Good;
}
