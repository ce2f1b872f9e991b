// A MAT file of 1,000,000 samples x 8 LREAL channels (Batch layout, written
// once by the library's MAT writer) read through the C API's MAT reader
// (open, every sample, close), beside scipy.io.loadmat of the same file and
// a plain read of its bytes from the page cache, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "summing_sink.h"
#include "timed_peer.h"
#include "measlib/formats/mat_files.h"
#include "measlib/stream/dataset_samples.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kChannels = 8;
constexpr std::int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string WriteFile(const std::string& dir, std::uint32_t samples) {
    const std::string path = dir + "/batch.mat";
    QvMeasSrv::MatFileWriterOptions o;
    o.stream.layout = QvMeasSrv::MatLayout::Batch;
    o.stream.dcTime = true;
    o.stream.cycleTime = 1000000;
    o.stream.sampleCapacity = samples;
    o.stream.sampleSize = 8 * kChannels;
    for (std::uint32_t c = 0; c < kChannels; ++c)
        o.stream.channels.push_back({"ch" + std::to_string(c), QvMeasSrv::mxDOUBLE_CLASS, 8});
    QvMeasSrv::MatFileWriter writer;
    if (!writer.OpenSingleFile(path, o).IsOk())
        return std::string();
    std::vector<std::uint8_t> image(8 * kChannels);
    for (std::uint32_t i = 0; i < samples; ++i) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const double v = i * 0.001 + c;
            std::memcpy(image.data() + 8 * c, &v, 8);
        }
        if (!writer.AddSample(QvMeasSrv::MemSample(image, kT0 + i * 1000000LL), nullptr).IsOk())
            return std::string();
    }
    return writer.Close().IsOk() ? path : std::string();
}

// Seconds of scipy.io.loadmat inside the peer's process (its start not
// counted); negative when scipy is not installed.
double ScipySeconds(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys, time, scipy.io; t = time.perf_counter(); "
        "m = scipy.io.loadmat(sys.argv[1]); print(time.perf_counter() - t)\" '" +
        path + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char out[128] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    const int status = ::pclose(pipe);
    return status == 0 && n != 0 ? std::strtod(out, nullptr) : -1;
}

using CheckingSink = QvBench::LastChannelCheck<kChannels>;

// Every sample as a time range read into a sink, the library's read for
// stores and the C API's callbacks: the samples go in the runs the reader
// decodes. Negative when the reader fails.
double RunsSeconds(const std::string& path, QvBench::ValueCheck& check) {
    const Clock::time_point from = Clock::now();
    QvMeasSrv::MatFileReader reader;
    CheckingSink sink;
    if (!reader.Open(path).IsOk() || !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
        return -1;
    (void)reader.Close();
    check = sink.check;
    return Seconds(from);
}

// The reader opened and closed alone (its count, first and last time
// learnt); negative when it does not open.
double OpenSeconds(const std::string& path) {
    const Clock::time_point from = Clock::now();
    QvMeasSrv::MatFileReader reader;
    if (!reader.Open(path).IsOk())
        return -1;
    (void)reader.Close();
    return Seconds(from);
}

double PageCacheSeconds(const std::string& path, std::uint32_t samples, QvBench::ValueCheck& check) {
    std::uint64_t bytes = 0;
    return QvBench::ReadFromPageCache({path}, bytes, samples, check);
}

// The floor of a compressed file's read: its bytes from the page cache
// and every compressed element of it inflated by zlib alone into one
// reused buffer of 256 KiB (no parse, nothing kept). Negative when the
// file is not a level 5 file of compressed elements.
double InflateSeconds(const std::string& path) {
    const Clock::time_point from = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) != 0;)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    std::vector<std::uint8_t> out(256 << 10);
    std::size_t at = 128, elements = 0, inflated = 0;
    while (at + 8 <= bytes.size()) {
        std::uint32_t type, size;
        std::memcpy(&type, bytes.data() + at, 4);
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (type != 15 || size > bytes.size() - at - 8)
            return -1;
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            return -1;
        z.next_in = bytes.data() + at + 8;
        z.avail_in = size;
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            inflated += out.size() - z.avail_out;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return -1;
        at += 8 + size;
        ++elements;
    }
    benchmark::DoNotOptimize(inflated);
    return elements != 0 ? Seconds(from) : -1;
}

