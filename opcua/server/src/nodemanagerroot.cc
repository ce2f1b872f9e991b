/*
 * Keeps the table from namespace index to node manager, answers questions about type inheritance
 * and fills node managers from stored nodesets. Constructing a root publishes it process-wide and
 * puts it in slot 0; other managers then register for their namespaces under a mutex, while low
 * indexes are read without a lock. The type checks climb from node to node over inverse HasSubtype
 * references, so they see only types whose nodes are already entered. Both import functions feed
 * the same helper, which builds and stores each node first and adds the cross-namespace references
 * in a final pass.
 */
#include "opcua/server/nodemanagerroot.h"

#include <atomic>
#include <type_traits>
#include <utility>

#include "opcua/nodeset/uanodesetbinary.h"
#include "opcua/server/servermanager.h"

namespace {
// Holds the root constructed last, without owning it; null when that root has been destroyed.
std::atomic<NodeManagerRoot*> g_running{nullptr};

const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasEncoding(OpcUaId_HasEncoding, 0);
}  // namespace

// Constructs nothing: it hands out the instance the constructor published, so callers get null
// while no root exists.
NodeManagerRoot* NodeManagerRoot::CreateRootNodeManager() { return g_running.load(); }

NodeManagerRoot::NodeManagerRoot(ServerManager* serverManager)
    : NodeManagerUaNode(UaString("http://opcfoundation.org/UA/"), 10007), m_serverManager(serverManager) {
  // Slot 0 of the vector and of the quick table must both name this object. As the slot is taken,
  // registerNodeManager refuses any other manager for namespace 0.
  m_managers.push_back(this);
  m_quick[0] = this;
  g_running = this;
}

NodeManagerRoot::~NodeManagerRoot() {
  NodeManagerRoot* self = this;
  // Clears the global only if it still points here. If root B was constructed after root A,
  // destroying A leaves B published.
  g_running.compare_exchange_strong(self, nullptr);
}

UaObjectServer* NodeManagerRoot::getServerObject() const { return m_serverManager->getServerObject(); }

NodeManager* NodeManagerRoot::getNodeManagerByNamespace(OpcUa_UInt16 namespaceIndex) const {
  // The acquire load pairs with the release stores in registration, so a reader that sees the
  // pointer also sees what was written to the manager before it was registered. An unused slot
  // reads as null.
  if (namespaceIndex < kQuickNamespaces) return m_quick[namespaceIndex].load(std::memory_order_acquire);
  // Higher indexes need the lock because a registration may resize the vector and move its storage
  // during the read.
  std::lock_guard<std::mutex> g(m_managersLock);
  return namespaceIndex < m_managers.size() ? m_managers[namespaceIndex] : nullptr;
}

// Registering the same manager again for its namespace succeeds, and one manager may hold several
// namespaces. An occupied slot can't be replaced, not even by null; it has to be unregistered
// first.
UaStatus NodeManagerRoot::registerNodeManager(OpcUa_UInt16 namespaceIndex, NodeManager* nodeManager) {
  std::lock_guard<std::mutex> g(m_managersLock);
  // Grows the table with null gaps: with size 1, registering index 5 gives size 6 and leaves 1 to
  // 4 empty. The unsigned 1 makes the sum wider than 16 bits, so index 65535 doesn't wrap to 0.
  if (namespaceIndex >= m_managers.size()) m_managers.resize(namespaceIndex + 1u, nullptr);
  if (m_managers[namespaceIndex] && m_managers[namespaceIndex] != nodeManager) {
    SrvT::sError("Namespace %u is already served by another node manager", namespaceIndex);
    return OpcUa_BadInvalidState;
  }
  m_managers[namespaceIndex] = nodeManager;
  if (namespaceIndex < kQuickNamespaces) m_quick[namespaceIndex].store(nodeManager, std::memory_order_release);
  return OpcUa_Good;
}

void NodeManagerRoot::unregisterNodeManager(NodeManager* nodeManager) {
  std::lock_guard<std::mutex> g(m_managersLock);
  // Starts at 1 so that the root never loses namespace 0, and runs to the end because a manager
  // may serve several namespaces. Slots are emptied, not erased, since positions are namespace
  // indexes.
  for (std::size_t i = 1; i < m_managers.size(); ++i)
    if (m_managers[i] == nodeManager) {
      m_managers[i] = nullptr;
      if (i < kQuickNamespaces) m_quick[i].store(nullptr, std::memory_order_release);
    }
}

