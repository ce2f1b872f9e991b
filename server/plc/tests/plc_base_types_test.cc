/*
 * Checks the lookup tables that turn a PLC type name or type code into a size and an OPC UA type.
 * The tests are table driven: a local array pairs an input with the expected answers, and a loop
 * feeds it to the functions and labels failures with the row's name or code. The first two tests
 * go from text to KpwUaBaseType, the third from that type to its byte size and OPC UA ids, and the
 * last between KpwDataType and the OPC UA built-in types. No state is shared between tests, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "server/plc/plc_base_types.h"

namespace {

// The expected type doubles as the expectation for IsKpwUaBaseType: a row with KPWUA_VOID is a
// name that must not count as a base type.
struct ParseCase {
  const char* name;
  OpcUa_StatusCode status;
  KpwUaBaseType type;
};

// Some names match by prefix and others must match whole. "STRINGX" and "STRING(1)" both give
// KPWUA_STRING, while "LREAL " with a trailing blank is refused. Case matters too, as "int" is no
// match. An array takes the type after OF, so "ARRAY [0..2, 0..3] OF LREAL" gives KPWUA_REAL64;
// without OF the status is OpcUa_BadUnexpectedError, and an array of arrays is a plain mismatch.
TEST(ParseKpwTypeString, TypeNamesOfEveryGroup) {
  const ParseCase cases[] = {
      {"INT", OpcUa_Good, KPWUA_INT16},
      {"INT16", OpcUa_Good, KPWUA_INT16},
      {"ENUM", OpcUa_Good, KPWUA_INT16},
      {"DINT", OpcUa_Good, KPWUA_INT32},
      {"INT32", OpcUa_Good, KPWUA_INT32},
      {"REAL", OpcUa_Good, KPWUA_REAL32},
      {"FLOAT", OpcUa_Good, KPWUA_REAL32},
      {"LREAL", OpcUa_Good, KPWUA_REAL64},
      {"DOUBLE", OpcUa_Good, KPWUA_REAL64},
      {"SINT", OpcUa_Good, KPWUA_INT8},
      {"INT8", OpcUa_Good, KPWUA_INT8},
      {"BIT", OpcUa_Good, KPWUA_INT8},
      {"USINT", OpcUa_Good, KPWUA_UINT8},
      {"UINT8", OpcUa_Good, KPWUA_UINT8},
      {"BYTE", OpcUa_Good, KPWUA_UINT8},
      {"BIT8", OpcUa_Good, KPWUA_UINT8},
      {"BITARR8", OpcUa_Good, KPWUA_UINT8},
      {"UINT", OpcUa_Good, KPWUA_UINT16},
      {"UINT16", OpcUa_Good, KPWUA_UINT16},
      {"WORD", OpcUa_Good, KPWUA_UINT16},
      {"UDINT", OpcUa_Good, KPWUA_UINT32},
      {"UINT32", OpcUa_Good, KPWUA_UINT32},
      {"DWORD", OpcUa_Good, KPWUA_UINT32},
      {"HRESULT", OpcUa_Good, KPWUA_UINT32},
      {"LINT", OpcUa_Good, KPWUA_INT64},
      {"ULINT", OpcUa_Good, KPWUA_UINT64},
      {"LWORD", OpcUa_Good, KPWUA_UINT64},
      {"STRING", OpcUa_Good, KPWUA_STRING},
      {"STRING(1)", OpcUa_Good, KPWUA_STRING},
      {"STRINGX", OpcUa_Good, KPWUA_STRING},
      {"WSTRING(10)", OpcUa_Good, KPWUA_WSTRING},
      {"BOOL", OpcUa_Good, KPWUA_BIT},
      {"TIME", OpcUa_Good, KPWUA_TIME},
      {"DATE", OpcUa_Good, KPWUA_DATE_AND_TIME},
      {"DT", OpcUa_Good, KPWUA_DATE_AND_TIME},
      {"DATE_AND_TIME", OpcUa_Good, KPWUA_DATE_AND_TIME},
      {"LTIME", OpcUa_Good, KPWUA_LTIME},
      {"PCCH", OpcUa_Good, KPWUA_PCCH},
      {"LDATE", OpcUa_Good, KPWUA_LDATE_AND_TIME},
      {"LDT", OpcUa_Good, KPWUA_LDATE_AND_TIME},
      {"LDATE_AND_TIME", OpcUa_Good, KPWUA_LDATE_AND_TIME},
      {"TIME_OF_DAY", OpcUa_Good, KPWUA_TIME_OF_DAY},
      {"TOD", OpcUa_Good, KPWUA_TIME_OF_DAY},
      {"LTIME_OF_DAY", OpcUa_Good, KPWUA_LTIME_OF_DAY},
      {"LTOD", OpcUa_Good, KPWUA_LTIME_OF_DAY},
      {"UA_NodeId", OpcUa_Good, KPWUA_NODEID},
      {"UA_ByteString", OpcUa_Good, KPWUA_BYTESTRING},
      {"UA_LocalizedText", OpcUa_Good, KPWUA_LOCALIZEDTEXT},
      {"UA_TimeZoneDataType", OpcUa_Good, KPWUA_TIMEZONEDATATYPE},
      {"UA_Range", OpcUa_Good, KPWUA_RANGE},
      {"UA_EUInformation", OpcUa_Good, KPWUA_EUINFORMATION},
      {"UA_OptionSet", OpcUa_Good, KPWUA_OPTIONSET},
      // Arrays stand for their element type.
      {"ARRAY [1..10] OF STRING(80)", OpcUa_Good, KPWUA_STRING},
      {"ARRAY [0..2, 0..3] OF LREAL", OpcUa_Good, KPWUA_REAL64},
      {"ARRAY [1..10]", OpcUa_BadUnexpectedError, KPWUA_VOID},
      {"ARRAY [1..2] OF ARRAY [1..2] OF INT", OpcUa_BadTypeMismatch, KPWUA_VOID},
      // Not base types: looked up only in the group of the first character.
      {"INT64", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"UINT64", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"POINTER TO INT", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"REFERENCE TO INT", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"LREAL ", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"int", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"B", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"U", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"", OpcUa_BadTypeMismatch, KPWUA_VOID},
      {"MyStruct", OpcUa_BadTypeMismatch, KPWUA_VOID},
  };
  for (const ParseCase& c : cases) {
    // Starts from a type that no row expects, so a parser that returned without writing its result
    // would fail the comparison, also in the rows that expect KPWUA_VOID.
    KpwUaBaseType type = KPWUA_BIGTYPE;
    UaStatus status = ParseKpwTypeString(c.name, type);
    EXPECT_EQ(status.statusCode(), c.status) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(IsKpwUaBaseType(c.name), c.type != KPWUA_VOID) << c.name;
  }
}

TEST(ParseKpwTypeString, NullNameLeavesTheResultAlone) {
  // Starts from a value other than KPWUA_VOID to tell "left alone" from "reset". The status is
  // good although nothing was parsed, so a caller cannot learn from it that the name was null.
  KpwUaBaseType type = KPWUA_REAL64;
  EXPECT_EQ(ParseKpwTypeString(nullptr, type).statusCode(), OpcUa_Good);
  EXPECT_EQ(type, KPWUA_REAL64);
  EXPECT_FALSE(IsKpwUaBaseType(nullptr));
}

// A byteSize of -1 marks a type whose length depends on the value or declaration; 0 marks one that
// has no usable size. dataTypeId is the numeric id of the OPC UA data type.
struct TableRow {
  KpwUaBaseType type;
  int byteSize;
  uint32_t dataTypeId;
  OpcUa_BuiltInType builtIn;
};

// Size and OPC UA type are independent: KPWUA_TIME takes 4 bytes in the PLC but is presented as an
// 8-byte Int64, and KPWUA_DATE_AND_TIME takes 4 bytes and becomes a DateTime. The last row casts
// 77, which must be answered like KPWUA_VOID instead of indexing past a table.
TEST(BaseTypeTable, SizesAndOpcUaTypes) {
  const TableRow rows[] = {
      {KPWUA_VOID, 0, 0, OpcUaType_Null},
      {KPWUA_INT16, 2, 4, OpcUaType_Int16},
      {KPWUA_INT32, 4, 6, OpcUaType_Int32},
      {KPWUA_REAL32, 4, 10, OpcUaType_Float},
      {KPWUA_REAL64, 8, 11, OpcUaType_Double},
      {KPWUA_INT8, 1, 2, OpcUaType_SByte},
      {KPWUA_UINT8, 1, 3, OpcUaType_Byte},
      {KPWUA_UINT16, 2, 5, OpcUaType_UInt16},
      {KPWUA_UINT32, 4, 7, OpcUaType_UInt32},
      {KPWUA_INT64, 8, 8, OpcUaType_Int64},
      {KPWUA_UINT64, 8, 9, OpcUaType_UInt64},
      {KPWUA_STRING, -1, 12, OpcUaType_String},
      {KPWUA_WSTRING, -1, 12, OpcUaType_String},
      {KPWUA_REAL80, 0, 0, OpcUaType_Null},
      {KPWUA_BIT, 1, 1, OpcUaType_Boolean},
      {KPWUA_BIGTYPE, -1, 22, OpcUaType_ExtensionObject},
      {KPWUA_TIME, 4, 8, OpcUaType_Int64},
      {KPWUA_DATE_AND_TIME, 4, 13, OpcUaType_DateTime},
      {KPWUA_LTIME, 8, 8, OpcUaType_Int64},
      {KPWUA_PCCH, -1, 12, OpcUaType_String},
      {KPWUA_LDATE_AND_TIME, 8, 8, OpcUaType_Int64},
      {KPWUA_TIME_OF_DAY, 4, 7, OpcUaType_UInt32},
      {KPWUA_LTIME_OF_DAY, 8, 8, OpcUaType_Int64},
      {KPWUA_NODEID, -1, 17, OpcUaType_NodeId},
      {KPWUA_BYTESTRING, -1, 15, OpcUaType_ByteString},
      {KPWUA_UTF8STRING, -1, 12, OpcUaType_String},
      {KPWUA_LOCALIZEDTEXT, 264, 21, OpcUaType_LocalizedText},
      {KPWUA_TIMEZONEDATATYPE, 3, 8912, OpcUaType_ExtensionObject},
      {KPWUA_RANGE, 16, 884, OpcUaType_ExtensionObject},
      {KPWUA_EUINFORMATION, 613, 887, OpcUaType_ExtensionObject},
      {KPWUA_OPTIONSET, -1, 12755, OpcUaType_ExtensionObject},
      {static_cast<KpwUaBaseType>(77), 0, 0, OpcUaType_Null},
  };
  for (const TableRow& r : rows) {
    EXPECT_EQ(GetKpwBaseTypeByteSize(r.type), r.byteSize) << r.type;
    EXPECT_EQ(KpwUaBaseTypeToUaBaseTypeId(r.type), r.dataTypeId) << r.type;
    EXPECT_EQ(KpwUaBaseTypeToUaBuiltInType(r.type), r.builtIn) << r.type;
  }
}

// The rows in the table are one-to-one, so the same row serves both directions. Types that map one
// way or not at all are checked after the loop.
TEST(KpwDataTypes, MappingsBothWaysAndTexts) {
  const struct {
    KpwDataType kpw;
    OpcUa_BuiltInType ua;
    const char* text;
  } rows[] = {
      {KPWT_INT16, OpcUaType_Int16, "INT"},      {KPWT_INT32, OpcUaType_Int32, "DINT"},
      {KPWT_REAL32, OpcUaType_Float, "REAL"},    {KPWT_REAL64, OpcUaType_Double, "LREAL"},
      {KPWT_INT8, OpcUaType_SByte, "SINT"},      {KPWT_UINT8, OpcUaType_Byte, "USINT"},
      {KPWT_UINT16, OpcUaType_UInt16, "UINT"},   {KPWT_UINT32, OpcUaType_UInt32, "UDINT"},
      {KPWT_INT64, OpcUaType_Int64, "LINT"},     {KPWT_UINT64, OpcUaType_UInt64, "ULINT"},
      {KPWT_STRING, OpcUaType_String, "STRING"}, {KPWT_BIT, OpcUaType_Boolean, "BIT"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(getUaTypeFromKpwType(r.kpw), r.ua) << r.text;
    EXPECT_EQ(UaTypeToKpwType(r.ua), r.kpw) << r.text;
    EXPECT_EQ(getKpwTypeString(r.kpw), r.text);
  }
  // WSTRING shares OpcUaType_String with STRING. The way back can give just one of them, and the
  // table above fixes it as KPWT_STRING, so a WSTRING does not survive the trip.
  EXPECT_EQ(getUaTypeFromKpwType(KPWT_WSTRING), OpcUaType_String);
  EXPECT_EQ(getUaTypeFromKpwType(KPWT_REAL80), OpcUaType_Null);
  EXPECT_EQ(UaTypeToKpwType(OpcUaType_DateTime), KPWT_VOID);
  // Types without a PLC name of their own are shown by the name of their enumerator.
  EXPECT_EQ(getKpwTypeString(KPWT_VOID), "KPWT_VOID");
  EXPECT_EQ(getKpwTypeString(KPWT_WSTRING), "WSTRING");
  EXPECT_EQ(getKpwTypeString(KPWT_REAL80), "KPWT_REAL80");
  EXPECT_EQ(getKpwTypeString(KPWT_BIGTYPE), "KPWT_BIGTYPE");
  EXPECT_EQ(getKpwTypeString(static_cast<KpwDataType>(6)), "");
}

}  // namespace
