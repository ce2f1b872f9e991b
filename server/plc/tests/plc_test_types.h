// The PLC types the structured codec tests share, created once in the test
// server's device namespace the way the address-space importers create them:
//
//   Color   enumeration (INT): Red 0, Green 1, Blue 2
//   Flags   option set of 3 options: Run, Hold, Error
//   Inner   { a: INT @0, b: REAL @4 }                              8 bytes, gap at 2..3
//   Outer   { id: UDINT @0, inner: Inner @4, values: ARRAY[3] OF INT @12,
//             color: Color @18, flags: Flags @20, text: STRING(9) @26 }   36 bytes
//   Choice  PLC union: nSwitchField UDINT @0, uUnion @4 (8 bytes) with the
//           members iValue DINT and rValue LREAL                  12 bytes
//   Holder  { u: Choice @0, n: BYTE @12 }                         13 bytes
#pragma once

#include "plc_test_server.h"

namespace plc_test {

struct TestTypes {
  UaNodeId color, flags, inner, outer, choiceMembers, choiceWrapper, choiceJqm, holder;
};

inline long CreateStruct(const char* name, int64_t size,
                         std::initializer_list<CKyUaStructuredTypeCreateInformation::_StructuredTypeField*> fields,
                         bool isUnion = false, UaStructureDefinition* out = nullptr) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyUaStructuredTypeCreateInformation info;
  info.name = name;
  info.dataTypeId = server.id((std::string("<StructuredDataType>Test:") + name).c_str());
  info.byteSize = size;
  info.isUnion = isUnion;
  for (auto* f : fields) info.fields.push_back(f);
  UaStructureDefinition definition;
  long result = CreateStructuredType(&info, server.device(), nullptr, nullptr, definition);
  if (out) *out = definition;
  return result;
}

inline UaNodeId StructId(const char* name) {
  return PlcTestServer::Get().id((std::string("<StructuredDataType>Test:") + name).c_str());
}

inline UaStructureDefinition Definition(const UaNodeId& type) {
  return PlcTestServer::Get().device()->structureDefinition(type);
}

// Created once per test server (see PlcTestServer::Generation).
inline const TestTypes& Types() {
  static TestTypes types;
  static int generation = 0;
  PlcTestServer::Get();
  if (generation == PlcTestServer::Generation()) return types;
  generation = PlcTestServer::Generation();
  types = [] {
    PlcTestServer& server = PlcTestServer::Get();
    CKyUaPlcTypeManager* manager = server.typeManager();
    TestTypes t;

    UaNodeId colorId = manager->BuildTypeId(UaString("Color"));
    CKyUaPlcDynamicType::Ptr color = manager->CreateEnumInfo(UaString("Color"), colorId, nullptr);
    color->getEnumDef()->addChild(UaEnumValue(UaString("Red"), 0));
    color->getEnumDef()->addChild(UaEnumValue(UaString("Green"), 1));
    color->getEnumDef()->addChild(UaEnumValue(UaString("Blue"), 2));
    color->getEnumDef()->finishEnum();
    t.color = color->getNodeId();

    UaNodeId flagsId = manager->BuildTypeId(UaString("Flags"));
    CKyUaPlcDynamicType::Ptr flags = manager->CreateOptionSetInfo(UaString("Flags"), flagsId, nullptr);
    flags->getOptionSetDef()->addChild(UaString("Run"), 0);
    flags->getOptionSetDef()->addChild(UaString("Hold"), 1);
    flags->getOptionSetDef()->addChild(UaString("Error"), 2);
    flags->getOptionSetDef()->finishOptionSet();
    t.flags = flags->getNodeId();

    EXPECT_EQ(CreateStruct("Inner", 8, {BaseField("a", 0, KPWUA_INT16, 2), BaseField("b", 4, KPWUA_REAL32, 4)}), 0);
    t.inner = StructId("Inner");
    EXPECT_EQ(
        CreateStruct("Outer", 36,
                     {BaseField("id", 0, KPWUA_UINT32, 4), KindField("inner", 4, t.inner, 8, 's'),
                      ArrayField("values", 12, KPWUA_INT16, 6, 3), KindField("color", 18, t.color, 2, 'e', KPWUA_INT16),
                      KindField("flags", 20, t.flags, 6, 'o'), BaseField("text", 26, KPWUA_STRING, 10)}),
        0);
    t.outer = StructId("Outer");

    // The union: its members as an OPC UA Union, the PLC wrapper around them,
    // and the union type that ties both together.
    UaStructureDefinition members, wrapper;
    EXPECT_EQ(
        CreateStruct("Choice$u", 8, {BaseField("iValue", 0, KPWUA_INT32, 4), BaseField("rValue", 0, KPWUA_REAL64, 8)},
                     true, &members),
        0);
    t.choiceMembers = StructId("Choice$u");
    EXPECT_EQ(
        CreateStruct("Choice", 12,
                     {BaseField("nSwitchField", 0, KPWUA_UINT32, 4), KindField("uUnion", 4, t.choiceMembers, 8, 's')},
                     false, &wrapper),
        0);
    t.choiceWrapper = StructId("Choice");
    t.choiceJqm = manager->BuildTypeId(UaString("Choice"));
    UaNodeId membersId = t.choiceMembers;
    CKyUaPlcDynamicType::Ptr choice = manager->CreateUnionInfo(UaString("Choice"), t.choiceJqm, membersId, nullptr);
    CKyUaPlcUnionDefinition* definition = choice->getUnionDef();
    definition->switchFieldName = "nSwitchField";
    definition->switchFieldIndex = 0;
    definition->unionFieldName = "uUnion";
    definition->unionFieldIndex = 1;
    definition->wrapperDefinition = wrapper;
    definition->jqmTypeId = t.choiceJqm;
    definition->unionTypeId = t.choiceMembers;
    definition->unionDefinition = members;

    EXPECT_EQ(
        CreateStruct("Holder", 13, {KindField("u", 0, t.choiceMembers, 12, 'u'), BaseField("n", 12, KPWUA_UINT8, 1)}),
        0);
    t.holder = StructId("Holder");
    return t;
  }();
  return types;
}

}  // namespace plc_test
