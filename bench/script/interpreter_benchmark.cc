// The interpreter on a small loop (a sum of squares over 1000 integers)
// against the same work in C++, the compilation of that script, and one
// short run of a runtime that holds a large graph of instances from run to
// run (what the release at the end of each run costs), and a run of one
// assignment (what any run costs beside its work).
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

// A script compiled once on an interpreter of its own, with "__output"
// bound.
struct ScriptRun {
    SampleScriptRTE rte;
    double output = 0;
    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;
    Result compiled;

    explicit ScriptRun(const std::string& text, std::uint32_t slotsPerFrame = 0, std::uint32_t maxFrames = 0)
        : interpreter(slotsPerFrame, maxFrames) {
        DefaultTypeResolver resolver;
        (void)rte.BindSymbols({}, 0, &resolver);
        (void)rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL");
        compiled = interpreter.Compile(text.data(), static_cast<std::uint32_t>(text.size()), chunk, &rte);
    }
    // One run per iteration of `state`; false, with the benchmark skipped,
    // where a run fails.
    bool Measure(benchmark::State& state) {
        if (!compiled.IsOk()) {
            state.SkipWithError(compiled.ToString().c_str());
            return false;
        }
        for (auto _ : state) {
            const Result run = interpreter.ExecuteWithRte(chunk, &rte);
            if (!run.IsOk()) {
                state.SkipWithError(run.ToString().c_str());
                return false;
            }
            benchmark::DoNotOptimize(output);
        }
        return true;
    }
};

void BM_InterpretedLoop(benchmark::State& state) {
    ScriptRun script(kLoop);
    if (script.Measure(state))
        state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InterpretedLoop);

// One assignment on an interpreter of 16 frames of 256 slots, as a query
// filter runs it once per sample: what a run costs beside its work.
void BM_TinyRun(benchmark::State& state) {
    ScriptRun script("__output = 1.0;", 256, 16);
    script.Measure(state);
}
BENCHMARK(BM_TinyRun);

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
    ScriptRun script(kLoop);
    for (auto _ : state) {
        std::shared_ptr<ByteCode> chunk;
        Compiler compiler;
        benchmark::DoNotOptimize(compiler.CompileText(kLoop, chunk, &script.rte));
    }
}
BENCHMARK(BM_CompileLoop);

// The first run links `range(0)` instances into a persistent list; every
// run (the one measured) makes two instances that hold each other and
// lets them go. Its time should not follow the size of what persists.
void BM_RunHoldingInstances(benchmark::State& state) {
    const std::string text =
        "class N { var next = null; } var $head = null; var $made = 0;"
        " if ($made == 0) { for (var i = 0; i < " +
        std::to_string(state.range(0)) +
        "; i++) { var e = new N; e.next = $head; $head = e; } $made = 1; }"
        " var t = new N; var u = new N; t.next = u; u.next = t; __output = 1.0;";
    ScriptRun script(text);
    script.interpreter.SetInstructionLimit(0);
    if (script.compiled.IsOk())
        script.compiled = script.interpreter.ExecuteWithRte(script.chunk, &script.rte);
    script.Measure(state);
}
BENCHMARK(BM_RunHoldingInstances)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
