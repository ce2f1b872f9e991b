/*
 * Tests the reader that fetches recorded samples from a storage provider, which a scripted
 * provider plays through the local broker. The reader picks a stream from the descriptions it
 * receives, asks for a record by command, and gets the samples on a result topic of its own.
 * Unlike a live stream, a recording has an end, so a read finishes by itself and without an error.
 * The provider notes the commands it gets, and the tests check these as well as the samples.
 */
#include "measlib/alymqtt/aly_mqtt_sp_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/model/upload_builder.h"
#include "alymqtt_test_support.h"
#include "measlib/testing/test_support.h"
#include "sp_provider_standin.h"

namespace QvMeasSrv {
namespace {
namespace aly_mqtt_sp_reader_test {

using QvIot::Testing::WaitFor;
using Testing::ScriptedProvider;

// The layout matches the images made by Recording(): a double at byte 0 and a 32-bit integer at
// byte 8, 12 bytes together.
QvKpw::SymbolAndTypeUpload Upload() {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020)};
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_EXPECT_OK(built);
    return built.IsOk() ? std::move(built).Value() : QvKpw::SymbolAndTypeUpload();
}

// Makes n samples whose two values both equal the index, so the order of arrival can be checked
// from the content alone. Times rise by 10000 per sample.
std::vector<ScriptedProvider::Sample> Recording(int n) {
    std::vector<ScriptedProvider::Sample> out;
    for (int i = 0; i < n; ++i) {
        std::vector<std::uint8_t> image(12, 0);
        const double v = i;
        std::memcpy(image.data(), &v, 8);
        std::memcpy(image.data() + 8, &i, 4);
        out.push_back({133000000000000000 + i * 10000LL, image});
    }
    return out;
}

// Counts samples and end marks without keeping the bytes. Count() locks because it can be called
// while samples arrive.
class Collector : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        const auto size = sample.Size(0);
        std::lock_guard<std::mutex> lock(mutex_);
        // A size of zero, or one that cannot be read, is taken as the end mark.
        if (size.IsOk() && size.Value() != 0) {
            ++count;
            last = sample.Timestamp().IsOk() ? sample.Timestamp().Value() : -1;
        } else
            ++ends;
        return true;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count;
    }
    std::mutex mutex_;
    std::size_t count = 0;
    std::int64_t last = 0;
    int ends = 0;
};

// The topic is the base of the provider; the topics of the streams come from the descriptions it
// publishes.
MqttConfig Config(const std::string& base, std::uint16_t port, const std::string& id) {
    MqttConfig c;
    c.Host = "127.0.0.1";
    c.TcpPort = port;
    c.Topic = base;
    c.ClientId = id;
    c.Tls.Version.clear();
    c.AutoConnect = false;
    return c;
}

// Counts the commands whose topic contains the given part; the second member of each pair is the
// payload. The callers pass the slashes on both sides, so "/GetHistoricalData/" does not also
// match "/SetGetHistoricalDataState/".
std::size_t CountOn(const std::vector<std::pair<std::string, std::string>>& commands, const char* part) {
    std::size_t n = 0;
    for (const auto& c : commands)
        n += c.first.find(part) != std::string::npos;
    return n;
}

TEST(AlyMqttSPReaderStreams, ChoosesTheMatchingStreamAndRefusesWildcardTopics) {
    AlyMqttSPReaderOptions options;
    options.StreamAlias = "second";
    AlyMqttSPReader reader;
    // The client is never connected. The descriptions are handed to the callback directly, so the
    // choice of a stream can be tested without a broker.
    QV_ASSERT_OK(reader.Setup(std::make_shared<MqttClient>(), options, "sp", false));
    const std::string first = R"({"streamTopic":"a/b","streamAlias":"first","records":[]})";
    const std::string second = R"({"streamTopic":"c/d","streamAlias":"second","records":[]})";
    const std::string wild = R"({"streamTopic":"c/#","streamAlias":"second","records":[]})";
    reader.OnStreamDescription(first.data(), static_cast<std::int32_t>(first.size()), "sp/Historical/1/Bin/Tx/Desc");
    // The alias of this stream is not the one asked for, so nothing has been chosen yet.
    EXPECT_TRUE(reader.ResultTopic().empty());
    reader.OnStreamDescription(second.data(), static_cast<std::int32_t>(second.size()), "sp/Historical/2/Bin/Tx/Desc");
    EXPECT_EQ(reader.ChosenStream().StreamTopic, "c/d");
    // The symbols topic follows the topic on which the chosen description came in, here the one
    // with "2".
    EXPECT_EQ(reader.SymbolsTopic(), "sp/Historical/2/Bin/Tx/Symbols");
    // Only the beginning is compared, because the rest of the result topic is not fixed by the
    // test.
    EXPECT_EQ(reader.ResultTopic().rfind("_c/d/", 0), 0u);
    EXPECT_EQ(reader.DataTopic(), reader.ResultTopic() + "/Bin/Tx/Data");
    // A stream topic that is a filter would make the reader subscribe to
    // other streams' data: refused, the chosen stream stays.
    reader.OnStreamDescription(wild.data(), static_cast<std::int32_t>(wild.size()), "sp/Historical/3/Bin/Tx/Desc");
    EXPECT_EQ(reader.GetError(true).Message(), "Stream topic of storage provider is invalid.");
    EXPECT_EQ(reader.ChosenStream().StreamTopic, "c/d");
    // The "+" stands for exactly one topic level, so one subscription covers the descriptions
    // under 1, 2 and 3. It does not change when a stream is chosen.
    EXPECT_EQ(reader.StreamDescriptionTopic(), "sp/Historical/+/Bin/Tx/Desc");
}

