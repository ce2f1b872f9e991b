#include "measlib/formats/export_stores.h"
#include "measlib/query/store_factory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "measlib/stores/aly_mem_store.h"
#include "measlib/testing/scratch_dir.h"
#include "measlib/testing/test_support.h"
#include "query_test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::Bytes;
using Testing::Get;
using Testing::Put;

using Testing::ScratchDir;

constexpr std::int64_t kMs = 1000000;

DatasetLayout TwoSymbols() {
    DatasetSymbolInfo value, count;
    value.symbol = Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020);
    count.symbol = Cfg::Symbol("count", TypeId::DINT, 8, 0x4020);
    count.offset = 8;
    return {value, count};
}

// n samples of (i * 0.5, i) one millisecond apart, from time 0.
std::unique_ptr<MemReader> Samples(std::vector<Bytes>& images, int n) {
    images.clear();
    for (int i = 0; i < n; ++i) {
        Bytes image;
        Put<double>(image, 0, i * 0.5);
        Put<std::int32_t>(image, 8, i);
        images.push_back(image);
    }
    // One flat array: MemReader needs the samples back to back.
    static thread_local Bytes flat;
    flat.clear();
    for (const Bytes& image : images)
        flat.insert(flat.end(), image.begin(), image.end());
    return std::make_unique<MemReader>(flat.data(), 12, static_cast<std::uint32_t>(n), kMs, 0, 0);
}

std::vector<std::int32_t> Counts(IDataImageReader& reader) {
    std::vector<std::int32_t> counts;
    while (true) {
        ResultOr<bool> next = reader.Next();
        QV_EXPECT_OK(next) << next.GetResult().ToString();
        if (!next.IsOk() || !*next)
            return counts;
        counts.push_back(Get<std::int32_t>(reader.CurrentData(0), 8));
    }
}

TEST(StoreFactoryTest, WriteAnalyticsFolderAndReadItBack) {
    ScratchDir dir;
    std::vector<Bytes> images;
    auto reader = Samples(images, 2500);
    QV_ASSERT_OK(WriteReaderToStore(*reader, dir / "out", DatasetFormat::Analytics, TwoSymbols(), false, kMs));

    ResultOr<DatasetStore> opened = OpenDatasetStore(dir / "out");
    QV_ASSERT_OK(opened) << opened.GetResult().ToString();
    DatasetStore& store = *opened;
    EXPECT_EQ(store.SampleCount(0), 2500u);
    EXPECT_EQ(store.LevelCount(), 1u);
    ASSERT_EQ(store.Symbols().size(), 2u);
    EXPECT_EQ(store.Symbols()[1].symbol.Name, "count");
    EXPECT_EQ(store.Symbols()[1].offset, 8u);
    EXPECT_EQ(store.Symbols()[1].bufferIndex, 0u);

    // The level comes in batches of 1000, 1000 and 500.
    std::unique_ptr<StoreIterator> it = MakeStoreIterator(store);
    std::vector<std::int32_t> counts = Counts(*it);
    ASSERT_EQ(counts.size(), 2500u);
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ(counts[i], i);
    EXPECT_FALSE(*it->Next());
    QV_ASSERT_OK(it->Reset());
    ASSERT_TRUE(*it->Next());
    EXPECT_EQ(it->CurrentTimestamp(), 0);

    // The iterator keeps the store alive after the handle is gone.
    store = DatasetStore();
    ASSERT_TRUE(*it->Next());
    EXPECT_EQ(it->CurrentTimestamp(), kMs);
}

