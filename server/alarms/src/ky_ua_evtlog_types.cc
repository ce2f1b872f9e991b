/*
 * Defines two OPC UA types for the event logger, one for plain events and one for alarm
 * conditions, each with the same six extra values. Static createTypes builds the type nodes in the
 * GlobalTypes namespace and registers every value as an event field, keeping a map from the field
 * index to a field code from 1 to 6. When an event is delivered, getFieldData turns the index back
 * into that code and returns the value, or asks the base class for indexes it does not know.
 * Events keep their values in members, alarms in property nodes below the condition. The flags,
 * maps and declarations are file-wide state, which clearStaticMembers resets.
 */
#include "server/alarms/ky_ua_evtlog_types.h"

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/alarms/qv_evtlog_adapter.h"
#include "server/plc/type_namespaces.h"

namespace {

const UaNodeId kLogTypesHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kLogTypesHasSubtype(OpcUaId_HasSubtype, 0);

// Field codes: 1 JSON user data, 2 event id, 3 event class, 4 source GUID,
// 5 source name, 6 source id.
struct Declaration {
  OpcUa_UInt32 id;
  const char* name;
  int code;
  const char* description;  // alarm type only
};

// Shares its codes with the alarm table, but the ids differ and so do some names: code 3 is
// QvEventClass here and QvEventClassGUID there. getFieldData switches on the code, so a new row
// needs a case there too.
const Declaration kEventProperties[] = {
    {4201, "QvEventJsonUserData", 1, nullptr}, {4203, "QvEventId", 2, nullptr},
    {4204, "QvEventClass", 3, nullptr},        {4205, "QvEventSourceGuid", 4, nullptr},
    {4206, "QvEventSourceName", 5, nullptr},   {4202, "QvEventSourceId", 6, nullptr},
};

// Row position and code both matter: g_alarmDeclarations is filled by row, m_properties is indexed
// by code minus 1. Row 0 is QvEventId with code 2, so its instance property lands in
// m_properties[1]. The loops over this table use a fixed count of 6.
const Declaration kAlarmProperties[] = {
    {4001, "QvEventId", 2, "QvEventLogger event id"},
    {4002, "QvEventSourceId", 6, "QvEventLogger source id"},
    {4003, "QvEventSourceGUID", 4, "QvEventLogger source GUID"},
    {4004, "QvEventJsonUserData", 1, "QvEventLogger JSON user data"},
    {4005, "QvEventClassGUID", 3, "QvEventLogger class GUID"},
    {4006, "QvEventSourceName", 5, "QvEventLogger source name"},
};

// Event type.
bool g_eventTypeCreated = false;
OpcUa_UInt16 g_eventTypeNs = 0;
// Key is the field index that registerEventField returned, value the field code from the table.
std::map<OpcUa_UInt32, int> g_eventFields;

// Alarm condition type.
bool g_alarmTypeCreated = false;
OpcUa_UInt16 g_alarmTypeNs = 0;
// Each entry that is set holds one reference, taken in createTypes and given back in
// clearStaticMembers.
OpcUa::PropertyType* g_alarmDeclarations[6] = {};  // in table order
std::map<OpcUa_UInt32, int> g_alarmFields;

// Without a server manager, the root node manager is asked for one. If that fails too the result
// is null, and the callers then create no types.
CKyUaPlcTypesNodeManager* globalTypes(ServerManager* serverManager) {
  if (!serverManager) {
    NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
    serverManager = root ? root->getServerManager() : nullptr;
  }
  return serverManager ? TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), serverManager) : nullptr;
}

// The ids of both tables are handled here. 4001 gets an empty variant, which carries no data type,
// so createTypes sets UInt32 for it explicitly.
UaVariant declaredValue(OpcUa_UInt32 id) {
  switch (id) {
    case 4201:
    case 4206:
    case 4004:
    case 4006: return UaVariant(UaString(""));
    case 4203:
    case 4202: return UaVariant(OpcUa_Double(0));
    case 4002: return UaVariant(OpcUa_UInt32(0));
    case 4204:
    case 4205:
    case 4003:
    case 4005: return UaVariant(UaGuid());
    default: return UaVariant();  // 4001: no value
  }
}

}  // namespace

