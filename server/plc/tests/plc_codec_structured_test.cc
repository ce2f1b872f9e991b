// Structures, unions and option sets between PLC memory and OPC UA values.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "plc_test_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"

namespace {

using namespace plc_test;

KpwEncodingSpec StructSpec(const UaNodeId& type, uint64_t size) {
  KpwEncodingSpec spec;
  spec.baseType = KPWUA_BIGTYPE;
  spec.byteSize = size;
  spec.dataTypeId = type;
  spec.isStructure = true;
  return spec;
}

KpwEncodingSpec UnionSpec(const UaNodeId& type, uint64_t size, std::initializer_list<uint32_t> dims = {}) {
  KpwEncodingSpec spec;
  spec.byteSize = size;
  spec.dataTypeId = type;
  spec.isUnion = true;
  if (dims.size()) {
    spec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
    OpcUa_UInt32 i = 0;
    for (uint32_t d : dims) spec.arrayDimensions[i++] = d;
    spec.valueRank = static_cast<int32_t>(dims.size());
  }
  return spec;
}

KpwEncodingSpec OptionSetSpec(const UaNodeId& type, uint64_t size) {
  KpwEncodingSpec spec;
  spec.byteSize = size;
  spec.dataTypeId = type;
  spec.isOptionSet = true;
  return spec;
}

UaOptionSetDefinition FlagsDefinition() { return PlcTestServer::Get().device()->optionSetDefinition(Types().flags); }

// The generic value of a decoded structure.
UaGenericStructureValue Open(const UaVariant& value, const UaNodeId& type) {
  UaExtensionObject extensionObject;
  EXPECT_EQ(value.toExtensionObject(extensionObject), OpcUa_Good);
  UaGenericStructureValue structure;
  EXPECT_EQ(structure.setGenericValue(extensionObject, Definition(type)), OpcUa_Good);
  return structure;
}

UaVariant Flags(std::initializer_list<std::pair<bool, bool>> options) {
  UaGenericOptionSetValue value(FlagsDefinition());
  OpcUa_UInt32 bit = 0;
  for (auto [on, valid] : options) {
    value.setValue(bit, on);
    value.setValidBit(bit, valid);
    ++bit;
  }
  UaVariant out;
  value.toVariant(out);
  return out;
}

// One Outer as PLC memory: the gap bytes of Inner hold 0xAA.
Bytes OuterBytes() {
  Bytes b(36, 0);
  b[0] = 0x78, b[1] = 0x56, b[2] = 0x34, b[3] = 0x12;                // id
  b[4] = 0xFE, b[5] = 0xFF, b[6] = 0xAA, b[7] = 0xAA;                // inner.a = -2, gap
  b[8] = 0x00, b[9] = 0x00, b[10] = 0x20, b[11] = 0x40;              // inner.b = 2.5
  b[12] = 1, b[14] = 2, b[16] = 3;                                   // values
  b[18] = 2;                                                         // color = Blue
  b[20] = 1, b[21] = 1, b[22] = 0, b[23] = 1, b[24] = 1, b[25] = 0;  // Run, Error; Run and Hold valid
  b[26] = 'h', b[27] = 'i', b[28] = 0;                               // text
  return b;
}

TEST(StructureCodec, NestedStructureDecodesFieldByField) {
  const TestTypes& t = Types();
  UaVariant value;
  KpwEncodingSpec spec = StructSpec(t.outer, 36);
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(OuterBytes()), value).statusCode(), OpcUa_Good);
  UaGenericStructureValue outer = Open(value, t.outer);
  EXPECT_EQ(outer.value(UaString("id")), UaVariant(OpcUa_UInt32(0x12345678)));
  EXPECT_EQ(outer.value(UaString("color")), UaVariant(OpcUa_Int32(2)));
  EXPECT_EQ(outer.value(UaString("text")), UaVariant("hi"));
  EXPECT_EQ(outer.value(UaString("values")).arraySize(), 3);

  UaGenericStructureValue inner = Open(outer.value(UaString("inner")), t.inner);
  UaVariant a;
  a.setInt16(-2);
  EXPECT_EQ(inner.value(UaString("a")), a);
  EXPECT_EQ(inner.value(UaString("b")), UaVariant(2.5f));

  UaExtensionObject flagsObject;
  ASSERT_EQ(outer.value(UaString("flags")).toExtensionObject(flagsObject), OpcUa_Good);
  UaGenericOptionSetValue flags;
  ASSERT_EQ(flags.setOptionSetValue(flagsObject, FlagsDefinition()), OpcUa_Good);
  EXPECT_TRUE(flags.value(0));
  EXPECT_FALSE(flags.value(1));
  EXPECT_TRUE(flags.value(2));
  EXPECT_TRUE(flags.validBit(0));
  EXPECT_TRUE(flags.validBit(1));
  EXPECT_FALSE(flags.validBit(2));
}

