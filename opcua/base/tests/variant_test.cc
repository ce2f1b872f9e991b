// UaVariant: the conversion rules as one table, arrays and matrices, index ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "opcua/base/uabase.h"

namespace {

struct ConversionCase {
  const char* name;
  UaVariant from;
  OpcUa_BuiltInType to;
  OpcUa_StatusCode status;
  UaVariant expected;  // checked when the status is Good
};

UaVariant v(OpcUa_BuiltInType type, std::function<void(UaVariant&)> set) {
  UaVariant x;
  set(x);
  EXPECT_EQ(x.type(), type);
  return x;
}

TEST(UaVariantConversion, FollowsTheConversionRules) {
  const std::vector<ConversionCase> cases = {
      // Numbers between numeric types: range checked, reals rounded half away from zero.
      {"Int32 70000 to Int16", UaVariant(OpcUa_Int32(70000)), OpcUaType_Int16, OpcUa_BadOutOfRange, {}},
      {"Int32 -1 to UInt32", UaVariant(OpcUa_Int32(-1)), OpcUaType_UInt32, OpcUa_BadOutOfRange, {}},
      {"Int32 300 to Int16", UaVariant(OpcUa_Int32(300)), OpcUaType_Int16, OpcUa_Good,
       v(OpcUaType_Int16, [](UaVariant& x) { x.setInt16(300); })},
      {"Int16 300 to SByte",
       v(OpcUaType_Int16, [](UaVariant& x) { x.setInt16(300); }),
       OpcUaType_SByte,
       OpcUa_BadOutOfRange,
       {}},
      {"Double 1.5 to Int16", UaVariant(OpcUa_Double(1.5)), OpcUaType_Int16, OpcUa_Good,
       v(OpcUaType_Int16, [](UaVariant& x) { x.setInt16(2); })},
      {"Double -2.5 to Int32", UaVariant(OpcUa_Double(-2.5)), OpcUaType_Int32, OpcUa_Good, UaVariant(OpcUa_Int32(-3))},
      {"Double NaN to Int32",
       UaVariant(std::numeric_limits<double>::quiet_NaN()),
       OpcUaType_Int32,
       OpcUa_BadOutOfRange,
       {}},
      {"Double 1e300 to Float", UaVariant(OpcUa_Double(1e300)), OpcUaType_Float, OpcUa_BadOutOfRange, {}},
      {"UInt64 max to Int64",
       UaVariant(OpcUa_UInt64(18446744073709551615ull)),
       OpcUaType_Int64,
       OpcUa_BadOutOfRange,
       {}},
      {"UInt64 max to Double", UaVariant(OpcUa_UInt64(18446744073709551615ull)), OpcUaType_Double, OpcUa_Good,
       UaVariant(OpcUa_Double(18446744073709551615.0))},
      // Every numeric source type is read as its own type.
      {"SByte -5 to Int64", v(OpcUaType_SByte, [](UaVariant& x) { x.setSByte(-5); }), OpcUaType_Int64, OpcUa_Good,
       v(OpcUaType_Int64, [](UaVariant& x) { x.setInt64(-5); })},
      {"Byte 200 to SByte",
       v(OpcUaType_Byte, [](UaVariant& x) { x.setByte(200); }),
       OpcUaType_SByte,
       OpcUa_BadOutOfRange,
       {}},
      {"UInt16 65535 to Int32", v(OpcUaType_UInt16, [](UaVariant& x) { x.setUInt16(65535); }), OpcUaType_Int32,
       OpcUa_Good, UaVariant(OpcUa_Int32(65535))},
      {"UInt32 max to Int64", v(OpcUaType_UInt32, [](UaVariant& x) { x.setUInt32(4294967295u); }), OpcUaType_Int64,
       OpcUa_Good, v(OpcUaType_Int64, [](UaVariant& x) { x.setInt64(4294967295); })},
      {"Int64 -1 to Byte",
       v(OpcUaType_Int64, [](UaVariant& x) { x.setInt64(-1); }),
       OpcUaType_Byte,
       OpcUa_BadOutOfRange,
       {}},
      {"Float 2.5 to Int32", v(OpcUaType_Float, [](UaVariant& x) { x.setFloat(2.5f); }), OpcUaType_Int32, OpcUa_Good,
       UaVariant(OpcUa_Int32(3))},
      // Boolean.
      {"Boolean to Int32", UaVariant(true), OpcUaType_Int32, OpcUa_Good, UaVariant(OpcUa_Int32(1))},
      {"Int32 0 to Boolean", UaVariant(OpcUa_Int32(0)), OpcUaType_Boolean, OpcUa_Good, UaVariant(false)},
      {"Double 0.5 to Boolean", UaVariant(OpcUa_Double(0.5)), OpcUaType_Boolean, OpcUa_Good, UaVariant(true)},
      {"String TRUE to Boolean", UaVariant("TRUE"), OpcUaType_Boolean, OpcUa_Good, UaVariant(true)},
      {"String 0 to Boolean", UaVariant("0"), OpcUaType_Boolean, OpcUa_Good, UaVariant(false)},
      {"String yes to Boolean", UaVariant("yes"), OpcUaType_Boolean, OpcUa_BadTypeMismatch, {}},
      {"Boolean to String", UaVariant(true), OpcUaType_String, OpcUa_Good, UaVariant("true")},
      // Text and numbers.
      {"String 42 to Int16", UaVariant(" 42 "), OpcUaType_Int16, OpcUa_Good,
       v(OpcUaType_Int16, [](UaVariant& x) { x.setInt16(42); })},
      {"String -7 to UInt16", UaVariant("-7"), OpcUaType_UInt16, OpcUa_BadOutOfRange, {}},
      {"String 2.5 to Double", UaVariant("2.5"), OpcUaType_Double, OpcUa_Good, UaVariant(OpcUa_Double(2.5))},
      {"String 2.5 to Int32", UaVariant("2.5"), OpcUaType_Int32, OpcUa_Good, UaVariant(OpcUa_Int32(3))},
      {"String abc to Int32", UaVariant("abc"), OpcUaType_Int32, OpcUa_BadTypeMismatch, {}},
      {"String 99999999999999999999 to UInt64",
       UaVariant("99999999999999999999"),
       OpcUaType_UInt64,
       OpcUa_BadOutOfRange,
       {}},
      {"Int32 to String", UaVariant(OpcUa_Int32(-12)), OpcUaType_String, OpcUa_Good, UaVariant("-12")},
      {"Double to String", UaVariant(OpcUa_Double(0.1)), OpcUaType_String, OpcUa_Good, UaVariant("0.1")},
      {"Float to String", UaVariant(OpcUa_Float(0.1f)), OpcUaType_String, OpcUa_Good, UaVariant("0.1")},
      // Identifiers, names and times.
      {"String to NodeId", UaVariant("ns=2;s=MAIN.x"), OpcUaType_NodeId, OpcUa_Good,
       UaVariant(UaNodeId(UaString("MAIN.x"), 2))},
      {"String xyz to NodeId", UaVariant("xyz"), OpcUaType_NodeId, OpcUa_BadTypeMismatch, {}},
      {"NodeId to String", UaVariant(UaNodeId(85, 0)), OpcUaType_String, OpcUa_Good, UaVariant("i=85")},
      {"String to LocalizedText", UaVariant("Hello"), OpcUaType_LocalizedText, OpcUa_Good,
       UaVariant(UaLocalizedText(UaString(), "Hello"))},
      {"LocalizedText to String", UaVariant(UaLocalizedText("en", "Hi")), OpcUaType_String, OpcUa_Good,
       UaVariant("Hi")},
      {"QualifiedName to String", UaVariant(UaQualifiedName("Name", 3)), OpcUaType_String, OpcUa_Good,
       UaVariant("Name")},
      {"String to DateTime", UaVariant("2000-01-01T00:00:00Z"), OpcUaType_DateTime, OpcUa_Good,
       UaVariant(UaDateTime::fromTime_t(946684800))},
      {"String to Guid", UaVariant("72962B91-FA75-4AE6-8D28-B404DC7DAF63"), OpcUaType_Guid, OpcUa_Good,
       UaVariant(UaGuid(OpcUa_Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}}))},
      {"StatusCode to UInt32", v(OpcUaType_StatusCode, [](UaVariant& x) { x.setStatusCode(OpcUa_BadTypeMismatch); }),
       OpcUaType_UInt32, OpcUa_Good, UaVariant(OpcUa_UInt32(OpcUa_BadTypeMismatch))},
      {"StatusCode to Int16",
       v(OpcUaType_StatusCode, [](UaVariant& x) { x.setStatusCode(0); }),
       OpcUaType_Int16,
       OpcUa_BadTypeMismatch,
       {}},
      {"DateTime to Int32", UaVariant(UaDateTime::now()), OpcUaType_Int32, OpcUa_BadTypeMismatch, {}},
      {"LocalizedText to Int32", UaVariant(UaLocalizedText("", "1")), OpcUaType_Int32, OpcUa_BadTypeMismatch, {}},
      {"empty to Int32", UaVariant(), OpcUaType_Int32, OpcUa_BadTypeMismatch, {}},
  };
  for (const ConversionCase& c : cases) {
    UaVariant x(c.from);
    OpcUa_StatusCode s = x.changeType(c.to, OpcUa_False);
    EXPECT_EQ(s, c.status) << c.name << ": " << OpcUa_StatusCode_Name(s);
    if (s == OpcUa_Good) {
      EXPECT_EQ(x.type(), c.to) << c.name;
      EXPECT_TRUE(x == c.expected) << c.name << ": got " << x.toFullString().toUtf8() << ", want "
                                   << c.expected.toFullString().toUtf8();
    } else {
      EXPECT_TRUE(x == c.from) << c.name << ": value must be unchanged on failure";
    }
  }
}

