// Events: the event data a source fires, the event manager that delivers it
// to the event monitored items of the running server, and the registries of
// event types, event fields and event notifiers.
//
// An event field is named by its browse path from the event type, each
// element written "ns=<index>|<name>" and the elements joined by "/" (for
// example "ns=0|AckedState/ns=0|Id"). registerEventField hands out one index
// per name, the same index for the same name for the life of the process; a
// client's select clause is turned into the same name and reaches the value
// through UaEventData::getFieldData with that index.
//
// Notifiers: the Server object (ns=0;i=2253) is the root notifier. An event
// reaches the monitored items of every notifier from its source node up to
// the Server object: along registered notifiers and event sources and along
// HasNotifier and HasEventSource references of the address space.
#pragma once

#include <cstdint>

#include "opcua/base/uadatetime.h"
#include "opcua/base/uamutex.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/base/uavariant.h"

class Session;
class ServiceContext;

namespace OpcUa {
class ConditionType;
class AcknowledgeableConditionType;
class AlarmConditionType;
class DialogConditionType;
}  // namespace OpcUa

// One event as the event manager reads it. The manager calls getFieldData
// for each field a monitored item selects, between lockEventData and
// unlockEventData, on the thread that fires the event.
class UaEventData {
 public:
  UaEventData() = default;
  virtual ~UaEventData() = default;
  UaEventData(const UaEventData&) = delete;
  UaEventData& operator=(const UaEventData&) = delete;

  // The value of one field (left empty when the event has no such field).
  virtual void getFieldData(OpcUa_UInt32 index, Session* pSession, OpcUa_Variant& data) = 0;
  // Conditions: the condition node (null for plain events), the branch, and
  // whether the condition stays of interest (kept for ConditionRefresh).
  virtual UaNodeId getConditionNodeId() const { return UaNodeId(); }
  virtual UaNodeId getConditionBranchNodeId() const { return UaNodeId(); }
  virtual OpcUa_Boolean getConditionRetain() const { return OpcUa_False; }
  virtual void lockEventData() {}
  virtual void unlockEventData() {}
  // The reference count that keeps a retained condition's event data alive
  // in the manager (null: the event is not kept).
  virtual ReferenceCounter* getConditionDataReferenceCounter() { return nullptr; }
  virtual void setConditionNodeId(const UaNodeId&) {}
  virtual UaNodeId getEventType() const { return UaNodeId(); }
  // Fires the event through the manager the data belongs to (nothing by default).
  virtual void sendEvent() {}
};

// An event of BaseEventType: the standard fields, kept in public members.
class BaseEventTypeData : public UaEventData {
 public:
  BaseEventTypeData();
  ~BaseEventTypeData() override = default;

  void setSource(const UaNodeId& sourceNode) { m_SourceNode = sourceNode; }
  void setSourceNode(const UaNodeId& sourceNode) { m_SourceNode = sourceNode; }
  void setSourceName(const UaString& sourceName) { m_SourceName = sourceName; }
  void setMessage(const UaLocalizedText& message) { m_Message = message; }
  void setSeverity(OpcUa_UInt16 severity) { m_Severity = severity; }
  void setEventType(const UaNodeId& eventType) { m_EventTypeId = eventType; }
  // Time, receive time and a new EventId built from the user event id
  // (buildEventId; an empty one still gives a unique id).
  void prepareNewEvent(const UaDateTime& time, const UaDateTime& receiveTime, const UaByteString& userEventId);

  // EventId, EventType, SourceNode, SourceName, Time, ReceiveTime, LocalTime
  // (empty), Message and Severity.
  void getFieldData(OpcUa_UInt32 index, Session* pSession, OpcUa_Variant& data) override;
  UaNodeId getEventType() const override { return m_EventTypeId; }

  UaByteString m_EventId;
  UaNodeId m_EventTypeId;
  UaNodeId m_SourceNode;
  UaString m_SourceName;
  UaDateTime m_Time;
  UaDateTime m_ReceiveTime;
  UaLocalizedText m_Message;
  OpcUa_UInt16 m_Severity = 0;
};

