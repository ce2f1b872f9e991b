// The script interpreter against Lua 5.4 and Python 3 on the same two
// programs, all three run in every iteration: a floating-point accumulation
// loop and a recursive Fibonacci. Each benchmark reports our time, Lua's and
// Python's and the ratios (ours / theirs) per run of the program, as CPU time
// of the running thread so that other load on the machine does not blur the
// ratios. Python runs in a child process ("/usr/bin/python3") that times the
// program itself and answers each request on a pipe.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "measlib/model/type_resolvers.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/sample_rte.h"
#include "peer_programs.h"

namespace {

using namespace QvMeasSrv;
using namespace QvScriptBench;

constexpr int kLoopCount = 1000000;
constexpr int kFibArgument = 24;

bool Near(double value, double expected) { return std::fabs(value - expected) <= 1e-6 * std::fabs(expected); }

void Compare(benchmark::State& state, const std::string& ours, const std::string& lua, const std::string& python,
             double expected) {
    signal(SIGPIPE, SIG_IGN);
    ProgramInScript program(ours);
    ProgramInLua peer(lua);
    ProgramInPython pythonPeer(python);
    if (!program.compiled.IsOk() || !peer.loaded) {
        state.SkipWithError(program.compiled.IsOk() ? "Lua program does not load" : "script does not compile");
        return;
    }
    double ourTime = 0;
    double luaTime = 0;
    double pythonTime = 0;
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        const Result run = program.Run();
        const double middle = ThreadCpuSeconds();
        double luaResult = 0;
        const bool luaRan = peer.Run(luaResult);
        const double end = ThreadCpuSeconds();
        double pythonResult = 0;
        double pythonSeconds = 0;
        if (!pythonPeer.Run(pythonResult, pythonSeconds)) {
            state.SkipWithError("Python 3 (/usr/bin/python3) does not run the program");
            return;
        }
        if (!run.IsOk() || !luaRan || !Near(program.output, expected) || !Near(luaResult, expected) ||
            !Near(pythonResult, expected)) {
            state.SkipWithError(run.IsOk() ? "wrong result" : run.ToString().c_str());
            return;
        }
        ourTime += middle - start;
        luaTime += end - middle;
        pythonTime += pythonSeconds;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ourTime / runs * 1e3;
    state.counters["lua_ms"] = luaTime / runs * 1e3;
    state.counters["python_ms"] = pythonTime / runs * 1e3;
    state.counters["ours_per_lua"] = luaTime > 0 ? ourTime / luaTime : 0;
    state.counters["ours_per_python"] = pythonTime > 0 ? ourTime / pythonTime : 0;
}

void BM_AccumulationLoopVsLua(benchmark::State& state) {
    const std::string n = std::to_string(kLoopCount);
    const double expected = 0.25 * static_cast<double>(kLoopCount) * (kLoopCount - 1);
    Compare(state, "var s = 0.0; for (var i = 0; i < " + n + "; i++) { s = s + i * 0.5; } __output = s;",
            "local s = 0.0 for i = 0, " + n + " - 1 do s = s + i * 0.5 end return s",
            "def work():\n    s = 0.0\n    for i in range(" + n + "):\n        s = s + i * 0.5\n    return s\n",
            expected);
}
BENCHMARK(BM_AccumulationLoopVsLua)->Unit(benchmark::kMillisecond);

void BM_RecursiveFibonacciVsLua(benchmark::State& state) {
    const std::string n = std::to_string(kFibArgument);
    double a = 0, b = 1;
    for (int i = 0; i < kFibArgument; ++i) {
        const double next = a + b;
        a = b;
        b = next;
    }
    Compare(
        state,
        "fun fib(n : DINT) -> DINT { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } __output = fib(" + n + ");",
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(" + n + ")",
        "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\ndef work():\n    return "
        "fib(" +
            n + ")\n",
        a);
}
BENCHMARK(BM_RecursiveFibonacciVsLua)->Unit(benchmark::kMillisecond);

}  // namespace
