/*
 * Checks how a PLC type manager turns type descriptions into nodes of a running in-process server
 * and finds them again by id. The tests create types through the manager of the shared device
 * namespace, then look at the result both through the manager and through the server's nodes.
 * Types and nodes stay in that server from one test to the next, so each test uses type names of
 * its own or the common set from Types(). The shutdown test works on a separate manager, because
 * emptying the shared one would affect the others.
 */
#include <gtest/gtest.h>

#include "plc_test_types.h"

namespace {

using namespace plc_test;

const UaNodeId kOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
// With these reference types, the last argument of hasReference gives the direction: true asks for
// a forward reference, false for an inverse one.
const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);

// The node of an id anywhere in the server (no reference kept).
UaNode* Find(const UaNodeId& id) { return PlcTestServer::Get().device()->findNode(id); }

TEST(PlcTypeManager, FoldersAndDictionaryOfTheNamespace) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyUaPlcTypeManager* manager = server.typeManager();
  ASSERT_NE(manager->getBaseFolder(), nullptr);
  // Every type namespace has its base folder under the same numeric id 64; only the namespace
  // index tells the folders apart.
  EXPECT_EQ(manager->getBaseFolder()->nodeId(), UaNodeId(64, server.ns()));
  EXPECT_EQ(manager->getBaseFolder()->browseName().toString(), UaString("Device"));
  // The shared folder lives in namespace 1, outside the device namespace, so that several managers
  // can hang their base folders under it.
  UaNode* shared = Find(UaNodeId(UaString("KyrmontCtrlTypes"), 1));
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->hasReference(kOrganizes, UaNodeId(64, server.ns()), true));
  // The inverse reference shows that the shared folder itself is organized by the server's
  // standard ObjectTypes folder.
  EXPECT_TRUE(shared->hasReference(kOrganizes, UaNodeId(OpcUaId_ObjectTypesFolder, 0), false));
  EXPECT_NE(Find(UaNodeId(UaString("DeviceDictionary"), server.ns())), nullptr);

  // A second manager of another namespace shares the folder.
  CKyUaPlcTypesNodeManager* global =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager());
  ASSERT_NE(global->GetTypeManager(), nullptr);
  EXPECT_TRUE(shared->hasReference(kOrganizes, UaNodeId(64, global->getNameSpaceIndex()), true));
  // Adding the second namespace must leave the reference to the first one in place.
  EXPECT_TRUE(shared->hasReference(kOrganizes, UaNodeId(64, server.ns()), true));

  // A null server manager is rejected with a status. The call goes to the manager that is already
  // running and that the other tests go on using.
  EXPECT_EQ(manager->StartUp(UaString("x"), nullptr).statusCode(), OpcUa_BadInvalidArgument);
}

// A name becomes a string id with the prefix #Type|, while a GUID is used unchanged as the
// identifier. Both get the manager's namespace index.
TEST(PlcTypeManager, TypeIds) {
  PlcTestServer& server = PlcTestServer::Get();
  EXPECT_EQ(server.typeManager()->BuildTypeId(UaString("ST_Motor")), UaNodeId(UaString("#Type|ST_Motor"), server.ns()));
  UaGuid guid;
  ASSERT_TRUE(guid.fromString(UaString("72962B91-FA75-4AE6-8D28-B404DC7DAF63")));
  EXPECT_EQ(server.typeManager()->BuildTypeId(guid), UaNodeId(guid, server.ns()));
}

