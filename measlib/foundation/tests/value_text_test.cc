#include "measlib/foundation/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "measlib/foundation/base64.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

template <class T>
Result FromText(TypeId type, const std::string& text, T& value, const char* format = nullptr) {
    std::size_t size = sizeof(T);
    return ValueFromString(type, text.c_str(), text.size(), &value, &size, format);
}

template <class T>
std::string ToText(TypeId type, T value, const char* format = nullptr) {
    std::string text;
    Result r = ValueToStdString(type, &value, sizeof value, text, format);
    QV_EXPECT_OK(r) << r.ToString();
    return text;
}

TEST(ValueFromStringTest, IntegerBasics) {
    std::int32_t value = 0;
    std::size_t size = 4;
    QV_ASSERT_OK(ValueFromString(TypeId::DINT, "42", 2, &value, &size));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(size, 4u);
    size = 2;
    Result small = ValueFromString(TypeId::DINT, "42", 2, &value, &size);
    EXPECT_EQ(small.Code(), 0x705u);
    EXPECT_EQ(small.Message(), "Destination buffer is too small.");
    size = 0;
    QV_ASSERT_OK(ValueFromString(TypeId::DINT, "42", 2, nullptr, &size));
    EXPECT_EQ(size, 4u);
    Result null = ValueFromString(TypeId::DINT, nullptr, 2, &value, &size);
    EXPECT_EQ(null.Code(), 0x70Bu);
    EXPECT_EQ(null.Message(), "Source string is empty.");
}

TEST(ValueFromStringTest, EmptyTextZeroFillsTheWholeCapacity) {
    unsigned char buffer[6];
    std::memset(buffer, 0xAB, sizeof buffer);
    std::size_t size = 6;
    QV_ASSERT_OK(ValueFromString(TypeId::INT, "", 0, buffer, &size));
    EXPECT_EQ(size, 6u);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0);
    std::memset(buffer, 0xAB, sizeof buffer);
    QV_ASSERT_OK(ValueFromString(TypeId::INT,
                                 "\0"
                                 "12",
                                 3, buffer, &size));
    EXPECT_EQ(buffer[0], 0);
    // White space only converts to zero.
    std::int32_t value = 7;
    QV_EXPECT_OK(FromText(TypeId::DINT, "   ", value));
    EXPECT_EQ(value, 0);
}

TEST(ValueFromStringTest, ScanRules) {
    std::int32_t dint = 0;
    QV_EXPECT_OK(FromText(TypeId::DINT, " 17xyz", dint));
    EXPECT_EQ(dint, 17);
    Result bad = FromText(TypeId::DINT, "xyz", dint);
    EXPECT_EQ(bad.Code(), 0x700u);
    EXPECT_EQ(bad.Message(), "Failed to scan arithmetic value from string.");
    float real = 0;
    QV_EXPECT_OK(FromText(TypeId::REAL, "3", real));
    EXPECT_EQ(real, 3.0f);
    std::int8_t sint = 0;
    QV_EXPECT_OK(FromText(TypeId::SINT, "-1", sint));
    EXPECT_EQ(sint, -1);
    std::uint8_t usint = 0;
    QV_EXPECT_OK(FromText(TypeId::USINT, "-1", usint));  // strtoul semantics
    EXPECT_EQ(usint, 0xFF);
    QV_EXPECT_OK(FromText(TypeId::USINT, "300", usint));  // no range check: low byte
    EXPECT_EQ(usint, 300 & 0xFF);
    std::int64_t lint = 0;
    QV_EXPECT_OK(FromText(TypeId::LINT, "99999999999999999999", lint));
    EXPECT_EQ(lint, std::numeric_limits<std::int64_t>::max());
    std::uint64_t ulint = 0;
    QV_EXPECT_OK(FromText(TypeId::ULINT, "18446744073709551615", ulint));
    EXPECT_EQ(ulint, std::numeric_limits<std::uint64_t>::max());
    double lreal = 0;
    QV_EXPECT_OK(FromText(TypeId::LREAL, "  -1.5e3rest", lreal));
    EXPECT_EQ(lreal, -1500.0);
    QV_EXPECT_OK(FromText(TypeId::LREAL, "1e999", lreal));
    EXPECT_TRUE(std::isinf(lreal));
    QV_EXPECT_OK(FromText(TypeId::LREAL, "0x1.8p1", lreal));
    EXPECT_EQ(lreal, 3.0);
    QV_EXPECT_OK(FromText(TypeId::LREAL, "-inf", lreal));
    EXPECT_TRUE(std::isinf(lreal) && lreal < 0);
    EXPECT_FALSE(FromText(TypeId::LREAL, "+-1", lreal).IsOk());
    EXPECT_FALSE(FromText(TypeId::LREAL, ".", lreal).IsOk());
}

