// The analytics file store: create, write, rotate, reopen and read per
// level; appending; the folder scan; refusals; event-based stores; damaged
// files; several threads through a SynchronizedStore.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "measlib/codecs/codec_rules.h"
#include "measlib/foundation/time_base.h"
#include "measlib/model/upload_records.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/store_samples.h"
#include "measlib/stores/synchronized_store.h"
#include "measlib/testing/test_support.h"
#include "store_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

constexpr std::int64_t kMs = 1000000;

struct StoreSetup {
    bool dcTime = true;
    std::uint32_t samplesPerBuffer = 4;
    std::uint32_t buffersPerFile = 2;
    std::uint32_t filesInRing = 0;
    std::uint32_t maxLevel = 0;
    std::int64_t cycleMs = 1;
    bool levelFolders = false;
};

AlyFileStoreInfo InfoOf(const StoreSetup& setup) {
    AlyFileStoreInfo info;
    InitAlyFileStoreInfo(info, setup.dcTime);
    info.settings.samplesPerBuffer = setup.samplesPerBuffer;
    info.settings.cycleTime = setup.dcTime ? setup.cycleMs * kMs : setup.cycleMs * kMs / 100;
    info.buffersPerFile = setup.buffersPerFile;
    info.filesInRing = setup.filesInRing;
    info.maxLevel = setup.maxLevel;
    info.format.analytics.levelFolders = setup.levelFolders;
    for (const Cfg::Symbol& s : TwoSymbols())
        info.featureSymbols.emplace_back(s, 0);
    return info;
}

// The set-up of a store of TwoSymbols whose "value" is coded by the given
// codec and "count" by LinearInt.
AlyFileStoreInfo CodecInfoOf(const char* valueCodec, const StoreSetup& setup) {
    Cfg::Type rules;
    for (const auto& [name, codec] :
         {std::pair<const char*, const char*>{"value", valueCodec}, {"count", "LinearInt"}}) {
        Cfg::MemberInfo rule;
        rule.Name = name;
        rule.Properties.emplace_back("Codec", codec);
        rules.MemberInfos.push_back(rule);
    }
    QvKpw::SymbolAndTypeUpload augmented;
    AlyFileStoreInfo info = InfoOf(setup);
    std::vector<Cfg::Symbol> symbols;
    QV_EXPECT_OK(AugmentUploadWithCodecRules(UploadOf(TwoSymbols()), {rules}, augmented));
    QV_EXPECT_OK(UploadToSymbolsAndTypeEntries(augmented, info.typeEntries, symbols));
    return info;
}

std::shared_ptr<AlyFileStore> Create(const std::string& path, const StoreSetup& setup) {
    auto store = std::make_shared<AlyFileStore>();
    Result created = store->CreateWriter(path, InfoOf(setup), nullptr, nullptr);
    QV_EXPECT_OK(created) << created.ToString();
    Result opened = store->Open();
    QV_EXPECT_OK(opened) << opened.ToString();
    return store;
}

std::shared_ptr<AlyFileStore> OpenExisting(const std::string& path, std::uint32_t append, Result* result = nullptr) {
    auto store = std::make_shared<AlyFileStore>();
    Result r = store->OpenPath(path, append, false);
    if (r.IsOk())
        r = store->Open();
    if (result != nullptr)
        *result = r;
    else
        QV_EXPECT_OK(r) << r.ToString();
    return store;
}

void Add(IStore& store, std::uint32_t level, int first, int n, std::int64_t stepNs = kMs) {
    for (int i = first; i < first + n; ++i) {
        Result r = store.AddSample(level, TestSample(i * stepNs, {Image(i * 0.25, i)}));
        QV_ASSERT_OK(r) << r.ToString();
    }
}

std::vector<std::int32_t> ReadCounts(IStore& store, std::uint32_t level, std::int64_t from = 0,
                                     std::int64_t to = INT64_MAX, std::int32_t step = 1, std::uint32_t include = 0) {
    CollectingSink sink;
    Result r = store.ReadSamples(level, from, to, step, sink, include);
    QV_EXPECT_OK(r) << r.ToString();
    std::vector<std::int32_t> out;
    for (const Collected& c : sink.samples)
        out.push_back(CountOf(c.buffers.at(0)));
    return out;
}

std::vector<std::int32_t> Range(int first, int n) {
    std::vector<std::int32_t> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = first + i;
    return out;
}

