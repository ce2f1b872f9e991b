// Log records, typed values and the pointer array of the router class
// library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/kpw/kpw_log_message.h"
#include "measlib/kpw/kpw_ptr_array.h"
#include "measlib/kpw/kpw_typed_value.h"

namespace QvVrl {
namespace {

uint32_t U32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A log endpoint that keeps the records it is asked to send.
class RecordingLog : public CKpwLog {
  public:
    uint32_t Send(KpwLogMessage& message) override {
        const uint8_t* r = message.GetRecord();
        records.emplace_back(r, r + message.GetRecordLength());
        marks.emplace_back(message.GetKindMarks());
        return 0;
    }
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::string> marks;
};

TEST(KpwLogMessage, TextFormPacksTheFormatAndItsArguments) {
    RecordingLog log;
    ASSERT_EQ(log.LogText(0x45, "Result(%d), cbLength(%d)", 7, 9), 0u);
    ASSERT_EQ(log.records.size(), 1u);
    const auto& r = log.records[0];
    ASSERT_EQ(r.size(), 82u);
    EXPECT_EQ(U32At(r.data() + 20), 33u);  // 25 format bytes, two integers
    EXPECT_EQ(U32At(r.data() + 24), 5u);   // bit 6 cleared
    EXPECT_EQ(U32At(r.data() + 44), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 48), "Result(%d), cbLength(%d)");
    EXPECT_EQ(U32At(r.data() + 48 + 25), 7u);
    EXPECT_EQ(U32At(r.data() + 48 + 29), 9u);
    EXPECT_EQ(r.back(), 0);
    EXPECT_EQ(log.marks[0], "%s%d%d");
}

TEST(KpwLogMessage, NumberFormPacksOnlyTheArguments) {
    RecordingLog log;
    ASSERT_EQ(log.LogNumbered(5, 42, "v=%llu t=%s", 0x1122334455667788ull, "x"), 0u);
    const auto& r = log.records.at(0);
    EXPECT_EQ(U32At(r.data() + 20), 10u);
    EXPECT_EQ(U32At(r.data() + 44), 42u);
    EXPECT_EQ(U32At(r.data() + 48), 0x55667788u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 56), "x");
}

TEST(KpwLogMessage, FormatChecks) {
    struct Case {
        const char* format;
        uint32_t result;
    } cases[] = {
        {"a %hd", 0x70B}, {"a %n", 0x70B}, {"%5,d", 0x70B}, {"ends %", 0x70B},
        {"%lld", 0x70B},  {"%l", 0x70B},   {"100%%", 0},    {"%ld %lf %-5.2e", 0},
    };
    for (const auto& c : cases) {
        RecordingLog log;
        EXPECT_EQ(log.LogNumbered(1, 1, c.format, 1, 2.0, 3.0), c.result) << c.format;
    }
    RecordingLog log;
    EXPECT_EQ(log.LogText(1, nullptr), 0x70Bu);
    ASSERT_EQ(log.LogText(1, "100%%"), 0u);
    EXPECT_EQ(U32At(log.records[0].data() + 20), 6u);  // only the format text

    std::string big(900, 'a');
    EXPECT_EQ(log.LogText(1, big.c_str()), 0x70Bu);
    std::string heap(200, 'b');
    heap += " %d";
    ASSERT_EQ(log.LogText(1, heap.c_str(), 5), 0u);
    EXPECT_EQ(log.records.back().size(), 203u + 1 + 4 + 49);

    EXPECT_EQ(log.LogText(1, "%s", static_cast<const char*>(nullptr)), 0x70Au);
}

