// A reader following a file that its writer keeps appending to: after each
// step of appended samples the reader refreshes and reads the new samples.
// The MAT file reader runs beside the TDMS file reader (which counts a
// growing file from its segment lead-ins) over the same samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "c_api_export.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/stream/dataset_samples.h"

namespace {

namespace fs = std::filesystem;
using namespace QvMeasSrv;
using GrowClock = std::chrono::steady_clock;

constexpr std::int64_t kGrowCycle = 1000000;

// Counts the samples it is given and remembers the last time stamp.
class GrowCountingSink final : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        const ResultOr<std::int64_t> t = sample.Timestamp();
        if (!t.IsOk())
            return t.GetResult();
        ++count;
        last = *t;
        return true;
    }
    std::uint64_t count = 0;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
};

struct GrowTimes {
    double write = 0;
    double refresh = 0;
    double read = 0;
    bool complete = true;
};

// Appends `samples` samples of two doubles in steps of `step`; after each
// step the reader refreshes (opens after the first) and reads every sample
// after the last one it saw. Writer buffers hold one step, so each step
// reaches the file before the reader looks.
template <class Reader, class Writer>
GrowTimes RunGrowing(Writer& writer, const std::string& path, std::int64_t samples, std::int64_t step) {
    GrowTimes times;
    Reader reader;
    GrowCountingSink sink;
    bool open = false;
    double image[2] = {0, 0};
    for (std::int64_t done = 0; done < samples; done += step) {
        auto t0 = GrowClock::now();
        for (std::int64_t i = done; i < done + step; ++i) {
            image[0] = static_cast<double>(i);
            image[1] = -0.5 * static_cast<double>(i);
            if (!writer.AddSample(MemSample(image, sizeof image, i * kGrowCycle), nullptr).IsOk()) {
                times.complete = false;
                return times;
            }
        }
        auto t1 = GrowClock::now();
        const Result refreshed = open ? reader.Refresh() : reader.Open(path);
        open = open || refreshed.IsOk();
        auto t2 = GrowClock::now();
        const std::uint64_t before = sink.count;
        const std::int64_t from = sink.count == 0 ? std::numeric_limits<std::int64_t>::min() : sink.last + 1;
        const ResultOr<bool> read = reader.ReadRange(from, std::numeric_limits<std::int64_t>::max(), 1, sink, false);
        auto t3 = GrowClock::now();
        times.write += std::chrono::duration<double>(t1 - t0).count();
        times.refresh += std::chrono::duration<double>(t2 - t1).count();
        times.read += std::chrono::duration<double>(t3 - t2).count();
        if (!refreshed.IsOk() || !read.IsOk() || sink.count - before != static_cast<std::uint64_t>(step))
            times.complete = false;
    }
    (void)writer.Close();
    return times;
}

GrowTimes GrowMat(const std::string& path, std::int64_t samples, std::int64_t step) {
    MatFileWriterOptions options;
    options.stream.layout = MatLayout::Streaming;
    options.stream.dcTime = true;
    options.stream.sampleCapacity = static_cast<std::uint32_t>(step);
    options.stream.sampleSize = 16;
    options.stream.cycleTime = kGrowCycle;
    options.stream.channels = {{"a", mxDOUBLE_CLASS, 8}, {"b", mxDOUBLE_CLASS, 8}};
    MatFileWriter writer;
    if (!writer.OpenSingleFile(path, options).IsOk())
        return GrowTimes{0, 0, 0, false};
    return RunGrowing<MatFileReader>(writer, path, samples, step);
}

GrowTimes GrowTdms(const std::string& path, std::int64_t samples, std::int64_t step) {
    TdmsFileWriterOptions options(true);
    options.stream.defaultGroupName = "Data";
    options.stream.sampleSize = 16;
    options.stream.cycleTime = kGrowCycle;
    options.stream.samplesPerSegment = static_cast<std::uint32_t>(step);
    options.stream.channels = {{"a", "", kTdmsDouble, 8, {}}, {"b", "", kTdmsDouble, 8, {}}};
    TdmsFileWriter writer;
    if (!writer.OpenFile(path, options).IsOk())
        return GrowTimes{0, 0, 0, false};
    return RunGrowing<TdmsFileReader>(writer, path, samples, step);
}

void BM_RefreshGrowingFile(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    const std::int64_t step = state.range(1);
    const std::string dir = QvBench::ScratchFolder("qv_bench_growing");
    GrowTimes mat, tdms;
    bool complete = true;
    for (auto _ : state) {
        const GrowTimes m = GrowMat(dir + "/grow.mat", samples, step);
        const GrowTimes t = GrowTdms(dir + "/grow.tdms", samples, step);
        complete = complete && m.complete && t.complete;
        mat.refresh += m.refresh;
        mat.read += m.read;
        tdms.refresh += t.refresh;
        tdms.read += t.read;
        std::error_code ignored;
        fs::remove(dir + "/grow.mat", ignored);
        fs::remove(dir + "/grow.tdms", ignored);
    }
    const double runs = static_cast<double>(state.iterations());
    const double steps = static_cast<double>((samples + step - 1) / step) * runs;
    state.counters["mat_refresh_us_per_step"] = 1e6 * mat.refresh / steps;
    state.counters["mat_read_us_per_step"] = 1e6 * mat.read / steps;
    state.counters["tdms_refresh_us_per_step"] = 1e6 * tdms.refresh / steps;
    state.counters["tdms_read_us_per_step"] = 1e6 * tdms.read / steps;
    // Above 1 the MAT reader takes longer than the TDMS reader.
    state.counters["ratio"] = (mat.refresh + mat.read) / (tdms.refresh + tdms.read);
    state.counters["refresh_ratio"] = mat.refresh / tdms.refresh;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!complete)
        state.SkipWithError("a reader missed or repeated samples");
}
// Four times the samples in the same steps: work that re-reads the whole
// file at every step takes about sixteen times as long in total, work that
// reads only the new samples four times.
BENCHMARK(BM_RefreshGrowingFile)
    ->ArgNames({"samples", "step"})
    ->Args({6000, 500})
    ->Args({24000, 500})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