// ---------------------------------------------------------------- message events
CKyUaEvtLogEventType::CKyUaEvtLogEventType(OpcUa_UInt16 namespaceIndex, ServerManager* serverManager)
    : m_namespaceIndex(namespaceIndex) {
  // Types come first because getEventTypeId builds its result from g_eventTypeNs, which
  // createTypes sets.
  if (!g_eventTypeCreated) createTypes(serverManager);
  m_EventTypeId = getEventTypeId();
}

// Does its work once, until clearStaticMembers resets the flag. The type node is added before the
// properties, which are attached to its id. Each property is also registered as an event field
// under its qualified name; without that step clients would see the property on the type but
// getFieldData could not match a selected field to it.
void CKyUaEvtLogEventType::createTypes(ServerManager* serverManager) {
  if (g_eventTypeCreated) return;
  g_eventTypeCreated = true;
  CKyUaPlcTypesNodeManager* types = globalTypes(serverManager);
  if (!types) return;
  const OpcUa_UInt16 ns = types->getNameSpaceIndex();
  g_eventTypeNs = ns;
  const UaNodeId typeId(kTypeId, ns);
  // The type node is given clearStaticMembers so that the static state can be reset along with it,
  // after which createTypes can build the type again.
  auto* type = new OpcUa::GenericObjectType(typeId, UaQualifiedName(UaString("QvEventLoggerEventType"), ns),
                                            UaLocalizedText(UaString(""), UaString("QvEventLoggerEventType")),
                                            UaLocalizedText(UaString(""), UaString("QvEventLogger event type.")),
                                            OpcUa_False, &CKyUaEvtLogEventType::clearStaticMembers);
  // A failed add leaves the reference from new with this function, so it is dropped here.
  if (types->addNodeAndReference(UaNodeId(OpcUaId_BaseEventType, 0), type, kLogTypesHasSubtype).isBad())
    type->releaseReference();
  EventManagerBase::registerEventType(UaNodeId(OpcUaId_BaseEventType, 0), typeId);
  for (const Declaration& d : kEventProperties) {
    auto* p = new OpcUa::PropertyType(UaNodeId(d.id, ns), UaString(d.name), ns, declaredValue(d.id),
                                      OpcUa_AccessLevels_CurrentReadOrWrite, types);
    if (types->addNodeAndReference(typeId, p, kLogTypesHasProperty).isBad()) p->releaseReference();
    g_eventFields[EventManagerBase::registerEventField(UaQualifiedName(UaString(d.name), ns).toFullString())] = d.code;
  }
}

void CKyUaEvtLogEventType::clearStaticMembers() {
  g_eventTypeCreated = false;
  g_eventFields.clear();
}

void CKyUaEvtLogEventType::SetEventData(uint32_t eventId, uint32_t sourceId, const UaGuid& eventClass,
                                        const UaGuid& sourceGuid, const UaString& sourceName,
                                        const UaString& jsonUserData) {
  m_eventId = eventId;
  m_sourceId = sourceId;
  m_eventClass = eventClass;
  m_sourceGuid = sourceGuid;
  m_sourceName = sourceName;
  m_jsonUserData = jsonUserData;
}

// Example: a filter that selects QvEventSourceName arrives with the index registered for that
// name, the map gives 5, and m_sourceName is returned. Empty user data leaves the variant unset,
// so the client receives a null value instead of an empty string.
void CKyUaEvtLogEventType::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  auto it = g_eventFields.find(index);
  if (it == g_eventFields.end()) {
    BaseEventTypeData::getFieldData(index, session, data);
    return;
  }
  UaVariant v;
  switch (it->second) {
    case 1:
      if (m_jsonUserData.length() > 0) v.setString(m_jsonUserData);
      break;
    case 2: v.setUInt32(m_eventId); break;
    case 3: v.setGuid(m_eventClass); break;
    case 4: v.setGuid(m_sourceGuid); break;
    case 5: v.setString(m_sourceName); break;
    case 6: v.setUInt32(m_sourceId); break;
    default: break;
  }
  v.copyTo(&data);
}

OpcUa_UInt16 CKyUaEvtLogEventType::GetTypeNsIdx() { return g_eventTypeNs; }

UaNodeId CKyUaEvtLogEventType::getEventTypeId() const { return UaNodeId(kTypeId, g_eventTypeNs); }

