// The internal CSV, COMTRADE, DIAdem and MAT file writers and readers through the
// exported functions: written, read back, and the caller's image layout
// checked against the upload.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "measlib/testing/scratch_dir.h"

#include "capi_test_support.h"
#include "reader_samples.h"
#include "upload_builder.h"

namespace capi_test::internal_formats_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// 9497 days of 86400 s from 2000-01-01, the start of DC time, give 820540800 s. The LL suffix
// makes the product with 1000000000 a 64-bit one; it is about 8.2e17 and would overflow a 32-bit
// int.
constexpr int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
constexpr int64_t kMsNs = 1000000;

// A flag, a gap the PLC left, an integer and a real.
struct Sample {
    uint8_t flag;
    // Bytes 1 to 3 bring count to offset 4, as the upload says, which puts value at 8 and makes
    // the struct 16 bytes. The columns without this gap take 1 + 4 + 8 = 13 bytes, the size the
    // CSV reader reports.
    uint8_t pad[3];
    int32_t count;
    double value;
};

// i = 4 gives flag 0, count 397 and value 1.0, and i = 0 gives the negative count -3. Multiples of
// 0.25 this small are exact in double and in FLOAT32, so the tests can compare with EXPECT_EQ
// after a trip through text or a narrower type.
Sample MakeSample(int32_t i) {
    Sample s{};
    s.flag = static_cast<uint8_t>(i % 2);
    s.count = 100 * i - 3;
    s.value = 0.25 * i;
    return s;
}

// The fixture holds what the formats have in common: a scratch folder and the upload describing
// Sample by offset. The tests fill the options struct of their own format, so settings such as
// DataSize or CycleTime are repeated where a writer is opened.
class InternalFormatsTest : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        upload_ = UploadBuilder()
                      .Symbol("flag", "BOOL", 0, 1, kKpwBit)
                      .Symbol("count", "DINT", 4, 4, kKpwInt32)
                      .Symbol("value", "LREAL", 8, 8, kKpwReal64)
                      .Type("BOOL", 1, kKpwBit)
                      .Type("DINT", 4, kKpwInt32)
                      .Type("LREAL", 8, kKpwReal64)
                      .Build();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    QvMeasSrv::Testing::ScratchDir scratch_;
    std::string dir_ = scratch_.Path();
    std::vector<uint8_t> upload_;
};

TEST_F(InternalFormatsTest, CsvWrittenWithTheUploadOffsetsAndReadBack) {
    // Callers pass this struct by pointer across the exported interface, so its size is part of
    // the contract: a field added or widened could change the 64 and misplace what existing
    // callers fill in.
    ASSERT_EQ(QvQuantix_Internal_CsvWriterOptionsSize(), 64u);
    QvQuantix_InternalCsvWriterOptions options{};
    options.DataSize = sizeof(Sample);
    options.Precision = 17;
    options.Header = 1;
    options.SymbolData = upload_.data();
    options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    QvQuantix_InternalCsvFileWriterOptions fileOptions{2, 0};
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_CsvFileWriterOpen(&options, &fileOptions, Path("out.csv").c_str(), &writer), 0)
        << LastErrorText();
    for (int32_t i = 0; i < 5; ++i) {
        const Sample s = MakeSample(i);
        ASSERT_EQ(QvQuantix_Internal_CsvFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
            << LastErrorText();
    }
    const Sample s = MakeSample(0);
    EXPECT_NE(QvQuantix_Internal_CsvFileWriterAddSample(writer, 1, &s, sizeof s, kT0), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("CSV writer supports only buffer index 0."));
    // The open settled on the 16-byte image with the gap, so the 13 bytes of the columns back to
    // back are refused from then on. The time lies after the last sample, which rules out time
    // order as the reason.
    EXPECT_NE(QvQuantix_Internal_CsvFileWriterAddSample(writer, 0, &s, 13, kT0 + 9 * kMsNs), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("does not match the sample image of 16 bytes"));
    EXPECT_EQ(QvQuantix_Internal_CsvFileWriterCommitSample(writer), 0);
    ASSERT_EQ(QvQuantix_Internal_CsvFileWriterClose(writer), 0) << LastErrorText();

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_CsvFileReaderOpen(Path("out.csv").c_str(), &reader), 0) << LastErrorText();
    uint32_t count = 0;
    uint32_t size = 0;
    // Outputs the test has no use for are passed as null, which GetInfo accepts. The count of 5
    // also shows that the refused samples did not reach the file.
    ASSERT_EQ(QvQuantix_Internal_CsvFileReaderGetInfo(reader, nullptr, nullptr, &count, &size, nullptr), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(size, 13u);  // the columns back to back
    std::vector<ReadBackSample> samples;
    // The macro is needed because a failed ASSERT inside ReadSamples leaves that helper alone;
    // without it the loop would go on to index samples that were not read.
    ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_CsvFileReaderMoveNext,
                                        QvQuantix_Internal_CsvFileReaderGetSample, reader, 5, samples));
    for (int32_t i = 0; i < 5; ++i) {
        const ReadBackSample& sample = samples[i];
        ASSERT_EQ(sample.bytes.size(), 13u);
        EXPECT_EQ(sample.At<uint8_t>(0), i % 2);
        // The gap is gone in the image read back: count moves from offset 4 to 1 and value from 8
        // to 5.
        EXPECT_EQ(sample.At<int32_t>(1), 100 * i - 3);
        EXPECT_EQ(sample.At<double>(5), 0.25 * i);
        EXPECT_EQ(sample.time, kT0 + i * kMsNs);
    }
    EXPECT_EQ(QvQuantix_Internal_CsvFileReaderClose(reader), 0);
}

