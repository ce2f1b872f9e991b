/*
 * Mirrors an event logger into the OPC UA address space. The adapter connects to the logger and
 * calls back into the device: plain events are fired at once, while alarms become condition nodes
 * kept in a map by handle until they are removed. A checker thread, started once the nodes exist,
 * reconnects whenever the connection is down, and each successful connection also clears out
 * alarms that ended meanwhile. m_connectLock guards the adapter and m_lock the conditions and
 * nodes; code that needs both takes m_connectLock first.
 */
#include "server/alarms/ky_ua_evtlog_device.h"

#include <cstdio>
#include <cstring>

#include "opcua/base/uatrace.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/servermanager.h"
#include "server/alarms/ky_ua_evtlog_config.h"
#include "server/alarms/ky_ua_evtlog_types.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/ua_helpers.h"
#include "server/plc/kpw_async_device.h"

namespace {

const UaNodeId kDeviceOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kDeviceHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kDeviceHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kDeviceHasNotifier(OpcUaId_HasNotifier, 0);

// The level is tested first, so nothing is formatted for a message that would not be traced.
template <typename... A>
void traceDeviceError(const char* format, A... args) {
  if (UaTrace::getTraceLevel() >= UaTrace::Errors) SrvT::sError(format, args...);
}
template <typename... A>
void traceInfo(const char* format, A... args) {
  if (UaTrace::getTraceLevel() >= UaTrace::Info) SrvT::sInfo(format, args...);
}

// A parent id with the text Dev1 and the name Connected give Dev1.Connected in the parent's
// namespace, which keeps the nodes of several devices apart.
UaNodeId childId(const UaNodeId& parent, const char* name) {
  return UaNodeId(UaString(parent.toString().toStdString() + "." + name), parent.namespaceIndex());
}

// The length of the well-formed UTF-8 sequence at p (0: ill-formed).
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  // The lead byte gives the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. A continuation
  // byte such as 0x80 cannot start a sequence and gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                   // overlong
  if (n == 3 && c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
  // For four bytes, F0 followed by less than 90 is overlong, and F4 followed by 90 or more, like
  // any lead byte above F4, lies beyond U+10FFFF.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return n;
}

}  // namespace

// Returns well-formed UTF-8 of at most maxBytes, cut only between characters. With maxBytes 5,
// abcde stays whole; for abcdefg the last length that leaves room for the dots is 2, so at the
// sixth byte the text is cut back to ab and becomes ab... with 5 bytes. Below 3 bytes there is no
// room for dots, and a text that is too long comes back empty.
std::string CKyUaEvtLogDevice::BoundedText(const std::string& text, std::size_t maxBytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 4);
  std::size_t fitsWithEllipsis = 0;  // the length of `out` at the last character that leaves room for "..."
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequenceLength(p + i, text.size() - i);
    if (n)
      out.append(text, i, n);
    else
      out.append(kReplacement, 3);
    // An ill-formed byte is skipped alone, so reading resumes at the very next byte. Its
    // replacement takes 3 bytes, which means that a text can reach the limit although its input is
    // shorter.
    i += n ? n : 1;
    if (out.size() + 3 <= maxBytes) fitsWithEllipsis = out.size();
    if (out.size() > maxBytes) {
      out.resize(fitsWithEllipsis);
      if (maxBytes >= 3) out.append("...");
      return out;
    }
  }
  return out;
}

// A null config gives an empty name and address, and a null adapter is replaced by the COM one.
CKyUaEvtLogDevice::CKyUaEvtLogDevice(const UaNodeId& nodeId, CKyUaEvtLogDeviceConfig* config,
                                     NodeManagerBase* nodeManager, std::shared_ptr<IQvEvtLogAdapter> adapter)
    : OpcUa::BaseObjectType(nodeId, config ? config->GetName() : UaString(), nodeId.namespaceIndex(), nodeManager),
      m_namespaceIndex(nodeId.namespaceIndex()),
      m_name(config ? config->GetName() : UaString()),
      m_adapter(adapter ? std::move(adapter) : std::make_shared<CQvEventLogComAdapter>()),
      m_pNodeManager(nodeManager),
      m_vrlAddress(config ? config->GetVrlAddress() : UaString()) {}

