// Memory files through the exported memory-file functions.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test::memfile_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int64_t kT0 = 133485408000000000;  // 2024-01-01 as file time
// File time counts in steps of 100 ns, so 10000 steps make one millisecond, for example kT0 + 7 *
// kMs is 7 ms after kT0.
constexpr int64_t kMs = 10000;

// Must match the symbols that SetUp puts into the upload: a in bytes 0 to 3, b in bytes 8 to 15.
// The explicit pad fills the gap, so the size is 16 and no byte is left unset.
struct Sample {
    int32_t a;
    int32_t pad;
    double b;
};

// What one walk delivered. Collect appends to both vectors on each call, so times[i] belongs to
// values[i].
struct Read {
    std::vector<int64_t> times;
    std::vector<int32_t> values;
    // Number of samples after which Collect asks the walk to end; 0 lets it run on.
    int stopAfter = 0;
};

// The context must point to a Read. A sample of unexpected size is recorded with value 0 instead
// of being dropped, so the number of entries still equals the number of callback calls.
int32_t Collect(const void* data, uint32_t size, int64_t time, void* context) {
    auto* read = static_cast<Read*>(context);
    Sample sample{};
    if (size == sizeof sample)
        std::memcpy(&sample, data, sizeof sample);
    read->times.push_back(time);
    read->values.push_back(sample.a);
    // The size is compared after the push, so stopAfter = 1 already gives 1 on the first sample.
    return read->stopAfter != 0 && static_cast<int>(read->times.size()) >= read->stopAfter ? 1 : 0;
}

// Records the pairs a property walk delivers, and can answer one chosen call with a value of its
// own. answerAt counts from 1, because the size is compared after the pair is added; the default 0
// therefore matches no call.
struct Properties {
    std::vector<std::pair<std::string, std::string>> seen;
    int32_t answerAt = 0;
    int32_t answer = 0;
};

// Name and value become std::string copies, so both must be non-null, zero-terminated text.
int32_t CollectProperty(const char* name, const char* value, void* context) {
    auto* properties = static_cast<Properties*>(context);
    properties->seen.emplace_back(name, value);
    return static_cast<int32_t>(properties->seen.size()) == properties->answerAt ? properties->answer : 0;
}

// Takes the length as given and needs no terminating zero. The odd answer 11 lets a test see that
// the calling function hands back what its callback returned.
int32_t CopyText(const char* text, uint32_t length, void* context) {
    static_cast<std::string*>(context)->assign(text, length);
    return 11;
}

