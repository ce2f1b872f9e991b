// Event data objects with custom fields, the EUROMAP 83 logbook event types
// and the process-wide cache of event data objects.
#include "server/alarms/ky_ua_event_data.h"

#include <memory>
#include <mutex>

#include "ky_ua_browse_internal.h"
#include "opcua/server/servermanager.h"
#include "server/base/namespace_lookup.h"

// euromapType turns this URI into an index at run time, since a namespace can sit at a different
// index on each server.
const char* const kEuromap83NamespaceUri = "http://www.euromap.org/euromap83/";

namespace {

const UaNodeId kEventDataHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHierarchical(OpcUaId_HierarchicalReferences, 0);
constexpr OpcUa_UInt32 kObjectTypeMask = 8;

// The one super type of a type (BadNoMatch for none or several).
UaStatus superTypeOf(NodeManagerRoot* root, const UaNodeId& type, UaNodeId& superType) {
  std::vector<KyUaAlarmsBrowse::Target> t;
  // The direction flag is false here to lead from a type up to its super type; findEventField
  // passes true to go down to the children.
  UaStatus s = KyUaAlarmsBrowse::Browse(root, type, kEventDataHasSubtype, false, kObjectTypeMask, t);
  if (s.isBad()) return s;
  // Several super types are refused like none, so the climb in addEventField has a single next
  // step.
  if (t.size() != 1) return OpcUa_BadNoMatch;
  superType = t[0].nodeId;
  return OpcUa_Good;
}

}  // namespace

// ---------------------------------------------------------------- CEventCustomData
CEventCustomData::CEventCustomData(EventManagerBase* eventManager) : m_pEventManager(eventManager) {}

// The map owns the variants. m_fieldList holds the same pointers for access by position, so
// deleting through it as well would free them twice.
CEventCustomData::~CEventCustomData() {
  for (auto& [index, value] : m_fields) delete value;
}

// Counts distinct fields, because addEventField extends the list only for an index it has not met
// before.
std::size_t CEventCustomData::fieldCount() const {
  UaMutexLocker l(&m_lock);
  return m_fieldList.size();
}

// Resolves one path element per call and recurses into the node it found. For the path User, Id it
// looks for User below start, then for Id below that node, and fieldName grows to both browse
// names joined by a slash. A failure part way leaves cursor and fieldName where they got to, so a
// caller that tries again must reset both.
UaStatus CEventCustomData::findEventField(const UaNodeId& start, const std::list<UaString>& path,
                                          std::list<UaString>::const_iterator& cursor, UaString& fieldName,
                                          ServerManager* serverManager) {
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  std::vector<KyUaAlarmsBrowse::Target> targets;
  UaStatus s = KyUaAlarmsBrowse::Browse(root, start, kHierarchical, true, 0, targets);
  if (s.isBad()) return s;
  // Reached with an empty path only from outside, as the recursion goes on only while elements are
  // left.
  if (cursor == path.end()) return OpcUa_BadInternalError;
  const KyUaAlarmsBrowse::Target* taken = nullptr;
  // Names are compared without their namespace and the first match in browse order wins. The full
  // browse name is what goes into fieldName.
  for (const auto& t : targets)
    if (t.browseName.unqualifiedName() == *cursor) {
      taken = &t;
      break;
    }
  if (!taken) return OpcUa_BadNoMatch;
  std::string name = fieldName.toStdString();
  if (!name.empty()) name += "/";
  name += taken->browseName.toFullString().toStdString();
  fieldName = UaString(name);
  ++cursor;
  if (cursor != path.end()) return findEventField(taken->nodeId, path, cursor, fieldName, serverManager);
  return OpcUa_Good;
}