// After Shutdown little is left to do here: the adapter, the conditions and the node pointers are
// gone already. Without it, the thread is stopped first so that it cannot connect again.
CKyUaEvtLogDevice::~CKyUaEvtLogDevice() {
  stopChecking();
  std::shared_ptr<IQvEvtLogAdapter> adapter;
  {
    std::lock_guard<std::mutex> c(m_connectLock);
    m_shutdown = true;
    adapter = std::move(m_adapter);
  }
  if (adapter) adapter->Disconnect();
  // The nodes went with the address space; only the references are left.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (auto& [handle, condition] : m_conditions) condition->releaseReference();
  m_conditions.clear();
  for (UaNode* n :
       {static_cast<UaNode*>(m_connected), static_cast<UaNode*>(m_connectResult), static_cast<UaNode*>(m_reconnect)})
    if (n) n->releaseReference();
}

void CKyUaEvtLogDevice::CreateUaNodes() {
  {
    // Connection before conditions: the order every path takes the two locks in.
    std::lock_guard<std::mutex> c(m_connectLock);
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A second call, or one after Shutdown, changes nothing and does not start the checker either.
    if (m_connected || m_shutdown) return;
    const OpcUa_Byte readOnly = OpcUa_AccessLevels_CurrentRead;
    const bool connected = m_adapter && m_adapter->IsConnected();
    m_connected = new OpcUa::PropertyType(childId(nodeId(), "Connected"), UaString("Connected"), m_namespaceIndex,
                                          UaVariant(connected), readOnly, m_pNodeManager);
    m_connected->setDataType(UaNodeId(OpcUaId_Boolean, 0));
    m_connectResult = new OpcUa::PropertyType(childId(nodeId(), "ConnectResult"), UaString("ConnectResult"),
                                              m_namespaceIndex, UaVariant(OpcUa_UInt32(0)), readOnly, m_pNodeManager);
    m_connectResult->setDataType(UaNodeId(OpcUaId_UInt32, 0));
    m_reconnect =
        new UaMethodGeneric(UaString("Reconnect"), childId(nodeId(), "Reconnect"), m_pNodeManager->getDefaultLocale());
    for (UaNode* n : {static_cast<UaNode*>(m_connected), static_cast<UaNode*>(m_connectResult),
                      static_cast<UaNode*>(m_reconnect)}) {
      // A new node starts with one reference, which passes to the address space. The second one
      // keeps the device's pointer valid, and if adding fails the first is given back.
      n->addReference();  // the device's own
      const UaNodeId& type = n == m_reconnect ? kDeviceHasComponent : kDeviceHasProperty;
      if (m_pNodeManager->addNodeAndReference(nodeId(), n, type).isBad()) n->releaseReference();
    }
    m_wasConnected = connected;
  }
  // Called with both locks released. The device does not connect here: the checker makes its first
  // attempt after one interval.
  startChecking();
}

// Can be called with m_lock held, as the mutex is recursive. The nodes are read-only for clients,
// so the last argument turns the access check off for the server's own write.
void CKyUaEvtLogDevice::setProperties(bool connected, OpcUa_UInt32 result) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  UaDateTime now = UaDateTime::now();
  if (m_connected) m_connected->setValue(nullptr, UaDataValue(UaVariant(connected), OpcUa_Good, now, now), OpcUa_False);
  if (m_connectResult)
    m_connectResult->setValue(nullptr, UaDataValue(UaVariant(result), OpcUa_Good, now, now), OpcUa_False);
}

// Connects and then compares the conditions with what the logger reported. If 5 and 7 are held and
// only 7 is reported, 5 is removed. A failed connection removes nothing, since missing reports
// then say nothing about the alarms.
void CKyUaEvtLogDevice::ConnectLoggerDevice() {
  std::lock_guard<std::mutex> c(m_connectLock);
  if (m_shutdown || !m_adapter) return;
  VrlNetId netId = ResolveConfiguredKpwNetId(m_vrlAddress.toStdString());
  if (IsLoopbackKpwNetId(netId)) {
    // The local runtime by its own net id.
    auto* device = new CKpwAsyncDev;
    device->AddRef();
    VrlAddr local{};
    if (device->Connect() == 0) {
      local = device->GetVrlAddr();
      device->Disconnect();
    }
    device->Release();
    VrlNetId zero{};
    // An all-zero id means that the local runtime gave no address; the configured loopback id is
    // then used as it is.
    if (std::memcmp(&local.netId, &zero, sizeof(zero)) == 0) {
      traceDeviceError("EventLogger: could not determine local runtime VrlNetId");
    } else {
      netId = local.netId;
      traceInfo("EventLogger: loopback VrlAddr resolved to local runtime NetId %s", VrlNetIdToString(netId).toUtf8());
    }
  }
  {
    // From here OnNewAlarm notes each reported handle. The lock is released again before Connect,
    // because callbacks on another thread need it while Connect runs.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_collecting = true;
    m_reported.clear();
  }
  QvAtlCom::HRESULT hr = m_adapter->Connect(VrlNetIdToString(netId).toUtf8(), this);
  const bool connected = m_adapter->IsConnected();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_collecting = false;
  if (connected) {
    // Alarms the logger no longer holds (they ended while the connection
    // was down) leave with their conditions.
    for (auto it = m_conditions.begin(); it != m_conditions.end();) {
      // Taken before the removal, which erases the current iterator; the others in a map stay
      // valid.
      auto next = std::next(it);
      if (!m_reported.count(it->first)) removeConditionLocked(it);
      it = next;
    }
  }
  m_reported.clear();
  m_wasConnected = connected;
  // The cast keeps the bit pattern, so a failure of 0x80004005 reads as 2147500037 in
  // ConnectResult.
  setProperties(connected, static_cast<OpcUa_UInt32>(hr));
}