TEST_F(InternalFormatsTest, ComtradeWrittenAndReadBackAsTheComtradeImage) {
    QvQuantix_InternalComtradeWriterOptions options{};
    options.DcTime = 1;
    options.DataSize = sizeof(Sample);
    options.CycleTime = kMsNs;
    options.DataFileType = 1;  // widened to FLOAT32 by the DINT and LREAL channels
    options.FileMode = 1;
    options.LineFrequency = 50;
    options.SymbolData = upload_.data();
    options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    const char* station = "Station";
    options.StationName = station;
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("rec.cff").c_str(), &writer), 0)
        << LastErrorText();
    for (int32_t i = 0; i < 5; ++i) {
        const Sample s = MakeSample(i);
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
            << LastErrorText();
    }
    uint32_t held = 0;
    int64_t last = 0;
    // The writer already counts the five samples before Close, and the last time is that of sample
    // 4, 4 ms after kT0.
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterGetInfo(writer, nullptr, &last, &held), 0);
    EXPECT_EQ(held, 5u);
    EXPECT_EQ(last, kT0 + 4 * kMsNs);
    const Sample s = MakeSample(0);
    EXPECT_NE(QvQuantix_Internal_ComtradeFileWriterAddSample(writer, 1, &s, sizeof s, kT0), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("COMTRADE writer supports only buffer index 0."));
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterClose(writer), 0) << LastErrorText();
    // The symbol data goes into the folder of the recording under this name, not one derived from
    // rec.cff.
    EXPECT_TRUE(fs::exists(Path("Analytics.qsx")));

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderOpen(Path("rec.cff").c_str(), &reader), 0) << LastErrorText();
    uint32_t count = 0;
    uint32_t size = 0;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderGetInfo(reader, nullptr, nullptr, &count, &size, nullptr), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(size, 18u);  // two reals, one status word
    std::vector<ReadBackSample> samples;
    ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_ComtradeFileReaderMoveNext,
                                        QvQuantix_Internal_ComtradeFileReaderGetSample, reader, 5, samples));
    for (int32_t i = 0; i < 5; ++i) {
        const ReadBackSample& sample = samples[i];
        ASSERT_EQ(sample.bytes.size(), 18u);
        // Channels are regrouped, not kept in upload order: count and value come first as reals at
        // 0 and 8, and the BOOL, declared first, becomes bit 0 of the status word at 16. Sample 3
        // thus reads 297.0, 0.75 and 1.
        EXPECT_EQ(sample.At<double>(0), 100 * i - 3);
        EXPECT_EQ(sample.At<double>(8), 0.25 * i);
        EXPECT_EQ(sample.At<uint16_t>(16), i % 2);
        EXPECT_EQ(sample.time, kT0 + i * kMsNs);
    }
    EXPECT_EQ(QvQuantix_Internal_ComtradeFileReaderClose(reader), 0);
}

