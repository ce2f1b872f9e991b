// MAT and TDMS files as stores and through their file readers: written
// through the store interface with alignment gaps in the image, synced,
// read back in the store's layout, reopened by path with the files' own
// packed layout; folders of several files; sidecars that do not describe
// the files; groups of different cycle times; a second open refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "format_test_support.h"
#include "gapped_image.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::mat_tdms_store_test {
namespace {

using namespace FormatTesting;

constexpr std::int64_t kT0 = kGappedT0;
constexpr std::int64_t kStep = kGappedStep;

// The files hold the values packed: LREAL, one byte, DINT, INT.
void ExpectPacked(const std::vector<Collected>& samples, int n, int first = 0) {
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const int i = first + k;
        const Bytes& image = samples[k].image;
        ASSERT_EQ(image.size(), 15u);
        double speed = 0;
        std::int32_t count = 0;
        std::int16_t level = 0;
        std::memcpy(&speed, image.data(), 8);
        std::memcpy(&count, image.data() + 9, 4);
        std::memcpy(&level, image.data() + 13, 2);
        EXPECT_EQ(speed, 0.5 * i);
        EXPECT_EQ(image[8], i % 2);
        EXPECT_EQ(count, 1000 * i - 7);
        EXPECT_EQ(level, -3 * i);
        EXPECT_EQ(samples[k].timestamp, kT0 + i * kStep);
    }
}

std::vector<Cfg::Symbol> SymbolsOf(IStore& store) {
    std::vector<Cfg::Symbol> symbols;
    UploadView upload = store.GetSymbolUpload(0);
    QV_EXPECT_OK(UploadToSymbols(*upload, symbols));
    return symbols;
}

TEST(MatFileStore, WritesSyncsAndReopensInEveryFileLayout) {
    for (MatLayout layout : {MatLayout::Streaming, MatLayout::Batch}) {
        ScratchDir dir;
        const std::string path = dir / "run.mat";
        {
            MatFileStore store;
            MatFileStoreOptions options;
            options.querySymbols = GappedSymbols();
            options.layout = layout;
            options.samplesPerBuffer = 4;
            Result created = store.Create(path, options);
            QV_ASSERT_OK(created) << created.ToString();
            QV_ASSERT_OK(store.Open());
            ASSERT_EQ(store.Channels().size(), 4u);
            EXPECT_EQ(store.Channels()[0].name, "Speed|Unit:m/s");
            EXPECT_EQ(store.Channels()[0].cls, mxDOUBLE_CLASS);
            EXPECT_EQ(store.Channels()[3].name, "Level");
            FillGapped(store, 7);
            if (layout == MatLayout::Streaming) {
                Result synced = store.Sync();
                QV_ASSERT_OK(synced) << synced.ToString();
                EXPECT_EQ(store.SampleCount(0), 7u);
                ExpectGappedImages(store, 7);
            }
            QV_ASSERT_OK(store.Close());
        }
        MatFileStore reopened;
        Result opened = reopened.OpenPath(path);
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(reopened.Open());
        EXPECT_FALSE(reopened.IsWritable());
        EXPECT_EQ(reopened.SampleCount(0), 7u);
        EXPECT_EQ(reopened.StepSize(0), static_cast<std::uint64_t>(kStep));
        const std::vector<Cfg::Symbol> symbols = SymbolsOf(reopened);
        ASSERT_EQ(symbols.size(), 4u);
        CollectingSink sink;
        QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
        if (layout == MatLayout::Streaming) {
            // A Streaming file holds unnamed doubles.
            EXPECT_EQ(symbols[0].Name, "ch1");
            EXPECT_EQ(symbols[3].TypeId, TypeId::LREAL);
            ASSERT_EQ(sink.samples.size(), 7u);
            double v[4];
            ASSERT_EQ(sink.samples[6].image.size(), 32u);
            std::memcpy(v, sink.samples[6].image.data(), 32);
            EXPECT_EQ(v[0], 3.0);
            EXPECT_EQ(v[1], 0.0);
            EXPECT_EQ(v[2], 5993.0);
            EXPECT_EQ(v[3], -18.0);
        } else {
            EXPECT_EQ(symbols[0].Name, "Speed");
            const Cfg::Property* unit = Cfg::FindProperty(symbols[0].Properties, "Unit");
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->Value, "m/s");
            EXPECT_EQ(symbols[2].IndexOffset, 9u);
            EXPECT_EQ(symbols[2].IndexGroup, 0xFFFFFFFFu);
            ExpectPacked(sink.samples, 7);
        }
        EXPECT_EQ(reopened.AddSample(0, MemSample(GappedImage(0), 0)).Code(), ErrorCode::AccessNotPermitted);
        EXPECT_EQ(reopened.OpenLevel(1).Code(), ErrorCode::OutOfRange);
    }
}

