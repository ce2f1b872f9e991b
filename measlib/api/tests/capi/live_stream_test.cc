// Live streams through the exported functions, against a mosquitto broker
// the suite starts on free loopback ports with the shared test broker
// (skipped when mosquitto is not installed).

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi_test_support.h"
#include "measlib/testing/test_broker.h"
#include "upload_builder.h"

namespace capi_test::live_stream_test {
namespace {

using ::testing::HasSubstr;

// Collects what OnSample delivers during one read. The mutex is needed because a background read
// may call OnSample while the test thread polls Count. The tests index samples directly, without
// the lock, only after the read has ended or returned.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> samples;
    int32_t answer = 0;
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
};

// Copies the bytes into a vector of their own, so the samples can be compared after the read is
// over. A call with size 0 is stored as an empty vector, which is how the tests recognise the end
// marker. The result is whatever the test put into answer: 0 keeps the read going, 4 cancels it.
int32_t OnSample(const void* data, uint32_t size, int64_t time, void* context) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(received->mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    received->samples.emplace_back(time, std::vector<uint8_t>(bytes, bytes + size));
    return received->answer;
}

// The context must point to a uint32_t. The unusual result 17 lets a test see that the callback's
// own return value comes back out of the exported function.
int32_t OnUpload(const void*, uint32_t size, void* context) {
    *static_cast<uint32_t*>(context) = size;
    return 17;
}

// Polls every 5 ms for up to 20 seconds and returns as soon as the condition holds. The condition
// runs without any lock, so it must do its own locking, as Received::Count does. The steady clock
// keeps the deadline unaffected by changes to the system time.
template <class F>
bool WaitFor(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class LiveStreamTest : public InitialisedTest {
  protected:
    static void SetUpTestSuite() {
        broker_ = new QvIot::Testing::TestBroker;
        // A failed start leaves broker_ null. brokerInstalled_ is set only on this path and
        // separates a missing program, which skips the tests, from a broker that is present but
        // did not start, which fails them.
        if (!broker_->Start(&brokerFailure_)) {
            brokerInstalled_ = !QvIot::Testing::FindMosquitto().empty();
            delete broker_;
            broker_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        InitialisedTest::SetUp();
        // The skip must come before the assertion below, otherwise a machine without mosquitto
        // would report failures. Both leave SetUp early, and the test body then does not run.
        if (broker_ == nullptr && !brokerInstalled_)
            GTEST_SKIP() << "the mosquitto broker is not installed";
        ASSERT_NE(broker_, nullptr) << "the mosquitto broker did not start: " << brokerFailure_;
        // Describes a 16 byte image: count in bytes 0 to 3, a gap in bytes 4 to 7, value in bytes
        // 8 to 15. Image and dataSize must stay in step with this layout.
        upload_ = UploadBuilder()
                      .Symbol("count", "DINT", 0, 4, kKpwInt32)
                      .Symbol("value", "LREAL", 8, 8, kKpwReal64)
                      .Type("DINT", 4, kKpwInt32)
                      .Type("LREAL", 8, kKpwReal64)
                      .Build();
        stream_ = QvQuantix_StreamOptions{};
        // Only a pointer into upload_ is stored, so upload_ must not be resized or reassigned
        // while stream_ is in use.
        stream_.symbolUpload = upload_.data();
        stream_.symbolUploadSize = static_cast<uint32_t>(upload_.size());
        stream_.versionMajor = 1;
        stream_.versionMinor = 2;
        stream_.dataSize = 16;
        stream_.cycleTime = 10000;
        stream_.samplesPerBuffer = 1;
        stream_.buffersPerFile = 1;
        live_ = QvQuantix_LiveStreamOptions{};
        live_.timeout = 5000;
        // Short, so that a read without samples gives up quickly. The cancel test's producer
        // sleeps 50 ms before its first sample, which has to arrive before this time-out elapses.
        live_.dataTimeout = 300;
        live_.systemIdAlias = "line-1";
    }
    // Needs a running broker, since it takes the port from broker_. The returned options hold raw
    // pointers to clientId and topic_, so both must outlive their use. Each connection open at the
    // same time needs its own client id, because an MQTT broker drops the older connection when an
    // id is used again.
    QvQuantix_IotOptions Mqtt(const char* clientId) {
        QvQuantix_IotOptions o{};
        o.tcpPort = broker_->plainPort;
        o.keepAlive = 30000;
        o.cleanSession = 1;
        o.clientId = clientId;
        o.host = "127.0.0.1";
        o.topic = topic_.c_str();
        return o;
    }

    // Static because the broker is started once for the suite, while googletest creates a new
    // fixture object for each test.
    static inline QvIot::Testing::TestBroker* broker_ = nullptr;
    static inline bool brokerInstalled_ = false;
    static inline std::string brokerFailure_;
    std::vector<uint8_t> upload_;
    QvQuantix_StreamOptions stream_{};
    QvQuantix_LiveStreamOptions live_{};
    // The test name makes the topic unique, for example qv/live/OpenChecksItsArguments, so one
    // test's reader does not receive another test's samples.
    std::string topic_ = "qv/live/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Builds the image for sample i. Image(2) has the integer 2 in bytes 0 to 3 and the double 3.0 in
// bytes 8 to 15. The gap is zeroed because the tests compare whole images byte by byte.
std::vector<uint8_t> Image(int32_t i) {
    std::vector<uint8_t> image(16, 0);
    const double v = i * 1.5;
    std::memcpy(image.data(), &i, 4);
    std::memcpy(image.data() + 8, &v, 8);
    return image;
}

TEST_F(LiveStreamTest, PublishedSamplesReachABackgroundRead) {
    const QvQuantix_IotOptions wm = Mqtt("qv-live-w1");
    QvQuantix_LiveStreamHandle* writer = nullptr;
    // The fourth argument selects the direction: 0 opens the stream for writing, 1 for reading.
    ASSERT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, &wm, 0, &writer), 0) << LastErrorText();
    const QvQuantix_IotOptions rm = Mqtt("qv-live-r1");
    QvQuantix_LiveStreamHandle* reader = nullptr;
    // Reading ignores the stream options.
    ASSERT_EQ(QvQuantix_LiveStreamOpen(nullptr, &live_, &rm, 1, &reader), 0) << LastErrorText();
    uint32_t uploadSize = 0;
    EXPECT_EQ(QvQuantix_LiveStreamSymbols(reader, &uploadSize, &OnUpload), 17);
    EXPECT_EQ(uploadSize, upload_.size());
    EXPECT_EQ(QvQuantix_LiveStreamSymbols(writer, &uploadSize, &OnUpload), 1);
    EXPECT_EQ(LastErrorText(), "Reading/writing not is permitted (1796). Stream is not readable.");
    // Starts at -1 so that the 0 expected below proves the call wrote the value. The two null
    // arguments show that the other outputs may be left out.
    int64_t offset = -1;
    EXPECT_EQ(QvQuantix_LiveStreamGetClockInfo(reader, &offset, nullptr, nullptr), 0);
    EXPECT_EQ(offset, 0);

    Received received;
    // Returns while the read goes on in the background, so received must stay alive until EndRead
    // has returned.
    ASSERT_EQ(QvQuantix_LiveStreamBeginRead(reader, &received, &OnSample), 0) << LastErrorText();
    // File time counts steps of 100 ns, so adding 10000 per sample moves the time by 1 ms: sample
    // 3 is stamped 133000000000030000.
    const int64_t fileTime = 133000000000000000;
    for (int32_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> image = Image(i);
        ASSERT_EQ(QvQuantix_LiveStreamAddSample(writer, image.data(), 16, fileTime + i * 10000), 0) << LastErrorText();
    }
    EXPECT_EQ(QvQuantix_LiveStreamAddSample(reader, upload_.data(), 16, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 10; })) << received.Count();
    // Ends the callbacks before the loop below reads the samples without taking the lock.
    ASSERT_EQ(QvQuantix_LiveStreamEndRead(reader), 0) << LastErrorText();
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(received.samples[i].second, Image(i)) << i;
        // Without DC time in the stream description, times come as file time.
        EXPECT_EQ(received.samples[i].first, fileTime + i * 10000) << i;
    }
    EXPECT_EQ(QvQuantix_LiveStreamCheck(reader), 0);
    EXPECT_EQ(QvQuantix_LiveStreamCheck(writer), 0);

