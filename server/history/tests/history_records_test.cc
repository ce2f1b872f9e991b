// v1 and v2 value records and the encoding specs of variables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/history/history_records.h"

namespace {

std::vector<unsigned char> v1(const UaDataValue& value) {
  CMemWriter w;
  // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(WriteOpcUa_DataValue(value.toOpcUaDataValue(), &w));
  return std::vector<unsigned char>(w.Data(), w.Data() + w.Position());
}

// The bytes are taken by value because Lend() needs a writable buffer that outlives the reading.
// The reader only borrows it and lets go with Release() before the vector is destroyed.
UaDataValue readV1(std::vector<unsigned char> bytes, bool* ok = nullptr) {
  CMemWriter r;
  r.Lend(bytes.data(), static_cast<unsigned long>(bytes.size()));
  OpcUa_DataValue dv;
  bool good = ReadOpcUa_DataValue(&dv, &r);
  r.Release();
  if (ok) *ok = good;
  UaDataValue out;
  // attach() takes over what dv holds, so dv is not cleared separately.
  out.attach(&dv);
  return out;
}

TEST(HistoryRecordsTest, V1Layout) {
  // The two halves differ, 1 high and 2 low, so the byte check further down shows which half is
  // written first.
  UaDateTime t = UaDateTime::fromInt64(0x0000000100000002LL);
  UaDataValue d(UaVariant(OpcUa_Double(2.5)), 0, t, t);
  // 34 bytes are 2 before the value, 8 for the double and 24 for status, times and picoseconds.
  EXPECT_EQ(v1(d).size(), 34u);

  std::vector<unsigned char> s = v1(UaDataValue(UaVariant("abc"), 0, t, t));
  ASSERT_GE(s.size(), 9u);
  // The value starts at offset 2: a four-byte length, low byte first, then the characters.
  EXPECT_EQ(std::vector<unsigned char>(s.begin() + 2, s.begin() + 9),
            (std::vector<unsigned char>{3, 0, 0, 0, 'a', 'b', 'c'}));

  UaVariant dt;
  dt.setDateTime(t);
  std::vector<unsigned char> b = v1(UaDataValue(dt, 0, t, t));
  // A DateTime is stored as two 32-bit halves, the high one first, each with its low byte first:
  // 1, then 2.
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 2, b.begin() + 10),
            (std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(HistoryRecordsTest, V1RoundTripOfEveryScalarType) {
  // The two times differ by 123 ticks, and the picoseconds below are 7 and 9, so swapped source
  // and server fields would be noticed.
  UaDateTime src = UaDateTime::fromInt64(133000000000000000LL), srv = UaDateTime::fromInt64(133000000000000123LL);
  UaVariant dt;
  dt.setDateTime(src);
  // Several values lie outside the range of the signed type of the same width, such as 200, 60000,
  // 4000000000 and 1 << 63. Reading them back with the wrong signedness would change them.
  const UaVariant values[] = {UaVariant(),
                              UaVariant(true),
                              UaVariant(OpcUa_SByte(-5)),
                              UaVariant(OpcUa_Byte(200)),
                              UaVariant(OpcUa_Int16(-300)),
                              UaVariant(OpcUa_UInt16(60000)),
                              UaVariant(OpcUa_Int32(-7)),
                              UaVariant(OpcUa_UInt32(4000000000u)),
                              UaVariant(OpcUa_Int64(-9)),
                              UaVariant(OpcUa_UInt64(1) << 63),
                              UaVariant(OpcUa_Float(1.25f)),
                              UaVariant(OpcUa_Double(-0.5)),
                              UaVariant("text"),
                              dt};
  for (const UaVariant& v : values) {
    UaDataValue in(v, 0x40000000u, src, srv);
    in.setSourcePicoseconds(7);
    in.setServerPicoseconds(9);
    bool ok = false;
    UaDataValue out = readV1(v1(in), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(UaDataValue::compare(*in.toOpcUaDataValue(), *out.toOpcUaDataValue(), true)) << v.toString().toUtf8();
  }
}

TEST(HistoryRecordsTest, V1RefusesWhatItCannotHold) {
  UaInt32Array a;
  a.create(2);
  UaVariant array;
  array.setInt32Array(a, true);
  UaVariant guid;
  guid.setGuid(UaGuid());
  // Both a non-scalar value and a scalar of an unsupported type must make the writer return false.
  for (const UaVariant& v : {array, guid}) {
    CMemWriter w;
    EXPECT_FALSE(WriteOpcUa_DataValue(UaDataValue(v, 0, UaDateTime(), UaDateTime()).toOpcUaDataValue(), &w));
  }
}

TEST(HistoryRecordsTest, EmptyAndNullStringsReadBackNull) {
  UaVariant empty;
  empty.setString(UaString(""));
  for (const UaVariant& v : {empty, UaVariant(UaString())}) {
    UaDataValue in(v, 0, UaDateTime(), UaDateTime());
    // A variant built from a null string may not carry the String type; such a case has no string
    // to check and is skipped.
    if (in.value()->Datatype != OpcUaType_String) continue;
    UaDataValue out = readV1(v1(in));
    EXPECT_EQ(out.value()->Datatype, OpcUaType_String);
    // The format does not keep the difference between empty and null: a length of zero reads back
    // as null.
    EXPECT_TRUE(OpcUa_String_IsNull(&out.value()->Value.String));
  }
}

KpwEncodingSpec int32Spec() {
  KpwEncodingSpec spec;
  spec.baseType = KPWUA_INT32;
  spec.byteSize = 4;
  spec.readValueType = OpcUaType_Int32;
  return spec;
}

TEST(HistoryRecordsTest, V2Layout) {
  UaDateTime src = UaDateTime::fromInt64(0x0102030405060708LL), srv = UaDateTime::fromInt64(0x1112131415161718LL);
  UaDataValue value(UaVariant(OpcUa_Int32(-2)), 0x80000000u, src, srv);
  RAII::CMemBuffer record;
  ASSERT_TRUE(WriteOpcUa_DataValue_v2(value, int32Spec(), record));
  // 8 bytes of source time, 8 of server time and 4 of status make 20, and the Int32 adds 4.
  ASSERT_EQ(record.size(), 24u);
  // Each time is written high half first, each half low byte first: 0x0102030405060708 gives 04 03
  // 02 01, then 08 07 06 05. Status 0x80000000 becomes 00 00 00 80, and -2 becomes FE FF FF FF.
  const unsigned char expected[24] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x14, 0x13, 0x12, 0x11,
                                      0x18, 0x17, 0x16, 0x15, 0x00, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(record.data(), expected, 24), 0);

  UaDataValue back;
  // The record has no type field, so the reader depends on being given the same spec as the
  // writer.
  ASSERT_TRUE(ReadOpcUa_DataValue_v2(back, int32Spec(), record));
  EXPECT_TRUE(UaDataValue::compare(*value.toOpcUaDataValue(), *back.toOpcUaDataValue(), true));

  KpwEncodingSpec wider = int32Spec();
  wider.baseType = KPWUA_INT64;
  wider.byteSize = 8;
  EXPECT_FALSE(ReadOpcUa_DataValue_v2(back, wider, record));  // shorter than 20 + 8
}

TEST(HistoryRecordsTest, V2OfAnEmptyValueKeepsZeroBytes) {
  UaDataValue value(UaVariant(), 0, UaDateTime::now(), UaDateTime::now());
  RAII::CMemBuffer record;
  ASSERT_TRUE(WriteOpcUa_DataValue_v2(value, int32Spec(), record));
  // The record keeps its full 20 + 4 bytes even without a value, so its size follows from the spec
  // alone.
  ASSERT_EQ(record.size(), 24u);
  EXPECT_EQ(std::memcmp(record.data() + 20, "\0\0\0\0", 4), 0);
}

TEST(HistoryRecordsTest, EncodingSpecsFromDataTypes) {
  struct Case {
    OpcUa_UInt32 dataType;
    OpcUa_UInt16 ns;
    std::vector<OpcUa_UInt32> dims;
    KpwUaBaseType base;
    uint64_t size;
    bool structure;
  };
  // The size is the element size times all dimensions: Int16 with {3, 4} gives 2 * 3 * 4 = 24. A
  // size of 0 marks types without a fixed length here, among them the type 3001, which namespace 0
  // does not define. A Range is two doubles, hence 16.
  const Case cases[] = {
      {OpcUaId_Int16, 0, {3, 4}, KPWUA_INT16, 24, false},
      {OpcUaId_Double, 0, {}, KPWUA_REAL64, 8, false},
      {OpcUaId_Boolean, 0, {}, KPWUA_BIT, 1, false},
      {OpcUaId_String, 0, {}, KPWUA_STRING, 0, false},
      {OpcUaId_Guid, 0, {}, KPWUA_BIGTYPE, 0, true},
      {OpcUaId_Range, 0, {}, KPWUA_RANGE, 16, true},
      {3001, 2, {}, KPWUA_BIGTYPE, 0, true},
  };
  for (const Case& c : cases) {
    // The variable has an empty value, so the spec can only come from the DataType and array
    // attributes set below.
    auto* v = new UaDataVariableCache("V", UaNodeId(1, 1), UaVariant(), OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(c.dataType, c.ns));
    if (!c.dims.empty()) {
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(c.dims.size()));
      for (std::size_t i = 0; i < c.dims.size(); ++i) dims[static_cast<OpcUa_UInt32>(i)] = c.dims[i];
      // The rank is the number of dimensions; scalar cases skip this block and keep the variable's
      // default rank.
      v->setValueRank(static_cast<OpcUa_Int32>(c.dims.size()));
      v->setArrayDimensions(dims);
    }
    KpwEncodingSpec spec;
    EXPECT_TRUE(CreateEncodingSpecForVariable(v, spec));
    EXPECT_EQ(spec.baseType, c.base) << c.dataType;
    EXPECT_EQ(spec.byteSize, c.size) << c.dataType;
    EXPECT_EQ(spec.isStructure, c.structure) << c.dataType;
    // The data type's id is kept even where the base type is only the general KPWUA_BIGTYPE.
    EXPECT_EQ(spec.dataTypeId, UaNodeId(c.dataType, c.ns));
    v->releaseReference();
  }
}

}  // namespace
