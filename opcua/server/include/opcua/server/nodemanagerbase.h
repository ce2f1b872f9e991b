// The node-manager framework: a namespace of UaNode objects with the calls
// that add and delete nodes and references, within a namespace and across
// namespaces, and the data types of the namespace.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "opcua/server/browsecontext.h"
#include "opcua/server/eventmanager.h"
#include "opcua/server/uabasenodes.h"
#include "opcua/server/uanodetable.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/types/uadatatypedefinitions.h"

class ServerManager;
class NodeManagerRoot;
class HistoryManager;

// Adding and deleting nodes and references in one namespace; other node
// managers and server objects use it to build parts of the address space.
class NodeManagerConfig {
 public:
  virtual ~NodeManagerConfig() = default;
  virtual OpcUa_UInt16 getNameSpaceIndex() const = 0;
  // Adds newNode (its reference passes to the node manager) and a reference
  // from the source to it. On failure the caller still owns newNode.
  virtual UaStatus addNodeAndReference(const UaNodeId& sourceNodeId, UaNode* newNode,
                                       const UaNodeId& referenceTypeId) = 0;
  virtual UaStatus addNodeAndReference(UaReferenceLists* source, UaReferenceLists* newNode,
                                       const UaNodeId& referenceTypeId) = 0;
  // Adds a node without any reference (not browsable until referenced).
  virtual UaStatus addUaNode(UaNode* newNode) = 0;
  virtual UaStatus addUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                  const UaNodeId& referenceTypeId) = 0;
  virtual UaStatus addUaReference(UaReferenceLists* source, UaReferenceLists* target,
                                  const UaNodeId& referenceTypeId) = 0;
  virtual UaStatus deleteUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                     const UaNodeId& referenceTypeId) = 0;
  // Removes a node: with deleteChildren also the nodes it aggregates or
  // organizes that have no other parent; deleteTargetReferences removes the
  // references other nodes hold to it, deleteSourceReferences the inverse
  // entries its own references left at their targets.
  virtual UaStatus deleteUaNode(UaNode* node, OpcUa_Boolean deleteChildren, OpcUa_Boolean deleteTargetReferences,
                                OpcUa_Boolean deleteSourceReferences) = 0;
  // The node (one reference added; null when unknown).
  virtual UaNode* getNode(const UaNodeId& nodeId) const = 0;
};

// References between namespaces: the reference is kept at the node of this
// namespace and, when it exists, as inverse at the node of the other.
class NodeManagerCrossReferences {
 public:
  virtual ~NodeManagerCrossReferences() = default;
  virtual UaStatus addCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                     const UaNodeId& referenceTypeId, OpcUa_Boolean isForward = OpcUa_True,
                                     NodeManager* otherNodeManager = nullptr) = 0;
  virtual UaStatus deleteCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                        const UaNodeId& referenceTypeId, OpcUa_Boolean isForward = OpcUa_True,
                                        NodeManager* otherNodeManager = nullptr) = 0;
};

// A namespace of UaNode objects.
class NodeManagerUaNode : public NodeManager, public NodeManagerConfig, public NodeManagerCrossReferences {
 public:
  // namespaceUri: the namespace the node manager serves; registered at startUp.
  explicit NodeManagerUaNode(const UaString& namespaceUri, OpcUa_UInt32 hashTableSize = 1009);
  ~NodeManagerUaNode() override;

  // Registers the namespace (the index of an already known URI is reused),
  // joins the root node manager, then afterStartUp.
  UaStatus startUp(ServerManager* serverManager) override;
  // beforeShutDown, leaves the root node manager, releases every node.
  UaStatus shutDown() override;
  virtual UaStatus afterStartUp() { return OpcUa_Good; }
  virtual UaStatus beforeShutDown() { return OpcUa_Good; }