using AlyMqttSPReaderBroker = Testing::WithBroker<::testing::Test>;

TEST_F(AlyMqttSPReaderBroker, ReadsARecordThroughTheProvider) {
    ScriptedProvider provider(broker_->plainPort, "sp1", Upload(), Recording(50));
    // The provider has to be running before the reader connects, since Connect depends on the
    // descriptions it publishes.
    ASSERT_TRUE(provider.Start());
    AlyMqttSPReader reader;
    // Default options name no stream and no interval.
    QV_ASSERT_OK(reader.Init(Config("sp1", broker_->plainPort, "qv-sp-1"), AlyMqttSPReaderOptions()));
    QV_ASSERT_OK(reader.Connect(5000)) << reader.GetError(false).ToString();
    EXPECT_EQ(reader.SampleSize(), 12u);
    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));
    // Returns when the recording has been read to its end, so the count can be checked without
    // polling.
    QV_ASSERT_OK(reader.WaitData(5000));
    EXPECT_TRUE(reader.IsEndOfData());
    EXPECT_EQ(sink.Count(), 50u);
    // Reaching the end of the recording is a normal outcome and leaves no error.
    QV_EXPECT_OK(reader.EndRead());
    EXPECT_EQ(sink.ends, 1);
    // The cancel command travels through the broker, so it may arrive some time after EndRead has
    // returned.
    ASSERT_TRUE(WaitFor([&] { return provider.Cancelled(); }));
    const auto commands = provider.Commands();
    ASSERT_EQ(CountOn(commands, "/GetHistoricalData/"), 1u);
    // The request is the first command the provider gets. It has to name the reader's own result
    // topic, because that is where the reader listens for the samples.
    const std::string& request = commands[0].second;
    EXPECT_NE(request.find("\"recordID\":7"), std::string::npos) << request;
    EXPECT_NE(request.find("\"resultTopic\":\"" + reader.ResultTopic() + "\""), std::string::npos) << request;
}

TEST_F(AlyMqttSPReaderBroker, PauseHoldsTheProviderAndContinueResumes) {
    ScriptedProvider provider(broker_->plainPort, "sp2", Upload(), Recording(40));
    ASSERT_TRUE(provider.Start());
    auto reader = std::make_shared<AlyMqttSPReader>();
    QV_ASSERT_OK(reader->Init(Config("sp2", broker_->plainPort, "qv-sp-2"), AlyMqttSPReaderOptions()));
    QV_ASSERT_OK(reader->Connect(5000));
    QV_ASSERT_OK(reader->Pause(5000));
    // Pausing twice is allowed and sends the state command again, hence the two commands counted
    // below.
    QV_ASSERT_OK(reader->Pause(5000));
    EXPECT_TRUE(reader->IsPaused());
    ASSERT_TRUE(WaitFor([&] { return CountOn(provider.Commands(), "/SetGetHistoricalDataState/") == 2; }));

    // The pull reader takes over a reader that is already connected and paused; Open has to work
    // in this state.
    StorageProviderPullReader pull(reader);
    QV_ASSERT_OK(pull.Open(5000));
    EXPECT_EQ(pull.Symbols().size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return CountOn(provider.Commands(), "/GetHistoricalData/") == 1; }));
    // The request has arrived by now, but the pause set before it still holds, so not one sample
    // may have been published.
    EXPECT_EQ(provider.Published(), 0u);

    QV_ASSERT_OK(reader->Continue(5000));
    EXPECT_FALSE(reader->IsPaused());
    int got = 0;
    for (;;) {
        auto next = pull.Next();
        QV_ASSERT_OK(next);
        if (!next.Value())
            break;
        std::vector<std::uint8_t> out(12);
        std::int64_t time = 0;
        QV_ASSERT_OK(pull.Read(out.data(), 12, &time, 0));
        std::int32_t count = 0;
        std::memcpy(&count, out.data() + 8, 4);
        // Counting from 0 without a gap shows that the pause neither lost nor repeated a sample.
        EXPECT_EQ(count, got);
        ++got;
    }
    EXPECT_EQ(got, 40);
    const auto commands = provider.Commands();
    // Continue is the last command sent in this test, after the two pauses and the request.
    const std::string& resumed = commands.back().second;
    EXPECT_NE(resumed.find("\"state\":\"Continue\""), std::string::npos) << resumed;
    EXPECT_NE(resumed.find("\"sendDuration_ms\":21"), std::string::npos) << resumed;
}

TEST_F(AlyMqttSPReaderBroker, NoRecordInTheIntervalFailsTheRead) {
    ScriptedProvider provider(broker_->plainPort, "sp3", Upload(), Recording(4));
    ASSERT_TRUE(provider.Start());
    AlyMqttSPReaderOptions options;
    // The stream itself exists, so Connect succeeds; only the interval has no record in it.
    options.StartTime = 1;  // long before the recording
    options.EndTime = 2;
    AlyMqttSPReader reader;
    QV_ASSERT_OK(reader.Init(Config("sp3", broker_->plainPort, "qv-sp-3"), options));
    QV_ASSERT_OK(reader.Connect(5000));
    Collector sink;
    // The failure comes back from BeginRead directly and not through the sink or a later EndRead.
    const Result r = reader.BeginRead(&sink, 5000);
    EXPECT_EQ(r.Code(), 0x70Cu);
    EXPECT_EQ(r.Message(), "No record could be found.");
    (void)reader.EndRead();
}

}  // namespace aly_mqtt_sp_reader_test
}  // namespace
}  // namespace QvMeasSrv
