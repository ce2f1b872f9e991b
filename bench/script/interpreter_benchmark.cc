// The interpreter on a small loop (a sum of squares over 1000 integers)
// against the same work in C++, and the compilation of that script.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "measlib/script/compiler.h"
#include "measlib/script/interpreter.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/sample_rte.h"

namespace {

using namespace QvMeasSrv;

const std::string kLoop = "var s = 0; for (var i = 0; i < 1000; i++) { s = s + i * i; } __output = s;";

struct LoopScript {
    SampleScriptRTE rte;
    double output = 0;
    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;

    LoopScript() {
        DefaultTypeResolver resolver;
        (void)rte.BindSymbols({}, 0, &resolver);
        (void)rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL");
        (void)interpreter.Compile(kLoop.data(), static_cast<std::uint32_t>(kLoop.size()), chunk, &rte);
    }
};

void BM_InterpretedLoop(benchmark::State& state) {
    LoopScript script;
    for (auto _ : state) {
        const Result run = script.interpreter.ExecuteWithRte(script.chunk, &script.rte);
        if (!run.IsOk()) {
            state.SkipWithError(run.ToString().c_str());
            break;
        }
        benchmark::DoNotOptimize(script.output);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InterpretedLoop);

void BM_NativeLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::int32_t s = 0;
        for (std::int32_t i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(i);
            s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(i * i));
        }
        double output = s;
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NativeLoop);

void BM_CompileLoop(benchmark::State& state) {
    LoopScript script;
    for (auto _ : state) {
        std::shared_ptr<ByteCode> chunk;
        Compiler compiler;
        benchmark::DoNotOptimize(compiler.CompileText(kLoop, chunk, &script.rte));
    }
}
BENCHMARK(BM_CompileLoop);

}  // namespace