// A folder of MAT files written one after the other; two files that end at
// the same time are both read.
TEST(MatFileReader, FoldersSidecarsAndEqualLastTimes) {
    ScratchDir dir;
    const std::string folder = dir / "set";
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, int first, int n) {
        MatFileStore store;
        MatFileStoreOptions options;
        options.querySymbols = GappedSymbols();
        options.layout = MatLayout::Batch;
        QV_ASSERT_OK(store.Create(folder + "/" + name, options));
        QV_ASSERT_OK(store.Open());
        FillGapped(store, n, first);
        QV_ASSERT_OK(store.Close());
    };
    write("a.mat", 0, 3);
    write("b.mat", 3, 4);
    WriteText(folder + "/notes.txt", "not a MAT file");
    WriteText(folder + "/broken.mat", "this is not a MAT file either, it is long enough to have a header");

    MatFileReader reader;
    QV_ASSERT_OK(reader.Open(folder));
    EXPECT_EQ(reader.FileCount(), 2u);
    EXPECT_EQ(reader.TotalSampleCount(), 7u);
    EXPECT_EQ(reader.SampleSize(), 15u);
    QV_ASSERT_OK(reader.LoadSymbols());
    ExpectPacked(ReadAll(reader), 7);
    // A second open is refused rather than ignored.
    EXPECT_EQ(reader.Open(dir / "elsewhere").Code(), ErrorCode::InvalidState);

    // A file added later comes in with Refresh, one that ends at the same
    // time as another is kept as well.
    write("c.mat", 7, 2);
    std::filesystem::copy_file(folder + "/c.mat", folder + "/d.mat");
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(reader.FileCount(), 4u);
    EXPECT_EQ(reader.TotalSampleCount(), 11u);

    // A sidecar that does not describe the files' 15-byte image is dropped;
    // one that does is used.
    {
        std::vector<Cfg::Symbol> wrong = {Cfg::Symbol("X", TypeId::LREAL, 0), Cfg::Symbol("Y", TypeId::LREAL, 8)};
        ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(wrong, nullptr);
        QV_ASSERT_OK(upload);
        std::ofstream(folder + "/Analytics.qsx", std::ios::binary)
            .write(reinterpret_cast<const char*>(upload->Data()), upload->TotalLength());
    }
    MatFileReader fresh;
    QV_ASSERT_OK(fresh.Open(folder));
    QV_ASSERT_OK(fresh.LoadSymbols());
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(fresh.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 4u);
    EXPECT_EQ(symbols[0].Name, "Speed");

    // Nothing to read: a folder without MAT files has no symbols.
    MatFileReader empty;
    QV_ASSERT_OK(empty.Open(dir.Path()));
    Result loaded = empty.LoadSymbols();
    EXPECT_EQ(loaded.Code(), ErrorCode::NotFound);
    EXPECT_NE(loaded.ToString().find("No MAT files found."), std::string::npos);
    MatFileReader missing;
    EXPECT_FALSE(missing.Open(dir / "nothing-here.mat").IsOk());
    EXPECT_EQ(missing.Open("").Code(), ErrorCode::InvalidParameter);
}