// Gives each test options for a stream of 16-byte samples with two symbols. A test that needs
// other settings changes options_ before it calls Open, since that is when they are passed on.
class MemFileTest : public InitialisedTest {
  protected:
    void SetUp() override {
        InitialisedTest::SetUp();
        upload_ = UploadBuilder()
                      .Symbol("a", "DINT", 0, 4, kKpwInt32)
                      .Symbol("b", "LREAL", 8, 8, kKpwReal64)
                      .Type("DINT", 4, kKpwInt32)
                      .Type("LREAL", 8, kKpwReal64)
                      .Build();
        // Starting from a zeroed struct keeps the fields not named below at 0, among them dcTime,
        // so times are file times unless a test switches that.
        options_ = QvQuantix_StreamOptions{};
        // Only a raw pointer into upload_ is stored, so upload_ must not be rebuilt or resized
        // while options_ is in use.
        options_.symbolUpload = upload_.data();
        options_.symbolUploadSize = static_cast<uint32_t>(upload_.size());
        options_.versionMajor = 1;
        options_.versionMinor = 2;
        options_.dataSize = sizeof(Sample);
        options_.cycleTime = static_cast<uint32_t>(kMs);
        options_.buffersPerFile = 2;
        options_.samplesPerBuffer = 5;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed open
    // therefore still returns, with a null stream, and the caller has to check for null before
    // going on. The caller also closes the stream.
    QvQuantix_MemFileStream* Open(const char* source = nullptr, const char* systemId = nullptr) {
        QvQuantix_MemFileStream* stream = nullptr;
        EXPECT_EQ(QvQuantix_MemFileOpen(source, systemId, &options_, &stream), 0) << LastErrorText();
        return stream;
    }
    // A failing ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but runs on.
    static void Add(QvQuantix_MemFileStream* stream, int32_t value, int64_t time) {
        Sample sample{value, 0, value * 2.0};
        ASSERT_EQ(QvQuantix_MemFileAddSample(stream, &sample, sizeof sample, time), 0) << LastErrorText();
    }

    std::vector<uint8_t> upload_;
    QvQuantix_StreamOptions options_{};
};

// 23 samples against 2 * 5 = 10 per buffer, as Info reports it, give two full lots and a rest of
// 3, so both the change from one to the next and a partly filled end are read back.
TEST_F(MemFileTest, SamplesRoundTripInFileTime) {
    QvQuantix_MemFileStream* stream = Open("any source");
    ASSERT_NE(stream, nullptr);
    for (int32_t i = 0; i < 23; ++i)
        Add(stream, i, kT0 + i * kMs);
    // Done after the last add and before anything is read, so the checks below do not depend on
    // how samples still waiting would be treated.
    ASSERT_EQ(QvQuantix_MemFileSync(stream), 0) << LastErrorText();

    int64_t first = 0, last = 0;
    uint32_t count = 0;
    QvQuantix_StreamInfo info{};
    // A marker value: the check for 5 further down shows that Info leaves this field as the caller
    // set it.
    info.uncompressedInterval = 5;
    ASSERT_EQ(QvQuantix_MemFileInfo(stream, &first, &last, &count, &info), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 22 * kMs);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(info.dataSize, sizeof(Sample));
    EXPECT_EQ(info.samplesPerBuffer, 10u) << "buffers per file times samples per buffer";
    EXPECT_EQ(info.buffersPerFile, 0u);
    EXPECT_EQ(info.filesInRingBuffer, 0u);
    EXPECT_EQ(info.uncompressedInterval, 5u);

    Read all;
    // Both bounds belong to the window: the upper one is exactly the time of sample 22, and that
    // sample is expected too.
    ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, kT0, kT0 + 22 * kMs, 1, &all, &Collect, 0), 0) << LastErrorText();
    ASSERT_EQ(all.values.size(), 23u);
    for (int32_t i = 0; i < 23; ++i) {
        EXPECT_EQ(all.values[i], i);
        EXPECT_EQ(all.times[i], kT0 + i * kMs);
    }
    // Extreme bounds must neither overflow nor cut off samples; each pair has to deliver all 23.
    for (const auto& [from, to] : kWidestBounds) {
        Read widest;
        ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, from, to, 1, &widest, &Collect, 0), 0) << LastErrorText();
        EXPECT_EQ(widest.values.size(), 23u) << from << ".." << to;
    }
    Read one;
    // With equal bounds the window is a single point in time and yields just the sample lying on
    // it, number 7.
    ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, kT0 + 7 * kMs, kT0 + 7 * kMs, 1, &one, &Collect, 0), 0);
    EXPECT_THAT(one.values, ElementsAre(7));
    Read stopped;
    stopped.stopAfter = 1;
    // Collect answers 1 here, which ends the walk after one sample, yet the call itself returns 0.
    // The property walk differs: it returns the callback's own answer.
    EXPECT_EQ(QvQuantix_MemFileForEachSample(stream, kT0, kT0 + 22 * kMs, 1, &stopped, &Collect, 0), 0);
    EXPECT_EQ(stopped.values.size(), 1u);

    std::string description;
    EXPECT_EQ(QvQuantix_MemFileDesc(stream, &description, &CopyText), 11);
    // The stream was opened with "any source", but the description is expected to show this fixed
    // name instead.
    EXPECT_THAT(description, HasSubstr("    \"source\": \"Quivane Analytics Memory Store\""));
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
}

