// A simulated PLC target seen over the router link: uploads as the
// server's symbol-upload parser reads them, handles with symbol versions,
// values, sums, notifications, methods and jobs.
#include <cmath>
#include <cstring>
#include <thread>

#include "runtime/proto/sum.h"
#include "runtime/proto/upload.h"
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {
namespace plc_target_test {

namespace kpw = proto::kpw;
namespace err = proto::err;
namespace grp = proto::group;
namespace up = proto::upload;

const char* kConfig = R"json({
  "types": [
    { "name": "ST_Motor", "members": [ {"name": "bOn", "type": "BOOL"}, {"name": "rSpeed", "type": "LREAL"} ] },
    { "name": "FB_Drive", "members": [ {"name": "nState", "type": "DINT"}, {"name": "rSet", "type": "LREAL"} ],
      "methods": [
        { "name": "SetSpeed", "return": "BOOL", "params": [ {"name": "rSpeed", "type": "LREAL"} ],
          "impl": { "kind": "setSymbol", "symbol": "{this}.rSet", "from": "rSpeed" } },
        { "name": "Add", "return": "DINT", "params": [ {"name": "a", "type": "DINT"}, {"name": "b", "type": "INT"},
                                                       {"name": "nOut", "type": "DINT", "dir": "out"} ],
          "impl": { "kind": "add" } },
        { "name": "Broken", "return": "BOOL", "impl": { "kind": "fail", "error": "0x70B" } } ] }
  ],
  "targets": [ { "name": "PLC1", "port": 851, "cycleMs": 5,
    "symbols": [
      { "name": "MAIN.nValue", "type": "DINT", "value": 17, "attributes": { "OPC.UA.DA": 1 } },
      { "name": "MAIN.nCounter", "type": "UDINT", "sim": { "kind": "counter" } },
      { "name": "MAIN.sText", "type": "STRING(10)", "value": "hello" },
      { "name": "MAIN.aValues", "type": "ARRAY [0..9] OF INT", "value": [0,1,2,3,4,5,6,7,8,9], "readOnly": true },
      { "name": "MAIN.aMatrix", "type": "ARRAY [1..2,0..2] OF INT", "value": [10,11,12,20,21,22] },
      { "name": "MAIN.stMotor", "type": "ST_Motor", "value": { "bOn": true, "rSpeed": 2.5 } },
      { "name": "MAIN.fbDrive", "type": "FB_Drive" },
      { "name": "IO.bStart", "group": "0xF021", "offset": 11, "type": "BOOL" }
    ],
    "jobs": [ { "path": "MAIN.fbJob", "durationMs": 300, "results": [ {"type": "DINT", "value": 7} ] } ] } ]
})json";

// Each test gets a fixture of its own and starts its own simulator, so a write, download or fault
// made in one test is not there in the next.
class PlcTargetTest : public SimTest {
 protected:
  // The simulator has to run before a client can connect. A fatal failure in SetUp skips the test
  // body, so no test dereferences a null endpoint.
  void SetUp() override {
    StartSim(kConfig);
    ep_ = Client();
    ASSERT_TRUE(ep_);
  }
  std::unique_ptr<link::KpwEndpoint> ep_;
};

