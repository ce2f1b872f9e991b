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
// `perSegment` samples of every channel.
std::string WriteForeignFile(const char* name, std::uint32_t segments, std::uint32_t perSegment) {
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
            for (std::uint32_t k = 0; k < perSegment; ++k)
                raw.Num(0.5 * c + 1e-3 * (s * perSegment + k));
        }
        const tb::Bytes segment = tb::Segment(tb::kMeta | tb::kNewList | tb::kRaw, objects, raw.out);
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
// the sum keeps the reads.
double ReadOurs(const std::string& path, double& sum, std::uint64_t& samples) {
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
        double v = 0;
        std::memcpy(&v, static_cast<const std::uint8_t*>(data) + 8 * (kChannels - 1), 8);
        sum += v;
        ++samples;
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

using SummingSink = QvBench::LastChannelSum<kChannels>;

// Every sample as a time range read into a sink, the library's read for
// stores and the C API's callbacks: the samples go in the runs the reader
// decodes.
double ReadOursInRuns(const std::string& path, double& sum, std::uint64_t& samples) {
    const auto start = std::chrono::steady_clock::now();
    QvMeasSrv::TdmsFileReader reader;
    SummingSink sink;
    if (!reader.Open(path).IsOk() || !reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false).IsOk())
        return -1;
    (void)reader.Close();
    sum += sink.sum;
    samples += sink.samples;
    return Seconds(start);
}

double ReadPageCache(const std::string& path, std::uint64_t& bytes) {
    return QvBench::ReadFromPageCache({path}, bytes);
}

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
    double ours = 0, runs = 0, cache = 0, peer = 0, open = 0;
    bool peerRan = true;
    for (auto _ : state) {
        double sum = 0;
        std::uint64_t samples = 0, inRuns = 0, bytes = 0;
        const double o = ReadOurs(path, sum, samples);
        const double r = ReadOursInRuns(path, sum, inRuns);
        const double opened = OpenOnly(path);
        open += opened;
        if (o < 0 || r < 0 || opened < 0 || samples != std::uint64_t{kSegments} * kPerSegment || inRuns != samples) {
            state.SkipWithError("the reader did not read every sample");
            return;
        }
        benchmark::DoNotOptimize(sum);
        ours += o;
        runs += r;
        cache += ReadPageCache(path, bytes);
        const double p = ReadPeer(path);
        peerRan = peerRan && p >= 0;
        peer += p;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["page_cache_s"] = cache / n;
    state.counters["ours_per_page_cache"] = ours / cache;
    state.counters["runs_s"] = runs / n;
    state.counters["runs_per_page_cache"] = runs / cache;
    state.counters["open_s"] = open / n;
    if (peerRan) {
        state.counters["nptdms_s"] = peer / n;
        state.counters["ours_per_nptdms"] = ours / peer;
        state.counters["runs_per_nptdms"] = runs / peer;
    }
}
BENCHMARK(BM_ReadForeignTdms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenManySegments(benchmark::State& state) {
    const std::string& path = ManySegmentsFile();
    if (path.empty()) {
        state.SkipWithError("the TDMS file could not be written");
        return;
    }
    double open = 0, cache = 0;
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        const double opened = OpenOnly(path);
        if (opened < 0) {
            state.SkipWithError("the reader did not open the file");
            return;
        }
        open += opened;
        cache += ReadPageCache(path, bytes);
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
    for (const std::string* written : {&ForeignFile(), &ManySegmentsFile()}) {
        std::error_code ignored;
        if (!written->empty())
            fs::remove_all(fs::path(*written).parent_path(), ignored);
    }
    return 0;
}
