/*
 * Creates structured types on the shared test server and checks both results of a creation: the
 * OPC UA definition that clients see and the byte layout that the decoder uses. Layouts sit in a
 * process-wide registry behind the static methods of CKyUaStructuredTypeManager, so a structure or
 * extra id made in one test is still there in the next, and new tests need names of their own. The
 * last test goes the other way, from raw bytes through the decoder to a structure value with named
 * fields.
 */
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "plc_test_types.h"
#include "server/plc/plc_decoder.h"

namespace {
namespace struct_dictionary_test {

using namespace plc_test;

// With a 64-bit long this is the positive number 2147500037, not a negative one, so a failure has
// to be found by comparing with this value and not by testing for less than zero.
constexpr long kEFail = static_cast<long>(0x80004005L);

// Asks for "Inner" a second time with 4 bytes and a single field "other". The call returns 0, yet
// hands back the existing definition with two children and leaves the 8-byte layout alone. A
// caller therefore has to work with the returned definition and not with the fields it asked for.
TEST(StructuredTypeDictionary, AnExistingTypeKeepsItsDefinitionAndLayout) {
  const TestTypes& t = Types();
  UaStructureDefinition definition;
  EXPECT_EQ(CreateStruct("Inner", 4, {BaseField("other", 0, KPWUA_INT32, 4)}, false, &definition), 0);
  EXPECT_EQ(definition.dataTypeId(), t.inner);
  ASSERT_EQ(definition.childrenCount(), 2);
  EXPECT_EQ(definition.child(0).name(), UaString("a"));
  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(t.inner, true);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->byteSize, 8u);
  EXPECT_TRUE(layout->FindFieldInfo(UaString("other")).isEmpty());
  KyStructureField b = layout->FindFieldInfo(UaString("b"));
  EXPECT_EQ(b.byteOffset, 4u);
  EXPECT_EQ(b.encodingSpec.baseType, KPWUA_REAL32);

  // Without creation information the result is an error code, not a crash, even though the other
  // arguments are usable.
  EXPECT_EQ(CreateStructuredType(nullptr, PlcTestServer::Get().device(), nullptr, nullptr, definition), kEFail);
}

// An extra id waits in a list of its own, with a namespace URI beside it, until a lookup that
// allows extra ids asks for it. The URI decides the match, not the index stored in the id: 7 here
// and 3 in the next test are both found under server.ns().
TEST(StructuredTypeDictionary, ExtraIdsResolveOnceThroughTheActualNamespace) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyStructuredType::Ptr layout(new CKyStructuredType(4));
  stExtraNodeId extra{UaNodeId(UaString("Extra"), 7), UaString("urn:test:Device")};
  EXPECT_TRUE(CKyUaStructuredTypeManager::AddExtraStrctTypeInfo(extra, layout));
  EXPECT_FALSE(CKyUaStructuredTypeManager::AddExtraStrctTypeInfo(extra, layout));

  UaNodeId actual(UaString("Extra"), server.ns());
  // This lookup has to come before the one with true. That one moves the entry to the main map,
  // after which a lookup without extra ids succeeds as well.
  EXPECT_FALSE(CKyUaStructuredTypeManager::FindStrctTypeInfo(actual, false));
  EXPECT_EQ(CKyUaStructuredTypeManager::FindStrctTypeInfo(actual, true), layout);
  // Moved to the main map: found without extra ids, and registrable again.
  EXPECT_EQ(CKyUaStructuredTypeManager::FindStrctTypeInfo(actual, false), layout);
  // The same pair was refused above while it was still waiting. The move took it off the waiting
  // list, so the duplicate check no longer sees it.
  EXPECT_TRUE(CKyUaStructuredTypeManager::AddExtraStrctTypeInfo(extra, layout));
  // Another namespace does not match.
  EXPECT_FALSE(CKyUaStructuredTypeManager::FindStrctTypeInfo(UaNodeId(UaString("Extra"), 0), true));
}

// Both structures claim the extra id 1234. No lookup with extra ids may come between the two
// creations: it would move the first entry to the main map, and the second registration would then
// be accepted instead of refused.
TEST(StructuredTypeDictionary, CreationRegistersExtraIds) {
  TraceCapture trace;
  PlcTestServer& server = PlcTestServer::Get();
  auto create = [&](const char* name) {
    CKyUaStructuredTypeCreateInformation info;
    info.name = name;
    info.dataTypeId = server.id(name);
    info.byteSize = 2;
    info.fields.push_back(BaseField("v", 0, KPWUA_INT16, 2));
    info.AddExtraNodeId(UaNodeId(1234, 3), UaString("urn:test:Device"));
    UaStructureDefinition definition;
    return CreateStructuredType(&info, server.device(), nullptr, nullptr, definition);
  };
  EXPECT_EQ(create("WithExtra"), 0);
  // The same extra id for another structure is refused, traced, and the creation still succeeds.
  EXPECT_EQ(create("WithSameExtra"), 0);
  EXPECT_TRUE(trace.Contains("CreateStructureType: Failed to add extra node id to \"WithSameExtra\""));
  // The first claim wins. Comparing the pointers shows that the extra id and the structure's own
  // id lead to one shared layout object, not to two equal copies.
  CKyStructuredType::Ptr found = CKyUaStructuredTypeManager::FindStrctTypeInfo(UaNodeId(1234, server.ns()), true);
  EXPECT_EQ(found, CKyUaStructuredTypeManager::FindStrctTypeInfo(server.id("WithExtra"), false));
}

