/*
 * Keeps the nodes of one namespace in a table and serves look-ups, linking, deleting, browsing and
 * value access on them. startUp gives a manager its namespace index and registers it at the root
 * node manager; a call for a node of another namespace then goes through the root to the manager
 * that serves it. Nodes are reference counted: the table takes over the caller's reference when an
 * add succeeds and gives it up on delete or shutdown. The type functions build on the same add and
 * link calls and keep the definitions beside the nodes. Nodes, type definitions and history
 * bindings have a lock each, and the code here takes these one at a time.
 */
#include "opcua/server/nodemanagerbase.h"

#include <algorithm>
#include <set>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace {

const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasEncoding(OpcUaId_HasEncoding, 0);
const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kOrganizes(OpcUaId_Organizes, 0);

// Asked for anew at each use instead of being cached; callers check the result for null.
NodeManagerRoot* root() { return NodeManagerRoot::CreateRootNodeManager(); }

// The node manager that stores nodes of the namespace (null when none).
NodeManagerUaNode* managerOf(OpcUa_UInt16 ns) {
  NodeManagerRoot* r = root();
  if (!r) return nullptr;
  NodeManager* nm = r->getNodeManagerByNamespace(ns);
  // A manager registered for the namespace that is no node store itself also yields null here.
  return nm ? nm->getNodeManagerUaNode() : nullptr;
}

// The pointer is borrowed: no reference is taken, so the caller must not release it. Use getNode
// where the node has to be held.
UaNode* lookUp(const UaNodeId& id) {
  NodeManagerUaNode* nm = managerOf(id.namespaceIndex());
  return nm ? nm->findNode(id) : nullptr;
}

// Child node ids made from the parent's id: "<parent identifier>.<name>".
UaNodeId childId(const UaNodeId& parent, const char* name) {
  // The child stays in the parent's namespace, so the same node manager stores both.
  return UaNodeId(UaString(parent.toString().toStdString() + "." + name), parent.namespaceIndex());
}

}  // namespace

// ---------------------------------------------------------------- NodeManagerUaNode
NodeManagerUaNode::NodeManagerUaNode(const UaString& namespaceUri, OpcUa_UInt32 hashTableSize)
    : m_namespaceUri(namespaceUri), m_sharedMutex(new UaMutexRefCounted) {
  m_nodes.reserve(hashTableSize);
}

// shutDown clears m_serverManager, so only a manager destroyed while still started takes itself
// out of the root here. The root itself is skipped, as it never registers with itself.
NodeManagerUaNode::~NodeManagerUaNode() {
  NodeManagerRoot* r = root();
  if (r && m_serverManager && r != this) r->unregisterNodeManager(this);
  releaseAllNodes();
  if (m_defaultPermissions) m_defaultPermissions->releaseReference();
  // Gives up this manager's reference only; the mutex is counted because other holders may outlive
  // the manager.
  m_sharedMutex->releaseReference();
}

UaStatus NodeManagerUaNode::startUp(ServerManager* serverManager) {
  if (!serverManager) return OpcUa_BadInvalidArgument;
  // A second start without a shutDown in between is refused, so the namespace is not registered
  // twice by one manager.
  if (m_serverManager) return OpcUa_BadInvalidState;
  m_serverManager = serverManager;
  // The index must be known before the root is told of this manager, since the root finds managers
  // by it.
  m_namespaceIndex = serverManager->registerNamespace(m_namespaceUri);
  NodeManagerRoot* r = serverManager->getNodeManagerRoot();
  if (r && r != this) {
    UaStatus s = r->registerNodeManager(m_namespaceIndex, this);
    if (s.isBad()) {
      // Back to the state before the start, so that startUp may be tried again and shutDown
      // reports an invalid state.
      m_serverManager = nullptr;
      return s;
    }
  }
  // A bad status from here is passed on, but the manager stays registered and counts as started,
  // so shutDown still applies.
  return afterStartUp();
}

UaStatus NodeManagerUaNode::shutDown() {
  if (!m_serverManager) return OpcUa_BadInvalidState;
  // Runs first, while the nodes and the server manager are still there. A bad status does not stop
  // the shutdown; it is only returned at the end.
  UaStatus s = beforeShutDown();
  NodeManagerRoot* r = m_serverManager->getNodeManagerRoot();
  // Unregistered before the nodes go, so that look-ups through the root no longer lead to a table
  // being emptied.
  if (r && r != this) r->unregisterNodeManager(this);
  releaseAllNodes();
  m_serverManager = nullptr;
  return s;
}

void NodeManagerUaNode::releaseAllNodes() {
  // The table is swapped out under the lock and its nodes are released outside it: a release may
  // destroy a node, and a destructor that came back to this manager would otherwise wait for a
  // lock its own thread holds.
  UaNodeTable nodes;
  {
    std::unique_lock<std::shared_mutex> g(m_nodesLock);
    nodes.swap(m_nodes);
  }
  nodes.forEach([](UaNode* node) {
    // A node may live on through references held elsewhere, so it must forget this manager before
    // the table's reference goes.
    node->setNodeManager(nullptr);
    node->releaseReference();
  });
}

// Returns a borrowed pointer, valid only while something else keeps the node in place; getNode is
// the same search with a reference taken.
UaNode* NodeManagerUaNode::findNode(const UaNodeId& nodeId) const {
  if (nodeId.namespaceIndex() != m_namespaceIndex) {
    NodeManagerUaNode* other = managerOf(nodeId.namespaceIndex());
    // The test against this ends the search when the root maps a foreign index back to this
    // manager; without it the call would recurse forever.
    return other && other != this ? other->findNode(nodeId) : nullptr;
  }
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  return m_nodes.find(*nodeId.toOpcUaNodeId());
}

