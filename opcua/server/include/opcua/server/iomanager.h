// The IO framework: how the service layer reads, writes and monitors values
// through IO managers.
//
// The service layer groups the items of a call by the IO manager of each node
// (NodeManager::getVariableHandle / getIOManager), opens one transaction per
// IO manager (beginTransaction, with the number of items it will begin),
// begins every item (beginRead, beginWrite, beginStartMonitoring,
// beginModifyMonitoring, beginStopMonitoring) and closes the transaction
// (finishTransaction). A bad status returned by a begin call is that item's
// only answer. A good status promises exactly one finish call on the
// transaction's IOManagerCallback, from any thread, possibly before the begin
// call returns. The call's response goes out when every item is answered or
// when the request's timeout hint has passed (items still open get
// BadTimeout; later answers are dropped, a second answer to an item is
// ignored).
#pragma once

#include "opcua/base/uabase.h"

class IOManager;
class IOManagerCallback;
class IOVariableCallback;
class Session;
class UaNode;
class UaVariable;

// What a service call tells the managers that serve it.
class ServiceContext {
 public:
  ServiceContext() = default;
  ServiceContext(const ServiceContext& other);
  ServiceContext& operator=(const ServiceContext& other);
  ~ServiceContext();

  // The calling session (null for calls without one); the context holds a reference.
  Session* pSession() const { return m_session; }
  void setSession(Session* session);
  // Milliseconds the client waits for the response; 0: no hint.
  OpcUa_UInt32 timeoutHint() const { return m_timeoutHint; }
  void setTimeoutHint(OpcUa_UInt32 ms) { m_timeoutHint = ms; }
  // The request's return-diagnostics mask.
  OpcUa_UInt32 returnDiagnostics() const { return m_returnDiagnostics; }
  void setReturnDiagnostics(OpcUa_UInt32 mask) { m_returnDiagnostics = mask; }
  OpcUa_UInt32 requestHandle() const { return m_requestHandle; }
  void setRequestHandle(OpcUa_UInt32 handle) { m_requestHandle = handle; }

 private:
  Session* m_session = nullptr;
  OpcUa_UInt32 m_timeoutHint = 0;
  OpcUa_UInt32 m_returnDiagnostics = 0;
  OpcUa_UInt32 m_requestHandle = 0;
};

// One attribute of one node as a service reaches it: the node, the attribute
// and the IO manager that serves it. Made by the node manager of the node;
// reference counted (the service layer releases its reference when the call
// is done, IO managers that keep a handle add their own).
class VariableHandle : public ReferenceCounter {
 public:
  enum ServiceType { ServiceRead = 0, ServiceWrite = 1, ServiceMonitoring = 2 };

  VariableHandle() = default;

  IOManager* m_pIOManager = nullptr;
  // The node (a UaVariable for the Value of a variable); null when the node
  // lives in a store without node objects. Node managers that set it keep the
  // node alive for the handle's lifetime.
  UaNode* m_pNode = nullptr;
  OpcUa_Int32 m_AttributeID = OpcUa_Attributes_Value;
  // The node's id (always set). Read-only for IO managers: a handle of a
  // NodeManagerUaNode may share the node's own identifier.
  UaNodeId m_nodeId;

 protected:
  ~VariableHandle() override = default;
};

// The parameters of one monitored item as its IO manager sees them.
class MonitoringContext {
 public:
  // Requested sampling interval in ms (the subscription's publishing interval
  // when the client asked for it, the fastest rate for 0).
  OpcUa_Double samplingInterval = 0;
  // Deadband of a data change filter; 0: none.
  OpcUa_Double deadband = 0;
  // True: deadband is an absolute change; false: a percent of the EURange.
  OpcUa_Boolean isAbsoluteDeadband = OpcUa_True;
  // Set by the IO manager: the platform's monitored item applies the absolute
  // deadband to every value it receives.
  OpcUa_Boolean sdkMustHandleAbsoluteDeadband = OpcUa_False;
  // Index range of the item (null when none).
  UaString indexRange;
  // Data encoding of the item (null when none).
  UaQualifiedName dataEncoding;
};

// Receives the values of one monitored item: the platform's monitored items
// implement it, and so do server objects that monitor values inside the
// server (ServerManager::createDataMonitoredItems).
class IOVariableCallback {
 public:
  virtual ~IOVariableCallback() = default;
  // A new value of the item. forceNotification: queue it even when the
  // item's filter finds no change.
  virtual void dataChange(const UaDataValue& dataValue, bool forceNotification) = 0;
  // The value last handed to the item.
  virtual UaDataValue getLastValue() = 0;
  // How many values the item can still queue before it drops one.
  virtual OpcUa_UInt32 getRemainingQueueSize() { return 0xFFFFFFFFu; }
};

