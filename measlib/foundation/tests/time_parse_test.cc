#include "measlib/foundation/time_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "measlib/foundation/time_base.h"
#include "measlib/testing/test_support.h"
#include "time_test_support.h"

namespace QvMeasSrv {
namespace {
namespace time_parse_test {

using testing::kCentralEuropeRules;
using testing::ScopedClock;
using testing::ScopedTimeZone;
using testing::UtcSeconds;

constexpr int64_t kHour = 3600 * kNsPerSecond;

int64_t Dc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return CivilToDcTime(year, month, day, hour, minute, second);
}

ResultOr<int64_t> Parse(const char* text, bool assumeUtc = true, const char* format = nullptr) {
    return ParseDateTimeText(text, std::strlen(text), format, assumeUtc);
}

class DateTimeTextTest : public ::testing::Test {
  protected:
    // Today is 2030-08-15 (UTC) for texts that carry only a time of day.
    ScopedClock clock_{UtcSeconds(2030, 8, 15, 23, 30) * 1000000};
};

TEST_F(DateTimeTextTest, NotationsInUtc) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"2024-05-06 07:08:09", Dc(2024, 5, 6, 7, 8, 9)},
        {"  \t2024-05-06T07:08:09", Dc(2024, 5, 6, 7, 8, 9)},
        {"2024/05/06 07.08.09", Dc(2024, 5, 6, 7, 8, 9)},
        {"2024.05.06t07-08-09", Dc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06", Dc(2024, 5, 6)},
        {"06.05.2024", Dc(2024, 5, 6)},
        {"06/05/2024", Dc(2024, 5, 6)},
        {"05/13/2024", Dc(2024, 5, 13)},
        {"13/05/2024", Dc(2024, 5, 13)},
        {"06.05.24", Dc(2024, 5, 6)},
        {"06.05.95", Dc(1995, 5, 6)},
        {"6 May 2024", Dc(2024, 5, 6)},
        {"May 6, 2024", Dc(2024, 5, 6)},
        {"6-May-24", Dc(2024, 5, 6)},
        {"06.MAY.2024 10:00:00", Dc(2024, 5, 6, 10)},
        {"september 30 1999", Dc(1999, 9, 30)},
        {"Dec. 24, 2023 18:00:00", Dc(2023, 12, 24, 18)},
        {"2024-05-06 07:08:09 PM", Dc(2024, 5, 6, 19, 8, 9)},
        {"2024-05-06 07:08:09.5 PM", Dc(2024, 5, 6, 19, 8, 9) + 500000000},
        {"2024-05-06 12:08:09 am", Dc(2024, 5, 6, 0, 8, 9)},
        {"2024-05-06 12:08:09 p.m.", Dc(2024, 5, 6, 12, 8, 9)},
        {"2024-05-06 07:08:09.123456789123", Dc(2024, 5, 6, 7, 8, 9) + 123456789},
        {"07:08:09", Dc(2030, 8, 15, 7, 8, 9)},
        {"07:08:09 PM", Dc(2030, 8, 15, 19, 8, 9)},
        {"07:08:09.5 PM", Dc(2030, 8, 15, 7, 8, 9) + 500000000},  // marker only right after the seconds
        {"DT#2024-05-06-07:08:09", Dc(2024, 5, 6, 7, 8, 9)},
        {"D#2024-05-06", Dc(2024, 5, 6)},
        {"T#5s", 5000},
        {"TOD#01:00:00", 3600000},
        {"2024-05-06T07:08:09.5+01:00", Dc(2024, 5, 6, 6, 8, 9) + 500000000},
        {"2024-05-06 07:08:09.5+01:00", Dc(2024, 5, 6, 6, 8, 9) + 500000000},
        {"2024-05-06 07:08:09 -02:30", Dc(2024, 5, 6, 9, 38, 9)},
    };
    for (const Case& c : cases) {
        ResultOr<int64_t> value = Parse(c.text);
        QV_ASSERT_OK(value) << c.text << ": " << value.GetResult().ToString();
        EXPECT_EQ(*value, c.expected) << c.text;
    }
}

