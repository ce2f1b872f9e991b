// Sample appends and reads through the exported file functions and through
// the analytics file store directly; appends against plain fwrite +
// fdatasync of the same bytes at the same sync cadence, in the same run, and
// against plain fwrite of the same files the store writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QvQuantix.h"
#include "c_api_export.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/stream_decoders.h"
#include "measlib/stream/bit_stream.h"
#include "measlib/stream/dataset_samples.h"
#include "runtime/sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using namespace QvMeasSrv;

constexpr std::int64_t kT0 = 133485408000000000;  // 2024-01-01 as file time
constexpr std::int64_t kMs = 10000;
constexpr std::uint32_t kSamplesPerBuffer = 100;
constexpr std::uint32_t kBuffersPerFile = 10;
constexpr std::int64_t kSyncEvery = 10000;
constexpr std::int64_t kSyncIntervals = 20;  // 200,000 samples per run

struct Sample {
    std::int32_t counter;
    std::int32_t pad;
    double value;
};

// Symbol upload of the sample: DINT "counter" at 0, LREAL at 8, no header flags.
std::vector<std::uint8_t> SampleUpload() { return QvBench::ImageUpload("counter", 0); }

// The runtime simulator and the initialised library, once per process.
class Library {
  public:
    static bool Ready() {
        static Library library;
        return library.ready_;
    }

  private:
    Library() {
        char pattern[] = "/tmp/qvbenchapiXXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        std::string why;
        config_ = qvrt::sim::ParseConfig(R"json({
          "router": { "netId": "172.16.17.18.1.1" },
          "system": { "version": [3, 1, 4024], "systemId": "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}" },
          "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] } ]
        })json",
                                         "bench.json", &why);
        if (!config_)
            return;
        qvrt::sim::SimOptions options;
        options.unixPath = dir_ + "/router.sock";
        options.serverCalls = false;
        sim_ = qvrt::sim::Simulator::Start(*config_, options, &why);
        if (!sim_)
            return;
        ::setenv("QV_VRL_ROUTER", ("unix:" + options.unixPath).c_str(), 1);
        ready_ = QvQuantix_Init(nullptr, 0) == 0;
    }
    ~Library() {
        if (ready_)
            (void)QvQuantix_Deinit();
        sim_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    bool ready_ = false;
    std::string dir_;
    std::optional<qvrt::sim::Config> config_;
    std::unique_ptr<qvrt::sim::Simulator> sim_;
};

// The temporary folder of a store made by TempStore.
void RemoveStoreFolder(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    fs::remove_all(fs::path(path).parent_path(), ignored);
}

std::string TempStore() {
    char pattern[] = "/tmp/qvbenchstoreXXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir != nullptr ? std::string(dir) + "/store" : std::string();
}

// One of the two ways into a store.
class Target {
  public:
    virtual ~Target() = default;
    virtual bool Add(const Sample& sample, std::int64_t fileTime) = 0;
    virtual bool Sync() = 0;
    virtual std::uint64_t ReadAll(std::int64_t from, std::int64_t to) = 0;
};

class CApiTarget final : public Target {
  public:
    CApiTarget(const std::string& path, std::uint32_t buffersPerFile) : upload_(SampleUpload()) {
        QvQuantix_StreamOptions options{};
        options.symbolUpload = upload_.data();
        options.symbolUploadSize = static_cast<std::uint32_t>(upload_.size());
        options.versionMajor = 1;
        options.versionMinor = 2;
        options.dataSize = sizeof(Sample);
        options.cycleTime = static_cast<std::uint32_t>(kMs);
        options.buffersPerFile = buffersPerFile;
        options.samplesPerBuffer = kSamplesPerBuffer;
        if (QvQuantix_FileOpen("bench", nullptr, &options, path.c_str(), 2, &stream_) != 0)
            stream_ = nullptr;
    }
    ~CApiTarget() override {
        if (stream_ != nullptr)
            (void)QvQuantix_FileClose(stream_);
    }
    bool Ok() const { return stream_ != nullptr; }
    bool Add(const Sample& sample, std::int64_t fileTime) override {
        return QvQuantix_FileAddSample(stream_, &sample, sizeof sample, fileTime) == 0;
    }
    bool Sync() override { return QvQuantix_FileSync(stream_) == 0; }
    std::uint64_t ReadAll(std::int64_t from, std::int64_t to) override {
        std::uint64_t count = 0;
        (void)QvQuantix_FileForEachSample(
            stream_, from, to, 1, &count,
            [](const void*, std::uint32_t, std::int64_t, void* context) -> std::int32_t {
                ++*static_cast<std::uint64_t*>(context);
                return 0;
            },
            0);
        return count;
    }

