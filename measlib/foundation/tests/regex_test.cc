/*
 * Checks a regular expression class whose Match must cover the whole text while Search accepts a
 * hit anywhere. A missing or malformed pattern gives an object that matches nothing, and IsEmpty
 * and IsValid tell these states apart. Tables of patterns cover the syntax and the limits on
 * repetition. The remaining tests cover texts and patterns given with a length, copies that share
 * an expression, and matching from several threads at once.
 */
#include "measlib/foundation/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace QvMeasSrv {
namespace {

// Expected answers of Match and Search for one text. A whole match is also a hit for a search, so
// match true goes with search true.
struct RegexCase {
    const char* pattern;
    const char* text;
    bool match;
    bool search;
};

TEST(RegexTest, MatchIsWholeTextSearchIsAnywhere) {
    // Some rows are close to a limit. "a{2,3}" finds three of the four letters in "aaaa" but
    // cannot cover them all. "(a{100}){100}" expands to 10,000 letters and is still valid. In the
    // last row the + repeats the whole two byte character, not just its second byte.
    const RegexCase cases[] = {
        {"a.c", "abc", true, true},
        {"a.c", "xabcx", false, true},
        {"^ab", "abz", false, true},
        {"^ab", "zab", false, false},
        {"ab$", "zab", false, true},
        {"ab$", "abz", false, false},
        {"(ab|cd)+", "abcdab", true, true},
        {"a{2,3}", "aaa", true, true},
        {"a{2,3}", "aaaa", false, true},
        {"[^0-9]x", "ax", true, true},
        {"[^0-9]x", "1x", false, false},
        {"a\\.b", "a.b", true, true},
        {"a\\.b", "axb", false, false},
        {"a\\tb", "a\tb", true, true},
        {"x*", "", true, true},
        {"^a$", "a", true, true},
        {"a^*", "aaa", true, true},
        {"[a-]", "-", true, true},
        {"[\\]]", "]", true, true},
        {"a{0,}b", "b", true, true},
        {"a{2,}", "aaaa", true, true},
        {"(a{100}){100}", "x", false, false},
        {"\xc3\xa4+", "\xc3\xa4\xc3\xa4", true, true},  // UTF-8 code points
    };
    for (const RegexCase& c : cases) {
        Regex r(c.pattern);
        ASSERT_TRUE(r.IsValid()) << c.pattern;
        EXPECT_FALSE(r.IsEmpty());
        EXPECT_EQ(r.Match(c.text), c.match) << c.pattern << " / " << c.text;
        EXPECT_EQ(r.Search(c.text), c.search) << c.pattern << " / " << c.text;
        EXPECT_EQ(r.Match(std::string(c.text)), c.match);
    }
}

TEST(RegexTest, EmptyAndInvalidPatternsNeverMatch) {
    // All of these count as no pattern at all, including a length of 0 and a null pointer with a
    // length of 5.
    for (const Regex& r : {Regex(), Regex(""), Regex(static_cast<const char*>(nullptr)), Regex(std::string()),
                           Regex("abc", 0), Regex(nullptr, 5)}) {
        EXPECT_TRUE(r.IsEmpty());
        EXPECT_FALSE(r.IsValid());
        EXPECT_FALSE(r.Match(""));
        EXPECT_FALSE(r.Search("x"));
    }
    // Malformed patterns, among them shapes the engine itself would accept
    // and then evaluate on an inconsistent stack (unclosed or empty groups,
    // counted repetition without operand), and expansions beyond the limit.
    for (const char* bad : {"(ab",
                            "a(b",
                            "a)",
                            "[",
                            "[]",
                            "[^]",
                            "[ab",
                            "a{3,1}",
                            "a{2",
                            "a{x}",
                            "\\q",
                            "ab\\",
                            "*a",
                            "{2}",
                            "a|{2}",
                            "()",
                            "a()b",
                            "(^)",
                            "(|a)",
                            "x(a|)",
                            "a|",
                            "|a",
                            "(a{1000}){1000}",
                            "a{4294967295}",
                            "a{99999999999999999999}",
                            "\xff",
                            "a\xc3"}) {
        // A rejected pattern is not empty, just invalid. "(a{1000}){1000}" would expand to a
        // million letters. The byte 0xFF does not occur in UTF-8, and "a\xc3" breaks off inside a
        // two byte character.
        Regex r(bad);
        EXPECT_FALSE(r.IsEmpty()) << bad;
        EXPECT_FALSE(r.IsValid()) << bad;
        EXPECT_FALSE(r.Match("ab")) << bad;
        EXPECT_FALSE(r.Search("ab")) << bad;
    }
}

TEST(RegexTest, TextsWithLengthAndNulBytes) {
    Regex r("ab");
    // A null text is no match, with or without a length, and must not be read.
    EXPECT_FALSE(r.Match(nullptr));
    EXPECT_FALSE(r.Search(nullptr, 3));
    EXPECT_TRUE(r.Match("abc", 2));  // only the given length counts
    EXPECT_FALSE(r.Match("abc", 3));
    const char withNul[] = {'a', 'b', '\0', 'c'};
    EXPECT_TRUE(r.Match(withNul, sizeof withNul));  // ends at the NUL
    EXPECT_TRUE(r.Match(std::string(withNul, sizeof withNul)));

    // A pattern given with a length ends at its first NUL byte as well.
    const char pattern[] = {'a', 'b', '\0', 'x'};
    // If the bytes after the NUL belonged to the pattern, "ab" alone could not match it.
    Regex cut(pattern, sizeof pattern);
    EXPECT_TRUE(cut.Match("ab"));
}

TEST(RegexTest, CopiesShareAndAssignmentReplaces) {
    Regex a("a+");
    Regex b = a;
    a = "b+";
    EXPECT_TRUE(a.Match("bb"));
    EXPECT_TRUE(b.Match("aa"));  // the copy keeps the old expression
    // The length 2 cuts "c+x" to "c+", so "ccc" matches without an x.
    a.Assign("c+x", 2);
    EXPECT_TRUE(a.Match("ccc"));
    // The swap gives a the old "a+" and b the "c+" just assigned.
    a.Swap(b);
    EXPECT_TRUE(a.Match("aa"));
    EXPECT_TRUE(b.Match("c"));
}

// One Regex shared by several threads: every match must see its own search
// state. With a shared state the answers of one thread leak into another's.
TEST(RegexTest, ConcurrentMatchingOnOneExpression) {
    const Regex shared("(a|b)*c[0-9]+");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The thread number changes length and digits, so the threads work on different texts:
            // t = 2 gives 52 letters a and then "bc27".
            const std::string good = std::string(50 + t, 'a') + "bc" + std::to_string(t) + "7";
            const std::string bad = std::string(50 + t, 'a') + "bc" + "x";
            for (int i = 0; i < 3000; ++i) {
                // A copy in every round makes the threads take and release the shared expression
                // while others match on it.
                const Regex copy = shared;
                // The bad text has no digit after its c and must not match. With "c1" added,
                // Search finds that ending, so a hit and a miss alternate on the same object.
                if (!copy.Match(good) || shared.Match(bad) || !shared.Search(bad + "c1"))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace QvMeasSrv