// A callback that calls a function on its own handle is refused; the read
// goes on.
TEST_F(MemFileTest, CallsFromACallbackOnItsOwnHandleAreRefused) {
    QvQuantix_MemFileStream* stream = Open();
    ASSERT_NE(stream, nullptr);
    for (int32_t i = 0; i < 12; ++i)
        Add(stream, i, kT0 + i * kMs);
    ASSERT_EQ(QvQuantix_MemFileSync(stream), 0) << LastErrorText();
    // The callback has to be a plain function pointer and cannot capture, so the handle and both
    // result lists travel through the context pointer.
    struct Nested {
        QvQuantix_MemFileStream* stream;
        std::vector<int32_t> values;
        std::vector<int32_t> answers;
    } nested{stream, {}, {}};
    const auto callback = [](const void* data, uint32_t, int64_t, void* context) -> int32_t {
        auto& n = *static_cast<Nested*>(context);
        Sample sample{};
        std::memcpy(&sample, data, sizeof sample);
        n.values.push_back(sample.a);
        Read inner;
        // The value is pushed first, so the count is 1 on the first call: odd counts try to close
        // the stream, even ones start a second read on it. Twelve samples give six tries of each
        // kind. Were the close carried out, the stream would vanish under the running walk.
        n.answers.push_back(n.values.size() % 2 == 0
                                ? QvQuantix_MemFileForEachSample(n.stream, kT0, kT0 + 11 * kMs, 1, &inner, &Collect, 0)
                                : QvQuantix_MemFileClose(n.stream));
        return 0;
    };
    // The outer read succeeds with 0 although each call made inside it failed.
    ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, kT0, kT0 + 11 * kMs, 1, &nested, callback, 0), 0)
        << LastErrorText();
    ASSERT_EQ(nested.values.size(), 12u);
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(nested.values[i], i);
        // 69 is the code for a call made in the wrong state, as opposed to 64 for a bad parameter.
        EXPECT_EQ(nested.answers[i], 69) << i;
    }
    // The text comes from the last refused inner call; the successful end of the outer read has
    // not cleared it.
    EXPECT_THAT(LastErrorText(), HasSubstr("A callback called a function on the handle it is called from."));
    // Once the walk is over, the same close that was refused inside the callback succeeds.
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
}

// Every format version a caller may name gives a stream that takes samples,
// the oldest (no sample count in its head) and a zeroed version included;
// Info still reports the version as given.
TEST_F(MemFileTest, EveryFormatVersionTakesSamples) {
    const std::pair<uint32_t, uint32_t> versions[] = {{1, 0}, {0, 0}, {1, 1}, {1, 2}};
    for (const auto& [major, minor] : versions) {
        // The same checks run once per version, so a failure message needs the version to tell
        // which round it came from.
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        options_.versionMajor = major;
        options_.versionMinor = minor;
        QvQuantix_MemFileStream* stream = Open();
        ASSERT_NE(stream, nullptr);
        // Twelve samples go past the 10 that fit in one buffer, so each version also has to handle
        // the step to a second one.
        for (int32_t i = 0; i < 12; ++i)
            Add(stream, i, kT0 + i * kMs);
        ASSERT_EQ(QvQuantix_MemFileSync(stream), 0) << LastErrorText();
        Read all;
        ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, kT0, kT0 + 11 * kMs, 1, &all, &Collect, 0), 0)
            << LastErrorText();
        EXPECT_EQ(all.values, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(all.times.back(), kT0 + 11 * kMs);
        QvQuantix_StreamInfo info{};
        // Each output of Info is optional; null skips it.
        ASSERT_EQ(QvQuantix_MemFileInfo(stream, nullptr, nullptr, nullptr, &info), 0);
        EXPECT_EQ(info.versionMajor, major);
        EXPECT_EQ(info.versionMinor, minor);
        ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
    }
}

