// The result word on its hot paths, against a plain int in the same run:
// success and bare codes must allocate nothing and cost a few instructions.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_counter.h"
#include "measlib/foundation/result.h"

namespace {

using QvMeasSrv::Result;

// Kept out of line so that each call really passes and returns the value.
[[gnu::noinline]] int PlainStep(int input) {
    benchmark::DoNotOptimize(input);
    return input < 0 ? 0x70B : 0;
}

[[gnu::noinline]] Result ResultStep(int input) {
    benchmark::DoNotOptimize(input);
    return input < 0 ? Result::FromCode(0x70B) : Result();
}

[[gnu::noinline]] int PlainChain(int input) {
    int rc = PlainStep(input);
    if (rc != 0)
        return rc;
    return PlainStep(input + 1);
}

[[gnu::noinline]] Result ResultChain(int input) {
    QV_TRY(ResultStep(input));
    return ResultStep(input + 1);
}

void ReportAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_iter"] = benchmark::Counter(static_cast<double>(QvBench::AllocationCount() - before) /
                                                           static_cast<double>(state.iterations()));
}

void BM_PlainIntSuccess(benchmark::State& state) {
    int input = 1;
    for (auto _ : state) {
        int rc = PlainStep(input);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_PlainIntSuccess);

void BM_ResultSuccess(benchmark::State& state) {
    int input = 1;
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        Result r = ResultStep(input);
        bool ok = r.IsOk();
        benchmark::DoNotOptimize(ok);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ResultSuccess);

void BM_PlainIntErrorCode(benchmark::State& state) {
    int input = -1;
    for (auto _ : state) {
        int rc = PlainStep(input);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_PlainIntErrorCode);

void BM_ResultSmallCode(benchmark::State& state) {
    int input = -1;
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        Result r = ResultStep(input);
        std::uint32_t code = r.Code();
        benchmark::DoNotOptimize(code);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ResultSmallCode);

void BM_PlainIntPropagate(benchmark::State& state) {
    int input = 1;
    for (auto _ : state) {
        int rc = PlainChain(input);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_PlainIntPropagate);

void BM_ResultPropagate(benchmark::State& state) {
    int input = 1;
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        Result r = ResultChain(input);
        bool ok = r.IsOk();
        benchmark::DoNotOptimize(ok);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ResultPropagate);

void BM_ResultCopySmall(benchmark::State& state) {
    Result source = Result::FromCode(0x70C);
    benchmark::DoNotOptimize(source);
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        Result copy = source;
        benchmark::DoNotOptimize(copy);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ResultCopySmall);

// For scale: a failure with a message makes one record.
void BM_ResultRecord(benchmark::State& state) {
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        Result r = Result::FromCodeText(0x70B, "Invalid value.");
        benchmark::DoNotOptimize(r);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ResultRecord);

}  // namespace
