/*
 * Drives the writer first through in-memory clients and then through a real broker. InitWithClient
 * checks the upload, builds the stream description and sets the last will; Start connects and
 * publishes the stream's descriptive topics. AddSample collects samples and publishes a data
 * message when a buffer is full, and Stop goes offline and clears what was retained. The fakes
 * stand in wherever a test needs to see the will, force a publish error or read the description
 * without a network. The broker test runs the whole sequence and watches it through a second
 * client.
 */
#include "measlib/alymqtt/aly_mqtt_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/value_text.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/dataset_samples.h"
#include "alymqtt_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace aly_mqtt_writer_test {

using QvIot::Testing::WaitFor;
using Testing::Recorder;

// The LREAL takes bytes 0 to 7 and the DINT bytes 8 to 11, so one sample is 12 bytes. Options and
// the sample images rely on that size, so change them together.
QvKpw::SymbolAndTypeUpload TwoSymbolUpload() {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020)};
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_EXPECT_OK(built) << built.GetResult().ToString();
    // This helper returns a value, so it cannot stop the test with a fatal assertion. After a
    // failed build it records the failure and hands back an empty upload.
    return built.IsOk() ? std::move(built).Value() : QvKpw::SymbolAndTypeUpload();
}

// Copy of an upload with its header changed.
QvKpw::SymbolAndTypeUpload Patched(const QvKpw::SymbolAndTypeUpload& upload, void (*edit)(QvKpw::UploadHeader&)) {
    // The edit works on a copy of all the bytes, so the caller's upload stays as it was for the
    // next case. Only header fields change; the symbol and type data behind them stay, which means
    // a rejection must come from the header's counts and lengths.
    std::vector<std::uint8_t> bytes(upload.Data(), upload.Data() + upload.TotalLength());
    edit(*reinterpret_cast<QvKpw::UploadHeader*>(bytes.data()));
    QvKpw::SymbolAndTypeUpload copy;
    copy.Assign(bytes.data(), bytes.size(), false);
    return copy;
}

// Connect reports success here, yet IsConnected stays false and Publish refuses everything, so
// this client shows how the writer behaves when nothing can be sent.
class FakeClient : public IMqttClient {
  public:
    std::uint32_t GetQos() override { return 1; }
    bool IsConnected() override { return false; }
    bool IsWillActive() override { return false; }
    Result Connect(std::uint32_t) override { return Result(); }
    Result Disconnect() override { return Result(); }
    Result Publish(const std::string&, const std::uint8_t*, std::uint32_t, std::int32_t, bool, bool,
                   std::uint32_t) override {
        return Result::FromCodeText(0x712, "Client is not connected.");
    }
    ResultOr<std::uint32_t> Subscribe(const std::string&, IMqttRecv*, std::int32_t, std::uint32_t) override {
        return 1u;
    }
    Result Unsubscribe(const std::string&, std::uint32_t, std::uint32_t) override { return Result(); }
    Result SetLastWill(const std::string& topic, const std::uint8_t* payload, std::uint32_t length, std::int32_t,
                       bool retain) override {
        willTopic = topic;
        // The will is stored with its explicit length, so a zero byte inside or at the end of the
        // payload is kept and can be compared.
        will.assign(reinterpret_cast<const char*>(payload), length);
        willRetained = retain;
        return Result();
    }
    std::string willTopic;
    std::string will;
    bool willRetained = false;
};

AlyMqttWriterOptions Options(const std::string& topic) {
    AlyMqttWriterOptions o;
    o.Settings.dataSize = 12;
    // With one sample per buffer, each AddSample fills the buffer and leads to a publish at once.
    // The retry test raises this to two.
    o.Settings.samplesPerBuffer = 1;
    o.Mqtt.Topic = topic;
    o.Mqtt.Host = "127.0.0.1";
    o.Mqtt.Tls.Version.clear();
    o.SystemIdAlias = "line-1";
    o.Upload = TwoSymbolUpload();
    return o;
}