// Lists the supertypes from nearest to farthest, without the type itself: Int32 gives Integer,
// Number, BaseDataType. An unknown type yields an empty list and a bad status, a type without a
// supertype an empty list and Good.
UaStatus NodeManagerRoot::getListOfSuperTypes(const UaNodeId& typeId, UaNodeIdArray& superTypes) const {
  std::vector<UaNodeId> chain;
  UaNode* node = findNode(typeId);
  if (!node) {
    superTypes.clear();
    return OpcUa_BadNodeIdUnknown;
  }
  // The limit of 64 steps ends the walk if HasSubtype references form a loop. The walk also stops
  // at a supertype that has no node, after listing it.
  for (int depth = 0; node && depth < 64; ++depth) {
    const UaNodeId super = node->lastTargetOf(kHasSubtype, false);
    if (super.isNull()) break;
    chain.push_back(super);
    node = findNode(super);
  }
  superTypes.create(static_cast<OpcUa_UInt32>(chain.size()));
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i].copyTo(&superTypes[static_cast<OpcUa_UInt32>(i)]);
  return OpcUa_Good;
}

// A type counts as its own subtype, even when it has no node. Each supertype is compared before
// its node is looked up, so the supertype sought needs no node either.
bool NodeManagerRoot::isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const {
  if (type == superType) return true;
  UaNode* node = findNode(type);
  for (int depth = 0; node && depth < 64; ++depth) {
    const UaNodeId super = node->lastTargetOf(kHasSubtype, false);
    if (super.isNull()) return false;
    if (super == superType) return true;
    node = findNode(super);
  }
  return false;
}

// Tries the sources in order: the id the object carries, the definitions held by the encoding's
// node manager, then the address space. A null result means the type could not be determined, and
// callers must handle that.
UaNodeId NodeManagerRoot::getDataTypeForExtensionObject(const UaExtensionObject& extensionObject) const {
  UaNodeId known = extensionObject.dataTypeId();
  if (!known.isNull()) return known;
  UaNodeId encodingId = extensionObject.encodingTypeId();
  if (encodingId.isNull()) return UaNodeId();
  // Run-time types: the node manager of the encoding's namespace knows it.
  NodeManager* nm = getNodeManagerByNamespace(encodingId.namespaceIndex());
  if (NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr) {
    UaStructureDefinition d = ua->structureDefinition(encodingId);
    if (!d.isNull()) return d.dataTypeId();
    UaOptionSetDefinition o = ua->optionSetDefinition(encodingId);
    if (!o.isNull()) return o.dataTypeId();
  }
  // Otherwise the encoding node's HasEncoding reference names its type.
  if (UaNode* enc = findNode(encodingId))
    for (const UaReference& r : enc->inverseReferences())
      if (r.referenceTypeId() == kHasEncoding) return r.targetNodeId();
  return UaNodeId();
}

// An empty value is of no type, not even BaseDataType, because that test comes first. An Int32
// value asked for Number passes through the walk Int32, Integer, Number.
bool NodeManagerRoot::isOfType(const UaVariant& value, const UaNodeId& dataTypeId) const {
  if (value.isEmpty()) return false;
  UaNodeId valueType = value.dataType();
  // The variant's own type is too general for a structure, so it is replaced by the concrete type
  // if that can be found.
  if (value.type() == OpcUaType_ExtensionObject && value.isScalar()) {
    UaExtensionObject e;
    if (OpcUa_IsGood(value.toExtensionObject(e))) {
      UaNodeId structType = getDataTypeForExtensionObject(e);
      if (!structType.isNull()) valueType = structType;
    }
  }
  // BaseDataType takes every value.
  if (dataTypeId == UaNodeId(OpcUaId_BaseDataType, 0)) return true;
  // An array or matrix of structures is of a data type when each of its
  // elements is.
  if (value.type() == OpcUaType_ExtensionObject && !value.isScalar()) {
    UaExtensionObjectArray elements;
    UaInt32Array dims;
    const OpcUa_StatusCode status =
        value.isMatrix() ? value.toExtensionObjectMatrix(elements, dims) : value.toExtensionObjectArray(elements);
    // An empty array, or one that can't be unpacked, has no elements to judge and falls through to
    // the check of the variant's own type.
    if (OpcUa_IsGood(status) && elements.length() > 0) {
      for (OpcUa_UInt32 i = 0; i < elements.length(); ++i) {
        // An element of undetermined type is judged by the variant's type; one element that
        // doesn't fit rejects the whole array.
        UaNodeId structType = getDataTypeForExtensionObject(UaExtensionObject(elements[i]));
        if (!isSubtypeOf(structType.isNull() ? valueType : structType, dataTypeId)) return false;
      }
      return true;
    }
  }
  return isSubtypeOf(valueType, dataTypeId);
}

