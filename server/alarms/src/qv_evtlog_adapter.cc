/*
 * Receives the event logger's dispatch events, copies the properties of alarms and messages into
 * plain structures and passes them to a callback. OnSinkInvoke unpacks the arguments and picks the
 * handler; Connect also feeds the alarms that are already active through OnAlarmRaised. A handle
 * derived from an alarm's key ties together the held reference, the last known data and the key.
 * m_lock guards this shared state, and the handlers copy the callback pointer under it but call
 * the callback after letting it go.
 */
#include "server/alarms/qv_evtlog_adapter.h"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "atlcom/bstr.h"
#include "atlcom/error_text.h"
#include "atlcom/variant.h"
#include "server/platform/platform_settings.h"

using namespace QvAtlCom;

namespace {

// Marks a class or source GUID that the logger did not supply, that is, whose getter returned
// something other than S_OK.
constexpr GUID kAllBits = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Throws the failure of a proxy call with the proxy's text for the code, or
// the generic text when the proxy has none.
void Check(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  BSTR text = nullptr;
  std::string message;
  if (QvEventLoggerKpwProxyLibErrorMessage(hr, &text) == S_OK && text)
    message.assign(text, SysStringByteLen(text));
  else
    message = QvCppUtils::detail::ErrorMessage(hr);
  // The text has been copied into the message by now and must be freed before the throw, which
  // leaves the function.
  SysFreeString(text);
  QvAtlThrow(hr, message.c_str());
}

// Takes ownership of the BSTR: the bytes are copied by their stored length, the BSTR is freed, and
// null gives an empty string.
std::string Take(BSTR b) {
  std::string s = b ? std::string(b, SysStringByteLen(b)) : std::string();
  SysFreeString(b);
  return s;
}

// Lower case gives one spelling per GUID, which matters because the text becomes part of the event
// key. Braces, digits and hyphens make 38 characters, so 40 bytes hold them with the terminator.
std::string GuidText(const GUID& g) {
  char buf[40];
  StringFromGUID2(g, buf, sizeof buf);
  std::string s = buf;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Upper-case hexadecimal without leading zeros: 26 becomes "1A" and 0 becomes "0". Eight digits
// are the most a 32-bit value needs.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(v));
  return buf;
}

// The calling thread's identifier, cut to 32 bits.
int32_t ThreadArgument() {
  pthread_t self = pthread_self();
  uint64_t v = 0;
  // pthread_t is an opaque type whose size depends on the platform, so its bytes are copied, at
  // most eight of them; a shorter one leaves the remaining bytes of v zero.
  std::memcpy(&v, &self, sizeof self < sizeof v ? sizeof self : sizeof v);
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// An item that does not offer the interface gives an empty string, while a failing getter throws
// through Check and so ends the calling handler's work on that item.
template <class I>
std::string JsonAttributes(IUnknown* item, const IID& iid) {
  CComPtr<I> json;
  if (FAILED(item->QueryInterface(iid, reinterpret_cast<void**>(&json.p))) || !json) return {};
  BSTR text = nullptr;
  Check(json->get_JsonAttributes(&text));
  return Take(text);
}

}  // namespace

// Disconnect keeps the logger when raw_Disconnect fails, so a logger that is still set afterwards
// is unadvised and released here. The map owns one reference per alarm, given back before the
// entries go.
CQvEventLogComAdapter::~CQvEventLogComAdapter() {
  Disconnect();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& [handle, alarm] : m_alarms) alarm->Release();
  m_alarms.clear();
  m_alarmData.clear();
  m_keys.clear();
  if (m_pLogger) {
    if (m_dwEventCookie != kDispEventNoCookie) DispEventUnadvise(m_pLogger);
    m_pLogger->Release();
    m_pLogger = nullptr;
  }
}

// The five levels are spread over 0 to 1000 in steps of 250; an unknown level gives 0xFFFF, which
// none of them uses.
uint16_t CQvEventLogComAdapter::EventLoggerSeverityToUaSeverity(tagSeverityLevelEnum level) {
  switch (level) {
    case SEVERITY_VERBOSE: return 0;
    case SEVERITY_INFO: return 250;
    case SEVERITY_WARNING: return 500;
    case SEVERITY_ERROR: return 750;
    case SEVERITY_CRITICAL: return 1000;
    default: return 0xFFFF;
  }
}

