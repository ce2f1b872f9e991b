// Types from JQM symbols, on symbol trees made in code.
#include <gtest/gtest.h>

#include "atlcom/error_text.h"
#include "codec_test_support.h"
#include "server/testing/fake_jqm_symbol.h"
#include "plc_test_server.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/types_from_jqm.h"

namespace {
namespace types_from_jqm_test {

using namespace plc_test;
using TypePtr = CKyUaPlcDynamicType::Ptr;

constexpr long kEFail = static_cast<long>(0x80004005L);

// Runs the creation and takes over the returned reference.
UaStatus Create(FakeSymbol* symbol, TypePtr& type) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyUaPlcDynamicType* raw = nullptr;
  UaStatus status = CreateTypeInfoForJqmSymbol(symbol, server.typeManager(), server.serverManager(), &raw);
  type.Attach(raw);
  return status;
}

CKyUaPlcTypeManager* GlobalTypes() {
  PlcTestServer& server = PlcTestServer::Get();
  return TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager())
      ->GetTypeManager();
}

UaNode* Find(const UaNodeId& id) { return PlcTestServer::Get().device()->findNode(id); }

// ST_Cfg { a: INT @0, b: DINT @32 } at bit offset base.
FakeSymbol::Ptr Cfg(const std::string& memberName, int64_t base) {
  FakeSymbol::Ptr cfg = NewSymbol(memberName, "ST_Cfg");
  cfg->bitOffs = base;
  cfg->bitSize = 64;
  cfg->children = {BaseMember("a", "INT", base, 16), BaseMember("b", "DINT", base + 32, 32)};
  return cfg;
}

TEST(TypesFromJqm, PlainStructuresBecomeObjectTypesWithMembers) {
  PlcTestServer& server = PlcTestServer::Get();
  FakeSymbol::Ptr base = NewSymbol("base", "ST_PumpBase");
  base->children = {BaseMember("serial", "UDINT", 0, 32)};
  FakeSymbol::Ptr speed = BaseMember("speed", "LREAL", 0, 64);
  speed->comment = "rpm";
  FakeSymbol::Ptr color = NewSymbol("mode", "E_Mode");
  color->typeSpec = TYPESPEC_ENUM;
  FakeSymbol::Ptr many = NewSymbol("cfgs", "ARRAY [1..2] OF ST_Cfg");
  many->array = true;
  FakeSymbol::Ptr motor = NewSymbol("motor", "ST_Pump");
  motor->comment = "A motor";
  motor->children = {speed, Cfg("cfg", 64), color, many};
  motor->extends = base;

  TypePtr type;
  ASSERT_EQ(Create(motor.get(), type).statusCode(), OpcUa_Good);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->kind, KyUaObjectType_DataItemType);
  UaNodeId id = server.typeManager()->BuildTypeId(UaString("ST_Pump"));
  EXPECT_EQ(type->getNodeId(), id);
  EXPECT_EQ(type->typeNode->description(nullptr).toString(), UaString("A motor"));

  auto* speedNode = dynamic_cast<UaVariableCache*>(Find(UaNodeId(UaString("#Type|ST_Pump|speed"), server.ns())));
  ASSERT_NE(speedNode, nullptr);
  EXPECT_EQ(speedNode->dataType(), UaNodeId(OpcUaType_Double, 0));
  EXPECT_EQ(speedNode->valueRank(), -1);
  EXPECT_EQ(speedNode->description(nullptr).toString(), UaString("rpm"));
  UaNode* cfgNode = Find(UaNodeId(UaString("#Type|ST_Pump|cfg"), server.ns()));
  ASSERT_NE(cfgNode, nullptr);
  EXPECT_TRUE(cfgNode->hasReference(UaNodeId(OpcUaId_HasTypeDefinition, 0),
                                    server.typeManager()->BuildTypeId(UaString("ST_Cfg")), true));
  // Enumeration members and arrays of structures get no declaration.
  EXPECT_EQ(Find(UaNodeId(UaString("#Type|ST_Pump|mode"), server.ns())), nullptr);
  EXPECT_EQ(Find(UaNodeId(UaString("#Type|ST_Pump|cfgs"), server.ns())), nullptr);
  // The extended type is the super type.
  TypePtr baseType = server.typeManager()->FindTypeInfo(server.typeManager()->BuildTypeId(UaString("ST_PumpBase")));
  ASSERT_TRUE(baseType);
  EXPECT_TRUE(baseType->typeNode->hasReference(UaNodeId(OpcUaId_HasSubtype, 0), id, true));

  // Asked again, the same type comes back.
  TypePtr again;
  ASSERT_EQ(Create(motor.get(), again).statusCode(), OpcUa_Good);
  EXPECT_EQ(again, type);
}