// The lengths come first: the info block gives the byte counts, which then serve as the exact read
// lengths for the two uploads. The entries are split, parsed and looked up by name.
TEST_F(PlcTargetTest, UploadReadsAsTheSymbolUploadParserExpects) {
  auto info = Read(*ep_, grp::kUploadInfo, 0, 24);
  ASSERT_EQ(info.response.result, 0u);
  ASSERT_EQ(info.response.data.size(), 24u);
  // Three words of the block are used: the symbol count at byte 0, the symbol bytes at 4 and the
  // type bytes at 12.
  std::uint32_t symCount = proto::GetU32(info.response.data.data());
  std::uint32_t symBytes = proto::GetU32(info.response.data.data() + 4);
  std::uint32_t typeBytes = proto::GetU32(info.response.data.data() + 12);
  EXPECT_EQ(symCount, 9u);  // eight symbols and the job object
  EXPECT_EQ(Read(*ep_, grp::kUploadInfo, 0, 64).response.data.size(), 64u);
  // A length below 24 is refused rather than answered with a cut block.
  EXPECT_EQ(Read(*ep_, grp::kUploadInfo, 0, 23).response.result, err::kInvalidSize);

  auto syms = Read(*ep_, grp::kSymbolUpload, 0, symBytes);
  auto types = Read(*ep_, grp::kDataTypeUpload, 0, typeBytes);
  ASSERT_EQ(syms.response.data.size(), symBytes);
  ASSERT_EQ(types.response.data.size(), typeBytes);
  // One byte too few fails the whole upload, unlike value reads by handle, where a shorter read
  // takes the first bytes.
  EXPECT_EQ(Read(*ep_, grp::kSymbolUpload, 0, symBytes - 1).response.result, err::kInvalidSize);

  // Keyed by name, so two entries with the same name would collapse into one and the count of 9
  // below would fail. Looking up a missing name adds an empty entry, which then fails its value
  // checks.
  std::map<std::string, up::SymbolEntry> symbols;
  for (auto e : up::SplitEntries(syms.response.data)) {
    auto s = up::ParseSymbolEntry(e);
    ASSERT_TRUE(s);
    symbols[s->name] = *s;
  }
  ASSERT_EQ(symbols.size(), 9u);
  EXPECT_EQ(symbols["MAIN.nValue"].dataType, up::kTypeDint);
  EXPECT_EQ(symbols["MAIN.nValue"].attributes, (std::vector<up::Attribute>{{"OPC.UA.DA", "1"}}));
  EXPECT_EQ(symbols["MAIN.sText"].type, "STRING(10)");
  // Ten characters and the terminating zero.
  EXPECT_EQ(symbols["MAIN.sText"].size, 11u);
  EXPECT_EQ(symbols["MAIN.aValues"].type, "ARRAY [0..9] OF INT");
  EXPECT_EQ(symbols["MAIN.aValues"].dataType, up::kTypeInt);  // arrays carry the element's type
  EXPECT_EQ(symbols["MAIN.aValues"].size, 20u);
  EXPECT_TRUE(symbols["MAIN.aValues"].flags & up::kSymReadOnly);
  EXPECT_EQ(symbols["MAIN.stMotor"].dataType, up::kTypeBig);
  EXPECT_EQ(symbols["MAIN.stMotor"].size, 16u);  // BOOL, padding, LREAL
  EXPECT_EQ(symbols["IO.bStart"].group, grp::kInputBits);
  // In a bit group the offset counts bits, so 11 is kept as configured and not turned into a byte
  // offset.
  EXPECT_EQ(symbols["IO.bStart"].offset, 11u);
  EXPECT_TRUE(symbols["IO.bStart"].flags & up::kSymBitValue);
  // Symbols without a group sit in 0x4020 at natural alignment.
  EXPECT_EQ(symbols["MAIN.nValue"].group, grp::kPlcMemory);
  // The LREAL member makes the whole structure need an address divisible by 8.
  EXPECT_EQ(symbols["MAIN.stMotor"].offset % 8, 0u);

  std::map<std::string, up::DataTypeEntry> typeMap;
  for (auto e : up::SplitEntries(types.response.data)) {
    auto t = up::ParseDataTypeEntry(e);
    ASSERT_TRUE(t);
    typeMap[t->name] = *t;
  }
  // Every type a symbol, member, parameter or return value uses has an entry.
  for (const char* n : {"DINT", "UDINT", "STRING(10)", "INT", "ARRAY [0..9] OF INT", "ARRAY [1..2,0..2] OF INT",
                        "ST_Motor", "BOOL", "LREAL", "FB_Drive"})
    EXPECT_TRUE(typeMap.count(n)) << n;
  const auto& matrix = typeMap["ARRAY [1..2,0..2] OF INT"];
  // Each pair is the lower bound and the number of elements, not the upper bound: 1..2 gives {1,
  // 2} and 0..2 gives {0, 3}.
  EXPECT_EQ(matrix.dims, (std::vector<up::ArrayDim>{{1, 2}, {0, 3}}));
  EXPECT_EQ(matrix.type, "INT");
  const auto& motor = typeMap["ST_Motor"];
  ASSERT_EQ(motor.subItems.size(), 2u);
  EXPECT_EQ(motor.subItems[1].name, "rSpeed");
  // bOn takes byte 0, and rSpeed moves up to the next multiple of 8, which leaves seven bytes of
  // padding.
  EXPECT_EQ(motor.subItems[1].offset, 8u);
  EXPECT_TRUE(motor.subItems[1].flags & up::kDtMember);
  const auto& drive = typeMap["FB_Drive"];
  ASSERT_EQ(drive.methods.size(), 3u);
  EXPECT_EQ(drive.methods[0].name, "SetSpeed");
  EXPECT_EQ(drive.methods[0].returnType, "BOOL");
  ASSERT_EQ(drive.methods[1].params.size(), 3u);
  // Only the two lowest flag bits are compared, so other flags on the parameter do not matter
  // here.
  EXPECT_EQ(drive.methods[1].params[2].flags & 3, up::kParamOut);

  // Single entries by number and by start index.
  auto first = Read(*ep_, grp::kSymbolUpload, 1, 1000);
  ASSERT_EQ(first.response.result, 0u);
  // Entry numbers start at 1, and the read length may be larger than the entry.
  EXPECT_EQ(up::ParseSymbolEntry(first.response.data)->name, "MAIN.nValue");
  // With the top bit set, the low part is a start index counted from 0: index 2 skips two of the
  // nine entries and leaves seven.
  auto fromTwo = Read(*ep_, grp::kSymbolUpload, 0x80000002, symBytes);
  ASSERT_EQ(fromTwo.response.result, 0u);
  EXPECT_EQ(up::SplitEntries(fromTwo.response.data).size(), 7u);
  // The index is 9 + 1 = 10, past the last entry. The answer is a success with no data, so running
  // off the end of the table is not an error.
  auto beyond = Read(*ep_, grp::kSymbolUpload, 0x80000000 + symCount + 1, symBytes);
  EXPECT_EQ(beyond.response.result, 0u);
  EXPECT_TRUE(beyond.response.data.empty());
}

