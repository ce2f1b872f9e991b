/*
 * Loads a nodeset XML file into a running server and takes its nodes out again at shutdown.
 * startUp parses the whole file first, then starts node managers for new namespaces that have
 * nodes, builds the nodes from the factory's base nodes, links references, registers data type
 * definitions, decodes structure values and last runs the hooks. The stages depend on that order,
 * since later ones read what earlier ones left. References to nodes the server does not have yet
 * wait in g_pending, which importers of the same server manager share under a lock.
 */
#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/nodesetimport/uanodesettypes.h"

namespace {

const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasEncoding(OpcUaId_HasEncoding, 0);

// Objects of a nodeset namespace: their methods run in the node manager
// when it is a method manager.
class UaNodeSetObject : public UaObjectBase {
 public:
  using UaObjectBase::UaObjectBase;
  // The cast gives null when the node manager does not implement MethodManager as well, so a
  // caller has to expect a null result.
  MethodManager* getMethodManager(UaMethod*) override { return dynamic_cast<MethodManager*>(getNodeManager()); }

 protected:
  // Protected, so code outside the class hierarchy can neither delete the object directly nor
  // place it on the stack; it goes away through its reference count.
  ~UaNodeSetObject() override = default;
};

// Address-space node of a parsed node.
UaNode* makeUaNode(const UaBase::BaseNode& b, UaMutexRefCounted* mutex) {
  // The base node must have its attributes, references and extensions set before this call, as
  // startUp does.
  const UaAddressSpace::NodeAttributes& a = b.attributes();
  UaNode* node = nullptr;
  switch (b.nodeClass()) {
    case OpcUa_NodeClass_Object: {
      auto* o = new UaNodeSetObject(a.nodeId, a.browseName, a.displayName, mutex);
      o->setEventNotifier(a.eventNotifier);
      UaNodeId type = b.typeDefinitionId();
      // A null id means the file names no type definition; the node then keeps whatever its class
      // gives it.
      if (!type.isNull()) o->setTypeDefinition(type);
      node = o;
      break;
    }
    case OpcUa_NodeClass_Variable: {
      auto* v = new UaVariableCache(a.nodeId, a.browseName, a.displayName, mutex);
      // The qualified call goes straight to the cache's own setValue without virtual dispatch. It
      // passes no session and turns the access level check off, because this is the initial value
      // and the access level is set further down.
      v->UaVariableCache::setValue(nullptr, UaDataValue(a.value, OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                                   OpcUa_False);
      v->setDataType(a.dataType);
      v->setValueRank(a.valueRank);
      // This setter takes a UaUInt32Array, so the dimensions are copied one by one. Without
      // dimensions in the file the array has length 0 and the loop does nothing.
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(a.arrayDimensions.size()));
      for (std::size_t i = 0; i < a.arrayDimensions.size(); ++i)
        dims[static_cast<OpcUa_UInt32>(i)] = a.arrayDimensions[i];
      v->setArrayDimensions(dims);
      v->setAccessLevel(a.accessLevel);
      v->setMinimumSamplingInterval(a.minimumSamplingInterval);
      v->setHistorizing(a.historizing ? OpcUa_True : OpcUa_False);
      UaNodeId type = b.typeDefinitionId();
      if (!type.isNull()) v->setTypeDefinition(type);
      node = v;
      break;
    }
    case OpcUa_NodeClass_Method: {
      auto* m = new UaMethodGeneric(a.nodeId, a.browseName, a.displayName, mutex);
      m->setExecutable(a.executable ? OpcUa_True : OpcUa_False);
      node = m;
      break;
    }
    // Type, data type and view nodes are built without the shared mutex; objects, variables and
    // methods above receive it.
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
    case OpcUa_NodeClass_DataType:
      node = new UaGenericDataType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      break;
    case OpcUa_NodeClass_View:
      node = new UaGenericView(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.containsNoLoops,
                               a.eventNotifier);
      break;
    // A node class outside the eight handled ones gives null, and startUp then skips the node.
    default: return nullptr;
  }
  if (!a.description.toString().isEmpty()) node->setDescription(a.description);
  node->setWriteMask(a.writeMask);
  // The caller owns the new node until addUaNode accepts it, and has to release it when that
  // fails.
  return node;
}

// The AccessRestrictions and RolePermissions a nodeset file gives a node.
// The restrictions are checked on every access with the session's channel
// (read, write, call; browse only when ApplyRestrictionsToBrowse is set):
// SigningRequired and EncryptionRequired against its security mode,
// SessionRequired against the session. Permissions are decided by the access
// rights the server gives the node's namespace (the security configuration)
// when it gives any; otherwise by the file's RolePermissions against the
// roles of the session's user.
class NodeSetAccessInfo : public NodeAccessInfo {
 public:
  // Bits that can be combined: 3 asks for signing and encryption, 11 (1 + 2 + 8) asks for the same
  // and applies it to browsing too.
  enum : OpcUa_UInt16 {
    SigningRequired = 0x1,
    EncryptionRequired = 0x2,
    SessionRequired = 0x4,
    ApplyRestrictionsToBrowse = 0x8
  };
  // Stores a plain pointer without taking a reference, so the node manager has to outlive the last
  // call of hasAccess.
  explicit NodeSetAccessInfo(NodeManagerUaNode* nodeManager) : m_nodeManager(nodeManager) {}

