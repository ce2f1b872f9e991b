// The IO manager of one PLC device namespace. The OPC UA platform opens a
// transaction at it for every service call that reads, writes or monitors
// values of the namespace's PLC variables, begins each item of the call and
// finishes the transaction. The IO manager checks each item, answers at once
// what the node can answer itself, and turns the rest into one job on the
// process-wide thread pool, which goes through the namespace's read/write
// strategy (chosen by the IO mode) or its polling sampling engine and reports
// every item through the transaction's IOManagerCallback.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/server/iomanageruanode.h"
#include "opcua/server/uasession.h"

class CKpwDeviceWrapper;
class CKyUaPlcCommIf;
class CKyUaPlcSamplingEngine_Poll;
class CKyUaPlcIOManagerJob;
class CKyUaServerconfigBase;

// The settings of one PLC device namespace (one device element of the
// data-access configuration). A default-constructed record holds empty
// strings, zeros and false; the configuration reader applies the defaults.
namespace pugi {
class xml_node;
}

class CKyUaPlcNmSettingsBase {
 public:
  CKyUaPlcNmSettingsBase();
  CKyUaPlcNmSettingsBase(const CKyUaPlcNmSettingsBase& other);
  CKyUaPlcNmSettingsBase& operator=(const CKyUaPlcNmSettingsBase& other);
  ~CKyUaPlcNmSettingsBase();

  // Reads one device element of the data-access configuration (defined with
  // the device node managers, server/nodemanagers). False on a missing
  // KpwPort, AutoCfg or AutoCfgSymFile and on an IoMode outside 1..3.
  bool FromXML(pugi::xml_node* deviceElement);

  std::string name;  // "QvIo"
  bool arraySubItemLegacySupport = false;
  // Release the KPW variable handles of variables that lost their last
  // monitored item.
  bool releaseKpwVarHandles = false;
  uint16_t kpwPort = 0;
  uint32_t kpwTimeout = 0;  // ms; 5000
  int32_t kpwTimeSuspend = 0;
  int32_t autoCfg = 0;
  // 1 by symbol handle, 2 direct by index group and offset, 3 process image
  // of small controllers.
  uint32_t ioMode = 0;
  int32_t maxSumReqSize = 0;  // bytes; 65536
  int32_t maxGetHandle = 0;   // 100
  std::string serverUri;
  UaString kpwNetId;  // "127.0.0.1.1.1"
  std::string autoCfgSymFile;
  uint32_t forceCase = 0;  // 0 none, 1 upper, 2 lower
  int32_t namespaceNameVersion = 0;
  uint32_t importPerformanceWarning = 0;  // s; 60
  uint32_t cacheFileMode = 0;
  bool importPlcProperties = false;
  bool importBigEnumsNumeric = false;
  std::string serialNumber;
  std::string manufacturer;
  std::string model;
  std::string softwareRevision;
  std::string deviceManual;
  std::string deviceRevision;
  std::string hardwareRevision;
  std::string revisionCounter;
};

// One transaction between beginTransaction and the end of its job. Filled
// by the one platform thread of the service call, then used only by its job.
struct KyUaIOTransactionContext {
  KyUaIOTransactionContext() = default;
  KyUaIOTransactionContext(const KyUaIOTransactionContext&) = delete;
  KyUaIOTransactionContext& operator=(const KyUaIOTransactionContext&) = delete;
  // Releases the variables and the session, deletes the index ranges and
  // the written values.
  ~KyUaIOTransactionContext();

  IOManagerCallback* callback = nullptr;
  OpcUa_UInt32 transactionHandle = 0;
  // The items the platform announces: the capacity of every per-item array.
  OpcUa_UInt32 itemCountHint = 0;
  OpcUa_Double maxAge = 0;
  OpcUa_TimestampsToReturn timestampsToReturn = OpcUa_TimestampsToReturn_Both;
  IOManager::TransactionType transactionType = IOManager::TransactionInvalid;
  OpcUa_UInt32 returnDiagnostics = 0;
  // Items added so far; the index of the next one.
  OpcUa_UInt32 itemCount = 0;
  UaUInt32Array callbackHandles;
  // Monitored items: the revised (begin) or requested (modify) interval, ms.
  UaDoubleArray samplingIntervals;
  // One platform reference per entry.
  UaPointerArray<UaVariable> variables;
  // Written items: the values to write, copied from the platform's write
  // request (owned), so that a job that outlives the call never reaches into
  // a request the platform has let go. Strategies may change them (clamped
  // analog values), and the job hands them on to monitored items.
  UaPointerArray<OpcUa_DataValue> writeValues;
  // Modified and stopped items: the sampling engine's item handles.
  UaUInt32Array samplingHandles;
  // Owned; null for items without index range.
  UaPointerArray<UaNumericRange> indexRanges;
  // Monitored items: the absolute change limit, 0 for none.
  UaDoubleArray deadbands;
  // Read items: 0 no encoding, 1 "Default Binary", 2 any other; empty while
  // no read item names an encoding.
  UaInt32Array dataEncodings;
  CKyUaPlcCommIf* strategy = nullptr;  // not owned
  UaPointerArray<IOVariableCallback> valueCallbacks;
  Session* session = nullptr;  // one platform reference held

