#include "measlib/foundation/text_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "measlib/foundation/hex_text.h"

namespace QvMeasSrv {
namespace {

TEST(HexTextTest, Encode) {
    const unsigned char bytes[] = {0x0F, 0xA0};
    char buffer[5];
    std::size_t size = 5;
    ASSERT_TRUE(HexEncode(bytes, 2, buffer, &size).IsOk());
    EXPECT_STREQ(buffer, "0FA0");
    EXPECT_EQ(size, 4u);
    size = 4;
    Result small = HexEncode(bytes, 2, buffer, &size);
    EXPECT_EQ(small.Code(), 0x705u);
    EXPECT_EQ(small.Message(), "Destination buffer is too small.");
    size = 0;
    ASSERT_TRUE(HexEncode(bytes, 2, nullptr, &size).IsOk());
    EXPECT_EQ(size, 4u);
    size = 5;
    buffer[0] = 'x';
    ASSERT_TRUE(HexEncode(nullptr, 2, buffer, &size).IsOk());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer[0], '\0');
    std::string text = "old";
    ASSERT_TRUE(HexEncodeToString(bytes, 2, text).IsOk());
    EXPECT_EQ(text, "0FA0");
    ASSERT_TRUE(HexEncodeToString(nullptr, 0, text).IsOk());
    EXPECT_EQ(text, "");
}

TEST(HexTextTest, Decode) {
    unsigned char out[4] = {};
    std::size_t size = 4;
    ASSERT_TRUE(HexDecode("0fA0", 4, out, &size).IsOk());
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(out[1], 0xA0);
    Result odd = HexDecode("abc", 3, out, &size);
    EXPECT_EQ(odd.Code(), 0x70Bu);
    EXPECT_EQ(odd.Message(), "String size is not a multiple of 2.");
    size = 4;
    ASSERT_TRUE(HexDecode("zz", 2, out, &size).IsOk());
    EXPECT_EQ(out[0], 0x00);
    size = 1;
    Result small = HexDecode("0FA0", 4, out, &size);
    EXPECT_EQ(small.Code(), 0x705u);
    EXPECT_EQ(size, 2u);
    std::vector<std::uint8_t> bytes = {9};
    ASSERT_TRUE(HexDecodeToVector("00ff10", 6, bytes).IsOk());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    EXPECT_FALSE(HexDecodeToVector("0", 1, bytes).IsOk());
    EXPECT_TRUE(bytes.empty());
}

TEST(TextConvertTest, FromStringOverloads) {
    std::string text = "keep";
    EXPECT_TRUE(FromString(nullptr, 3, text).IsOk());
    EXPECT_EQ(text, "");
    EXPECT_TRUE(FromString("abcdef", 3, text).IsOk());
    EXPECT_EQ(text, "abc");
    std::u16string units;
    EXPECT_TRUE(FromString("a\xC3\xA9", 3, units).IsOk());
    EXPECT_EQ(units, u"a\xE9");
    std::wstring wide = L"x";
    EXPECT_TRUE(FromString("", 0, wide).IsOk());
    EXPECT_TRUE(wide.empty());
    bool flag = true;
    EXPECT_TRUE(FromString("no", 2, flag).IsOk());
    EXPECT_FALSE(flag);
    GUID guid{};
    EXPECT_TRUE(FromString("00000001-0000-0000-e000-000000000064", 36, guid).IsOk());
    EXPECT_EQ(guid.Data1, 1u);
    EXPECT_EQ(guid.Data4[0], 0xE0);
}

TEST(TextConvertTest, ToStringOverloads) {
    std::string out;
    const std::string self = "same";
    std::string alias = self;
    EXPECT_TRUE(ToString(alias, alias).IsOk());
    EXPECT_EQ(alias, "same");
    EXPECT_TRUE(ToString(u"a\xE9", out).IsOk());
    EXPECT_EQ(out, "a\xC3\xA9");
    EXPECT_TRUE(ToString(std::wstring(L"A") + static_cast<wchar_t>(0xD800), out).IsOk());
    EXPECT_EQ(out, "A\xEF\xBF\xBD");
    EXPECT_TRUE(ToString(std::wstring(1, static_cast<wchar_t>(0x110000)), out).IsOk());
    EXPECT_EQ(out, "\xEF\xBF\xBD");
    EXPECT_TRUE(ToString(static_cast<const wchar_t*>(nullptr), out).IsOk());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(ToString(static_cast<const char*>(nullptr), out).IsOk());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(ToString("text", out).IsOk());
    EXPECT_EQ(out, "text");
    int local = 0;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&local));
    EXPECT_TRUE(ToString(static_cast<const void*>(&local), out).IsOk());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(PointerToString(&local).Value(), expected);
    EXPECT_TRUE(ToString(Result::FromCode(0x8000), out).IsOk());
    EXPECT_EQ(out, "Internal error (32768).");
    EXPECT_TRUE(ToString(MemorySize::FromBytes(5, 3), out).IsOk());
    EXPECT_EQ(out, "5+b3");
    EXPECT_TRUE(MemorySizeToString(MemorySize{}, out).IsOk());
    EXPECT_EQ(out, "0+b0");
    EXPECT_TRUE(ToString(true, out).IsOk());
    EXPECT_EQ(out, "true");
    const GUID guid = {0x33221100, 0x5544, 0x7766, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_TRUE(ToString(guid, out).IsOk());
    EXPECT_EQ(out, "33221100-5544-7766-8899-AABBCCDDEEFF");
}

TEST(TextConvertTest, NumberTexts) {
    EXPECT_EQ(UInt32ToString(4294967295u), "4294967295");
    EXPECT_EQ(UInt32ToString(7, "%03u"), "007");
    EXPECT_EQ(UInt32ToString(7, "%s"), "");  // a refused format gives the empty text
    EXPECT_EQ(ToString(std::int64_t{-5}), "-5");
    EXPECT_EQ(ToString(std::uint16_t{65535}), "65535");
    EXPECT_EQ(ToString(false), "false");
    const double value = 0.1;
    EXPECT_EQ(FormatLreal(&value, nullptr), "0.1");
    EXPECT_EQ(FormatLreal(2.5, "%.2f"), "2.50");
    EXPECT_EQ(FormatLreal(static_cast<const double*>(nullptr), nullptr), "");
}

}  // namespace
}  // namespace QvMeasSrv