TEST(TypesFromJqm, WhereATypeLives) {
  PlcTestServer& server = PlcTestServer::Get();
  // A GUID wins over a namespace name: GlobalTypes, GUID node id.
  FakeSymbol::Ptr guided = NewSymbol("x", "ST_Guided");
  guided->hasGuid = true;
  ASSERT_TRUE(QvCppUtils::UuidFromString("12345678-9ABC-DEF0-1234-56789ABCDEF0", &guided->guid));
  guided->typeNamespace = "Lib";
  TypePtr type;
  ASSERT_EQ(Create(guided.get(), type).statusCode(), OpcUa_Good);
  UaGuid guid;
  ASSERT_TRUE(guid.fromString(UaString("12345678-9ABC-DEF0-1234-56789ABCDEF0")));
  EXPECT_EQ(type->getNodeId(), GlobalTypes()->BuildTypeId(guid));
  // Another symbol with the same GUID reuses it.
  FakeSymbol::Ptr same = NewSymbol("y", "ST_OtherName");
  same->hasGuid = true;
  same->guid = guided->guid;
  TypePtr reused;
  ASSERT_EQ(Create(same.get(), reused).statusCode(), OpcUa_Good);
  EXPECT_EQ(reused, type);

  // A namespace name alone: GlobalTypes by name.
  FakeSymbol::Ptr named = NewSymbol("z", "ST_InLib");
  named->typeNamespace = "Lib";
  ASSERT_EQ(Create(named.get(), type).statusCode(), OpcUa_Good);
  EXPECT_EQ(type->getNodeId(), GlobalTypes()->BuildTypeId(UaString("ST_InLib")));
  // Neither: the caller's namespace.
  FakeSymbol::Ptr local = NewSymbol("w", "ST_Local");
  ASSERT_EQ(Create(local.get(), type).statusCode(), OpcUa_Good);
  EXPECT_EQ(type->getNodeId(), UaNodeId(UaString("#Type|ST_Local"), server.ns()));

  // An array is represented by its element; an alias by the type it names
  // under its own name.
  FakeSymbol::Ptr array = NewSymbol("arr", "ARRAY [0..3] OF ST_Local");
  array->array = true;
  array->children = {local};
  ASSERT_EQ(Create(array.get(), type).statusCode(), OpcUa_Good);
  EXPECT_EQ(type->getNodeId(), UaNodeId(UaString("#Type|ST_Local"), server.ns()));
  FakeSymbol::Ptr named2 = NewSymbol("e", "E_Named");
  named2->isEnum = true;
  named2->typeSpec = TYPESPEC_ENUM;
  named2->enumValues = {{0, "Zero", false}};
  FakeSymbol::Ptr alias = NewSymbol("al", "T_Alias");
  alias->typeSpec = TYPESPEC_ALIAS;
  alias->children = {named2};
  ASSERT_EQ(Create(alias.get(), type).statusCode(), OpcUa_Good);
  EXPECT_EQ(type->kind, KyUaObjectType_Enumeration);
  EXPECT_EQ(type->getNodeId(), UaNodeId(UaString("#Type|T_Alias"), server.ns()));

  // Nothing is made for base types, byte strings, nameless types, null symbols
  // or aliases that name nothing.
  FakeSymbol::Ptr iec = BaseMember("i", "INT", 0, 16);
  EXPECT_EQ(Create(iec.get(), type).statusCode(), OpcUa_Bad);
  EXPECT_FALSE(type);
  FakeSymbol::Ptr bytes = NewSymbol("b", "UA_ByteString");
  EXPECT_EQ(Create(bytes.get(), type).statusCode(), OpcUa_Bad);
  FakeSymbol::Ptr nameless = NewSymbol("n", "");
  EXPECT_EQ(Create(nameless.get(), type).statusCode(), OpcUa_Bad);
  EXPECT_EQ(Create(nullptr, type).statusCode(), 0x80004003u);
  FakeSymbol::Ptr dangling = NewSymbol("d", "T_Dangling");
  dangling->typeSpec = TYPESPEC_ALIAS;
  EXPECT_EQ(Create(dangling.get(), type).statusCode(), OpcUa_Bad);
  // An alias chain that never ends is refused, not followed for ever.
  FakeSymbol::Ptr loop = NewSymbol("l", "T_Loop");
  loop->typeSpec = TYPESPEC_ALIAS;
  FakeSymbol::Ptr loop2 = NewSymbol("l2", "T_Loop2");
  loop2->typeSpec = TYPESPEC_ALIAS;
  loop->children = {loop2};
  loop2->children = {loop};
  EXPECT_EQ(Create(loop.get(), type).statusCode(), OpcUa_Bad);
  loop2->children.clear();  // break the cycle of references
}