TEST(AlyMqttWriterInit, ChecksClientAndUpload) {
    const QvKpw::SymbolAndTypeUpload good = TwoSymbolUpload();
    // If the unedited upload had no types, the first two cases would pass without their edits
    // having any effect.
    ASSERT_NE(good.Header()->datatypeCount, 0u) << "the test upload needs type entries";
    struct Case {
        const char* name;
        void (*edit)(QvKpw::UploadHeader&);
        const char* message;
    } cases[] = {
        {"no types", [](QvKpw::UploadHeader& h) { h.datatypeCount = 0; }, "No types were specified."},
        {"no type bytes", [](QvKpw::UploadHeader& h) { h.datatypeLength = 0; }, "No types were specified."},
        {"no symbols", [](QvKpw::UploadHeader& h) { h.symbolCount = 0; }, "No symbols were specified."},
    };
    for (const Case& c : cases) {
        AlyMqttWriterOptions o = Options("qv/w");
        o.Upload = Patched(good, c.edit);
        // Each case gets its own writer, so the result cannot depend on an earlier failed
        // initialisation.
        AlyMqttWriter writer;
        const Result r = writer.InitWithClient(std::make_shared<FakeClient>(), o, false);
        EXPECT_EQ(r.Code(), 0x70Bu) << c.name;
        EXPECT_EQ(r.Message(), c.message) << c.name;
    }
    AlyMqttWriter writer;
    // The options are valid here, so the null client is the only reason left to fail.
    EXPECT_EQ(writer.InitWithClient(nullptr, Options("qv/w"), false).Message(), "Mqtt client is null.");
    // A bare header has no hash; the hash is looked at before the types.
    AlyMqttWriterOptions empty = Options("qv/w");
    empty.Upload = QvKpw::SymbolAndTypeUpload::Create();
    EXPECT_EQ(writer.InitWithClient(std::make_shared<FakeClient>(), empty, false).Message(), "Hash is invalid.");
}

TEST(AlyMqttWriterInit, DescriptionWillAndSystemId) {
    auto client = std::make_shared<FakeClient>();
    AlyMqttWriter writer;
    AlyMqttWriterOptions o = Options("plant/dev/Bin/Tx/Data");
    QV_ASSERT_OK(writer.InitWithClient(client, o, false));
    EXPECT_EQ(writer.DataTopic(), "plant/dev/Bin/Tx/Data");
    // The data ending is stripped before the device topic is formed: plant/dev/Bin/Tx/Data leads
    // to plant/dev and then plant/dev/Desc. The last will uses that same topic, so a lost
    // connection replaces the online message there.
    EXPECT_EQ(writer.DeviceTopic(), "plant/dev/Desc");
    EXPECT_EQ(client->willTopic, "plant/dev/Desc");
    // The will goes out with its terminating zero, 17 bytes for 16 characters of JSON. A reader of
    // this topic has to cope with the extra byte.
    EXPECT_EQ(client->will, std::string("{\"Online\":false}") + '\0');
    EXPECT_TRUE(client->willRetained);
    // Options sets no system id, so the writer must come up with a non-zero one itself, and the
    // description below has to carry the same one.
    EXPECT_NE(writer.SystemId(), GUID{});

    AlyStreamDesc desc;
    const std::string& text = writer.DescriptionText();
    QV_ASSERT_OK(ParseStreamDescription(text.data(), text.size(), desc)) << text;
    // The layout id is the first 16 bytes of the upload header's digest, which ties the
    // description to the symbols it was built from.
    EXPECT_EQ(std::memcmp(&desc.layout, o.Upload.Header()->digest, 16), 0);
    EXPECT_EQ(desc.systemId, writer.SystemId());
    EXPECT_EQ(desc.dataSize, 12);

    // A given system id is kept.
    AlyMqttWriter fixed;
    o.SystemId = GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    QV_ASSERT_OK(fixed.InitWithClient(client, o, false));
    QV_ASSERT_OK(ParseStreamDescription(fixed.DescriptionText().data(), fixed.DescriptionText().size(), desc));
    EXPECT_EQ(desc.systemId, o.SystemId);

    // Before Start the client is not connected: the full buffer cannot go out.
    const std::vector<std::uint8_t> image(12, 1);
    const Result r = writer.AddSample(MemSample(image, 133000000000000000), 0);
    EXPECT_EQ(r.Code(), 0x712u);
    EXPECT_EQ(r.Message(), "Client is not connected.");
}

// A client that refuses the first data publishes and keeps the others.
class RefusingClient : public FakeClient {
  public:
    Result Publish(const std::string& topic, const std::uint8_t* payload, std::uint32_t length, std::int32_t, bool,
                   bool, std::uint32_t) override {
        // Refused messages are counted down but not stored, so the published list holds only what
        // was accepted.
        if (refuse > 0) {
            --refuse;
            return Result::FromCodeText(0x700, "Send queue is full.");
        }
        published.emplace_back(topic, std::string(reinterpret_cast<const char*>(payload), length));
        return Result();
    }
    int refuse = 0;
    std::vector<std::pair<std::string, std::string>> published;
};

