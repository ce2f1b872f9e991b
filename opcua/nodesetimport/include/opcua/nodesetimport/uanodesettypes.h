// Data types of NodeSet2 files in the running server: the Definition
// elements of a file's data types turned into structure, union, enumeration
// and option-set definitions, and the XML-encoded structure values the
// loader kept turned into binary ones once those definitions stand.
//
// Used by the importer of user nodeset files and by the node managers that
// load a built-in nodeset (device integration).
#pragma once

#include <map>
#include <set>
#include <vector>

#include "opcua/nodeset/uanodesetloader.h"
#include "opcua/types/uadatatypedefinitions.h"

class NodeManagerRoot;

namespace UaNodeSetTypes {

// A data type of the file: its parsed Definition and its browse name (the
// name of a definition without Name).
struct DataTypeSource {
  const UaNodeSet::ParsedDefinition* definition = nullptr;
  UaString browseName;
};

// Builds the definitions of the file's data types. The DataType nodes and
// their references (HasSubtype, HasEncoding) must stand in the server. Field
// types and super types may be types of the same file (in any order), of
// namespace 0 or of files loaded before. A structure's definition lists its
// super type's fields first, then its own.
class DefinitionBuilder {
 public:
  DefinitionBuilder(NodeManagerRoot* root, std::map<UaNodeId, DataTypeSource> types);
  void buildAll();

  const std::map<UaNodeId, UaStructureDefinition>& structures() const { return m_structures; }
  const std::map<UaNodeId, UaEnumDefinition>& enumerations() const { return m_enumerations; }
  const std::map<UaNodeId, UaOptionSetDefinition>& optionSets() const { return m_optionSets; }

 private:
  UaNodeId superType(const UaNodeId& id) const;
  UaNodeId encoding(const UaNodeId& dataTypeId, const char* name) const;
  UaStructureDefinition knownStructure(const UaNodeId& id) const;
  void build(const UaNodeId& id, int depth);
  UaStructureField field(const UaNodeSet::ParsedDefinitionField& f, int depth);

  NodeManagerRoot* m_root;
  std::map<UaNodeId, DataTypeSource> m_types;
  std::set<UaNodeId> m_done;
  std::set<UaNodeId> m_busy;
  std::map<UaNodeId, UaStructureDefinition> m_structures;
  std::map<UaNodeId, UaEnumDefinition> m_enumerations;
  std::map<UaNodeId, UaOptionSetDefinition> m_optionSets;
};

// Sets the DataTypeDefinition attribute of the built types' nodes.
void SetDataTypeDefinitions(NodeManagerRoot* root, const DefinitionBuilder& builder);

// Values of structures the loader kept XML-encoded (types the process did
// not know while it read the file): decoded by the definitions the server
// knows now and re-encoded in binary, nested and subtyped values included.
// A value that does not decode stays as it is.
class XmlStructureValues {
 public:
  XmlStructureValues(NodeManagerRoot* root, const std::vector<OpcUa_UInt16>& namespaceMap,
                     const UaNodeSet::ParseLimits& limits);
  // True when the value changed.
  bool convert(UaVariant& value);

 private:
  UaStructureDefinition definitionOf(const UaNodeId& id) const;
  bool decode(const UaExtensionObject& in, UaExtensionObject& out, int depth);
  bool convertAt(UaVariant& value, int depth);
  bool decodeStructure(const void* body, const UaStructureDefinition& definition, UaExtensionObject& out, int depth);
  bool decodeField(const void* element, const UaStructureField& field, UaVariant& out, int depth);

  NodeManagerRoot* m_root;
  const std::vector<OpcUa_UInt16>& m_namespaceMap;
  const UaNodeSet::ParseLimits& m_limits;
};

}  // namespace UaNodeSetTypes