TEST(TypesFromJqm, EnumerationsAndOptionSets) {
  PlcTestServer& server = PlcTestServer::Get();
  FakeSymbol::Ptr state = NewSymbol("s", "E_State");
  state->isEnum = true;
  state->typeSpec = TYPESPEC_ENUM;
  state->enumValues = {{0, "Off", false}, {1, "On", false}, {0, "Huge", true}, {5, "Fault", false}};
  TypePtr type;
  ASSERT_EQ(Create(state.get(), type).statusCode(), OpcUa_Good);
  UaEnumDefinition definition = server.device()->enumDefinition(type->getNodeId());
  ASSERT_EQ(definition.childrenCount(), 3);
  EXPECT_EQ(definition.child(2).name(), UaString("Fault"));
  EXPECT_EQ(definition.child(2).value(), 5);

  FakeSymbol::Ptr flags = NewSymbol("f", "UA_OptionSet");
  flags->typeName = "OS_Flags";
  flags->optionSet = true;
  flags->children = {NewSymbol("Run", "UA_OptionSet_Option"), NewSymbol("Hold", "ua_optionset_option"),
                     NewSymbol("Error", "UA_OPTIONSET_OPTION")};
  ASSERT_EQ(Create(flags.get(), type).statusCode(), OpcUa_Good);
  UaOptionSetDefinition options = server.device()->optionSetDefinition(type->getNodeId());
  ASSERT_EQ(options.childrenCount(), 3);
  EXPECT_EQ(options.childBit(2), 2u);
  EXPECT_EQ(options.child(1).toString(), UaString("Hold"));

  // A member of another type fails the option set; the type stays registered.
  FakeSymbol::Ptr broken = NewSymbol("f", "OS_Broken");
  broken->optionSet = true;
  broken->children = {NewSymbol("Run", "UA_OptionSet_Option"), NewSymbol("Count", "INT")};
  EXPECT_EQ(Create(broken.get(), type).statusCode(), OpcUa_Bad);
  EXPECT_FALSE(type);
  EXPECT_TRUE(server.typeManager()->FindTypeInfo(server.typeManager()->BuildTypeId(UaString("OS_Broken"))));
}

