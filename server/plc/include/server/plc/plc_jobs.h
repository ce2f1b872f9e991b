// A PLC job: a long-running operation PLC code offers through three methods
// of one object ("<path>#Start" returns a job id, "<path>#CheckState" tells
// whether the job runs and, once finished, returns its results,
// "<path>#Abort" ends it). `CKyUaPlcJob` turns them into one synchronous
// operation: start, then poll every 100 ms until the job finished, failed or
// must be abandoned.
#pragma once

#include <atomic>
#include <string>

#include "opcua/base/uabase.h"
#include "server/platform/os_sync.h"

class CKpwDeviceWrapper;
class MethContext;

enum eKyUaPlcUaJobState { KyUaPlcJob_Running = 0, KyUaPlcJob_Failed = 1, KyUaPlcJob_Finished = 2 };

class CKyUaPlcJob {
 public:
  // Class-wide: set when any job object is destroyed (and when the server
  // stops), cleared by every new job; running jobs poll it and abandon their
  // work (the PLC job is aborted) when it is set.
  static std::atomic<bool> m_bGlobalShutdownFlag;

  // Takes a reference on each context given; no device yet.
  CKyUaPlcJob(const char* jobPath, MethContext* start, MethContext* checkState, MethContext* abort);
  CKyUaPlcJob(const CKyUaPlcJob&) = delete;
  CKyUaPlcJob& operator=(const CKyUaPlcJob&) = delete;
  // Sets the class-wide flag and releases the device and the contexts (the
  // PLC handles are not released).
  ~CKyUaPlcJob();

  // Changing the device releases the three method handles on the old one
  // (one sum request), so that the next start asks the new device.
  void SetKpwDevice(CKpwDeviceWrapper* device);
  // The three method handles by name: BadInternalError without job path or
  // device, BadResourceUnavailable when a job method is not in the PLC.
  UaStatus QueryJobHandles();
  // Starts the job; the job id when the PLC's result code is Good.
  UaStatus StartJob(const UaVariantArray& inputs, UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics,
                    unsigned int& jobId);
  // The job's state; for a finished job the PLC's result code and its results.
  UaStatus QueryJobStatus(unsigned int jobId, eKyUaPlcUaJobState& state, UaVariantArray& results);
  UaStatus CancelJob(unsigned int jobId);
  // The whole job: start, poll every 100 ms, the results of the finished
  // job. No time-out of its own (the last argument is not used).
  UaStatus DoJob(const UaVariantArray& inputs, UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics,
                 UaVariantArray& results, unsigned int timeout);

  const std::string& JobPath() const { return m_jobPath; }

 private:
  // The device with one reference for the caller (null when none).
  CKpwDeviceWrapper* Device();
  UaStatus Call(MethContext* context, const UaVariantArray& inputs, UaVariantArray& outputs,
                UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics);

  OS_USER_CRITICAL_SECTION m_lock;
  std::string m_jobPath;
  MethContext* m_pStart = nullptr;
  MethContext* m_pCheckState = nullptr;
  MethContext* m_pAbort = nullptr;
  CKpwDeviceWrapper* m_pKpwDevice = nullptr;
};