  // Two stages chosen by flags: restrictions first, then permissions, and the first refusal is
  // returned. With restrictions 3 on a channel that only signs, the signing test passes and the
  // encryption test refuses.
  UaStatus hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_UInt16 securityMode,
                     OpcUa_Byte flags) const override {
    if (flags & CheckAccessRestrictions) {
      const OpcUa_UInt16 r = accessRestrictions();
      // Compares for equality, so a request that combines Browse with another permission bit
      // counts as an access and is held to the restrictions.
      const bool browse = permissions == UaPermissionType_Browse;
      if (!browse || (r & ApplyRestrictionsToBrowse)) {
        // Relies on the numeric order of the security modes: Invalid 0, None 1, Sign 2,
        // SignAndEncrypt 3. A stronger mode therefore meets a weaker demand, and Invalid is
        // refused like None.
        if ((r & SigningRequired) && securityMode < OpcUa_MessageSecurityMode_Sign)
          return OpcUa_BadSecurityModeInsufficient;
        if ((r & EncryptionRequired) && securityMode < OpcUa_MessageSecurityMode_SignAndEncrypt)
          return OpcUa_BadSecurityModeInsufficient;
        if ((r & SessionRequired) && !session) return OpcUa_BadSessionIdInvalid;
      }
    }
    if (!(flags & CheckPermissions)) return OpcUa_Good;
    // Asks for the permission check alone, since the restrictions of this node were dealt with
    // above. The status is stored before the reference from getDefaultPermissions is given back,
    // because the release may end the object.
    if (NodeAccessInfo* configured = m_nodeManager->getDefaultPermissions()) {
      UaStatus s = configured->hasAccess(session, permissions, securityMode, CheckPermissions);
      configured->releaseReference();
      return s;
    }
    return NodeAccessInfo::hasAccess(session, permissions, securityMode, CheckPermissions);
  }

 protected:
  ~NodeSetAccessInfo() override = default;

 private:
  // Not owned; used to fetch the namespace's configured permissions at the time of each check, so
  // nothing of them is cached here.
  NodeManagerUaNode* m_nodeManager;
};

// References whose other end was not in the server when their file loaded
// (a file loaded before the file it refers to): the other end gets its
// entry when a later file of the same server brings the node. Kept per
// server manager while one of its importer modules is started.
struct PendingReference {
  // The same at both ends of the reference; between the ends only the direction differs.
  UaNodeId referenceTypeId;
  UaNodeId sourceId;  // the node that has its entry already
  bool isForward;     // direction of the entry the arriving node gets
};
// The waiting references of one server, with a count of the importers started on it.
struct PendingReferences {
  int modules = 0;
  // Keyed by the missing node. A multimap, because several references, even from different files,
  // can wait for the same node.
  std::multimap<UaNodeId, PendingReference> byTarget;
};
// Guards g_pending and the entries inside it; startUp and shutDown both take it.
std::mutex g_pendingLock;
// An entry is erased when its last importer shuts down, so a later server manager that happens to
// get the same address starts with no stale references.
std::map<const ServerManager*, PendingReferences> g_pending;

