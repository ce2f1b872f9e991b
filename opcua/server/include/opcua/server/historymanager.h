// Historical access: how the HistoryRead and HistoryUpdate services reach the
// history of a node.
//
// A node manager tells which history manager serves a node
// (NodeManagerUaNode::setHistoryManagerForUaNode). The service layer checks
// the node (it exists, its AccessLevel has HistoryRead or HistoryWrite, the
// session's user has the ReadHistory, InsertHistory or ModifyHistory
// permission), makes a HistoryVariableHandle for it and calls the history
// manager on the service thread. HistoryManagerBase does the plumbing and
// leaves the history itself to readRaw, readModified and updateData.
//
// Processed reads (the standard aggregates over processing intervals) and
// at-time reads are computed by HistoryManagerBase from readRaw: it asks for
// the raw values around the requested time with their bounding values, in as
// many readRaw calls as the history needs, and keeps what a later call
// continues with in a continuation point of its own.
//
// Continuation points: readRaw may hand back a HistoryReadCPUserDataBase
// when values remain. The service layer keeps it for the session under a
// random key the client receives, and gives it back to readRaw with the next
// request that names the key (from then on readRaw owns it again: it hands
// it back, or deletes it and sets the pointer to null). A continuation point
// is deleted when the client releases it, when its session ends, when the
// server stops, and when the session already holds the most the server
// allows and a newer one replaces the oldest.
#pragma once

#include <cstddef>

#include "opcua/base/uabase.h"
#include "opcua/server/iomanager.h"

class HistoryManager;
class UaNode;

// One node as a history service reaches it: the node, its id and the history
// manager that serves it. Reference counted; holds a reference to the node.
class HistoryVariableHandle : public ReferenceCounter {
 public:
  HistoryVariableHandle() = default;
  HistoryVariableHandle(const HistoryVariableHandle&) = delete;
  HistoryVariableHandle& operator=(const HistoryVariableHandle&) = delete;

  // Sets the node (one reference taken; the previous one released).
  void setNode(UaNode* node);
  UaNode* pNode() const { return m_pNode; }

  HistoryManager* m_pHistoryManager = nullptr;
  UaNodeId m_nodeId;

 protected:
  ~HistoryVariableHandle() override;

 private:
  UaNode* m_pNode = nullptr;
};

// What a history manager keeps between two HistoryRead calls of a session.
class HistoryReadCPUserDataBase {
 public:
  enum TransactionType {
    TransactionReadEvents = 0,
    TransactionReadRaw,
    TransactionReadModified,
    TransactionReadProcessed,
    TransactionReadAtTime,
    TransactionInvalid
  };

  HistoryReadCPUserDataBase(const UaNodeId& nodeId, TransactionType transactionType)
      : m_nodeId(nodeId), m_transactionType(transactionType) {}
  virtual ~HistoryReadCPUserDataBase() = default;
  HistoryReadCPUserDataBase(const HistoryReadCPUserDataBase&) = delete;
  HistoryReadCPUserDataBase& operator=(const HistoryReadCPUserDataBase&) = delete;

  // The node the read was made for; a continuation point is accepted only
  // for the same node and the same kind of read.
  const UaNodeId& nodeId() const { return m_nodeId; }
  TransactionType transactionType() const { return m_transactionType; }

 private:
  UaNodeId m_nodeId;
  TransactionType m_transactionType;
};

// How the history of a node is interpolated and aggregated: the Stepped
// property of its HistoricalDataConfiguration and the aggregate
// configuration in effect for one request.
struct HistoryAggregateSettings {
  OpcUa_Boolean stepped = OpcUa_False;
  OpcUa_Boolean treatUncertainAsBad = OpcUa_True;
  OpcUa_Byte percentDataBad = 100;
  OpcUa_Byte percentDataGood = 100;
  OpcUa_Boolean useSlopedExtrapolation = OpcUa_False;
};

// The interface the service layer calls; HistoryManagerBase implements it.
class HistoryManager {
 public:
  virtual ~HistoryManager() = default;

  // One node of a HistoryRead with raw or modified details. continuationPoint
  // is null for a first call and the kept record otherwise; on return it is
  // the record to keep (null: the read is complete). values receives the
  // node's values of this call.
  virtual UaStatus historyReadRawModified(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                          HistoryReadCPUserDataBase*& continuationPoint,
                                          OpcUa_TimestampsToReturn timestampsToReturn,
                                          const OpcUa_ReadRawModifiedDetails& details,
                                          OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) = 0;

  // One node of a HistoryRead with processed details: the aggregate
  // aggregateId (one the service layer checked is offered) of every
  // processing interval from details.StartTime to details.EndTime.
  virtual UaStatus historyReadProcessed(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                        HistoryReadCPUserDataBase*& continuationPoint,
                                        OpcUa_TimestampsToReturn timestampsToReturn,
                                        const OpcUa_ReadProcessedDetails& details, const UaNodeId& aggregateId,
                                        const HistoryAggregateSettings& settings,
                                        OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) = 0;