TEST_F(PlcTargetTest, HandlesByNameAndValues) {
  // Names are case-insensitive and may carry a terminating zero.
  std::uint32_t h = Handle(*ep_, "main.NVALUE");
  ASSERT_NE(h, 0u);
  // Both spellings lead to the same handle number, not to a second handle for the same symbol.
  EXPECT_EQ(h, Handle(*ep_, std::string("MAIN.nValue") + '\0'));
  auto v = Read(*ep_, grp::kValueByHandle, h, 4);
  EXPECT_EQ(Data(v), U32(17));
  EXPECT_EQ(Data(Read(*ep_, grp::kValueByHandle, h, 2)), (Bytes{17, 0}));  // shorter reads take the first bytes
  EXPECT_EQ(Write(*ep_, grp::kValueByHandle, h, U32(99)).response.result, 0u);
  // Reading the value back through the simulator instead of the link shows that the write reached
  // the symbol itself.
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.nValue", nullptr), "99");
  // Five bytes do not fit a DINT of four. Too long a write is refused as a whole, not cut.
  EXPECT_EQ(Write(*ep_, grp::kValueByHandle, h, Bytes(5, 0)).response.result, err::kInvalidSize);

  // Name resolution decides the error: a bad index or member already fails the handle request,
  // before any read. Index 10 lies outside 0..9, the first index of aMatrix starts at 1, and a
  // single index is not enough for two dimensions.
  struct Case {
    const char* name;
    std::uint32_t result;
    // The first bytes expected from the read; left empty where no handle is given out.
    Bytes value;
  } cases[] = {
      {"MAIN.stMotor.bOn", 0, {1}},
      {"MAIN.aValues[3]", 0, {3, 0}},
      {"MAIN.aValues[1-3]", 0, {1, 0, 2, 0, 3, 0}},
      {"MAIN.aMatrix[2,1]", 0, {21, 0}},
      {"MAIN.aMatrix[2,0-2]", 0, {20, 0, 21, 0, 22, 0}},
      {"MAIN.sText", 0, Str("hello")},
      {"MAIN.aValues[10]", err::kArrayIndex, {}},
      {"MAIN.aMatrix[0,0]", err::kArrayIndex, {}},
      {"MAIN.aMatrix[1]", err::kArrayIndex, {}},
      {"MAIN.stMotor.nothing", err::kSymbolNotFound, {}},
      {"MAIN.unknown", err::kSymbolNotFound, {}},
      {"MAIN.nValue.x", err::kSymbolNotFound, {}},
      {"MAIN.fbDrive#NoSuchMethod", err::kSymbolNotFound, {}},
  };
  for (const auto& c : cases) {
    std::uint32_t result = 0;
    std::uint32_t handle = Handle(*ep_, c.name, &result);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.result) continue;
    auto r = Read(*ep_, grp::kValueByHandle, handle, 1000);
    Bytes got = Data(r);
    // The answer is cut to the expected length, so the text compares without the bytes that follow
    // it in STRING(10). Taking the smaller size matters: a plain resize to the expected length
    // would pad a short answer with zeros and could hide missing bytes.
    got.resize(std::min(got.size(), c.value.size()));
    EXPECT_EQ(got, c.value) << c.name;
  }

  // Read-only symbols refuse writes; release works once per handle taken.
  std::uint32_t ro = Handle(*ep_, "MAIN.aValues[2]");
  // The element takes over the read-only setting of the whole array.
  EXPECT_EQ(Write(*ep_, grp::kValueByHandle, ro, {5, 0}).response.result, err::kNotPermitted);
  EXPECT_EQ(Write(*ep_, grp::kReleaseHandle, 0, U32(ro)).response.result, 0u);
  // The handle was given back just above, so naming it again, this time in the offset, finds
  // nothing.
  EXPECT_EQ(Write(*ep_, grp::kReleaseHandle, ro, {}).response.result, err::kSymbolNotFound);
  EXPECT_EQ(Write(*ep_, grp::kReleaseHandle, 0, Bytes(3, 0)).response.result, err::kInvalidSize);

  // Handle requests need at least 4 bytes to answer; longer ones get the extended form.
  EXPECT_EQ(ReadWrite(*ep_, grp::kHandleByName, 0, 3, Str("MAIN.nValue")).response.result, err::kInvalidSize);
  // Asking for more than 4 bytes selects the extended form. The answer is only as long as its
  // content, 15 bytes here, not the 64 asked for.
  auto ext = ReadWrite(*ep_, grp::kHandleByName, 0, 64, Str("MAIN.nValue"));
  ASSERT_EQ(ext.response.result, 0u);
  Bytes e = Data(ext);
  ASSERT_EQ(e.size(), 4u + 4 + 2 + 5);  // handle, size, name length, "DINT" and its zero
  EXPECT_EQ(proto::GetU32(e.data() + 4), 4u);
  // The type name starts at byte 10, after the handle (0 to 3), the size (4 to 7) and the name
  // length (8 and 9). Building the string this way relies on the terminating zero in the answer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 10)), "DINT");

  // A new program: old handles answer 0x711 and new ones carry the new version.
  std::uint8_t before = *sim_->SymbolVersion("PLC1");
  // This download keeps the symbols, as MAIN.nValue resolves again below, but it still makes every
  // handle taken earlier stale.
  ASSERT_TRUE(sim_->Download("PLC1", "", nullptr));
  EXPECT_EQ(*sim_->SymbolVersion("PLC1"), before + 1);
  EXPECT_EQ(Read(*ep_, grp::kValueByHandle, h, 4).response.result, err::kSymbolVersion);
  // Releasing a stale handle reports the version too, not an unknown handle, so a client can tell
  // the two cases apart.
  EXPECT_EQ(Write(*ep_, grp::kReleaseHandle, 0, U32(h)).response.result, err::kSymbolVersion);
  std::uint32_t fresh = Handle(*ep_, "MAIN.nValue");
  // The top byte of a handle holds the symbol version it was made for.
  EXPECT_EQ(fresh >> 24, before + 1u);
  EXPECT_EQ(Data(Read(*ep_, grp::kSymbolVersion, 0, 1)), Bytes{static_cast<std::uint8_t>(before + 1)});
}

