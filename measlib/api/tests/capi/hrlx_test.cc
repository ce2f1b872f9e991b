// The internal Hrlx exports: a recording written through the writer handle,
// published by Sync, finished by Close and read back sample by sample; the
// argument checks, uploads that do not hold what they claim, and samples
// refused by the recording.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "measlib/testing/scratch_dir.h"

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
constexpr int64_t kMsNs = 1000000;
constexpr int64_t kFileTime2000 = 125911584000000000;

struct Sample {
    double value;
    int32_t count;
    uint8_t flag;
};
constexpr uint32_t kImage = 13;

std::vector<uint8_t> Image(int i) {
    std::vector<uint8_t> image(kImage);
    const double value = 0.5 * i;
    const int32_t count = 10 * i - 7;
    std::memcpy(image.data(), &value, 8);
    std::memcpy(image.data() + 8, &count, 4);
    image[12] = static_cast<uint8_t>(i % 2);
    return image;
}

class HrlxTest : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        upload_ = UploadBuilder()
                      .Symbol("value", "LREAL", 0, 8, kKpwReal64)
                      .Symbol("count", "DINT", 8, 4, kKpwInt32)
                      .Symbol("flag", "BOOL", 12, 1, kKpwBit)
                      .Type("LREAL", 8, kKpwReal64)
                      .Type("DINT", 4, kKpwInt32)
                      .Type("BOOL", 1, kKpwBit)
                      .Build();
        options_.DcTime = 1;
        options_.CycleTime = kMsNs;
        options_.SymbolData = upload_.data();
        options_.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> Names() const { return scratch_.Names(); }

    QvMeasSrv::Testing::ScratchDir scratch_;
    std::string dir_ = scratch_.Path();
    std::vector<uint8_t> upload_;
    QvQuantix_InternalHrlxWriterOptions options_{};
};

TEST_F(HrlxTest, RecordingRoundTrip) {
    ASSERT_EQ(QvQuantix_Internal_HrlxWriterOptionsSize(), 40u);
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOptionsSize(), 8u);
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, Path("rec.hrlx").c_str(), &writer), 0)
        << LastErrorText();
    int64_t first = 0, last = 0;
    uint32_t count = 7;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterGetInfo(writer, &first, &last, &count), 0);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(count, 0u);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, Image(i).data(), kImage, kT0 + i * kMsNs), 0)
            << LastErrorText();
    // The same time again is a second sample, which the recording refuses.
    EXPECT_NE(QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, Image(0).data(), kImage, kT0 + 49 * kMsNs), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("HRL requires contiguous fixed-rate DC timestamps aligned to 100 ns."));
    EXPECT_NE(QvQuantix_Internal_HrlxFileWriterAddSample(writer, 1, Image(0).data(), kImage, kT0), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Hrlx writer supports only buffer index 0."));
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterCommitSample(writer), 0);
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterSync(writer), 0) << LastErrorText();
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterGetInfo(writer, &first, &last, &count), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 49 * kMsNs);
    EXPECT_EQ(count, 50u);
    EXPECT_FALSE(fs::exists(Path("rec.hrlx")));
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterClose(writer), 0) << LastErrorText();
    EXPECT_EQ(Names(), std::vector<std::string>{"rec.hrlx"});

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderOpen(Path("rec.hrlx").c_str(), &reader), 0) << LastErrorText();
    uint32_t size = 0, buffers = 0;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderGetInfo(reader, &first, &last, &count, &size, &buffers), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 49 * kMsNs);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(size, kImage);
    EXPECT_EQ(buffers, 1u);
    const void* qsx = nullptr;
    uint32_t qsxSize = 0;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderGetQsx(reader, &qsx, &qsxSize), 0);
    EXPECT_GT(qsxSize, 64u);
    for (int pass = 0; pass < 2; ++pass) {
        int i = 0;
        uint8_t more = 0;
        while (QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more) == 0 && more == 1) {
            const void* data = nullptr;
            uint32_t dataSize = 0;
            int64_t time = 0;
            ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderGetSample(reader, 0, &data, &dataSize, &time), 0);
            ASSERT_EQ(dataSize, kImage);
            EXPECT_EQ(
                std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + kImage),
                Image(i));
            EXPECT_EQ(time, kT0 + i * kMsNs);
            ++i;
        }
        EXPECT_EQ(i, 50);
        EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more), 0);
        EXPECT_EQ(more, 0);
        ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderReset(reader), 0);
    }
    const void* data = nullptr;
    EXPECT_NE(QvQuantix_Internal_HrlxFileReaderGetSample(reader, 1, &data, &size, nullptr), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Hrlx reader supports only buffer index 0."));
    // Each missing argument is refused as such, nothing handed out.
    const struct {
        void* handle;
        const void** data;
        uint32_t* size;
        const char* text;
    } refused[] = {{nullptr, &data, &size, "Reader handle is null."},
                   {reader, nullptr, &size, "Data or size pointer is null."},
                   {reader, &data, nullptr, "Data or size pointer is null."}};
    for (const auto& r : refused) {
        data = nullptr;
        size = 7;
        EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderGetSample(r.handle, 0, r.data, r.size, nullptr), 64) << r.text;
        EXPECT_THAT(LastErrorText(), HasSubstr(r.text));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 7u);
    }
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderClose(reader), 0);
}

