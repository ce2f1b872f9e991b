// Run-time alarms: alarms whose event fields are filled while the server
// runs, for condition objects of user nodesets and for alarms PLC code
// describes in JSON. The alarm knows every event field of its type as a
// property, collects their values and fires them as one event.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "opcua/base/uamutex.h"
#include "opcua/server/eventmanager.h"
#include "opcua/server/opcua_instancenodes.h"
#include "server/alarms/ky_ua_alarm_property.h"
#include "server/platform/shared_ptr.h"

class ServerManager;
class CAlarmCallback;

// The event data a run-time alarm fires: values by event-field index.
class KyUaDynamicAlarmData : public UaEventData, public ReferenceCounter {
 public:
  KyUaDynamicAlarmData(const UaNodeId& eventType, EventManagerBase* eventManager, ServerManager* serverManager);
  ~KyUaDynamicAlarmData() override;

  UaStatus setEventFieldValue(UaString name, const UaVariant& value);
  UaStatus setEventFieldValue(unsigned index, const UaVariant& value);
  UaVariant getEventFieldValue(UaString name);
  UaVariant getEventFieldValue(unsigned index);

  void getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) override;
  UaNodeId getConditionNodeId() const override;
  UaNodeId getConditionBranchNodeId() const override;
  OpcUa_Boolean getConditionRetain() const override;
  void lockEventData() override { m_mutex.lock(); }
  void unlockEventData() override { m_mutex.unlock(); }
  ReferenceCounter* getConditionDataReferenceCounter() override { return this; }
  void setConditionNodeId(const UaNodeId& nodeId) override;
  UaNodeId getEventType() const override { return m_eventType; }
  void sendEvent() override;

  void setEventManager(EventManagerBase* eventManager) { m_eventManager = eventManager; }

 private:
  UaStatus registerEventType();
  void registerEvent(const UaNodeId& eventType);
  void registerEventFields(const UaNodeId& typeId, const std::string& prefix);
  UaVariant fieldByName(const char* name) const;

  UaNodeId m_conditionNodeId;
  UaNodeId m_eventType;
  EventManagerBase* m_eventManager;
  ServerManager* m_serverManager;
  mutable UaMutex m_valuesLock;
  std::map<OpcUa_UInt32, UaVariant> m_values;
  std::map<std::string, OpcUa_UInt32> m_indexByName;
  UaMutex m_mutex;
  bool m_typeRegistered = false;
};

class CKyUaDynamicAlarm {
 public:
  // A condition object of a user nodeset.
  CKyUaDynamicAlarm(ServerManager* serverManager, UaObject* alarmObject);
  // An alarm described in JSON, with its variable node or without any (null).
  CKyUaDynamicAlarm(ServerManager* serverManager, OpcUa::BaseDataVariableType* variable, const UaNode* source,
                    const UaNodeId& alarmType);
  ~CKyUaDynamicAlarm();
  CKyUaDynamicAlarm(const CKyUaDynamicAlarm&) = delete;
  CKyUaDynamicAlarm& operator=(const CKyUaDynamicAlarm&) = delete;

  // BadNotFound unless exactly one property matches the path.
  UaStatus setPropertyValue(const std::string& path, const UaVariant& value);
  UaVariant getPropertyValue(const std::string& path);

  void setSource(const UaNode* source);
  UaStatus prepareEvent(const UaDateTime& time, const UaDateTime& receiveTime, const UaByteString& seed);
  // Copies the properties into the event data and fires it through the
  // event manager of the source's namespace; an alarm without a node then
  // empties its non-static properties. BadInvalidState without event data.
  UaStatus fireAlarm();
  // True when the id is that of one of the last events this alarm fired.
  bool isRecentEventId(const UaByteString& eventId);

  void setCallback(_shared_ptr<CAlarmCallback> callback);
  _shared_ptr<CAlarmCallback> getCallback();

  static bool isSubTypeOf(ServerManager* serverManager, const UaNodeId& node, const UaNodeId& type);
  bool isSubTypeOf(const UaNodeId& node, const UaNodeId& type) const {
    return isSubTypeOf(m_serverManager, node, type);
  }

  UaNodeId getAlarmType() const { return m_alarmTypeId; }
  std::size_t propertyCount() const;

 private:
  void setAlarmTypeFromObject();
  void setAlarmType(const UaNodeId& typeId);
  void setAlarmProperties(const UaNodeId& typeId, const std::string& prefix);
  void insertNewProperty(const CKyUaAlarmPropertyPath& path, _shared_ptr<CKyUaAlarmProperty> property);
  std::vector<_shared_ptr<CKyUaAlarmProperty>> getMatchingProperty(const CKyUaAlarmPropertyPath& path);
  UaStatus setEventProperties();
  EventManagerBase* getEventManagerBase(ServerManager* serverManager);
  void resetProperties();
  UaNodeId getFieldSource(const std::string& path, const UaNodeId& start, const std::string& prefix);

  UaMutex m_mutex;
  ServerManager* m_serverManager;
  UaObject* m_alarmObject = nullptr;
  UaMutex m_callbackLock;
  _shared_ptr<CAlarmCallback> m_callback;
  UaNodeId m_alarmObjectId;
  UaNodeId m_alarmTypeId;
  std::multimap<CKyUaAlarmPropertyPath, _shared_ptr<CKyUaAlarmProperty>> m_properties;
  KyUaDynamicAlarmData* m_eventData = nullptr;  // one reference
  std::deque<UaByteString> m_recentEventIds;    // under m_mutex, newest last
  bool m_noNode = false;
};

// The process-wide registry of run-time alarms by the node id of their
// alarm node (or event type), and of the nodes that trigger them.
class CKyUaAlarmsManager {
 public:
  static _shared_ptr<CKyUaDynamicAlarm> GetAlarmObject(const UaNodeId& id);
  // Ignored when the id is registered already.
  static void AddAlarmObject(const UaNodeId& id, _shared_ptr<CKyUaDynamicAlarm> alarm);
  static void AddTriggerNode(const UaNodeId& id, UaNode* node);
  static UaNode* GetTriggerNode(const UaNodeId& id);
  // Forgets every alarm (end of a server pass).
  static void Clear();
};

// Condition objects of user nodesets: the object's run-time alarm is made,
// attached to the object as its user data and registered under its node id.
void AddNodesetRuntimeAlarm(ServerManager* serverManager, UaObject* object);
// A condition method (by its browse name) called on a node that carries a
// run-time alarm: the alarm's PLC callback "On<method>" is called over KPW
// with the client's inputs (EventId, Comment). False when the node carries
// no run-time alarm; otherwise `status` holds the outcome: BadInvalidArgument
// when the alarm has no PLC callback; for arguments missing, too many or of
// another type, an EventId of none of the alarm's recent events
// (BadEventIdUnknown) and a second acknowledgement or confirmation the PLC
// is not called; else the callback's result.
bool CallRuntimeAlarmCallback(UaNode* node, const std::string& methodName, const UaVariantArray& inputs,
                              UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics, UaStatus& status);

// Node user data that keeps a run-time alarm alive with its node.
class CKyUaDynamicAlarmUserData : public UserDataBase {
 public:
  explicit CKyUaDynamicAlarmUserData(_shared_ptr<CKyUaDynamicAlarm> alarm) : m_alarm(alarm) {}
  _shared_ptr<CKyUaDynamicAlarm> getAlarm() const { return m_alarm; }

 private:
  _shared_ptr<CKyUaDynamicAlarm> m_alarm;
};