// U_Val { iValue: DINT, rValue: LREAL } inside ST_Choice { nSel: UDINT @0,
// uUnion: U_Val @32 } at bit offset base.
FakeSymbol::Ptr Choice(const std::string& memberName, int64_t base, const char* switchName = "nSel") {
  FakeSymbol::Ptr members = NewSymbol("uUnion", "U_Val");
  members->bitOffs = base + 32;
  members->bitSize = 64;
  members->children = {BaseMember("iValue", "DINT", base + 32, 32), BaseMember("rValue", "LREAL", base + 32, 64)};
  FakeSymbol::Ptr choice = NewSymbol(memberName, "ST_Choice");
  choice->unionType = true;
  choice->bitOffs = base;
  choice->bitSize = 96;
  choice->hasProperties = true;
  choice->properties = {{"OPC.UA.DA.UnionType", "1"}, {"OPC.UA.DA.UnionType.SwitchField", "nSel"}};
  choice->children = {BaseMember(switchName, "UDINT", base, 32), members};
  return choice;
}

TEST(TypesFromJqm, UnionsOverTwoStructures) {
  PlcTestServer& server = PlcTestServer::Get();
  FakeSymbol::Ptr choice = Choice("c", 0);
  TypePtr type;
  ASSERT_EQ(Create(choice.get(), type).statusCode(), OpcUa_Good);
  ASSERT_EQ(type->kind, KyUaObjectType_Union);
  CKyUaPlcUnionDefinition* definition = type->getUnionDef();
  EXPECT_EQ(definition->switchFieldName, UaString("nSel"));
  EXPECT_EQ(definition->switchFieldIndex, 0);
  EXPECT_EQ(definition->unionFieldName, UaString("uUnion"));
  EXPECT_EQ(definition->unionFieldIndex, 1);
  UaNodeId members(UaString("<StructuredDataType>:U_Val$u"), server.ns());
  EXPECT_EQ(definition->unionTypeId, members);
  EXPECT_EQ(type->getNodeId(), members);
  EXPECT_TRUE(definition->unionDefinition.isUnion());
  EXPECT_EQ(definition->unionDefinition.name(), UaString("U_Val$u"));
  EXPECT_EQ(server.typeManager()->FindTypeInfo(members), type);
  EXPECT_EQ(server.typeManager()->FindTypeInfo(server.typeManager()->BuildTypeId(UaString("ST_Choice"))), type);

  // A union without the configured switch field stays registered but fails.
  FakeSymbol::Ptr odd = Choice("c", 0, "nOther");
  odd->typeName = "ST_OddChoice";
  odd->children[1]->typeName = "U_OddVal";
  EXPECT_EQ(Create(odd.get(), type).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_TRUE(server.typeManager()->FindTypeInfo(server.typeManager()->BuildTypeId(UaString("ST_OddChoice"))));
  // A union symbol without properties.
  FakeSymbol::Ptr bare = Choice("c", 0);
  bare->typeName = "ST_Bare";
  bare->hasProperties = false;
  EXPECT_EQ(Create(bare.get(), type).statusCode(), OpcUa_BadUnexpectedError);
}

long CreateStructure(FakeSymbol* symbol, UaStructureDefinition& definition) {
  PlcTestServer& server = PlcTestServer::Get();
  return CreateStructuredTypeFromJqm(symbol, server.device(), server.typeManager(), server.serverManager(), definition,
                                     false);
}

TEST(StructuresFromJqm, LayoutAndCodecOfAStructureWithEveryMemberKind) {
  PlcTestServer& server = PlcTestServer::Get();
  TraceCapture trace;
  // ST_Plant at bit offset 800: offsets in the layout are relative to it.
  const int64_t b = 800;
  FakeSymbol::Ptr mode = NewSymbol("mode", "E_PlantMode");
  mode->isEnum = true;
  mode->typeSpec = TYPESPEC_ENUM;
  mode->baseTypeName = "INT";
  mode->bitOffs = b + 32;
  mode->bitSize = 16;
  mode->enumValues = {{0, "Idle", false}, {1, "Run", false}};
  FakeSymbol::Ptr levels = NewSymbol("levels", "ARRAY [1..3] OF INT");
  levels->array = true;
  levels->bitOffs = b + 48;
  levels->bitSize = 48;
  levels->bounds = {{1, 3}};
  levels->children = {BaseMember("levels", "INT", b + 48, 16)};
  FakeSymbol::Ptr label = BaseMember("label", "STRING(7)", b + 96, 64);
  label->hasProperties = true;
  label->properties = {{"QvEncoding", "UTF-8"}};
  FakeSymbol::Ptr aliased = BaseMember("oldName", "UINT", b + 160, 16);
  aliased->hasProperties = true;
  aliased->properties = {{"OPC.UA.DA.Alias", "count"}};
  FakeSymbol::Ptr plant = NewSymbol("plant", "ST_Plant");
  plant->typeNamespace = "Site";
  plant->bitOffs = b;
  plant->bitSize = 448;  // 56 bytes
  plant->hasProperties = true;
  plant->properties = {{"OPC.UA.AdditionalStructuredType.NamespaceName", "urn:test:Device"},
                       {"OPC.UA.AdditionalStructuredType.Id", "i=4711"}};
  plant->children = {
      BaseMember("id", "UDINT", b, 32), mode, levels, label, aliased, Cfg("cfg", b + 192), Choice("sel", b + 256)};

  UaStructureDefinition definition;
  ASSERT_EQ(CreateStructure(plant.get(), definition), 0);
  UaNodeId id(UaString("<StructuredDataType>Site:ST_Plant"), server.ns());
  EXPECT_EQ(definition.dataTypeId(), id);
  ASSERT_EQ(definition.childrenCount(), 7);
  EXPECT_EQ(definition.child(4).name(), UaString("count"));
  EXPECT_TRUE(trace.Contains(
      "DEPRECATION WARNING: Attribute OPC.UA.DA.Alias is deprecated and may be removed in future versions (oldName)"));

  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(id, true);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->byteSize, 56u);
  KyStructureField levelsField = layout->FindFieldInfo(UaString("levels"));
  EXPECT_EQ(levelsField.byteOffset, 6u);
  EXPECT_EQ(levelsField.encodingSpec.byteSize, 6u);
  EXPECT_EQ(levelsField.encodingSpec.valueRank, 1);
  EXPECT_EQ(levelsField.encodingSpec.arrayLength(), 3u);
  EXPECT_EQ(layout->FindFieldInfo(UaString("label")).encodingSpec.baseType, KPWUA_UTF8STRING);
  KyStructureField modeField = layout->FindFieldInfo(UaString("mode"));
  EXPECT_EQ(modeField.encodingSpec.baseType, KPWUA_INT16);
  EXPECT_EQ(modeField.encodingSpec.readValueType, OpcUaType_Int32);
  KyStructureField selField = layout->FindFieldInfo(UaString("sel"));
  EXPECT_TRUE(selField.encodingSpec.isUnion);
  EXPECT_EQ(selField.byteOffset, 32u);
  EXPECT_TRUE(layout->FindFieldInfo(UaString("cfg")).encodingSpec.isStructure);
  // Also known under the additional id of its namespace URI.
  EXPECT_EQ(CKyUaStructuredTypeManager::FindStrctTypeInfo(UaNodeId(4711, server.ns()), true), layout);

  // PLC memory through the codec and back, byte for byte.
  plc_test::Bytes raw(56, 0);
  raw[0] = 7;                                     // id
  raw[4] = 1;                                     // mode = Run
  raw[6] = 10, raw[8] = 20, raw[10] = 30;         // levels
  std::memcpy(&raw[12], "\xC3\xA9t\xC3\xA9", 5);  // label, UTF-8
  raw[20] = 0x34, raw[21] = 0x12;                 // count
  raw[24] = 0xFF, raw[25] = 0xFF;                 // cfg.a = -1
  raw[28] = 2;                                    // cfg.b
  raw[32] = 1;                                    // sel: switch 1
  raw[36] = 0x2A;                                 // sel.iValue = 42
  KpwEncodingSpec spec;
  spec.isStructure = true;
  spec.dataTypeId = id;
  spec.byteSize = 56;
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(raw), value).statusCode(), OpcUa_Good);
  UaGenericStructureValue opened;
  ASSERT_EQ(ParseStructureFromVariant(value, opened).statusCode(), OpcUa_Good);
  EXPECT_EQ(opened.value(UaString("label")), UaVariant("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(opened.value(UaString("mode")), UaVariant(OpcUa_Int32(1)));
  RAII::CMemBuffer back = Filled(56, 0);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), raw);

  // Asked again, the existing definition comes back.
  UaStructureDefinition again;
  EXPECT_EQ(CreateStructure(plant.get(), again), 0);
  EXPECT_EQ(again.dataTypeId(), id);
}