TEST(MatFileReader, RangesStepsAndPositions) {
    ScratchDir dir;
    const std::string path = dir / "r.mat";
    {
        MatFileStore store;
        MatFileStoreOptions options;
        options.querySymbols = GappedSymbols();
        options.layout = MatLayout::Batch;
        QV_ASSERT_OK(store.Create(path, options));
        QV_ASSERT_OK(store.Open());
        FillGapped(store, 10);
        QV_ASSERT_OK(store.Close());
    }
    MatFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    CollectingSink range;
    QV_ASSERT_OK(reader.ReadRange(kT0 + 2 * kStep, kT0 + 5 * kStep, 1, range, false));
    ExpectPacked(range.samples, 4, 2);
    CollectingSink stepped;
    QV_ASSERT_OK(reader.ReadRange(INT64_MIN, INT64_MAX, 3, stepped, false));
    ASSERT_EQ(stepped.samples.size(), 3u);
    EXPECT_EQ(stepped.samples[0].timestamp, kT0 + 2 * kStep);
    CollectingSink counted;
    QV_ASSERT_OK(reader.ReadCount(kT0 + 8 * kStep, 5, 1, counted));
    ExpectPacked(counted.samples, 2, 8);
    CollectingSink at;
    QV_ASSERT_OK(reader.ReadAt(kT0 + 4 * kStep, &at, 1, 0));
    ExpectPacked(at.samples, 1, 4);
    CollectingSink between;
    EXPECT_EQ(reader.ReadAt(kT0 + 4 * kStep + 1, &between, 1, 0).Code(), ErrorCode::NotFound);
}

TEST(TdmsStore, WritesSyncsAndReopensInterleavedAndContiguous) {
    for (std::uint8_t interleaved : {1, 0}) {
        ScratchDir dir;
        const std::string path = dir / "run.tdms";
        {
            TdmsStore store;
            TdmsStoreOptions options;
            options.querySymbols = GappedSymbols();
            options.interleaved = interleaved;
            options.samplesPerBuffer = 3;
            Result created = store.Create(path, options);
            QV_ASSERT_OK(created) << created.ToString();
            QV_ASSERT_OK(store.Open());
            ASSERT_EQ(store.Channels().size(), 4u);
            EXPECT_EQ(TdmsFindUnit(store.Channels()[0].properties), "m/s");
            FillGapped(store, 7);
            Result synced = store.Sync();
            QV_ASSERT_OK(synced) << synced.ToString();
            EXPECT_EQ(store.SampleCount(0), 7u);
            ExpectGappedImages(store, 7);
            QV_ASSERT_OK(store.Close());
        }
        TdmsStore reopened;
        Result opened = reopened.OpenPath(path);
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(reopened.Open());
        EXPECT_FALSE(reopened.IsEventBased());
        EXPECT_EQ(reopened.SampleCount(0), 7u);
        EXPECT_EQ(reopened.GetLastTime(0), kT0 + 6 * kStep);
        EXPECT_EQ(reopened.StepSize(0), static_cast<std::uint64_t>(kStep));
        const std::vector<Cfg::Symbol> symbols = SymbolsOf(reopened);
        ASSERT_EQ(symbols.size(), 4u);
        EXPECT_EQ(symbols[0].Name, "Speed");
        EXPECT_EQ(symbols[1].TypeId, TypeId::BOOL);
        CollectingSink sink;
        QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
        ExpectPacked(sink.samples, 7);
        // The waveform properties stand in front of the unit.
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_EQ(reader.SampleSize(), 15u);
        const TdmsReaderChannel& speed =
            static_cast<TdmsFileReader::File&>(*reader.Files().begin()->second).ImageReader().GetChannels().front();
        EXPECT_EQ(speed.path, "/'ProcessData'/'Speed'");
        ASSERT_GE(speed.properties.size(), 5u);
        EXPECT_EQ(speed.properties[0].name, "wf_start_time");
        EXPECT_EQ(speed.properties[1].name, "wf_increment");
        EXPECT_DOUBLE_EQ(speed.properties[1].real, 0.01);
        EXPECT_EQ(speed.properties[4].name, "unit_string");
        EXPECT_EQ(reader.Open(path).Code(), ErrorCode::InvalidState);
    }
}

// Makes a store of the gapped symbols with that many samples a buffer.
template <class Store, class Options>
std::function<Result(IStore*&, std::unique_ptr<IStore>&, const std::string&)> GappedStoreMaker(
    std::uint32_t samplesPerBuffer) {
    return [samplesPerBuffer](IStore*& raw, std::unique_ptr<IStore>& owned, const std::string& path) {
        auto store = std::make_unique<Store>();
        Options options;
        options.querySymbols = GappedSymbols();
        options.samplesPerBuffer = samplesPerBuffer;
        Result created = store->Create(path, options);
        raw = store.get();
        owned = std::move(store);
        return created;
    };
}