TEST(UaVariantConversion, GettersUseTheSameRules) {
  OpcUa_Int16 i16 = 7;
  EXPECT_EQ(UaVariant(OpcUa_Int32(70000)).toInt16(i16), OpcUa_BadOutOfRange);
  EXPECT_EQ(i16, 7) << "out is untouched on failure";
  EXPECT_EQ(UaVariant(OpcUa_Double(1.5)).toInt16(i16), OpcUa_Good);
  EXPECT_EQ(i16, 2);
  OpcUa_Double d = 0;
  EXPECT_EQ(UaVariant("3.25").toDouble(d), OpcUa_Good);
  EXPECT_EQ(d, 3.25);
  UaNodeId id;
  EXPECT_EQ(UaVariant("i=85").toNodeId(id), OpcUa_Good);
  EXPECT_EQ(id, UaNodeId(85, 0));
  UaLocalizedText lt;
  EXPECT_EQ(UaVariant("x").toLocalizedText(lt), OpcUa_Good);
  EXPECT_STREQ(lt.toString().toUtf8(), "x");
  UaInt32Array arr;
  arr.create(2);
  UaVariant a;
  a.setInt32Array(arr);
  OpcUa_Int32 i32 = 0;
  EXPECT_EQ(a.toInt32(i32), OpcUa_BadTypeMismatch) << "an array is no scalar";
}

