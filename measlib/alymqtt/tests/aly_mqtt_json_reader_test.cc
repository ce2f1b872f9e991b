/*
 * Feeds the JSON reader from three sources: documents published by hand through a local broker,
 * documents made by the JSON writer, and messages handed straight to the reader's callbacks. In
 * the broker tests a stream must be announced before the reader connects, and the read must have
 * begun before data is published, because data is not retained by the hand-made stream. The reader
 * turns each JSON sample into a binary image laid out by the symbols and passes it to a sink,
 * which the tests compare with an expected image. A member missing from a sample keeps its value
 * from the sample before, so the order of messages within a read decides the expected images. The
 * last tests bound the size of those images and the bytes copied for them.
 */
#include "measlib/alymqtt/aly_mqtt_json_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/alymqtt/aly_mqtt_json_writer.h"
#include "measlib/alymqtt/aly_mqtt_writer.h"
#include "measlib/model/upload_builder.h"
#include "alymqtt_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using QvIot::Testing::WaitFor;

// Describes a packed 12-byte sample: a double at bytes 0 to 7 and a 32-bit integer at bytes 8 to
// 11. Image() and the data sizes of 12 in the tests rely on these offsets and must change with
// them.
QvKpw::SymbolAndTypeUpload Upload() {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020)};
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_EXPECT_OK(built);
    // A failed build is recorded by the expectation above and then yields an empty upload, since a
    // function that returns a value cannot use a fatal assertion.
    return built.IsOk() ? std::move(built).Value() : QvKpw::SymbolAndTypeUpload();
}

// Keeps a copy of each sample's time and bytes, and counts empty samples as end marks. The tests
// index samples directly, so they first wait until Count() or WaitData() shows that the expected
// samples have arrived.
class Collector : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        // A size that cannot be read is treated like size zero, so it also counts as an end mark.
        std::vector<std::uint8_t> bytes(sample.Size(0).IsOk() ? sample.Size(0).Value() : 0);
        std::int64_t time = 0;
        if (!bytes.empty())
            (void)sample.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &time, 0);
        // The bytes are copied before the lock is taken; the mutex guards only the two members
        // that Count() and the tests look at while messages arrive.
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes.empty())
            ++ends;
        else
            samples.emplace_back(time, std::move(bytes));
        return true;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples.size();
    }
    std::mutex mutex_;
    int ends = 0;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> samples;
};

// Builds the image that Upload() describes, in host byte order. Image(1.5, 7) holds the double in
// the first eight bytes and 7 in the last four.
std::vector<std::uint8_t> Image(double value, std::int32_t count) {
    std::vector<std::uint8_t> image(12, 0);
    std::memcpy(image.data(), &value, 8);
    std::memcpy(image.data() + 8, &count, 4);
    return image;
}

using AlyMqttJsonReaderBroker = Testing::WithBroker<::testing::Test>;

