// Event data of event types the OPC UA platform has no classes for: the
// EUROMAP 83 logbook event types, event types chosen at run time and those
// of user nodesets. An object carries the base event fields and any number
// of custom fields, each named by its browse path below the event type and
// registered with the platform's event-field registry.
//
// The process keeps one object per event type in a cache
// (CKyUaEventDataManager); senders take the cached object, overwrite the
// fields they know and send it. Custom fields of the logbook types are
// addressed by position: 0 EventOriginator, 1 JobCycleCounter, 2 to 8
// User/CardUid, User/Id, User/IsPresent, User/Language, User/Name,
// User/UserLevel, User/UserRole; the fields of a kind follow from 9.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "opcua/base/uadatetime.h"
#include "opcua/base/uaextensionobject.h"
#include "opcua/base/uamutex.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/base/uavariant.h"
#include "opcua/server/eventmanager.h"

class ServerManager;

// The namespace of the EUROMAP 83 companion model (the logbook event types).
extern const char* const kEuromap83NamespaceUri;

// Custom fields of one event: values by field index and by position.
class CEventCustomData {
 public:
  explicit CEventCustomData(EventManagerBase* eventManager);
  virtual ~CEventCustomData();
  CEventCustomData(const CEventCustomData&) = delete;
  CEventCustomData& operator=(const CEventCustomData&) = delete;

  virtual void shutDown() {}
  // Adds the field named by the browse path (one element per level, the
  // first directly below the event type or one of its super types) with a
  // copy of value (empty when none); a known field only takes the value.
  // BadInternalError for an empty path, BadNoMatch when the event type has
  // no single super type or the path names no node.
  virtual UaStatus addEventField(const std::list<UaString>& path, UaVariant* value);
  // Fills a new event from the current field values and fires it through m_pEventManager.
  virtual void sendEvent(const UaDateTime& time) = 0;
  virtual UaNodeId getEventType() const = 0;

  // Resolves the path from the cursor on below start; appends each element's
  // browse name ("ns=N|Name") to fieldName.
  UaStatus findEventField(const UaNodeId& start, const std::list<UaString>& path,
                          std::list<UaString>::const_iterator& cursor, UaString& fieldName,
                          ServerManager* serverManager);
  // Good, or BadNotFound (0x803E0000) when the object has no field at that position.
  UaStatus setEventFieldValue(unsigned position, const UaVariant& value);
  // Number of custom fields.
  std::size_t fieldCount() const;

  // The event manager the event is fired through; a sender may replace it
  // before sending.
  EventManagerBase* m_pEventManager;

 protected:
  // The value of a custom field by field index (false when it is none of them).
  bool customFieldValue(OpcUa_UInt32 index, OpcUa_Variant& out);

  mutable UaMutex m_lock;
  bool m_typeRegistered = false;
  std::map<OpcUa_UInt32, UaVariant*> m_fields;  // by field index, owned
  std::vector<UaVariant*> m_fieldList;          // by position
};

// An event with the base event fields besides the custom ones.
class CSimpleEventData : public CEventCustomData, public BaseEventTypeData {
 public:
  CSimpleEventData(const UaNodeId& eventTypeId, EventManagerBase* eventManager);
  ~CSimpleEventData() override;

  UaNodeId getEventType() const override { return m_eventTypeId; }
  // Time as given, receive time now, a new EventId; then fired through m_pEventManager.
  void sendEvent(const UaDateTime& time) override;
  using BaseEventTypeData::sendEvent;
  // Custom fields first, then the base fields.
  void getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) override;

 protected:
  // Replaces the event type (the one reported and the one sent).
  void setSimpleEventType(const UaNodeId& eventTypeId) {
    m_eventTypeId = eventTypeId;
    m_EventTypeId = eventTypeId;
  }

 private:
  UaNodeId m_eventTypeId;
};

// Event data of a type chosen at run time; its critical section serialises
// senders that fill and send it as one step.
class CEventDataDynamicType : public CSimpleEventData {
 public:
  CEventDataDynamicType(EventManagerBase* eventManager, UaNodeId& eventTypeId);
  ~CEventDataDynamicType() override;
  UaMutex m_section;
};

// LogbookEventType (numeric id 1011 in the EUROMAP 83 namespace). Every
// setter ends in setEventFieldValue and returns its status.
class CEventDataLogbookEventType : public CSimpleEventData {
 public:
  explicit CEventDataLogbookEventType(EventManagerBase* eventManager);
  CEventDataLogbookEventType(UaNodeId eventTypeId, EventManagerBase* eventManager);
  ~CEventDataLogbookEventType() override;

