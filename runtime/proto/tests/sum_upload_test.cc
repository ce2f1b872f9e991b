// Sum-request layouts, upload entries and the records inside KPW data.
#include <gtest/gtest.h>

#include "runtime/proto/records.h"
#include "runtime/proto/sum.h"
#include "runtime/proto/upload.h"

using namespace qvrt::proto;

namespace {

Bytes Hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

Bytes Copy(ByteView v) { return Bytes(v.begin(), v.end()); }

TEST(SumTest, ReadOfThreeItems) {
  // 3 items of 4, 8 and 2 bytes: 36 written bytes, 26 bytes asked for.
  std::vector<sum::ReadItem> items = {{0xF005, 1, 4}, {0xF005, 2, 8}, {0xF005, 3, 2}};
  std::uint32_t readLength = 0;
  Bytes written = sum::EncodeRead(items, readLength);
  EXPECT_EQ(written.size(), 36u);
  EXPECT_EQ(readLength, 26u);
  EXPECT_EQ(Copy(ByteView(written).first(12)), Hex({0x05, 0xF0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}));

  auto decoded = sum::DecodeRead(3, written);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[1].length, 8u);
  EXPECT_FALSE(sum::DecodeRead(4, written));
  EXPECT_FALSE(sum::DecodeRead(0xFFFFFFFFu, written));

  // Answer: errors 0, 0x710, 0; then 4 + 8 + 2 data bytes; item 3 at byte 24.
  Bytes answer = Hex({0, 0, 0, 0, 0x10, 0x07, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB});
  ASSERT_EQ(answer.size(), 26u);
  auto results = sum::DecodeReadAnswer(items, answer);
  ASSERT_TRUE(results);
  EXPECT_EQ((*results)[0].error, 0u);
  EXPECT_EQ((*results)[1].error, 0x710u);
  EXPECT_EQ((*results)[2].data.data(), answer.data() + 24);
  EXPECT_FALSE(sum::DecodeReadAnswer(items, ByteView(answer).first(25)));
}

TEST(SumTest, WriteAndReadWriteLayouts) {
  Bytes a = Hex({1, 2, 3, 4}), b = Hex({5, 6});
  std::uint32_t readLength = 0;
  Bytes written = sum::EncodeWrite({{0xF005, 10, a}, {0xF005, 11, b}}, readLength);
  EXPECT_EQ(written.size(), 24u + 6u);
  EXPECT_EQ(readLength, 8u);
  auto items = sum::DecodeWrite(2, written);
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[1].offset, 11u);
  EXPECT_EQ(Copy((*items)[1].data), b);
  Bytes extra = written;
  extra.push_back(0);
  EXPECT_FALSE(sum::DecodeWrite(2, extra));
  EXPECT_FALSE(sum::DecodeWrite(2, ByteView(written).first(29)));

  // Read-write, as a handle request by name: 16-byte headers, then the names.
  Bytes n1 = Hex({'M', 'A', 'I', 'N', '.', 'a'}), n2 = Hex({'b'});
  written = sum::EncodeReadWrite({{0xF003, 0, 4, n1}, {0xF003, 0, 4, n2}}, readLength);
  EXPECT_EQ(written.size(), 32u + 7u);
  EXPECT_EQ(readLength, 24u);
  auto rw = sum::DecodeReadWrite(2, written);
  ASSERT_TRUE(rw);
  EXPECT_EQ((*rw)[0].readLength, 4u);
  EXPECT_EQ((*rw)[0].data.size(), 6u);

  // Answer: {0, 4}, {0x710, 0}, then 4 data bytes.
  Bytes answer = Hex({0, 0, 0, 0, 4, 0, 0, 0, 0x10, 7, 0, 0, 0, 0, 0, 0, 0x2A, 0, 0, 0x01});
  auto res = sum::DecodeReadWriteAnswer(2, answer);
  ASSERT_TRUE(res);
  EXPECT_EQ(GetU32((*res)[0].data.data()), 0x0100002Au);
  EXPECT_EQ((*res)[1].error, 0x710u);
  EXPECT_TRUE((*res)[1].data.empty());
  PutU32(answer.data() + 4, 100);  // a returned length beyond the answer
  EXPECT_FALSE(sum::DecodeReadWriteAnswer(2, answer));
}