TEST(AlyFileStoreTest, WriteSyncReopenRead) {
    for (const bool dcTime : {true, false}) {
        ScratchDir dir;
        {
            auto store = Create(dir.Path(), StoreSetup{.dcTime = dcTime});
            EXPECT_EQ(store->GetName(), "Quivane Analytics File Store");
            EXPECT_EQ(store->LevelCount(), 1u);
            EXPECT_EQ(store->DataSize(0), 12u);
            EXPECT_EQ(store->StepSize(0), static_cast<std::uint64_t>(kMs));
            EXPECT_TRUE(store->IsWritable());
            store->SetLevelWindows({LevelWindow{0, 4, 1, 1, 0, {}}});
            store->SetBlockRanges({{{0, 9}}});
            QV_ASSERT_OK(store->SetProperty("site", "north"));
            Add(*store, 0, 0, 30);
            QV_ASSERT_OK(store->Sync());
            // Synced samples are on disk, the partial buffer included.
            EXPECT_EQ(store->SampleCount(0), 30u);
            EXPECT_EQ(store->GetFirstTime(0), 0);
            EXPECT_EQ(store->GetLastTime(0), 29 * kMs);
            EXPECT_EQ(ReadCounts(*store, 0), Range(0, 30));
            Add(*store, 0, 30, 5);
            QV_ASSERT_OK(store->Close());
        }
        for (const char* name : {"Analytics.qdx", "Analytics.qsx", "Analytics-2000-01-01T00-00-00-000.qbx"})
            EXPECT_TRUE(fs::exists(dir / name)) << name;

        auto store = OpenExisting(dir.Path(), 0);
        EXPECT_FALSE(store->IsWritable());
        EXPECT_EQ(store->Options().settings.dcTime, dcTime);
        EXPECT_EQ(store->SampleCount(0), 35u);
        EXPECT_EQ(store->StepSize(0), static_cast<std::uint64_t>(kMs));
        EXPECT_EQ(store->IndexMode(), IndexMode::Equidistant);
        EXPECT_EQ(*store->GetProperty("site"), "north");
        EXPECT_EQ(store->GetLevelWindows()->size(), 1u);
        EXPECT_EQ(store->GetBlockRanges()->at(0).at(0).end, 9);
        // Plain ranges and counted reads: the store suite (measlib/tests).
        EXPECT_EQ(ReadCounts(*store, 0), Range(0, 35));
        EXPECT_EQ(ReadCounts(*store, 0, 10 * kMs, 12 * kMs, 1, 1), Range(9, 5));
        EXPECT_EQ(ReadCounts(*store, 0, 0, INT64_MAX, -10), (std::vector<std::int32_t>{34, 24, 14, 4}));
        // Ranges that start or end inside a file keep the stride's pace.
        EXPECT_EQ(ReadCounts(*store, 0, kMs, 20 * kMs, 3), (std::vector<std::int32_t>{1, 4, 7, 10, 13, 16, 19}));
        EXPECT_EQ(ReadCounts(*store, 0, kMs, 21 * kMs, -3), (std::vector<std::int32_t>{21, 18, 15, 12, 9, 6, 3}));

        StoreSampleMap map;
        QV_ASSERT_OK(GetSamples(*store, map));
        ASSERT_EQ(map.size(), 35u);
        EXPECT_EQ(map.begin()->first, (StoreSampleKey{0, 0}));
        EXPECT_EQ(map.rbegin()->second.ImageSize(0), 12u);
    }
}

