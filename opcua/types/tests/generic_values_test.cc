// Run-time structures, unions and option sets: decoding and encoding again
// gives the same bytes; malformed bodies are refused; definitions give the
// DataTypeDefinition the standard describes.
#include <gtest/gtest.h>

#include <vector>

#include "opcua/types/uagenericvalues.h"

namespace {

UaStructureField field(const char* name, OpcUa_UInt32 builtIn, OpcUa_Int32 valueRank = -1, bool optional = false) {
  UaStructureField f;
  f.setName(name);
  f.setDataTypeId(UaNodeId(builtIn, 0));
  f.setValueRank(valueRank);
  if (valueRank < 0) f.setArrayType(UaStructureField::ArrayType_Scalar);
  f.setOptional(optional);
  return f;
}

UaStructureDefinition pointDefinition() {
  UaStructureDefinition d;
  d.setName("Point");
  d.setDataTypeId(UaNodeId(UaString("Point"), 2));
  d.setBinaryEncodingId(UaNodeId(UaString("Point__DefaultBinary"), 2));
  d.addChild(field("X", OpcUaId_Double));
  d.addChild(field("Y", OpcUaId_Double));
  return d;
}

// A structure with a nested structure, an array of them, a string, an
// enumeration and an option set.
UaStructureDefinition machineDefinition() {
  UaStructureDefinition d;
  d.setName("Machine");
  d.setDataTypeId(UaNodeId(UaString("Machine"), 2));
  d.setBinaryEncodingId(UaNodeId(UaString("Machine__DefaultBinary"), 2));
  d.addChild(field("Name", OpcUaId_String));
  UaStructureField pos;
  pos.setName("Position");
  pos.setStructureDefinition(pointDefinition());
  d.addChild(pos);
  UaStructureField path;
  path.setName("Path");
  path.setStructureDefinition(pointDefinition());
  path.setValueRank(1);
  d.addChild(path);
  UaEnumDefinition mode;
  mode.setDataTypeId(UaNodeId(UaString("Mode"), 2));
  mode.addChild(UaEnumValue("Off", 0));
  mode.addChild(UaEnumValue("On", 1));
  UaStructureField m;
  m.setName("Mode");
  m.setEnumDefinition(mode);
  d.addChild(m);
  UaOptionSetDefinition flags;
  flags.setDataTypeId(UaNodeId(UaString("Flags"), 2));
  flags.addChild(UaString("Ready"), 0);
  flags.addChild(UaString("Busy"), 9);
  UaStructureField fl;
  fl.setName("Flags");
  fl.setOptionSetDefinition(flags);
  d.addChild(fl);
  d.addChild(field("Counts", OpcUaId_Int32, 1));
  return d;
}

std::vector<OpcUa_Byte> bytesOf(const UaByteString& b) {
  const OpcUa_ByteString* r = b;
  return std::vector<OpcUa_Byte>(r->Data, r->Data + (r->Length > 0 ? r->Length : 0));
}

UaByteString byteString(const std::vector<OpcUa_Byte>& v) { return UaByteString(static_cast<int>(v.size()), v.data()); }

std::vector<OpcUa_Byte> encodeOf(const UaAbstractGenericValue& v) {
  std::vector<OpcUa_Byte> body;
  EXPECT_EQ(v.encode(body), OpcUa_Good);
  return body;
}

TEST(GenericStructure, BuiltFieldsEncodeByTheBinaryRules) {
  UaGenericStructureValue p(pointDefinition());
  ASSERT_EQ(p.setField("X", UaVariant(OpcUa_Double(1.0))), OpcUa_Good);
  ASSERT_EQ(p.setField(1, UaVariant(OpcUa_Double(-2.0))), OpcUa_Good);
  std::vector<OpcUa_Byte> expected = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0};
  EXPECT_EQ(encodeOf(p), expected);
  UaExtensionObject e;
  ASSERT_EQ(p.toExtensionObject(e), OpcUa_Good);
  EXPECT_EQ(e.encodingTypeId(), UaNodeId(UaString("Point__DefaultBinary"), 2));
  EXPECT_EQ(bytesOf(e.binaryBody()), expected);
}

