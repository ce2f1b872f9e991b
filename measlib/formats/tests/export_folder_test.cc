// Folders of CSV, COMTRADE, DIAdem, MAT and TDMS files served by the analytics file
// store: created in the format, written, synced, closed, reopened read-only
// by folder and read back with the values kept; the format defaults, the
// formats that are not installed, appending and an existing store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/export_folders.h"
#include "measlib/formats/tdms.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/export_folders.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::export_folder_test {
namespace {

using namespace FormatTesting;

// Writes numbered samples through AlyFileStore into folders of five file formats and reads them
// back with a second store. Expected is the one source of values: Image packs them into a sample
// and ValueOf takes them out again in whatever type the format returned. Sample i is stamped kT0 +
// i * kStep, so a number gives both content and time. A store is used in the order CreateWriter or
// OpenPath, then Open, then samples or reads, then Close. InstallExportFolderFormats comes first
// in each test, because the store needs the formats registered before it meets such a folder.
constexpr std::int64_t kT0 = 820540800LL * 1000000000;
// In nanoseconds. It is the cycle time given to the stores as well as the distance of the stamps,
// so StepSize can be checked against it.
constexpr std::int64_t kStep = 10000000;  // 10 ms

// An LREAL, a DINT, an INT and a BOOL packed into 15 bytes.
std::vector<Cfg::Symbol> Symbols() {
    // The offsets are given as 0 and set by Packed, without gaps: Speed at 0, Count at 8, Level at
    // 12 and On at 14.
    return Packed({Cfg::Symbol("Speed", TypeId::LREAL, 0), Cfg::Symbol("Count", TypeId::DINT, 0),
                   Cfg::Symbol("Level", TypeId::INT, 0), Cfg::Symbol("On", TypeId::BOOL, 0)});
}

// The results are quarters or whole numbers, which even a 32-bit float holds exactly for the few
// samples used, so formats that store REAL can be compared without a tolerance. Sample 3 is Speed
// -0.75, Count 2993, Level -9 and On 1. A name not listed is treated as On.
double Expected(const std::string& name, int i) {
    if (name == "Speed")
        return 0.25 * i - 1.5;
    if (name == "Count")
        return 1000.0 * i - 7;
    if (name == "Level")
        return -3.0 * i;
    return i % 2;
}

Bytes Image(int i) {
    const std::vector<Cfg::Symbol> s = Symbols();
    Bytes image(ImageSizeOf(s), 0);
    // The type of the value passed decides how many bytes Put writes, so Count and Level are cast
    // to their width first. A double in Level's place would run over the end of the 15 bytes.
    Put(image, s[0], Expected("Speed", i));
    Put(image, s[1], static_cast<std::int32_t>(Expected("Count", i)));
    Put(image, s[2], static_cast<std::int16_t>(Expected("Level", i)));
    image[s[3].IndexOffset] = static_cast<std::uint8_t>(i % 2);
    return image;
}

// The value of a symbol in an image, whatever numeric type it was read back as.
double ValueOf(const Cfg::Symbol& s, const Bytes& image) {
    const std::uint8_t* at = image.data() + s.IndexOffset;
    // The argument serves only to name the type; its value is overwritten by the bytes of the
    // image. Copying also works where a packed value is not aligned.
    auto get = [at](auto value) {
        std::memcpy(&value, at, sizeof value);
        return static_cast<double>(value);
    };
    switch (s.TypeId) {
        case TypeId::LREAL: return get(double{});
        case TypeId::REAL: return get(float{});
        case TypeId::DINT: return get(std::int32_t{});
        case TypeId::UDINT: return get(std::uint32_t{});
        case TypeId::INT: return get(std::int16_t{});
        case TypeId::UINT: return get(std::uint16_t{});
        case TypeId::SINT: return get(std::int8_t{});
        case TypeId::BOOL:
        case TypeId::USINT: return get(std::uint8_t{});
        case TypeId::LINT: return get(std::int64_t{});
        // A type outside the list fails the test by name. The 0 returned just lets it run on.
        default: ADD_FAILURE() << "unexpected type of " << s.Name; return 0;
    }
}

// The common set-up for a store of four samples per buffer, with the defaults of the format filled
// in from its tag. Tests change the returned struct, so any change must come before CreateWriter.
AlyFileStoreInfo CreateInfo(std::uint32_t tag) {
    AlyFileStoreInfo info;
    InitAlyFileStoreInfo(info, true);
    info.settings.cycleTime = kStep;
    info.settings.samplesPerBuffer = 4;
    SetExportFormatDefaults(info.format, tag);
    for (const Cfg::Symbol& s : Symbols())
        info.featureSymbols.emplace_back(s, 0);
    return info;
}

// What variant means depends on the tag. For MAT, 0 is the Streaming layout and 1 the Batch one;
// for TDMS, 1 sets the flag and a group name; CSV does not look at it.
struct FormatCase {
    const char* name;
    std::uint32_t tag;
    std::uint32_t variant;  // COMTRADE data file type, DIAdem data type
};

// A case's store set-up: the format's variant applied.
AlyFileStoreInfo CaseInfo(const FormatCase& c) {
    AlyFileStoreInfo info = CreateInfo(c.tag);
    if (c.tag == FileFormatTag::Comtrade)
        info.format.comtrade.dataFileType = c.variant;
    if (c.tag == FileFormatTag::Diadem)
        info.format.diadem.dataType = c.variant;
    if (c.tag == FileFormatTag::Mat)
        info.format.mat.streaming = c.variant == 0;
    if (c.tag == FileFormatTag::Tdms && c.variant == 1) {
        // The flag asks for contiguous raw data, as BuiltWriterOptionsReachTheFiles checks in the
        // file itself. The group name differs from the default so that reopening cannot depend on
        // that default.
        info.format.tdms.flag = true;
        info.format.tdms.groupName = "Press";
    }
    return info;
}

// Writes samples 0 to count - 1 into a new folder store.
void WriteFolder(const std::string& root, const AlyFileStoreInfo& info, int count) {
    // A failed assertion leaves this helper but not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop there too.
    AlyFileStore store;
    QV_ASSERT_OK(store.CreateWriter(root, info, nullptr, nullptr));
    QV_ASSERT_OK(store.Open());
    for (int i = 0; i < count; ++i)
        QV_ASSERT_OK(store.AddSample(0, MemSample(Image(i), kT0 + i * kStep)));
    QV_ASSERT_OK(store.Close());
}

// SetUp runs before each test and each format case, so no case depends on another having
// registered the formats.
class ExportFolderStore : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override { InstallExportFolderFormats(); }
};