  UaStatus SetFieldEventOriginator(int originator);
  UaStatus SetFieldJobCycleCounter(int counter);
  // Fields 2 to 8; the texts each up to their first zero byte.
  UaStatus SetFieldUser(std::string cardUid, std::string id, bool isPresent, std::string language, std::string name,
                        std::string userLevel, std::string userRole);

 protected:
  // The type id of a numeric id in the EUROMAP 83 namespace.
  static UaNodeId euromapType(OpcUa_UInt32 id);
  void addFields(std::initializer_list<std::list<UaString>> paths);
};

class CEventDataSTandstillReasonLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataSTandstillReasonLogType(EventManagerBase* eventManager);
  UaStatus SetFieldStandstillReasonId(std::string id);  // 9
};

class CEventDataParameterChangeLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataParameterChangeLogType(EventManagerBase* eventManager);
  UaStatus SetNewValue(UaVariant& value);                  // 9
  UaStatus SetNewValEuInformation(UaEUInformation& unit);  // 10
  UaStatus SetOldValue(UaVariant& value);                  // 11
  UaStatus SetOldValEuInformation(UaEUInformation& unit);  // 12
  UaStatus SetParameterId(std::string id);                 // 13
};

class CEventDataSequenceChangeLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataSequenceChangeLogType(EventManagerBase* eventManager);
  UaStatus SetSequenceChangeType(int sequenceChange);  // 9
};

class CEventDataMachineModeChangeLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataMachineModeChangeLogType(EventManagerBase* eventManager);
  UaStatus SetNewMachineMode(int mode);  // 9
  UaStatus SetOldMachineMode(int mode);  // 10
};

class CEventDataProductionStatusChangeLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataProductionStatusChangeLogType(EventManagerBase* eventManager);
  UaStatus SetNewProductionStatus(int status);  // 9
  UaStatus SetOldProductionStatus(int status);  // 10
};

class CEventDataUserLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataUserLogType(EventManagerBase* eventManager);
  UaStatus SetUserChange(int change);  // 9
};

class CEventDataMessageLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataMessageLogType(EventManagerBase* eventManager);
  UaStatus SetClassification(int classification);         // 9
  UaStatus SetId(std::string id);                         // 10
  UaStatus SetIsStandstillMsg(unsigned char standstill);  // 11
};

class CEventDataUserFeedbackLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataUserFeedbackLogType(EventManagerBase* eventManager);
  UaStatus SetClassification(int classification);  // 9
};

class CEventDataRemoteAccessLogType : public CEventDataLogbookEventType {
 public:
  explicit CEventDataRemoteAccessLogType(EventManagerBase* eventManager);
  UaStatus SetOrigin(std::string origin);            // 9
  UaStatus SetRemoteUserName(std::string userName);  // 10
  UaStatus SetUserChange(int change);                // 11
};

// The process-wide cache: one object per logbook event type, created on the
// first call with the given event manager; later calls return the same
// object and ignore the argument. Init before the first getter, Shutdown
// when the server is torn down (a restart runs both again).
class CKyUaEventDataManager {
 public:
  static void Init();
  static void Shutdown();
  static CEventDataDynamicType* GetEventdataDynamicType(EventManagerBase* eventManager, UaNodeId& eventTypeId);
  static CEventDataLogbookEventType* GetEventDataLogbookEventType(EventManagerBase* eventManager);
  static CEventDataSTandstillReasonLogType* GetEventDataSTandstillReasonLogType(EventManagerBase* eventManager);
  static CEventDataParameterChangeLogType* GetEventDataParameterChangeLogType(EventManagerBase* eventManager);
  static CEventDataSequenceChangeLogType* GetEventDataSequenceChangeType(EventManagerBase* eventManager);
  static CEventDataMachineModeChangeLogType* GetEventDatMachineModeChangeType(EventManagerBase* eventManager);
  static CEventDataProductionStatusChangeLogType* GetEventDataProductionStatusChangeLogType(
      EventManagerBase* eventManager);
  static CEventDataUserLogType* GetEventDataUserLogType(EventManagerBase* eventManager);
  static CEventDataMessageLogType* GetEventDataMessageLogType(EventManagerBase* eventManager);
  static CEventDataUserFeedbackLogType* GetEventDataUserFeedbackLogType(EventManagerBase* eventManager);
  static CEventDataRemoteAccessLogType* GetEventDataRemoteAccessLogType(EventManagerBase* eventManager);
};

// Builds and fires the alarm the JSON document describes; true with the
// EventId of the fired event in `id` (when given), false when the text is no
// valid JSON or the alarm could not be fired. The flag is not passed on.
bool FireDynamicAlarmFromJson(std::string& json, ServerManager* serverManager, bool flag, UaByteString* id);