TEST_F(PlcTargetTest, DownloadWithNewSymbolsReplacesTheTable) {
  std::string why;
  ASSERT_TRUE(sim_->Download("PLC1", R"([{"name": "MAIN.nNew", "type": "INT", "value": 5}])", &why)) << why;
  // The new list replaces the old one as a whole and is not merged into it. The helper gives 0 for
  // a name that does not resolve.
  EXPECT_EQ(Handle(*ep_, "MAIN.nValue"), 0u);
  std::uint32_t h = Handle(*ep_, "MAIN.nNew");
  EXPECT_EQ(Data(Read(*ep_, grp::kValueByHandle, h, 2)), (Bytes{5, 0}));
  EXPECT_NE(Handle(*ep_, "MAIN.fbJob#Start"), 0u);  // job objects stay
  // A refused download returns false, and the text in why holds the path of the bad entry, here
  // the type of item 0.
  EXPECT_FALSE(sim_->Download("PLC1", R"([{"name": "x", "type": "NOPE"}])", &why));
  EXPECT_NE(why.find("symbols[0].type"), std::string::npos) << why;
}

TEST_F(PlcTargetTest, SumRequestsAndTheJournal) {
  // The checks at the end use fixed journal positions, so the journal has to be empty before the
  // first sum request.
  sim_->ClearJournal();
  // One handle sum request with three names, then one read sum request.
  std::vector<proto::sum::ReadWriteItem> names;
  Bytes n1 = Str("MAIN.nValue"), n2 = Str("MAIN.nothing"), n3 = Str("MAIN.stMotor.rSpeed");
  for (auto* n : {&n1, &n2, &n3}) names.push_back({grp::kHandleByName, 0, 4, *n});
  std::uint32_t rlen;
  // The encoder also sets rlen, the read length that belongs to this request. The offset of a sum
  // request carries the number of items, 3 here.
  Bytes w = proto::sum::EncodeReadWrite(names, rlen);
  auto hr = ReadWrite(*ep_, grp::kSumReadWrite, 3, rlen, w);
  ASSERT_EQ(hr.response.result, 0u);
  auto handles = proto::sum::DecodeReadWriteAnswer(3, hr.response.data);
  ASSERT_TRUE(handles);
  // The request as a whole succeeds although its second name is unknown; each item reports its own
  // error.
  EXPECT_EQ((*handles)[0].error, 0u);
  EXPECT_EQ((*handles)[1].error, err::kSymbolNotFound);
  EXPECT_TRUE((*handles)[1].data.empty());
  std::uint32_t h1 = proto::GetU32((*handles)[0].data.data()), h3 = proto::GetU32((*handles)[2].data.data());

  // The middle item uses a number that did not come from the handle request, so a failing item
  // sits between two good ones. The decoder must still find the third value in its place. The read
  // length is three result words plus 4 + 2 + 8 bytes of data.
  std::vector<proto::sum::ReadItem> reads = {
      {grp::kValueByHandle, h1, 4}, {grp::kValueByHandle, 0x7777, 2}, {grp::kValueByHandle, h3, 8}};
  Bytes rw = proto::sum::EncodeRead(reads, rlen);
  auto rr = ReadWrite(*ep_, grp::kSumRead, 3, rlen, rw);
  ASSERT_EQ(rr.response.result, 0u);
  auto values = proto::sum::DecodeReadAnswer(reads, rr.response.data);
  ASSERT_TRUE(values);
  EXPECT_EQ(Bytes((*values)[0].data.begin(), (*values)[0].data.end()), U32(17));
  EXPECT_NE((*values)[1].error, 0u);
  double speed;
  std::memcpy(&speed, (*values)[2].data.data(), 8);
  EXPECT_EQ(speed, 2.5);
  // The read length must be exactly the sum of the items plus their result words.
  EXPECT_EQ(ReadWrite(*ep_, grp::kSumRead, 3, rlen + 1, rw).response.result, err::kInvalidSize);
  // The count in the offset must match the items in the data: four are announced, three are sent.
  EXPECT_EQ(ReadWrite(*ep_, grp::kSumRead, 4, rlen, rw).response.result, err::kInvalidSize);
  // Item lengths come from the client: an answer of gigabytes is refused, not allocated.
  std::vector<proto::sum::ReadItem> huge = {{grp::kValueByHandle, h1, 0xFFFFFFF0u}};
  Bytes hw = proto::sum::EncodeRead(huge, rlen);
  EXPECT_EQ(ReadWrite(*ep_, grp::kSumRead, 1, rlen, hw).response.result, err::kInvalidSize);

  Bytes five = U32(5), nine(9, 0);
  // Both items go to the same DINT: the first fits, the second has nine bytes for a size of four.
  std::vector<proto::sum::WriteItem> writes = {{grp::kValueByHandle, h1, five}, {grp::kValueByHandle, h1, nine}};
  Bytes ww = proto::sum::EncodeWrite(writes, rlen);
  auto wr = ReadWrite(*ep_, grp::kSumWrite, 2, rlen, ww);
  ASSERT_EQ(wr.response.result, 0u);
  auto errors = proto::sum::DecodeWriteAnswer(2, wr.response.data);
  EXPECT_EQ((*errors)[0], 0u);
  EXPECT_EQ((*errors)[1], err::kInvalidSize);
  // The failed second item does not undo the first, so the 5 stays.
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.nValue", nullptr), "5");

  auto journal = sim_->Journal();
  // A sum request is one entry whose subCount gives its items; the read request follows directly
  // at index 1. More requests ran after it, so only a lower bound is checked.
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[0].group, grp::kSumReadWrite);
  EXPECT_EQ(journal[0].subCount, 3u);
  EXPECT_EQ(journal[0].service, "PLC1");
  EXPECT_EQ(journal[1].group, grp::kSumRead);
  EXPECT_EQ(journal[1].subCount, 3u);
}