std::string CQvEventLogComAdapter::EventLoggerSeverityToString(tagSeverityLevelEnum level) {
  switch (level) {
    case SEVERITY_VERBOSE: return "Verbose";
    case SEVERITY_INFO: return "Info";
    case SEVERITY_WARNING: return "Warning";
    case SEVERITY_ERROR: return "Error";
    case SEVERITY_CRITICAL: return "Critical";
    default: return "";
  }
}

// An alarm that cannot or need not be confirmed counts as confirmed, so clients see as open just
// those in another state.
bool CQvEventLogComAdapter::IsEventConfirmed(tagConfirmationStateEnum state) {
  return state == CONFIRMATION_NOT_SUPPORTED || state == CONFIRMATION_NOT_REQUIRED || state == CONFIRMATION_CONFIRMED;
}

// Builds class GUID, event id, source GUID, source name and source id, joined by dots. A part that
// cannot be read stays empty but keeps its dot: event id 26 from source "Pump" with id 3 and no
// GUIDs gives ".1A..Pump.3". The event id is required; failing to read it throws.
std::string CQvEventLogComAdapter::CreateEventKey(IQvAlarm* alarm) {
  std::string key;
  GUID g{};
  if (alarm->get_EventClass(&g) == S_OK) key += GuidText(g);
  key += ".";
  uint32_t eventId = 0;
  Check(alarm->get_EventId(&eventId));
  key += Hex(eventId) + ".";
  if (alarm->get_SourceGuid(&g) == S_OK) key += GuidText(g);
  key += ".";
  BSTR name = nullptr;
  if (SUCCEEDED(alarm->get_SourceName(&name))) key += Take(name);
  key += ".";
  uint32_t sourceId = 0;
  if (SUCCEEDED(alarm->get_SourceId(&sourceId))) key += Hex(sourceId);
  return key;
}

// Equal keys share one handle. Entries of m_keys stay until the destructor, so an alarm that is
// removed and raised again gets its former handle back. The key is built before the lock is taken,
// which keeps the calls into the alarm outside it.
unsigned long long CQvEventLogComAdapter::CreateHandleForAlarm(IQvAlarm* alarm) {
  std::string key = CreateEventKey(alarm);
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto it = m_keys.find(key);
  if (it != m_keys.end()) return it->second;
  unsigned long long handle = m_nextHandle++;
  m_keys.emplace(key, handle);
  return handle;
}

HRESULT CQvEventLogComAdapter::OnAlarmRaised(IQvAlarm3* alarm) {
  try {
    unsigned long long handle = CreateHandleForAlarm(alarm);
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // While Connect lists the active alarms, alarms that arrive as events are noted too;
      // otherwise one raised during the listing could be dropped as stale.
      if (m_collecting) m_seen.insert(handle);
      // This reference belongs to the map. It is taken before the old one is released, so the
      // object survives even when both pointers are the same.
      alarm->AddRef();
      auto [it, added] = m_alarms.emplace(handle, alarm);
      if (!added) {
        it->second->Release();
        it->second = alarm;
      }
    }
    IQvEvtLogCallback::ALARM_DATA d;
    d.handle = handle;
    BSTR text = nullptr;
    Check(alarm->get_Text(ThreadArgument(), &text));
    d.message = Take(text);
    Check(alarm->get_SecondText(0, &text));
    d.secondText = Take(text);
    Check(alarm->get_SourceName(&text));
    d.sourceName = Take(text);
    d.jsonUserData = JsonAttributes<IQvAlarmJsonAttributes>(alarm, IID_IQvAlarmJsonAttributes);
    VARIANT_BOOL raised = VARIANT_FALSE;
    Check(alarm->get_Raised(&raised));
    d.active = raised == VARIANT_TRUE;
    tagSeverityLevelEnum level;
    Check(alarm->get_SeverityLevel(&level));
    d.severityText = EventLoggerSeverityToString(level);
    d.eventKey = CreateEventKey(alarm);
    tagConfirmationStateEnum state;
    Check(alarm->get_ConfirmationState(&state));
    d.confirmed = IsEventConfirmed(state);
    d.removed = false;
    uint32_t v = 0;
    Check(alarm->get_EventId(&v));
    d.eventId = v;
    Check(alarm->get_SourceId(&v));
    d.sourceId = v;
    if (alarm->get_EventClass(&d.eventClass) != S_OK) d.eventClass = kAllBits;
    if (alarm->get_SourceGuid(&d.sourceGuid) != S_OK) d.sourceGuid = kAllBits;
    d.severity = EventLoggerSeverityToUaSeverity(level);
    IQvEvtLogCallback* callback;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // Stored before the callback runs, so a change that follows at once already finds the data.
      m_alarmData[handle] = d;
      callback = m_pCallback;
    }
    if (callback) callback->OnNewAlarm(d);
  } catch (...) {
    // A property that cannot be read drops this change.
  }
  return S_OK;
}