// The data files' bytes, by file name.
std::map<std::string, std::string> DataFiles(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".qbx")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Images appended without a sample object (the C API's way) write the same
// files as the same images appended as samples, across buffer and file
// boundaries, in every plain layout; other layouts, and images of another
// size, are left to AddSample with nothing changed.
TEST(AlyFileStoreTest, ImageAppendsWriteTheFilesOfSampleAppends) {
    struct Case {
        const char* name;
        bool dcTime;
        std::uint32_t samplesPerBuffer;
        std::uint32_t buffersPerFile;
        std::uint8_t versionMinor;
        bool sampleTimeStamp;
        bool sampleDataSize;
        bool headTimeStamp;
        std::uint32_t compWidth;
        int samples;
        bool quick;  // the image way takes samples
    };
    const Case cases[] = {
        {"one sample per buffer", true, 1, 3, 2, true, false, false, 0, 7, true},
        {"buffers and files cut mid-way", true, 4, 2, 2, true, false, false, 0, 27, true},
        {"file time", false, 5, 3, 2, true, false, false, 0, 41, true},
        {"version 1.0", true, 4, 2, 0, true, false, false, 0, 19, true},
        {"version 1.1", false, 3, 2, 1, true, false, false, 0, 20, true},
        {"data size field", true, 4, 2, 3, true, true, false, 0, 18, true},
        {"head time stamp", true, 4, 3, 2, false, false, true, 0, 23, true},
        {"delta compressed", true, 4, 2, 2, true, false, false, 2, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        AlyFileStoreInfo info = InfoOf(
            StoreSetup{.dcTime = c.dcTime, .samplesPerBuffer = c.samplesPerBuffer, .buffersPerFile = c.buffersPerFile});
        info.settings.versionMinor = c.versionMinor;
        info.settings.SampleTimeStamp = c.sampleTimeStamp;
        info.settings.SampleDataSize = c.sampleDataSize;
        info.settings.HeadTimeStamp = c.headTimeStamp;
        info.settings.CompWidth = c.compWidth;
        const std::string bySample = dir / "samples";
        const std::string byImage = dir / "images";
        auto samples = std::make_shared<AlyFileStore>();
        auto images = std::make_shared<AlyFileStore>();
        for (const auto& [store, path] : {std::pair{samples, bySample}, std::pair{images, byImage}}) {
            QV_ASSERT_OK(store->CreateWriter(path, info, nullptr, nullptr));
            QV_ASSERT_OK(store->Open());
        }
        int quick = 0;
        for (int i = 0; i < c.samples; ++i) {
            const Bytes image = Image(i * 0.25, i);
            const std::int64_t time = (i + 3) * kMs;
            QV_ASSERT_OK(samples->AddSample(0, TestSample(time, {image})));
            // An image of another size is never taken.
            ResultOr<bool> longer = images->AddImage(0, Image(0, 0).data(), 13, time);
            QV_ASSERT_OK(longer);
            EXPECT_FALSE(*longer);
            ResultOr<bool> taken = images->AddImage(0, image.data(), static_cast<std::uint32_t>(image.size()), time);
            QV_ASSERT_OK(taken);
            if (*taken)
                ++quick;
            else
                QV_ASSERT_OK(images->AddSample(0, TestSample(time, {image})));
            if (i == c.samples / 2) {
                QV_ASSERT_OK(samples->Sync());
                QV_ASSERT_OK(images->Sync());
            }
        }
        EXPECT_EQ(quick > 0, c.quick) << quick;
        QV_ASSERT_OK(images->Sync());
        EXPECT_EQ(ReadCounts(*images, 0), Range(0, c.samples));
        QV_ASSERT_OK(samples->Close());
        QV_ASSERT_OK(images->Close());
        const auto expected = DataFiles(bySample);
        EXPECT_GT(expected.size(), 1u);
        EXPECT_TRUE(DataFiles(byImage) == expected);
    }
}

// A description from elsewhere may give the cycle only in "cycleTime"
// (100-ns units, also for DC time).
TEST(AlyFileStoreTest, DescriptionWithoutNanosecondCycleGivesTheSameStep) {
    for (const bool dcTime : {true, false}) {
        SCOPED_TRACE(dcTime);
        ScratchDir dir;
        {
            auto store = Create(dir.Path(), StoreSetup{.dcTime = dcTime, .cycleMs = 2});
            Add(*store, 0, 0, 5, 2 * kMs);
            QV_ASSERT_OK(store->Close());
        }
        std::ifstream in(dir / "Analytics.qdx");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::size_t at = text.find("\"cycleTimeNs\"");
        ASSERT_NE(at, std::string::npos) << text;
        text.erase(text.rfind('\n', at), text.find('\n', at) - text.rfind('\n', at));
        std::ofstream(dir / "Analytics.qdx", std::ios::trunc) << text;

        auto store = OpenExisting(dir.Path(), 0);
        EXPECT_EQ(store->StepSize(0), static_cast<std::uint64_t>(2 * kMs));
        EXPECT_EQ(store->Options().settings.CycleTimeNs(), 2 * kMs);
        EXPECT_EQ(ReadCounts(*store, 0, 2 * kMs, 4 * kMs), Range(1, 2));
    }
}

TEST(AlyFileStoreTest, AppendContinuesAndReadOnlyStoresSeeNewFilesAfterSync) {
    ScratchDir dir;
    {
        auto store = Create(dir.Path(), StoreSetup{.levelFolders = true});
        Add(*store, 0, 0, 10);
        QV_ASSERT_OK(store->Close());
    }
    EXPECT_TRUE(fs::exists(dir / "L0/Analytics.qsx"));
    auto reader = OpenExisting(dir.Path(), 0);
    EXPECT_EQ(reader->SampleCount(0), 10u);

    auto writer = OpenExisting(dir.Path(), 1);
    EXPECT_TRUE(writer->IsWritable());
    EXPECT_EQ(writer->SampleCount(0), 10u);
    Result older = writer->AddSample(0, TestSample(3 * kMs, {Image(0, 0)}));
    EXPECT_EQ(older.Message(), "Invalid sample was added.");
    Add(*writer, 0, 10, 10);
    QV_ASSERT_OK(writer->Sync());
    EXPECT_EQ(writer->SampleCount(0), 20u);

    EXPECT_EQ(reader->SampleCount(0), 10u);
    QV_ASSERT_OK(reader->Sync());
    EXPECT_EQ(reader->SampleCount(0), 20u);
    QV_ASSERT_OK(writer->Close());
    writer.reset();
    auto again = OpenExisting(dir.Path(), 0);
    EXPECT_EQ(ReadCounts(*again, 0), Range(0, 20));
}

// A sync of a writable store keeps what it knows: the description is the
// one its writer wrote, not the folder's file read again (here overwritten
// behind the store's back), and the samples of new data files are seen.
TEST(AlyFileStoreTest, SyncTakesTheDescriptionItsWriterWrote) {
    ScratchDir dir;
    auto store = Create(dir.Path(), StoreSetup{});
    QV_ASSERT_OK(store->SetProperty("Site", "north"));
    Add(*store, 0, 0, 10);
    QV_ASSERT_OK(store->Sync());
    std::ofstream(dir / "Analytics.qdx", std::ios::binary | std::ios::trunc) << "not a description";
    Add(*store, 0, 10, 10);
    const Result synced = store->Sync();
    QV_ASSERT_OK(synced) << synced.ToString();
    EXPECT_EQ(store->SampleCount(0), 20u);
    ResultOr<std::string> site = store->GetProperty("Site");
    QV_ASSERT_OK(site);
    EXPECT_EQ(*site, "north");
    EXPECT_EQ(ReadCounts(*store, 0), Range(0, 20));
}

TEST(AlyFileStoreTest, RingDropsOldFilesFromTheReaderToo) {
    ScratchDir dir;
    auto store = Create(dir.Path(), StoreSetup{.samplesPerBuffer = 4, .buffersPerFile = 1, .filesInRing = 2});
    Add(*store, 0, 0, 40);
    QV_ASSERT_OK(store->Sync());
    const std::vector<std::int32_t> kept = ReadCounts(*store, 0);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), 39);
    EXPECT_LE(kept.size(), 16u);
    EXPECT_EQ(store->SampleCount(0), kept.size());
    EXPECT_EQ(store->GetFirstTime(0), kept.front() * kMs);
    QV_ASSERT_OK(store->Close());
}