TEST_F(InternalFormatsTest, UploadsAndLayoutsThatDoNotFitAreRefused) {
    QvQuantix_InternalComtradeWriterOptions options{};
    options.SymbolData = upload_.data();
    options.SymbolDataSize = 70;  // the header declares more
    void* writer = nullptr;
    EXPECT_NE(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("a.cff").c_str(), &writer), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Symbol upload is larger than its given size."));
    // With the full upload restored, the open gets as far as comparing DataSize with the two
    // layouts it accepts, the gapped and the packed one.
    options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    options.DataSize = 14;  // neither the offsets (16) nor back to back (13)
    EXPECT_NE(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("a.cff").c_str(), &writer), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Data size 14 matches neither"));
    EXPECT_EQ(writer, nullptr);
    QvQuantix_InternalCsvWriterOptions csv{};
    csv.SymbolData = upload_.data();
    csv.SymbolDataSize = 70;
    EXPECT_NE(QvQuantix_Internal_CsvFileWriterOpen(&csv, nullptr, Path("a.csv").c_str(), &writer), 0);
    void* reader = nullptr;
    EXPECT_NE(QvQuantix_Internal_ComtradeFileReaderOpen(Path("missing.cff").c_str(), &reader), 0);
    EXPECT_EQ(reader, nullptr);
}

TEST_F(InternalFormatsTest, DiademWrittenWithAHeaderAndReadBackAsReals) {
    ASSERT_EQ(QvQuantix_Internal_DiademWriterOptionsSize(), 40u);
    // Type 2 stores the data as REAL64 and type 11 as ASCII, which also decides the file extension
    // below. Both rounds go through the same steps and have to read back the same values.
    for (uint32_t type : {2u, 11u}) {
        QvQuantix_InternalDiademWriterOptions options{};
        options.DcTime = 1;
        options.DataType = type;
        options.DataSize = sizeof(Sample);
        options.SamplesPerBuffer = 2;
        options.CycleTime = kMsNs;
        options.SymbolData = upload_.data();
        options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
        void* writer = nullptr;
        // The writer puts a .dat header next to the data file, so a data path ending in .dat would
        // make both the same file. It is refused for either type.
        EXPECT_NE(QvQuantix_Internal_DiademFileWriterOpen(&options, nullptr, Path("rec.dat").c_str(), &writer), 0);
        EXPECT_THAT(LastErrorText(), HasSubstr("would have the path of its .dat header"));
        const std::string data = type == 11 ? "rec.asc" : "rec.r64";
        // The files time every sample by start and cycle: samples with
        // their own time stamps are refused, never written onto the grid.
        options.SampleTimestamps = 1;
        EXPECT_NE(QvQuantix_Internal_DiademFileWriterOpen(&options, nullptr, Path(data).c_str(), &writer), 0);
        EXPECT_THAT(LastErrorText(), HasSubstr("DIAdem files hold no per-sample time stamps"));
        EXPECT_FALSE(fs::exists(Path(data)));
        options.SampleTimestamps = 0;
        ASSERT_EQ(QvQuantix_Internal_DiademFileWriterOpen(&options, nullptr, Path(data).c_str(), &writer), 0)
            << LastErrorText();
        for (int32_t i = 0; i < 5; ++i) {
            const Sample s = MakeSample(i);
            ASSERT_EQ(QvQuantix_Internal_DiademFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
                << LastErrorText();
        }
        const Sample s = MakeSample(0);
        EXPECT_NE(QvQuantix_Internal_DiademFileWriterAddSample(writer, 2, &s, sizeof s, kT0), 0);
        EXPECT_THAT(LastErrorText(), HasSubstr("Diadem writer supports only buffer index 0."));
        ASSERT_EQ(QvQuantix_Internal_DiademFileWriterClose(writer), 0) << LastErrorText();

        void* reader = nullptr;
        // The reader is given the header, not the data file; the header leads it to rec.r64 or
        // rec.asc.
        ASSERT_EQ(QvQuantix_Internal_DiademFileReaderOpen(Path("rec.dat").c_str(), &reader), 0) << LastErrorText();
        uint32_t count = 0;
        uint32_t size = 0;
        ASSERT_EQ(QvQuantix_Internal_DiademFileReaderGetInfo(reader, nullptr, nullptr, &count, &size, nullptr), 0);
        EXPECT_EQ(count, 5u);
        // Three columns, each an 8-byte real: the BOOL and the DINT come back as doubles at
        // offsets 0 and 8, the LREAL at 16. Unlike in the COMTRADE image, the upload order is
        // kept.
        EXPECT_EQ(size, 24u);
        std::vector<ReadBackSample> samples;
        ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_DiademFileReaderMoveNext,
                                            QvQuantix_Internal_DiademFileReaderGetSample, reader, 5, samples));
        for (int32_t i = 0; i < 5; ++i) {
            const ReadBackSample& sample = samples[i];
            ASSERT_EQ(sample.bytes.size(), 24u);
            EXPECT_EQ(sample.At<double>(0), i % 2);
            EXPECT_EQ(sample.At<double>(8), 100 * i - 3);
            EXPECT_EQ(sample.At<double>(16), 0.25 * i);
            // Sample i is placed at the start plus i cycles, which matches the time it was added
            // with because the samples were exactly 1 ms apart, the same as CycleTime.
            EXPECT_EQ(sample.time, kT0 + i * kMsNs);
        }
        EXPECT_EQ(QvQuantix_Internal_DiademFileReaderClose(reader), 0);
        // Both rounds share the header name rec.dat. Removing it keeps the second round from
        // meeting the header of the first.
        fs::remove(Path("rec.dat"));
    }
}

