/*
 * Calls PLC methods when an alarm is confirmed, acknowledged or commented, and turns JSON job
 * descriptions into the parameter lists such calls need. A callback holder keeps two maps under
 * the same key, one from callback name to PLC method name and one to a record with the call
 * context and its handle. Triggering looks up both, fetches a handle by symbol name if the stored
 * one is no longer current, and then makes the call. A device has to be bound first, and changing
 * it drops the handles obtained from the previous one. m_lock guards this state and is taken again
 * by nested calls, so it must be recursive.
 */
#include "server/alarms/ky_ua_alarm_callback.h"

#include <cstring>
#include <limits>
#include <vector>

#include "server/base/namespace_lookup.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/kpw_sum_requests.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/plc_methods.h"

// Holds its own reference on the context for the record's lifetime, which the destructor gives
// back.
CAlarmCallbackMethod::CAlarmCallbackMethod(MethContext* c) : context(c) {
  if (context) context->AddRef();
}

CAlarmCallbackMethod::~CAlarmCallbackMethod() {
  if (context) context->Release();
}

CAlarmCallback::CAlarmCallback(const std::string& symbol) : m_symbol(symbol) {}

CAlarmCallback::~CAlarmCallback() {
  if (m_device) m_device->Release();
}

void CAlarmCallback::AddCallbackMethod(std::string callbackName, std::string plcMethodName, MethContext* context) {
  // QueryCallbackHandle and TriggerCallbackMethod use record->context without a null check, so a
  // null context must not get into the map.
  if (!context) return;
  UaMutexLocker l(&m_lock);
  m_plcMethods.emplace(callbackName, plcMethodName);  // a first registration's name stays
  m_methods[callbackName] = _shared_ptr<CAlarmCallbackMethod>(new CAlarmCallbackMethod(context));
}

// An unknown callback gives an empty string, not an error.
std::string CAlarmCallback::plcMethodName(const std::string& callbackName) {
  UaMutexLocker l(&m_lock);
  auto it = m_plcMethods.find(callbackName);
  return it == m_plcMethods.end() ? std::string() : it->second;
}

// Binds the holder to a device, or unbinds it when given null. Handles belong to the device that
// issued them, so they are collected and zeroed before the switch, and released while the old
// device is still referenced. The locks are taken in the order m_lock, m_mapLock, as in
// QueryCallbackHandle; the reverse order elsewhere could deadlock.
void CAlarmCallback::SetKpwDevice(CKpwDeviceWrapper* device) {
  UaMutexLocker l(&m_lock);
  UaMutexLocker m(&m_mapLock);
  // Rebinding the same device keeps its handles and leaves the reference count as it is.
  if (device == m_device) return;
  if (m_device) {
    std::vector<int32_t> handles;
    for (auto& [name, record] : m_methods) {
      // A handle of a runtime that has gone is not released on its successor.
      if (m_device->IsHandleCurrent(record->handle)) handles.push_back(static_cast<int32_t>(record->handle));
      record->handle = 0;
      // The context carries a second copy of the handle, which CallKpwMethod works from, so both
      // copies are cleared together.
      if (record->context) record->context->methodHandle = 0;
    }
    if (!handles.empty()) {
      std::vector<uint32_t> results;
      // One sum request releases the whole batch instead of a round trip per handle. Its results
      // are not looked at, so the switch goes on whatever they say.
      m_device->ReleaseHandlesViaSumReq(handles, results);
    }
    m_device->Release();
  }
  m_device = device;
  if (m_device) m_device->AddRef();
}

// Asks the device for the handle of "symbol#method" and stores it in both the record and its
// context. With symbol "MAIN.fb" and method "OnConfirm" the name is "MAIN.fb#OnConfirm", 17
// characters, sent as 18 bytes because the terminating zero is included.
OpcUa_StatusCode CAlarmCallback::QueryCallbackHandle(const std::string& plcMethodName,
                                                     _shared_ptr<CAlarmCallbackMethod> record) {
  UaMutexLocker l(&m_lock);
  if (m_symbol.empty() || !m_device || !record) return OpcUa_BadInternalError;
  std::string full;
  {
    UaMutexLocker m(&m_mapLock);
    full = m_symbol + "#" + plcMethodName;
    record->context->symbolName = full;
    record->context->name = plcMethodName;
  }
  uint32_t handle = 0;
  int32_t bytesRead = 0;
  // Read before the request on purpose: if the runtime restarts in between, the handle carries the
  // older epoch and is fetched again, rather than passing as one of the new runtime.
  const uint32_t epoch = m_device->HandleEpoch();
  int32_t r = m_device->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_HNDBYNAME), 0, 4, &handle,
                                  static_cast<int32_t>(full.size() + 1), const_cast<char*>(full.c_str()), &bytesRead);
  // A reply shorter than 4 bytes would leave the handle incomplete, so it counts as a failure even
  // when the call itself succeeded.
  if (r != 0 || bytesRead < 4) return OpcUa_BadResourceUnavailable;
  // Stored with the device's handle epoch, as the device's own handles: one
  // of a runtime that has gone since is obtained anew.
  record->handle = CKpwDeviceWrapper::StampHandle(handle, epoch);
  record->context->methodHandle = record->handle;
  return OpcUa_Good;
}