// A JSON stream announced by hand: device status, description and symbols
// retained under base + "/Json/Tx/".
class JsonStream {
  public:
    // Publishes the three retained messages that a reader needs to connect. dataSize is only what
    // the description declares and is independent of the upload, so a test can declare 4 bytes
    // while a symbol lies far beyond them.
    JsonStream(std::uint16_t port, const std::string& base, QvKpw::SymbolAndTypeUpload upload = Upload(),
               std::uint32_t dataSize = 12)
        : base_(base) {
        MqttConfig c;
        c.Host = "127.0.0.1";
        c.TcpPort = port;
        // A broker drops an existing connection when a second client arrives with the same id, so
        // the id carries the base topic to keep streams apart.
        c.ClientId = "qv-json-device-" + base;
        c.Topic = base;
        c.Tls.Version.clear();
        QV_EXPECT_OK(client_.Create(c));
        QV_EXPECT_OK(client_.Connect(5000));
        DeviceStatus online;
        online.Online = true;
        std::vector<std::uint8_t> status;
        QV_EXPECT_OK(DeviceStatusToJson(online, status));
        Put(base + "/Desc", status, true);
        // This writer is initialised but never started; it serves to produce a description text in
        // the form a real writer would announce.
        AlyMqttWriterOptions o;
        o.Settings.dataSize = dataSize;
        o.Mqtt.Topic = base;
        o.Mqtt.Host = "127.0.0.1";
        o.Mqtt.TcpPort = port;
        o.Mqtt.Tls.Version.clear();
        // The upload is moved here and published from the options below, so the parameter must not
        // be read after this line.
        o.Upload = std::move(upload);
        AlyMqttWriter describer;
        QV_EXPECT_OK(describer.Init(o));
        const std::string& desc = describer.DescriptionText();
        Put(base + "/Json/Tx/Desc", std::vector<std::uint8_t>(desc.begin(), desc.end()), true);
        Put(base + "/Json/Tx/Symbols",
            std::vector<std::uint8_t>(o.Upload.Data(), o.Upload.Data() + o.Upload.TotalLength()), true);
    }
    // An empty retained message removes the one the broker holds for that topic, so a later reader
    // of this base does not find a stream that has gone. Results are dropped because a destructor
    // has nobody to report them to.
    ~JsonStream() {
        for (const char* t : {"/Desc", "/Json/Tx/Desc", "/Json/Tx/Symbols"})
            (void)client_.Publish(base_ + t, nullptr, 0, 1, true, true, 5000);
    }
    void Put(const std::string& topic, const std::vector<std::uint8_t>& bytes, bool retain) {
        QV_EXPECT_OK(
            client_.Publish(topic, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, retain, true, 5000));
    }
    // Data is sent without the retain flag, so only a reader that has already subscribed gets it.
    // Call BeginRead before this.
    void Data(const std::string& text) {
        Put(base_ + "/Json/Tx/Data", std::vector<std::uint8_t>(text.begin(), text.end()), false);
    }

  private:
    std::string base_;
    MqttClient client_;
};

// The topic may be the base or a full data topic, as the tests pass both. Each client alive at the
// same time needs its own id.
MqttConfig ReaderConfig(const std::string& topic, std::uint16_t port, const std::string& id) {
    MqttConfig c;
    c.Host = "127.0.0.1";
    c.TcpPort = port;
    c.Topic = topic;
    c.ClientId = id;
    c.Tls.Version.clear();
    // The tests call Connect themselves so that its result can be checked.
    c.AutoConnect = false;
    return c;
}