// A STRING symbol in a MAT file: one text channel, refused by the Streaming
// layout with its reason, written by the Batch layout and read back whole.
TEST_F(InternalFormatsTest, MatTextChannelsAreOneCharMatrix) {
    // A local upload for a 24-byte image: a real at 0 and, at 8, a STRING(15) of 16 bytes, 15
    // characters and the terminating zero.
    const std::vector<uint8_t> upload = UploadBuilder()
                                            .Symbol("value", "LREAL", 0, 8, kKpwReal64)
                                            .Symbol("text", "STRING(15)", 8, 16, kKpwString)
                                            .Type("LREAL", 8, kKpwReal64)
                                            .Type("STRING(15)", 16, kKpwString)
                                            .Build();
    QvQuantix_InternalMatWriterOptions options{};
    options.DcTime = 1;
    options.SamplesPerBuffer = 10;
    options.CycleTime = kMsNs;
    options.SymbolData = upload.data();
    options.SymbolDataSize = static_cast<uint32_t>(upload.size());
    void* writer = nullptr;
    // The layout is the single option that differs between the two opens, so it is what decides
    // whether the text channel is refused or accepted.
    options.Layout = 0;
    EXPECT_NE(QvQuantix_Internal_MatFileWriterOpen(&options, nullptr, Path("stream.mat").c_str(), &writer), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Streaming layout requires numeric channel types."));
    options.Layout = 1;
    ASSERT_EQ(QvQuantix_Internal_MatFileWriterOpen(&options, nullptr, Path("batch.mat").c_str(), &writer), 0)
        << LastErrorText();
    // Empty, short and full length: the last has exactly 15 characters and leaves byte 23 of the
    // image as its terminator.
    const char* texts[3] = {"", "abc", "fifteen chars!!"};
    for (int i = 0; i < 3; ++i) {
        // Zeroed for each sample because the memcpy of the text leaves out its terminator; the
        // zeros behind it end the string and keep text of the previous sample out.
        uint8_t image[24] = {};
        const double v = 1.5 * i;
        std::memcpy(image, &v, 8);
        std::memcpy(image + 8, texts[i], std::strlen(texts[i]));
        ASSERT_EQ(QvQuantix_Internal_MatFileWriterAddSample(writer, 0, image, sizeof image, kT0 + i * kMsNs), 0)
            << LastErrorText();
    }
    ASSERT_EQ(QvQuantix_Internal_MatFileWriterClose(writer), 0) << LastErrorText();

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_MatFileReaderOpen(Path("batch.mat").c_str(), &reader), 0) << LastErrorText();
    uint32_t count = 0;
    uint32_t size = 0;
    ASSERT_EQ(QvQuantix_Internal_MatFileReaderGetInfo(reader, nullptr, nullptr, &count, &size, nullptr), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(size, 24u);
    std::vector<ReadBackSample> samples;
    ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_MatFileReaderMoveNext,
                                        QvQuantix_Internal_MatFileReaderGetSample, reader, 3, samples));
    for (int i = 0; i < 3; ++i) {
        const ReadBackSample& sample = samples[i];
        ASSERT_EQ(sample.bytes.size(), 24u);
        EXPECT_EQ(sample.At<double>(0), 1.5 * i);
        // Building from a char pointer stops at the first zero byte, so this compares the text up
        // to its terminator and not the padding after it. For the 15-character text that zero is
        // the last of the 24 bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample.bytes.data()) + 8), texts[i]);
        EXPECT_EQ(sample.time, kT0 + i * kMsNs);
    }
    EXPECT_EQ(QvQuantix_Internal_MatFileReaderClose(reader), 0);
}

