#include "measlib/foundation/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace QvMeasSrv {
namespace {

std::u16string ToUtf16(const std::string& bytes) {
    std::u16string out;
    Utf8ToUtf16(bytes.data(), bytes.size(), out);
    return out;
}

std::string ToUtf8(const std::u16string& units) {
    std::string out;
    Utf16ToUtf8(units.data(), units.size(), out);
    return out;
}

TEST(UtfTest, Utf8ToUtf16Cases) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\x41\xC3\xA9", u"\x0041\x00E9"},
        {"\xE2\x82", u"\xFFFD\xFFFD"},          // cut short: each byte on its own
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // surrogate pair
        {"\xED\xA0\x80", u""},                  // an encoded surrogate gives no unit
        {"\x80"
         "A",
         u"\xFFFD"
         "A"},                          // stray continuation byte
        {"\xF8\x88", u"\xFFFD\xFFFD"},  // invalid lead byte
        {"\xC3"
         "A",
         u"\xFFFD"
         "A"},                                   // lead byte followed by no continuation
        {"\xC0\x80", std::u16string(1, u'\0')},  // overlong forms are accepted
        {"\xF7\xBF\xBF\xBF", u""},               // above U+10FFFF: dropped
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        // runs of ASCII between, before and after other characters
        {"ab\xC3\xA9"
         "cd\xE2\x82\xAC"
         "ef",
         u"ab\x00E9"
         "cd\x20AC"
         "ef"},
        {"\xC3\xA9xyz\x80", u"\x00E9xyz\xFFFD"},
        {"xyz\xF0\x9F\x98\x80", u"xyz\xD83D\xDE00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf16(c.bytes), c.units) << c.bytes;
    std::u16string out = u"old";
    Utf8ToUtf16(nullptr, 5, out);
    EXPECT_TRUE(out.empty());
}

TEST(UtfTest, Utf16ToUtf8Cases) {
    EXPECT_EQ(ToUtf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(u"\xDE00"), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(u"\xD83D"
                     "A"),
              "\xEF\xBF\xBD"
              "A");                                // high surrogate without low
    EXPECT_EQ(ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");  // high surrogate at the end
    EXPECT_EQ(ToUtf8(u"\x00E9\x20AC"), "\xC3\xA9\xE2\x82\xAC");
    // Little-endian mark (bytes FF FE) stays as U+FEFF.
    EXPECT_EQ(ToUtf8(u"\xFEFF"
                     "A"),
              "\xEF\xBB\xBF"
              "A");
    // Bytes FE FF: big-endian, mark kept.
    const unsigned char be[] = {0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9};
    std::string out;
    Utf16ToUtf8(reinterpret_cast<const char16_t*>(be), 3, out);
    EXPECT_EQ(out,
              "\xEF\xBB\xBF"
              "A\xC3\xA9");
    const unsigned char be32[] = {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x42};
    Utf16ToUtf8(reinterpret_cast<const char16_t*>(be32), 3, out);
    EXPECT_EQ(out, std::string("\0\xEF\xBB\xBF"
                               "B",
                               5));
    // Runs of ASCII units between, before and after other characters.
    EXPECT_EQ(ToUtf8(u"ab\x00E9"
                     "cd\xD83D\xDE00"
                     "ef\xDE00"),
              "ab\xC3\xA9"
              "cd\xF0\x9F\x98\x80"
              "ef\xEF\xBF\xBD");
    const unsigned char beRun[] = {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x20, 0xAC, 0x00, 0x43};
    Utf16ToUtf8(reinterpret_cast<const char16_t*>(beRun), 5, out);
    EXPECT_EQ(out,
              "\xEF\xBB\xBF"
              "AB\xE2\x82\xAC"
              "C");
    // A single unit 0x00FE is read little-endian: the mark needs two units.
    EXPECT_EQ(ToUtf8(u"\x00FE"), "\xC3\xBE");
}

TEST(UtfTest, RoundTripOfValidText) {
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD";
    EXPECT_EQ(ToUtf8(ToUtf16(text)), text);
    // A long run after text already converted is appended, not written over it.
    std::string longer = text + std::string(1000, 'a') + "\xC3\xA9" + std::string(3, 'b');
    const std::u16string units = ToUtf16(longer);
    EXPECT_EQ(units.size(), 12u + 1000u + 1u + 3u);
    EXPECT_EQ(units.substr(12, 3), u"aaa");
    EXPECT_EQ(units.substr(1012),
              u"\x00E9"
              "bbb");
    EXPECT_EQ(ToUtf8(units), longer);
}

// A character of two bytes (one unit) and one of four bytes (two units) at
// every position of an ASCII text, so that each meets the runs of ASCII at
// every offset within them; the same read big-endian.
TEST(UtfTest, OtherCharactersAtEveryPositionOfAsciiText) {
    for (std::size_t at = 0; at <= 20; ++at) {
        for (const auto& [bytes, units] :
             {std::pair<std::string, std::u16string>{"\xC3\xA9", u"\x00E9"},
              std::pair<std::string, std::u16string>{"\xF0\x9F\x98\x80", u"\xD83D\xDE00"}}) {
            const std::string text = std::string(at, 'a') + bytes + std::string(20 - at, 'z');
            const std::u16string expected = std::u16string(at, u'a') + units + std::u16string(20 - at, u'z');
            EXPECT_EQ(ToUtf16(text), expected) << at;
            EXPECT_EQ(ToUtf8(expected), text) << at;
            // Big-endian: the mark, then each unit's high byte first.
            std::string be = "\xFE\xFF";
            for (const char16_t unit : expected) {
                be += static_cast<char>(unit >> 8);
                be += static_cast<char>(unit & 0xFF);
            }
            std::string out;
            Utf16ToUtf8(reinterpret_cast<const char16_t*>(be.data()), be.size() / 2, out);
            EXPECT_EQ(out, "\xEF\xBB\xBF" + text) << at;
        }
    }
}

TEST(UtfTest, AppendAndWide) {
    std::string bytes;
    EXPECT_EQ(Utf8Append(0x41, bytes), 1u);
    EXPECT_EQ(Utf8Append(0x7FF, bytes), 2u);
    EXPECT_EQ(Utf8Append(0xD800, bytes), 3u);  // surrogates are encoded
    EXPECT_EQ(Utf8Append(0x10FFFF, bytes), 4u);
    EXPECT_EQ(Utf8Append(0x110000, bytes), 0u);
    EXPECT_EQ(bytes.size(), 10u);
    std::u16string units;
    EXPECT_EQ(Utf16Append(0xDC00, units), 0u);
    EXPECT_EQ(Utf16Append(0x1F600, units), 2u);
    EXPECT_EQ(units, u"\xD83D\xDE00");
    std::wstring wide;
    const std::string text = "A\xF0\x9F\x98\x80\xED\xA0\x80\xFF";
    Utf8ToWide(text.data(), text.size(), wide);
    EXPECT_EQ(wide, std::wstring(L"A\x1F600\xFFFD"));
}

}  // namespace
}  // namespace QvMeasSrv
