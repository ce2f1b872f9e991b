/*
 * Tests the binary stream reader, from the topics it derives and the symbol uploads it accepts to
 * live reads through a broker. In the broker tests a writer is started first, since the reader's
 * Connect waits for retained messages; BeginRead then passes samples to a sink until the device
 * goes offline, bad data arrives or EndRead is called. An ended read sends the sink an empty
 * sample as end mark and keeps its error for EndRead. The last test reads through the pull
 * wrapper, where the caller fetches one sample at a time while another thread writes.
 */
#include "measlib/alymqtt/aly_mqtt_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "measlib/alymqtt/aly_mqtt_writer.h"
#include "measlib/alymqtt/mqtt_pull_readers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"
#include "alymqtt_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace aly_mqtt_reader_test {

using QvIot::Testing::WaitFor;

// The two symbols are packed without a gap, so a sample is 8 + 4 = 12 bytes. Image(), the writer's
// data size and the size checks depend on this.
QvKpw::SymbolAndTypeUpload TwoSymbolUpload() {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020)};
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_EXPECT_OK(built) << built.GetResult().ToString();
    return built.IsOk() ? std::move(built).Value() : QvKpw::SymbolAndTypeUpload();
}

// The upload in the form in which it arrives as a message: a header of 64 bytes followed by the
// symbol and type areas.
std::vector<std::uint8_t> Bytes(const QvKpw::SymbolAndTypeUpload& upload) {
    return std::vector<std::uint8_t>(upload.Data(), upload.Data() + upload.TotalLength());
}

// Collects the samples of a read; the empty sample is the end mark.
class Collector : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        // A size that cannot be read counts as zero and therefore as an end mark.
        std::vector<std::uint8_t> bytes(sample.Size(0).IsOk() ? sample.Size(0).Value() : 0);
        std::int64_t time = 0;
        if (!bytes.empty())
            (void)sample.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &time, 0);
        // Samples arrive while the test thread polls the counters, so the members are private and
        // reached only under this lock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes.empty())
            ++ends_;
        else
            samples_.emplace_back(time, std::move(bytes));
        return stopAfter_ == 0 || samples_.size() < stopAfter_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    int Ends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    // Returns a copy, so the caller can go through the samples without holding the lock.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    std::size_t stopAfter_ = 0;

  private:
    std::mutex mutex_;
    int ends_ = 0;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> samples_;
};

TEST(AlyMqttReaderTopics, BaseFromTopicAndNullArguments) {
    auto client = std::make_shared<MqttClient>();
    AlyMqttReader a;
    // The ending of a known data topic is cut off to get the base "x". This reader then builds its
    // own binary topic from it, although a JSON topic was given.
    QV_ASSERT_OK(a.SetClient(client, "x/Json/Tx/Data", false));
    EXPECT_EQ(a.TopicBase(), "x");
    EXPECT_EQ(a.DataTopic(), "x/Bin/Tx/Data");
    // Cutting the ending here would leave an empty base, so the whole text is kept as the base and
    // the ending is added a second time.
    QV_ASSERT_OK(a.SetClient(client, "/Bin/Tx/Data", false));
    EXPECT_EQ(a.DataTopic(), "/Bin/Tx/Data/Bin/Tx/Data");
    EXPECT_EQ(a.SetClient(nullptr, "x", false).Message(), "Mqtt client is null.");
    EXPECT_EQ(a.SetClient(client, "", false).Message(), "Mqtt topic is empty.");
    AlyMqttReader none;
    // Neither Init nor SetClient was called, so there is no client; Connect reports this as an
    // error code.
    EXPECT_EQ(none.Connect(0).Code(), 0x718u);
    Collector sink;
    // The missing sink is reported even though this reader has no client either, so the argument
    // is checked first.
    EXPECT_EQ(none.BeginRead(nullptr, 0).Message(), "Empty data callback.");
}