// A store whose feature level has symbols of its own: the level-1 upload
// holds the window mean of the value.
class TwoLevelStore : public AlyFileStore {
  public:
    Result TransformSymbols(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                            const std::vector<FeatureSymbol>& features, const std::vector<TypeEntryPtr>& types,
                            FeatureProvider* provider) override {
        QV_TRY(AlyFileStore::TransformSymbols(maxLevel, step, factor, features, types, provider));
        const std::vector<Cfg::Symbol> outputs = {Scalar("mean", TypeId::LREAL, 0), Scalar("n", TypeId::DINT, 8)};
        QV_TRY(SetSymbols(1, outputs, {}));
        return InitDynamicSymbols(1, outputs);
    }
};

TEST(AlyFileStoreTest, LevelsRoundTripWithTheirOwnStepsAndFolders) {
    ScratchDir dir;
    {
        auto store = std::make_shared<TwoLevelStore>();
        AlyFileStoreInfo info = InfoOf(StoreSetup{.samplesPerBuffer = 64, .maxLevel = 2, .cycleMs = 10});
        info.levelFactor = 4;
        QV_ASSERT_OK(store->CreateWriter(dir.Path(), info, nullptr, nullptr));
        QV_ASSERT_OK(store->Open());
        EXPECT_EQ(store->StepSize(2), static_cast<std::uint64_t>(160 * kMs));
        EXPECT_EQ(store->DataSize(2), 12u);
        Add(*store, 0, 0, 64, 10 * kMs);
        Add(*store, 1, 0, 16, 40 * kMs);
        Add(*store, 2, 0, 4, 160 * kMs);
        QV_ASSERT_OK(store->Close());
    }
    for (const char* folder : {"L0", "L1", "L2"})
        EXPECT_TRUE(fs::exists(dir / std::string(folder) + "/Analytics.qsx")) << folder;
    EXPECT_FALSE(fs::exists(dir / "Analytics.qsx"));

    auto store = OpenExisting(dir.Path(), 1);
    EXPECT_EQ(store->LevelCount(), 3u);
    EXPECT_EQ(store->LevelScale(0), 4u);
    EXPECT_EQ(store->StepSize(1), static_cast<std::uint64_t>(40 * kMs));
    EXPECT_EQ(store->SampleCount(0), 64u);
    EXPECT_EQ(store->SampleCount(1), 16u);
    EXPECT_EQ(store->SampleCount(2), 4u);
    EXPECT_EQ(store->TotalSampleCount(), 84u);
    Add(*store, 2, 4, 2, 160 * kMs);
    QV_ASSERT_OK(store->Close());
    store.reset();
    auto reopened = OpenExisting(dir.Path(), 0);
    EXPECT_EQ(ReadCounts(*reopened, 2), Range(0, 6));
    EXPECT_EQ(ReadCounts(*reopened, 1, 80 * kMs, 160 * kMs), Range(2, 3));
    EXPECT_EQ(reopened->GetSymbolUpload(1)->Header()->symbolCount, 2u);
}