// The files' rows are read front to back only: a read that asks for them
// backwards (a negative step, by time range or by count) is refused and
// hands on nothing, never the rows in their forward order; forward reads of
// the same store go on.
TEST(MatTdmsStores, ReadsBackwardsAreRefused) {
    const struct {
        const char* name;
        std::function<Result(IStore*&, std::unique_ptr<IStore>&, const std::string&)> create;
        const char* file;
    } kinds[] = {
        {"MAT", GappedStoreMaker<MatFileStore, MatFileStoreOptions>(4), "run.mat"},
        {"TDMS", GappedStoreMaker<TdmsStore, TdmsStoreOptions>(3), "run.tdms"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        IStore* store = nullptr;
        std::unique_ptr<IStore> owned;
        QV_ASSERT_OK(kind.create(store, owned, dir / kind.file));
        QV_ASSERT_OK(store->Open());
        FillGapped(*store, 7);
        QV_ASSERT_OK(store->Sync());
        CollectingSink ranged;
        EXPECT_EQ(store->ReadSamples(0, kT0, kT0 + 6 * kStep, -1, ranged, 0).Code(), ErrorCode::ServiceNotSupported);
        EXPECT_TRUE(ranged.samples.empty());
        CollectingSink counted;
        EXPECT_EQ(store->ReadSamplesAt(0, kT0 + 6 * kStep, 3, -1, counted, 0).Code(), ErrorCode::ServiceNotSupported);
        EXPECT_TRUE(counted.samples.empty());
        CollectingSink forward;
        QV_ASSERT_OK(store->ReadSamplesAt(0, kT0 + 4 * kStep, 3, 1, forward, 0));
        EXPECT_EQ(forward.Times(), (std::vector<std::int64_t>{kT0 + 4 * kStep, kT0 + 5 * kStep, kT0 + 6 * kStep}));
        QV_ASSERT_OK(store->Close());
    }
}

// Two groups of one file at 1 ms and 10 ms.
void WriteTwoGroups(const std::string& path) {
    TdmsWriterSetup setup(true);
    setup.defaultGroupName = "A";
    setup.sampleSize = 16;
    setup.cycleTime = 1000000;
    setup.samplesPerSegment = 4;
    setup.channels = {{"x", "A", kTdmsDouble, 8, {}}, {"x", "B", kTdmsDouble, 8, {}}};
    TdmsGroupSetup b;
    b.name = "B";
    b.hasCycleTime = true;
    b.cycleTime = 10000000;
    setup.groups.push_back(b);
    Bytes buffer(4096);
    TdmsStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(buffer.data(), static_cast<std::uint32_t>(buffer.size()), setup, true));
    for (int i = 0; i < 4; ++i) {
        Bytes sample(16);
        const double a = i, bv = 100 + i;
        std::memcpy(sample.data(), &a, 8);
        std::memcpy(sample.data() + 8, &bv, 8);
        QV_ASSERT_OK(writer.AppendSample(MemSample(sample, kT0 + i * 1000000)));
    }
    QV_ASSERT_OK(writer.PrepareSegment());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(writer.HeadSpan().first), writer.HeadSpan().second);
    out.write(reinterpret_cast<const char*>(writer.DataSpan().first),
              static_cast<std::streamsize>(writer.DataSpan().second));
}

TEST(TdmsStore, GroupsOfDifferentCycleTimesAreReadOneAtATime) {
    ScratchDir dir;
    const std::string path = dir / "two.tdms";
    WriteTwoGroups(path);
    {
        TdmsStore store;
        Result opened = store.OpenPath(path);
        EXPECT_EQ(opened.Code(), ErrorCode::InvalidData);
        EXPECT_NE(opened.ToString().find("holds groups with different cycle times ('A', 'B'); read one at a time."),
                  std::string::npos)
            << opened.ToString();
        EXPECT_TRUE(store.HasLevelData(0));
    }
    TdmsStore store;
    Result opened = store.OpenPath(path, 0, 0x4000000, "B");
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.StepSize(0), 10000000u);
    const std::vector<Cfg::Symbol> symbols = SymbolsOf(store);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].Name, "x");
    CollectingSink sink;
    QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), 4u);
    double v = 0;
    std::memcpy(&v, sink.samples[3].image.data(), 8);
    EXPECT_EQ(v, 103.0);
    // Without a group both channels are symbols, named by their groups.
    TdmsFileReader all;
    QV_ASSERT_OK(all.Open(path));
    std::vector<Cfg::Symbol> named;
    QV_ASSERT_OK(UploadToSymbols(all.GetSymbolUpload(), named));
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].Name, "A.x");
    EXPECT_EQ(named[1].Name, "B.x");
}

