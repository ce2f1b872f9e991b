// Event-logger proxy library (libQvEventLoggerKpwProxy.so): the runtime's
// event logger of one target system as automation objects.
//
// CreateInstance with CLSID_QvEventLogger and IID_IQvEventLogger makes a
// logger object that is not yet connected. Connecting it to a net id reaches
// the event logger (port 110) of that system over the local message router;
// from then on sent messages and raised, cleared and confirmed alarms reach
// every advised sink of _IQvEventLoggerEvents on one delivery thread of the
// library, in the order the logger reported them:
//   dispid 2 OnMessageSent(message), 3 OnAlarmRaised(alarm),
//   4 OnAlarmCleared(alarm, remove), 5 OnAlarmConfirmed(alarm, remove);
// arguments last-first as for every dispatch call, objects as VT_DISPATCH,
// remove as VT_BOOL (-1 true: the alarm leaves the logger with this change).
//
// Objects are reference counted; every interface is dual (three reference
// operations, four dispatch operations, then its own). Strings are
// length-prefixed strings of QvAtlCom (UTF-8), freed by the caller with
// QvAtlCom::SysFreeString; booleans are 16-bit with -1 for true. Results are
// 32-bit, negative for failure: KPW errors as 0x98110000 plus the KPW error
// number, the library's own codes below.
//
// The router is found through QV_VRL_ROUTER as for the KPW library.
#pragma once

#include <cstdint>

#include "atlcom/types.h"

#if defined(QV_EVTLOGPROXY_BUILD)
#define QV_EVTLOGPROXY_API __attribute__((visibility("default")))
#else
#define QV_EVTLOGPROXY_API
#endif

// Severity of a message or an alarm.
enum tagSeverityLevelEnum : int32_t {
  SEVERITY_VERBOSE = 0,
  SEVERITY_INFO = 1,
  SEVERITY_WARNING = 2,
  SEVERITY_ERROR = 3,
  SEVERITY_CRITICAL = 4,
};

// Confirmation state of an alarm.
enum tagConfirmationStateEnum : int32_t {
  CONFIRMATION_NOT_SUPPORTED = 0,  // the alarm is never confirmed
  CONFIRMATION_NOT_REQUIRED = 1,
  CONFIRMATION_WAIT = 2,  // waits for a confirmation
  CONFIRMATION_CONFIRMED = 3,
  CONFIRMATION_RESET = 4,
};

// What messages and alarms have in common.
struct IQvEventItem : QvAtlCom::IDispatch {
  // S_OK (exactly 0) when the item has an event class; S_FALSE and the null
  // GUID otherwise.
  virtual QvAtlCom::HRESULT get_EventClass(QvAtlCom::GUID* eventClass) = 0;
  virtual QvAtlCom::HRESULT get_EventId(uint32_t* eventId) = 0;
  virtual QvAtlCom::HRESULT get_SeverityLevel(tagSeverityLevelEnum* severity) = 0;
  virtual QvAtlCom::HRESULT get_SourceId(uint32_t* sourceId) = 0;
  // S_OK when the source has a GUID; S_FALSE and the null GUID otherwise.
  virtual QvAtlCom::HRESULT get_SourceGuid(QvAtlCom::GUID* sourceGuid) = 0;
  virtual QvAtlCom::HRESULT get_SourceName(QvAtlCom::BSTR* sourceName) = 0;
  // The message text; `languageId` is accepted and not used (one language).
  virtual QvAtlCom::HRESULT get_Text(int32_t languageId, QvAtlCom::BSTR* text) = 0;

 protected:
  ~IQvEventItem() = default;
};

// A message the logger sent.
struct IQvMessage3 : IQvEventItem {
 protected:
  ~IQvMessage3() = default;
};

// An alarm of the logger.
struct IQvAlarm : IQvEventItem {
  virtual QvAtlCom::HRESULT get_SecondText(int32_t languageId, QvAtlCom::BSTR* text) = 0;
  virtual QvAtlCom::HRESULT get_Raised(QvAtlCom::VARIANT_BOOL* raised) = 0;
  virtual QvAtlCom::HRESULT get_ConfirmationState(tagConfirmationStateEnum* state) = 0;
  // Asks the logger to confirm the alarm; the confirmation itself arrives
  // as OnAlarmConfirmed.
  virtual QvAtlCom::HRESULT Confirm() = 0;
  // The logger's number of this alarm (stable while the logger holds it).
  virtual QvAtlCom::HRESULT get_InstanceId(uint32_t* instanceId) = 0;

 protected:
  ~IQvAlarm() = default;
};

struct IQvAlarm3 : IQvAlarm {
 protected:
  ~IQvAlarm3() = default;
};

// JSON attributes of an alarm or a message; offered only by items that
// carry them.
struct IQvAlarmJsonAttributes : QvAtlCom::IDispatch {
  virtual QvAtlCom::HRESULT get_JsonAttributes(QvAtlCom::BSTR* json) = 0;

 protected:
  ~IQvAlarmJsonAttributes() = default;
};

struct IQvMessageJsonAttributes : QvAtlCom::IDispatch {
  virtual QvAtlCom::HRESULT get_JsonAttributes(QvAtlCom::BSTR* json) = 0;

 protected:
  ~IQvMessageJsonAttributes() = default;
};