// Symbol uploads from the broker are hostile: every declared length is
// checked against the message, in 64 bits.
TEST(AlyMqttReaderSymbols, HostileUploads) {
    const std::vector<std::uint8_t> good = Bytes(TwoSymbolUpload());
    // The cases below edit and cut the 64-byte header in place, so the valid upload has to be at
    // least that long.
    ASSERT_GE(good.size(), 64u);
    // Works on a new copy each time, so one case's edit does not leak into the next.
    auto patched = [&](void (*edit)(QvKpw::UploadHeader&)) {
        std::vector<std::uint8_t> b = good;
        edit(*reinterpret_cast<QvKpw::UploadHeader*>(b.data()));
        return b;
    };
    std::vector<std::uint8_t> headerOnly(64, 0);
    // Both area lengths are zero and fit the message, so this one passes the length checks and
    // fails only on its hash.
    reinterpret_cast<QvKpw::UploadHeader*>(headerOnly.data())->headerSize = 64;
    // Code 0x706 stands for lengths that do not fit the message, 0x70E for a message that is well
    // formed but has unusable content. The two groups also differ in whether the upload is kept,
    // which is checked at the end of the loop.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t code;  // 0: accepted
        const char* message;
        bool flagged;
    } cases[] = {
        {"63 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 63), 0x706, "Symbol message is corrupt.",
         false},
        {"areas wrap 32 bits", patched([](QvKpw::UploadHeader& h) {
             // The sum is 0x100000030, which in 32 bits would shrink to 0x30 and could seem to fit
             // the message. Only a 64-bit sum shows that it does not.
             h.symbolLength = 0xFFFFFFF0u;
             h.datatypeLength = 0x40;
         }),
         0x706, "Symbol message is corrupt.", false},
        {"areas past the message", patched([](QvKpw::UploadHeader& h) { h.datatypeLength += 1; }), 0x706,
         "Symbol message is corrupt.", false},
        {"small header size", patched([](QvKpw::UploadHeader& h) { h.headerSize = 12; }), 0x706,
         "Symbol message is corrupt.", false},
        {"header only", headerOnly, 0x70E, "Symbol hash is invalid.", true},
        {"no symbols", patched([](QvKpw::UploadHeader& h) { h.symbolCount = 0; }), 0x70E, "Symbol count is zero.",
         true},
        {"no types", patched([](QvKpw::UploadHeader& h) { h.datatypeCount = 0; }), 0x70E, "Datatype count is zero.",
         true},
        {"symbol entry longer than its area", patched([](QvKpw::UploadHeader& h) { h.symbolCount = 1000; }), 0, "",
         true},
        {"good", good, 0, "", true},
    };
    for (const Case& c : cases) {
        // A new reader for each case, because errors and uploads stay in the reader.
        AlyMqttReader reader;
        reader.OnSymbols(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), "t");
        const Result r = reader.GetError(true);
        EXPECT_EQ(r.Code(), c.code) << c.name << ": " << r.ToString();
        if (c.code != 0) {
            EXPECT_EQ(r.Message(), c.message) << c.name;
        }
        // An upload refused for its lengths is not kept. One refused for a zero count still is,
        // while the bare 64-byte header leaves nothing to hold.
        EXPECT_EQ(reader.SymbolUpload().HasData(), c.code != 0x706 && c.bytes.size() != 64) << c.name;
    }
    // An entry whose own length runs past the symbol area ends the walk.
    std::vector<std::uint8_t> longEntry = good;
    std::uint32_t huge = 0x7FFFFFFF;
    // The first symbol entry follows the 64-byte header and begins with its own length, so this
    // makes that entry claim far more than the area holds.
    std::memcpy(longEntry.data() + 64, &huge, 4);
    AlyMqttReader reader;
    reader.OnSymbols(longEntry.data(), static_cast<std::int32_t>(longEntry.size()), "t");
    // The walk stops before it has accepted a single symbol, so the sample size is 0. The unedited
    // upload below gives 8 + 4 = 12.
    EXPECT_EQ(UploadSampleSize(reader.SymbolUpload()), 0u);
    AlyMqttReader fine;
    fine.OnSymbols(good.data(), static_cast<std::int32_t>(good.size()), "t");
    EXPECT_EQ(UploadSampleSize(fine.SymbolUpload()), 12u);
}

using AlyMqttReaderBroker = Testing::WithBroker<::testing::Test>;

// perBuffer is the number of samples sent in one message, and so decides whether a test has to
// flush the writer at the end.
AlyMqttWriterOptions WriterOptions(const std::string& topic, std::uint16_t port, std::uint32_t perBuffer) {
    AlyMqttWriterOptions o;
    o.Settings.dataSize = 12;
    o.Settings.samplesPerBuffer = perBuffer;
    o.Mqtt.Topic = topic;
    o.Mqtt.Host = "127.0.0.1";
    o.Mqtt.TcpPort = port;
    o.Mqtt.Tls.Version.clear();
    o.Mqtt.ClientId = "qv-writer-" + topic;
    // Travels in the device status, where the first broker test reads it back.
    o.SystemIdAlias = "line-1";
    o.Upload = TwoSymbolUpload();
    return o;
}

