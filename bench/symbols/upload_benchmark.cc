// Uploads of many symbols: building them, reading them back into records,
// and looking a symbol up by path.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "measlib/model/symbol_lookup.h"
#include "measlib/model/upload_builder.h"

namespace QvMeasSrv {
namespace {

std::vector<Cfg::Symbol> ManySymbols(std::size_t count) {
    std::vector<Cfg::Symbol> symbols;
    symbols.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Cfg::Symbol symbol("MAIN.station" + std::to_string(i / 100) + ".value" + std::to_string(i), TypeId::LREAL,
                           static_cast<std::uint32_t>(8 * i), 0x4020);
        if (i % 10 == 0)
            symbol.Properties.emplace_back(std::string("Unit"), std::string("mm"));
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

void BM_BuildUpload(benchmark::State& state) {
    const std::vector<Cfg::Symbol> symbols = ManySymbols(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
        benchmark::DoNotOptimize(upload);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildUpload)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadUpload(benchmark::State& state) {
    auto upload = BuildSymbolUpload(ManySymbols(static_cast<std::size_t>(state.range(0))), std::vector<Cfg::Type>{});
    std::vector<Cfg::Symbol> symbols;
    for (auto _ : state) {
        if (!UploadToSymbols(*upload, symbols).IsOk())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(symbols.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(upload->TotalLength()));
}
BENCHMARK(BM_ReadUpload)->Arg(100000)->Unit(benchmark::kMillisecond);

// Taking the copied bytes of an upload (as from a file) computes its digest.
void BM_AssignUpload(benchmark::State& state) {
    auto upload = BuildSymbolUpload(ManySymbols(static_cast<std::size_t>(state.range(0))), std::vector<Cfg::Type>{});
    std::vector<std::uint8_t> bytes(upload->Data(), upload->Data() + upload->TotalLength());
    for (auto _ : state) {
        std::fill(bytes.begin() + 48, bytes.begin() + 64, 0);
        QvKpw::SymbolAndTypeUpload copy;
        copy.Assign(bytes.data(), bytes.size(), false);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AssignUpload)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FindSymbolByName(benchmark::State& state) {
    auto upload = BuildSymbolUpload(ManySymbols(10000), std::vector<Cfg::Type>{});
    const std::string name = "MAIN.station99.value9999";
    for (auto _ : state) {
        auto found = FindSymbolEntryByName(upload->SymbolArea(), name.c_str(), static_cast<std::uint32_t>(name.size()),
                                           nullptr, false);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindSymbolByName)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace QvMeasSrv
