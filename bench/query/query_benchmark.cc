/*
 * Measures three parts of the query library on 100,000 in-memory samples each: a string filter
 * over two buffers, a join of two sources on tolerant keys, and a plain walk through a memory
 * store. Input data is prepared before the timing loop, while whatever an iteration uses up
 * (reader, iterator, join engine) is made anew inside it and counts towards the time. Rates are
 * given in samples or keys put in, not in results that came out.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "measlib/query/filter_iterator.h"
#include "measlib/query/join_engine.h"
#include "measlib/query/mem_readers.h"
#include "measlib/query/store_factory.h"

namespace QvMeasSrv {
namespace {

constexpr std::uint32_t kSamples = 100000;

// One sample: a DINT in buffer 0, an 8-byte text in buffer 1.
void BM_FilterIteratorStrings(benchmark::State& state) {
    std::vector<std::uint8_t> numbers(4 * kSamples), texts(8 * kSamples, 0);
    // Odd samples hold "abc" and even ones "xyz", each padded with zeros to 8 bytes, so the text
    // changes from every sample to the next.
    for (std::uint32_t i = 0; i < kSamples; ++i)
        std::memcpy(texts.data() + 8 * i, i % 2 ? "abc" : "xyz", 3);
    DatasetSymbolInfo n, s;
    n.symbol = Cfg::Symbol("n", TypeId::DINT, 0);
    s.symbol = Cfg::Symbol("s", TypeId::STRING, 0xFFFFFFFFu);
    s.symbol.Size = 8;
    // Points the symbol at the second memory block below, whose samples are 8 bytes apart; it has
    // to follow the order of the blocks.
    s.bufferIndex = 1;
    Cfg::FilterConfig config;
    Cfg::Comparison comparison;
    comparison.Lhs = s.symbol;
    comparison.Rhs = Cfg::Symbol("c", TypeId::STRING, 0u);
    comparison.Rhs.Properties.push_back(Cfg::Property("InitValue", "YWJj"));
    comparison.Operator = "startswith";
    config.Comparisons = {comparison};
    std::int64_t passed = 0;
    for (auto _ : state) {
        // The iterator takes ownership of the reader and runs it to its end, so each iteration
        // needs a new one. The blocks point into the two vectors, which have to outlive it.
        auto reader = std::make_unique<MemReader>(
            std::vector<MemBlock>{{4 * kSamples, 4, numbers.data()}, {8 * kSamples, 8, texts.data()}}, kSamples, 1, 0,
            0);
        FilterIterator it(std::move(reader), {n, s}, config);
        while (*it.Next())
            ++passed;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_FilterIteratorStrings);

class CountingSink final : public IJoinMatchSink {
  public:
    Result OnMatch(const JoinMatch&) override {
        ++matches;
        return Result();
    }
    // Adds up over all iterations, as one sink serves every engine.
    std::uint64_t matches = 0;
};

// Tolerant LREAL keys (no comparison kernel in the loop): source 1 retained
// and indexed, source 0 probing.
void BM_JoinHashProbeRetained(benchmark::State& state) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 16;
    config.EquiJoinOnKeys = true;
    config.LeftSymbols = config.RightSymbols = {Cfg::Symbol("k", TypeId::LREAL, 0)};
    // Probe keys lie 0.1 above a retained key: 7.1 is within 0.25 of 7, but 0.9 away from 8, so a
    // probe has just one key in reach.
    config.KeyTolerances = {0.25};
    config.SourceModes[1] = 1;
    CountingSink sink;
    for (auto _ : state) {
        // A new engine per iteration keeps the retained keys of one pass from matching in the
        // next; its configuration is part of the measured time.
        JoinEngine engine;
        if (!engine.Configure(config).IsOk()) {
            state.SkipWithError("configure");
            return;
        }
        // Source 1 goes in completely before source 0 starts, so each probe meets the full index.
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            const double key = i;
            (void)engine.PushKey(1, i, &key, 8, sink);
        }
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            const double key = i + 0.1;
            (void)engine.PushKey(0, i, &key, 8, sink);
        }
    }
    benchmark::DoNotOptimize(sink.matches);
    state.SetItemsProcessed(state.iterations() * 2 * kSamples);
}
BENCHMARK(BM_JoinHashProbeRetained);

void BM_StoreIteratorMemoryStore(benchmark::State& state) {
    // Each 12-byte image is an LREAL followed by a DINT without padding: sample 3 has 1.5 at byte
    // 36 and 3 at byte 44. The symbol offsets below must match this layout.
    std::vector<std::uint8_t> images(12 * kSamples);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        const double v = i * 0.5;
        std::memcpy(images.data() + 12 * i, &v, 8);
        std::memcpy(images.data() + 12 * i + 8, &i, 4);
    }
    DatasetSymbolInfo value, count;
    value.symbol = Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020);
    count.symbol = Cfg::Symbol("count", TypeId::DINT, 8, 0x4020);
    count.offset = 8;
    MemReader reader(images.data(), 12, kSamples, 1000000, 0, 0);
    // Built once, outside the loop, so only the iteration over the store is timed.
    ResultOr<std::shared_ptr<IStore>> store = CreateMemoryStoreFromReader(reader, {value, count}, false, 1000000);
    if (!store.IsOk()) {
        state.SkipWithError("memory store");
        return;
    }
    std::uint64_t read = 0;
    for (auto _ : state) {
        StoreIterator it(*store, StoreIteratorOptions{});
        while (*it.Next())
            ++read;
    }
    benchmark::DoNotOptimize(read);
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_StoreIteratorMemoryStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace QvMeasSrv
