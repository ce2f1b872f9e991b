#include "server/alarms/ky_ua_dynamic_alarm.h"

#include <algorithm>
#include <mutex>

#include "ky_ua_browse_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/alarms/ky_ua_alarm_callback.h"
#include "server/plc/kpw_device.h"

namespace {

const UaNodeId kDynamicAlarmHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kDynamicAlarmHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kDynamicAlarmHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);

NodeManagerRoot* rootOf(ServerManager* s) { return s ? s->getNodeManagerRoot() : nullptr; }

std::string fullName(const UaQualifiedName& q) { return q.toFullString().toStdString(); }

std::string joined(const std::string& prefix, const std::string& name) {
  if (prefix.empty() || prefix.back() == '/') return prefix + name;
  return prefix + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------- event data
KyUaDynamicAlarmData::KyUaDynamicAlarmData(const UaNodeId& eventType, EventManagerBase* eventManager,
                                           ServerManager* serverManager)
    : m_eventType(eventType), m_eventManager(eventManager), m_serverManager(serverManager) {
  registerEventType();
  registerEvent(eventType);
  OpcUa_UInt32 index = EventManagerBase::registerEventField(UaString("ConditionNodeId"));
  m_indexByName["ConditionNodeId"] = index;
  m_values[index] = UaVariant();
}

KyUaDynamicAlarmData::~KyUaDynamicAlarmData() = default;

UaStatus KyUaDynamicAlarmData::registerEventType() {
  if (m_typeRegistered) return OpcUa_Good;
  if (m_eventType == UaNodeId(OpcUaId_BaseEventType, 0)) {
    EventManagerBase::registerEventType(m_eventType, m_eventType);
    m_typeRegistered = true;
    return OpcUa_Good;
  }
  std::vector<KyUaAlarmsBrowse::Target> supers;
  UaStatus s = KyUaAlarmsBrowse::Browse(rootOf(m_serverManager), m_eventType, kDynamicAlarmHasSubtype, false,
                                        OpcUa_NodeClass_ObjectType, supers);
  if (s.isBad()) return s;
  if (supers.size() != 1) return OpcUa_BadInternalError;
  EventManagerBase::registerEventType(supers[0].nodeId, m_eventType);
  m_typeRegistered = true;
  return OpcUa_Good;
}

void KyUaDynamicAlarmData::registerEvent(const UaNodeId& eventType) {
  UaNodeId type = eventType;
  for (int depth = 0; depth < 32 && !type.isNull(); ++depth) {
    registerEventFields(type, "");
    std::vector<KyUaAlarmsBrowse::Target> supers;
    if (KyUaAlarmsBrowse::Browse(rootOf(m_serverManager), type, kDynamicAlarmHasSubtype, false, 0, supers).isBad() ||
        supers.size() != 1)
      return;
    type = supers[0].nodeId;
  }
}

void KyUaDynamicAlarmData::registerEventFields(const UaNodeId& typeId, const std::string& prefix) {
  NodeManagerRoot* root = rootOf(m_serverManager);
  std::vector<KyUaAlarmsBrowse::Target> props, comps;
  KyUaAlarmsBrowse::Browse(root, typeId, kDynamicAlarmHasProperty, true, OpcUa_NodeClass_Variable, props);
  KyUaAlarmsBrowse::Browse(root, typeId, kDynamicAlarmHasComponent, true, 0, comps);
  auto add = [&](const KyUaAlarmsBrowse::Target& t) {
    std::string name = prefix + fullName(t.browseName);
    OpcUa_UInt32 index = EventManagerBase::registerEventField(UaString(name));
    UaMutexLocker l(&m_valuesLock);
    m_indexByName[name] = index;
    m_values[index] = UaVariant();
    return name;
  };
  for (const auto& t : props) add(t);
  for (const auto& t : comps) {
    std::string name = add(t);
    // Bounded: type models do not nest deeper than a few levels.
    if (std::count(name.begin(), name.end(), '/') < 8) registerEventFields(t.nodeId, name + "/");
  }
}

UaStatus KyUaDynamicAlarmData::setEventFieldValue(UaString name, const UaVariant& value) {
  OpcUa_UInt32 index;
  {
    UaMutexLocker l(&m_valuesLock);
    auto it = m_indexByName.find(name.toStdString());
    if (it == m_indexByName.end()) return OpcUa_BadNotFound;
    index = it->second;
  }
  return setEventFieldValue(index, value);
}

UaStatus KyUaDynamicAlarmData::setEventFieldValue(unsigned index, const UaVariant& value) {
  UaMutexLocker l(&m_valuesLock);
  auto it = m_values.find(index);
  if (it == m_values.end()) return OpcUa_BadNotFound;
  it->second = value;
  return OpcUa_Good;
}

UaVariant KyUaDynamicAlarmData::getEventFieldValue(UaString name) {
  UaMutexLocker l(&m_valuesLock);
  auto it = m_indexByName.find(name.toStdString());
  if (it == m_indexByName.end()) return UaVariant();
  auto v = m_values.find(it->second);
  return v == m_values.end() ? UaVariant() : v->second;
}

UaVariant KyUaDynamicAlarmData::getEventFieldValue(unsigned index) {
  UaMutexLocker l(&m_valuesLock);
  auto it = m_values.find(index);
  return it == m_values.end() ? UaVariant() : it->second;
}

UaVariant KyUaDynamicAlarmData::fieldByName(const char* name) const {
  UaMutexLocker l(&m_valuesLock);
  auto it = m_indexByName.find(name);
  if (it == m_indexByName.end()) return UaVariant();
  auto v = m_values.find(it->second);
  return v == m_values.end() ? UaVariant() : v->second;
}

void KyUaDynamicAlarmData::getFieldData(OpcUa_UInt32 index, Session*, OpcUa_Variant& data) {
  UaVariant v;
  {
    UaMutexLocker l(&m_valuesLock);
    auto it = m_values.find(index);
    if (it != m_values.end()) v = it->second;
  }
  v.detach(&data);
}

UaNodeId KyUaDynamicAlarmData::getConditionNodeId() const {
  UaNodeId id;
  fieldByName("ConditionNodeId").toNodeId(id);
  return id;
}

UaNodeId KyUaDynamicAlarmData::getConditionBranchNodeId() const {
  UaNodeId id;
  fieldByName("ns=0|BranchId").toNodeId(id);
  return id;
}

OpcUa_Boolean KyUaDynamicAlarmData::getConditionRetain() const {
  UaVariant v = fieldByName("ns=0|Retain");
  OpcUa_Boolean b = OpcUa_False;
  if (v.type() == OpcUaType_Boolean) v.toBool(b);
  return b;
}

void KyUaDynamicAlarmData::setConditionNodeId(const UaNodeId& nodeId) {
  m_conditionNodeId = nodeId;
  setEventFieldValue(UaString("ConditionNodeId"), UaVariant(nodeId));
}

void KyUaDynamicAlarmData::sendEvent() {
  if (m_eventManager) m_eventManager->fireEvent(this);
}

// ---------------------------------------------------------------- the alarm
CKyUaDynamicAlarm::CKyUaDynamicAlarm(ServerManager* serverManager, UaObject* alarmObject)
    : m_serverManager(serverManager), m_alarmObject(alarmObject) {
  if (alarmObject) m_alarmObjectId = alarmObject->nodeId();
  setAlarmTypeFromObject();
  setAlarmProperties(m_alarmTypeId, "");
  insertNewProperty(CKyUaAlarmPropertyPath("ConditionNodeId"),
                    _shared_ptr<CKyUaAlarmProperty>(
                        new CKyUaAlarmProperty(serverManager, "ConditionNodeId", UaNodeId(), UaNodeId())));
  if (alarmObject) {
    setSource(alarmObject);
    setPropertyValue("ConditionNodeId", UaVariant(alarmObject->nodeId()));
    setPropertyValue("ns=0|ConditionName", UaVariant(alarmObject->browseName().toString()));
  }
  setPropertyValue("ns=0|EventType", UaVariant(m_alarmTypeId));
}

CKyUaDynamicAlarm::CKyUaDynamicAlarm(ServerManager* serverManager, OpcUa::BaseDataVariableType* variable,
                                     const UaNode* source, const UaNodeId& alarmType)
    : m_serverManager(serverManager), m_noNode(variable == nullptr) {
  setAlarmType(alarmType);
  setAlarmProperties(alarmType, "");
  setSource(source);
  setPropertyValue("ns=0|EventType", UaVariant(alarmType));
  insertNewProperty(CKyUaAlarmPropertyPath("ConditionNodeId"),
                    _shared_ptr<CKyUaAlarmProperty>(
                        new CKyUaAlarmProperty(serverManager, "ConditionNodeId", UaNodeId(), UaNodeId())));
  if (variable && isSubTypeOf(alarmType, UaNodeId(OpcUaId_ConditionType, 0))) {
    setPropertyValue("ConditionNodeId", UaVariant(variable->nodeId()));
    setPropertyValue("ns=0|ConditionName", UaVariant(variable->browseName().toString()));
  } else {
    setPropertyValue("ConditionNodeId", UaVariant());
  }
}

CKyUaDynamicAlarm::~CKyUaDynamicAlarm() {
  if (m_eventData) m_eventData->releaseReference();
}

void CKyUaDynamicAlarm::setAlarmTypeFromObject() {
  std::vector<KyUaAlarmsBrowse::Target> types;
  KyUaAlarmsBrowse::Browse(rootOf(m_serverManager), m_alarmObjectId, kHasTypeDefinition, true, 0, types);
  if (types.size() == 1) setAlarmType(types[0].nodeId);
}

void CKyUaDynamicAlarm::setAlarmType(const UaNodeId& typeId) {
  m_alarmTypeId = typeId;
  // The reference made by new is the alarm's (released in the destructor).
  auto* data = new KyUaDynamicAlarmData(typeId, getEventManagerBase(m_serverManager), m_serverManager);
  if (m_eventData) m_eventData->releaseReference();
  m_eventData = data;
}

void CKyUaDynamicAlarm::setAlarmProperties(const UaNodeId& typeId, const std::string& prefix) {
  NodeManagerRoot* root = rootOf(m_serverManager);
  std::vector<KyUaAlarmsBrowse::Target> supers;
  KyUaAlarmsBrowse::Browse(root, typeId, kDynamicAlarmHasSubtype, false, 0, supers);
  if (prefix.empty())
    for (const auto& s : supers) setAlarmProperties(s.nodeId, "");
  std::vector<KyUaAlarmsBrowse::Target> props;
  KyUaAlarmsBrowse::Browse(root, typeId, kDynamicAlarmHasProperty, true, OpcUa_NodeClass_Variable, props);
  for (const auto& t : props) {
    std::string path = prefix + fullName(t.browseName);
    UaNodeId source = getFieldSource(path, UaNodeId(), "");
    insertNewProperty(CKyUaAlarmPropertyPath(path),
                      _shared_ptr<CKyUaAlarmProperty>(new CKyUaAlarmProperty(m_serverManager, path, t.nodeId, source)));
  }
  std::vector<KyUaAlarmsBrowse::Target> comps;
  KyUaAlarmsBrowse::Browse(root, typeId, kDynamicAlarmHasComponent, true, 0, comps);
  for (const auto& t : comps) {
    if (t.nodeClass == OpcUa_NodeClass_Method) continue;
    std::string path = joined(prefix, fullName(t.browseName));
    if (t.nodeClass == OpcUa_NodeClass_Variable) {
      UaNodeId source = m_alarmObject ? getFieldSource(path, UaNodeId(), "") : UaNodeId();
      insertNewProperty(CKyUaAlarmPropertyPath(path), _shared_ptr<CKyUaAlarmProperty>(new CKyUaAlarmProperty(
                                                          m_serverManager, path, t.nodeId, source)));
    }
    if (std::count(path.begin(), path.end(), '/') < 8) setAlarmProperties(t.nodeId, path + "/");
  }
}

void CKyUaDynamicAlarm::insertNewProperty(const CKyUaAlarmPropertyPath& path,
                                          _shared_ptr<CKyUaAlarmProperty> property) {
  for (auto& existing : getMatchingProperty(path))
    if (existing->getName() == property->getName()) return;  // the first declaration wins
  UaMutexLocker l(&m_mutex);
  m_properties.emplace(path, property);
}

std::vector<_shared_ptr<CKyUaAlarmProperty>> CKyUaDynamicAlarm::getMatchingProperty(
    const CKyUaAlarmPropertyPath& path) {
  UaMutexLocker l(&m_mutex);
  std::vector<_shared_ptr<CKyUaAlarmProperty>> out;
  auto range = m_properties.equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (it->first == path) out.push_back(it->second);
  return out;
}

std::size_t CKyUaDynamicAlarm::propertyCount() const {
  UaMutexLocker l(&const_cast<UaMutex&>(m_mutex));
  return m_properties.size();
}

UaNodeId CKyUaDynamicAlarm::getFieldSource(const std::string& path, const UaNodeId& start, const std::string& prefix) {
  NodeManagerRoot* root = rootOf(m_serverManager);
  const UaNodeId from = start.isNull() ? m_alarmObjectId : start;
  if (from.isNull()) return UaNodeId();
  std::vector<KyUaAlarmsBrowse::Target> props;
  if (KyUaAlarmsBrowse::Browse(root, from, kDynamicAlarmHasProperty, true, OpcUa_NodeClass_Variable, props).isBad())
    return UaNodeId();
  for (const auto& t : props)
    if (prefix + fullName(t.browseName) == path) return t.nodeId;
  std::vector<KyUaAlarmsBrowse::Target> comps;
  if (KyUaAlarmsBrowse::Browse(root, from, kDynamicAlarmHasComponent, true, OpcUa_NodeClass_Variable, comps).isBad())
    return UaNodeId();
  for (const auto& t : comps) {
    std::string candidate = joined(prefix, fullName(t.browseName));
    if (candidate == path) return t.nodeId;
    if (path.compare(0, candidate.size() + 1, candidate + "/") != 0) continue;  // not on the way
    UaNodeId found = getFieldSource(path, t.nodeId, candidate + "/");
    if (!found.isNull()) return found;
  }
  return UaNodeId();
}

UaStatus CKyUaDynamicAlarm::setPropertyValue(const std::string& path, const UaVariant& value) {
  std::vector<_shared_ptr<CKyUaAlarmProperty>> matches = getMatchingProperty(CKyUaAlarmPropertyPath(path));
  if (matches.size() != 1) return OpcUa_BadNotFound;
  UaMutexLocker l(&m_mutex);
  return matches[0]->setValue(value);
}

UaVariant CKyUaDynamicAlarm::getPropertyValue(const std::string& path) {
  std::vector<_shared_ptr<CKyUaAlarmProperty>> matches = getMatchingProperty(CKyUaAlarmPropertyPath(path));
  return matches.size() == 1 ? matches[0]->getValue() : UaVariant();
}

void CKyUaDynamicAlarm::setSource(const UaNode* source) {
  if (!source) return;
  setPropertyValue("ns=0|SourceNode", UaVariant(source->nodeId()));
  setPropertyValue("ns=0|SourceName", UaVariant(source->browseName().toString()));
}

UaStatus CKyUaDynamicAlarm::prepareEvent(const UaDateTime& time, const UaDateTime& receiveTime,
                                         const UaByteString& seed) {
  setPropertyValue("ns=0|Time", UaVariant(time));
  setPropertyValue("ns=0|ReceiveTime", UaVariant(receiveTime));
  UaByteString id;
  EventManagerBase::buildEventId(seed, id);
  setPropertyValue("ns=0|EventId", UaVariant(id));
  return OpcUa_Good;
}

UaStatus CKyUaDynamicAlarm::setEventProperties() {
  UaMutexLocker l(&m_mutex);
  for (auto& [path, property] : m_properties) {
    UaStatus s = m_eventData->setEventFieldValue(UaString(path.toString()), property->getValue());
    if (s.isBad()) return s;
  }
  return OpcUa_Good;
}

EventManagerBase* CKyUaDynamicAlarm::getEventManagerBase(ServerManager* serverManager) {
  if (!serverManager) return nullptr;
  EventManagerBase* manager = nullptr;
  if (NodeManagerBase* ns1 = serverManager->getNodeManagerNS1()) manager = ns1->getEventManagerUaNode();
  UaNodeId source;
  getPropertyValue("ns=0|SourceNode").toNodeId(source);
  OpcUa_UInt16 ns = source.namespaceIndex() == 0 ? 1 : source.namespaceIndex();
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  if (NodeManager* nm = root ? root->getNodeManagerByNamespace(ns) : nullptr)
    if (NodeManagerUaNode* u = nm->getNodeManagerUaNode()) manager = u->getEventManagerUaNode();
  return manager;
}

UaStatus CKyUaDynamicAlarm::fireAlarm() {
  if (!m_eventData) return OpcUa_BadInvalidState;
  UaStatus s = setEventProperties();
  if (s.isBad()) return s;
  UaByteString id;
  if (OpcUa_IsGood(getPropertyValue("ns=0|EventId").toByteString(id)) && id.length() > 0) {
    UaMutexLocker l(&m_mutex);
    m_recentEventIds.push_back(id);
    if (m_recentEventIds.size() > 16) m_recentEventIds.pop_front();
  }
  EventManagerBase* manager = getEventManagerBase(m_serverManager);
  m_eventData->setEventManager(manager);
  if (manager) manager->fireEvent(m_eventData);
  if (m_noNode) resetProperties();
  return OpcUa_Good;
}

bool CKyUaDynamicAlarm::isRecentEventId(const UaByteString& eventId) {
  UaMutexLocker l(&m_mutex);
  return eventId.length() > 0 &&
         std::find(m_recentEventIds.begin(), m_recentEventIds.end(), eventId) != m_recentEventIds.end();
}

void CKyUaDynamicAlarm::resetProperties() {
  UaMutexLocker l(&m_mutex);
  for (auto& [path, property] : m_properties)
    if (!property->isStatic()) property->setValue(UaVariant());
}

void CKyUaDynamicAlarm::setCallback(_shared_ptr<CAlarmCallback> callback) {
  UaMutexLocker l(&m_callbackLock);
  m_callback = callback;
}

_shared_ptr<CAlarmCallback> CKyUaDynamicAlarm::getCallback() {
  UaMutexLocker l(&m_callbackLock);
  return m_callback;
}

bool CKyUaDynamicAlarm::isSubTypeOf(ServerManager* serverManager, const UaNodeId& node, const UaNodeId& type) {
  if (node == type) return true;
  NodeManagerRoot* root = rootOf(serverManager);
  std::vector<KyUaAlarmsBrowse::Target> next, supers;
  KyUaAlarmsBrowse::Browse(root, node, kHasTypeDefinition, true, 0, next);
  KyUaAlarmsBrowse::Browse(root, node, kDynamicAlarmHasSubtype, false, 0, supers);
  next.insert(next.end(), supers.begin(), supers.end());
  for (const auto& t : next)
    if (isSubTypeOf(serverManager, t.nodeId, type)) return true;
  return false;
}

// ---------------------------------------------------------------- registry
namespace {

struct Registry {
  std::mutex lock;
  std::map<UaNodeId, _shared_ptr<CKyUaDynamicAlarm>> alarms;
  std::map<UaNodeId, UaNode*> triggers;  // one reference each
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

_shared_ptr<CKyUaDynamicAlarm> CKyUaAlarmsManager::GetAlarmObject(const UaNodeId& id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.alarms.find(id);
  return it == r.alarms.end() ? _shared_ptr<CKyUaDynamicAlarm>() : it->second;
}

void CKyUaAlarmsManager::AddAlarmObject(const UaNodeId& id, _shared_ptr<CKyUaDynamicAlarm> alarm) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.alarms.emplace(id, alarm);
}

void CKyUaAlarmsManager::AddTriggerNode(const UaNodeId& id, UaNode* node) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (!node || r.triggers.count(id)) return;
  node->addReference();
  r.triggers.emplace(id, node);
}

UaNode* CKyUaAlarmsManager::GetTriggerNode(const UaNodeId& id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.triggers.find(id);
  if (it == r.triggers.end()) return nullptr;
  it->second->addReference();
  return it->second;
}

void CKyUaAlarmsManager::Clear() {
  std::map<UaNodeId, _shared_ptr<CKyUaDynamicAlarm>> alarms;
  std::map<UaNodeId, UaNode*> triggers;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    alarms.swap(r.alarms);
    triggers.swap(r.triggers);
  }
  for (auto& [id, node] : triggers) node->releaseReference();
}

