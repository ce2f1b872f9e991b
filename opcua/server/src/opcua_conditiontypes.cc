#include "opcua/server/opcua_conditiontypes.h"

#include <algorithm>
#include <deque>

#include "opcua/server/iomanager.h"
#include "opcua/server/nodemanagerroot.h"

namespace OpcUa {

namespace {

const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);

bool isProperty(const char* name) {
  static const char* const kComponents[] = {"EnabledState", "AckedState",   "ConfirmedState", "ActiveState",
                                            "Quality",      "LastSeverity", "Comment"};
  for (const char* c : kComponents)
    if (std::string(name) == c) return false;
  return true;
}

}  // namespace

// EventIds of the last events a client may still answer to.
struct ConditionEventIds {
  std::deque<UaByteString> ids;
};

// ---------------------------------------------------------------- ConditionType
ConditionType::ConditionType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                             NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                             UaMutexRefCounted* sharedMutex)
    : BaseObjectType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  const UaDateTime now = UaDateTime::now();
  m_eventId = fieldVariable("EventId", UaNodeId(OpcUaId_ByteString, 0), UaVariant(UaByteString()));
  m_eventTypeVar = fieldVariable("EventType", UaNodeId(OpcUaId_NodeId, 0), UaVariant(UaNodeId()));
  m_sourceNode = fieldVariable("SourceNode", UaNodeId(OpcUaId_NodeId, 0), UaVariant(sourceNode));
  m_sourceName = fieldVariable("SourceName", UaNodeId(OpcUaId_String, 0), UaVariant(sourceName));
  m_time = fieldVariable("Time", UaNodeId(OpcUaId_UtcTime, 0), UaVariant(now));
  m_receiveTime = fieldVariable("ReceiveTime", UaNodeId(OpcUaId_UtcTime, 0), UaVariant(now));
  m_message = fieldVariable("Message", UaNodeId(OpcUaId_LocalizedText, 0), UaVariant(UaLocalizedText()));
  UaVariant severity;
  severity.setUInt16(0);
  m_severity = fieldVariable("Severity", UaNodeId(OpcUaId_UInt16, 0), severity);
  m_classId = fieldVariable("ConditionClassId", UaNodeId(OpcUaId_NodeId, 0),
                            UaVariant(UaNodeId(OpcUaId_BaseConditionClassType, 0)));
  m_className = fieldVariable("ConditionClassName", UaNodeId(OpcUaId_LocalizedText, 0),
                              UaVariant(UaLocalizedText(UaString("en"), UaString("BaseConditionClass"))));
  m_conditionName = fieldVariable("ConditionName", UaNodeId(OpcUaId_String, 0), UaVariant(name));
  m_branchId = fieldVariable("BranchId", UaNodeId(OpcUaId_NodeId, 0), UaVariant(UaNodeId()));
  m_retain = fieldVariable("Retain", UaNodeId(OpcUaId_Boolean, 0), UaVariant(false));
  m_enabled = twoStateVariable("EnabledState", "Enabled", "Disabled", true);
  UaVariant good;
  good.setStatusCode(OpcUa_Good);
  m_quality = fieldVariable("Quality", UaNodeId(OpcUaId_StatusCode, 0), good);
  m_lastSeverity = fieldVariable("LastSeverity", UaNodeId(OpcUaId_UInt16, 0), severity);
  m_comment = fieldVariable("Comment", UaNodeId(OpcUaId_LocalizedText, 0), UaVariant(UaLocalizedText()));
  m_clientUserId = fieldVariable("ClientUserId", UaNodeId(OpcUaId_String, 0), UaVariant(UaString()));
  mapField(f.EventId, m_eventId);
  mapField(f.EventType, m_eventTypeVar);
  mapField(f.SourceNode, m_sourceNode);
  mapField(f.SourceName, m_sourceName);
  mapField(f.Time, m_time);
  mapField(f.ReceiveTime, m_receiveTime);
  mapField(f.Severity, m_severity);
  mapField(f.ConditionClassId, m_classId);
  mapField(f.ConditionClassName, m_className);
  mapField(f.ConditionName, m_conditionName);
  mapField(f.BranchId, m_branchId);
  mapField(f.Retain, m_retain);
  mapField(f.EnabledState, m_enabled.state);
  mapField(f.EnabledStateId, m_enabled.id);
  mapField(f.Quality, m_quality);
  mapField(f.LastSeverity, m_lastSeverity);
  mapField(f.Comment, m_comment);
  mapField(f.ClientUserId, m_clientUserId);
}

