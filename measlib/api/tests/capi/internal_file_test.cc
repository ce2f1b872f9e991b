// The internal analytics file writer and reader through the exported
// functions.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measlib/testing/scratch_dir.h"

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test::internal_file_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Timestamps and CycleTime are in nanoseconds, so this one factor scales both: 1000 * kMsNs is 1
// s, and sample 18 of a stream starting there lies at 1018 * kMsNs.
constexpr int64_t kMsNs = 1000000;

// A flag and a value; the codec families chosen for them by default are
// part of every build.
struct Sample {
    uint8_t flag;
    // Fills bytes 1 to 7 so that value starts at offset 8, where the upload in SetUp places it,
    // and the struct is 16 bytes long. Changing a member here means changing the offsets there.
    uint8_t pad[7];
    double value;
};

// The index is stored as the value, so a test can recover it from a sample it reads back and check
// the flag and the time against it: i = 3 gives flag 1 and value 3.0. The empty braces also zero
// pad, so the bytes handed to the writer are defined.
Sample MakeSample(int32_t i) {
    Sample sample{};
    sample.flag = static_cast<uint8_t>(i % 2);
    sample.value = i;
    return sample;
}

// Gives each test a fresh scratch folder, a symbol upload for Sample and writer options matching
// it. Tests copy or change options_ for their own case; gtest builds a new fixture per test, so a
// change does not carry over.
class InternalFileTest : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        // The two symbols use the offsets and sizes of Sample: flag at 0 with 1 byte, value at 8
        // with 8 bytes. The image therefore ends at 16, and DataSize has to agree with it or the
        // open fails, as OpenRefusals shows with 12.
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
        options_.SamplesPerBuffer = 4;
        options_.CycleTime = kMsNs;
        // Points into upload_ rather than holding a copy, so upload_ must not be rebuilt or
        // resized while these options are in use.
        options_.SymbolData = upload_.data();
        options_.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    }

    // Returns null when the open fails. The check is an EXPECT because gtest's ASSERT macros
    // return without a value and do not compile in a function with a result; callers therefore
    // assert on the handle themselves.
    void* OpenWriter(const std::string& name, const QvQuantix_InternalFileWriterOptions* fileOptions = nullptr) {
        void* writer = nullptr;
        EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&options_, fileOptions, (dir_ / name).c_str(), &writer), 0)
            << LastErrorText();
        return writer;
    }
    // Writes `count` samples a = 0.., one per millisecond from 1 s on.
    void WriteStream(const std::string& name, int32_t count, uint32_t buffersPerFile = 0) {
        QvQuantix_InternalFileWriterOptions fileOptions{};
        fileOptions.BuffersPerFile = buffersPerFile;
        void* writer = OpenWriter(name, &fileOptions);
        ASSERT_NE(writer, nullptr);
        for (int32_t i = 0; i < count; ++i) {
            const Sample sample = MakeSample(i);
            ASSERT_EQ(
                QvQuantix_Internal_FileWriterAddSample(writer, 0, &sample, sizeof sample, 1000 * kMsNs + i * kMsNs), 0)
                << LastErrorText();
        }
        ASSERT_EQ(QvQuantix_Internal_FileWriterClose(writer), 0) << LastErrorText();
    }

    QvMeasSrv::Testing::ScratchDir scratch_;
    // Initialised from scratch_, so it has to stay declared after it: members are initialised in
    // declaration order.
    fs::path dir_ = scratch_.Path();
    std::vector<uint8_t> upload_;
    QvQuantix_InternalWriterOptions options_{};
};

