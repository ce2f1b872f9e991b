// Library files through the exported file functions: create, append and
// read stores, samples and stream messages, properties and clock
// information, and the refusals of every function.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test::file_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2000-01-01 00:00 UTC as file time: the start of DC time.
constexpr int64_t kDcEpoch = 125911584000000000;
// 2024-01-01 00:00 UTC as file time.
constexpr int64_t kT0 = 133485408000000000;
constexpr int64_t kMs = 10000;

struct Sample {
    int32_t a;
    int32_t pad;
    double b;
};
static_assert(sizeof(Sample) == 16);

std::vector<uint8_t> SampleUpload() {
    return UploadBuilder()
        .Symbol("a", "DINT", 0, 4, kKpwInt32)
        .Symbol("b", "LREAL", 8, 8, kKpwReal64)
        .Type("DINT", 4, kKpwInt32)
        .Type("LREAL", 8, kKpwReal64)
        .Build();
}

struct Read {
    std::vector<int64_t> times;
    std::vector<int32_t> values;
    int stopAfter = 0;
};

int32_t Collect(const void* data, uint32_t size, int64_t time, void* context) {
    auto* read = static_cast<Read*>(context);
    Sample sample{};
    if (size == sizeof sample)
        std::memcpy(&sample, data, sizeof sample);
    read->times.push_back(time);
    read->values.push_back(sample.a);
    return read->stopAfter != 0 && static_cast<int>(read->times.size()) >= read->stopAfter ? 1 : 0;
}

class FileTest : public InitialisedTest {
  protected:
    void SetUp() override {
        InitialisedTest::SetUp();
        char pattern[] = "/tmp/qvcapifileXXXXXX";
        dir_ = ::mkdtemp(pattern);
        upload_ = SampleUpload();
        options_ = QvQuantix_StreamOptions{};
        options_.dcTime = 0;
        options_.symbolUpload = upload_.data();
        options_.symbolUploadSize = static_cast<uint32_t>(upload_.size());
        options_.versionMajor = 1;
        options_.versionMinor = 2;
        options_.dataSize = sizeof(Sample);
        options_.cycleTime = static_cast<uint32_t>(kMs);
        options_.buffersPerFile = 2;
        options_.samplesPerBuffer = 10;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        InitialisedTest::TearDown();
    }

    std::string Store(const std::string& name = "store") const { return (dir_ / name).string(); }

    QvQuantix_FileStream* Create(const std::string& path) {
        QvQuantix_FileStream* stream = nullptr;
        EXPECT_EQ(QvQuantix_FileOpen("QvOpcUaServer_V4", nullptr, &options_, path.c_str(), 2, &stream), 0)
            << LastErrorText();
        return stream;
    }
    QvQuantix_FileStream* Open(const std::string& path, int32_t mode) {
        QvQuantix_FileStream* stream = nullptr;
        EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, nullptr, path.c_str(), mode, &stream), 0) << LastErrorText();
        return stream;
    }
    static void Add(QvQuantix_FileStream* stream, int32_t value, int64_t time) {
        Sample sample{value, 0, value * 0.5};
        ASSERT_EQ(QvQuantix_FileAddSample(stream, &sample, sizeof sample, time), 0) << LastErrorText();
    }

    fs::path dir_;
    std::vector<uint8_t> upload_;
    QvQuantix_StreamOptions options_{};
};

TEST_F(FileTest, CreateAppendAndReadBack) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    for (int32_t i = 0; i < 25; ++i)
        Add(stream, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileSync(stream), 0) << LastErrorText();

    int64_t first = 0, last = 0;
    uint32_t count = 0;
    QvQuantix_StreamInfo info{};
    info.uncompressedInterval = 99;
    ASSERT_EQ(QvQuantix_FileInfo(stream, &first, &last, &count, &info), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 24 * kMs);
    EXPECT_EQ(count, 25u);
    EXPECT_EQ(info.dataSize, sizeof(Sample));
    EXPECT_EQ(info.samplesPerBuffer, 10u);
    EXPECT_EQ(info.buffersPerFile, 2u);
    EXPECT_EQ(info.cycleTime, static_cast<uint32_t>(kMs));
    EXPECT_EQ(info.dcTime, 0);
    EXPECT_EQ(info.symbolUpload, nullptr);
    EXPECT_EQ(info.uncompressedInterval, 99u) << "left as the caller had it";
    ASSERT_EQ(QvQuantix_FileClose(stream), 0) << LastErrorText();

    // Append, as the server's history does: mode 3 and the same settings.
    stream = Open(Store(), 3);
    ASSERT_NE(stream, nullptr);
    QvQuantix_StreamInfo reopened{};
    ASSERT_EQ(QvQuantix_FileInfo(stream, nullptr, nullptr, &count, &reopened), 0);
    EXPECT_EQ(count, 25u);
    EXPECT_EQ(reopened.dataSize, info.dataSize);
    EXPECT_EQ(reopened.cycleTime, info.cycleTime);
    EXPECT_EQ(reopened.samplesPerBuffer, info.samplesPerBuffer);
    for (int32_t i = 25; i < 30; ++i)
        Add(stream, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0) << LastErrorText();

    stream = Open(Store(), 1);
    ASSERT_NE(stream, nullptr);
    Read read;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 100 * kMs, 1, &read, &Collect, 0), 0) << LastErrorText();
    ASSERT_EQ(read.values.size(), 30u);
    for (int32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(read.values[i], i);
        EXPECT_EQ(read.times[i], kT0 + i * kMs);
    }
    // A read-only store refuses samples with the store's own result.
    Sample sample{};
    EXPECT_NE(QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + 50 * kMs), 0);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