// On success the caller owns one reference and must release it, as browse does for the node and
// each target.
UaNode* NodeManagerUaNode::getNode(const UaNodeId& nodeId) const {
  if (nodeId.namespaceIndex() != m_namespaceIndex) {
    NodeManagerUaNode* other = managerOf(nodeId.namespaceIndex());
    return other && other != this ? other->getNode(nodeId) : nullptr;
  }
  return getOwnNode(*nodeId.toOpcUaNodeId());
}

// Looks in this table only, without checking the namespace. The reference is taken while the lock
// is held: deleteUaNode erases under the exclusive lock before it releases, so the node cannot
// vanish between the find and the addReference.
UaNode* NodeManagerUaNode::getOwnNode(const OpcUa_NodeId& nodeId) const {
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  UaNode* node = m_nodes.find(nodeId);
  if (node) node->addReference();
  return node;
}

void NodeManagerUaNode::prefetchNodes(const OpcUa_NodeId* const* ids, std::size_t count) const {
  // A shared lock is enough, as the table is only read; ids of other namespaces are not passed on
  // to their managers.
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  m_nodes.prefetch(ids, count);
}

// The visitor runs with the shared lock held, so it must not add or delete nodes of this manager:
// those take the same lock exclusively and would block on it.
void NodeManagerUaNode::forEachNode(const std::function<void(UaNode*)>& visitor) const {
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  m_nodes.forEach(visitor);
}

std::size_t NodeManagerUaNode::nodeCount() const {
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  return m_nodes.size();
}

// On a good status the table owns the reference the caller had, as no extra one is taken. On a bad
// one the caller still owns the node and has to release it.
UaStatus NodeManagerUaNode::addUaNode(UaNode* newNode) {
  if (!newNode) return OpcUa_BadInvalidArgument;
  UaNodeId id = newNode->nodeId();
  if (id.isNull()) return OpcUa_BadNodeIdInvalid;
  if (id.namespaceIndex() != m_namespaceIndex) {
    // A node of another namespace belongs to that namespace's node manager.
    NodeManagerUaNode* other = managerOf(id.namespaceIndex());
    // Without another manager for the namespace the node is rejected, not stored under a foreign
    // index where look-ups would miss it.
    if (!other || other == this) return OpcUa_BadNodeIdRejected;
    return other->addUaNode(newNode);
  }
  {
    std::unique_lock<std::shared_mutex> g(m_nodesLock);
    // Check and insert are one step under the exclusive lock, so of two threads adding the same id
    // one gets BadNodeIdExists. The node already stored is kept.
    if (!m_nodes.insert(std::move(id), newNode)) return OpcUa_BadNodeIdExists;
  }
  // Set only after the insert, so a refused node is never bound to a manager that does not hold
  // it.
  newNode->setNodeManager(this);
  // Objects and variables name their type with one HasTypeDefinition reference.
  OpcUa_NodeClass nc = newNode->nodeClass();
  if (nc == OpcUa_NodeClass_Object || nc == OpcUa_NodeClass_Variable) {
    // A type reference the node already carries wins; otherwise one is made from typeDefinitionId,
    // and a null type adds none.
    if (newNode->lastTargetOf(kHasTypeDefinition, true).isNull()) {
      UaNodeId type = newNode->typeDefinitionId();
      if (!type.isNull()) newNode->addReferenceEntry(kHasTypeDefinition, type, true);
    }
  }
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::linkReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                          const UaNodeId& referenceTypeId, bool requireSource) {
  // The ends are looked up here and may be null; linkNodes decides by requireSource whether that
  // is an error.
  if (referenceTypeId.isNull()) return OpcUa_BadReferenceTypeIdInvalid;
  return linkNodes(lookUp(sourceNodeId), sourceNodeId, lookUp(targetNodeId), targetNodeId, referenceTypeId,
                   requireSource);
}