TEST_P(ExportFolderStore, CreatedFolderReopensWithTheValues) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const std::string root = dir / "store";
    // With four samples per buffer, 11 leave the last buffer part-filled with three. Sync and
    // Close both have to write it out.
    constexpr int kCount = 11;
    {
        AlyFileStoreInfo info = CreateInfo(c.tag);
        if (c.tag == FileFormatTag::Comtrade)
            info.format.comtrade.dataFileType = c.variant;
        if (c.tag == FileFormatTag::Diadem)
            info.format.diadem.dataType = c.variant;
        if (c.tag == FileFormatTag::Mat)
            info.format.mat.streaming = c.variant == 0;
        AlyFileStore store;
        Result created = store.CreateWriter(root, info, nullptr, nullptr);
        QV_ASSERT_OK(created) << created.ToString();
        QV_ASSERT_OK(store.Open());
        EXPECT_TRUE(store.IsWritable());
        EXPECT_EQ(store.DataSize(0), 15u);
        for (int i = 0; i < kCount; ++i) {
            Result added = store.AddSample(0, MemSample(Image(i), kT0 + i * kStep));
            QV_ASSERT_OK(added) << added.ToString();
        }
        Result synced = store.Sync();
        QV_ASSERT_OK(synced) << synced.ToString();
        // A MAT Batch file is written whole when the store closes.
        if (c.tag != FileFormatTag::Mat || c.variant == 0) {
            // The samples are counted and read while the writer is still open, so this shows what
            // Sync alone has made readable, the three of the last buffer included.
            EXPECT_EQ(store.SampleCount(0), static_cast<std::uint32_t>(kCount));
            CollectingSink sink;
            QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
            ASSERT_EQ(sink.samples.size(), static_cast<std::size_t>(kCount));
            EXPECT_EQ(sink.samples[3].image, Image(3));
        }
        Result closed = store.Close();
        QV_ASSERT_OK(closed) << closed.ToString();
    }
    AlyFileStore reopened;
    // The second argument chooses the access: 0 opens for reading, 1 for appending, as IsWritable
    // shows in the tests.
    Result opened = reopened.OpenPath(root, 0, false);
    QV_ASSERT_OK(opened) << opened.ToString();
    // No format is passed to OpenPath. The store has to find it from what is in the folder.
    EXPECT_EQ(reopened.Options().format.tag, c.tag);
    QV_ASSERT_OK(reopened.Open());
    EXPECT_FALSE(reopened.IsWritable());
    EXPECT_EQ(reopened.LevelCount(), 1u);
    EXPECT_EQ(reopened.SampleCount(0), static_cast<std::uint32_t>(kCount));
    EXPECT_EQ(reopened.StepSize(0), static_cast<std::uint64_t>(kStep));
    EXPECT_EQ(reopened.GetFirstTime(0), kT0);
    EXPECT_EQ(reopened.GetLastTime(0), kT0 + (kCount - 1) * kStep);
    // Even a valid image at a known time is refused, since the store was opened for reading.
    EXPECT_EQ(reopened.AddSample(0, MemSample(Image(0), kT0)).Code(), ErrorCode::AccessNotPermitted);

    std::vector<Cfg::Symbol> symbols;
    {
        SymbolsView view = reopened.GetBufferSymbols(0, 0);
        // A copy, so that the symbols can still be used once the view has ended with its block.
        symbols = *view;
    }
    // The types may differ from those written, depending on the format. The checks below therefore
    // use the symbols read back for type and offset, and the name for the expected value.
    ASSERT_EQ(symbols.size(), 4u);
    CollectingSink sink;
    // Both bounds belong to the range, so samples 2 to 8 are seven.
    Result read = reopened.ReadSamples(0, kT0 + 2 * kStep, kT0 + 8 * kStep, 1, sink, 0);
    QV_ASSERT_OK(read) << read.ToString();
    ASSERT_EQ(sink.samples.size(), 7u);
    for (std::size_t k = 0; k < sink.samples.size(); ++k) {
        const int i = 2 + static_cast<int>(k);
        EXPECT_EQ(sink.samples[k].timestamp, kT0 + i * kStep);
        ASSERT_EQ(sink.samples[k].image.size(), reopened.DataSize(0));
        for (const Cfg::Symbol& s : symbols)
            EXPECT_DOUBLE_EQ(ValueOf(s, sink.samples[k].image), Expected(s.Name, i)) << s.Name << " sample " << i;
    }
    CollectingSink counted;
    // Five are asked for from sample 9 on, and only 9 and 10 exist. Running out of samples is not
    // an error.
    QV_ASSERT_OK(reopened.ReadSamplesAt(0, kT0 + 9 * kStep, 5, 1, counted, 0));
    EXPECT_EQ(counted.samples.size(), 2u);
    QV_ASSERT_OK(reopened.Close());
    // Once closed, the store answers with InvalidState, not with the refusal of write access it
    // gave while open.
    EXPECT_EQ(reopened.SyncLevel(0).Code(), ErrorCode::InvalidState);
}

