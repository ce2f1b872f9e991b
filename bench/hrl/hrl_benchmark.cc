// 10^7-sample Hrl recordings through the C API beside raw writes of the same
// time stamps and images, with their ratio and the writer's peak memory; the
// recording read back through the C API and through the library's store
// beside the page cache's read of its bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "c_api_export.h"
#include "measlib/formats/hrl/hrl_store.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/hrl/tivvel_config.h"
#include "timed_peer.h"

namespace {

namespace fs = std::filesystem;
using QvBench::ExportSeconds;
using QvBench::kExportSamples;
using QvBench::kT0;

// A DINT and an LREAL back to back: a recording's image has no gaps.
#pragma pack(push, 1)
struct PackedImage {
    std::int32_t count;
    double value;
};
#pragma pack(pop)

std::vector<std::uint8_t> PackedUpload() {
    std::vector<std::uint8_t> upload = QvBench::ImageUpload();
    // The second symbol entry's index offset (entry start + 8) moves from 8 to 4.
    std::uint32_t first = 0;
    std::memcpy(&first, upload.data() + 64, 4);
    const std::uint32_t offset = 4;
    std::memcpy(upload.data() + 64 + first + 8, &offset, 4);
    return upload;
}

// Resident set of the process now, in KiB (from /proc).
long CurrentRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// The cheapest way to put `bytes` bytes on the device: 64 KiB writes, then
// one sync (the recording is on the device when Close returns). Seconds.
double RawFileWrite(const std::string& path, std::uintmax_t bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    std::vector<char> chunk(65536, '\x5a');
    while (bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, chunk.size()));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n))
            break;
        bytes -= n;
    }
    (void)::fsync(fd);
    ::close(fd);
    return ExportSeconds(std::chrono::steady_clock::now() - t0);
}

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_RecordHrlx(benchmark::State& state) {
    const std::string dir = QvBench::ScratchFolder("qv_bench_hrl");
    const std::vector<std::uint8_t> upload = PackedUpload();
    QvQuantix_InternalHrlxWriterOptions options{};
    options.DcTime = 1;
    options.CycleTime = 1000000;
    options.DataSize = sizeof(PackedImage);
    options.SymbolData = upload.data();
    options.SymbolDataSize = static_cast<std::uint32_t>(upload.size());
    double ours = 0, closing = 0, baseline = 0, fileBaseline = 0;
    long rssBefore = CurrentRssKiB(), peakGrowth = 0;
    for (auto _ : state) {
        const std::string path = dir + "/x.hrlx";
        fs::remove(path);
        const auto t0 = std::chrono::steady_clock::now();
        void* writer = nullptr;
        if (QvQuantix_Internal_HrlxFileWriterOpen(&options, nullptr, path.c_str(), &writer) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        PackedImage image{};
        for (std::int64_t i = 0; i < kExportSamples; ++i) {
            image.count = static_cast<std::int32_t>(i);
            image.value = i * 0.5;
            if (QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, &image, sizeof image, kT0 + i * 1000000) != 0) {
                state.SkipWithError("add failed");
                break;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (QvQuantix_Internal_HrlxFileWriterClose(writer) != 0)
            state.SkipWithError("close failed");
        const auto t2 = std::chrono::steady_clock::now();
        ours += ExportSeconds(t2 - t0);
        closing += ExportSeconds(t2 - t1);
        peakGrowth = std::max(peakGrowth, PeakRssKiB() - rssBefore);
        std::error_code error;
        const std::uintmax_t fileBytes = fs::file_size(path, error);
        fs::remove(path, error);
        baseline += QvBench::RawWrite<PackedImage>(dir + "/raw.bin");
        fs::remove(dir + "/raw.bin", error);
        fileBaseline += RawFileWrite(dir + "/raw.hrlx", error ? 0 : fileBytes);
        fs::remove(dir + "/raw.hrlx", error);
        state.counters["file_mib"] = static_cast<double>(fileBytes) / (1 << 20);
    }
    state.counters["ours_samples_per_s"] = kExportSamples * state.iterations() / ours;
    state.counters["raw_samples_per_s"] = kExportSamples * state.iterations() / baseline;
    state.counters["ratio"] = baseline / ours;
    // Against writing the recording's bytes in 64 KiB pieces and syncing
    // them: the bare cost of its size on this device.
    state.counters["file_ratio"] = fileBaseline / ours;
    state.counters["close_s"] = closing / state.iterations();
    // Peak resident growth over the process before the recording, KiB: the
    // writer's working state is bounded by its memory budget, not by the
    // recording's length.
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peakGrowth);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_RecordHrlx)->Iterations(1)->Unit(benchmark::kSecond);

// Every sample sample by sample through the C API's reader (open,
// MoveNext and GetSample per sample, close): seconds, negative when not
// every sample was read.
double ReadThroughCApi(const std::string& path, QvBench::ValueCheck& check) {
    const auto t0 = std::chrono::steady_clock::now();
    void* reader = nullptr;
    if (QvQuantix_Internal_HrlxFileReaderOpen(path.c_str(), &reader) != 0)
        return -1;
    std::uint8_t more = 0;
    while (QvQuantix_Internal_HrlxFileReaderMoveNext(reader, &more) == 0 && more != 0) {
        const void* data = nullptr;
        std::uint32_t size = 0;
        std::int64_t time = 0;
        if (QvQuantix_Internal_HrlxFileReaderGetSample(reader, 0, &data, &size, &time) != 0 ||
            size < sizeof(PackedImage))
            break;
        check.Add(static_cast<const std::uint8_t*>(data) + offsetof(PackedImage, value));
    }
    QvQuantix_Internal_HrlxFileReaderClose(reader);
    const double seconds = ExportSeconds(std::chrono::steady_clock::now() - t0);
    return check.count == kExportSamples ? seconds : -1;
}

// The store over the recording's first sample-time group, every level
// open, as the C API's reader opens it.
QvMeasSrv::Result OpenStore(QvMeasSrv::HrlStore& store, const std::string& path) {
    QvMeasSrv::TivvelConfig config;
    QV_TRY(config.Load(path));
    QV_TRY_ASSIGN(const auto groups, config.CreateOptions());
    if (groups.empty())
        return QvMeasSrv::Result::FromCodeText(QvMeasSrv::ErrorCode::NotFound, "no sample-time group");
    QV_TRY(store.OpenReader(groups.front()));
    return store.Open();
}

// A sink that reads every sample it is handed (each reads its bytes from
// the store when asked) and adds its LREAL into a check of the bits.
class ValueSink final : public QvMeasSrv::IDataSink {
  public:
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample& sample) override {
        PackedImage image;
        std::int64_t time = 0;
        QV_TRY(sample.Read(&image, sizeof image, &time, 0));
        check.Add(reinterpret_cast<const std::uint8_t*>(&image) + offsetof(PackedImage, value));
        return true;
    }
    QvBench::ValueCheck check;
};