  private:
    std::vector<std::uint8_t> upload_;
    QvQuantix_FileStream* stream_ = nullptr;
};

class StoreTarget final : public Target {
  public:
    StoreTarget(const std::string& path, std::uint32_t buffersPerFile) {
        AlyFileStoreInfo info;
        InitAlyFileStoreInfo(info, false);
        info.settings.dataSize = sizeof(Sample);
        info.settings.cycleTime = kMs;
        info.settings.samplesPerBuffer = kSamplesPerBuffer;
        info.buffersPerFile = buffersPerFile;
        info.levelFactor = 2;
        info.featureSymbols.emplace_back(Cfg::Symbol("counter", TypeId::DINT, 0), 0);
        info.featureSymbols.emplace_back(Cfg::Symbol("value", TypeId::LREAL, 8), 0);
        for (const char* name : {"DINT", "LREAL"})
            info.typeEntries.push_back(ResolveType(name, nullptr));
        store_ = std::make_shared<AlyFileStore>();
        ok_ = store_->CreateWriter(path, info, nullptr, nullptr).IsOk() && store_->Open().IsOk();
    }
    ~StoreTarget() override {
        if (ok_)
            (void)store_->Close();
    }
    bool Ok() const { return ok_; }
    bool Add(const Sample& sample, std::int64_t fileTime) override {
        const MemSample image(&sample, sizeof sample, AlyFileTimeToDcTime(fileTime));
        return store_->AddSample(0, image).IsOk();
    }
    bool Sync() override { return store_->Sync().IsOk(); }
    std::uint64_t ReadAll(std::int64_t from, std::int64_t to) override {
        struct Counter final : IDataSink {
            std::uint64_t count = 0;
            std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(sizeof(Sample));
            ResultOr<bool> Write(const IDataSample& sample) override {
                std::int64_t time = 0;
                QV_TRY(sample.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &time, 0));
                ++count;
                return true;
            }
        } sink;
        (void)store_->ReadSamples(0, AlyFileTimeToDcTime(from), AlyFileTimeToDcTime(to), 1, sink, 0);
        return sink.count;
    }

  private:
    std::shared_ptr<AlyFileStore> store_;
    bool ok_ = false;
};

std::unique_ptr<Target> MakeTarget(bool capi, const std::string& path, benchmark::State& state,
                                   std::uint32_t buffersPerFile = kBuffersPerFile) {
    if (capi) {
        if (!Library::Ready()) {
            state.SkipWithError("library not initialised");
            return nullptr;
        }
        auto target = std::make_unique<CApiTarget>(path, buffersPerFile);
        if (!target->Ok()) {
            state.SkipWithError("QvQuantix_FileOpen failed");
            return nullptr;
        }
        return target;
    }
    auto target = std::make_unique<StoreTarget>(path, buffersPerFile);
    if (!target->Ok()) {
        state.SkipWithError("store not created");
        return nullptr;
    }
    return target;
}

// The peer: the same 16-byte sample images written with fwrite into one
// file, fflush + fdatasync at every sync.
class FwritePeer {
  public:
    explicit FwritePeer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~FwritePeer() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    bool Ok() const { return file_ != nullptr; }
    bool Add(const Sample& sample) { return std::fwrite(&sample, sizeof sample, 1, file_) == 1; }
    bool Sync() { return std::fflush(file_) == 0 && ::fdatasync(::fileno(file_)) == 0; }

  private:
    std::FILE* file_;
};