// Shared path of clearing and confirming. It starts from the data stored at the raise and
// refreshes the active and confirmed states and the JSON data, so message, source and severity
// stay as they were. An alarm not held in m_alarms gives E_FAIL.
HRESULT CQvEventLogComAdapter::OnAlarmChanged(IQvAlarm3* alarm, short remove, bool confirmed) {
  try {
    unsigned long long handle = CreateHandleForAlarm(alarm);
    IQvEvtLogCallback::ALARM_DATA d;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      if (m_alarms.find(handle) == m_alarms.end()) return E_FAIL;
      auto stored = m_alarmData.find(handle);
      // The entry can be missing when OnAlarmRaised took the reference but then failed to read a
      // property; d then keeps its initial values.
      if (stored != m_alarmData.end()) d = stored->second;
    }
    VARIANT_BOOL raised = VARIANT_FALSE;
    Check(alarm->get_Raised(&raised));
    d.active = raised == VARIANT_TRUE;
    tagConfirmationStateEnum state;
    Check(alarm->get_ConfirmationState(&state));
    d.confirmed = IsEventConfirmed(state);
    CComPtr<IQvAlarmJsonAttributes> json;
    // Without the interface the stored JSON data stays, whereas a raise would set it to an empty
    // string.
    if (SUCCEEDED(alarm->QueryInterface(IID_IQvAlarmJsonAttributes, reinterpret_cast<void**>(&json.p))) && json) {
      BSTR text = nullptr;
      Check(json->get_JsonAttributes(&text));
      d.jsonUserData = Take(text);
    }
    IQvEvtLogCallback* callback;
    IQvAlarm3* released = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // Looked up again because the lock was free while the properties were read, and another
      // thread may have removed the alarm.
      auto it = m_alarms.find(handle);
      if (it == m_alarms.end()) return E_FAIL;  // removed meanwhile
      // VARIANT_TRUE is -1, so a flag of 1 does not count as a removal.
      if (remove == VARIANT_TRUE) {
        released = it->second;
        m_alarms.erase(it);
        m_alarmData.erase(handle);
        d.removed = true;
      } else {
        d.removed = false;
        m_alarmData[handle] = d;
      }
      callback = m_pCallback;
    }
    // Released outside the lock, since the last release can run the object's own clean-up.
    if (released) released->Release();
    if (callback) {
      if (confirmed)
        callback->OnConfirmAlarm(d);
      else
        callback->OnResetAlarm(d);
    }
  } catch (...) {
  }
  return S_OK;
}

HRESULT CQvEventLogComAdapter::OnAlarmCleared(IQvAlarm3* alarm, short remove) {
  return OnAlarmChanged(alarm, remove, false);
}

HRESULT CQvEventLogComAdapter::OnAlarmConfirmed(IQvAlarm3* alarm, short remove) {
  return OnAlarmChanged(alarm, remove, true);
}

// Messages have no lasting state: they get no handle, nothing is stored, and the callback receives
// them once.
HRESULT CQvEventLogComAdapter::OnMessageSent(IQvMessage3* message) {
  try {
    IQvEvtLogCallback::EVENTDATA d;
    BSTR text = nullptr;
    Check(message->get_Text(ThreadArgument(), &text));
    d.message = Take(text);
    d.jsonUserData = JsonAttributes<IQvMessageJsonAttributes>(message, IID_IQvMessageJsonAttributes);
    Check(message->get_SourceName(&text));
    d.sourceName = Take(text);
    tagSeverityLevelEnum level;
    Check(message->get_SeverityLevel(&level));
    d.severity = EventLoggerSeverityToUaSeverity(level);
    uint32_t v = 0;
    Check(message->get_EventId(&v));
    d.eventId = v;
    if (message->get_EventClass(&d.eventClass) != S_OK) d.eventClass = kAllBits;
    if (message->get_SourceGuid(&d.sourceGuid) != S_OK) d.sourceGuid = kAllBits;
    Check(message->get_SourceId(&v));
    d.sourceId = v;
    IQvEvtLogCallback* callback;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      callback = m_pCallback;
    }
    if (callback) callback->OnNewEvent(d);
  } catch (...) {
  }
  return S_OK;
}