ConditionType::~ConditionType() {
  // Each child was kept with one reference of its own (see fieldVariable).
  for (UaVariableCache* c : m_owned) c->releaseReference();
  delete m_recentIds;
}

UaNodeId ConditionType::typeDefinitionId() const { return UaNodeId(OpcUaId_ConditionType, 0); }

UaVariableCache* ConditionType::fieldVariable(const char* name, const UaNodeId& dataType, const UaVariant& initial,
                                              const char* parentName) {
  UaNodeId parentId = nodeId();
  UaNode* parent = this;
  UaVariableCache* parentVariable = nullptr;
  if (parentName) {
    const UaNodeId wanted = childNodeId(nodeId(), UaString(parentName));
    for (UaVariableCache* c : m_owned)
      if (c->nodeId() == wanted) parentVariable = c;
    if (parentVariable) {
      parentId = parentVariable->nodeId();
      parent = parentVariable;
    }
  }
  auto* v = new UaVariableCache(childNodeId(parentId, UaString(name)), UaQualifiedName(UaString(name), 0),
                                UaLocalizedText(UaString(""), UaString(name)), getSharedMutex());
  v->setDataType(dataType);
  v->setValueRank(-1);
  v->setAccessLevel(OpcUa_AccessLevels_CurrentRead);
  const bool property = parentName != nullptr || isProperty(name);
  v->setTypeDefinition(UaNodeId(property ? OpcUaId_PropertyType : OpcUaId_BaseDataVariableType, 0));
  const UaDateTime now = UaDateTime::now();
  v->setValue(nullptr, UaDataValue(initial, OpcUa_Good, now, now), OpcUa_False);
  v->addReference();  // the condition's own
  m_owned.push_back(v);
  if (NodeManagerConfig* config = getNodeManagerConfig()) {
    // The reference made by new goes to the store (or is released when the
    // child cannot be stored).
    addChildNode(config, parent, v, property ? kHasProperty : kHasComponent);
  } else {
    parent->addReferenceEntry(property ? kHasProperty : kHasComponent, v->nodeId(), true);
    v->releaseReference();
  }
  return v;
}

ConditionType::TwoState ConditionType::twoStateVariable(const char* name, const char* trueText, const char* falseText,
                                                        bool initial) {
  TwoState s;
  s.trueText = trueText;
  s.falseText = falseText;
  s.state = fieldVariable(name, UaNodeId(OpcUaId_LocalizedText, 0),
                          UaVariant(UaLocalizedText(UaString("en"), UaString(initial ? trueText : falseText))));
  s.state->setTypeDefinition(UaNodeId(OpcUaId_TwoStateVariableType, 0));
  s.id = fieldVariable("Id", UaNodeId(OpcUaId_Boolean, 0), UaVariant(initial), name);
  return s;
}

void ConditionType::setFieldValue(UaVariableCache* variable, const UaVariant& value) {
  if (!variable) return;
  const UaDateTime now = UaDateTime::now();
  UaDataValue current = variable->value(nullptr);
  variable->setValue(nullptr, UaDataValue(value, current.statusCode(), now, now), OpcUa_False);
}

UaVariant ConditionType::fieldValue(UaVariableCache* variable) const {
  if (!variable) return UaVariant();
  return variable->value(nullptr).value();
}

void ConditionType::setTwoState(const TwoState& s, bool value) {
  setFieldValue(s.state, UaVariant(UaLocalizedText(UaString("en"), UaString(value ? s.trueText : s.falseText))));
  setFieldValue(s.id, UaVariant(value));
}

bool ConditionType::getTwoState(const TwoState& s) const {
  OpcUa_Boolean b = OpcUa_False;
  fieldValue(s.id).toBool(b);
  return b != OpcUa_False;
}

