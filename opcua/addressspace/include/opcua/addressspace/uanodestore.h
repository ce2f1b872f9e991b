// The address space store: nodes with their attributes and references in
// both directions, the namespace table, and type-tree queries.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "opcua/base/uabase.h"

namespace UaAddressSpace {

struct Reference {
  UaNodeId referenceTypeId;
  UaNodeId targetId;
  bool isForward = true;
};

// Attributes of a node; which apply depends on the node class.
struct NodeAttributes {
  OpcUa_NodeClass nodeClass = OpcUa_NodeClass_Unspecified;
  UaNodeId nodeId;
  UaQualifiedName browseName;
  UaLocalizedText displayName;
  UaLocalizedText description;
  OpcUa_UInt32 writeMask = 0;
  // Variables and variable types.
  UaVariant value;
  UaNodeId dataType;
  OpcUa_Int32 valueRank = -1;
  std::vector<OpcUa_UInt32> arrayDimensions;
  OpcUa_Byte accessLevel = OpcUa_AccessLevels_CurrentRead;
  OpcUa_Double minimumSamplingInterval = 0;
  bool historizing = false;
  // Types.
  bool isAbstract = false;
  bool symmetric = false;
  UaLocalizedText inverseName;
  // Objects and views.
  OpcUa_Byte eventNotifier = 0;
  bool containsNoLoops = false;
  // Methods.
  bool executable = true;
  // Data types: the DataTypeDefinition attribute (an extension object of a
  // StructureDefinition or EnumDefinition; empty when the type has none).
  UaVariant dataTypeDefinition;
};

// Supplies a variable's value when it is read (for values that change).
using ValueSource = std::function<UaDataValue()>;

class NodeStore {
 public:
  NodeStore();

  // Namespace table: index 0 is the OPC UA namespace.
  OpcUa_UInt16 registerNamespace(const UaString& uri);
  int namespaceIndex(const UaString& uri) const;
  std::vector<UaString> namespaceArray() const;

  // Adds a node; false when its id is taken.
  bool addNode(const NodeAttributes& node);
  // Adds a node with its references as they stand (no inverse references are
  // added elsewhere): for node sets stored with both directions already.
  // False when its id is taken.
  bool addNodeWithReferences(NodeAttributes&& node, std::vector<Reference>&& references);
  // Room for this many nodes in all, before adding many.
  void reserve(std::size_t nodes);
  // Adds a reference and its inverse at the target.
  void addReference(const UaNodeId& source, const UaNodeId& referenceType, const UaNodeId& target);
  // Forward references only (the target keeps no inverse), for targets in other stores.
  void addOneWayReference(const UaNodeId& source, const Reference& reference);

  // Copies of a node's attributes; false when the node is unknown.
  bool getNode(const UaNodeId& id, NodeAttributes& out) const;
  bool exists(const UaNodeId& id) const;
  std::vector<Reference> references(const UaNodeId& id) const;
  std::size_t nodeCount() const;

  void setValue(const UaNodeId& id, const UaVariant& value);
  void setDataTypeDefinition(const UaNodeId& id, const UaVariant& definition);
  void setValueSource(const UaNodeId& id, ValueSource source);
  // The value of a variable: its source when it has one, else the stored value.
  bool readValue(const UaNodeId& id, UaDataValue& out) const;

  // Visits every node with its references (under the store's read lock:
  // the visitor must not call back into the store).
  void forEachNode(const std::function<void(const NodeAttributes&, const std::vector<Reference>&, const ValueSource&)>&
                       visitor) const;
  // Drops all nodes (the namespace table stays).
  void clearNodes();

  // Type tree along HasSubtype (i=45).
  bool isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const;
  UaNodeId superType(const UaNodeId& type) const;
  // The target of the node's HasTypeDefinition reference (null when none).
  UaNodeId typeDefinition(const UaNodeId& id) const;

 private:
  struct Entry {
    NodeAttributes attributes;
    std::vector<Reference> references;
    // Keys of the references once there are many (types with thousands of
    // instances): a new reference is known to be new without a scan.
    std::unordered_multiset<std::size_t> referenceKeys;
    ValueSource source;
  };
  static void indexReferences(Entry& e);
  struct Hash {
    std::size_t operator()(const UaNodeId& id) const { return id.hash(); }
  };
  mutable std::shared_mutex m_lock;
  std::unordered_map<UaNodeId, Entry, Hash> m_nodes;
  std::vector<UaString> m_namespaces;
};

// Changes to nodes that are not built yet: values, value sources and
// references given before the nodes come from elsewhere (a binary node set
// read node by node). Applied to a node, they leave it as NodeStore's
// setValue, setValueSource and addReference would have left it in a store
// (references appended in the order given, each once).
class NodeChanges {
 public:
  void setValue(const UaNodeId& id, const UaVariant& value);
  void setValueSource(const UaNodeId& id, ValueSource source);
  // The reference at the source and its inverse at the target.
  void addReference(const UaNodeId& source, const UaNodeId& referenceType, const UaNodeId& target);
  // Applies the changes for node.nodeId.
  void apply(NodeAttributes& node, std::vector<Reference>& references, ValueSource& source) const;
  void clear();

 private:
  struct Hash {
    std::size_t operator()(const UaNodeId& id) const { return id.hash(); }
  };
  struct Change {
    bool hasValue = false;
    UaVariant value;
    ValueSource source;
    std::vector<Reference> references;
  };
  mutable std::mutex m_lock;
  std::unordered_map<UaNodeId, Change, Hash> m_changes;
};

}  // namespace UaAddressSpace