TEST(StructureCodec, RoundTripIsBitExactAndLeavesGapsAlone) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = StructSpec(t.outer, 36);
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(OuterBytes()), value).statusCode(), OpcUa_Good);
  RAII::CMemBuffer back = Filled(36, 0xAA);
  // The text's tail and the gap come from the fill; write the text's tail
  // as it was so the comparison covers every byte.
  std::memset(back.data() + 29, 0, 7);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), OuterBytes());
}

TEST(StructureCodec, ClientValuesAreWrittenIntoTheLayout) {
  const TestTypes& t = Types();
  UaGenericStructureValue inner(Definition(t.inner));
  UaVariant a;
  a.setInt16(300);
  inner.setField(UaString("a"), a);
  inner.setField(UaString("b"), UaVariant(-1.0f));
  UaExtensionObject innerObject;
  ASSERT_EQ(inner.toExtensionObject(innerObject), OpcUa_Good);
  UaVariant innerValue(innerObject);

  KpwEncodingSpec spec = StructSpec(t.inner, 8);
  RAII::CMemBuffer view = Filled(8);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, innerValue, view).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(view), Bytes({0x2C, 0x01, 0xEE, 0xEE, 0x00, 0x00, 0x80, 0xBF}));

  // A field value the PLC type cannot hold stops the write with its status.
  KpwEncodingSpec outerSpec = StructSpec(t.outer, 36);
  UaVariant decoded;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(outerSpec, View(OuterBytes()), decoded).statusCode(), OpcUa_Good);
  UaGenericStructureValue outer = Open(decoded, t.outer);
  outer.setField(UaString("text"), UaVariant("ten chars!"));
  UaExtensionObject outerObject;
  ASSERT_EQ(outer.toExtensionObject(outerObject), OpcUa_Good);
  RAII::CMemBuffer outerView = Filled(36);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(outerSpec, UaVariant(outerObject), outerView).statusCode(), OpcUa_BadTypeMismatch);
}