// The process's peak resident memory since the last ResetPeakMemory, in
// MiB (0 where the system does not tell).
void ResetPeakMemory() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
double PeakMemoryMib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtod(line + 6, nullptr);
    std::fclose(f);
    return kib / 1024;
}

// The range read's least seconds beside loadmat's and the page cache's
// (and, for a compressed file, zlib's) over the iterations.
struct RangeTotals {
    static constexpr double kNone = std::numeric_limits<double>::infinity();
    double runs = kNone, scipy = kNone, cache = kNone;
    // The read sample by sample through the C API, where it is measured.
    double ours = kNone;
    // The most resident memory the process had during a range read.
    double peak = 0;
    // Negative: not measured (an uncompressed file) or not run (scipy).
    double inflate = -1;
    // The open alone, measured with `inflate`.
    double open = kNone;
};

// The page cache read, the range read and (given) the read sample by
// sample take turns (LeastOfTurns: one turn to warm, then kTurns timed, the
// least of each), so the page cache is read in the state the reader reads
// in, not straight after loadmat emptied the caches; then loadmat (and for
// a compressed file zlib alone and the open) once. Each read adds the
// values it is given (the page cache read as many words of the file) into
// a check of their bits, the same cheap work for every row; the two reads
// of the reader must end with the same check. False (the state told why)
// when a read does not give every sample.
constexpr int kTurns = 7;

bool RangeRound(benchmark::State& state, const std::string& path, std::uint32_t samples, RangeTotals& totals,
                const std::function<double(QvBench::ValueCheck&)>& perSample = nullptr) {
    QvBench::ValueCheck floorCheck, runsCheck, oursCheck;
    const std::array<double, 3> least =
        QvBench::LeastOfTurns<3>(kTurns, {[&] {
                                              floorCheck = {};
                                              return PageCacheSeconds(path, samples, floorCheck);
                                          },
                                          [&] {
                                              runsCheck = {};
                                              ResetPeakMemory();
                                              const double r = RunsSeconds(path, runsCheck);
                                              totals.peak = std::max(totals.peak, PeakMemoryMib());
                                              return runsCheck.count == samples ? r : -1;
                                          },
                                          [&] {
                                              oursCheck = {};
                                              return perSample ? perSample(oursCheck) : 0.0;
                                          }});
    benchmark::DoNotOptimize(floorCheck.bits);
    if (least[1] < 0) {
        state.SkipWithError("the range read did not give every sample");
        return false;
    }
    if (least[2] < 0) {
        state.SkipWithError("the reader did not give every sample");
        return false;
    }
    if (perSample && oursCheck.bits != runsCheck.bits) {
        state.SkipWithError("the C API's read and the range read gave different values");
        return false;
    }
    totals.cache = std::min(totals.cache, least[0]);
    totals.runs = std::min(totals.runs, least[1]);
    if (perSample)
        totals.ours = std::min(totals.ours, least[2]);
    const double scipy = ScipySeconds(path);
    totals.scipy = scipy < 0 || totals.scipy < 0 ? -1 : std::min(totals.scipy, scipy);
    if (totals.inflate != -1) {
        const double z = InflateSeconds(path);
        const double o = OpenSeconds(path);
        totals.inflate = z < 0 || o < 0 ? -1 : std::min(totals.inflate, z);
        totals.open = std::min(totals.open, o);
    }
    return true;
}