UaStatus NodeManagerUaNode::linkNodes(UaNode* source, const UaNodeId& sourceNodeId, UaNode* target,
                                      const UaNodeId& targetNodeId, const UaNodeId& referenceTypeId,
                                      bool requireSource) {
  // Writes a forward entry at the source and an inverse one at the target. Despite its name,
  // requireSource demands both ends. Without it a missing end is skipped and the link is kept at
  // the other end alone, which addCrossReference relies on.
  if (referenceTypeId.isNull()) return OpcUa_BadReferenceTypeIdInvalid;
  if (!source && requireSource) return OpcUa_BadSourceNodeIdInvalid;
  if (!target && requireSource) return OpcUa_BadTargetNodeIdInvalid;
  if (referenceTypeId == kHasTypeDefinition) {
    // Single valued, kept at the instance only.
    if (!source) return OpcUa_BadSourceNodeIdInvalid;
    // Setting a type replaces the former one: an instance of type A linked to type B loses its
    // entry for A and ends with B only. The type node gets no inverse entry, so it does not
    // collect one per instance.
    for (const UaReference& r : source->forwardReferences())
      if (r.referenceTypeId() == kHasTypeDefinition)
        source->removeReferenceEntry(kHasTypeDefinition, r.targetNodeId(), true);
    source->addReferenceEntry(kHasTypeDefinition, targetNodeId, true);
    return OpcUa_Good;
  }
  // The source decides on duplicates before the target is touched, so a refused link leaves both
  // nodes as they were.
  if (source && !source->addReferenceEntry(referenceTypeId, targetNodeId, true))
    return OpcUa_BadDuplicateReferenceNotAllowed;
  // The result is ignored: an inverse entry that is already there does no harm.
  if (target) target->addReferenceEntry(referenceTypeId, sourceNodeId, false);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addNodeAndReference(const UaNodeId& sourceNodeId, UaNode* newNode,
                                                const UaNodeId& referenceTypeId) {
  if (!newNode) return OpcUa_BadInvalidArgument;
  // The source is checked before the add, so a missing parent leaves the new node unstored and
  // still the caller's.
  UaNode* source = lookUp(sourceNodeId);
  if (!source) return OpcUa_BadSourceNodeIdInvalid;
  UaStatus s = addUaNode(newNode);
  if (s.isBad()) return s;
  // This can still fail after the add, for example with a null reference type or when the source
  // already has an entry for this id.
  s = linkNodes(source, sourceNodeId, newNode, newNode->nodeId(), referenceTypeId, true);
  if (s.isBad()) {
    // Undo the add: the caller keeps its node.
    NodeManagerUaNode* owner = managerOf(newNode->nodeId().namespaceIndex());
    // The owner may be another manager than this one, since addUaNode passes nodes on by
    // namespace. The erase releases nothing: the table's reference goes back to the caller.
    if (owner) {
      std::unique_lock<std::shared_mutex> g(owner->m_nodesLock);
      owner->m_nodes.erase(*newNode->nodeId().toOpcUaNodeId(), newNode);
    }
    newNode->setNodeManager(nullptr);
  }
  return s;
}

UaStatus NodeManagerUaNode::addNodeAndReference(UaReferenceLists* source, UaReferenceLists* newNode,
                                                const UaNodeId& referenceTypeId) {
  // Both sides must belong to a node, as only the ids and the new node itself are passed on.
  if (!source || !newNode || !source->getUaNode() || !newNode->getUaNode()) return OpcUa_BadInvalidArgument;
  return addNodeAndReference(source->getUaNode()->nodeId(), newNode->getUaNode(), referenceTypeId);
}

UaStatus NodeManagerUaNode::addUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                           const UaNodeId& referenceTypeId) {
  // Both nodes must exist; addCrossReference is the way to link to a node that is not there.
  return linkReference(sourceNodeId, targetNodeId, referenceTypeId, true);
}

UaStatus NodeManagerUaNode::addUaReference(UaReferenceLists* source, UaReferenceLists* target,
                                           const UaNodeId& referenceTypeId) {
  if (!source || !target || !source->getUaNode() || !target->getUaNode()) return OpcUa_BadInvalidArgument;
  return linkReference(source->getUaNode()->nodeId(), target->getUaNode()->nodeId(), referenceTypeId, true);
}

UaStatus NodeManagerUaNode::deleteUaReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                              const UaNodeId& referenceTypeId) {
  UaNode* source = lookUp(sourceNodeId);
  if (!source) return OpcUa_BadSourceNodeIdInvalid;
  // The forward entry decides the result. The inverse one is removed only after it, and a target
  // that is gone is no error.
  if (!source->removeReferenceEntry(referenceTypeId, targetNodeId, true)) return OpcUa_BadNotFound;
  if (UaNode* target = lookUp(targetNodeId)) target->removeReferenceEntry(referenceTypeId, sourceNodeId, false);
  return OpcUa_Good;
}

void NodeManagerUaNode::collectChildren(UaNode* node, std::vector<UaNode*>& out, int depth) {
  // Bounds the recursion. The start node is depth 0 and its children are level 1, so nodes down to
  // level 65 are collected. Cycles end earlier, as a node already in out is not entered again.
  if (depth > 64) return;
  for (const UaReference& r : node->forwardReferences()) {
    const UaNodeId type = r.referenceTypeId();
    // Types are not children: deleting an instance must not take its type along, nor deleting a
    // type its subtypes.
    if (type == kHasTypeDefinition || type == kHasSubtype) continue;
    // Only ownership-like links are followed: Organizes, and the kinds of Aggregates such as
    // HasComponent and HasProperty.
    if (!(type == kOrganizes || UaIsReferenceSubtype(type, UaNodeId(OpcUaId_Aggregates, 0)))) continue;
    UaNode* child = lookUp(r.targetNodeId());
    // out must hold the start node from the beginning, so that a cycle does not collect it again
    // and it counts as a parent being deleted.
    if (!child || std::find(out.begin(), out.end(), child) != out.end()) continue;
    // A child that another parent still holds stays.
    bool otherParent = false;
    // A child is tested again from each collected parent, so the order does not matter. With P
    // holding X and C, and C holding X too, X is first passed over because C is not in the set;
    // after C is collected, the visit from C finds P in the set and takes X.
    for (const UaReference& inv : child->inverseReferences()) {
      if (inv.targetNodeId() == node->nodeId()) continue;
      const UaNodeId t = inv.referenceTypeId();
      if (t == kHasSubtype) continue;
      // Only hierarchical parents keep a child alive; an inverse entry of any other kind does not.
      if (!(t == kOrganizes || UaIsReferenceSubtype(t, UaNodeId(OpcUaId_HierarchicalReferences, 0)))) continue;
      bool inSet = false;
      for (UaNode* n : out)
        if (n->nodeId() == inv.targetNodeId()) inSet = true;
      // One parent outside the set is enough. If Q, which stays, also organizes the child, the
      // child and what hangs below it are not collected from here.
      if (!inSet) otherParent = true;
    }
    if (otherParent) continue;
    out.push_back(child);
    collectChildren(child, out, depth + 1);
  }
}