// ---------------------------------------------------------------- import from a node store
namespace {

// Builds the node of a node's attributes; with Attributes a non-const
// NodeAttributes, its names, texts and value are moved into the node.
template <class Attributes>
UaNode* makeNode(Attributes& a, const UaAddressSpace::ValueSource& source) {
  constexpr bool kMove = !std::is_const_v<Attributes>;
  // The decltype(auto) return keeps the result a reference; plain auto would create a new object
  // for each field.
  auto take = [](auto& field) -> decltype(auto) {
    if constexpr (kMove)
      return std::move(field);
    else
      return std::as_const(field);
  };
  UaNode* node = nullptr;
  switch (a.nodeClass) {
    case OpcUa_NodeClass_Object: {
      auto* o = new UaObjectBase(a.nodeId, take(a.browseName), take(a.displayName));
      o->setEventNotifier(a.eventNotifier);
      node = o;
      break;
    }
    case OpcUa_NodeClass_Variable: {
      UaVariableCache* v;
      if (source)
        v = new UaComputedVariable(a.nodeId, take(a.browseName), take(a.displayName), source);
      else
        v = new UaVariableCache(a.nodeId, take(a.browseName), take(a.displayName));
      UaDataValue dv;
      if constexpr (kMove)
        dv.setDataValue(a.value, OpcUa_True, OpcUa_Good, UaDateTime(), UaDateTime());
      else
        dv.setDataValue(a.value, OpcUa_Good, UaDateTime(), UaDateTime());
      // The qualified name bypasses virtual dispatch, so the initial value goes into the cache
      // even if the computed variable overrides setValue.
      v->UaVariableCache::setValue(nullptr, dv, OpcUa_False);
      v->setDataType(a.dataType);
      v->setValueRank(a.valueRank);
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(a.arrayDimensions.size()));
      for (std::size_t i = 0; i < a.arrayDimensions.size(); ++i)
        dims[static_cast<OpcUa_UInt32>(i)] = a.arrayDimensions[i];
      v->setArrayDimensions(dims);
      v->setAccessLevel(a.accessLevel);
      v->setMinimumSamplingInterval(a.minimumSamplingInterval);
      v->setHistorizing(a.historizing);
      node = v;
      break;
    }
    case OpcUa_NodeClass_Method: {
      auto* m = new UaMethodGeneric(a.nodeId, a.browseName, a.displayName);
      m->setExecutable(a.executable);
      node = m;
      break;
    }
    case OpcUa_NodeClass_ObjectType:
      node = new UaGenericObjectType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      break;
    case OpcUa_NodeClass_VariableType: {
      auto* t = new UaGenericVariableType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.value, a.dataType,
                                          a.valueRank, a.isAbstract);
      t->setArrayDimensions(a.arrayDimensions);
      node = t;
      break;
    }
    case OpcUa_NodeClass_ReferenceType:
      node = new UaGenericReferenceType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.inverseName,
                                        a.symmetric, a.isAbstract);
      break;
    case OpcUa_NodeClass_DataType: {
      auto* t = new UaGenericDataType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      // The definition the nodeset gives; else standard structures describe
      // themselves from the stack's field tables (made when first read).
      if (!a.dataTypeDefinition.isEmpty()) {
        t->setDataTypeDefinition(a.dataTypeDefinition);
      } else if (a.nodeId.namespaceIndex() == 0 && a.nodeId.identifierType() == OpcUa_IdentifierType_Numeric) {
        if (const OpcUa_EncodeableType* et =
                OpcUa_EncodeableTypeTable_FindByTypeId(nullptr, a.nodeId.identifierNumeric())) {
          // The lambda keeps only the pointer, so the type table entry must outlive the node.
          t->setDataTypeDefinitionMaker([et] {
            UaVariant definition;
            definition.setExtensionObject(UaStructureDefinitionFromEncodeableType(et).toDataTypeDefinition());
            return definition;
          });
        }
      }
      node = t;
      break;
    }
    case OpcUa_NodeClass_View:
      node = new UaGenericView(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.containsNoLoops,
                               a.eventNotifier);
      break;
    // No node is made for an unknown class; add() then skips the entry without changing the
    // import's result.
    default: return nullptr;
  }
  if (!a.description.toString().isEmpty()) node->setDescription(a.description);
  node->setWriteMask(a.writeMask);
  return node;
}

// Nodes of one namespace entering a node manager, with their references;
// references into other namespaces are entered at those nodes at the end.
class NodeImport {
 public:
  // Call add() for each node, then finish() once. The target is used unchecked, so callers must
  // rule out null before.
  NodeImport(OpcUa_UInt16 namespaceIndex, NodeManagerUaNode* target)
      : m_namespaceIndex(namespaceIndex), m_target(target) {}