// The second peer: the same files as the store writes, with plain fwrite.
// A file of samplesPerFile 24-byte records (time stamp and image) after a
// 64-byte head, a new file when one is full; at every sync each file written
// since the last one is flushed and put on the device (fdatasync), then the
// folder when files were created (fsync).
class FilesPeer {
  public:
    FilesPeer(std::string folder, std::int64_t samplesPerFile)
        : folder_(std::move(folder)), samplesPerFile_(samplesPerFile) {}
    ~FilesPeer() {
        for (std::FILE* file : unsynced_)
            std::fclose(file);
    }
    bool Ok() const { return fs::is_directory(folder_); }
    bool Add(const Sample& sample, std::int64_t fileTime) {
        if (inFile_ == samplesPerFile_ || unsynced_.empty()) {
            std::FILE* file = std::fopen((folder_ + "/" + std::to_string(files_++) + ".bin").c_str(), "wb");
            if (file == nullptr)
                return false;
            unsynced_.push_back(file);
            inFile_ = 0;
            created_ = true;
            const std::uint8_t head[64] = {};
            if (std::fwrite(head, sizeof head, 1, file) != 1)
                return false;
        }
        ++inFile_;
        std::uint8_t record[24];
        std::memcpy(record, &fileTime, 8);
        std::memcpy(record + 8, &sample, sizeof sample);
        return std::fwrite(record, sizeof record, 1, unsynced_.back()) == 1;
    }
    bool Sync() {
        bool ok = true;
        // The file being written stays open for the next samples.
        for (std::size_t n = 0; n < unsynced_.size(); ++n) {
            std::FILE* file = unsynced_[n];
            ok = std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0 && ok;
            if (n + 1 < unsynced_.size() || inFile_ == samplesPerFile_)
                ok = std::fclose(file) == 0 && ok;
        }
        if (inFile_ == samplesPerFile_ || unsynced_.empty())
            unsynced_.clear();
        else
            unsynced_.erase(unsynced_.begin(), unsynced_.end() - 1);
        if (created_) {
            const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = folder >= 0 && ::fsync(folder) == 0 && ok;
            if (folder >= 0)
                ::close(folder);
            created_ = false;
        }
        return ok;
    }

  private:
    std::string folder_;
    std::int64_t samplesPerFile_;
    std::int64_t inFile_ = 0;
    std::uint64_t files_ = 0;
    bool created_ = false;
    std::vector<std::FILE*> unsynced_;
};