// Samples of one time on both sides of a batch border, and a run of one
// time longer than a batch: the iterator delivers every sample once, in
// order.
TEST(StoreFactoryTest, SamplesOfOneTimeAcrossBatchBordersAreAllDelivered) {
    constexpr int kSamples = 3000;
    std::vector<Bytes> images;
    std::vector<std::int64_t> times;
    for (int i = 0; i < kSamples; ++i) {
        Bytes image;
        Put<double>(image, 0, i * 0.5);
        Put<std::int32_t>(image, 8, i);
        images.push_back(image);
        times.push_back(i < 1200 ? (i / 7) * kMs : i < 2700 ? 1200 * kMs : i * kMs);
    }
    ScratchDir dir;
    {
        Testing::VectorReader reader(images, times);
        QV_ASSERT_OK(WriteReaderToStore(reader, dir / "out", DatasetFormat::Analytics, TwoSymbols(), true, kMs));
    }
    ResultOr<DatasetStore> store = OpenDatasetStore(dir / "out");
    QV_ASSERT_OK(store) << store.GetResult().ToString();
    ASSERT_EQ(store->SampleCount(0), static_cast<std::uint32_t>(kSamples));
    auto it = store->CreateIterator(0);
    ASSERT_NE(it, nullptr);
    for (int round = 0; round < 2; ++round) {
        const std::vector<std::int32_t> counts = Counts(*it);
        ASSERT_EQ(counts.size(), static_cast<std::size_t>(kSamples));
        for (int i = 0; i < kSamples; ++i)
            ASSERT_EQ(counts[i], i);
        QV_ASSERT_OK(it->Reset());
    }
}

TEST(StoreFactoryTest, ExportCopiesLevelZero) {
    ScratchDir dir;
    std::vector<Bytes> images;
    ResultOr<std::shared_ptr<IStore>> shared =
        CreateMemoryStoreFromReader(*Samples(images, 30), TwoSymbols(), false, kMs);
    QV_ASSERT_OK(shared) << shared.GetResult().ToString();
    ResultOr<DatasetStore> handle = DatasetStore::FromStore(*shared);
    QV_ASSERT_OK(handle);
    EXPECT_EQ(handle->SampleCount(0), 30u);
    QV_ASSERT_OK(handle->ExportTo(dir / "copy", DatasetFormat::Analytics));

    ResultOr<DatasetStore> copy = OpenDatasetStore(dir / "copy");
    QV_ASSERT_OK(copy) << copy.GetResult().ToString();
    EXPECT_EQ(copy->SampleCount(0), 30u);
    EXPECT_EQ(copy->GetLastTime(0), 29 * kMs);
    auto it = copy->CreateIterator(0);
    EXPECT_EQ(Counts(*it).back(), 29);
}