UaStatus NodeManagerUaNode::deleteUaNode(UaNode* node, OpcUa_Boolean deleteChildren,
                                         OpcUa_Boolean deleteTargetReferences, OpcUa_Boolean deleteSourceReferences) {
  if (!node) return OpcUa_BadInvalidArgument;
  if (!lookUp(node->nodeId())) return OpcUa_BadNodeIdUnknown;
  std::vector<UaNode*> doomed{node};
  if (deleteChildren) collectChildren(node, doomed, 0);
  // Keep every node alive until all are unlinked.
  for (UaNode* n : doomed) n->addReference();
  for (UaNode* n : doomed) {
    UaNodeId id = n->nodeId();
    // Removes the forward entries that other nodes hold to this one. If not asked for, they stay
    // behind, and browse then leaves them out as stale.
    if (deleteTargetReferences) {
      for (const UaReference& r : n->inverseReferences())
        if (UaNode* other = lookUp(r.targetNodeId())) other->removeReferenceEntry(r.referenceTypeId(), id, true);
    }
    // Removes the inverse entries at the nodes this one refers to, such as its parent link as seen
    // from a child that stays.
    if (deleteSourceReferences) {
      for (const UaReference& r : n->forwardReferences())
        if (UaNode* other = lookUp(r.targetNodeId())) other->removeReferenceEntry(r.referenceTypeId(), id, false);
    }
    NodeManagerUaNode* owner = managerOf(id.namespaceIndex());
    bool removed = false;
    if (owner) {
      std::unique_lock<std::shared_mutex> g(owner->m_nodesLock);
      // Only the call that really took the node out of the table may release the table's
      // reference; otherwise two deletes of one node would release it twice.
      removed = owner->m_nodes.erase(*id.toOpcUaNodeId(), n) != nullptr;
    }
    if (removed) {
      {
        // Bindings are kept by node id, so one left behind would pass to a later node with the
        // same id. The node lock is already free here, so the two locks are never nested.
        std::lock_guard<std::mutex> h(owner->m_historyLock);
        owner->m_historyManagers.erase(id);
      }
      n->setNodeManager(nullptr);
      n->releaseReference();  // the store's reference
    }
  }
  // Gives back the references taken above; nodes held by nobody else are destroyed here, after all
  // links are gone.
  for (UaNode* n : doomed) n->releaseReference();
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                              const UaNodeId& referenceTypeId, OpcUa_Boolean isForward, NodeManager*) {
  // Brings both directions to one form. With source S, target T and isForward false, T is the
  // start of the reference: T gets the forward entry to S, and S the inverse one to T.
  const UaNodeId& from = isForward ? sourceNodeId : targetNodeId;
  const UaNodeId& to = isForward ? targetNodeId : sourceNodeId;
  // One known end is enough; the reference is then stored at that end only.
  if (!lookUp(from) && !lookUp(to)) return OpcUa_BadNodeIdUnknown;
  return linkReference(from, to, referenceTypeId, false);
}

UaStatus NodeManagerUaNode::deleteCrossReference(const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
                                                 const UaNodeId& referenceTypeId, OpcUa_Boolean isForward,
                                                 NodeManager*) {
  const UaNodeId& from = isForward ? sourceNodeId : targetNodeId;
  const UaNodeId& to = isForward ? targetNodeId : sourceNodeId;
  bool any = false;
  // Both ends are tried whatever the first gives, since a cross reference may exist at one end
  // only. Removing either entry counts as success.
  if (UaNode* s = lookUp(from)) any |= s->removeReferenceEntry(referenceTypeId, to, true);
  if (UaNode* t = lookUp(to)) any |= t->removeReferenceEntry(referenceTypeId, from, false);
  return any ? OpcUa_Good : OpcUa_BadNotFound;
}

VariableHandle* NodeManagerUaNode::getVariableHandle(Session*, VariableHandle::ServiceType, const OpcUa_NodeId* nodeId,
                                                     OpcUa_Int32 attributeId) {
  // Unlike getNode this does not go on to other managers: a foreign namespace gives null, as an
  // unknown node does.
  if (!nodeId || nodeId->NamespaceIndex != m_namespaceIndex) return nullptr;
  UaNode* node = getOwnNode(*nodeId);
  if (!node) return nullptr;
  auto* handle = new VariableHandleUaNode;
  handle->m_AttributeID = attributeId;
  handle->m_pIOManager = getIOManager(node, attributeId);
  // The handle takes over the reference from getOwnNode, so it is not released here.
  handle->adoptUaNode(node, *nodeId);  // the look-up's reference
  return handle;
}

// Without a derived class that supplies one, the handles made above carry no IO manager.
IOManager* NodeManagerUaNode::getIOManager(UaNode*, OpcUa_Int32) const { return nullptr; }

