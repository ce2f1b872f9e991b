// The streaming JSON writer: structure, numbers, strings, encoded values and
// time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "measlib/model/json_writer.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// Runs the callable on a new writer, so no state passes from one expectation to the next. A failed
// write shows up with its own message, not merely as a difference in the text.
template <class Write>
std::string Text(Write&& write) {
    JsonSaxWriter writer;
    Result result = write(writer);
    QV_EXPECT_OK(result) << result.ToString();
    return writer.GetJson();
}

TEST(JsonWriter, StructureAndScalars) {
    // The callable never writes commas or colons: the writer places them from its own record of
    // the open containers. A key has to come before each value in an object, but not in an array.
    EXPECT_EQ(Text([](JsonSaxWriter& w) {
                  QV_TRY(w.StartObject());
                  QV_TRY(w.Key("a"));
                  QV_TRY(w.Int(1));
                  QV_TRY(w.Key("b"));
                  QV_TRY(w.StartArray());
                  QV_TRY(w.Bool(true));
                  QV_TRY(w.Null());
                  QV_TRY(w.EndArray());
                  return w.EndObject();
              }),
              R"({"a":1,"b":[true,null]})");
    EXPECT_EQ(Text([](JsonSaxWriter& w) {
                  QV_TRY(w.StartArray());
                  QV_TRY(w.Int64(std::numeric_limits<std::int64_t>::min()));
                  // This limit needs 64 significant bits, more than the 53 of a double, so a
                  // detour through floating point would change its digits.
                  QV_TRY(w.Uint64(std::numeric_limits<std::uint64_t>::max()));
                  QV_TRY(w.Uint(7));
                  return w.EndArray();
              }),
              "[-9223372036854775808,18446744073709551615,7]");
}

TEST(JsonWriter, FloatingPointRule) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values keep a ".0" so that they still read as reals, and negative zero keeps its sign.
    // NaN and the infinities have no form in JSON and become null instead of an error.
    const Case cases[] = {{1.0, "1.0"},
                          {0.1, "0.1"},
                          {-0.0, "-0.0"},
                          {0.0, "0.0"},
                          {std::nan(""), "null"},
                          {std::numeric_limits<double>::infinity(), "null"},
                          {-std::numeric_limits<double>::infinity(), "null"},
                          {123.456, "123.456"},
                          {1e21, "1e21"},
                          {1.5e-7, "1.5e-7"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.Double(c.value); }), c.text) << c.value;
    }
    // The float is widened to double and written with the digits that the double needs, so the
    // rounding error of 0.1f becomes visible instead of giving "0.1".
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.Float(0.1f); }), "0.10000000149011612");
    EXPECT_EQ(DoubleToJsonText(2.0 / 3.0, 3), "0.667");
}

TEST(JsonWriter, StringsAndEncodedValues) {
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.String("a\tb\"c\x01/d"); }), R"("a\tb\"c\u0001/d")");
    // Long texts are checked for characters to escape eight bytes at a time.
    const std::string plain = "abcdefgh\xC3\xA4ijklmnopq/rst";
    // The two-byte character begins right after the first eight bytes, so the second block holds
    // bytes with the high bit set. They must pass through without being taken for characters to
    // escape.
    EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.String(plain.data(), static_cast<std::uint32_t>(plain.size())); }),
              "\"" + plain + "\"");
    // 17 bytes are two blocks of eight and one byte left over, so the loop puts the special
    // character at each place within both blocks and in the remainder.
    for (std::size_t at = 0; at < 17; ++at) {
        for (const char special : {'"', '\\', '\x1F'}) {
            std::string text(17, 'x');
            text[at] = special;
            const std::string json =
                Text([&](JsonSaxWriter& w) { return w.String(text.data(), static_cast<std::uint32_t>(text.size())); });
            EXPECT_EQ(json.size(), text.size() + 2 + (special == '\x1F' ? 5 : 1)) << at << " " << int(special);
        }
    }
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.Base64(nullptr, 0); }), R"("")");
    const std::uint8_t one = 0xFF;
    // One byte fills 8 of 24 bits: 0xFF gives the groups 111111 and 110000, which are "/" and "w",
    // and two padding signs.
    EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.Base64(&one, 1); }), R"("/w==")");
    const std::uint8_t bytes[] = {0x00, 0xAB};
    EXPECT_EQ(BytesToHex(bytes, 2), "00AB");
    EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.Hex(bytes, 2); }), R"("00AB")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) {
                  QV_TRY(w.StartObject());
                  // The given lengths decide, not the terminating null: with a value length of 3,
                  // "value" is written as "val".
                  QV_TRY(w.AddString("k", 1, "value", 3));
                  QV_TRY(w.Key("raw"));
                  // The text goes in without quotes or escapes, so the caller answers for its
                  // being valid JSON.
                  QV_TRY(w.RawValue(R"({"x":1})"));
                  return w.EndObject();
              }),
              R"({"k":"val","raw":{"x":1}})");
}

