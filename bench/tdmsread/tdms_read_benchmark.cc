// Reading a TDMS file of another writer: 1,000,000 samples of 8 LREAL
// channels in 100 segments (contiguous raw data, full metadata in every
// segment, as other libraries append), read whole through the C API's TDMS
// reader, beside the same bytes read from the page cache and the file read
// by npTDMS (a child Python process, timed inside it) in the same run; and
// the C API reader opened on a file of 10,000 small segments.
//
//   bench_tdms_read [--nptdms=<folder holding the nptdms package>] [benchmark flags]
//
// Without --nptdms (or when it does not run) the peer's counters are left out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "summing_sink.h"
#include "timed_peer.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/testing/tdms_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace tb = QvMeasSrv::TdmsBytes;

constexpr std::uint32_t kSegments = 100;
constexpr std::uint32_t kPerSegment = 10000;
constexpr std::uint32_t kChannels = 8;
constexpr std::int64_t kT0 = 820540800LL * 1000000000;

std::string& PeerFolder() {
    static std::string folder;
    return folder;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A file as another library appends it: `segments` segments of
// `perSegment` samples of every channel, contiguous or interleaved.
std::string WriteForeignFile(const char* name, std::uint32_t segments, std::uint32_t perSegment,
                             bool interleaved = false) {
    std::string pattern = (fs::temp_directory_path() / "qv_bench_tdms_read_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::string();
    const std::string path = pattern + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return std::string();
    for (std::uint32_t s = 0; s < segments; ++s) {
        std::vector<tb::Object> objects = {{"/", tb::Object::NoData, 0, 0, 0, {}},
                                           {"/'Data'", tb::Object::NoData, 0, 0, 0, {}}};
        tb::Writer raw(false);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            std::vector<tb::Property> properties;
            if (s == 0)
                properties = {tb::Stamp("wf_start_time", kT0), tb::Real("wf_increment", 0.001)};
            objects.push_back(
                {"/'Data'/'c" + std::to_string(c) + "'", tb::Object::Standard, tb::kDouble, perSegment, 0, properties});
        }
        for (std::uint32_t i = 0; i < kChannels * perSegment; ++i) {
            const std::uint32_t c = interleaved ? i % kChannels : i / perSegment;
            const std::uint32_t k = interleaved ? i / kChannels : i % perSegment;
            raw.Num(0.5 * c + 1e-3 * (s * perSegment + k));
        }
        const std::uint32_t toc = tb::kMeta | tb::kNewList | tb::kRaw | (interleaved ? tb::kInterleaved : 0);
        const tb::Bytes segment = tb::Segment(toc, objects, raw.out);
        std::fwrite(segment.data(), 1, segment.size(), f);
    }
    std::fclose(f);
    return path;
}

const std::string& ForeignFile() {
    static const std::string path = WriteForeignFile("other.tdms", kSegments, kPerSegment);
    return path;
}

// 10,000 segments of 10 samples each: the open's walk over many small
// segments.
constexpr std::uint32_t kSmallSegments = 10000;
constexpr std::uint32_t kSmallPerSegment = 10;

const std::string& ManySegmentsFile() {
    static const std::string path = WriteForeignFile("small.tdms", kSmallSegments, kSmallPerSegment);
    return path;
}

// Every sample through the C API's TDMS reader (open, every sample with
// MoveNext and GetSample, close), as a program using the library reads it;
// the last channel's value of each goes into the check.
double ReadOurs(const std::string& path, QvBench::ValueCheck& check) {
    const auto start = std::chrono::steady_clock::now();
    void* reader = nullptr;
    if (QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader) != 0)
        return -1;
    std::uint8_t more = 0;
    while (QvQuantix_Internal_TdmsFileReaderMoveNext(reader, &more) == 0 && more != 0) {
        const void* data = nullptr;
        std::uint32_t size = 0;
        std::int64_t t = 0;
        if (QvQuantix_Internal_TdmsFileReaderGetSample(reader, 0, &data, &size, &t) != 0 || size < 8 * kChannels)
            break;
        check.Add(static_cast<const std::uint8_t*>(data) + 8 * (kChannels - 1));
    }
    (void)QvQuantix_Internal_TdmsFileReaderClose(reader);
    return Seconds(start);
}

// The C API reader opened and closed without reading a sample: the walk
// over the file's segments an open makes.
double OpenOnly(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    void* reader = nullptr;
    if (QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader) != 0)
        return -1;
    (void)QvQuantix_Internal_TdmsFileReaderClose(reader);
    return Seconds(start);
}

using CheckingSink = QvBench::LastChannelCheck<kChannels>;