// The first half runs as one read, in which the image carries over from message to message. The
// second half starts a new read for each refused document, since a refused document ends the read.
TEST_F(AlyMqttJsonReaderBroker, SampleShapesAndFailures) {
    JsonStream stream(broker_->plainPort, "qv/j1");
    AlyMqttJsonReader reader;
    // A full data topic is given here; the reader finds the base in it and reports the same data
    // topic again.
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/j1/Json/Tx/Data", broker_->plainPort, "qv-json-1")));
    QV_ASSERT_OK(reader.Connect(5000)) << reader.GetError(false).ToString();
    EXPECT_EQ(reader.DataTopic(), "qv/j1/Json/Tx/Data");

    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));
    // Values object, flat form, byte-order mark, arrays, a member left out,
    // unknown members and a value that does not convert.
    stream.Data(R"({"Timestamp":"2024-01-02T03:04:05Z","Values":{"value":1.5,"count":7}})");
    // The flat form must give exactly the same time and bytes as the nested form before it.
    stream.Data(R"({"Timestamp":"2024-01-02T03:04:05Z","value":1.5,"count":7})");
    // The time is a number instead of a string and becomes 0. "count" is missing and keeps 7,
    // while "other" matches no symbol and is ignored, which leaves (2.5, 7).
    stream.Data(
        "\xEF\xBB\xBF"
        R"({"Timestamp":7,"value":2.5,"other":1})");
    // One message gives two samples. In the first neither the time nor "x" converts, so the time
    // is 0 and the image stays (2.5, 7); the second sets count to 9 and keeps 2.5.
    stream.Data(R"([{"Timestamp":"bad","count":"x"},{"Timestamp":"","count":9}])");
    // An empty array gives no sample and does not end the read, so the total is 1 + 1 + 1 + 2 = 5.
    stream.Data("[]");
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 5; })) << sink.Count();
    EXPECT_EQ(sink.samples[0].second, Image(1.5, 7));
    EXPECT_EQ(sink.samples[1], sink.samples[0]);
    // Only a valid time text gives a time other than 0, which tells it apart from the samples
    // below.
    EXPECT_NE(sink.samples[0].first, 0);
    EXPECT_EQ(sink.samples[2], std::make_pair(std::int64_t{0}, Image(2.5, 7)));
    EXPECT_EQ(sink.samples[3], std::make_pair(std::int64_t{0}, Image(2.5, 7)));
    EXPECT_EQ(sink.samples[4], std::make_pair(std::int64_t{0}, Image(2.5, 9)));

    // An array element that is no object ends the read after the samples
    // before it.
    stream.Data(R"([{"Timestamp":"","count":1},5])");
    // WaitData succeeds because the read has ended, even though it ended with an error; the error
    // itself comes from EndRead.
    QV_ASSERT_OK(reader.WaitData(5000));
    // The element before the bad one was already delivered, which makes 5 + 1 = 6 samples,
    // followed by one end mark.
    EXPECT_EQ(sink.Count(), 6u);
    EXPECT_EQ(sink.ends, 1);
    Result r = reader.EndRead();
    EXPECT_NE(r.ToString().find("Json array element is not an object."), std::string::npos) << r.ToString();

    // Each text is refused as a whole, and the message must appear somewhere in the result of
    // EndRead. A "Values" that is no object, or a "MetaData" without "Values", marks the nested
    // form, so such a sample is not read as a flat one. The text "12" is valid JSON but neither an
    // object nor an array.
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {R"({"value":1})", "Json key 'Timestamp' could not be found."},
        {R"({"Timestamp":"","Values":3})", "Quivane json sample contains no 'Values' json object."},
        {R"({"Timestamp":"","MetaData":{},"value":1})", "Quivane json sample contains no 'Values' json object."},
        {"12", "Invalid json document."},
        {"{\"Timestamp\":", "Invalid value."},
        // Deep nesting is parsed without recursion and refused as a sample.
        {std::string(100000, '['), "Invalid value."},
    };
    for (const Case& c : cases) {
        // A fresh sink for each case, so that the count below covers this document alone.
        Collector one;
        QV_ASSERT_OK(reader.BeginRead(&one, 5000));
        stream.Data(c.text);
        QV_ASSERT_OK(reader.WaitData(5000)) << c.message;
        r = reader.EndRead();
        EXPECT_NE(r.ToString().find(c.message), std::string::npos) << c.message << ": " << r.ToString();
        EXPECT_EQ(one.Count(), 0u);
    }
}

TEST_F(AlyMqttJsonReaderBroker, ImageBoundedByTheStreamsSampleSize) {
    // A symbol placed far beyond the stream's sample is never written, so
    // a message cannot grow the image.
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("near", TypeId::DINT, 0, 0x4020),
                                        Cfg::Symbol("far", TypeId::DINT, 0xFFFFF0, 0x4020)};
    // "near" fills bytes 0 to 3 and "far" starts at 0xFFFFF0, while the stream below declares a
    // sample of 4 bytes.
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_ASSERT_OK(built);
    JsonStream stream(broker_->plainPort, "qv/j2", std::move(built).Value(), 4);
    AlyMqttJsonReader reader;
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/j2", broker_->plainPort, "qv-json-2")));
    QV_ASSERT_OK(reader.Connect(5000)) << reader.GetError(false).ToString();
    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));
    // "far" comes first on purpose: skipping it must not keep the reader from applying the "near"
    // that follows.
    stream.Data(R"({"Timestamp":"","far":1,"near":2})");
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    const std::int32_t two = 2;
    // Comparing whole vectors also checks the length, so an image that had grown past four bytes
    // would fail here.
    EXPECT_EQ(sink.samples[0].second, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&two),
                                                                reinterpret_cast<const std::uint8_t*>(&two) + 4));
    QV_EXPECT_OK(reader.EndRead());
}

}  // namespace
}  // namespace QvMeasSrv