// The conditions stay, and the next successful connection sorts them out. A running checker will
// connect again, as it acts on any missing connection.
void CKyUaEvtLogDevice::DisconnectLoggerDevice() {
  std::lock_guard<std::mutex> c(m_connectLock);
  if (!m_adapter) return;
  m_adapter->Disconnect();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_wasConnected = false;
  setProperties(false, 0);
}

// The block ends before ConnectLoggerDevice because that takes m_connectLock itself, and the mutex
// is not recursive.
void CKyUaEvtLogDevice::CheckConnection() {
  {
    std::lock_guard<std::mutex> c(m_connectLock);
    if (m_shutdown || !m_adapter) return;
    if (m_adapter->IsConnected()) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A loss is traced once; further rounds find the flag cleared and only try to connect.
    // ConnectResult keeps its last value while Connected turns false.
    if (m_wasConnected) {
      traceDeviceError("EventLogger: connection of device %s was lost", m_name.toUtf8());
      m_wasConnected = false;
      UaDataValue result = m_connectResult ? m_connectResult->value(nullptr) : UaDataValue();
      OpcUa_UInt32 last = 0;
      if (result.variant().type() == OpcUaType_UInt32) last = result.value()->Value.UInt32;
      setProperties(false, last);
    }
  }
  ConnectLoggerDevice();
}

void CKyUaEvtLogDevice::startChecking() {
  std::lock_guard<std::mutex> g(m_checkLock);
  // One thread per device at most. Once stopChecking has set the flag, no new one is started.
  if (m_checker.joinable() || m_stopChecking) return;
  m_checker = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_checkLock);
    while (!m_stopChecking) {
      m_checkWake.wait_for(lock, std::chrono::milliseconds(kCheckIntervalMs), [this] { return m_stopChecking; });
      if (m_stopChecking) break;
      // The lock is released during the attempt, so stopChecking can set its flag without waiting
      // for the logger.
      lock.unlock();
      CheckConnection();
      lock.lock();
    }
  });
}

// The thread is moved out under the lock but joined outside it, since it needs m_checkLock to
// finish. Do not call this with m_connectLock held either: a running check may be waiting for it.
void CKyUaEvtLogDevice::stopChecking() {
  std::thread checker;
  {
    std::lock_guard<std::mutex> g(m_checkLock);
    m_stopChecking = true;
    m_checkWake.notify_all();
    checker = std::move(m_checker);
  }
  if (checker.joinable()) checker.join();
}