// Appends with a sync every 10,000 samples, timed by the wall clock, and in
// the same run the same samples through fwrite + fdatasync at the same
// cadence. One iteration is one sync interval (10,000 samples and the sync)
// of ours and one of the peer, in alternating order; 20 iterations append
// 200,000 samples. range(0): 1 through QvQuantix_FileAddSample and
// QvQuantix_FileSync, 0 through the store directly; range(1): buffers of
// 100 samples per data file (10: a new data file every 1,000 samples, so
// that a sync puts ten files on the disk; 1000: 100,000 samples per file).
// items_per_second is ours by the wall clock, "peer/s" the peer's rate and
// "ratio" ours over the peer's; "add_ms" and "sync_ms" split one interval of
// ours into the appends and the sync, "peer_add_ms" and "peer_sync_ms" the
// peer's. "files_peer/s" and "files_ratio" compare with FilesPeer, which
// writes and syncs the same files as the store (ten new files per sync with
// 1,000-sample files), run in the same rotation.
void BM_AppendsVsFdatasync(benchmark::State& state) {
    const bool capi = state.range(0) != 0;
    const auto buffersPerFile = static_cast<std::uint32_t>(state.range(1));
    const std::string path = TempStore();
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0, oursSyncSeconds = 0, peerSyncSeconds = 0, filesSeconds = 0;
    std::int64_t i = 0, p = 0, f = 0;
    {
        std::unique_ptr<Target> target = MakeTarget(capi, path, state, buffersPerFile);
        if (!target)
            return;
        FwritePeer peer(fs::path(path).parent_path() / "peer.bin");
        const fs::path filesFolder = fs::path(path).parent_path() / "peer_files";
        std::error_code made;
        fs::create_directory(filesFolder, made);
        FilesPeer filesPeer(filesFolder.string(), std::int64_t{buffersPerFile} * kSamplesPerBuffer);
        if (!peer.Ok() || !filesPeer.Ok()) {
            state.SkipWithError("peer file not created");
            return;
        }
        const auto runFilesPeer = [&]() -> bool {
            const auto t0 = Clock::now();
            for (std::int64_t n = 0; n < kSyncEvery; ++n, ++f) {
                const Sample sample{static_cast<std::int32_t>(f), 0, static_cast<double>(f) * 0.25};
                if (!filesPeer.Add(sample, kT0 + f * kMs))
                    return false;
            }
            if (!filesPeer.Sync())
                return false;
            filesSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            return true;
        };
        const auto runOurs = [&]() -> bool {
            const auto t0 = Clock::now();
            for (std::int64_t n = 0; n < kSyncEvery; ++n, ++i) {
                const Sample sample{static_cast<std::int32_t>(i), 0, static_cast<double>(i) * 0.25};
                if (!target->Add(sample, kT0 + i * kMs))
                    return false;
            }
            const auto t1 = Clock::now();
            if (!target->Sync())
                return false;
            const auto t2 = Clock::now();
            oursSyncSeconds += std::chrono::duration<double>(t2 - t1).count();
            const double seconds = std::chrono::duration<double>(t2 - t0).count();
            oursSeconds += seconds;
            state.SetIterationTime(seconds);
            return true;
        };
        const auto runPeer = [&]() -> bool {
            const auto t0 = Clock::now();
            for (std::int64_t n = 0; n < kSyncEvery; ++n, ++p) {
                const Sample sample{static_cast<std::int32_t>(p), 0, static_cast<double>(p) * 0.25};
                if (!peer.Add(sample))
                    return false;
            }
            const auto t1 = Clock::now();
            if (!peer.Sync())
                return false;
            const auto t2 = Clock::now();
            peerSyncSeconds += std::chrono::duration<double>(t2 - t1).count();
            peerSeconds += std::chrono::duration<double>(t2 - t0).count();
            return true;
        };
        int turn = 0;
        for (auto _ : state) {
            bool ok = false;
            switch (turn) {
                case 0: ok = runOurs() && runPeer() && runFilesPeer(); break;
                case 1: ok = runPeer() && runFilesPeer() && runOurs(); break;
                default: ok = runFilesPeer() && runOurs() && runPeer(); break;
            }
            if (!ok) {
                state.SkipWithError("append or sync failed");
                break;
            }
            turn = (turn + 1) % 3;
        }
    }
    state.SetItemsProcessed(i);
    if (oursSeconds > 0 && peerSeconds > 0) {
        const double peerRate = static_cast<double>(p) / peerSeconds;
        state.counters["peer/s"] = peerRate;
        state.counters["ratio"] = (static_cast<double>(i) / oursSeconds) / peerRate;
        if (filesSeconds > 0) {
            const double filesRate = static_cast<double>(f) / filesSeconds;
            state.counters["files_peer/s"] = filesRate;
            state.counters["files_ratio"] = (static_cast<double>(i) / oursSeconds) / filesRate;
        }
        const double intervals = static_cast<double>(state.iterations());
        state.counters["add_ms"] = (oursSeconds - oursSyncSeconds) * 1e3 / intervals;
        state.counters["sync_ms"] = oursSyncSeconds * 1e3 / intervals;
        state.counters["peer_add_ms"] = (peerSeconds - peerSyncSeconds) * 1e3 / intervals;
        state.counters["peer_sync_ms"] = peerSyncSeconds * 1e3 / intervals;
    }
    std::error_code ignored;
    fs::remove_all(fs::path(path).parent_path(), ignored);
}
BENCHMARK(BM_AppendsVsFdatasync)
    ->ArgNames({"capi", "buffersPerFile"})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Iterations(kSyncIntervals)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FileForEachSample(benchmark::State& state) {
    const bool capi = state.range(0) != 0;
    constexpr std::int64_t kCount = 10000;
    const std::string path = TempStore();
    {
        std::unique_ptr<Target> target = MakeTarget(capi, path, state);
        if (!target)
            return;
        for (std::int64_t i = 0; i < kCount; ++i) {
            if (!target->Add(Sample{static_cast<std::int32_t>(i), 0, 0.0}, kT0 + i * kMs)) {
                state.SkipWithError("append failed");
                return;
            }
        }
        if (!target->Sync()) {
            state.SkipWithError("sync failed");
            return;
        }
        for (auto _ : state) {
            const std::uint64_t read = target->ReadAll(kT0, kT0 + kCount * kMs);
            if (read != static_cast<std::uint64_t>(kCount)) {
                state.SkipWithError("not every sample was read");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kCount);
    }
    std::error_code ignored;
    fs::remove_all(fs::path(path).parent_path(), ignored);
}
BENCHMARK(BM_FileForEachSample)->ArgName("capi")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reading a store through a fresh read-only handle (QvQuantix_FileOpen, mode
// 1: nothing indexed or cached before the read), against read() of the same
// data files in the same run, summing one field of every record. The store
// holds range(0) samples of 24-byte records (time stamp and the 16-byte
// image), range(1) samples per data file, written once per process and read
// from the page cache. One iteration reads the store through a new handle,
// closes it, and reads the files with read() (64 KiB at a time); both are
// timed by the wall clock. items_per_second is ours, "peer/s" read()'s,
// "ratio" ours over read()'s; "first_sample_ms" is the time from the open to
// the first sample delivered; "rss_growth_mb" what the process's resident
// size grew by during the reads of the first iteration.
struct FreshReadStore {
    std::string path;
    std::int64_t count = 0;
    std::int64_t perFile = 0;
    // The stores go when the process ends.
    ~FreshReadStore() { RemoveStoreFolder(path); }
};

const FreshReadStore* FreshReadStoreOf(std::int64_t count, std::int64_t perFile, benchmark::State& state) {
    static std::vector<std::unique_ptr<FreshReadStore>> made;
    for (const auto& store : made)
        if (store->count == count && store->perFile == perFile)
            return store.get();
    if (!Library::Ready()) {
        state.SkipWithError("library not initialised");
        return nullptr;
    }
    auto store = std::make_unique<FreshReadStore>();
    store->path = TempStore();
    store->count = count;
    store->perFile = perFile;
    const std::vector<std::uint8_t> upload = SampleUpload();
    QvQuantix_StreamOptions options{};
    options.symbolUpload = upload.data();
    options.symbolUploadSize = static_cast<std::uint32_t>(upload.size());
    options.versionMajor = 1;
    options.versionMinor = 2;
    options.dataSize = sizeof(Sample);
    options.cycleTime = static_cast<std::uint32_t>(kMs);
    options.samplesPerBuffer = 1000;
    options.buffersPerFile = static_cast<std::uint32_t>(perFile / 1000);
    QvQuantix_FileStream* stream = nullptr;
    if (QvQuantix_FileOpen("bench", nullptr, &options, store->path.c_str(), 2, &stream) != 0) {
        state.SkipWithError("QvQuantix_FileOpen failed");
        return nullptr;
    }
    bool ok = true;
    for (std::int64_t i = 0; i < count && ok; ++i) {
        const Sample sample{static_cast<std::int32_t>(i), 0, 0.5 * static_cast<double>(i)};
        ok = QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs) == 0;
    }
    ok = QvQuantix_FileClose(stream) == 0 && ok;
    if (!ok) {
        state.SkipWithError("writing the store failed");
        return nullptr;
    }
    made.push_back(std::move(store));
    return made.back().get();
}

std::uint64_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// read() of every data file of the folder: the sum of the counter field of
// every record (the records follow the head; the head counts them at 32).
std::int64_t ReadFilesSum(const std::string& folder, std::uint64_t& records) {
    std::int64_t sum = 0;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".qbx")
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        (void)::fstat(fd, &st);
        std::uint64_t offset = 0, head = 0, count = 0, carry = 0;
        std::uint8_t partial[24];
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            std::uint64_t at = 0;
            if (offset == 0) {
                std::uint32_t c = 0;
                std::memcpy(&c, chunk.data() + 32, 4);
                count = c;
                head = static_cast<std::uint64_t>(st.st_size) - count * 24;
                at = head;
            }
            offset += static_cast<std::uint64_t>(n);
            if (carry != 0) {
                const std::uint64_t need = 24 - carry;
                std::memcpy(partial + carry, chunk.data(), need);
                std::int32_t v = 0;
                std::memcpy(&v, partial + 8, 4);
                sum += v;
                at = need;
                carry = 0;
            }
            for (; at + 24 <= static_cast<std::uint64_t>(n); at += 24) {
                std::int32_t v = 0;
                std::memcpy(&v, chunk.data() + at + 8, 4);
                sum += v;
                ++records;
            }
            carry = static_cast<std::uint64_t>(n) - at;
            std::memcpy(partial, chunk.data() + at, carry);
            if (carry != 0)
                ++records;
        }
        ::close(fd);
    }
    return sum;
}