// ---------------------------------------------------------------- browse
UaStatus NodeManagerUaNode::browse(const ServiceContext& serviceContext, BrowseContext& browseContext,
                                   UaReferenceDescriptions& references) {
  // Holds a reference to the node until all its references have been described.
  UaNode* node = getNode(browseContext.nodeToBrowse());
  if (!node) return OpcUa_BadNodeIdUnknown;
  Session* session = serviceContext.pSession();
  std::vector<OpcUa_ReferenceDescription> out;
  for (const UaReference& r : node->references()) {
    if (!browseContext.matchesReference(r.referenceTypeId(), r.isForward())) continue;
    UaNode* target = nullptr;
    NodeManagerUaNode* targetManager = managerOf(r.targetNodeId().namespaceIndex());
    // Three cases: a target that is found is checked and described; one missing from a served
    // namespace is skipped; one in a namespace nobody serves is reported by its id alone.
    if (targetManager) {
      target = targetManager->getNode(r.targetNodeId());
      // A reference into a served namespace whose node is gone is stale.
      if (!target) continue;
    }
    if (target) {
      // Comes with a reference of its own, which is released right after the check. The defaults
      // are those of the target's manager, not of this one.
      NodeAccessInfo* defaults = targetManager->getDefaultPermissions();
      bool visible = target->isBrowseable(session, defaults).isGood();
      if (defaults) defaults->releaseReference();
      // A mask of 0 lets all classes pass. Otherwise the class bit must be set: a mask of 2
      // (Variable) drops an Object, as 2 & 1 is 0.
      if (!visible || (browseContext.nodeClassMask() &&
                       !(browseContext.nodeClassMask() & static_cast<OpcUa_UInt32>(target->nodeClass())))) {
        target->releaseReference();
        continue;
      }
    } else if (browseContext.nodeClassMask()) {
      // The class of an unreachable target is unknown, so it cannot be shown to match a class
      // filter and is left out.
      continue;
    }
    OpcUa_ReferenceDescription rd;
    OpcUa_ReferenceDescription_Initialize(&rd);
    OpcUa_UInt32 mask = browseContext.resultMask();
    if (mask & OpcUa_BrowseResultMask_ReferenceTypeId) r.referenceTypeId().copyTo(&rd.ReferenceTypeId);
    if (mask & OpcUa_BrowseResultMask_IsForward) rd.IsForward = r.isForward();
    // Filled in whatever the result mask says; the mask governs only the other fields.
    r.targetNodeId().copyTo(&rd.NodeId.NodeId);
    if (target) {
      if (mask & OpcUa_BrowseResultMask_NodeClass) rd.NodeClass = target->nodeClass();
      if (mask & OpcUa_BrowseResultMask_BrowseName) target->browseName().copyTo(&rd.BrowseName);
      if (mask & OpcUa_BrowseResultMask_DisplayName) target->displayName(session).copyTo(&rd.DisplayName);
      OpcUa_NodeClass nc = target->nodeClass();
      if ((mask & OpcUa_BrowseResultMask_TypeDefinition) &&
          (nc == OpcUa_NodeClass_Object || nc == OpcUa_NodeClass_Variable)) {
        UaNodeId type;
        // The reference stored at the instance comes first; typeDefinitionId only fills in when
        // there is none.
        for (const UaReference& t : target->forwardReferences())
          if (t.referenceTypeId() == kHasTypeDefinition) type = t.targetNodeId();
        if (type.isNull()) type = target->typeDefinitionId();
        type.copyTo(&rd.TypeDefinition.NodeId);
      }
      target->releaseReference();
    }
    // A plain copy of the struct: the strings and ids in rd now belong to the entry in out, so rd
    // must not be cleared.
    out.push_back(rd);
  }
  node->releaseReference();
  references.create(static_cast<OpcUa_UInt32>(out.size()));
  for (std::size_t i = 0; i < out.size(); ++i) references[static_cast<OpcUa_UInt32>(i)] = out[i];  // moves ownership
  return OpcUa_Good;
}

// ---------------------------------------------------------------- values and permissions
UaStatus NodeManagerUaNode::readValues(const UaPointerArray<UaVariable>& variables,
                                       UaObjectArray<UaDataValue>& values) {
  values.create(variables.length());
  // A null variable keeps the value its entry was created with, so positions in both arrays still
  // match. The reads run without a session.
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i)
    if (variables[i]) values[i] = variables[i]->value(nullptr);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::writeValues(const UaPointerArray<UaVariable>& variables,
                                        const UaPointerArray<OpcUa_DataValue>& values, UaStatusCodeArray& statusCodes) {
  // Failures are reported per variable while the call itself returns Good, so callers have to
  // check each code.
  statusCodes.create(variables.length());
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    // A shorter values array is allowed: with 3 variables and 2 values, the third gets
    // BadInvalidArgument and the first two are written.
    if (!variables[i] || i >= values.length() || !values[i]) {
      statusCodes[i] = OpcUa_BadInvalidArgument;
      continue;
    }
    statusCodes[i] = variables[i]->setValue(nullptr, UaDataValue(*values[i]), OpcUa_False).statusCode();
  }
  return OpcUa_Good;
}

void NodeManagerUaNode::setDefaultPermissions(NodeAccessInfo* defaultPermissions) {
  // Taken before the old reference is released, so setting the same object again cannot bring its
  // count to zero in between.
  if (defaultPermissions) defaultPermissions->addReference();
  NodeAccessInfo* old;
  {
    std::unique_lock<std::shared_mutex> g(m_nodesLock);
    old = m_defaultPermissions;
    m_defaultPermissions = defaultPermissions;
  }
  // Released outside the lock, as this may destroy the old object.
  if (old) old->releaseReference();
}