TEST(GenericStructure, NestedValuesRoundTripByteForByte) {
  UaGenericStructureValue point(pointDefinition());
  point.setField(0, UaVariant(OpcUa_Double(3.5)));
  point.setField(1, UaVariant(OpcUa_Double(4.5)));
  UaExtensionObject pointObject;
  point.toExtensionObject(pointObject);

  UaGenericStructureValue m(machineDefinition());
  m.setField("Name", UaVariant("press 1"));
  m.setField("Position", UaVariant(pointObject));
  UaExtensionObjectArray path;
  path.create(2);
  pointObject.copyTo(&path[0]);
  pointObject.copyTo(&path[1]);
  UaVariant pathValue;
  pathValue.setExtensionObjectArray(path, true);
  m.setField("Path", pathValue);
  m.setField("Mode", UaVariant(OpcUa_Int32(1)));
  UaGenericOptionSetValue flags(machineDefinition().child(4).optionSetDefinition());
  flags.setValue(9, true);
  UaVariant flagsValue;
  flags.toVariant(flagsValue);
  m.setField("Flags", flagsValue);
  UaInt32Array counts;
  counts.create(3);
  counts[0] = 1;
  counts[1] = -1;
  counts[2] = 7;
  UaVariant countsValue;
  countsValue.setInt32Array(counts, true);
  m.setField("Counts", countsValue);

  std::vector<OpcUa_Byte> first = encodeOf(m);
  UaGenericStructureValue decoded;
  ASSERT_EQ(decoded.setGenericValue(byteString(first), UaExtensionObject::Binary, machineDefinition()), OpcUa_Good);
  EXPECT_EQ(encodeOf(decoded), first);
  EXPECT_EQ(decoded.value("Name").toString(), UaString("press 1"));
  OpcUa_Int32 mode = 0;
  decoded.value("Mode").toInt32(mode);
  EXPECT_EQ(mode, 1);
  // The nested value is kept as its exact bytes and decodes on its own.
  UaExtensionObject nested;
  ASSERT_EQ(decoded.value("Position").toExtensionObject(nested), OpcUa_Good);
  UaGenericStructureValue p2;
  ASSERT_EQ(p2.setGenericValue(nested, pointDefinition()), OpcUa_Good);
  OpcUa_Double y = 0;
  p2.value("Y").toDouble(y);
  EXPECT_EQ(y, 4.5);
  UaExtensionObject f;
  ASSERT_EQ(decoded.value("Flags").toExtensionObject(f), OpcUa_Good);
  UaGenericOptionSetValue flags2;
  ASSERT_EQ(flags2.setOptionSetValue(f, machineDefinition().child(4).optionSetDefinition()), OpcUa_Good);
  EXPECT_TRUE(flags2.value(9));
  EXPECT_FALSE(flags2.value(0));
  EXPECT_TRUE(flags2.validBit(9));
}

TEST(GenericStructure, OptionalFieldsCarryTheirMask) {
  UaStructureDefinition d = pointDefinition();
  d.addChild(field("Z", OpcUaId_Double, -1, true));
  d.addChild(field("Label", OpcUaId_String, -1, true));
  UaGenericStructureValue v(d);
  v.setField("X", UaVariant(OpcUa_Double(0)));
  v.setField("Y", UaVariant(OpcUa_Double(0)));
  v.setField("Label", UaVariant("a"));
  std::vector<OpcUa_Byte> body = encodeOf(v);
  ASSERT_EQ(body.size(), 4u + 16u + 5u);
  EXPECT_EQ(body[0], 0x2);  // only the second optional field present
  UaGenericStructureValue back;
  ASSERT_EQ(back.setGenericValue(byteString(body), UaExtensionObject::Binary, d), OpcUa_Good);
  EXPECT_FALSE(back.isFieldSet(2));
  EXPECT_TRUE(back.isFieldSet(3));
  EXPECT_EQ(encodeOf(back), body);
}