// What a reader's functions give for one file: the open's code, the
// samples read, and the error that ended the reading (empty when none).
struct ReadOutcome {
    int32_t opened = 0;
    int samples = 0;
    std::string error;
};

// The open, next and close functions have the same signatures in the formats used here, so
// ReadThrough can drive a reader without knowing its format.
struct ReaderFunctions {
    int32_t (*open)(const char*, void**);
    int32_t (*next)(void*, uint8_t*);
    int32_t (*close)(void*);
};

// Opens, steps to the end and closes without fetching a sample's data. A failed open returns at
// once, as there is no reader to step or close. In the loop, rc is kept to tell a failed MoveNext
// from the regular end, where rc and more are both 0.
ReadOutcome ReadThrough(const ReaderFunctions& f, const std::string& path) {
    ReadOutcome out;
    void* reader = nullptr;
    out.opened = f.open(path.c_str(), &reader);
    if (out.opened != 0) {
        out.error = LastErrorText();
        return out;
    }
    uint8_t more = 0;
    int32_t rc = 0;
    while ((rc = f.next(reader, &more)) == 0 && more != 0)
        ++out.samples;
    // Taken before the close, so the text belongs to the read that failed.
    if (rc != 0)
        out.error = LastErrorText();
    (void)f.close(reader);
    return out;
}

// Shortens the file from its end. bytes must not exceed the file size, as the subtraction is
// unsigned and would wrap to a huge size.
void CutFile(const std::string& path, std::uintmax_t bytes) { fs::resize_file(path, fs::file_size(path) - bytes); }

