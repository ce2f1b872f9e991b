/*
 * Checks the topic helpers, the JSON writers and readers, and the enumeration texts against
 * literal strings, so a renamed member, a changed order or a changed default shows up as a
 * failure. Messages that have both directions are written, compared as text and then read back
 * from those same bytes. Reader-only messages start from hand-written JSON. Many targets are
 * filled before a read, because an absent member, a member of the wrong type and rejected text
 * each leave a different result behind. No test needs a broker or state from another test.
 */
#include "measlib/alymqtt/aly_mqtt_topics.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QvMeasSrv {
namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every byte differs, so a swapped or misordered field cannot go unnoticed. The first three fields
// are integers and the last eight are single bytes; as text this is
// 00112233-4455-6677-8899-AABBCCDDEEFF, the form the JSON below uses.
GUID SampleGuid() { return GUID{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}; }

TEST(AlyMqttTopics, TopicBaseAndSuffixes) {
    struct Case {
        const char* topic;
        const char* base;
    } cases[] = {
        {"plant/line1/Bin/Tx/Data", "plant/line1"},
        {"plant/line1/Json/Tx/Data", "plant/line1"},
        {"plant/line1", "plant/line1"},
        {"/Bin/Tx/Data", "/Bin/Tx/Data"},  // nothing before the ending: stays whole
        {"/Json/Tx/Data", "/Json/Tx/Data"},
        {"x/Bin/Tx/Data", "x"},
        {"plant/Bin/Tx/Status", "plant/Bin/Tx/Status"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TopicBaseFromTopic(c.topic), c.base) << c.topic;

    // Unlike TopicBaseFromTopic, this helper removes just the suffix it is given and does so even
    // when nothing remains: "/Bin/Tx/Desc" becomes "", while the table above keeps "/Bin/Tx/Data"
    // whole.
    EXPECT_EQ(RemoveTopicSuffix("sp/Historical/s1/Bin/Tx/Desc", kBinDescSuffix), "sp/Historical/s1");
    EXPECT_EQ(RemoveTopicSuffix("sp/Historical/s1", kBinDescSuffix), "sp/Historical/s1");
    EXPECT_EQ(RemoveTopicSuffix("/Bin/Tx/Desc", kBinDescSuffix), "");
    // kOfflineWillLength counts the terminating zero. The JSON text has 16 characters, so index 16
    // holds the zero, and code that wants the text alone has to pass the length minus one.
    EXPECT_EQ(std::string(kOfflineWill, kOfflineWillLength - 1), "{\"Online\":false}");
    EXPECT_EQ(kOfflineWill[16], '\0');
}

TEST(AlyMqttTopics, DeviceStatusRoundTrip) {
    // The leftover 'x' shows that the writer replaces the buffer's contents; if it appended, the
    // text comparison would fail on the first character.
    std::vector<std::uint8_t> out{'x'};
    DeviceStatus status{true, "2026-01-02T03:04:05", "dev-7"};
    QV_ASSERT_OK(DeviceStatusToJson(status, out));
    EXPECT_EQ(Text(out), R"({"Online":true,"Timestamp":"2026-01-02T03:04:05","SystemIdAlias":"dev-7"})");

    DeviceStatus back;
    QV_ASSERT_OK(DeviceStatusFromJson(out.data(), out.size(), back));
    EXPECT_TRUE(back.Online);
    EXPECT_EQ(back.Timestamp, status.Timestamp);
    EXPECT_EQ(back.SystemIdAlias, status.SystemIdAlias);

    // The last will reads as offline; missing members keep their values.
    DeviceStatus will{true, "keep", "alias"};
    // The terminating zero is left out here, so the reader sees nothing but the JSON object.
    QV_ASSERT_OK(DeviceStatusFromJson(kOfflineWill, kOfflineWillLength - 1, will));
    EXPECT_FALSE(will.Online);
    EXPECT_EQ(will.Timestamp, "keep");
    // Other JSON types: a number is no boolean, a number is no text.
    const std::string odd = R"({"Online":1,"Timestamp":5})";
    // Online starts as true and Timestamp as "t", so the expected false and "" can only come from
    // the read. A member of the wrong type is thus reset to its empty value, whereas an absent one
    // is left as it was.
    DeviceStatus typed{true, "t", ""};
    QV_ASSERT_OK(DeviceStatusFromJson(odd.data(), odd.size(), typed));
    EXPECT_FALSE(typed.Online);
    EXPECT_EQ(typed.Timestamp, "");
}

TEST(AlyMqttTopics, MalformedRecordsFail) {
    DeviceStatus status;
    // The text ends in the middle of the literal true, so parsing itself has to fail.
    const std::string broken = R"({"Online":tr)";
    EXPECT_FALSE(DeviceStatusFromJson(broken.data(), broken.size(), status).IsOk());
    // A null pointer with length zero must come back as an error result, not crash and not count
    // as an empty object.
    EXPECT_FALSE(DeviceStatusFromJson(nullptr, 0, status).IsOk());
    StreamStatus stream;
    // "17" is valid JSON but not an object, so this failure comes from the shape of the document
    // and not from its syntax.
    const std::string scalar = "17";
    EXPECT_FALSE(StreamStatusFromJson(scalar.data(), scalar.size(), stream).IsOk());
}

TEST(AlyMqttTopics, StreamStatusRoundTrip) {
    std::vector<std::uint8_t> out;
    // A count of zero is still written out, so a receiver finds messageCount in the first status
    // too.
    StreamStatus status{StreamState::Pending, "now", "then", 0};
    QV_ASSERT_OK(StreamStatusToJson(status, out));
    EXPECT_EQ(Text(out), R"({"status":"Pending","currentTime":"now","statusChangeTime":"then","messageCount":0})");
    StreamStatus back;
    QV_ASSERT_OK(StreamStatusFromJson(out.data(), out.size(), back));
    EXPECT_EQ(back.State, StreamState::Pending);
    EXPECT_EQ(back.CurrentTime, "now");
    EXPECT_EQ(back.StatusChangeTime, "then");

    struct Case {
        const char* json;
        StreamState state;
        // 12345678901 does not fit in 32 bits, so the first row fails if the count is narrowed
        // anywhere on the way.
        std::uint64_t count;
    } cases[] = {
        {R"({"status":"Stop","messageCount":12345678901})", StreamState::Stop, 12345678901ull},
        {R"({"status":"Nonsense","messageCount":-1})", StreamState::Error, 0},  // rejected text keeps the state
        {R"({"messageCount":"7"})", StreamState::Error, 0},
        {R"({"status":"Run"})", StreamState::Run, 99},  // missing count keeps the value
    };
    for (const Case& c : cases) {
        StreamStatus s;
        s.State = StreamState::Error;
        // The start value tells "reset" from "kept". With messageCount present the count starts at
        // 5, so the 0 expected for -1 and for "7" must have been written by the reader. Without
        // the member it starts at 99 and has to stay 99.
        s.MessageCount = std::string(c.json).find("messageCount") == std::string::npos ? 99 : 5;
        const std::string json = c.json;
        QV_ASSERT_OK(StreamStatusFromJson(json.data(), json.size(), s)) << c.json;
        EXPECT_EQ(s.State, c.state) << c.json;
        EXPECT_EQ(s.MessageCount, c.count) << c.json;
    }
}

TEST(AlyMqttTopics, ServiceCommands) {
    std::vector<std::uint8_t> out;
    // An untouched request fixes the defaults a service receives: mode All, format Bin, 5000
    // samples, a userSampleTime of -1, and zero GUIDs spelled out instead of omitted.
    HistoricalDataRequest defaults;
    QV_ASSERT_OK(HistoricalDataRequestToJson(defaults, out));
    EXPECT_EQ(Text(out),
              R"({"topic":"","layout":"00000000-0000-0000-0000-000000000000",)"
              R"("systemID":"00000000-0000-0000-0000-000000000000","mode":"All","outputFormat":"Bin",)"
              R"("maxSampleCount":5000,"userSampleTime":-1,"recordID":0,"startTimestamp":0,"endTimestamp":0,)"
              R"("resultTopic":"","symbols":[]})");

    HistoricalDataRequest request;
    request.Topic = "plant/line1";
    request.Layout = SampleGuid();
    request.Mode = HistoricalDataMode::Subset;
    request.OutputFormat = HistoricalDataFormat::Json;
    // The record id is signed, and a negative one has to reach the text with its sign.
    request.RecordId = -3;
    request.StartTimestamp = 132000000000000000;
    request.ResultTopic = "me/answer";
    request.Symbols = {{"a.b", "LREAL", 64, 64}};
    QV_ASSERT_OK(HistoricalDataRequestToJson(request, out));
    // Here the text is searched in pieces. Each piece that spans neighbouring members also fixes
    // their order and the lack of spaces between them.
    const std::string text = Text(out);
    EXPECT_NE(text.find(R"("layout":"00112233-4455-6677-8899-AABBCCDDEEFF")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("mode":"Subset","outputFormat":"Json")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("recordID":-3,"startTimestamp":132000000000000000)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("symbols":[{"name":"a.b","baseType":"LREAL","bitOffset":64,"bitSize":64}])"),
              std::string::npos)
        << text;

    // The members are filled by position and the numbers all differ, so two members exchanged in
    // the struct or in the writer would change the text.
    HistoricalDataStateCommand state{HistoricalDataState::Restart, 250, 42, 100, 64, 7, "me/answer"};
    QV_ASSERT_OK(HistoricalDataStateCommandToJson(state, out));
    EXPECT_EQ(Text(out), R"({"state":"Restart","sendDuration_ms":250,"restartTimestamp":42,"maxSampleCount":100,)"
                         R"("maxPackageSize_kb":64,"userSampleTime":7,"resultTopic":"me/answer"})");

    CancelCommand cancel{CancelType::AllRecordData, {"req-1", "req-2"}};
    QV_ASSERT_OK(CancelCommandToJson(cancel, out));
    EXPECT_EQ(Text(out), R"({"type":"AllRecordData","parameter":["req-1","req-2"]})");
}

TEST(AlyMqttTopics, HistoricalStreamInfo) {
    // The system id is written bare and the layout in braces; both spellings must read as the same
    // GUID.
    const std::string json =
        R"({"source":"Storage","streamTopic":"plant/line1","streamAlias":"line","streamSystemID":)"
        R"("00112233-4455-6677-8899-AABBCCDDEEFF","layout":"{00112233-4455-6677-8899-AABBCCDDEEFF}",)"
        R"("cycleTime":10000,"dataSize":24,"records":[{"id":1,"alias":"r1","startTimestamp":10,)"
        R"("endTimestamp":20},{"id":2,"alias":"r2","startTimestamp":30,"endTimestamp":40}]})";
    HistoricalStreamInfo info;
    QV_ASSERT_OK(HistoricalStreamInfoFromJson(json.data(), json.size(), info));
    EXPECT_EQ(info.Source, "Storage");
    EXPECT_EQ(info.StreamTopic, "plant/line1");
    EXPECT_EQ(info.StreamAlias, "line");
    EXPECT_EQ(info.StreamSystemId, SampleGuid());
    EXPECT_EQ(info.Layout, SampleGuid());
    EXPECT_EQ(info.CycleTime, 10000u);
    EXPECT_EQ(info.DataSize, 24u);
    ASSERT_EQ(info.Records.size(), 2u);
    EXPECT_EQ(info.Records[1].Alias, "r2");
    EXPECT_EQ(info.Records[1].EndTimestamp, 40);

    // Record selection.
    struct Select {
        // start and end are the requested range; from and to are the part of the chosen record
        // that is expected back.
        std::int64_t start, end;
        std::int32_t id;
        std::int64_t from, to;
    } selections[] = {
        {15, 35, 1, 15, 20}, {21, 29, -1, 0, 0},  {0, 35, 1, 10, 20}, {35, 0, 1, 10, 20},
        {5, 50, 1, 10, 20},  {32, 38, 2, 32, 38}, {41, 50, -1, 0, 0},
    };
    // The records cover 10..20 and 30..40. The first one that overlaps the request wins, clipped
    // to the request: 15..35 gives record 1 with 15..20, although record 2 overlaps as well.
    // Reversed bounds count as the same range, so 35..0 answers like 0..35. In the gap 21..29 or
    // past the end at 41..50 the id is -1 and both times are 0.
    for (const Select& s : selections) {
        const HistoricalRecord r = SelectHistoricalRecord(info, s.start, s.end);
        EXPECT_EQ(r.Id, s.id) << s.start << ".." << s.end;
        EXPECT_EQ(r.StartTimestamp, s.from) << s.start << ".." << s.end;
        EXPECT_EQ(r.EndTimestamp, s.to) << s.start << ".." << s.end;
    }
    // With no records at all the answer is the same "not found" id, so callers need no separate
    // check for an empty list.
    EXPECT_EQ(SelectHistoricalRecord(HistoricalStreamInfo{}, 0, 0).Id, -1);

    // Matching: zero GUIDs and empty texts match anything.
    const GUID zero{};
    GUID other = SampleGuid();
    // One changed field is enough to make the GUID a different one; the rest still equals the
    // sample.
    other.Data1 = 1;
    EXPECT_TRUE(MatchHistoricalStream(info, zero, zero, "", ""));
    EXPECT_TRUE(MatchHistoricalStream(info, SampleGuid(), SampleGuid(), "plant/line1", "line"));
    EXPECT_FALSE(MatchHistoricalStream(info, other, zero, "", ""));
    EXPECT_FALSE(MatchHistoricalStream(info, zero, other, "", ""));
    // This topic and the alias below differ from the stored ones in the case of one letter, which
    // shows that texts are compared case-sensitively.
    EXPECT_FALSE(MatchHistoricalStream(info, zero, zero, "plant/Line1", ""));
    EXPECT_FALSE(MatchHistoricalStream(info, zero, zero, "", "Line"));

    // Record lists follow the array exactly; a number is no list.
    struct Records {
        const char* json;
        bool ok;
        std::size_t count;
    } lists[] = {
        {R"({"source":"s"})", true, 0},
        {R"({"records":[]})", true, 0},
        {R"({"records":[{"id":9}]})", true, 1},
        {R"({"records":5})", false, 0},
    };
    for (const Records& l : lists) {
        // The target starts with the two records read above. An absent "records" member therefore
        // has to empty the list, unlike the scalar members of a status, which keep their values
        // when absent.
        HistoricalStreamInfo i = info;
        const std::string text = l.json;
        const Result r = HistoricalStreamInfoFromJson(text.data(), text.size(), i);
        EXPECT_EQ(r.IsOk(), l.ok) << l.json;
        if (l.ok) {
            EXPECT_EQ(i.Records.size(), l.count) << l.json;
        } else {
            EXPECT_NE(r.ToString().find("Node contains no children."), std::string::npos) << r.ToString();
        }
    }
}

TEST(AlyMqttTopics, ProviderDescription) {
    const std::string json =
        R"({"timestamp":"t","online":true,"name":"store","version":"2.1","info":{"providerGuid":)"
        R"("00112233-4455-6677-8899-AABBCCDDEEFF","serviceType":"History","dataStoreType":"Files","comment":"c"}})";
    ProviderDescription d;
    QV_ASSERT_OK(ProviderDescriptionFromJson(json.data(), json.size(), d));
    EXPECT_TRUE(d.Online);
    EXPECT_EQ(d.Name, "store");
    EXPECT_EQ(d.Version, "2.1");
    EXPECT_EQ(d.Info.ProviderGuid, SampleGuid());
    EXPECT_EQ(d.Info.ServiceType, "History");
    EXPECT_EQ(d.Info.DataStoreType, "Files");
    EXPECT_EQ(d.Info.Comment, "c");
}

TEST(AlyMqttTopics, EnumerationTexts) {
    EXPECT_EQ(ToString(CancelType::AllHistoricalData), "AllHistoricalData");
    // A value outside the enumeration yields an empty text, and FromString rejects exactly that
    // text below, so such a value cannot make the trip back.
    EXPECT_EQ(ToString(static_cast<CancelType>(3)), "");
    EXPECT_EQ(ToString(HistoricalDataState::Update), "Update");
    EXPECT_EQ(ToString(ServiceResultKind::Error), "Error");
    EXPECT_EQ(ToString(RecordingCommand::AutoStartCancel), "AutoStartCancel");
    EXPECT_EQ(ToString(HistoricalStreamQuery::GetHistoricalStreamInfo), "GetHistoricalStreamInfo");

    // The start value differs from the expected one, so a FromString that succeeds without writing
    // would be caught.
    CancelType type = CancelType::AllRecordData;
    QV_ASSERT_OK(FromString("HistoricalData", type));
    EXPECT_EQ(type, CancelType::HistoricalData);
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {{"", "String is empty."},
               {"historicaldata", "Invalid enum string value."},
               {"HistoricalDat", "Invalid enum string value."}};
    for (const Bad& b : bad) {
        // Both kinds of failure share one code and only the message tells them apart. Lower case
        // and a text one letter short are rejected, so the match is exact and takes no prefix.
        const Result r = FromString(b.text, type);
        EXPECT_EQ(r.Code(), 0x70Bu) << b.text;
        EXPECT_EQ(r.Message(), b.message) << b.text;
    }
    RecordAction action = RecordAction::Delete;
    QV_ASSERT_OK(FromString("ReadHistorical", action));
    EXPECT_EQ(action, RecordAction::ReadHistorical);
    SelectionKind kind = SelectionKind::All;
    QV_ASSERT_OK(FromString("Specific", kind));
    EXPECT_EQ(kind, SelectionKind::Specific);
}

// Only some text is asked for, since a local time would read differently from one machine's time
// zone to the next.
TEST(AlyMqttTopics, LocalTimeText) { EXPECT_FALSE(LocalTimeText(133000000000000000).empty()); }

}  // namespace
}  // namespace QvMeasSrv
