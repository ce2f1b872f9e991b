// Namespace 0 built straight from its binary form, node by node with the
// server's changes, must serve the same nodes as namespace 0 loaded into a
// store, changed there and imported from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetbinary.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"

namespace {
namespace namespace0_build_test {

using UaAddressSpace::NodeChanges;
using UaAddressSpace::NodeStore;

class Ns0Manager : public NodeManagerBase {
 public:
  Ns0Manager() : NodeManagerBase(UaString("http://opcfoundation.org/UA/")) {}
};

UaDataValue fixedValue() {
  UaDataValue dv;
  dv.setDataValue(UaVariant(OpcUa_Int32(42)), OpcUa_Good, UaDateTime(), UaDateTime());
  return dv;
}

// The same changes to a store and to nodes still to be built: a value, a
// computed value, references (one given twice, one to a node that is not
// there) and changes for a node that does not exist.
template <class Target>
void change(Target& t) {
  t.setValue(UaNodeId(OpcUaId_Server_Auditing, 0), UaVariant(true));
  t.setValue(UaNodeId(OpcUaId_Server_ServerCapabilities_MaxBrowseContinuationPoints, 0), UaVariant(OpcUa_UInt32(7)));
  t.setValueSource(UaNodeId(OpcUaId_Server_ServiceLevel, 0), fixedValue);
  const UaNodeId folder(OpcUaId_Server_ServerCapabilities_AggregateFunctions, 0);
  const UaNodeId organizes(OpcUaId_Organizes, 0);
  t.addReference(folder, organizes, UaNodeId(OpcUaId_AggregateFunction_Average, 0));
  t.addReference(folder, organizes, UaNodeId(OpcUaId_AggregateFunction_Minimum, 0));
  t.addReference(folder, organizes, UaNodeId(OpcUaId_AggregateFunction_Average, 0));
  t.addReference(folder, organizes, UaNodeId(UaString("NotThere"), 0));
  t.setValue(UaNodeId(UaString("NotThere"), 0), UaVariant(OpcUa_Int32(1)));
}

std::string describe(const std::vector<UaReference>& refs) {
  std::string s;
  for (const UaReference& r : refs)
    s += std::string(r.isForward() ? " -" : " <") + r.referenceTypeId().toXmlString().toUtf8() + "-> " +
         r.targetNodeId().toXmlString().toUtf8();
  return s;
}

TEST(Namespace0Build, StraightFromTheBinaryFormServesTheSameNodes) {
  std::size_t length = 0;
  const char* data = UaNodeSet::StandardNodeSetBinary(&length);

  NodeStore store;
  ASSERT_EQ(UaNodeSet::LoadBinaryNodeSet(data, length, store).status, OpcUa_Good);
  change(store);
  Ns0Manager fromStore;
  ASSERT_TRUE(NodeManagerRoot::importNodes(store, 0, &fromStore).isGood());

  NodeChanges changes;
  change(changes);
  UaNodeSet::BinaryNodeSetReader reader(data, length);
  ASSERT_EQ(reader.open().status, OpcUa_Good);
  EXPECT_TRUE(reader.namespaces().empty());
  Ns0Manager direct;
  ASSERT_TRUE(NodeManagerRoot::importBinaryNodes(reader, changes, 0, &direct).isGood());
  const UaNodeSet::LoadResult end = reader.finish();
  EXPECT_EQ(end.status, OpcUa_Good) << end.error;
  EXPECT_EQ(end.nodes, store.nodeCount());

  ASSERT_GT(fromStore.nodeCount(), 5000u);
  ASSERT_EQ(direct.nodeCount(), fromStore.nodeCount());
  EXPECT_EQ(direct.findNode(UaNodeId(UaString("NotThere"), 0)), nullptr);
  std::size_t differing = 0;
  fromStore.forEachNode([&](UaNode* expected) {
    const UaNodeId id = expected->nodeId();
    UaNode* actual = direct.findNode(id);
    if (!actual) {
      if (++differing <= 10) ADD_FAILURE() << "missing " << id.toXmlString().toUtf8();
      return;
    }
    bool same = actual->nodeClass() == expected->nodeClass();
    // Every attribute as a client reads it (the read stamps the time).
    for (OpcUa_Int32 attribute = OpcUa_Attributes_NodeId;
         same && attribute <= OpcUa_Int32{OpcUa_Attributes_AccessLevelEx}; ++attribute) {
      UaDataValue a;
      UaDataValue b;
      expected->getAttributeValue(nullptr, attribute, nullptr, a);
      actual->getAttributeValue(nullptr, attribute, nullptr, b);
      same = UaDataValue::compare(*a.toOpcUaDataValue(), *b.toOpcUaDataValue());
      if (!same && differing < 10) ADD_FAILURE() << id.toXmlString().toUtf8() << " attribute " << attribute;
    }
    const std::vector<UaReference> want = expected->references();
    const std::vector<UaReference> got = actual->references();
    bool sameRefs = want.size() == got.size();
    for (std::size_t i = 0; sameRefs && i < want.size(); ++i)
      sameRefs = want[i].referenceTypeId() == got[i].referenceTypeId() &&
                 want[i].targetNodeId() == got[i].targetNodeId() && want[i].isForward() == got[i].isForward();
    if (!sameRefs && differing < 10)
      ADD_FAILURE() << id.toXmlString().toUtf8() << " references" << describe(got) << "\n  want" << describe(want);
    if (!same || !sameRefs) ++differing;
  });
  EXPECT_EQ(differing, 0u);

  // The changes are there.
  UaDataValue level;
  direct.findNode(UaNodeId(OpcUaId_Server_ServiceLevel, 0))
      ->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, level);
  EXPECT_EQ(level.variant(), UaVariant(OpcUa_Int32(42)));
  const std::vector<UaReference> functions =
      direct.findNode(UaNodeId(OpcUaId_Server_ServerCapabilities_AggregateFunctions, 0))->forwardReferences();
  std::size_t averages = 0;
  for (const UaReference& r : functions)
    if (r.targetNodeId() == UaNodeId(OpcUaId_AggregateFunction_Average, 0)) ++averages;
  EXPECT_EQ(averages, 1u);
}

TEST(Namespace0Build, DamagedBinaryFormIsReportedWhereItBreaks) {
  std::size_t length = 0;
  const char* data = UaNodeSet::StandardNodeSetBinary(&length);
  const std::string whole(data, length);
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  const Case cases[] = {
      {"not a node set", "NOTNODES" + whole.substr(8), false},
      {"cut inside the nodes", whole.substr(0, whole.size() / 2), true},
      {"bytes after the last node", whole + "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UaNodeSet::BinaryNodeSetReader reader(c.bytes.data(), c.bytes.size());
    const UaNodeSet::LoadResult header = reader.open();
    ASSERT_EQ(OpcUa_IsGood(header.status), c.opens) << header.error;
    if (!c.opens) {
      UaAddressSpace::NodeAttributes a;
      std::vector<UaAddressSpace::Reference> refs;
      EXPECT_FALSE(reader.next(a, refs));
      continue;
    }
    Ns0Manager target;
    NodeManagerRoot::importBinaryNodes(reader, NodeChanges(), 0, &target);
    const UaNodeSet::LoadResult end = reader.finish();
    EXPECT_EQ(end.status, OpcUa_BadDecodingError);
    EXPECT_NE(end.error.find("damaged at byte"), std::string::npos) << end.error;
  }
}

}  // namespace namespace0_build_test
}  // namespace