  // One node of a HistoryRead with at-time details: one value per requested
  // time, in the order of the request.
  virtual UaStatus historyReadAtTime(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                     HistoryReadCPUserDataBase*& continuationPoint,
                                     OpcUa_TimestampsToReturn timestampsToReturn,
                                     const OpcUa_ReadAtTimeDetails& details, const HistoryAggregateSettings& settings,
                                     OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) = 0;

  // One UpdateDataDetails (isStructureUpdate false) or
  // UpdateStructureDataDetails (true) of a HistoryUpdate: one result per value.
  virtual UaStatus historyUpdateData(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                     OpcUa_PerformUpdateType performUpdateType, OpcUa_Boolean isStructureUpdate,
                                     const UaDataValues& updateValues, UaStatusCodeArray& operationResults,
                                     UaDiagnosticInfos& operationDiagnosticInfos) = 0;
};

// The base of history managers: routes the services to the operations below.
// Every operation not overridden answers BadHistoryOperationUnsupported.
class HistoryManagerBase : public HistoryManager {
 public:
  HistoryManagerBase() = default;
  ~HistoryManagerBase() override = default;

  UaStatus historyReadRawModified(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                  HistoryReadCPUserDataBase*& continuationPoint,
                                  OpcUa_TimestampsToReturn timestampsToReturn,
                                  const OpcUa_ReadRawModifiedDetails& details, OpcUa_HistoryReadValueId* pReadValueId,
                                  UaDataValues& values) override;
  UaStatus historyReadProcessed(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                HistoryReadCPUserDataBase*& continuationPoint,
                                OpcUa_TimestampsToReturn timestampsToReturn, const OpcUa_ReadProcessedDetails& details,
                                const UaNodeId& aggregateId, const HistoryAggregateSettings& settings,
                                OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) override;
  UaStatus historyReadAtTime(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                             HistoryReadCPUserDataBase*& continuationPoint, OpcUa_TimestampsToReturn timestampsToReturn,
                             const OpcUa_ReadAtTimeDetails& details, const HistoryAggregateSettings& settings,
                             OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& values) override;
  UaStatus historyUpdateData(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                             OpcUa_PerformUpdateType performUpdateType, OpcUa_Boolean isStructureUpdate,
                             const UaDataValues& updateValues, UaStatusCodeArray& operationResults,
                             UaDiagnosticInfos& operationDiagnosticInfos) override;

  // At most this many aggregates or at-time values go into one answer; the
  // rest follows through a continuation point.
  static constexpr OpcUa_UInt32 kMaxProcessedValuesPerCall = 10000;
  // At most this many raw values are held for one processed or at-time
  // read at a time; a read that needs more answers BadResourceUnavailable.
  static constexpr std::size_t kMaxRawValuesHeld = 1000000;

  // Raw values of one node between startTime and endTime (either may be
  // null: 0), at most maxValues (0: no limit asked), with the bounding values
  // when returnBounds is set.
  virtual UaStatus readRaw(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                           HistoryReadCPUserDataBase*& pContinuationPoint, OpcUa_TimestampsToReturn timestampsToReturn,
                           OpcUa_UInt32 maxValues, OpcUa_DateTime& startTime, OpcUa_DateTime& endTime,
                           OpcUa_Boolean returnBounds, OpcUa_HistoryReadValueId* pReadValueId,
                           UaDataValues& dataValues);
  // Modified values (the same arguments without bounds).
  virtual UaStatus readModified(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                HistoryReadCPUserDataBase*& pContinuationPoint,
                                OpcUa_TimestampsToReturn timestampsToReturn, OpcUa_UInt32 maxValues,
                                OpcUa_DateTime& startTime, OpcUa_DateTime& endTime,
                                OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& dataValues);
  // The aggregates of the processing intervals (see historyReadProcessed),
  // computed from readRaw. A history with aggregates of its own overrides it.
  virtual UaStatus readProcessed(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                                 HistoryReadCPUserDataBase*& pContinuationPoint,
                                 OpcUa_TimestampsToReturn timestampsToReturn, const OpcUa_ReadProcessedDetails& details,
                                 const UaNodeId& aggregateId, const HistoryAggregateSettings& settings,
                                 OpcUa_HistoryReadValueId* pReadValueId, UaDataValues& dataValues);
  // The values at the requested times, computed from readRaw.
  virtual UaStatus readAtTime(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                              HistoryReadCPUserDataBase*& pContinuationPoint,
                              OpcUa_TimestampsToReturn timestampsToReturn, const OpcUa_ReadAtTimeDetails& details,
                              const HistoryAggregateSettings& settings, OpcUa_HistoryReadValueId* pReadValueId,
                              UaDataValues& dataValues);
  // Inserts, replaces or updates values of one node: one result (and, when
  // asked for, one diagnostic) per value.
  virtual UaStatus updateData(const ServiceContext& serviceContext, HistoryVariableHandle* pVariableHandle,
                              OpcUa_PerformUpdateType performUpdateType, OpcUa_Boolean isStructureUpdate,
                              const UaDataValues& updateValues, UaStatusCodeArray& operationResults,
                              UaDiagnosticInfos& operationDiagnosticInfos);
};