// The indexes of the standard fields (registered on first use).
struct UaStandardEventFields {
  OpcUa_UInt32 EventId, EventType, SourceNode, SourceName, Time, ReceiveTime, LocalTime, Message, Severity;
  OpcUa_UInt32 ConditionClassId, ConditionClassName, ConditionName, BranchId, Retain, EnabledState, EnabledStateId,
      Quality, LastSeverity, Comment, ClientUserId, AckedState, AckedStateId, ConfirmedState, ConfirmedStateId,
      ActiveState, ActiveStateId, InputNode, SuppressedOrShelved, HighHighLimit, HighLimit, LowLimit, LowLowLimit,
      NormalState;
  static const UaStandardEventFields& get();
};

// The event manager of a node manager. The registries are shared by all
// managers; delivery goes to the running server's monitored items.
class EventManagerBase {
 public:
  // An index registerEventField never hands out.
  static constexpr OpcUa_UInt32 InvalidFieldIndex = 0xFFFFFFFFu;

  EventManagerBase() = default;
  virtual ~EventManagerBase() = default;
  EventManagerBase(const EventManagerBase&) = delete;
  EventManagerBase& operator=(const EventManagerBase&) = delete;

  // Enters an event type below its super type (used by OfType in where
  // clauses for types the address space does not show); Good also when known.
  static UaStatus registerEventType(const UaNodeId& superTypeId, const UaNodeId& eventTypeId);
  // True when eventType is superType or registered (or shown in the running
  // server's type tree) as one of its subtypes.
  static bool isEventTypeOf(const UaNodeId& eventType, const UaNodeId& superType);
  // The index of a field name: the same index for the same name.
  static OpcUa_UInt32 registerEventField(const UaString& fieldName);
  // The index of a registered name, InvalidFieldIndex when unknown.
  static OpcUa_UInt32 findEventField(const UaString& fieldName);
  // A new, unique 16-byte EventId; the seed (may be empty) is mixed in.
  static void buildEventId(const UaByteString& seed, UaByteString& eventId);

  // The notifier tree of the running server (BadInvalidState when none runs).
  UaStatus registerEventNotifier(const UaNodeId& notifier, const UaNodeId& parentNotifier);
  UaStatus unregisterEventNotifier(const UaNodeId& notifier);
  // The events of source reach the items of notifier.
  UaStatus registerEventSource(const UaNodeId& notifier, const UaNodeId& source);
  UaStatus unregisterEventSource(const UaNodeId& notifier, const UaNodeId& source);

  // Delivers the event to the monitored items whose notifier lies on the
  // way from its source to the Server object and whose where clause it
  // passes; a condition with Retain true is kept for ConditionRefresh (the
  // manager holds a reference through getConditionDataReferenceCounter) and
  // forgotten with its next event that has Retain false. Synchronous: the
  // selected fields are copied before fireEvent returns.
  void fireEvent(UaEventData* pEventData);

  // Condition methods of the conditions of this manager's node manager. The
  // condition has checked the EventId and its enabled state; the defaults
  // below do what the standard describes and fire the condition's event.
  virtual UaStatus OnEnable(const ServiceContext& serviceContext, OpcUa::ConditionType* pCondition);
  virtual UaStatus OnDisable(const ServiceContext& serviceContext, OpcUa::ConditionType* pCondition);
  virtual UaStatus OnAddComment(const ServiceContext& serviceContext, OpcUa::ConditionType* pCondition,
                                const UaByteString& eventId, const UaLocalizedText& comment);
  virtual UaStatus OnRespond(const ServiceContext& serviceContext, OpcUa::DialogConditionType* pCondition,
                             OpcUa_Int32 selectedResponse);
  virtual UaStatus OnAcknowledge(const ServiceContext& serviceContext, OpcUa::AcknowledgeableConditionType* pCondition,
                                 const UaByteString& eventId, const UaLocalizedText& comment);
  virtual UaStatus OnConfirm(const ServiceContext& serviceContext, OpcUa::AcknowledgeableConditionType* pCondition,
                             const UaByteString& eventId, const UaLocalizedText& comment);
  // Shelving, service, reset, silence and suppression: not offered by the
  // default (BadNotImplemented).
  virtual UaStatus OnOneShotShelve(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnTimedShelve(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition,
                                 OpcUa_Double shelvingTime);
  virtual UaStatus OnUnshelve(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnPlaceInService(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnRemoveFromService(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnReset(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnSilence(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnSuppress(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
  virtual UaStatus OnUnsuppress(const ServiceContext& serviceContext, OpcUa::AlarmConditionType* pCondition);
};

// The event manager of a UaNode namespace.
class EventManagerUaNode : public EventManagerBase {
 public:
  EventManagerUaNode() = default;
  ~EventManagerUaNode() override = default;
};