// A folder of format files opened for appending takes more samples in new
// files beside its own, with its symbols and step; all of them read back.
// TDMS folders refuse the append.
TEST_P(ExportFolderStore, AppendedFolderReadsOldAndNewSamples) {
    // All ten cases take this path, the two TDMS ones included. The folder TDMS refuses is one
    // whose channels do not fit the symbols, in TdmsFolderOfOtherChannelsIsNotContinued.
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const std::string root = dir / "store";
    // Six samples are one full buffer of four and two more, so the first session ends in a
    // part-filled buffer and the second must begin a file of its own.
    constexpr int kFirst = 6;
    constexpr int kMore = 9;
    { ASSERT_NO_FATAL_FAILURE(WriteFolder(root, CaseInfo(c), kFirst)); }
    {
        AlyFileStore store;
        // No AlyFileStoreInfo is passed: symbols, step and format have to come from the folder.
        // The step checked below is thus the one read back.
        Result opened = store.OpenPath(root, 1, false);
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(store.Open());
        EXPECT_TRUE(store.IsWritable());
        EXPECT_EQ(store.StepSize(0), static_cast<std::uint64_t>(kStep));
        for (int i = kFirst; i < kFirst + kMore; ++i) {
            Result added = store.AddSample(0, MemSample(Image(i), kT0 + i * kStep));
            QV_ASSERT_OK(added) << added.ToString();
        }
        QV_ASSERT_OK(store.Close());
    }
    // The folder's description keeps the sizes it was created with.
    AlyStreamDesc desc;
    QV_ASSERT_OK(ReadStreamDescriptionFile(root + "/Analytics.qdx", desc));
    // Opening for appending must not write its own defaults over the description; 4 is the buffer
    // size CreateInfo set.
    EXPECT_EQ(desc.samplesPerBuffer, 4);
    EXPECT_EQ(desc.cycleTimeNs, kStep);
    AlyFileStore reopened;
    QV_ASSERT_OK(reopened.OpenPath(root, 0, false));
    QV_ASSERT_OK(reopened.Open());
    EXPECT_EQ(reopened.SampleCount(0), static_cast<std::uint32_t>(kFirst + kMore));
    // The Streaming layout keeps time stamps as seconds in doubles: a
    // start within a second is kept to a quarter of a microsecond.
    const std::int64_t slack = c.tag == FileFormatTag::Mat && c.variant == 0 ? 250 : 0;
    // kT0 is a whole number of seconds, which a double holds exactly, so the first time needs no
    // slack even in the Streaming layout.
    EXPECT_EQ(reopened.GetFirstTime(0), kT0);
    // The appended file starts at kT0 + 60 ms, which is no longer exact in seconds. Doubles near
    // 820540800 lie 2^-23 apart, about 119 ns when they are seconds, which stays inside the 250
    // allowed.
    EXPECT_LE(std::llabs(reopened.GetLastTime(0) - (kT0 + (kFirst + kMore - 1) * kStep)), slack);
    std::vector<Cfg::Symbol> symbols;
    {
        SymbolsView view = reopened.GetBufferSymbols(0, 0);
        symbols = *view;
    }
    CollectingSink sink;
    QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), static_cast<std::size_t>(kFirst + kMore));
    for (std::size_t k = 0; k < sink.samples.size(); ++k) {
        const int i = static_cast<int>(k);
        EXPECT_LE(std::llabs(sink.samples[k].timestamp - (kT0 + i * kStep)), slack) << i;
        for (const Cfg::Symbol& s : symbols)
            EXPECT_DOUBLE_EQ(ValueOf(s, sink.samples[k].image), Expected(s.Name, i)) << s.Name << " sample " << i;
    }
    QV_ASSERT_OK(reopened.Close());
}

// Where a row's samples of the same read without the neighbours go.
constexpr int kPlainRead = -1;

// One read and the sample numbers it has to give. The bounds are in steps and may lie between
// samples, so 9.5 is halfway from sample 9 to 10. stopAfter is how many samples the sink takes
// before it ends the read, neighbours included.
struct BoundsRow {
    const char* what;
    double from;  // in steps from the first sample
    double to;
    std::int32_t step;
    std::uint32_t include;
    std::size_t stopAfter;
    std::vector<int> expected;  // sample numbers, kPlainRead for the read without neighbours
    bool csvOnly = false;       // read backwards: only CSV files are
};