// Every sample through the store's query of level 0 into a sink (the
// store's sample read as a user of the library makes it).
double ReadThroughStoreQuery(const std::string& path, QvBench::ValueCheck& check) {
    const auto t0 = std::chrono::steady_clock::now();
    QvMeasSrv::HrlStore store;
    ValueSink sink;
    if (!OpenStore(store, path).IsOk() || !store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0).IsOk())
        return -1;
    (void)store.Close();
    check = sink.check;
    const double seconds = ExportSeconds(std::chrono::steady_clock::now() - t0);
    return check.count == kExportSamples ? seconds : -1;
}

// Every sample through the store's run read of level 0 (ReadImageRun, 256
// KiB of images a call: the read beneath the C API's reader).
double ReadThroughStoreRuns(const std::string& path, QvBench::ValueCheck& check) {
    const auto t0 = std::chrono::steady_clock::now();
    QvMeasSrv::HrlStore store;
    if (!OpenStore(store, path).IsOk())
        return -1;
    const std::int64_t first = store.GetFirstTime(0), last = store.GetLastTime(0);
    const auto step = static_cast<std::int64_t>(store.StepSize(0));
    constexpr std::uint32_t kRun = (256 << 10) / sizeof(PackedImage);
    std::vector<std::uint8_t> images(std::size_t{kRun} * sizeof(PackedImage));
    for (std::int64_t t = first; step > 0 && t <= last;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kRun, (last - t) / step + 1));
        std::uint32_t done = 0;
        if (!store.ReadImageRun(t, step, n, images.data(), sizeof(PackedImage), done).IsOk() || done == 0)
            return -1;
        check.AddRun(images.data() + offsetof(PackedImage, value), sizeof(PackedImage), done);
        t += static_cast<std::int64_t>(done) * step;
    }
    (void)store.Close();
    const double seconds = ExportSeconds(std::chrono::steady_clock::now() - t0);
    return check.count == kExportSamples ? seconds : -1;
}