// Binary mode keeps line feeds as single bytes on Windows too. The stream is a temporary, so the
// text is flushed and the file closed when the statement ends.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Data files missing or cut short, and a CSV file of no row that reads: each
// refused naming the file (at the open, or at the read that reaches the
// missing part), never read as fewer samples with success. CSV rows that do
// not read beside rows that do are left out and named to the logger.
TEST_F(InternalFormatsTest, DataMissingOrCutShortIsRefusedNamingTheFile) {
    const ReaderFunctions diadem{QvQuantix_Internal_DiademFileReaderOpen, QvQuantix_Internal_DiademFileReaderMoveNext,
                                 QvQuantix_Internal_DiademFileReaderClose};
    const ReaderFunctions csv{QvQuantix_Internal_CsvFileReaderOpen, QvQuantix_Internal_CsvFileReaderMoveNext,
                              QvQuantix_Internal_CsvFileReaderClose};
    // Five samples in a DIAdem header and its data file of the given type.
    auto writeDiadem = [&](uint32_t type, const std::string& data) {
        QvQuantix_InternalDiademWriterOptions options{};
        options.DcTime = 1;
        options.DataType = type;
        options.DataSize = sizeof(Sample);
        options.SamplesPerBuffer = 2;
        options.CycleTime = kMsNs;
        options.SymbolData = upload_.data();
        options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
        void* writer = nullptr;
        ASSERT_EQ(QvQuantix_Internal_DiademFileWriterOpen(&options, nullptr, Path(data).c_str(), &writer), 0)
            << LastErrorText();
        for (int32_t i = 0; i < 5; ++i) {
            const Sample s = MakeSample(i);
            ASSERT_EQ(QvQuantix_Internal_DiademFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
                << LastErrorText();
        }
        ASSERT_EQ(QvQuantix_Internal_DiademFileWriterClose(writer), 0) << LastErrorText();
    };
    struct Case {
        const char* name;
        std::function<void()> make;  // writes (and damages) the files
        ReaderFunctions reader;
        std::string opened;  // the file the reader is given
        // Texts that must each occur in the error. For DIAdem the first is the path of the data
        // file, not of the header the reader was given.
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"DIAdem REAL64 data file cut by a row",
         [&] {
             // A row is three reals of 8 bytes, so the whole file has 5 * 24 = 120 bytes and the
             // cut leaves 96, exactly 4 rows.
             writeDiadem(2, "rec.r64");
             CutFile(Path("rec.r64"), 24);
         },
         diadem,
         "rec.dat",
         {Path("rec.r64"), "holds 4 of the 5 rows"}},
        {"DIAdem REAL64 data file cut inside a value",
         [&] {
             writeDiadem(2, "rec.r64");
             // 115 bytes are left: 4 rows and 19 bytes of the fifth. The incomplete row does not
             // count, so the message is the same as when a full row is cut off.
             CutFile(Path("rec.r64"), 5);
         },
         diadem,
         "rec.dat",
         {Path("rec.r64"), "holds 4 of the 5 rows"}},
        {"DIAdem REAL64 data file missing",
         [&] {
             writeDiadem(2, "rec.r64");
             // The header stays and still refers to rec.r64, so the error has to name the file it
             // points to.
             fs::remove(Path("rec.r64"));
         },
         diadem,
         "rec.dat",
         {Path("rec.r64"), "is missing"}},
        // Cut inside the second row ("1;97;0.2" of "1;97;0.25"): a row
        // without its line end is none.
        {"DIAdem ASCII data file cut by lines",
         [&] {
             writeDiadem(11, "rec.asc");
             // With two-byte line ends the rows take 8, 11, 11, 12 and 9 bytes, 51 together.
             // Cutting 35 leaves 16: the first row and 8 bytes of the second, so one value per
             // column counts.
             CutFile(Path("rec.asc"), 35);
         },
         diadem,
         "rec.dat",
         {Path("rec.asc"), "ends after 1 of the 5 values"}},
        {"DIAdem ASCII data file missing",
         [&] {
             writeDiadem(11, "rec.asc");
             fs::remove(Path("rec.asc"));
         },
         diadem,
         "rec.dat",
         {Path("rec.asc"), "is missing"}},
        {"CSV file of no row that reads",
         [&] { WriteText(Path("x.csv"), "a,b\n1\n3\n4\n"); },
         csv,
         "x.csv",
         {Path("x.csv"), "no row reads; row 1 does not read", "Column is missing in row 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so a header or data file of an earlier case
        // cannot satisfy the reader.
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            fs::remove(e.path());
        ASSERT_NO_FATAL_FAILURE(c.make());
        const ReadOutcome out = ReadThrough(c.reader, Path(c.opened));
        // The refusal may come at the open or at a later read; what must not happen is reaching
        // the end with fewer samples and no error.
        EXPECT_TRUE(out.opened != 0 || !out.error.empty()) << out.samples << " samples read with success";
        for (const std::string& text : c.says)
            EXPECT_THAT(out.error, HasSubstr(text));
    }
    // A row that does not read (a cut last row, as a writer stopped halfway
    // leaves, or one of fewer fields among others) is left out: the rows
    // around it read, and the caller's logger names the file and the row.
    const struct {
        const char* name;
        const char* text;
        // Rows expected to read. Row numbers in the texts count from 1 below the header line, so
        // the lone 5 in the first case is row 3.
        int samples;
        const char* said;
    } leftOut[] = {
        {"cut last row", "a,b\n1,2\n3,4\n5\n", 2, "row 3 does not read and is left out"},
        {"row of fewer fields before others", "a,b\n1,2\n3\n4,5\n", 2, "row 2 does not read and is left out"},
        {"row of fewer fields, time column first", "time,a,b\n1,2,3\n2,3\n3,4,5\n", 2, "Column is missing in row 2"},
    };
    for (const auto& c : leftOut) {
        SCOPED_TRACE(c.name);
        WriteText(Path("x.csv"), c.text);
        const ReadOutcome read = ReadThrough(csv, Path("x.csv"));
        EXPECT_EQ(read.opened, 0) << read.error;
        EXPECT_EQ(read.samples, c.samples);
        EXPECT_EQ(read.error, "");
        // One log line has to contain both the file and the row text; finding them on separate
        // lines would not tie the row to the file.
        bool named = false;
        for (const std::string& line : Logged())
            named = named || (line.find("CSV file " + Path("x.csv")) != std::string::npos &&
                              line.find(c.said) != std::string::npos);
        EXPECT_TRUE(named) << ::testing::PrintToString(Logged());
    }
}

// A TDMS file cut short (a writer stopped, a copy broken off) reads what
// arrived, as the store's crash recovery relies on, and the cut is named to
// the caller's logger with the file.
TEST_F(InternalFormatsTest, ATdmsFileCutShortIsNamedToTheLogger) {
    QvQuantix_InternalTdmsWriterOptions options{};
    options.DcTime = 1;
    options.DataSize = sizeof(Sample);
    // 25 samples at 10 per buffer make two full buffers and one of 5, so samples added early lie
    // well before the end of the file, where the cut is made.
    options.SamplesPerBuffer = 10;
    options.CycleTime = kMsNs;
    options.SymbolData = upload_.data();
    options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    const std::string path = Path("rec.tdms");
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterOpen(&options, nullptr, path.c_str(), &writer), 0) << LastErrorText();
    for (int32_t i = 0; i < 25; ++i) {
        const Sample s = MakeSample(i);
        ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
            << LastErrorText();
    }
    ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterClose(writer), 0) << LastErrorText();
    // The index file repeats the metadata of the .tdms file. Without it the reader has to work
    // from the data file alone, which is where the cut is made.
    fs::remove(path + "_index");
    const ReaderFunctions tdms{QvQuantix_Internal_TdmsFileReaderOpen, QvQuantix_Internal_TdmsFileReaderMoveNext,
                               QvQuantix_Internal_TdmsFileReaderClose};
    // The undamaged file is read first: 25 samples and no log line about a cut make sure that the
    // line found later comes from the damage.
    const ReadOutcome whole = ReadThrough(tdms, path);
    EXPECT_EQ(whole.samples, 25) << whole.error;
    auto named = [&] {
        for (const std::string& line : Logged())
            if (line.find("TDMS file " + path + " is cut short") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_FALSE(named());
    CutFile(path, 3);
    const ReadOutcome cut = ReadThrough(tdms, path);
    EXPECT_EQ(cut.opened, 0) << cut.error;
    EXPECT_LT(cut.samples, 25);
    EXPECT_TRUE(named()) << ::testing::PrintToString(Logged());
}

// Files that end before their last segment or record, read through the C
// API: the whole segments or records read, and the caller's logger names
// the file and what is missing (a TDMS file ending in part of a lead-in, a
// COMTRADE BINARY data file and a combined file cut inside a record).
TEST_F(InternalFormatsTest, FilesEndingInPartOfASegmentOrRecordAreNamedToTheLogger) {
    auto writeTdms = [&](const std::string& path) {
        QvQuantix_InternalTdmsWriterOptions options{};
        options.DcTime = 1;
        options.DataSize = sizeof(Sample);
        options.SamplesPerBuffer = 10;
        options.CycleTime = kMsNs;
        options.SymbolData = upload_.data();
        options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
        void* writer = nullptr;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterOpen(&options, nullptr, path.c_str(), &writer), 0)
            << LastErrorText();
        for (int32_t i = 0; i < 25; ++i) {
            const Sample s = MakeSample(i);
            ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
                << LastErrorText();
        }
        ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterClose(writer), 0) << LastErrorText();
        fs::remove(path + "_index");
    };
    // mode 0 writes a .dat data file with a .cfg beside it, and mode 1 puts the recording in a
    // single .cff. In the first case path names the data file, while the reader is later given the
    // .cfg.
    auto writeComtrade = [&](const std::string& path, int32_t mode) {
        QvQuantix_InternalComtradeWriterOptions options{};
        options.DcTime = 1;
        options.DataSize = sizeof(Sample);
        options.CycleTime = kMsNs;
        options.DataFileType = 1;
        options.FileMode = mode;
        options.LineFrequency = 50;
        options.SymbolData = upload_.data();
        options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
        const char* station = "Station";
        options.StationName = station;
        void* writer = nullptr;
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, path.c_str(), &writer), 0)
            << LastErrorText();
        for (int32_t i = 0; i < 25; ++i) {
            const Sample s = MakeSample(i);
            ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterAddSample(writer, 0, &s, sizeof s, kT0 + i * kMsNs), 0)
                << LastErrorText();
        }
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterClose(writer), 0) << LastErrorText();
    };
    const ReaderFunctions tdms{QvQuantix_Internal_TdmsFileReaderOpen, QvQuantix_Internal_TdmsFileReaderMoveNext,
                               QvQuantix_Internal_TdmsFileReaderClose};
    const ReaderFunctions comtrade{QvQuantix_Internal_ComtradeFileReaderOpen,
                                   QvQuantix_Internal_ComtradeFileReaderMoveNext,
                                   QvQuantix_Internal_ComtradeFileReaderClose};
    struct Case {
        const char* name;
        std::function<void()> make;  // writes the whole file
        // Kept apart from make so that the loop can read the whole file between the two.
        std::function<void()> cut;
        ReaderFunctions reader;
        std::string opened;
        int samples;  // of the file cut
        std::vector<std::string> said;
    };
    // In the COMTRADE cases a record has a number and a time of 4 bytes each, two FLOAT32 values
    // and one status word, 18 bytes together. Cutting 5 bytes stays inside the last record, so 24
    // of the 25 remain readable, also in the combined file, where the data stands last.
    const std::vector<Case> cases = {
        {"TDMS ending in part of a lead-in",
         [&] { writeTdms(Path("rec.tdms")); },
         [&] {
             // A TDMS lead-in has 28 bytes, and the first 10 bytes of the file are the start of
             // one. Appending them gives the file the tail of a writer stopped at the beginning of
             // another segment; the existing segments are untouched, so 25 samples still read.
             std::ifstream in(Path("rec.tdms"), std::ios::binary);
             std::string head(10, '\0');
             in.read(head.data(), 10);
             std::ofstream(Path("rec.tdms"), std::ios::binary | std::ios::app) << head;
         },
         tdms,
         "rec.tdms",
         25,
         {"TDMS file " + Path("rec.tdms"), "ends in bytes too few for a segment lead-in"}},
        {"COMTRADE BINARY data file cut in a record",
         [&] { writeComtrade(Path("rec.dat"), 0); },
         [&] { CutFile(Path("rec.dat"), 5); },
         comtrade,
         "rec.cfg",
         24,
         {"COMTRADE file " + Path("rec.dat") + " holds 24 readable records of the 25"}},
        {"COMTRADE combined file cut in a record",
         [&] { writeComtrade(Path("rec.cff"), 1); },
         [&] { CutFile(Path("rec.cff"), 5); },
         comtrade,
         "rec.cff",
         24,
         {"COMTRADE file " + Path("rec.cff") + " holds 24 readable records of the 25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers such as the .cfg or Analytics.qsx of another case are cleared first, so a case
        // reads what it wrote itself.
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
        ASSERT_NO_FATAL_FAILURE(c.make());
        const ReadOutcome whole = ReadThrough(c.reader, Path(c.opened));
        EXPECT_EQ(whole.samples, 25) << whole.error;
        // Searches the whole log, which also holds lines of earlier cases. The texts include a
        // path that differs from case to case, so a match belongs to the current one.
        auto named = [&] {
            for (const std::string& line : Logged()) {
                bool all = true;
                for (const std::string& text : c.said)
                    all = all && line.find(text) != std::string::npos;
                if (all)
                    return true;
            }
            return false;
        };
        // Checked before the cut: reading the whole file must not log the line.
        EXPECT_FALSE(named());
        c.cut();
        const ReadOutcome cut = ReadThrough(c.reader, Path(c.opened));
        EXPECT_EQ(cut.opened, 0) << cut.error;
        // The count is exact here, unlike in the TDMS test above: the damage is confined to the
        // tail, so whatever is complete before it has to be read.
        EXPECT_EQ(cut.samples, c.samples);
        EXPECT_TRUE(named()) << ::testing::PrintToString(Logged());
    }
}

}  // namespace
}  // namespace capi_test::internal_formats_test