// Runs one callback on the bound device. The PLC method must return a single value convertible to
// UInt32, where 0 means success; a return of 5, for example, becomes OpcUa_Bad. An unregistered
// callback gives OpcUa_BadNotImplemented, a missing device OpcUa_BadInternalError.
OpcUa_StatusCode CAlarmCallback::TriggerCallbackMethod(const std::string& callbackName, const UaVariantArray& inputs,
                                                       UaStatusCodeArray& inputResults,
                                                       UaDiagnosticInfos& diagnostics) {
  UaMutexLocker l(&m_lock);
  auto it = m_methods.find(callbackName);
  auto name = m_plcMethods.find(callbackName);
  if (it == m_methods.end() || name == m_plcMethods.end()) return OpcUa_BadNotImplemented;
  _shared_ptr<CAlarmCallbackMethod> record = it->second;
  if (!m_device) return OpcUa_BadInternalError;
  // Looking up a name costs a request to the PLC, so it is repeated only when the stored handle is
  // no longer current.
  if (!m_device->IsHandleCurrent(record->handle)) {
    OpcUa_StatusCode s = QueryCallbackHandle(name->second, record);
    if (OpcUa_IsBad(s)) return s;
  }
  UaVariantArray outputs;
  UaStatus s = CallKpwMethod(m_device, record->context, inputs, outputs, inputResults, diagnostics, false);
  record->handle = record->context->methodHandle.load();  // obtained anew when the runtime called it stale
  if (s.isBad()) return s.statusCode();
  if (outputs.length() != 1) return OpcUa_Bad;
  OpcUa_UInt32 result = 1;
  if (OpcUa_IsBad(UaVariant(outputs[0]).toUInt32(result)) || result != 0) return OpcUa_Bad;
  return s.statusCode();
}

// Binds, calls and unbinds under one hold of m_lock, so no other thread can switch the device
// between the steps. Afterwards no device is bound, even if one was before, and the next call has
// to fetch its handle again.
OpcUa_StatusCode CAlarmCallback::TriggerCallbackMethodOn(CKpwDeviceWrapper* device, const std::string& callbackName,
                                                         const UaVariantArray& inputs, UaStatusCodeArray& inputResults,
                                                         UaDiagnosticInfos& diagnostics) {
  UaMutexLocker l(&m_lock);
  SetKpwDevice(device);
  const OpcUa_StatusCode s = TriggerCallbackMethod(callbackName, inputs, inputResults, diagnostics);
  SetKpwDevice(nullptr);
  return s;
}

// ---------------------------------------------------------------- descriptions
namespace {

// Describes a 4-byte unsigned value at the given argument position. The new object belongs to the
// caller, which puts it into a context's list.
TMethPara* udintPara(int32_t index) {
  auto* p = new TMethPara;
  p->name = "Result";
  p->encodingSpec.baseType = KPWUA_UINT32;
  p->encodingSpec.byteSize = 4;
  p->encodingSpec.readValueType = OpcUaType_UInt32;
  p->valueDataType = UaNodeId(OpcUaId_UInt32, 0);
  p->argumentDataType = p->valueDataType;
  p->argumentIndex = index;
  return p;
}

// Builds the fixed signature shared by the three alarm callbacks: EventId and Comment in, one
// UDINT result out. The order matches the arguments of the OPC UA Acknowledge, Confirm and
// AddComment methods, so the inputs can be matched by position.
MethContext* callbackContext() {
  auto* c = new MethContext;
  auto* eventId = new TMethPara;
  eventId->name = "EventId";
  eventId->encodingSpec.baseType = KPWUA_UINT8;
  eventId->encodingSpec.byteSize = 16;
  eventId->encodingSpec.readValueType = OpcUaType_Byte;
  // On the PLC side the event id is an array of 16 bytes, while OPC UA clients see a single
  // ByteString; hence the element type and the data type differ.
  eventId->encodingSpec.setArray(16);
  eventId->valueDataType = UaNodeId(OpcUaId_ByteString, 0);
  eventId->argumentDataType = eventId->valueDataType;
  eventId->argumentIndex = 0;
  auto* comment = new TMethPara;
  comment->name = "Comment";
  comment->encodingSpec.baseType = KPWUA_LOCALIZEDTEXT;
  comment->encodingSpec.byteSize = 264;
  comment->encodingSpec.readValueType = OpcUaType_LocalizedText;
  comment->valueDataType = UaNodeId(OpcUaId_LocalizedText, 0);
  comment->argumentDataType = comment->valueDataType;
  comment->argumentIndex = 1;
  c->inputs = {eventId, comment};
  c->outputs = {udintPara(0)};
  c->inputArgumentCount = 2;
  c->outputArgumentCount = 1;
  return c;
}

// A missing member and one that is not a string both give the fallback.
std::string member(const rapidjson::Value& o, const char* name, const char* fallback) {
  auto it = o.FindMember(name);
  return it != o.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : std::string(fallback);
}

}  // namespace

