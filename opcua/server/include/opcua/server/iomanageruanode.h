// The IO manager of UaNode objects: reads and writes attributes of ordinary
// nodes at once, reads and writes values with value handling 1 through the
// synchronous readValues/writeValues of their node manager, and samples
// monitored attributes (stored values pushed when they are set, other values
// read at their sampling interval). Device IO managers derive from it and
// answer from their own threads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "opcua/server/iomanager.h"
#include "opcua/server/uabasenodes.h"

class ServerManager;
namespace UaServerIO {
class Sampler;
}

// True when a value written to a variable has the shape its value rank and
// array dimensions allow (a matrix its fixed dimensions exactly).
bool UaValueShapeFits(const UaVariant& value, OpcUa_Int32 valueRank, const UaUInt32Array& arrayDimensions);

class IOManagerUaNode : public IOManager, private UaVariableCacheObserver {
 public:
  IOManagerUaNode();
  ~IOManagerUaNode() override;

  // IOManager: each item is answered before its begin call returns.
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

  // Starts sampling (the server manager gives the available sampling rates);
  // BadInvalidState when started already. shutDownIO stops it and forgets
  // every monitored item.
  virtual UaStatus startUpIO(ServerManager* pServerManager);
  virtual UaStatus shutDownIO();
  // Synchronous IO of variables with value handling 1; by default the
  // readValues/writeValues of each variable's node manager.
  virtual UaStatus readValues(const UaPointerArray<UaVariable>& arrUaVariables,
                              UaObjectArray<UaDataValue>& arrDataValues);
  virtual UaStatus writeValues(const UaPointerArray<UaVariable>& arrUaVariables,
                               const UaPointerArray<OpcUa_DataValue>& arrpDataValues,
                               UaStatusCodeArray& arrStatusCodes);

  // Hooks around attribute access (the defaults change nothing).
  // False refuses the write (BadUserAccessDenied); checkWriteMask may be changed.
  virtual OpcUa_Boolean beforeSetAttributeValue(Session* pSession, UaNode* pNode, OpcUa_Int32 attributeId,
                                                const UaDataValue& dataValue, OpcUa_Boolean& checkWriteMask);
  virtual void afterSetAttributeValue(Session* pSession, UaNode* pNode, OpcUa_Int32 attributeId,
                                      const UaDataValue& dataValue);
  virtual void afterGetAttributeValue(Session* pSession, UaNode* pNode, OpcUa_Int32 attributeId,
                                      UaDataValue& dataValue);
  // False refuses monitoring the attribute (BadNotSupported).
  virtual OpcUa_Boolean beforeMonitorAttributeValue(Session* pSession, UaNode* pNode, OpcUa_Int32 attributeId,
                                                    MonitoringContext& monitoringContext);
  // Told when the first item starts or the last item stops monitoring a
  // variable's value (TransactionMonitorBegin / TransactionMonitorStop).
  virtual void variableCacheMonitoringChanged(UaVariableCache* pVariable, TransactionType transactionType);
  // The same for other attributes of any node.
  virtual void attributeMonitoringChanged(UaNode* pNode, OpcUa_Int32 attributeId, TransactionType transactionType);
  // Access information used for every namespace instead of the node managers'
  // defaults (null: each namespace's own).
  virtual void setIODefaultPermissions(NodeAccessInfo* pDefaultPermissions);
  // The default access information of a namespace (no reference added; valid
  // while its node manager lives; null when none).
  virtual NodeAccessInfo* getIODefaultPermissions(OpcUa_UInt16 namespaceIndex) const;
  // The variable of a monitored item (one reference added; null when unknown).
  virtual UaVariable* getVariableFromIOHandle(OpcUa_UInt32 hIOVariable);

  // The attribute of a node for a session, as getAttributeValue answers it
  // (no reference or range applied). BadNodeIdUnknown without node.
  UaStatus getAttributeValue(Session* pSession, VariableHandle* pVariableHandle, UaDataValue& dataValue);
  ServerManager* getServerManager() const { return m_serverManager; }
  bool isIOStarted() const;

 protected:
  // The revised sampling interval of a variable's value (the minimum
  // sampling interval and the available rates applied).
  OpcUa_Double reviseSamplingInterval(OpcUa_Double requested, UaNode* pNode) const;
  // Checks the data change filter of an item and turns a percent deadband
  // into an absolute change from the EURange; the platform's item applies it.
  UaStatus checkDeadband(UaNode* pNode, OpcUa_Int32 attributeId, MonitoringContext& monitoringContext) const;

 private:
  struct Context;
  // UaVariableCacheObserver
  void variableValueChanged(UaVariableCache* variable, const UaDataValue& dataValue) override;
  // A value as monitored items see it (value handling applied).
  UaDataValue sampleValue(UaNode* node, OpcUa_Int32 attributeId);
  // Reads one item into out (empty on entry); a bad status leaves out empty.
  OpcUa_StatusCode readNow(Context& c, VariableHandle* h, OpcUa_ReadValueId& id, UaDataValue& out);
  // The server answers reads of its ordinary nodes at once on the calling
  // thread, each item as beginRead would answer it, into results (items
  // without handle are left as they are).
  friend class ServerManager;
  void readAtOnce(const ServiceContext& context, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestamps,
                  std::size_t count, VariableHandle* const* handles, OpcUa_ReadValueId* ids, OpcUa_DataValue* results);
  OpcUa_StatusCode writeNow(Context& c, VariableHandle* h, OpcUa_WriteValue& wv);
  OpcUa_StatusCode checkMonitoring(Session* session, UaNode* node, OpcUa_Int32 attributeId, MonitoringContext& context);
  // The user's right to monitor an attribute of a node it may browse: Good, or
  // the refusal CreateMonitoredItems answers (also when the user changes).
  OpcUa_StatusCode checkMonitoringRights(Session* session, UaNode* node, OpcUa_Int32 attributeId,
                                         NodeAccessInfo* defaults);

  ServerManager* m_serverManager = nullptr;
  std::unique_ptr<UaServerIO::Sampler> m_sampler;
  UaUInt32Array m_rates;
  mutable std::mutex m_lock;
  // Held from an item's count on its variable to the observer change it
  // leads to, so a first item and a last one of one variable, started and
  // stopped at once, cannot leave the variable watched or unwatched wrongly.
  std::mutex m_watchLock;
  bool m_started = false;
  // The monitored items are the sampler's (handle: the sampler's), each
  // noted with its node (one reference held) and attribute; the sampler
  // also counts the items of each observed variable.
  std::atomic<NodeAccessInfo*> m_defaultPermissions{nullptr};  // one reference held; set under m_lock
};