TEST(UaVariantArrays, ArraysMatricesAndByteStrings) {
  // A byte string becomes a byte array with the array flag, and back.
  const OpcUa_Byte bytes[] = {1, 2, 3, 4};
  UaVariant b(UaByteString(4, bytes));
  ASSERT_EQ(b.changeType(OpcUaType_Byte, OpcUa_True), OpcUa_Good);
  ASSERT_TRUE(b.isArray());
  EXPECT_EQ(b.arraySize(), 4);
  ASSERT_EQ(b.changeType(OpcUaType_ByteString, OpcUa_False), OpcUa_Good);
  UaByteString back;
  ASSERT_EQ(b.toByteString(back), OpcUa_Good);
  EXPECT_EQ(back, UaByteString(4, bytes));

  // Matrix: setter checks the dimensions, conversion keeps them.
  UaInt16Array values;
  values.create(6);
  for (OpcUa_UInt32 i = 0; i < 6; ++i) values[i] = static_cast<OpcUa_Int16>(i * 10);
  UaInt32Array dims;
  dims.create(2);
  dims[0] = 2;
  dims[1] = 3;
  UaVariant m;
  ASSERT_EQ(m.setInt16Matrix(values, dims), OpcUa_Good);
  EXPECT_TRUE(m.isMatrix());
  EXPECT_EQ(m.arraySize(), 6);
  ASSERT_EQ(m.changeType(OpcUaType_Int32, OpcUa_False), OpcUa_Good);
  UaInt32Array out, outDims;
  ASSERT_EQ(m.toInt32Matrix(out, outDims), OpcUa_Good);
  ASSERT_EQ(outDims.length(), 2u);
  EXPECT_EQ(outDims[1], 3);
  EXPECT_EQ(out[5], 50);
  dims[1] = 4;
  EXPECT_EQ(m.setInt16Matrix(values, dims), OpcUa_BadInvalidArgument);

  // A variant array flattens to its elements; element conversion failure keeps the array.
  UaVariantArray va;
  va.create(2);
  UaVariant(OpcUa_Int32(1)).copyTo(&va[0]);
  UaVariant("x").copyTo(&va[1]);
  UaVariant mixed;
  mixed.setVariantArray(va);
  EXPECT_EQ(mixed.changeType(OpcUaType_Int32, OpcUa_False), OpcUa_BadTypeMismatch);
  EXPECT_EQ(mixed.type(), OpcUaType_Variant);
  EXPECT_STREQ(mixed.toString().toUtf8(), "{1,x}");
}

