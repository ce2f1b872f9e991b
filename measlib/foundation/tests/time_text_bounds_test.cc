// Every time text reader must stay within the length it is given: each test text
// and each of its prefixes is handed over in a heap block of exactly that many
// bytes, without a terminating NUL (an address-sanitizer build catches any read
// beyond it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/iec_time.h"
#include "measlib/foundation/iso8601.h"
#include "measlib/foundation/time_parse.h"

namespace QvMeasSrv {
namespace {

const char* const kTexts[] = {
    "2024-05-06T07:08:09.123456789+01:30",
    "2024-05-06 07:08:09.5 PM",
    "06.05.2024 07:08:09",
    "May 6, 2024 12:00:00 a.m.",
    "6-May-24",
    "07:08:09+01:00",
    "DT#2024-05-06-07:08:09.250",
    "LTIME#1d_2h_3m_4s_5ms_6us_7ns",
    "TOD#12:30:15.250",
    "D#2024-03-01",
    "2000-01-01T00-00-00-000.qbx",
    "images/QV_125911584000000001.png",
    "PLC_946684801.bmp",
    "DC_123",
};

void ReadAll(const char* text, size_t length) {
    std::string rest;
    IecTimeKind kind;
    (void)ParseIso8601(text, length);
    (void)ParseDateTimeText(text, length, nullptr, true);
    (void)ParseDateTimeText(text, length, "", true);
    if (ClassifyIecLiteral(text, length, kind)) {
        (void)ParseIecLiteral(text, length, kind);
    }
    for (IecTimeKind k : {IecTimeKind::Duration, IecTimeKind::Date, IecTimeKind::TimeOfDay, IecTimeKind::DateAndTime}) {
        (void)ParseIecLiteral(text, length, k);
    }
    (void)FileNameTextToFileTime(text, length, &rest);
    (void)ParseFileNameStamp(text, length, false, false);
    (void)ImageNameToDcTime(text, length);
    (void)ParseStampText(text, length, true, false);
    int a, b, c;
    size_t position = 0;
    (void)ParseTextualDate(text, length, position, a, b, c);
    (void)ParseMonthName(text, length, position);
    (void)ParseAmPm(text, length, position);
}

TEST(TimeTextBoundsTest, ReadersStayWithinTheLength) {
    for (const char* text : kTexts) {
        const size_t full = std::strlen(text);
        for (size_t length = 1; length <= full; ++length) {
            std::unique_ptr<char[]> block(new char[length]);
            std::memcpy(block.get(), text, length);
            ReadAll(block.get(), length);
        }
    }
}

}  // namespace
}  // namespace QvMeasSrv