TEST_F(InternalFileTest, WrittenSamplesReadBackInOrder) {
    const std::string description = "{ \"source\": \"test rig\" }";
    QvQuantix_InternalFileWriterOptions fileOptions{};
    // With 4 samples per buffer, the 19 samples below fill four buffers and leave 3 samples over,
    // so the test covers full buffers as well as a partial last one that has to be written by the
    // time Close returns.
    fileOptions.BuffersPerFile = 2;
    fileOptions.QdxJson = description.c_str();
    void* writer = OpenWriter("s", &fileOptions);
    ASSERT_NE(writer, nullptr);
    // Starting values other than 0 prove that GetInfo writes its outputs for a writer without
    // samples.
    int64_t first = 7, last = 7;
    uint32_t count = 7;
    ASSERT_EQ(QvQuantix_Internal_FileWriterGetInfo(writer, &first, &last, &count), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(count, 0u);

    for (int32_t i = 0; i < 19; ++i) {
        const Sample sample = MakeSample(i);
        ASSERT_EQ(QvQuantix_Internal_FileWriterAddSample(writer, 0, &sample, sizeof sample, 1000 * kMsNs + i * kMsNs),
                  0)
            << LastErrorText();
    }
    // One buffer per sample: every AddSample has already written its sample.
    EXPECT_EQ(QvQuantix_Internal_FileWriterCommitSample(writer), 69);
    EXPECT_EQ(LastErrorText(), "Server is in invalid state (1810). No pending sample to commit.");
    // After Sync the count is checked as a lower bound: 16 samples are in the four full buffers,
    // and the test leaves open whether the 3 in the partial buffer count yet.
    ASSERT_EQ(QvQuantix_Internal_FileWriterSync(writer), 0) << LastErrorText();
    ASSERT_EQ(QvQuantix_Internal_FileWriterGetInfo(writer, &first, &last, &count), 0);
    EXPECT_EQ(first, 1000 * kMsNs);
    EXPECT_GE(count, 16u) << "four full buffers reached the files";
    ASSERT_EQ(QvQuantix_Internal_FileWriterClose(writer), 0) << LastErrorText();

    void* reader = nullptr;
    // The reader is given the folder, after the writer has closed; the 19 samples and the last
    // time of 1018 ms include the 3 from the partial buffer.
    ASSERT_EQ(QvQuantix_Internal_FileReaderOpen((dir_ / "s").c_str(), &reader), 0) << LastErrorText();
    uint32_t size = 0, buffers = 0;
    ASSERT_EQ(QvQuantix_Internal_FileReaderGetInfo(reader, &first, &last, &count, &size, &buffers), 0);
    EXPECT_EQ(first, 1000 * kMsNs);
    EXPECT_EQ(last, 1018 * kMsNs);
    EXPECT_EQ(count, 19u);
    EXPECT_EQ(size, sizeof(Sample));
    // Buffers here are the parts one sample consists of, numbered by the buffer index of AddSample
    // and GetSample; they are unrelated to the SamplesPerBuffer grouping.
    EXPECT_EQ(buffers, 1u);

    const char* qdx = nullptr;
    uint32_t qdxLength = 0;
    ASSERT_EQ(QvQuantix_Internal_FileReaderGetQdx(reader, &qdx, &qdxLength), 0);
    EXPECT_EQ(std::string(qdx, qdxLength), description);
    const void* qsx = nullptr;
    uint32_t qsxSize = 0;
    ASSERT_EQ(QvQuantix_Internal_FileReaderGetQsx(reader, &qsx, &qsxSize), 0);
    EXPECT_GE(qsxSize, upload_.size());

    // The second pass shows that Reset takes the reader back to the first sample: both passes have
    // to deliver 0 to 18 in order.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int32_t> values;
        uint8_t more = 0;
        // The loop also ends when MoveNext fails; the count of 19 below catches such an early end.
        while (QvQuantix_Internal_FileReaderMoveNext(reader, &more) == 0 && more == 1) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            int64_t time = 0;
            ASSERT_EQ(QvQuantix_Internal_FileReaderGetSample(reader, 0, &data, &bytes, &time), 0);
            ASSERT_EQ(bytes, sizeof(Sample));
            Sample sample{};
            std::memcpy(&sample, data, sizeof sample);
            const auto i = static_cast<int32_t>(sample.value);
            EXPECT_EQ(time, 1000 * kMsNs + i * kMsNs);
            EXPECT_EQ(sample.flag, i % 2);
            values.push_back(i);
            // Outside the image: nothing, and no failure.
            ASSERT_EQ(QvQuantix_Internal_FileReaderGetSample(reader, 3, &data, &bytes, nullptr), 0);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(bytes, 0u);
        }
        EXPECT_EQ(values.size(), 19u) << "pass " << pass;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], static_cast<int32_t>(i));
        ASSERT_EQ(QvQuantix_Internal_FileReaderReset(reader), 0) << LastErrorText();
    }
    EXPECT_EQ(QvQuantix_Internal_FileReaderClose(reader), 0);
}

