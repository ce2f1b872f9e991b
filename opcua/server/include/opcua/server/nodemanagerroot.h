// The node manager of namespace 0 and the entry to the running server's
// address space for server code: node managers by namespace, nodes of any
// namespace, type-tree queries.
#pragma once

#include <array>
#include <atomic>

#include <mutex>
#include <vector>

#include "opcua/addressspace/uanodestore.h"
#include "opcua/server/nodemanagerbase.h"

namespace UaNodeSet {
class BinaryNodeSetReader;
}

class ServerManager;
class UaObjectServer;

class NodeManagerRoot : public NodeManagerUaNode {
 public:
  // The root node manager of the running server (null when none runs).
  static NodeManagerRoot* CreateRootNodeManager();

  explicit NodeManagerRoot(ServerManager* serverManager);
  ~NodeManagerRoot() override;

  ServerManager* getServerManager() const { return m_serverManager; }
  // The Server object (ns=0;i=2253).
  UaObjectServer* getServerObject() const;

  // The node manager of a namespace index (null when none serves it).
  NodeManager* getNodeManagerByNamespace(OpcUa_UInt16 namespaceIndex) const;
  // Used by node managers as they start and stop.
  UaStatus registerNodeManager(OpcUa_UInt16 namespaceIndex, NodeManager* nodeManager);
  void unregisterNodeManager(NodeManager* nodeManager);

  // The super types of a type along HasSubtype, nearest first (empty for
  // an unknown type or a type without super type).
  UaStatus getListOfSuperTypes(const UaNodeId& typeId, UaNodeIdArray& superTypes) const;
  // True when type is superType or one of its subtypes.
  bool isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const;
  // True when the value's data type is dataTypeId or one of its subtypes
  // (a value of a structure counts by the data type of its encoding).
  bool isOfType(const UaVariant& value, const UaNodeId& dataTypeId) const;
  bool isOfType(const UaNodeId& typeId, const UaNodeId& superTypeId) const { return isSubtypeOf(typeId, superTypeId); }
  // The data type of an extension object's encoding (null when unknown).
  UaNodeId getDataTypeForExtensionObject(const UaExtensionObject& extensionObject) const;

  // Creates the UaNode objects of the store's nodes of one namespace in the
  // node manager that serves it, with their references; references to nodes
  // of other namespaces are also entered at those nodes.
  static UaStatus importNodes(const UaAddressSpace::NodeStore& store, OpcUa_UInt16 namespaceIndex,
                              NodeManagerUaNode* target);
  // The same for the nodes of an opened binary node set, built as they are
  // read (no store in between), each with the changes given for it. The
  // caller asks the reader whether the data ended well (finish()).
  static UaStatus importBinaryNodes(UaNodeSet::BinaryNodeSetReader& reader, const UaAddressSpace::NodeChanges& changes,
                                    OpcUa_UInt16 namespaceIndex, NodeManagerUaNode* target);

 private:
  ServerManager* m_serverManager;
  mutable std::mutex m_managersLock;
  std::vector<NodeManager*> m_managers;  // by namespace index
  // The first namespaces as well, read without the lock on every request.
  static constexpr std::size_t kQuickNamespaces = 256;
  std::array<std::atomic<NodeManager*>, kQuickNamespaces> m_quick{};
};