// What a read through a fresh handle sums, and the callback that sums it:
// the first 4 bytes of each image. The callback starts a cache line of its
// own, so that where the linker places the benchmark's code does not move
// the figures (a callback across a line or page boundary is slower for
// every sample).
struct FreshReading {
    std::int64_t sum = 0;
    std::uint64_t count = 0;
    std::chrono::steady_clock::time_point firstAt;
};

[[gnu::aligned(64)]] std::int32_t SumFreshReading(const void* data, std::uint32_t, std::int64_t, void* context) {
    auto& r = *static_cast<FreshReading*>(context);
    if (r.count++ == 0)
        r.firstAt = std::chrono::steady_clock::now();
    std::int32_t v = 0;
    std::memcpy(&v, data, 4);
    r.sum += v;
    return 0;
}

void BM_FreshHandleForEachSample(benchmark::State& state) {
    const FreshReadStore* store = FreshReadStoreOf(state.range(0), state.range(1), state);
    if (store == nullptr)
        return;
    using Clock = std::chrono::steady_clock;
    const std::int64_t expected = (store->count - 1) * store->count / 2;
    double oursSeconds = 0, peerSeconds = 0, firstSeconds = 0;
    std::uint64_t growth = 0;
    bool first = true;
    for (auto _ : state) {
        FreshReading reading;
        const std::uint64_t before = ResidentBytes();
        const auto t0 = Clock::now();
        QvQuantix_FileStream* stream = nullptr;
        if (QvQuantix_FileOpen("bench", nullptr, nullptr, store->path.c_str(), 1, &stream) != 0) {
            state.SkipWithError("read-only open failed");
            return;
        }
        const std::int32_t read =
            QvQuantix_FileForEachSample(stream, kT0, kT0 + store->count * kMs, 1, &reading, &SumFreshReading, 0);
        const std::uint64_t after = ResidentBytes();
        (void)QvQuantix_FileClose(stream);
        const auto t1 = Clock::now();
        std::uint64_t records = 0;
        const std::int64_t peerSum = ReadFilesSum(store->path, records);
        const auto t2 = Clock::now();
        if (read != 0 || reading.count != static_cast<std::uint64_t>(store->count) || reading.sum != expected ||
            peerSum != expected) {
            state.SkipWithError("not every sample was read");
            return;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
        firstSeconds += std::chrono::duration<double>(reading.firstAt - t0).count();
        if (first)
            growth = after > before ? after - before : 0;
        first = false;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(store->count) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["peer/s"] = n / peerSeconds;
    state.counters["ratio"] = peerSeconds / oursSeconds;
    state.counters["first_sample_ms"] = firstSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["rss_growth_mb"] = static_cast<double>(growth) / 1e6;
}
BENCHMARK(BM_FreshHandleForEachSample)
    ->ArgNames({"samples", "perFile"})
    ->Args({1000000, 1000000})
    ->Args({10000000, 1000000})
    ->Args({1000000, 10000})
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same reading of a codec-compressed store (the counter LinearInt, the
// value, a noisy ramp, SmoothFloat; the writer's batches), against the codecs' own decode
// of the same batches in the same run: the decoder sets the store builds
// from the upload decode every batch of the data files (read into memory
// once per process, before the runs) and the counter is summed from the
// decoded values. items_per_second is ours, "peer/s" the decoders', "ratio"
// ours over theirs.
struct CodecReadStore {
    ~CodecReadStore() { RemoveStoreFolder(path); }
    std::string path;
    std::int64_t count = 0;
    std::int64_t perFile = 0;
    bool mixed = false;
    QvKpw::SymbolAndTypeUpload upload;
    // Every batch of every data file: its chunk (bit data) and sample count.
    struct Batch {
        std::vector<std::uint8_t> bits;
        std::uint32_t count = 0;
    };
    std::vector<Batch> batches;
    std::uint64_t fileBytes = 0;  // of every data file
};

// The batches of a codec data file with one decoded buffer: after the head
// (and its time stamp), each batch is a sample head and one chunk (byte
// count, sample count, bits).
bool SplitCodecBatches(const fs::path& file, std::vector<CodecReadStore::Batch>& batches) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<std::uint8_t> bytes(fs::file_size(file));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read || bytes.size() < 64)
        return false;
    std::uint32_t flags = 0, count = 0;
    std::memcpy(&flags, bytes.data() + 12, 4);
    std::memcpy(&count, bytes.data() + 32, 4);
    std::size_t at = bytes[2] + ((flags & 1u) != 0 ? 8u : 0u);
    const std::size_t sampleHead = bytes[3];
    std::uint64_t samples = 0;
    while (samples < count) {
        if (at + sampleHead + 8 > bytes.size())
            return false;
        at += sampleHead;
        std::uint32_t size = 0, n = 0;
        std::memcpy(&size, bytes.data() + at, 4);
        std::memcpy(&n, bytes.data() + at + 4, 4);
        at += 8;
        if (n == 0 || at + size > bytes.size())
            return false;
        batches.push_back({std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + size), n});
        at += size;
        samples += n;
    }
    return true;
}