void ConditionType::mapField(OpcUa_UInt32 index, UaVariableCache* variable) {
  std::lock_guard<std::mutex> g(m_fieldLock);
  for (auto& e : m_fields)
    if (e.first == index) {
      e.second = variable;
      return;
    }
  m_fields.emplace_back(index, variable);
}

void ConditionType::setEnabledState(OpcUa_Boolean enabled) { setTwoState(m_enabled, enabled != OpcUa_False); }
OpcUa_Boolean ConditionType::getEnabledState() const { return getTwoState(m_enabled); }
void ConditionType::setRetain(OpcUa_Boolean retain) { setFieldValue(m_retain, UaVariant(retain != OpcUa_False)); }
OpcUa_Boolean ConditionType::getRetain() const {
  OpcUa_Boolean b = OpcUa_False;
  fieldValue(m_retain).toBool(b);
  return b;
}
void ConditionType::setSeverity(OpcUa_UInt16 severity) {
  // LastSeverity keeps the severity before the change.
  UaVariant previous = fieldValue(m_severity);
  setFieldValue(m_lastSeverity, previous);
  UaVariant v;
  v.setUInt16(severity);
  setFieldValue(m_severity, v);
}
OpcUa_UInt16 ConditionType::getSeverity() const {
  OpcUa_UInt16 s = 0;
  fieldValue(m_severity).toUInt16(s);
  return s;
}
void ConditionType::setLastSeverity(OpcUa_UInt16 severity) {
  UaVariant v;
  v.setUInt16(severity);
  setFieldValue(m_lastSeverity, v);
}
void ConditionType::setConditionName(const UaString& name) { setFieldValue(m_conditionName, UaVariant(name)); }
UaString ConditionType::getConditionName() const { return fieldValue(m_conditionName).toString(); }
void ConditionType::setMessage(const UaLocalizedText& message) { setFieldValue(m_message, UaVariant(message)); }
UaLocalizedText ConditionType::getMessage() const {
  UaLocalizedText t;
  fieldValue(m_message).toLocalizedText(t);
  return t;
}
void ConditionType::setComment(const UaLocalizedText& comment) { setFieldValue(m_comment, UaVariant(comment)); }
UaLocalizedText ConditionType::getComment() const {
  UaLocalizedText t;
  fieldValue(m_comment).toLocalizedText(t);
  return t;
}
void ConditionType::setClientUserId(const UaString& id) { setFieldValue(m_clientUserId, UaVariant(id)); }
UaString ConditionType::getClientUserId() const { return fieldValue(m_clientUserId).toString(); }
void ConditionType::setQuality(OpcUa_StatusCode quality) {
  UaVariant v;
  v.setStatusCode(quality);
  setFieldValue(m_quality, v);
}
void ConditionType::setSourceNode(const UaNodeId& sourceNode) { setFieldValue(m_sourceNode, UaVariant(sourceNode)); }
UaNodeId ConditionType::getSourceNode() const {
  UaNodeId id;
  fieldValue(m_sourceNode).toNodeId(id);
  return id;
}
void ConditionType::setSourceName(const UaString& sourceName) { setFieldValue(m_sourceName, UaVariant(sourceName)); }
void ConditionType::setConditionClassId(const UaNodeId& classId) { setFieldValue(m_classId, UaVariant(classId)); }
void ConditionType::setConditionClassName(const UaLocalizedText& className) {
  setFieldValue(m_className, UaVariant(className));
}
void ConditionType::setEventType(const UaNodeId& eventType) {
  std::lock_guard<std::mutex> g(m_fieldLock);
  m_eventType = eventType;
}
UaNodeId ConditionType::getEventType() const {
  {
    std::lock_guard<std::mutex> g(m_fieldLock);
    if (!m_eventType.isNull()) return m_eventType;
  }
  return typeDefinitionId();
}
UaByteString ConditionType::getEventId() const {
  UaByteString id;
  fieldValue(m_eventId).toByteString(id);
  return id;
}