// Each callback gets a context of its own, since handle and symbol name are stored in the context
// and differ per method.
_shared_ptr<CAlarmCallback> createStaticSyncJobs(const std::string& symbol, std::string& onConfirm,
                                                 std::string& onAcknowledge, std::string& onAddComment) {
  _shared_ptr<CAlarmCallback> holder(new CAlarmCallback(symbol));
  holder->AddCallbackMethod("OnConfirm", onConfirm, callbackContext());
  holder->AddCallbackMethod("OnAcknowledge", onAcknowledge, callbackContext());
  holder->AddCallbackMethod("OnAddComment", onAddComment, callbackContext());
  return holder;
}

// Builds a holder from a JSON object, or returns an empty pointer when the object or its
// "KpwSymName" string is missing. The address stays all zero unless net id and port are both
// present with the right types.
_shared_ptr<CAlarmCallback> createJob(const rapidjson::Value& callback) {
  if (!callback.IsObject()) return _shared_ptr<CAlarmCallback>();
  auto sym = callback.FindMember("KpwSymName");
  if (sym == callback.MemberEnd() || !sym->value.IsString()) return _shared_ptr<CAlarmCallback>();
  VrlAddr address{};
  auto net = callback.FindMember("VrlNetId");
  auto port = callback.FindMember("KpwPort");
  if (net != callback.MemberEnd() && port != callback.MemberEnd() && net->value.IsString() && port->value.IsInt64()) {
    VrlNetIdFromString(net->value.GetString(), address.netId);
    address.port = static_cast<uint16_t>(port->value.GetInt64() & 0xFFFF);
  }
  std::string confirm, acknowledge, comment;
  auto methods = callback.FindMember("CallbackMethods");
  if (methods != callback.MemberEnd() && methods->value.IsObject()) {
    // Inside "CallbackMethods" an entry that is left out means the PLC method has the same name as
    // the callback.
    confirm = member(methods->value, "OnConfirm", "OnConfirm");
    acknowledge = member(methods->value, "OnAcknowledge", "OnAcknowledge");
    comment = member(methods->value, "OnAddComment", "OnAddComment");
  }
  _shared_ptr<CAlarmCallback> holder = createStaticSyncJobs(sym->value.GetString(), confirm, acknowledge, comment);
  holder->SetTargetAddr(address);
  return holder;
}