TEST_F(DateTimeTextTest, Failures) {
    struct Case {
        const char* text;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"", 0x70B, "Input string is empty."},
        {" \t ", 0x70B, "Input string is empty."},
        {"7:08:09", 0x70E, "Cannot parse date from datetime string."},
        {"Sept 6 2024", 0x70E, "Cannot parse date from datetime string."},
        {"2024-13-06", 0x70E, "Cannot parse date from datetime string."},
        {"32.01.2024", 0x70E, "Cannot parse date from datetime string."},
        {"hello", 0x70E, "Cannot parse date from datetime string."},
        {"T#", 0x70B, "Input string is empty."},
    };
    for (const Case& c : cases) {
        ResultOr<int64_t> value = Parse(c.text);
        ASSERT_FALSE(value.IsOk()) << c.text;
        EXPECT_EQ(value.GetResult().Code(), c.code) << c.text;
        EXPECT_EQ(value.GetResult().Message(), c.message) << c.text;
    }
    EXPECT_EQ(ParseDateTimeText(nullptr, 4, nullptr, true).GetResult().Code(), 0x70Bu);
}

TEST_F(DateTimeTextTest, FormatArgumentSkipsTheShortcuts) {
    EXPECT_FALSE(Parse("T#5s", true, "").IsOk());
    ResultOr<int64_t> value = Parse("2024-05-06T07:08:09Z", true, "");
    QV_ASSERT_OK(value);
    EXPECT_EQ(*value, Dc(2024, 5, 6, 7, 8, 9));
}

TEST_F(DateTimeTextTest, ReadsOnlyTheGivenLength) {
    const char text[] = "2024-05-06 07:08:09+05:00";
    ResultOr<int64_t> value = ParseDateTimeText(text, 10, nullptr, true);
    QV_ASSERT_OK(value);
    EXPECT_EQ(*value, Dc(2024, 5, 6));
    value = ParseDateTimeText(text, 19, nullptr, true);
    QV_ASSERT_OK(value);
    EXPECT_EQ(*value, Dc(2024, 5, 6, 7, 8, 9));
}

TEST_F(DateTimeTextTest, LocalTimeUsesTheOffsetOfTheInstant) {
    {
        ScopedTimeZone zone("EET-2");
        ResultOr<int64_t> value = Parse("2024-05-06 07:08:09", false);
        QV_ASSERT_OK(value);
        EXPECT_EQ(*value, Dc(2024, 5, 6, 7, 8, 9) - 2 * kHour);
        // An explicit offset or Z is taken as it is, also for a time of day alone.
        value = Parse("07:08:09+01:00", false);
        QV_ASSERT_OK(value);
        EXPECT_EQ(*value, Dc(2030, 8, 15, 6, 8, 9));
        value = Parse("2024-05-06 07:08:09Z", false);
        QV_ASSERT_OK(value);
        EXPECT_EQ(*value, Dc(2024, 5, 6, 7, 8, 9));
        value = Parse("2024-05-06T07:08:09", false);  // the ISO shortcut reads UTC
        QV_ASSERT_OK(value);
        EXPECT_EQ(*value, Dc(2024, 5, 6, 7, 8, 9));
    }
    {
        // Winter now, values from both halves of the year.
        ScopedClock winter(UtcSeconds(2024, 1, 10) * 1000000);
        ScopedTimeZone zone(kCentralEuropeRules);
        struct Case {
            const char* text;
            int64_t expected;
        };
        const Case cases[] = {
            {"15.01.2024 12:00:00", Dc(2024, 1, 15, 11)},
            {"15.07.2024 12:00:00", Dc(2024, 7, 15, 10)},
            {"27.10.2024 02:30:00", Dc(2024, 10, 27, 0, 30)},  // repeated hour: first occurrence
            {"31.03.2024 02:30:00", Dc(2024, 3, 31, 1, 30)},   // skipped hour: offset before it
        };
        for (const Case& c : cases) {
            ResultOr<int64_t> value = Parse(c.text, false);
            QV_ASSERT_OK(value) << c.text;
            EXPECT_EQ(*value, c.expected) << c.text;
        }
    }
}