TEST_F(InternalFileTest, EveryBlockCompressionReadsBack) {
    // Each method writes to a folder of its own, c0, c1, c2 and c9, so a reader cannot pick up
    // files of another method. The values 0 to 9 add up to 45, so the sum exposes altered values
    // that the count of 10 would miss.
    for (uint32_t method : {0u, 1u, 2u, 9u}) {
        options_.BlockCompression = method;
        const std::string name = "c" + std::to_string(method);
        WriteStream(name, 10);
        void* reader = nullptr;
        ASSERT_EQ(QvQuantix_Internal_FileReaderOpen((dir_ / name).c_str(), &reader), 0) << LastErrorText();
        uint32_t count = 0;
        int32_t sum = 0;
        uint8_t more = 0;
        while (QvQuantix_Internal_FileReaderMoveNext(reader, &more) == 0 && more == 1) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            ASSERT_EQ(QvQuantix_Internal_FileReaderGetSample(reader, 0, &data, &bytes, nullptr), 0);
            Sample sample{};
            std::memcpy(&sample, data, sizeof sample);
            sum += static_cast<int32_t>(sample.value);
            ++count;
        }
        EXPECT_EQ(count, 10u) << "method " << method;
        EXPECT_EQ(sum, 45) << "method " << method;
        ASSERT_EQ(QvQuantix_Internal_FileReaderClose(reader), 0);
    }
}

TEST_F(InternalFileTest, ReaderOfAFolderWithoutSamples) {
    // Opening and closing without a sample still leaves a folder the reader can open; the reader
    // then reports the end at the first MoveNext instead of an error.
    void* writer = OpenWriter("empty");
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(QvQuantix_Internal_FileWriterClose(writer), 0) << LastErrorText();
    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_FileReaderOpen((dir_ / "empty").c_str(), &reader), 0) << LastErrorText();
    uint8_t more = 1;
    ASSERT_EQ(QvQuantix_Internal_FileReaderMoveNext(reader, &more), 0);
    EXPECT_EQ(more, 0);
    // The outputs start as a non-null pointer and 9, so the null and 0 afterwards must come from
    // GetSample, which returns 0 even though there is no current sample.
    const void* data = &more;
    uint32_t size = 9;
    ASSERT_EQ(QvQuantix_Internal_FileReaderGetSample(reader, 0, &data, &size, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QvQuantix_Internal_FileReaderClose(reader), 0);
}