bool ConditionType::isRecentEventId(const UaByteString& eventId) const {
  std::lock_guard<std::mutex> g(m_fieldLock);
  if (!m_recentIds || eventId.length() <= 0) return false;
  for (const UaByteString& id : m_recentIds->ids)
    if (id == eventId) return true;
  return false;
}

void ConditionType::getMessageValue(Session*, UaVariant& message) { message = fieldValue(m_message); }

EventManagerBase* ConditionType::getEventManager() const {
  if (auto* nm = dynamic_cast<NodeManagerUaNode*>(getNodeManager())) return nm->getEventManagerUaNode();
  if (NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager()) return root->getEventManagerUaNode();
  return nullptr;
}

UaStatus ConditionType::triggerEvent(const UaDateTime& time, const UaDateTime& receiveTime,
                                     const UaByteString& userEventId) {
  if (!getEnabledState()) return OpcUa_Good;  // a disabled condition is silent
  return fireConditionEvent(time, receiveTime, userEventId);
}

UaStatus ConditionType::fireConditionEvent(const UaDateTime& time, const UaDateTime& receiveTime,
                                           const UaByteString& userEventId) {
  EventManagerBase* manager = getEventManager();
  std::lock_guard<std::recursive_mutex> g(m_eventLock);
  UaByteString eventId;
  EventManagerBase::buildEventId(userEventId, eventId);
  setFieldValue(m_time, UaVariant(time));
  setFieldValue(m_receiveTime, UaVariant(receiveTime));
  setFieldValue(m_eventId, UaVariant(eventId));
  setFieldValue(m_eventTypeVar, UaVariant(getEventType()));
  {
    std::lock_guard<std::mutex> l(m_fieldLock);
    if (!m_recentIds) m_recentIds = new ConditionEventIds;
    m_recentIds->ids.push_back(eventId);
    while (m_recentIds->ids.size() > 16) m_recentIds->ids.pop_front();
  }
  if (!manager) return OpcUa_BadInvalidState;
  manager->fireEvent(this);
  return OpcUa_Good;
}

void ConditionType::sendEvent() {
  UaDateTime now = UaDateTime::now();
  triggerEvent(now, now, UaByteString());
}

void ConditionType::getFieldData(OpcUa_UInt32 index, Session* pSession, OpcUa_Variant& data) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  UaVariant v;
  if (index == f.Message) {
    getMessageValue(pSession, v);
  } else if (index == f.EventType) {
    v.setNodeId(getEventType());
  } else {
    UaVariableCache* variable = nullptr;
    {
      std::lock_guard<std::mutex> g(m_fieldLock);
      for (auto& e : m_fields)
        if (e.first == index) variable = e.second;
    }
    if (variable) v = fieldValue(variable);
  }
  v.detach(&data);
}

UaStatus ConditionType::Enable(const ServiceContext& serviceContext) {
  EventManagerBase* manager = getEventManager();
  return manager ? manager->OnEnable(serviceContext, this) : UaStatus(OpcUa_BadInvalidState);
}

UaStatus ConditionType::Disable(const ServiceContext& serviceContext) {
  EventManagerBase* manager = getEventManager();
  return manager ? manager->OnDisable(serviceContext, this) : UaStatus(OpcUa_BadInvalidState);
}

UaStatus ConditionType::AddComment(const ServiceContext& serviceContext, UaByteString& eventId,
                                   const UaLocalizedText& comment) {
  if (!getEnabledState()) return OpcUa_BadConditionDisabled;
  if (!isRecentEventId(eventId)) return OpcUa_BadEventIdUnknown;
  EventManagerBase* manager = getEventManager();
  return manager ? manager->OnAddComment(serviceContext, this, eventId, comment) : UaStatus(OpcUa_BadInvalidState);
}

// ---------------------------------------------------------------- AcknowledgeableConditionType
AcknowledgeableConditionType::AcknowledgeableConditionType(const UaNodeId& nodeId, const UaString& name,
                                                           OpcUa_UInt16 browseNameNameSpaceIndex,
                                                           NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode,
                                                           const UaString& sourceName, UaMutexRefCounted* sharedMutex)
    : ConditionType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sourceNode, sourceName, sharedMutex) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  m_acked = twoStateVariable("AckedState", "Acknowledged", "Unacknowledged", true);
  m_confirmed = twoStateVariable("ConfirmedState", "Confirmed", "Unconfirmed", true);
  mapField(f.AckedState, m_acked.state);
  mapField(f.AckedStateId, m_acked.id);
  mapField(f.ConfirmedState, m_confirmed.state);
  mapField(f.ConfirmedStateId, m_confirmed.id);
}