TEST(StructureCodec, FieldsOutsideTheViewAndMissingLayoutsAreRefused) {
  const TestTypes& t = Types();
  TraceCapture trace;
  KpwEncodingSpec spec = StructSpec(t.inner, 8);
  UaVariant value;
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes(7)), value).statusCode(), OpcUa_BadInternalError);
  EXPECT_TRUE(trace.Contains("Child \"b\" has an offset out of bounds"));
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes(8)), value).statusCode(), OpcUa_Good);
  RAII::CMemBuffer seven = Filled(7);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, seven).statusCode(), OpcUa_BadTypeMismatch);

  // A definition whose field the PLC layout lacks is not decodable.
  PlcTestServer& server = PlcTestServer::Get();
  UaStructureDefinition lacking;
  lacking.setName(UaString("Lacking"));
  lacking.setDataTypeId(server.id("Lacking"));
  lacking.setBinaryEncodingId(server.id("Lacking__DefaultBinary"));
  UaStructureField x, y;
  x.setName(UaString("x"));
  x.setDataTypeId(UaNodeId(OpcUaType_Int32, 0));
  y.setName(UaString("y"));
  y.setDataTypeId(UaNodeId(OpcUaType_Int32, 0));
  lacking.addChild(x);
  lacking.addChild(y);
  ASSERT_TRUE(server.device()->addStructuredType(lacking).isGood());
  CKyStructuredType::Ptr layout(new CKyStructuredType(8));
  KyStructureField only;
  only.name = "x";
  only.encodingSpec.baseType = KPWUA_INT32;
  only.encodingSpec.byteSize = 4;
  layout->fields.push_back(only);
  ASSERT_TRUE(CKyUaStructuredTypeManager::AddAddStrctTypeInfo(server.id("Lacking"), layout));
  KpwEncodingSpec lackingSpec = StructSpec(server.id("Lacking"), 8);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(lackingSpec, View(Bytes(8)), value).statusCode(), OpcUa_BadTypeMismatch);
  EXPECT_TRUE(trace.Contains("Missing field \"y\" in PLC structure \"Lacking\" for field \"1\""));

  // A type without a definition, or without a layout.
  KpwEncodingSpec unknown = StructSpec(server.id("Nowhere"), 8);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(unknown, View(Bytes(8)), value).statusCode(), OpcUa_BadInternalError);
  UaStructureDefinition noLayout = lacking;
  noLayout.setDataTypeId(server.id("NoLayout"));
  noLayout.setBinaryEncodingId(server.id("NoLayout__DefaultBinary"));
  ASSERT_TRUE(server.device()->addStructuredType(noLayout).isGood());
  KpwEncodingSpec noLayoutSpec = StructSpec(server.id("NoLayout"), 8);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(noLayoutSpec, View(Bytes(8)), value).statusCode(), OpcUa_BadInternalError);
  EXPECT_TRUE(trace.Contains("No PLC definition found matching id"));
}

TEST(StructureCodec, ArraysOfStructures) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = StructSpec(t.inner, 24);
  spec.setArray(3);
  Bytes raw(24, 0);
  raw[0] = 1, raw[8] = 2, raw[16] = 3;
  UaVariant array;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(raw), array).statusCode(), OpcUa_Good);
  ASSERT_TRUE(array.isArray());
  UaExtensionObjectArray elements;
  ASSERT_EQ(array.toExtensionObjectArray(elements), OpcUa_Good);
  ASSERT_EQ(elements.length(), 3u);
  UaGenericStructureValue third = Open(UaVariant(UaExtensionObject(elements[2])), t.inner);
  UaVariant three;
  three.setInt16(3);
  EXPECT_EQ(third.value(UaString("a")), three);

  // 25 bytes for three elements: the last byte is not used.
  raw.push_back(0x77);
  KpwEncodingSpec wider = StructSpec(t.inner, 25);
  wider.setArray(3);
  UaVariant again;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(wider, View(raw), again).statusCode(), OpcUa_Good);
  EXPECT_EQ(again, array);

  // Written back element by element.
  RAII::CMemBuffer back = Filled(24, 0);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, array, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), Bytes(raw.begin(), raw.begin() + 24));

  // A 2 x 2 matrix of structures keeps its shape.
  KpwEncodingSpec matrixSpec = StructSpec(t.inner, 32);
  matrixSpec.arrayDimensions.create(2);
  matrixSpec.arrayDimensions[0] = 2;
  matrixSpec.arrayDimensions[1] = 2;
  matrixSpec.valueRank = 2;
  UaVariant matrix;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(matrixSpec, View(Bytes(32)), matrix).statusCode(), OpcUa_Good);
  EXPECT_TRUE(matrix.isMatrix());
  RAII::CMemBuffer matrixBack = Filled(32);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(matrixSpec, matrix, matrixBack).statusCode(), OpcUa_Good);

  // Element counts must agree with the spec; a spec without dimensions takes
  // what divides the view.
  KpwEncodingSpec five = StructSpec(t.inner, 40);
  five.setArray(5);
  RAII::CMemBuffer forty = Filled(40);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(five, array, forty).statusCode(), OpcUa_BadTypeMismatch);
  KpwEncodingSpec open = StructSpec(t.inner, 24);
  open.valueRank = 1;
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(open, array, back).statusCode(), OpcUa_Good);
  RAII::CMemBuffer odd = Filled(25);
  open.byteSize = 25;
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(open, array, odd).statusCode(), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer two = Filled(2);
  open.byteSize = 2;
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(open, array, two).statusCode(), OpcUa_BadTypeMismatch);
  UaExtensionObjectArray none;
  UaVariant empty;
  empty.setExtensionObjectArray(none);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, empty, back).statusCode(), OpcUa_BadInvalidArgument);

  // Without any element count the array is a null value.
  KpwEncodingSpec zero = StructSpec(t.inner, 24);
  zero.setArray(0);
  UaVariant nothing(OpcUa_Int32(1));
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(zero, View(raw), nothing).statusCode(), OpcUa_Good);
  EXPECT_TRUE(nothing.isEmpty());
}

