// Reading COMTRADE (BINARY and ASCII) and CSV files of 1,000,000 samples of
// 8 channels, as other programs write them, through the C API's readers (a
// program's MoveNext and GetSample per sample) and as one time range into a
// sink that takes the readers' runs, beside the same bytes read from the page
// cache and the peer reading the same file in the same run: python-comtrade
// (given its folder) and Python's csv module (float() of every field).
//
//   bench_comtrade_read [--comtrade=<folder holding comtrade.py>] [benchmark flags]
//
// Without --comtrade (or when it does not run) its counters are left out.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_reader.h"
#include "summing_sink.h"
#include "timed_peer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSamples = 1000000;
constexpr std::uint32_t kChannels = 8;
constexpr std::int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time, 1 ms apart

std::string& ComtradeFolder() {
    static std::string folder;
    return folder;
}

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "qv_bench_comtrade_read_XXXXXX").string();
        return ::mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
    }();
    return folder;
}

// The raw value of channel c in sample k (16 bits, both signs).
int RawOf(std::uint32_t k, std::uint32_t c) { return static_cast<int>((k * 37u + c * 1000u) % 60000u) - 30000; }

// A C37.111-1999 configuration and data file pair; returns the .cfg path.
std::string WriteComtrade(bool binary) {
    if (ScratchFolder().empty())
        return std::string();
    const std::string stem = ScratchFolder() + (binary ? "/binary" : "/ascii");
    std::FILE* cfg = std::fopen((stem + ".cfg").c_str(), "wb");
    std::FILE* dat = std::fopen((stem + ".dat").c_str(), "wb");
    if (cfg == nullptr || dat == nullptr) {
        if (cfg != nullptr)
            std::fclose(cfg);
        if (dat != nullptr)
            std::fclose(dat);
        return std::string();
    }
    std::fprintf(cfg, "Bench station,Recorder 1,1999\r\n%u,%uA,0D\r\n", kChannels, kChannels);
    for (std::uint32_t c = 0; c < kChannels; ++c)
        std::fprintf(cfg, "%u,c%u,,,V,0.001,%g,0,-32767,32767,1,1,P\r\n", c + 1, c, 0.5 * c);
    std::fprintf(cfg, "50\r\n1\r\n1000,%u\r\n01/01/2026,00:00:00.000000\r\n01/01/2026,00:00:00.000000\r\n%s\r\n1\r\n",
                 kSamples, binary ? "BINARY" : "ASCII");
    std::vector<std::uint8_t> record(8 + 2 * kChannels);
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        const std::uint32_t n = k + 1, t = k * 1000;
        if (binary) {
            std::memcpy(record.data(), &n, 4);
            std::memcpy(record.data() + 4, &t, 4);
            for (std::uint32_t c = 0; c < kChannels; ++c) {
                const std::int16_t v = static_cast<std::int16_t>(RawOf(k, c));
                std::memcpy(record.data() + 8 + 2 * c, &v, 2);
            }
            std::fwrite(record.data(), 1, record.size(), dat);
        } else {
            std::fprintf(dat, "%u,%u", n, t);
            for (std::uint32_t c = 0; c < kChannels; ++c)
                std::fprintf(dat, ",%d", RawOf(k, c));
            std::fputs("\r\n", dat);
        }
    }
    std::fclose(cfg);
    std::fclose(dat);
    return stem + ".cfg";
}

// A CSV file as a program writes one with Python's csv module: a header of
// names, the time in nanoseconds, the values with three decimals.
std::string WriteCsv() {
    if (ScratchFolder().empty())
        return std::string();
    const std::string path = ScratchFolder() + "/values.csv";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return std::string();
    std::fputs("time", f);
    for (std::uint32_t c = 0; c < kChannels; ++c)
        std::fprintf(f, ",c%u", c);
    std::fputs("\r\n", f);
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        std::fprintf(f, "%lld", static_cast<long long>(kT0 + static_cast<std::int64_t>(k) * 1000000));
        for (std::uint32_t c = 0; c < kChannels; ++c)
            std::fprintf(f, ",%.3f", 0.5 * c + 0.001 * RawOf(k, c));
        std::fputs("\r\n", f);
    }
    std::fclose(f);
    return path;
}

enum class Kind { ComtradeBinary, ComtradeAscii, Csv };

const std::string& FileOf(Kind kind) {
    static const std::string binary = WriteComtrade(true);
    static const std::string ascii = WriteComtrade(false);
    static const std::string csv = WriteCsv();
    return kind == Kind::ComtradeBinary ? binary : kind == Kind::ComtradeAscii ? ascii : csv;
}

std::vector<std::string> BytesOf(Kind kind) {
    const std::string& path = FileOf(kind);
    if (kind == Kind::Csv)
        return {path};
    return {path, path.substr(0, path.size() - 4) + ".dat"};
}

struct CApi {
    int32_t (*open)(const char*, void**);
    int32_t (*moveNext)(void*, uint8_t*);
    int32_t (*getSample)(void*, uint32_t, const void**, uint32_t*, int64_t*);
    int32_t (*close)(void*);
};