NodeAccessInfo* NodeManagerUaNode::getDefaultPermissions() const {
  std::shared_lock<std::shared_mutex> g(m_nodesLock);
  // Taken under the lock, so a setDefaultPermissions in another thread cannot release the object
  // first. The caller must release a result that is not null.
  if (m_defaultPermissions) m_defaultPermissions->addReference();
  return m_defaultPermissions;
}

// ---------------------------------------------------------------- data types
UaStatus NodeManagerUaNode::addDataTypeNodes(const UaNodeId& dataTypeId, const UaString& name,
                                             const UaNodeId& superTypeId, bool isAbstract, const UaVariant& definition,
                                             const UaNodeId& binaryEncodingId, const UaNodeId& xmlEncodingId,
                                             const UaNodeId& parentNodeId) {
  // Shared by the three kinds of types. Null encoding ids and a null parent are allowed and leave
  // out the respective nodes and link.
  if (dataTypeId.isNull()) return OpcUa_BadNodeIdInvalid;
  auto* type = new UaGenericDataType(dataTypeId, UaQualifiedName(name, dataTypeId.namespaceIndex()),
                                     UaLocalizedText(UaString(""), name), UaLocalizedText(), isAbstract);
  type->setDataTypeDefinition(definition);
  // The supertype must already be in the address space, so a base type has to be added before the
  // types derived from it.
  UaStatus s = addNodeAndReference(superTypeId, type, kHasSubtype);
  if (s.isBad()) {
    // A failed add leaves the node with its maker, so it is released here.
    type->releaseReference();
    return s;
  }
  struct Encoding {
    UaNodeId id;
    const char* name;
  };
  for (const Encoding& e : {Encoding{binaryEncodingId, "Default Binary"}, Encoding{xmlEncodingId, "Default XML"}}) {
    // Types without an encoding, such as enumerations, pass null ids.
    if (e.id.isNull()) continue;
    auto* enc =
        new UaObjectBase(e.id, UaQualifiedName(UaString(e.name), 0), UaLocalizedText(UaString(""), UaString(e.name)));
    enc->setTypeDefinition(UaNodeId(OpcUaId_DataTypeEncodingType, 0));
    // The type stays usable without this node, so a failure only frees it and the loop goes on.
    if (addNodeAndReference(dataTypeId, enc, kHasEncoding).isBad()) enc->releaseReference();
  }
  // An additional place to find the type, beside its supertype; failing to link it does not undo
  // the type.
  if (!parentNodeId.isNull()) addUaReference(parentNodeId, dataTypeId, kOrganizes);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addStructuredType(const UaStructureDefinition& definition, const UaNodeId& parentNodeId) {
  if (definition.isNull()) return OpcUa_BadInvalidArgument;
  // Changed below, so the caller's definition stays as it was given.
  UaStructureDefinition d = definition;
  // A structure needs a binary encoding id. The default is the type's own id text with a suffix: a
  // type id text of "Motor" gives "Motor__DefaultBinary" in the same namespace.
  if (d.binaryEncodingId().isNull())
    d.setBinaryEncodingId(UaNodeId(UaString(d.dataTypeId().toString().toStdString() + "__DefaultBinary"),
                                   d.dataTypeId().namespaceIndex()));
  if (d.getNamespace().isEmpty()) d.setNamespace(m_namespaceUri);
  UaVariant def;
  def.setExtensionObject(d.toDataTypeDefinition());
  UaStatus s = addDataTypeNodes(d.dataTypeId(), d.name(), d.baseType(), false, def, d.binaryEncodingId(),
                                d.xmlEncodingId(), parentNodeId);
  if (s.isBad()) return s;
  std::lock_guard<std::mutex> g(m_typesLock);
  // Stored with the defaults filled in, so structureDefinition also finds it by the derived
  // encoding id. It is stored only after the nodes were added, so a refused duplicate leaves no
  // entry.
  m_structures.push_back(d);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addEnumeratedType(const UaEnumDefinition& definition, const UaNodeId& parentNodeId) {
  if (definition.isNull()) return OpcUa_BadInvalidArgument;
  UaVariant def;
  def.setExtensionObject(definition.toDataTypeDefinition());
  const UaNodeId dt = definition.dataTypeId();
  // No encoding ids are passed: enumeration values travel as Int32 and need no encoding nodes.
  UaStatus s = addDataTypeNodes(dt, definition.name(), UaNodeId(OpcUaId_Enumeration, 0), false, def, UaNodeId(),
                                UaNodeId(), parentNodeId);
  if (s.isBad()) return s;
  // Clients show the names: EnumStrings for 0, 1, 2, ..., else EnumValues.
  UaVariant values;
  const int n = definition.childrenCount();
  const char* propertyName;
  UaNodeId propertyType;
  // In EnumStrings the array index is the value, so it fits only 0, 1, 2 and so on. Values such as
  // 1 and 5 need EnumValues, where each entry carries its own number.
  if (definition.isZeroBasedSequence()) {
    propertyName = "EnumStrings";
    propertyType = UaNodeId(OpcUaId_LocalizedText, 0);
    UaLocalizedTextArray a;
    a.create(static_cast<OpcUa_UInt32>(n));
    for (int i = 0; i < n; ++i) definition.child(i).displayName().copyTo(&a[static_cast<OpcUa_UInt32>(i)]);
    values.setLocalizedTextArray(a, true);
  } else {
    propertyName = "EnumValues";
    propertyType = UaNodeId(OpcUaId_EnumValueType, 0);
    UaExtensionObjectArray a;
    a.create(static_cast<OpcUa_UInt32>(n));
    for (int i = 0; i < n; ++i) {
      OpcUa_EnumValueType ev;
      OpcUa_EnumValueType_Initialize(&ev);
      UaEnumValue v = definition.child(i);
      ev.Value = v.value();
      v.displayName().copyTo(&ev.DisplayName);
      v.documentation().copyTo(&ev.Description);
      UaExtensionObject e;
      e.setEncodeableObject(&OpcUa_EnumValueType_EncodeableType, &ev);
      OpcUa_EnumValueType_Clear(&ev);
      e.copyTo(&a[static_cast<OpcUa_UInt32>(i)]);
    }
    values.setExtensionObjectArray(a, true);
  }
  auto* property = new UaPropertyCache(UaString(propertyName), childId(dt, propertyName), values,
                                       OpcUa_AccessLevels_CurrentRead, UaString(""));
  property->setBrowseName(UaQualifiedName(UaString(propertyName), 0));
  property->setDataType(propertyType);
  // Value rank 1 marks the value as a one-dimensional array.
  property->setValueRank(1);
  // The definition is still registered when the property cannot be added; only clients lose the
  // names.
  if (addNodeAndReference(dt, property, kHasProperty).isBad()) property->releaseReference();
  std::lock_guard<std::mutex> g(m_typesLock);
  m_enumerations.push_back(definition);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addOptionSetType(const UaOptionSetDefinition& definition, const UaNodeId& parentNodeId) {
  if (definition.isNull()) return OpcUa_BadInvalidArgument;
  UaVariant def;
  def.setExtensionObject(definition.toDataTypeDefinition());
  const UaNodeId dt = definition.dataTypeId();
  // An option set is either a structure derived from OptionSet, which has a binary encoding, or a
  // plain unsigned integer, which has none.
  bool structured = definition.baseType() == UaNodeId(OpcUaId_OptionSet, 0);
  UaStatus s = addDataTypeNodes(dt, definition.name(), definition.baseType(), false, def,
                                structured ? definition.binaryEncodingId() : UaNodeId(), UaNodeId(), parentNodeId);
  if (s.isBad()) return s;
  // OptionSetValues: the names by bit position.
  OpcUa_UInt32 bits = definition.byteLength() * 8;
  UaLocalizedTextArray a;
  a.create(bits);
  for (int i = 0; i < definition.childrenCount(); ++i)
    if (definition.childBit(i) < bits) definition.child(i).copyTo(&a[definition.childBit(i)]);
  UaVariant values;
  values.setLocalizedTextArray(a, true);
  auto* property = new UaPropertyCache(UaString("OptionSetValues"), childId(dt, "OptionSetValues"), values,
                                       OpcUa_AccessLevels_CurrentRead, UaString(""));
  property->setBrowseName(UaQualifiedName(UaString("OptionSetValues"), 0));
  property->setDataType(UaNodeId(OpcUaId_LocalizedText, 0));
  property->setValueRank(1);
  if (addNodeAndReference(dt, property, kHasProperty).isBad()) property->releaseReference();
  std::lock_guard<std::mutex> g(m_typesLock);
  m_optionSets.push_back(definition);
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::addTypeDictionary(const UaNodeId& dictionaryNodeId, const UaString& dictionaryName,
                                              const UaString& namespaceUri, OpcUa_Boolean binary) {
  UaVariant empty;
  empty.setByteString(UaByteString(), false);
  auto* dictionary =
      new UaDataVariableCache(dictionaryName, dictionaryNodeId, empty, OpcUa_AccessLevels_CurrentRead, UaString(""));
  dictionary->setDataType(UaNodeId(OpcUaId_ByteString, 0));
  dictionary->setTypeDefinition(UaNodeId(OpcUaId_DataTypeDictionaryType, 0));
  // The dictionary hangs below the type system node of namespace 0 that fits its kind, so that
  // node has to exist.
  UaNodeId typeSystem(binary ? OpcUaId_OPCBinarySchema_TypeSystem : OpcUaId_XmlSchema_TypeSystem, 0);
  UaStatus s = addNodeAndReference(typeSystem, dictionary, kHasComponent);
  if (s.isBad()) {
    dictionary->releaseReference();
    return s;
  }
  // A dictionary without a namespace of its own describes the types of this manager's namespace.
  UaString uri = namespaceUri.isEmpty() ? m_namespaceUri : namespaceUri;
  auto* ns = new UaPropertyCache(UaString("NamespaceUri"), childId(dictionaryNodeId, "NamespaceUri"), UaVariant(uri),
                                 OpcUa_AccessLevels_CurrentRead, UaString(""));
  ns->setBrowseName(UaQualifiedName(UaString("NamespaceUri"), 0));
  // The dictionary is already in place, so a missing property does not make the call fail.
  if (addNodeAndReference(dictionaryNodeId, ns, kHasProperty).isBad()) ns->releaseReference();
  return OpcUa_Good;
}

// Makes a definition known for look-up without creating nodes. One with the same data type id is
// replaced, so repeated registration adds no second entry.
void NodeManagerUaNode::registerStructureDefinition(const UaStructureDefinition& definition) {
  if (definition.isNull()) return;
  std::lock_guard<std::mutex> g(m_typesLock);
  for (UaStructureDefinition& d : m_structures)
    if (d.dataTypeId() == definition.dataTypeId()) {
      d = definition;
      return;
    }
  m_structures.push_back(definition);
}

// Replaces or appends by data type id, and adds neither nodes nor the property with the names.
void NodeManagerUaNode::registerEnumDefinition(const UaEnumDefinition& definition) {
  if (definition.isNull()) return;
  std::lock_guard<std::mutex> g(m_typesLock);
  for (UaEnumDefinition& d : m_enumerations)
    if (d.dataTypeId() == definition.dataTypeId()) {
      d = definition;
      return;
    }
  m_enumerations.push_back(definition);
}

// The match is by data type id alone, although optionSetDefinition also looks by the encoding id.
void NodeManagerUaNode::registerOptionSetDefinition(const UaOptionSetDefinition& definition) {
  if (definition.isNull()) return;
  std::lock_guard<std::mutex> g(m_typesLock);
  for (UaOptionSetDefinition& d : m_optionSets)
    if (d.dataTypeId() == definition.dataTypeId()) {
      d = definition;
      return;
    }
  m_optionSets.push_back(definition);
}

// Accepts the id of the type or of one of its encodings, so a decoder can ask with the id found in
// an encoded body. Registered definitions come before the standard ones.
UaStructureDefinition NodeManagerUaNode::structureDefinition(const UaNodeId& id) const {
  {
    std::lock_guard<std::mutex> g(m_typesLock);
    for (const UaStructureDefinition& d : m_structures)
      if (d.dataTypeId() == id || d.binaryEncodingId() == id || d.xmlEncodingId() == id) return d;
  }
  // The stack's tables hold numeric ids, and only those of namespace 0 are tried. The number is
  // taken as a type id first, then as an encoding id.
  if (id.namespaceIndex() == 0 && id.identifierType() == OpcUa_IdentifierType_Numeric) {
    // Standard structures: described from the stack's own tables.
    const OpcUa_EncodeableType* t = OpcUa_EncodeableTypeTable_FindByTypeId(nullptr, id.identifierNumeric());
    if (!t) t = OpcUa_EncodeableTypeTable_FindByEncodingId(nullptr, id.identifierNumeric());
    if (t) return UaStructureDefinitionFromEncodeableType(t);
  }
  // Unknown ids give a default constructed definition instead of an error.
  return UaStructureDefinition();
}

// Returns a copy made under the lock, so later registrations do not affect the caller's result.
UaEnumDefinition NodeManagerUaNode::enumDefinition(const UaNodeId& dataTypeId) const {
  std::lock_guard<std::mutex> g(m_typesLock);
  for (const UaEnumDefinition& d : m_enumerations)
    if (d.dataTypeId() == dataTypeId) return d;
  return UaEnumDefinition();
}

// Structured option sets may be asked for by their binary encoding id as well; there is no
// fall-back to standard types here.
UaOptionSetDefinition NodeManagerUaNode::optionSetDefinition(const UaNodeId& dataTypeId) const {
  std::lock_guard<std::mutex> g(m_typesLock);
  for (const UaOptionSetDefinition& d : m_optionSets)
    if (d.dataTypeId() == dataTypeId || d.binaryEncodingId() == dataTypeId) return d;
  return UaOptionSetDefinition();
}

// ---------------------------------------------------------------- NodeManagerBase
NodeManagerBase::NodeManagerBase(const UaString& namespaceUri, OpcUa_Boolean firesEvents, OpcUa_UInt32 hashTableSize)
    : NodeManagerUaNode(namespaceUri, hashTableSize), m_firesEvents(firesEvents) {}

NodeManagerBase::~NodeManagerBase() = default;

// One IO manager serves all nodes and attributes here; a derived class can choose by node or
// attribute instead.
IOManager* NodeManagerBase::getIOManager(UaNode*, OpcUa_Int32) const { return m_pIOManager; }

void NodeManagerBase::setDefaultPermissions(NodeAccessInfo* defaultPermissions) {
  NodeManagerUaNode::setDefaultPermissions(defaultPermissions);
}

// ---------------------------------------------------------------- history bindings
UaStatus NodeManagerUaNode::setHistoryManagerForUaNode(UaNode* node, HistoryManager* historyManager) {
  if (!node || !historyManager) return OpcUa_BadInvalidArgument;
  // Bindings stay with the manager that owns the node, because deleteUaNode clears them only
  // there.
  if (node->nodeId().namespaceIndex() != getNameSpaceIndex()) return OpcUa_BadNodeIdUnknown;
  std::lock_guard<std::mutex> g(m_historyLock);
  // Replaces an earlier binding of the node. Only the pointer is kept, so the history manager must
  // outlive the binding.
  m_historyManagers[node->nodeId()] = historyManager;
  return OpcUa_Good;
}

UaStatus NodeManagerUaNode::removeHistoryManagerForUaNode(UaNode* node) {
  if (!node) return OpcUa_BadInvalidArgument;
  std::lock_guard<std::mutex> g(m_historyLock);
  // Without a binding to remove the result is BadNodeIdUnknown, even when the node itself exists.
  return m_historyManagers.erase(node->nodeId()) ? UaStatus(OpcUa_Good) : UaStatus(OpcUa_BadNodeIdUnknown);
}

// Null means that the node has no binding. The lock covers the look-up only, not the use of the
// returned history manager.
HistoryManager* NodeManagerUaNode::getHistoryManager(UaNode* node) const {
  if (!node) return nullptr;
  std::lock_guard<std::mutex> g(m_historyLock);
  auto it = m_historyManagers.find(node->nodeId());
  return it == m_historyManagers.end() ? nullptr : it->second;
}
