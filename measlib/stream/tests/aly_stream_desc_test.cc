// Stream descriptions in their JSON, file and property-list forms, and the
// stream utilities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/aly_stream_utils.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

Result Parse(const std::string& json, AlyStreamDesc& desc) {
    return ParseStreamDescription(json.data(), json.size(), desc);
}

std::string PropertyValue(const Cfg::PropertyList& list, const char* name) {
    const Cfg::Property* p = Cfg::FindProperty(list, name);
    return p != nullptr ? p->Value : "<absent>";
}

TEST(AlyStreamDescTest, ParsesValueFormsAndKeysIgnoringCase) {
    AlyStreamDesc desc;
    QV_ASSERT_OK(Parse("{}", desc));
    Cfg::PropertyList list;
    QV_ASSERT_OK(SerializeStreamDescription(desc, list));
    EXPECT_EQ(list.size(), 8u);

    QV_ASSERT_OK(Parse(R"({"CycleTime": 2.9, "dataSize": "12", "source": 5, "dcTime": "TRUE",
                         "isEvtBsdStream": null, "Unknown Thing": 3, "indexMode": "Sequential",
                         "streamType": "PLC", "utcTimeOffs": 2, "samplesPerBuffer": 1e300})",
                       desc));
    EXPECT_EQ(desc.cycleTime, 2);
    EXPECT_EQ(desc.dataSize, 0);
    EXPECT_EQ(desc.source, "");
    EXPECT_TRUE(desc.dcTime);
    EXPECT_FALSE(desc.isEvtBsdStream);
    EXPECT_EQ(desc.indexMode, IndexMode::Sequential);
    EXPECT_EQ(desc.streamType, StreamType::Plc);
    EXPECT_EQ(desc.utcTimeOffs, 2.0f);
    EXPECT_EQ(desc.samplesPerBuffer, 0);
    EXPECT_EQ(PropertyValue(desc.properties, "Unknown Thing"), "3");

    AlyStreamDesc flags;
    QV_ASSERT_OK(Parse(R"({"dcTime": 1})", flags));
    EXPECT_TRUE(flags.dcTime);
}

TEST(AlyStreamDescTest, FlattensObjectsAndMergesGroups) {
    AlyStreamDesc desc;
    QV_ASSERT_OK(Parse(R"({"metadata": {"x": 2, "b": {"c": "x"}}, "Info": {"a": 1, "b": {"c": "x"}},
                         "StreamProps": {"x": 1}, "LoggerProps": {"y": true}})",
                       desc));
    EXPECT_EQ(PropertyValue(desc.properties, "Info.a"), "1");
    EXPECT_EQ(PropertyValue(desc.properties, "Info.b.c"), "x");
    EXPECT_EQ(PropertyValue(desc.properties, "x"), "2");
    EXPECT_EQ(PropertyValue(desc.properties, "b"), R"({"c":"x"})");
    EXPECT_EQ(PropertyValue(desc.properties, "y"), "true");
}

TEST(AlyStreamDescTest, RefusesBadDocuments) {
    AlyStreamDesc desc;
    EXPECT_EQ(ParseStreamDescription(nullptr, 0, desc).Message(), "JSON input is empty.");
    EXPECT_EQ(Parse("[1]", desc).Message(), "Unable to parse JSON stream description.");
    EXPECT_EQ(Parse("\xEF\xBB\xBF", desc).Message(), "Unable to parse JSON stream description.");
    QV_EXPECT_OK(Parse("\xEF\xBB\xBF{}", desc));
    const Result layout = Parse(R"({"layout": "not a guid"})", desc);
    EXPECT_FALSE(layout.IsOk());
    EXPECT_EQ(layout.Message().rfind("Failed to parse layout.", 0), 0u) << layout.Message();
    const Result mode = Parse(R"({"indexMode": "sideways"})", desc);
    EXPECT_EQ(mode.Code(), 0x70Bu);
    EXPECT_EQ(mode.Message().rfind("Failed to parse index mode.", 0), 0u);
}

class DescFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qv_desc_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(DescFileTest, WritesAndReadsBack) {
    AlyStreamDesc desc;
    desc.source = "PLC \"1\"";
    desc.dcTime = true;
    desc.cycleTime = 1000000;
    desc.dataSize = 24;
    desc.samplesPerBuffer = 100;
    desc.fmtVersion = VersionText(1, 4);
    desc.cycleTimeNs = 1000000;
    desc.utcTimeOffs = 1.5f;
    desc.namespaces = {"ns1"};
    desc.relatesTo = {RelatesToEntry{"binary", "a/b"}};
    desc.indexMode = IndexMode::Increasing;
    std::strcpy(desc.timeZoneInfo.standardName, "CET");
    desc.timeZoneInfo.bias = -60;
    desc.properties = {Cfg::Property("list", "[1,2]"), Cfg::Property("flag", "true"),
                       Cfg::Property("obj", "{\"k\":1}")};
    const std::string path = (dir_ / "Analytics.qdx").string();
    QV_ASSERT_OK(WriteStreamDescriptionFile(path, desc));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n    \"cycleTime\": 10000,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"list\": [1,2]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"flag\": \"true\""), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');

    AlyStreamDesc back;
    QV_ASSERT_OK(ReadStreamDescriptionFile(path, back));
    EXPECT_EQ(back.source, desc.source);
    EXPECT_EQ(back.cycleTime, 10000);
    EXPECT_EQ(back.CycleTimeNs(), 1000000);
    EXPECT_EQ(back.fmtVersion, "1.4");
    EXPECT_EQ(back.utcTimeOffs, 1.5f);
    EXPECT_EQ(back.relatesTo, desc.relatesTo);
    EXPECT_EQ(back.indexMode, IndexMode::Increasing);
    EXPECT_STREQ(back.timeZoneInfo.standardName, "CET");
    EXPECT_EQ(back.timeZoneInfo.bias, -60);
    EXPECT_EQ(PropertyValue(back.properties, "list"), "[1,2]");
    EXPECT_EQ(PropertyValue(back.properties, "obj"), "{\"k\":1}");

    // Only the target exists afterwards; no temporary file is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_))
        ++files;
    EXPECT_EQ(files, 1u);
}

