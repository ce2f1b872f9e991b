// Samples per second written and read through the analytics file store and
// the memory store; range reads with their neighbours from folders of the
// export formats.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measlib/formats/export_folders.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/aly_mem_store.h"

namespace {

using namespace QvMeasSrv;

constexpr std::int64_t kMs = 1000000;

// An image sample over one reused 12-byte image.
class Sample final : public IDataImageSample {
  public:
    void Set(std::int64_t t, double value, std::int32_t count) {
        timestamp_ = t;
        std::memcpy(image_, &value, 8);
        std::memcpy(image_ + 8, &count, 4);
    }
    std::uint32_t SourceCount() const override { return 1; }
    ResultOr<std::int64_t> Timestamp() const override { return timestamp_; }
    ResultOr<std::uint32_t> Size(std::uint32_t) const override { return std::uint32_t{12}; }
    using IDataImageSample::Read;
    using IDataImageSample::ReadCopyInfo;
    Result Read(void* d, std::uint32_t n, std::int64_t* t, std::uint32_t i) const override {
        return SampleRead(*this, d, n, t, i);
    }
    Result ReadCopyInfo(DataArea* a, std::uint32_t n, std::int64_t* t, std::uint32_t i) const override {
        return SampleReadCopyInfo(*this, a, n, t, i);
    }
    std::int64_t ImageTimestamp() const override { return timestamp_; }
    std::uint32_t ImageSize(std::uint32_t i) const override { return i == 0 ? 12 : 0; }
    const std::uint8_t* ImageData(std::uint32_t i) const override { return i == 0 ? image_ : nullptr; }

  private:
    std::int64_t timestamp_ = 0;
    std::uint8_t image_[12] = {};
};

class CountingSink final : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        std::uint8_t image[12];
        if (!sample.Read(image, sizeof image, 0).IsOk())
            return Result::FromCode(0x8000);
        ++count;
        return true;
    }
    std::uint64_t count = 0;
};

std::vector<FeatureSymbol> Symbols() {
    return {FeatureSymbol(Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020), 0),
            FeatureSymbol(Cfg::Symbol("count", TypeId::DINT, 8, 0x4020), 0)};
}