// A writer killed at any point leaves a store that delivers every sample it
// reports, all those synced among them and all those in buffers committed
// after the sync (a full buffer reaches the operating system at once, the
// disk at the next sync), and that appends without a gap. The last points
// write files of many small buffers, whose headers later commits rewrite
// through a mapping of the file's first page.
TEST_F(FileTest, KilledWriterLeavesAStoreThatHoldsWhatItReports) {
    std::mt19937 random(14);
    for (int point = 0; point < 6; ++point) {
        const bool manyCommits = point >= 4;
        options_.samplesPerBuffer = manyCommits ? 10 : 100;
        options_.buffersPerFile = manyCommits ? 40 : 2;
        options_.compWidth = point % 2 == 0 ? 0 : 4;  // fixed-size and delta-coded samples
        const int32_t synced = 1 + static_cast<int32_t>(random() % 250);
        const int32_t unsynced = (manyCommits ? 200 : 0) + static_cast<int32_t>(random() % 450);
        // The sync commits the partial buffer; every full buffer after it
        // is committed.
        const auto perBuffer = static_cast<int32_t>(options_.samplesPerBuffer);
        const int32_t committed = synced + unsynced / perBuffer * perBuffer;
        SCOPED_TRACE("compression width " + std::to_string(options_.compWidth) + ", " + std::to_string(synced) +
                     " samples synced, " + std::to_string(unsynced) + " more added");
        const std::string path = Store("killed" + std::to_string(point));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QvQuantix_FileStream* stream = nullptr;
            if (QvQuantix_FileOpen("QvOpcUaServer_V4", nullptr, &options_, path.c_str(), 2, &stream) != 0)
                ::_exit(2);
            for (int32_t i = 0; i < synced + unsynced; ++i) {
                Sample sample{i, 0, i * 0.5};
                if (QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs) != 0)
                    ::_exit(3);
                if (i + 1 == synced && QvQuantix_FileSync(stream) != 0)
                    ::_exit(4);
            }
            ::raise(SIGKILL);
            ::_exit(5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

        const auto expectContiguous = [&](int32_t atLeast) -> uint32_t {
            QvQuantix_FileStream* stream = Open(path, 1);
            if (stream == nullptr)
                return 0;
            uint32_t count = 0;
            int64_t last = 0;
            EXPECT_EQ(QvQuantix_FileInfo(stream, nullptr, &last, &count, nullptr), 0);
            Read read;
            EXPECT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 10000 * kMs, 1, &read, &Collect, 0), 0)
                << LastErrorText();
            EXPECT_EQ(read.values.size(), count) << "reported and readable samples";
            EXPECT_GE(count, static_cast<uint32_t>(atLeast));
            for (std::size_t i = 0; i < read.values.size(); ++i) {
                if (read.values[i] != static_cast<int32_t>(i) || read.times[i] != kT0 + static_cast<int64_t>(i) * kMs) {
                    ADD_FAILURE() << "sample " << i << " is " << read.values[i];
                    break;
                }
            }
            if (count != 0) {
                EXPECT_EQ(last, kT0 + static_cast<int64_t>(count - 1) * kMs);
            }
            EXPECT_EQ(QvQuantix_FileClose(stream), 0);
            return count;
        };
        const uint32_t kept = expectContiguous(committed);

        QvQuantix_FileStream* appending = Open(path, 3);
        ASSERT_NE(appending, nullptr);
        uint32_t count = 0;
        ASSERT_EQ(QvQuantix_FileInfo(appending, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, kept);
        for (int32_t i = static_cast<int32_t>(kept); i < static_cast<int32_t>(kept) + 50; ++i)
            Add(appending, i, kT0 + i * kMs);
        ASSERT_EQ(QvQuantix_FileClose(appending), 0) << LastErrorText();
        EXPECT_EQ(expectContiguous(static_cast<int32_t>(kept) + 50), kept + 50);
    }
}

TEST_F(FileTest, ReadingRangesStepsAndStops) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    for (int32_t i = 0; i < 20; ++i)
        Add(stream, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileSync(stream), 0);

    Read range;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0 + 5 * kMs, kT0 + 9 * kMs, 1, &range, &Collect, 0), 0);
    EXPECT_THAT(range.values, ElementsAre(5, 6, 7, 8, 9));

    Read bounded;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0 + 5 * kMs + 1, kT0 + 9 * kMs - 1, 1, &bounded, &Collect, 1), 0);
    EXPECT_THAT(bounded.values, ElementsAre(5, 6, 7, 8, 9)) << "the samples just outside the range";

    Read stepped;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 9 * kMs, 3, &stepped, &Collect, 0), 0);
    EXPECT_THAT(stepped.values, ElementsAre(0, 3, 6, 9));

    Read stopped;
    stopped.stopAfter = 1;
    EXPECT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 19 * kMs, 1, &stopped, &Collect, 0), 0);
    EXPECT_EQ(stopped.values.size(), 1u);

    // Bounds before or after every DC time stand for the first or last one,
    // not for a time wrapped into the middle.
    for (const auto& [from, to] : kWidestBounds) {
        Read all;
        ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, to, 1, &all, &Collect, 0), 0) << LastErrorText();
        EXPECT_EQ(all.values.size(), 20u) << from << ".." << to;
        Read none;
        ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, kT0 - kMs, 1, &none, &Collect, 0), 0);
        EXPECT_TRUE(none.values.empty()) << from;
    }

    EXPECT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0, 1, nullptr, nullptr, 0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Callback is null.");
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