// Goes through the factory's virtual methods, so a derived factory can supply its own node
// classes. The caller owns the result, which is null for an unknown node class.
UaBase::BaseNode* makeBaseNode(UaBase::BaseNodeFactory& f, OpcUa_NodeClass cls, const UaNodeId& id) {
  switch (cls) {
    case OpcUa_NodeClass_Object: return f.createObject(id);
    case OpcUa_NodeClass_Variable: return f.createVariable(id);
    case OpcUa_NodeClass_Method: return f.createMethod(id);
    case OpcUa_NodeClass_ObjectType: return f.createObjectType(id);
    case OpcUa_NodeClass_VariableType: return f.createVariableType(id);
    case OpcUa_NodeClass_ReferenceType: return f.createReferenceType(id);
    case OpcUa_NodeClass_DataType: return f.createDataType(id);
    case OpcUa_NodeClass_View: return f.createView(id);
    default: return nullptr;
  }
}

}  // namespace

// Opens nothing yet; the file is read in startUp. A null creator or factory is replaced by the
// default one, so later code uses both without checking.
UaNodeSetXmlParserUaNode::UaNodeSetXmlParserUaNode(const UaString& nodesetFile, NodeManagerNodeSetXmlCreator* creator,
                                                   UaBase::BaseNodeFactory* factory,
                                                   const UaNodeSet::ParseLimits& limits)
    : m_file(nodesetFile),
      m_creator(creator ? creator : new NodeManagerNodeSetXmlCreator),
      m_factory(factory ? factory : new UaBase::BaseNodeFactory),
      m_limits(limits) {}

UaNodeSetXmlParserUaNode::~UaNodeSetXmlParserUaNode() {
  // Both conditions are needed: a file whose namespaces were all served already has no node
  // managers, yet it is counted in g_pending and must be taken off there.
  if (!m_nodeManagers.empty() || m_serverManager) shutDown();
}

// Returns a copy of the list, but the node managers in it stay owned by this object and are
// deleted in shutDown.
std::vector<NodeManagerNodeSetXml*> UaNodeSetXmlParserUaNode::nodeManagers() const { return m_nodeManagers; }