// Whether a stream is event based survives writing and reading, and a
// description read back writes the same text again (a DC-time description
// read back holds 100-ns units, which a writer is given as nanoseconds).
TEST(AlyStreamDescTest, EventBasedFlagSurvivesTheRoundTrip) {
    struct Case {
        const char* name;
        bool dcTime;
        std::int64_t cycleTime;
        std::int64_t cycleTimeNs;
        bool isEvtBsdStream;
        bool writtenFlag;
    };
    const Case cases[] = {
        {"no cycle at all", false, 0, INT64_MIN, false, true},
        {"cyclic", false, 10000, INT64_MIN, false, false},
        {"flag set with a cycle", false, 10000, INT64_MIN, true, true},
        {"cycle only in nanoseconds", false, 0, 500, false, false},
        {"DC cycle below 100 ns", true, 2, INT64_MIN, false, true},
        {"DC cycle below 100 ns with nanoseconds", true, 50, 50, false, false},
        {"cycle of 2^32 (low 32 bits 0)", false, std::int64_t{1} << 32, INT64_MIN, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlyStreamDesc desc;
        desc.dcTime = c.dcTime;
        desc.cycleTime = c.cycleTime;
        desc.cycleTimeNs = c.cycleTimeNs;
        desc.isEvtBsdStream = c.isEvtBsdStream;
        std::string written;
        QV_ASSERT_OK(StreamDescriptionText(desc, written));
        AlyStreamDesc back;
        QV_ASSERT_OK(Parse(written, back));
        EXPECT_EQ(back.isEvtBsdStream, c.writtenFlag) << written;
        EXPECT_EQ(back.IsEventBased(), c.writtenFlag);
        if (back.dcTime)
            back.cycleTime *= 100;
        std::string again;
        QV_ASSERT_OK(StreamDescriptionText(back, again));
        EXPECT_EQ(again, written);
    }
}

// An index mode read as a number without a name is written as that number
// and reads back unchanged (its name would be Equidistant's).
TEST(AlyStreamDescTest, IndexModesWithoutANameSurviveTheRoundTrip) {
    for (const char* mode : {R"("Sequential")", "2", "100"}) {
        AlyStreamDesc desc;
        QV_ASSERT_OK(Parse(std::string(R"({"indexMode": )") + mode + "}", desc));
        std::string written;
        QV_ASSERT_OK(StreamDescriptionText(desc, written));
        AlyStreamDesc back;
        QV_ASSERT_OK(Parse(written, back));
        EXPECT_EQ(back.indexMode, desc.indexMode) << written;
    }
}

// A number inside a free member's object keeps its value, however often the
// description is read and written again (the fuzzer's finding: one digit
// less at every rewrite).
TEST(AlyStreamDescTest, NumbersInsideFreeMembersKeepTheirValue) {
    AlyStreamDesc desc;
    QV_ASSERT_OK(Parse(R"({"m": [{"f": 9.34522222222222e25, "g": 0.30000000000000004}]})", desc));
    std::string written;
    QV_ASSERT_OK(StreamDescriptionText(desc, written));
    for (int round = 0; round < 3; ++round) {
        AlyStreamDesc back;
        QV_ASSERT_OK(Parse(written, back));
        std::string again;
        QV_ASSERT_OK(StreamDescriptionText(back, again));
        EXPECT_EQ(again, written) << round;
    }
    // The written digits stand for the numbers read (as strtod reads them).
    for (const auto& [key, value] :
         {std::pair{"\"f\":", 9.34522222222222e25}, std::pair{"\"g\":", 0.30000000000000004}}) {
        const std::size_t at = written.find(key);
        ASSERT_NE(at, std::string::npos) << written;
        EXPECT_EQ(std::strtod(written.c_str() + at + std::strlen(key), nullptr), value) << written;
    }
}

// Free members may repeat a name; the written "metadata" holds it once with
// the value a reader ends up with, so the text reads back unchanged.
TEST(AlyStreamDescTest, RepeatedPropertyNamesWrittenOnce) {
    AlyStreamDesc desc;
    QV_ASSERT_OK(Parse(R"({"x": 1, "y": 2, "x": 3})", desc));
    ASSERT_EQ(desc.properties.size(), 3u);
    std::string written;
    QV_ASSERT_OK(StreamDescriptionText(desc, written));
    EXPECT_NE(written.find("\"x\": \"3\",\n        \"y\": \"2\"\n"), std::string::npos) << written;
    AlyStreamDesc back;
    QV_ASSERT_OK(Parse(written, back));
    ASSERT_EQ(back.properties.size(), 2u);
    EXPECT_EQ(PropertyValue(back.properties, "x"), "3");
    std::string again;
    QV_ASSERT_OK(StreamDescriptionText(back, again));
    EXPECT_EQ(again, written);
}

TEST_F(DescFileTest, FileFailures) {
    AlyStreamDesc desc;
    EXPECT_EQ(ReadStreamDescriptionFile("", desc).Message(), "Empty path.");
    const std::string missing = (dir_ / "none.qdx").string();
    EXPECT_EQ(ReadStreamDescriptionFile(missing, desc).Code(), 0x704u);
    const std::string empty = (dir_ / "empty.qdx").string();
    std::ofstream(empty).close();
    EXPECT_EQ(ReadStreamDescriptionFile(empty, desc).Message(), "Empty meta data file " + empty);
    const std::string unwritable = (dir_ / "no" / "such" / "dir.qdx").string();
    const Result r = WriteStreamDescriptionFile(unwritable, desc);
    EXPECT_EQ(r.Code(), 0x704u);
    EXPECT_EQ(r.Message(), "Could not open " + unwritable + " for writing.");
}

TEST(AlyStreamDescTest, PropertyListFormAndJsonProperties) {
    AlyStreamDesc desc;
    desc.cycleTime = -5;
    desc.dataSize = -1;
    desc.tags = {"a", "b"};
    desc.relatesTo = {RelatesToEntry{"f", ""}};
    desc.properties = {Cfg::Property("extra", "1")};
    Cfg::PropertyList list;
    QV_ASSERT_OK(SerializeStreamDescription(desc, list));
    EXPECT_EQ(PropertyValue(list, "cycleTime"), "-5");
    EXPECT_EQ(PropertyValue(list, "dataSize"), "4294967295");
    EXPECT_EQ(PropertyValue(list, "tags"), R"(["a","b"])");
    EXPECT_EQ(PropertyValue(list, "relatesTo"), R"([{"format":"f","topic":""}])");
    EXPECT_EQ(list.back().Name, "extra");
    // The time zone travels as one compact JSON text, its state included.
    desc.timeZoneInfo = TimeZoneInfo{};
    desc.timeZoneInfo.bias = -60;
    std::strcpy(desc.timeZoneInfo.standardName, "CET");
    desc.timeZoneInfo.standardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    std::strcpy(desc.timeZoneInfo.daylightName, "CEST");
    desc.timeZoneInfo.daylightDate.month = 3;
    desc.timeZoneInfo.daylightBias = -60;
    desc.timeZoneInfo.zoneState = 1;
    Cfg::PropertyList zoned;
    QV_ASSERT_OK(SerializeStreamDescription(desc, zoned));
    EXPECT_EQ(PropertyValue(zoned, "timeZoneInfo"),
              R"({"bias":-60,"standardName":"CET","standardDate":{"wYear":0,"wMonth":10,"wDay":5,"wDayOfWeek":0,)"
              R"("wHour":3,"wMinute":0,"wSecond":0,"wMilliseconds":0},"standardBias":0,"daylightName":"CEST",)"
              R"("daylightDate":{"wYear":0,"wMonth":3,"wDay":0,"wDayOfWeek":0,"wHour":0,"wMinute":0,"wSecond":0,)"
              R"("wMilliseconds":0},"daylightBias":-60,"dwOperationRange":1})");

    AlyStreamDesc into;
    QV_ASSERT_OK(ParseDescriptionJsonProperties(list, into));
    EXPECT_EQ(into.tags, desc.tags);
    EXPECT_EQ(into.relatesTo, desc.relatesTo);
    const Result bad = ParseDescriptionJsonProperties({Cfg::Property("tags", "[1]")}, into);
    EXPECT_EQ(bad.Message(), "Failed to parse tags property as json.");

    EXPECT_TRUE(IsCoreDescriptionKey("SOURCE"));
    EXPECT_FALSE(IsExtendedDescriptionKey("metadata"));
    EXPECT_TRUE(IsExtendedDescriptionKey("streamtype"));
    EXPECT_FALSE(IsCoreDescriptionKey(nullptr));
    EXPECT_STREQ(DescriptionKeyName(26), "unknownProperty");
    EXPECT_STREQ(StreamTypeName(static_cast<StreamType>(40)), "unknown");
}

TEST(AlyStreamUtilsTest, StatesVersionsNamesAndCycleTimes) {
    StreamState state = StreamState::Run;
    QV_ASSERT_OK(ParseStreamState("Stop", 4, state));
    EXPECT_EQ(state, StreamState::Stop);
    QV_ASSERT_OK(ParseStreamState("St", 2, state));
    EXPECT_EQ(state, StreamState::Stop);
    EXPECT_EQ(ParseStreamState("Running", 7, state).Message(), "Invalid enum string value.");
    EXPECT_EQ(ParseStreamState("", 0, state).Message(), "String is empty.");

    EXPECT_EQ(ParseVersionText("1.2.3"), 0x030201u);
    EXPECT_EQ(ParseVersionText("1.2"), 0x0201u);
    EXPECT_EQ(ParseVersionText("7"), 7u);
    EXPECT_EQ(ParseVersionText("abc"), 0u);

    const std::int64_t fileTime = 125911584000000000LL + 10000000LL * 3600;  // 2000-01-01 01:00
    const std::string name = AlyDataFileName(fileTime);
    EXPECT_EQ(name, "Analytics-2000-01-01T01-00-00-000.qbx");
    EXPECT_EQ(ParseAlyDataFileName(name), fileTime);
    std::string suffix;
    EXPECT_EQ(ParseAlyDataFileName("Analytics-2000-01-01T01-00-00-000_b.qbx", &suffix), fileTime);
    EXPECT_EQ(suffix, "_b");
    EXPECT_EQ(ParseAlyDataFileName("Analytics-2000-01-01T01-00-00-000.QBX"), INT64_MIN);
    EXPECT_EQ(DcTimeFromAlyDataFileName(name), 3600LL * 1000000000LL);
    EXPECT_EQ(AlyDataFileNameFromDcTime(3600LL * 1000000000LL), name);

    EXPECT_EQ(ResolveCycleTime(10000, 0, false).cycleTimeNs, 1000000);
    EXPECT_TRUE(ResolveCycleTime(0, 0, false).eventBased);
    EXPECT_EQ(ResolveCycleTime(10000, 999, true).cycleTimeNs, 999);

    EXPECT_TRUE(IsValidIdentifier("a.b_1"));
    EXPECT_FALSE(IsValidIdentifier("a-b"));
    EXPECT_FALSE(IsValidIdentifier(""));
    EXPECT_EQ(ToString(std::uint8_t{7}, nullptr), "7");
    EXPECT_EQ(ToString(std::int64_t{-3}, nullptr), "-3");
    EXPECT_EQ(ToString(true, nullptr), "true");
    EXPECT_EQ(ToString(kZeroGuid, nullptr), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace QvMeasSrv
