#include "measlib/foundation/file_name_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "measlib/foundation/time_base.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

std::string Text(const ResultOr<std::string>& text) {
    QV_EXPECT_OK(text) << text.GetResult().ToString();
    return text.IsOk() ? *text : std::string("<failed>");
}

void ExpectFailure(const Result& result, uint32_t code, const std::string& message) {
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.Code(), code);
    EXPECT_EQ(result.Message(), message);
}

TEST(FileNameStampTest, Format) {
    EXPECT_EQ(Text(FormatFileNameStamp(42, false, false)), "42");
    EXPECT_EQ(Text(FormatFileNameStamp(-1, false, false)), "-1");
    EXPECT_EQ(Text(FormatFileNameStamp(0, true, true)), "2000-01-01T00-00-00-000");
    EXPECT_EQ(Text(DcTimeToFileNameText(0)), "2000-01-01T00-00-00-000");
    EXPECT_EQ(Text(DcTimeToFileNameText(1999999)), "2000-01-01T00-00-00-001");
    EXPECT_EQ(Text(FormatFileNameStamp(0, true, false)), "1601-01-01T00-00-00-000");
    EXPECT_EQ(Text(FileTimeToFileNameText(0, ".qbx", 4)), "1601-01-01T00-00-00-000.qbx");
    EXPECT_EQ(Text(FileTimeToFileNameText(kFileTimeOfDcEpoch - 1)), "1999-12-31T23-59-59-999");
    EXPECT_EQ(Text(DcTimeToFileNameText(CivilToDcTime(2024, 5, 17, 13, 45, 30) + 123456789)),
              "2024-05-17T13-45-30-123");

    ExpectFailure(DcTimeToFileNameText(kInvalidTime).GetResult(), 0x70B, "Invalid dc time.");
    ExpectFailure(FileTimeToFileNameText(kInvalidTime).GetResult(), 0x70B, "Invalid file time.");
    ExpectFailure(FormatFileNameStamp(kInvalidTime, true, false).GetResult(), 0x70B, "Invalid file time.");
}

TEST(FileNameStampTest, ParseFileNameText) {
    const char name[] = "2000-01-01T00-00-00-000.qbx";
    std::string rest = "stale";
    ResultOr<int64_t> fileTime = FileNameTextToFileTime(name, 27, &rest);
    QV_ASSERT_OK(fileTime) << fileTime.GetResult().ToString();
    EXPECT_EQ(*fileTime, kFileTimeOfDcEpoch);
    EXPECT_EQ(rest, ".qbx");

    fileTime = FileNameTextToFileTime(name, 25, &rest);
    QV_ASSERT_OK(fileTime);
    EXPECT_EQ(rest, ".q");  // the rest ends at the given length

    // Nothing beyond the given length is read: a stamp cut by the length is no stamp.
    fileTime = FileNameTextToFileTime(name, 10, &rest);
    ExpectFailure(fileTime.GetResult(), 0x8007, "Failed to decode system time from file name.");
    EXPECT_EQ(rest, "");
    ExpectFailure(FileNameTextToFileTime("2000-01-01", 10).GetResult(), 0x8007,
                  "Failed to decode system time from file name.");
    fileTime = FileNameTextToFileTime("2000-01-01T00-00-00-0", 21);
    QV_ASSERT_OK(fileTime);  // the milliseconds field takes up to three digits
    ExpectFailure(FileNameTextToFileTime("", 0).GetResult(), 0x70B, "Input string is empty.");
    ExpectFailure(FileNameTextToFileTime(nullptr, 5).GetResult(), 0x70B, "Input string is empty.");

    ResultOr<int64_t> dc = FileNameTextToDcTime("2000-01-01T00-00-01-500", 23);
    QV_ASSERT_OK(dc);
    EXPECT_EQ(*dc, 1500000000);
    ExpectFailure(FileNameTextToDcTime("", 0).GetResult(), 0x70B, "Input string is empty.");
}

TEST(FileNameStampTest, ParseRoundTrip) {
    struct Case {
        int64_t value;
        bool isTime, isDc;
    };
    const Case cases[] = {
        {42, false, false},
        {-9000000000LL, false, false},
        {CivilToDcTime(2024, 5, 17, 13, 45, 30) + 123000000, true, true},
        {-123000000, true, true},
        {133599999999990000, true, false},
        {0, true, false},
    };
    for (const Case& c : cases) {
        const std::string text = Text(FormatFileNameStamp(c.value, c.isTime, c.isDc));
        ResultOr<int64_t> back = ParseFileNameStamp(text.data(), text.size(), c.isTime, c.isDc);
        QV_ASSERT_OK(back) << text << ": " << back.GetResult().ToString();
        EXPECT_EQ(*back, c.value) << text;
    }
    ExpectFailure(ParseFileNameStamp("", 0, false, false).GetResult(), 0x70B, "Input string is empty.");
    // The counter ends at the given length.
    ResultOr<int64_t> counter = ParseFileNameStamp("12345", 2, false, false);
    QV_ASSERT_OK(counter);
    EXPECT_EQ(*counter, 12);
}

