// Loading the standard nodeset and small hand-made nodesets.
#include <gtest/gtest.h>

#include "opcua/nodeset/embeddednodesets.h"
#include "opcua/nodeset/uanodesetbinary.h"

namespace {

using UaAddressSpace::NodeAttributes;
using UaAddressSpace::NodeStore;

// Loads the embedded namespace 0 once and then samples it: attributes, a type definition, an
// inverse reference, the type tree and two kinds of array value. The ASSERTs guard steps whose
// results later lines use; a failed EXPECT lets the remaining checks run.
TEST(NodeSetLoader, StandardNamespaceIsComplete) {
  NodeStore store;
  std::size_t len = 0;
  const char* ns0 = UaNodeSet::StandardNodeSetBinary(&len);
  UaNodeSet::LoadResult r = UaNodeSet::LoadBinaryNodeSet(ns0, len, store);
  ASSERT_EQ(r.status, OpcUa_Good) << r.error;
  // A lower bound, so the check still holds when the standard set gains nodes.
  EXPECT_GT(r.nodes, 5000u);

  NodeAttributes server;
  ASSERT_TRUE(store.getNode(UaNodeId(OpcUaId_Server, 0), server));
  EXPECT_EQ(server.nodeClass, OpcUa_NodeClass_Object);
  EXPECT_STREQ(server.browseName.toString().toUtf8(), "Server");
  EXPECT_EQ(store.typeDefinition(UaNodeId(OpcUaId_Server, 0)), UaNodeId(OpcUaId_ServerType, 0));
  // References in both directions: Objects organizes Server, Server is organized by Objects.
  bool organizedBy = false;
  // The inverse entry may stand anywhere in the list, so all references of Server are searched.
  for (const auto& ref : store.references(UaNodeId(OpcUaId_Server, 0)))
    if (!ref.isForward && ref.referenceTypeId == UaNodeId(OpcUaId_Organizes, 0) &&
        ref.targetId == UaNodeId(OpcUaId_ObjectsFolder, 0))
      organizedBy = true;
  EXPECT_TRUE(organizedBy);
  // Type tree.
  EXPECT_TRUE(store.isSubtypeOf(UaNodeId(OpcUaId_AnalogItemType, 0), UaNodeId(OpcUaId_BaseDataVariableType, 0)));
  // The supertype is not the direct parent: HasComponent reaches HierarchicalReferences through
  // Aggregates and HasChild, so the check has to climb several levels.
  EXPECT_TRUE(store.isSubtypeOf(UaNodeId(OpcUaId_HasComponent, 0), UaNodeId(OpcUaId_HierarchicalReferences, 0)));
  // String and Number both lie below BaseDataType on separate branches; a shared ancestor must not
  // count as a subtype relation.
  EXPECT_FALSE(store.isSubtypeOf(UaNodeId(OpcUaId_String, 0), UaNodeId(OpcUaId_Number, 0)));
  // Values: a list of localized texts and a list of structures.
  NodeAttributes enumStrings;
  ASSERT_TRUE(store.getNode(UaNodeId(OpcUaId_ServerState_EnumStrings, 0), enumStrings));
  EXPECT_EQ(enumStrings.value.type(), OpcUaType_LocalizedText);
  EXPECT_EQ(enumStrings.value.arraySize(), 8);
  NodeAttributes args;
  ASSERT_TRUE(store.getNode(UaNodeId(11493, 0) /* Server.GetMonitoredItems.InputArguments */, args));
  UaExtensionObjectArray eos;
  ASSERT_EQ(args.value.toExtensionObjectArray(eos), OpcUa_Good);
  ASSERT_EQ(eos.length(), 1u);
  // The structure is unpacked as the type given in the call. A null result must be caught before
  // the cast pointer is dereferenced below.
  UaExtensionObject first(eos[0]);
  auto* arg = static_cast<const OpcUa_Argument*>(first.object(&OpcUa_Argument_EncodeableType));
  ASSERT_NE(arg, nullptr);
  EXPECT_STREQ(OpcUa_String_GetRawString(&arg->Name), "SubscriptionId");
  EXPECT_EQ(arg->DataType.Identifier.Numeric, static_cast<OpcUa_UInt32>(OpcUaId_UInt32));
}

// A node with many references (a type with thousands of instances) keeps
// each reference once, in the order added.
TEST(NodeStore, ManyReferencesStayUniqueAndOrdered) {
  NodeStore store;
  // An ASSERT inside the lambda leaves only the lambda, so a failed add is reported but the test
  // body runs on.
  auto node = [&store](OpcUa_UInt32 id) {
    NodeAttributes a;
    a.nodeClass = OpcUa_NodeClass_Object;
    a.nodeId = UaNodeId(id, 1);
    ASSERT_TRUE(store.addNode(a));
  };
  const UaNodeId hub(1, 1), organizes(OpcUaId_Organizes, 0), hasComponent(OpcUaId_HasComponent, 0);
  node(1);
  // Ids 2 to 201 give the hub 200 forward references, so refs[i] must later point at id i + 2:
  // refs[0] at 2, refs[199] at 201.
  for (OpcUa_UInt32 i = 2; i <= 201; ++i) {
    node(i);
    store.addReference(hub, organizes, UaNodeId(i, 1));
  }
  // Again, both ways round: nothing new.
  for (OpcUa_UInt32 i = 2; i <= 201; ++i) store.addReference(hub, organizes, UaNodeId(i, 1));
  store.addReference(UaNodeId(150, 1), organizes, hub);     // the other direction at the hub: new
  store.addReference(hub, hasComponent, UaNodeId(150, 1));  // another type: new
  store.addOneWayReference(hub, {hasComponent, UaNodeId(999, 1), true});
  store.addReference(hub, hasComponent, UaNodeId(999, 1));  // known from the one-way add
  std::vector<UaAddressSpace::Reference> refs = store.references(hub);
  // 200 Organizes, one inverse Organizes at index 200, HasComponent to 150 at index 201 and to 999
  // at index 202 make 203; the repeated adds contribute nothing.
  ASSERT_EQ(refs.size(), 203u);
  for (OpcUa_UInt32 i = 0; i < 200; ++i) {
    EXPECT_EQ(refs[i].targetId, UaNodeId(i + 2, 1));
    EXPECT_TRUE(refs[i].isForward);
  }
  EXPECT_FALSE(refs[200].isForward);
  EXPECT_EQ(refs[201].referenceTypeId, hasComponent);
  EXPECT_EQ(refs[202].targetId, UaNodeId(999, 1));
  // Node 150 holds its own ends: the inverse of the hub's Organizes, its forward Organizes to the
  // hub, and the inverse of HasComponent.
  EXPECT_EQ(store.references(UaNodeId(150, 1)).size(), 3u);
}

TEST(NodeSetLoader, NamespacesAreMappedAndBadInputIsRefused) {
  NodeStore store;
  // Taking index 1 beforehand forces a mapping: the file's ns=1 must become index 2 in the store,
  // in node ids and browse names alike.
  store.registerNamespace(UaString("urn:other"));
  const char* xml = R"(<?xml version="1.0"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>urn:mine</Uri></NamespaceUris>
  <Aliases><Alias Alias="Organizes">i=35</Alias><Alias Alias="Int32">i=6</Alias></Aliases>
  <UAObject NodeId="ns=1;i=1" BrowseName="1:Folder"><DisplayName>Folder</DisplayName>
    <References><Reference ReferenceType="Organizes">ns=1;s=Var</Reference></References></UAObject>
  <UAVariable NodeId="ns=1;s=Var" BrowseName="1:Var" DataType="Int32" ValueRank="1" ArrayDimensions="3">
    <DisplayName>Var</DisplayName>
    <Value><ListOfInt32 xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd"><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32></ListOfInt32></Value>
  </UAVariable>
</UANodeSet>)";
  UaNodeSet::LoadResult r = UaNodeSet::LoadNodeSet(xml, std::strlen(xml), store);
  ASSERT_EQ(r.status, OpcUa_Good) << r.error;
  EXPECT_EQ(r.nodes, 2u);
  EXPECT_EQ(store.namespaceIndex(UaString("urn:mine")), 2);
  NodeAttributes var;
  ASSERT_TRUE(store.getNode(UaNodeId(UaString("Var"), 2), var));
  EXPECT_EQ(var.browseName, UaQualifiedName("Var", 2));
  EXPECT_EQ(var.dataType, UaNodeId(OpcUaId_Int32, 0));
  EXPECT_STREQ(var.value.toString().toUtf8(), "{1,2,3}");
  ASSERT_EQ(var.arrayDimensions.size(), 1u);
  // The single reference is Organizes to Var, looked up under the mapped id ns=2;i=1.
  EXPECT_EQ(store.references(UaNodeId(1, 2)).size(), 1u);

  const char* broken = "<UANodeSet><UAObject NodeId=";
  EXPECT_EQ(UaNodeSet::LoadNodeSet(broken, std::strlen(broken), store).status, OpcUa_BadDecodingError);
  EXPECT_EQ(UaNodeSet::LoadNodeSetFile("/nonexistent/file.xml", store).status, OpcUa_BadNotFound);
}

}  // namespace