// A callback that calls a function on its own handle is refused with a
// clear error (it would wait for itself, or close the handle under the
// read), and the read it was called from goes on with the next sample.
TEST_F(FileTest, CallsFromACallbackOnItsOwnHandleAreRefused) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    for (int32_t i = 0; i < 30; ++i)
        Add(stream, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileSync(stream), 0);
    struct Nested {
        QvQuantix_FileStream* stream;
        std::vector<int32_t> values;
        std::vector<int32_t> answers;
        std::vector<std::string> errors;
    } nested{stream, {}, {}, {}};
    const auto callback = [](const void* data, uint32_t, int64_t, void* context) -> int32_t {
        auto& n = *static_cast<Nested*>(context);
        Sample sample{};
        std::memcpy(&sample, data, sizeof sample);
        n.values.push_back(sample.a);
        Read inner;
        uint32_t count = 0;
        int32_t answer = 0;
        switch (n.values.size() % 4) {
            case 0: answer = QvQuantix_FileForEachSample(n.stream, kT0, kT0 + 29 * kMs, 1, &inner, &Collect, 0); break;
            case 1: answer = QvQuantix_FileInfo(n.stream, nullptr, nullptr, &count, nullptr); break;
            case 2: answer = QvQuantix_FileAddSample(n.stream, &sample, sizeof sample, kT0 + 100 * kMs); break;
            default: answer = QvQuantix_FileClose(n.stream);
        }
        n.answers.push_back(answer);
        n.errors.push_back(LastErrorText());
        return 0;
    };
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0 + 3 * kMs, kT0 + 24 * kMs, 1, &nested, callback, 0), 0)
        << LastErrorText();
    ASSERT_EQ(nested.values.size(), 22u);
    for (int32_t i = 0; i < 22; ++i) {
        EXPECT_EQ(nested.values[i], 3 + i);
        EXPECT_EQ(nested.answers[i], 69) << i;
        EXPECT_THAT(nested.errors[i], HasSubstr("A callback called a function on the handle it is called from."));
    }
    uint32_t count = 0;
    ASSERT_EQ(QvQuantix_FileInfo(stream, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 30u) << "nothing was added from the callback";
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, TimesAtTheStartOfDcTime) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    Add(stream, 1, kDcEpoch);
    Add(stream, 2, kDcEpoch + 1);
    ASSERT_EQ(QvQuantix_FileSync(stream), 0);
    int64_t first = -1;
    ASSERT_EQ(QvQuantix_FileInfo(stream, &first, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(first, 0) << "a stored time of 0 is not converted";
    Read read;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kDcEpoch + 1, kDcEpoch + 1, 1, &read, &Collect, 0), 0);
    EXPECT_THAT(read.times, ElementsAre(kDcEpoch + 1));
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, DcTimeStreamsPassTimesUnchanged) {
    options_.dcTime = 1;
    options_.cycleTime = 1000000;
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    Add(stream, 7, 1000000);
    Add(stream, 8, 2000000);
    ASSERT_EQ(QvQuantix_FileSync(stream), 0);
    Read read;
    ASSERT_EQ(QvQuantix_FileForEachSample(stream, 0, 5000000, 1, &read, &Collect, 0), 0) << LastErrorText();
    EXPECT_THAT(read.times, ElementsAre(1000000, 2000000));
    QvQuantix_StreamInfo info{};
    ASSERT_EQ(QvQuantix_FileInfo(stream, nullptr, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info.dcTime, 1);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, CompressionWidthIsRoundedDown) {
    for (const auto& [given, stored] : {std::pair<uint32_t, uint32_t>{100, 64}, {33, 32}, {1, 1}}) {
        options_.compWidth = given;
        const std::string path = Store("w" + std::to_string(given));
        QvQuantix_FileStream* stream = Create(path);
        ASSERT_NE(stream, nullptr);
        QvQuantix_StreamInfo info{};
        ASSERT_EQ(QvQuantix_FileInfo(stream, nullptr, nullptr, nullptr, &info), 0);
        EXPECT_EQ(info.compWidth, stored) << given;
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    }
}

TEST_F(FileTest, OpenRefusals) {
    QvQuantix_FileStream* const untouched = reinterpret_cast<QvQuantix_FileStream*>(0x1234);
    QvQuantix_FileStream* out = untouched;
    const std::string path = Store();
    struct Case {
        const char* what;
        int32_t mode;
        const char* path;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {"mode 0", 0, path.c_str(), 64, "Invalid parameter value(s) (1803). File stream open mode is invalid."},
        {"mode 4", 4, path.c_str(), 64, "Invalid parameter value(s) (1803). File stream open mode is invalid."},
        {"empty path", 2, "", 64, "Invalid parameter value(s) (1803). File stream path is empty."},
        {"null path", 2, nullptr, 64, "Invalid parameter value(s) (1803). File stream path is empty."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &options_, c.path, c.mode, &out), c.code) << c.what;
        EXPECT_EQ(LastErrorText(), c.text) << c.what;
        EXPECT_EQ(out, untouched) << c.what;
    }
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &options_, path.c_str(), 2, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). File stream is null.");
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, nullptr, path.c_str(), 2, &out), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Options are null.");

    QvQuantix_StreamOptions shortUpload = options_;
    shortUpload.symbolUploadSize = 63;
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &shortUpload, path.c_str(), 2, &out), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). No symbol upload is provided.");

    QvQuantix_StreamOptions wrongSize = options_;
    wrongSize.dataSize = 20;
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &wrongSize, path.c_str(), 2, &out), 10);
    EXPECT_EQ(LastErrorText(), "Objects do not match (1806). Sample data size does not match image data size.");

    const std::vector<uint8_t> noTypes = UploadBuilder().Symbol("a", "DINT", 0, 4, kKpwInt32).Build();
    QvQuantix_StreamOptions withoutTypes = options_;
    withoutTypes.symbolUpload = noTypes.data();
    withoutTypes.symbolUploadSize = static_cast<uint32_t>(noTypes.size());
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &withoutTypes, path.c_str(), 2, &out), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Symbol upload contains no data types.");

    EXPECT_NE(QvQuantix_FileOpen(nullptr, "not a guid", &options_, path.c_str(), 2, &out), 0);
    EXPECT_EQ(out, untouched);

    // Opening a folder that holds no store.
    EXPECT_NE(QvQuantix_FileOpen(nullptr, nullptr, nullptr, Store("missing").c_str(), 1, &out), 0);
    EXPECT_EQ(out, untouched);

    // A folder that already holds a store is not created again.
    QvQuantix_FileStream* stream = Create(path);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    EXPECT_NE(QvQuantix_FileOpen(nullptr, nullptr, &options_, path.c_str(), 2, &out), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("already exists"));
    EXPECT_EQ(out, untouched);
}

