// Built-in text, pattern and GUID functions.
#include "measlib/script/builtins_string.h"

#include <gtest/gtest.h>

#include "measlib/script/runtime_objects.h"
#include "measlib/script/value_stack.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::builtins_string_test {
namespace {

using namespace ScriptTest;

Object Call(const char* name, std::vector<Object> arguments) {
    arguments.emplace_back();
    const Result r = CallNamed(name, arguments);
    QV_EXPECT_OK(r) << name << ": " << r.ToString();
    return std::move(arguments.back());
}

bool Bool(const char* name, const char* a, const char* b) {
    return Scalar<std::uint8_t>(Call(name, {MakeString(a), MakeString(b)})) != 0;
}

TEST(ScriptStringBuiltins, SearchingAndCase) {
    EXPECT_TRUE(Bool("str_contains", "abc", ""));
    EXPECT_FALSE(Bool("str_contains", "Abc", "a"));
    EXPECT_TRUE(Bool("str_contains", "xabcx", "bc"));
    EXPECT_EQ(Scalar<std::int32_t>(Call("str_find", {MakeString("abcabc"), MakeString("ca")})), 2);
    EXPECT_EQ(Scalar<std::int32_t>(Call("str_find", {MakeString("abc"), MakeString("abcd")})), -1);
    EXPECT_EQ(Scalar<std::int32_t>(Call("str_find", {MakeString("abc"), MakeString("")})), 0);
    EXPECT_TRUE(Bool("str_startswith", "abc", ""));
    EXPECT_FALSE(Bool("str_endswith", "ab", "abc"));
    EXPECT_TRUE(Bool("str_endswith", "abc", "bc"));
    EXPECT_EQ(Text(Call("str_toupper", {MakeString("a\xC3\xA4z")})), "A\xC3\xA4Z");
    EXPECT_EQ(Text(Call("str_tolower", {MakeString("ABC")})), "abc");
    // Arguments without data read as the empty text.
    EXPECT_EQ(Text(Call("str_toupper", {Object()})), "");
}

TEST(ScriptStringBuiltins, RegularExpressionsAndWildcards) {
    EXPECT_FALSE(Bool("regex_match", "abc", "b"));
    EXPECT_TRUE(Bool("regex_search", "abc", "b"));
    EXPECT_FALSE(Bool("regex_search", "abc", "^b"));
    EXPECT_TRUE(Bool("regex_match", "2024", "[0-9]{4}"));
    for (const char* bad : {"", "(a"}) {
        std::vector<Object> compile = Args(MakeString(bad));
        EXPECT_RESULT(CallNamed("regex_compile", compile), 0x8007, "Failed to compile regular expression.");
        std::vector<Object> match = Args(MakeString("a"), MakeString(bad));
        EXPECT_RESULT(CallNamed("regex_match", match), 0x8007, "Failed to compile regular expression.");
    }
    Object regex = Call("regex_compile", {MakeString("a+")});
    EXPECT_TRUE(regex.IsRegex());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Scalar<std::uint8_t>(Call("regex_match", {MakeString("aaa"), Object(regex)})));
    std::vector<Object> notText = Args(MakeDint(1), Object(regex));
    EXPECT_RESULT(CallNamed("regex_match", notText), 1803, "First argument is not a string.");
    std::vector<Object> notPattern = Args(MakeString("a"), MakeDint(1));
    EXPECT_RESULT(CallNamed("regex_search", notPattern), 1803, "Second argument is not a string nor a compiled regex.");

    struct GlobCase {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const GlobCase cases[] = {
        {"a/b.txt", "*.txt", false},
        {"a/b.txt", "*/*.txt", true},
        {"a/b/c.txt", "**/c.txt", true},
        {"c.txt", "**/c.txt", true},
        {"a.b", "a?b", true},
        {"a/b", "a?b", false},
        {"x1", "x[[:digit:]]", true},
        {"x1", "x[!0-9]", false},
        {"", "", true},
        {"a", "", false},
    };
    for (const GlobCase& c : cases)
        EXPECT_EQ(Bool("glob_match", c.text, c.pattern), c.matches) << c.text << " " << c.pattern;
    Object glob = Call("glob_compile", {MakeString("*.log")});
    EXPECT_TRUE(glob.IsGlob());
    EXPECT_TRUE(Scalar<std::uint8_t>(Call("glob_match", {MakeString("x.log"), Object(glob)})));
    std::vector<Object> notGlob = Args(MakeString("a"), Object(regex));
    EXPECT_RESULT(CallNamed("glob_match", notGlob), 1803, "Second argument is not a string nor a compiled glob.");
}

TEST(ScriptStringBuiltins, Guids) {
    Object braced = Call("guid_parse", {MakeString("{00112233-4455-6677-8899-aabbccddeeff}")});
    Object plain = Call("guid_parse", {MakeString("00112233-4455-6677-8899-AABBCCDDEEFF")});
    ASSERT_TRUE(braced.IsGuid());
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(braced.GetGuidBytes(), expected, 16), 0);
    EXPECT_EQ(std::memcmp(plain.GetGuidBytes(), expected, 16), 0);
    EXPECT_EQ(Text(Call("guid_string", {Object(braced)})), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(Text(Call("guid_string", {MakeDint(5)})), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Text(Call("uuidof", {MakeString("00112233-4455-6677-8899-AABBCCDDEEFF")})),
              "00000000-0000-0000-0000-000000000000");
    Object zero = Call("guid_parse", {MakeString("")});
    EXPECT_EQ(Text(Call("guid_string", {Object(zero)})), "00000000-0000-0000-0000-000000000000");
    for (const char* bad : {"{00112233-4455-6677-8899-aabbccddeeff", "0011223g-4455-6677-8899-aabbccddeeff",
                            "00112233445566778899aabbccddeeff"}) {
        std::vector<Object> objects = Args(MakeString(bad));
        EXPECT_RESULT(CallNamed("guid_parse", objects), 0x8007, "Failed to parse GUID string.");
    }
    std::vector<Object> one(1);
    ASSERT_OK(CallNamed("guid_create", one));
    std::vector<Object> two(1);
    ASSERT_OK(CallNamed("guid_create", two));
    ASSERT_TRUE(one[0].IsGuid());
    EXPECT_NE(std::memcmp(one[0].GetGuidBytes(), two[0].GetGuidBytes(), 16), 0);
    std::vector<Object> tooMany(2);
    EXPECT_EQ(CallNamed("guid_create", tooMany).Code(), 1803u);
}

TEST(ScriptStringBuiltins, ErrorTexts) {
    Object holder;
    ASSERT_OK(Object::SetStatus(holder, Result::FromCodeText(0x70C, "The thing is missing.")));
    EXPECT_EQ(Text(Call("str_error", {Object(holder)})),
              Result::FromCodeText(0x70C, "The thing is missing.").ToString());
    EXPECT_EQ(Text(Call("str_error", {MakeString("x")})), "Success");
    Object status;
    ASSERT_OK(SetStatusValue(status, StatusRecord::FromError(1804, "gone")));
    EXPECT_EQ(Text(Call("str_error", {Object(status)})), "Success");
}

}  // namespace
}  // namespace QvMeasSrv::builtins_string_test
