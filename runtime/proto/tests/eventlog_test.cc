// Event-logger records: the layout of the table, round trips and the checks
// that refuse damaged records.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/proto/eventlog.h"

using namespace qvrt::proto;
using namespace qvrt::proto::eventlog;

namespace {

Record SampleAlarm() {
  Record r;
  r.kind = kRaised;
  r.instanceId = 7;
  r.eventClass = std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  r.eventId = 4711;
  r.severity = 3;
  r.sourceId = 0x20;
  r.raised = true;
  r.confirmationState = kWaitForConfirmation;
  r.sourceName = "Oven";
  r.text = "Temperature high";
  r.secondText = "";
  r.json = R"({"limit":90})";
  return r;
}

TEST(EventLogRecordTest, FieldsSitAtTheirOffsets) {
  Bytes b = EncodeRecord(SampleAlarm());
  ASSERT_EQ(b.size(), kRecordHeaderSize + 5 + 17 + 1 + 13);
  EXPECT_EQ(GetU32(b.data()), b.size());
  EXPECT_EQ(GetU32(b.data() + 4), 2u);
  EXPECT_EQ(GetU32(b.data() + 8), 7u);
  EXPECT_EQ(GetU16(b.data() + 12), 0u);
  EXPECT_EQ(GetU16(b.data() + 14), kClassValid | kJsonPresent);
  EXPECT_EQ(b[16], 1);
  EXPECT_EQ(b[31], 16);
  EXPECT_EQ(GetU32(b.data() + 32), 4711u);
  EXPECT_EQ(GetU32(b.data() + 36), 3u);
  EXPECT_EQ(GetU32(b.data() + 40), 0x20u);
  EXPECT_EQ(GetU32(b.data() + 60), 1u);
  EXPECT_EQ(GetU32(b.data() + 64), 2u);
  EXPECT_EQ(GetU16(b.data() + 68), 4u);
  EXPECT_EQ(GetU16(b.data() + 70), 16u);
  EXPECT_EQ(GetU16(b.data() + 72), 0u);
  EXPECT_EQ(GetU16(b.data() + 74), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 76)), "Oven");
  EXPECT_EQ(b[76 + 4], 0);
}

TEST(EventLogRecordTest, RoundTripsKeepEveryField) {
  Record message;
  message.kind = kMessage;
  message.sourceGuid = std::array<std::uint8_t, 16>{0xFF};
  message.text = "Batch started";
  Record removed = SampleAlarm();
  removed.kind = kConfirmed;
  removed.remove = true;
  removed.json.reset();
  removed.eventClass.reset();
  Record emptyJson = SampleAlarm();
  emptyJson.json = "";
  for (const Record& r : {SampleAlarm(), message, removed, emptyJson}) {
    Bytes b = EncodeRecord(r);
    std::size_t used = 0;
    auto back = DecodeRecord(b, &used);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    EXPECT_EQ(used, b.size());
  }
}

TEST(EventLogRecordTest, ListsDecodeRecordByRecord) {
  Bytes list = EncodeRecord(SampleAlarm());
  Record second = SampleAlarm();
  second.instanceId = 8;
  Bytes b2 = EncodeRecord(second);
  list.insert(list.end(), b2.begin(), b2.end());
  auto records = DecodeRecordList(list);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[1].instanceId, 8u);
  EXPECT_TRUE(DecodeRecordList({})->empty());
  list.pop_back();
  EXPECT_FALSE(DecodeRecordList(list));
}

TEST(EventLogRecordTest, DamagedRecordsAreRefused) {
  const Bytes good = EncodeRecord(SampleAlarm());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"length beyond the data", [](Bytes& b) { PutU32(b.data(), static_cast<std::uint32_t>(b.size() + 1)); }},
      {"length below the header", [](Bytes& b) { PutU32(b.data(), 10); }},
      {"text without its zero", [](Bytes& b) { b[76 + 4] = 'x'; }},
      {"text length too long", [](Bytes& b) { PutU16(b.data() + 68, 200); }},
      {"bytes after the texts",
       [](Bytes& b) {
         b.push_back(0);
         PutU32(b.data(), static_cast<std::uint32_t>(b.size()));
       }},
      {"unknown kind", [](Bytes& b) { PutU32(b.data() + 4, 9); }},
      {"kind zero", [](Bytes& b) { PutU32(b.data() + 4, 0); }},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    EXPECT_FALSE(DecodeRecord(b)) << c.what;
  }
  EXPECT_FALSE(DecodeRecord(Bytes(3, 0)));
}

TEST(EventLogRecordTest, OverlongTextsAreCut) {
  Record r = SampleAlarm();
  r.text.assign(70000, 'a');
  auto back = DecodeRecord(EncodeRecord(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text.size(), 0xFFFFu);
}

}  // namespace
