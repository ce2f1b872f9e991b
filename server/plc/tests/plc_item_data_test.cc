// Item data of PLC variables and the rules a value meets on its way: analog
// write limits, percent deadbands, index ranges on PLC arrays and the type
// questions of the IO manager.
#include <gtest/gtest.h>

#include <cmath>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_test_server.h"
#include "server/plc/rw_strategy_base.h"
#include "server/base/ua_node_helpers.h"

namespace {

using namespace plc_test;

CKyUaPlcItemData ArrayItem(const char* name, std::vector<uint32_t> dims, std::vector<uint32_t> lowerBounds,
                           uint64_t byteSize) {
  CKyUaPlcItemData item;
  item.symbolName = name;
  item.encodingSpec.baseType = KPWUA_INT16;
  item.encodingSpec.byteSize = byteSize;
  item.encodingSpec.valueRank = static_cast<int32_t>(dims.size());
  item.encodingSpec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
  for (std::size_t i = 0; i < dims.size(); ++i)
    item.encodingSpec.arrayDimensions[static_cast<OpcUa_UInt32>(i)] = dims[i];
  item.arrayLowerBounds.create(static_cast<OpcUa_UInt32>(lowerBounds.size()));
  for (std::size_t i = 0; i < lowerBounds.size(); ++i)
    item.arrayLowerBounds[static_cast<OpcUa_UInt32>(i)] = lowerBounds[i];
  return item;
}

TEST(PlcItemData, CopyKeepsEveryField) {
  CKyUaPlcItemData value;
  CKyUaPlcItemData item = ArrayItem("MAIN.a", {10}, {1}, 20);
  item.indexGroup = 0x4020;
  item.indexOffset = 12;
  item.kpwHandle = 0x1234;
  item.analogWriteBehavior = 2;
  item.isStatusAndValueItem = true;
  item.valueItem = &value;
  CKyUaPlcItemData copy(item);
  EXPECT_EQ(copy.getUserDataType(), 0x7D00F001u);
  ASSERT_EQ(copy.arrayLowerBounds.length(), 1u);
  EXPECT_EQ(copy.arrayLowerBounds[0], 1u);
  EXPECT_EQ(copy.encodingSpec.arrayDimensions[0], 10u);
  EXPECT_EQ(copy.symbolName, "MAIN.a");
  EXPECT_EQ(copy.indexGroup, 0x4020u);
  EXPECT_EQ(copy.indexOffset, 12u);
  EXPECT_EQ(copy.kpwHandle.load(), 0x1234);
  EXPECT_EQ(copy.analogWriteBehavior, 2);
  EXPECT_TRUE(copy.isStatusAndValueItem);
  EXPECT_EQ(copy.valueItem, &value);

  CKyUaPlcItemData empty;
  EXPECT_EQ(empty.encodingSpec.valueRank, -1);
  EXPECT_EQ(empty.kpwHandle.load(), 0);
  EXPECT_EQ(empty.valueItem, nullptr);
}

TEST(PlcItemData, IndexRangesOnPlcArrays) {
  struct Case {
    const char* range;
    std::vector<uint32_t> dims, lowerBounds;
    uint64_t byteSize;
    bool ok;
    const char* name;
    uint64_t count, length;
  };
  const Case cases[] = {
      {"1:3", {10}, {0}, 40, true, "MAIN.a[1-3]", 3, 12},
      {"2:3", {10}, {1}, 20, true, "MAIN.a[3-4]", 2, 4},
      {"4", {10}, {1}, 20, true, "MAIN.a[5]", 1, 2},
      {"2,3:5", {3, 6}, {1, 0}, 36, true, "MAIN.a[3,3-5]", 3, 6},
      // Bounds for the last dimension only count when every dimension has one.
      {"0,2", {3, 6}, {1}, 36, true, "MAIN.a[1,2]", 1, 2},
      // Signed lower bounds.
      {"0", {4}, {0xFFFFFFFEu}, 8, true, "MAIN.a[-2]", 1, 2},
      {"1:2,1", {3, 6}, {0, 0}, 36, false, "", 0, 0},  // a span before the last dimension
      {"1", {3, 6}, {0, 0}, 36, false, "", 0, 0},      // fewer dimensions than the array
      {"1", {}, {}, 2, false, "", 0, 0},               // no array
      {"1", {0}, {0}, 0, false, "", 0, 0},             // an empty dimension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    CKyUaPlcItemData item = ArrayItem("MAIN.a", c.dims, c.lowerBounds, c.byteSize);
    UaNumericRange range(UaString(c.range));
    KpwIndexRangeAccessInfo info;
    ASSERT_EQ(ParseUaIndexRange(&item, &range, info), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(info.symbolName, c.name);
    EXPECT_EQ(info.elementCount, c.count);
    EXPECT_EQ(info.byteLength, c.length);
  }
  CKyUaPlcItemData item = ArrayItem("MAIN.a", {10}, {0}, 20);
  KpwIndexRangeAccessInfo info;
  EXPECT_FALSE(ParseUaIndexRange(&item, nullptr, info));
  UaNumericRange invalid(UaString("x"));
  EXPECT_FALSE(ParseUaIndexRange(&item, &invalid, info));
}

// An analog item in the device namespace with an instrument range (0..100)
// and an EURange.
OpcUa::AnalogItemType* NewAnalogItem(const char* name, const UaVariant& value, const UaRange& euRange) {
  PlcTestServer& server = PlcTestServer::Get();
  auto* item = new OpcUa::AnalogItemType(server.id(name), UaString(name), server.ns(), value,
                                         OpcUa_AccessLevels_CurrentRead, server.device());
  EXPECT_TRUE(server.device()
                  ->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), item, UaNodeId(OpcUaId_Organizes, 0))
                  .isGood());
  item->setInstrumentRange(UaRange(0, 100));
  item->setEURange(euRange);
  return item;
}

