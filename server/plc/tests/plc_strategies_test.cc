// The direct strategy (IO mode 2) and the process-image strategy of the small
// controllers (IO mode 3) against the simulator, through their IO managers.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "plc_sim_world.h"
#include "runtime/proto/kpw.h"
#include "server/plc/direct_strategy.h"
#include "server/plc/kpw_device.h"
#include "server/plc/process_image_strategy.h"
#include "server/plc/typed_arrays.h"
#include "server/platform/kpw_helpers.h"

namespace {

using namespace plc_test;

// gtest builds a new fixture for each test, but the simulator world behind it is shared, so the
// constructor resets it before every test body.
class PlcStrategyTest : public ::testing::Test {
 protected:
  PlcStrategyTest() : world(PlcSimWorld::Get()) { world.ResetForTest(); }
  FakeClock clock{1900000000000LL};
  FakeScheduler scheduler;
  PlcSimWorld& world;

  // The mode selects the node manager and so the strategy: 2 is direct, 3 is the process image.
  // The data type is an id of namespace 0. A value rank of -1 makes a scalar, 1 a one-dimensional
  // array.
  UaVariable* Add(int mode, const std::string& name, CKyUaPlcItemData* item, OpcUa_UInt32 dataType,
                  OpcUa_Int32 valueRank = -1) {
    return world.nm(mode)->AddVariable(name, item, UaNodeId(dataType, 0), valueRank);
  }
  // The start value is one that no test expects, so a conversion that leaves n untouched cannot
  // pass for a real reading.
  static OpcUa_Int32 AsInt(const UaDataValue& v) {
    OpcUa_Int32 n = -99999;
    v.variant().toInt32(n);
    return n;
  }
  // The reads of the simulator's PLC since the mark: (group, offset, length).
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Reads(uint64_t since) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> reads;
    for (const auto& e : world.sim().Journal()) {
      // Filtering by sequence number hides the traffic before the mark; filtering by command keeps
      // reads and writes apart. The journal's order is kept, and the tests rely on it when they
      // index the result.
      if (e.seq > since && e.service == "PLC1" && e.command == qvrt::proto::kpw::kRead)
        reads.emplace_back(e.group, e.offset, e.readLength);
    }
    return reads;
  }
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Writes(uint64_t since) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> writes;
    for (const auto& e : world.sim().Journal()) {
      if (e.seq > since && e.service == "PLC1" && e.command == qvrt::proto::kpw::kWrite)
        writes.emplace_back(e.group, e.offset, e.writeLength);
    }
    return writes;
  }
};

using Request = std::tuple<uint32_t, uint32_t, uint32_t>;

// Each variable costs one request here, even where two lie close together in the same group. The
// process-image tests below show the merging counterpart.
TEST_F(PlcStrategyTest, DirectReadsOneRequestPerVariable) {
  UaVariable* a = Add(2, "Direct.nA", Item("", KPWUA_INT32, 4, 0x4020, 0), OpcUaId_Int32);
  UaVariable* d = Add(2, "Direct.aD", Item("", KPWUA_INT16, 8, 0x4020, 16, {4}), OpcUaId_Int16, 1);
  // The 24 bytes are three Inner structures of 8 bytes each. The structure flag and the type id
  // belong to the item and are set before the variable is created from it.
  CKyUaPlcItemData* innerItem = Item("", KPWUA_BIGTYPE, 24, 0x4020, 48, {3});
  innerItem->encodingSpec.isStructure = true;
  innerItem->encodingSpec.dataTypeId = Types().inner;
  UaVariable* inner = world.nm(2)->AddVariable("Direct.aInner", innerItem, Types().inner, 1);
  // Four bytes from offset 65534 would end at 65538, beyond the 65536 boundary, so this variable
  // is the one expected to fail.
  UaVariable* outside = Add(2, "Direct.outside", Item("", KPWUA_INT32, 4, 0x4020, 65534), OpcUaId_Int32);

  // The mark is taken after the variables are added, so only the requests of ReadAll are counted.
  uint64_t mark = JournalMark(world.sim());
  std::vector<UaDataValue> values = ReadAll(world.io(2), {a, d, inner, outside});
  EXPECT_EQ(AsInt(values[0]), 11);
  UaInt16Array elements;
  values[1].variant().toInt16Array(elements);
  ASSERT_EQ(elements.length(), 4u);
  EXPECT_EQ(elements[3], 4);
  UaExtensionObjectArray structures;
  ASSERT_TRUE(OpcUa_IsGood(values[2].variant().toExtensionObjectArray(structures)));
  ASSERT_EQ(structures.length(), 3u);
  UaVariant third;
  // The helper takes a variant, so the single array element is wrapped in one before its members
  // can be looked up by name.
  third.setExtensionObject(UaExtensionObject(structures[2]));
  UaGenericStructureValue value = UaVariantToGenericStructureValue(third);
  OpcUa_Int16 member = 0;
  value.value(UaString("a")).toInt16(member);
  EXPECT_EQ(member, 3);
  // An error of one variable leaves the others alone.
  EXPECT_TRUE(OpcUa_IsBad(values[3].statusCode()));
  EXPECT_EQ(values[0].statusCode(), OpcUa_Good);
  std::vector<Request> reads = Reads(mark);
  // The failing variable is counted too: its request reaches the simulator and is refused there.
  // The structure array at index 2 travels whole, as 24 bytes from offset 48.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0], Request(0x4020, 0, 4));
  EXPECT_EQ(reads[2], Request(0x4020, 48, 24));
}