TEST(PlcTypeManager, ObjectTypesWithMembersAndSubtypes) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyUaPlcTypeManager* manager = server.typeManager();
  UaNodeId motorId = manager->BuildTypeId(UaString("ST_Motor"));
  motorId.setNamespaceIndex(0);  // the creator moves it into the manager's namespace
  CKyUaPlcDynamicType::Ptr motor =
      manager->CreateTypeInfo(UaString("ST_Motor"), motorId, KyUaObjectType_DataItemType, nullptr);
  ASSERT_TRUE(motor);
  // The id is passed by reference: it went in with namespace 0 and comes back with the manager's
  // index, so callers must use the changed id from here on.
  EXPECT_EQ(motorId.namespaceIndex(), server.ns());
  EXPECT_EQ(motor->getNodeId(), motorId);
  EXPECT_EQ(manager->FindTypeInfo(motorId), motor);
  ASSERT_NE(motor->typeNode, nullptr);
  // 2365 is the standard DataItemType. The kind passed to CreateTypeInfo decides the type
  // definition; the function block type further down gets BaseObjectType instead.
  EXPECT_EQ(motor->typeNode->typeDefinitionId(), UaNodeId(2365, 0));
  EXPECT_TRUE(manager->getBaseFolder()->hasReference(kOrganizes, motorId, true));

  // The same id again: null, and the first type stays.
  UaNodeId again = motorId;
  EXPECT_FALSE(manager->CreateTypeInfo(UaString("ST_Motor"), again, KyUaObjectType_DataItemType, nullptr));
  EXPECT_EQ(manager->FindTypeInfo(motorId), motor);
  // A refused duplicate must not take the existing node with it.
  EXPECT_NE(Find(motorId), nullptr);
  // Only the object-type kinds are made here.
  UaNodeId other = manager->BuildTypeId(UaString("NotAnObjectType"));
  EXPECT_FALSE(manager->CreateTypeInfo(UaString("x"), other, KyUaObjectType_Enumeration, nullptr));

  // A type node reports no description until one is set, rather than offering an empty one.
  EXPECT_FALSE(motor->typeNode->isDescriptionSupported());
  motor->setDescription(UaString("A motor"));
  EXPECT_TRUE(motor->typeNode->isDescriptionSupported());
  EXPECT_EQ(motor->typeNode->description(nullptr).toString(), UaString("A motor"));

  motor->AddDataItemTypeChild(UaString("speed"), OpcUaType_Double, -1, kHasComponent, UaString("rpm"));
  motor->AddDataItemTypeChild(UaString("temps"), OpcUaType_Float, 0, kHasComponent, UaString());
  // The id of a member is the id of its type plus a bar and the member's name. The cast yields
  // null for a missing node as well as for one of another class, so one check covers both.
  auto* speed = dynamic_cast<UaVariableCache*>(Find(UaNodeId(UaString("#Type|ST_Motor|speed"), server.ns())));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->nodeClass(), OpcUa_NodeClass_Variable);
  EXPECT_EQ(speed->dataType(), UaNodeId(OpcUaType_Double, 0));
  EXPECT_EQ(speed->typeDefinitionId(), UaNodeId(2365, 0));
  EXPECT_EQ(speed->accessLevel(), OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_CurrentWrite);
  EXPECT_EQ(speed->description(nullptr).toString(), UaString("rpm"));
  auto* temps = dynamic_cast<UaVariableCache*>(Find(UaNodeId(UaString("#Type|ST_Motor|temps"), server.ns())));
  ASSERT_NE(temps, nullptr);
  // A value rank of 0 means one or more dimensions in OPC UA, and is passed through to the node
  // unchanged.
  EXPECT_EQ(temps->valueRank(), 0);
  EXPECT_TRUE(temps->description(nullptr).toString().isEmpty());
  EXPECT_TRUE(motor->typeNode->hasReference(kHasComponent, temps->nodeId(), true));

  // A structured member names its type; a derived type is a subtype.
  UaNodeId gearId = manager->BuildTypeId(UaString("ST_Gear"));
  CKyUaPlcDynamicType::Ptr gear =
      manager->CreateTypeInfo(UaString("ST_Gear"), gearId, KyUaObjectType_DataItemType, nullptr);
  motor->AddDynamicTypeChild(UaString("gear"), gear, kHasComponent);
  UaNode* member = Find(UaNodeId(UaString("#Type|ST_Motor|gear"), server.ns()));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->nodeClass(), OpcUa_NodeClass_Object);
  // The member is an object that refers to the gear type as its definition; the members of that
  // type are not copied by name here.
  EXPECT_TRUE(member->hasReference(kHasTypeDefinition, gearId, true));
  // A null type is ignored: no member node appears and the call does not fail.
  motor->AddDynamicTypeChild(UaString("none"), CKyUaPlcDynamicType::Ptr(), kHasComponent);
  EXPECT_EQ(Find(UaNodeId(UaString("#Type|ST_Motor|none"), server.ns())), nullptr);

  UaNodeId fastId = manager->BuildTypeId(UaString("ST_FastMotor"));
  CKyUaPlcDynamicType::Ptr fast =
      manager->CreateTypeInfo(UaString("ST_FastMotor"), fastId, KyUaObjectType_FunctionBlockType, nullptr);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->typeNode->typeDefinitionId(), UaNodeId(OpcUaId_BaseObjectType, 0));
  // The call is made on the base type, with the derived type as its argument, and the reference
  // runs forward from base to derived.
  motor->AddSubType(fast);
  EXPECT_TRUE(motor->typeNode->hasReference(kHasSubtype, fastId, true));
}