// Fails for a bad argument, a repeated start, or a file that cannot be read or parsed; all of
// these come before the first node manager is created. Later trouble with single namespaces or
// nodes is logged and skipped, and the result is still good.
UaStatus UaNodeSetXmlParserUaNode::startUp(ServerManager* serverManager) {
  if (!serverManager) return OpcUa_BadInvalidArgument;
  if (!m_nodeManagers.empty()) return OpcUa_BadInvalidState;
  m_lastError = UaString();
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  // Keeps the text for lastError, logs it and turns the result into the status to return.
  auto refuse = [this](const UaNodeSet::LoadResult& r) {
    m_lastError = UaString(r.error);
    SrvT::sError("The nodeset file %s is not loaded: %s", m_file.toUtf8(), r.error.c_str());
    return UaStatus(r.status);
  };

  std::string content;
  UaNodeSet::LoadResult r = UaNodeSet::ReadNodeSetFile(m_file.toStdString(), content, m_limits);
  if (OpcUa_IsBad(r.status)) return refuse(r);
  // The namespaces the file uses but no node manager serves yet are noted as
  // they are mapped; only those get node managers of this file.
  std::vector<OpcUa_UInt16> fresh;
  UaNodeSet::ParsedNodeSet parsed;
  r = UaNodeSet::ParseNodeSet(
      content.data(), content.size(),
      [&](const UaString& uri) {
        // Runs during parsing, when the file's own namespace numbers are mapped to server indexes.
        // Index 0 is not noted as fresh, so nodes a file puts in the standard namespace find no
        // manager and are left out.
        OpcUa_UInt16 index = serverManager->registerNamespace(uri);
        if (index != 0 && !root->getNodeManagerByNamespace(index)) fresh.push_back(index);
        return index;
      },
      parsed, m_limits);
  content.clear();
  if (OpcUa_IsBad(r.status)) return refuse(r);

  std::vector<UaBase::Extension> extensions;
  for (const UaNodeSet::ParsedExtension& e : parsed.extensions)
    extensions.emplace_back(UaString(e.name), UaString(e.value));

  // One node manager per namespace of the file that has nodes and no node manager yet.
  std::map<OpcUa_UInt16, NodeManagerNodeSetXml*> managers;
  // Together with managers this settles a namespace at its first node; its further nodes pass
  // straight on, so a creator that returned null is not asked again.
  std::set<OpcUa_UInt16> skipped;
  for (const UaNodeSet::ParsedNode& n : parsed.nodes) {
    OpcUa_UInt16 ns = n.attributes.nodeId.namespaceIndex();
    if (managers.count(ns) || skipped.count(ns)) continue;
    // The first test covers namespaces served while the file was parsed, the second one that
    // gained a node manager since.
    if (std::find(fresh.begin(), fresh.end(), ns) == fresh.end() || root->getNodeManagerByNamespace(ns)) {
      skipped.insert(ns);
      continue;
    }
    UaStringArray table = serverManager->getNamespaceTable();
    UaString uri(ns < table.length() ? UaString(&table[ns]) : UaString());
    NodeManagerNodeSetXml* nm = m_creator->createNodeManager(uri);
    if (!nm) {
      SrvT::sError("No node manager for namespace %s of the nodeset file %s", uri.toUtf8(), m_file.toUtf8());
      skipped.insert(ns);
      continue;
    }
    // Set before startUp, so a node manager can already use the extensions while it starts.
    nm->setNodesetExtensions(extensions);
    UaStatus s = nm->startUp(serverManager);
    if (s.isBad()) {
      SrvT::sError("Starting the node manager of namespace %s failed with 0x%08x", uri.toUtf8(), s.statusCode());
      // Deleted here because it is not in m_nodeManagers yet, and shutDown would not reach it.
      delete nm;
      skipped.insert(ns);
      continue;
    }
    // The map finds the manager for a node's namespace; the vector keeps the start order and is
    // what shutDown deletes from.
    managers[ns] = nm;
    m_nodeManagers.push_back(nm);
  }
  for (OpcUa_UInt16 ns : skipped) {
    UaStringArray table = serverManager->getNamespaceTable();
    SrvT::sWarning("The nodes of namespace %s in the nodeset file %s are not loaded: the namespace is served already",
                   ns < table.length() ? UaString(&table[ns]).toUtf8() : "?", m_file.toUtf8());
  }

  // The nodes, in file order.
  struct Created {
    // Lives until startUp returns, so a hook may read the base node but must not keep a pointer to
    // it.
    std::unique_ptr<UaBase::BaseNode> base;
    // Held by the node manager once addUaNode has succeeded.
    UaNode* node;
    NodeManagerNodeSetXml* nm;
  };
  std::vector<Created> created;
  created.reserve(parsed.nodes.size());
  for (UaNodeSet::ParsedNode& n : parsed.nodes) {
    auto m = managers.find(n.attributes.nodeId.namespaceIndex());
    // Nodes of namespaces without a manager from this file are dropped, and the load goes on.
    if (m == managers.end()) continue;
    std::unique_ptr<UaBase::BaseNode> base(makeBaseNode(*m_factory, n.attributes.nodeClass, n.attributes.nodeId));
    if (!base) continue;
    // The base node is filled completely before makeUaNode and userData use it: the first reads
    // its attributes, and an override of the second may look at the extensions.
    base->setAttributes(n.attributes);
    std::vector<UaBase::Reference> refs;
    refs.reserve(n.references.size());
    for (const UaNodeSet::ParsedReference& pr : n.references)
      refs.push_back({pr.referenceTypeId, pr.targetId, pr.isForward});
    base->setReferences(std::move(refs));
    std::vector<UaBase::Extension> ext;
    for (const UaNodeSet::ParsedExtension& e : n.extensions) ext.emplace_back(UaString(e.name), UaString(e.value));
    base->setExtensions(std::move(ext));
    if (auto* dt = dynamic_cast<UaBase::DataType*>(base.get())) dt->setDefinition(n.definition);
    UaNode* node = makeUaNode(*base, m->second->getSharedMutex());
    if (!node) continue;
    if (UserDataBase* userData = base->userData()) node->setUserData(userData);
    // A node with neither gets no access info of its own.
    if (n.hasAccessRestrictions || !n.rolePermissions.empty()) {
      auto* access = new NodeSetAccessInfo(m->second);
      access->setAccessRestrictions(n.accessRestrictions);
      for (const UaNodeSet::ParsedRolePermission& rp : n.rolePermissions)
        access->addRolePermission(rp.roleId, rp.permissions);
      node->setAccessInfo(access);
      // Gives up the reference held since new; the node keeps its own, so this has to follow
      // setAccessInfo.
      access->releaseReference();
    }
    UaStatus s = m->second->addUaNode(node);
    if (s.isBad()) {
      SrvT::sWarning("Node %s of the nodeset file %s is not added (0x%08x)", n.attributes.nodeId.toXmlString().toUtf8(),
                     m_file.toUtf8(), s.statusCode());
      // The refused node never enters created, so it gets no references or hooks. References of
      // other nodes to it are treated like those to any missing node.
      node->releaseReference();
      continue;
    }
    created.push_back(Created{std::move(base), node, m->second});
  }
  // Frees the parsed nodes, whose content now lives in the base nodes; parsed.namespaceMap is
  // still needed further down.
  parsed.nodes.clear();

  // References at both ends; a type keeps no entry for its instances. An
  // end in a file not loaded yet gets its entry when that file arrives;
  // entries waiting for nodes of this file are made now.
  std::vector<std::pair<UaNodeId, PendingReference>> waiting;
  for (const Created& c : created) {
    // References are linked in a pass of their own because a node may name one that stands later
    // in the file; by now all of them can be found.
    const UaNodeId id = c.node->nodeId();
    for (const UaBase::Reference& ref : c.base->references()) {
      if (ref.referenceTypeId == kHasTypeDefinition) {
        // Forward means this node is the instance, and it gets its entry even if the type is
        // missing. Inverse means this node is the type, so the entry goes to the instance, now or
        // when it arrives.
        if (ref.isForward) {
          c.node->addReferenceEntry(ref.referenceTypeId, ref.targetNodeId, true);
        } else if (UaNode* other = root->findNode(ref.targetNodeId)) {
          other->addReferenceEntry(kHasTypeDefinition, id, true);
        } else {
          waiting.push_back({ref.targetNodeId, PendingReference{kHasTypeDefinition, id, true}});
        }
        continue;
      }
      c.node->addReferenceEntry(ref.referenceTypeId, ref.targetNodeId, ref.isForward);
      // The other end gets the same type with the direction flipped: an inverse Organizes from
      // Line to the Objects folder gives the folder a forward Organizes to Line.
      if (UaNode* other = root->findNode(ref.targetNodeId))
        other->addReferenceEntry(ref.referenceTypeId, id, !ref.isForward);
      else
        waiting.push_back({ref.targetNodeId, PendingReference{ref.referenceTypeId, id, !ref.isForward}});
    }
  }
  {
    std::lock_guard<std::mutex> g(g_pendingLock);
    PendingReferences& pending = g_pending[serverManager];
    ++pending.modules;
    // Marks this importer as counted, which is how shutDown knows that it must lower the count.
    m_serverManager = serverManager;
    std::size_t completed = 0;
    for (const Created& c : created) {
      auto [first, last] = pending.byTarget.equal_range(c.node->nodeId());
      for (auto it = first; it != last; ++it) {
        // The file that left this entry may have been shut down since; the entry is then passed
        // over and erased with the others.
        if (!root->findNode(it->second.sourceId)) continue;  // its node is gone
        c.node->addReferenceEntry(it->second.referenceTypeId, it->second.sourceId, it->second.isForward);
        ++completed;
      }
      pending.byTarget.erase(first, last);
    }
    if (completed)
      SrvT::sInfo("Nodeset file %s: %u references of files loaded before completed at its nodes", m_file.toUtf8(),
                  static_cast<unsigned>(completed));
    // These targets were not found with all nodes of this file in place, so they wait for a file
    // loaded later.
    for (auto& w : waiting) pending.byTarget.emplace(std::move(w.first), std::move(w.second));
  }
  // An object or variable keeps a single type definition: the file's when it names one.
  for (const Created& c : created) {
    OpcUa_NodeClass nc = c.node->nodeClass();
    if (nc != OpcUa_NodeClass_Object && nc != OpcUa_NodeClass_Variable) continue;
    UaNodeId fileType = c.base->typeDefinitionId();
    if (fileType.isNull()) continue;
    // A node can hold an entry from its class besides the one added from the file; entries that
    // name a different type are removed.
    for (const UaReference& r : c.node->forwardReferences())
      if (r.referenceTypeId() == kHasTypeDefinition && r.targetNodeId() != fileType)
        c.node->removeReferenceEntry(kHasTypeDefinition, r.targetNodeId(), true);
  }

  // Data type definitions.
  std::map<UaNodeId, UaNodeSetTypes::DataTypeSource> types;
  for (const Created& c : created)
    if (auto* dt = dynamic_cast<UaBase::DataType*>(c.base.get()))
      types[c.node->nodeId()] = {&dt->definition(), UaString(dt->browseName().name())};
  if (!types.empty()) {
    // The builder gets all types of the file at once, so a subtype may stand before its super
    // type.
    UaNodeSetTypes::DefinitionBuilder builder(root, types);
    builder.buildAll();
    for (const auto& [id, d] : builder.structures()) {
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) {
        // Copied because the builder's definition is const and the namespace has to be set on it.
        UaStructureDefinition def = d;
        def.setNamespace(m->second->getNameSpaceUri());
        m->second->registerDataTypeDefinition(def);
      }
    }
    for (const auto& [id, d] : builder.enumerations())
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) m->second->registerDataTypeDefinition(d);
    for (const auto& [id, d] : builder.optionSets())
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) m->second->registerDataTypeDefinition(d);
    UaNodeSetTypes::SetDataTypeDefinitions(root, builder);
  }

  // Structure values of the file's own types (or of types of earlier files),
  // of variables and of variable types (their default values).
  UaNodeSetTypes::XmlStructureValues values(root, parsed.namespaceMap, m_limits);
  for (const Created& c : created) {
    if (c.node->nodeClass() == OpcUa_NodeClass_Variable) {
      auto* variable = static_cast<UaVariableCache*>(c.node);
      UaDataValue current = variable->UaVariableCache::value(nullptr);
      UaVariant v = current.variant();
      // Works on the copy v; when nothing is converted the stored value stays, for instance as
      // XML.
      if (values.convert(v))
        variable->UaVariableCache::setValue(nullptr, UaDataValue(v, OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                                            OpcUa_False);
    } else if (c.node->nodeClass() == OpcUa_NodeClass_VariableType) {
      // The static cast rests on makeUaNode, which creates this very class for the node class, as
      // it does UaVariableCache for variables.
      auto* type = static_cast<UaGenericVariableType*>(c.node);
      UaVariant v = type->value(nullptr).variant();
      if (values.convert(v)) type->setValue(v);
    }
  }

  // The node managers' hooks, then the end of the import.
  for (Created& c : created) {
    // Runs after references and values are complete, so a hook sees the children of its node even
    // when they stand later in the file.
    if (c.node->nodeClass() == OpcUa_NodeClass_Variable) {
      c.nm->variableCreated(static_cast<UaVariable*>(c.node), static_cast<UaBase::Variable&>(*c.base));
    } else if (c.node->nodeClass() == OpcUa_NodeClass_Object) {
      c.nm->objectCreated(static_cast<UaObject*>(c.node), static_cast<UaBase::Object&>(*c.base));
    }
  }
  // Called after the last single hook; the list holds just the managers started for this file.
  for (NodeManagerNodeSetXml* nm : m_nodeManagers) nm->allNodesAndReferencesCreated();
  SrvT::sInfo("Nodeset file %s loaded: %u nodes in %u namespaces", m_file.toUtf8(),
              static_cast<unsigned>(created.size()), static_cast<unsigned>(m_nodeManagers.size()));
  return OpcUa_Good;
}

// A repeated call does no harm: the server manager is null and the list is empty by then.
UaStatus UaNodeSetXmlParserUaNode::shutDown() {
  if (m_serverManager) {
    std::lock_guard<std::mutex> g(g_pendingLock);
    auto it = g_pending.find(m_serverManager);
    // Entries this file left stay while other importers run; startUp checks that their source
    // still exists before using them.
    if (it != g_pending.end() && --it->second.modules <= 0) g_pending.erase(it);
    m_serverManager = nullptr;
  }
  std::vector<NodeManagerNodeSetXml*> managers;
  // Emptied first, so nodeManagers no longer hands out managers that are being shut down.
  managers.swap(m_nodeManagers);
  // In reverse order of starting, so a manager goes before those started ahead of it.
  for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
    (*it)->shutDown();
    delete *it;
  }
  return OpcUa_Good;
}