// Lead-ins behind the data that claim what the file does not hold: the
// count stops at the last whole segment, the reader neither loops nor
// allocates what they claim.
TEST(TdmsFileReader, HostileTrailingLeadInsAreCountedSafely) {
    ScratchDir dir;
    const std::string path = dir / "h.tdms";
    {
        TdmsStore store;
        TdmsStoreOptions options;
        options.querySymbols = GappedSymbols();
        options.samplesPerBuffer = 2;
        options.cycleTime = kStep;
        QV_ASSERT_OK(store.Create(path, options));
        QV_ASSERT_OK(store.Open());
        FillGapped(store, 4);
        QV_ASSERT_OK(store.Close());
    }
    const std::uintmax_t whole = std::filesystem::file_size(path);
    for (const std::uint64_t next : {0ull, 1ull << 40, ~0ull - 8, ~0ull}) {
        std::filesystem::resize_file(path, whole);
        Bytes lead(28, 0);
        std::memcpy(lead.data(), "TDSm", 4);
        const std::uint32_t flags = 0x0A;
        const std::uint32_t version = 4713;
        std::memcpy(lead.data() + 4, &flags, 4);
        std::memcpy(lead.data() + 8, &version, 4);
        std::memcpy(lead.data() + 12, &next, 8);
        std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(lead.data()), 28);
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path)) << next;
        EXPECT_GE(reader.TotalSampleCount(), 4u) << next;
        EXPECT_LE(reader.TotalSampleCount(), 4u + (whole + 28) / 15) << next;
        std::vector<Collected> samples = ReadAll(reader);
        ASSERT_GE(samples.size(), 4u) << next;
        ExpectPacked(std::vector<Collected>(samples.begin(), samples.begin() + 4), 4);
    }
}

// A reader following one Streaming file that its writer appends to: each
// refresh brings exactly the samples added since; a file written anew
// (shorter, or starting elsewhere) is taken whole.
TEST(MatFileReader, RefreshFollowsAGrowingFile) {
    ScratchDir dir;
    const std::string path = dir / "grow.mat";
    constexpr std::int64_t kSecond = 1000000000;
    MatFileWriterOptions options;
    options.stream.layout = MatLayout::Streaming;
    options.stream.dcTime = true;
    options.stream.sampleCapacity = 4;
    options.stream.sampleSize = 8;
    options.stream.cycleTime = kSecond;
    options.stream.channels = {{"x", mxDOUBLE_CLASS, 8}};
    // Sample i: at i seconds, value 10 i + tag.
    auto add = [&](MatFileWriter& w, int from, int to, int tag) {
        for (int i = from; i < to; ++i) {
            const double v = 10.0 * i + tag;
            QV_ASSERT_OK(w.AddSample(MemSample(&v, 8, i * kSecond), nullptr));
        }
    };
    auto readFrom = [](MatFileReader& reader, std::int64_t from) {
        CollectingSink sink;
        ResultOr<bool> read = reader.ReadRange(from, INT64_MAX, 1, sink, false);
        QV_EXPECT_OK(read) << read.GetResult().ToString();
        return std::move(sink.samples);
    };
    auto expect = [](const std::vector<Collected>& got, int from, int to, int tag) {
        ASSERT_EQ(got.size(), static_cast<std::size_t>(to - from));
        for (int i = from; i < to; ++i) {
            EXPECT_EQ(got[i - from].timestamp, i * kSecond);
            double v = 0;
            ASSERT_EQ(got[i - from].image.size(), 8u);
            std::memcpy(&v, got[i - from].image.data(), 8);
            EXPECT_EQ(v, 10.0 * i + tag) << i;
        }
    };

    MatFileReader reader;
    {
        MatFileWriter writer;
        QV_ASSERT_OK(writer.OpenSingleFile(path, options));
        add(writer, 0, 8, 0);
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_EQ(reader.TotalSampleCount(), 8u);
        expect(readFrom(reader, INT64_MIN), 0, 8, 0);
        // One more buffer reaches the file, two samples stay in the writer.
        add(writer, 8, 14, 0);
        QV_ASSERT_OK(reader.Refresh());
        EXPECT_EQ(reader.TotalSampleCount(), 12u);
        expect(readFrom(reader, 7 * kSecond + 1), 8, 12, 0);
        QV_ASSERT_OK(reader.Refresh());
        EXPECT_EQ(reader.TotalSampleCount(), 12u);
        QV_ASSERT_OK(writer.Close());
        QV_ASSERT_OK(reader.Refresh());
        EXPECT_EQ(reader.TotalSampleCount(), 14u);
        expect(readFrom(reader, 11 * kSecond + 1), 12, 14, 0);
    }
    // Rewritten: shorter, then longer but starting later.
    const struct { int from, to, tag; } rewrites[] = {{100, 105, 1}, {200, 209, 2}};
    for (const auto& r : rewrites) {
        MatFileWriter writer;
        QV_ASSERT_OK(writer.OpenSingleFile(path, options));
        add(writer, r.from, r.to, r.tag);
        QV_ASSERT_OK(writer.Close());
        QV_ASSERT_OK(reader.Refresh());
        EXPECT_EQ(reader.TotalSampleCount(), static_cast<std::uint32_t>(r.to - r.from)) << r.tag;
        expect(readFrom(reader, INT64_MIN), r.from, r.to, r.tag);
    }
}