// Ids 2 to 5 stand for message sent, alarm raised, cleared and confirmed; other ids are accepted
// and ignored. The first two carry one argument, the last two also a removal flag.
HRESULT CQvEventLogComAdapter::OnSinkInvoke(DISPID id, DISPPARAMS* params) {
  if (id < 2 || id > 5) return S_OK;
  uint32_t expected = id <= 3 ? 1 : 2;
  if (!params || !params->rgvarg || params->cArgs != expected) return E_INVALIDARG;
  VARIANT object;
  VariantInit(&object);
  // DISPPARAMS holds arguments in reverse order: with two of them the object is at index 1 and the
  // flag at index 0. The copy holds its own reference on the object until VariantClear.
  HRESULT hr = VariantCopy(&object, &params->rgvarg[expected - 1]);
  if (FAILED(hr)) return hr;
  if (object.vt != VT_DISPATCH && object.vt != VT_UNKNOWN) {
    VariantClear(&object);
    return E_NOINTERFACE;
  }
  IUnknown* unknown = object.vt == VT_DISPATCH ? static_cast<IUnknown*>(object.pdispVal) : object.punkVal;
  if (!unknown) {
    VariantClear(&object);
    return E_POINTER;
  }
  short remove = 0;
  if (expected == 2) {
    const VARIANT& flag = params->rgvarg[0];
    remove =
        flag.vt == VT_BOOL ? flag.boolVal : (flag.vt == (VT_BOOL | VT_BYREF) && flag.pboolVal ? *flag.pboolVal : 0);
  }
  void* item = nullptr;
  // The interface must match the handler, because the void pointer is cast to it without a further
  // check. This reference is released after the handler returns.
  hr = unknown->QueryInterface(id == 2 ? IID_IQvMessage3 : IID_IQvAlarm3, &item);
  if (FAILED(hr) || !item) {
    VariantClear(&object);
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  switch (id) {
    case 2:
      OnMessageSent(static_cast<IQvMessage3*>(item));
      hr = S_OK;
      break;
    case 3:
      OnAlarmRaised(static_cast<IQvAlarm3*>(item));
      hr = S_OK;
      break;
    case 4: hr = OnAlarmCleared(static_cast<IQvAlarm3*>(item), remove); break;
    default: hr = OnAlarmConfirmed(static_cast<IQvAlarm3*>(item), remove); break;
  }
  static_cast<IUnknown*>(item)->Release();
  VariantClear(&object);
  return hr;
}

// Replaces an earlier connection, advises the event sink, connects and then reads the active
// alarms. The callback is set first, so events delivered while this runs already reach it. A null
// netId is treated as an empty string.
HRESULT CQvEventLogComAdapter::Connect(const char* netId, IQvEvtLogCallback* callback) {
  const char* id = netId ? netId : "";
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      m_pCallback = callback;
    }
    IQvEventLogger* old;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      old = m_pLogger;
    }
    if (old) {
      Disconnect();
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // Still set when Disconnect could not end the old connection; the logger is given up
      // regardless, to make room for the new one.
      if (m_pLogger) {
        if (m_dwEventCookie != kDispEventNoCookie) DispEventUnadvise(m_pLogger);
        m_pLogger->Release();
        m_pLogger = nullptr;
      }
    }
    IQvEventLogger* logger = nullptr;
    HRESULT hr = QvEventLoggerKpwProxyLib::CreateInstance(CLSID_QvEventLogger, IID_IQvEventLogger,
                                                          reinterpret_cast<void**>(&logger));
    if (FAILED(hr) || !logger) {
      if (logger) logger->Release();
      if (SUCCEEDED(hr)) hr = E_POINTER;
      QvPlatform::Trace(QvPlatform::kTraceError,
                        "CQvEventLogComAdapter::Connect - CreateInstance of QvEventLogger failed with 0x%08x",
                        static_cast<unsigned>(hr));
      return hr;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      m_pLogger = logger;
      // The sink is advised before raw_Connect, so no event falls between connecting and
      // listening.
      if (m_dwEventCookie == kDispEventNoCookie) DispEventAdvise(logger);
    }
    CComBSTR text(id);
    hr = logger->raw_Connect(text.m_str);
    // The logger stays in m_pLogger after a failure; the next Connect, Disconnect or the
    // destructor releases it.
    if (FAILED(hr)) {
      QvPlatform::Trace(QvPlatform::kTraceError,
                        "CQvEventLogComAdapter::Connect - raw_Connect to '%s' failed with 0x%08x", id,
                        static_cast<unsigned>(hr));
      return hr;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      m_collecting = true;
      m_seen.clear();
    }
    CComPtr<IQvAlarmCollection> alarms;
    Check(logger->get_ActiveAlarms(&alarms.p));
    // The count is read anew on each pass, because alarms can come and go while the list is
    // walked.
    for (int32_t i = 0;; ++i) {
      int32_t count = 0;
      Check(alarms->get_Count(&count));
      if (i >= count) break;
      CComPtr<IDispatch> item;
      Check(alarms->get_Item(i, &item.p));
      CComPtr<IQvAlarm3> alarm;
      if (item && SUCCEEDED(item->QueryInterface(IID_IQvAlarm3, reinterpret_cast<void**>(&alarm.p))) && alarm)
        OnAlarmRaised(alarm);
    }
    // Alarms of an earlier connection that the logger no longer holds are
    // forgotten (their handles stay with their keys).
    std::vector<IQvAlarm3*> stale;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      m_collecting = false;
      // With handles 1, 2 and 3 held and 1 and 3 seen, 2 is dropped. The callback is not told of
      // it.
      for (auto it = m_alarms.begin(); it != m_alarms.end();) {
        if (m_seen.count(it->first)) {
          ++it;
          continue;
        }
        stale.push_back(it->second);
        m_alarmData.erase(it->first);
        it = m_alarms.erase(it);
      }
      m_seen.clear();
    }
    for (IQvAlarm3* a : stale) a->Release();
    return hr;
  } catch (...) {
    {
      // Collecting must end here too, or later raises would go on filling m_seen.
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      m_collecting = false;
      m_seen.clear();
    }
    QvPlatform::Trace(
        QvPlatform::kTraceError,
        "CQvEventLogComAdapter::Connect - Unhandled exception while connecting to EventLogger at NetId '%s'", id);
    return E_UNEXPECTED;
  }
}