// Every sample as a time range read into a sink, the library's read for
// stores and the C API's callbacks: the samples go in the runs the reader
// decodes.
double ReadOursInRuns(const std::string& path, QvBench::ValueCheck& check) {
    const auto start = std::chrono::steady_clock::now();
    QvMeasSrv::TdmsFileReader reader;
    CheckingSink sink;
    if (!reader.Open(path).IsOk() || !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
        return -1;
    (void)reader.Close();
    check = sink.check;
    return Seconds(start);
}

// The file's bytes from the page cache, `values` 8-byte words of them added
// into a check as the readers add the values they deliver.
double ReadPageCache(const std::string& path, std::uint64_t values) {
    QvBench::ValueCheck check;
    std::uint64_t bytes = 0;
    const double seconds = QvBench::ReadFromPageCache({path}, bytes, values, check);
    benchmark::DoNotOptimize(check.bits);
    return seconds;
}

// The reads of a benchmark take turns (LeastOfTurns: one turn to warm, then
// seven timed, the least of each), so the page cache is read in the state
// the readers read in, not straight after the peer emptied the caches.
constexpr int kTurns = 7;

// npTDMS's TdmsFile.read of the whole file (and a sum over every channel),
// timed inside the child; negative when it does not run.
double ReadPeer(const std::string& path) {
    if (PeerFolder().empty())
        return -1;
    const char* program =
        "import sys, time\n"
        "from nptdms import TdmsFile\n"
        "t = time.perf_counter()\n"
        "f = TdmsFile.read(sys.argv[1])\n"
        "s = sum(float(c[:].sum()) for g in f.groups() for c in g.channels())\n"
        "print(time.perf_counter() - t, flush=True)\n";
    return QvBench::RunTimedPython(program, {path}, PeerFolder());
}

void BM_ReadForeignTdms(benchmark::State& state) {
    const std::string& path = ForeignFile();
    if (path.empty()) {
        state.SkipWithError("the TDMS file could not be written");
        return;
    }
    constexpr std::uint64_t kSamples = std::uint64_t{kSegments} * kPerSegment;
    constexpr double kNone = 1e300;
    double ours = kNone, runs = kNone, cache = kNone, peer = kNone, open = kNone;
    bool peerRan = true;
    for (auto _ : state) {
        QvBench::ValueCheck oursCheck, runsCheck;
        const std::array<double, 3> least =
            QvBench::LeastOfTurns<3>(kTurns, {[&] { return ReadPageCache(path, kSamples); },
                                              [&] {
                                                  runsCheck = {};
                                                  return ReadOursInRuns(path, runsCheck);
                                              },
                                              [&] {
                                                  oursCheck = {};
                                                  return ReadOurs(path, oursCheck);
                                              }});
        const double opened = OpenOnly(path);
        if (least[0] < 0 || least[1] < 0 || least[2] < 0 || opened < 0 || oursCheck.count != kSamples ||
            runsCheck.count != kSamples) {
            state.SkipWithError("the reader did not read every sample");
            return;
        }
        if (oursCheck.bits != runsCheck.bits) {
            state.SkipWithError("the C API's read and the range read gave different values");
            return;
        }
        cache = std::min(cache, least[0]);
        runs = std::min(runs, least[1]);
        ours = std::min(ours, least[2]);
        open = std::min(open, opened);
        const double p = ReadPeer(path);
        peerRan = peerRan && p >= 0;
        peer = std::min(peer, p);
    }
    state.counters["ours_s"] = ours;
    state.counters["page_cache_s"] = cache;
    state.counters["ours_per_page_cache"] = ours / cache;
    state.counters["runs_s"] = runs;
    state.counters["runs_per_page_cache"] = runs / cache;
    state.counters["open_s"] = open;
    if (peerRan) {
        state.counters["nptdms_s"] = peer;
        state.counters["ours_per_nptdms"] = ours / peer;
        state.counters["runs_per_nptdms"] = runs / peer;
    }
}
BENCHMARK(BM_ReadForeignTdms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A file npTDMS writes itself (its TdmsWriter, in a child Python): 1,000
// segments of 1,000 samples, two groups of four LREAL channels each, the
// waveform properties in the first segment only; empty when it does not
// run.
const std::string& NptdmsWrittenFile() {
    static const std::string path = [] {
        if (PeerFolder().empty())
            return std::string();
        std::string pattern = (fs::temp_directory_path() / "qv_bench_tdms_read_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::string();
        const std::string file = pattern + "/nptdms.tdms";
        const char* program =
            "import sys, numpy as np\n"
            "from nptdms import TdmsWriter, ChannelObject\n"
            "with TdmsWriter(sys.argv[1]) as w:\n"
            "    for s in range(1000):\n"
            "        k = np.arange(s * 1000, (s + 1) * 1000)\n"
            "        p = {'wf_start_time': np.datetime64('2026-01-01T00:00:00'), 'wf_increment': 0.001} if s == 0 else "
            "{}\n"
            "        w.write_segment([ChannelObject(g, 'c%d' % c, k * 0.001 + c, properties=p)\n"
            "                         for g in ('a', 'b') for c in range(4)])\n"
            "print(0)\n";
        return QvBench::RunTimedPython(program, {file}, PeerFolder()) >= 0 ? file : std::string();
    }();
    return path;
}

// The last LREAL of every sample image, whatever its size, into a check of
// its bits (`value_check.h`).
class LastValueCheck final : public QvMeasSrv::IDataSink {
  public:
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample& sample) override {
        QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
        std::vector<std::uint8_t> image(size);
        QV_TRY(sample.Read(image.data(), size, 0));
        if (size >= 8)
            check.Add(image.data() + size - 8);
        return true;
    }
    QvMeasSrv::ResultOr<bool> WriteRun(const QvMeasSrv::ImageRun& run, std::uint64_t& taken) override {
        if (run.size >= 8)
            check.AddRun(run.data + run.size - 8, run.stride, run.count);
        taken = run.count;
        return true;
    }
    QvBench::ValueCheck check;
};

// A file read as one time range into a sink (any image size), in turns
// with its bytes read from the page cache (as many words consumed as the
// read gives values), beside npTDMS reading it whole.
void ReadRangeBesidePeers(benchmark::State& state, const std::string& path) {
    constexpr double kNone = 1e300;
    double runs = kNone, cache = kNone, peer = kNone;
    bool peerRan = true;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        // The samples the file gives, for the page cache read's words.
        if (samples == 0) {
            QvMeasSrv::TdmsFileReader reader;
            LastValueCheck sink;
            if (!reader.Open(path).IsOk() || !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk()) {
                state.SkipWithError("the reader did not read the file");
                return;
            }
            samples = sink.check.count;
        }
        QvBench::ValueCheck check;
        const std::array<double, 2> least =
            QvBench::LeastOfTurns<2>(kTurns, {[&] { return ReadPageCache(path, samples); },
                                              [&] {
                                                  const auto start = std::chrono::steady_clock::now();
                                                  QvMeasSrv::TdmsFileReader reader;
                                                  LastValueCheck sink;
                                                  if (!reader.Open(path).IsOk() ||
                                                      !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
                                                      return -1.0;
                                                  (void)reader.Close();
                                                  check = sink.check;
                                                  return Seconds(start);
                                              }});
        if (least[0] < 0 || least[1] < 0 || check.count != samples) {
            state.SkipWithError("the reader did not read the file");
            return;
        }
        benchmark::DoNotOptimize(check.bits);
        cache = std::min(cache, least[0]);
        runs = std::min(runs, least[1]);
        const double p = ReadPeer(path);
        peerRan = peerRan && p >= 0;
        peer = std::min(peer, p);
    }
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["runs_s"] = runs;
    state.counters["page_cache_s"] = cache;
    state.counters["runs_per_page_cache"] = runs / cache;
    if (peerRan) {
        state.counters["nptdms_s"] = peer;
        state.counters["runs_per_nptdms"] = runs / peer;
    }
}

void BM_ReadNptdmsWritten(benchmark::State& state) {
    const std::string& path = NptdmsWrittenFile();
    if (path.empty()) {
        state.SkipWithError("npTDMS did not write its file (--nptdms not given or it does not run)");
        return;
    }
    ReadRangeBesidePeers(state, path);
}
BENCHMARK(BM_ReadNptdmsWritten)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The benchmark's file with interleaved raw data (rows of the 8 channels).
void BM_ReadInterleavedTdms(benchmark::State& state) {
    static const std::string path = WriteForeignFile("interleaved.tdms", kSegments, kPerSegment, true);
    if (path.empty()) {
        state.SkipWithError("the TDMS file could not be written");
        return;
    }
    ReadRangeBesidePeers(state, path);
    std::error_code ignored;
    fs::remove_all(fs::path(path).parent_path(), ignored);
}
BENCHMARK(BM_ReadInterleavedTdms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenManySegments(benchmark::State& state) {
    const std::string& path = ManySegmentsFile();
    if (path.empty()) {
        state.SkipWithError("the TDMS file could not be written");
        return;
    }
    double open = 0, cache = 0;
    for (auto _ : state) {
        const double opened = OpenOnly(path);
        if (opened < 0) {
            state.SkipWithError("the reader did not open the file");
            return;
        }
        open += opened;
        cache += ReadPageCache(path, 0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_s"] = open / n;
    state.counters["page_cache_s"] = cache / n;
    state.counters["open_per_page_cache"] = open / cache;
}
BENCHMARK(BM_OpenManySegments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--nptdms=", 9) == 0)
            PeerFolder() = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string* written : {&ForeignFile(), &ManySegmentsFile(), &NptdmsWrittenFile()}) {
        std::error_code ignored;
        if (!written->empty())
            fs::remove_all(fs::path(*written).parent_path(), ignored);
    }
    return 0;
}