void RangeCounters(benchmark::State& state, const RangeTotals& totals) {
    state.counters["page_cache_s"] = totals.cache;
    state.counters["runs_s"] = totals.runs;
    state.counters["runs_cache_ratio"] = totals.runs / totals.cache;
    if (totals.peak > 0)
        state.counters["runs_peak_mib"] = totals.peak;
    if (totals.scipy > 0) {
        state.counters["scipy_s"] = totals.scipy;
        state.counters["runs_scipy_ratio"] = totals.runs / totals.scipy;
    }
    if (totals.inflate > 0) {
        state.counters["zlib_s"] = totals.inflate;
        state.counters["runs_zlib_ratio"] = totals.runs / totals.inflate;
        state.counters["open_s"] = totals.open;
        state.counters["open_zlib_ratio"] = totals.open / totals.inflate;
    }
    if (totals.ours < RangeTotals::kNone) {
        state.counters["ours_s"] = totals.ours;
        state.counters["cache_ratio"] = totals.ours / totals.cache;
        if (totals.scipy > 0)
            state.counters["scipy_ratio"] = totals.ours / totals.scipy;
    }
}

// The C API's read sample by sample: open, MoveNext and GetSample per
// sample, close. Negative when it does not give every sample.
double ReadThroughCApi(const std::string& path, std::uint32_t samples, QvBench::ValueCheck& check) {
    const Clock::time_point from = Clock::now();
    void* reader = nullptr;
    if (QvQuantix_Internal_MatFileReaderOpen(path.c_str(), &reader) != 0)
        return -1;
    std::uint8_t more = 0;
    while (QvQuantix_Internal_MatFileReaderMoveNext(reader, &more) == 0 && more != 0) {
        const void* data = nullptr;
        std::uint32_t size = 0;
        std::int64_t t = 0;
        (void)QvQuantix_Internal_MatFileReaderGetSample(reader, 0, &data, &size, &t);
        check.Add(static_cast<const std::uint8_t*>(data) + 8 * (kChannels - 1));
    }
    (void)QvQuantix_Internal_MatFileReaderClose(reader);
    const double seconds = Seconds(from);
    return check.count == samples ? seconds : -1;
}

void BM_ReadMatBatch(benchmark::State& state) {
    const std::uint32_t samples = static_cast<std::uint32_t>(state.range(0));
    const std::string dir = (fs::temp_directory_path() / ("qv_bench_matread_" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    const std::string path = WriteFile(dir, samples);
    if (path.empty()) {
        state.SkipWithError("writing the MAT file failed");
        return;
    }
    RangeTotals totals;
    for (auto _ : state)
        if (!RangeRound(state, path, samples, totals,
                        [&](QvBench::ValueCheck& check) { return ReadThroughCApi(path, samples, check); }))
            break;
    RangeCounters(state, totals);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ReadMatBatch)->ArgName("samples")->Arg(1000000)->Iterations(3)->Unit(benchmark::kSecond);

// A file scipy's savemat writes (in a child Python): eight double vectors
// of `samples` values, one variable each (a row vector, scipy's default),
// compressed or not; empty when scipy does not run.
std::string WriteScipyFile(const std::string& dir, std::uint32_t samples, bool compressed) {
    const std::string path = dir + (compressed ? "/scipy_compressed.mat" : "/scipy.mat");
    const char* program =
        "import sys, numpy as np, scipy.io\n"
        "k = np.arange(int(sys.argv[2])) * 0.001\n"
        "scipy.io.savemat(sys.argv[1], {'c%d' % c: k + c for c in range(8)}, do_compression=sys.argv[3] == '1')\n"
        "print(0)\n";
    return QvBench::RunTimedPython(program, {path, std::to_string(samples), compressed ? "1" : "0"}, std::string()) >= 0
               ? path
               : std::string();
}

// scipy's file read as one time range into a sink, beside loadmat and the
// page cache.
void BM_ReadScipyMat(benchmark::State& state) {
    constexpr std::uint32_t kSamples = 1000000;
    const bool compressed = state.range(0) != 0;
    const std::string dir = (fs::temp_directory_path() / ("qv_bench_matread_" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    const std::string path = WriteScipyFile(dir, kSamples, compressed);
    if (path.empty()) {
        state.SkipWithError("scipy did not write its file");
        return;
    }
    RangeTotals totals;
    if (compressed)
        totals.inflate = RangeTotals::kNone;
    for (auto _ : state)
        if (!RangeRound(state, path, kSamples, totals))
            break;
    RangeCounters(state, totals);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ReadScipyMat)->ArgName("compressed")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
