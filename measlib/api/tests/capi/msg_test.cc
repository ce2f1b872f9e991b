// Binary messages through the exported functions: the internal message
// writer and reader, and the public message functions.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test::msg_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One millisecond in nanoseconds, the unit of DC times. File times use 10000 for the same span.
constexpr int64_t kMsNs = 1000000;
// Added to a DC time, after dividing that by 100, to get file time: 1000 ns becomes kDcToFileTime
// + 10.
constexpr int64_t kDcToFileTime = 125911584000000000;

// Laid out like the symbols in the upload below, flag in byte 0 and value in bytes 8 to 15. The
// explicit pad makes up the 16 bytes and is zeroed with the rest.
struct Sample {
    uint8_t flag;
    uint8_t pad[7];
    double value;
};

// The number is stored as a double, which holds any int32_t exactly, so the readers can cast it
// back and compare. The flag alternates: 0 for even numbers, 1 for odd positive ones.
Sample MakeSample(int32_t i) {
    Sample sample{};
    sample.flag = static_cast<uint8_t>(i % 2);
    sample.value = i;
    return sample;
}

// ---- internal message writer and reader -----------------------------------------------------

class InternalMsgTest : public CapiTest {
  protected:
    // Sets up writers whose messages are full after three samples, with times in nanoseconds and a
    // cycle of 1 ms. options_ points into upload_, so that vector must stay unchanged as long as
    // the options are used.
    void SetUp() override {
        CapiTest::SetUp();
        upload_ = UploadBuilder()
                      .Symbol("flag", "BOOL", 0, 1, kKpwBit)
                      .Symbol("value", "LREAL", 8, 8, kKpwReal64)
                      .Type("BOOL", 1, kKpwBit)
                      .Type("LREAL", 8, kKpwReal64)
                      .Build();
        options_ = QvQuantix_InternalWriterOptions{};
        options_.DcTime = 1;
        options_.SampleTimestamps = 1;
        options_.DataSize = sizeof(Sample);
        options_.SamplesPerBuffer = 3;
        options_.CycleTime = kMsNs;
        options_.SymbolData = upload_.data();
        options_.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    }

    // Takes options_ as they are at this moment, so a test changes them beforehand. On failure it
    // returns null, which the caller checks; the caller also closes the writer.
    void* CreateWriter() {
        void* writer = nullptr;
        EXPECT_EQ(QvQuantix_Internal_MsgWriterCreate(&options_, &writer), 0) << LastErrorText();
        return writer;
    }
    // A reader over the writer's symbols, which carry its codec rules.
    static void* CreateReader(void* writer) {
        // The symbol bytes are obtained from the writer and not freed here, so the writer must
        // still be open when the reader is made from them.
        const void* symbols = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(QvQuantix_Internal_MsgWriterGetSymbols(writer, &symbols, &size), 0);
        void* reader = nullptr;
        EXPECT_EQ(QvQuantix_Internal_MsgReaderCreate(symbols, size, &reader), 0) << LastErrorText();
        return reader;
    }
    // Walks from the reader's current position to the end. A failing MoveNext ends the loop just
    // like a normal end, so callers compare the returned values to notice missing samples.
    static std::vector<int32_t> ReadAll(void* reader, std::vector<int64_t>* times = nullptr) {
        std::vector<int32_t> values;
        uint8_t more = 0;
        // The reader stands before the first sample after a parse or a reset, so it has to be
        // moved once before a sample can be fetched.
        while (QvQuantix_Internal_MsgReaderMoveNext(reader, &more) == 0 && more == 1) {
            const void* data = nullptr;
            uint32_t size = 0;
            int64_t time = 0;
            EXPECT_EQ(QvQuantix_Internal_MsgReaderGetSample(reader, 0, &data, &size, &time), 0);
            EXPECT_EQ(size, sizeof(Sample));
            Sample sample{};
            // If the sample is missing or has the wrong size, the zeroed one is used, so the walk
            // records 0 for it instead of reading foreign bytes.
            if (data != nullptr && size == sizeof sample)
                std::memcpy(&sample, data, sizeof sample);
            values.push_back(static_cast<int32_t>(sample.value));
            if (times != nullptr)
                times->push_back(time);
        }
        return values;
    }
    // Hands the writer's current message to the reader. The flush comes before GetData so that the
    // bytes fetched are those of the finished message.
    static void Parse(void* writer, void* reader) {
        ASSERT_EQ(QvQuantix_Internal_MsgWriterFlush(writer), 0) << LastErrorText();
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(QvQuantix_Internal_MsgWriterGetData(writer, &data, &size), 0);
        ASSERT_GT(size, 0u);
        ASSERT_EQ(QvQuantix_Internal_MsgReaderParse(reader, data, size), 0) << LastErrorText();
    }