// The text is read only within its length, also when no NUL follows.
TEST(ValueFromStringTest, ReadsNeverPassTheLength) {
    std::int32_t value = 0;
    std::size_t size = 4;
    QV_ASSERT_OK(ValueFromString(TypeId::DINT, "123456", 2, &value, &size));
    EXPECT_EQ(value, 12);
    // A buffer without terminator, the digits running to its very end.
    std::vector<char> digits(4096, '7');
    std::uint64_t big = 0;
    size = 8;
    QV_ASSERT_OK(ValueFromString(TypeId::ULINT, digits.data(), digits.size(), &big, &size));
    EXPECT_EQ(big, std::numeric_limits<std::uint64_t>::max());
    double d = 0;
    size = 8;
    QV_ASSERT_OK(ValueFromString(TypeId::LREAL, digits.data(), 3, &d, &size));
    EXPECT_EQ(d, 777.0);
    float c[2] = {0, 0};
    size = 8;
    QV_ASSERT_OK(ValueFromString(TypeId::COMPLEX, "1 2", 1, c, &size));
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 0.0f);
}

// The fast paths give exactly what the C library's formatted I/O gives.
TEST(ValueTextTest, DefaultFormatsMatchTheCLibrary) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (i % 3 == 0)
            d = static_cast<double>(static_cast<std::int64_t>(bits)) / 1e6;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.15g", d);
        ASSERT_EQ(ToText(TypeId::LREAL, d), expected);
        const float f = static_cast<float>(d);
        std::snprintf(expected, sizeof expected, "%.9g", static_cast<double>(f));
        ASSERT_EQ(ToText(TypeId::REAL, f), expected);
        const auto lint = static_cast<std::int64_t>(bits);
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(lint));
        ASSERT_EQ(ToText(TypeId::LINT, lint), expected);

        // Reading back: same value as sscanf.
        double scanned = 0, fast = 0;
        std::snprintf(expected, sizeof expected, "%.17g", d);
        std::sscanf(expected, "%lg", &scanned);
        QV_ASSERT_OK(FromText(TypeId::LREAL, expected, fast));
        if (std::isnan(scanned)) {
            ASSERT_TRUE(std::isnan(fast));
        } else {
            ASSERT_EQ(std::memcmp(&fast, &scanned, sizeof fast), 0) << expected;
        }
        std::int32_t dint = 0, dintScanned = 0;
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(lint >> (i % 40)));
        std::sscanf(expected, "%d", &dintScanned);
        QV_ASSERT_OK(FromText(TypeId::DINT, expected, dint));
        ASSERT_EQ(dint, dintScanned) << expected;
    }
}

TEST(ValueFromStringTest, Complex) {
    float c[2] = {0, 0};
    QV_EXPECT_OK(FromText(TypeId::COMPLEX, "1.5-2j", c));
    EXPECT_EQ(c[0], 1.5f);
    EXPECT_EQ(c[1], -2.0f);
    QV_EXPECT_OK(FromText(TypeId::COMPLEX, "1 2", c));
    EXPECT_EQ(c[1], 2.0f);
    Result bad = FromText(TypeId::COMPLEX, "(1,2)", c);
    EXPECT_EQ(bad.Code(), 0x700u);
    EXPECT_EQ(bad.Message(), "Failed to convert string to complex.");
    double lc[2] = {0, 0};
    QV_EXPECT_OK(FromText(TypeId::LCOMPLEX, "0.25+0.5j", lc));
    EXPECT_EQ(lc[0], 0.25);
    EXPECT_EQ(lc[1], 0.5);
    std::size_t size = 8;
    Result null = ValueFromString(TypeId::COMPLEX, nullptr, 0, c, &size);
    EXPECT_EQ(null.Code(), 0x70Bu);
    EXPECT_FALSE(null.HoldsRecord());
}

