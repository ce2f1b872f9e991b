// Version, result-code texts, last error, loggers, initialisation and
// shut-down through the exported functions.
#include <cstring>
#include <string>

#include "capi_test_support.h"

namespace capi_test {
namespace {

using ::testing::ElementsAre;

TEST(Version, AnswersThroughEveryGivenPointer) {
    EXPECT_EQ(QvQuantix_Version(nullptr, nullptr, nullptr), 0);
    int32_t major = 0, minor = 0, build = 0;
    EXPECT_EQ(QvQuantix_Version(&major, &minor, &build), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(build, 121);
}

TEST(ErrorMessage, CopiesTheTextWithItsLength) {
    struct Case {
        int32_t code;
        const char* text;
    };
    for (const Case& c : {Case{0, "Success"}, Case{7, "Not initialized"}, Case{12, "No more handles"},
                          Case{65, "Invalid size"}, Case{69, "Invalid state"}, Case{131, "Symbol not found"}}) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        int32_t length = static_cast<int32_t>(sizeof buffer);
        ASSERT_EQ(QvQuantix_ErrorMessage(c.code, buffer, &length), 0) << c.code;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text) + 1));
    }
}

TEST(ErrorMessage, TooSmallUnknownAndMissingArguments) {
    char buffer[16] = {};
    int32_t length = 10;
    EXPECT_EQ(QvQuantix_ErrorMessage(65, buffer, &length), 65);
    EXPECT_EQ(length, 13);
    EXPECT_EQ(QvQuantix_ErrorMessage(65, buffer, &length), 0);
    EXPECT_STREQ(buffer, "Invalid size");
    EXPECT_EQ(length, 13);

    length = 16;
    EXPECT_EQ(QvQuantix_ErrorMessage(13, buffer, &length), 64);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(QvQuantix_ErrorMessage(65, buffer, nullptr), 64);
    // A null buffer asks for the needed length.
    length = 100;
    EXPECT_EQ(QvQuantix_ErrorMessage(65, nullptr, &length), 65);
    EXPECT_EQ(length, 13);
}

class LastErrorTest : public CapiTest {};

TEST_F(LastErrorTest, KeptUntilReadWholeThenReset) {
    ASSERT_EQ(QvQuantix_Internal_Lz4CompressBound(10, nullptr), 64);
    const std::string expected = "Invalid parameter value(s) (1803). Bound pointer is null.";

    char small[8];
    int32_t length = static_cast<int32_t>(sizeof small);
    int32_t code = -1;
    EXPECT_EQ(QvQuantix_LastError(&code, small, &length), 65);
    EXPECT_EQ(length, static_cast<int32_t>(expected.size() + 1));
    EXPECT_EQ(code, 64);

    char buffer[256];
    length = static_cast<int32_t>(sizeof buffer);
    EXPECT_EQ(QvQuantix_LastError(&code, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(length, static_cast<int32_t>(expected.size() + 1));
    EXPECT_EQ(code, 64);

    length = static_cast<int32_t>(sizeof buffer);
    EXPECT_EQ(QvQuantix_LastError(&code, buffer, &length), 0);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(buffer, "No error (0).");

    EXPECT_EQ(QvQuantix_LastError(&code, buffer, nullptr), 64);
}

TEST_F(LastErrorTest, SuccessfulCallsLeaveItAlone) {
    ASSERT_EQ(QvQuantix_Internal_Lz4CompressBound(10, nullptr), 64);
    uint32_t bound = 0;
    ASSERT_EQ(QvQuantix_Internal_Lz4CompressBound(10, &bound), 0);
    int32_t code = 0;
    EXPECT_EQ(LastErrorText(&code), "Invalid parameter value(s) (1803). Bound pointer is null.");
    EXPECT_EQ(code, 64);
}

class LoggerTest : public CapiTest {};

TEST_F(LoggerTest, ExtendedLoggerOnlyAlongsideThePlainOne) {
    QvQuantix_RegisterLogger(nullptr);
    ASSERT_EQ(QvQuantix_Internal_DeflateCompressBound(1, nullptr), 64);
    EXPECT_TRUE(LogCapture::Instance().ExtendedEntries().empty());

    QvQuantix_RegisterLogger(&LogCapture::Plain);
    ASSERT_EQ(QvQuantix_Internal_DeflateCompressBound(1, nullptr), 64);
    const std::string text = "Error: Invalid parameter value(s) (1803). Bound pointer is null.";
    EXPECT_THAT(Logged(), ElementsAre(text));
    const auto extended = LogCapture::Instance().ExtendedEntries();
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].text, text);
    EXPECT_EQ(extended[0].level, 0);
    EXPECT_EQ(extended[0].context, "");
}

class InitTest : public CapiTest {};

TEST_F(InitTest, InitialisesAgainstTheRuntimeAndShutsDown) {
    Runtime::Instance().Start();
    static const char kOptions[] = "\xEF\xBB\xBF{}";
    ASSERT_EQ(QvQuantix_Init(kOptions, sizeof kOptions - 1), 0) << LastErrorText();
    EXPECT_THAT(Logged(), ElementsAre("Info: Successfully initialized QvQuantix."));
    // Init again replaces the connection.
    ASSERT_EQ(QvQuantix_Init("{}", 2), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_Deinit(), 0);
    EXPECT_EQ(Logged().back(), "Info: Successfully uninitialized QvQuantix.");

    EXPECT_EQ(QvQuantix_Deinit(), 7);
    EXPECT_EQ(Logged().back(), "Error: Device not initialized (1816). Not initialized.");
}

TEST_F(InitTest, OptionsMustBeJsonWhenGiven) {
    Runtime::Instance().Start();
    // With length 0 the text is not read.
    ASSERT_EQ(QvQuantix_Init("{", 0), 0) << LastErrorText();
    ASSERT_EQ(QvQuantix_Deinit(), 0);
    LogCapture::Instance().Clear();

    EXPECT_EQ(QvQuantix_Init("{", 1), 66);
    // A bare code: the code's text alone.
    EXPECT_THAT(Logged(), ElementsAre("Error: Invalid format (32775)."));
    int32_t code = 0;
    EXPECT_EQ(LastErrorText(&code), "Invalid format (32775).");
    EXPECT_EQ(code, 66);
    EXPECT_EQ(QvQuantix_Deinit(), 7) << "a failed Init leaves the library uninitialised";
}

TEST_F(InitTest, RefusesRuntimesOfMajorVersionTwo) {
    Runtime::Instance().Start(kRuntimeConfigVersion2);
    EXPECT_EQ(QvQuantix_Init(nullptr, 0), 10);
    EXPECT_EQ(LastErrorText(), "Objects do not match (1806). Quivane 2 is not supported.");
    EXPECT_EQ(QvQuantix_Deinit(), 7);
    Runtime::Instance().Start();
}

TEST_F(InitTest, FailsWithoutRuntimeAndRecoversWhenItIsBack) {
    Runtime::Instance().Stop();
    EXPECT_NE(QvQuantix_Init(nullptr, 0), 0);
    const std::string text = LastErrorText();
    EXPECT_NE(text.find("Failed to connect kpw client."), std::string::npos) << text;
    EXPECT_EQ(QvQuantix_Deinit(), 7);

    Runtime::Instance().Start();
    EXPECT_EQ(QvQuantix_Init(nullptr, 0), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_Deinit(), 0);
}

}  // namespace
}  // namespace capi_test