TEST(TdmsFileReader, FoldersRefreshAndSmallFiles) {
    ScratchDir dir;
    const std::string folder = dir / "set";
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, int first, int n) {
        TdmsStore store;
        TdmsStoreOptions options;
        options.querySymbols = GappedSymbols();
        options.samplesPerBuffer = 2;
        options.cycleTime = kStep;
        QV_ASSERT_OK(store.Create(folder + "/" + name, options));
        QV_ASSERT_OK(store.Open());
        FillGapped(store, n, first);
        QV_ASSERT_OK(store.Close());
    };
    write("a.tdms", 0, 3);
    write("b.tdms", 3, 4);
    WriteText(folder + "/tiny.tdms", std::string(27, 'x'));
    TdmsFileReader reader;
    Result opened = reader.Open(folder);
    QV_ASSERT_OK(opened) << opened.ToString();
    EXPECT_EQ(reader.FileCount(), 2u);
    EXPECT_EQ(reader.TotalSampleCount(), 7u);
    EXPECT_EQ(reader.CommonCycleTime(), kStep);
    EXPECT_FALSE(reader.HasNoCycleTime());
    ExpectPacked(ReadAll(reader), 7);
    write("c.tdms", 7, 2);
    std::filesystem::copy_file(folder + "/c.tdms", folder + "/d.tdms");
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(reader.FileCount(), 4u);
    EXPECT_EQ(reader.TotalSampleCount(), 11u);

    // A sidecar of another image is replaced by the files' metadata.
    {
        std::vector<Cfg::Symbol> wrong = {Cfg::Symbol("X", TypeId::LREAL, 0)};
        ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(wrong, nullptr);
        QV_ASSERT_OK(upload);
        std::ofstream(folder + "/Analytics.qsx", std::ios::binary)
            .write(reinterpret_cast<const char*>(upload->Data()), upload->TotalLength());
    }
    TdmsFileReader fresh;
    QV_ASSERT_OK(fresh.Open(folder));
    EXPECT_EQ(fresh.SampleSize(), 15u);

    TdmsFileReader small;
    Result refused = small.Open(folder + "/tiny.tdms");
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidData);
    EXPECT_NE(refused.ToString().find("File too small for TDMS: "), std::string::npos);
    // A failed open leaves the reader closed: it opens something else.
    QV_EXPECT_OK(small.Open(folder + "/a.tdms"));

    std::string name;
    std::size_t at = 0;
    EXPECT_TRUE(TdmsReadPathComponent("/'it''s'/'x'", at, name));
    EXPECT_EQ(name, "it's");
    EXPECT_EQ(at, 8u);
    at = 0;
    EXPECT_FALSE(TdmsReadPathComponent("'a'", at, name));
    at = 0;
    EXPECT_FALSE(TdmsReadPathComponent("/'open", at, name));
}

}  // namespace
}  // namespace QvMeasSrv::mat_tdms_store_test
