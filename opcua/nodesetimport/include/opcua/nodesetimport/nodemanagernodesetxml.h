// The node managers of user nodeset files: one per namespace of a file,
// made by a creator the file's importer asks, filled by the importer.
// Derived node managers hook into the import: every variable and object is
// announced once the file's nodes and references all stand, then the end of
// the import. The extensions of the nodeset element stay available to them.
#pragma once

#include <vector>

#include "opcua/nodesetimport/uabasenode.h"
#include "opcua/server/nodemanagerbase.h"

class NodeManagerNodeSetXml : public NodeManagerBase {
 public:
  NodeManagerNodeSetXml(const UaString& namespaceUri, OpcUa_UInt32 hashTableSize = 10007);
  ~NodeManagerNodeSetXml() override;

  // Called for each variable and object of the file (in file order) after
  // all nodes and references of the file were created.
  virtual void variableCreated(UaVariable* pNewNode, UaBase::Variable& variable);
  virtual void objectCreated(UaObject* pNewNode, UaBase::Object& object);
  // Called once after the hooks above.
  virtual void allNodesAndReferencesCreated();

  // The extensions of the file's UANodeSet element.
  std::vector<UaBase::Extension> nodesetExtensions() const;
  // The value of the nodeset extension of that name; false when there is none.
  bool nodesetExtension(const UaString& name, UaString& value) const;
  // Set by the importer before any node is created.
  void setNodesetExtensions(const std::vector<UaBase::Extension>& extensions);

  // Registers the definition of a data type whose node exists already, so
  // values of the type decode and encode (used by the importer).
  void registerDataTypeDefinition(const UaStructureDefinition& definition) { registerStructureDefinition(definition); }
  void registerDataTypeDefinition(const UaEnumDefinition& definition) { registerEnumDefinition(definition); }
  void registerDataTypeDefinition(const UaOptionSetDefinition& definition) { registerOptionSetDefinition(definition); }

 private:
  mutable std::mutex m_extensionsLock;
  std::vector<UaBase::Extension> m_extensions;
};

// Makes the node manager of one namespace of a nodeset file.
class NodeManagerNodeSetXmlCreator {
 public:
  NodeManagerNodeSetXmlCreator() = default;
  virtual ~NodeManagerNodeSetXmlCreator() = default;
  NodeManagerNodeSetXmlCreator(const NodeManagerNodeSetXmlCreator&) = delete;
  NodeManagerNodeSetXmlCreator& operator=(const NodeManagerNodeSetXmlCreator&) = delete;
  // A new node manager for the namespace; the importer owns it.
  virtual NodeManagerNodeSetXml* createNodeManager(const UaString& namespaceUri);
};