TEST(StructuredTypeDictionary, FieldKindsOfTheBuildRecord) {
  TraceCapture trace;
  const TestTypes& t = Types();
  PlcTestServer& server = PlcTestServer::Get();
  UaStructureDefinition definition;

  // A base type without an OPC UA type becomes a ByteString; a standard
  // structure such as Range nests its definition; an unknown nested
  // structure is left out.
  ASSERT_EQ(CreateStruct("Kinds", 40,
                         {BaseField("raw", 0, KPWUA_REAL80, 10), BaseField("range", 16, KPWUA_RANGE, 16),
                          KindField("ghost", 32, server.id("NoSuchStructure"), 4, 's'),
                          KindField("color", 36, t.color, 2, 'e', KPWUA_INT16)},
                         false, &definition),
            0);
  // Four fields go in and three come out. Since "ghost" is dropped, "color" moves up from index 3
  // to index 2, so positions in the definition cannot be used as positions in the creation record.
  ASSERT_EQ(definition.childrenCount(), 3);
  EXPECT_EQ(definition.child(0).typeId(), UaNodeId(OpcUaType_ByteString, 0));
  EXPECT_EQ(definition.child(0).valueType(), OpcUaType_ByteString);
  EXPECT_EQ(definition.child(1).valueType(), OpcUaType_ExtensionObject);
  EXPECT_FALSE(definition.child(1).structureDefinition().isNull());
  EXPECT_EQ(definition.child(2).name(), UaString("color"));
  // The PLC stores the enumeration in 2 bytes as INT16, but clients see Int32, the type in which
  // OPC UA carries enumerations. The layout has to keep both: the stored type for reading the
  // bytes and Int32 as the type of the value read.
  EXPECT_EQ(definition.child(2).valueType(), OpcUaType_Int32);
  EXPECT_FALSE(definition.child(2).enumDefinition().isNull());
  EXPECT_EQ(definition.binaryEncodingId(), server.id("<StructuredDataType>Test:Kinds__DefaultBinary"));
  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(StructId("Kinds"), true);
  ASSERT_TRUE(layout);
  // The layout leaves out the same field as the definition. The remaining fields keep their given
  // offsets, so bytes 32 to 35 become a gap and "color" is still read at 36.
  EXPECT_EQ(layout->fields.size(), 3u);
  EXPECT_TRUE(layout->FindFieldInfo(UaString("ghost")).isEmpty());
  EXPECT_EQ(layout->FindFieldInfo(UaString("color")).encodingSpec.readValueType, OpcUaType_Int32);
  EXPECT_EQ(layout->FindFieldInfo(UaString("range")).byteOffset, 16u);

  // Enumerations, unions and option sets the type managers do not know fail the whole structure.
  EXPECT_EQ(CreateStruct("BadEnum", 2, {KindField("e", 0, server.id("NoEnum"), 2, 'e', KPWUA_INT16)}), kEFail);
  // A failed creation must not leave a layout behind, or later lookups would find a structure that
  // has no definition.
  EXPECT_FALSE(CKyUaStructuredTypeManager::FindStrctTypeInfo(StructId("BadEnum"), true));
  EXPECT_EQ(CreateStruct("BadFlags", 6, {KindField("f", 0, server.id("NoFlags"), 6, 'o')}), kEFail);
  EXPECT_TRUE(trace.Contains("CreateStructuredType: no typeinfo available for structure field f"));
  // Range does exist, but in namespace 0, whose node manager is not a type manager. That is a
  // different failure from the unknown id in the line above, and it has its own trace message.
  EXPECT_EQ(CreateStruct("BadUnion", 12, {KindField("u", 0, UaNodeId(OpcUaId_Range, 0), 12, 'u')}), kEFail);
  EXPECT_TRUE(trace.Contains("CreateStructuredType: selected namespace is not a typemanager"));

  // A union record makes an OPC UA Union.
  EXPECT_TRUE(Definition(t.choiceMembers).isUnion());
  EXPECT_FALSE(Definition(t.choiceWrapper).isUnion());
}

TEST(StructuredTypeDictionary, ParseStructureFromVariant) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec;
  spec.isStructure = true;
  spec.dataTypeId = t.inner;
  spec.byteSize = 8;
  UaVariant value;
  // The 8 bytes match the layout of Inner: "a" is read from the first bytes, low byte first, so 5,
  // 0 gives the Int16 5, and "b" starts at byte 4.
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes({5, 0, 0, 0, 0, 0, 0, 0})), value).statusCode(), OpcUa_Good);
  UaGenericStructureValue structure;
  ASSERT_EQ(ParseStructureFromVariant(value, structure).statusCode(), OpcUa_Good);
  UaVariant five;
  five.setInt16(5);
  EXPECT_EQ(structure.value(UaString("a")), five);

  // A standard structure (decoded, not binary), an unknown encoding, no structure at all.
  UaVariant range;
  UaRange(1, 2).toVariant(range);
  EXPECT_EQ(ParseStructureFromVariant(range, structure).statusCode(), OpcUa_BadInternalError);
  UaExtensionObject foreign;
  foreign.setBinary(UaNodeId(UaString("x"), PlcTestServer::Get().ns()), UaByteString());
  EXPECT_EQ(ParseStructureFromVariant(UaVariant(foreign), structure).statusCode(), OpcUa_BadInternalError);
  // Only the badness is checked here, not a particular code as in the two cases above.
  EXPECT_TRUE(ParseStructureFromVariant(UaVariant(OpcUa_Int32(3)), structure).isBad());
}

}  // namespace struct_dictionary_test
}  // namespace
