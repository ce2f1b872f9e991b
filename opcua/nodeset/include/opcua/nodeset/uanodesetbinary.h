// A compact binary form of a node store's content: the nodes with their
// attributes and their references in both directions, exactly as the store
// holds them after loading a NodeSet2 document. The standard namespace 0 is
// built into the program in this form, made from the XML during the build,
// so a server start does not parse 4 MB of XML.
//
// Layout (OPC UA binary encoding throughout): "QVNODES1", UInt32 format
// version, the namespace URIs of indexes 1.., Int32 node count, then per node
// its node class, attributes and references.
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/nodeset/uanodesetloader.h"

namespace UaNodeSet {

// Writes every node of the store with its references.
LoadResult WriteBinaryNodeSet(const UaAddressSpace::NodeStore& store, std::vector<OpcUa_Byte>& out);

// Loads a binary node set into a store that holds no nodes yet (its
// references are stored with both directions, so nodes already there would
// miss theirs: BadInvalidState). The namespaces must land on the indexes they
// had when written (values keep their node ids as written), else
// BadInvalidState. Malformed input is refused whole with BadDecodingError.
LoadResult LoadBinaryNodeSet(const char* data, std::size_t length, UaAddressSpace::NodeStore& store);

}  // namespace UaNodeSet