  NodeManagerUaNode* getNodeManagerUaNode() override { return this; }
  // Brings what looking up and reading these nodes of the namespace touches
  // into the cache ahead of a batch of look-ups (see UaNodeTable::prefetch).
  void prefetchNodes(const OpcUa_NodeId* const* ids, std::size_t count) const;
  // A handle on the node's attribute with the IO manager that serves it
  // (null when the node is not in this namespace).
  VariableHandle* getVariableHandle(Session* session, VariableHandle::ServiceType serviceType,
                                    const OpcUa_NodeId* nodeId, OpcUa_Int32 attributeId) override;
  // The IO manager that serves the attribute of the node (null: the service
  // layer serves it from the node itself).
  virtual IOManager* getIOManager(UaNode* node, OpcUa_Int32 attributeId) const;
  // A MethodHandleUaNode of the object and its method (a HasComponent of the
  // object, in any namespace) whose method manager is the object's, after
  // validateMethodCallPermissions.
  MethodHandle* getMethodHandle(Session* session, const UaNodeId& objectNodeId, const UaNodeId& methodNodeId,
                                UaStatus& result) override;
  // Whether the session may call the method on the object: BadNotExecutable
  // when the method is not executable, BadUserAccessDenied without the Call
  // permission on both nodes (node or namespace default access information),
  // BadSecurityModeInsufficient for an access restriction the channel does
  // not meet.
  UaStatus validateMethodCallPermissions(Session* session, UaNode* pObject, UaNode* pMethod) const;
  NodeManagerConfig* getNodeManagerConfig() { return this; }
  NodeManagerCrossReferences* getNodeManagerCrossReferences() { return this; }
  ServerManager* getServerManager() const { return m_serverManager; }
  UaString getNameSpaceUri() const { return m_namespaceUri; }
  OpcUa_UInt16 getNameSpaceIndex() const override { return m_namespaceIndex; }
  const UaString& getDefaultLocale() const { return m_defaultLocale; }
  void setDefaultLocale(const UaString& locale) { m_defaultLocale = locale; }
  // The mutex shared by the namespace's nodes that want one.
  UaMutexRefCounted* getSharedMutex() const { return m_sharedMutex; }
  // The event manager of the namespace (its conditions' hooks, its events).
  virtual EventManagerUaNode* getEventManagerUaNode() { return &m_eventManager; }

  // The node without adding a reference (null when unknown).
  UaNode* findNode(const UaNodeId& nodeId) const;
  UaNode* getNode(const UaNodeId& nodeId) const override;
  std::size_t nodeCount() const;
  // Visits every node of the namespace (under the node store's read lock:
  // the visitor must not add or delete nodes).
  void forEachNode(const std::function<void(UaNode*)>& visitor) const;

