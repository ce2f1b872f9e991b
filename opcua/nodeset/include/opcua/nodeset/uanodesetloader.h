// Loads NodeSet2 XML documents (IEC 62541-6, Annex F): every node class,
// both reference directions, aliases, namespace mapping, values of every
// built-in type and of structures known to the process (others stay
// XML-encoded extension objects), data type definitions and the extensions
// of nodes and of the whole nodeset.
//
// Two levels: ParseNodeSet reads a document into parsed nodes with their
// node ids already mapped onto a namespace table; LoadNodeSet puts those
// into a node store (the DI nodeset loads that way; namespace 0 is built in
// in the binary form of uanodesetbinary.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "opcua/addressspace/uanodestore.h"

namespace UaNodeSet {

struct LoadResult {
  OpcUa_StatusCode status = OpcUa_Good;
  std::size_t nodes = 0;
  std::string error;  // text for the trace when status is bad
};

// What a document may hold before it is refused.
struct ParseLimits {
  std::size_t maxFileBytes = 256u * 1024u * 1024u;
  std::size_t maxNodes = 1000000;
  std::size_t maxReferencesPerNode = 100000;
  std::size_t maxValueElements = 1000000;  // elements of one value (all levels)
  std::size_t maxValueDepth = 16;          // nesting of variants and structures in a value
  std::size_t maxDefinitionFields = 10000;
  std::size_t maxExtensionBytes = 1024u * 1024u;  // XML text of one extension
};

// One Extension element: named after the element it contains; the value is
// that element's XML text.
struct ParsedExtension {
  std::string name;
  std::string value;
};

// A field of a DataType's Definition element.
struct ParsedDefinitionField {
  std::string name;
  UaLocalizedText displayName;
  UaLocalizedText description;
  UaNodeId dataType;  // structure fields
  OpcUa_Int32 valueRank = -1;
  std::vector<OpcUa_UInt32> arrayDimensions;
  OpcUa_UInt32 maxStringLength = 0;
  bool isOptional = false;
  bool allowSubTypes = false;  // values of subtypes of dataType are allowed
  bool hasValue = false;
  std::int64_t value = 0;  // enumeration and option-set fields
};

// The Definition element of a DataType node.
struct ParsedDefinition {
  bool present = false;
  std::string name;
  bool isUnion = false;
  bool isOptionSet = false;
  std::vector<ParsedDefinitionField> fields;
};

struct ParsedReference {
  UaNodeId referenceTypeId;
  UaNodeId targetId;
  bool isForward = true;
};

// A RolePermission element: a role and the permissions it grants.
struct ParsedRolePermission {
  UaNodeId roleId;
  OpcUa_UInt32 permissions = 0;
};

struct ParsedNode {
  UaAddressSpace::NodeAttributes attributes;
  // The node's AccessRestrictions attribute (bits of AccessRestrictionType)
  // and RolePermissions, as the file gives them.
  bool hasAccessRestrictions = false;
  OpcUa_UInt16 accessRestrictions = 0;
  std::vector<ParsedRolePermission> rolePermissions;
  std::vector<ParsedReference> references;
  std::vector<ParsedExtension> extensions;
  ParsedDefinition definition;  // DataType nodes
};

struct ParsedNodeSet {
  // The file's namespace URIs in file order (file index 1 is the first).
  std::vector<std::string> namespaceUris;
  // File namespace index -> index of the target table (0 -> 0).
  std::vector<OpcUa_UInt16> namespaceMap;
  std::vector<ParsedNode> nodes;  // in document order
  // Extensions of the UANodeSet element itself.
  std::vector<ParsedExtension> extensions;
};

// Gives the index of a namespace URI in the target table (registering it).
using NamespaceMapper = std::function<OpcUa_UInt16(const UaString& uri)>;

// Parses a document. Malformed input (XML errors, node ids or names that do
// not parse, namespace indexes the file does not declare, values that do
// not decode, anything beyond the limits) refuses the whole document with
// BadDecodingError and a text naming the place.
LoadResult ParseNodeSet(const char* xml, std::size_t length, const NamespaceMapper& mapNamespace, ParsedNodeSet& out,
                        const ParseLimits& limits = ParseLimits());
// Reads a file (BadNotFound when it cannot be opened, BadEncodingLimitsExceeded
// when it is larger than the limit).
LoadResult ReadNodeSetFile(const std::string& path, std::string& content, const ParseLimits& limits = ParseLimits());

// Decodes one value element of the XML encoding ("<Int32>5</Int32>",
// "<ListOfString>...</ListOfString>", ...) whose node ids and qualified
// names use the file namespace indexes of namespaceMap.
LoadResult DecodeValueXml(const std::string& elementXml, const std::vector<OpcUa_UInt16>& namespaceMap, UaVariant& out,
                          const ParseLimits& limits = ParseLimits());

// Parses a NodeSet2 document from memory into a node store. The file's
// namespaces are registered in the store and its node ids mapped onto the
// store's indexes. A node whose id the store has already keeps the first.
LoadResult LoadNodeSet(const char* xml, std::size_t length, UaAddressSpace::NodeStore& store);
// Puts parsed nodes (their ids mapped onto the store's namespaces) into a
// store, the same way.
LoadResult LoadParsedNodeSet(const ParsedNodeSet& parsed, UaAddressSpace::NodeStore& store);
LoadResult LoadNodeSetFile(const std::string& path, UaAddressSpace::NodeStore& store);

}  // namespace UaNodeSet