// Where IO managers send the results of a transaction's items.
class IOManagerCallback {
 public:
  virtual ~IOManagerCallback() = default;
  // A read item's value. detachValue: the platform may move the content out of
  // dataValue; allowModifyValue: the platform may change it (index range,
  // time stamps) instead of copying.
  virtual UaStatus finishRead(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, UaDataValue& dataValue,
                              OpcUa_Boolean detachValue, OpcUa_Boolean allowModifyValue,
                              UaDiagnosticInfo* pDiagnosticInfo = nullptr) = 0;
  // A write item's result. doBlockingCall: the answer comes from a thread
  // that may block (not from inside beginWrite).
  virtual UaStatus finishWrite(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle, const UaStatus& statusCode,
                               OpcUa_Boolean doBlockingCall = OpcUa_False) = 0;
  // A started monitored item: the IO manager's handle of the item, the
  // revised sampling interval and, when provided, its initial value.
  virtual UaStatus finishStartMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                         OpcUa_UInt32 hIOVariable, OpcUa_Double revisedSamplingInterval,
                                         OpcUa_Boolean isInitialValueProvided, const UaDataValue& initialValue,
                                         const UaStatus& statusCode) = 0;
  virtual UaStatus finishModifyMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                          OpcUa_Double revisedSamplingInterval, const UaStatus& statusCode) = 0;
  virtual UaStatus finishStopMonitoring(OpcUa_UInt32 hTransaction, OpcUa_UInt32 callbackHandle,
                                        const UaStatus& statusCode) = 0;
};

// Reads, writes and monitors the values of the nodes it serves.
class IOManager {
 public:
  enum TransactionType {
    TransactionRead = 0,
    TransactionWrite = 1,
    TransactionMonitorBegin = 2,
    TransactionMonitorModify = 3,
    TransactionMonitorStop = 4,
    TransactionInvalid = 5
  };

  virtual ~IOManager() = default;

  // Opens a transaction of totalItemCountHint items; hIOManagerContext
  // receives the IO manager's handle of it.
  virtual UaStatus beginTransaction(IOManagerCallback* pCallback, const ServiceContext& serviceContext,
                                    OpcUa_UInt32 hTransaction, OpcUa_UInt32 totalItemCountHint, OpcUa_Double maxAge,
                                    OpcUa_TimestampsToReturn timestampsToReturn, TransactionType transactionType,
                                    OpcUa_Handle& hIOManagerContext) = 0;
  virtual UaStatus beginStartMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                        IOVariableCallback* pIOVariableCallback, VariableHandle* pVariableHandle,
                                        MonitoringContext& monitoringContext) = 0;
  virtual UaStatus beginModifyMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                         OpcUa_UInt32 hIOVariable, MonitoringContext& monitoringContext) = 0;
  virtual UaStatus beginStopMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                       OpcUa_UInt32 hIOVariable) = 0;
  virtual UaStatus beginRead(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                             VariableHandle* pVariableHandle, OpcUa_ReadValueId* pReadValueId) = 0;
  virtual UaStatus beginWrite(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                              VariableHandle* pVariableHandle, OpcUa_WriteValue* pWriteValue) = 0;
  // Closes the transaction; the IO manager must not use its context handle
  // from the caller's side afterwards.
  virtual UaStatus finishTransaction(OpcUa_Handle hIOManagerContext) = 0;
};

// One monitored item that server code creates for itself
// (ServerManager::createDataMonitoredItems).
class DataMonitoredItemSpec {
 public:
  DataMonitoredItemSpec();
  DataMonitoredItemSpec(const DataMonitoredItemSpec& other);
  DataMonitoredItemSpec& operator=(const DataMonitoredItemSpec& other);
  ~DataMonitoredItemSpec();

  // In: the attribute to monitor, the wanted sampling interval in ms and the
  // receiver of its values (not owned; it must stay valid until the item is
  // deleted with ServerManager::deleteMonitoredItems).
  OpcUa_ReadValueId m_itemToMonitor;
  OpcUa_Double m_requestedSamplingInterval = 0;
  IOVariableCallback* m_pDataCallback = nullptr;

  // Out: the item's result, its id for deleteMonitoredItems and the revised
  // interval. Every value, the first included, reaches m_pDataCallback
  // through dataChange, so m_isInitialValueProvided stays false and
  // m_initialValue empty.
  UaStatus m_createResult;
  OpcUa_UInt32 m_monitoredItemId = 0;
  OpcUa_Double m_revisedSamplingInterval = 0;
  OpcUa_Boolean m_isInitialValueProvided = OpcUa_False;
  UaDataValue m_initialValue;
};
using DataMonitoredItemSpecArray = UaObjectArray<DataMonitoredItemSpec>;