    std::vector<uint8_t> upload_;
    QvQuantix_InternalWriterOptions options_{};
};

TEST_F(InternalMsgTest, MessagesRoundTripForEveryBlockCompression) {
    for (uint32_t method : {0u, 1u, 2u}) {
        SCOPED_TRACE(method);
        // Has to be set before CreateWriter. The reader needs no such setting, as it learns the
        // rules from the writer's symbols.
        options_.BlockCompression = method;
        void* writer = CreateWriter();
        ASSERT_NE(writer, nullptr);
        void* reader = CreateReader(writer);
        ASSERT_NE(reader, nullptr);

        // Starts at 1, so the 0 below must come from the call. Moving on a reader without a
        // message is a quiet end, not an error.
        uint8_t more = 1;
        ASSERT_EQ(QvQuantix_Internal_MsgReaderMoveNext(reader, &more), 0);
        EXPECT_EQ(more, 0) << "no message parsed yet";

        uint8_t full = 1;
        for (int32_t i = 0; i < 3; ++i) {
            // The message must not count as full while it holds 0, 1 or 2 samples; only after the
            // third does the check below expect 1.
            ASSERT_EQ(QvQuantix_Internal_MsgWriterIsFull(writer, &full), 0);
            EXPECT_EQ(full, 0);
            const Sample sample = MakeSample(i);
            ASSERT_EQ(QvQuantix_Internal_MsgWriterAddSample(writer, 0, &sample, sizeof sample, (5 + i) * kMsNs), 0)
                << LastErrorText();
        }
        ASSERT_EQ(QvQuantix_Internal_MsgWriterIsFull(writer, &full), 0);
        EXPECT_EQ(full, 1);
        // One sample beyond the message is refused and dropped.
        const Sample extra = MakeSample(99);
        EXPECT_EQ(QvQuantix_Internal_MsgWriterAddSample(writer, 0, &extra, sizeof extra, 9 * kMsNs), 69);
        EXPECT_THAT(LastErrorText(), HasSubstr("Stream buffer is already full."));

        int64_t first = 0, last = 0;
        uint32_t count = 0, bufferSize = 0;
        // The count of 3 and the last time of 7 ms confirm that the refused sample at 9 ms left no
        // trace.
        ASSERT_EQ(QvQuantix_Internal_MsgWriterGetInfo(writer, &first, &last, &count, &bufferSize), 0);
        EXPECT_EQ(first, 5 * kMsNs);
        EXPECT_EQ(last, 7 * kMsNs);
        EXPECT_EQ(count, 3u);
        Parse(writer, reader);
        ASSERT_EQ(QvQuantix_Internal_MsgReaderGetInfo(reader, &first, &last, &count, nullptr, nullptr), 0);
        EXPECT_EQ(first, 5 * kMsNs);
        EXPECT_EQ(last, 7 * kMsNs);
        EXPECT_EQ(count, 3u);
        std::vector<int64_t> times;
        EXPECT_THAT(ReadAll(reader, &times), ElementsAre(0, 1, 2));
        EXPECT_THAT(times, ElementsAre(5 * kMsNs, 6 * kMsNs, 7 * kMsNs));
        // Goes back to the start of the same message, so the samples can be read again without
        // another parse.
        ASSERT_EQ(QvQuantix_Internal_MsgReaderReset(reader), 0);
        EXPECT_THAT(ReadAll(reader), ElementsAre(0, 1, 2));

        // The next message after a reset of the writer.
        ASSERT_EQ(QvQuantix_Internal_MsgWriterReset(writer), 0) << LastErrorText();
        ASSERT_EQ(QvQuantix_Internal_MsgWriterGetInfo(writer, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, 0u);
        const Sample next = MakeSample(40);
        // After the reset the time may jump, here from 7 ms to 20 ms. The message has one sample
        // instead of three, so this also covers flushing one that is not full.
        ASSERT_EQ(QvQuantix_Internal_MsgWriterAddSample(writer, 0, &next, sizeof next, 20 * kMsNs), 0);
        Parse(writer, reader);
        // Parsing replaced the earlier message: only the new sample is delivered, none of the
        // first three.
        EXPECT_THAT(ReadAll(reader), ElementsAre(40));

        // Both outputs start with values that are neither null nor 0. Asking for entry 4, which
        // this message does not have, succeeds and clears them.
        const void* data = &more;
        uint32_t size = 5;
        ASSERT_EQ(QvQuantix_Internal_MsgReaderGetSample(reader, 4, &data, &size, nullptr), 0);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        // The reader is closed before the writer whose symbols it was made from, so nothing
        // depends on whether it still refers to them.
        EXPECT_EQ(QvQuantix_Internal_MsgReaderClose(reader), 0);
        EXPECT_EQ(QvQuantix_Internal_MsgWriterClose(writer), 0);
    }
}

// A message cut short is not read as if its last sample were its end: the
// walk ends with a failure that says how far it got, while the whole message
// reads to its end as before, also after a reset.
TEST_F(InternalMsgTest, MessageCutShortEndsWithAFailure) {
    void* writer = CreateWriter();
    ASSERT_NE(writer, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        const Sample sample = MakeSample(i);
        ASSERT_EQ(QvQuantix_Internal_MsgWriterAddSample(writer, 0, &sample, sizeof sample, 1000 * kMsNs + i * kMsNs), 0)
            << LastErrorText();
    }
    ASSERT_EQ(QvQuantix_Internal_MsgWriterFlush(writer), 0) << LastErrorText();
    const void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QvQuantix_Internal_MsgWriterGetData(writer, &data, &size), 0);
    // A copy of its own, so that the message can be cut and parsed several times whatever happens
    // to the writer's buffer.
    const std::vector<uint8_t> message(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    void* reader = CreateReader(writer);
    ASSERT_NE(reader, nullptr);

    // Drops one byte, then eight, the width of a double, so the cut falls at two different places
    // near the end.
    for (const uint32_t length : {size - 1, size - 8}) {
        SCOPED_TRACE(length);
        // Parsing the shortened message still succeeds; the missing bytes are only noticed while
        // moving through the samples.
        ASSERT_EQ(QvQuantix_Internal_MsgReaderParse(reader, message.data(), length), 0) << LastErrorText();
        uint8_t more = 1;
        int32_t code = 0;
        int32_t read = 0;
        // The code is kept outside the loop because it tells the two ways of ending apart: 0 with
        // more at 0 is the normal end, anything else a failure.
        while ((code = QvQuantix_Internal_MsgReaderMoveNext(reader, &more)) == 0 && more == 1)
            ++read;
        EXPECT_LT(read, 3);
        EXPECT_EQ(code, 66);
        // The number of samples still readable is not fixed by the test, only that it is below 3,
        // so the text is built from the count: after 2 samples it reads "after 2 of its 3
        // samples".
        EXPECT_EQ(LastErrorText(),
                  "Invalid format (32775). Message ends after " + std::to_string(read) + " of its 3 samples.");
        // more is 0 on failure too, so a loop that looks at nothing else also ends.
        EXPECT_EQ(more, 0);
    }

    // The same reader is used again: an earlier failed walk must not spoil the next message.
    ASSERT_EQ(QvQuantix_Internal_MsgReaderParse(reader, message.data(), size), 0) << LastErrorText();
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{0, 1, 2}));
    uint8_t more = 1;
    EXPECT_EQ(QvQuantix_Internal_MsgReaderMoveNext(reader, &more), 0) << "past the end stays quiet";
    EXPECT_EQ(more, 0);
    ASSERT_EQ(QvQuantix_Internal_MsgReaderReset(reader), 0);
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(QvQuantix_Internal_MsgReaderClose(reader), 0);
    EXPECT_EQ(QvQuantix_Internal_MsgWriterClose(writer), 0);
}