TEST_F(PlcTargetTest, DirectMemoryAndBitGroups) {
  EXPECT_EQ(Write(*ep_, grp::kInputBits, 11, {1}).response.result, 0u);
  // 11 / 8 = 1 gives the byte and 11 % 8 = 3 the bit, so the mask is 1 << 3 = 0x08. The bit group
  // and the byte group show the same memory.
  EXPECT_EQ(Data(Read(*ep_, grp::kInputs, 1, 1)), Bytes{0x08});  // bit 11 = byte 1, bit 3
  EXPECT_EQ(*sim_->GetValue("PLC1", "IO.bStart", nullptr), "true");
  // Bit groups answer one byte per bit: bits 10, 11 and 12 come back as 0, 1, 0.
  EXPECT_EQ(Data(Read(*ep_, grp::kInputBits, 10, 3)), (Bytes{0, 1, 0}));
  // Bytes 250 to 259 do not all lie in the area, so the read is refused instead of shortened. The
  // two-byte write at 255 below fails for the same reason.
  EXPECT_EQ(Read(*ep_, grp::kInputs, 250, 10).response.result, err::kInvalidOffset);
  EXPECT_EQ(Read(*ep_, 0x5555, 0, 4).response.result, err::kInvalidGroup);
  EXPECT_EQ(Write(*ep_, grp::kOutputs, 255, {1, 2}).response.result, err::kInvalidOffset);
}