// A range read with the neighbours asked for gives the sample just before
// the range first and the one just after it last, once each and only when
// they exist, whether they lie in the range's own file or in the files
// beside it; the step never counts them, and without the flag the read is
// the range alone. The CSV, COMTRADE and DIAdem folders rotate files of 8
// samples (0-7, 8-15, 16-23); the MAT and TDMS stores keep all in one file.
TEST_P(ExportFolderStore, RangeReadsGiveTheNeighboursOnce) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const std::string root = dir / "store";
    constexpr int kCount = 24;
    {
        AlyFileStoreInfo info = CaseInfo(c);
        // One buffer of eight per file gives the file borders at 8 and 16 on which many rows of
        // the table turn.
        info.settings.samplesPerBuffer = 8;
        info.buffersPerFile = 1;
        ASSERT_NO_FATAL_FAILURE(WriteFolder(root, info, kCount));
    }
    AlyFileStore store;
    QV_ASSERT_OK(store.OpenPath(root, 0, false));
    QV_ASSERT_OK(store.Open());
    ASSERT_EQ(store.SampleCount(0), static_cast<std::uint32_t>(kCount));
    std::vector<Cfg::Symbol> symbols;
    {
        SymbolsView view = store.GetBufferSymbols(0, 0);
        symbols = *view;
    }
    // Only the offset is computed in floating point; kT0 is added as an integer. As a double, the
    // whole time stamp of about 8.2e17 ns would be rounded to steps of 128 ns, and the exact
    // bounds would miss their samples.
    auto at = [](double steps) { return kT0 + std::llround(steps * static_cast<double>(kStep)); };
    // MAT files keep their times as seconds in doubles, a few hundred
    // nanoseconds off: a bound on a sample reaches a microsecond further.
    const double slack = c.tag == FileFormatTag::Mat ? 1e-4 : 0;
    // The sample numbers a read gives, each checked against what was written.
    auto read = [&](const BoundsRow& row, std::uint32_t include) {
        RunCollectingSink sink(row.stopAfter);
        // For MAT both bounds move outwards by 1e-4 steps, 1000 ns, so that a bound on a sample
        // still includes it when its stamp is a little off. That is far too little to reach the
        // next sample. For the other formats slack is 0.
        Result result = store.ReadSamples(0, at(row.from - slack), at(row.to + slack), row.step, sink, include);
        QV_EXPECT_OK(result) << row.what << ": " << result.ToString();
        std::vector<int> numbers;
        for (const Collected& got : sink.samples) {
            // Rounds to the nearest sample number, so a stamp a few hundred nanoseconds off still
            // finds its own; the next line then limits how far off it may be.
            const int i = static_cast<int>(std::llround(static_cast<double>(got.timestamp - kT0) / kStep));
            numbers.push_back(i);
            EXPECT_LE(std::llabs(got.timestamp - (kT0 + i * kStep)), 250) << row.what;
            for (const Cfg::Symbol& s : symbols)
                EXPECT_DOUBLE_EQ(ValueOf(s, got.image), Expected(s.Name, i))
                    << row.what << ", " << s.Name << " of " << i;
        }
        return numbers;
    };
    // With a step of 1 the numbers are spelled out. With a larger step, kPlainRead leaves open
    // which samples the stepping picks: for 9 to 14 by 2 the read must give 8, then what the plain
    // read gives, then 15. Backward rows keep from below to and expect the later neighbour first.
    // A sink that stops after 3 gets {9, 10, 11}, so the neighbour before counts as a sample
    // delivered.
    const std::vector<BoundsRow> rows = {
        {"inside one file", 10, 12, 1, 1, SIZE_MAX, {9, 10, 11, 12, 13}},
        {"inside one file, no neighbours", 10, 12, 1, 0, SIZE_MAX, {10, 11, 12}},
        {"bounds between samples", 9.5, 12.5, 1, 1, SIZE_MAX, {9, 10, 11, 12, 13}},
        {"a range holding no sample", 10.3, 10.6, 1, 1, SIZE_MAX, {10, 11}},
        {"a range holding no sample, no neighbours", 10.3, 10.6, 1, 0, SIZE_MAX, {}},
        {"neighbours any flag other than 0 asks for", 10, 12, 1, 2, SIZE_MAX, {9, 10, 11, 12, 13}},
        {"a file's first to its last sample", 8, 15, 1, 1, SIZE_MAX, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"from a file's first sample", 8, 12, 1, 1, SIZE_MAX, {7, 8, 9, 10, 11, 12, 13}},
        {"to a file's last sample", 10, 15, 1, 1, SIZE_MAX, {9, 10, 11, 12, 13, 14, 15, 16}},
        {"between two files", 7.4, 7.6, 1, 1, SIZE_MAX, {7, 8}},
        {"from a file's second sample", 17, 18, 1, 1, SIZE_MAX, {16, 17, 18, 19}},
        {"from inside the last file", 16.5, 23, 1, 1, SIZE_MAX, {16, 17, 18, 19, 20, 21, 22, 23}},
        {"the last sample alone", 23, 23, 1, 1, SIZE_MAX, {22, 23}},
        {"the last sample alone, no neighbours", 23, 23, 1, 0, SIZE_MAX, {23}},
        {"between two files, no neighbours", 7.4, 7.6, 1, 0, SIZE_MAX, {}},
        {"across files", 5.5, 17.5, 1, 1, SIZE_MAX, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"across files, no neighbours", 5.5, 17.5, 1, 0, SIZE_MAX, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"the first and last sample", 0, 23, 1, 1, SIZE_MAX, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                              12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"from the first sample", 0, 2, 1, 1, SIZE_MAX, {0, 1, 2, 3}},
        {"from before the first sample", -5, 2, 1, 1, SIZE_MAX, {0, 1, 2, 3}},
        {"to the last sample", 21, 23, 1, 1, SIZE_MAX, {20, 21, 22, 23}},
        {"to after the last sample", 21, 30, 1, 1, SIZE_MAX, {20, 21, 22, 23}},
        {"every 2nd inside one file", 9, 14, 2, 1, SIZE_MAX, {8, kPlainRead, 15}},
        {"every 3rd inside one file", 17, 22, 3, 1, SIZE_MAX, {16, kPlainRead, 23}},
        {"every 3rd in the first file", 1, 6, 3, 1, SIZE_MAX, {0, kPlainRead, 7}},
        {"a sink that stops at the one before", 10, 12, 1, 1, 1, {9}},
        {"a sink that stops inside", 10, 12, 1, 1, 3, {9, 10, 11}},
        {"a sink that stops at the last inside", 10, 12, 1, 1, 4, {9, 10, 11, 12}},
        {"a sink that stops before the one after", 10.3, 10.6, 1, 1, 1, {10}},
        {"backwards inside one file", 10, 12, -1, 1, SIZE_MAX, {13, 12, 11, 10, 9}, true},
        {"backwards, no neighbours", 10, 12, -1, 0, SIZE_MAX, {12, 11, 10}, true},
        {"backwards every 2nd", 9, 14, -2, 1, SIZE_MAX, {15, kPlainRead, 8}, true},
    };
    for (const BoundsRow& row : rows) {
        if (row.csvOnly && c.tag != FileFormatTag::Csv)
            continue;
        std::vector<int> expected;
        for (int i : row.expected) {
            if (i != kPlainRead) {
                expected.push_back(i);
                continue;
            }
            // Replaces the marker by an actual read of the same range and step without neighbours.
            // This read happens while the list is built, before the one under test.
            const std::vector<int> plain = read(row, 0);
            // An empty plain read would leave just the two neighbours, and a store that delivers
            // nothing from inside the range would pass.
            EXPECT_FALSE(plain.empty()) << row.what;
            for (int p : plain) {
                // Keeps the plain read itself honest: a neighbour slipping into it would otherwise
                // be expected twice.
                EXPECT_GE(p, std::min(row.from, row.to)) << row.what;
                EXPECT_LE(p, std::max(row.from, row.to)) << row.what;
            }
            expected.insert(expected.end(), plain.begin(), plain.end());
        }
        // Compares the whole list, so a neighbour given twice, one out of order and one too many
        // fail alike.
        EXPECT_EQ(read(row, row.include), expected) << row.what;
    }
    QV_ASSERT_OK(store.Close());
}

