// The event data of this build: not available. No event-data object is ever
// handed out and no alarm is fired; the first request of each kind says so in
// the server trace.
#include <atomic>

#include "opcua/base/uatrace.h"
#include "server/alarms/ky_ua_event_data.h"

namespace {

constexpr OpcUa_StatusCode kNotAvailable = 0x803D0000;  // BadNotSupported

void ReportOnce(std::atomic<bool>& reported, const char* what) {
  if (reported.exchange(true)) return;
  if (UaTrace::getTraceLevel() >= UaTrace::Errors)
    SrvT::sError("%s are not available in this build: nothing is raised", what);
}

std::atomic<bool> g_eventsReported{false};
std::atomic<bool> g_alarmsReported{false};

template <typename T>
T* Unavailable() {
  ReportOnce(g_eventsReported, "Logbook events");
  return nullptr;
}

}  // namespace

CEventCustomData::CEventCustomData(EventManagerBase* eventManager) : m_pEventManager(eventManager) {}
CEventCustomData::~CEventCustomData() = default;
UaStatus CEventCustomData::setEventFieldValue(unsigned, const UaVariant&) { return UaStatus(kNotAvailable); }

CSimpleEventData::~CSimpleEventData() = default;
void CSimpleEventData::setSource(const UaNodeId&) {}
void CSimpleEventData::setSourceName(const UaString&) {}
void CSimpleEventData::setMessage(const UaLocalizedText&) {}
void CSimpleEventData::setSeverity(OpcUa_UInt16) {}
void CSimpleEventData::sendEvent(const UaDateTime&) { ReportOnce(g_eventsReported, "Logbook events"); }

CEventDataLogbookEventType::~CEventDataLogbookEventType() = default;
UaStatus CEventDataLogbookEventType::SetFieldEventOriginator(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataLogbookEventType::SetFieldJobCycleCounter(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataLogbookEventType::SetFieldUser(std::string, std::string, bool, std::string, std::string,
                                                  std::string, std::string) {
  return UaStatus(kNotAvailable);
}
UaStatus CEventDataSTandstillReasonLogType::SetFieldStandstillReasonId(std::string) { return UaStatus(kNotAvailable); }
UaStatus CEventDataParameterChangeLogType::SetNewValue(UaVariant&) { return UaStatus(kNotAvailable); }
UaStatus CEventDataParameterChangeLogType::SetNewValEuInformation(UaEUInformation&) { return UaStatus(kNotAvailable); }
UaStatus CEventDataParameterChangeLogType::SetOldValue(UaVariant&) { return UaStatus(kNotAvailable); }
UaStatus CEventDataParameterChangeLogType::SetOldValEuInformation(UaEUInformation&) { return UaStatus(kNotAvailable); }
UaStatus CEventDataParameterChangeLogType::SetParameterId(std::string) { return UaStatus(kNotAvailable); }
UaStatus CEventDataSequenceChangeLogType::SetSequenceChangeType(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataMachineModeChangeLogType::SetNewMachineMode(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataMachineModeChangeLogType::SetOldMachineMode(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataProductionStatusChangeLogType::SetNewProductionStatus(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataProductionStatusChangeLogType::SetOldProductionStatus(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataUserLogType::SetUserChange(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataMessageLogType::SetClassification(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataMessageLogType::SetId(std::string) { return UaStatus(kNotAvailable); }
UaStatus CEventDataMessageLogType::SetIsStandstillMsg(unsigned char) { return UaStatus(kNotAvailable); }
UaStatus CEventDataUserFeedbackLogType::SetClassification(int) { return UaStatus(kNotAvailable); }
UaStatus CEventDataRemoteAccessLogType::SetOrigin(std::string) { return UaStatus(kNotAvailable); }
UaStatus CEventDataRemoteAccessLogType::SetRemoteUserName(std::string) { return UaStatus(kNotAvailable); }
UaStatus CEventDataRemoteAccessLogType::SetUserChange(int) { return UaStatus(kNotAvailable); }

CEventDataLogbookEventType* CKyUaEventDataManager::GetEventDataLogbookEventType(EventManagerBase*) {
  return Unavailable<CEventDataLogbookEventType>();
}
CEventDataSTandstillReasonLogType* CKyUaEventDataManager::GetEventDataSTandstillReasonLogType(EventManagerBase*) {
  return Unavailable<CEventDataSTandstillReasonLogType>();
}
CEventDataParameterChangeLogType* CKyUaEventDataManager::GetEventDataParameterChangeLogType(EventManagerBase*) {
  return Unavailable<CEventDataParameterChangeLogType>();
}
CEventDataSequenceChangeLogType* CKyUaEventDataManager::GetEventDataSequenceChangeType(EventManagerBase*) {
  return Unavailable<CEventDataSequenceChangeLogType>();
}
CEventDataMachineModeChangeLogType* CKyUaEventDataManager::GetEventDatMachineModeChangeType(EventManagerBase*) {
  return Unavailable<CEventDataMachineModeChangeLogType>();
}
CEventDataProductionStatusChangeLogType* CKyUaEventDataManager::GetEventDataProductionStatusChangeLogType(
    EventManagerBase*) {
  return Unavailable<CEventDataProductionStatusChangeLogType>();
}
CEventDataUserLogType* CKyUaEventDataManager::GetEventDataUserLogType(EventManagerBase*) {
  return Unavailable<CEventDataUserLogType>();
}
CEventDataMessageLogType* CKyUaEventDataManager::GetEventDataMessageLogType(EventManagerBase*) {
  return Unavailable<CEventDataMessageLogType>();
}
CEventDataUserFeedbackLogType* CKyUaEventDataManager::GetEventDataUserFeedbackLogType(EventManagerBase*) {
  return Unavailable<CEventDataUserFeedbackLogType>();
}
CEventDataRemoteAccessLogType* CKyUaEventDataManager::GetEventDataRemoteAccessLogType(EventManagerBase*) {
  return Unavailable<CEventDataRemoteAccessLogType>();
}

bool FireDynamicAlarmFromJson(std::string&, ServerManager*, bool, UaByteString*) {
  ReportOnce(g_alarmsReported, "Alarms from JSON");
  return false;
}