TEST(PlcTypeManager, EnumerationsAndOptionSetsGetTheirDataTypes) {
  // Types() creates the common types on first use, so it has to run before anything is looked up
  // by their ids.
  const TestTypes& t = Types();
  PlcTestServer& server = PlcTestServer::Get();
  EXPECT_EQ(t.color, server.typeManager()->BuildTypeId(UaString("Color")));
  UaEnumDefinition color = server.device()->enumDefinition(t.color);
  ASSERT_EQ(color.childrenCount(), 3);
  EXPECT_EQ(color.name(), UaString("Color"));
  EXPECT_TRUE(server.typeManager()->getBaseFolder()->hasReference(kOrganizes, t.color, true));
  EXPECT_NE(server.typeManager()->FindTypeInfo(t.color)->getUaReferenceLists(), nullptr);

  UaOptionSetDefinition flags = server.device()->optionSetDefinition(t.flags);
  EXPECT_EQ(flags.childrenCount(), 3);
  // The id of the binary encoding is derived from the type id by adding __DefaultBinary to its
  // string.
  EXPECT_EQ(flags.binaryEncodingId(), UaNodeId(UaString("#Type|Flags__DefaultBinary"), server.ns()));
  EXPECT_TRUE(server.typeManager()->getBaseFolder()->hasReference(kOrganizes, t.flags, true));

  // The accessors answer only for their own kind.
  CKyUaPlcDynamicType::Ptr colorType = server.typeManager()->FindTypeInfo(t.color);
  EXPECT_NE(colorType->getEnumDef(), nullptr);
  // An accessor for another kind returns null, so a caller can find out the kind of a type by
  // asking, and must check before using the result.
  EXPECT_EQ(colorType->getOptionSetDef(), nullptr);
  EXPECT_EQ(colorType->getUnionDef(), nullptr);
}

TEST(PlcTypeManager, UnionsAnswerToBothIds) {
  const TestTypes& t = Types();
  CKyUaPlcTypeManager* manager = PlcTestServer::Get().typeManager();
  CKyUaPlcDynamicType::Ptr byJqm = manager->FindTypeInfo(t.choiceJqm);
  ASSERT_TRUE(byJqm);
  // Choice is registered under its own id, #Type|Choice, and under that of its member structure.
  // Both lookups must return the same object, not two equal ones.
  EXPECT_EQ(manager->FindTypeInfo(t.choiceMembers), byJqm);
  // The node id reported is that of the member structure, which Types() stored in the union
  // definition.
  EXPECT_EQ(byJqm->getNodeId(), t.choiceMembers);

  // Before its fields are known a union has no node id; taken ids are refused.
  UaNodeId id = manager->BuildTypeId(UaString("Pending"));
  UaNodeId members = manager->BuildTypeId(UaString("Pending$u"));
  CKyUaPlcDynamicType::Ptr pending = manager->CreateUnionInfo(UaString("Pending"), id, members, nullptr);
  ASSERT_TRUE(pending);
  // Passing the member id to CreateUnionInfo is not enough: the definition of Pending was never
  // filled in, so there is no node id to report yet.
  EXPECT_TRUE(pending->getNodeId().isNull());
  UaNodeId fresh = manager->BuildTypeId(UaString("Fresh"));
  // The id of Fresh is free, but its member id already belongs to Pending. One taken id is enough
  // to refuse the union, and the next check shows that the free id was not registered either.
  EXPECT_FALSE(manager->CreateUnionInfo(UaString("Fresh"), fresh, members, nullptr));
  EXPECT_FALSE(manager->FindTypeInfo(fresh));

  // Without a member structure a union answers to its own id only.
  UaNodeId lone = manager->BuildTypeId(UaString("Lone"));
  UaNodeId noMembers;
  ASSERT_TRUE(manager->CreateUnionInfo(UaString("Lone"), lone, noMembers, nullptr));
  // A null member id must not become a key, or a lookup with a null id would return Lone.
  EXPECT_FALSE(manager->FindTypeInfo(UaNodeId()));
  UaNodeId other = manager->BuildTypeId(UaString("Lone2"));
  // Two unions may both lack a member id, since null does not count as taken.
  EXPECT_TRUE(manager->CreateUnionInfo(UaString("Lone2"), other, noMembers, nullptr));
}

TEST(PlcTypeManager, ShutDownForgetsTheTypes) {
  PlcTestServer& server = PlcTestServer::Get();
  // This manager shares the device node manager but keeps its own types. Shutting down the
  // server's manager instead would drop the types whose ids Types() has cached for this server.
  CKyUaPlcTypeManager manager(server.device());
  UaNodeId id = manager.BuildTypeId(UaString("Scratch"));
  CKyUaPlcDynamicType::Ptr type = manager.CreateEnumInfo(UaString("Scratch"), id, nullptr);
  ASSERT_TRUE(type);
  EXPECT_TRUE(manager.FindTypeInfo(id));
  // After the shutdown the manager no longer finds the type, while the pointer held by the test
  // keeps the object and its definition usable.
  EXPECT_EQ(manager.ShutDown().statusCode(), OpcUa_Good);
  EXPECT_FALSE(manager.FindTypeInfo(id));
  EXPECT_EQ(type->getEnumDef()->dataTypeId(), id);  // held types live on
}

}  // namespace