MqttConfig ReaderConfig(const std::string& topic, std::uint16_t port, const std::string& id) {
    MqttConfig c;
    c.Host = "127.0.0.1";
    c.TcpPort = port;
    c.Topic = topic;
    c.ClientId = id;
    c.Tls.Version.clear();
    c.AutoConnect = false;
    return c;
}

// Each index gives a different image, so a lost, repeated or swapped sample shows up in a
// comparison. Index 3 gives the double 1.5 and the integer 3.
std::vector<std::uint8_t> Image(int i) {
    std::vector<std::uint8_t> image(12, 0);
    const double v = i * 0.5;
    std::memcpy(image.data(), &v, 8);
    std::memcpy(image.data() + 8, &i, 4);
    return image;
}

TEST_F(AlyMqttReaderBroker, ReadsALiveStreamUntilTheDeviceGoesOffline) {
    AlyMqttWriter writer;
    QV_ASSERT_OK(writer.Init(WriterOptions("qv/r1", broker_->plainPort, 4)));
    QV_ASSERT_OK(writer.Start(5000));

    AlyMqttReader reader;
    // The full data topic is given; the writer above was set up with the base alone.
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/r1/Bin/Tx/Data", broker_->plainPort, "qv-reader-1")));
    QV_ASSERT_OK(reader.Connect(5000)) << reader.GetError(false).ToString();
    // Connect returns once status, description and symbols are in, so these can be checked without
    // waiting.
    EXPECT_TRUE(reader.IsReady());
    EXPECT_TRUE(reader.IsDeviceOnline());
    EXPECT_EQ(reader.StreamDescription().dataSize, 12);
    EXPECT_EQ(reader.GetDeviceStatus().SystemIdAlias, "line-1");

    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));
    // A second read is refused while one runs, and the running one goes on undisturbed.
    EXPECT_EQ(reader.BeginRead(&sink, 5000).Message(), "Read is still in progress.");
    const std::int64_t t0 = 800000000000000000;
    // Twelve samples at four per buffer fill exactly three messages, so they all go out without a
    // flush.
    for (int i = 0; i < 12; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(Image(i), t0 + i * 1000000), 5000));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 12; })) << sink.Count();
    // Times come back as DC time (ns); the writer took file time (100 ns).
    const auto samples = sink.Samples();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(samples[i].second, Image(i)) << i;
        // A step of 1000000 units of 100 ns is 100 ms, or 100000000 ns.
        EXPECT_EQ(samples[i].first - samples[0].first, i * 100000000LL) << i;
    }
    // Offline ends the read: the end mark reaches the sink and the reader is idle.
    QV_ASSERT_OK(writer.Stop(5000));
    QV_ASSERT_OK(reader.WaitData(5000));
    EXPECT_EQ(sink.Ends(), 1);
    EXPECT_TRUE(reader.IsIdle());
    const Result ended = reader.EndRead();
    // The offline device status, then the cleared stream description: the
    // last of them is what stays latched.
    EXPECT_TRUE(ended.Code() == 0x71Fu || ended.Code() == 0x8003u) << ended.ToString();
    // The first EndRead handed out the error of the read, so a second call finds nothing left to
    // report.
    QV_EXPECT_OK(reader.EndRead());
}

TEST_F(AlyMqttReaderBroker, CorruptDataEndsTheReadAndWaitTimesOut) {
    AlyMqttWriter writer;
    QV_ASSERT_OK(writer.Init(WriterOptions("qv/r2", broker_->plainPort, 1)));
    QV_ASSERT_OK(writer.Start(5000));
    AlyMqttReader reader;
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/r2", broker_->plainPort, "qv-reader-2")));
    QV_ASSERT_OK(reader.Connect(5000));
    Collector sink;
    QV_ASSERT_OK(reader.BeginRead(&sink, 5000));
    // A timeout only ends the waiting. The read itself goes on, as the bad message below still
    // reaches it.
    EXPECT_EQ(reader.WaitData(200).Message(), "Data timeout elapsed.");

    // Shorter than a stream head.
    const std::string garbage(5, '\x7f');
    // Sent through the writer's own client on its data topic, so to the reader it arrives like any
    // message of the stream.
    ASSERT_TRUE(writer.Client()
                    ->Publish("qv/r2/Bin/Tx/Data", reinterpret_cast<const std::uint8_t*>(garbage.data()),
                              static_cast<std::uint32_t>(garbage.size()), 1, false, true, 5000)
                    .IsOk());
    // The wait succeeds because the read is over; what went wrong is reported by EndRead.
    QV_ASSERT_OK(reader.WaitData(5000));
    EXPECT_EQ(sink.Ends(), 1);
    const Result r = reader.EndRead();
    EXPECT_FALSE(r.IsOk());
    EXPECT_NE(r.ToString().find("Failed to handle data message."), std::string::npos) << r.ToString();

    // The reader reads again after a failed read.
    Collector again;
    // No new Connect is needed: the description and symbols from before the failed read still
    // apply.
    QV_ASSERT_OK(reader.BeginRead(&again, 5000));
    // The buffer holds one sample, so this one is sent at once.
    QV_ASSERT_OK(writer.AddSample(MemSample(Image(3), 900000000000000000), 5000));
    ASSERT_TRUE(WaitFor([&] { return again.Count() == 1; }));
    QV_EXPECT_OK(reader.EndRead());
    // A read ended by the caller also sends one end mark, just like a read that ended by itself.
    EXPECT_EQ(again.Ends(), 1);
}