TEST(StoreFactoryTest, ClockProperties) {
    std::vector<Bytes> images;
    ResultOr<std::shared_ptr<IStore>> shared =
        CreateMemoryStoreFromReader(*Samples(images, 3), TwoSymbols(), false, kMs);
    QV_ASSERT_OK(shared) << shared.GetResult().ToString();
    ResultOr<DatasetStore> handle = DatasetStore::FromStore(*shared);
    QV_ASSERT_OK(handle);
    EXPECT_EQ(handle->GetClock().offset, 0);

    struct Case {
        const char* text;
        std::int64_t offset;
    } cases[] = {{"-60", -60}, {"  +42abc", 42}, {"none", 0}};
    for (const Case& c : cases) {
        QV_ASSERT_OK(handle->SetProperty("ClockOffset", c.text));
        QV_ASSERT_OK(handle->Reload());
        EXPECT_EQ(handle->GetClock().offset, c.offset) << c.text;
    }
    QV_ASSERT_OK(handle->SetClock(DatasetClock{-7, "Europe/Berlin"}));
    QV_ASSERT_OK(handle->SetClock(DatasetClock{5, ""}));
    ResultOr<std::optional<std::string>> zone = handle->GetProperty("ClockTimezone");
    QV_ASSERT_OK(zone);
    EXPECT_EQ(zone->value_or(""), "Europe/Berlin");
    QV_ASSERT_OK(handle->Reload());
    EXPECT_EQ(handle->GetClock().offset, 5);
    ResultOr<std::optional<std::string>> missing = handle->GetProperty("NoSuchProperty");
    QV_ASSERT_OK(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(StoreFactoryTest, EmptyHandle) {
    DatasetStore empty;
    EXPECT_EQ(empty.IndexMode(), 1u);
    EXPECT_EQ(empty.SampleCount(0), 0u);
    EXPECT_EQ(empty.SourceCount(0), 0u);
    EXPECT_FALSE(empty.IsReaderOpen());
    EXPECT_EQ(empty.GetName(), "");
    EXPECT_EQ(empty.CreateIterator(0), nullptr);
    Result r = empty.Reload();
    EXPECT_EQ(r.Code(), 0x718u);
    EXPECT_EQ(r.Message(), "Dataset store is not initialized");
    EXPECT_EQ(empty.SetClock({}).Code(), 0x718u);
    EXPECT_EQ(empty.ExportTo("x", DatasetFormat::Analytics).Code(), 0x718u);

    StoreIterator none(nullptr, {});
    EXPECT_EQ(none.SourceCount(), 1u);
    EXPECT_FALSE(*none.Next());
    std::uint8_t out[4];
    EXPECT_EQ(none.Read(out, 4, nullptr, 0).Message(), "Batch position out of range");
    EXPECT_EQ(none.CurrentTimestamp(), 0);
    EXPECT_EQ(*none.Timestamp(), 0);
}

TEST(StoreFactoryTest, SingleFileFormatsAndFolders) {
    ScratchDir dir;
    // A folder named like a file is an analytics folder.
    std::vector<Bytes> images;
    QV_ASSERT_OK(WriteReaderToStore(*Samples(images, 5), dir / "export.csv", DatasetFormat::Analytics, TwoSymbols(),
                                    false, kMs));
    ResultOr<DatasetStore> folder = OpenDatasetStore(dir / "export.csv");
    QV_ASSERT_OK(folder) << folder.GetResult().ToString();
    EXPECT_EQ(folder->SampleCount(0), 5u);

    // Single TDMS and MAT files: written whatever the case of their
    // extension, read back by path; a broken one fails with the reader's code.
    for (const auto& [name, format] :
         {std::pair{"run.Tdms", DatasetFormat::Tdms}, std::pair{"m.mat", DatasetFormat::Mat}}) {
        Result written = WriteReaderToStore(*Samples(images, 5), dir / name, format, TwoSymbols(), false, kMs);
        QV_ASSERT_OK(written) << written.ToString();
        ResultOr<DatasetStore> single = OpenDatasetStore(dir / name);
        QV_ASSERT_OK(single) << name << " " << single.GetResult().ToString();
        EXPECT_EQ(single->SampleCount(0), 5u) << name;
        EXPECT_EQ(single->StepSize(0), static_cast<std::uint64_t>(kMs)) << name;
        EXPECT_EQ(single->Symbols().size(), TwoSymbols().size()) << name;
    }
    for (const char* name : {"broken.tdms", "broken.mat"}) {
        std::ofstream(dir / name) << "x";
        ResultOr<DatasetStore> broken = OpenDatasetStore(dir / name);
        EXPECT_FALSE(broken.IsOk()) << name;
        EXPECT_EQ(broken.GetResult().Message(), "") << name;
    }
    // A ".dat" file alone is a DIAdem header; this one is none.
    for (const char* name : {"x.dat", "x.DAT"}) {
        std::ofstream(dir / name) << "x";
        EXPECT_EQ(OpenDatasetStore(dir / name).Code(), 0x70Bu) << name;
    }
    // Broken COMTRADE files fail with the reader's code alone.
    for (const char* name : {"a.cff", "a.cfg"}) {
        std::ofstream(dir / name) << "x";
        ResultOr<DatasetStore> broken = OpenDatasetStore(dir / name);
        EXPECT_EQ(broken.Code(), 0x700u) << name;
        EXPECT_EQ(broken.GetResult().Message(), "") << name;
    }
    // A single CSV file: written whatever its extension, read back by path.
    QV_ASSERT_OK(
        WriteReaderToStore(*Samples(images, 5), dir / "out.txt", DatasetFormat::Csv, TwoSymbols(), false, kMs));
    std::filesystem::rename(dir / "out.txt", dir / "DATA.CSV");
    ResultOr<DatasetStore> csv = OpenDatasetStore(dir / "DATA.CSV");
    QV_ASSERT_OK(csv) << csv.GetResult().ToString();
    EXPECT_EQ(csv->SampleCount(0), 5u);
    EXPECT_EQ(csv->StepSize(0), static_cast<std::uint64_t>(kMs));
    EXPECT_EQ(csv->Symbols().size(), TwoSymbols().size());
    // A ".dat" file beside a ".cfg" of its stem is COMTRADE data.
    {
        ComtradeStore writer;
        ComtradeStoreOptions options(true);
        for (const DatasetSymbolInfo& info : TwoSymbols())
            options.querySymbols.emplace_back(info.symbol, 0);
        options.combinedFile = 0;
        QV_ASSERT_OK(writer.Create(dir / "rec", options));
        QV_ASSERT_OK(writer.Open());
        QV_ASSERT_OK(writer.AddSamples(0, *Samples(images, 5)));
        QV_ASSERT_OK(writer.Close());
    }
    ResultOr<DatasetStore> comtrade = OpenDatasetStore(dir / "rec/Analytics.dat");
    QV_ASSERT_OK(comtrade) << comtrade.GetResult().ToString();
    EXPECT_EQ(comtrade->SampleCount(0), 5u);
    // A DIAdem header with its data file.
    {
        DiademStore writer;
        DiademStoreOptions options(true);
        for (const DatasetSymbolInfo& info : TwoSymbols())
            options.querySymbols.emplace_back(info.symbol, 0);
        QV_ASSERT_OK(writer.Create(dir / "set", options));
        QV_ASSERT_OK(writer.Open());
        QV_ASSERT_OK(writer.AddSamples(0, *Samples(images, 5)));
        QV_ASSERT_OK(writer.Close());
    }
    ResultOr<DatasetStore> diadem = OpenDatasetStore(dir / "set/Analytics.dat");
    QV_ASSERT_OK(diadem) << diadem.GetResult().ToString();
    EXPECT_EQ(diadem->SampleCount(0), 5u);
    EXPECT_EQ(diadem->StepSize(0), static_cast<std::uint64_t>(kMs));
    // Export formats written as folders through the file store open again as
    // folders.
    for (const DatasetFormat format : {DatasetFormat::Csv, DatasetFormat::Comtrade, DatasetFormat::Diadem,
                                       DatasetFormat::Mat, DatasetFormat::Tdms}) {
        const std::string folder = dir / ("folder" + std::to_string(static_cast<int>(format)));
        Result written = WriteReaderToStore(*Samples(images, 5), folder, format, TwoSymbols(), false, kMs);
        QV_ASSERT_OK(written) << written.ToString();
        ResultOr<DatasetStore> reopened = OpenDatasetStore(folder);
        QV_ASSERT_OK(reopened) << reopened.GetResult().ToString();
        EXPECT_EQ(reopened->SampleCount(0), 5u) << folder;
        EXPECT_EQ(reopened->StepSize(0), static_cast<std::uint64_t>(kMs)) << folder;
        EXPECT_EQ(reopened->Symbols().size(), TwoSymbols().size()) << folder;
    }
    // Nothing there: the analytics open fails.
    EXPECT_FALSE(OpenDatasetStore(dir / "missing").IsOk());
}

TEST(StoreFactoryTest, ReaderUtilities) {
    std::vector<Bytes> images;
    auto reader = Samples(images, 3);
    ResultOr<std::vector<std::unique_ptr<BufSample>>> none = ReadSampleBatch(*reader, 0);
    QV_ASSERT_OK(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(reader->CurrentTimestamp(), kNoTimestamp);
    ResultOr<std::vector<std::unique_ptr<BufSample>>> batch = ReadSampleBatch(*reader, 5);
    QV_ASSERT_OK(batch);
    ASSERT_EQ(batch->size(), 3u);
    EXPECT_EQ((*batch)[2]->ImageTimestamp(), 2 * kMs);
    QV_ASSERT_OK(reader->Reset());
    ASSERT_TRUE(*reader->Next());
    EXPECT_EQ(*CountRemainingSamples(*reader), 2u);

    Testing::VectorReader failing({{1}, {2}}, {0, 1});
    failing.FailAt(1);
    ResultOr<std::uint32_t> counted = CountRemainingSamples(failing);
    EXPECT_EQ(counted.Code(), 0x8007u);
}

}  // namespace
}  // namespace QvMeasSrv
