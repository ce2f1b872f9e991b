// Condition and alarm objects of namespace 0: an object node with the
// condition's fields as child variables and, at the same time, the event
// data of its condition events (each triggerEvent fires one event with the
// current field values).
//
// The condition methods (Enable, Disable, AddComment, Acknowledge, Confirm)
// are called by clients on the condition object with the method ids of the
// standard types; the service layer hands them to the virtual operations
// below, which check the request and end in the hooks of the event manager
// of the condition's node manager (EventManagerBase::OnAcknowledge, ...).
#pragma once

#include <mutex>
#include <vector>

#include "opcua/server/eventmanager.h"
#include "opcua/server/opcua_instancenodes.h"

namespace OpcUa {

class ConditionType : public BaseObjectType, public UaEventData {
 public:
  // sourceNode/sourceName: the SourceNode and SourceName of its events.
  ConditionType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;
  static void createTypes() {}
  static void clearStaticMembers() {}

  // Fields.
  void setEnabledState(OpcUa_Boolean enabled);
  OpcUa_Boolean getEnabledState() const;
  void setRetain(OpcUa_Boolean retain);
  OpcUa_Boolean getRetain() const;
  void setSeverity(OpcUa_UInt16 severity);
  OpcUa_UInt16 getSeverity() const;
  void setLastSeverity(OpcUa_UInt16 severity);
  void setConditionName(const UaString& name);
  UaString getConditionName() const;
  void setMessage(const UaLocalizedText& message);
  UaLocalizedText getMessage() const;
  void setComment(const UaLocalizedText& comment);
  UaLocalizedText getComment() const;
  void setClientUserId(const UaString& clientUserId);
  UaString getClientUserId() const;
  void setQuality(OpcUa_StatusCode quality);
  void setSourceNode(const UaNodeId& sourceNode);
  UaNodeId getSourceNode() const;
  void setSourceName(const UaString& sourceName);
  void setConditionClassId(const UaNodeId& classId);
  void setConditionClassName(const UaLocalizedText& className);
  // The EventType of its events (by default its type definition).
  void setEventType(const UaNodeId& eventType);
  // The EventId of the last event (empty before the first).
  UaByteString getEventId() const;

  // The Message as one session reads it (the stored Message by default).
  virtual void getMessageValue(Session* pSession, UaVariant& message);

  // Fires one condition event: Time, ReceiveTime and a new EventId made from
  // the user event id, then the event through the event manager of the
  // condition's node manager. A disabled condition fires nothing.
  UaStatus triggerEvent(const UaDateTime& time, const UaDateTime& receiveTime, const UaByteString& userEventId);

  // Condition methods; each ends in the node manager's hook.
  virtual UaStatus Enable(const ServiceContext& serviceContext);
  virtual UaStatus Disable(const ServiceContext& serviceContext);
  // BadEventIdUnknown unless eventId names the last event.
  virtual UaStatus AddComment(const ServiceContext& serviceContext, UaByteString& eventId,
                              const UaLocalizedText& comment);

  // The event manager that delivers its events (its node manager's, else
  // the root node manager's; null when no server runs).
  EventManagerBase* getEventManager() const;

  // UaEventData
  void getFieldData(OpcUa_UInt32 index, Session* pSession, OpcUa_Variant& data) override;
  UaNodeId getConditionNodeId() const override { return nodeId(); }
  OpcUa_Boolean getConditionRetain() const override { return getRetain(); }
  void lockEventData() override { m_eventLock.lock(); }
  void unlockEventData() override { m_eventLock.unlock(); }
  ReferenceCounter* getConditionDataReferenceCounter() override { return static_cast<UaNode*>(this); }
  UaNodeId getEventType() const override;
  void sendEvent() override;

 protected:
  ~ConditionType() override;
  // A child variable that carries a field (created when missing). path: the
  // browse names from the condition, each in namespace 0 unless given.
  UaVariableCache* fieldVariable(const char* name, const UaNodeId& dataType, const UaVariant& initial,
                                 const char* parentName = nullptr);
  void setFieldValue(UaVariableCache* variable, const UaVariant& value);
  UaVariant fieldValue(UaVariableCache* variable) const;
  // A two-state variable (text plus its Id property).
  struct TwoState {
    UaVariableCache* state = nullptr;
    UaVariableCache* id = nullptr;
    const char* trueText = "";
    const char* falseText = "";
  };
  TwoState twoStateVariable(const char* name, const char* trueText, const char* falseText, bool initial);
  void setTwoState(const TwoState& s, bool value);
  bool getTwoState(const TwoState& s) const;
  // Maps a field index to the child that answers it.
  void mapField(OpcUa_UInt32 index, UaVariableCache* variable);