// Turns of the reads (after one that warms them), each read's time the
// least of its turns.
constexpr int kTurns = 4;

// Reads a 10^7-sample recording back: sample by sample through the C API,
// through the store's query into a sink and through the store's run read,
// in turns with reading its bytes from the page cache (each counter the
// least of the timed turns).
void BM_ReadHrlx(benchmark::State& state) {
    const std::string dir = QvBench::ScratchFolder("qv_bench_hrl_read");
    const std::string path = dir + "/x.hrlx";
    const std::vector<std::uint8_t> upload = PackedUpload();
    QvQuantix_InternalHrlxWriterOptions options{};
    options.DcTime = 1;
    options.CycleTime = 1000000;
    options.DataSize = sizeof(PackedImage);
    options.SymbolData = upload.data();
    options.SymbolDataSize = static_cast<std::uint32_t>(upload.size());
    void* writer = nullptr;
    if (QvQuantix_Internal_HrlxFileWriterOpen(&options, nullptr, path.c_str(), &writer) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    PackedImage image{};
    for (std::int64_t i = 0; i < kExportSamples; ++i) {
        image.count = static_cast<std::int32_t>(i);
        image.value = i * 0.5;
        if (QvQuantix_Internal_HrlxFileWriterAddSample(writer, 0, &image, sizeof image, kT0 + i * 1000000) != 0)
            break;
    }
    if (QvQuantix_Internal_HrlxFileWriterClose(writer) != 0) {
        state.SkipWithError("record failed");
        return;
    }
    const double none = std::numeric_limits<double>::infinity();
    double cache = none, capi = none, query = none, runs = none;
    for (auto _ : state) {
        std::array<QvBench::ValueCheck, 4> checks;
        const std::array<double, 4> least = QvBench::LeastOfTurns<4>(
            kTurns, {[&] {
                         std::uint64_t bytes = 0;
                         checks[0] = {};
                         return QvBench::ReadFromPageCache({path}, bytes, kExportSamples, checks[0]);
                     },
                     [&] { return ReadThroughCApi(path, checks[1] = {}); },
                     [&] { return ReadThroughStoreQuery(path, checks[2] = {}); },
                     [&] { return ReadThroughStoreRuns(path, checks[3] = {}); }});
        benchmark::DoNotOptimize(checks[0].bits);
        if (least[0] < 0 || least[1] < 0 || least[2] < 0 || least[3] < 0) {
            state.SkipWithError("a read did not give every sample");
            break;
        }
        if (checks[1].bits != checks[2].bits || checks[1].bits != checks[3].bits) {
            state.SkipWithError("the reads gave different values");
            break;
        }
        cache = std::min(cache, least[0]);
        capi = std::min(capi, least[1]);
        query = std::min(query, least[2]);
        runs = std::min(runs, least[3]);
    }
    state.counters["page_cache_s"] = cache;
    state.counters["ours_samples_per_s"] = kExportSamples / capi;
    state.counters["ratio"] = cache / capi;
    state.counters["capi_per_page_cache"] = capi / cache;
    state.counters["query_per_page_cache"] = query / cache;
    state.counters["runs_per_page_cache"] = runs / cache;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ReadHrlx)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