// ---------------------------------------------------------------- alarm conditions
UaNodeId CKyUaEvtLogAlarmConditionType::s_TypeId;

CKyUaEvtLogAlarmConditionType::CKyUaEvtLogAlarmConditionType(const UaNodeId& nodeId, const UaString& name,
                                                             OpcUa_UInt16 namespaceIndex, NodeManagerConfig* nodeConfig,
                                                             const UaNodeId& sourceNode, const UaString& sourceName,
                                                             std::shared_ptr<IQvEvtLogAdapter> adapter,
                                                             unsigned long long handle, ServerManager* serverManager,
                                                             UaMutexRefCounted* sharedMutex)
    : OpcUa::AlarmConditionType(nodeId, name, namespaceIndex, nodeConfig, sourceNode, sourceName, sharedMutex),
      m_pServerManager(serverManager),
      m_adapter(std::move(adapter)),
      m_handle(handle) {
  // Must run before the loop, which copies the declarations it creates. A declaration that is not
  // there is skipped, so the condition can exist without some or all of the six properties.
  createTypes(serverManager);
  for (int i = 0; i < 6; ++i) {
    OpcUa::PropertyType* decl = g_alarmDeclarations[i];
    if (!decl) continue;
    auto* p = new OpcUa::PropertyType(static_cast<UaNode*>(this), decl, nodeConfig, sharedMutex);
    p->addReference();  // the condition's own
    OpcUa::addChildNode(nodeConfig, this, p, kLogTypesHasProperty);
    m_properties[kAlarmProperties[i].code - 1] = p;
  }
  // s_TypeId stays null when createTypes found no type namespace; the event type set by the base
  // class is then kept.
  if (!s_TypeId.isNull()) setEventType(s_TypeId);
}

CKyUaEvtLogAlarmConditionType::~CKyUaEvtLogAlarmConditionType() {
  for (OpcUa::PropertyType*& p : m_properties) {
    if (p) p->releaseReference();
    p = nullptr;
  }
}

// The base class creates its types first, since the new type is added as a subtype of the standard
// alarm condition type. As with the event type, a flag limits this to one run until
// clearStaticMembers.
void CKyUaEvtLogAlarmConditionType::createTypes(ServerManager* serverManager) {
  if (g_alarmTypeCreated) return;
  g_alarmTypeCreated = true;
  OpcUa::AlarmConditionType::createTypes();
  CKyUaPlcTypesNodeManager* types = globalTypes(serverManager);
  if (!types) return;
  const OpcUa_UInt16 ns = types->getNameSpaceIndex();
  g_alarmTypeNs = ns;
  const UaNodeId typeId(kTypeId, ns);
  auto* type = new OpcUa::GenericObjectType(
      typeId, UaQualifiedName(UaString("QvEventLoggerAlarmConditionType"), ns),
      UaLocalizedText(UaString(""), UaString("QvEventLoggerAlarmConditionType")),
      UaLocalizedText(UaString(""), UaString("AlarmObject representing a QvEventlogger alarm instance")), OpcUa_False,
      &CKyUaEvtLogAlarmConditionType::clearStaticMembers);
  // The extra Organizes reference is made for a type that was really added; otherwise the folder
  // would point to a node that does not exist.
  if (types->addNodeAndReference(UaNodeId(OpcUaId_AlarmConditionType, 0), type, kLogTypesHasSubtype).isBad()) {
    type->releaseReference();
  } else if (CKyUaPlcTypeManager* typeManager = types->GetTypeManager()) {
    if (UaFolder* folder = typeManager->getBaseFolder())
      types->addUaReference(folder->nodeId(), typeId, UaNodeId(OpcUaId_Organizes, 0));
  }
  EventManagerBase::registerEventType(UaNodeId(OpcUaId_AlarmConditionType, 0), typeId);
  s_TypeId = typeId;
  for (int i = 0; i < 6; ++i) {
    const Declaration& d = kAlarmProperties[i];
    auto* p = new OpcUa::PropertyType(UaNodeId(d.id, ns), UaString(d.name), ns, declaredValue(d.id),
                                      OpcUa_AccessLevels_CurrentRead, types);
    p->setDescription(UaLocalizedText(UaString("En"), UaString(d.description)));
    if (d.id == 4001) p->setDataType(UaNodeId(OpcUaId_UInt32, 0));
    p->addReference();  // the declaration the instances are made from
    // On failure this drops the reference intended for the node manager. The one added above stays
    // with g_alarmDeclarations, so instances can still be built from the declaration.
    if (types->addNodeAndReference(typeId, p, kLogTypesHasProperty).isBad()) p->releaseReference();
    g_alarmDeclarations[i] = p;
    g_alarmFields[EventManagerBase::registerEventField(UaQualifiedName(UaString(d.name), ns).toFullString())] = d.code;
  }
}