TEST(UaVariantIndexRange, ReadAndWriteParts) {
  UaInt32Array a;
  a.create(10);
  for (OpcUa_UInt32 i = 0; i < 10; ++i) a[i] = static_cast<OpcUa_Int32>(i);
  UaVariant arr;
  arr.setInt32Array(a);

  struct Case {
    const char* range;
    OpcUa_StatusCode status;
    const char* text;
  } cases[] = {
      {"1:3", OpcUa_Good, "{1,2,3}"},
      {"8:20", OpcUa_Good, "{8,9}"},
      {"4", OpcUa_Good, "{4}"},
      {"10", OpcUa_BadIndexRangeNoData, ""},
      {"3:1", OpcUa_BadIndexRangeInvalid, ""},
      {"a", OpcUa_BadIndexRangeInvalid, ""},
      {"1:2,0:1", OpcUa_BadIndexRangeNoData, ""},
  };
  for (const Case& c : cases) {
    UaVariant part;
    EXPECT_EQ(arr.getIndexRange(UaString(c.range), part), c.status) << c.range;
    if (c.status == OpcUa_Good) {
      EXPECT_STREQ(part.toString().toUtf8(), c.text) << c.range;
    }
  }

  // Strings, arrays of strings, matrices.
  UaVariant s("Hello");
  UaVariant part;
  ASSERT_EQ(s.getIndexRange(UaString("1:3"), part), OpcUa_Good);
  EXPECT_STREQ(part.toString().toUtf8(), "ell");
  UaStringArray sa;
  sa.create(2);
  UaString("abcd").copyTo(&sa[0]);
  UaString("wxyz").copyTo(&sa[1]);
  UaVariant strings;
  strings.setStringArray(sa);
  ASSERT_EQ(strings.getIndexRange(UaString("0:1,1:2"), part), OpcUa_Good);
  EXPECT_STREQ(part.toString().toUtf8(), "{bc,xy}");
  UaInt32Array dims;
  dims.create(2);
  dims[0] = 3;
  dims[1] = 3;
  UaInt32Array nine;
  nine.create(9);
  for (OpcUa_UInt32 i = 0; i < 9; ++i) nine[i] = static_cast<OpcUa_Int32>(i);
  UaVariant m;
  ASSERT_EQ(m.setInt32Matrix(nine, dims), OpcUa_Good);
  ASSERT_EQ(m.getIndexRange(UaString("1:2,0:1"), part), OpcUa_Good);
  EXPECT_TRUE(part.isMatrix());
  EXPECT_STREQ(part.toString().toUtf8(), "{3,4,6,7}");

  // Writes: the value must fit the selected part.
  UaInt32Array two;
  two.create(2);
  two[0] = 100;
  two[1] = 101;
  UaVariant w;
  w.setInt32Array(two);
  EXPECT_EQ(arr.applyIndexRange(UaString("2:3"), w), OpcUa_Good);
  EXPECT_STREQ(arr.toString().toUtf8(), "{0,1,100,101,4,5,6,7,8,9}");
  EXPECT_EQ(arr.applyIndexRange(UaString("2:4"), w), OpcUa_BadIndexRangeDataMismatch);
  EXPECT_EQ(arr.applyIndexRange(UaString("9:10"), w), OpcUa_BadIndexRangeNoData);
  EXPECT_EQ(arr.applyIndexRange(UaString("2:3"), UaVariant("x")), OpcUa_BadTypeMismatch);
  EXPECT_EQ(m.applyIndexRange(UaString("0:1,2"), w), OpcUa_Good);
  EXPECT_STREQ(m.toString().toUtf8(), "{0,1,100,3,4,101,6,7,8}");
}