// The image of the mixed store: five channels of four types, each with a
// codec family of its own.
struct MixedSample {
    std::int32_t counter;  // NoisyInt
    std::int16_t status;   // StatusInt: a level that changes every 1,000 samples
    std::int16_t pad;
    float temperature;  // NoisyFloat: a slow wave with noise
    std::int32_t pad2;
    double value;        // SmoothFloat: the noisy ramp
    std::int64_t total;  // QuantizedInt: steps of 1,000
};
static_assert(sizeof(MixedSample) == 32);

const CodecReadStore* CodecReadStoreOf(std::int64_t count, std::int64_t perFile, bool mixed, benchmark::State& state) {
    static std::vector<std::unique_ptr<CodecReadStore>> made;
    for (const auto& store : made)
        if (store->count == count && store->perFile == perFile && store->mixed == mixed)
            return store.get();
    if (!Library::Ready()) {
        state.SkipWithError("library not initialised");
        return nullptr;
    }
    auto store = std::make_unique<CodecReadStore>();
    store->path = TempStore();
    store->count = count;
    store->perFile = perFile;
    store->mixed = mixed;
    Cfg::Type rules;
    const std::vector<std::pair<const char*, const char*>> codecs =
        mixed ? std::vector<std::pair<const char*, const char*>>{{"counter", "NoisyInt"},
                                                                 {"status", "StatusInt"},
                                                                 {"temperature", "NoisyFloat"},
                                                                 {"value", "SmoothFloat"},
                                                                 {"total", "QuantizedInt"}}
              : std::vector<std::pair<const char*, const char*>>{{"counter", "LinearInt"}, {"value", "SmoothFloat"}};
    for (const auto& [name, codec] : codecs) {
        Cfg::MemberInfo rule;
        rule.Name = name;
        rule.Properties.emplace_back("Codec", codec);
        rules.MemberInfos.push_back(rule);
    }
    const std::vector<Cfg::Symbol> symbols =
        mixed
            ? std::vector<Cfg::Symbol>{Cfg::Symbol("counter", TypeId::DINT, 0), Cfg::Symbol("status", TypeId::INT, 4),
                                       Cfg::Symbol("temperature", TypeId::REAL, 8),
                                       Cfg::Symbol("value", TypeId::LREAL, 16), Cfg::Symbol("total", TypeId::LINT, 24)}
            : std::vector<Cfg::Symbol>{Cfg::Symbol("counter", TypeId::DINT, 0), Cfg::Symbol("value", TypeId::LREAL, 8)};
    auto plain = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    if (!plain.IsOk() || !AugmentUploadWithCodecRules(*plain, {rules}, store->upload).IsOk()) {
        state.SkipWithError("building the codec upload failed");
        return nullptr;
    }
    QvQuantix_StreamOptions options{};
    options.symbolUpload = store->upload.Data();
    options.symbolUploadSize = store->upload.TotalLength();
    options.versionMajor = 1;
    options.versionMinor = 2;
    options.dataSize = mixed ? sizeof(MixedSample) : sizeof(Sample);
    options.cycleTime = static_cast<std::uint32_t>(kMs);
    options.samplesPerBuffer = 1000;
    options.buffersPerFile = static_cast<std::uint32_t>(perFile / 1000);
    QvQuantix_FileStream* stream = nullptr;
    if (QvQuantix_FileOpen("bench", nullptr, &options, store->path.c_str(), 2, &stream) != 0) {
        state.SkipWithError("QvQuantix_FileOpen failed");
        return nullptr;
    }
    bool ok = true;
    for (std::int64_t i = 0; i < count && ok; ++i) {
        // A measured value: a ramp with noise of a thousandth (about 5 coded
        // bytes per sample, so that a data file holds megabytes).
        const double noise = static_cast<double>((static_cast<std::uint64_t>(i) * 2654435761u >> 12) % 1000) * 1e-3;
        const double ramp = 0.5 * static_cast<double>(i) + noise;
        if (mixed) {
            const MixedSample sample{static_cast<std::int32_t>(i),
                                     static_cast<std::int16_t>(i / 1000 % 5),
                                     0,
                                     static_cast<float>(20.0 + 5.0 * std::sin(static_cast<double>(i) * 1e-4) + noise),
                                     0,
                                     ramp,
                                     i / 7 * 1000};
            ok = QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs) == 0;
        } else {
            const Sample sample{static_cast<std::int32_t>(i), 0, ramp};
            ok = QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs) == 0;
        }
    }
    ok = QvQuantix_FileClose(stream) == 0 && ok;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(store->path)) {
        if (entry.path().extension() == ".qbx")
            files.push_back(entry.path());
        // The decoders come from the upload the store keeps, as a reader's do.
        if (entry.path().extension() == ".qsx" && ok) {
            ResultOr<QvKpw::SymbolAndTypeUpload> kept = ReadSymbolUploadFile(entry.path().string());
            ok = kept.IsOk();
            if (ok)
                store->upload = std::move(kept).Value();
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        ok = ok && SplitCodecBatches(file, store->batches);
        store->fileBytes += fs::file_size(file);
    }
    if (!ok) {
        state.SkipWithError("writing the codec store failed");
        return nullptr;
    }
    made.push_back(std::move(store));
    return made.back().get();
}