// The function at the end turns the case name into the last part of the test name, so a failure
// shows the format. These names have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ExportFolderStore,
                         ::testing::Values(FormatCase{"Csv", FileFormatTag::Csv, 0},
                                           FormatCase{"ComtradeFloat32", FileFormatTag::Comtrade, kComtradeFloat32},
                                           FormatCase{"ComtradeBinary", FileFormatTag::Comtrade, kComtradeBinary},
                                           FormatCase{"ComtradeAscii", FileFormatTag::Comtrade, kComtradeAscii},
                                           FormatCase{"DiademReal64", FileFormatTag::Diadem, kDiademReal64},
                                           FormatCase{"DiademAscii", FileFormatTag::Diadem, kDiademAscii},
                                           FormatCase{"MatStreaming", FileFormatTag::Mat, 0},
                                           FormatCase{"MatBatch", FileFormatTag::Mat, 1},
                                           FormatCase{"Tdms", FileFormatTag::Tdms, 0},
                                           FormatCase{"TdmsContiguousGroup", FileFormatTag::Tdms, 1}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// A TDMS folder is continued with the channels of its files as the store's
// symbols: a folder whose first file has a channel outside the sample image
// (a time stamp channel between two values) is refused, naming it.
TEST(ExportFolders, TdmsFolderOfOtherChannelsIsNotContinued) {
    InstallExportFolderFormats();
    ScratchDir dir;
    const std::string root = dir / "store";
    {
        // Writes with the TDMS writer itself, not through a store: a store makes its channels from
        // the symbols and would not put a time stamp channel between two values.
        TdmsFileWriterOptions options(true);
        TdmsWriterSetup& s = options.stream;
        s.defaultGroupName = "Data";
        // The three channels take 4 + 16 + 4 bytes, and this size has to match the images of 24
        // bytes added below.
        s.sampleSize = 24;
        s.cycleTime = kStep;
        s.samplesPerSegment = 4;
        s.channels = {{"a", "", kTdmsInt32, 4, {}}, {"t", "", kTdmsTimeStamp, 16, {}}, {"b", "", kTdmsInt32, 4, {}}};
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenDirectory(root, options));
        for (int i = 0; i < 4; ++i)
            QV_ASSERT_OK(
                writer.AddSample(MemSample(Bytes(24, static_cast<std::uint8_t>(i)), kT0 + i * kStep), nullptr));
        // The description goes in before Close, so that the folder has what a store reads when it
        // opens it.
        QV_ASSERT_OK(writer.WriteDescription({}));
        QV_ASSERT_OK(writer.Close());
    }
    AlyFileStore store;
    Result opened = store.OpenPath(root, 1, false);
    // The symbols of the folder are a and b, as the time stamp is no value. At the second place
    // the file has t with 16 bytes and the symbols have b with 4; new files would be laid out
    // differently from the first.
    EXPECT_EQ(opened.Code(), ErrorCode::Mismatch) << opened.ToString();
    EXPECT_NE(opened.ToString().find("do not match the store's symbols (channel 't' of 16 bytes where the symbols "
                                     "have 'b' of 4 bytes): the folder cannot be continued."),
              std::string::npos)
        << opened.ToString();
}

// Every export folder keeps the symbol upload beside its files, so that a
// layout with alignment gaps reads back unchanged.
TEST(ExportFolders, GappedLayoutsReadBackUnchanged) {
    InstallExportFolderFormats();
    // An LREAL at 0, a BOOL at 8, a DINT at 12, an INT at 16: 18 bytes.
    const std::vector<Cfg::Symbol> gapped = {Cfg::Symbol("Speed", TypeId::LREAL, 0), Cfg::Symbol("On", TypeId::BOOL, 8),
                                             Cfg::Symbol("Count", TypeId::DINT, 12),
                                             Cfg::Symbol("Level", TypeId::INT, 16)};
    // Bytes 9 to 11 are the gap between On and Count and stay 0. Packed, the same symbols would
    // take 15 bytes; the whole image is compared at the end, so the gap has to come back as well.
    auto image = [&](int i) {
        Bytes out(18, 0);
        Put(out, gapped[0], 0.5 * i);
        out[8] = static_cast<std::uint8_t>(i % 2);
        Put(out, gapped[2], static_cast<std::int32_t>(1000 * i - 7));
        Put(out, gapped[3], static_cast<std::int16_t>(-3 * i));
        return out;
    };
    // The casts give each pair the same type, which a braced list in a range-for needs.
    for (const auto& [tag, variant] :
         {std::pair{FileFormatTag::Csv, std::uint32_t{0}},
          std::pair{FileFormatTag::Comtrade, std::uint32_t{kComtradeFloat32}},
          std::pair{FileFormatTag::Diadem, std::uint32_t{kDiademReal64}},
          std::pair{FileFormatTag::Diadem, std::uint32_t{kDiademAscii}},
          std::pair{FileFormatTag::Mat, std::uint32_t{0}}, std::pair{FileFormatTag::Mat, std::uint32_t{1}},
          std::pair{FileFormatTag::Tdms, std::uint32_t{0}}}) {
        ScratchDir dir;
        const std::string root = dir / "store";
        {
            AlyFileStoreInfo info = CreateInfo(tag);
            // variant is put into the fields of three formats at once. The store uses those of the
            // format its tag names, so the others have no effect.
            info.format.comtrade.dataFileType = variant;
            info.format.diadem.dataType = variant;
            info.format.mat.streaming = variant == 0;
            // CreateInfo has filled in the packed symbols. Without clearing them the store would
            // get both sets.
            info.featureSymbols.clear();
            for (const Cfg::Symbol& s : gapped)
                info.featureSymbols.emplace_back(s, 0);
            AlyFileStore store;
            Result created = store.CreateWriter(root, info, nullptr, nullptr);
            QV_ASSERT_OK(created) << created.ToString();
            QV_ASSERT_OK(store.Open());
            for (int i = 0; i < 6; ++i)
                QV_ASSERT_OK(store.AddSample(0, MemSample(image(i), kT0 + i * kStep)));
            QV_ASSERT_OK(store.Close());
        }
        // The offsets are kept in this sidecar. The data files hold the values one by one and
        // cannot show where a gap was.
        EXPECT_TRUE(std::filesystem::exists(root + "/Analytics.qsx")) << tag;
        AlyFileStore reopened;
        Result opened = reopened.OpenPath(root, 0, false);
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(reopened.Open());
        EXPECT_EQ(reopened.DataSize(0), 18u) << tag;
        CollectingSink sink;
        QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
        ASSERT_EQ(sink.samples.size(), 6u) << tag;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(sink.samples[i].image, image(i)) << tag << " " << variant << " sample " << i;
    }
}