// The order of the checks matters here: where several arguments are bad, the expected text names
// the one that is looked at first.
TEST_F(InternalMsgTest, SizesAndRefusals) {
    uint32_t size = 0;
    EXPECT_EQ(QvQuantix_Internal_MsgWriterMaxStreamSize(nullptr, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Writer options are null.");
    EXPECT_EQ(QvQuantix_Internal_MsgWriterMaxStreamSize(&options_, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Size pointer is null.");
    ASSERT_EQ(QvQuantix_Internal_MsgWriterMaxStreamSize(&options_, &size), 0);
    // Three samples of 16 bytes need at least 48 bytes; the rest of the message is not pinned
    // down.
    EXPECT_GE(size, 3 * sizeof(Sample));

    void* handle = nullptr;
    // Only the pointer is cleared while the size stays as it was, so a null pointer alone is
    // enough for the refusal.
    QvQuantix_InternalWriterOptions noSymbols = options_;
    noSymbols.SymbolData = nullptr;
    EXPECT_EQ(QvQuantix_Internal_MsgWriterCreate(&noSymbols, &handle), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Symbol data is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_MsgWriterCreate(&options_, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Writer handle pointer is null.");
    // Everything is null and the symbol data is reported. With valid symbols, as in the next call,
    // the handle pointer is what gets refused.
    EXPECT_EQ(QvQuantix_Internal_MsgReaderCreate(nullptr, 0, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Symbol data is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_MsgReaderCreate(upload_.data(), static_cast<uint32_t>(upload_.size()), nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Reader handle pointer is null.");

    void* writer = CreateWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(QvQuantix_Internal_MsgWriterIsFull(writer, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Full pointer is null.");
    EXPECT_EQ(QvQuantix_Internal_MsgWriterGetData(writer, nullptr, &size), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Data or size pointer is null.");
    // A commit with nothing pending is a matter of state and gives 69, not the 64 of a bad
    // argument.
    EXPECT_EQ(QvQuantix_Internal_MsgWriterCommitSample(writer), 69);
    EXPECT_EQ(LastErrorText(), "Server is in invalid state (1810). No pending sample to commit.");
    void* reader = CreateReader(writer);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(QvQuantix_Internal_MsgReaderParse(reader, nullptr, 10), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Data is null or empty.");
    // Bytes that are no message at all are refused by the parse itself, unlike a message cut
    // short, which fails later in the walk.
    const std::vector<uint8_t> garbage(64, 0xA5);
    EXPECT_NE(QvQuantix_Internal_MsgReaderParse(reader, garbage.data(), static_cast<uint32_t>(garbage.size())), 0);
    uint8_t more = 1;
    EXPECT_EQ(QvQuantix_Internal_MsgReaderMoveNext(reader, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). HasMore pointer is null.");
    EXPECT_EQ(QvQuantix_Internal_MsgReaderClose(reader), 0);
    EXPECT_EQ(QvQuantix_Internal_MsgWriterClose(writer), 0);

    const void* data = nullptr;
    // Data and required outputs are filled in, so the null handle is the one thing left to refuse.
    // Outputs passed as null, as for GetInfo, are optional ones.
    const int32_t nullHandles[] = {
        QvQuantix_Internal_MsgWriterAddSample(nullptr, 0, &size, 4, 0),
        QvQuantix_Internal_MsgWriterCommitSample(nullptr),
        QvQuantix_Internal_MsgWriterFlush(nullptr),
        QvQuantix_Internal_MsgWriterIsFull(nullptr, &more),
        QvQuantix_Internal_MsgWriterGetData(nullptr, &data, &size),
        QvQuantix_Internal_MsgWriterGetInfo(nullptr, nullptr, nullptr, nullptr, nullptr),
        QvQuantix_Internal_MsgWriterGetSymbols(nullptr, &data, &size),
        QvQuantix_Internal_MsgWriterReset(nullptr),
        QvQuantix_Internal_MsgWriterClose(nullptr),
        QvQuantix_Internal_MsgReaderParse(nullptr, &size, 4),
        QvQuantix_Internal_MsgReaderGetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        QvQuantix_Internal_MsgReaderMoveNext(nullptr, &more),
        QvQuantix_Internal_MsgReaderGetSample(nullptr, 0, &data, &size, nullptr),
        QvQuantix_Internal_MsgReaderReset(nullptr),
        QvQuantix_Internal_MsgReaderClose(nullptr),
    };
    for (int32_t code : nullHandles)
        EXPECT_EQ(code, 64);
}

// ---- public message functions -----------------------------------------------------------------

class MsgTest : public InitialisedTest {
  protected:
    // No symbol upload is set, so these messages are opened without one. Two buffers of three
    // samples let a message hold 6, and the cycle of 10000 is 1 ms in file time.
    void SetUp() override {
        InitialisedTest::SetUp();
        options_ = QvQuantix_StreamOptions{};
        options_.versionMajor = 1;
        options_.versionMinor = 2;
        options_.dataSize = sizeof(Sample);
        options_.cycleTime = 10000;
        options_.buffersPerFile = 2;
        options_.samplesPerBuffer = 3;
    }
    // Returns null if the open failed, so the caller checks before using the message, and closes
    // it at the end.
    QvQuantix_MsgHandle* Open(const char* systemId = nullptr) {
        QvQuantix_MsgHandle* message = nullptr;
        EXPECT_EQ(QvQuantix_MsgOpen(&options_, systemId, &message), 0) << LastErrorText();
        return message;
    }
    static void Add(QvQuantix_MsgHandle* message, int32_t value, int64_t time, int32_t mode = 0) {
        const Sample sample = MakeSample(value);
        ASSERT_EQ(QvQuantix_MsgAddSample(message, &sample, sizeof sample, time, mode), 0) << LastErrorText();
    }

    // Filled by Collect, one entry in each list per sample. A nonzero answer ends the walk at the
    // first sample.
    struct Seen {
        std::vector<int32_t> values;
        std::vector<int64_t> times;
        int32_t answer = 0;
    };
    // Static, so that it can be passed as a plain function pointer; its state comes through the
    // context, which must point to a Seen.
    static int32_t Collect(const void* data, uint32_t size, int64_t time, void* context) {
        auto* seen = static_cast<Seen*>(context);
        Sample sample{};
        if (size == sizeof sample)
            std::memcpy(&sample, data, sizeof sample);
        seen->values.push_back(static_cast<int32_t>(sample.value));
        seen->times.push_back(time);
        return seen->answer;
    }
    // Collects the samples between the two times, both included. Without a result pointer the call
    // must return 0; with one, the code is handed to the caller unchecked.
    static Seen Window(QvQuantix_MsgHandle* message, int64_t from, int64_t to, int32_t* result = nullptr) {
        Seen seen;
        const int32_t code = QvQuantix_MsgForEachSample(message, from, to, 1, &seen, &Collect);
        if (result != nullptr)
            *result = code;
        else
            EXPECT_EQ(code, 0) << LastErrorText();
        return seen;
    }

    QvQuantix_StreamOptions options_{};
};

constexpr int64_t kT0 = 133485408000000000;  // 2024-01-01 as file time
// Here in file time steps of 100 ns, not the nanoseconds of kMsNs: this fixture leaves dcTime at 0
// unless a test sets it.
constexpr int64_t kMs = 10000;

TEST_F(MsgTest, SamplesInATimeWindow) {
    QvQuantix_MsgHandle* message = Open();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(Window(message, 0, INT64_MAX).values.empty()) << "a fresh message delivers nothing";
    for (int32_t i = 0; i < 5; ++i)
        Add(message, i, kT0 + i * kMs);

    // Both ends count: from 1 ms to 3 ms gives samples 1, 2 and 3.
    EXPECT_THAT(Window(message, kT0 + kMs, kT0 + 3 * kMs).values, ElementsAre(1, 2, 3));
    EXPECT_THAT(Window(message, kT0, kT0).times, ElementsAre(kT0));
    // A window whose end lies before its start is empty, not an error, as Window also checks for
    // code 0.
    EXPECT_TRUE(Window(message, kT0 + 3 * kMs, kT0 + kMs).values.empty());
    Seen stop;
    stop.answer = 5;
    // Sample 1 is the first in the window, and the callback's 5 ends the walk there. The 5 is
    // returned to the caller, while the memory-file walk answers 0 in this case.
    EXPECT_EQ(QvQuantix_MsgForEachSample(message, kT0 + kMs, INT64_MAX, 0, &stop, &Collect), 5);
    EXPECT_THAT(stop.values, ElementsAre(1));

    int64_t first = 0, last = 0;
    uint32_t count = 0;
    QvQuantix_StreamInfo info{};
    info.uncompressedInterval = 77;
    ASSERT_EQ(QvQuantix_MsgInfo(message, &first, &last, &count, &info), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 4 * kMs);
    EXPECT_EQ(count, 5u);
    // 2 * 3 = 6, which is also why the five samples above fit without the message starting over.
    EXPECT_EQ(info.samplesPerBuffer, 6u) << "buffers per file times samples per buffer";
    EXPECT_EQ(info.buffersPerFile, 0u);
    EXPECT_EQ(info.dataSize, sizeof(Sample));

    // The bytes are a message the memory-file functions take in.
    std::vector<uint8_t> bytes;
    // The lambda captures nothing and so converts to a function pointer. Its 17 comes back as the
    // result of MsgData.
    const int32_t answer = QvQuantix_MsgData(message, &bytes, [](const void* data, uint32_t size, void* context) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return 17;
    });
    EXPECT_EQ(answer, 17);
    EXPECT_GE(bytes.size(), 5 * sizeof(Sample));
    EXPECT_EQ(QvQuantix_MsgClose(message), 0);
}

// A message holds 6 samples. The seventh add succeeds, but the message starts over with it:
// samples 0 to 5 are gone and only value 6 remains. A caller who wants the earlier ones has to
// fetch the data before that.
TEST_F(MsgTest, AFullMessageStartsOver) {
    for (int32_t mode : {0, -1}) {
        QvQuantix_MsgHandle* message = Open();
        ASSERT_NE(message, nullptr);
        for (int32_t i = 0; i < 7; ++i)
            Add(message, i, kT0 + i * kMs, mode);
        uint32_t count = 0;
        ASSERT_EQ(QvQuantix_MsgInfo(message, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, 1u) << "mode " << mode;
        EXPECT_THAT(Window(message, 0, INT64_MAX).values, ElementsAre(6)) << "mode " << mode;
        EXPECT_EQ(QvQuantix_MsgClose(message), 0);
    }
}

// Times go in as nanoseconds and come out as file time: 1000 ns is 10 steps of 100 ns, 2000 ns is
// 20, each added to the offset. Memory files with dcTime return the nanoseconds unchanged.
TEST_F(MsgTest, DcTimeMessagesAnswerInFileTime) {
    options_.dcTime = 1;
    options_.cycleTime = 1000000;
    QvQuantix_MsgHandle* message = Open();
    ASSERT_NE(message, nullptr);
    Add(message, 1, 1000);
    Add(message, 2, 2000);
    int64_t first = 0, last = 0;
    ASSERT_EQ(QvQuantix_MsgInfo(message, &first, &last, nullptr, nullptr), 0);
    EXPECT_EQ(first, kDcToFileTime + 10);
    EXPECT_EQ(last, kDcToFileTime + 20);
    EXPECT_THAT(Window(message, 0, INT64_MAX).times, ElementsAre(kDcToFileTime + 10, kDcToFileTime + 20));
    EXPECT_EQ(QvQuantix_MsgClose(message), 0);
}

TEST_F(MsgTest, OptionsAndSystemIds) {
    struct Width {
        uint32_t given;
        uint32_t stored;
    };
    // The stored width is here the largest power of two not above the given one: 100 becomes 64,
    // 33 becomes 32, and 1 stays 1.
    for (const Width& w : {Width{100, 64}, Width{33, 32}, Width{1, 1}}) {
        options_.compWidth = w.given;
        QvQuantix_MsgHandle* message = Open("{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}");
        ASSERT_NE(message, nullptr);
        QvQuantix_StreamInfo info{};
        ASSERT_EQ(QvQuantix_MsgInfo(message, nullptr, nullptr, nullptr, &info), 0);
        EXPECT_EQ(info.compWidth, w.stored);
        EXPECT_EQ(QvQuantix_MsgClose(message), 0);
    }
    // Back to the setting of the fixture, so the messages below do not inherit the last width.
    options_.compWidth = 0;

    // Without an id every message gets a new one, carried in its bytes.
    std::set<std::vector<uint8_t>> headers;
    // Null appears twice, so two opens with the very same arguments are compared as well as null
    // with empty.
    for (const char* id : {static_cast<const char*>(nullptr), "", static_cast<const char*>(nullptr)}) {
        QvQuantix_MsgHandle* message = Open(id);
        ASSERT_NE(message, nullptr);
        std::vector<uint8_t> bytes;
        QvQuantix_MsgData(message, &bytes, [](const void* data, uint32_t size, void* context) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            return 0;
        });
        // Has to hold before the next line, which takes the first 32 bytes without looking at the
        // size again.
        ASSERT_GE(bytes.size(), 32u);
        // The set keeps equal heads only once, so three entries at the end mean that all three
        // differ.
        headers.insert(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
        EXPECT_EQ(QvQuantix_MsgClose(message), 0);
    }
    EXPECT_EQ(headers.size(), 3u);

    QvQuantix_MsgHandle* untouched = nullptr;
    // An id that is too short and has no braces fails the open, and the handle stays null.
    EXPECT_NE(QvQuantix_MsgOpen(&options_, "6E1F3A52-0C1B", &untouched), 0);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(QvQuantix_MsgOpen(&options_, nullptr, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Message is null.");
    EXPECT_EQ(QvQuantix_MsgOpen(nullptr, nullptr, &untouched), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Options are null.");
    // The list is evaluated from left to right before the loop starts, so the text checked below
    // belongs to the last call, MsgForEachSample.
    for (int32_t code :
         {QvQuantix_MsgInfo(nullptr, nullptr, nullptr, nullptr, nullptr), QvQuantix_MsgClose(nullptr),
          QvQuantix_MsgData(nullptr, nullptr, nullptr), QvQuantix_MsgAddSample(nullptr, nullptr, 0, 0, 0),
          QvQuantix_MsgForEachSample(nullptr, 0, 0, 0, nullptr, nullptr)})
        EXPECT_EQ(code, 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Message is null.");

    QvQuantix_MsgHandle* message = Open();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(QvQuantix_MsgData(message, nullptr, nullptr), 64);
    EXPECT_EQ(QvQuantix_MsgForEachSample(message, 0, 0, 0, nullptr, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Callback is null.");
    const Sample sample{};
    // 3 bytes instead of 16. Only a part of the text is compared, since it may say more than this
    // sentence.
    EXPECT_NE(QvQuantix_MsgAddSample(message, &sample, 3, kT0, 0), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Failed to add sample to binary writer."));
    EXPECT_EQ(QvQuantix_MsgClose(message), 0);

    // The last open message was closed just before, so no handle is still in use when the library
    // goes down.
    ASSERT_EQ(QvQuantix_Deinit(), 0);
    EXPECT_EQ(QvQuantix_MsgOpen(&options_, nullptr, &untouched), 7);
    EXPECT_EQ(LastErrorText(), "Device not initialized (1816). Library not initialized.");
    // Restores the initialised state in which the test began.
    ASSERT_EQ(QvQuantix_Init(nullptr, 0), 0);
}

}  // namespace
}  // namespace capi_test::msg_test