class Scratch {
  public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_bench_stores_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

AlyFileStoreInfo FileInfo(std::uint32_t mapped) {
    AlyFileStoreInfo info;
    InitAlyFileStoreInfo(info, true);
    info.settings.samplesPerBuffer = 1000;
    info.buffersPerFile = 100;
    info.useMemoryMap = mapped;
    info.featureSymbols = Symbols();
    return info;
}

bool WriteFileStore(const std::string& path, std::uint32_t mapped, std::int64_t samples) {
    auto store = std::make_shared<AlyFileStore>();
    if (!store->CreateWriter(path, FileInfo(mapped), nullptr, nullptr).IsOk() || !store->Open().IsOk())
        return false;
    Sample sample;
    for (std::int64_t i = 0; i < samples; ++i) {
        sample.Set(i * kMs, 0.001 * static_cast<double>(i), static_cast<std::int32_t>(i));
        if (!store->AddSample(0, sample).IsOk())
            return false;
    }
    return store->Close().IsOk();
}

void BM_FileStoreWrite(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    const auto mapped = static_cast<std::uint32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        Scratch dir;
        state.ResumeTiming();
        if (!WriteFileStore(dir.Path(), mapped, samples)) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        // The scratch folder goes outside the timing.
        { Scratch moved = std::move(dir); }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_FileStoreWrite)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

void BM_FileStoreRead(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    Scratch dir;
    if (!WriteFileStore(dir.Path(), 0, samples)) {
        state.SkipWithError("write failed");
        return;
    }
    auto store = std::make_shared<AlyFileStore>();
    if (!store->OpenPath(dir.Path(), 0, state.range(1) != 0).IsOk() || !store->Open().IsOk()) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        CountingSink sink;
        if (!store->ReadSamples(0, 0, INT64_MAX, 1, sink, 0).IsOk() ||
            sink.count != static_cast<std::uint64_t>(samples))
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_FileStoreRead)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

std::shared_ptr<AlyMemStore> MakeMemStore(bool imageReader) {
    AlyMemStoreOptions options;
    AlyMemStoreOptions::Init(options, true);
    options.settings.samplesPerBuffer = 1000;
    options.imageReader = imageReader;
    options.symbols = Symbols();
    auto store = std::make_shared<AlyMemStore>();
    if (!store->Open(options, nullptr, nullptr).IsOk() || !store->Open().IsOk())
        return nullptr;
    return store;
}

bool FillMemStore(AlyMemStore& store, std::int64_t samples) {
    Sample sample;
    for (std::int64_t i = 0; i < samples; ++i) {
        sample.Set(i * kMs, 0.001 * static_cast<double>(i), static_cast<std::int32_t>(i));
        if (!store.AddSample(0, sample).IsOk())
            return false;
    }
    return store.Sync().IsOk();
}

void BM_MemStoreWrite(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    for (auto _ : state) {
        std::shared_ptr<AlyMemStore> store = MakeMemStore(false);
        if (!store || !FillMemStore(*store, samples)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_MemStoreWrite)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_MemStoreRead(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    std::shared_ptr<AlyMemStore> store = MakeMemStore(state.range(1) != 0);
    if (!store || !FillMemStore(*store, samples)) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        CountingSink sink;
        if (!store->ReadSamples(0, 0, INT64_MAX, 1, sink, 0).IsOk() ||
            sink.count != static_cast<std::uint64_t>(samples))
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_MemStoreRead)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

// A range read with its neighbours (the sample just before the range and the
// one just after it) against the same range without them, through a folder
// of an export format whose reader walks its file from the start. Both walk
// the samples before the range; what the neighbours add must not grow with
// them. range(0): the format tag (0 MAT, 1 DIAdem, 2 COMTRADE, 3 CSV, 4
// TDMS), range(1): where the range of 10 samples starts (0 near the start,
// 1 near the end of 200,000 samples in one file). Each iteration reads the
// range both ways, alternately; "ratio" is the time with the neighbours over
// the time without them.
void BM_ExportRangeNeighbours(benchmark::State& state) {
    constexpr std::int64_t kSamples = 200000;
    const auto tag = static_cast<std::uint32_t>(state.range(0));
    InstallExportFolderFormats();
    Scratch dir;
    {
        AlyFileStoreInfo info = FileInfo(0);
        info.buffersPerFile = 0;
        SetExportFormatDefaults(info.format, tag);
        auto store = std::make_shared<AlyFileStore>();
        if (!store->CreateWriter(dir.Path() + "/store", info, nullptr, nullptr).IsOk() || !store->Open().IsOk()) {
            state.SkipWithError("create failed");
            return;
        }
        Sample sample;
        for (std::int64_t i = 0; i < kSamples; ++i) {
            sample.Set(i * kMs, 0.001 * static_cast<double>(i), static_cast<std::int32_t>(i));
            if (!store->AddSample(0, sample).IsOk()) {
                state.SkipWithError("write failed");
                return;
            }
        }
        if (!store->Close().IsOk()) {
            state.SkipWithError("close failed");
            return;
        }
    }
    auto store = std::make_shared<AlyFileStore>();
    if (!store->OpenPath(dir.Path() + "/store", 0, false).IsOk() || !store->Open().IsOk()) {
        state.SkipWithError("open failed");
        return;
    }
    const std::int64_t first = state.range(1) == 0 ? 100 : kSamples - 100;
    using Clock = std::chrono::steady_clock;
    double with = 0, without = 0;
    for (auto _ : state) {
        for (const std::uint32_t include : {1u, 0u}) {
            CountingSink sink;
            const auto t0 = Clock::now();
            const Result read = store->ReadSamples(0, first * kMs, (first + 9) * kMs, 1, sink, include);
            (include != 0 ? with : without) += std::chrono::duration<double>(Clock::now() - t0).count();
            if (!read.IsOk() || sink.count != (include != 0 ? 12u : 10u)) {
                state.SkipWithError("range read failed");
                return;
            }
        }
    }
    state.counters["ratio"] = with / without;
    state.counters["with_ms"] = with * 1e3 / static_cast<double>(state.iterations());
    state.counters["without_ms"] = without * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExportRangeNeighbours)
    ->ArgNames({"format", "atEnd"})
    ->ArgsProduct({{0, 4, 2, 3, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
