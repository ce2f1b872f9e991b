#include "measlib/foundation/time_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/time_base.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

GUID CatalogueGuid(uint8_t lastByte, uint8_t byte3 = 0) {
    GUID guid{};
    guid.Data1 = 0x18071995u;
    guid.Data4[3] = byte3;
    guid.Data4[7] = lastByte;
    return guid;
}

TEST(TimeEncodingTest, FromTypeGuidAndName) {
    const GUID none{};
    struct Case {
        const char* name;
        GUID guid;
        TimeEncoding expected;
    };
    const Case cases[] = {
        {"", CatalogueGuid(0x46), TimeEncoding::FILETIME},
        {"", CatalogueGuid(0x47), TimeEncoding::DCTIME},
        {"", CatalogueGuid(0x4C), TimeEncoding::DT},
        {"", CatalogueGuid(0x4A), TimeEncoding::TOD},
        {"", CatalogueGuid(0x49), TimeEncoding::DATE},
        {"", CatalogueGuid(0x4D), TimeEncoding::DATE_AND_TIME},
        {"", CatalogueGuid(0x4B), TimeEncoding::TIME_OF_DAY},
        {"", CatalogueGuid(0x54), TimeEncoding::LDT},
        {"", CatalogueGuid(0x53), TimeEncoding::LTOD},
        {"", CatalogueGuid(0x52), TimeEncoding::LDATE},
        {"", CatalogueGuid(0x56), TimeEncoding::LDATE_AND_TIME},
        {"", CatalogueGuid(0x55), TimeEncoding::LTIME_OF_DAY},
        {"", CatalogueGuid(0x00, 1), TimeEncoding::STRING},
        {"", CatalogueGuid(0x00, 2), TimeEncoding::WSTRING},
        {"STRING", CatalogueGuid(0x49), TimeEncoding::DATE},  // the GUID wins
        {"TOD", none, TimeEncoding::TOD},
        {"LDATE_AND_TIME", none, TimeEncoding::LDATE_AND_TIME},
        {"tod", none, TimeEncoding::NONE},  // names are case-sensitive
        {"STRING(255)", none, TimeEncoding::STRING},
        {"WSTRING(80)", none, TimeEncoding::WSTRING},
        {"DINT", CatalogueGuid(0x04), TimeEncoding::NONE},
        {"DATE", CatalogueGuid(0x04), TimeEncoding::DATE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeEncodingFromName(c.name, c.guid), c.expected) << c.name;
        EXPECT_EQ(TimeEncodingFromName(c.name, std::strlen(c.name), c.guid), c.expected) << c.name;
    }
    EXPECT_EQ(TimeEncodingFromName("DATEX", 4, none), TimeEncoding::DATE);
    EXPECT_EQ(TimeEncodingFromName(nullptr, none), TimeEncoding::NONE);
}

TEST(TimeEncodingTest, TimelineInfoIsSet) {
    EXPECT_FALSE(TimelineInfoIsSet(TimelineInfo{}));
    EXPECT_TRUE(TimelineInfoIsSet(TimelineInfo{8, 0, TimeEncoding::FILETIME}));
    EXPECT_FALSE(TimelineInfoIsSet(TimelineInfo{0, 0, TimeEncoding::FILETIME}));
    EXPECT_FALSE(TimelineInfoIsSet(TimelineInfo{8, 0, TimeEncoding::NONE}));
    EXPECT_FALSE(TimelineInfoIsSet(TimelineInfo{8, kTimelineNoOffset, TimeEncoding::FILETIME}));
}

// A sample with a few bytes of other data in front of the time stamp field.
std::vector<uint8_t> Sample(const void* field, size_t size) {
    std::vector<uint8_t> sample(3 + size, 0xAA);
    std::memcpy(sample.data() + 3, field, size);
    return sample;
}

template <typename T>
std::vector<uint8_t> Sample(T value) {
    return Sample(&value, sizeof value);
}

TEST(TimelineValueTest, FixedEncodings) {
    struct Case {
        std::vector<uint8_t> sample;
        TimeEncoding encoding;
        int64_t time;
        bool isDc;
    };
    const int64_t ft = 133599999999990007;
    const Case cases[] = {
        {Sample(ft), TimeEncoding::FILETIME, ft, false},
        {Sample(int64_t{-5}), TimeEncoding::DCTIME, -5, true},
        {Sample(uint32_t{0}), TimeEncoding::DT, kFileTimeOfUnixEpoch, false},
        {Sample(uint32_t{4000000000u}), TimeEncoding::DATE_AND_TIME, 40000000000000000 + kFileTimeOfUnixEpoch, false},
        {Sample(uint32_t{1}), TimeEncoding::DATE, kFileTimeOfUnixEpoch + 864000000000, false},
        {Sample(int64_t{1234567891}), TimeEncoding::LDT, kFileTimeOfUnixEpoch + 12345678, false},
        {Sample(int64_t{-199}), TimeEncoding::LDATE_AND_TIME, kFileTimeOfUnixEpoch - 1, false},
        {Sample(int64_t{-1}), TimeEncoding::LDATE, kFileTimeOfUnixEpoch - 864000000000, false},
    };
    for (const Case& c : cases) {
        const TimelineInfo info{static_cast<uint32_t>(c.sample.size() - 3), 3, c.encoding};
        ResultOr<TimelineValue> value = ReadTimelineValue(c.sample.data(), c.sample.size(), info);
        QV_ASSERT_OK(value) << static_cast<int>(c.encoding) << ": " << value.GetResult().ToString();
        EXPECT_EQ(value->time, c.time) << static_cast<int>(c.encoding);
        EXPECT_EQ(value->isDcTime, c.isDc) << static_cast<int>(c.encoding);
    }
}