namespace QvMeasSrv {
namespace {

// perBuffer sets how many samples the writer gathers into one document. The data size of 12 has to
// match Upload().
AlyMqttWriterOptions JsonWriterOptions(const std::string& base, std::uint16_t port, std::uint32_t perBuffer) {
    AlyMqttWriterOptions o;
    o.Settings.dataSize = 12;
    o.Settings.samplesPerBuffer = perBuffer;
    o.Mqtt.Topic = base;
    o.Mqtt.Host = "127.0.0.1";
    o.Mqtt.TcpPort = port;
    o.Mqtt.Tls.Version.clear();
    o.Mqtt.ClientId = "qv-json-writer-" + base;
    o.Upload = Upload();
    return o;
}

// The JSON writer's documents, read back by the JSON reader.
TEST_F(AlyMqttJsonReaderBroker, WriterBatchesAndReaderReadsThem) {
    // A plain client listens on the data topic beside the reader, so that both the text of the
    // documents and the samples decoded from them can be checked.
    MqttConfig watch = ReaderConfig("qv/jw", broker_->plainPort, "qv-json-watch");
    // Declared before the client that is given its address, so that it is destroyed after that
    // client.
    Testing::Recorder seen;
    MqttClient watcher;
    QV_ASSERT_OK(watcher.Create(watch));
    QV_ASSERT_OK(watcher.Connect(5000));
    QV_ASSERT_OK(watcher.Subscribe("qv/jw/Json/Tx/Data", &seen, 1, 5000));

    AlyMqttJsonWriter writer;
    QV_ASSERT_OK(writer.Init(JsonWriterOptions("qv/jw", broker_->plainPort, 3)));
    EXPECT_EQ(writer.DataTopic(), "qv/jw/Json/Tx/Data");
    QV_ASSERT_OK(writer.Start(5000));

    // The reader connects after the writer has started, because it needs the stream announced by
    // then.
    AlyMqttJsonReader reader;
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/jw", broker_->plainPort, "qv-json-reader")));
    QV_ASSERT_OK(reader.Connect(5000)) << reader.GetError(false).ToString();
    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));

    const std::int64_t fileTime = 133000000000000000;
    for (int i = 0; i < 5; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(Image(i + 0.25, i), fileTime + i * 10000), 5000));
    // Three in one array; the last two go out with the stopped status.
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    // Three samples filled the first document, so two are still buffered. Without this call they
    // would not reach the reader and the wait below would time out.
    QV_ASSERT_OK(writer.SetStopped(5000));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 5; })) << sink.Count();
    const auto documents = seen.On("qv/jw/Json/Tx/Data");
    ASSERT_EQ(documents.size(), 2u);
    // Several samples in a document are written as an array; with one sample per buffer, as in the
    // next test, the document is a plain object.
    EXPECT_EQ(documents[0].front(), '[');
    EXPECT_NE(documents[0].find("\"Values\":{\"value\":0.25,\"count\":0}"), std::string::npos) << documents[0];
    EXPECT_NE(documents[0].find("\"MetaData\":{"), std::string::npos);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sink.samples[i].second, Image(i + 0.25, i)) << i;
        // The writer takes times in units of 100 ns and the reader gives nanoseconds: a step of
        // 10000 units is 1 ms, or 1000000 ns. Comparing differences cancels the different starting
        // points of the two time scales.
        EXPECT_EQ(sink.samples[i].first - sink.samples[0].first, i * 1000000LL) << i;
    }
    // The read ends before the writer stops, so its result does not depend on the device going
    // offline.
    QV_EXPECT_OK(reader.EndRead());
    QV_ASSERT_OK(writer.Stop(5000));
}