UaNodeId AcknowledgeableConditionType::typeDefinitionId() const {
  return UaNodeId(OpcUaId_AcknowledgeableConditionType, 0);
}

void AcknowledgeableConditionType::setAckedState(OpcUa_Boolean acked) { setTwoState(m_acked, acked != OpcUa_False); }
OpcUa_Boolean AcknowledgeableConditionType::getAckedState() const { return getTwoState(m_acked); }
void AcknowledgeableConditionType::setConfirmedState(OpcUa_Boolean confirmed) {
  setTwoState(m_confirmed, confirmed != OpcUa_False);
}
OpcUa_Boolean AcknowledgeableConditionType::getConfirmedState() const { return getTwoState(m_confirmed); }

UaStatus AcknowledgeableConditionType::Acknowledge(const ServiceContext& serviceContext, UaByteString& eventId,
                                                   const UaLocalizedText& comment) {
  if (!getEnabledState()) return OpcUa_BadConditionDisabled;
  if (!isRecentEventId(eventId)) return OpcUa_BadEventIdUnknown;
  // Whichever node manager handles it: a second acknowledgement changes nothing.
  if (getAckedState()) return OpcUa_BadConditionBranchAlreadyAcked;
  EventManagerBase* manager = getEventManager();
  return manager ? manager->OnAcknowledge(serviceContext, this, eventId, comment) : UaStatus(OpcUa_BadInvalidState);
}

UaStatus AcknowledgeableConditionType::Confirm(const ServiceContext& serviceContext, UaByteString& eventId,
                                               const UaLocalizedText& comment) {
  if (!getEnabledState()) return OpcUa_BadConditionDisabled;
  if (!isRecentEventId(eventId)) return OpcUa_BadEventIdUnknown;
  if (getConfirmedState()) return OpcUa_BadConditionBranchAlreadyConfirmed;
  EventManagerBase* manager = getEventManager();
  return manager ? manager->OnConfirm(serviceContext, this, eventId, comment) : UaStatus(OpcUa_BadInvalidState);
}

// ---------------------------------------------------------------- AlarmConditionType
AlarmConditionType::AlarmConditionType(const UaNodeId& nodeId, const UaString& name,
                                       OpcUa_UInt16 browseNameNameSpaceIndex, NodeManagerConfig* nodeConfig,
                                       const UaNodeId& sourceNode, const UaString& sourceName,
                                       UaMutexRefCounted* sharedMutex)
    : AcknowledgeableConditionType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sourceNode, sourceName,
                                   sharedMutex) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  m_active = twoStateVariable("ActiveState", "Active", "Inactive", false);
  m_inputNode = fieldVariable("InputNode", UaNodeId(OpcUaId_NodeId, 0), UaVariant(UaNodeId()));
  m_suppressedOrShelved = fieldVariable("SuppressedOrShelved", UaNodeId(OpcUaId_Boolean, 0), UaVariant(false));
  mapField(f.ActiveState, m_active.state);
  mapField(f.ActiveStateId, m_active.id);
  mapField(f.InputNode, m_inputNode);
  mapField(f.SuppressedOrShelved, m_suppressedOrShelved);
}

UaNodeId AlarmConditionType::typeDefinitionId() const { return UaNodeId(OpcUaId_AlarmConditionType, 0); }

void AlarmConditionType::setActiveState(OpcUa_Boolean active) { setTwoState(m_active, active != OpcUa_False); }
OpcUa_Boolean AlarmConditionType::getActiveState() const { return getTwoState(m_active); }

void AlarmConditionType::setActiveStateStatus(OpcUa_StatusCode status) {
  for (UaVariableCache* v : {m_active.state, m_active.id}) {
    UaDataValue current = v->value(nullptr);
    const UaDateTime now = UaDateTime::now();
    v->setValue(nullptr, UaDataValue(current.value(), status, now, now), OpcUa_False);
  }
}