// Every sample through the C API's reader (open, MoveNext and GetSample per
// sample, close), as a program using the library reads the file.
double ReadOurs(Kind kind, QvBench::ValueCheck& check) {
    const CApi api =
        kind == Kind::Csv
            ? CApi{QvQuantix_Internal_CsvFileReaderOpen, QvQuantix_Internal_CsvFileReaderMoveNext,
                   QvQuantix_Internal_CsvFileReaderGetSample, QvQuantix_Internal_CsvFileReaderClose}
            : CApi{QvQuantix_Internal_ComtradeFileReaderOpen, QvQuantix_Internal_ComtradeFileReaderMoveNext,
                   QvQuantix_Internal_ComtradeFileReaderGetSample, QvQuantix_Internal_ComtradeFileReaderClose};
    const auto start = std::chrono::steady_clock::now();
    void* reader = nullptr;
    if (api.open(FileOf(kind).c_str(), &reader) != 0)
        return -1;
    std::uint8_t more = 0;
    while (api.moveNext(reader, &more) == 0 && more != 0) {
        const void* data = nullptr;
        std::uint32_t size = 0;
        std::int64_t t = 0;
        if (api.getSample(reader, 0, &data, &size, &t) != 0 || size < 8 * kChannels)
            break;
        check.Add(static_cast<const std::uint8_t*>(data) + 8 * (kChannels - 1));
    }
    (void)api.close(reader);
    return QvBench::SecondsSince(start);
}