TEST_F(InternalFileTest, OpenRefusals) {
    void* writer = nullptr;
    const std::string path = (dir_ / "r").string();
    // The refused calls differ from a usable one in a single argument, so the message shows which
    // check fired. The text is compared right after its call, before another call can replace it.
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(nullptr, nullptr, path.c_str(), &writer), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Writer options are null.");
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&options_, nullptr, path.c_str(), nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Writer handle pointer is null.");
    QvQuantix_InternalWriterOptions noSymbols = options_;
    noSymbols.SymbolDataSize = 0;
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&noSymbols, nullptr, path.c_str(), &writer), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Symbol data is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&options_, nullptr, "", &writer), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Path is null or empty.");

    // A description that is not JSON fails before anything is on disk.
    QvQuantix_InternalFileWriterOptions fileOptions{};
    fileOptions.QdxJson = "{ \"source\": ";
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&options_, &fileOptions, path.c_str(), &writer), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). QdxJson is not valid JSON.");
    // The refusals above used this same path, so its absence shows that none of them created the
    // folder either. It also leaves the path free for the successful open below.
    EXPECT_FALSE(fs::exists(path));
    // An empty description is no description.
    fileOptions.QdxJson = "";
    writer = OpenWriter("r", &fileOptions);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(QvQuantix_Internal_FileWriterClose(writer), 0);
    EXPECT_FALSE(fs::exists(dir_ / "r" / "Analytics.qdx"));
    EXPECT_TRUE(fs::exists(dir_ / "r" / "Analytics.qsx"));

    // The data size must be the upload's image size.
    QvQuantix_InternalWriterOptions wrongSize = options_;
    wrongSize.DataSize = 12;
    // writer still holds the handle closed above; clearing it lets the last check show that a
    // failed open hands out none.
    writer = nullptr;
    EXPECT_EQ(QvQuantix_Internal_FileWriterOpen(&wrongSize, nullptr, (dir_ / "w").c_str(), &writer), 10);
    EXPECT_THAT(LastErrorText(), HasSubstr("Image size of symbol download does not match sample size:16 != 12."));
    EXPECT_EQ(writer, nullptr);

    void* reader = nullptr;
    EXPECT_EQ(QvQuantix_Internal_FileReaderOpen(nullptr, &reader), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Path is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_FileReaderOpen(path.c_str(), nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Reader handle pointer is null.");
    EXPECT_NE(QvQuantix_Internal_FileReaderOpen((dir_ / "missing").c_str(), &reader), 0);
    EXPECT_EQ(reader, nullptr);
}

TEST_F(InternalFileTest, SampleAndOutputRefusals) {
    void* writer = OpenWriter("x");
    ASSERT_NE(writer, nullptr);
    Sample sample{};
    EXPECT_EQ(QvQuantix_Internal_FileWriterAddSample(writer, 0, nullptr, sizeof sample, 0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Sample data is null.");
    // Samples have a single buffer here, so index 0 is the highest allowed and 1 is already out of
    // range.
    EXPECT_EQ(QvQuantix_Internal_FileWriterAddSample(writer, 1, &sample, sizeof sample, 0), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Buffer index 1 out of range (max 0).");
    ASSERT_EQ(QvQuantix_Internal_FileWriterClose(writer), 0);

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_FileReaderOpen((dir_ / "x").c_str(), &reader), 0) << LastErrorText();
    const void* data = nullptr;
    const char* text = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QvQuantix_Internal_FileReaderGetQsx(reader, nullptr, &size), 64);
    EXPECT_EQ(QvQuantix_Internal_FileReaderGetQdx(reader, &text, nullptr), 64);
    EXPECT_EQ(QvQuantix_Internal_FileReaderGetSample(reader, 0, &data, nullptr, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Data or size pointer is null.");
    EXPECT_EQ(QvQuantix_Internal_FileReaderMoveNext(reader, nullptr), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). HasMore pointer is null.");
    ASSERT_EQ(QvQuantix_Internal_FileReaderClose(reader), 0);
}

TEST_F(InternalFileTest, NullHandlesAreRefusedAndLogged) {
    const void* data = nullptr;
    const char* text = nullptr;
    uint32_t size = 0;
    uint8_t more = 0;
    // Elements of a braced list are evaluated left to right, so the text checked after the loop is
    // the one left by the Close call. GetInfo gets nulls throughout and is still refused with the
    // same code as the others.
    const int32_t writerCodes[] = {
        QvQuantix_Internal_FileWriterAddSample(nullptr, 0, &size, 4, 0),
        QvQuantix_Internal_FileWriterCommitSample(nullptr),
        QvQuantix_Internal_FileWriterSync(nullptr),
        QvQuantix_Internal_FileWriterGetInfo(nullptr, nullptr, nullptr, nullptr),
        QvQuantix_Internal_FileWriterClose(nullptr),
    };
    for (int32_t code : writerCodes)
        EXPECT_EQ(code, 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Writer handle is null.");
    const int32_t readerCodes[] = {
        QvQuantix_Internal_FileReaderGetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        QvQuantix_Internal_FileReaderGetQsx(nullptr, &data, &size),
        QvQuantix_Internal_FileReaderGetQdx(nullptr, &text, &size),
        QvQuantix_Internal_FileReaderMoveNext(nullptr, &more),
        QvQuantix_Internal_FileReaderGetSample(nullptr, 0, &data, &size, nullptr),
        QvQuantix_Internal_FileReaderReset(nullptr),
        QvQuantix_Internal_FileReaderClose(nullptr),
    };
    for (int32_t code : readerCodes)
        EXPECT_EQ(code, 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Reader handle is null.");
    const std::vector<std::string> logged = Logged();
    // Five writer calls and seven reader calls make 12, so each refusal was logged once. The
    // logged line is the error text with "Error: " in front.
    ASSERT_EQ(logged.size(), 12u);
    EXPECT_EQ(logged.front(), "Error: Invalid parameter value(s) (1803). Writer handle is null.");
}

}  // namespace
}  // namespace capi_test::internal_file_test