TEST(KpwLogMessage, MarksBoundTheNumberOfValues) {
    RecordingLog log;
    const char* f15 = "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d";
    EXPECT_EQ(log.LogText(1, f15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 0u);
    const char* f16 = "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d";
    EXPECT_EQ(log.LogText(1, f16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 0x70Au);
}

TEST(KpwLogMessage, SenderNameCopiesAndHeapRecords) {
    KpwLogMessage m;
    EXPECT_FALSE(m.SetSenderName("12345678901234567"));
    EXPECT_TRUE(m.SetSenderName("1234567890123456"));
    EXPECT_EQ(std::memcmp(m.GetHeader() + 28, "1234567890123456", 16), 0);
    EXPECT_EQ(m.GetHeader()[44], 0);  // no terminator inside the record

    ASSERT_NE(m.Init(3, 4, 1000), nullptr);
    EXPECT_EQ(m.GetCapacity(), 1000u);
    std::vector<uint8_t> bytes(1001, 0xAB);
    EXPECT_FALSE(m.AppendBytes(bytes.data(), 1001));  // one byte must stay free
    EXPECT_TRUE(m.AppendBytes(bytes.data(), 999));
    m.SetTimeStamp(0x0102030405060708ull);
    KpwLogMessage copy(m);
    const uint8_t* r = copy.GetRecord();
    EXPECT_EQ(U32At(r + 20), 999u);
    EXPECT_EQ(U32At(r + 4), 0x05060708u);
    EXPECT_EQ(r[48 + 998], 0xAB);
    EXPECT_EQ(r[48 + 999], 0);
    EXPECT_EQ(copy.GetRecordLength(), 999u + 49);
}

TEST(KpwTypedValue, GettersConvertWithinRange) {
    KpwTypedValue v;
    v.SetInt16(-5);
    EXPECT_EQ(v.GetUInt32(), 0u);
    EXPECT_EQ(v.GetInt64(), -5);
    EXPECT_EQ(v.GetDouble(), -5.0);
    v.SetDouble(300.7);
    EXPECT_EQ(v.GetUInt8(), 0);
    EXPECT_EQ(v.GetInt16(), 300);
    v.SetUInt64(1ull << 63);
    EXPECT_EQ(v.GetInt64(), 0);
    EXPECT_EQ(v.GetUInt64(), 1ull << 63);
    v.SetDouble(-1e19);
    EXPECT_EQ(v.GetInt64(), 0);
    v.SetBool(true);
    EXPECT_EQ(v.kpwType, 33);
    EXPECT_EQ(v.GetInt8(), 1);
    EXPECT_EQ(v.GetFloat(), 1.0f);
    EXPECT_TRUE(v.GetBool());
    v.SetString("12");
    EXPECT_EQ(v.GetInt32(), 0);
}

// Every number setter files its value under its own type: KPW type, size and
// a built-in GUID that names the type again; its getter gives it back.
TEST(KpwTypedValue, NumberSettersNameTheirTypeAndRoundTrip) {
    struct Row {
        void (*set)(KpwTypedValue&);
        double (*get)(const KpwTypedValue&);
        uint8_t kpwType;
        uint32_t size;
        double value;
    };
    const Row rows[] = {
        {[](KpwTypedValue& v) { v.SetInt8(-7); }, [](const KpwTypedValue& v) { return double(v.GetInt8()); }, 16, 1,
         -7},
        {[](KpwTypedValue& v) { v.SetUInt8(200); }, [](const KpwTypedValue& v) { return double(v.GetUInt8()); }, 17, 1,
         200},
        {[](KpwTypedValue& v) { v.SetInt16(-300); }, [](const KpwTypedValue& v) { return double(v.GetInt16()); }, 2, 2,
         -300},
        {[](KpwTypedValue& v) { v.SetUInt16(60000); }, [](const KpwTypedValue& v) { return double(v.GetUInt16()); }, 18,
         2, 60000},
        {[](KpwTypedValue& v) { v.SetInt32(-70000); }, [](const KpwTypedValue& v) { return double(v.GetInt32()); }, 3,
         4, -70000},
        {[](KpwTypedValue& v) { v.SetUInt32(4000000000u); },
         [](const KpwTypedValue& v) { return double(v.GetUInt32()); }, 19, 4, 4000000000.0},
        {[](KpwTypedValue& v) { v.SetInt64(-5000000000); }, [](const KpwTypedValue& v) { return double(v.GetInt64()); },
         20, 8, -5000000000.0},
        {[](KpwTypedValue& v) { v.SetUInt64(1ull << 40); },
         [](const KpwTypedValue& v) { return double(v.GetUInt64()); }, 21, 8, double(1ull << 40)},
        {[](KpwTypedValue& v) { v.SetFloat(1.5f); }, [](const KpwTypedValue& v) { return double(v.GetFloat()); }, 4, 4,
         1.5},
        {[](KpwTypedValue& v) { v.SetDouble(-2.25); }, [](const KpwTypedValue& v) { return v.GetDouble(); }, 5, 8,
         -2.25},
    };
    for (const Row& row : rows) {
        KpwTypedValue v;
        row.set(v);
        EXPECT_EQ(v.kpwType, row.kpwType);
        EXPECT_EQ(v.size, row.size) << int(row.kpwType);
        EXPECT_EQ(KpwTypedValue::TypeOfGuid(v.typeGuid), row.kpwType);
        EXPECT_EQ(row.get(v), row.value) << int(row.kpwType);
        EXPECT_EQ(v.GetDouble(), row.value) << int(row.kpwType);
    }
}

TEST(KpwTypedValue, TextsAndGuids) {
    KpwTypedValue v;
    v.SetString("abc");
    EXPECT_EQ(v.size, 4u);
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.typeGuid[11], 1);
    EXPECT_EQ(v.typeGuid[15], 3);
    EXPECT_STREQ(v.GetString(), "abc");
    v.SetString("0123456789");
    EXPECT_EQ(v.size, 11u);
    EXPECT_EQ(v.flags, KpwTypedValue::kFlagExternal | KpwTypedValue::kFlagOwned);
    EXPECT_STREQ(v.GetString(), "0123456789");

    uint8_t guid[16];
    KpwTypedValue::BuiltInGuid(guid, 0x30);
    uint8_t one = 1;
    v.Set(guid, 1, &one, 0);
    EXPECT_EQ(v.kpwType, 33);
    guid[5] = 1;
    v.Set(guid, 1, &one, 0);
    EXPECT_EQ(v.kpwType, 65);
}

TEST(KpwTypedValue, CopiesCompareAndResize) {
    uint8_t guid[16];
    KpwTypedValue::BuiltInGuid(guid, 0x09);
    const int32_t two[2] = {11, 22};
    KpwTypedValue a;
    a.Set(guid, 8, two, 2);
    KpwTypedValue b;
    b.CopyFrom(a);
    b.elementCount = 7;
    EXPECT_TRUE(a.Equals(b));  // the element count is not compared

    ASSERT_TRUE(a.SetElementCount(4));
    EXPECT_EQ(a.size, 16u);
    EXPECT_EQ(a.flags, KpwTypedValue::kFlagExternal | KpwTypedValue::kFlagOwned);
    int32_t got[4];
    std::memcpy(got, a.Bytes(), 16);
    EXPECT_EQ(got[0], 11);
    EXPECT_EQ(got[1], 22);
    EXPECT_EQ(got[2], 0);
    ASSERT_TRUE(a.SetElementCount(1));
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.data[4], 0);

    // An array value set to a scalar of its own type must not write its number
    // over the buffer pointer.
    KpwTypedValue c;
    const int32_t four[4] = {1, 2, 3, 4};
    c.Set(guid, 16, four, 4);
    c.SetInt32(9);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.GetInt32(), 9);
}