// The index range of a String counts its characters: a part read or written
// never cuts a character of more than one UTF-8 byte; ByteStrings count bytes.
TEST(UaVariantTest, StringIndexRangesCountCharacters) {
  const char* gruesse =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // G r u-umlaut sharp-s e
  struct Read {
    const char* range;
    OpcUa_StatusCode status;
    const char* part;
  } reads[] = {
      {"1:2", OpcUa_Good, "r\xC3\xBC"},
      {"2", OpcUa_Good, "\xC3\xBC"},
      {"3:9", OpcUa_Good,
       "\xC3\x9F"
       "e"},
      {"5", OpcUa_BadIndexRangeNoData, ""},
  };
  for (const Read& r : reads) {
    UaVariant part;
    EXPECT_EQ(UaVariant(gruesse).getIndexRange(UaString(r.range), part), r.status) << r.range;
    if (r.status == OpcUa_Good) {
      EXPECT_STREQ(part.toString().toUtf8(), r.part) << r.range;
    }
  }
  // The second dimension of a string array, too.
  UaStringArray sa;
  sa.create(2);
  UaString(gruesse).copyTo(&sa[0]);
  UaString("abcde").copyTo(&sa[1]);
  UaVariant strings;
  strings.setStringArray(sa);
  UaVariant part;
  ASSERT_EQ(strings.getIndexRange(UaString("0:1,2:3"), part), OpcUa_Good);
  EXPECT_STREQ(part.toString().toUtf8(), "{\xC3\xBC\xC3\x9F,cd}");

  struct Write {
    const char* range;
    const char* value;
    OpcUa_StatusCode status;
    const char* result;
  } writes[] = {
      {"2", "a", OpcUa_Good,
       "Gra\xC3\x9F"
       "e"},
      {"0:1", "\xC3\x84\xC3\x96", OpcUa_Good,
       "\xC3\x84\xC3\x96\xC3\xBC\xC3\x9F"
       "e"},
      {"2:3", "ss", OpcUa_Good, "Grsse"},
      {"2:3", "s", OpcUa_BadIndexRangeDataMismatch, gruesse},
      {"4:5", "ab", OpcUa_BadIndexRangeNoData, gruesse},
  };
  for (const Write& w : writes) {
    UaVariant text(gruesse);
    EXPECT_EQ(text.applyIndexRange(UaString(w.range), UaVariant(w.value)), w.status) << w.range;
    EXPECT_STREQ(text.toString().toUtf8(), w.result) << w.range;
  }

  const OpcUa_Byte raw[] = {0xC3, 0xBC, 0x41};
  UaVariant bytes;
  bytes.setByteString(UaByteString(3, raw), false);
  ASSERT_EQ(bytes.getIndexRange(UaString("1:2"), part), OpcUa_Good);
  UaByteString got;
  ASSERT_EQ(part.toByteString(got), OpcUa_Good);
  ASSERT_EQ(got.length(), 2);
  EXPECT_EQ(got.data()[0], 0xBC);
}