TEST(ValueFromStringTest, StringWstringAndBase64) {
    char buffer[8] = {};
    std::size_t size = 4;
    QV_ASSERT_OK(ValueFromString(TypeId::STRING, "abcdef", 6, buffer, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    size = 0;
    QV_ASSERT_OK(ValueFromString(TypeId::STRING, "abcdef", 6, nullptr, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(ValueFromString(TypeId::STRING, "", 0, buffer, &size).Message(), "Source string is empty.");
    char16_t units[4] = {};
    size = sizeof units;
    QV_ASSERT_OK(ValueFromString(TypeId::WSTRING, "a\xC3\xA9", 3, units, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(units[1], u'\xE9');

    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    } cases[] = {{"AQID", {1, 2, 3}}, {"AQI", {1, 2}}, {"AQ", {1}}, {"A", {}}, {"AQ==", {1}}, {"AQI=", {1, 2}}};
    for (const Case& c : cases) {
        unsigned char out[8] = {};
        size = sizeof out;
        Result r = ValueFromString(TypeId::OBJECT, c.text, std::strlen(c.text), out, &size);
        QV_ASSERT_OK(r) << c.text << ": " << r.ToString();
        EXPECT_EQ(std::vector<unsigned char>(out, out + size), c.bytes) << c.text;
    }
    unsigned char out[2];
    size = 2;
    EXPECT_EQ(ValueFromString(TypeId::OBJECT, "AQID", 4, out, &size).Code(), 0x705u);
    size = 8;
    unsigned char big[8];
    Result broken = ValueFromString(TypeId::OBJECT, "A*ID", 4, big, &size);
    EXPECT_EQ(broken.Code(), 0x8007u);
    EXPECT_EQ(broken.Message(), "Failed to decode base64.");
}

TEST(ValueToStringTest, BoolNeedsRoomForTheNul) {
    unsigned char one = 1, two = 2;
    char buffer[5];
    std::size_t size = 5;
    QV_ASSERT_OK(ValueToString(TypeId::BOOL, &one, 1, buffer, &size));
    EXPECT_STREQ(buffer, "true");
    EXPECT_EQ(size, 4u);
    size = 4;
    EXPECT_EQ(ValueToString(TypeId::BOOL, &one, 1, buffer, &size).Code(), 0x705u);
    size = 0;
    EXPECT_EQ(ValueToString(TypeId::BOOL, &one, 1, buffer, &size).Code(), 0x705u);
    size = 0;
    QV_ASSERT_OK(ValueToString(TypeId::BOOL, &two, 1, nullptr, &size));
    EXPECT_EQ(size, 5u);  // "false": only the lowest bit counts
    EXPECT_EQ(ToText(TypeId::BOOL, two), "false");
    EXPECT_EQ(ValueToString(TypeId::BOOL, &one, 0, nullptr, &size).Message(), "Source buffer is too small.");
}

TEST(ValueToStringTest, Numbers) {
    EXPECT_EQ(ToText(TypeId::REAL, 0.1f), "0.100000001");
    EXPECT_EQ(ToText(TypeId::LREAL, 0.1), "0.1");
    EXPECT_EQ(ToText(TypeId::LREAL, 1e300), "1e+300");
    EXPECT_EQ(ToText(TypeId::LREAL, 123456.789e10), "1.23456789e+15");
    EXPECT_EQ(ToText(TypeId::LREAL, -std::numeric_limits<double>::infinity()), "-inf");
    const float complex[2] = {1.0f, -2.0f};
    std::string text;
    QV_ASSERT_OK(ValueToStdString(TypeId::COMPLEX, complex, sizeof complex, text));
    EXPECT_EQ(text, "1-2j");
    const double lcomplex[2] = {0.5, 0.25};
    QV_ASSERT_OK(ValueToStdString(TypeId::LCOMPLEX, lcomplex, sizeof lcomplex, text));
    EXPECT_EQ(text, "0.5+0.25j");
    EXPECT_EQ(ToText(TypeId::SINT, std::uint8_t{0xFF}), "-1");
    EXPECT_EQ(ToText(TypeId::USINT, std::uint8_t{0xFF}), "255");
    EXPECT_EQ(ToText(TypeId::ULINT, std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(ToText(TypeId::UDINT, 7u, "%04u"), "0007");
    EXPECT_EQ(ToText(TypeId::LREAL, 2.5, "%.3f"), "2.500");
    // A cut print reports the whole length.
    std::int32_t value = 12345;
    char buffer[3];
    std::size_t size = 3;
    QV_ASSERT_OK(ValueToString(TypeId::DINT, &value, 4, buffer, &size));
    EXPECT_STREQ(buffer, "12");
    EXPECT_EQ(size, 5u);
    size = 3;
    QV_ASSERT_OK(ValueToString(TypeId::DINT, &value, 4, buffer, &size, "%d"));  // same via snprintf
    EXPECT_STREQ(buffer, "12");
    size = 0;
    QV_ASSERT_OK(ValueToString(TypeId::DINT, &value, 4, nullptr, &size, "%06d"));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(ValueToString(TypeId::DINT, &value, 2, buffer, &size).Message(), "Source buffer is too small.");
    EXPECT_EQ(ValueToString(TypeId::DINT, nullptr, 4, buffer, &size).Message(), "Source buffer is empty.");
}

TEST(ValueTextTest, CallerFormatsMustHoldTheConversionsOfTheType) {
    std::int32_t value = 5;
    std::string text;
    for (const char* format : {"%s", "%n", "%d %d", "%p", "%*d", "%1$d", "%f", "%Lg", "%c"}) {
        Result r = ValueToStdString(TypeId::DINT, &value, 4, text, format);
        EXPECT_EQ(r.Code(), 0x70Bu) << format;
    }
    QV_EXPECT_OK(ValueToStdString(TypeId::DINT, &value, 4, text, "[%+5d]"));
    EXPECT_EQ(text, "[   +5]");
    QV_EXPECT_OK(ValueToStdString(TypeId::DINT, &value, 4, text, "no conversion"));
    EXPECT_EQ(text, "no conversion");
    for (const char* format : {"%s", "%c", "%[0-9]", "%d%d", "%ms", "%g"}) {
        EXPECT_EQ(FromText(TypeId::DINT, "12", value, format).Code(), 0x70Bu) << format;
    }
    // A wider length modifier than the type cannot overrun the destination.
    std::int8_t guarded[2] = {0, 0x55};
    std::size_t size = 1;
    QV_ASSERT_OK(ValueFromString(TypeId::SINT, "258", 3, guarded, &size, "%lld"));
    EXPECT_EQ(guarded[0], 2);
    EXPECT_EQ(guarded[1], 0x55);
    QV_EXPECT_OK(FromText(TypeId::DINT, "x=12", value, "x=%d"));
    EXPECT_EQ(value, 12);
    // Second chance as a 64-bit integer when the caller's format converts nothing.
    QV_EXPECT_OK(FromText(TypeId::DINT, "12", value, "x=%d"));
    EXPECT_EQ(value, 12);
}

TEST(ValueToStringTest, StringsAndBase64) {
    char buffer[8];
    std::size_t size = 8;
    EXPECT_EQ(ValueToString(TypeId::STRING, "", 0, buffer, &size).Message(), "Source buffer is empty.");
    size = 3;
    QV_ASSERT_OK(ValueToString(TypeId::STRING, "abcdef", 6, buffer, &size));
    EXPECT_EQ(std::string(buffer, size), "abc");
    const char16_t units[] = {u'a', u'\xE9'};
    std::string text;
    QV_ASSERT_OK(ValueToStdString(TypeId::WSTRING, units, sizeof units, text));
    EXPECT_EQ(text, "a\xC3\xA9");
    const unsigned char bytes[] = {1, 2, 3};
    QV_ASSERT_OK(ValueToStdString(TypeId::OBJECT, bytes, 3, text));
    EXPECT_EQ(text, "AQID");
    size = 3;
    EXPECT_EQ(ValueToString(TypeId::OBJECT, bytes, 3, buffer, &size).Code(), 0x705u);
    QV_ASSERT_OK(ValueToStdString(static_cast<TypeId>(200), bytes, 2, text));
    EXPECT_EQ(text, "AQI=");
}

TEST(ParseBoolTest, Texts) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"False", false}, {"FALSE", false}, {"false", false}, {"falsE", true}, {"no", false},
                 {"NO", false},    {"No", true},     {"nO", true},     {"0", false},    {"00", true},
                 {"off", true},    {"0.0", true},    {"true", true},   {"1", true}};
    for (const Case& c : cases) {
        bool value = !c.value;
        QV_ASSERT_OK(ParseBool(c.text, std::strlen(c.text), value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    bool value = true;
    QV_EXPECT_OK(ParseBool("", 0, value));
    EXPECT_FALSE(value);
    EXPECT_EQ(ParseBool(nullptr, 0, value).Code(), 0x70Bu);
    std::size_t size = 0;
    QV_EXPECT_OK(ParseBoolText("x", 1, nullptr, &size));
    EXPECT_EQ(size, 1u);
    unsigned char flag = 9;
    size = 1;
    QV_EXPECT_OK(ValueFromString(TypeId::BOOL, "NO", 2, &flag, &size));
    EXPECT_EQ(flag, 0);
    std::string text;
    QV_EXPECT_OK(BoolToString(true, text));
    EXPECT_EQ(text, "true");
}

const GUID kExample = {0x33221100, 0x5544, 0x7766, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

TEST(GuidTextTest, ToStringAndBack) {
    std::string text;
    QV_ASSERT_OK(GuidToString(kExample, text));
    EXPECT_EQ(text, "33221100-5544-7766-8899-AABBCCDDEEFF");
    // The raw bytes 00 11 22 ... FF read as a GUID give the same text.
    const unsigned char raw[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    GUID fromRaw;
    std::memcpy(&fromRaw, raw, 16);
    QV_ASSERT_OK(GuidToString(fromRaw, text));
    EXPECT_EQ(text, "33221100-5544-7766-8899-AABBCCDDEEFF");

    ResultOr<GUID> braced = GuidFromString("{33221100-5544-7766-8899-aabbccddeeff}");
    QV_ASSERT_OK(braced);
    EXPECT_EQ(braced.Value(), kExample);
    ResultOr<GUID> plain = GuidFromString("33221100-5544-7766-8899-AABBCCDDEEFF");
    QV_ASSERT_OK(plain);
    EXPECT_EQ(plain.Value(), kExample);
    ResultOr<GUID> empty = GuidFromString("");
    QV_ASSERT_OK(empty);
    EXPECT_EQ(empty.Value(), kZeroGuid);
}

TEST(GuidTextTest, MalformedTextFails) {
    for (const char* text : {"33221100", "{33221100-5544-7766-8899-AABBCCDDEEFF",
                             "33221100-5544-7766-8899-AABBCCDDEEFG", "33221100+5544-7766-8899-AABBCCDDEEFF"}) {
        GUID guid = kExample;
        Result r = ParseGuidInto(text, std::strlen(text), guid);
        EXPECT_EQ(r.Code(), 0x70Bu) << text;
        EXPECT_EQ(guid, kExample) << text;  // unchanged
    }
}

TEST(ValueTextTest, CounterAndULInt) {
    EXPECT_EQ(CounterToText(-42).Value(), "-42");
    EXPECT_EQ(CounterToText(7, "%05lld").Value(), "00007");
    EXPECT_EQ(ParseULInt("18446744073709551615").Value(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ParseULInt(std::string("12\0"
                                     "34",
                                     5))
                  .Value(),
              12u);
    EXPECT_FALSE(ParseULInt("abc").IsOk());
}

TEST(Base64Test, EncodeDecodeRules) {
    char text[8];
    const unsigned char data[] = {0xFB, 0xFF};
    EXPECT_EQ(Base64Encode(data, 2, text, 8), 4u);
    EXPECT_EQ(std::string(text, 4), "+/8=");
    EXPECT_EQ(Base64Encode(data, 2, text, 3), 0u);
    EXPECT_EQ(Base64Encode(data, 2, text, 8, true), 0u);
    unsigned char out[4];
    EXPECT_EQ(Base64Decode("+/8=", 4, out, 4), 2u);
    EXPECT_EQ(out[0], 0xFB);
    EXPECT_EQ(Base64Decode("+/8", 3, out, 4), 2u);
    EXPECT_EQ(Base64Decode("+/8=", 4, out, 1), 0u);
    EXPECT_EQ(Base64Decode("AAAAA", 5, out, 4), 0u);
    EXPECT_EQ(Base64Decode("A?==", 4, out, 4), 0u);
}

}  // namespace
}  // namespace QvMeasSrv
