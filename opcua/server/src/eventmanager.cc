// Event-field and event-type registries, BaseEventTypeData and the event
// manager's delivery and default condition hooks.
#include "opcua/server/eventmanager.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "eventdispatcher_internal.h"
#include "opcua/server/iomanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/opcua_conditiontypes.h"
#include "opcua/server/uasession.h"

namespace {

// Field names are kept for the life of the process: the same name always
// gets the same index, whichever server pass asks.
struct FieldRegistry {
  std::mutex lock;
  std::unordered_map<std::string, OpcUa_UInt32> byName;
};

FieldRegistry& fields() {
  static FieldRegistry* registry = new FieldRegistry;  // never destroyed: used from static destructors
  return *registry;
}

struct TypeRegistry {
  std::mutex lock;
  std::map<UaNodeId, UaNodeId> superTypes;  // event type -> super type
};

TypeRegistry& types() {
  static TypeRegistry* registry = new TypeRegistry;
  return *registry;
}

}  // namespace

// ---------------------------------------------------------------- registries
OpcUa_UInt32 EventManagerBase::registerEventField(const UaString& fieldName) {
  FieldRegistry& r = fields();
  std::lock_guard<std::mutex> g(r.lock);
  auto [it, inserted] = r.byName.emplace(fieldName.toStdString(), static_cast<OpcUa_UInt32>(r.byName.size()));
  return it->second;
}

OpcUa_UInt32 EventManagerBase::findEventField(const UaString& fieldName) {
  FieldRegistry& r = fields();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byName.find(fieldName.toStdString());
  return it == r.byName.end() ? InvalidFieldIndex : it->second;
}

UaStatus EventManagerBase::registerEventType(const UaNodeId& superTypeId, const UaNodeId& eventTypeId) {
  if (eventTypeId.isNull()) return OpcUa_BadInvalidArgument;
  TypeRegistry& r = types();
  std::lock_guard<std::mutex> g(r.lock);
  if (superTypeId != eventTypeId) r.superTypes[eventTypeId] = superTypeId;
  return OpcUa_Good;
}

bool EventManagerBase::isEventTypeOf(const UaNodeId& eventType, const UaNodeId& superType) {
  if (eventType == superType) return true;
  if (NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager())
    if (root->isSubtypeOf(eventType, superType)) return true;
  TypeRegistry& r = types();
  std::lock_guard<std::mutex> g(r.lock);
  UaNodeId t = eventType;
  for (int depth = 0; depth < 64; ++depth) {
    auto it = r.superTypes.find(t);
    if (it == r.superTypes.end()) break;
    t = it->second;
    if (t == superType) return true;
  }
  // A registered custom type below a standard type the address space knows.
  if (t != eventType)
    if (NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager()) return root->isSubtypeOf(t, superType);
  return false;
}

