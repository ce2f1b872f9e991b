// The objects through which clients see and change the history
// configuration at run time: the object "HistoricalAccess" of the
// configuration namespace with the methods AddNodeToHistorize,
// RemoveNodeFromHistorize and CommitConfig and the folder "AdapterList", and
// one adapter object per configured adapter whose property
// "HistorizedNodes" lists the variables it stores.
#pragma once

#include <vector>

#include "opcua/server/opcua_instancenodes.h"
#include "server/history/ha_configuration.h"

class CKyUaHistoryManager;
class CKyUaHistoryNodeManager;
class NodeManagerRoot;
class ServerManager;
class UaMethodGeneric;

class CKyUaHistoryAdapterObject : public OpcUa::BaseObjectType {
 public:
  CKyUaHistoryAdapterObject(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                            CKyUaHistoryNodeManager* historyNodeManager, NodeManagerConfig* nodeConfig,
                            ServerManager* serverManager, const HM_AdapterConfig& record,
                            UaMutexRefCounted* sharedMutex);

  UaNodeId typeDefinitionId() const override;
  void deleteAllChildren(NodeManagerConfig* nodeConfig = nullptr) override;

  // Appends the node id to "HistorizedNodes" unless it is there.
  void AddNodeIdToHistoryList(const UaNodeId& nodeId);
  // Removes every equal entry.
  void RemoveNodeIdToHistoryList(const UaNodeId& nodeId);
  UaNodeIdArray HistorizedNodes() const;

  // The type nodes, built once per process in the type namespace "GlobalTypes".
  static void createTypes(ServerManager* serverManager);
  static void clearStaticMembers();
  static UaNodeId TypeId() { return s_typeId; }

 protected:
  ~CKyUaHistoryAdapterObject() override;

 private:
  void releaseProperties();
  OpcUa::PropertyType* m_pType = nullptr;
  OpcUa::PropertyType* m_pId = nullptr;
  OpcUa::PropertyType* m_pHistorizedNodes = nullptr;
  OpcUa::PropertyType* m_pStoragePath = nullptr;
  CKyUaHistoryNodeManager* m_pHistoryNodeManager;
  NodeManagerConfig* m_pNodeConfig;
  UaMutexRefCounted* m_pSharedMutex;
  ServerManager* m_pServerManager;

  static bool s_typesCreated;
  static UaNodeId s_typeId;
  static OpcUa_UInt16 s_typeNamespaceIndex;
};

class CKyUaHistoryObject : public OpcUa::BaseObjectTypeGeneric {
 public:
  // historyNodeManager and historyManager may be null (no history
  // configuration). sharedMutex: the mutex of the object and its adapter
  // objects (null: the object makes its own).
  CKyUaHistoryObject(const UaString& name, const UaNodeId& nodeId, CKyUaHistoryNodeManager* historyNodeManager,
                     CKyUaHistoryManager* historyManager, NodeManagerConfig* nodeConfig,
                     UaMutexRefCounted* sharedMutex = nullptr);

  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;
  void deleteAllChildren(NodeManagerConfig* nodeConfig = nullptr) override;
  void ClearHistoryAdapterObjects();

  static void AddNodeReference2HistoryAdapter(NodeManagerRoot* root, const UaNodeId& nodeId, uint32_t adapterId);
  static void DeleteNodeReferenceFromHistoryAdapter(NodeManagerRoot* root, const UaNodeId& nodeId, uint32_t adapterId);

  static CKyUaHistoryObject* s_pInstance;

 protected:
  ~CKyUaHistoryObject() override;

 private:
  UaStatus addNodeToHistorize(const UaVariantArray& in, UaVariantArray& out, UaStatusCodeArray& results);
  UaStatus removeNodeFromHistorize(const UaVariantArray& in, UaVariantArray& out, UaStatusCodeArray& results);
  UaStatus commitConfig();
  // The adapter object of an adapter id, one reference for the caller (null when none).
  static CKyUaHistoryAdapterObject* adapterObject(NodeManagerRoot* root, uint32_t adapterId);

  UaMethodGeneric* m_pAddNodeToHistorize = nullptr;
  UaMethodGeneric* m_pRemoveNodeFromHistorize = nullptr;
  UaMethodGeneric* m_pCommitConfig = nullptr;
  ServerManager* m_pServerManager = nullptr;
  CKyUaHistoryManager* m_pHistoryManager;
  std::vector<CKyUaHistoryAdapterObject*> m_adapterObjects;
  NodeManagerConfig* m_pNodeConfig;
  CKyUaHistoryNodeManager* m_pHistoryNodeManager;
};