TEST(UploadEntryTest, SymbolEntryLayout) {
  // Name "x", type "INT", no comment, a GUID: 30 + 1 + 3 + 0 + 3 + 16 = 53 bytes.
  upload::SymbolEntry e;
  e.group = 0x4020;
  e.offset = 16;
  e.size = 2;
  e.dataType = upload::kTypeInt;
  e.name = "x";
  e.type = "INT";
  e.guid = upload::Guid{};
  Bytes b;
  upload::AppendSymbolEntry(b, e);
  ASSERT_EQ(b.size(), 53u);
  EXPECT_EQ(GetU32(b.data()), 53u);
  EXPECT_EQ(GetU32(b.data() + 20), upload::kSymGuid);
  EXPECT_EQ(Copy(ByteView(b).subspan(24, 6)), Hex({1, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Copy(ByteView(b).subspan(30, 7)), Hex({'x', 0, 'I', 'N', 'T', 0, 0}));

  // One attribute a=b: count 1, then 1, 1, 'a', 0, 'b', 0.
  e.guid.reset();
  e.attributes = {{"a", "b"}};
  b.clear();
  upload::AppendSymbolEntry(b, e);
  EXPECT_EQ(b.size(), 37u + 8u);
  EXPECT_EQ(GetU32(b.data() + 20), upload::kSymAttributes);
  EXPECT_EQ(Copy(ByteView(b).last(8)), Hex({1, 0, 1, 1, 'a', 0, 'b', 0}));
  auto back = upload::ParseSymbolEntry(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attributes, e.attributes);

  // Cut or inconsistent entries are refused.
  EXPECT_FALSE(upload::ParseSymbolEntry(ByteView(b).first(b.size() - 1)));
  Bytes bad = b;
  PutU16(bad.data() + 24, 200);  // name length beyond the entry
  EXPECT_FALSE(upload::ParseSymbolEntry(bad));
}

TEST(UploadEntryTest, DataTypeWithMembersArrayAndMethods) {
  upload::DataTypeEntry st;
  st.name = "FB_Drive";
  st.size = 16;
  st.dataType = upload::kTypeBig;
  st.flags = upload::kDtDataType;
  upload::DataTypeEntry m;
  m.name = "nState";
  m.type = "DINT";
  m.size = 4;
  m.offset = 8;
  m.dataType = upload::kTypeDint;
  m.flags = upload::kDtMember;
  st.subItems.push_back(m);
  upload::Method meth;
  meth.name = "SetSpeed";
  meth.returnType = "BOOL";
  meth.returnSize = 1;
  meth.returnDataType = upload::kTypeBool;
  meth.params.push_back({"rSpeed", "LREAL", "", 8, 8, upload::kTypeLreal, upload::kParamIn, 0});
  st.methods.push_back(meth);
  Bytes b;
  upload::AppendDataTypeEntry(b, st);

  // Byte positions the parsers rely on.
  EXPECT_EQ(GetU32(b.data()), b.size());
  EXPECT_EQ(GetU32(b.data() + 28), upload::kDtDataType | upload::kDtMethods);
  EXPECT_EQ(GetU16(b.data() + 40), 1);  // one sub item
  std::size_t sub = 42 + 9 + 1 + 1;     // texts "FB_Drive", "", "" with their zeros
  EXPECT_EQ(GetU32(b.data() + sub + 20), 8u);
  std::size_t methods = sub + GetU32(b.data() + sub);
  EXPECT_EQ(GetU16(b.data() + methods), 1);
  const std::uint8_t* me = b.data() + methods + 2;
  EXPECT_EQ(GetU16(me + 48), 8);  // name length
  EXPECT_EQ(GetU16(me + 54), 1);  // parameter count
  const std::uint8_t* pe = me + 56 + 9 + 5 + 1;
  EXPECT_EQ(GetU32(pe + 16) & 3, upload::kParamIn);
  EXPECT_EQ(GetU16(pe + 42), 6);

  auto back = upload::ParseDataTypeEntry(b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->subItems.size(), 1u);
  EXPECT_EQ(back->subItems[0].name, "nState");
  ASSERT_EQ(back->methods.size(), 1u);
  EXPECT_EQ(back->methods[0].params[0].type, "LREAL");

  // An array type: dims after the texts.
  upload::DataTypeEntry arr;
  arr.name = "ARRAY [1..2,0..2] OF INT";
  arr.type = "INT";
  arr.size = 12;
  arr.dataType = upload::kTypeInt;
  arr.dims = {{1, 2}, {0, 3}};
  Bytes a;
  upload::AppendDataTypeEntry(a, arr);
  auto arrBack = upload::ParseDataTypeEntry(a);
  ASSERT_TRUE(arrBack);
  EXPECT_EQ(arrBack->dims, arr.dims);
}

TEST(UploadEntryTest, DeeplyNestedTypesAreRefused) {
  upload::DataTypeEntry e;
  e.name = "T";
  for (int i = 0; i < 100; ++i) {
    upload::DataTypeEntry outer;
    outer.name = "T";
    outer.subItems.push_back(std::move(e));
    e = std::move(outer);
  }
  Bytes b;
  upload::AppendDataTypeEntry(b, e);
  EXPECT_FALSE(upload::ParseDataTypeEntry(b));
}

TEST(UploadEntryTest, SplitStopsAtZeroOrOverlongLength) {
  Bytes area;
  upload::SymbolEntry e;
  e.name = "a";
  upload::AppendSymbolEntry(area, e);
  upload::AppendSymbolEntry(area, e);
  EXPECT_EQ(upload::SplitEntries(area).size(), 2u);
  Bytes bad = area;
  PutU32(bad.data() + GetU32(area.data()), 1000);
  EXPECT_EQ(upload::SplitEntries(bad).size(), 1u);
  area.insert(area.end(), 4, 0);
  EXPECT_EQ(upload::SplitEntries(area).size(), 2u);
}

TEST(UploadInfoTest, ShortAndLongForm) {
  upload::UploadInfo info{3, 300, 2, 200, 1, 1, 0};
  Bytes s = upload::EncodeUploadInfo(info, false);
  EXPECT_EQ(s.size(), 24u);
  EXPECT_EQ(GetU32(s.data() + 4), 300u);
  EXPECT_EQ(GetU32(s.data() + 12), 200u);
  Bytes l = upload::EncodeUploadInfo(info, true);
  EXPECT_EQ(l.size(), 64u);
  for (std::size_t i = 28; i < 64; ++i) EXPECT_EQ(l[i], 0);
}

TEST(RecordTest, RouteRecordLayout) {
  RouteRecord r;
  r.netId = *NetId::Parse("10.0.0.2.1.1");
  r.address = "10.0.0.2";
  r.name = "Line2";
  r.extras = {{*NetId::Parse("10.0.0.3.1.1"), "alt"}};
  Bytes b = EncodeRouteRecord(r);
  EXPECT_EQ(GetU32(b.data() + 32), 9u);  // "10.0.0.2" and its zero
  EXPECT_EQ(GetU32(b.data() + 36), 6u);
  EXPECT_EQ(GetU32(b.data() + 40), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 44)), "10.0.0.2");
  std::size_t extra = 44 + 9 + 6;
  EXPECT_EQ(b[extra], 10);
  EXPECT_EQ(GetU32(b.data() + extra + 20), 4u);
  auto back = DecodeRouteRecord(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Line2");
  EXPECT_EQ(back->extras[0].text, "alt");
  PutU32(b.data() + 36, 5000);
  EXPECT_FALSE(DecodeRouteRecord(b));
}

TEST(RecordTest, TextLogRecord) {
  LogRecord rec = MakeTextLogRecord(123, 0x41, "QvOpcUaServer", "50% done");
  Bytes b = EncodeLogRecord(rec);
  EXPECT_EQ(b.size(), rec.values.size() + 49);
  EXPECT_EQ(GetU32(b.data() + 24), 1u);  // bit 6 cleared in the text form
  EXPECT_EQ(GetU64(b.data() + 4), 123u);
  auto back = DecodeLogRecord(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sender, "QvOpcUaServer");
  EXPECT_EQ(LogRecordText(*back), "50% done");
  PutU32(b.data() + 20, 1000);
  EXPECT_FALSE(DecodeLogRecord(b));
}

}  // namespace