// The order matters: first the thread, so that nobody reconnects, then the adapter, so that no
// callback adds a condition, and only then the conditions and nodes. The flag makes later
// connection attempts return at once.
void CKyUaEvtLogDevice::Shutdown() {
  stopChecking();
  {
    std::lock_guard<std::mutex> c(m_connectLock);
    if (m_adapter) m_adapter->Disconnect();  // no callback comes after this
    m_adapter.reset();
    m_shutdown = true;
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  while (!m_conditions.empty()) removeConditionLocked(m_conditions.begin());
  for (UaNode** slot : {reinterpret_cast<UaNode**>(&m_connectResult), reinterpret_cast<UaNode**>(&m_connected),
                        reinterpret_cast<UaNode**>(&m_reconnect)}) {
    if (!*slot) continue;
    m_pNodeManager->deleteUaNode(*slot, OpcUa_True, OpcUa_True, OpcUa_True);
    (*slot)->releaseReference();
    *slot = nullptr;
  }
}

UaStatus CKyUaEvtLogDevice::call(const ServiceContext&, MethodHandle* pMethodHandle, const UaVariantArray&,
                                 UaVariantArray&, UaStatusCodeArray&, UaDiagnosticInfos&) {
  auto* handle = dynamic_cast<MethodHandleUaNode*>(pMethodHandle);
  UaMethod* method = handle ? handle->pUaMethod() : nullptr;
  UaNodeId reconnect;
  {
    // Only the id is copied under m_lock. Holding the lock during the reconnect would take the two
    // locks in the reverse order.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_reconnect) reconnect = m_reconnect->nodeId();
  }
  if (!method || reconnect.isNull() || method->nodeId() != reconnect) return OpcUa_BadMethodInvalid;
  // The caller gets Good even if the logger cannot be reached; the outcome shows in Connected and
  // ConnectResult.
  DisconnectLoggerDevice();
  ConnectLoggerDevice();
  return OpcUa_Good;
}

// The key becomes the condition's node id, so two alarms must not share one. A key that
// BoundedText altered gets its handle appended in hex, such as ~1F for handle 31. At 17 characters
// plus the end byte, the longest suffix fits the buffer.
UaString CKyUaEvtLogDevice::conditionKey(const ALARM_DATA& data) const {
  std::string key = BoundedText(data.eventKey, kMaxEventKey);
  if (key != data.eventKey) {
    // Shortened or repaired: the handle keeps it apart from other keys.
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "~%llX", data.handle);
    key += suffix;
  }
  return UaString(key);
}

// A plain event leaves nothing behind: the object lives on the stack and is fired before the
// method returns.
void CKyUaEvtLogDevice::OnNewEvent(EVENTDATA& data) {
  ServerManager* server = m_pNodeManager ? m_pNodeManager->getServerManager() : nullptr;
  if (!server) return;
  CKyUaEvtLogEventType event(m_namespaceIndex, server);
  event.setSourceNode(nodeId());
  event.setSourceName(UaString(browseName().name()));
  event.setMessage(UaLocalizedText(UaString("en"), UaString(BoundedText(data.message, kMaxText))));
  event.setSeverity(data.severity);
  event.SetEventData(static_cast<uint32_t>(data.eventId), static_cast<uint32_t>(data.sourceId),
                     Win32GuidToUaGuid(data.eventClass), Win32GuidToUaGuid(data.sourceGuid),
                     UaString(BoundedText(data.sourceName, kMaxText)),
                     UaString(BoundedText(data.jsonUserData, kMaxJson)));
  UaDateTime now = UaDateTime::now();
  event.prepareNewEvent(now, now, UaByteString());
  m_pNodeManager->getEventManagerUaNode()->fireEvent(&event);
}

// A handle already in the map reuses its condition and updates user data, severity and states;
// message, name and source stay as they were at creation.
void CKyUaEvtLogDevice::OnNewAlarm(ALARM_DATA data) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_collecting) m_reported.insert(data.handle);
  if (m_shutdown) return;
  CKyUaEvtLogAlarmConditionType* condition = nullptr;
  auto it = m_conditions.find(data.handle);
  if (it != m_conditions.end()) {
    condition = it->second;
  } else {
    const UaString key = conditionKey(data);
    const UaNodeId id(key, m_namespaceIndex);
    condition = new CKyUaEvtLogAlarmConditionType(id, key, m_namespaceIndex, m_pNodeManager, nodeId(),
                                                  UaString(browseName().name()), m_adapter, data.handle,
                                                  m_pNodeManager->getServerManager(), m_pNodeManager->getSharedMutex());
    UaStatus added = m_pNodeManager->addNodeAndReference(nodeId(), condition, kDeviceOrganizes);
    if (added.isBad()) {
      // Not in the address space: not kept either.
      traceDeviceError("EventLogger: condition %s of device %s could not be added (0x%08x)", key.toUtf8(),
                       m_name.toUtf8(), added.statusCode());
      condition->releaseReference();
      return;
    }
    condition->addReference();  // the map's
    m_conditions[data.handle] = condition;
    // The device also becomes the notifier for the condition, through which its events reach
    // clients that subscribe there. removeConditionLocked undoes both steps.
    m_pNodeManager->addUaReference(nodeId(), id, kDeviceHasNotifier);
    m_pNodeManager->registerEventNotifier(id, nodeId());
    condition->SetEventId(static_cast<uint32_t>(data.eventId));
    condition->SetSourceId(static_cast<uint32_t>(data.sourceId));
    condition->setMessage(UaLocalizedText(UaString(""), UaString(BoundedText(data.message, kMaxText))));
    // The node id is the logger's key; clients show the name: the alarm's
    // text, else its source and event id.
    const std::string text = BoundedText(data.message, kMaxText);
    // Without a message, source Motor and event id 7 give the name Motor 7.
    condition->setConditionName(UaString(
        (text.empty() ? BoundedText(data.sourceName, kMaxText) + " " + std::to_string(data.eventId) : text).c_str()));
    condition->SetSourceGuid(Win32GuidToUaGuid(data.sourceGuid));
    condition->SetUserData(UaString(BoundedText(data.jsonUserData, kMaxJson)));
    condition->SetClassGuid(Win32GuidToUaGuid(data.eventClass));
    condition->SetSourceName(UaString(BoundedText(data.sourceName, kMaxText)));
    condition->setConfirmedState(OpcUa_True);
  }
  condition->SetUserData(UaString(BoundedText(data.jsonUserData, kMaxJson)));
  condition->setSeverity(data.severity);
  // A held alarm that is cleared already (reported at connection) is not active.
  condition->setActiveState(data.active ? OpcUa_True : OpcUa_False);
  condition->setAckedState(OpcUa_False);
  condition->setConfirmedState(data.confirmed ? OpcUa_True : OpcUa_False);
  // Retain keeps the condition in the answer to a client's condition refresh until it is removed.
  condition->setRetain(OpcUa_True);
  UaDateTime now = UaDateTime::now();
  // Fired last, so that the event carries all the states set above.
  condition->triggerEvent(now, now, UaByteString());
}