// A buffer whose publish failed stays and goes out with the next sample;
// the writer does not refuse every sample after one failed publish.
TEST(AlyMqttWriterInit, AFailedPublishIsRetriedWithTheNextSample) {
    auto client = std::make_shared<RefusingClient>();
    // Two refusals cover the publish that sample 1 triggers and the first retry. The third attempt
    // is the first to succeed.
    client->refuse = 2;
    AlyMqttWriterOptions o = Options("qv/retry");
    o.Settings.samplesPerBuffer = 2;
    AlyMqttWriter writer;
    QV_ASSERT_OK(writer.InitWithClient(client, o, false));
    // Sample i is twelve bytes of 0xA0 + i, so its image can be found in a payload by a plain
    // search and cannot be taken for another sample's.
    auto image = [](int i) { return std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(0xA0 + i)); };
    auto add = [&](int i) { return writer.AddSample(MemSample(image(i), 133000000000000000 + i), 0); };
    QV_ASSERT_OK(add(0));
    // The error concerns the publish, not the sample: sample 1 is already in the buffer and must
    // not be added again. The first message is later expected to hold both 0 and 1.
    EXPECT_EQ(add(1).Message(), "Send queue is full.");
    // The retry fails too: sample 2 is not taken, the buffer is kept.
    EXPECT_EQ(add(2).Message(), "Send queue is full.");
    // The same sample is offered again. This time the waiting buffer goes out first, which makes
    // room for sample 2, and sample 3 then fills the second buffer.
    QV_ASSERT_OK(add(2));
    QV_ASSERT_OK(add(3));
    ASSERT_EQ(client->published.size(), 2u);
    const std::vector<std::vector<int>> expected = {{0, 1}, {2, 3}};
    for (std::size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(client->published[m].first, "qv/retry/Bin/Tx/Data");
        const std::string& payload = client->published[m].second;
        for (int i = 0; i < 4; ++i) {
            const std::vector<std::uint8_t> bytes = image(i);
            const bool inside = payload.find(std::string(bytes.begin(), bytes.end())) != std::string::npos;
            // Absence is checked as well as presence, so a sample that was lost, sent twice or put
            // into the wrong message fails the test.
            const bool wanted = i == expected[m][0] || i == expected[m][1];
            EXPECT_EQ(inside, wanted) << "message " << m << " sample " << i;
        }
    }
}

using AlyMqttWriterBroker = Testing::WithBroker<::testing::Test>;

// The published description carries the cycle in 100-ns units whatever the stream's time base.
TEST(AlyMqttWriterInit, DescriptionCycleTimeInEitherTimeBase) {
    struct Case {
        bool dcTime;
        std::int64_t cycleTime;  // in the settings' unit: 1 ms either way
    } cases[] = {{true, 1000000}, {false, 10000}};
    // With dcTime the setting is in nanoseconds, and 1000000 / 100 gives 10000. Without it the
    // setting is already in 100-ns units and passes through unchanged. CycleTimeNs multiplies by
    // 100 again, so both rows end at 1000000 ns.
    for (const Case& c : cases) {
        AlyMqttWriterOptions o = Options("qv/w");
        o.Settings.dcTime = c.dcTime;
        o.Settings.cycleTime = c.cycleTime;
        AlyMqttWriter writer;
        QV_ASSERT_OK(writer.InitWithClient(std::make_shared<FakeClient>(), o, false));
        AlyStreamDesc desc;
        const std::string& text = writer.DescriptionText();
        QV_ASSERT_OK(ParseStreamDescription(text.data(), text.size(), desc)) << text;
        EXPECT_EQ(desc.cycleTime, 10000) << "dcTime " << c.dcTime << ": " << text;
        EXPECT_EQ(desc.CycleTimeNs(), 1000000) << "dcTime " << c.dcTime;
        EXPECT_EQ(desc.dcTime, c.dcTime);
    }
}