TEST(AlyFileStoreTest, LevelFactorComesFromTheDataFilesWithoutBlockSize) {
    ScratchDir dir;
    // Two level folders written by plain writers: 10 ms and 160 ms.
    for (const auto& [folder, cycle] : {std::pair<const char*, std::int64_t>{"L0", 10}, {"L1", 160}}) {
        AlyFileWriter writer;
        QV_ASSERT_OK(writer.PrepareBuffer());
        AlyFileWriterOptions options;
        AlyFileWriterOptions::Init(options, true);
        options.settings.cycleTime = cycle * kMs;
        options.settings.dataSize = 12;
        options.settings.samplesPerBuffer = 2;
        QV_ASSERT_OK(writer.Open(dir / folder, options));
        QV_ASSERT_OK(writer.WriteSymbolUpload(UploadOf(TwoSymbols())));
        QV_ASSERT_OK(writer.WriteDescription({}, nullptr));
        for (int i = 0; i < 3; ++i)
            QV_ASSERT_OK(writer.AddSample(TestSample(i * cycle * kMs, {Image(0, i)}), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    auto store = OpenExisting(dir.Path(), 0);
    EXPECT_EQ(store->LevelScale(0), 16u);
    EXPECT_EQ(store->StepSize(1), static_cast<std::uint64_t>(160 * kMs));
    EXPECT_EQ(ReadCounts(*store, 1), Range(0, 3));
}

TEST(AlyFileStoreTest, FolderScanAndRefusals) {
    ScratchDir dir;
    Result r;
    OpenExisting(dir / "missing", 0, &r);
    EXPECT_EQ(r.Code(), 0x70Cu);
    EXPECT_EQ(r.Message(), "File " + (dir / "missing") + " does not exist.");

    fs::create_directories(dir / "gap/L0");
    fs::create_directories(dir / "gap/L2");
    OpenExisting(dir / "gap", 0, &r);
    EXPECT_EQ(r.Message(), "Invalid analytics file store. Data for level 1 is missing.");
    fs::create_directories(dir / "second/L1");
    std::ofstream(dir / "second/L0") << "a file, not a level";
    fs::create_directories(dir / "second/Level0");
    OpenExisting(dir / "second", 0, &r);
    EXPECT_EQ(r.Message(), "Invalid analytics file store. Data for level 0 is missing.");

    // Folders of export formats are recognised and refused.
    fs::create_directories(dir / "csv");
    std::ofstream(dir / "csv/a.csv") << "t;v\n";
    OpenExisting(dir / "csv", 0, &r);
    EXPECT_EQ(r.Code(), 0x701u);
    EXPECT_EQ(StoreKindFromPath(dir / "csv"), 2u);
    // A COMTRADE ".cfg" + ".dat" pair is COMTRADE, a ".dat" alone DIAdem.
    fs::create_directories(dir / "pair");
    std::ofstream(dir / "pair/rec.dat") << "x";
    EXPECT_EQ(StoreKindFromPath(dir / "pair"), 4u);
    std::ofstream(dir / "pair/rec.cfg") << "x";
    EXPECT_EQ(StoreKindFromPath(dir / "pair"), 3u);

    // No description: an append open needs one; a read-only open without
    // data files cannot find a step.
    fs::create_directories(dir / "bare");
    ASSERT_TRUE(WriteUploadFile(dir / "bare/Analytics.qsx"));
    OpenExisting(dir / "bare", 1, &r);
    EXPECT_EQ(r.Message(), "Descriptions file could not be found for level 0 and is necessary for appending data.");
    OpenExisting(dir / "bare", 0, &r);
    EXPECT_EQ(r.Code(), 0x70Cu);

    // A store exists already.
    auto first = Create(dir / "taken", StoreSetup{});
    QV_ASSERT_OK(first->Close());
    auto second = std::make_shared<AlyFileStore>();
    Result taken = second->CreateWriter(dir / "taken", InfoOf(StoreSetup{}), nullptr, nullptr);
    EXPECT_EQ(taken.Code(), 0x70Fu);
    EXPECT_EQ(taken.Message(), "Unable to create file for writing, because a file already exists in the directory.");
}

// An open lists a folder once and reads its upload and description once;
// what the later steps of the open take from that is what they would have
// found on their own: a description behind a link, a second description
// (whose reading the level's reader keeps), an upload file too short to be
// one.
TEST(AlyFileStoreTest, OpenTakesWhatItFoundInTheFolderOnce) {
    ScratchDir dir;
    {
        auto store = Create(dir / "linked", StoreSetup{});
        QV_ASSERT_OK(store->SetProperty("site", "north"));
        Add(*store, 0, 0, 20);
        QV_ASSERT_OK(store->Close());
    }
    fs::rename(dir / "linked/Analytics.qdx", dir / "elsewhere.qdx");
    fs::create_symlink(dir / "elsewhere.qdx", dir / "linked/Analytics.qdx");
    fs::copy_file(dir / "elsewhere.qdx", dir / "linked/Second.qdx");
    {
        auto store = OpenExisting(dir / "linked", 0);
        EXPECT_EQ(*store->GetProperty("site"), "north");
        EXPECT_EQ(store->StepSize(0), static_cast<std::uint64_t>(kMs));
        EXPECT_EQ(ReadCounts(*store, 0), Range(0, 20));
        QV_EXPECT_OK(store->Sync());
        EXPECT_EQ(ReadCounts(*store, 0, 5 * kMs, 6 * kMs, 1, 1), Range(4, 4));
    }
    fs::create_directories(dir / "short");
    fs::copy_file(dir / "linked/Second.qdx", dir / "short/Analytics.qdx");
    std::ofstream(dir / "short/Analytics.qsx") << "too short";
    Result r;
    OpenExisting(dir / "short", 0, &r);
    EXPECT_EQ(r.Code(), 0x706u);
    EXPECT_EQ(r.Message(), "File contains no valid symbol upload.");
}

TEST(AlyFileStoreTest, LevelOperationRules) {
    ScratchDir dir;
    auto store = Create(dir.Path(), StoreSetup{});
    CollectingSink sink;
    QV_EXPECT_OK(store->AddSample(1, TestSample(0, {Image(0, 0)})));  // level == count: nothing
    ListReader none({});
    EXPECT_EQ(store->AddSamples(1, none).Message(), "Level 1 is not open for writing.");
    QV_EXPECT_OK(store->ReadSamples(0, 5, 4, 1, sink, 0));
    QV_EXPECT_OK(store->ReadSamples(7, 0, 4, 1, sink, 0));
    QV_EXPECT_OK(store->ReadSamplesAt(0, 0, 0, 1, sink, 0));
    EXPECT_EQ(store->OpenLevel(1).Message(), "Level index is out of range.");
    EXPECT_EQ(store->WidenCoveredRange(5).Code(), 0x701u);

    // Samples through a reader carry DC times.
    ListReader reader({{0, Image(0, 0)}, {kMs, Image(0, 1)}});
    QV_ASSERT_OK(store->AddSamples(0, reader));
    QV_ASSERT_OK(store->CloseLevel(0));
    QV_EXPECT_OK(store->CloseLevel(0));
    EXPECT_EQ(store->SyncLevel(0).Message(), "Level 0 is not open.");
    EXPECT_EQ(store->ReadSamples(0, 0, 4, 1, sink, 0).Message(), "Level 0 is not open for reading.");
    EXPECT_EQ(store->AddSample(0, TestSample(0, {Image(0, 0)})).Message(), "Level 0 is not open for writing.");
    store.reset();

    auto readOnly = OpenExisting(dir.Path(), 0);
    EXPECT_EQ(ReadCounts(*readOnly, 0), Range(0, 2));
    EXPECT_EQ(readOnly->AddSample(0, TestSample(0, {Image(0, 0)})).Message(), "Store is not writable.");
    QV_EXPECT_OK(readOnly->AddSample(3, TestSample(0, {Image(0, 0)})));
}

TEST(AlyFileStoreTest, EventBasedStoreKeepsItsCoveredRange) {
    ScratchDir dir;
    {
        AlyFileStoreInfo info = InfoOf(StoreSetup{});
        info.settings.cycleTime = 0;
        auto store = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(store->CreateWriter(dir.Path(), info, nullptr, nullptr));
        QV_ASSERT_OK(store->Open());
        EXPECT_TRUE(store->IsEventBased());
        EXPECT_EQ(store->IndexMode(), IndexMode::NonDecreasing);
        for (std::int64_t t : {std::int64_t{5}, std::int64_t{7}, std::int64_t{7}, std::int64_t{20}})
            QV_ASSERT_OK(store->AddSample(0, TestSample(t * kMs, {Image(0, static_cast<int>(t))})));
        QV_ASSERT_OK(store->WidenCoveredRange(50 * kMs));
        QV_ASSERT_OK(store->Sync());
        EXPECT_EQ(store->GetCoveredStop(0), 50 * kMs);
        EXPECT_EQ(store->GetLastTime(0), 20 * kMs);
        QV_ASSERT_OK(store->Close());
    }
    auto store = OpenExisting(dir.Path(), 0);
    EXPECT_TRUE(store->IsEventBased());
    EXPECT_EQ(store->SampleCount(0), 4u);
    EXPECT_EQ(store->GetCoveredStop(0), 50 * kMs);
    EXPECT_EQ(ReadCounts(*store, 0), (std::vector<std::int32_t>{5, 7, 7, 20}));
}

// A data file's header is read once, at the open: a read takes the header
// as the open read it while the file keeps its size (here its count is
// lowered in place behind the store's back), and reads it again when the
// size changed (here the last sample cut off).
TEST(AlyFileStoreTest, ReadsTakeTheHeadersTheOpenRead) {
    ScratchDir dir;
    {
        auto store = Create(dir.Path(), StoreSetup{.samplesPerBuffer = 4, .buffersPerFile = 1});
        Add(*store, 0, 0, 12);
        QV_ASSERT_OK(store->Close());
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".qbx")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    auto store = OpenExisting(dir.Path(), 0);
    {
        std::fstream middle(files[1], std::ios::binary | std::ios::in | std::ios::out);
        const std::uint32_t one = 1;
        middle.seekp(32);
        middle.write(reinterpret_cast<const char*>(&one), sizeof one);
    }
    fs::resize_file(files[2], fs::file_size(files[2]) - 1);
    EXPECT_EQ(ReadCounts(*store, 0), Range(0, 11));
    EXPECT_EQ(ReadCounts(*store, 0, 5 * kMs, 6 * kMs), Range(5, 2));
}

TEST(AlyFileStoreTest, DamagedDataFiles) {
    ScratchDir dir;
    {
        auto store = Create(dir.Path(), StoreSetup{.samplesPerBuffer = 4, .buffersPerFile = 1});
        Add(*store, 0, 0, 12);
        QV_ASSERT_OK(store->Close());
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".qbx")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    // The middle file loses half its bytes; the newest becomes a stub.
    fs::resize_file(files[1], fs::file_size(files[1]) / 2);
    fs::resize_file(files[2], 20);
    auto store = OpenExisting(dir.Path(), 0);
    const std::vector<std::int32_t> counts = ReadCounts(*store, 0);
    ASSERT_GE(counts.size(), 4u);
    EXPECT_EQ(std::vector<std::int32_t>(counts.begin(), counts.begin() + 4), Range(0, 4));
    EXPECT_LT(counts.size(), 12u);

    // A data file whose header is garbage is reported, not skipped silently.
    for (const char fill : {'\x55', '\0'}) {
        std::ofstream(files[2], std::ios::binary | std::ios::trunc) << std::string(100, fill);
        Result r;
        OpenExisting(dir.Path(), 0, &r);
        EXPECT_FALSE(r.IsOk());
        EXPECT_EQ(r.Message().rfind("Failed to open store level 0.", 0), 0u) << r.Message();
    }
}

TEST(AlyFileStoreTest, UploadWithCodecRulesGivesACodecCompressedStore) {
    ScratchDir dir;
    // Batches of 16 samples, data files of 32.
    AlyFileStoreInfo info = CodecInfoOf("Plain", StoreSetup{.samplesPerBuffer = 16, .buffersPerFile = 2});
    ASSERT_FALSE(HasFailure());
    {
        auto store = std::make_shared<AlyFileStore>();
        Result created = store->CreateWriter(dir.Path(), info, nullptr, nullptr);
        QV_ASSERT_OK(created) << created.ToString();
        EXPECT_EQ(store->CodecRules().size(), 1u);
        QV_ASSERT_OK(store->Open());
        Add(*store, 0, 0, 70);
        QV_ASSERT_OK(store->Sync());
        EXPECT_EQ(ReadCounts(*store, 0), Range(0, 70));
        QV_ASSERT_OK(store->Close());
    }
    auto store = OpenExisting(dir.Path(), 0);
    EXPECT_TRUE(store->Options().format.analytics.imageReader);
    CollectingSink sink;
    QV_ASSERT_OK(store->ReadSamples(0, 0, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), 70u);
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(sink.samples[i].timestamp, i * kMs);
        EXPECT_EQ(sink.samples[i].buffers[0], Image(i * 0.25, i)) << i;
    }
    auto appending = OpenExisting(dir.Path(), 1);
    Add(*appending, 0, 70, 10);
    QV_ASSERT_OK(appending->Close());
    appending.reset();
    EXPECT_EQ(ReadCounts(*OpenExisting(dir.Path(), 0), 0), Range(0, 80));

    // The newest file loses the end of its last batch: the store reports the
    // whole batches only and appending goes on after them.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".qbx")
            files.push_back(e.path());
    ASSERT_FALSE(files.empty());
    const fs::path newest = *std::max_element(files.begin(), files.end());
    fs::resize_file(newest, fs::file_size(newest) - 3);
    const std::uint32_t whole = OpenExisting(dir.Path(), 0)->SampleCount(0);
    EXPECT_LT(whole, 80u);
    EXPECT_EQ(ReadCounts(*OpenExisting(dir.Path(), 0), 0), Range(0, static_cast<int>(whole)));
    appending = OpenExisting(dir.Path(), 1);
    Add(*appending, 0, static_cast<int>(whole), 10);
    QV_ASSERT_OK(appending->Close());
    appending.reset();
    EXPECT_EQ(ReadCounts(*OpenExisting(dir.Path(), 0), 0), Range(0, static_cast<int>(whole) + 10));
}

// Range reads of a codec-compressed store, whose batches are handed on as
// runs, give exactly the samples of the range: ranges that start and end
// inside a batch, at and across data file boundaries, every n-th sample, a
// sink that stops inside a run; while a writer appends, a read-only store
// has the new samples after its sync.
TEST(AlyFileStoreTest, CodecStoreRangeReadsAcrossBatchesAndFiles) {
    ScratchDir dir;
    // Batches of 16 samples, data files of 32.
    AlyFileStoreInfo info = CodecInfoOf("SmoothFloat", StoreSetup{.samplesPerBuffer = 16, .buffersPerFile = 2});
    ASSERT_FALSE(HasFailure());
    auto writer = std::make_shared<AlyFileStore>();
    QV_ASSERT_OK(writer->CreateWriter(dir.Path(), info, nullptr, nullptr));
    QV_ASSERT_OK(writer->Open());
    Add(*writer, 0, 0, 100);
    QV_ASSERT_OK(writer->Sync());

    auto reader = OpenExisting(dir.Path(), 0);
    EXPECT_TRUE(reader->Options().format.analytics.imageReader);
    EXPECT_EQ(reader->SampleCount(0), 100u);
    struct Case {
        int from;
        int to;
        std::int32_t step;
        std::size_t limit;
        std::uint32_t around = 0;  // with the samples just before and after the range
    };
    const Case cases[] = {
        {0, 200, 1, SIZE_MAX},   {5, 70, 1, SIZE_MAX},      {31, 32, 1, SIZE_MAX},    {15, 16, 1, SIZE_MAX},
        {40, 40, 1, SIZE_MAX},   {3, 90, 3, SIZE_MAX},      {0, 200, 1, 20},          {17, 200, 1, 33},
        {10, 60, 2, 7},          {5, 70, 1, SIZE_MAX, 1},   {31, 32, 1, SIZE_MAX, 1}, {40, 40, 1, SIZE_MAX, 1},
        {0, 10, 1, SIZE_MAX, 1}, {90, 200, 1, SIZE_MAX, 1}, {33, 62, 1, SIZE_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " step " << c.step << " limit " << c.limit
                                        << " around " << c.around);
        std::vector<std::int32_t> expected;
        const int first = c.around != 0 ? std::max(c.from - 1, 0) : c.from;
        const int last = std::min(c.around != 0 ? c.to + 1 : c.to, 99);
        for (int i = first; i <= last && expected.size() < c.limit; i += c.step)
            expected.push_back(i);
        CollectingSink sink(c.limit);
        QV_ASSERT_OK(reader->ReadSamples(0, c.from * kMs, c.to * kMs, c.step, sink, c.around));
        ASSERT_EQ(sink.samples.size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j) {
            EXPECT_EQ(sink.samples[j].timestamp, expected[j] * kMs) << j;
            EXPECT_EQ(sink.samples[j].buffers.at(0), Image(expected[j] * 0.25, expected[j])) << j;
        }
    }
    // The writer goes on into new data files.
    Add(*writer, 0, 100, 30);
    QV_ASSERT_OK(writer->Sync());
    QV_ASSERT_OK(reader->Sync());
    EXPECT_EQ(reader->SampleCount(0), 130u);
    EXPECT_EQ(ReadCounts(*reader, 0, 90 * kMs), Range(90, 40));
    QV_ASSERT_OK(writer->Close());
}

// A fresh store of codec data files walks a file's batches when the file is
// first read or the store's counts and times are asked for, not at the
// open: whatever is asked first, the answers are those of the whole data.
// Files cut short: one inside its second batch, one inside its first batch
// and the newest inside its only batch (no whole sample left: not read).
TEST(AlyFileStoreTest, CodecFilesCutShortAnswerAlikeWhateverIsAskedFirst) {
    ScratchDir dir;
    // Batches of 16 samples, data files of 32: 0-31, 32-63, 64-95, 96-127, 128-135.
    AlyFileStoreInfo info = CodecInfoOf("SmoothFloat", StoreSetup{.samplesPerBuffer = 16, .buffersPerFile = 2});
    ASSERT_FALSE(HasFailure());
    {
        auto writer = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(writer->CreateWriter(dir.Path(), info, nullptr, nullptr));
        QV_ASSERT_OK(writer->Open());
        Add(*writer, 0, 0, 128);
        QV_ASSERT_OK(writer->Sync());
        Add(*writer, 0, 128, 8);
        QV_ASSERT_OK(writer->Close());
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".qbx")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 5u);
    fs::resize_file(files[1], fs::file_size(files[1]) - 3);
    {
        // Inside the first batch's head: after the stream head and its time stamp.
        std::ifstream in(files[2], std::ios::binary);
        std::uint8_t head[16] = {};
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), sizeof head));
        fs::resize_file(files[2], head[2] + ((head[12] & 1u) != 0 ? 8u : 0u) + 5u);
    }
    fs::resize_file(files[4], fs::file_size(files[4]) - 1);
    std::vector<std::int32_t> whole = Range(0, 48);
    for (const std::int32_t i : Range(96, 32))
        whole.push_back(i);
    const std::vector<std::int32_t> around = {47, 96, 97};

    // Each question in its turn first, then all of them.
    const auto count = [](AlyFileStore& s) { EXPECT_EQ(s.SampleCount(0), 80u); };
    const auto times = [](AlyFileStore& s) {
        EXPECT_EQ(s.GetFirstTime(0), 0);
        EXPECT_EQ(s.GetLastTime(0), 127 * kMs);
        EXPECT_EQ(s.GetCoveredStart(0), 0);
        EXPECT_EQ(s.GetCoveredStop(0), 127 * kMs);
    };
    const auto all = [&whole](AlyFileStore& s) { EXPECT_EQ(ReadCounts(s, 0), whole); };
    const auto part = [](AlyFileStore& s) { EXPECT_EQ(ReadCounts(s, 0, 50 * kMs, 200 * kMs), Range(96, 32)); };
    const auto withNeighbours = [&around](AlyFileStore& s) {
        EXPECT_EQ(ReadCounts(s, 0, 48 * kMs, 96 * kMs, 1, 1), around);
    };
    const auto counted = [](AlyFileStore& s) {
        CollectingSink sink;
        QV_ASSERT_OK(s.ReadSamplesAt(0, 40 * kMs, 10, 1, sink, 0));
        std::vector<std::int32_t> got;
        for (const Collected& c : sink.samples)
            got.push_back(CountOf(c.buffers.at(0)));
        EXPECT_EQ(got, (std::vector<std::int32_t>{40, 41, 42, 43, 44, 45, 46, 47, 96, 97}));
    };
    const std::function<void(AlyFileStore&)> questions[] = {count, times, all, part, withNeighbours, counted};
    for (std::size_t first = 0; first < std::size(questions); ++first) {
        SCOPED_TRACE("question " + std::to_string(first) + " first");
        auto store = OpenExisting(dir.Path(), 0);
        questions[first](*store);
        for (const auto& question : questions)
            question(*store);
    }
}

