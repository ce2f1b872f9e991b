// The binary node set form: namespace 0 built in that way must be the same
// address space as its XML, and damaged input must change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetbinary.h"

namespace {

using UaAddressSpace::NodeAttributes;
using UaAddressSpace::NodeStore;
using UaAddressSpace::Reference;

// Everything of a node a client can read, as its wire encoding.
std::vector<OpcUa_Byte> wireForm(const NodeAttributes& a) {
  // Both sides of a comparison go through the same fixed sequence of writes, so equal encoded
  // attributes give equal bytes. An attribute not written here can differ without expectSameStore
  // noticing, so a new field of NodeAttributes needs a write here too.
  std::vector<OpcUa_Byte> out;
  UaStack::Encoder enc(out);
  enc.writeInt32(a.nodeClass);
  enc.writeNodeId(*a.nodeId.toOpcUaNodeId());
  enc.writeQualifiedName(*static_cast<const OpcUa_QualifiedName*>(a.browseName));
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.displayName));
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.description));
  enc.writeUInt32(a.writeMask);
  enc.writeVariant(*static_cast<const OpcUa_Variant*>(a.value));
  enc.writeNodeId(*a.dataType.toOpcUaNodeId());
  enc.writeInt32(a.valueRank);
  enc.writeArray(OpcUaType_UInt32, a.arrayDimensions.data(), static_cast<OpcUa_Int32>(a.arrayDimensions.size()));
  enc.writeByte(a.accessLevel);
  enc.writeDouble(a.minimumSamplingInterval);
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.inverseName));
  enc.writeByte(a.eventNotifier);
  enc.writeVariant(*static_cast<const OpcUa_Variant*>(a.dataTypeDefinition));
  for (bool b : {a.historizing, a.isAbstract, a.symmetric, a.containsNoLoops, a.executable}) enc.writeBoolean(b);
  // EXPECT, because an ASSERT returns without a value and does not compile in a function that
  // returns one; the same goes for binaryOf.
  EXPECT_EQ(enc.status(), OpcUa_Good);
  return out;
}

// Every node of `expected` is in `actual` with the same attributes and the
// same references in the same order, and there are no others.
void expectSameStore(const NodeStore& expected, const NodeStore& actual) {
  // Node ids carry only a namespace index, so equal ids mean the same node only if both tables
  // agree.
  EXPECT_EQ(expected.namespaceArray(), actual.namespaceArray());
  // Equal counts, together with every expected node being found, rule out extra nodes in actual,
  // so one walk over expected is enough.
  ASSERT_EQ(expected.nodeCount(), actual.nodeCount());
  std::size_t differing = 0;
  expected.forEachNode(
      [&](const NodeAttributes& a, const std::vector<Reference>& refs, const UaAddressSpace::ValueSource&) {
        NodeAttributes b;
        // The return below leaves only the callback; the walk goes on with the next node.
        if (!actual.getNode(a.nodeId, b)) {
          ADD_FAILURE() << "missing " << a.nodeId.toXmlString().toUtf8();
          ++differing;
          return;
        }
        const bool same = wireForm(a) == wireForm(b) && a.value == b.value && a.browseName == b.browseName &&
                          a.displayName == b.displayName && a.description == b.description;
        std::vector<Reference> other = actual.references(a.nodeId);
        bool sameRefs = other.size() == refs.size();
        // The size test comes first, so other[i] is never read past its end. Comparing index by
        // index makes the order count, and the loop stops at the first mismatch.
        for (std::size_t i = 0; sameRefs && i < refs.size(); ++i)
          sameRefs = refs[i].referenceTypeId == other[i].referenceTypeId && refs[i].targetId == other[i].targetId &&
                     refs[i].isForward == other[i].isForward;
        if (!same || !sameRefs) {
          // The count rises for each differing node, but the message is limited: with 25
          // mismatched nodes and none missing, ten are printed and the final check still shows 25.
          if (++differing <= 10)
            ADD_FAILURE() << a.nodeId.toXmlString().toUtf8() << (same ? "" : " attributes")
                          << (sameRefs ? "" : " references");
        }
      });
  EXPECT_EQ(differing, 0u);
}

std::vector<OpcUa_Byte> binaryOf(const NodeStore& store) {
  std::vector<OpcUa_Byte> bytes;
  UaNodeSet::LoadResult r = UaNodeSet::WriteBinaryNodeSet(store, bytes);
  EXPECT_EQ(r.status, OpcUa_Good) << r.error;
  return bytes;
}

UaNodeSet::LoadResult loadBinary(const std::vector<OpcUa_Byte>& bytes, NodeStore& store) {
  return UaNodeSet::LoadBinaryNodeSet(reinterpret_cast<const char*>(bytes.data()), bytes.size(), store);
}

// The store read from XML is the yardstick. The loader's own node count is checked against it
// before the two stores are compared node by node.
TEST(NodeSetBinary, BuiltInNamespaceZeroEqualsItsXml) {
  NodeStore fromXml;
  UaNodeSet::LoadResult r = UaNodeSet::LoadNodeSetFile(QV_TEST_NODESET_NS0_XML, fromXml);
  ASSERT_EQ(r.status, OpcUa_Good) << r.error;
  NodeStore fromBinary;
  std::size_t length = 0;
  const char* data = UaNodeSet::StandardNodeSetBinary(&length);
  r = UaNodeSet::LoadBinaryNodeSet(data, length, fromBinary);
  ASSERT_EQ(r.status, OpcUa_Good) << r.error;
  EXPECT_EQ(r.nodes, fromXml.nodeCount());
  expectSameStore(fromXml, fromBinary);
}