// With buffers per file and a ring, CSV, COMTRADE and DIAdem folders rotate their data
// files; the ring keeps the newest samples and the store reads exactly
// those, during the writing and after reopening.
TEST(ExportFolders, RotatingFoldersKeepTheNewestSamples) {
    InstallExportFolderFormats();
    for (const std::uint32_t tag : {FileFormatTag::Csv, FileFormatTag::Comtrade, FileFormatTag::Diadem}) {
        ScratchDir dir;
        const std::string root = dir / "store";
        // Works on the writing and on the reopened store. It does not fix how many samples the
        // ring keeps, only that some are gone and that those left are the newest without a hole:
        // if 8 remain, they must be 12 to 19.
        auto expectTail = [&](IStore& store, const char* when) {
            CollectingSink sink;
            QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0)) << when;
            ASSERT_FALSE(sink.samples.empty()) << tag << " " << when;
            EXPECT_LT(sink.samples.size(), 20u) << tag << " " << when;
            EXPECT_EQ(store.SampleCount(0), sink.samples.size()) << tag << " " << when;
            const int first = 20 - static_cast<int>(sink.samples.size());
            for (std::size_t k = 0; k < sink.samples.size(); ++k) {
                EXPECT_EQ(sink.samples[k].timestamp, kT0 + (first + static_cast<int>(k)) * kStep) << tag << " " << when;
                EXPECT_EQ(sink.samples[k].image, Image(first + static_cast<int>(k))) << tag << " " << when;
            }
        };
        {
            AlyFileStoreInfo info = CreateInfo(tag);
            // Three samples per file and a ring of 2: 20 samples need seven files, the last with
            // two samples, so older ones have to be removed during the writing.
            info.settings.samplesPerBuffer = 3;
            info.buffersPerFile = 1;
            info.filesInRing = 2;
            AlyFileStore store;
            Result created = store.CreateWriter(root, info, nullptr, nullptr);
            QV_ASSERT_OK(created) << created.ToString();
            QV_ASSERT_OK(store.Open());
            for (int i = 0; i < 20; ++i) {
                Result added = store.AddSample(0, MemSample(Image(i), kT0 + i * kStep));
                QV_ASSERT_OK(added) << tag << " " << added.ToString();
                // After ten samples the fourth file holds just one. A Sync at this point must not
                // lose, repeat or shift a sample in the files written after it.
                if (i == 9) {
                    QV_ASSERT_OK(store.Sync());
                }
            }
            Result synced = store.Sync();
            QV_ASSERT_OK(synced) << synced.ToString();
            expectTail(store, "synced");
            QV_ASSERT_OK(store.Close());
        }
        AlyFileStore reopened;
        Result opened = reopened.OpenPath(root, 0, false);
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(reopened.Open());
        expectTail(reopened, "reopened");
    }
}

// Every file the store wrote beside its sidecars, as one text to search.
std::string WrittenFilesText(const std::string& root) {
    std::string all;
    // The order in which the files come is not defined, so a text to search for must lie within
    // one file.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        // The sidecars are left out because they hold names and properties too. A unit found there
        // would pass without having reached the data files.
        if (entry.is_regular_file() && ext != ".qsx" && ext != ".qdx")
            all += ReadText(entry.path().string());
    }
    return all;
}