  // True when eventId names one of the condition's last events.
  bool isRecentEventId(const UaByteString& eventId) const;

 private:
  UaStatus fireConditionEvent(const UaDateTime& time, const UaDateTime& receiveTime, const UaByteString& userEventId);
  std::vector<UaVariableCache*> m_owned;  // children, one reference each
  struct ConditionEventIds* m_recentIds = nullptr;
  std::recursive_mutex m_eventLock;
  mutable std::mutex m_fieldLock;
  std::vector<std::pair<OpcUa_UInt32, UaVariableCache*>> m_fields;  // index -> child
  UaNodeId m_eventType;
  UaVariableCache* m_eventId;
  UaVariableCache* m_eventTypeVar;
  UaVariableCache* m_sourceNode;
  UaVariableCache* m_sourceName;
  UaVariableCache* m_time;
  UaVariableCache* m_receiveTime;
  UaVariableCache* m_message;
  UaVariableCache* m_severity;
  UaVariableCache* m_classId;
  UaVariableCache* m_className;
  UaVariableCache* m_conditionName;
  UaVariableCache* m_branchId;
  UaVariableCache* m_retain;
  TwoState m_enabled;
  UaVariableCache* m_quality;
  UaVariableCache* m_lastSeverity;
  UaVariableCache* m_comment;
  UaVariableCache* m_clientUserId;
};

class AcknowledgeableConditionType : public ConditionType {
 public:
  AcknowledgeableConditionType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                               NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                               UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

  void setAckedState(OpcUa_Boolean acked);
  OpcUa_Boolean getAckedState() const;
  void setConfirmedState(OpcUa_Boolean confirmed);
  OpcUa_Boolean getConfirmedState() const;

  // BadConditionDisabled for a disabled condition, BadEventIdUnknown unless
  // eventId names the last event; then the node manager's OnAcknowledge /
  // OnConfirm.
  virtual UaStatus Acknowledge(const ServiceContext& serviceContext, UaByteString& eventId,
                               const UaLocalizedText& comment);
  virtual UaStatus Confirm(const ServiceContext& serviceContext, UaByteString& eventId, const UaLocalizedText& comment);

 protected:
  ~AcknowledgeableConditionType() override = default;

 private:
  TwoState m_acked;
  TwoState m_confirmed;
};

class AlarmConditionType : public AcknowledgeableConditionType {
 public:
  AlarmConditionType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                     NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                     UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

  void setActiveState(OpcUa_Boolean active);
  OpcUa_Boolean getActiveState() const;
  // The status code of the ActiveState value (shown with the field).
  void setActiveStateStatus(OpcUa_StatusCode status);
  OpcUa_StatusCode getActiveStateStatus() const;
  void setInputNode(const UaNodeId& inputNode);
  UaNodeId getInputNode() const;
  void setSuppressedOrShelved(OpcUa_Boolean value);

 protected:
  ~AlarmConditionType() override = default;

 private:
  TwoState m_active;
  UaVariableCache* m_inputNode;
  UaVariableCache* m_suppressedOrShelved;
};

class LimitAlarmType : public AlarmConditionType {
 public:
  LimitAlarmType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                 NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                 UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

  void setHighHighLimit(OpcUa_Double limit);
  OpcUa_Double getHighHighLimit() const;
  void setHighLimit(OpcUa_Double limit);
  OpcUa_Double getHighLimit() const;
  void setLowLimit(OpcUa_Double limit);
  OpcUa_Double getLowLimit() const;
  void setLowLowLimit(OpcUa_Double limit);
  OpcUa_Double getLowLowLimit() const;

 protected:
  ~LimitAlarmType() override = default;

 private:
  OpcUa_Double limit(UaVariableCache* v) const;
  UaVariableCache* m_highHigh;
  UaVariableCache* m_high;
  UaVariableCache* m_low;
  UaVariableCache* m_lowLow;
};

class OffNormalAlarmType : public AlarmConditionType {
 public:
  OffNormalAlarmType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                     NodeManagerConfig* nodeConfig, const UaNodeId& sourceNode, const UaString& sourceName,
                     UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

  void setNormalState(const UaNodeId& normalState);
  UaNodeId getNormalState() const;

 protected:
  ~OffNormalAlarmType() override = default;

 private:
  UaVariableCache* m_normalState;
};

}  // namespace OpcUa
