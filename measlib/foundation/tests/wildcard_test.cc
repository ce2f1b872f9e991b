#include "measlib/foundation/wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QvMeasSrv {
namespace {

TEST(GlobToRegexTest, Translations) {
    struct Case {
        const char* pattern;
        const char* separators;
        const char* expected;
    };
    const Case cases[] = {
        {"data*", "/", "^data[^/]*$"},
        {"**/k", "/", "^(.*[/])*k$"},
        {"a**", "/", "^a.*$"},
        {"**x", "/", "^.*x$"},
        {"a?c", "/", "^a[^/]c$"},
        {"a?c", "", "^a.c$"},
        {"a**b", "", "^a.*.*b$"},
        {"[!a-c]k", "/", "^[^a-c]k$"},
        {"[^a]", "/", "^[^a]$"},
        {"[[:digit:]]", "/", "^[0-9]$"},
        {"[[:xdigit:]][[:alnum:]]", "", "^[A-Fa-f0-9][A-Za-z0-9]$"},
        {"[]a]", "", "^[]a]$"},
        {"[]]", "/", "^\\[]]$"},
        {"[-]", "/", "^\\[-]$"},
        {"[-a]", "/", "^[-a]$"},
        {"a[b", "/", "^a\\[b$"},
        {"[a\\]]", "", "^[a\\]]$"},
        {"{x,y}", "/", "^\\{x,y\\}$"},
        {"$()+.^|", "", "^\\$\\(\\)\\+\\.\\^\\|$"},
        {"\\*", "/", "^\\*$"},
        {"\\a", "/", "^a$"},
        {"\\\\a", "/", "^\\\\a$"},
        {"\\\\\\?", "/", "^\\\\\\?$"},
        {"a\\", "/", "^a\\\\$"},
        {"*", "/\\]^", "^[^/\\\\\\]\\^]*$"},
        {"", "/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobToRegex(c.pattern, c.separators), c.expected) << c.pattern;
    EXPECT_EQ(GlobToRegex("a*", true), "^a[^/\\\\]*$");
    EXPECT_EQ(GlobToRegex(std::string("a*"), false), "^a.*$");
    EXPECT_EQ(GlobToRegex("a*zzz", 2, true), "^a[^/\\\\]*$");
    EXPECT_EQ(GlobToRegex(nullptr, true), "");
    EXPECT_EQ(GlobToRegex("a?", static_cast<const char*>(nullptr)), "^a.$");
}

TEST(GlobMatcherTest, MatchesWithSeparators) {
    struct Case {
        const char* pattern;
        std::vector<const char*> yes;
        std::vector<const char*> no;
    };
    const Case cases[] = {
        {"data*", {"data1", "data"}, {"data/1", "xdata"}},
        {"**/k", {"k", "m/k", "m/n/k"}, {"mk", "m/kk"}},
        {"a?c", {"abc"}, {"a/c", "ac"}},
        {"[!a-c]k", {"dk", "/k"}, {"ck"}},
        {"[[:digit:]]", {"7"}, {"a", "77"}},
        {"[]]", {"[]]"}, {"]"}},
        {"[-]", {"[-]"}, {"-"}},
        {"a[b", {"a[b"}, {"ab"}},
        {"\\*", {"*"}, {"a", "\\*"}},
        {"\\ab", {"ab"}, {"\\ab"}},
        {"{x,y}", {"{x,y}"}, {"x", "y"}},
        {"a.b", {"a.b"}, {"axb"}},
        {"x/**", {"x/", "x/a/b"}, {"x"}},
    };
    for (const Case& c : cases) {
        GlobMatcher m(c.pattern, "/");
        ASSERT_TRUE(m.IsValid()) << c.pattern;
        for (const char* t : c.yes)
            EXPECT_TRUE(m.Matches(t)) << c.pattern << " / " << t;
        for (const char* t : c.no)
            EXPECT_FALSE(m.Matches(t)) << c.pattern << " / " << t;
    }
}

TEST(GlobMatcherTest, PathModeAndPlainMode) {
    GlobMatcher path("*", true);
    EXPECT_TRUE(path.Matches("abc"));
    EXPECT_FALSE(path.Matches("a/b"));
    EXPECT_FALSE(path.Matches("a\\b"));
    GlobMatcher plain(std::string("*"), false);
    EXPECT_TRUE(plain.Matches("a/b\\c"));
    EXPECT_TRUE(plain.Matches(""));
    GlobMatcher one("?");
    EXPECT_TRUE(one.Matches("/"));
    EXPECT_FALSE(one.Matches("ab"));
    GlobMatcher withLength("ab*", 2, false);
    EXPECT_TRUE(withLength.Matches("ab"));
    EXPECT_FALSE(withLength.Matches("abc"));
    EXPECT_TRUE(withLength.Matches("abc", 2));
}

TEST(GlobMatcherTest, EmptyPatternMatchesOnlyEmptyText) {
    for (const GlobMatcher& m : {GlobMatcher(), GlobMatcher(""), GlobMatcher(nullptr, true)}) {
        EXPECT_TRUE(m.Matches(""));
        EXPECT_TRUE(m.Matches(nullptr));
        EXPECT_TRUE(m.Matches("abc", 0));
        EXPECT_TRUE(m.Matches(std::string()));
        EXPECT_FALSE(m.Matches("a"));
        EXPECT_FALSE(m.IsValid());
    }
}

TEST(GlobMatcherTest, InvalidTranslationNeverMatches) {
    GlobMatcher m("[\\q]");  // the engine knows no \q escape
    EXPECT_FALSE(m.IsValid());
    EXPECT_FALSE(m.Matches("q"));
    EXPECT_FALSE(m.Matches(""));
}

TEST(GlobMatcherTest, SetPatternKeepsCopiesAndSeparators) {
    GlobMatcher m("a*", "/");
    GlobMatcher copy = m;
    m.SetPattern("b*");
    EXPECT_TRUE(m.Matches("bc"));
    EXPECT_FALSE(m.Matches("b/c"));  // separators kept
    EXPECT_TRUE(copy.Matches("ax"));
    EXPECT_FALSE(copy.Matches("bx"));
    m.Swap(copy);
    EXPECT_TRUE(m.Matches("ax"));
    EXPECT_EQ(m.Separators(), "/");
}

TEST(GlobEscapeTest, EscapedTextMatchesItself) {
    EXPECT_EQ(GlobEscape("a*b?c[d]e\\f.g"), "a\\*b\\?c\\[d\\]e\\\\f.g");
    EXPECT_EQ(GlobEscape(""), "");
    for (const char* text : {"a*b", "x[1]", "c:\\dir\\*.txt", "q?", "{a,b}", "a.b$"}) {
        GlobMatcher m(GlobEscape(text), true);
        EXPECT_TRUE(m.Matches(text)) << text;
        EXPECT_FALSE(m.Matches(std::string(text) + "x")) << text;
    }
}

}  // namespace
}  // namespace QvMeasSrv