TEST(FileNameStampTest, ImageNames) {
    struct Case {
        const char* name;
        int64_t expected;
    };
    const Case good[] = {
        {"images/DC_123.png", 123}, {"PLC_946684801.bmp", 1000000000}, {"QV_125911584000000001.png", 100},
        {"C:\\shots\\DC_7", 7},     {"a/b\\QV_125911584000000000", 0},
    };
    for (const Case& c : good) {
        ResultOr<int64_t> dc = ImageNameToDcTime(c.name, std::strlen(c.name));
        QV_ASSERT_OK(dc) << c.name << ": " << dc.GetResult().ToString();
        EXPECT_EQ(*dc, c.expected) << c.name;
    }
    struct Bad {
        const char* name;
        uint32_t code;
        const char* message;
    };
    const Bad bad[] = {
        {"XY_1.png", 0x8007, "Image name has no QV_, PLC_ or DC_ timestamp prefix."},
        {"PLC_", 0x8007, "Image name has no QV_, PLC_ or DC_ timestamp prefix."},
        {"dir/DC_", 0x8007, "Image name has no QV_, PLC_ or DC_ timestamp prefix."},
        {"DC_.png", 0x8007, "Image name has no valid timestamp digits."},
        {"DC_12a.png", 0x8007, "Image name has no valid timestamp digits."},
        {"DC_9223372036854775808.png", 0x734, "Timestamp of image name is out of range."},
        {"DC_99999999999999999999999.png", 0x734, "Timestamp of image name is out of range."},
        {"", 0x70B, "Input string is empty."},
    };
    for (const Bad& c : bad) {
        ResultOr<int64_t> dc = ImageNameToDcTime(c.name, std::strlen(c.name));
        ExpectFailure(dc.GetResult(), c.code, c.message);
    }
    // Only the given length belongs to the name.
    const char name[] = "DC_1234.png";
    ResultOr<int64_t> dc = ImageNameToDcTime(name, 5);
    QV_ASSERT_OK(dc);
    EXPECT_EQ(*dc, 12);
}

TEST(StampTextTest, FormatAndParse) {
    EXPECT_EQ(Text(FormatStampText(1500000000, true, true)), "2000-01-01T00:00:01.5Z");
    EXPECT_EQ(Text(FormatStampText(0, true, false)), "1601-01-01T00:00:00Z");
    EXPECT_EQ(Text(FormatStampText(-7, false, false)), "-7");
    EXPECT_EQ(Text(DcTimeToText(0, -60)), "2000-01-01T01:00:00+01:00");
    EXPECT_EQ(Text(FileTimeToText(kFileTimeOfDcEpoch + 1, 90)), "1999-12-31T22:30:00.0000001-01:30");
    ExpectFailure(DcTimeToText(kInvalidTime).GetResult(), 0x70B, "Invalid dc time.");
    ExpectFailure(FileTimeToText(kInvalidTime).GetResult(), 0x70B, "Invalid file time.");
    ExpectFailure(FormatStampText(kInvalidTime, true, true).GetResult(), 0x70B, "Invalid dc time.");

    struct Case {
        int64_t value;
        bool isTime, isDc;
    };
    const Case cases[] = {
        {1500000000, true, true},
        {-1, true, true},
        {std::numeric_limits<int64_t>::max(), true, true},
        {0, true, false},  // 1601: beyond Unix nanoseconds, still exact
        {kFileTimeOfDcEpoch + 1, true, false},
        {std::numeric_limits<int64_t>::max(), true, false},
        {123, false, false},
    };
    for (const Case& c : cases) {
        const std::string text = Text(FormatStampText(c.value, c.isTime, c.isDc));
        ResultOr<int64_t> back = ParseStampText(text.data(), text.size(), c.isTime, c.isDc);
        QV_ASSERT_OK(back) << text << ": " << back.GetResult().ToString();
        EXPECT_EQ(*back, c.value) << text;
    }
    ExpectFailure(ParseStampText("", 0, true, true).GetResult(), 0x70B, "Input string is empty.");
    ExpectFailure(ParseIso8601ToDcTime(nullptr, 0).GetResult(), 0x70B, "Input string is empty.");
    ExpectFailure(ParseIso8601ToFileTime("2024-05-06 07:08", 16).GetResult(), 0x8007,
                  "Missing ISO 8601 date/time separator.");
    ExpectFailure(ParseIso8601ToDcTime("2300-01-01T00:00", 16).GetResult(), 0x734, "ISO 8601 time is out of range.");
    ResultOr<int64_t> dc = ParseIso8601ToDcTime("2000-01-01T00:00:01Z", 20);
    QV_ASSERT_OK(dc);
    EXPECT_EQ(*dc, 1000000000);
}

}  // namespace
}  // namespace QvMeasSrv