TEST(KpwPtrArray, GrowthStepsAndBounds) {
    CKpwPtrArray a;
    a.SetSize(1, 0);
    EXPECT_EQ(a.GetCapacity(), 1);
    a.SetSize(2);
    EXPECT_EQ(a.GetCapacity(), 5);
    for (int32_t n = 3; n <= 80; ++n)
        a.SetSize(n);
    const int32_t before = a.GetCapacity();
    a.SetSize(before + 1);
    EXPECT_EQ(a.GetCapacity(), before + (before >= 40 ? before / 8 : 4));
    CKpwPtrArray big;
    big.SetSize(9000, 0);
    big.SetSize(9001);
    EXPECT_EQ(big.GetCapacity(), 9000 + 1024);

    int x = 0, y = 0, z = 0;
    CKpwPtrArray b;
    b.SetAtGrow(2, &z);
    b.SetAt(0, &x);
    b.SetAt(1, &y);
    EXPECT_EQ(b.GetAt(3), nullptr);
    EXPECT_FALSE(b.SetAt(3, &x));
    b.RemoveAt(2);
    EXPECT_EQ(b.GetSize(), 2);
    EXPECT_EQ(b.GetAt(1), &y);
    b.InsertAt(1, &z, 2);
    EXPECT_EQ(b.GetSize(), 4);
    EXPECT_EQ(b.GetAt(0), &x);
    EXPECT_EQ(b.GetAt(2), &z);
    EXPECT_EQ(b.GetAt(3), &y);
    CKpwPtrArray c;
    EXPECT_EQ(c.InsertAt(0, b), 4);
    EXPECT_EQ(c.Append(b), 4);
    EXPECT_EQ(c.GetAt(7), &y);
    c.FreeExtra();
    EXPECT_EQ(c.GetCapacity(), 8);
}

TEST(KpwPtrArray, DuplicateText) {
    EXPECT_EQ(DuplicateText("", false), nullptr);
    EXPECT_EQ(DuplicateText(nullptr, false), nullptr);
    char* e = DuplicateText(nullptr, true);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    delete[] e;
    char* t = DuplicateText("abc", false);
    EXPECT_STREQ(t, "abc");
    delete[] t;
}

}  // namespace
}  // namespace QvVrl