TEST(StructureCodec, ValuesThatAreNoStructures) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = StructSpec(t.inner, 8);
  RAII::CMemBuffer view = Filled(8);
  // A text goes the base-type road and is refused there.
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, UaVariant("x"), view).statusCode(), OpcUa_BadTypeMismatch);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw_Structure(spec, UaVariant("x"), view).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_EQ(Content(view), Bytes(8, 0xEE));
  // An extension object without a type, and one of a type the server does not know.
  UaExtensionObject anonymous;
  EXPECT_EQ(KpwRaw_Encode::StructuredTypeToRawData(anonymous, view).statusCode(), OpcUa_BadTypeDefinitionInvalid);
  UaExtensionObject foreign;
  foreign.setBinary(UaNodeId(UaString("x"), 999), UaByteString());
  EXPECT_EQ(KpwRaw_Encode::StructuredTypeToRawData(foreign, view).statusCode(), OpcUa_BadInternalError);
  // A body that does not match its type.
  UaExtensionObject broken;
  const OpcUa_Byte one[] = {1};
  broken.setBinary(Definition(t.inner).binaryEncodingId(), UaByteString(1, one));
  EXPECT_TRUE(KpwRaw_Encode::StructuredTypeToRawData(broken, view).isBad());
}

// ---------------------------------------------------------------- unions
Bytes ChoiceBytes(uint32_t switchValue, std::initializer_list<uint8_t> member) {
  Bytes b(12, 0);
  std::memcpy(b.data(), &switchValue, 4);
  std::size_t i = 4;
  for (uint8_t m : member) b[i++] = m;
  return b;
}

TEST(UnionCodec, SwitchSelectsTheMember) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = UnionSpec(t.choiceMembers, 12);
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(ChoiceBytes(2, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})), value).statusCode(),
            OpcUa_Good);
  UaExtensionObject object;
  ASSERT_EQ(value.toExtensionObject(object), OpcUa_Good);
  UaGenericUnionValue choice;
  ASSERT_EQ(choice.setGenericValue(object, Definition(t.choiceMembers)), OpcUa_Good);
  EXPECT_EQ(choice.switchValue(), 1);
  EXPECT_EQ(choice.value(), UaVariant(1.0));

  // Written back: the switch, the member, zeros elsewhere.
  RAII::CMemBuffer back = Filled(12);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), ChoiceBytes(2, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  // Switch 0 selects nothing; writing it zeroes the whole image.
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(ChoiceBytes(0, {9, 9, 9})), value).statusCode(), OpcUa_Good);
  value.toExtensionObject(object);
  ASSERT_EQ(choice.setGenericValue(object, Definition(t.choiceMembers)), OpcUa_Good);
  EXPECT_EQ(choice.switchValue(), -1);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), Bytes(12, 0));

  // A switch beyond the members, or one that does not fit Int32.
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(ChoiceBytes(3, {})), value).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_TRUE(KpwRaw_Decode::DecodeRaw(spec, View(ChoiceBytes(0xFFFFFFFF, {})), value).isBad());
  // Short and empty views.
  EXPECT_TRUE(KpwRaw_Decode::DecodeRaw(spec, View(Bytes({1, 0, 0, 0, 5})), value).isBad());
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(spec, RAII::CMemBuffer(0), value).statusCode(), OpcUa_BadUnexpectedError);
  // A type that is no union.
  KpwEncodingSpec notUnion = UnionSpec(t.inner, 8);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(notUnion, View(Bytes(8)), value).statusCode(), OpcUa_BadInternalError);
}