// Makes a path of the event type a field of this object, holding a copy of value, or an empty
// variant if value is null. The setters address a field by position, which is the order of first
// successful addition. A repeated path keeps its position and just takes the new value.
UaStatus CEventCustomData::addEventField(const std::list<UaString>& path, UaVariant* value) {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ServerManager* serverManager = root ? root->getServerManager() : nullptr;
  const UaNodeId eventType = getEventType();
  // The type is registered below its super type once per object, before its first field. If the
  // super type is not found, the flag stays false and the next call tries again.
  if (!m_typeRegistered) {
    UaNodeId superType;
    UaStatus s = superTypeOf(root, eventType, superType);
    if (s.isBad()) return s;
    EventManagerBase::registerEventType(superType, eventType);
    m_typeRegistered = true;
  }
  if (path.empty()) return OpcUa_BadInternalError;
  UaNodeId searched = eventType;
  UaString fieldName;
  auto cursor = path.cbegin();
  UaStatus s = findEventField(searched, path, cursor, fieldName, serverManager);
  // A field the type inherits: search again from each super type.
  for (int depth = 0; s.isBad() && depth < 64; ++depth) {
    if (searched == UaNodeId(OpcUaId_BaseEventType, 0)) return s;
    UaNodeId superType;
    UaStatus b = superTypeOf(root, searched, superType);
    if (b.isBad()) return b;
    searched = superType;
    // The failed search may have used up part of the path, so name and cursor start afresh for the
    // super type.
    fieldName = UaString();
    cursor = path.cbegin();
    s = findEventField(searched, path, cursor, fieldName, serverManager);
  }
  if (!s.isGood()) return s;
  // This index is the key under which getFieldData is asked for the value later. It is unrelated
  // to the position in m_fieldList.
  const OpcUa_UInt32 index = EventManagerBase::registerEventField(fieldName);
  UaMutexLocker l(&m_lock);
  auto it = m_fields.find(index);
  // Map and list grow together under the lock, so that both refer to the same variants.
  if (it == m_fields.end()) {
    auto* v = new UaVariant;
    it = m_fields.emplace(index, v).first;
    m_fieldList.push_back(v);
  }
  *it->second = value ? *value : UaVariant();
  return OpcUa_Good;
}

// Positions start at 0. The only failure is a position past the last added field, which is also
// the result if the fields could not be added.
UaStatus CEventCustomData::setEventFieldValue(unsigned position, const UaVariant& value) {
  UaMutexLocker l(&m_lock);
  if (position >= m_fieldList.size()) return OpcUa_BadNotFound;
  *m_fieldList[position] = value;
  return OpcUa_Good;
}

// False tells getFieldData that the index is not a custom field. The caller gets a copy, which
// later setter calls do not change.
bool CEventCustomData::customFieldValue(OpcUa_UInt32 index, OpcUa_Variant& out) {
  UaMutexLocker l(&m_lock);
  auto it = m_fields.find(index);
  if (it == m_fields.end()) return false;
  it->second->copyTo(&out);
  return true;
}

// ---------------------------------------------------------------- CSimpleEventData
CSimpleEventData::CSimpleEventData(const UaNodeId& eventTypeId, EventManagerBase* eventManager)
    : CEventCustomData(eventManager), m_eventTypeId(eventTypeId) {
  m_EventTypeId = eventTypeId;
}

CSimpleEventData::~CSimpleEventData() = default;

// Gives the event the passed time as its own and the current clock as its receive time. Set the
// fields before the call; a value that is not set again stays in the object and goes out with the
// next event too.
void CSimpleEventData::sendEvent(const UaDateTime& time) {
  {
    UaMutexLocker l(&m_lock);
    prepareNewEvent(time, UaDateTime::now(), UaByteString());
  }
  // Fired after the lock is released, since reading the custom fields takes m_lock again in
  // customFieldValue.
  if (m_pEventManager) m_pEventManager->fireEvent(this);
}

// Custom fields are tried first, so an index registered through addEventField takes precedence
// over the base type's own handling.
void CSimpleEventData::getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) {
  if (customFieldValue(index, data)) return;
  BaseEventTypeData::getFieldData(index, session, data);
}

CEventDataDynamicType::CEventDataDynamicType(EventManagerBase* eventManager, UaNodeId& eventTypeId)
    : CSimpleEventData(eventTypeId, eventManager) {}

CEventDataDynamicType::~CEventDataDynamicType() = default;

// ---------------------------------------------------------------- logbook types
namespace {

std::list<UaString> path(std::initializer_list<const char*> elements) {
  std::list<UaString> p;
  for (const char* e : elements) p.emplace_back(e);
  return p;
}

// The text of a string argument up to its first zero byte.
UaVariant text(const std::string& s) { return UaVariant(UaString(std::string(s.c_str()))); }

UaVariant euInformation(UaEUInformation& unit) {
  UaVariant v;
  unit.toVariant(v);
  return v;
}

}  // namespace

