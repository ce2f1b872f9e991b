// Ordinary programs in the script language against the same algorithms in
// Lua 5.4 and Python 3, all three run in every iteration and their results
// compared: building a list of 1,000,000 LREAL with push (its time, and the
// memory the finished list takes against Lua's table), an n-body simulation
// on lists of LREAL (1,000,000 pair steps), a heap sort of 200,000 numbers
// in a list with its sift as a function, closures called 1,800,000 times, a
// word count of 200,000 words in a DICT, a sieve to 1,000,000 over a list,
// a text built of 100,000 pieces and a recursive Fibonacci. Each benchmark
// reports our CPU time, Lua's and Python's per run and the ratios (ours /
// theirs). Lua is linked as a benchmark peer only; Python runs in a child
// process ("/usr/bin/python3") that times the program itself.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Bytes the allocator has handed out and not yet got back.
double BytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

bool SameResult(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

struct PeerPrograms {
    std::string script;
    std::string lua;
    std::string python;  // defines work()
};

// Runs the three programs in every iteration (ours, then Lua, then
// Python) and reports the times and ratios; a result that differs from the
// others or from `expected` (when not NaN) ends the benchmark with an error.
void RunAgainstPeers(benchmark::State& state, const PeerPrograms& programs, double expected) {
    signal(SIGPIPE, SIG_IGN);
    ProgramInScript ours(programs.script);
    ProgramInLua lua(programs.lua);
    ProgramInPython python(programs.python);
    if (!ours.compiled.IsOk()) {
        state.SkipWithError(("script does not compile: " + ours.compiled.ToString()).c_str());
        return;
    }
    if (!lua.loaded) {
        state.SkipWithError("Lua program does not load");
        return;
    }
    double ourTime = 0;
    double luaTime = 0;
    double pythonTime = 0;
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        const Result run = ours.Run();
        const double middle = ThreadCpuSeconds();
        double luaResult = 0;
        const bool luaRan = lua.Run(luaResult);
        const double end = ThreadCpuSeconds();
        double pythonResult = 0;
        double pythonSeconds = 0;
        if (!python.Run(pythonResult, pythonSeconds)) {
            state.SkipWithError("Python 3 (/usr/bin/python3) does not run the program");
            return;
        }
        if (!run.IsOk()) {
            state.SkipWithError(run.ToString().c_str());
            return;
        }
        if (!luaRan || !SameResult(ours.output, luaResult) || !SameResult(ours.output, pythonResult) ||
            (!std::isnan(expected) && !SameResult(ours.output, expected))) {
            const std::string message = "results differ: ours " + std::to_string(ours.output) + ", Lua " +
                                        std::to_string(luaResult) + ", Python " + std::to_string(pythonResult);
            state.SkipWithError(message.c_str());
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

// --- building a list with push: time and memory -----------------------------------------------

constexpr int kListItems = 1000000;

void BM_ListOfLrealBuiltWithPush(benchmark::State& state) {
    const std::string n = std::to_string(kListItems);
    const PeerPrograms programs{
        "var a = []; for (var i = 0; i < " + n + "; i++) { push(a, i * 0.5); } __output = a[" + n + " - 1];",
        "local a = {} for i = 0, " + n + " - 1 do a[#a + 1] = i * 0.5 end return a[" + n + "]",
        "def work():\n    a = []\n    for i in range(" + n + "):\n        a.append(i * 0.5)\n    return a[-1]\n"};
    RunAgainstPeers(state, programs, 0.5 * (kListItems - 1));
    // The memory the list takes: the allocator's bytes in use, sampled by
    // a second thread while the program builds the list, at their highest
    // (the list's storage while it grows included), against before the run.
    ProgramInScript kept("var a = []; for (var i = 0; i < " + n + "; i++) { push(a, i * 0.5); } __output = len(a);");
    const double before = BytesInUse();
    std::atomic<bool> running{true};
    double peak = before;
    std::thread sampler([&] {
        while (running.load()) {
            peak = std::max(peak, BytesInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Result built = kept.Run();
    running = false;
    sampler.join();
    if (!built.IsOk()) {
        state.SkipWithError(built.ToString().c_str());
        return;
    }
    const double ours = peak - before;
    // Lua's table of the same numbers, measured by its own collector.
    ProgramInLua luaMemory(
        "collectgarbage() collectgarbage() local before = collectgarbage('count') local a = {} "
        "for i = 0, " +
        n + " - 1 do a[#a + 1] = i * 0.5 end return (collectgarbage('count') - before) * 1024");
    double luaBytes = 0;
    if (luaMemory.loaded && luaMemory.Run(luaBytes))
        state.counters["lua_MB"] = luaBytes / 1e6;
    state.counters["ours_peak_MB"] = ours / 1e6;
    state.counters["ours_peak_per_8MB"] = ours / (8.0 * kListItems);
}
BENCHMARK(BM_ListOfLrealBuiltWithPush)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- n-body on lists of LREAL -------------------------------------------------------------------

// Five bodies (the Sun and the four giant planets) in parallel lists of
// LREAL; each step visits the ten pairs, so 100,000 steps are 1,000,000
// pair steps. The result is the system's energy after the steps.
constexpr int kNbodySteps = 100000;

const char* const kNbodyBodies[7] = {
    "[0.0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01, 1.53796971148509165e+01]",
    "[0.0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01, -2.59193146099879641e+01]",
    "[0.0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01, 1.79258772950371181e-01]",
    "[0.0, 1.66007664274403694e-03, -2.76742510726862411e-03, 2.96460137564761618e-03, 2.68067772490389322e-03]",
    "[0.0, 7.69901118419740425e-03, 4.99852801234917238e-03, 2.37847173959480950e-03, 1.62824170038242295e-03]",
    "[0.0, -6.90460016972063023e-05, 2.30417297573763929e-05, -2.96589568540237556e-05, -9.51592254519715870e-05]",
    "[1.0, 9.54791938424326609e-04, 2.85885980666130812e-04, 4.36624404335156298e-05, 5.15138902046611451e-05]"};

std::string LuaTable(const char* list) {
    std::string text = list;
    text.front() = '{';
    text.back() = '}';
    return text;
}

void BM_NbodyOnListsVsPeers(benchmark::State& state) {
    const std::string steps = std::to_string(kNbodySteps);
    const char* const* b = kNbodyBodies;
    std::string script = "var x = " + std::string(b[0]) + "; var y = " + b[1] + "; var z = " + b[2] +
                         "; var vx = " + b[3] + "; var vy = " + b[4] + "; var vz = " + b[5] + "; var m = " + b[6] +
                         ";\n"
                         "var PI = 3.141592653589793; var SOLAR = 4.0 * PI * PI; var YEAR = 365.24;\n"
                         "for (var i = 0; i < 5; i++) { vx[i] = vx[i] * YEAR; vy[i] = vy[i] * YEAR;"
                         " vz[i] = vz[i] * YEAR; m[i] = m[i] * SOLAR; }\n"
                         "var px = 0.0; var py = 0.0; var pz = 0.0;\n"
                         "for (var i = 0; i < 5; i++) { px = px + vx[i] * m[i]; py = py + vy[i] * m[i];"
                         " pz = pz + vz[i] * m[i]; }\n"
                         "vx[0] = 0.0 - px / SOLAR; vy[0] = 0.0 - py / SOLAR; vz[0] = 0.0 - pz / SOLAR;\n"
                         "fun advance(dt) {\n"
                         "  for (var i = 0; i < 5; i++) {\n"
                         "    for (var j = i + 1; j < 5; j++) {\n"
                         "      var dx = x[i] - x[j]; var dy = y[i] - y[j]; var dz = z[i] - z[j];\n"
                         "      var d2 = dx * dx + dy * dy + dz * dz;\n"
                         "      var mag = dt / (d2 * sqrt(d2));\n"
                         "      var mj = m[j] * mag; var mi = m[i] * mag;\n"
                         "      vx[i] = vx[i] - dx * mj; vy[i] = vy[i] - dy * mj; vz[i] = vz[i] - dz * mj;\n"
                         "      vx[j] = vx[j] + dx * mi; vy[j] = vy[j] + dy * mi; vz[j] = vz[j] + dz * mi;\n"
                         "    }\n"
                         "  }\n"
                         "  for (var i = 0; i < 5; i++) { x[i] = x[i] + dt * vx[i]; y[i] = y[i] + dt * vy[i];"
                         " z[i] = z[i] + dt * vz[i]; }\n"
                         "}\n"
                         "fun energy() {\n"
                         "  var e = 0.0;\n"
                         "  for (var i = 0; i < 5; i++) {\n"
                         "    e = e + 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);\n"
                         "    for (var j = i + 1; j < 5; j++) {\n"
                         "      var dx = x[i] - x[j]; var dy = y[i] - y[j]; var dz = z[i] - z[j];\n"
                         "      e = e - m[i] * m[j] / sqrt(dx * dx + dy * dy + dz * dz);\n"
                         "    }\n"
                         "  }\n"
                         "  return e;\n"
                         "}\n"
                         "for (var s = 0; s < " +
                         steps + "; s++) { advance(0.01); }\n__output = energy();";
    std::string lua = "local x = " + LuaTable(b[0]) + " local y = " + LuaTable(b[1]) + " local z = " + LuaTable(b[2]) +
                      " local vx = " + LuaTable(b[3]) + " local vy = " + LuaTable(b[4]) +
                      " local vz = " + LuaTable(b[5]) + " local m = " + LuaTable(b[6]) +
                      "\n"
                      "local PI = 3.141592653589793 local SOLAR = 4.0 * PI * PI local YEAR = 365.24\n"
                      "for i = 1, 5 do vx[i] = vx[i] * YEAR vy[i] = vy[i] * YEAR vz[i] = vz[i] * YEAR"
                      " m[i] = m[i] * SOLAR end\n"
                      "local px, py, pz = 0.0, 0.0, 0.0\n"
                      "for i = 1, 5 do px = px + vx[i] * m[i] py = py + vy[i] * m[i] pz = pz + vz[i] * m[i] end\n"
                      "vx[1] = 0.0 - px / SOLAR vy[1] = 0.0 - py / SOLAR vz[1] = 0.0 - pz / SOLAR\n"
                      "local function advance(dt)\n"
                      "  for i = 1, 5 do\n"
                      "    for j = i + 1, 5 do\n"
                      "      local dx = x[i] - x[j] local dy = y[i] - y[j] local dz = z[i] - z[j]\n"
                      "      local d2 = dx * dx + dy * dy + dz * dz\n"
                      "      local mag = dt / (d2 * math.sqrt(d2))\n"
                      "      local mj = m[j] * mag local mi = m[i] * mag\n"
                      "      vx[i] = vx[i] - dx * mj vy[i] = vy[i] - dy * mj vz[i] = vz[i] - dz * mj\n"
                      "      vx[j] = vx[j] + dx * mi vy[j] = vy[j] + dy * mi vz[j] = vz[j] + dz * mi\n"
                      "    end\n"
                      "  end\n"
                      "  for i = 1, 5 do x[i] = x[i] + dt * vx[i] y[i] = y[i] + dt * vy[i]"
                      " z[i] = z[i] + dt * vz[i] end\n"
                      "end\n"
                      "local function energy()\n"
                      "  local e = 0.0\n"
                      "  for i = 1, 5 do\n"
                      "    e = e + 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])\n"
                      "    for j = i + 1, 5 do\n"
                      "      local dx = x[i] - x[j] local dy = y[i] - y[j] local dz = z[i] - z[j]\n"
                      "      e = e - m[i] * m[j] / math.sqrt(dx * dx + dy * dy + dz * dz)\n"
                      "    end\n"
                      "  end\n"
                      "  return e\n"
                      "end\n"
                      "for s = 1, " +
                      steps + " do advance(0.01) end\nreturn energy()";
    std::string python =
        "import math\n"
        "def work():\n"
        "    x = " +
        std::string(b[0]) + "\n    y = " + b[1] + "\n    z = " + b[2] + "\n    vx = " + b[3] + "\n    vy = " + b[4] +
        "\n    vz = " + b[5] + "\n    m = " + b[6] +
        "\n"
        "    PI = 3.141592653589793\n    SOLAR = 4.0 * PI * PI\n    YEAR = 365.24\n"
        "    for i in range(5):\n"
        "        vx[i] = vx[i] * YEAR\n        vy[i] = vy[i] * YEAR\n        vz[i] = vz[i] * YEAR\n"
        "        m[i] = m[i] * SOLAR\n"
        "    px = py = pz = 0.0\n"
        "    for i in range(5):\n"
        "        px = px + vx[i] * m[i]\n        py = py + vy[i] * m[i]\n"
        "        pz = pz + vz[i] * m[i]\n"
        "    vx[0] = 0.0 - px / SOLAR\n    vy[0] = 0.0 - py / SOLAR\n    vz[0] = 0.0 - pz / SOLAR\n"
        "    def advance(dt):\n"
        "        for i in range(5):\n"
        "            for j in range(i + 1, 5):\n"
        "                dx = x[i] - x[j]\n                dy = y[i] - y[j]\n"
        "                dz = z[i] - z[j]\n"
        "                d2 = dx * dx + dy * dy + dz * dz\n"
        "                mag = dt / (d2 * math.sqrt(d2))\n"
        "                mj = m[j] * mag\n                mi = m[i] * mag\n"
        "                vx[i] = vx[i] - dx * mj\n                vy[i] = vy[i] - dy * mj\n"
        "                vz[i] = vz[i] - dz * mj\n"
        "                vx[j] = vx[j] + dx * mi\n                vy[j] = vy[j] + dy * mi\n"
        "                vz[j] = vz[j] + dz * mi\n"
        "        for i in range(5):\n"
        "            x[i] = x[i] + dt * vx[i]\n            y[i] = y[i] + dt * vy[i]\n"
        "            z[i] = z[i] + dt * vz[i]\n"
        "    def energy():\n"
        "        e = 0.0\n"
        "        for i in range(5):\n"
        "            e = e + 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])\n"
        "            for j in range(i + 1, 5):\n"
        "                dx = x[i] - x[j]\n                dy = y[i] - y[j]\n"
        "                dz = z[i] - z[j]\n"
        "                e = e - m[i] * m[j] / math.sqrt(dx * dx + dy * dy + dz * dz)\n"
        "        return e\n"
        "    for s in range(" +
        steps + "):\n        advance(0.01)\n    return energy()\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_NbodyOnListsVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- heap sort of a list, its sift a function ----------------------------------------------------

// 200,000 pseudo-random numbers (a linear congruential generator) sorted in
// place; the result is the smallest, the middle and the largest added up,
// or -1 when the list did not come out sorted.
constexpr int kHeapItems = 200000;

void BM_HeapSortOfAListVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kHeapItems);
    const std::string script =
        "var a = []; var seed : LINT = 42;\n"
        "for (var i = 0; i < " +
        n +
        "; i++) { seed = (seed * 1103515245 + 12345) % 2147483648; push(a, seed); }\n"
        "fun sift(start, stop) {\n"
        "  var root = start;\n"
        "  while (true) {\n"
        "    var child = root * 2 + 1;\n"
        "    if (child > stop) { return; }\n"
        "    if (child + 1 <= stop && a[child] < a[child + 1]) { child = child + 1; }\n"
        "    if (a[root] < a[child]) { var t = a[root]; a[root] = a[child]; a[child] = t; root = child; }\n"
        "    else { return; }\n"
        "  }\n"
        "}\n"
        "var n = len(a);\n"
        "for (var s = (n - 2) / 2; s >= 0; s--) { sift(s, n - 1); }\n"
        "for (var e = n - 1; e > 0; e--) { var t = a[0]; a[0] = a[e]; a[e] = t; sift(0, e - 1); }\n"
        "var sorted = true;\n"
        "for (var i = 1; i < n; i++) { if (a[i - 1] > a[i]) { sorted = false; } }\n"
        "__output = sorted ? a[0] + a[n / 2] + a[n - 1] : -1;";
    const std::string lua =
        "local a = {} local seed = 42\n"
        "for i = 1, " +
        n +
        " do seed = (seed * 1103515245 + 12345) % 2147483648 a[#a + 1] = seed end\n"
        "local function sift(start, stop)\n"
        "  local root = start\n"
        "  while true do\n"
        "    local child = root * 2 + 1\n"
        "    if child > stop then return end\n"
        "    if child + 1 <= stop and a[child + 1] < a[child + 2] then child = child + 1 end\n"
        "    if a[root + 1] < a[child + 1] then\n"
        "      local t = a[root + 1] a[root + 1] = a[child + 1] a[child + 1] = t root = child\n"
        "    else return end\n"
        "  end\n"
        "end\n"
        "local n = #a\n"
        "for s = (n - 2) // 2, 0, -1 do sift(s, n - 1) end\n"
        "for e = n - 1, 1, -1 do local t = a[1] a[1] = a[e + 1] a[e + 1] = t sift(0, e - 1) end\n"
        "for i = 2, n do if a[i - 1] > a[i] then return -1 end end\n"
        "return a[1] + a[n // 2 + 1] + a[n]";
    const std::string python =
        "def work():\n"
        "    a = []\n    seed = 42\n"
        "    for i in range(" +
        n +
        "):\n"
        "        seed = (seed * 1103515245 + 12345) % 2147483648\n"
        "        a.append(seed)\n"
        "    def sift(start, stop):\n"
        "        root = start\n"
        "        while True:\n"
        "            child = root * 2 + 1\n"
        "            if child > stop:\n                return\n"
        "            if child + 1 <= stop and a[child] < a[child + 1]:\n"
        "                child = child + 1\n"
        "            if a[root] < a[child]:\n"
        "                t = a[root]\n                a[root] = a[child]\n"
        "                a[child] = t\n                root = child\n"
        "            else:\n                return\n"
        "    n = len(a)\n"
        "    for s in range((n - 2) // 2, -1, -1):\n        sift(s, n - 1)\n"
        "    for e in range(n - 1, 0, -1):\n"
        "        t = a[0]\n        a[0] = a[e]\n        a[e] = t\n        sift(0, e - 1)\n"
        "    for i in range(1, n):\n"
        "        if a[i - 1] > a[i]:\n            return -1\n"
        "    return a[0] + a[n // 2] + a[n - 1]\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_HeapSortOfAListVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- closures and higher-order calls ---------------------------------------------------------------

// Three closures over their own constant, 600,000 rounds: two called
// through a higher-order function, one directly (1,800,000 closure calls).
constexpr int kClosureRounds = 600000;

void BM_ClosureCallsVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kClosureRounds);
    const std::string script =
        "fun makeAdder(k) { fun add(x) { return x + k; } return add; }\n"
        "fun apply(f, x) { return f(x); }\n"
        "var a1 = makeAdder(1); var a2 = makeAdder(2); var a3 = makeAdder(3);\n"
        "var total = 0;\n"
        "for (var i = 0; i < " +
        n +
        "; i++) { total = apply(a1, total); total = apply(a2, total); total = a3(total); }\n"
        "__output = total;";
    const std::string lua =
        "local function makeAdder(k) return function(x) return x + k end end\n"
        "local function apply(f, x) return f(x) end\n"
        "local a1, a2, a3 = makeAdder(1), makeAdder(2), makeAdder(3)\n"
        "local total = 0\n"
        "for i = 1, " +
        n +
        " do total = apply(a1, total) total = apply(a2, total) total = a3(total) end\n"
        "return total";
    const std::string python =
        "def work():\n"
        "    def makeAdder(k):\n"
        "        def add(x):\n            return x + k\n"
        "        return add\n"
        "    def apply(f, x):\n        return f(x)\n"
        "    a1 = makeAdder(1)\n    a2 = makeAdder(2)\n    a3 = makeAdder(3)\n"
        "    total = 0\n"
        "    for i in range(" +
        n +
        "):\n"
        "        total = apply(a1, total)\n        total = apply(a2, total)\n"
        "        total = a3(total)\n"
        "    return total\n";
    RunAgainstPeers(state, {script, lua, python}, 6.0 * kClosureRounds);
}
BENCHMARK(BM_ClosureCallsVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- word count in a DICT ----------------------------------------------------------------------------

// 200,000 words drawn from 5,000 (a linear congruential generator) counted
// in a DICT; the result is the number of distinct words times 1,000,000
// plus the largest count.
constexpr int kWords = 200000;

void BM_WordCountInADictVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kWords);
    const std::string script =
        "var d = DICT{}; var seed : LINT = 7;\n"
        "for (var i = 0; i < " +
        n +
        "; i++) {\n"
        "  seed = (seed * 1103515245 + 12345) % 2147483648;\n"
        "  var w = $\"w${seed % 5000}\";\n"
        "  if (contains(d, w)) { d[w] = d[w] + 1; } else { d[w] = 1; }\n"
        "}\n"
        "var best = 0; var distinct = 0;\n"
        "for (var k in d) { distinct++; if (d[k] > best) { best = d[k]; } }\n"
        "__output = distinct * 1000000 + best;";
    const std::string lua =
        "local d = {} local seed = 7 local distinct = 0\n"
        "for i = 1, " +
        n +
        " do\n"
        "  seed = (seed * 1103515245 + 12345) % 2147483648\n"
        "  local w = 'w' .. (seed % 5000)\n"
        "  local c = d[w]\n"
        "  if c then d[w] = c + 1 else d[w] = 1 distinct = distinct + 1 end\n"
        "end\n"
        "local best = 0\n"
        "for k, c in pairs(d) do if c > best then best = c end end\n"
        "return distinct * 1000000 + best";
    const std::string python =
        "def work():\n"
        "    d = {}\n    seed = 7\n"
        "    for i in range(" +
        n +
        "):\n"
        "        seed = (seed * 1103515245 + 12345) % 2147483648\n"
        "        w = 'w' + str(seed % 5000)\n"
        "        if w in d:\n            d[w] = d[w] + 1\n"
        "        else:\n            d[w] = 1\n"
        "    best = 0\n"
        "    for k in d:\n"
        "        if d[k] > best:\n            best = d[k]\n"
        "    return len(d) * 1000000 + best\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_WordCountInADictVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- sieve over a list -------------------------------------------------------------------------------

constexpr int kSieveLimit = 1000000;

void BM_SieveOverAListVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kSieveLimit);
    const std::string script =
        "var n = " + n +
        "; var flags = [];\n"
        "for (var i = 0; i <= n; i++) { push(flags, true); }\n"
        "var count = 0;\n"
        "for (var i = 2; i <= n; i++) {\n"
        "  if (flags[i]) { count++; for (var j = i + i; j <= n; j += i) { flags[j] = false; } }\n"
        "}\n"
        "__output = count;";
    const std::string lua = "local n = " + n +
                            " local flags = {}\n"
                            "for i = 0, n do flags[#flags + 1] = true end\n"
                            "local count = 0\n"
                            "for i = 2, n do\n"
                            "  if flags[i + 1] then count = count + 1"
                            " for j = i + i, n, i do flags[j + 1] = false end end\n"
                            "end\n"
                            "return count";
    const std::string python =
        "def work():\n"
        "    n = " +
        n +
        "\n    flags = []\n"
        "    for i in range(n + 1):\n        flags.append(True)\n"
        "    count = 0\n"
        "    for i in range(2, n + 1):\n"
        "        if flags[i]:\n            count += 1\n"
        "            for j in range(i + i, n + 1, i):\n                flags[j] = False\n"
        "    return count\n";
    RunAgainstPeers(state, {script, lua, python}, 78498);
}
BENCHMARK(BM_SieveOverAListVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- a text built of pieces ------------------------------------------------------------------------------

constexpr int kTextPieces = 100000;

void BM_TextBuiltOfPiecesVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kTextPieces);
    const std::string script =
        "var s = \"\";\n"
        "for (var i = 0; i < " +
        n +
        "; i++) { s = $\"${s}${i % 10}\"; }\n"
        "__output = len(s);";
    const std::string lua = "local s = ''\nfor i = 0, " + n + " - 1 do s = s .. (i % 10) end\nreturn #s";
    const std::string python =
        "def work():\n"
        "    s = ''\n"
        "    for i in range(" +
        n +
        "):\n        s = s + str(i % 10)\n"
        "    return len(s)\n";
    RunAgainstPeers(state, {script, lua, python}, kTextPieces);
}
BENCHMARK(BM_TextBuiltOfPiecesVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- recursive Fibonacci, untyped ----------------------------------------------------------------------

constexpr int kFibonacciOf = 27;

void BM_UntypedFibonacciVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kFibonacciOf);
    const std::string script =
        "fun fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n__output = fib(" + n + ");";
    const std::string lua =
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\nreturn fib(" + n + ")";
    const std::string python =
        "def fib(n):\n"
        "    if n < 2:\n        return n\n"
        "    return fib(n - 1) + fib(n - 2)\n"
        "def work():\n    return fib(" +
        n + ")\n";
    RunAgainstPeers(state, {script, lua, python}, 196418);
}
BENCHMARK(BM_UntypedFibonacciVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