    // Closing during a background read ends the read first.
    Received more;
    ASSERT_EQ(QvQuantix_LiveStreamBeginRead(reader, &more, &OnSample), 0) << LastErrorText();
    // There is deliberately no EndRead before this call. The callback may still write to more
    // until Close returns, so more has to outlive it.
    EXPECT_EQ(QvQuantix_LiveStreamClose(reader), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_LiveStreamClose(writer), 0) << LastErrorText();
}

TEST_F(LiveStreamTest, BlockingReadTimesOutAndCancels) {
    const QvQuantix_IotOptions wm = Mqtt("qv-live-w2");
    QvQuantix_LiveStreamHandle* writer = nullptr;
    ASSERT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, &wm, 0, &writer), 0) << LastErrorText();
    const QvQuantix_IotOptions rm = Mqtt("qv-live-r2");
    QvQuantix_LiveStreamHandle* reader = nullptr;
    ASSERT_EQ(QvQuantix_LiveStreamOpen(nullptr, &live_, &rm, 1, &reader), 0) << LastErrorText();

    Received quiet;
    // Nothing has been published yet, so this blocking call can only end through the data
    // time-out.
    EXPECT_NE(QvQuantix_LiveStreamRead(reader, &quiet, &OnSample), 0);
    const std::string text = LastErrorText();
    EXPECT_THAT(text, HasSubstr("Failed to wait for data from live stream."));
    EXPECT_THAT(text, HasSubstr("Data timeout elapsed."));
    // The read stays in progress until it is ended.
    EXPECT_NE(QvQuantix_LiveStreamRead(reader, &quiet, &OnSample), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Read is still in progress."));
    // Without this the next read on the same handle would be refused as still in progress.
    ASSERT_EQ(QvQuantix_LiveStreamEndRead(reader), 0) << LastErrorText();

    // A callback answering 4 cancels the read.
    Received cancel;
    cancel.answer = 4;
    // The read below blocks this thread, so the samples must come from another one. The pause
    // before each sample gives the read time to start. Results are ignored because the read may
    // already be cancelled when the later samples are sent.
    std::thread producer([&] {
        for (int32_t i = 0; i < 3; ++i) {
            const std::vector<uint8_t> image = Image(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)QvQuantix_LiveStreamAddSample(writer, image.data(), 16, 133000000000000000 + i);
        }
    });
    const int32_t code = QvQuantix_LiveStreamRead(reader, &cancel, &OnSample);
    // Joined before any assertion that can leave the test, since destroying a joinable std::thread
    // terminates the program. The thread also uses writer, which is closed further down.
    producer.join();
    EXPECT_EQ(code, 4) << LastErrorText();
    // The cancelled sample, then the end of the stream (no bytes).
    ASSERT_EQ(cancel.Count(), 2u);
    // The callback answered 4 to the first sample, so Image(1) and Image(2) were not delivered.
    EXPECT_EQ(cancel.samples[0].second, Image(0));
    EXPECT_TRUE(cancel.samples[1].second.empty());
    EXPECT_EQ(QvQuantix_LiveStreamClose(reader), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_LiveStreamClose(writer), 0) << LastErrorText();
}