// With dcTime set, times are nanoseconds: the cycle of 1000000 is 1 ms, and the two samples lie
// one cycle apart. They come back as given, whereas the public message functions turn such times
// into file time.
TEST_F(MemFileTest, DcTimeStreamsPassTimesUnchanged) {
    options_.dcTime = 1;
    options_.cycleTime = 1000000;
    QvQuantix_MemFileStream* stream = Open();
    ASSERT_NE(stream, nullptr);
    Add(stream, 1, 5000000);
    Add(stream, 2, 6000000);
    ASSERT_EQ(QvQuantix_MemFileSync(stream), 0);
    int64_t first = 0;
    ASSERT_EQ(QvQuantix_MemFileInfo(stream, &first, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(first, 5000000);
    Read read;
    ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, 5000000, 6000000, 1, &read, &Collect, 0), 0);
    EXPECT_THAT(read.times, ElementsAre(5000000, 6000000));
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
}

TEST_F(MemFileTest, OpenRefusals) {
    // An address that is never followed. Comparing out with it after the refusals shows that a
    // failed open does not write to the caller's handle.
    QvQuantix_MemFileStream* const untouched = reinterpret_cast<QvQuantix_MemFileStream*>(0x99);
    QvQuantix_MemFileStream* out = untouched;
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &options_, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Memory file stream is null.");
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, nullptr, &out), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Options are null.");

    // Each case starts again from the valid options, so exactly one thing is wrong at a time.
    QvQuantix_StreamOptions bad = options_;
    // The pointer is still good and only the size is too small, yet the answer is the same as for
    // no upload at all.
    bad.symbolUploadSize = 63;
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &bad, &out), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). No symbol upload is provided.");
    bad = options_;
    bad.symbolUpload = nullptr;
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &bad, &out), 64);
    bad = options_;
    // The symbols reach up to byte 16, because b starts at 8 and takes 8 bytes, so 12 contradicts
    // them. This has its own code, 10, instead of 64.
    bad.dataSize = 12;
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &bad, &out), 10);
    EXPECT_EQ(LastErrorText(), "Objects do not match (1806). Sample data size does not match image data size.");
    // The id breaks off before its closing brace. Only failure is required here, not a certain
    // code.
    EXPECT_NE(QvQuantix_MemFileOpen(nullptr, "{12345678-1234", &options_, &out), 0);
    EXPECT_EQ(out, untouched);

    // Null, empty and proper system ids open.
    for (const char* id : {static_cast<const char*>(nullptr), "", "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}"}) {
        QvQuantix_MemFileStream* stream = Open(nullptr, id);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
    }

    // A data-type entry without a name is skipped; the next is still resolved.
    const std::vector<uint8_t> withUnnamed =
        UploadBuilder().Symbol("a", "DINT", 0, 4, kKpwInt32).Type("", 4, kKpwInt32).Type("DINT", 4, kKpwInt32).Build();
    QvQuantix_StreamOptions unnamed = options_;
    unnamed.symbolUpload = withUnnamed.data();
    unnamed.symbolUploadSize = static_cast<uint32_t>(withUnnamed.size());
    // This upload has the single symbol a of 4 bytes, so the sample size has to shrink with it or
    // the open would fail on the size mismatch shown above.
    unnamed.dataSize = 4;
    QvQuantix_MemFileStream* stream = nullptr;
    ASSERT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &unnamed, &stream), 0) << LastErrorText();
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);

    // Without the library an open answers 7 even though its arguments are valid.
    ASSERT_EQ(QvQuantix_Deinit(), 0);
    EXPECT_EQ(QvQuantix_MemFileOpen(nullptr, nullptr, &options_, &out), 7);
    EXPECT_EQ(LastErrorText(), "Device not initialized (1816). Library not initialized.");
    // Brings the library back, so the test ends in the initialised state it started in.
    ASSERT_EQ(QvQuantix_Init(nullptr, 0), 0);
}