// A small set with what namespace 0 lacks: a namespace of its own, string
// ids, every flag set, array dimensions, a view, and references into a
// namespace the set does not hold.
void fillSmallStore(NodeStore& store) {
  const OpcUa_UInt16 ns = store.registerNamespace(UaString("urn:small"));
  NodeAttributes view;
  view.nodeClass = OpcUa_NodeClass_View;
  view.nodeId = UaNodeId(UaString("View"), ns);
  view.browseName = UaQualifiedName("View", ns);
  view.displayName = UaLocalizedText("de", "Sicht");
  view.containsNoLoops = true;
  view.eventNotifier = 1;
  view.writeMask = 7;
  store.addNode(view);
  NodeAttributes var;
  var.nodeClass = OpcUa_NodeClass_Variable;
  var.nodeId = UaNodeId(UaString("Var"), ns);
  var.browseName = UaQualifiedName("Var", ns);
  var.displayName = UaLocalizedText("", "Var");
  var.description = UaLocalizedText("en", "A matrix");
  UaDoubleArray values;
  // Six values, 0 to 2.5 in steps of 0.5, fill the 2 by 3 matrix. The array is set flat; valueRank
  // and arrayDimensions describe the shape, and the dimensions have to multiply out to 6.
  values.create(6);
  for (OpcUa_UInt32 i = 0; i < 6; ++i) values[i] = i * 0.5;
  var.value.setDoubleArray(values);
  var.dataType = UaNodeId(OpcUaId_Double, 0);
  var.valueRank = 2;
  var.arrayDimensions = {2, 3};
  var.accessLevel = 3;
  var.minimumSamplingInterval = 250;
  var.historizing = true;
  store.addNode(var);
  NodeAttributes refType;
  refType.nodeClass = OpcUa_NodeClass_ReferenceType;
  refType.nodeId = UaNodeId(1, ns);
  refType.browseName = UaQualifiedName("Near", ns);
  refType.inverseName = UaLocalizedText("", "Near");
  // The five booleans that wireForm writes are spread over the three nodes: containsNoLoops on the
  // view, historizing on the variable, the others here.
  refType.symmetric = true;
  refType.isAbstract = true;
  refType.executable = false;
  store.addNode(refType);
  // The nodes are added first, so both ends exist when addReference records the forward and the
  // inverse entry.
  store.addReference(view.nodeId, UaNodeId(OpcUaId_Organizes, 0), var.nodeId);
  store.addReference(var.nodeId, refType.nodeId, view.nodeId);
  // The target is in namespace 0, of which this store holds no nodes, so just the forward entry at
  // var is added.
  store.addOneWayReference(var.nodeId, {UaNodeId(OpcUaId_HasTypeDefinition, 0), UaNodeId(63, 0), true});
}

TEST(NodeSetBinary, SmallSetRoundTrips) {
  NodeStore original;
  fillSmallStore(original);
  std::vector<OpcUa_Byte> bytes = binaryOf(original);
  NodeStore loaded;
  UaNodeSet::LoadResult r = loadBinary(bytes, loaded);
  ASSERT_EQ(r.status, OpcUa_Good) << r.error;
  EXPECT_EQ(r.nodes, 3u);
  expectSameStore(original, loaded);
}

TEST(NodeSetBinary, DamagedOrMisplacedInputChangesNothing) {
  NodeStore small;
  fillSmallStore(small);
  const std::vector<OpcUa_Byte> good = binaryOf(small);
  // Every cut short form, and trailing bytes.
  for (std::size_t length = 0; length < good.size(); ++length) {
    // A fresh store per length keeps the attempts independent: nodes left by one would make the
    // next fail with BadInvalidState instead.
    NodeStore store;
    std::vector<OpcUa_Byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(loadBinary(cut, store).status, OpcUa_BadDecodingError) << length;
    ASSERT_EQ(store.nodeCount(), 0u);
  }
  struct Case {
    // Labels failures and also selects the node class case, whose other two members are not used.
    const char* what;
    std::size_t at;  // byte changed, or SIZE_MAX for one appended
    OpcUa_Byte value;
  };
  for (const Case& c :
       {Case{"magic", 0, 'X'}, Case{"version", 8, 9}, Case{"node class", 0, 0}, Case{"trailing", SIZE_MAX, 0}}) {
    // The node class sits at 8 + 4 + 4 + 4 + 9 + 4 = 33, where 9 is the length of urn:small, so
    // the offset depends on fillSmallStore registering just that namespace. Node classes are
    // single bits; 0x55 has four set and names none.
    std::vector<OpcUa_Byte> bad = good;
    if (c.at == SIZE_MAX) {
      bad.push_back(c.value);
    } else if (std::strcmp(c.what, "node class") == 0) {
      // The first node's class follows the header, the namespace and the count.
      bad[8 + 4 + 4 + 4 + std::strlen("urn:small") + 4] = 0x55;
    } else {
      bad[c.at] = c.value;
    }
    NodeStore store;
    EXPECT_EQ(loadBinary(bad, store).status, OpcUa_BadDecodingError) << c.what;
    EXPECT_EQ(store.nodeCount(), 0u) << c.what;
  }
  // A store with nodes would miss the inverse references; another namespace
  // at index 1 would leave the values' node ids pointing elsewhere.
  EXPECT_EQ(loadBinary(good, small).status, OpcUa_BadInvalidState);
  // The bytes are intact here, hence BadInvalidState rather than BadDecodingError. Index 1 belongs
  // to urn:first while the data has urn:small there; unlike the XML loader, this one refuses
  // instead of renumbering.
  NodeStore otherTable;
  otherTable.registerNamespace(UaString("urn:first"));
  EXPECT_EQ(loadBinary(good, otherTable).status, OpcUa_BadInvalidState);
  EXPECT_EQ(otherTable.nodeCount(), 0u);
}

}  // namespace