TEST(UnionCodec, ClientValueWrittenAndWrongSizesRefused) {
  const TestTypes& t = Types();
  UaGenericUnionValue choice(Definition(t.choiceMembers));
  ASSERT_EQ(choice.setValue(0, UaVariant(OpcUa_Int32(-2))), OpcUa_Good);
  UaExtensionObject object;
  ASSERT_EQ(choice.toExtensionObject(object), OpcUa_Good);
  KpwEncodingSpec spec = UnionSpec(t.choiceMembers, 12);
  RAII::CMemBuffer view = Filled(12);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, UaVariant(object), view).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(view), ChoiceBytes(1, {0xFE, 0xFF, 0xFF, 0xFF}));

  RAII::CMemBuffer eleven = Filled(11);
  spec.byteSize = 11;
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, UaVariant(object), eleven).statusCode(), OpcUa_BadTypeMismatch);
  EXPECT_TRUE(KpwRaw_Encode::EncodeRaw(spec, UaVariant(OpcUa_Int32(1)), view).isBad());
}

TEST(UnionCodec, ArraysAndMatricesOfUnions) {
  const TestTypes& t = Types();
  Bytes raw;
  for (uint32_t s : {1u, 0u, 2u}) {
    Bytes one = s == 1   ? ChoiceBytes(1, {7})
                : s == 2 ? ChoiceBytes(2, {0, 0, 0, 0, 0, 0, 0x24, 0x40})
                         : ChoiceBytes(0, {});
    raw.insert(raw.end(), one.begin(), one.end());
  }
  KpwEncodingSpec spec = UnionSpec(t.choiceMembers, 36, {3});
  UaVariant array;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(raw), array).statusCode(), OpcUa_Good);
  EXPECT_EQ(array.arraySize(), 3);
  RAII::CMemBuffer back = Filled(36);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, array, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), raw);

  // Two values for three places.
  UaExtensionObjectArray elements;
  array.toExtensionObjectArray(elements);
  elements.resize(2);
  UaVariant two;
  two.setExtensionObjectArray(elements);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, two, back).statusCode(), OpcUa_BadTypeMismatch);

  // 2 x 2 unions over 48 bytes; 46 bytes or a zero dimension are refused.
  KpwEncodingSpec matrixSpec = UnionSpec(t.choiceMembers, 48, {2, 2});
  UaVariant matrix;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(matrixSpec, View(Bytes(48)), matrix).statusCode(), OpcUa_Good);
  EXPECT_TRUE(matrix.isMatrix());
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(matrixSpec, View(Bytes(46)), matrix).statusCode(), OpcUa_BadUnexpectedError);
  KpwEncodingSpec zeroSpec = UnionSpec(t.choiceMembers, 48, {2, 0});
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(zeroSpec, View(Bytes(48)), matrix).statusCode(), OpcUa_BadUnexpectedError);
  RAII::CMemBuffer zeroView = Filled(48);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(zeroSpec, array, zeroView).statusCode(), OpcUa_BadTypeMismatch);
}