// The writer options built from the store's options reach the files: the
// format alternative, the time base and the symbols' units; the folder
// reads back with the values.
TEST(ExportFolders, BuiltWriterOptionsReachTheFiles) {
    InstallExportFolderFormats();
    // set changes the format options before the store is created, and written lists texts that
    // have to occur in the files afterwards.
    struct Case {
        const char* name;
        std::uint32_t tag;
        std::function<void(FileWriterOptions&)> set;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"Csv",
         FileFormatTag::Csv,
         [](FileWriterOptions& f) {
             // Sample 0 has Speed -1.5 and Count -7, which these options turn into "-1.50e+00" and
             // "-7" in quotes, with commas between. The BOOL of an odd sample is the word true, at
             // the end of its line.
             f.csv = CsvFolderOptions{",", "\r\n", 2, 2, true};
         },
         {"#Separator=,#", ",\"-1.50e+00\",\"-7\",", "\"true\"\r\n", "Speed|Unit:m/s"}},
        {"Comtrade",
         FileFormatTag::Comtrade,
         [](FileWriterOptions& f) {
             // 60 differs from the default line frequency of 50, so finding it on a line of its
             // own shows the option was used.
             f.comtrade = ComtradeFolderOptions{kComtradeAscii, 0, "North", 60};
         },
         {"North,", "\n60", "ASCII", "m/s"}},
        {"Diadem",
         FileFormatTag::Diadem,
         [](FileWriterOptions& f) {
             // The comma is the decimal character and the bar the separator: Speed of sample 0,
             // -1.5, is written as -1,5 with a bar after it.
             f.diadem = DiademFolderOptions{kDiademAscii, ',', 9, "|"};
         },
         {"-1,5|"}},
        {"Mat", FileFormatTag::Mat, [](FileWriterOptions& f) { f.mat.streaming = false; }, {"Speed|Unit:m/s", "Batch"}},
        {"Tdms",
         FileFormatTag::Tdms,
         [](FileWriterOptions& f) {
             f.tdms.flag = true;
             f.tdms.groupName = "Run";
             f.tdms.groupProperties = {Cfg::Property(std::string("Operator"), std::string("Ann"))};
             // The unit of Count comes from the options, that of Speed from the symbol's own Unit
             // property. Both have to be in the file.
             f.tdms.units = {Cfg::Property(std::string("Count"), std::string("pcs"))};
         },
         {"/'Run'/'Count'", "Operator", "Ann", "pcs", "m/s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string root = dir / "store";
        {
            AlyFileStoreInfo info = CreateInfo(c.tag);
            c.set(info.format);
            info.featureSymbols.clear();
            // Taken by value, because the Unit property is added to the copy before it is handed
            // over.
            for (Cfg::Symbol s : Symbols()) {
                if (s.Name == "Speed")
                    s.Properties.push_back(Cfg::Property(std::string("Unit"), std::string("m/s")));
                info.featureSymbols.emplace_back(s, 0);
            }
            AlyFileStore store;
            QV_ASSERT_OK(store.CreateWriter(root, info, nullptr, nullptr));
            QV_ASSERT_OK(store.Open());
            for (int i = 0; i < 6; ++i)
                QV_ASSERT_OK(store.AddSample(0, MemSample(Image(i), kT0 + i * kStep)));
            QV_ASSERT_OK(store.Close());
        }
        const std::string files = WrittenFilesText(root);
        for (const std::string& text : c.written)
            EXPECT_NE(files.find(text), std::string::npos) << text;
        if (c.tag == FileFormatTag::Tdms) {
            // The TDMS flag asks for contiguous raw data: the first lead-in's
            // table of contents has no interleaved bit.
            ASSERT_GE(files.size(), 8u);
            // A TDMS lead-in begins with a tag of four characters, and the table of contents
            // follows with its low byte first, so byte 4 is the one that holds the bit.
            EXPECT_EQ(static_cast<std::uint8_t>(files[4]) & kTdmsTocInterleaved, 0u);
        }
        AlyFileStore reopened;
        QV_ASSERT_OK(reopened.OpenPath(root, 0, false));
        QV_ASSERT_OK(reopened.Open());
        CollectingSink sink;
        QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
        ASSERT_EQ(sink.samples.size(), 6u);
        // The last sample, read as a whole image: the unusual separators, decimal characters and
        // number formats must not change a value on the way back.
        EXPECT_EQ(sink.samples[5].image, Image(5));
    }
}

TEST(ExportFolders, OpenedFoldersTakeTheFormatDefaults) {
    InstallExportFolderFormats();
    ScratchDir dir;
    // A CSV file made by hand, with neither sidecar nor description beside it, so separator, line
    // end and symbols can come only from the text.
    WriteText(dir / "a.csv", "Speed;Count\n1.5;2\n2.5;3\n");
    AlyFileStore store;
    Result opened = store.OpenPath(dir.Path(), 0, false);
    QV_ASSERT_OK(opened) << opened.ToString();
    const FileWriterOptions& format = store.Options().format;
    EXPECT_EQ(format.tag, FileFormatTag::Csv);
    EXPECT_EQ(format.csv.separator, ";");
    EXPECT_EQ(format.csv.newline, "\n");
    EXPECT_TRUE(store.Options().settings.dcTime);
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.SampleCount(0), 2u);

    FileWriterOptions defaults;
    // One object is filled for three formats in turn; each call is checked on the part that
    // belongs to its tag.
    SetExportFormatDefaults(defaults, FileFormatTag::Comtrade);
    EXPECT_EQ(defaults.comtrade.dataFileType, 3u);
    EXPECT_EQ(defaults.comtrade.combinedFile, 1u);
    EXPECT_EQ(defaults.comtrade.lineFrequency, 50u);
    SetExportFormatDefaults(defaults, FileFormatTag::Diadem);
    EXPECT_EQ(defaults.diadem.dataType, 2u);
    // 46 is the character code of the decimal point.
    EXPECT_EQ(defaults.diadem.decimalChar, 46u);
    // 17 significant digits are enough for any double to come back unchanged from its text.
    EXPECT_EQ(defaults.diadem.precision, 17u);
    SetExportFormatDefaults(defaults, FileFormatTag::Mat);
    EXPECT_EQ(defaults.mat.filesInRing, 10u);
}

TEST(ExportFolders, ComtradeRateGivesTheCycleTime) {
    InstallExportFolderFormats();
    ScratchDir dir;
    WriteText(dir / "r.cfg",
              "station,dev,1999\r\n1,1A,0D\r\n1,U,,,V,1,0,0,-1000,1000,1,1,P\r\n50\r\n1\r\n1000,3\r\n"
              "01/01/2026,00:00:00.000000\r\n01/01/2026,00:00:00.000000\r\nASCII\r\n1\r\n");
    WriteText(dir / "r.dat", "1,0,5\r\n2,1000,6\r\n3,2000,7\r\n");
    AlyFileStore store;
    Result opened = store.OpenPath(dir.Path(), 0, false);
    QV_ASSERT_OK(opened) << opened.ToString();
    EXPECT_EQ(store.Options().format.tag, FileFormatTag::Comtrade);
    EXPECT_EQ(store.StepSize(0), 1000000u);
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.SampleCount(0), 3u);
}