OpcUa_StatusCode AlarmConditionType::getActiveStateStatus() const {
  return m_active.state->value(nullptr).statusCode();
}

void AlarmConditionType::setInputNode(const UaNodeId& inputNode) { setFieldValue(m_inputNode, UaVariant(inputNode)); }
UaNodeId AlarmConditionType::getInputNode() const {
  UaNodeId id;
  fieldValue(m_inputNode).toNodeId(id);
  return id;
}
void AlarmConditionType::setSuppressedOrShelved(OpcUa_Boolean value) {
  setFieldValue(m_suppressedOrShelved, UaVariant(value != OpcUa_False));
}

// ---------------------------------------------------------------- LimitAlarmType
LimitAlarmType::LimitAlarmType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                               NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                               UaMutexRefCounted* sharedMutex)
    : AlarmConditionType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sourceNode, sourceName, sharedMutex) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  const UaNodeId dbl(OpcUaId_Double, 0);
  m_highHigh = fieldVariable("HighHighLimit", dbl, UaVariant(0.0));
  m_high = fieldVariable("HighLimit", dbl, UaVariant(0.0));
  m_low = fieldVariable("LowLimit", dbl, UaVariant(0.0));
  m_lowLow = fieldVariable("LowLowLimit", dbl, UaVariant(0.0));
  mapField(f.HighHighLimit, m_highHigh);
  mapField(f.HighLimit, m_high);
  mapField(f.LowLimit, m_low);
  mapField(f.LowLowLimit, m_lowLow);
}

UaNodeId LimitAlarmType::typeDefinitionId() const { return UaNodeId(OpcUaId_LimitAlarmType, 0); }

OpcUa_Double LimitAlarmType::limit(UaVariableCache* v) const {
  OpcUa_Double d = 0;
  fieldValue(v).toDouble(d);
  return d;
}
void LimitAlarmType::setHighHighLimit(OpcUa_Double l) { setFieldValue(m_highHigh, UaVariant(l)); }
OpcUa_Double LimitAlarmType::getHighHighLimit() const { return limit(m_highHigh); }
void LimitAlarmType::setHighLimit(OpcUa_Double l) { setFieldValue(m_high, UaVariant(l)); }
OpcUa_Double LimitAlarmType::getHighLimit() const { return limit(m_high); }
void LimitAlarmType::setLowLimit(OpcUa_Double l) { setFieldValue(m_low, UaVariant(l)); }
OpcUa_Double LimitAlarmType::getLowLimit() const { return limit(m_low); }
void LimitAlarmType::setLowLowLimit(OpcUa_Double l) { setFieldValue(m_lowLow, UaVariant(l)); }
OpcUa_Double LimitAlarmType::getLowLowLimit() const { return limit(m_lowLow); }

// ---------------------------------------------------------------- OffNormalAlarmType
OffNormalAlarmType::OffNormalAlarmType(const UaNodeId& nodeId, const UaString& name,
                                       OpcUa_UInt16 browseNameNameSpaceIndex, NodeManagerConfig* nodeConfig,
                                       const UaNodeId& sourceNode, const UaString& sourceName,
                                       UaMutexRefCounted* sharedMutex)
    : AlarmConditionType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sourceNode, sourceName, sharedMutex) {
  m_normalState = fieldVariable("NormalState", UaNodeId(OpcUaId_NodeId, 0), UaVariant(UaNodeId()));
  mapField(UaStandardEventFields::get().NormalState, m_normalState);
}

UaNodeId OffNormalAlarmType::typeDefinitionId() const { return UaNodeId(OpcUaId_OffNormalAlarmType, 0); }

void OffNormalAlarmType::setNormalState(const UaNodeId& normalState) {
  setFieldValue(m_normalState, UaVariant(normalState));
}
UaNodeId OffNormalAlarmType::getNormalState() const {
  UaNodeId id;
  fieldValue(m_normalState).toNodeId(id);
  return id;
}

}  // namespace OpcUa