TEST_F(FileTest, OpenNeedsAnInitialisedLibraryButHandlesOutliveDeinit) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(QvQuantix_Deinit(), 0);
    QvQuantix_FileStream* out = nullptr;
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &options_, Store("other").c_str(), 2, &out), 7);
    EXPECT_EQ(LastErrorText(), "Device not initialized (1816). Library is not initialized.");
    Add(stream, 1, kT0);
    EXPECT_EQ(QvQuantix_FileClose(stream), 0);
    ASSERT_EQ(QvQuantix_Init(nullptr, 0), 0);
}

TEST_F(FileTest, SampleRefusals) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    uint8_t bytes[sizeof(Sample) + 1] = {};
    LogCapture::Instance().Clear();
    EXPECT_EQ(QvQuantix_FileAddSample(stream, bytes, sizeof(Sample) + 1, kT0), 65);
    EXPECT_THAT(Logged(),
                ElementsAre("Error: Parameter size not correct (1797). Sample size does not match stream data size."));
    EXPECT_EQ(QvQuantix_FileAddSample(stream, nullptr, sizeof(Sample), kT0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Sample data is invalid.");
    EXPECT_EQ(QvQuantix_FileAddSample(stream, bytes, 0, kT0), 64);
    EXPECT_EQ(QvQuantix_FileAddMsg(stream, bytes, 31), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Message data is invalid.");
    EXPECT_EQ(QvQuantix_FileAddSample(nullptr, bytes, sizeof(Sample), kT0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). File stream is null.");
    for (int32_t code : {QvQuantix_FileSync(nullptr), QvQuantix_FileClose(nullptr),
                         QvQuantix_FileInfo(nullptr, nullptr, nullptr, nullptr, nullptr),
                         QvQuantix_FileRemProp(nullptr, "x"), QvQuantix_FileSetClockInfo(nullptr, 0, nullptr)})
        EXPECT_EQ(code, 64);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, StreamMessagesAppendTheirSamples) {
    // A data file holds one analytics stream: a message of its samples.
    QvQuantix_FileStream* source = Create(Store("source"));
    ASSERT_NE(source, nullptr);
    for (int32_t i = 0; i < 6; ++i)
        Add(source, 100 + i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileClose(source), 0);
    std::string message;
    for (const auto& entry : fs::directory_iterator(dir_ / "source")) {
        if (entry.path().extension() == ".qbx") {
            std::ifstream in(entry.path(), std::ios::binary);
            message.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    ASSERT_GE(message.size(), 32u);

    QvQuantix_FileStream* target = Create(Store("target"));
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(QvQuantix_FileAddMsg(target, message.data(), static_cast<uint32_t>(message.size())), 0)
        << LastErrorText();
    ASSERT_EQ(QvQuantix_FileSync(target), 0);
    Read read;
    ASSERT_EQ(QvQuantix_FileForEachSample(target, kT0, kT0 + 10 * kMs, 1, &read, &Collect, 0), 0);
    EXPECT_THAT(read.values, ElementsAre(100, 101, 102, 103, 104, 105));
    EXPECT_EQ(read.times.front(), kT0);

    // Damaged messages add no sample that is not in them.
    uint32_t before = 0;
    ASSERT_EQ(QvQuantix_FileInfo(target, nullptr, nullptr, &before, nullptr), 0);
    std::string damaged(message.size(), '\x7F');
    (void)QvQuantix_FileAddMsg(target, damaged.data(), static_cast<uint32_t>(damaged.size()));
    (void)QvQuantix_FileAddMsg(target, message.data(), 40);
    ASSERT_EQ(QvQuantix_FileSync(target), 0);
    uint32_t after = 0;
    ASSERT_EQ(QvQuantix_FileInfo(target, nullptr, nullptr, &after, nullptr), 0);
    EXPECT_EQ(after, before);
    ASSERT_EQ(QvQuantix_FileClose(target), 0);
}

// A message cut short, or a length that says less than the message holds,
// is refused whole by the file and the memory stream alike: the samples
// before the cut are not added on their own as if that were all.
TEST_F(FileTest, MessagesCutShortAreRefusedWhole) {
    QvQuantix_FileStream* source = Create(Store("source"));
    ASSERT_NE(source, nullptr);
    for (int32_t i = 0; i < 8; ++i)
        Add(source, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_FileClose(source), 0);
    std::vector<uint8_t> message;
    for (const auto& entry : fs::directory_iterator(dir_ / "source")) {
        if (entry.path().extension() == ".qbx") {
            std::ifstream in(entry.path(), std::ios::binary);
            message.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    ASSERT_GE(message.size(), 100u);

    QvQuantix_FileStream* file = Create(Store("target"));
    ASSERT_NE(file, nullptr);
    QvQuantix_MemFileStream* memory = nullptr;
    ASSERT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &options_, &memory), 0) << LastErrorText();
    for (const std::size_t length : {message.size() - 1, message.size() - 8, message.size() / 2, std::size_t{68}}) {
        SCOPED_TRACE(length);
        // An exact copy, so that nothing past the given length is readable.
        const std::vector<uint8_t> cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(QvQuantix_FileAddMsg(file, cut.data(), static_cast<uint32_t>(cut.size())), 66);
        EXPECT_THAT(LastErrorText(), HasSubstr("Message ends after"));
        EXPECT_EQ(QvQuantix_MemFileAddMsg(memory, cut.data(), static_cast<uint32_t>(cut.size())), 66);
        EXPECT_THAT(LastErrorText(), HasSubstr("Message ends after"));
    }
    ASSERT_EQ(QvQuantix_FileSync(file), 0);
    ASSERT_EQ(QvQuantix_MemFileSync(memory), 0);
    uint32_t count = 99;
    ASSERT_EQ(QvQuantix_FileInfo(file, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(QvQuantix_MemFileInfo(memory, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);

    // The whole message still goes in.
    ASSERT_EQ(QvQuantix_FileAddMsg(file, message.data(), static_cast<uint32_t>(message.size())), 0) << LastErrorText();
    ASSERT_EQ(QvQuantix_MemFileAddMsg(memory, message.data(), static_cast<uint32_t>(message.size())), 0)
        << LastErrorText();
    ASSERT_EQ(QvQuantix_FileSync(file), 0);
    ASSERT_EQ(QvQuantix_MemFileSync(memory), 0);
    ASSERT_EQ(QvQuantix_FileInfo(file, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 8u);
    ASSERT_EQ(QvQuantix_MemFileInfo(memory, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 8u);
    ASSERT_EQ(QvQuantix_MemFileClose(memory), 0);
    ASSERT_EQ(QvQuantix_FileClose(file), 0);
}

struct Properties {
    std::vector<std::pair<std::string, std::string>> seen;
    int32_t answerAt = 0;
    int32_t answer = 0;
};

int32_t CollectProperty(const char* name, const char* value, void* context) {
    auto* properties = static_cast<Properties*>(context);
    properties->seen.emplace_back(name, value);
    return static_cast<int32_t>(properties->seen.size()) == properties->answerAt ? properties->answer : 0;
}

TEST_F(FileTest, Properties) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(QvQuantix_FileAddProp(stream, "p1", "one"), 0);
    ASSERT_EQ(QvQuantix_FileAddProp(stream, "p2", nullptr), 0);
    ASSERT_EQ(QvQuantix_FileAddProp(stream, "p3", "three"), 0);
    ASSERT_EQ(QvQuantix_FileAddProp(stream, "p1", "uno"), 0) << "replaces";

    uint8_t has = 7;
    ASSERT_EQ(QvQuantix_FileHasProp(stream, "p2", &has), 0);
    EXPECT_EQ(has, 1);
    ASSERT_EQ(QvQuantix_FileHasProp(stream, "absent", &has), 0);
    EXPECT_EQ(has, 0);

    Properties got;
    got.answerAt = 1;
    got.answer = 42;
    EXPECT_EQ(QvQuantix_FileGetProp(stream, "p1", &got, &CollectProperty), 42);
    Properties absent;
    EXPECT_EQ(QvQuantix_FileGetProp(stream, "absent", &absent, &CollectProperty), 0);
    EXPECT_THAT(absent.seen, ElementsAre(std::pair<std::string, std::string>("absent", "")));
    EXPECT_EQ(got.seen.front().second, "uno");

    Properties walk;
    walk.answerAt = 2;
    walk.answer = 5;
    EXPECT_EQ(QvQuantix_FileForEachProp(stream, &walk, &CollectProperty), 5);
    EXPECT_EQ(walk.seen.size(), 2u) << "the walk stops at the first non-zero answer";

    ASSERT_EQ(QvQuantix_FileRemProp(stream, "p1"), 0);
    ASSERT_EQ(QvQuantix_FileHasProp(stream, "p1", &has), 0);
    EXPECT_EQ(has, 0);

    EXPECT_EQ(QvQuantix_FileAddProp(stream, "", "x"), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Name is empty.");
    EXPECT_EQ(QvQuantix_FileHasProp(stream, "p2", nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Result is null.");
    EXPECT_EQ(QvQuantix_FileGetProp(stream, "p2", nullptr, nullptr), 64);
    EXPECT_EQ(QvQuantix_FileForEachProp(stream, nullptr, nullptr), 64);

    // Properties are kept in the store.
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    stream = Open(Store(), 1);
    ASSERT_NE(stream, nullptr);
    Properties reread;
    EXPECT_EQ(QvQuantix_FileGetProp(stream, "p3", &reread, &CollectProperty), 0);
    EXPECT_EQ(reread.seen.front().second, "three");
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, ClockInformation) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    int64_t offset = -1;
    ASSERT_EQ(QvQuantix_FileGetClockInfo(stream, &offset, nullptr, nullptr), 0);
    EXPECT_EQ(offset, 0);

    ASSERT_EQ(QvQuantix_FileSetClockInfo(stream, -5, ""), 0);
    uint8_t has = 1;
    ASSERT_EQ(QvQuantix_FileHasProp(stream, "ClockTimezone", &has), 0);
    EXPECT_EQ(has, 0) << "an empty zone sets only the offset";
    ASSERT_EQ(QvQuantix_FileGetClockInfo(stream, &offset, nullptr, nullptr), 0);
    EXPECT_EQ(offset, -5);

    ASSERT_EQ(QvQuantix_FileSetClockInfo(stream, 3600, "Europe/Berlin"), 0);
    Properties zone;
    zone.answerAt = 1;
    zone.answer = 9;
    EXPECT_EQ(QvQuantix_FileGetClockInfo(stream, &offset, &zone, &CollectProperty), 9);
    EXPECT_EQ(offset, 3600);
    EXPECT_THAT(zone.seen, ElementsAre(std::pair<std::string, std::string>("ClockTimezone", "Europe/Berlin")));

    ASSERT_EQ(QvQuantix_FileAddProp(stream, "ClockOffset", "abc"), 0);
    ASSERT_EQ(QvQuantix_FileGetClockInfo(stream, &offset, nullptr, nullptr), 0);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

struct Upload {
    std::vector<uint8_t> bytes;
};

int32_t CopyUpload(const void* data, uint32_t size, void* context) {
    auto* upload = static_cast<Upload*>(context);
    upload->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return 3;
}

TEST_F(FileTest, SymbolUploadOfTheStore) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    Upload upload;
    EXPECT_EQ(QvQuantix_FileSymbols(stream, &upload, &CopyUpload), 3);
    ASSERT_GE(upload.bytes.size(), 64u);
    const std::string text(upload.bytes.begin(), upload.bytes.end());
    EXPECT_NE(text.find(std::string("a\0DINT", 6)), std::string::npos);
    EXPECT_NE(text.find(std::string("b\0LREAL", 7)), std::string::npos);
    EXPECT_EQ(QvQuantix_FileSymbols(stream, nullptr, nullptr), 64);
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

TEST_F(FileTest, OneHandleSharedByAWriterAndAReader) {
    QvQuantix_FileStream* stream = Create(Store());
    ASSERT_NE(stream, nullptr);
    constexpr int32_t kSamples = 300;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        uint32_t previous = 0;
        while (!done.load()) {
            uint32_t count = 0;
            if (QvQuantix_FileInfo(stream, nullptr, nullptr, &count, nullptr) != 0 || count < previous)
                ++failures;
            previous = count;
            Read read;
            if (QvQuantix_FileForEachSample(stream, kT0, kT0 + kSamples * kMs, 1, &read, &Collect, 0) != 0)
                ++failures;
            for (std::size_t i = 0; i < read.values.size(); ++i) {
                if (read.values[i] != static_cast<int32_t>(i))
                    ++failures;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int32_t i = 0; i < kSamples; ++i) {
        Sample sample{i, 0, 0.0};
        if (QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs) != 0)
            ++failures;
        if (i % 50 == 49 && QvQuantix_FileSync(stream) != 0)
            ++failures;
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(failures.load(), 0) << LastErrorText();
    uint32_t count = 0;
    ASSERT_EQ(QvQuantix_FileInfo(stream, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, static_cast<uint32_t>(kSamples));
    ASSERT_EQ(QvQuantix_FileClose(stream), 0);
}

// A read hands the samples of a data file on a block of records at a time;
// what it hands on is what a read backwards hands on one sample at a time:
// every value and time, over data files of several blocks (a block holds
// 2,730 records of this size), with a stop at any sample (the samples
// before it, and the next read whole), in file time and in DC time, with a
// last data file cut off inside a record and after that file has grown.
TEST_F(FileTest, ReadsInBlocksHandOnWhatReadsOneByOneDo) {
    struct Shape {
        const char* name;
        int32_t dcTime;
        int64_t first;
        int64_t cycle;
    };
    const Shape shapes[] = {
        {"file time", 0, kT0, kMs},
        {"DC time", 1, 1000000, 1000000},
    };
    constexpr int32_t kSamples = 7000;  // files of 3,000, 3,000 and 1,000
    const int32_t stops[] = {1, 2, 2730, 2731, 2999, 3000, 3001, 5731, 6999};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        options_.dcTime = shape.dcTime;
        options_.cycleTime = static_cast<uint32_t>(shape.dcTime != 0 ? shape.cycle : kMs);
        options_.samplesPerBuffer = 1000;
        options_.buffersPerFile = 3;
        // Times that do not rise by the cycle alone.
        const auto timeOf = [&](int64_t i) { return shape.first + i * shape.cycle + (i % 7) * 13; };
        const std::string path = Store(shape.name);
        QvQuantix_FileStream* writer = Create(path);
        ASSERT_NE(writer, nullptr);
        for (int32_t i = 0; i < kSamples; ++i)
            Add(writer, i, timeOf(i));
        ASSERT_EQ(QvQuantix_FileClose(writer), 0) << LastErrorText();
        const int64_t from = timeOf(0);
        const int64_t to = timeOf(2 * kSamples);

        // Forwards, and backwards one by one, reversed.
        const auto readBoth = [&](QvQuantix_FileStream* stream, Read& forwards) {
            ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, to, 1, &forwards, &Collect, 0), 0) << LastErrorText();
            Read backwards;
            ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, to, -1, &backwards, &Collect, 0), 0) << LastErrorText();
            std::reverse(backwards.values.begin(), backwards.values.end());
            std::reverse(backwards.times.begin(), backwards.times.end());
            EXPECT_EQ(forwards.values, backwards.values);
            EXPECT_EQ(forwards.times, backwards.times);
        };
        QvQuantix_FileStream* stream = Open(path, 1);
        ASSERT_NE(stream, nullptr);
        Read all;
        readBoth(stream, all);
        ASSERT_EQ(all.values.size(), static_cast<std::size_t>(kSamples));
        for (int32_t i = 0; i < kSamples; ++i) {
            ASSERT_EQ(all.values[i], i);
            ASSERT_EQ(all.times[i], timeOf(i)) << i;
        }
        for (const int32_t stop : stops) {
            Read stopped;
            stopped.stopAfter = stop;
            ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, to, 1, &stopped, &Collect, 0), 0) << LastErrorText();
            EXPECT_EQ(stopped.values, std::vector<int32_t>(all.values.begin(), all.values.begin() + stop)) << stop;
            EXPECT_EQ(stopped.times, std::vector<int64_t>(all.times.begin(), all.times.begin() + stop)) << stop;
            Read again;
            ASSERT_EQ(QvQuantix_FileForEachSample(stream, from, to, 1, &again, &Collect, 0), 0);
            EXPECT_EQ(again.values, all.values) << "after a stop at " << stop;
        }
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);

        // The last data file cut off 5 bytes into its last record.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(path))
            if (entry.path().extension() == ".qbx")
                files.push_back(entry.path());
        ASSERT_EQ(files.size(), 3u);
        std::sort(files.begin(), files.end());
        fs::resize_file(files.back(), fs::file_size(files.back()) - (24 - 5));
        stream = Open(path, 1);
        ASSERT_NE(stream, nullptr);
        Read cut;
        readBoth(stream, cut);
        EXPECT_EQ(cut.values, std::vector<int32_t>(all.values.begin(), all.values.end() - 1));
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);

        // Grown by a writer that goes on after the cut-off record.
        writer = Open(path, 3);
        ASSERT_NE(writer, nullptr);
        for (int32_t i = kSamples; i < kSamples + 2000; ++i)
            Add(writer, i, timeOf(i));
        ASSERT_EQ(QvQuantix_FileClose(writer), 0) << LastErrorText();
        stream = Open(path, 1);
        ASSERT_NE(stream, nullptr);
        Read grown;
        readBoth(stream, grown);
        ASSERT_EQ(grown.values.size(), static_cast<std::size_t>(kSamples - 1 + 2000));
        EXPECT_EQ(grown.values.back(), kSamples + 2000 - 1);
        EXPECT_EQ(grown.times.back(), timeOf(kSamples + 2000 - 1));
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    }
}

}  // namespace
}  // namespace capi_test::file_test

namespace capi_test::file_test {
namespace {

// TDMS, CSV, COMTRADE, DIAdem and MAT stores made through the file functions
// read back in the caller's time base and layout, the gap between a and b
// included.
TEST_F(FileTest, ExportFormatFoldersKeepTheCallersLayout) {
    for (uint32_t format : {1u, 2u, 3u, 4u, 5u}) {
        const std::string path = Store("format" + std::to_string(format));
        QvQuantix_FileOpenOptions extra{};
        extra.reservedText = "";
        extra.format = format;
        QvQuantix_FileStream* stream = nullptr;
        ASSERT_EQ(QvQuantix_FileOpenEx("QvOpcUaServer_V4", nullptr, &options_, path.c_str(), 2, &extra, &stream), 0)
            << format << ": " << LastErrorText();
        for (int32_t i = 0; i < 12; ++i)
            Add(stream, i, kT0 + i * kMs);
        ASSERT_EQ(QvQuantix_FileClose(stream), 0) << format << ": " << LastErrorText();

        stream = Open(path, 1);
        ASSERT_NE(stream, nullptr) << format;
        struct Images {
            std::vector<std::vector<uint8_t>> data;
            std::vector<int64_t> times;
        } images;
        auto keep = [](const void* data, uint32_t size, int64_t time, void* context) -> int32_t {
            auto* out = static_cast<Images*>(context);
            const auto* bytes = static_cast<const uint8_t*>(data);
            out->data.emplace_back(bytes, bytes + size);
            out->times.push_back(time);
            return 0;
        };
        ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 100 * kMs, 1, &images, keep, 0), 0)
            << format << ": " << LastErrorText();
        ASSERT_EQ(images.data.size(), 12u) << format;
        for (int32_t i = 0; i < 12; ++i) {
            ASSERT_EQ(images.data[i].size(), sizeof(Sample)) << format;
            Sample sample{};
            std::memcpy(&sample, images.data[i].data(), sizeof sample);
            EXPECT_EQ(sample.a, i) << format;
            EXPECT_EQ(sample.b, i * 0.5) << format;
            // MAT keeps seconds in a double: a few hundred ns of rounding.
            EXPECT_NEAR(static_cast<double>(images.times[i] - (kT0 + i * kMs)), 0.0, 10.0) << format;
        }
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    }
}

// A TDMS or COMTRADE store whose data file was cut short reads the samples
// that arrived whole, and the caller's logger names the file and the cut:
// what its format reader says of it does not stay in the library log alone.
TEST_F(FileTest, ExportFolderFilesCutShortAreNamedToTheCallersLogger) {
    const struct {
        uint32_t format;
        const char* extension;  // of the data file cut
        const char* said;
    } cases[] = {
        {1, ".tdms", "is cut short"},
        {3, ".cff", "readable records of the 12 its configuration counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string path = Store(std::string("cut") + (c.extension + 1));
        QvQuantix_FileOpenOptions extra{};
        extra.reservedText = "";
        extra.format = c.format;
        QvQuantix_FileStream* stream = nullptr;
        ASSERT_EQ(QvQuantix_FileOpenEx("QvOpcUaServer_V4", nullptr, &options_, path.c_str(), 2, &extra, &stream), 0)
            << LastErrorText();
        for (int32_t i = 0; i < 12; ++i)
            Add(stream, i, kT0 + i * kMs);
        ASSERT_EQ(QvQuantix_FileClose(stream), 0) << LastErrorText();
        std::vector<fs::path> data;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file() && e.path().extension() == c.extension)
                data.push_back(e.path());
        ASSERT_EQ(data.size(), 1u);
        fs::resize_file(data[0], fs::file_size(data[0]) - 5);
        LogCapture::Instance().Clear();
        stream = Open(path, 1);
        ASSERT_NE(stream, nullptr);
        int32_t samples = 0;
        auto count = [](const void*, uint32_t, int64_t, void* context) -> int32_t {
            ++*static_cast<int32_t*>(context);
            return 0;
        };
        ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0, kT0 + 100 * kMs, 1, &samples, count, 0), 0)
            << LastErrorText();
        EXPECT_EQ(samples, 11);
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);
        bool named = false;
        for (const std::string& line : Logged())
            named = named || (line.rfind("Warning: ", 0) == 0 && line.find(data[0].string()) != std::string::npos &&
                              line.find(c.said) != std::string::npos);
        EXPECT_TRUE(named) << ::testing::PrintToString(Logged());
    }
}

