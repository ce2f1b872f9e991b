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
#include <memory>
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

// Reads a binary node set one node at a time, for callers that build their
// own nodes from it without a store in between. The nodes come in the order
// they were written; a node's references are as a store holds them (both
// directions, each once).
class BinaryNodeSetReader {
 public:
  BinaryNodeSetReader(const char* data, std::size_t length);
  ~BinaryNodeSetReader();
  BinaryNodeSetReader(const BinaryNodeSetReader&) = delete;
  BinaryNodeSetReader& operator=(const BinaryNodeSetReader&) = delete;

  // Reads the header: BadDecodingError (with its text) when the data is not
  // a binary node set of a known format.
  LoadResult open();
  // After open: the namespace URIs of indexes 1.. and the number of nodes.
  const std::vector<UaString>& namespaces() const { return m_namespaces; }
  std::size_t nodeCount() const { return m_nodeCount; }
  // The next node, replacing what node and references held; false after the
  // last node and on damaged input (finish() tells them apart).
  bool next(UaAddressSpace::NodeAttributes& node, std::vector<UaAddressSpace::Reference>& references);
  // After the last node: Good when every node was read and the data ends
  // there, else BadDecodingError with the place of the damage.
  LoadResult finish() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
  std::vector<UaString> m_namespaces;
  std::size_t m_nodeCount = 0;
  std::size_t m_read = 0;
  bool m_damaged = false;
};

}  // namespace UaNodeSet
