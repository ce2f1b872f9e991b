/*
 * Runs the device-integration model as a node manager. At start-up the embedded nodeset is parsed
 * into a temporary store, imported into the server under this manager, and then completed with
 * data type definitions and decoded structure values. The namespace index goes into a process-wide
 * atomic as the last step and shutdown sets it back to 0, so other code can tell from
 * getTypeNamespace() whether the model is running. diNamespaceIndex() answers a different
 * question: it gives an index for the URI whether or not the nodes are loaded.
 */
#include "opcua/companion/opcuadi.h"

#include <atomic>
#include <map>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetloader.h"
#include "opcua/nodesetimport/uanodesettypes.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace OpcUaDi {

namespace {
std::atomic<OpcUa_UInt16> g_namespace{0};
}  // namespace

// Gives 0 when there is no root node manager. A nonzero result does not prove that the DI nodes
// exist; check getTypeNamespace() for that.
OpcUa_UInt16 diNamespaceIndex() {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  if (!root) return 0;
  return root->getServerManager()->registerNamespace(UaString(kNamespaceUri));
}

NodeManagerDevices::NodeManagerDevices(OpcUa_Boolean firesEvents, OpcUa_Int32, OpcUa_Int32, OpcUa_UInt32 hashTableSize)
    : NodeManagerBase(UaString(kNamespaceUri), firesEvents, hashTableSize) {}

NodeManagerDevices::~NodeManagerDevices() = default;

UaStatus NodeManagerDevices::afterStartUp() {
  // The nodeset's namespace indexes map onto the server's table: the
  // loading store starts with the server's namespaces in their order.
  UaAddressSpace::NodeStore store;
  for (const UaString& uri : getServerManager()->nodeStore().namespaceArray()) store.registerNamespace(uri);
  std::size_t length = 0;
  const char* xml = UaNodeSet::DiNodeSet(&length);
  UaNodeSet::ParsedNodeSet parsed;
  UaNodeSet::LoadResult r = UaNodeSet::ParseNodeSet(
      xml, length, [&store](const UaString& uri) { return store.registerNamespace(uri); }, parsed);
  if (OpcUa_IsGood(r.status)) r = UaNodeSet::LoadParsedNodeSet(parsed, store);
  if (OpcUa_IsBad(r.status)) {
    SrvT::sError("Loading the device-integration nodeset failed: %s", r.error.c_str());
    return OpcUa_BadConfigurationError;
  }
  UaStatus s = NodeManagerRoot::importNodes(store, getNameSpaceIndex(), this);
  if (s.isBad()) return s;

  // The data types' definitions (DataTypeDefinition attribute, values of the
  // types decode), then the structure values the loader kept XML-encoded.
  NodeManagerRoot* root = getServerManager()->getNodeManagerRoot();
  // The map points at definitions inside parsed.nodes, so parsed must stay alive and unchanged as
  // long as the map is in use.
  std::map<UaNodeId, UaNodeSetTypes::DataTypeSource> types;
  for (const UaNodeSet::ParsedNode& n : parsed.nodes)
    if (n.attributes.nodeClass == OpcUa_NodeClass_DataType &&
        n.attributes.nodeId.namespaceIndex() == getNameSpaceIndex())
      types[n.attributes.nodeId] = {&n.definition, UaString(n.attributes.browseName.name())};
  UaNodeSetTypes::DefinitionBuilder builder(root, types);
  builder.buildAll();
  for (const auto& [id, d] : builder.structures()) {
    UaStructureDefinition def = d;
    def.setNamespace(getNameSpaceUri());
    registerStructureDefinition(def);
  }
  for (const auto& [id, d] : builder.enumerations()) registerEnumDefinition(d);
  for (const auto& [id, d] : builder.optionSets()) registerOptionSetDefinition(d);
  UaNodeSetTypes::SetDataTypeDefinitions(root, builder);
  UaNodeSetTypes::XmlStructureValues values(root, parsed.namespaceMap, UaNodeSet::ParseLimits());
  for (const UaNodeSet::ParsedNode& n : parsed.nodes) {
    if (n.attributes.nodeId.namespaceIndex() != getNameSpaceIndex()) continue;
    UaNode* node = findNode(n.attributes.nodeId);
    if (auto* variable = dynamic_cast<UaVariableCache*>(node)) {
      // The qualified call reads the cached value directly, past any override in a subclass; the
      // write below goes the same way.
      UaVariant v = variable->UaVariableCache::value(nullptr).variant();
      if (values.convert(v))
        variable->UaVariableCache::setValue(nullptr, UaDataValue(v, OpcUa_Good, UaDateTime(), UaDateTime()),
                                            OpcUa_False);
    } else if (auto* type = dynamic_cast<UaGenericVariableType*>(node)) {
      UaVariant v = type->value(nullptr).variant();
      if (values.convert(v)) type->setValue(v);
    }
  }
  // Published last: a start-up that returned early leaves 0 here, and the PLCopen manager then
  // builds its device types on BaseObjectType.
  g_namespace = getNameSpaceIndex();
  return OpcUa_Good;
}

UaStatus NodeManagerDevices::beforeShutDown() {
  g_namespace = 0;
  return OpcUa_Good;
}

OpcUa_UInt16 NodeManagerDevices::getTypeNamespace() { return g_namespace.load(); }

}  // namespace OpcUaDi