// Samples of one time in a CSV or COMTRADE folder are stamped one nanosecond
// apart and handed on in file time at the time they were added: a range read
// from and to each of those times gives every sample handed on at them, with
// one sample before and one after when asked for (the bounds cover the whole
// 100-ns units asked for, not only their first nanosecond).
TEST_F(FileTest, RangesInFileTimeGiveEverySampleOfTheirTimes) {
    const std::vector<int64_t> units = {0, 0, 0, 1, 2, 2, 3, 3, 3, 3, 4, 6};
    const int n = static_cast<int>(units.size());
    for (uint32_t format : {0u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        const std::string path = Store("format" + std::to_string(format));
        QvQuantix_FileOpenOptions extra{};
        extra.format = format;
        QvQuantix_FileStream* stream = nullptr;
        ASSERT_EQ(QvQuantix_FileOpenEx("QvOpcUaServer_V4", nullptr, &options_, path.c_str(), 2, &extra, &stream), 0)
            << LastErrorText();
        for (int32_t i = 0; i < n; ++i)
            Add(stream, i, kT0 + units[i] * kMs);
        ASSERT_EQ(QvQuantix_FileClose(stream), 0) << LastErrorText();
        stream = Open(path, 1);
        ASSERT_NE(stream, nullptr);
        for (int from = 0; from < n; ++from) {
            for (int to = from; to < n; ++to) {
                for (const int32_t around : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << "samples " << from << " to " << to << (around ? ", around" : ""));
                    std::vector<int32_t> expected;
                    for (int i = 0; i < n; ++i) {
                        const bool in = units[i] >= units[from] && units[i] <= units[to];
                        const bool before =
                            around && i + 1 < n && units[i] < units[from] && units[i + 1] >= units[from];
                        const bool after = around && i > 0 && units[i] > units[to] && units[i - 1] <= units[to];
                        if (in || before || after)
                            expected.push_back(i);
                    }
                    Read read;
                    ASSERT_EQ(QvQuantix_FileForEachSample(stream, kT0 + units[from] * kMs, kT0 + units[to] * kMs, 1,
                                                          &read, &Collect, around),
                              0)
                        << LastErrorText();
                    EXPECT_EQ(read.values, expected);
                    for (size_t k = 0; k < read.values.size() && k < expected.size(); ++k)
                        EXPECT_EQ(read.times[k], kT0 + units[expected[k]] * kMs);
                }
            }
        }
        ASSERT_EQ(QvQuantix_FileClose(stream), 0);
    }
}

}  // namespace
}  // namespace capi_test::file_test