TEST(UaDataValueTest, CompareAndDeadband) {
  UaDateTime t1 = UaDateTime::fromTime_t(1000), t2 = UaDateTime::fromTime_t(2000);
  UaDataValue a(UaVariant(OpcUa_Double(10.0)), OpcUa_Good, t1, t1);
  UaDataValue b(UaVariant(OpcUa_Double(10.0)), OpcUa_Good, t2, t2);
  EXPECT_TRUE(UaDataValue::compare(*a.toOpcUaDataValue(), *b.toOpcUaDataValue()));
  EXPECT_FALSE(UaDataValue::compare(*a.toOpcUaDataValue(), *b.toOpcUaDataValue(), true));

  struct Case {
    UaVariant last, now;
    OpcUa_StatusCode lastStatus;
    double deadband;
    OpcUa_StatusCode result;
    bool exceeded;
  } cases[] = {
      {UaVariant(OpcUa_Double(10)), UaVariant(OpcUa_Double(10.5)), OpcUa_Good, 1.0, OpcUa_Good, false},
      {UaVariant(OpcUa_Double(10)), UaVariant(OpcUa_Double(11.5)), OpcUa_Good, 1.0, OpcUa_Good, true},
      {UaVariant(OpcUa_Int32(10)), UaVariant(OpcUa_Int32(11)), OpcUa_Good, 1.0, OpcUa_Good, false},
      {UaVariant(OpcUa_Int32(10)), UaVariant(OpcUa_Int32(10)), OpcUa_BadNoCommunication, 1.0, OpcUa_Good, true},
      {UaVariant("a"), UaVariant("b"), OpcUa_Good, 1.0, OpcUa_BadDeadbandFilterInvalid, true},
  };
  for (const Case& c : cases) {
    UaDataValue last(c.last, c.lastStatus, t1, t1), now(c.now, OpcUa_Good, t2, t2);
    OpcUa_Boolean exceeded = OpcUa_False;
    EXPECT_EQ(
        UaDataValue::checkDeadbandExceeded(*last.toOpcUaDataValue(), *now.toOpcUaDataValue(), c.deadband, exceeded),
        c.result);
    EXPECT_EQ(exceeded != 0, c.exceeded) << c.last.toString().toUtf8() << " -> " << c.now.toString().toUtf8();
  }

  // Detach moves the variant's content.
  UaVariant big("payload");
  UaDataValue d;
  d.setDataValue(big, OpcUa_True, OpcUa_GoodClamped, t1, t2);
  EXPECT_TRUE(big.isEmpty());
  EXPECT_EQ(d.statusCode(), OpcUa_GoodClamped);
  EXPECT_STREQ(d.variant().toString().toUtf8(), "payload");
}

}  // namespace