TEST_F(AlyMqttWriterBroker, PublishesTheStreamAndClearsItOnStop) {
    MqttConfig watch;
    watch.Host = "127.0.0.1";
    watch.TcpPort = broker_->plainPort;
    watch.Topic = "qv/w1";
    watch.ClientId = "qv-writer-watch";
    watch.Tls.Version.clear();
    Recorder seen;  // outlives the client that delivers to it
    MqttClient watcher;
    QV_ASSERT_OK(watcher.Create(watch));
    QV_ASSERT_OK(watcher.Connect(5000));
    // The watcher subscribes before the writer starts, so it sees each message as it is sent and
    // in order, not just the last retained one per topic.
    QV_ASSERT_OK(watcher.Subscribe("qv/w1/#", &seen, 1, 5000));

    AlyMqttWriterOptions o = Options("qv/w1/Bin/Tx/Data");
    o.Mqtt.TcpPort = broker_->plainPort;
    o.Mqtt.ClientId = "qv-writer";
    AlyMqttWriter writer;
    QV_ASSERT_OK(writer.Init(o));
    QV_ASSERT_OK(writer.Start(5000));
    // The status is the last message Start publishes. Once it has arrived, the device message,
    // description and symbols are there too, and the reads below need no wait of their own.
    ASSERT_TRUE(WaitFor([&] { return !seen.On("qv/w1/Bin/Tx/Status").empty(); }));
    ASSERT_EQ(seen.On("qv/w1/Desc").size(), 1u);
    // rfind with position 0 tests only the beginning of the text. The timestamp after it changes
    // from run to run, so the end of the message is checked separately.
    EXPECT_EQ(seen.On("qv/w1/Desc")[0].rfind("{\"Online\":true,\"Timestamp\":\"", 0), 0u) << seen.On("qv/w1/Desc")[0];
    EXPECT_NE(seen.On("qv/w1/Desc")[0].find("\"SystemIdAlias\":\"line-1\"}"), std::string::npos);
    EXPECT_EQ(seen.On("qv/w1/Bin/Tx/Desc").at(0), writer.DescriptionText());
    EXPECT_EQ(seen.On("qv/w1/Bin/Tx/Symbols").at(0),
              std::string(reinterpret_cast<const char*>(o.Upload.Data()), o.Upload.TotalLength()));
    StreamStatus status;
    const std::string run = seen.On("qv/w1/Bin/Tx/Status").at(0);
    QV_ASSERT_OK(StreamStatusFromJson(run.data(), run.size(), status));
    EXPECT_EQ(status.State, StreamState::Run);
    EXPECT_EQ(status.MessageCount, 0u);

    // One data message per sample with one sample per buffer.
    std::vector<std::uint8_t> image(12, 0);
    for (int i = 0; i < 3; ++i) {
        // The first byte numbers the samples, so the three images differ.
        image[0] = static_cast<std::uint8_t>(i);
        QV_ASSERT_OK(writer.AddSample(MemSample(image, 133000000000000000 + i * 10000), 5000));
    }
    EXPECT_EQ(writer.MessageCount(), 3u);
    ASSERT_TRUE(WaitFor([&] { return seen.On("qv/w1/Bin/Tx/Data").size() == 3; }));

    QV_ASSERT_OK(writer.SetPending(5000));
    ASSERT_TRUE(WaitFor([&] { return seen.On("qv/w1/Bin/Tx/Status").size() == 2; }));
    const std::string pending = seen.On("qv/w1/Bin/Tx/Status")[1];
    QV_ASSERT_OK(StreamStatusFromJson(pending.data(), pending.size(), status));
    EXPECT_EQ(status.State, StreamState::Pending);
    // The count covers data messages only: the status sent at the start reported 0, and after
    // three samples it is 3, untouched by the descriptive messages.
    EXPECT_EQ(status.MessageCount, 3u);

    QV_ASSERT_OK(writer.Stop(5000));
    EXPECT_FALSE(writer.IsConnected());
    // Offline first, then the retained description, symbols and status are
    // removed; the data topic is left alone.
    ASSERT_TRUE(WaitFor([&] { return seen.On("qv/w1/Bin/Tx/Status").size() == 3; }));
    std::vector<std::string> order;
    for (const auto& m : seen.Messages())
        order.push_back(m.first + (m.second.empty() ? " (empty)" : ""));
    // The third status message is the empty one that ends the clean-up, so the four messages of
    // Stop are complete by now. An empty retained payload makes the broker drop its stored
    // message, while current subscribers still receive it as an empty one.
    const std::vector<std::string> tail(order.end() - 4, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"qv/w1/Desc", "qv/w1/Bin/Tx/Desc (empty)", "qv/w1/Bin/Tx/Symbols (empty)",
                                              "qv/w1/Bin/Tx/Status (empty)"}));
    EXPECT_EQ(seen.On("qv/w1/Desc").back().rfind("{\"Online\":false", 0), 0u);
    // Still three: Stop sends no empty message to the data topic, which a reader would otherwise
    // have to tell from a sample.
    EXPECT_EQ(seen.On("qv/w1/Bin/Tx/Data").size(), 3u);

    // Started again, the stream is retained again.
    QV_ASSERT_OK(writer.Start(5000));
    // The same writer starts again without another Init. The fourth status follows Run, Pending
    // and the empty message, which shows that Stop leaves the prepared description and symbols
    // usable.
    ASSERT_TRUE(WaitFor([&] { return seen.On("qv/w1/Bin/Tx/Status").size() == 4; }));
}

}  // namespace aly_mqtt_writer_test
}  // namespace
}  // namespace QvMeasSrv