TEST_F(PlcTargetTest, StateDeviceInfoAndGenerators) {
  auto state = ep_->Call(Plc(), kpw::kReadState, kpw::EncodeReadStateRequest(), 10s);
  EXPECT_EQ(state.response.kpwState, kpw::kStateRun);
  auto info = ep_->Call(Plc(), kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.name, "PLC1");
  EXPECT_EQ(info.response.major, 3);
  auto wc = ep_->Call(Plc(), kpw::kWriteControl, kpw::EncodeWriteControlRequest(kpw::kStateStop, 0, {}), 10s);
  EXPECT_EQ(wc.response.result, 0u);
  // The refused request leaves the target stopped, which the counter check below depends on.
  EXPECT_EQ(ep_->Call(Plc(), kpw::kWriteControl, kpw::EncodeWriteControlRequest(7, 0, {}), 10s).response.result,
            err::kNotSupported);
  // A stopped PLC does not count; a running one does.
  std::string a = *sim_->GetValue("PLC1", "MAIN.nCounter", nullptr);
  // Ten cycles of the configured 5 ms, enough for a counter that still runs to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.nCounter", nullptr), a);
  ASSERT_TRUE(sim_->SetTargetState("PLC1", kpw::kStateRun, nullptr));
  // Polls for up to 400 * 5 ms = 2 s and stops at the first change, so a slow machine does not
  // fail the test.
  for (int i = 0; i < 400 && *sim_->GetValue("PLC1", "MAIN.nCounter", nullptr) == a; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(*sim_->GetValue("PLC1", "MAIN.nCounter", nullptr), a);
  // A client write stops the generator until it is reset.
  std::uint32_t h = Handle(*ep_, "MAIN.nCounter");
  ASSERT_EQ(Write(*ep_, grp::kValueByHandle, h, U32(1000000)).response.result, 0u);
  std::this_thread::sleep_for(50ms);
  // A counter that still ran would have moved on from the written number during the pause.
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.nCounter", nullptr), "1000000");
  ASSERT_TRUE(sim_->ResetGenerator("PLC1", "MAIN.nCounter", nullptr));
}

TEST_F(PlcTargetTest, DeviceNotifications) {
  std::uint32_t h = Handle(*ep_, "MAIN.nValue");
  kpw::NotificationAttrib onChange{4, kpw::kTransServerOnChange, 0, 10 * 10000, {}};
  auto add =
      ep_->Call(Plc(), kpw::kAddNotification, kpw::EncodeAddNotificationRequest(grp::kValueByHandle, h, onChange), 10s);
  ASSERT_EQ(add.response.result, 0u);
  // The number that marks this notification's samples and that the delete request needs.
  std::uint32_t note = add.response.handle;
  ASSERT_NE(note, 0u);

  // Collects the samples of `note` seen so far.
  auto samples = [&] {
    std::vector<Bytes> out;
    for (const auto& r : received_) {
      if (r.command != kpw::kDeviceNotification) continue;
      EXPECT_EQ(r.header.source, Plc());
      kpw::ForEachNotificationSample(r.data, [&](std::uint64_t t, std::uint32_t handle, ByteView d) {
        EXPECT_GT(t, 116444736000000000ull);  // a file time after 1970
        // A packet can hold samples of several notifications, hence the filter. The bytes are
        // copied, so the result does not point into the packet.
        if (handle == note) out.emplace_back(d.begin(), d.end());
      });
    }
    return out;
  };
  // The first sample comes at once, the next only after a change.
  ASSERT_TRUE(WaitFor([&] { return samples().size() >= 1; }));
  // Gives an unwanted repeat time to arrive; without the pause, a count of one would prove little.
  std::this_thread::sleep_for(60ms);
  {
    // The block ends the lock before the next change, so this thread does not hold it while
    // waiting for new samples.
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(samples().size(), 1u);
    EXPECT_EQ(samples()[0], U32(17));
  }
  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.nValue", "18", nullptr));
  ASSERT_TRUE(WaitFor([&] { return samples().size() >= 2; }));
  {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(samples()[1], U32(18));
  }

  // Another client cannot delete it; unknown modes are refused; delete stops the samples.
  auto other = Client();
  // A notification belongs to the client that added it. The refusal leaves it in place, as the
  // owner's own delete still succeeds below.
  EXPECT_EQ(other->Call(Plc(), kpw::kDelNotification, kpw::EncodeDelNotificationRequest(note), 10s).response.result,
            err::kNotificationHandle);
  kpw::NotificationAttrib bad{4, 7, 0, 0, {}};
  EXPECT_EQ(ep_->Call(Plc(), kpw::kAddNotification, kpw::EncodeAddNotificationRequest(grp::kValueByHandle, h, bad), 10s)
                .response.result,
            err::kTransModeNotSupported);
  EXPECT_EQ(ep_->Call(Plc(), kpw::kDelNotification, kpw::EncodeDelNotificationRequest(note), 10s).response.result, 0u);
  std::size_t count;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Counted after the delete was answered, so samples that came in earlier do not disturb the
    // comparison at the end.
    count = samples().size();
  }
  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.nValue", "19", nullptr));
  std::this_thread::sleep_for(60ms);
  std::lock_guard<std::mutex> l(mu_);
  EXPECT_EQ(samples().size(), count);
}

