/*
 * Answers lookups on parsed nodes and on the nodeset's extensions with linear scans in file order,
 * where the first match wins, and gives the node manager of a nodeset namespace its neutral
 * defaults.
 */
#include "opcua/nodesetimport/uabasenode.h"

#include "opcua/nodesetimport/nodemanagernodesetxml.h"

namespace UaBase {

// Only a forward reference counts: an inverse HasTypeDefinition entry, as a type node may carry,
// points at an instance instead.
UaNodeId BaseNode::typeDefinitionId() const {
  const UaNodeId hasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
  for (const Reference& r : m_references)
    if (r.isForward && r.referenceTypeId == hasTypeDefinition) return r.targetNodeId;
  return UaNodeId();
}

// Writes `value` only on a match, so a caller's preset default survives a false return.
bool BaseNode::extension(const UaString& name, UaString& value) const {
  for (const Extension& e : m_extensions)
    if (e.name() == name) {
      value = e.value();
      return true;
    }
  return false;
}

bool BaseNode::hasExtension(const UaString& name) const {
  UaString ignored;
  return extension(name, ignored);
}

}  // namespace UaBase

// ---------------------------------------------------------------- NodeManagerNodeSetXml
NodeManagerNodeSetXml::NodeManagerNodeSetXml(const UaString& namespaceUri, OpcUa_UInt32 hashTableSize)
    : NodeManagerBase(namespaceUri, OpcUa_False, hashTableSize) {}

NodeManagerNodeSetXml::~NodeManagerNodeSetXml() = default;

// The hooks do nothing here, so a derived node manager overrides just those it needs and need not
// call the base.
void NodeManagerNodeSetXml::variableCreated(UaVariable*, UaBase::Variable&) {}
void NodeManagerNodeSetXml::objectCreated(UaObject*, UaBase::Object&) {}
void NodeManagerNodeSetXml::allNodesAndReferencesCreated() {}

// Returns a copy made under the lock, so a caller can iterate it while setNodesetExtensions
// replaces the list.
std::vector<UaBase::Extension> NodeManagerNodeSetXml::nodesetExtensions() const {
  std::lock_guard<std::mutex> g(m_extensionsLock);
  return m_extensions;
}

bool NodeManagerNodeSetXml::nodesetExtension(const UaString& name, UaString& value) const {
  std::lock_guard<std::mutex> g(m_extensionsLock);
  for (const UaBase::Extension& e : m_extensions)
    if (e.name() == name) {
      value = e.value();
      return true;
    }
  return false;
}

void NodeManagerNodeSetXml::setNodesetExtensions(const std::vector<UaBase::Extension>& extensions) {
  std::lock_guard<std::mutex> g(m_extensionsLock);
  m_extensions = extensions;
}

NodeManagerNodeSetXml* NodeManagerNodeSetXmlCreator::createNodeManager(const UaString& namespaceUri) {
  return new NodeManagerNodeSetXml(namespaceUri);
}