TEST(AlyFileStoreTest, ThreadsShareOneStoreThroughTheWrapper) {
    ScratchDir dir;
    SynchronizedStore store(Create(dir.Path(), StoreSetup{.samplesPerBuffer = 8, .buffersPerFile = 2}));
    constexpr int kSamples = 400;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        struct Finish {
            std::atomic<bool>& flag;
            ~Finish() { flag = true; }
        } finish{done};
        for (int i = 0; i < kSamples; ++i) {
            QV_ASSERT_OK(store.AddSample(0, TestSample(i * kMs, {Image(i, i)})));
            if (i % 50 == 49) {
                QV_ASSERT_OK(store.Sync());
            }
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                CollectingSink sink;
                QV_ASSERT_OK(store.ReadSamples(0, 0, INT64_MAX, 1, sink, 0));
                // Whatever is visible is a gap-free prefix of the stream.
                for (std::size_t i = 0; i < sink.samples.size(); ++i)
                    ASSERT_EQ(CountOf(sink.samples[i].buffers[0]), static_cast<std::int32_t>(i));
                PropertiesView view = store.GetProperties();
                (void)view->size();
            }
        });
    }
    writer.join();
    for (auto& t : readers)
        t.join();
    QV_ASSERT_OK(store.Sync());
    EXPECT_EQ(store.SampleCount(0), static_cast<std::uint32_t>(kSamples));
    QV_ASSERT_OK(store.Close());
}

}  // namespace
}  // namespace QvMeasSrv