TEST_F(AlyMqttJsonReaderBroker, WriterChangedValuesOnlyAndFlat) {
    MqttConfig watch = ReaderConfig("qv/jc", broker_->plainPort, "qv-json-watch-2");
    Testing::Recorder seen;
    MqttClient watcher;
    QV_ASSERT_OK(watcher.Create(watch));
    QV_ASSERT_OK(watcher.Connect(5000));
    QV_ASSERT_OK(watcher.Subscribe("qv/jc/Json/Tx/Data", &seen, 1, 5000));

    // One sample per buffer gives each sample its own document, so that documents and samples can
    // be matched by index.
    AlyMqttWriterOptions o = JsonWriterOptions("qv/jc", broker_->plainPort, 1);
    o.ChangedValuesOnly = true;
    // With the key cleared the documents still use "Timestamp", as the expected texts show.
    o.TimestampKey.clear();
    AlyMqttJsonWriter changed;
    QV_ASSERT_OK(changed.Init(o));
    QV_ASSERT_OK(changed.Start(5000));
    // The first sample has nothing to compare with and carries both values. The second is equal to
    // it and gives empty objects, but a document is still sent. The third changes count from 2 to
    // 3 and carries only that. A time of 0 is written as an empty text.
    QV_ASSERT_OK(changed.AddSample(MemSample(Image(1, 2), 0), 5000));
    QV_ASSERT_OK(changed.AddSample(MemSample(Image(1, 2), 0), 5000));
    QV_ASSERT_OK(changed.AddSample(MemSample(Image(1, 3), 0), 5000));
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 3; }));
    auto docs = seen.On("qv/jc/Json/Tx/Data");
    // rfind from position 0 tests for a prefix, so the content of the metadata that follows is
    // left open.
    EXPECT_EQ(docs[0].rfind("{\"Timestamp\":\"\",\"Values\":{\"value\":1.0,\"count\":2}", 0), 0u) << docs[0];
    EXPECT_EQ(docs[1], "{\"Timestamp\":\"\",\"Values\":{},\"MetaData\":{}}");
    EXPECT_EQ(docs[2].rfind("{\"Timestamp\":\"\",\"Values\":{\"count\":3}", 0), 0u) << docs[2];
    QV_ASSERT_OK(changed.Stop(5000));

    // The second writer reuses these options, including the client id, so the first one has to be
    // stopped before it starts.
    o.ChangedValuesOnly = false;
    o.FlatValues = true;
    AlyMqttJsonWriter flat;
    QV_ASSERT_OK(flat.Init(o));
    QV_ASSERT_OK(flat.Start(5000));
    QV_ASSERT_OK(flat.AddSample(MemSample(Image(1, 2), 0), 5000));
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 4; }));
    // The recorder still holds the three earlier documents, hence index 3. The flat form has
    // neither a "Values" nor a "MetaData" object.
    EXPECT_EQ(seen.On("qv/jc/Json/Tx/Data")[3], "{\"Timestamp\":\"\",\"value\":1.0,\"count\":2}");
    QV_ASSERT_OK(flat.Stop(5000));
}

}  // namespace
}  // namespace QvMeasSrv