// A message cut short, or damaged in its samples, is refused before any of
// its samples is published.
TEST_F(LiveStreamTest, MessagesCutShortPublishNothing) {
    // A copy, so that the writer opened later from stream_ keeps one sample per buffer.
    QvQuantix_StreamOptions messageOptions = stream_;
    messageOptions.samplesPerBuffer = 4;  // full: no unused room at the end
    QvQuantix_MsgHandle* built = nullptr;
    ASSERT_EQ(QvQuantix_MsgOpen(&messageOptions, nullptr, &built), 0) << LastErrorText();
    for (int32_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> image = Image(i);
        ASSERT_EQ(QvQuantix_MsgAddSample(built, image.data(), 16, 133000000000000000 + i * 10000, 0), 0)
            << LastErrorText();
    }
    std::vector<uint8_t> message;
    // The bytes are copied out because the message handle is closed right after this.
    ASSERT_EQ(QvQuantix_MsgData(built, &message,
                                [](const void* data, uint32_t size, void* context) -> int32_t {
                                    static_cast<std::vector<uint8_t>*>(context)->assign(
                                        static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                                    return 0;
                                }),
              0);
    ASSERT_EQ(QvQuantix_MsgClose(built), 0);
    // Guards the lengths computed below: on an empty message, size() - 1 would wrap around to a
    // huge value.
    ASSERT_GT(message.size(), 100u);

    const QvQuantix_IotOptions wm = Mqtt("qv-live-w4");
    QvQuantix_LiveStreamHandle* writer = nullptr;
    ASSERT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, &wm, 0, &writer), 0) << LastErrorText();
    const QvQuantix_IotOptions rm = Mqtt("qv-live-r4");
    QvQuantix_LiveStreamHandle* reader = nullptr;
    ASSERT_EQ(QvQuantix_LiveStreamOpen(nullptr, &live_, &rm, 1, &reader), 0) << LastErrorText();
    Received received;
    ASSERT_EQ(QvQuantix_LiveStreamBeginRead(reader, &received, &OnSample), 0) << LastErrorText();

    // One cut loses just the last byte, the other half of the message. For a message of 200 bytes
    // the lengths would be 199 and 100.
    for (const std::size_t length : {message.size() - 1, message.size() / 2}) {
        const std::vector<uint8_t> cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(QvQuantix_LiveStreamAddMsg(writer, cut.data(), static_cast<uint32_t>(cut.size())), 66) << length;
        EXPECT_THAT(LastErrorText(), HasSubstr("Message ends after"));
    }
    // The intact message goes through the same writer, which shows that the refusals left it
    // usable. It also gives the reader something definite to wait for.
    ASSERT_EQ(QvQuantix_LiveStreamAddMsg(writer, message.data(), static_cast<uint32_t>(message.size())), 0)
        << LastErrorText();
    // At least four rather than exactly four, because an end marker may be counted as well.
    ASSERT_TRUE(WaitFor([&] { return received.Count() >= 4; })) << received.Count();
    ASSERT_EQ(QvQuantix_LiveStreamEndRead(reader), 0) << LastErrorText();
    // A data time-out may add an end marker without bytes.
    std::vector<std::vector<uint8_t>> images;
    for (const auto& sample : received.samples) {
        if (!sample.second.empty())
            images.push_back(sample.second);
    }
    // Compares content, order and number, so a sample leaking from a cut message would show up as
    // an extra image.
    EXPECT_EQ(images, (std::vector<std::vector<uint8_t>>{Image(0), Image(1), Image(2), Image(3)}))
        << "the refused messages published nothing";
    EXPECT_EQ(QvQuantix_LiveStreamClose(reader), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_LiveStreamClose(writer), 0) << LastErrorText();
}