  template <class Attributes, class References>
  void add(Attributes& a, References& refs, const UaAddressSpace::ValueSource& source) {
    // Entries of other namespaces are passed over without an error, so a store holding several
    // namespaces can be imported one at a time.
    if (a.nodeId.namespaceIndex() != m_namespaceIndex) return;
    UaNode* node = makeNode(a, source);
    if (!node) return;
    // Each node gets its references before it is stored (the store adds a
    // type definition only where none is given).
    std::vector<UaAddressSpace::Reference> elsewhere;
    // One outside target is enough to keep a copy of the whole list; finish() filters it. The copy
    // must be made before the references are handed to the node, which may consume a non-const
    // list. Purely local lists cost no copy.
    for (const UaAddressSpace::Reference& r : refs) {
      if (r.targetId.namespaceIndex() != m_namespaceIndex) {
        elsewhere.assign(refs.begin(), refs.end());
        break;
      }
    }
    if constexpr (std::is_const_v<References>) {
      node->reserveReferences(refs.size());
      for (const UaAddressSpace::Reference& r : refs)
        node->addReferenceEntry(r.referenceTypeId, r.targetId, r.isForward);
    } else {
      node->addReferenceEntries(refs);
    }
    // A node the target refuses still belongs to this code and is released here. The import goes
    // on with the next node, and finish() reports the failure as BadNodeIdExists whatever the
    // original status was.
    if (OpcUa_IsBad(m_target->addUaNode(node).statusCode())) {
      node->releaseReference();
      m_result = OpcUa_BadNodeIdExists;
      return;
    }
    // Only the plain pointer is kept, so the node must stay in the target until finish() has run.
    if (!elsewhere.empty()) m_pending.push_back(Pending{node, std::move(elsewhere)});
  }

  UaStatus finish() {
    // References into other namespaces also belong to the nodes there.
    for (const Pending& p : m_pending) {
      for (const UaAddressSpace::Reference& r : p.references) {
        if (r.targetId.namespaceIndex() == m_namespaceIndex) continue;
        // Type nodes in other namespaces get no back reference for each of their instances.
        if (r.referenceTypeId == UaNodeId(OpcUaId_HasTypeDefinition, 0) && r.isForward) continue;
        // Enters the mirrored reference: if a new node lists an inverse Organizes to a folder in
        // namespace 0, the folder gets a forward Organizes to that node. Targets that aren't found
        // are skipped without an error.
        if (UaNode* other = m_target->findNode(r.targetId))
          other->addReferenceEntry(r.referenceTypeId, p.node->nodeId(), !r.isForward);
      }
    }
    return m_result;
  }

 private:
  struct Pending {
    UaNode* node;
    std::vector<UaAddressSpace::Reference> references;
  };
  OpcUa_UInt16 m_namespaceIndex;
  NodeManagerUaNode* m_target;
  std::vector<Pending> m_pending;
  OpcUa_StatusCode m_result = OpcUa_Good;
};

}  // namespace

UaStatus NodeManagerRoot::importNodes(const UaAddressSpace::NodeStore& store, OpcUa_UInt16 namespaceIndex,
                                      NodeManagerUaNode* target) {
  if (!target) return OpcUa_BadInvalidArgument;
  NodeImport import(namespaceIndex, target);
  // The attributes and references arrive as const, so the copying branches are chosen and the
  // store keeps its contents.
  store.forEachNode([&](const UaAddressSpace::NodeAttributes& a, const std::vector<UaAddressSpace::Reference>& refs,
                        const UaAddressSpace::ValueSource& source) { import.add(a, refs, source); });
  return import.finish();
}

UaStatus NodeManagerRoot::importBinaryNodes(UaNodeSet::BinaryNodeSetReader& reader,
                                            const UaAddressSpace::NodeChanges& changes, OpcUa_UInt16 namespaceIndex,
                                            NodeManagerUaNode* target) {
  if (!target) return OpcUa_BadInvalidArgument;
  NodeImport import(namespaceIndex, target);
  // Both are reused for every node and are non-const, so add() may move their contents out; after
  // it they must not be read until the reader has filled them again.
  UaAddressSpace::NodeAttributes a;
  std::vector<UaAddressSpace::Reference> refs;
  while (reader.next(a, refs)) {
    // Declared inside the loop so that a value source set for one variable doesn't carry over to
    // the next.
    UaAddressSpace::ValueSource source;
    // Changes must be applied before add(), which uses the source to choose the kind of variable
    // and may empty the attributes.
    changes.apply(a, refs, source);
    import.add(a, refs, source);
  }
  return import.finish();
}