TEST_F(AlyMqttReaderBroker, ConnectFailsWithoutRetainedDevice) {
    AlyMqttReader reader;
    // Nothing is published under this base, so no retained message can arrive. The error names the
    // device status topic and the time that was waited.
    QV_ASSERT_OK(reader.Init(ReaderConfig("qv/none", broker_->plainPort, "qv-reader-3")));
    const Result r = reader.Connect(300);
    EXPECT_EQ(r.Code(), 0x719u);
    EXPECT_EQ(r.Message(), "Failed to receive retain message from qv/none/Desc in 300 ms.");
}

TEST_F(AlyMqttReaderBroker, PullReaderDeliversSamplesThenEnds) {
    AlyMqttWriter writer;
    // 100 samples at eight per buffer make twelve full messages and leave four samples, which are
    // sent only by SetStopped in the producer.
    QV_ASSERT_OK(writer.Init(WriterOptions("qv/p1", broker_->plainPort, 8)));
    QV_ASSERT_OK(writer.Start(5000));

    auto reader = std::make_shared<AlyMqttReader>();
    QV_ASSERT_OK(reader->Init(ReaderConfig("qv/p1", broker_->plainPort, "qv-pull-1")));
    MqttPullReader pull(reader);
    // Open connects the reader and begins the read, so neither is called here. The symbols and the
    // sample size are known once it returns, before the first sample.
    QV_ASSERT_OK(pull.Open(5000));
    ASSERT_EQ(pull.Symbols().size(), 2u);
    EXPECT_EQ(pull.Symbols()[0].Name, "value");
    EXPECT_EQ(pull.Symbols()[1].TypeId, TypeId::DINT);
    EXPECT_EQ(pull.CurrentSize(0), 12u);
    // A live stream cannot be rewound.
    EXPECT_EQ(pull.Reset().Message(), "Reset not supported for MQTT sources.");

    const int n = 100;
    // Writing runs on its own thread so that Next can wait for samples while they are still being
    // sent. A fatal assertion in here leaves only this function, not the test.
    std::thread producer([&] {
        for (int i = 0; i < n; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(Image(i), 100 + i), 5000));
        // The stopped status sends the buffer's last samples.
        QV_ASSERT_OK(writer.SetStopped(5000));
        // Going offline is what ends the loop below.
        QV_ASSERT_OK(writer.Stop(5000));
    });
    int got = 0;
    std::int64_t first = 0;
    for (;;) {
        auto next = pull.Next();
        QV_ASSERT_OK(next) << next.GetResult().ToString();
        // The end of the stream is a successful result with the value false, so the offline device
        // is not reported as an error here.
        if (!next.Value())
            break;
        std::vector<std::uint8_t> out(12, 0xEE);
        std::int64_t time = 0;
        // One byte too few is refused without writing to the buffer, as its fill pattern shows,
        // and without using up the sample, which the next call still gets.
        EXPECT_EQ(pull.Read(out.data(), 11, &time, 0).Message(), "Buffer too small.");
        EXPECT_EQ(out, std::vector<std::uint8_t>(12, 0xEE));
        QV_ASSERT_OK(pull.Read(out.data(), 12, &time, 0));
        if (got == 0)
            first = time;
        EXPECT_EQ(out, Image(got));
        // The writer's times rise by one unit of 100 ns per sample.
        EXPECT_EQ(time - first, got * 100LL);
        ++got;
    }
    // The thread must be joined before it is destroyed, or the program would terminate.
    producer.join();
    EXPECT_EQ(got, n);
}

}  // namespace aly_mqtt_reader_test
}  // namespace
}  // namespace QvMeasSrv