// ---------------------------------------------------------------- option sets
TEST(OptionSetCodec, TwoBytesPerOption) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = OptionSetSpec(t.flags, 6);
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View({1, 1, 0, 1, 1, 0}), value).statusCode(), OpcUa_Good);
  UaExtensionObject object;
  ASSERT_EQ(value.toExtensionObject(object), OpcUa_Good);
  UaGenericOptionSetValue options;
  ASSERT_EQ(options.setOptionSetValue(object, FlagsDefinition()), OpcUa_Good);
  EXPECT_TRUE(options.value(0) && !options.value(1) && options.value(2));
  EXPECT_TRUE(options.validBit(0) && options.validBit(1) && !options.validBit(2));

  RAII::CMemBuffer view = Filled(6);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, Flags({{true, true}, {false, true}, {true, true}}), view).statusCode(),
            OpcUa_Good);
  EXPECT_EQ(Content(view), Bytes({1, 1, 0, 1, 1, 1}));

  // Sizes must be two bytes per option, for the view and for the spec.
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes(5)), value).statusCode(), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer five = Filled(5);
  spec.byteSize = 5;
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, Flags({{true, true}}), five).statusCode(), OpcUa_BadTypeMismatch);
  spec.byteSize = 6;
  // Values that are no option set, or an array of them.
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, UaVariant(OpcUa_Int32(5)), view).statusCode(), OpcUa_BadTypeMismatch);
  UaExtensionObjectArray many;
  many.create(2);
  UaVariant manyValue;
  manyValue.setExtensionObjectArray(many);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, manyValue, view).statusCode(), OpcUa_BadTypeMismatch);
  UaVariant range;
  UaRange(1, 2).toVariant(range);
  EXPECT_EQ(KpwRaw_Encode::EncodeRaw(spec, range, view).statusCode(), OpcUa_BadTypeMismatch);
  // A type id without an option-set definition.
  KpwEncodingSpec unknown = OptionSetSpec(t.inner, 6);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(unknown, View(Bytes(6)), value).statusCode(), OpcUa_BadInternalError);
  KpwEncodingSpec noType = OptionSetSpec(UaNodeId(), 6);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(noType, View(Bytes(6)), value).statusCode(), OpcUa_BadInternalError);
}

TEST(OptionSetCodec, ArraysBecomeOneDimensional) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = OptionSetSpec(t.flags, 24);
  spec.arrayDimensions.create(2);
  spec.arrayDimensions[0] = 2;
  spec.arrayDimensions[1] = 2;
  spec.valueRank = 2;
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes(24, 1)), value).statusCode(), OpcUa_Good);
  EXPECT_TRUE(value.isArray());
  EXPECT_EQ(value.arraySize(), 4);
  EXPECT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(Bytes(22)), value).statusCode(), OpcUa_BadUnexpectedError);
}

// ---------------------------------------------------------------- everything at once
TEST(StructureCodec, StructureWithAUnionRoundTrips) {
  const TestTypes& t = Types();
  KpwEncodingSpec spec = StructSpec(t.holder, 13);
  Bytes raw = ChoiceBytes(1, {0x39, 0x30});
  raw.push_back(0x42);
  UaVariant value;
  ASSERT_EQ(KpwRaw_Decode::DecodeRaw(spec, View(raw), value).statusCode(), OpcUa_Good);
  UaGenericStructureValue holder = Open(value, t.holder);
  EXPECT_EQ(holder.value(UaString("n")).toString(), UaString("66"));
  RAII::CMemBuffer back = Filled(13);
  ASSERT_EQ(KpwRaw_Encode::EncodeRaw(spec, value, back).statusCode(), OpcUa_Good);
  EXPECT_EQ(Content(back), raw);

  // Every truncation of the view is refused, never read beyond.
  for (std::size_t n = 1; n < raw.size(); ++n) {
    RAII::CMemBuffer block = Filled(raw.size() + 8, 0xAB);
    std::memcpy(block.data(), raw.data(), n);
    RAII::CMemBuffer truncated = block.subView(0, n);
    KpwEncodingSpec s = spec;
    s.byteSize = n;
    EXPECT_TRUE(KpwRaw_Decode::DecodeRaw(s, truncated, value).isNotGood()) << n;
  }
}

}  // namespace