// Each call has one thing wrong and the rest valid, so the error text can be tied to that
// argument.
TEST_F(LiveStreamTest, OpenChecksItsArguments) {
    const QvQuantix_IotOptions m = Mqtt("qv-live-x");
    QvQuantix_LiveStreamHandle* handle = nullptr;
    EXPECT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, &m, 0, nullptr), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Live stream is null."));
    EXPECT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, nullptr, 0, &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Mqtt options are null."));
    EXPECT_EQ(QvQuantix_LiveStreamOpen(&stream_, nullptr, &m, 0, &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Live stream options are null."));
    // The upload pointer stays valid here; the size of 63 alone makes the upload count as not
    // provided.
    stream_.symbolUploadSize = 63;
    EXPECT_EQ(QvQuantix_LiveStreamOpen(&stream_, &live_, &m, 0, &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("No symbol upload is provided."));
    // The failed opens left the handle null, so there is nothing to close.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QvQuantix_LiveStreamClose(nullptr), 64);
    // The other calls on a missing handle name the stream kind too.
    uint32_t uploadSize = 0;
    EXPECT_EQ(QvQuantix_LiveStreamSymbols(nullptr, &uploadSize, &OnUpload), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Live stream is null."));
    EXPECT_EQ(QvQuantix_LiveStreamEndRead(nullptr), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Live stream is null."));
}

TEST_F(LiveStreamTest, HistoricalOpenChecksItsArguments) {
    QvQuantix_IotOptions m = Mqtt("qv-hist-x");
    QvQuantix_HistStreamOptions h{};
    h.timeout = 300;
    h.dataTimeout = 300;
    h.maxSamplesPerFrame = 256;
    h.maxFrameSize = 200;
    QvQuantix_HistStreamHandle* handle = nullptr;
    EXPECT_EQ(QvQuantix_HistStreamOpen(nullptr, &h, &m, nullptr), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Historical stream is null."));
    EXPECT_EQ(QvQuantix_HistStreamOpen(nullptr, nullptr, &m, &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Stream options are null."));
    h.layout = "not-a-guid";
    EXPECT_EQ(QvQuantix_HistStreamOpen(nullptr, &h, &m, &handle), 10);
    EXPECT_THAT(LastErrorText(), HasSubstr("Layout contains no valid guid."));
    // A valid layout, so that the next refusal can only come from originSystemId, whose last group
    // has 11 hex digits instead of 12.
    h.layout = "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}";
    h.originSystemId = "6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F1";
    EXPECT_EQ(QvQuantix_HistStreamOpen(nullptr, &h, &m, &handle), 10);
    EXPECT_THAT(LastErrorText(), HasSubstr("OriginSystemId contains no valid guid."));
    // Back to null, which is accepted, so the check moves on to the symbols.
    h.originSystemId = nullptr;
    // Must outlive the open call, as h.symbols only points into it. The offset 0x40000003 is what
    // gets refused as a bit offset.
    const std::vector<uint8_t> bits =
        UploadBuilder().Symbol("flag", "BOOL", 0x40000003, 1, kKpwBit).Type("BOOL", 1, kKpwBit).Build();
    h.symbols = bits.data();
    EXPECT_EQ(QvQuantix_HistStreamOpen(nullptr, &h, &m, &handle), 10);
    EXPECT_THAT(LastErrorText(), HasSubstr("Bitoffsets are not supported."));
    // No storage service answers on the broker.
    h.symbols = upload_.data();
    // The arguments now pass their checks and the failure comes from connecting, so only a nonzero
    // code is expected here.
    EXPECT_NE(QvQuantix_HistStreamOpen(nullptr, &h, &m, &handle), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Failed to connect mqtt historical stream."));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QvQuantix_HistStreamClose(nullptr), 64);
    // The null context is harmless only because the handle is refused before OnSample could run,
    // since OnSample dereferences its context.
    EXPECT_EQ(QvQuantix_HistStreamRead(nullptr, nullptr, &OnSample), 64);
    uint32_t uploadSize = 0;
    EXPECT_EQ(QvQuantix_HistStreamSymbols(nullptr, &uploadSize, &OnUpload), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Historical stream is null."));
    // Both functions take just the handle and share one signature, which lets a single loop cover
    // them.
    for (auto stop : {&QvQuantix_HistStreamEndRead, &QvQuantix_HistStreamPauseRead}) {
        EXPECT_EQ(stop(nullptr), 64);
        EXPECT_THAT(LastErrorText(), HasSubstr("Historical stream is null."));
    }
}

}  // namespace
}  // namespace capi_test::live_stream_test