// Ends the connection but keeps the alarms and their data, so the next Connect can compare them
// with the new list. If raw_Disconnect fails, the logger stays set and a later call can try again.
void CQvEventLogComAdapter::Disconnect() {
  try {
    // This second reference keeps the logger alive during raw_Disconnect, even if another thread
    // releases m_pLogger.
    CComPtr<IQvEventLogger> logger;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      logger = m_pLogger;
    }
    if (!logger) return;
    // Not under the lock: ending the connection waits for a delivery in
    // progress, whose handler may need the lock.
    if (FAILED(logger->raw_Disconnect())) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_pLogger != logger.p) return;  // replaced meanwhile
    if (m_dwEventCookie != kDispEventNoCookie) DispEventUnadvise(m_pLogger);
    m_pLogger->Release();
    m_pLogger = nullptr;
  } catch (...) {
  }
}

// Asks the logger itself, outside the lock; no logger or a failed call counts as not connected.
bool CQvEventLogComAdapter::IsConnected() {
  CComPtr<IQvEventLogger> logger;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    logger = m_pLogger;
  }
  if (!logger) return false;
  VARIANT_BOOL connected = VARIANT_FALSE;
  return SUCCEEDED(logger->get_IsConnected(&connected)) && connected == VARIANT_TRUE;
}

// Sends the confirmation to the logger and changes no stored data; that happens when the
// confirmation comes back through OnAlarmConfirmed. An unknown handle gives E_FAIL.
HRESULT CQvEventLogComAdapter::ConfirmAlarm(unsigned long long handle) {
  try {
    CComPtr<IQvAlarm3> alarm;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      auto it = m_alarms.find(handle);
      if (it == m_alarms.end()) return E_FAIL;
      // The assignment adds a reference, so the alarm outlives a removal by another thread during
      // Confirm.
      alarm = it->second;
    }
    HRESULT hr = alarm->Confirm();
    return hr >= 0 ? hr : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}
