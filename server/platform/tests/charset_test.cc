/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252: the characters produced, the
 * replacement of malformed input, and the size rules. The helpers call each conversion twice,
 * first without a buffer to learn the size and then to fill one, and drop the terminator. The
 * conversions return false on success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/platform/charset.h"

namespace {

std::string ToUtf8(const std::u16string& s) {
  uint64_t n = 0;
  EXPECT_FALSE(OsUserUtf16ToUtf8(s.c_str(), s.size(), nullptr, n));
  // Filled with a value other than zero, so the check of the last character proves that the
  // conversion wrote the terminator itself.
  std::string out(n, '\x7f');
  EXPECT_FALSE(OsUserUtf16ToUtf8(s.c_str(), s.size(), out.data(), n));
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

std::u16string ToUtf16(const std::string& s) {
  uint64_t n = 0;
  OsUserUtf8ToUtf16(s.c_str(), s.size(), nullptr, n);
  std::u16string out(n, u'\x7f');
  EXPECT_FALSE(OsUserUtf8ToUtf16(s.c_str(), s.size(), out.data(), n));
  out.pop_back();
  return out;
}

std::string ToWin1252(const std::string& s) {
  uint64_t n = 0;
  OsUserUtf8ToWin1252(s.c_str(), s.size(), nullptr, n);
  std::string out(n, '\x7f');
  EXPECT_FALSE(OsUserUtf8ToWin1252(s.c_str(), s.size(), out.data(), n));
  out.pop_back();
  return out;
}

std::string FromWin1252(const std::string& s) {
  uint64_t n = 0;
  OsUserWin1252ToUtf8(s.c_str(), s.size(), nullptr, n);
  std::string out(n, '\x7f');
  EXPECT_FALSE(OsUserWin1252ToUtf8(s.c_str(), s.size(), out.data(), n));
  out.pop_back();
  return out;
}

}  // namespace

TEST(Charset, Utf16ToUtf8) {
  // The pair stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  EXPECT_EQ(ToUtf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(u"\xDE00"), "\xEF\xBF\xBD");
  // The literal is split because the A would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(ToUtf8(u"\xD83D"
                   u"A"),
            "\xEF\xBF\xBD"
            "A");  // lone high surrogate
  EXPECT_EQ(ToUtf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
}

TEST(Charset, Utf8DecodingRules) {
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"), u"\xFFFD");  // encoded surrogate: one replacement
  // 0x28 cannot continue the sequence, so E2 alone is replaced, the bracket survives, and the
  // stray A1 gets its own replacement.
  EXPECT_EQ(ToUtf16("\xE2\x28\xA1"), u"\xFFFD(\xFFFD");
  EXPECT_EQ(ToUtf16("\xE0\x80\x80"), u"\xFFFD");      // overlong
  EXPECT_EQ(ToUtf16("\xF4\x90\x80\x80"), u"\xFFFD");  // above U+10FFFF
  // Two replacements, unlike the overlong form above: C0 can never start a sequence, which leaves
  // AF on its own.
  EXPECT_EQ(ToUtf16("\xC0\xAF"), u"\xFFFD\xFFFD");
  EXPECT_EQ(ToUtf16("\xC3"), u"\xFFFD");  // cut off at the end
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
}

TEST(Charset, Windows1252) {
  EXPECT_EQ(ToWin1252("\xE2\x82\xAC"), "\x80");
  // U+0080 has no place in Windows-1252, where byte 0x80 is the euro sign. Byte 0x81 is unassigned
  // there and maps to U+0081 both ways.
  EXPECT_EQ(ToWin1252("\xC2\x80"), "?");
  EXPECT_EQ(ToWin1252("\xC2\x81"), "\x81");
  // A character of three bytes that cannot be represented yields one question mark, not three.
  EXPECT_EQ(ToWin1252("\xC3\xA9\xE4\xB8\xAD"), "\xE9?");
  EXPECT_EQ(ToWin1252("\xC3"), "?");
  EXPECT_EQ(FromWin1252("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(FromWin1252("\xE9"), "\xC3\xA9");
  EXPECT_EQ(FromWin1252("\x9D"), "\xC2\x9D");
}

TEST(Charset, SizesAndLimits) {
  uint64_t n = 0;
  EXPECT_FALSE(OsUserUtf8ToWin1252("", 0, nullptr, n));
  EXPECT_EQ(n, 1u);

  char exact[4];
  // On entry n is the room in the buffer, terminator included: three letters need 4.
  n = 4;
  EXPECT_FALSE(OsUserUtf8ToWin1252("abc", 3, exact, n));
  EXPECT_STREQ(exact, "abc");
  char small[3] = {'x', 'x', 'x'};
  n = 3;
  // True reports a buffer that is too small; n then gives the size needed.
  EXPECT_TRUE(OsUserUtf8ToWin1252("abc", 3, small, n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(small[0], 'x');  // untouched

  n = 5;
  // A length or room of 0x80000000 ends the call early: it returns false and leaves n as it was.
  EXPECT_FALSE(OsUserUtf8ToWin1252("abc", 0x80000000ull, exact, n));
  EXPECT_EQ(n, 5u);
  n = 0x80000000ull;
  EXPECT_FALSE(OsUserUtf8ToWin1252("abc", 3, exact, n));
  EXPECT_EQ(n, 0x80000000ull);
  n = 9;
  // A null source yields size 0, whereas the empty string above yields 1 for its terminator.
  EXPECT_FALSE(OsUserUtf16ToUtf8(nullptr, 0, nullptr, n));
  EXPECT_EQ(n, 0u);
}