  // NodeManagerConfig
  UaStatus addNodeAndReference(const UaNodeId& sourceNodeId, UaNode* newNode, const UaNodeId& referenceTypeId) override;
  UaStatus addNodeAndReference(UaReferenceLists* source, UaReferenceLists* newNode,
                               const UaNodeId& referenceTypeId) override;
  UaStatus addUaNode(UaNode* newNode) override;
  UaStatus addUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                          const UaNodeId& referenceTypeId) override;
  UaStatus addUaReference(UaReferenceLists* source, UaReferenceLists* target, const UaNodeId& referenceTypeId) override;
  UaStatus deleteUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                             const UaNodeId& referenceTypeId) override;
  UaStatus deleteUaNode(UaNode* node, OpcUa_Boolean deleteChildren, OpcUa_Boolean deleteTargetReferences,
                        OpcUa_Boolean deleteSourceReferences) override;

  // NodeManagerCrossReferences
  UaStatus addCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                             const UaNodeId& referenceTypeId, OpcUa_Boolean isForward = OpcUa_True,
                             NodeManager* otherNodeManager = nullptr) override;
  UaStatus deleteCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                const UaNodeId& referenceTypeId, OpcUa_Boolean isForward = OpcUa_True,
                                NodeManager* otherNodeManager = nullptr) override;

  // Browses one node: every reference that passes the context's filters, in
  // the order the node keeps them. The service layer pages the result.
  virtual UaStatus browse(const ServiceContext& serviceContext, BrowseContext& browseContext,
                          UaReferenceDescriptions& references);

  // Synchronous IO of variables with value handling 1 (results stored in the nodes).
  virtual UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values);
  virtual UaStatus writeValues(const UaPointerArray<UaVariable>& variables,
                               const UaPointerArray<OpcUa_DataValue>& values, UaStatusCodeArray& statusCodes);

  // Historical access: the history manager that serves a node of this
  // namespace (not owned; it must outlive the binding). A node has at most
  // one; setting another replaces it.
  UaStatus setHistoryManagerForUaNode(UaNode* node, HistoryManager* historyManager);
  UaStatus removeHistoryManagerForUaNode(UaNode* node);
  // Null when no history manager serves the node.
  virtual HistoryManager* getHistoryManager(UaNode* node) const;

  // Access information of the namespace's nodes without their own.
  virtual void setDefaultPermissions(NodeAccessInfo* defaultPermissions);
  // One reference added for the caller (null when none).
  NodeAccessInfo* getDefaultPermissions() const;

  // Data types of the namespace (section on the dynamic type system): each
  // creates the DataType node below its super type with HasSubtype, the
  // encoding nodes with HasEncoding and registers the encodings so
  // extension objects of the type decode. parentNodeId null: not organized.
  UaStatus addStructuredType(const UaStructureDefinition& definition, const UaNodeId& parentNodeId = UaNodeId());
  UaStatus addEnumeratedType(const UaEnumDefinition& definition, const UaNodeId& parentNodeId = UaNodeId());
  UaStatus addOptionSetType(const UaOptionSetDefinition& definition, const UaNodeId& parentNodeId = UaNodeId());
  // A legacy type dictionary node below the binary type systems (kept empty:
  // clients decode through the DataTypeDefinition attribute).
  UaStatus addTypeDictionary(const UaNodeId& dictionaryNodeId, const UaString& dictionaryName,
                             const UaString& namespaceUri, OpcUa_Boolean binary = OpcUa_True);
  // Definitions by data type id or by encoding id (empty when unknown).
  UaStructureDefinition structureDefinition(const UaNodeId& dataTypeOrEncodingId) const;
  UaEnumDefinition enumDefinition(const UaNodeId& dataTypeId) const;
  UaOptionSetDefinition optionSetDefinition(const UaNodeId& dataTypeId) const;

 protected:
  // Links a reference at both ends (the other end may lie in another namespace).
  UaStatus linkReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId, const UaNodeId& referenceTypeId,
                         bool requireSource);
  // linkReference once both ends are looked up (either may be null).
  static UaStatus linkNodes(UaNode* source, const UaNodeId& sourceNodeId, UaNode* target, const UaNodeId& targetNodeId,
                            const UaNodeId& referenceTypeId, bool requireSource);
  // Registers an already created data type node's definition.
  UaStatus addDataTypeNodes(const UaNodeId& dataTypeId, const UaString& name, const UaNodeId& superTypeId,
                            bool isAbstract, const UaVariant& definition, const UaNodeId& binaryEncodingId,
                            const UaNodeId& xmlEncodingId, const UaNodeId& parentNodeId);
  // Registers the definition of a data type whose nodes exist already (a
  // definition of the same data type is replaced).
  void registerStructureDefinition(const UaStructureDefinition& definition);
  void registerEnumDefinition(const UaEnumDefinition& definition);
  void registerOptionSetDefinition(const UaOptionSetDefinition& definition);

 private:
  void releaseAllNodes();
  void collectChildren(UaNode* node, std::vector<UaNode*>& out, int depth);

  UaString m_namespaceUri;
  OpcUa_UInt16 m_namespaceIndex = 0;
  ServerManager* m_serverManager = nullptr;
  UaString m_defaultLocale = "en";
  UaMutexRefCounted* m_sharedMutex;
  mutable std::shared_mutex m_nodesLock;
  // The node of an id of this namespace with one reference added (null when none).
  UaNode* getOwnNode(const OpcUa_NodeId& nodeId) const;
  UaNodeTable m_nodes;
  NodeAccessInfo* m_defaultPermissions = nullptr;
  mutable std::mutex m_historyLock;
  std::map<UaNodeId, HistoryManager*> m_historyManagers;
  EventManagerUaNode m_eventManager;
  mutable std::mutex m_typesLock;
  std::vector<UaStructureDefinition> m_structures;
  std::vector<UaEnumDefinition> m_enumerations;
  std::vector<UaOptionSetDefinition> m_optionSets;
};

// The base of the server's node managers: a UaNode namespace with its IO
// manager, its own event manager (the condition hooks of its conditions),
// event firing switch and history bindings.
class NodeManagerBase : public NodeManagerUaNode, public EventManagerUaNode {
 public:
  NodeManagerBase(const UaString& namespaceUri, OpcUa_Boolean firesEvents = OpcUa_False,
                  OpcUa_UInt32 hashTableSize = 1009);
  ~NodeManagerBase() override;

  IOManager* getIOManager(UaNode* node, OpcUa_Int32 attributeId) const override;
  void setDefaultPermissions(NodeAccessInfo* defaultPermissions) override;
  EventManagerUaNode* getEventManagerUaNode() override { return this; }
  OpcUa_Boolean firesEvents() const { return m_firesEvents; }
  void setFiresEvents(OpcUa_Boolean firesEvents) { m_firesEvents = firesEvents; }

 protected:
  // The node manager's own IO manager for its nodes (set by the IO layer).
  IOManager* m_pIOManager = nullptr;

 private:
  OpcUa_Boolean m_firesEvents;
};