TEST_F(PlcStrategyTest, DirectWritesTypeChecksAndRanges) {
  UaVariable* a = Add(2, "DirectW.nA", Item("", KPWUA_INT32, 4, 0x4020, 0), OpcUaId_Int32);
  UaVariable* e = Add(2, "DirectW.aE", Item("", KPWUA_INT16, 20, 0x4020, 96, {10}), OpcUaId_Int16, 1);
  // This byte array overlaps aE: both start at offset 96, so its 4 bytes land in the first two
  // INT16 elements of aE.
  CKyUaPlcItemData* bytesItem = Item("", KPWUA_UINT8, 4, 0x4020, 96, {4});
  bytesItem->encodingSpec.readValueType = OpcUaType_Byte;
  UaVariable* bytes = Add(2, "DirectW.bytes", bytesItem, OpcUaId_Byte, 1);
  CKyUaPlcItemData* int16Item = Item("", KPWUA_INT16, 2, 0x4020, 4);
  int16Item->encodingSpec.readValueType = OpcUaType_Int16;
  UaVariable* b = Add(2, "DirectW.nB", int16Item, OpcUaId_Int16);

  UaInt16Array pair;
  pair.create(2);
  UaVariant elements;
  elements.setInt16Array(pair);
  UaByteString raw(4, reinterpret_cast<OpcUa_Byte*>(const_cast<char*>("\x01\x02\x03\x04")));
  UaVariant byteString;
  byteString.setByteString(raw, false);
  {
    Transaction t(world.io(2), IOManager::TransactionWrite, 3);
    t.Write(1, a, UaVariant(OpcUa_Int32(4321)));
    // The range 1:2 names two elements and the value has two, yet the direct strategy refuses a
    // write with an index range. The items on either side still succeed.
    t.Write(2, e, elements, "1:2");
    t.Write(3, bytes, byteString);
    t.Finish();
    // Results arrive through the callback, so the test waits for all three before it looks at any
    // status.
    ASSERT_TRUE(t.callback.WaitFor(3));
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
    EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(t.callback.Get(3).status, OpcUa_Good);
  }
  std::string why;
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nA", &why), "4321");
  // The bytes 01 02 03 04 read as little-endian words are 0x0201 = 513 and 0x0403 = 1027. Only the
  // first 10 characters are compared, since the other elements do not matter here.
  EXPECT_EQ(world.sim().GetValue("PLC1", "MAIN.aE", &why).value_or("").substr(0, 10), "[513,1027,");

  // A value of the wrong type ends the call: every item fails, the
  // variables before it were written.
  {
    Transaction t(world.io(2), IOManager::TransactionWrite, 2);
    // The value is valid and comes first, so it is written before the mismatch in item 2 is met.
    t.Write(1, a, UaVariant(OpcUa_Int32(11)));
    UaVariant real;
    real.setFloat(1.5f);
    t.Write(2, b, real);
    t.Finish();
    ASSERT_TRUE(t.callback.WaitFor(2));
    EXPECT_EQ(t.callback.Get(1).status, OpcUa_BadTypeMismatch);
    EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadTypeMismatch);
  }
  // The first transaction left 4321 here, so 11 proves that item 1 was written although its status
  // reports a type mismatch.
  EXPECT_EQ(*world.sim().GetValue("PLC1", "MAIN.nA", &why), "11");
}

