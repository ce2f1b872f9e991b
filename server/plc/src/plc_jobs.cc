// PLC jobs: start, status polling and abort through three PLC methods.
#include "server/plc/plc_jobs.h"

#include <vector>

#include "plc_io_internal.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/plc_methods.h"
#include "server/platform/thread_pool.h"

std::atomic<bool> CKyUaPlcJob::m_bGlobalShutdownFlag{false};

namespace {

constexpr uint32_t kPollIntervalMs = 100;

// A result code of the PLC: signed 32-bit, else unsigned 32-bit.
OpcUa_StatusCode ResultCode(const UaVariant& value, bool& converted) {
  OpcUa_Int32 s = 0;
  converted = true;
  OpcUa_StatusCode status = value.toInt32(s);
  if (OpcUa_IsGood(status)) return static_cast<OpcUa_StatusCode>(s);
  OpcUa_UInt32 u = 0;
  status = value.toUInt32(u);
  if (OpcUa_IsGood(status)) return u;
  converted = false;
  return status;
}

UaVariantArray JobIdArgument(unsigned int jobId) {
  UaVariantArray inputs;
  inputs.create(1);
  UaVariant(static_cast<OpcUa_UInt32>(jobId)).copyTo(&inputs[0]);
  return inputs;
}

}  // namespace

CKyUaPlcJob::CKyUaPlcJob(const char* jobPath, MethContext* start, MethContext* checkState, MethContext* abort)
    : m_pStart(start), m_pCheckState(checkState), m_pAbort(abort) {
  OsUserInitializeCriticalSection(&m_lock);
  if (jobPath) m_jobPath = jobPath;
  if (m_pStart) m_pStart->AddRef();
  if (m_pCheckState) m_pCheckState->AddRef();
  if (m_pAbort) m_pAbort->AddRef();
  m_bGlobalShutdownFlag = false;
}

CKyUaPlcJob::~CKyUaPlcJob() {
  m_bGlobalShutdownFlag = true;
  if (m_pKpwDevice) m_pKpwDevice->Release();
  if (m_pStart) m_pStart->Release();
  if (m_pCheckState) m_pCheckState->Release();
  if (m_pAbort) m_pAbort->Release();
  OsUserDeleteCriticalSection(&m_lock);
}

void CKyUaPlcJob::SetKpwDevice(CKpwDeviceWrapper* device) {
  RAII::OsUserCriticalSectionLock lock(&m_lock);
  if (device == m_pKpwDevice) return;
  if (m_pKpwDevice) {
    std::vector<int32_t> handles;
    for (MethContext* context : {m_pAbort, m_pStart, m_pCheckState}) {
      // A handle of a runtime that has gone is not released on its successor.
      const int64_t stored = context ? context->methodHandle.load() : 0;
      handles.push_back(m_pKpwDevice->IsHandleCurrent(stored) ? static_cast<int32_t>(stored) : 0);
    }
    std::vector<uint32_t> results;
    m_pKpwDevice->ReleaseHandlesViaSumReq(handles, results);
    m_pKpwDevice->Release();
    for (MethContext* context : {m_pAbort, m_pStart, m_pCheckState}) {
      if (context) context->methodHandle = 0;
    }
  }
  m_pKpwDevice = device;
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
}

CKpwDeviceWrapper* CKyUaPlcJob::Device() {
  RAII::OsUserCriticalSectionLock lock(&m_lock);
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  return m_pKpwDevice;
}

UaStatus CKyUaPlcJob::QueryJobHandles() {
  RAII::OsUserCriticalSectionLock lock(&m_lock);
  if (m_jobPath.empty() || !m_pKpwDevice) return OpcUa_BadInternalError;
  struct Method {
    MethContext* context;
    const char* suffix;
    const char* error;
  };
  const Method methods[] = {
      {m_pStart, "#Start", "QueryJobHandles:: Failed to get StartJob method handle. Symbol %s not available (0x%08x)"},
      {m_pCheckState, "#CheckState",
       "QueryJobHandles:: Failed to get FinishJob method handle. Symbol %s not available (0x%08x)"},
      {m_pAbort, "#Abort", "QueryJobHandles:: Failed to get CancelJob method handle. Symbol %s not available (0x%08x)"},
  };
  for (const Method& method : methods) {
    if (!method.context) return OpcUa_BadInternalError;
    const std::string name = m_jobPath + method.suffix;
    if (method.context->symbolName != name) method.context->symbolName = name;
    uint8_t answer[4] = {0, 0, 0, 0};
    int32_t bytesRead = 0;
    std::string request = name;
    const uint32_t epoch = m_pKpwDevice->HandleEpoch();
    int32_t result = m_pKpwDevice->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_HNDBYNAME), 0, 4, answer,
                                             static_cast<int32_t>(request.size() + 1), request.data(), &bytesRead);
    if (result != 0 || bytesRead != 4) {
      PLC_TRACE_ERROR(method.error, name.c_str(), static_cast<unsigned>(result));
      return OpcUa_BadResourceUnavailable;
    }
    method.context->methodHandle =
        CKpwDeviceWrapper::StampHandle(static_cast<uint32_t>(plc_internal::LoadLE<int32_t>(answer)), epoch);
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcJob::Call(MethContext* context, const UaVariantArray& inputs, UaVariantArray& outputs,
                           UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics) {
  // The device stays alive for the call even when it is exchanged meanwhile.
  CKpwDeviceWrapper* device = Device();
  UaStatus status = CallKpwMethod(device, context, inputs, outputs, inputResults, diagnostics, false);
  if (device) device->Release();
  return status;
}