TEST(DateRecogniserTest, MonthNamesAndMarkers) {
    struct MonthCase {
        const char* text;
        int month;
        size_t end;
    };
    const MonthCase months[] = {
        {"January", 1, 7}, {"jan", 1, 3},    {"Jan. 5", 1, 4}, {"SEPTEMBER", 9, 9},
        {"Sept", 0, 0},    {"Mayday", 0, 0}, {"mar3", 3, 3},   {"", 0, 0},
    };
    for (const MonthCase& c : months) {
        size_t position = 0;
        EXPECT_EQ(ParseMonthName(c.text, std::strlen(c.text), position), c.month) << c.text;
        EXPECT_EQ(position, c.end) << c.text;
    }
    struct MarkerCase {
        const char* text;
        int marker;
        size_t end;
    };
    const MarkerCase markers[] = {
        {" AM", 1, 3}, {"\tpm.", 2, 4}, {"p.m.", 2, 4}, {"a.m", 0, 0}, {"x", 0, 0}, {"  ", 0, 0},
    };
    for (const MarkerCase& c : markers) {
        size_t position = 0;
        EXPECT_EQ(ParseAmPm(c.text, std::strlen(c.text), position), c.marker) << c.text;
        EXPECT_EQ(position, c.end) << c.text;
    }
    EXPECT_EQ(ApplyAmPm(1, 12), 0);
    EXPECT_EQ(ApplyAmPm(1, 11), 11);
    EXPECT_EQ(ApplyAmPm(2, 12), 12);
    EXPECT_EQ(ApplyAmPm(2, 1), 13);
    EXPECT_EQ(ApplyAmPm(0, 5), 5);
}

TEST(DateRecogniserTest, DigitsAndYears) {
    size_t position = 0;
    EXPECT_EQ(ParseDigits("12345", 5, position, 2, 4), 1234);
    EXPECT_EQ(position, 4u);
    position = 0;
    EXPECT_EQ(ParseDigits("1x", 2, position, 2, 2), -1);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(ParseDigits("123", 1, position, 1, 4), 1);  // bounded by the end
    EXPECT_EQ(ExpandTwoDigitYear(0), 2000);
    EXPECT_EQ(ExpandTwoDigitYear(29), 2029);
    EXPECT_EQ(ExpandTwoDigitYear(30), 1930);
    EXPECT_EQ(ExpandTwoDigitYear(99), 1999);
}

TEST(DateRecogniserTest, FailedRecognisersKeepThePosition) {
    int a = -1, b = -1, c = -1;
    const char* texts[] = {"2024-05/06", "1:2:3", "99:00:00", "6 Mai 2024", "2024-02-32"};
    for (const char* text : texts) {
        size_t position = 0;
        EXPECT_FALSE(ParseIsoDate(text, std::strlen(text), position, a, b, c)) << text;
        EXPECT_FALSE(ParseTextualDate(text, std::strlen(text), position, a, b, c)) << text;
        EXPECT_FALSE(ParseClockTime(text, std::strlen(text), position, a, b, c)) << text;
        EXPECT_EQ(position, 0u) << text;
    }
    size_t position = 0;
    EXPECT_FALSE(ParseNumericDate("13.13.2024", 10, position, a, b, c));  // neither reading is a date
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(ParseNumericDate("12.13.2024", 10, position, a, b, c));  // the only reading: month first
    EXPECT_EQ(a, 13);
    EXPECT_EQ(b, 12);
    position = 0;
    EXPECT_TRUE(ParseNumericDate("12.11.2024", 10, position, a, b, c));
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(c, 2024);
    position = 0;
    EXPECT_TRUE(ParseClockTime("23:59:60", 8, position, a, b, c));  // a leap second is a time
    EXPECT_EQ(c, 60);
}

}  // namespace time_parse_test
}  // namespace
}  // namespace QvMeasSrv