// With the namespace at index 3, id 1011 becomes ns=3;i=1011. An unknown URI or an index beyond 16
// bits gives 0xFFFF, the marker on which the logbook constructor falls back to base events.
UaNodeId CEventDataLogbookEventType::euromapType(OpcUa_UInt32 id) {
  int32_t ns = FindNamspaceIndexByName(UaString(kEuromap83NamespaceUri));
  return UaNodeId(id, ns < 0 || ns > 0xFFFF ? 0xFFFF : static_cast<OpcUa_UInt16>(ns));
}

// The null value makes the fields start as empty variants, to be filled by the setters.
void CEventDataLogbookEventType::addFields(std::initializer_list<std::list<UaString>> paths) {
  for (const auto& p : paths) addEventField(p, nullptr);
}

CEventDataLogbookEventType::CEventDataLogbookEventType(EventManagerBase* eventManager)
    : CEventDataLogbookEventType(euromapType(1011), eventManager) {}

CEventDataLogbookEventType::CEventDataLogbookEventType(UaNodeId eventTypeId, EventManagerBase* eventManager)
    : CSimpleEventData(eventTypeId, eventManager) {
  // This order fixes the positions the setters use: EventOriginator 0, JobCycleCounter 1, then the
  // User members from 2 to 8. Derived types add their fields afterwards and so begin at 9; a path
  // inserted here would shift the positions of all of them.
  addFields({path({"EventOriginator"}), path({"JobCycleCounter"}), path({"User", "CardUid"}), path({"User", "Id"}),
             path({"User", "IsPresent"}), path({"User", "Language"}), path({"User", "Name"}),
             path({"User", "UserLevel"}), path({"User", "UserRole"})});
  // Without the EUROMAP 83 model in the address space the type does not
  // exist (its id names no namespace of the server): the events go out as
  // base events with their base fields, not with an event type no client
  // can look up.
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  if (eventTypeId.namespaceIndex() == 0xFFFF || !root || !root->findNode(eventTypeId))
    setSimpleEventType(UaNodeId(OpcUaId_BaseEventType, 0));
}

CEventDataLogbookEventType::~CEventDataLogbookEventType() = default;

UaStatus CEventDataLogbookEventType::SetFieldEventOriginator(int originator) {
  return setEventFieldValue(0, UaVariant(OpcUa_Int32(originator)));
}
UaStatus CEventDataLogbookEventType::SetFieldJobCycleCounter(int counter) {
  return setEventFieldValue(1, UaVariant(OpcUa_Int32(counter)));
}
UaStatus CEventDataLogbookEventType::SetFieldUser(std::string cardUid, std::string id, bool isPresent,
                                                  std::string language, std::string name, std::string userLevel,
                                                  std::string userRole) {
  // The user values fill positions 2 to 8. A write fails only past the end of the list, so a good
  // result for 8 means that 2 to 7 were written as well.
  setEventFieldValue(2, text(cardUid));
  setEventFieldValue(3, text(id));
  setEventFieldValue(4, UaVariant(isPresent));
  setEventFieldValue(5, text(language));
  setEventFieldValue(6, text(name));
  setEventFieldValue(7, text(userLevel));
  return setEventFieldValue(8, text(userRole));
}

CEventDataSTandstillReasonLogType::CEventDataSTandstillReasonLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1013), m) {
  addFields({path({"StandstillReasonId"})});
}
UaStatus CEventDataSTandstillReasonLogType::SetFieldStandstillReasonId(std::string id) {
  return setEventFieldValue(9, text(id));
}

CEventDataParameterChangeLogType::CEventDataParameterChangeLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1010), m) {
  // Positions 9 to 13 in this order, each value followed by its unit; the setters below rely on
  // it.
  addFields(
      {path({"NewValue"}), path({"NewValueUnit"}), path({"OldValue"}), path({"OldValueUnit"}), path({"ParameterId"})});
}
// The variant keeps the type it comes with, so parameters of different types share this field.
UaStatus CEventDataParameterChangeLogType::SetNewValue(UaVariant& value) { return setEventFieldValue(9, value); }
// The unit is stored as a whole EUInformation structure, not as its display text.
UaStatus CEventDataParameterChangeLogType::SetNewValEuInformation(UaEUInformation& unit) {
  return setEventFieldValue(10, euInformation(unit));
}
UaStatus CEventDataParameterChangeLogType::SetOldValue(UaVariant& value) { return setEventFieldValue(11, value); }
UaStatus CEventDataParameterChangeLogType::SetOldValEuInformation(UaEUInformation& unit) {
  return setEventFieldValue(12, euInformation(unit));
}
UaStatus CEventDataParameterChangeLogType::SetParameterId(std::string id) { return setEventFieldValue(13, text(id)); }