// Five variables lead to two requests: near neighbours share one range, and the variable at offset
// 2000 is too far away to join it.
TEST_F(PlcStrategyTest, ProcessImageMergesNeighboursAndReadsBits) {
  UaVariable* in0 = Add(3, "Pi.nIn0", Item("", KPWUA_UINT8, 1, 0xF020, 0), OpcUaId_Byte);
  UaVariable* in100 = Add(3, "Pi.nIn100", Item("", KPWUA_INT16, 2, 0xF020, 100), OpcUaId_Int16);
  UaVariable* in2000 = Add(3, "Pi.nIn2000", Item("", KPWUA_INT16, 2, 0xF020, 2000), OpcUaId_Int16);
  // In a bit group the offset counts bits: 13 is bit 5 of byte 1, because 13 = 1 * 8 + 5. That
  // byte lies within the range read for the neighbours.
  UaVariable* bit = Add(3, "Pi.bBit13", Item("", KPWUA_BIT, 1, 0xF021, 13), OpcUaId_Boolean);
  UaVariable* real = Add(3, "Pi.rIn", Item("", KPWUA_REAL32, 4, 0xF020, 8), OpcUaId_Float);

  std::string why;
  ASSERT_TRUE(world.sim().SetValue("PLC1", "IO.bBit13", "true", &why)) << why;
  uint64_t mark = JournalMark(world.sim());
  std::vector<UaDataValue> values = ReadAll(world.io(3), {in0, in100, in2000, bit, real});
  EXPECT_EQ(AsInt(values[0]), 100);
  EXPECT_EQ(AsInt(values[1]), 200);
  EXPECT_EQ(AsInt(values[2]), 300);
  OpcUa_Boolean on = OpcUa_False;
  values[3].variant().toBoolean(on);
  EXPECT_TRUE(on);
  // Words of a REAL exchanged: 0x3F80 then 0x0000 is 1.0.
  OpcUa_Float f = 0;
  values[4].variant().toFloat(f);
  EXPECT_EQ(f, 1.0f);
  std::vector<Request> reads = Reads(mark);
  ASSERT_EQ(reads.size(), 2u);
  // The range runs from nIn0 at 0 to the end of nIn100 at 100 + 2 = 102, and covers the REAL at 8.
  // The bit is taken from the byte group 0xF020 as well, so no request goes to 0xF021.
  EXPECT_EQ(reads[0], Request(0xF020, 0, 102));
  EXPECT_EQ(reads[1], Request(0xF020, 2000, 2));

  ASSERT_TRUE(world.sim().SetValue("PLC1", "IO.bBit13", "false", &why)) << why;
  values = ReadAll(world.io(3), {bit});
  // The variable on still holds true from the first read, so false can only come from the new
  // value.
  values[0].variant().toBoolean(on);
  EXPECT_FALSE(on);

  // Writing 2.0 stores the words exchanged.
  UaVariant two;
  two.setFloat(2.0f);
  Transaction t(world.io(3), IOManager::TransactionWrite, 1);
  t.Write(1, real, two);
  t.Finish();
  ASSERT_TRUE(t.callback.WaitFor(1));
  EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
  // 2.0 is 0x40000000. With its words exchanged, 0x4000 is stored first, which the simulator shows
  // as the integer 16384.
  EXPECT_EQ(*world.sim().GetValue("PLC1", "IO.rIn", &why), "16384");
  // 16256 is 0x3F80, the exchanged form of 1.0 that the read above expects, so the shared
  // simulator gets its old value back.
  world.sim().SetValue("PLC1", "IO.rIn", "16256", &why);
}

