/*
 * Checks the conversions between PLC data, lists of variants and typed OPC UA arrays. A blob or a
 * typed array is taken apart into one scalar variant per element, and the opposite direction
 * converts such a list to one element type and packs it as an array or matrix. Many cases reuse an
 * output from an earlier call, to show what a failure leaves in it. The parsing of type names, the
 * type check for byte strings and the allocation limit are tested on their own.
 */
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "server/plc/typed_arrays.h"

namespace {

using namespace plc_test;

TEST(ParseUaBuiltInType, NumbersAndNames) {
  // Number 0 alone says nothing: "0" and "Null" are found with 0, and a text that is not
  // recognised gives 0 too, so callers need the flag. Numbers end at 25, and one too long for an
  // integer is refused, not wrapped. In names, case, spaces, hyphens and underscores do not
  // matter, so "opcua_type_double" is read like "Double", while a dot or a tab makes the name
  // unknown.
  const struct {
    const char* text;
    int number;
    bool found;
  } cases[] = {
      {" 12 ", 12, true},
      {"0", 0, true},
      {"25", 25, true},
      {"0007", 7, true},
      {"26", 0, false},
      {"99999999999999999999", 0, false},
      {"Opc.Ua.Type.Int32", 0, false},
      {"opcua_type_double", 11, true},
      {"UA-Int16", 4, true},
      {"TypeUAString", 12, true},
      {"Null", 0, true},
      {"Boolean", 1, true},
      {"bool", 1, true},
      {"OpcUaType_SByte", 2, true},
      {"uint8", 3, true},
      {"I16", 4, true},
      {"UI16", 5, true},
      {"Int32", 6, true},
      {"UI32", 7, true},
      {"I64", 8, true},
      {"UINT64", 9, true},
      {"Float", 10, true},
      {"Date Time", 13, true},
      {"date", 13, true},
      {"Guid", 14, true},
      {"Bytes", 15, true},
      {"xml", 16, true},
      {"Node-Id", 17, true},
      {"ExpandedNodeId", 18, true},
      {"StatusCode", 19, true},
      {"QName", 20, true},
      {"LocText", 21, true},
      {"ExtObj", 22, true},
      {"DataValue", 23, true},
      {"Variant", 24, true},
      {"DiagInfo", 25, true},
      {"Int\t32", 0, false},
      {"", 0, false},
      {"Int128", 0, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a parser that forgets to write the flag
    // fails in both directions.
    bool found = !c.found;
    EXPECT_EQ(parseUaBuiltInType(c.text, &found), c.number) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  // The flag is optional; a null pointer must not be written through.
  EXPECT_EQ(parseUaBuiltInType("Double", nullptr), 11);
}

TEST(CreateVariantArrayFromBlob, EqualPartsDecodedAsScalars) {
  const Bytes bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  UaVariant ignored;
  UaVariantArray result;
  // The element size comes from the division 12 / 3 = 4 bytes, so the last element is made of the
  // bytes 3, 0, 0, 0, which is 3 with the low byte first.
  EXPECT_EQ(
      CreateVariantArrayFromBlob(bytes.data(), 12, KPWUA_INT32, ignored, OpcUaType_Null, 3, false, UaNodeId(), result)
          .statusCode(),
      OpcUa_Good);
  ASSERT_EQ(result.length(), 3u);
  EXPECT_EQ(UaVariant(result[2]), UaVariant(OpcUa_Int32(3)));
  // Read as another type.
  EXPECT_EQ(
      CreateVariantArrayFromBlob(bytes.data(), 12, KPWUA_INT32, ignored, OpcUaType_Double, 3, false, UaNodeId(), result)
          .statusCode(),
      OpcUa_Good);
  EXPECT_EQ(UaVariant(result[0]), UaVariant(1.0));

  // 10 bytes do not split into 3 equal parts. Rounding down to 3 bytes would cut through the Int32
  // values.
  EXPECT_EQ(
      CreateVariantArrayFromBlob(bytes.data(), 10, KPWUA_INT32, ignored, OpcUaType_Null, 3, false, UaNodeId(), result)
          .statusCode(),
      OpcUa_BadInvalidArgument);
  // A count of 0 is a valid request for an empty list, even with 12 bytes at hand, and has to be
  // dealt with before the length is divided by it.
  EXPECT_EQ(
      CreateVariantArrayFromBlob(bytes.data(), 12, KPWUA_INT32, ignored, OpcUaType_Null, 0, false, UaNodeId(), result)
          .statusCode(),
      OpcUa_Good);
  EXPECT_EQ(result.length(), 0u);

  // A failing element keeps the ones before it.
  const Bytes texts = {'i', '=', '1', 0, 'b', 'a', 'd', 0, 'i', '=', '2', 0};
  EXPECT_EQ(
      CreateVariantArrayFromBlob(texts.data(), 12, KPWUA_NODEID, ignored, OpcUaType_Null, 3, false, UaNodeId(), result)
          .statusCode(),
      OpcUa_BadTypeMismatch);
  // The list has its full length although decoding stopped at the second part, "bad". The third
  // stays empty even though "i=2" is a valid node id, so a caller has to look at the status and
  // not at the length.
  ASSERT_EQ(result.length(), 3u);
  EXPECT_EQ(UaVariant(result[0]), UaVariant(UaNodeId(1, 0)));
  EXPECT_TRUE(UaVariant(result[2]).isEmpty());
}

TEST(CreateVariantArrayFromTypedArray, OneScalarPerElement) {
  UaInt32Array values;
  values.create(6);
  for (OpcUa_UInt32 i = 0; i < 6; ++i) values[i] = static_cast<OpcUa_Int32>(i * 10);
  UaInt32Array dims;
  dims.create(2);
  dims[0] = 2;
  dims[1] = 3;
  UaVariant matrix;
  ASSERT_EQ(matrix.setInt32Matrix(values, dims), OpcUa_Good);
  UaVariantArray list;
  ASSERT_EQ(CreateVariantArrayFromTypedArray(matrix, list).statusCode(), OpcUa_Good);
  ASSERT_EQ(list.length(), 6u);
  // A matrix is flattened in storage order: 2 x 3 gives 6 scalars, and index 5 holds 5 * 10 = 50.
  // The dimensions are not kept in the list.
  EXPECT_EQ(UaVariant(list[5]), UaVariant(OpcUa_Int32(50)));

  UaStringArray texts;
  texts.create(2);
  UaString("x").copyTo(&texts[0]);
  UaVariant strings;
  strings.setStringArray(texts);
  ASSERT_EQ(CreateVariantArrayFromTypedArray(strings, list).statusCode(), OpcUa_Good);
  EXPECT_EQ(UaVariant(list[0]), UaVariant("x"));

  UaLocalizedTextArray localized;
  localized.create(1);
  UaLocalizedText(UaString("en"), UaString("t")).copyTo(&localized[0]);
  UaVariant texts2;
  texts2.setLocalizedTextArray(localized);
  ASSERT_EQ(CreateVariantArrayFromTypedArray(texts2, list).statusCode(), OpcUa_Good);
  EXPECT_EQ(UaVariant(list[0]), UaVariant(UaLocalizedText(UaString("en"), UaString("t"))));

  // Scalars and element types without a rule leave the result untouched.
  UaVariantArray untouched;
  // The length of 1 serves as a marker: a function that cleared its output before checking the
  // input would leave 0.
  untouched.create(1);
  EXPECT_EQ(CreateVariantArrayFromTypedArray(UaVariant(OpcUa_Int32(1)), untouched).statusCode(), OpcUa_BadTypeMismatch);
  UaExpandedNodeIdArray expanded;
  expanded.create(1);
  UaVariant expandedArray;
  expandedArray.setExpandedNodeIdArray(expanded);
  EXPECT_EQ(CreateVariantArrayFromTypedArray(expandedArray, untouched).statusCode(), OpcUa_BadTypeMismatch);
  EXPECT_EQ(untouched.length(), 1u);
}

TEST(UaVariantToTypedArray, PacksConvertedElementsAsArrayOrMatrix) {
  UaVariantArray elements;
  elements.create(4);
  for (OpcUa_UInt32 i = 0; i < 4; ++i) UaVariant(OpcUa_Int32(i)).copyTo(&elements[i]);
  UaUInt32Array dims;
  dims.create(2);
  dims[0] = 2;
  dims[1] = 2;

  UaVariant result;
  ASSERT_EQ(UaVariantToTypedArray(elements, OpcUaType_Double, 1, dims, result).statusCode(), OpcUa_Good);
  EXPECT_TRUE(result.isArray());  // rank 1 ignores the dimensions
  EXPECT_EQ(result.type(), OpcUaType_Double);
  EXPECT_EQ(result.arraySize(), 4);

  ASSERT_EQ(UaVariantToTypedArray(elements, OpcUaType_String, 2, dims, result).statusCode(), OpcUa_Good);
  EXPECT_TRUE(result.isMatrix());
  EXPECT_EQ(result.type(), OpcUaType_String);

  // Dimensions that do not match the count fail the matrix; the result stays.
  dims[1] = 3;
  UaVariant kept(OpcUa_Int32(7));
  // The dimensions now ask for 2 * 3 = 6 elements, but there are 4.
  EXPECT_EQ(UaVariantToTypedArray(elements, OpcUaType_Int32, 2, dims, kept).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_EQ(kept, UaVariant(OpcUa_Int32(7)));

  // An element that does not convert stops the packing.
  UaVariant("x").copyTo(&elements[2]);
  // Elements 0 and 1 convert before "x" at index 2 fails, yet no partial array may reach the
  // result.
  EXPECT_TRUE(UaVariantToTypedArray(elements, OpcUaType_Int32, 1, dims, kept).isBad());
  EXPECT_EQ(kept, UaVariant(OpcUa_Int32(7)));

  // The list still holds the "x" that failed above. The status is BadNotImplemented all the same,
  // so an unsupported target type can be told from an element that does not convert.
  for (unsigned long type : {0ul, 24ul, 25ul, 884ul})
    EXPECT_EQ(UaVariantToTypedArray(elements, type, 1, dims, kept).statusCode(), OpcUa_BadNotImplemented) << type;

  // XmlElement is packed as byte strings.
  UaVariantArray blobs;
  blobs.create(1);
  const OpcUa_Byte b[] = {'<', '/', '>'};
  UaVariant(UaByteString(3, b)).copyTo(&blobs[0]);
  ASSERT_EQ(UaVariantToTypedArray(blobs, OpcUaType_XmlElement, 1, dims, result).statusCode(), OpcUa_Good);
  // The type of the result differs from the type asked for, so it cannot be checked against the
  // request.
  EXPECT_EQ(result.type(), OpcUaType_ByteString);
}

// The last argument is the OPC UA value rank: 1 is an array of one dimension, 0 an array of one or
// more, -1 a scalar. A ByteString counts as an array of Byte, so it passes for 1 and 0 but not as
// a single Byte.
TEST(KyUaIsOfType, ByteStringsPassForByteArrays) {
  const OpcUa_Byte b[] = {1, 2};
  UaVariant bytes(UaByteString(2, b));
  EXPECT_TRUE(KyUaIsOfType(bytes, UaNodeId(OpcUaType_Byte, 0), 1));
  EXPECT_TRUE(KyUaIsOfType(bytes, UaNodeId(OpcUaType_Byte, 0), 0));
  EXPECT_FALSE(KyUaIsOfType(bytes, UaNodeId(OpcUaType_Byte, 0), -1));
  EXPECT_FALSE(KyUaIsOfType(UaVariant(OpcUa_Int32(1)), UaNodeId(OpcUaType_Byte, 0), 1));
}

TEST(OpcUaAllocT, RefusesSizesBeyond32Bits) {
  void* p = OpcUa_Alloc_t(16);
  EXPECT_NE(p, nullptr);
  OpcUa_Memory_Free(p);
  // The size is 2^32, one more than 32 bits can hold. Cut to 32 bits it would become 0, and the
  // caller would write far past the block it got.
  EXPECT_EQ(OpcUa_Alloc_t(0x100000000ul), nullptr);
}

}  // namespace
