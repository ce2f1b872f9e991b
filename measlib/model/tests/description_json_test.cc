// JSON forms of the stream description's records.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "measlib/foundation/library_exceptions.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/description_json.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// Runs a writer on a fresh archive (settings 32, 0, 6, 0) and gives the text.
template <class Write>
std::string Written(Write&& write, const char* member = nullptr) {
    std::vector<std::uint8_t> bytes;
    Result result;
    {
        VecStreamSwapBuf buffer(bytes);
        JsonWriteArchive archive(&buffer, JsonWriteOptions{' ', 0, 6, 0}, 1);
        if (member != nullptr) {
            archive.SetKey(member);
            archive.BeginValue(true);
            write(archive);
            archive.EndNode(true);
        } else {
            write(archive);
        }
        archive.Finish(true);
        result = TakeWriteResult(buffer, archive);
    }
    QV_EXPECT_OK(result) << result.ToString();
    return std::string(bytes.begin(), bytes.end());
}

TEST(DescriptionJson, ListsAndTimeZone) {
    EXPECT_EQ(Written([](JsonWriteArchive& a) { WriteStringList(a, {"a", "b\"c"}); }), R"(["a","b\"c"])");
    EXPECT_EQ(Written([](JsonWriteArchive& a) { WriteStringList(a, {}); }, "tags"), R"({"tags":[]})");
    EXPECT_EQ(Written([](JsonWriteArchive& a) {
                  WriteRelatesToList(a, {{"f", "t"}});
              }),
              R"([{"format":"f","topic":"t"}])");
    EXPECT_EQ(Written([](JsonWriteArchive& a) { WriteRelatesToList(a, {}); }, "relatesTo"), R"({"relatesTo":[]})");

    TimeZoneInfo zone{};
    zone.bias = -60;
    std::strcpy(zone.standardName, "CET");
    zone.standardDate = CalendarTime{0, 10, 0, 5, 3, 0, 0, 0};
    zone.daylightBias = -60;
    zone.zoneState = 2;
    EXPECT_EQ(Written([&](JsonWriteArchive& a) { WriteTimeZone(a, zone); }),
              R"({"bias":-60,"standardName":"CET","standardDate":{"wYear":0,"wMonth":10,"wDay":5,"wDayOfWeek":0,)"
              R"("wHour":3,"wMinute":0,"wSecond":0,"wMilliseconds":0},"standardBias":0,"daylightName":"",)"
              R"("daylightDate":{"wYear":0,"wMonth":0,"wDay":0,"wDayOfWeek":0,"wHour":0,"wMinute":0,"wSecond":0,)"
              R"("wMilliseconds":0},"daylightBias":-60,"dwOperationRange":2})");
}

TEST(DescriptionJson, ReadingLists) {
    std::vector<std::string> list(5, "x");
    const std::string two = R"(["a","b"])";
    QV_ASSERT_OK(ReadStringListJson("", list, two.data(), two.size(), 0));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    QV_ASSERT_OK(ReadStringListJson("", list, "[]", 2, 0));
    EXPECT_TRUE(list.empty());
    const std::string mixed = R"(["a",5])";
    QV_ASSERT_OK(ReadStringListJson("", list, mixed.data(), mixed.size(), 0));
    EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));

    std::vector<RelatesToEntry> relates;
    const std::string text = R"([{"format":"json","topic":"t1"},{"format":7},{"topic":"t3"}])";
    QV_ASSERT_OK(ReadRelatesToJson("", relates, text.data(), text.size(), 0));
    EXPECT_EQ(relates, (std::vector<RelatesToEntry>{{"json", "t1"}, {"", ""}, {"", "t3"}}));

    Result bad = ReadStringListJson("", list, "[1,", 3, 0);
    EXPECT_FALSE(bad.IsOk());
    EXPECT_EQ(ReadStringListJson("", list, "5", 1, 0).Code(), 0x8007u);
}

TEST(DescriptionJson, GuardedCallAndNumbers) {
    QV_EXPECT_OK(GuardedCall([] { return Result(); }, "c"));
    EXPECT_EQ(GuardedCall([]() -> Result { throw std::runtime_error("boom"); }, "c").Code(), 0x72Cu);
    Result unknown = GuardedCall([]() -> Result { throw 5; }, "Exception");
    EXPECT_EQ(unknown.Code(), 0x72Cu);
    EXPECT_EQ(unknown.Message(), "Exception. Unknown exception was thrown.");

    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {{1.5f, "1.5"},
                          {0.1f, "0.1"},
                          {123.456789f, "123.4568"},
                          {3000000.0f, "3000000.0"},
                          {3e9f, "3e+09"},
                          {0.0f, "0.0"},
                          {-0.0f, "-0.0"},
                          {-2.25f, "-2.25"},
                          {2147483648.0f, "2.1474836e+09"},
                          {999999.95f, "999999.9"}};
    for (const Case& c : cases)
        EXPECT_EQ(FloatToJsonText(324, c.value), c.text) << c.value;
    EXPECT_EQ(FloatToJsonText(0, 2.5f), "3");
    EXPECT_EQ(ToString(MemorySize::FromBytes(12, 3)), "12+b3");
}

}  // namespace
}  // namespace QvMeasSrv
