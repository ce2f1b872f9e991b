// Loads NodeSet2 XML documents (IEC 62541-6, Annex F) into a node store:
// every node class, both reference directions, aliases, namespace mapping,
// and values of the built-in types and of structures known to the process.
#pragma once

#include <string>

#include "opcua/addressspace/uanodestore.h"

namespace UaNodeSet {

struct LoadResult {
  OpcUa_StatusCode status = OpcUa_Good;
  std::size_t nodes = 0;
  std::string error;  // text for the trace when status is bad
};

// Parses a NodeSet2 document from memory. The file's namespaces are
// registered in the store and its node ids mapped onto the store's indexes.
LoadResult LoadNodeSet(const char* xml, std::size_t length, UaAddressSpace::NodeStore& store);
LoadResult LoadNodeSetFile(const std::string& path, UaAddressSpace::NodeStore& store);

// The standard namespace 0 nodeset, embedded into the program.
const char* StandardNodeSet(std::size_t* length);
// The device-integration (DI) nodeset, embedded into the program.
const char* DiNodeSet(std::size_t* length);

}  // namespace UaNodeSet