// Shared by reset and confirm; a handle without a condition is ignored. Confirming leaves the user
// data alone. For a removed alarm two events go out: this one with its new states, then the one
// from the removal with Retain off.
void CKyUaEvtLogDevice::changeAlarm(const ALARM_DATA& data, bool withUserData) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto it = m_conditions.find(data.handle);
  if (it == m_conditions.end()) return;
  CKyUaEvtLogAlarmConditionType* condition = it->second;
  if (withUserData) condition->SetUserData(UaString(BoundedText(data.jsonUserData, kMaxJson)));
  condition->setActiveState(data.active ? OpcUa_True : OpcUa_False);
  condition->setConfirmedState(data.confirmed ? OpcUa_True : OpcUa_False);
  UaDateTime now = UaDateTime::now();
  condition->triggerEvent(now, now, UaByteString());
  if (data.removed) removeConditionLocked(it);
}

void CKyUaEvtLogDevice::OnResetAlarm(ALARM_DATA data) { changeAlarm(data, true); }

void CKyUaEvtLogDevice::OnConfirmAlarm(ALARM_DATA data) { changeAlarm(data, false); }

void CKyUaEvtLogDevice::RemoveAlarm(unsigned long long handle) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto it = m_conditions.find(handle);
  if (it != m_conditions.end()) removeConditionLocked(it);
}

// The caller must hold m_lock and must not use the iterator afterwards. One last event with Retain
// and Active off tells clients to drop the alarm, so it has to be fired before the node is
// deleted. The map's reference is released at the very end and keeps the object valid until then.
void CKyUaEvtLogDevice::removeConditionLocked(
    std::map<unsigned long long, CKyUaEvtLogAlarmConditionType*>::iterator it) {
  CKyUaEvtLogAlarmConditionType* condition = it->second;
  m_conditions.erase(it);
  condition->setRetain(OpcUa_False);
  condition->setActiveState(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  condition->triggerEvent(now, now, UaByteString());
  const UaNodeId id = condition->nodeId();
  m_pNodeManager->unregisterEventNotifier(id);
  if (m_pNodeManager->deleteUaReference(nodeId(), id, kDeviceHasNotifier).isGood())
    m_pNodeManager->deleteUaReference(nodeId(), id, kDeviceOrganizes);
  m_pNodeManager->deleteUaNode(condition, OpcUa_True, OpcUa_True, OpcUa_True);
  condition->releaseReference();
}

std::size_t CKyUaEvtLogDevice::conditionCount() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_conditions.size();
}

// The added reference keeps the condition alive even if the alarm is removed after the lock is
// released; the caller must release it.
CKyUaEvtLogAlarmConditionType* CKyUaEvtLogDevice::condition(unsigned long long handle) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto it = m_conditions.find(handle);
  if (it == m_conditions.end()) return nullptr;
  it->second->addReference();
  return it->second;
}