TEST_F(PlcTargetTest, CyclicNotificationOnAMemoryArea) {
  kpw::NotificationAttrib cyclic{2, kpw::kTransServerCycle, 0, 20 * 10000, {}};
  // Notifications also work on a plain group and offset, without a symbol handle.
  auto add = ep_->Call(Plc(), kpw::kAddNotification, kpw::EncodeAddNotificationRequest(grp::kInputs, 0, cyclic), 10s);
  ASSERT_EQ(add.response.result, 0u);
  // Counts packets and not samples, which is enough as this test adds a single notification.
  auto count = [&] {
    int n = 0;
    for (const auto& r : received_)
      if (r.command == kpw::kDeviceNotification) ++n;
    return n;
  };
  // Nothing writes the inputs in this test, so three packets can only come from the cycle.
  EXPECT_TRUE(WaitFor([&] { return count() >= 3; }));  // unchanged values keep coming
}

TEST_F(PlcTargetTest, MethodCalls) {
  std::uint32_t set = Handle(*ep_, std::string("MAIN.fbDrive#SetSpeed") + '\0');
  ASSERT_NE(set, 0u);
  double speed = 750.25;
  Bytes in(8);
  std::memcpy(in.data(), &speed, 8);
  // A method call is a read-write on the method's handle, in the same group as values: the data
  // written are the inputs, the data read are the outputs.
  auto r = ReadWrite(*ep_, grp::kValueByHandle, set, 1, in);
  ASSERT_EQ(r.response.result, 0u);
  EXPECT_EQ(Data(r), Bytes{1});  // BOOL return value
  // The configured method copies its rSpeed input to {this}.rSet, which is the member of the
  // instance named in the handle.
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.fbDrive.rSet", nullptr), "750.25");
  // Inputs of the wrong size, or a read area too small for the outputs.
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, set, 1, Bytes(4, 0)).response.result, err::kInvalidSize);
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, set, 0, in).response.result, err::kInvalidSize);

  // Inputs unpacked without padding (DINT then INT); outputs: return value, then nOut.
  std::uint32_t add = Handle(*ep_, "MAIN.fbDrive#Add");
  // 40 as a four-byte DINT, then 2 as an INT with its low byte first, six bytes in all.
  Bytes args = U32(40);
  args.push_back(2);
  args.push_back(0);
  auto sum = ReadWrite(*ep_, grp::kValueByHandle, add, 8, args);
  ASSERT_EQ(sum.response.result, 0u);
  // The return value 40 + 2 = 42 fills the first four bytes; nOut stays 0 in the last four.
  EXPECT_EQ(Data(sum), (Bytes{42, 0, 0, 0, 0, 0, 0, 0}));

  std::uint32_t broken = Handle(*ep_, "MAIN.fbDrive#Broken");
  // A failing method's configured error becomes the result of the request itself.
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, broken, 1, {}).response.result, 0x70Bu);

  auto calls = sim_->MethodCalls();
  // A lower bound, so the test does not fix whether refused calls are recorded as well.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "MAIN.fbDrive#SetSpeed");
  // The recorded inputs are decoded from the raw bytes by parameter name. 750.25 has an exact
  // binary form, so its text is exact too.
  EXPECT_EQ(calls[0].inputsJson, "{\"rSpeed\":750.25}");

  // Method handles go stale with the program; a new handle works again.
  ASSERT_TRUE(sim_->Download("PLC1", "", nullptr));
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, set, 1, in).response.result, err::kSymbolVersion);
  set = Handle(*ep_, "MAIN.fbDrive#SetSpeed");
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, set, 1, in).response.result, 0u);
}