TEST(StructuresFromJqm, RefusedStructures) {
  TraceCapture trace;
  UaStructureDefinition definition;
  // The size limit.
  FakeSymbol::Ptr big = NewSymbol("big", "ST_Big");
  big->bitSize = 16384 * 8;
  big->children = {BaseMember("x", "BYTE", 0, 8)};
  EXPECT_EQ(CreateStructure(big.get(), definition), 0);
  FakeSymbol::Ptr tooBig = NewSymbol("big", "ST_TooBig");
  tooBig->bitSize = 16385 * 8;
  tooBig->children = {BaseMember("x", "BYTE", 0, 8)};
  EXPECT_EQ(CreateStructure(tooBig.get(), definition), kEFail);
  EXPECT_TRUE(trace.Contains("CreateStructureType: \"ST_TooBig\" exceeds valid size (struct=16385, max=16384)"));

  // A pointer anywhere, nested structures included.
  FakeSymbol::Ptr inner = NewSymbol("inner", "ST_WithPointer");
  FakeSymbol::Ptr pointer = BaseMember("p", "DINT", 0, 64);
  pointer->pointer = true;
  inner->children = {BaseMember("ok", "INT", 0, 16), pointer};
  FakeSymbol::Ptr outer = NewSymbol("outer", "ST_HoldsPointer");
  outer->children = {inner};
  EXPECT_EQ(CreateStructure(outer.get(), definition), kEFail);
  EXPECT_TRUE(trace.Contains("contains pointer or ref type (\"ST_WithPointer\"->\"p\")"));

  // Base types: unknown to the codec is a byte string; UTF-8 only by the exact text.
  FakeSymbol::Ptr odd = NewSymbol("odd", "ST_Odd");
  odd->bitSize = 16;
  FakeSymbol::Ptr lower = BaseMember("s", "STRING(1)", 0, 16);
  lower->hasProperties = true;
  lower->properties = {{"QvEncoding", "utf-8"}};
  odd->children = {BaseMember("w", "INT24", 0, 24), lower};
  ASSERT_EQ(CreateStructure(odd.get(), definition), 0);
  EXPECT_EQ(definition.child(0).typeId(), UaNodeId(OpcUaType_ByteString, 0));
  CKyStructuredType::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(definition.dataTypeId(), true);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->FindFieldInfo(UaString("s")).encodingSpec.baseType, KPWUA_STRING);

  // No symbol, a base type, a type without name.
  EXPECT_EQ(CreateStructure(nullptr, definition), kEFail);
  FakeSymbol::Ptr iec = BaseMember("i", "INT", 0, 16);
  EXPECT_EQ(CreateStructure(iec.get(), definition), kEFail);
  FakeSymbol::Ptr nameless = NewSymbol("n", "");
  EXPECT_EQ(CreateStructure(nameless.get(), definition), kEFail);
}