TEST(TimelineValueTest, TextEncodings) {
    const int64_t expected = CivilToDcTime(2024, 5, 6, 7, 8, 9);
    const char text[16] = "2024-05-06";  // NUL padded within its field
    std::string full = "2024-05-06T07:08:09";
    std::vector<uint8_t> sample = Sample(full.data(), full.size());
    ResultOr<TimelineValue> value =
        ReadTimelineValue(sample.data(), sample.size(), {static_cast<uint32_t>(full.size()), 3, TimeEncoding::STRING});
    QV_ASSERT_OK(value) << value.GetResult().ToString();
    EXPECT_EQ(value->time, expected);
    EXPECT_TRUE(value->isDcTime);

    sample = Sample(text, sizeof text);
    value = ReadTimelineValue(sample.data(), sample.size(), {sizeof text, 3, TimeEncoding::STRING});
    QV_ASSERT_OK(value) << value.GetResult().ToString();
    EXPECT_EQ(value->time, CivilToDcTime(2024, 5, 6, 0, 0, 0));

    // UTF-16 little-endian, with a zero unit ending the text.
    std::vector<uint8_t> wide;
    for (char c : full + std::string(3, '\0')) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    sample = Sample(wide.data(), wide.size());
    value =
        ReadTimelineValue(sample.data(), sample.size(), {static_cast<uint32_t>(wide.size()), 3, TimeEncoding::WSTRING});
    QV_ASSERT_OK(value) << value.GetResult().ToString();
    EXPECT_EQ(value->time, expected);
    EXPECT_TRUE(value->isDcTime);

    // A text that is no time passes the parser's error on.
    const char bad[] = "soon";
    sample = Sample(bad, 4);
    value = ReadTimelineValue(sample.data(), sample.size(), {4, 3, TimeEncoding::STRING});
    EXPECT_EQ(value.GetResult().Code(), 0x70Eu);
}

TEST(TimelineValueTest, ConversionsBetweenBases) {
    const std::string text = "2024-05-06T07:08:09.1234567";
    std::vector<uint8_t> sample = Sample(text.data(), text.size());
    const TimelineInfo info{static_cast<uint32_t>(text.size()), 3, TimeEncoding::STRING};
    ResultOr<int64_t> dc = TimelineValueToDcTime(sample.data(), sample.size(), info);
    ResultOr<int64_t> ft = TimelineValueToFileTime(sample.data(), sample.size(), info);
    QV_ASSERT_OK(dc);
    QV_ASSERT_OK(ft);
    EXPECT_EQ(*dc, CivilToDcTime(2024, 5, 6, 7, 8, 9) + 123456700);
    EXPECT_EQ(*ft, DcTimeToFileTime(*dc));
    EXPECT_EQ(FileTimeToDcTime(*ft), *dc);  // no 100-ns unit lost

    sample = Sample(int64_t{kFileTimeOfDcEpoch + 3});
    QV_ASSERT_OK(TimelineValueToDcTime(sample.data(), sample.size(), {8, 3, TimeEncoding::FILETIME}));
    EXPECT_EQ(*TimelineValueToDcTime(sample.data(), sample.size(), {8, 3, TimeEncoding::FILETIME}), 300);
    EXPECT_EQ(*TimelineValueToFileTime(sample.data(), sample.size(), {8, 3, TimeEncoding::FILETIME}),
              kFileTimeOfDcEpoch + 3);
}

TEST(TimelineValueTest, Failures) {
    const std::vector<uint8_t> sample = Sample(int64_t{0});  // 11 bytes, field at 3
    struct Case {
        const void* data;
        TimelineInfo info;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, {8, 3, TimeEncoding::FILETIME}, "Timeline base data pointer is null."},
        {sample.data(), {9, 3, TimeEncoding::FILETIME}, "Timeline data exceeds sample data."},
        {sample.data(), {8, 4, TimeEncoding::FILETIME}, "Timeline data exceeds sample data."},
        // Offset and size that wrap around in 32 bits.
        {sample.data(), {0xFFFFFFF8u, 16, TimeEncoding::STRING}, "Timeline data exceeds sample data."},
        {sample.data(), {16, 0xFFFFFFF8u, TimeEncoding::STRING}, "Timeline data exceeds sample data."},
        // A field declared smaller than what its encoding reads.
        {sample.data(), {4, 5, TimeEncoding::FILETIME}, "Timeline data exceeds sample data."},
        {sample.data(), {8, 3, TimeEncoding::NONE}, "Timeline data encoding is invalid."},
        {sample.data(), {8, 3, TimeEncoding::TOD}, "Unknown time encoding."},
        {sample.data(), {8, 3, TimeEncoding::LTIME_OF_DAY}, "Unknown time encoding."},
        {sample.data(), {8, 3, static_cast<TimeEncoding>(99)}, "Unknown time encoding."},
    };
    for (const Case& c : cases) {
        ResultOr<TimelineValue> value = ReadTimelineValue(c.data, sample.size(), c.info);
        ASSERT_FALSE(value.IsOk()) << c.message;
        EXPECT_EQ(value.GetResult().Code(), 0x70Bu) << c.message;
        EXPECT_EQ(value.GetResult().Message(), c.message);
    }
    // A field that ends exactly at the end of the sample is read.
    QV_EXPECT_OK(ReadTimelineValue(sample.data(), sample.size(), {8, 3, TimeEncoding::DCTIME}));
    EXPECT_FALSE(TimelineValueToDcTime(nullptr, 8, {8, 0, TimeEncoding::DCTIME}).IsOk());
}

}  // namespace
}  // namespace QvMeasSrv
