#include "measlib/foundation/strings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace QvMeasSrv {
namespace {

TEST(CharClassTest, Classes) {
    for (char c : std::string("#.<>[]^"))
        EXPECT_TRUE(IsSpecialPathChar(c)) << c;
    EXPECT_FALSE(IsSpecialPathChar('a'));
    EXPECT_TRUE(IsIdentifierStart('_'));
    EXPECT_TRUE(IsIdentifierStart('Z'));
    EXPECT_FALSE(IsIdentifierStart('1'));
    EXPECT_TRUE(IsSpaceChar('\v'));
    EXPECT_TRUE(IsSpaceChar(0x120));  // low byte 0x20
    EXPECT_FALSE(IsSpaceChar(0xA0));
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_TRUE(IsLongSuffix('l') && IsUnsignedSuffix('U'));
}

TEST(TextTestTest, TestsAndLengths) {
    EXPECT_FALSE(IsHexText("", 0));
    EXPECT_FALSE(IsHexText(nullptr, 3));
    EXPECT_TRUE(IsHexText("0aF9", 4));
    EXPECT_FALSE(IsHexText("0aG9", 4));
    EXPECT_FALSE(IsDecimalText("", 0));
    EXPECT_TRUE(IsDecimalText("0129", 4));
    EXPECT_FALSE(IsDecimalText("12a", 3));
    EXPECT_TRUE(IsNullOrEmpty(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(IsNullOrEmpty(u""));
    EXPECT_FALSE(IsNullOrEmpty(L"x"));
    EXPECT_EQ(SafeStrlen(nullptr), 0u);
    EXPECT_EQ(SafeWcslen(L"abc"), 3u);
    EXPECT_EQ(WideStrlen(u"abcd"), 4u);
    EXPECT_EQ(BoundedStrlen("abcdef", 3), 3u);
    EXPECT_EQ(BoundedStrlen(u"ab", 9), 2u);
    EXPECT_EQ(BoundedStrlen(static_cast<const wchar_t*>(nullptr), 9), 0u);
    EXPECT_TRUE(StringEquals("", nullptr));
    EXPECT_FALSE(StringEquals("a", "ab"));
}

TEST(SearchTest, FindCharAndText) {
    const char withNul[] = {'\0', 'a', 'b'};
    EXPECT_EQ(FindChar(withNul, 3, 'a'), nullptr);
    const char* text = "abcabc";
    EXPECT_EQ(FindChar(text, 6, 'c'), text + 2);
    EXPECT_EQ(FindChar(text, 2, 'c'), nullptr);
    EXPECT_EQ(FindTextFrom(text, 6, 2, "bc"), 4);
    EXPECT_EQ(FindTextFrom(text, 6, 5, "bc"), -1);
    EXPECT_EQ(FindTextFrom(text, 6, 3, ""), 3);
    EXPECT_EQ(FindText(text, 6, "ca"), 2);
    EXPECT_EQ(FindText(text, 6, "abcabcd"), -1);
    EXPECT_EQ(FindText(text, 3, "bca"), -1);  // bounded by the view
    const char nulInside[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(FindText(nulInside, 4, "bc"), -1);  // the scan ends at a NUL
}

TEST(SearchTest, SetsBlanksAndTrim) {
    const char* text = "  ab, cd  ";
    const std::size_t n = std::strlen(text);
    EXPECT_EQ(FindFirstOf(text, n, ",", 1), text + 4);
    EXPECT_EQ(FindFirstNotOf(text, n, " ", 1), text + 2);
    EXPECT_EQ(FindLastOf(text, n, "abc", 3), text + 6);
    EXPECT_EQ(FindLastNotOf(text, n, " ", 1), text + 7);
    EXPECT_EQ(FindFirstOf(text, n, "", 0), text);
    EXPECT_EQ(FindFirstOf(text, 0, ",", 1), nullptr);
    EXPECT_EQ(FindFirstOf(text, n, "z", 1), nullptr);
    EXPECT_EQ(SkipBlanks(text, n), text + 2);
    EXPECT_EQ(SkipBlanks("   ", 3), nullptr);
    EXPECT_EQ(FindLastNonBlank(text, n), text + 7);
    std::string_view blanks = TrimRight("   ", 3);
    EXPECT_EQ(blanks.data(), nullptr);
    EXPECT_EQ(blanks.size(), 0u);
    EXPECT_EQ(TrimRight("ab \t", 4), "ab");
}

TEST(SearchTest, ContainsNoCaseAndWords) {
    EXPECT_TRUE(ContainsNoCase("HelloWorld", 10, "WORLD", 5));
    EXPECT_FALSE(ContainsNoCase("Hello", 5, "", 0));
    EXPECT_FALSE(ContainsNoCase("Hi", 2, "Hi!", 3));
    const char* name = "myValueName";
    EXPECT_TRUE(ContainsWordNoCase(name, 11, "value", 5));
    EXPECT_TRUE(ContainsWordNoCase(name, 11, "name", 4));
    EXPECT_TRUE(ContainsWordNoCase(name, 11, "MY", 2));
    EXPECT_FALSE(ContainsWordNoCase(name, 11, "alue", 4));
    EXPECT_TRUE(ContainsWordNoCase("x_alue", 6, "alue", 4));
}

TEST(CompareTest, PlainAndCaseComparisons) {
    EXPECT_EQ(StrCompare(nullptr, ""), 0);
    EXPECT_LT(StrCompare("ab", "abc"), 0);
    EXPECT_GT(StrCompare("b", "abc"), 0);
    EXPECT_LT(StrViewCompare("ab", 2, "abc", 3), 0);
    EXPECT_EQ(StrViewCompare("a\0x", 3, "a\0x", 3), 0);
    EXPECT_LT(StrViewCompare("a\0x", 3, "a\0y", 3), 0);  // compares past the NUL
    EXPECT_LT(StrViewCompare("a\0x", "a\0y", 3), 0);
    EXPECT_EQ(StrViewCompare("abX", "abY", 2), 0);
    EXPECT_EQ(StrCaseCompare("ABC", "abc"), 0);
    EXPECT_EQ(StrCaseCompare(nullptr, ""), 0);
    EXPECT_EQ(StrNCaseCompare("ABCx", "abcy", 3), 0);
    EXPECT_EQ(StrViewCaseCompare("ABC", 3, "abc", 3), 0);
    EXPECT_LT(StrViewCaseCompare("AB", 2, "abc", 3), 0);
    EXPECT_LT(StrViewCaseCompare(nullptr, 5, "a", 1), 0);
    EXPECT_LT(Utf16Compare(u"a", u"\xFFFF"), 0);  // unsigned units
    EXPECT_LT(Utf16Compare(u"ab", u"abc"), 0);
    EXPECT_EQ(Utf16Compare(u"abX", u"abY", 2), 0);
    EXPECT_GT(Utf16Compare(u"b", 1, u"abc", 3), 0);
}

TEST(CompareTest, NaturalOrder) {
    EXPECT_LT(NaturalCompare("a2", "a10"), 0);
    EXPECT_LT(NaturalCompare("x9y", "x10y"), 0);
    EXPECT_LT(NaturalCompare("a1", "a01"), 0);  // equal values: the shorter first
    EXPECT_GT(NaturalCompare("a01", "a1"), 0);
    EXPECT_EQ(NaturalCompare("abc", "abc"), 0);
    EXPECT_LT(NaturalCompare("abc", "abd"), 0);
    EXPECT_LT(NaturalCompare(nullptr, "a"), 0);
    EXPECT_EQ(NaturalCompare(nullptr, nullptr), 0);
    EXPECT_LT(NaturalCompare("file9.txt", "file10.txt"), 0);
    EXPECT_LT(NaturalCompare("12345678901234567890", "12345678901234567891"), 0);  // beyond 64 bits
    EXPECT_LT(NaturalCompare("a", "ab"), 0);
    // Sorting with it.
    std::vector<std::string> names = {"ch10", "ch2", "ch1", "ch02b"};
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return NaturalCompare(x.c_str(), y.c_str()) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"ch1", "ch2", "ch02b", "ch10"}));
}

std::vector<unsigned char> SymbolEntry(const std::string& name) {
    std::vector<unsigned char> entry(30 + name.size() + 1, 0);
    const auto length = static_cast<std::uint16_t>(name.size());
    std::memcpy(entry.data() + 24, &length, sizeof length);
    std::memcpy(entry.data() + 30, name.data(), name.size());
    return entry;
}

struct FakeSymbol {
    std::vector<unsigned char> entry;
    const void* GetEntry() const { return entry.empty() ? nullptr : entry.data(); }
};

TEST(CompareTest, SymbolEntryNames) {
    const auto abcUpper = SymbolEntry("Abc"), abc = SymbolEntry("abc"), ab = SymbolEntry("ab"), empty = SymbolEntry("");
    EXPECT_LT(CompareSymbolEntryNames(abcUpper.data(), abc.data()), 0);
    EXPECT_LT(CompareSymbolEntryNames(ab.data(), abc.data()), 0);
    EXPECT_GT(CompareSymbolEntryNames(abc.data(), ab.data()), 0);
    EXPECT_EQ(CompareSymbolEntryNames(abc.data(), abc.data()), 0);
    EXPECT_LT(CompareSymbolEntryNames(empty.data(), ab.data()), 0);
    EXPECT_EQ(CompareSymbolEntryNames(empty.data(), empty.data()), 0);
    EXPECT_LT(CompareSymbolEntryNames(nullptr, ab.data()), 0);
    EXPECT_GT(CompareSymbolEntryNames(ab.data(), nullptr), 0);
    FakeSymbol a{ab}, b{abc}, none{};
    EXPECT_LT(CompareSymbolEntryObjectNames(&a, &b), 0);
    EXPECT_LT(CompareSymbolEntryObjectNames<FakeSymbol>(nullptr, &b), 0);
    EXPECT_LT(CompareSymbolEntryObjectNames(&none, &b), 0);
}

TEST(StringOpsTest, CasePrefixAndReplace) {
    std::string s = "MiXed-1";
    StringToUpper(s);
    EXPECT_EQ(s, "MIXED-1");
    StringToLower(s);
    EXPECT_EQ(s, "mixed-1");
    EXPECT_TRUE(StartsWith("HelloWorld", 10, "hello", 5));
    EXPECT_FALSE(HasPrefix("HelloWorld", "hello"));
    EXPECT_TRUE(HasPrefix("HelloWorld", "Hello"));
    EXPECT_FALSE(StartsWith("He", 2, "hello", 5));
    EXPECT_TRUE(EndsWith("file.txt", ".txt"));
    EXPECT_FALSE(EndsWith("t", ".txt"));
    std::string a = "aaa";
    EXPECT_EQ(ReplaceAllText(a, "a", "bb"), 3u);
    EXPECT_EQ(a, "bbbbbb");
    std::string unchanged = "aaa";
    EXPECT_EQ(ReplaceAllText(unchanged, "a", ""), 0u);
    EXPECT_EQ(unchanged, "aaa");
    std::string path = "a\\b\\c";
    EXPECT_EQ(ReplaceAllText(path, "\\", "/"), 2u);
    EXPECT_EQ(path, "a/b/c");
}

TEST(StringOpsTest, TokensSplitPadTrim) {
    const std::string text = "  one two";
    std::size_t position = 0;
    EXPECT_EQ(NextToken(text, " ", position), "one");
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(NextToken(text, " ", position), "two");
    EXPECT_EQ(position, std::string::npos);
    EXPECT_EQ(NextToken(text, " ", position), "");
    position = 2;
    EXPECT_EQ(NextToken(text, "", position), "one two");
    position = 0;
    EXPECT_EQ(NextToken("   ", " ", position), "");
    EXPECT_EQ(position, std::string::npos);

    EXPECT_EQ(SplitString("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitString("a,b,", ','), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitString("", ','), (std::vector<std::string>{""}));

    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
    EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
    EXPECT_EQ(TrimmedString(" \t x y \r\n"), "x y");
    EXPECT_EQ(TrimmedLeft("  x "), "x ");
    EXPECT_EQ(TrimmedRight("  x "), "  x");
    EXPECT_EQ(TrimmedString("   "), "");
    std::u16string wide = u"\x0120 a \x0009";
    TrimInPlace(wide);
    EXPECT_EQ(wide, u"\x0120 a");  // U+0120 stays although its low byte is a blank
    std::string cut("ab\0cd", 5);
    CutAtNul(cut);
    EXPECT_EQ(cut, "ab");
    std::string empty;
    EnsureTrailingSlash(empty);
    EXPECT_EQ(empty, "/");
    std::string dir = "dir\\";
    EnsureTrailingSlash(dir);
    EXPECT_EQ(dir, "dir\\");
    std::wstring wdir = L"dir";
    EnsureTrailingSlash(wdir);
    EXPECT_EQ(wdir, L"dir/");
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

TEST(FormatTest, DoubleAndV) {
    char buffer[8];
    EXPECT_EQ(FormatDouble(buffer, sizeof buffer, 3, 3.14159), 4);
    EXPECT_STREQ(buffer, "3.14");
    EXPECT_EQ(FormatDouble(buffer, 4, 3, 3.14159), 0);  // does not fit
    EXPECT_EQ(Format("%s-%03d", "x", 7), "x-007");
    EXPECT_EQ(Format("%s", std::string(1000, 'a').c_str()).size(), 1000u);
}

}  // namespace
}  // namespace QvMeasSrv