CEventDataSequenceChangeLogType::CEventDataSequenceChangeLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1043), m) {
  addFields({path({"SequenceChange"})});
}
UaStatus CEventDataSequenceChangeLogType::SetSequenceChangeType(int v) {
  return setEventFieldValue(9, UaVariant(OpcUa_Int32(v)));
}

CEventDataMachineModeChangeLogType::CEventDataMachineModeChangeLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1014), m) {
  // The new mode gets 9 and the old one 10. Swapping the paths would swap the two values in the
  // events without any error, as both are Int32.
  addFields({path({"NewMachineMode"}), path({"OldMachineMode"})});
}
UaStatus CEventDataMachineModeChangeLogType::SetNewMachineMode(int v) {
  return setEventFieldValue(9, UaVariant(OpcUa_Int32(v)));
}
UaStatus CEventDataMachineModeChangeLogType::SetOldMachineMode(int v) {
  return setEventFieldValue(10, UaVariant(OpcUa_Int32(v)));
}

CEventDataProductionStatusChangeLogType::CEventDataProductionStatusChangeLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1044), m) {
  // Same layout as for the machine mode: new status at 9, old status at 10.
  addFields({path({"NewProductionStatus"}), path({"OldProductionStatus"})});
}
UaStatus CEventDataProductionStatusChangeLogType::SetNewProductionStatus(int v) {
  return setEventFieldValue(9, UaVariant(OpcUa_Int32(v)));
}
UaStatus CEventDataProductionStatusChangeLogType::SetOldProductionStatus(int v) {
  return setEventFieldValue(10, UaVariant(OpcUa_Int32(v)));
}

CEventDataUserLogType::CEventDataUserLogType(EventManagerBase* m) : CEventDataLogbookEventType(euromapType(1015), m) {
  addFields({path({"UserChange"})});
}
UaStatus CEventDataUserLogType::SetUserChange(int v) { return setEventFieldValue(9, UaVariant(OpcUa_Int32(v))); }

CEventDataMessageLogType::CEventDataMessageLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1042), m) {
  // This Id at position 10 is separate from the Id below User at position 3, because fields are
  // registered under their whole path.
  addFields({path({"Classification"}), path({"Id"}), path({"IsStandstillMessage"})});
}
UaStatus CEventDataMessageLogType::SetClassification(int v) { return setEventFieldValue(9, UaVariant(OpcUa_Int32(v))); }
UaStatus CEventDataMessageLogType::SetId(std::string id) { return setEventFieldValue(10, text(id)); }
// The byte is sent as a Boolean: 0 is false, and 1 or 2 are both true.
UaStatus CEventDataMessageLogType::SetIsStandstillMsg(unsigned char v) {
  return setEventFieldValue(11, UaVariant(v != 0));
}

CEventDataUserFeedbackLogType::CEventDataUserFeedbackLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1046), m) {
  addFields({path({"Classification"})});
}
UaStatus CEventDataUserFeedbackLogType::SetClassification(int v) {
  return setEventFieldValue(9, UaVariant(OpcUa_Int32(v)));
}

CEventDataRemoteAccessLogType::CEventDataRemoteAccessLogType(EventManagerBase* m)
    : CEventDataLogbookEventType(euromapType(1022), m) {
  // UserChange is at 11 here but at 9 in CEventDataUserLogType: a position belongs to the object,
  // not to the field's name.
  addFields({path({"Origin"}), path({"RemoteUserName"}), path({"UserChange"})});
}
UaStatus CEventDataRemoteAccessLogType::SetOrigin(std::string v) { return setEventFieldValue(9, text(v)); }
UaStatus CEventDataRemoteAccessLogType::SetRemoteUserName(std::string v) { return setEventFieldValue(10, text(v)); }
UaStatus CEventDataRemoteAccessLogType::SetUserChange(int v) {
  return setEventFieldValue(11, UaVariant(OpcUa_Int32(v)));
}