  // Shrinks the callback handles, variables, written values and sampling
  // handles to the items added.
  void shrinkToItemCount();
  // The item at the item count already queued for this sampling handle.
  bool isSamplingHandleQueued(OpcUa_UInt32 handle) const;
};

class CKyUaPlcIOManager : public IOManagerUaNode {
 public:
  // Takes a reference on the device and a copy of the settings; chooses the
  // read/write strategy by the IO mode (none for modes other than 1 to 3).
  CKyUaPlcIOManager(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config, CKpwDeviceWrapper* device);
  // Deletes the engine and the strategy (which disconnects the device) and
  // releases the device. The owner shuts IO down first.
  ~CKyUaPlcIOManager() override;

  UaStatus beginTransaction(IOManagerCallback* pCallback, const ServiceContext& serviceContext,
                            OpcUa_UInt32 hTransaction, OpcUa_UInt32 totalItemCountHint, OpcUa_Double maxAge,
                            OpcUa_TimestampsToReturn timestampsToReturn, TransactionType transactionType,
                            OpcUa_Handle& hIOManagerContext) override;
  UaStatus beginStartMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                IOVariableCallback* pIOVariableCallback, VariableHandle* pVariableHandle,
                                MonitoringContext& monitoringContext) override;
  UaStatus beginModifyMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle, OpcUa_UInt32 hIOVariable,
                                 MonitoringContext& monitoringContext) override;
  UaStatus beginStopMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                               OpcUa_UInt32 hIOVariable) override;
  UaStatus beginRead(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle, VariableHandle* pVariableHandle,
                     OpcUa_ReadValueId* pReadValueId) override;
  UaStatus beginWrite(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle, VariableHandle* pVariableHandle,
                      OpcUa_WriteValue* pWriteValue) override;
  UaStatus finishTransaction(OpcUa_Handle hIOManagerContext) override;

  // BadInternalError when IO is started already (startUpIO) or not started
  // (shutDownIO).
  UaStatus startUpIO(ServerManager* pServerManager) override;
  UaStatus shutDownIO() override;
  // Synchronous read through the strategy (with time stamps).
  UaStatus readValues(const UaPointerArray<UaVariable>& arrUaVariables,
                      UaObjectArray<UaDataValue>& arrDataValues) override;
  // Always BadNotImplemented: writes go through transactions.
  UaStatus writeValues(const UaPointerArray<UaVariable>& arrUaVariables,
                       const UaPointerArray<OpcUa_DataValue>& arrpDataValues,
                       UaStatusCodeArray& arrStatusCodes) override;

  CKpwDeviceWrapper* getDevice() const { return m_pKpwDevice; }
  CKyUaPlcCommIf* getStrategy() const { return m_pStrategy; }
  CKyUaPlcSamplingEngine_Poll* getSamplingEngine() const { return m_pSamplingEngine; }
  const CKyUaPlcNmSettingsBase& getSettings() const { return *m_pSettings; }

 private:
  friend class CKyUaPlcIOManagerJob;

  // The revised sampling interval of a variable (minimum sampling interval
  // and the available rates applied).
  OpcUa_Double ReviseSamplingInterval(OpcUa_UInt32 requested, UaVariable* variable) const;
  // Answers a read item from the node itself.
  UaStatus ReadFromNode(KyUaIOTransactionContext* context, OpcUa_UInt32 callbackHandle, VariableHandle* pVariableHandle,
                        OpcUa_ReadValueId* pReadValueId, int encodingMode);

  CKpwDeviceWrapper* m_pKpwDevice;
  CKyUaPlcCommIf* m_pStrategy = nullptr;
  CKyUaPlcSamplingEngine_Poll* m_pSamplingEngine;
  CKyUaPlcNmSettingsBase* m_pSettings;
  CKyUaServerconfigBase* m_pServerConfig;
  bool m_bIOStarted = false;
  UaMutex m_mutex;
  bool m_bReleaseKpwVarHandles;
};
