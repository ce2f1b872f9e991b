// The server's history manager: builds the storage adapters of the history
// configuration, keeps the register of historized variables, samples them
// through monitored items on the server-internal session and answers raw
// history reads (with continuation points) and history inserts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "opcua/server/historymanager.h"
#include "opcua/server/iomanager.h"
#include "server/history/ha_configuration.h"
#include "server/history/history_adapter.h"

class ServerManager;
class Session;
class UaVariable;

// One historized variable: receives the values of its monitored item.
class HistorizedVariable : public IOVariableCallback {
 public:
  HistorizedVariable(UaVariable* variable, IHistoryDbAdapter* adapter, uint32_t maxSamples, uint32_t samplingRate,
                     uint32_t adapterId);
  ~HistorizedVariable() override;

  // The first call only marks the first change as seen; later ones store the value.
  void dataChange(const UaDataValue& dataValue, bool forceNotification) override;
  UaDataValue getLastValue() override { return UaDataValue(); }
  // Stores one value with the server time of now; Good (0) or Bad (0x80000000).
  OpcUa_StatusCode dataChange_s(const UaDataValue& dataValue, OpcUa_PerformUpdateType type);

  UaVariable* m_pVariable;  // held by one reference
  uint32_t m_monitoredItemId = 0;
  bool m_active = false;
  IHistoryDbAdapter* m_pAdapter;  // not owned
  unsigned m_adapterHandle = 0;
  uint32_t m_maxSamples;
  uint32_t m_samplingRate;
  uint32_t m_adapterId;
  bool m_firstChangeSeen = false;
};

// A raw read that has values left: owns the adapter's enumerator.
class CKyUaContinuationPoint : public HistoryReadCPUserDataBase {
 public:
  CKyUaContinuationPoint(const UaNodeId& nodeId, IHistoryDbEnum* enumerator)
      : HistoryReadCPUserDataBase(nodeId, TransactionReadRaw), m_pEnum(enumerator) {}
  ~CKyUaContinuationPoint() override { delete m_pEnum; }
  IHistoryDbEnum* m_pEnum;
};

class CKyUaHistoryManager : public HistoryManagerBase {
 public:
  // The first call builds the manager (and its adapters); later calls while
  // it exists return null but count a reference.
  static CKyUaHistoryManager* CreateInstance(CKyUaHaConfiguration* configuration);
  // One more reference to the existing manager; null when there is none.
  static CKyUaHistoryManager* GetInstance();
  // The last release deletes the manager.
  static void ReleaseInstance();

  void SetServerUri(const std::string& uri) { m_serverUri = uri; }
  void SetServerconfig(CKyUaHaConfiguration* configuration) { m_configuration = configuration; }

  bool addVariableToHistorize(UaVariable* node, uint32_t adapterId, uint32_t maxSamples, uint32_t samplingRate);
  bool addVariableToHistorize_live(UaVariable* node, uint32_t adapterId, uint32_t maxSamples, uint32_t samplingRate);
  bool RemoveVariableFromHistorize_live(const UaNodeId& nodeId);
  void startUp(ServerManager* serverManager);
  void shutDown();

  UaStatus readRaw(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                   HistoryReadCPUserDataBase*& pContinuationPoint, OpcUa_TimestampsToReturn timestampsToReturn,
                   OpcUa_UInt32 maxValues, OpcUa_DateTime& startTime, OpcUa_DateTime& endTime,
                   OpcUa_Boolean returnBounds, OpcUa_HistoryReadValueId* pReadValueId,
                   UaDataValues& dataValues) override;
  UaStatus updateData(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                      OpcUa_PerformUpdateType performUpdateType, OpcUa_Boolean isStructureUpdate,
                      const UaDataValues& updateValues, UaStatusCodeArray& operationResults,
                      UaDiagnosticInfos& operationDiagnosticInfos) override;

  // The adapter registered under an Id (null when none).
  IHistoryDbAdapter* Adapter(uint32_t adapterId) const;
  bool IsHistorized(const UaNodeId& nodeId);

  static CKyUaHistoryManager* s_pInstance;
  static int32_t s_instRef;

 private:
  explicit CKyUaHistoryManager(CKyUaHaConfiguration* configuration);
  ~CKyUaHistoryManager() override;
  // Steps shared by the two adds: checks, the variable and its handle.
  HistorizedVariable* prepareVariable(UaVariable* node, uint32_t adapterId, uint32_t maxSamples, uint32_t samplingRate,
                                      bool live);
  // Unregisters a variable whose sampling could not be set up, so that it can be added again.
  void forget(const UaNodeId& nodeId);
  void listAtAdapterObject(const UaNodeId& nodeId, uint32_t adapterId, bool add);

  std::recursive_mutex m_registerLock;
  std::map<UaNodeId, HistorizedVariable*> m_variables;
  Session* m_pSession = nullptr;
  ServerManager* m_pServerManager = nullptr;
  std::map<uint32_t, IHistoryDbAdapter*> m_adapters;
  std::string m_serverUri;
  CKyUaHaConfiguration* m_configuration;
};
