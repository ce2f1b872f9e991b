#include "measlib/foundation/debug_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "debug_log_internal.h"

namespace QvMeasSrv {
namespace {

class DebugLogTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DisableDebugLog();
        DebugLogInternal::SetStdoutTerminalAnswer(-1);
    }

    template <typename Fn>
    static std::string Capture(Fn&& fn) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        fn();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(DebugLogTest, SwitchOffWritesNothing) {
    DebugLogInternal::SetStdoutTerminalAnswer(1);
    EXPECT_FALSE(IsDebugLogEnabled());
    const std::string out = Capture([] {
        DebugLogPrint("x %d", 1);
        DebugLogPrintStamped("y %d", 2);
    });
    EXPECT_EQ(out, "");
}

TEST_F(DebugLogTest, PlainPrintAddsNothing) {
    EnableDebugLog();
    EXPECT_TRUE(IsDebugLogEnabled());
    EXPECT_EQ(Capture([] { DebugLogPrint("value %d of %s", 7, "x"); }), "value 7 of x");
}

TEST_F(DebugLogTest, StampedLineWithoutTerminalHasNoEscapes) {
    DebugLogInternal::SetStdoutTerminalAnswer(0);
    EnableDebugLog();
    const std::string out = Capture([] { DebugLogPrintStamped("text %d", 3); });
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d\.\d{3}\)\[ DEBUG \] text 3)")))
        << out;
}

TEST_F(DebugLogTest, StampedLineOnTerminalIsColoured) {
    DebugLogInternal::SetStdoutTerminalAnswer(1);
    EnableDebugLog();
    const std::string out = Capture([] { DebugLogPrintStamped("hi"); });
    EXPECT_TRUE(std::regex_match(out, std::regex("\x1b\\[1;37m\\([-.0-9]+\\)\\[ DEBUG \\] hi\x1b\\[0m"))) << out;
}

TEST_F(DebugLogTest, ColourSequences) {
    const struct {
        int code;
        const char* sequence;
    } cases[] = {
        {0, "\x1b[0m"},     {1, "\x1b[0;31m"},  {2, "\x1b[0;32m"},
        {3, "\x1b[0;33m"},  {4, "\x1b[0;34m"},  {5, "\x1b[0;36m"},
        {6, "\x1b[1;37m"},  {69, "\x1b[1;37m"}, {7, "\x1b[38;2;128;128;128m"},
        {8, "\x1b[0m"},     {64, "\x1b[1;31m"}, {65, "\x1b[1;32m"},
        {66, "\x1b[1;33m"}, {67, "\x1b[1;34m"}, {68, "\x1b[1;36m"},
        {-1, "\x1b[0m"},
    };
    DebugLogInternal::SetStdoutTerminalAnswer(1);
    for (const auto& c : cases)
        EXPECT_EQ(Capture([&] { DebugLogColor(c.code); }), c.sequence) << c.code;
    DebugLogInternal::SetStdoutTerminalAnswer(0);
    EXPECT_EQ(Capture([] { DebugLogColor(1); }), "");  // not a terminal: nothing
}

TEST_F(DebugLogTest, LevelColours) {
    EXPECT_EQ(LevelToColor(0), 1);
    EXPECT_EQ(LevelToColor(1), 3);
    EXPECT_EQ(LevelToColor(2), 7);
    EXPECT_EQ(LevelToColor(3), 6);
    EXPECT_EQ(LevelToColor(4), 0);
    EXPECT_EQ(LevelToColor(-1), 0);
}

TEST_F(DebugLogTest, TerminalAnswerIsRemembered) {
    DebugLogInternal::SetStdoutTerminalAnswer(-1);
    const bool first = IsStdoutTerminal();
    EXPECT_EQ(IsStdoutTerminal(), first);
}

}  // namespace
}  // namespace QvMeasSrv