TEST_F(PlcTargetTest, JobsRunForTheirDuration) {
  // The configuration gives only the job's path; these three methods come with every job object.
  std::uint32_t start = Handle(*ep_, std::string("MAIN.fbJob#Start") + '\0');
  std::uint32_t check = Handle(*ep_, std::string("MAIN.fbJob#CheckState") + '\0');
  std::uint32_t abort = Handle(*ep_, std::string("MAIN.fbJob#Abort") + '\0');
  ASSERT_TRUE(start && check && abort);
  auto s = ReadWrite(*ep_, grp::kValueByHandle, start, 8, {});
  ASSERT_EQ(s.response.result, 0u);
  ASSERT_EQ(s.response.data.size(), 8u);  // result code, job id
  EXPECT_EQ(proto::GetU32(s.response.data.data()), 0u);
  std::uint32_t id = proto::GetU32(s.response.data.data() + 4);
  // Asks for the job by its id. The 9 bytes are a result code of 4, the busy flag at byte 4 and
  // the DINT result of 4.
  auto state = [&] { return Data(ReadWrite(*ep_, grp::kValueByHandle, check, 9, U32(id))); };
  Bytes busy = state();
  ASSERT_EQ(busy.size(), 9u);  // result, busy, one DINT result
  EXPECT_EQ(busy[4], 1);
  Bytes done;
  for (int i = 0; i < 200; ++i) {
    done = state();
    // Keep the first answer that is no longer busy: it is the one that carries the results, and
    // asking again gives a bad result code. The loop allows 200 * 20 ms = 4 s for a job of 300 ms.
    if (done[4] == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  // Result code 0, busy 0, then the configured result 7 as a DINT.
  EXPECT_EQ(done, (Bytes{0, 0, 0, 0, 0, 7, 0, 0, 0}));
  // A finished job is gone; an unknown id reports a bad result code.
  EXPECT_NE(proto::GetU32(state().data()), 0u);
  EXPECT_EQ(ReadWrite(*ep_, grp::kValueByHandle, abort, 4, U32(id)).response.result, 0u);
}

TEST_F(PlcTargetTest, FaultsAnswerErrorsDelayOrDrop) {
  // Taken before the fault is added, so that the read uses up the fault and not this request.
  std::uint32_t h = Handle(*ep_, "MAIN.nValue");
  FaultSpec f;
  f.target = "PLC1";
  f.symbol = "MAIN.nValue";
  f.error = err::kSymbolNotFound;
  // One matching request uses the fault up. It names the symbol, yet it also applies to access by
  // handle.
  f.count = 1;
  sim_->AddFault(f);
  EXPECT_EQ(Read(*ep_, grp::kValueByHandle, h, 4).response.result, err::kSymbolNotFound);
  EXPECT_EQ(Read(*ep_, grp::kValueByHandle, h, 4).response.result, 0u);  // used up

  // Symbol faults hit single items of a sum request.
  sim_->AddFault(f);
  std::vector<proto::sum::ReadItem> reads = {{grp::kValueByHandle, h, 4}, {grp::kInputs, 0, 1}};
  std::uint32_t rlen;
  auto rr = ReadWrite(*ep_, grp::kSumRead, 2, rlen, proto::sum::EncodeRead(reads, rlen));
  auto items = proto::sum::DecodeReadAnswer(reads, rr.response.data);
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[0].error, err::kSymbolNotFound);
  EXPECT_EQ((*items)[1].error, 0u);

  // A sum kind the target does not support.
  FaultSpec sumFault;
  sumFault.group = grp::kSumRead;
  sumFault.error = err::kNotSupported;
  sim_->AddFault(sumFault);
  // A fault on the sum's own group fails the request as a whole, unlike the symbol fault above,
  // which hit one item.
  EXPECT_EQ(ReadWrite(*ep_, grp::kSumRead, 2, rlen, proto::sum::EncodeRead(reads, rlen)).response.result,
            err::kNotSupported);
  // sumFault sets no count of its own, so it is removed here instead of being left to run out.
  sim_->ClearFaults();

  // Dropped answers time out at the client; router errors come in the header.
  FaultSpec drop;
  drop.command = kpw::kReadState;
  drop.drop = true;
  drop.count = 1;
  sim_->AddFault(drop);
  // The answer never comes, so the short timeout sets how long this step takes.
  auto lost = ep_->Call(Plc(), kpw::kReadState, kpw::EncodeReadStateRequest(), 200ms);
  EXPECT_EQ(lost.error, err::kClientTimeout);
  FaultSpec port;
  port.command = kpw::kReadState;
  port.error = err::kTargetPortNotFound;
  port.count = 1;
  sim_->AddFault(port);
  // The error arrives beside the response and not in response.result, where the target's own
  // errors are found.
  EXPECT_EQ(ep_->Call(Plc(), kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).error, err::kTargetPortNotFound);

  FaultSpec slow;
  slow.command = kpw::kReadState;
  slow.delayMs = 300;
  slow.count = 1;
  sim_->AddFault(slow);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ep_->Call(Plc(), kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).error, 0u);
  // Only a lower bound: a busy machine may take longer. The steady clock does not jump when the
  // system time is set.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

}  // namespace plc_target_test
}  // namespace
}  // namespace qvrt::sim::testing
