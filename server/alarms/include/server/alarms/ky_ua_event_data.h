// Event data of the EUROMAP 83 logbook event types and alarms described in
// JSON, as the server's KPW port services raise them.
//
// The process keeps one event-data object per logbook event type in a cache;
// senders take the cached object, set the base event fields and the fields
// of their kind, and send it. Custom fields are addressed by index: 0
// EventOriginator, 1 JobCycleCounter, 2 to 8 User/CardUid, User/Id,
// User/IsPresent, User/Language, User/Name, User/UserLevel, User/UserRole;
// the fields of a kind follow from index 9.
//
// Until this folder's event data is built the getters give no object (null:
// "not available") and FireDynamicAlarmFromJson fires nothing and answers
// false; both say so in the server trace.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/base/uadatetime.h"
#include "opcua/base/uaextensionobject.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/base/uavariant.h"

class EventManagerBase;  // the OPC UA platform's event manager
class ServerManager;

// An event whose custom fields are kept by the object.
class CEventCustomData {
 public:
  explicit CEventCustomData(EventManagerBase* eventManager);
  virtual ~CEventCustomData();
  CEventCustomData(const CEventCustomData&) = delete;
  CEventCustomData& operator=(const CEventCustomData&) = delete;

  // Fills a new event from the current field values and fires it through
  // m_pEventManager.
  virtual void sendEvent(const UaDateTime& time) = 0;
  // Good, or BadNotFound (0x803E0000) when the object has no such field.
  UaStatus setEventFieldValue(unsigned index, const UaVariant& value);

  // The event manager the event is fired through; a sender may replace it
  // before sending.
  EventManagerBase* m_pEventManager;
};

// An event with the base event fields besides the custom ones.
class CSimpleEventData : public CEventCustomData {
 public:
  using CEventCustomData::CEventCustomData;
  ~CSimpleEventData() override;

  void setSource(const UaNodeId& sourceNode);
  void setSourceName(const UaString& sourceName);
  void setMessage(const UaLocalizedText& message);
  void setSeverity(OpcUa_UInt16 severity);
  void sendEvent(const UaDateTime& time) override;
};

// LogbookEventType. Every setter ends in setEventFieldValue and returns its status.
class CEventDataLogbookEventType : public CSimpleEventData {
 public:
  using CSimpleEventData::CSimpleEventData;
  ~CEventDataLogbookEventType() override;

  UaStatus SetFieldEventOriginator(int originator);
  UaStatus SetFieldJobCycleCounter(int counter);
  // Fields 2 to 8; the texts as strings, each up to its first zero byte.
  UaStatus SetFieldUser(std::string cardUid, std::string id, bool isPresent, std::string language, std::string name,
                        std::string userLevel, std::string userRole);
};

class CEventDataSTandstillReasonLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetFieldStandstillReasonId(std::string id);  // 9
};

class CEventDataParameterChangeLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetNewValue(UaVariant& value);                       // 9
  UaStatus SetNewValEuInformation(UaEUInformation& unit);       // 10
  UaStatus SetOldValue(UaVariant& value);                       // 11
  UaStatus SetOldValEuInformation(UaEUInformation& unit);       // 12
  UaStatus SetParameterId(std::string id);                      // 13
};

class CEventDataSequenceChangeLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetSequenceChangeType(int sequenceChange);  // 9
};

class CEventDataMachineModeChangeLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetNewMachineMode(int mode);  // 9
  UaStatus SetOldMachineMode(int mode);  // 10
};

class CEventDataProductionStatusChangeLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetNewProductionStatus(int status);  // 9
  UaStatus SetOldProductionStatus(int status);  // 10
};

class CEventDataUserLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetUserChange(int change);  // 9
};

class CEventDataMessageLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetClassification(int classification);     // 9
  UaStatus SetId(std::string id);                      // 10
  UaStatus SetIsStandstillMsg(unsigned char standstill);  // 11
};

class CEventDataUserFeedbackLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetClassification(int classification);  // 9
};

class CEventDataRemoteAccessLogType : public CEventDataLogbookEventType {
 public:
  using CEventDataLogbookEventType::CEventDataLogbookEventType;
  UaStatus SetOrigin(std::string origin);             // 9
  UaStatus SetRemoteUserName(std::string userName);   // 10
  UaStatus SetUserChange(int change);                 // 11
};

// The process-wide cache: one object per logbook event type, created on the
// first call with the given event manager; later calls return the same
// object and ignore the argument. Null while the event data is not available.
class CKyUaEventDataManager {
 public:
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
// EventId of the alarm's trigger event in `id` (left empty when none was
// generated), false when the text is no valid JSON or the alarm could not be
// fired. The flag is not passed on.
bool FireDynamicAlarmFromJson(std::string& json, ServerManager* serverManager, bool flag, UaByteString* id);
