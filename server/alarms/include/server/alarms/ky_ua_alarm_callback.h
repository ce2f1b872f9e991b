// PLC callbacks of run-time alarms: when a client acknowledges, confirms or
// comments on an alarm, the PLC method named in the alarm's JSON text is
// called over KPW with the client's EventId and comment.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "QvKpwDll.h"
#include "opcua/base/uabase.h"
#include "opcua/base/uamutex.h"
#include "server/platform/shared_ptr.h"

class CKpwDeviceWrapper;
class MethContext;
struct TMethPara;

// One callback: its method context and the resolved handle (0: not yet),
// stored with the handle epoch of the device that obtained it.
class CAlarmCallbackMethod {
 public:
  explicit CAlarmCallbackMethod(MethContext* context);  // takes a reference
  ~CAlarmCallbackMethod();
  CAlarmCallbackMethod(const CAlarmCallbackMethod&) = delete;
  CAlarmCallbackMethod& operator=(const CAlarmCallbackMethod&) = delete;

  int64_t handle = 0;
  MethContext* context;
};

class CAlarmCallback {
 public:
  explicit CAlarmCallback(const std::string& symbol);
  ~CAlarmCallback();
  CAlarmCallback(const CAlarmCallback&) = delete;
  CAlarmCallback& operator=(const CAlarmCallback&) = delete;

  void AddCallbackMethod(std::string callbackName, std::string plcMethodName, MethContext* context);
  // Releases the handles resolved on the previous device (those of its
  // current runtime: a handle of a runtime that has gone is not released on
  // its successor). nullptr releases them and keeps none.
  void SetKpwDevice(CKpwDeviceWrapper* device);
  void SetTargetAddr(VrlAddr& address) { m_target = address; }
  VrlAddr GetTargetAddr() const { return m_target; }
  // "OnAcknowledge", "OnConfirm" or "OnAddComment" with the client's inputs
  // (EventId, Comment). BadNotImplemented for another name; Bad when the PLC
  // answers other than one output 0.
  OpcUa_StatusCode TriggerCallbackMethod(const std::string& callbackName, const UaVariantArray& inputs,
                                         UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics);
  // The same on a device of this call only: the handles it obtains are
  // released on it before the call returns, so none is kept for a runtime
  // that may have restarted by the next call.
  OpcUa_StatusCode TriggerCallbackMethodOn(CKpwDeviceWrapper* device, const std::string& callbackName,
                                           const UaVariantArray& inputs, UaStatusCodeArray& inputResults,
                                           UaDiagnosticInfos& diagnostics);
  OpcUa_StatusCode QueryCallbackHandle(const std::string& plcMethodName, _shared_ptr<CAlarmCallbackMethod> record);

  const std::string& symbol() const { return m_symbol; }
  std::string plcMethodName(const std::string& callbackName);

 private:
  UaMutex m_mapLock;
  std::string m_symbol;
  CKpwDeviceWrapper* m_device = nullptr;
  std::map<std::string, _shared_ptr<CAlarmCallbackMethod>> m_methods;
  std::map<std::string, std::string> m_plcMethods;
  VrlAddr m_target{};
  UaMutex m_lock;  // recursive; taken before m_mapLock
};

// The holder the "callback" object describes; empty without "KpwSymName".
_shared_ptr<CAlarmCallback> createJob(const rapidjson::Value& callback);
_shared_ptr<CAlarmCallback> createStaticSyncJobs(const std::string& symbol, std::string& onConfirm,
                                                 std::string& onAcknowledge, std::string& onAddComment);
// Job descriptions with argument lists.
UaStatus parseJsonJob(const rapidjson::Value& job, MethContext* first, MethContext* second);
UaStatus parseJobArg(const rapidjson::Value& argument, TMethPara& description, unsigned argumentIndex);