// ---------------------------------------------------------------- the cache
namespace {

// Holds one slot per logbook type and a map for types known only by their node id. Both own their
// objects, so the pointers handed out end with Shutdown.
struct Cache {
  std::recursive_mutex lock;  // always usable, also before Init
  std::unique_ptr<CEventDataLogbookEventType> slots[10];
  std::map<UaNodeId, std::unique_ptr<CEventDataDynamicType>> dynamic;
};

Cache& cache() {
  static Cache* c = new Cache;  // outlives static destructors of senders
  return *c;
}

// Creates the object on first use and then returns the same one, so only the first caller's event
// manager counts. A slot number must go with one T only, as the static_cast from the base type is
// not checked.
template <typename T, int Slot>
T* slot(EventManagerBase* eventManager) {
  Cache& c = cache();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  if (!c.slots[Slot]) c.slots[Slot] = std::make_unique<T>(eventManager);
  return static_cast<T*>(c.slots[Slot].get());
}

}  // namespace

// Creates the cache if it does not exist yet. The getters do not depend on this call, since they
// go through cache() themselves.
void CKyUaEventDataManager::Init() {
  Cache& c = cache();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  (void)c;
}

// Deletes the objects but keeps the cache and its lock. Pointers fetched earlier are invalid from
// here on, while a later getter call builds a new object.
void CKyUaEventDataManager::Shutdown() {
  Cache& c = cache();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  for (auto& s : c.slots) s.reset();
  c.dynamic.clear();
}

// Returns one shared object per type id, created without custom fields. As with the slots, the
// event manager matters only on the first call for an id.
CEventDataDynamicType* CKyUaEventDataManager::GetEventdataDynamicType(EventManagerBase* eventManager,
                                                                      UaNodeId& eventTypeId) {
  Cache& c = cache();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  auto it = c.dynamic.find(eventTypeId);
  if (it == c.dynamic.end())
    it = c.dynamic.emplace(eventTypeId, std::make_unique<CEventDataDynamicType>(eventManager, eventTypeId)).first;
  return it->second.get();
}

// The getters use the slot numbers 0 to 9 once each; a further type needs a new number and a
// larger slots array.
CEventDataLogbookEventType* CKyUaEventDataManager::GetEventDataLogbookEventType(EventManagerBase* m) {
  return slot<CEventDataLogbookEventType, 0>(m);
}
CEventDataSTandstillReasonLogType* CKyUaEventDataManager::GetEventDataSTandstillReasonLogType(EventManagerBase* m) {
  return slot<CEventDataSTandstillReasonLogType, 1>(m);
}
CEventDataParameterChangeLogType* CKyUaEventDataManager::GetEventDataParameterChangeLogType(EventManagerBase* m) {
  return slot<CEventDataParameterChangeLogType, 2>(m);
}
CEventDataSequenceChangeLogType* CKyUaEventDataManager::GetEventDataSequenceChangeType(EventManagerBase* m) {
  return slot<CEventDataSequenceChangeLogType, 3>(m);
}
CEventDataMachineModeChangeLogType* CKyUaEventDataManager::GetEventDatMachineModeChangeType(EventManagerBase* m) {
  return slot<CEventDataMachineModeChangeLogType, 4>(m);
}
CEventDataProductionStatusChangeLogType* CKyUaEventDataManager::GetEventDataProductionStatusChangeLogType(
    EventManagerBase* m) {
  return slot<CEventDataProductionStatusChangeLogType, 5>(m);
}
CEventDataUserLogType* CKyUaEventDataManager::GetEventDataUserLogType(EventManagerBase* m) {
  return slot<CEventDataUserLogType, 6>(m);
}
CEventDataMessageLogType* CKyUaEventDataManager::GetEventDataMessageLogType(EventManagerBase* m) {
  return slot<CEventDataMessageLogType, 7>(m);
}
CEventDataUserFeedbackLogType* CKyUaEventDataManager::GetEventDataUserFeedbackLogType(EventManagerBase* m) {
  return slot<CEventDataUserFeedbackLogType, 8>(m);
}
CEventDataRemoteAccessLogType* CKyUaEventDataManager::GetEventDataRemoteAccessLogType(EventManagerBase* m) {
  return slot<CEventDataRemoteAccessLogType, 9>(m);
}