namespace QvMeasSrv {
namespace {

// The reader in the state of a running read, fed messages without a broker.
class DirectJsonReader : public AlyMqttJsonReader {
  public:
    // Sets the state directly in place of Connect and BeginRead, so no client or subscription is
    // needed. It takes the reader's own lock, which guards these members.
    void Start(IDataSink* sink) {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_ = sink;
        device_.Online = true;
    }
    using AlyMqttJsonReader::ImageBytesCopied;
};

// Looks at the size and the symbols' bytes only, so that a large image
// costs the sink nothing.
class HeadSink : public IDataSink {
  public:
    // Needs no lock, because these tests call the reader's callbacks on their own thread. Samples
    // given to this sink must be images of at least 12 bytes, as neither the cast nor the range
    // below is checked.
    ResultOr<bool> Write(const IDataSample& sample) override {
        sizes.push_back(sample.Size(0).IsOk() ? sample.Size(0).Value() : 0);
        const auto& image = static_cast<const IDataImageSample&>(sample);
        heads.emplace_back(image.ImageData(0), image.ImageData(0) + 12);
        return true;
    }
    std::vector<std::uint32_t> sizes;
    std::vector<std::vector<std::uint8_t>> heads;
};

// A reader that has taken the stream's description (declaring `dataSize`)
// and `upload` as a running read would.
void Announce(DirectJsonReader& reader, IDataSink& sink, std::uint32_t dataSize, QvKpw::SymbolAndTypeUpload upload) {
    AlyMqttWriterOptions o;
    o.Settings.dataSize = dataSize;
    o.Mqtt.Topic = "qv/jbig";
    o.Mqtt.Host = "127.0.0.1";
    // No broker runs in these tests, so the describing writer must not try to connect when it is
    // initialised.
    o.Mqtt.AutoConnect = false;
    o.Mqtt.Tls.Version.clear();
    o.Upload = std::move(upload);
    AlyMqttWriter describer;
    QV_ASSERT_OK(describer.Init(o));
    const std::string desc = describer.DescriptionText();
    reader.Start(&sink);
    // The description goes in before the symbols; both are passed exactly as they would arrive on
    // their topics.
    reader.OnStreamDescription(desc.data(), static_cast<std::int32_t>(desc.size()), "qv/jbig/Json/Tx/Desc");
    reader.OnSymbols(o.Upload.Data(), static_cast<std::int32_t>(o.Upload.TotalLength()), "qv/jbig/Json/Tx/Symbols");
    // The callbacks are called without looking at a return value, so a refused description or
    // upload shows up only here.
    QV_ASSERT_OK(reader.GetError(true));
}

// One message of `count` samples, each setting "count" to first + i.
void FeedCounts(DirectJsonReader& reader, IDataSink& sink, int count, int first) {
    // With count 3 and first 1 the message holds three objects that set count to 1, 2 and 3.
    // "value" is left out and so stays at 0.
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : ",") + R"({"Timestamp":"","count":)" + std::to_string(first + i) + "}";
    text += "]";
    reader.Start(&sink);
    reader.OnData(text.data(), static_cast<std::int32_t>(text.size()), "qv/jbig/Json/Tx/Data");
    QV_ASSERT_OK(reader.GetError(true));
}

// A declared sample size far beyond the symbols: a message of many tiny
// samples must not make sinks take that many large images. The samples
// carry what the symbols cover.
TEST(AlyMqttJsonReaderImage, DeclaredSizeBeyondTheSymbolsIsNotHandedOn) {
    DirectJsonReader reader;
    HeadSink sink;
    // The description claims 64 MiB while the symbols end at byte 12. Handing on the declared size
    // would cost 100 images of 64 MiB for this one short message. The wrapper is needed because a
    // fatal assertion inside a helper returns only from that helper.
    ASSERT_NO_FATAL_FAILURE(Announce(reader, sink, 64u << 20, Upload()));
    ASSERT_NO_FATAL_FAILURE(FeedCounts(reader, sink, 100, 0));
    ASSERT_EQ(sink.sizes.size(), 100u);
    for (std::size_t i = 0; i < sink.sizes.size(); ++i) {
        ASSERT_EQ(sink.sizes[i], 12u) << i;
        ASSERT_EQ(sink.heads[i], Image(0, static_cast<std::int32_t>(i))) << i;
    }
}

// A large image the symbols do cover and a message of many small samples:
// the work per sample follows the bytes the sample writes, not the image
// size.
TEST(AlyMqttJsonReaderImage, LargeImageCopiesOnlyWrittenBytes) {
    // "far" ends at 0xFFFFF4, so the image is 16777204 bytes long and nearly all of it lies
    // between "count" and "far", where no sample writes.
    constexpr std::uint32_t kFar = 0xFFFFF0;
    constexpr std::uint32_t kImage = kFar + 4;
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020),
                                        Cfg::Symbol("far", TypeId::DINT, kFar, 0x4020)};
    auto upload = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_ASSERT_OK(upload);
    DirectJsonReader reader;
    HeadSink sink;
    ASSERT_NO_FATAL_FAILURE(Announce(reader, sink, kImage, std::move(upload).Value()));

    constexpr int kSamples = 200;
    // The first message sets counts 0 to 199 and the second 1 to 200, so each sample differs from
    // the one before it, also across the two messages.
    for (int round = 0; round < 2; ++round)
        ASSERT_NO_FATAL_FAILURE(FeedCounts(reader, sink, kSamples, round));
    ASSERT_EQ(sink.sizes.size(), 2u * kSamples);
    for (std::size_t i = 0; i < sink.sizes.size(); ++i) {
        ASSERT_EQ(sink.sizes[i], kImage);
        const auto round = static_cast<std::int32_t>(i / kSamples);
        // Sample 399 belongs to round 1 and expects 399 % 200 + 1 = 200. Each head must hold its
        // own count, although the image is not copied anew for each sample.
        ASSERT_EQ(sink.heads[i], Image(0, static_cast<std::int32_t>(i % kSamples) + round)) << i;
    }
    // One whole image with the first sample, then the four bytes each
    // further sample wrote.
    EXPECT_EQ(reader.ImageBytesCopied(), std::uint64_t{kImage} + 4u * (2 * kSamples - 1));
}

}  // namespace
}  // namespace QvMeasSrv