UaVariant Int16(OpcUa_Int16 v) {
  UaVariant value;
  value.setInt16(v);
  return value;
}

TEST(PlcItemData, AnalogWriteLimits) {
  OpcUa::AnalogItemType* analog = NewAnalogItem("Analog.Limits", Int16(0), UaRange(0, 200));
  CKyUaPlcItemData item;
  struct Case {
    int behaviour;
    UaVariant value;
    OpcUa_StatusCode status;
    double after;
  };
  const Case cases[] = {
      {0, Int16(150), OpcUa_Good, 150},           {1, Int16(150), OpcUa_GoodClamped, 100},
      {1, Int16(-5), OpcUa_GoodClamped, 0},       {1, Int16(50), OpcUa_Good, 50},
      {2, Int16(150), OpcUa_BadOutOfRange, 150},  {2, Int16(100), OpcUa_Good, 100},
      {7, Int16(1), OpcUa_BadUnexpectedError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    item.analogWriteBehavior = c.behaviour;
    UaVariant value = c.value;
    EXPECT_EQ(CheckAnalogItemWriteVal(analog, &item, value), c.status);
    EXPECT_EQ(value.type(), OpcUaType_Int16);
    double after = 0;
    value.toDouble(after);
    EXPECT_EQ(after, c.after);
  }
  // NaN is out of range where the range is enforced and passes where it is
  // not; a value that is no number gives its conversion's status; no item is
  // Good.
  for (int behaviour : {1, 2}) {
    item.analogWriteBehavior = behaviour;
    UaVariant nan(std::nan(""));
    EXPECT_EQ(CheckAnalogItemWriteVal(analog, &item, nan), OpcUa_BadOutOfRange) << behaviour;
  }
  item.analogWriteBehavior = 0;
  UaVariant nan(std::nan(""));
  EXPECT_EQ(CheckAnalogItemWriteVal(analog, &item, nan), OpcUa_Good);
  item.analogWriteBehavior = 2;
  UaVariant text(UaString("high"));
  EXPECT_TRUE(OpcUa_IsBad(CheckAnalogItemWriteVal(analog, &item, text)));
  EXPECT_EQ(CheckAnalogItemWriteVal(nullptr, &item, text), OpcUa_Good);
}

TEST(PlcItemData, PercentDeadbandFromTheEURange) {
  double absolute = -1;
  EXPECT_TRUE(
      getAbsoluteChangeValue(NewAnalogItem("Analog.Band1", UaVariant(0.0), UaRange(-50, 50)), 10, absolute).isGood());
  EXPECT_DOUBLE_EQ(absolute, 10);
  EXPECT_TRUE(
      getAbsoluteChangeValue(NewAnalogItem("Analog.Band2", UaVariant(0.0), UaRange(0, 200)), 10, absolute).isGood());
  EXPECT_DOUBLE_EQ(absolute, 20);
  EXPECT_TRUE(
      getAbsoluteChangeValue(NewAnalogItem("Analog.Band3", UaVariant(0.0), UaRange(5, 5)), 10, absolute).isGood());
  EXPECT_EQ(absolute, 0);
  // A variable without EURange.
  PlcTestServer& server = PlcTestServer::Get();
  auto* plain = new UaDataVariableCache(UaString("Plain.Band"), server.id("Plain.Band"), UaVariant(0.0),
                                        OpcUa_AccessLevels_CurrentRead, UaString("en"));
  ASSERT_TRUE(server.device()
                  ->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), plain, UaNodeId(OpcUaId_Organizes, 0))
                  .isGood());
  absolute = -1;
  EXPECT_TRUE(getAbsoluteChangeValue(plain, 10, absolute).isGood());
  EXPECT_EQ(absolute, 0);
}

TEST(PlcItemData, TypeQuestions) {
  PlcTestServer::Get();
  EXPECT_TRUE(isStructureType(UaNodeId(OpcUaId_BaseDataType, 0)));
  EXPECT_TRUE(isStructureType(UaNodeId(OpcUaId_Structure, 0)));
  EXPECT_FALSE(isStructureType(UaNodeId(OpcUaId_String, 0)));
  EXPECT_TRUE(isStructureType(UaNodeId(OpcUaId_Range, 0)));
  EXPECT_FALSE(isStructureType(UaNodeId(OpcUaId_ServerState, 0)));
  EXPECT_TRUE(isNumberType(UaNodeId(OpcUaId_Double, 0)));
  EXPECT_TRUE(isNumberType(UaNodeId(OpcUaId_UInteger, 0)));
  EXPECT_TRUE(isNumberType(UaNodeId(OpcUaId_Duration, 0)));
  EXPECT_FALSE(isNumberType(UaNodeId(OpcUaId_Boolean, 0)));
  EXPECT_FALSE(isNumberType(UaNodeId(OpcUaId_String, 0)));
}

}  // namespace