// The alarms the logger held when the collection was made.
struct IQvAlarmCollection : QvAtlCom::IDispatch {
  // The alarm at a zero-based index (an IDispatch of an IQvAlarm3 object).
  virtual QvAtlCom::HRESULT get_Item(int32_t index, QvAtlCom::IDispatch** item) = 0;
  virtual QvAtlCom::HRESULT get_Count(int32_t* count) = 0;

 protected:
  ~IQvAlarmCollection() = default;
};

// The logger object; also a connection-point container for
// IID__IQvEventLoggerEvents.
struct IQvEventLogger : QvAtlCom::IDispatch {
  // Connects to the logger of the system with this net id (six dotted
  // decimals; all zeros or 127.0.0.1.1.1 is the local system). A connected
  // logger is disconnected first.
  virtual QvAtlCom::HRESULT raw_Connect(QvAtlCom::BSTR netId) = 0;
  // Ends the connection; S_OK also when not connected.
  virtual QvAtlCom::HRESULT raw_Disconnect() = 0;
  virtual QvAtlCom::HRESULT get_IsConnected(QvAtlCom::VARIANT_BOOL* connected) = 0;
  // The alarms the logger holds now.
  virtual QvAtlCom::HRESULT get_ActiveAlarms(IQvAlarmCollection** alarms) = 0;

 protected:
  ~IQvEventLogger() = default;
};

// ---- Class and interface ids ------------------------------------------------------

inline constexpr QvAtlCom::CLSID CLSID_QvEventLogger = {
    0x3D0B6E21, 0x7C55, 0x4A0E, {0x9B, 0x61, 0x52, 0x2F, 0x0C, 0x8E, 0x41, 0xA7}};
inline constexpr QvAtlCom::IID IID_IQvEventLogger = {
    0x56C60B31, 0x0E51, 0x2DD5, {0xB0, 0xA0, 0xD3, 0x42, 0xFB, 0xCA, 0x96, 0xB3}};
inline constexpr QvAtlCom::IID IID__IQvEventLoggerEvents = {
    0xE44F5AF2, 0x10AA, 0x222F, {0x52, 0xFE, 0x63, 0x88, 0x35, 0x54, 0x17, 0x88}};
inline constexpr QvAtlCom::IID IID_IQvAlarm3 = {
    0x4F3E3ECE, 0x2F11, 0x6DC4, {0x05, 0x6E, 0x1D, 0xF5, 0xC2, 0xC8, 0x44, 0x50}};
inline constexpr QvAtlCom::IID IID_IQvMessage3 = {
    0xFD9AACF8, 0x463E, 0x16DC, {0x75, 0xEB, 0x8B, 0x02, 0x55, 0xBF, 0x52, 0x64}};
inline constexpr QvAtlCom::IID IID_IQvAlarmJsonAttributes = {
    0x8CA549D2, 0x5ACC, 0xD78A, {0x9D, 0x32, 0xC6, 0x5C, 0xF1, 0x49, 0xC3, 0x1A}};
inline constexpr QvAtlCom::IID IID_IQvMessageJsonAttributes = {
    0x855560C0, 0xB58E, 0x49D8, {0x2D, 0x5D, 0x24, 0x5A, 0x28, 0xF4, 0x12, 0xFF}};
inline constexpr QvAtlCom::IID IID_IQvAlarmCollection = {
    0x6A1D93F4, 0x3B27, 0x4C8E, {0xA5, 0x0D, 0x77, 0x19, 0xE2, 0x4B, 0x90, 0x3C}};

// Dispatch ids of the events.
inline constexpr QvAtlCom::DISPID DISPID_QvOnMessageSent = 2;
inline constexpr QvAtlCom::DISPID DISPID_QvOnAlarmRaised = 3;
inline constexpr QvAtlCom::DISPID DISPID_QvOnAlarmCleared = 4;
inline constexpr QvAtlCom::DISPID DISPID_QvOnAlarmConfirmed = 5;

// ---- Result codes of the library ---------------------------------------------------

inline constexpr QvAtlCom::HRESULT QVEVTLOG_E_NOT_CONNECTED = QvAtlCom::MakeHr(0x80DE0001u);
inline constexpr QvAtlCom::HRESULT QVEVTLOG_E_NO_EVENT_LOGGER = QvAtlCom::MakeHr(0x80DE0002u);
inline constexpr QvAtlCom::HRESULT QVEVTLOG_E_BAD_NET_ID = QvAtlCom::MakeHr(0x80DE0003u);
inline constexpr QvAtlCom::HRESULT QVEVTLOG_E_BAD_RECORD = QvAtlCom::MakeHr(0x80DE0004u);
inline constexpr QvAtlCom::HRESULT QVEVTLOG_E_NO_ROUTER = QvAtlCom::MakeHr(0x80DE0005u);

// ---- Entry points ------------------------------------------------------------------

namespace QvEventLoggerKpwProxyLib {
// A new object of the class, asked for `iid`, with one reference for the
// caller. E_NOINTERFACE for an unknown class or interface.
QV_EVTLOGPROXY_API QvAtlCom::HRESULT CreateInstance(const QvAtlCom::GUID& clsid, const QvAtlCom::GUID& iid,
                                                    void** object);
}  // namespace QvEventLoggerKpwProxyLib

// The text of a result code (the library's own codes, KPW errors and the
// common automation codes) as a new string; E_INVALIDARG for a code it does
// not know or a null output.
extern "C" QV_EVTLOGPROXY_API QvAtlCom::HRESULT QvEventLoggerKpwProxyLibErrorMessage(QvAtlCom::HRESULT code,
                                                                                     QvAtlCom::BSTR* text);