void EventManagerBase::buildEventId(const UaByteString& seed, UaByteString& eventId) {
  static std::atomic<OpcUa_UInt64> counter{0};
  static const OpcUa_UInt64 start = [] {
    std::random_device rd;
    return (static_cast<OpcUa_UInt64>(rd()) << 32) ^ rd() ^
           static_cast<OpcUa_UInt64>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  OpcUa_UInt64 n = ++counter;
  // FNV-1a over the seed, mixed with the process start value.
  OpcUa_UInt64 h = 1469598103934665603ull ^ start;
  const OpcUa_ByteString* s = seed;
  for (OpcUa_Int32 i = 0; s && i < s->Length; ++i) {
    h ^= s->Data[i];
    h *= 1099511628211ull;
  }
  OpcUa_Byte bytes[16];
  std::memcpy(bytes, &n, 8);
  std::memcpy(bytes + 8, &h, 8);
  eventId.setByteString(16, bytes);
}

const UaStandardEventFields& UaStandardEventFields::get() {
  static const UaStandardEventFields f = [] {
    auto r = [](const char* name) { return EventManagerBase::registerEventField(UaString(name)); };
    UaStandardEventFields x{};
    x.EventId = r("ns=0|EventId");
    x.EventType = r("ns=0|EventType");
    x.SourceNode = r("ns=0|SourceNode");
    x.SourceName = r("ns=0|SourceName");
    x.Time = r("ns=0|Time");
    x.ReceiveTime = r("ns=0|ReceiveTime");
    x.LocalTime = r("ns=0|LocalTime");
    x.Message = r("ns=0|Message");
    x.Severity = r("ns=0|Severity");
    x.ConditionClassId = r("ns=0|ConditionClassId");
    x.ConditionClassName = r("ns=0|ConditionClassName");
    x.ConditionName = r("ns=0|ConditionName");
    x.BranchId = r("ns=0|BranchId");
    x.Retain = r("ns=0|Retain");
    x.EnabledState = r("ns=0|EnabledState");
    x.EnabledStateId = r("ns=0|EnabledState/ns=0|Id");
    x.Quality = r("ns=0|Quality");
    x.LastSeverity = r("ns=0|LastSeverity");
    x.Comment = r("ns=0|Comment");
    x.ClientUserId = r("ns=0|ClientUserId");
    x.AckedState = r("ns=0|AckedState");
    x.AckedStateId = r("ns=0|AckedState/ns=0|Id");
    x.ConfirmedState = r("ns=0|ConfirmedState");
    x.ConfirmedStateId = r("ns=0|ConfirmedState/ns=0|Id");
    x.ActiveState = r("ns=0|ActiveState");
    x.ActiveStateId = r("ns=0|ActiveState/ns=0|Id");
    x.InputNode = r("ns=0|InputNode");
    x.SuppressedOrShelved = r("ns=0|SuppressedOrShelved");
    x.HighHighLimit = r("ns=0|HighHighLimit");
    x.HighLimit = r("ns=0|HighLimit");
    x.LowLimit = r("ns=0|LowLimit");
    x.LowLowLimit = r("ns=0|LowLowLimit");
    x.NormalState = r("ns=0|NormalState");
    return x;
  }();
  return f;
}

// ---------------------------------------------------------------- BaseEventTypeData
BaseEventTypeData::BaseEventTypeData() : m_EventTypeId(OpcUaId_BaseEventType, 0) {}

void BaseEventTypeData::prepareNewEvent(const UaDateTime& time, const UaDateTime& receiveTime,
                                        const UaByteString& userEventId) {
  m_Time = time;
  m_ReceiveTime = receiveTime;
  EventManagerBase::buildEventId(userEventId, m_EventId);
}

void BaseEventTypeData::getFieldData(OpcUa_UInt32 index, Session*, OpcUa_Variant& data) {
  const UaStandardEventFields& f = UaStandardEventFields::get();
  UaVariant v;
  if (index == f.EventId) {
    v.setByteString(m_EventId, false);
  } else if (index == f.EventType) {
    v.setNodeId(m_EventTypeId);
  } else if (index == f.SourceNode) {
    v.setNodeId(m_SourceNode);
  } else if (index == f.SourceName) {
    v.setString(m_SourceName);
  } else if (index == f.Time) {
    v.setDateTime(m_Time);
  } else if (index == f.ReceiveTime) {
    v.setDateTime(m_ReceiveTime);
  } else if (index == f.Message) {
    v.setLocalizedText(m_Message);
  } else if (index == f.Severity) {
    v.setUInt16(m_Severity);
  }
  v.detach(&data);
}

// ---------------------------------------------------------------- delivery
UaStatus EventManagerBase::registerEventNotifier(const UaNodeId& notifier, const UaNodeId& parentNotifier) {
  UaServerEvents::Dispatcher* d = UaServerEvents::runningDispatcher();
  if (!d) return OpcUa_BadInvalidState;
  d->registerNotifier(notifier, parentNotifier);
  return OpcUa_Good;
}

UaStatus EventManagerBase::unregisterEventNotifier(const UaNodeId& notifier) {
  UaServerEvents::Dispatcher* d = UaServerEvents::runningDispatcher();
  if (!d) return OpcUa_BadInvalidState;
  d->unregisterNotifier(notifier);
  return OpcUa_Good;
}

UaStatus EventManagerBase::registerEventSource(const UaNodeId& notifier, const UaNodeId& source) {
  UaServerEvents::Dispatcher* d = UaServerEvents::runningDispatcher();
  if (!d) return OpcUa_BadInvalidState;
  d->registerSource(notifier, source);
  return OpcUa_Good;
}

UaStatus EventManagerBase::unregisterEventSource(const UaNodeId& notifier, const UaNodeId& source) {
  UaServerEvents::Dispatcher* d = UaServerEvents::runningDispatcher();
  if (!d) return OpcUa_BadInvalidState;
  d->unregisterSource(notifier, source);
  return OpcUa_Good;
}

void EventManagerBase::fireEvent(UaEventData* pEventData) {
  if (!pEventData) return;
  if (UaServerEvents::Dispatcher* d = UaServerEvents::runningDispatcher()) d->fire(*pEventData);
}

// ---------------------------------------------------------------- default hooks
namespace {

UaString clientUserIdOf(const ServiceContext& c) { return c.pSession() ? c.pSession()->getClientUserId() : UaString(); }

UaStatus fireNow(OpcUa::ConditionType* c) {
  UaDateTime now = UaDateTime::now();
  return c->triggerEvent(now, now, UaByteString());
}

}  // namespace

UaStatus EventManagerBase::OnEnable(const ServiceContext&, OpcUa::ConditionType* pCondition) {
  if (!pCondition) return OpcUa_BadInvalidArgument;
  if (pCondition->getEnabledState()) return OpcUa_BadConditionAlreadyEnabled;
  pCondition->setEnabledState(OpcUa_True);
  return fireNow(pCondition);
}

UaStatus EventManagerBase::OnDisable(const ServiceContext&, OpcUa::ConditionType* pCondition) {
  if (!pCondition) return OpcUa_BadInvalidArgument;
  if (!pCondition->getEnabledState()) return OpcUa_BadConditionAlreadyDisabled;
  // The disabling is announced with the last event; Retain false takes the
  // condition out of the refresh.
  pCondition->setRetain(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  pCondition->triggerEvent(now, now, UaByteString());
  pCondition->setEnabledState(OpcUa_False);
  return OpcUa_Good;
}

UaStatus EventManagerBase::OnAddComment(const ServiceContext& serviceContext, OpcUa::ConditionType* pCondition,
                                        const UaByteString&, const UaLocalizedText& comment) {
  if (!pCondition) return OpcUa_BadInvalidArgument;
  pCondition->setComment(comment);
  pCondition->setClientUserId(clientUserIdOf(serviceContext));
  return fireNow(pCondition);
}

UaStatus EventManagerBase::OnRespond(const ServiceContext&, OpcUa::DialogConditionType*, OpcUa_Int32) {
  return OpcUa_BadNotImplemented;
}

UaStatus EventManagerBase::OnAcknowledge(const ServiceContext& serviceContext,
                                         OpcUa::AcknowledgeableConditionType* pCondition, const UaByteString&,
                                         const UaLocalizedText& comment) {
  if (!pCondition) return OpcUa_BadInvalidArgument;
  if (pCondition->getAckedState()) return OpcUa_BadConditionBranchAlreadyAcked;
  pCondition->setAckedState(OpcUa_True);
  pCondition->setComment(comment);
  pCondition->setClientUserId(clientUserIdOf(serviceContext));
  auto* alarm = dynamic_cast<OpcUa::AlarmConditionType*>(pCondition);
  if (alarm && !alarm->getActiveState()) pCondition->setRetain(OpcUa_False);
  return fireNow(pCondition);
}

UaStatus EventManagerBase::OnConfirm(const ServiceContext& serviceContext,
                                     OpcUa::AcknowledgeableConditionType* pCondition, const UaByteString&,
                                     const UaLocalizedText& comment) {
  if (!pCondition) return OpcUa_BadInvalidArgument;
  if (pCondition->getConfirmedState()) return OpcUa_BadConditionBranchAlreadyConfirmed;
  pCondition->setConfirmedState(OpcUa_True);
  pCondition->setComment(comment);
  pCondition->setClientUserId(clientUserIdOf(serviceContext));
  auto* alarm = dynamic_cast<OpcUa::AlarmConditionType*>(pCondition);
  if (alarm && !alarm->getActiveState()) pCondition->setRetain(OpcUa_False);
  return fireNow(pCondition);
}

UaStatus EventManagerBase::OnOneShotShelve(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnTimedShelve(const ServiceContext&, OpcUa::AlarmConditionType*, OpcUa_Double) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnUnshelve(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnPlaceInService(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnRemoveFromService(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnReset(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnSilence(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnSuppress(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
UaStatus EventManagerBase::OnUnsuppress(const ServiceContext&, OpcUa::AlarmConditionType*) {
  return OpcUa_BadNotImplemented;
}