TEST(JqmSymbolHelpers, ReferenceTypesAndArrayShapes) {
  FakeSymbol::Ptr plain = NewSymbol("s", "ST");
  FakeSymbol::Ptr block = NewSymbol("fb", "FB");
  block->functionBlock = true;
  FakeSymbol::Ptr member = BaseMember("m", "INT", 0, 16);
  EXPECT_EQ(FindRefType2Use(plain.get(), member.get()), UaNodeId(OpcUaId_HasComponent, 0));
  OpcUa_UInt16 plcOpen = CKyUaPlcOpen::GetTypeNamespaceIdx();
  EXPECT_EQ(FindRefType2Use(block.get(), member.get()), UaNodeId(4004, plcOpen));
  member->hasProperties = true;
  for (auto [itemType, id] :
       {std::pair<const char*, OpcUa_UInt32>{"Output", 4002}, {"Input", 4001}, {"InOut", 4003}, {"Other", 4004}}) {
    member->properties = {{"ItemType", itemType}};
    EXPECT_EQ(FindRefType2Use(block.get(), member.get()), UaNodeId(id, plcOpen)) << itemType;
  }

  int rank = 0, count = 0;
  UaUInt32Array dims, lower;
  GetUaArrayInfoFromJqmSymbol(member.get(), rank, count, dims, lower);
  EXPECT_EQ(rank, -1);
  EXPECT_EQ(count, 1);
  FakeSymbol::Ptr matrix = NewSymbol("m", "ARRAY [1..2, 0..3] OF INT");
  matrix->array = true;
  matrix->bounds = {{1, 2}, {0, 4}};
  GetUaArrayInfoFromJqmSymbol(matrix.get(), rank, count, dims, lower);
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(dims.length(), 2u);
  EXPECT_EQ(dims[1], 4u);
  EXPECT_EQ(lower[0], 1u);
  KpwEncodingSpec spec;
  spec.arrayLengthCache = 99;
  GetUaArrayInfoFromJqmSymbol(matrix.get(), spec, lower);
  EXPECT_EQ(spec.valueRank, 2);
  EXPECT_EQ(spec.arrayLength(), 8u);
}