UaStatus CKyUaPlcJob::StartJob(const UaVariantArray& inputs, UaStatusCodeArray& inputResults,
                               UaDiagnosticInfos& diagnostics, unsigned int& jobId) {
  if (!m_pStart) return OpcUa_BadInternalError;
  CKpwDeviceWrapper* current = Device();
  const bool stale = !current || !current->IsHandleCurrent(m_pStart->methodHandle.load());
  if (current) current->Release();
  if (stale) {
    UaStatus handles = QueryJobHandles();
    if (handles.isBad()) return handles;
  }
  UaVariantArray outputs;
  UaStatus status = Call(m_pStart, inputs, outputs, inputResults, diagnostics);
  if (status.isGood() && outputs.length() != 2) status = OpcUa_Bad;
  if (status.isGood()) {
    bool converted = false;
    OpcUa_StatusCode code = ResultCode(UaVariant(outputs[0]), converted);
    status = code;
    if (converted && status.isGood()) {
      OpcUa_UInt32 id = 0;
      if (OpcUa_IsGood(UaVariant(outputs[1]).toUInt32(id))) {
        jobId = id;
      } else {
        status = OpcUa_Bad;
      }
    }
  }
  return status;
}

UaStatus CKyUaPlcJob::QueryJobStatus(unsigned int jobId, eKyUaPlcUaJobState& state, UaVariantArray& results) {
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
  UaDiagnosticInfos diagnostics;
  UaStatus status = m_pCheckState ? Call(m_pCheckState, JobIdArgument(jobId), outputs, inputResults, diagnostics)
                                  : UaStatus(OpcUa_BadInternalError);
  if (status.statusCode() == OpcUa_GoodPostActionFailed) {
    state = KyUaPlcJob_Finished;
    return status;
  }
  if (status.isBad()) {
    state = KyUaPlcJob_Failed;
    return status;
  }
  if (status.statusCode() != OpcUa_Good) {
    state = KyUaPlcJob_Finished;
    return status;
  }
  if (outputs.length() < 2) {
    state = KyUaPlcJob_Failed;
    return OpcUa_Bad;
  }
  bool converted = false;
  OpcUa_StatusCode code = ResultCode(UaVariant(outputs[0]), converted);
  if (!converted) {
    state = KyUaPlcJob_Failed;
    return code;
  }
  OpcUa_Boolean busy = OpcUa_False;
  OpcUa_StatusCode busyStatus = UaVariant(outputs[1]).toBoolean(busy);
  if (OpcUa_IsNotGood(busyStatus)) {
    state = KyUaPlcJob_Failed;
    return busyStatus;
  }
  if (busy) {
    state = KyUaPlcJob_Running;
    return OpcUa_Good;
  }
  state = KyUaPlcJob_Finished;
  results.create(outputs.length() - 2);
  for (OpcUa_UInt32 i = 2; i < outputs.length(); ++i) OpcUa_Variant_CopyTo(&outputs[i], &results[i - 2]);
  return code;
}

UaStatus CKyUaPlcJob::CancelJob(unsigned int jobId) {
  if (!m_pAbort) return OpcUa_BadInternalError;
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
  UaDiagnosticInfos diagnostics;
  return Call(m_pAbort, JobIdArgument(jobId), outputs, inputResults, diagnostics);
}

UaStatus CKyUaPlcJob::DoJob(const UaVariantArray& inputs, UaStatusCodeArray& inputResults,
                            UaDiagnosticInfos& diagnostics, UaVariantArray& results, unsigned int) {
  unsigned int jobId = 0;
  UaStatus status = StartJob(inputs, inputResults, diagnostics, jobId);
  if (status.isBad()) return status;
  if (status.isUncertain()) return OpcUa_Bad;
  for (;;) {
    OsUserSleep(kPollIntervalMs);
    if (m_bGlobalShutdownFlag) {
      CancelJob(jobId);
      return OpcUa_Bad;
    }
    eKyUaPlcUaJobState state = KyUaPlcJob_Failed;
    status = QueryJobStatus(jobId, state, results);
    if (status.statusCode() == OpcUa_Good && state == KyUaPlcJob_Running) continue;
    if (state == KyUaPlcJob_Failed) return OpcUa_Bad;
    return status;
  }
}