// Gives back the declaration references and forgets the type id, so typeDefinitionId returns a
// null id until createTypes has run again.
void CKyUaEvtLogAlarmConditionType::clearStaticMembers() {
  g_alarmTypeCreated = false;
  g_alarmFields.clear();
  for (OpcUa::PropertyType*& p : g_alarmDeclarations) {
    if (p) p->releaseReference();
    p = nullptr;
  }
  s_TypeId = UaNodeId();
}

UaNodeId CKyUaEvtLogAlarmConditionType::typeDefinitionId() const {
  return g_alarmTypeCreated && !s_TypeId.isNull() ? s_TypeId : UaNodeId();
}

// The range check protects the index code - 1. An unknown code or a property that was not created
// gives an empty variant.
UaVariant CKyUaEvtLogAlarmConditionType::propertyValue(int code) const {
  if (code < 1 || code > 6 || !m_properties[code - 1]) return UaVariant();
  return m_properties[code - 1]->value(nullptr).variant();
}

// The value is read from the property node itself, so an event and a client reading the node get
// it from the same place.
void CKyUaEvtLogAlarmConditionType::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  auto it = g_alarmFields.find(index);
  if (it == g_alarmFields.end()) {
    OpcUa::AlarmConditionType::getFieldData(index, session, data);
    return;
  }
  propertyValue(it->second).copyTo(&data);
}

UaStatus CKyUaEvtLogAlarmConditionType::Acknowledge(const ServiceContext& serviceContext, UaByteString& eventId,
                                                    const UaLocalizedText& comment) {
  return OpcUa::AlarmConditionType::Acknowledge(serviceContext, eventId, comment);
}

// The logger is not told here. CKyUaEvtLogNm::OnConfirm calls ForwardConfirmation for that.
UaStatus CKyUaEvtLogAlarmConditionType::Confirm(const ServiceContext& serviceContext, UaByteString& eventId,
                                                const UaLocalizedText& comment) {
  return OpcUa::AlarmConditionType::Confirm(serviceContext, eventId, comment);
}

// m_handle tells the adapter which alarm is meant. Without an adapter the call has no effect.
void CKyUaEvtLogAlarmConditionType::ForwardConfirmation() {
  if (m_adapter) m_adapter->ConfirmAlarm(m_handle);
}

// The code must be 1 to 6; it is not checked here, and the setters below pass constants. The null
// session and the final OpcUa_False write the value as the server, without the access level check,
// since the properties are declared read-only for clients.
void CKyUaEvtLogAlarmConditionType::write(int code, const UaVariant& value) {
  OpcUa::PropertyType* p = m_properties[code - 1];
  if (!p) return;
  UaDateTime now = UaDateTime::now();
  p->setValue(nullptr, UaDataValue(value, OpcUa_Good, now, now), OpcUa_False);
}

void CKyUaEvtLogAlarmConditionType::SetEventId(uint32_t eventId) { write(2, UaVariant(OpcUa_UInt32(eventId))); }
void CKyUaEvtLogAlarmConditionType::SetSourceId(uint32_t sourceId) { write(6, UaVariant(OpcUa_UInt32(sourceId))); }
void CKyUaEvtLogAlarmConditionType::SetSourceGuid(const UaGuid& guid) { write(4, UaVariant(guid)); }
void CKyUaEvtLogAlarmConditionType::SetClassGuid(const UaGuid& guid) { write(3, UaVariant(guid)); }
void CKyUaEvtLogAlarmConditionType::SetUserData(const UaString& json) { write(1, UaVariant(json)); }
void CKyUaEvtLogAlarmConditionType::SetSourceName(const UaString& name) { write(5, UaVariant(name)); }