TEST_F(PlcStrategyTest, ProcessImageLargeRangesInPiecesAndErrorsPerRange) {
  UaVariable* big = Add(3, "Pi.aBig", Item("", KPWUA_INT16, 3000, 0xF020, 4096, {1500}), OpcUaId_Int16, 1);
  UaVariable* in0 = Add(3, "Pi2.nIn0", Item("", KPWUA_INT16, 2, 0xF020, 0), OpcUaId_Int16);
  uint64_t mark = JournalMark(world.sim());
  std::vector<UaDataValue> values = ReadAll(world.io(3), {big, in0});
  EXPECT_EQ(values[0].statusCode(), OpcUa_Good);
  std::vector<Request> reads = Reads(mark);
  ASSERT_EQ(reads.size(), 4u);
  // The 3000 bytes are split at 1024: 1024 + 1024 + 952, each piece starting where the last one
  // ended. The fourth request is the one for nIn0, which is too far away to be merged.
  EXPECT_EQ(reads[0], Request(0xF020, 4096, 1024));
  EXPECT_EQ(reads[1], Request(0xF020, 5120, 1024));
  EXPECT_EQ(reads[2], Request(0xF020, 6144, 952));

  // A KPW error on the first piece fails every variable of that range only.
  qvrt::sim::FaultSpec fault;
  fault.target = "PLC1";
  fault.group = 0xF020;
  // The fault matches the first piece only; the range of nIn0 starts at offset 0 and is not
  // touched by it.
  fault.offset = 4096;
  fault.error = 0x745;
  world.sim().AddFault(fault);
  values = ReadAll(world.io(3), {big, in0});
  // The fault must go before the writes below, which start at the same offset 4096.
  world.sim().ClearFaults();
  EXPECT_TRUE(OpcUa_IsBad(values[0].statusCode()));
  EXPECT_EQ(values[1].statusCode(), OpcUa_Good);

  // 2000 bytes are written in pieces of 1024 and 976.
  UaInt16Array thousand;
  thousand.create(1000);
  for (OpcUa_UInt32 i = 0; i < 1000; ++i) thousand[i] = static_cast<OpcUa_Int16>(i);
  UaVariant value;
  value.setInt16Array(thousand);
  UaVariable* part = Add(3, "Pi.aPart", Item("", KPWUA_INT16, 2000, 0xF020, 4096, {1000}), OpcUaId_Int16, 1);
  mark = JournalMark(world.sim());
  Transaction t(world.io(3), IOManager::TransactionWrite, 2);
  t.Write(1, part, value);
  t.Write(2, part, value, "1:2");
  t.Finish();
  ASSERT_TRUE(t.callback.WaitFor(2));
  EXPECT_EQ(t.callback.Get(1).status, OpcUa_Good);
  EXPECT_EQ(t.callback.Get(2).status, OpcUa_BadIndexRangeNoData);
  std::vector<Request> writes = Writes(mark);
  // Two pieces are all that was sent, so the item with the index range was refused without any
  // write reaching the PLC.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(std::get<1>(writes[0]), 4096u);
  EXPECT_EQ(std::get<2>(writes[0]), 1024u);
  EXPECT_EQ(std::get<1>(writes[1]), 5120u);
  EXPECT_EQ(std::get<2>(writes[1]), 976u);
}

TEST_F(PlcStrategyTest, StrategyBaseAndBitGroups) {
  EXPECT_TRUE(CKyUaPlcCommIf_JrMq::IsBitBoolAccess(0xF021));
  EXPECT_TRUE(CKyUaPlcCommIf_JrMq::IsBitBoolAccess(0x4021));
  EXPECT_FALSE(CKyUaPlcCommIf_JrMq::IsBitBoolAccess(0xF020));
  // The byte group is the bit group minus one, which is how a bit variable finds the bytes it
  // shares with its neighbours.
  EXPECT_EQ(CKyUaPlcCommIf_JrMq::ByteGroupOfBitGroup(0xF031), 0xF030u);
  // Destroying a strategy disconnects its device even while others hold it.
  CKpwDeviceWrapper* device = new CKpwDeviceWrapper(65536, 100);
  // This reference keeps the device alive after the strategy is deleted, so its connection state
  // can still be asked. Release at the end gives it back.
  device->AddRef();
  VrlNetId local{};
  ASSERT_EQ(device->Connect(local, 851, 5000), 0);
  auto* strategy = new CKyUaPlcCommIf_Direct(device, 65536, -1);
  EXPECT_TRUE(device->IsConnected());
  delete strategy;
  EXPECT_FALSE(device->IsConnected());
  device->Release();
}

}  // namespace
