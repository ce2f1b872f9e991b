// KPW bodies, their length checks and the notification stream.
#include <gtest/gtest.h>

#include "runtime/proto/kpw.h"

using namespace qvrt::proto;
using namespace qvrt::proto::kpw;

namespace {

Bytes Hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

TEST(KpwRequestTest, BodiesFollowTheTables) {
  EXPECT_EQ(EncodeReadRequest(0xF005, 0x12345678, 4), Hex({0x05, 0xF0, 0, 0, 0x78, 0x56, 0x34, 0x12, 4, 0, 0, 0}));
  EXPECT_EQ(EncodeWriteRequest(0x4020, 8, Hex({0xAA, 0xBB})),
            Hex({0x20, 0x40, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));
  EXPECT_EQ(EncodeReadWriteRequest(0xF003, 0, 4, Hex({'a', '.', 'b'})),
            Hex({0x03, 0xF0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 'a', '.', 'b'}));
  EXPECT_EQ(EncodeWriteControlRequest(5, 0, {}), Hex({5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(EncodeDelNotificationRequest(7), Hex({7, 0, 0, 0}));
  EXPECT_EQ(EncodeDeviceNotificationRequest(Bytes(12, 0)).size(), 16u);

  NotificationAttrib a;
  a.sampleLength = 4;
  a.transMode = kTransServerOnChange;
  a.maxDelay = 0;
  a.cycleTime = 1000000;  // 100 ms in 100-ns units
  Bytes add = EncodeAddNotificationRequest(0xF005, 0x01000003, a);
  EXPECT_EQ(add, Hex({0x05, 0xF0, 0,    0, 0x03, 0, 0, 0x01, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                      0x40, 0x42, 0x0F, 0, 0,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KpwRequestTest, LengthChecksDropMalformedRequests) {
  Bytes write9 = Hex({0x20, 0x40, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0});
  write9.resize(12 + 9);  // length field 10, only 9 data bytes
  Bytes add24 = EncodeAddNotificationRequest(0xF005, 3, NotificationAttrib{4, 3, 0, 100, {}});
  add24.resize(24);
  Bytes add23 = add24;
  add23.resize(23);

  struct Case {
    const char* what;
    std::uint16_t command;
    Bytes body;
    bool accepted;
  } cases[] = {
      {"read of 11 bytes", kRead, Bytes(11, 0), false},
      {"read of 12 bytes", kRead, Bytes(12, 0), true},
      {"write shorter than its length field", kWrite, write9, false},
      {"write of exactly its length", kWrite, EncodeWriteRequest(1, 2, Bytes(10, 1)), true},
      {"write control short", kWriteControl, Hex({5, 0, 0, 0, 2, 0, 0, 0, 1}), false},
      {"add notification of 24 bytes", kAddNotification, add24, true},
      {"add notification of 23 bytes", kAddNotification, add23, false},
      {"delete notification of 3 bytes", kDelNotification, Bytes(3, 0), false},
      {"notification stream longer than the body", kDeviceNotification, Hex({8, 0, 0, 0, 1, 2, 3}), false},
      {"read-write with 16 bytes and no data", kReadWrite, Bytes(16, 0), true},
      {"read-write short of its data", kReadWrite, Hex({0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 9}), false},
      {"device info with stray bytes", kReadDeviceInfo, Bytes(4, 0), true},
      {"command id 10", 10, Bytes(12, 0), false},
      {"command id 0", 0, Bytes(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeRequest(c.command, c.body).has_value(), c.accepted) << c.what;

  // The 24-byte add-notification request is padded: reserved bytes zero.
  auto q = DecodeRequest(kAddNotification, add24);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->attrib.sampleLength, 4u);
  EXPECT_EQ(q->attrib.cycleTime, 100u);
  for (auto b : q->attrib.reserved) EXPECT_EQ(b, 0);
}

TEST(KpwRequestTest, DecodesFieldsAndDataViews) {
  Bytes rw = EncodeReadWriteRequest(0xF082, 3, 26, Bytes(36, 7));
  auto q = DecodeRequest(kReadWrite, rw);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->group, 0xF082u);
  EXPECT_EQ(q->offset, 3u);
  EXPECT_EQ(q->readLength, 26u);
  EXPECT_EQ(q->data.size(), 36u);

  Bytes wc = EncodeWriteControlRequest(16, 3, Hex({1, 2}));
  q = DecodeRequest(kWriteControl, wc);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->kpwState, 16);
  EXPECT_EQ(q->deviceState, 3);
  EXPECT_EQ(q->data.size(), 2u);
}

TEST(KpwResponseTest, BodiesAndChecks) {
  Bytes info = EncodeDeviceInfoResponse(0, 3, 1, 4024, "AVeryLongDeviceName");
  ASSERT_EQ(info.size(), 24u);
  EXPECT_EQ(info[23], 0);
  auto r = DecodeResponse(kReadDeviceInfo, 0, info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "AVeryLongDevice");  // 15 characters
  EXPECT_EQ(r->major, 3);
  EXPECT_EQ(r->build, 4024);

  EXPECT_EQ(EncodeReadResponse(0, Hex({9, 8})), Hex({0, 0, 0, 0, 2, 0, 0, 0, 9, 8}));
  EXPECT_EQ(EncodeReadStateResponse(0, 5, 0), Hex({0, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(EncodeAddNotificationResponse(0, 17), Hex({0, 0, 0, 0, 17, 0, 0, 0}));

  // A header error overrides the body, whatever it holds.
  r = DecodeResponse(kRead, 0x745, Bytes(3, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0x745u);
  EXPECT_TRUE(r->data.empty());

  // A read answer of 8 bytes whose length field says 4 is dropped.
  EXPECT_FALSE(DecodeResponse(kRead, 0, Hex({0, 0, 0, 0, 4, 0, 0, 0})));
  EXPECT_FALSE(DecodeResponse(kReadDeviceInfo, 0, Bytes(23, 0)));
  EXPECT_FALSE(DecodeResponse(kWrite, 0, Bytes(3, 0)));
  EXPECT_TRUE(DecodeResponse(kWrite, 0, Bytes(4, 0)));
}

TEST(NotificationStreamTest, LayoutAndBoundedWalk) {
  std::vector<NotificationStamp> stamps(2);
  stamps[0].fileTime = 0x01D0000000000001ull;
  stamps[0].samples = {{5, Hex({1, 2, 3, 4})}, {6, Hex({9})}};
  stamps[1].fileTime = 2;
  stamps[1].samples = {{5, Hex({7, 7, 7, 7})}};
  Bytes s = EncodeNotificationStream(stamps);
  // count, stamp 1 (time, count, {h, n, 4 bytes}, {h, n, 1 byte}), stamp 2
  EXPECT_EQ(s.size(), 4u + (12u + 12u + 9u) + (12u + 12u));
  EXPECT_EQ(GetU32(s.data()), 2u);
  EXPECT_EQ(GetU64(s.data() + 4), stamps[0].fileTime);
  EXPECT_EQ(GetU32(s.data() + 12), 2u);
  EXPECT_EQ(GetU32(s.data() + 16), 5u);
  EXPECT_EQ(GetU32(s.data() + 20), 4u);

  std::vector<std::pair<std::uint32_t, std::size_t>> seen;
  auto collect = [&](std::uint64_t, std::uint32_t h, ByteView d) { seen.emplace_back(h, d.size()); };
  EXPECT_TRUE(ForEachNotificationSample(s, collect));
  EXPECT_EQ(seen.size(), 3u);

  // Cut inside the second stamp: the first stamp's samples are delivered, then false.
  seen.clear();
  EXPECT_FALSE(ForEachNotificationSample(ByteView(s).first(s.size() - 2), collect));
  EXPECT_EQ(seen.size(), 2u);

  // A sample size far beyond the stream.
  Bytes bad = s;
  PutU32(bad.data() + 20, 0xFFFFFFF0u);
  seen.clear();
  EXPECT_FALSE(ForEachNotificationSample(bad, collect));
  EXPECT_TRUE(seen.empty());
}

}  // namespace