TEST(JqmSymbolHelpers, OpcFlagFromTheSymbolsProperty) {
  EXPECT_EQ(GetOpcFlagFromJqm(nullptr), 0u);
  FakeSymbol::Ptr symbol = BaseMember("x", "INT", 0, 16);
  EXPECT_EQ(GetOpcFlagFromJqm(symbol.get()), 0xFFFFFFFFu);  // no properties
  symbol->hasProperties = true;
  symbol->properties = {{"ItemType", "Input"}};
  EXPECT_EQ(GetOpcFlagFromJqm(symbol.get()), 0xFFFFFFFFu);  // no OPC.UA.DA
  for (auto [text, flag] : {std::pair<const char*, uint32_t>{"1", 1}, {"0", 0}, {"12abc", 12}, {"abc", 0}, {"", 0}}) {
    symbol->properties = {{"OPC.UA.DA", text}};
    EXPECT_EQ(GetOpcFlagFromJqm(symbol.get()), flag) << text;
  }
}

TEST(JqmSymbolHelpers, DeprecationWarningTexts) {
  TraceCapture trace;
  DeprecationWarning(1, "");
  EXPECT_TRUE(trace.Contains(
      "DEPRECATION WARNING: Attribute OPC.UA.DA.Alias is deprecated and may be removed in future versions"));
  DeprecationWarning(7, "MAIN.x%s");
  EXPECT_TRUE(trace.Contains("DEPRECATION WARNING: #00000007 (MAIN.x%s)"));
}

}  // namespace types_from_jqm_test
}  // namespace