TEST(GenericUnion, SwitchSelectsOneField) {
  UaStructureDefinition d;
  d.setDataTypeId(UaNodeId(UaString("Choice"), 2));
  d.setUnion(true);
  d.addChild(field("Number", OpcUaId_Int32));
  d.addChild(field("Text", OpcUaId_String));
  UaGenericUnionValue u(d);
  EXPECT_EQ(encodeOf(u), (std::vector<OpcUa_Byte>{0, 0, 0, 0}));
  ASSERT_EQ(u.setValue("Text", UaVariant("ab")), OpcUa_Good);
  std::vector<OpcUa_Byte> body = encodeOf(u);
  EXPECT_EQ(body, (std::vector<OpcUa_Byte>{2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
  UaGenericUnionValue back;
  ASSERT_EQ(back.setGenericValue(byteString(body), UaExtensionObject::Binary, d), OpcUa_Good);
  EXPECT_EQ(back.switchValue(), 1);
  EXPECT_EQ(back.value().toString(), UaString("ab"));
  // A union definition is required.
  UaGenericUnionValue wrong;
  EXPECT_EQ(wrong.setGenericValue(byteString(body), UaExtensionObject::Binary, pointDefinition()),
            OpcUa_BadTypeMismatch);
}

TEST(GenericStructure, MalformedBodiesAreRefused) {
  UaStructureDefinition d = machineDefinition();
  struct Case {
    const char* what;
    std::vector<OpcUa_Byte> body;
  } cases[] = {
      {"empty", {}},
      {"truncated string", {10, 0, 0, 0, 'a'}},
      {"huge array count",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    UaGenericStructureValue v;
    EXPECT_TRUE(OpcUa_IsBad(v.setGenericValue(byteString(c.body), UaExtensionObject::Binary, d))) << c.what;
  }
  // Bytes after the last field do not belong to the type.
  UaGenericStructureValue p(pointDefinition());
  std::vector<OpcUa_Byte> body = encodeOf(p);
  body.push_back(0);
  UaGenericStructureValue v;
  EXPECT_EQ(v.setGenericValue(byteString(body), UaExtensionObject::Binary, pointDefinition()), OpcUa_BadDecodingError);
  EXPECT_EQ(v.setGenericValue(byteString(body), UaExtensionObject::Xml, pointDefinition()),
            OpcUa_BadDataEncodingUnsupported);
  // A definition that contains itself is bounded, not followed for ever.
  UaStructureDefinition self;
  self.setDataTypeId(UaNodeId(UaString("Self"), 2));
  UaStructureField inner;
  inner.setName("Inner");
  inner.setStructureDefinition(self);
  self.addChild(inner);
  UaStructureDefinition outer = self;
  for (int i = 0; i < 70; ++i) {
    UaStructureField f;
    f.setName("Inner");
    f.setStructureDefinition(outer);
    UaStructureDefinition next;
    next.setDataTypeId(UaNodeId(UaString("Self"), 2));
    next.addChild(f);
    outer = next;
  }
  UaGenericStructureValue deep(outer);
  std::vector<OpcUa_Byte> out;
  EXPECT_TRUE(OpcUa_IsBad(deep.encode(out)));
}

TEST(DataTypeDefinition, StructureUnionAndEnumerationFollowTheStandard) {
  UaStructureDefinition d = pointDefinition();
  d.addChild(field("Tag", OpcUaId_String, -1, true));
  OpcUa_StructureDefinition sd;
  OpcUa_StructureDefinition_Initialize(&sd);
  d.toStructureDefinition(sd);
  EXPECT_EQ(sd.StructureType, OpcUa_StructureType_StructureWithOptionalFields);
  EXPECT_EQ(UaNodeId(sd.DefaultEncodingId), UaNodeId(UaString("Point__DefaultBinary"), 2));
  EXPECT_EQ(UaNodeId(sd.BaseDataType), UaNodeId(OpcUaId_Structure, 0));
  ASSERT_EQ(sd.NoOfFields, 3);
  EXPECT_EQ(UaNodeId(sd.Fields[0].DataType), UaNodeId(OpcUaId_Double, 0));
  EXPECT_TRUE(sd.Fields[2].IsOptional);
  OpcUa_StructureDefinition_Clear(&sd);

  d.setUnion(true);
  OpcUa_StructureDefinition_Initialize(&sd);
  d.toStructureDefinition(sd);
  EXPECT_EQ(sd.StructureType, OpcUa_StructureType_Union);
  EXPECT_EQ(UaNodeId(sd.BaseDataType), UaNodeId(OpcUaId_Union, 0));
  EXPECT_FALSE(sd.Fields[2].IsOptional);
  OpcUa_StructureDefinition_Clear(&sd);

  UaEnumDefinition e;
  e.setDataTypeId(UaNodeId(5, 2));
  e.addChild(UaEnumValue("A", 0));
  e.addChild(UaEnumValue(5, UaString("B")));
  EXPECT_FALSE(e.isZeroBasedSequence());
  UaExtensionObject eo = e.toDataTypeDefinition();
  const auto* ed = static_cast<const OpcUa_EnumDefinition*>(eo.object(&OpcUa_EnumDefinition_EncodeableType));
  ASSERT_NE(ed, nullptr);
  ASSERT_EQ(ed->NoOfFields, 2);
  EXPECT_EQ(ed->Fields[1].Value, 5);
  EXPECT_EQ(UaString(&ed->Fields[1].Name), UaString("B"));
}

TEST(DataTypeDefinition, CopiesAreIndependent) {
  UaStructureDefinition a = pointDefinition();
  UaStructureDefinition b = a;
  b.addChild(field("Z", OpcUaId_Double));
  b.setName("Point3");
  EXPECT_EQ(a.childrenCount(), 2);
  EXPECT_EQ(a.name(), UaString("Point"));
  EXPECT_EQ(b.childrenCount(), 3);
}

TEST(DataTypeDefinition, StandardStructuresAreDescribedFromTheStack) {
  UaStructureDefinition range = UaStructureDefinitionFromEncodeableType(&OpcUa_Range_EncodeableType);
  EXPECT_EQ(range.dataTypeId(), UaNodeId(OpcUaId_Range, 0));
  ASSERT_EQ(range.childrenCount(), 2);
  UaRange r(1.0, 2.0);
  UaExtensionObject e;
  r.toExtensionObject(e);
  UaGenericStructureValue v;
  ASSERT_EQ(v.setGenericValue(e, range), OpcUa_Good);
  OpcUa_Double high = 0;
  v.value("High").toDouble(high);
  EXPECT_EQ(high, 2.0);
}

}  // namespace