// ---------------------------------------------------------------- nodeset alarms
void AddNodesetRuntimeAlarm(ServerManager* serverManager, UaObject* object) {
  if (!object) return;
  _shared_ptr<CKyUaDynamicAlarm> alarm(new CKyUaDynamicAlarm(serverManager, object));
  object->setUserData(new CKyUaDynamicAlarmUserData(alarm));
  CKyUaAlarmsManager::AddAlarmObject(object->nodeId(), alarm);
}

bool CallRuntimeAlarmCallback(UaNode* node, const std::string& methodName, const UaVariantArray& inputs,
                              UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics, UaStatus& status) {
  auto* data = node ? dynamic_cast<CKyUaDynamicAlarmUserData*>(node->getUserData()) : nullptr;
  _shared_ptr<CKyUaDynamicAlarm> alarm = data ? data->getAlarm() : _shared_ptr<CKyUaDynamicAlarm>();
  if (!alarm.get()) return false;
  _shared_ptr<CAlarmCallback> callback = alarm->getCallback();
  if (!callback.get()) {
    if (UaTrace::getTraceLevel() >= UaTrace::Errors)
      SrvT::sError("CKyUaNodesetCallCommand: No Kpw callback defined for the object.");
    status = OpcUa_BadInvalidArgument;
    return true;
  }
  // The inputs of the three condition methods (EventId, Comment), and an
  // event the client has seen, are checked here: the PLC cannot tell.
  if (methodName == "Acknowledge" || methodName == "Confirm" || methodName == "AddComment") {
    if (inputs.length() < 2) {
      status = OpcUa_BadArgumentsMissing;
      return true;
    }
    if (inputs.length() > 2) {
      status = OpcUa_BadTooManyArguments;
      return true;
    }
    const OpcUa_BuiltInType types[] = {OpcUaType_ByteString, OpcUaType_LocalizedText};
    auto typed = [&](OpcUa_UInt32 i) {
      return inputs[i].ArrayType == OpcUa_VariantArrayType_Scalar && inputs[i].Datatype == types[i];
    };
    if (!typed(0) || !typed(1)) {
      inputResults.create(2);
      for (OpcUa_UInt32 i = 0; i < 2; ++i) inputResults[i] = typed(i) ? OpcUa_Good : OpcUa_BadTypeMismatch;
      status = OpcUa_BadInvalidArgument;
      return true;
    }
    if (!alarm->isRecentEventId(UaByteString(inputs[0].Value.ByteString))) {
      status = OpcUa_BadEventIdUnknown;
      return true;
    }
  }
  // A second acknowledgement or confirmation changes nothing: the PLC is not called.
  auto isSet = [&](const char* path) {
    OpcUa_Boolean set = OpcUa_False;
    UaVariant v = alarm->getPropertyValue(path);
    return v.type() == OpcUaType_Boolean && OpcUa_IsGood(v.toBool(set)) && set != OpcUa_False;
  };
  if (methodName == "Acknowledge" && isSet("ns=0|AckedState/ns=0|Id")) {
    status = OpcUa_BadConditionBranchAlreadyAcked;
    return true;
  }
  if (methodName == "Confirm" && isSet("ns=0|ConfirmedState/ns=0|Id")) {
    status = OpcUa_BadConditionBranchAlreadyConfirmed;
    return true;
  }
  // A device of its own per call, on the target the alarm's JSON text named;
  // the method's handle is obtained and released on it within the call.
  auto* device = new CKpwDeviceWrapper(32, -1);
  device->AddRef();
  VrlAddr target = callback->GetTargetAddr();
  device->Connect(target.netId, target.port, 1000);
  const std::string name = "On" + methodName;
  status = callback->TriggerCallbackMethodOn(device, name, inputs, inputResults, diagnostics);
  // Arguments the client got wrong are its mistake, answered to it; others are errors.
  const OpcUa_StatusCode code = status.statusCode();
  const bool clientMistake = code == OpcUa_BadInvalidArgument || code == OpcUa_BadTypeMismatch ||
                             code == OpcUa_BadArgumentsMissing || code == OpcUa_BadTooManyArguments;
  if (status.isBad() && clientMistake && UaTrace::getTraceLevel() >= UaTrace::Warning)
    SrvT::sWarning("CKyUaNodesetCallCommand::Execute: callback method=%s refused the arguments (0x%08x)", name.c_str(),
                   code);
  else if (status.isBad() && UaTrace::getTraceLevel() >= UaTrace::Errors)
    SrvT::sError("CKyUaNodesetCallCommand::Execute: callback method=%s failed status=0x%08x", name.c_str(), code);
  device->Release();
  return true;
}