TEST_F(MemFileTest, PropertiesAndClockInformation) {
    QvQuantix_MemFileStream* stream = Open();
    ASSERT_NE(stream, nullptr);
    Properties missing;
    // A missing property is no error: the callback runs once with the name and an empty value.
    // That looks the same as a property that is present but empty; HasProp gives a direct answer.
    EXPECT_EQ(QvQuantix_MemFileGetProp(stream, "missing", &missing, &CollectProperty), 0);
    EXPECT_THAT(missing.seen, ElementsAre(std::pair<std::string, std::string>("missing", "")));
    // Starts at 1 so that the expected 0 must have been written by the call.
    uint8_t has = 1;
    ASSERT_EQ(QvQuantix_MemFileHasProp(stream, "missing", &has), 0);
    EXPECT_EQ(has, 0);
    // Removing a null or empty name succeeds without effect, while adding under a null name is
    // refused with 64 further down.
    EXPECT_EQ(QvQuantix_MemFileRemProp(stream, nullptr), 0);
    EXPECT_EQ(QvQuantix_MemFileRemProp(stream, ""), 0);
    ASSERT_EQ(QvQuantix_MemFileHasProp(stream, nullptr, &has), 0);
    EXPECT_EQ(has, 0);

    // Preset to 7, so that reading 0 proves the call filled it in when no offset property exists.
    int64_t offset = 7;
    Properties zone;
    ASSERT_EQ(QvQuantix_MemFileGetClockInfo(stream, &offset, &zone, &CollectProperty), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_THAT(zone.seen, ElementsAre(std::pair<std::string, std::string>("ClockTimezone", "")));
    // The offset is read from the start of the text up to the first character that is not part of
    // the number: "-3600x" gives -3600 and the x is ignored.
    ASSERT_EQ(QvQuantix_MemFileAddProp(stream, "ClockOffset", "-3600x"), 0);
    // The callback may be null here, which skips the time zone; MemFileDesc, in contrast, refuses
    // a null callback.
    ASSERT_EQ(QvQuantix_MemFileGetClockInfo(stream, &offset, nullptr, nullptr), 0);
    EXPECT_EQ(offset, -3600);

    ASSERT_EQ(QvQuantix_MemFileAddProp(stream, "k1", "v1"), 0);
    ASSERT_EQ(QvQuantix_MemFileAddProp(stream, "k2", "v2"), 0);
    ASSERT_EQ(QvQuantix_MemFileAddProp(stream, "k3", "v3"), 0);
    Properties walk;
    ASSERT_EQ(QvQuantix_MemFileForEachProp(stream, &walk, &CollectProperty), 0);
    const std::size_t total = walk.seen.size();
    Properties stop;
    // The second pair is answered with 5, which stops the walk there and becomes the result of the
    // whole call.
    stop.answerAt = 2;
    stop.answer = 5;
    EXPECT_EQ(QvQuantix_MemFileForEachProp(stream, &stop, &CollectProperty), 5);
    EXPECT_EQ(stop.seen.size(), 2u);
    // Four properties were added by now, ClockOffset and k1 to k3. The check is only a lower
    // bound, so it does not fix what else the walk may list.
    EXPECT_GE(total, 3u);

    std::string description;
    ASSERT_EQ(QvQuantix_MemFileDesc(stream, &description, &CopyText), 11);
    EXPECT_THAT(description, HasSubstr("\"k2\": \"v2\""));
    EXPECT_EQ(QvQuantix_MemFileDesc(stream, nullptr, nullptr), 64);
    EXPECT_EQ(QvQuantix_MemFileAddProp(stream, nullptr, "x"), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Name is empty.");
    EXPECT_EQ(QvQuantix_MemFileHasProp(stream, "k1", nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Result is null.");
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
}

TEST_F(MemFileTest, SampleAndMessageRefusals) {
    QvQuantix_MemFileStream* stream = Open();
    ASSERT_NE(stream, nullptr);
    // Larger than any size passed below, so the refusals concern the arguments and no call is told
    // to read past the array.
    uint8_t bytes[64] = {};
    // 31 bytes is one short of the 32 that the library-file test demands of a real message.
    EXPECT_EQ(QvQuantix_MemFileAddMsg(stream, bytes, 31), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Message data is invalid.");
    // One byte less than a sample gives 65, the code for a wrong size, while a null pointer with
    // the right size gives 64.
    EXPECT_EQ(QvQuantix_MemFileAddSample(stream, bytes, sizeof(Sample) - 1, kT0), 65);
    EXPECT_EQ(LastErrorText(), "Parameter size not correct (1797). Sample size does not match stream data size.");
    EXPECT_EQ(QvQuantix_MemFileAddSample(stream, nullptr, sizeof(Sample), kT0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Sample data is invalid.");
    EXPECT_EQ(QvQuantix_MemFileForEachSample(stream, 0, 1, 1, nullptr, nullptr, 0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Callback is null.");
    // The calls in a braced list run from left to right, all before the loop body. The error text
    // checked afterwards is therefore that of the last one, GetClockInfo.
    for (int32_t code : {QvQuantix_MemFileSync(nullptr), QvQuantix_MemFileClose(nullptr),
                         QvQuantix_MemFileInfo(nullptr, nullptr, nullptr, nullptr, nullptr),
                         QvQuantix_MemFileSymbols(nullptr, nullptr, nullptr),
                         QvQuantix_MemFileGetClockInfo(nullptr, nullptr, nullptr, nullptr)})
        EXPECT_EQ(code, 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Memory file stream is null.");
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
}

// Writes samples with the file functions and feeds the bytes of the resulting file to a memory
// stream, which shows that such a file is itself a message that MemFileAddMsg takes in.
TEST_F(MemFileTest, MessagesFromALibraryFile) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qvcapimemXXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    QvQuantix_FileStream* file = nullptr;
    ASSERT_EQ(QvQuantix_FileOpen(nullptr, nullptr, &options_, (dir / "s").c_str(), 2, &file), 0) << LastErrorText();
    // Four samples stay below the 2 * 5 = 10 set in the options, so a single .qbx file is
    // expected. The directory loop keeps just the last one it meets.
    for (int32_t i = 0; i < 4; ++i) {
        Sample sample{50 + i, 0, 0.0};
        ASSERT_EQ(QvQuantix_FileAddSample(file, &sample, sizeof sample, kT0 + i * kMs), 0);
    }
    // Closed before the directory is read, so that the samples have been written out.
    ASSERT_EQ(QvQuantix_FileClose(file), 0);
    std::string message;
    for (const auto& entry : fs::directory_iterator(dir / "s")) {
        if (entry.path().extension() == ".qbx") {
            std::ifstream in(entry.path(), std::ios::binary);
            message.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    ASSERT_GE(message.size(), 32u);

    QvQuantix_MemFileStream* stream = Open();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(QvQuantix_MemFileAddMsg(stream, message.data(), static_cast<uint32_t>(message.size())), 0)
        << LastErrorText();
    ASSERT_EQ(QvQuantix_MemFileSync(stream), 0);
    Read read;
    // The window may reach past the data: the last sample lies at 3 ms, the upper bound at 10 ms.
    ASSERT_EQ(QvQuantix_MemFileForEachSample(stream, kT0, kT0 + 10 * kMs, 1, &read, &Collect, 0), 0);
    EXPECT_THAT(read.values, ElementsAre(50, 51, 52, 53));
    EXPECT_EQ(read.times.front(), kT0);

    std::vector<uint8_t> symbols;
    EXPECT_EQ(QvQuantix_MemFileSymbols(stream, &symbols,
                                       [](const void* data, uint32_t size, void* context) -> int32_t {
                                           auto* out = static_cast<std::vector<uint8_t>*>(context);
                                           // Copies the bytes inside the callback, so the test
                                           // does not rely on the pointer staying valid after it
                                           // returns.
                                           out->assign(static_cast<const uint8_t*>(data),
                                                       static_cast<const uint8_t*>(data) + size);
                                           return 0;
                                       }),
              0);
    EXPECT_GE(symbols.size(), 64u);
    ASSERT_EQ(QvQuantix_MemFileClose(stream), 0);
    // With an error code, remove_all does not throw, so trouble while cleaning up cannot fail the
    // test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace capi_test::memfile_test