TEST_F(HrlxTest, FileTimeWriterReportsDcTime) {
    options_.DcTime = 0;
    options_.CycleTime = 10000;  // 1 ms in 100 ns
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, Path("ft.hrlx").c_str(), &writer), 0)
        << LastErrorText();
    const int64_t start = kT0 / 100 + kFileTime2000;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, Image(i).data(), kImage, start + i * 10000), 0)
            << LastErrorText();
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterSync(writer), 0);
    int64_t first = 0, last = 0;
    uint32_t count = 0;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterGetInfo(writer, &first, &last, &count), 0);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 2 * kMsNs);
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterClose(writer), 0);
}

TEST_F(HrlxTest, ArgumentsAndUploadsAreChecked) {
    void* handle = nullptr;
    const std::string path = Path("x.hrlx");
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(nullptr, nullptr, path.c_str(), &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("Writer options are null."));
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, path.c_str(), nullptr), 64);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, "", &handle), 64);
    QvQuantix_InternalHrlxWriterOptions o = options_;
    o.SampleTimestamps = 1;
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &handle), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("HRLX writer requires fixed-rate samples."));
    o = options_;
    o.SampleTimestamps = 2;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &handle), 0) << LastErrorText();
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterClose(handle), 0);

    struct Case {
        std::vector<uint8_t> upload;
        uint32_t size;
        uint32_t dataSize;
        const char* message;
    };
    std::vector<uint8_t> noSymbols = UploadBuilder().Type("LREAL", 8, kKpwReal64).Build();
    std::vector<uint8_t> longer = upload_;
    const std::vector<Case> cases = {
        {upload_, 40, 0, "Symbol upload header is truncated."},
        {noSymbols, static_cast<uint32_t>(noSymbols.size()), 0, "Symbol upload contains no symbols."},
        // The header claims more bytes than the caller handed over.
        {upload_, static_cast<uint32_t>(upload_.size() - 10), 0, "Symbol upload is larger than its given size."},
        {upload_, static_cast<uint32_t>(upload_.size()), 14, "Sample size does not match the uploaded symbols."},
    };
    for (const Case& c : cases) {
        o = options_;
        o.SymbolData = c.upload.data();
        o.SymbolDataSize = c.size;
        o.DataSize = c.dataSize;
        EXPECT_NE(QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &handle), 0) << c.message;
        EXPECT_THAT(LastErrorText(), HasSubstr(c.message));
    }
    // A symbol count larger than the entries given.
    std::vector<uint8_t> incomplete = upload_;
    incomplete[4] = 5;
    o = options_;
    o.SymbolData = incomplete.data();
    EXPECT_NE(QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &handle), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Symbol upload is incomplete."));
    // The writer's own refusal: a sample time of 250 ns.
    o = options_;
    o.CycleTime = 250;
    EXPECT_NE(QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &handle), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("aligned to 100 ns"));
    // Only the recording of the accepted open is left: no spool, no staging file.
    EXPECT_EQ(Names(), std::vector<std::string>{"x.hrlx"});

    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterAddSample(nullptr, 0, upload_.data(), 1, 0), 64);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterSync(nullptr), 64);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileWriterClose(nullptr), 64);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderOpen(nullptr, &handle), 64);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderOpen(path.c_str(), nullptr), 64);
    uint8_t more = 0;
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderMoveNext(nullptr, &more), 64);
    EXPECT_NE(QvQuantix_Internal_HrlxFileReaderOpen(Path("missing.hrlx").c_str(), &handle), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Failed to open Hrl-file"));
}

// A recording longer than the reader reads ahead at once (a quarter MiB of
// images): every sample and time in order across the reads, also after a
// Reset in the middle of one, and the last sample ends the iteration.
TEST_F(HrlxTest, LongRecordingReadsInOrderAcrossReadAheadAndReset) {
    constexpr int kSamples = 45000;  // a little over two reads of 13-byte images
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, Path("long.hrlx").c_str(), &writer), 0)
        << LastErrorText();
    for (int i = 0; i < kSamples; ++i)
        ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, Image(i).data(), kImage, kT0 + i * kMsNs), 0)
            << LastErrorText();
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterClose(writer), 0) << LastErrorText();

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderOpen(Path("long.hrlx").c_str(), &reader), 0) << LastErrorText();
    // Samples read before each Reset: a few of the first read ahead, a few
    // past its end, then the whole recording.
    for (const int stopAt : {3, 20200, kSamples + 1}) {
        int i = 0;
        int wrong = 0;
        uint8_t more = 0;
        while (i < stopAt && QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more) == 0 && more == 1) {
            const void* data = nullptr;
            uint32_t size = 0;
            int64_t time = 0;
            ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderGetSample(reader, 0, &data, &size, &time), 0);
            ASSERT_EQ(size, kImage);
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (std::vector<uint8_t>(bytes, bytes + kImage) != Image(i) || time != kT0 + i * kMsNs)
                ++wrong;
            ++i;
        }
        EXPECT_EQ(wrong, 0) << "stop at " << stopAt;
        EXPECT_EQ(i, std::min(stopAt, kSamples));
        if (stopAt > kSamples) {
            EXPECT_EQ(more, 0);
            EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more), 0);
            EXPECT_EQ(more, 0);
        }
        ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderReset(reader), 0);
    }
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderClose(reader), 0);
}

TEST_F(HrlxTest, EmptyRecordingHasNoSamples) {
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterOpen(&options_, nullptr, Path("e.hrlx").c_str(), &writer), 0);
    ASSERT_EQ(QvQuantix_Internal_HrlxFileWriterClose(writer), 0) << LastErrorText();
    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_HrlxFileReaderOpen(Path("e.hrlx").c_str(), &reader), 0) << LastErrorText();
    uint8_t more = 1;
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more), 0);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(QvQuantix_Internal_HrlxFileReaderClose(reader), 0);
}

}  // namespace
}  // namespace capi_test