// Every sample as one time range read into a sink: the read behind the
// stores and the C API's sample callbacks.
double ReadOursInRuns(Kind kind, QvBench::ValueCheck& check) {
    const auto start = std::chrono::steady_clock::now();
    QvBench::LastChannelCheck<kChannels> sink;
    if (kind == Kind::Csv) {
        QvMeasSrv::CsvFileReader reader;
        if (!reader.Open(FileOf(kind), QvMeasSrv::CsvFileReaderOptions(), 0, 0).IsOk() ||
            !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
            return -1;
        (void)reader.Close();
    } else {
        QvMeasSrv::ComtradeFileReader reader;
        if (!reader.OpenFile(FileOf(kind)).IsOk() || !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
            return -1;
        (void)reader.Close();
    }
    check = sink.check;
    return QvBench::SecondsSince(start);
}

// The second half of the CSV file as one time range into the sink, with the
// neighbours flag set (the row before the range and the one after it) or
// without: the rows before the range are passed over either way.
double ReadCsvSecondHalf(bool neighbours, std::uint64_t& samples) {
    const auto start = std::chrono::steady_clock::now();
    QvBench::LastChannelCheck<kChannels> sink;
    QvMeasSrv::CsvFileReader reader;
    const std::int64_t from = kT0 + static_cast<std::int64_t>(kSamples / 2) * 1000000;
    if (!reader.Open(FileOf(Kind::Csv), QvMeasSrv::CsvFileReaderOptions(), 0, 0).IsOk() ||
        !reader.ReadRange(from, INT64_MAX, 1, sink, neighbours).IsOk())
        return -1;
    (void)reader.Close();
    samples = sink.check.count;
    return QvBench::SecondsSince(start);
}

// The floor of a text reader: every number of the data file's bytes (held
// in memory, not timed) through std::from_chars alone, the leading integer
// fields (the time; the sample number and time) as integers, the values as
// doubles. False when a line does not hold the numbers written.
double ParseNumbersAlone(Kind kind, double& sum, std::uint64_t& lines) {
    static std::string held[3];
    std::string& bytes = held[static_cast<int>(kind)];
    if (bytes.empty()) {
        const std::string path = BytesOf(kind).back();
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char block[1 << 16];
            for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
                bytes.append(block, n);
            std::fclose(f);
        }
        if (bytes.empty())
            return -1;
    }
    const std::uint32_t integers = kind == Kind::Csv ? 1 : 2;
    const auto start = std::chrono::steady_clock::now();
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    if (kind == Kind::Csv)  // the header of names
        at = static_cast<const char*>(std::memchr(at, '\n', bytes.size())) + 1;
    while (at < end) {
        for (std::uint32_t f = 0; f < integers + kChannels; ++f) {
            std::from_chars_result r{};
            if (f < integers) {
                long long v = 0;
                r = std::from_chars(at, end, v);
            } else {
                double v = 0;
                r = std::from_chars(at, end, v);
                sum += v;
            }
            if (r.ec != std::errc())
                return -1;
            at = r.ptr + 1;  // past ',' or '\r'
        }
        ++at;  // past '\n'
        ++lines;
    }
    return QvBench::SecondsSince(start);
}

// python-comtrade loads the pair and sums the last channel.
const char* const kComtradePeer =
    "import sys, time\n"
    "import comtrade\n"
    "t = time.perf_counter()\n"
    "r = comtrade.Comtrade()\n"
    "r.load(sys.argv[1])\n"
    "s = sum(r.analog[-1])\n"
    "print(time.perf_counter() - t, flush=True)\n";

// Python's csv module reads every row and converts every field.
const char* const kCsvPeer =
    "import csv, sys, time\n"
    "t = time.perf_counter()\n"
    "s = 0.0\n"
    "with open(sys.argv[1], newline='') as f:\n"
    "    rows = csv.reader(f)\n"
    "    next(rows)\n"
    "    for r in rows:\n"
    "        n = int(r[0])\n"
    "        v = [float(x) for x in r[1:]]\n"
    "        s += v[-1]\n"
    "print(time.perf_counter() - t, flush=True)\n";

double ReadPeer(Kind kind) {
    if (kind == Kind::Csv)
        return QvBench::RunTimedPython(kCsvPeer, {FileOf(kind)}, std::string());
    if (ComtradeFolder().empty())
        return -1;
    return QvBench::RunTimedPython(kComtradePeer, {FileOf(kind)}, ComtradeFolder());
}

// Per iteration the page cache read, the read sample by sample and the
// range read take turns (LeastOfTurns: one turn to warm, then kTurns
// timed); each counter is the least time any iteration gave, the peer's
// too (it runs once an iteration, after the turns). Each read adds the
// values it is given (the page cache read as many words of the file) into
// a check of their bits, the same cheap work for every row; both readers
// must end with the same check.
constexpr int kTurns = 7;

void BM_Read(benchmark::State& state, Kind kind, const char* peerName) {
    if (FileOf(kind).empty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    const bool text = kind != Kind::ComtradeBinary;
    const double none = std::numeric_limits<double>::infinity();
    double ours = none, runs = none, cache = none, floor = none, peer = none, half = none, neighbours = none;
    bool peerRan = true;
    for (auto _ : state) {
        double sum = 0;
        QvBench::ValueCheck floorCheck, oursCheck, runsCheck;
        const std::array<double, 3> least = QvBench::LeastOfTurns<3>(
            kTurns, {[&] {
                         std::uint64_t bytes = 0;
                         floorCheck = {};
                         return QvBench::ReadFromPageCache(BytesOf(kind), bytes, kSamples, floorCheck);
                     },
                     [&] {
                         oursCheck = {};
                         const double o = ReadOurs(kind, oursCheck);
                         return oursCheck.count == kSamples ? o : -1;
                     },
                     [&] {
                         runsCheck = {};
                         const double r = ReadOursInRuns(kind, runsCheck);
                         return runsCheck.count == kSamples ? r : -1;
                     }});
        if (least[0] < 0) {
            state.SkipWithError("the file's bytes did not read");
            return;
        }
        if (least[1] < 0 || least[2] < 0) {
            state.SkipWithError("the reader did not read every sample");
            return;
        }
        if (oursCheck.bits != runsCheck.bits) {
            state.SkipWithError("the C API's read and the range read gave different values");
            return;
        }
        benchmark::DoNotOptimize(floorCheck.bits);
        cache = std::min(cache, least[0]);
        ours = std::min(ours, least[1]);
        runs = std::min(runs, least[2]);
        if (kind == Kind::Csv) {
            std::uint64_t plain = 0, widened = 0;
            const double h = ReadCsvSecondHalf(false, plain);
            const double w = ReadCsvSecondHalf(true, widened);
            if (h < 0 || w < 0 || plain != kSamples / 2 || widened != plain + 1) {
                state.SkipWithError("the second half was not read");
                return;
            }
            half = std::min(half, h);
            neighbours = std::min(neighbours, w);
        }
        benchmark::DoNotOptimize(sum);
        if (text) {
            std::uint64_t lines = 0;
            const double f = ParseNumbersAlone(kind, sum, lines);
            if (f < 0 || lines != kSamples) {
                state.SkipWithError("the numbers did not parse");
                return;
            }
            floor = std::min(floor, f);
        }
        const double p = ReadPeer(kind);
        peerRan = peerRan && p >= 0;
        peer = std::min(peer, p);
    }
    state.counters["ours_s"] = ours;
    state.counters["runs_s"] = runs;
    state.counters["page_cache_s"] = cache;
    state.counters["ours_per_page_cache"] = ours / cache;
    state.counters["runs_per_page_cache"] = runs / cache;
    if (text) {
        state.counters["floor_s"] = floor;
        state.counters["ours_per_floor"] = ours / floor;
        state.counters["runs_per_floor"] = runs / floor;
    }
    if (kind == Kind::Csv) {
        state.counters["half_s"] = half;
        state.counters["neighbours_per_half"] = neighbours / half;
    }
    if (peerRan) {
        state.counters[std::string(peerName) + "_s"] = peer;
        state.counters["ours_per_" + std::string(peerName)] = ours / peer;
        state.counters["runs_per_" + std::string(peerName)] = runs / peer;
    }
}
BENCHMARK_CAPTURE(BM_Read, comtrade_binary, Kind::ComtradeBinary, "comtrade")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, comtrade_ascii, Kind::ComtradeAscii, "comtrade")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, csv, Kind::Csv, "python_csv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--comtrade=", 11) == 0)
            ComtradeFolder() = argv[i] + 11;
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ScratchFolder().empty()) {
        std::error_code ignored;
        fs::remove_all(ScratchFolder(), ignored);
    }
    return 0;
}