TEST(JsonWriter, TimeTexts) {
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DateTime(0); }), R"("")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DateTime(1); }), R"("1970-01-01T00:00:01")");
    // The count is in nanoseconds from the start of 2000. Zero and negative values mean "no time"
    // and give an empty string, so the starting instant itself cannot be written.
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DcTime(0); }), R"("")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DcTime(-5); }), R"("")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DcTime(1); }), R"("2000-01-01T00:00:00.000000001Z")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DcTime(1000000000); }), R"("2000-01-01T00:00:01Z")");
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.DcTime(500000000); }), R"("2000-01-01T00:00:00.5Z")");
    // File times count in steps of 100 nanoseconds, so one step past the start of 1970 appears as
    // seven decimals. Trailing zeros of a fraction are dropped, as in ".5Z" above.
    EXPECT_EQ(Text([](JsonSaxWriter& w) { return w.FileTime(116444736000000000 + 1); }),
              R"("1970-01-01T00:00:00.0000001Z")");

    // Biases are minutes to add to local time to get UTC, hence the reversed sign. State 2 adds
    // the daylight bias: -60 + -60 = -120, which is written as +02:00, and the clock time moves
    // forward by two hours.
    TimeZoneInfo summer{};
    summer.bias = -60;
    summer.daylightBias = -60;
    summer.zoneState = 2;
    EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.FileTime(116444736000000000 + 10000000, summer); }),
              R"("1970-01-01T02:00:01+02:00")");
    // In state 1 the bias of 300 alone gives -05:00. One hour after the start of 2000 is 01:00
    // UTC, so the local time falls on the evening before, in the previous year.
    TimeZoneInfo west{};
    west.bias = 300;
    west.zoneState = 1;
    EXPECT_EQ(Text([&](JsonSaxWriter& w) { return w.DcTime(3600000000000, west); }), R"("1999-12-31T20:00:00-05:00")");

    JsonSaxWriter far;
    // The largest counts are refused with a result instead of giving a wrapped or cut date.
    EXPECT_EQ(far.DcTime(std::numeric_limits<std::int64_t>::max()).Code(), 0x8007u);
    EXPECT_EQ(far.FileTime(std::numeric_limits<std::int64_t>::max()).Message(), "Failed to encode json file time.");
}

TEST(JsonWriter, TimeZoneRecordAndDocumentAccess) {
    TimeZoneInfo zone{};
    zone.bias = -60;
    std::strcpy(zone.standardName, "CET");
    zone.standardDate.dayOfWeek = 0;
    zone.standardDate.day = 5;
    zone.zoneState = 2;
    const std::string text = Text([&](JsonSaxWriter& w) { return w.TimeZone(zone); });
    EXPECT_EQ(text.find("dwOperationRange"), std::string::npos);
    // Members that are zero are still written, and the day of the week comes before the day.
    EXPECT_NE(text.find(R"("standardDate":{"wYear":0,"wMonth":0,"wDayOfWeek":0,"wDay":5,)"), std::string::npos);

    JsonSaxWriter writer;
    QV_ASSERT_OK(writer.StartArray());
    QV_ASSERT_OK(writer.Int(1));
    QV_ASSERT_OK(writer.EndArray());
    std::uint32_t length = 0;
    // A null buffer asks for the size. The reported 3 does not include the terminating null.
    QV_ASSERT_OK(writer.CopyJson(nullptr, &length));
    EXPECT_EQ(length, 3u);
    char buffer[4] = {};
    length = 3;
    // Three characters of room are one too few, since the copy needs a fourth for the null. The
    // length still reports 3, so a caller must add one to it before allocating.
    EXPECT_EQ(writer.CopyJson(buffer, &length).Code(), 0x705u);
    EXPECT_EQ(length, 3u);
    length = 4;
    QV_ASSERT_OK(writer.CopyJson(buffer, &length));
    EXPECT_STREQ(buffer, "[1]");
    EXPECT_EQ(length, 3u);
    QV_ASSERT_OK(writer.Reset());
    EXPECT_TRUE(writer.GetJson().empty());
    QV_ASSERT_OK(writer.Int(5));  // a new root after the reset
    EXPECT_EQ(writer.GetJson(), "5");
}

}  // namespace
}  // namespace QvMeasSrv