// The codecs' own decode of every batch: the counter's sum.
std::int64_t DecodeBatchesSum(const CodecReadStore& store, CodecDecoderSet& set, std::uint32_t counterSlot) {
    std::int64_t sum = 0;
    for (const CodecReadStore::Batch& batch : store.batches) {
        if (set.BatchSize() < batch.count && !set.Prepare(batch.count))
            return -1;
        set.ResetStates();
        BitStreamReader reader(batch.bits.data(), batch.bits.size());
        set.DecodeBatch(reader, batch.count);
        if (reader.overrun)
            return -1;
        const std::uint8_t* values = set.SlotValues(counterSlot);
        const std::uint32_t width = set.Slots()[counterSlot].byteWidth;
        for (std::uint32_t k = 0; k < batch.count; ++k) {
            std::int32_t v = 0;
            std::memcpy(&v, values + static_cast<std::uint64_t>(k) * width, 4);
            sum += v;
        }
    }
    return sum;
}

void BM_FreshHandleCodecForEachSample(benchmark::State& state) {
    const CodecReadStore* store = CodecReadStoreOf(state.range(0), state.range(1), state.range(2) != 0, state);
    if (store == nullptr)
        return;
    StreamDecoderContext context;
    DecoderSetList sets;
    if (!BuildStreamDecoders(context, store->upload, sets).IsOk() || sets.size() != 1) {
        state.SkipWithError("building the decoders failed");
        return;
    }
    CodecDecoderSet& set = *sets.front();
    std::uint32_t counterSlot = UINT32_MAX;
    for (std::uint32_t s = 0; s < set.Slots().size(); ++s)
        if (set.Slots()[s].offset == 0 && set.Slots()[s].byteWidth == 4)
            counterSlot = s;
    if (counterSlot == UINT32_MAX) {
        state.SkipWithError("no counter slot");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const std::int64_t expected = (store->count - 1) * store->count / 2;
    double oursSeconds = 0, peerSeconds = 0, firstSeconds = 0;
    std::uint64_t growth = 0;
    bool first = true;
    for (auto _ : state) {
        FreshReading reading;
        const std::uint64_t before = ResidentBytes();
        const auto t0 = Clock::now();
        QvQuantix_FileStream* stream = nullptr;
        if (QvQuantix_FileOpen("bench", nullptr, nullptr, store->path.c_str(), 1, &stream) != 0) {
            state.SkipWithError("read-only open failed");
            return;
        }
        const std::int32_t read =
            QvQuantix_FileForEachSample(stream, kT0, kT0 + store->count * kMs, 1, &reading, &SumFreshReading, 0);
        const std::uint64_t after = ResidentBytes();
        (void)QvQuantix_FileClose(stream);
        const auto t1 = Clock::now();
        const std::int64_t peerSum = DecodeBatchesSum(*store, set, counterSlot);
        const auto t2 = Clock::now();
        if (read != 0 || reading.count != static_cast<std::uint64_t>(store->count) || reading.sum != expected ||
            peerSum != expected) {
            state.SkipWithError("not every sample was read");
            return;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
        firstSeconds += std::chrono::duration<double>(reading.firstAt - t0).count();
        if (first)
            growth = after > before ? after - before : 0;
        first = false;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(store->count) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["peer/s"] = n / peerSeconds;
    state.counters["ratio"] = peerSeconds / oursSeconds;
    state.counters["first_sample_ms"] = firstSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["rss_growth_mb"] = static_cast<double>(growth) / 1e6;
    state.counters["file_bytes_per_sample"] = static_cast<double>(store->fileBytes) / static_cast<double>(store->count);
}
BENCHMARK(BM_FreshHandleCodecForEachSample)
    ->ArgNames({"samples", "perFile", "mixed"})
    ->Args({1000000, 1000000, 0})
    ->Args({10000000, 1000000, 0})
    ->Args({1000000, 10000, 0})
    ->Args({1000000, 1000000, 1})
    ->Args({1000000, 10000, 1})
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