// Fills one parameter description from its JSON entry. Only a missing or non-string "Type" is an
// error; the other members are optional and fall back to what the base type gives.
UaStatus parseJobArg(const rapidjson::Value& argument, TMethPara& d, unsigned argumentIndex) {
  auto type = argument.FindMember("Type");
  if (type == argument.MemberEnd() || !type->value.IsString()) return OpcUa_Bad;
  KpwUaBaseType base = KPWUA_VOID;
  ParseKpwTypeString(type->value.GetString(), base);
  auto enc = argument.FindMember("QvEncoding");
  if (base == KPWUA_STRING && enc != argument.MemberEnd() && enc->value.IsString() &&
      std::strcmp(enc->value.GetString(), "UTF-8") == 0)
    base = KPWUA_UTF8STRING;
  d.encodingSpec.baseType = base;
  d.encodingSpec.readValueType = KpwUaBaseTypeToUaBuiltInType(base);
  d.valueDataType = UaNodeId(KpwUaBaseTypeToUaBaseTypeId(base), 0);
  d.argumentDataType = d.valueDataType;
  auto len = argument.FindMember("ByteLen");
  // An explicit length wins, including 0. A negative or non-integer one is ignored in favour of
  // the base type's size.
  uint64_t size = len != argument.MemberEnd() && len->value.IsInt64() && len->value.GetInt64() >= 0
                      ? static_cast<uint64_t>(len->value.GetInt64())
                      : static_cast<uint64_t>(std::max(GetKpwBaseTypeByteSize(base), 0));
  d.argumentIndex = static_cast<int32_t>(argumentIndex);
  auto structure = argument.FindMember("Structure");
  if (structure != argument.MemberEnd() && structure->value.IsString()) {
    std::string text = structure->value.GetString();
    std::size_t from = text.find_first_of("=ns");
    std::size_t q1 = from == std::string::npos ? std::string::npos : text.find('\'', from);
    std::size_t q2 = q1 == std::string::npos ? std::string::npos : text.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      int32_t ns = FindNamspaceIndexByName(UaString(text.substr(q1 + 1, q2 - q1 - 1)));
      // The quotes are replaced along with the name: if the namespace has index 3, "ns='X';i=5"
      // becomes "ns=3;i=5". An unknown name leaves the text unchanged.
      if (ns >= 0) text.replace(q1, q2 - q1 + 1, std::to_string(ns));
    }
    UaNodeId id = UaNodeId::fromXmlString(UaString(text));
    d.encodingSpec.dataTypeId = id;
    d.valueDataType = id;
    d.argumentDataType = id;
    d.encodingSpec.isStructure = true;
  }
  auto dims = argument.FindMember("KpwArrayInfo");
  if (dims != argument.MemberEnd() && dims->value.IsArray()) {
    UaUInt32Array a;
    a.create(dims->value.Size());
    bool allNonZero = dims->value.Size() > 0;
    for (rapidjson::SizeType i = 0; i < dims->value.Size(); ++i) {
      a[i] = dims->value[i].IsUint() ? dims->value[i].GetUint() : 0;
      allNonZero = allNonZero && a[i] != 0;
    }
    d.encodingSpec.valueRank = dims->value.Size() ? static_cast<int32_t>(dims->value.Size()) : -1;
    d.encodingSpec.arrayDimensions = a;
    d.encodingSpec.arrayLengthCache = 0;
    // The size so far is that of one element, so 4 bytes with dimensions 2 and 3 become 24. A
    // dimension of 0 leaves the element size as it is. The count is capped at 32 bits after each
    // factor, so the next product still fits into 64 bits.
    if (d.encodingSpec.valueRank >= 0 && allNonZero) {
      uint64_t count = 1;
      for (OpcUa_UInt32 i = 0; i < a.length(); ++i) count = std::min<uint64_t>(count * a[i], 0xFFFFFFFFull);
      size *= count;
    }
  }
  d.encodingSpec.byteSize = size;
  return OpcUa_Good;
}

// Splits a job into two calls: the first takes the job's inputs and returns two UDINTs, the second
// takes one UDINT and returns a UDINT followed by the job's outputs. A bad status can come after
// the contexts have been partly filled.
UaStatus parseJsonJob(const rapidjson::Value& job, MethContext* first, MethContext* second) {
  if (!first || !second || !job.IsObject()) return OpcUa_Bad;
  auto sym = job.FindMember("KpwSymName");
  if (sym == job.MemberEnd() || !sym->value.IsString()) return OpcUa_Bad;
  first->symbolName = sym->value.GetString();
  auto in = job.FindMember("InputArgs");
  if (in != job.MemberEnd()) {
    if (!in->value.IsArray()) return OpcUa_Bad;
    // Counts the JSON entries, not the descriptions kept. An entry that fails to parse is dropped,
    // while the others keep their original position as argument index.
    first->inputArgumentCount = in->value.Size();
    for (rapidjson::SizeType i = 0; i < in->value.Size(); ++i) {
      auto* d = new TMethPara;
      if (parseJobArg(in->value[i], *d, i).isGood())
        first->inputs.push_back(d);
      else
        delete d;
    }
  }
  first->outputArgumentCount = 2;
  first->outputs.push_back(udintPara(0));
  first->outputs.push_back(udintPara(1));
  second->inputArgumentCount = 1;
  second->inputs.push_back(udintPara(0));
  second->outputArgumentCount = 1;
  second->outputs.push_back(udintPara(0));
  auto out = job.FindMember("OutputArgs");
  if (out == job.MemberEnd()) return OpcUa_Good;
  if (!out->value.IsArray()) return OpcUa_Bad;
  // The leading result takes position 0, so two entries in "OutputArgs" give a count of 3 and the
  // indexes 1 and 2.
  second->outputArgumentCount = out->value.Size() + 1;
  for (rapidjson::SizeType i = 0; i < out->value.Size(); ++i) {
    auto* d = new TMethPara;
    if (parseJobArg(out->value[i], *d, i + 1).isGood())
      second->outputs.push_back(d);
    else
      delete d;
  }
  return OpcUa_Good;
}
