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

namespace {

using namespace QvMeasSrv;

constexpr int kLoopCount = 1000000;
constexpr int kFibArgument = 24;

// One script compiled once and run again and again; its result leaves
// through the output symbol "__output".
struct OurProgram {
    SampleScriptRTE rte;
    double output = 0;
    Interpreter interpreter{256, 64};
    std::shared_ptr<ByteCode> chunk;
    Result compiled;

    explicit OurProgram(const std::string& text) {
        DefaultTypeResolver resolver;
        (void)rte.BindSymbols({}, 0, &resolver);
        (void)rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL");
        interpreter.SetInstructionLimit(0);
        compiled = interpreter.Compile(text.data(), static_cast<std::uint32_t>(text.size()), chunk, &rte);
    }
    Result Run() { return compiled.IsOk() ? interpreter.ExecuteWithRte(chunk, &rte) : compiled; }
};

// The same program as a Lua chunk that returns its result.
struct LuaProgram {
    lua_State* state = luaL_newstate();
    int function = LUA_NOREF;
    bool loaded = false;

    explicit LuaProgram(const std::string& text) {
        luaL_openlibs(state);
        loaded = luaL_loadstring(state, text.c_str()) == LUA_OK;
        if (loaded)
            function = luaL_ref(state, LUA_REGISTRYINDEX);
    }
    ~LuaProgram() { lua_close(state); }
    LuaProgram(const LuaProgram&) = delete;
    LuaProgram& operator=(const LuaProgram&) = delete;

    bool Run(double& result) {
        lua_rawgeti(state, LUA_REGISTRYINDEX, function);
        if (lua_pcall(state, 0, 1, 0) != LUA_OK)
            return false;
        result = lua_tonumber(state, -1);
        lua_pop(state, 1);
        return true;
    }
};

// The same program as a Python function `work` in a child process: each
// line written to it runs the function once and is answered with the
// result and the CPU seconds the run took.
struct PythonProgram {
    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;

    explicit PythonProgram(const std::string& function) {
        const std::string program = "import sys, time\n" + function +
                                    "for line in sys.stdin:\n"
                                    "    start = time.thread_time()\n"
                                    "    result = work()\n"
                                    "    end = time.thread_time()\n"
                                    "    print(repr(float(result)), end - start, flush=True)\n";
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0)
            return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        child = fork();
        if (child == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[0]);
            close(toChild[1]);
            close(fromChild[0]);
            close(fromChild[1]);
            execl("/usr/bin/python3", "python3", "-c", program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (child < 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        requests = fdopen(toChild[1], "w");
        answers = fdopen(fromChild[0], "r");
    }
    ~PythonProgram() {
        if (requests != nullptr)
            fclose(requests);
        if (answers != nullptr)
            fclose(answers);
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
        }
    }
    PythonProgram(const PythonProgram&) = delete;
    PythonProgram& operator=(const PythonProgram&) = delete;

    bool Run(double& result, double& seconds) {
        if (requests == nullptr || answers == nullptr || std::fputs("run\n", requests) < 0 ||
            std::fflush(requests) != 0)
            return false;
        return std::fscanf(answers, "%lf %lf", &result, &seconds) == 2;
    }
};

// CPU seconds the calling thread has used.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

bool Near(double value, double expected) { return std::fabs(value - expected) <= 1e-6 * std::fabs(expected); }

void Compare(benchmark::State& state, const std::string& ours, const std::string& lua, const std::string& python,
             double expected) {
    signal(SIGPIPE, SIG_IGN);
    OurProgram program(ours);
    LuaProgram peer(lua);
    PythonProgram pythonPeer(python);
    if (!program.compiled.IsOk() || !peer.loaded) {
        state.SkipWithError(program.compiled.IsOk() ? "Lua program does not load" : "script does not compile");
        return;
    }
    double ourTime = 0;
    double luaTime = 0;
    double pythonTime = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        const Result run = program.Run();
        const double middle = ThreadSeconds();
        double luaResult = 0;
        const bool luaRan = peer.Run(luaResult);
        const double end = ThreadSeconds();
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