// A folder whose symbol sidecar does not describe its files is not
// continued: the new files would hold other columns or channels than the old.
TEST(ExportFolders, AppendRefusesASidecarThatDoesNotMatchTheFiles) {
    InstallExportFolderFormats();
    // change alters a copy of the symbols, from which a new sidecar is then made.
    struct Case {
        const char* name;
        std::uint32_t tag;
        std::function<void(std::vector<Cfg::Symbol>&)> change;
    };
    // UDINT is as wide as DINT and keeps its offset, so that case differs in the type alone and a
    // check of sizes would miss it. Leaving out the last symbol, On, takes away a column in CSV
    // and a status channel in COMTRADE.
    const std::vector<Case> cases = {
        {"CSV, a symbol renamed", FileFormatTag::Csv, [](std::vector<Cfg::Symbol>& s) { s[1].Name = "Counter"; }},
        {"CSV, a symbol left out", FileFormatTag::Csv, [](std::vector<Cfg::Symbol>& s) { s.pop_back(); }},
        {"CSV, a symbol of another type", FileFormatTag::Csv,
         [](std::vector<Cfg::Symbol>& s) { s[1] = Cfg::Symbol("Count", TypeId::UDINT, s[1].IndexOffset); }},
        {"COMTRADE, a symbol renamed", FileFormatTag::Comtrade,
         [](std::vector<Cfg::Symbol>& s) { s[2].Name = "Height"; }},
        {"COMTRADE, a status symbol left out", FileFormatTag::Comtrade,
         [](std::vector<Cfg::Symbol>& s) { s.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string root = dir / "store";
        {
            AlyFileStore store;
            QV_ASSERT_OK(store.CreateWriter(root, CreateInfo(c.tag), nullptr, nullptr));
            QV_ASSERT_OK(store.Open());
            for (int i = 0; i < 5; ++i)
                QV_ASSERT_OK(store.AddSample(0, MemSample(Image(i), kT0 + i * kStep)));
            QV_ASSERT_OK(store.Close());
        }
        std::vector<Cfg::Symbol> other = Symbols();
        c.change(other);
        ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(other, static_cast<ITypeResolver*>(nullptr));
        ASSERT_TRUE(upload.IsOk());
        // Only the sidecar is exchanged. The data files and the description are still those the
        // store wrote, so the mismatch is the one reason to refuse.
        QV_ASSERT_OK(ReplaceFileContent(FilePath(root) / "Analytics.qsx", upload->Data(), upload->TotalLength()));
        // Counted before the attempt and compared at the end: a refused append must not leave a
        // new file behind.
        const std::size_t files = std::distance(std::filesystem::directory_iterator(root), {});
        AlyFileStore store;
        Result appended = store.OpenPath(root, 1, false);
        EXPECT_EQ(appended.Code(), ErrorCode::InvalidData) << appended.ToString();
        EXPECT_NE(appended.ToString().find("cannot be continued"), std::string::npos) << appended.ToString();
        EXPECT_NE(appended.ToString().find("do not match"), std::string::npos) << appended.ToString();
        EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root), {})), files);
    }
}

TEST(ExportFolders, RefusalsAreClear) {
    InstallExportFolderFormats();
    ScratchDir dir;
    // A COMTRADE recording of a configuration and a data file is not
    // continued: new files are combined files.
    {
        const std::string root = dir / "pair";
        {
            AlyFileStoreInfo info = CreateInfo(FileFormatTag::Comtrade);
            // Writes configuration and data as two files. Such a folder can be created and filled
            // like any other; it is the later append that is refused.
            info.format.comtrade.combinedFile = 0;
            AlyFileStore store;
            QV_ASSERT_OK(store.CreateWriter(root, info, nullptr, nullptr));
            QV_ASSERT_OK(store.Open());
            for (int i = 0; i < 3; ++i)
                QV_ASSERT_OK(store.AddSample(0, MemSample(Image(i), kT0 + i * kStep)));
            QV_ASSERT_OK(store.Close());
        }
        AlyFileStore store;
        Result appended = store.OpenPath(root, 1, false);
        EXPECT_EQ(appended.Code(), ErrorCode::ServiceNotSupported) << appended.ToString();
        EXPECT_NE(appended.ToString().find("only such folders can be continued"), std::string::npos)
            << appended.ToString();
    }
    // One level only.
    {
        AlyFileStoreInfo info = CreateInfo(FileFormatTag::Csv);
        // One level above the first is one too many for an export folder, so CreateWriter fails
        // before a sample is written.
        info.maxLevel = 1;
        AlyFileStore store;
        EXPECT_EQ(store.CreateWriter(dir / "l", info, nullptr, nullptr).Code(), ErrorCode::InvalidParameter);
    }
    // A folder that holds a symbol upload refuses a DIAdem store, not a CSV one.
    {
        std::filesystem::create_directories(dir / "held");
        // The content does not matter to the check: a file of this name is enough to make the
        // DIAdem store refuse with AlreadyExists.
        WriteText(dir / "held/Analytics.qsx", "x");
        AlyFileStore diadem;
        Result refused = diadem.CreateWriter(dir / "held", CreateInfo(FileFormatTag::Diadem), nullptr, nullptr);
        EXPECT_EQ(refused.Code(), ErrorCode::AlreadyExists);
        AlyFileStore csv;
        // Uses the same folder, after the DIAdem attempt. It succeeds because a CSV store accepts
        // a folder with a symbol upload, and it also shows that the refused attempt left nothing
        // in the way.
        Result created = csv.CreateWriter(dir / "held", CreateInfo(FileFormatTag::Csv), nullptr, nullptr);
        QV_EXPECT_OK(created) << created.ToString();
    }
}

}  // namespace
}  // namespace QvMeasSrv::export_folder_test
