// Ordinary programs in the script language against the same algorithms in
// Lua 5.4 and Python 3, all three run in every iteration and their results
// compared: building a list of 1,000,000 LREAL with push (its time, and the
// memory the finished list takes against Lua's table), an n-body simulation
// on lists of LREAL (1,000,000 pair steps), a heap sort of 200,000 numbers
// in a list with its sift as a function, closures called 1,800,000 times, a
// word count of 200,000 words in a DICT, a sieve to 1,000,000 over a list,
// a text built of 100,000 pieces and a recursive Fibonacci; and programs of
// other shapes (structs moved in a list and in an ARRAY OF a struct, a state machine stepped by
// switches, a matrix product on lists of lists, a quick sort, binary trees of instances, a spectral norm, methods
// along a class hierarchy, map, filter and fold with functions as values).
// Each benchmark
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
    // glibc counts blocks it maps straight from the system in hblkhd and not in uordblks. A list's
    // storage of several megabytes can land in either field, depending on the mapping threshold,
    // so only the sum follows the list through its growth. The figures cover the whole process,
    // which makes a single reading meaningless; callers subtract an earlier one.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// The tolerance is relative to b once |b| exceeds 1 and a flat 1e-9 below that. For the sieve's
// 78498 it is about 0.000078, so counts that differ by one are told apart, while the last bits of
// a floating-point sum may differ. A NaN on either side makes the comparison false and so counts
// as a difference, which is why a NaN `expected` has to be tested for before calling this.
bool SameResult(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// One algorithm written three times. The versions must do their arithmetic in the same order and
// hand back one number that means the same in each, because RunAgainstPeers compares nothing else.
struct PeerPrograms {
    // Hands its result over by assigning __output as its last step.
    std::string script;
    // A chunk that hands its result over with a top-level return.
    std::string lua;
    std::string python;  // defines work()
};

// Runs the three programs in every iteration (ours, then Lua, then
// Python) and reports the times and ratios; a result that differs from the
// others or from `expected` (when not NaN) ends the benchmark with an error.
void RunAgainstPeers(benchmark::State& state, const PeerPrograms& programs, double expected) {
    // By default a write to a pipe whose reader has gone, as after a child process has died, ends
    // the whole process. Ignored, the write fails with an error instead, so a Python child that
    // stops can be reported for this one benchmark. The setting holds for the whole process and is
    // not put back.
    signal(SIGPIPE, SIG_IGN);
    // All three programs are prepared once, ahead of the loop, so compiling, loading and starting
    // them stays out of the measured times. The same three objects are then run again in each
    // iteration, so a program must build its starting state itself, as the scripts do with `var a
    // = []` and the Python ones inside work().
    ProgramInScript ours(programs.script);
    ProgramInLua lua(programs.lua);
    ProgramInPython python(programs.python);
    // Preparation errors are checked before the loop, so nothing is timed for a program that
    // cannot run. SkipWithError only marks the benchmark as failed and lets the code go on, hence
    // the return after it. Python has no check here; its failure shows in the first Run.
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
    // The library's own time for an iteration spans all three programs and the comparison, so it
    // says little about any one of them. The figures to read are the counters set after the loop.
    for (auto _ : state) {
        // Three readings of one clock split the iteration: start to middle is ours, middle to end
        // is Lua's. Work put between these readings is charged to one of the two, so checks and
        // messages wait until after the last reading.
        const double start = ThreadCpuSeconds();
        // Only kept here and not yet looked at, since testing it now would put the test inside
        // Lua's measured stretch.
        const Result run = ours.Run();
        const double middle = ThreadCpuSeconds();
        double luaResult = 0;
        const bool luaRan = lua.Run(luaResult);
        const double end = ThreadCpuSeconds();
        double pythonResult = 0;
        double pythonSeconds = 0;
        // The child reports its own seconds through the second argument, because a CPU clock read
        // in this thread does not see work done in another process. Sending the request and
        // waiting for the answer fall after `end` and so count for nobody.
        if (!python.Run(pythonResult, pythonSeconds)) {
            state.SkipWithError("Python 3 (/usr/bin/python3) does not run the program");
            return;
        }
        // Comes before ours.output is used: a script that stopped with an error need not have
        // reached its assignment to __output, so the value there would say nothing about this run.
        if (!run.IsOk()) {
            state.SkipWithError(run.ToString().c_str());
            return;
        }
        // Our result is held against each peer and, where one is given, against the known value.
        // The isnan test must come first, since comparing with NaN would report a difference on
        // every run. A Lua run that failed ends here as well, under the same message.
        if (!luaRan || !SameResult(ours.output, luaResult) || !SameResult(ours.output, pythonResult) ||
            (!std::isnan(expected) && !SameResult(ours.output, expected))) {
            // std::to_string prints six decimals, so two values can be rejected and still look
            // alike in the message: near 0.17, a difference of 0.00000001 is over the tolerance
            // but not visible.
            const std::string message = "results differ: ours " + std::to_string(ours.output) + ", Lua " +
                                        std::to_string(luaResult) + ", Python " + std::to_string(pythonResult);
            state.SkipWithError(message.c_str());
            return;
        }
        // Times are added only once the results have been found equal, so a rejected iteration
        // leaves no trace in the averages.
        ourTime += middle - start;
        luaTime += end - middle;
        pythonTime += pythonSeconds;
    }
    // Reached only when all iterations passed. The counters are plain values without a rate or
    // averaging flag, so the division by the number of runs is done by hand; the sums are in
    // seconds and the factor 1e3 turns them into milliseconds.
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ourTime / runs * 1e3;
    state.counters["lua_ms"] = luaTime / runs * 1e3;
    state.counters["python_ms"] = pythonTime / runs * 1e3;
    // A ratio of the summed times: 2.0 s of ours against 0.5 s of Lua's gives 4, and a value below
    // 1 means ours was faster. The test for zero avoids a division by zero when the clock saw no
    // time pass; the counter then reads 0.
    state.counters["ours_per_lua"] = luaTime > 0 ? ourTime / luaTime : 0;
    state.counters["ours_per_python"] = pythonTime > 0 ? ourTime / pythonTime : 0;
}

// --- building a list with push: time and memory -----------------------------------------------

constexpr int kListItems = 1000000;

// Works in two stages. RunAgainstPeers uses up the benchmark's iterations for the times; after
// that, outside the loop, the list is built once more in each of script and Lua to measure memory.
// The second stage is untimed, so the sampling thread and Lua's garbage collections cannot distort
// the times. RunAgainstPeers returns nothing, so the second stage also runs after an error in the
// first.
void BM_ListOfLrealBuiltWithPush(benchmark::State& state) {
    const std::string n = std::to_string(kListItems);
    // The count is pasted in as text, so the script reads a[1000000 - 1], its last element. Lua's
    // table starts at 1, which puts the same number at a[1000000]. Multiplying by 0.5 makes the
    // elements floating-point numbers in all three languages.
    const PeerPrograms programs{
        "var a = []; for (var i = 0; i < " + n + "; i++) { push(a, i * 0.5); } __output = a[" + n + " - 1];",
        "local a = {} for i = 0, " + n + " - 1 do a[#a + 1] = i * 0.5 end return a[" + n + "]",
        "def work():\n    a = []\n    for i in range(" + n + "):\n        a.append(i * 0.5)\n    return a[-1]\n"};
    // The last element is (n - 1) * 0.5, which is 499999.5 for 1,000,000 items. Since each push
    // adds one element, reading it also shows that none was lost.
    RunAgainstPeers(state, programs, 0.5 * (kListItems - 1));
    // The memory the list takes: the allocator's bytes in use, sampled by
    // a second thread while the program builds the list, at their highest
    // (the list's storage while it grows included), against before the run.
    ProgramInScript kept("var a = []; for (var i = 0; i < " + n + "; i++) { push(a, i * 0.5); } __output = len(a);");
    // Read after `kept` has been constructed and after the programs of the timed stage have been
    // destroyed, so neither counts as memory of the list.
    const double before = BytesInUse();
    // Written by this thread and read by the sampler, so it has to be atomic; with a plain bool
    // this would be a data race and the sampler's loop might never see the change.
    std::atomic<bool> running{true};
    // Not atomic, which holds only because the sampler alone touches it between its start and the
    // join, and this thread reads it afterwards. Starting from `before` keeps the difference
    // computed below from going negative.
    double peak = before;
    // The lambda holds references to `running` and `peak`, so the thread must end before they
    // leave scope. A std::thread destroyed while still joinable also terminates the process, so no
    // return may be added between here and the join.
    std::thread sampler([&] {
        // Readings are at least 200 microseconds apart. A peak shorter than that gap can be
        // missed, so the figure is the highest use seen, not a guaranteed maximum.
        while (running.load()) {
            peak = std::max(peak, BytesInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Result built = kept.Run();
    // The flag has to be cleared before the join, since the sampler leaves its loop only when it
    // reads false; the other way round the join would wait forever.
    running = false;
    sampler.join();
    // The error is looked at only now because returning earlier would leave the sampler running.
    if (!built.IsOk()) {
        state.SkipWithError(built.ToString().c_str());
        return;
    }
    // Everything alive both before and during the run cancels out. What remains is the list at its
    // largest, plus small allocations made meanwhile, such as those for starting the thread.
    const double ours = peak - before;
    // Lua's table of the same numbers, measured by its own collector.
    ProgramInLua luaMemory(
        "collectgarbage() collectgarbage() local before = collectgarbage('count') local a = {} "
        "for i = 0, " +
        n + " - 1 do a[#a + 1] = i * 0.5 end return (collectgarbage('count') - before) * 1024");
    // Stays 0 unless the program delivers a value. Lua's collector counts in kilobytes, hence the
    // factor 1024 in the program, and the two full collections ahead of its first reading clear
    // out garbage that would otherwise blur the difference.
    double luaBytes = 0;
    // A failure here only leaves the counter out; the times and our own memory figure are still
    // reported. Lua's figure is what its collector holds at the end of the build, while ours is a
    // peak during it, so the two are not the same kind of measure.
    if (luaMemory.loaded && luaMemory.Run(luaBytes))
        state.counters["lua_MB"] = luaBytes / 1e6;
    // Megabytes of 1,000,000 bytes, as for Lua's figure, not of 1,048,576.
    state.counters["ours_peak_MB"] = ours / 1e6;
    // The divisor is the bare size of the numbers, 8 bytes for each of 1,000,000 items. A value of
    // 1 would mean no overhead at all, and a peak of 24 MB reads as 3.
    state.counters["ours_peak_per_8MB"] = ours / (8.0 * kListItems);
}
// The fixed count stops the library from choosing a number of iterations by running time. Here the
// averages are taken over three runs.
BENCHMARK(BM_ListOfLrealBuiltWithPush)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- n-body on lists of LREAL -------------------------------------------------------------------

// Five bodies (the Sun and the four giant planets) in parallel lists of
// LREAL; each step visits the ten pairs, so 100,000 steps are 1,000,000
// pair steps. The result is the system's energy after the steps.
constexpr int kNbodySteps = 100000;

// One text per quantity, in the order x, y, z, vx, vy, vz, mass; position i in each text belongs
// to body i, the Sun coming first with mass 1 and at rest. The programs pick the texts by index,
// so this order must stay. The square brackets make each text a valid list in the script language
// and in Python alike, which lets the three versions start from identical digits.
const char* const kNbodyBodies[7] = {
    "[0.0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01, 1.53796971148509165e+01]",
    "[0.0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01, -2.59193146099879641e+01]",
    "[0.0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01, 1.79258772950371181e-01]",
    "[0.0, 1.66007664274403694e-03, -2.76742510726862411e-03, 2.96460137564761618e-03, 2.68067772490389322e-03]",
    "[0.0, 7.69901118419740425e-03, 4.99852801234917238e-03, 2.37847173959480950e-03, 1.62824170038242295e-03]",
    "[0.0, -6.90460016972063023e-05, 2.30417297573763929e-05, -2.96589568540237556e-05, -9.51592254519715870e-05]",
    "[1.0, 9.54791938424326609e-04, 2.85885980666130812e-04, 4.36624404335156298e-05, 5.15138902046611451e-05]"};

// Swaps just the first and the last character, so "[0.0, 1.5]" becomes "{0.0, 1.5}"; commas and
// numbers read the same in Lua. The text must not be empty and must begin and end with its
// brackets, without blanks around them. Inner brackets would stay as they are, so lists of lists
// cannot go through here.
std::string LuaTable(const char* list) {
    std::string text = list;
    text.front() = '{';
    text.back() = '}';
    return text;
}

// The programs first scale the data, velocities by 365.24 and masses by 4 * PI * PI, and then give
// the Sun the velocity that cancels the planets' total momentum, so the system as a whole does not
// drift. In each step all ten pairs (4 + 3 + 2 + 1) change the velocities before any position
// moves; swapping these two loops in one language would change its energy and fail the comparison.
void BM_NbodyOnListsVsPeers(benchmark::State& state) {
    const std::string steps = std::to_string(kNbodySteps);
    const char* const* b = kNbodyBodies;
    // The first piece is wrapped in std::string because two plain character pointers cannot be
    // joined with +; from there on the operands follow as they are. The lists are variables of the
    // script itself, and advance and energy change or read them directly instead of taking them as
    // parameters.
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
    // Bodies are numbered 1 to 5 here instead of 0 to 4, but the pairs come in the same order.
    // That matters because floating-point sums depend on the order of their terms.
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
    // The lists are created inside work(), so each run starts from the original data rather than
    // from where the last run left the bodies. The nested functions only assign to elements of
    // these lists, never to the names themselves, so they need no nonlocal declaration.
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
    // NaN means that no known value is given: the energy only has to agree among the three
    // languages.
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
// With one iteration the averages are simply the times of that single run.
BENCHMARK(BM_NbodyOnListsVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- heap sort of a list, its sift a function ----------------------------------------------------

// 200,000 pseudo-random numbers (a linear congruential generator) sorted in
// place; the result is the smallest, the middle and the largest added up,
// or -1 when the list did not come out sorted.
constexpr int kHeapItems = 200000;

// The sort first turns the list into a heap, sifting from the last parent, index (200000 - 2) / 2
// = 99999, down to 0. Then it moves the largest element to the end and repairs the shrunken heap
// in front of it. Most of the time therefore goes into calls of sift and into reading and writing
// list elements.
void BM_HeapSortOfAListVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kHeapItems);
    // `seed` is declared LINT because the product can reach about 2.4e18, far beyond 32 bits but
    // still within a signed 64-bit integer. From 42 the first number is 46347652635 % 2147483648 =
    // 1250496027. In sift, `stop` is the last index that still belongs to the heap, so sift(0, e -
    // 1) leaves the element just placed at e alone. The numbers are not negative, so -1 cannot be
    // mistaken for a sum of three of them.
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
    // The heap arithmetic stays zero-based and 1 is added only when the table is accessed. For
    // root 0 the children are 1 and 2, stored in a[2] and a[3], hence a[child + 1] against a[child
    // + 2]. The halving uses // because Lua's / gives a float even for two integers.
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
    // The end of a Python range is left out, so the loop that builds the heap stops at -1 in order
    // to include parent 0, and the sorting loop stops at 0 because a heap of one element needs no
    // work.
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

// Each call takes the result of the one before it, so no call can be left out without changing the
// total. Besides the three closure calls, a round makes two calls of apply, 3,000,000 calls in
// all.
void BM_ClosureCallsVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kClosureRounds);
    // The constant k belongs to a call of makeAdder that has already returned when add runs, so
    // each of the three closures has to keep its own k. If they shared one, the total would no
    // longer grow by 1 + 2 + 3 a round.
    const std::string script =
        "fun makeAdder(k) { fun add(x) { return x + k; } return add; }\n"
        "fun apply(f, x) { return f(x); }\n"
        "var a1 = makeAdder(1); var a2 = makeAdder(2); var a3 = makeAdder(3);\n"
        "var total = 0;\n"
        "for (var i = 0; i < " +
        n +
        "; i++) { total = apply(a1, total); total = apply(a2, total); total = a3(total); }\n"
        "__output = total;";
    // Returns an anonymous function where the script names its inner one; both capture k in the
    // same way.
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
    // A round adds 1 + 2 + 3 = 6, so 600,000 rounds end at 3,600,000.
    RunAgainstPeers(state, {script, lua, python}, 6.0 * kClosureRounds);
}
BENCHMARK(BM_ClosureCallsVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- word count in a DICT ----------------------------------------------------------------------------

// 200,000 words drawn from 5,000 (a linear congruential generator) counted
// in a DICT; the result is the number of distinct words times 1,000,000
// plus the largest count.
constexpr int kWords = 200000;

// At most 200,000 words are counted, so the largest count stays below 1,000,000 and cannot spill
// into the part that holds the distinct words: 4,000 words with a largest count of 60 would give
// 4000000060. Neither part depends on the order in which the dictionary is walked, which differs
// between the languages.
void BM_WordCountInADictVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kWords);
    // From seed 7 the first number is 1282168116, and its remainder by 5000 makes the word
    // "w3116". The words are built as text on every round, so forming strings is part of what is
    // timed along with the lookups. A word already present costs a test, a read and a write.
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
    // A missing key reads as nil in Lua, so one lookup both tests for the word and fetches its
    // count. Distinct words are counted as they are first stored, because # does not give the
    // number of string keys in a table. `seed` stays an integer, so the words come out as 'w3116'
    // without a decimal part.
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
    // Tests with `in` and then looks the word up again, step for step like the script, and takes
    // the number of distinct words from len(d).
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

// Counting and crossing out share one pass. That works because by the time i is reached, the
// multiples of all smaller primes have been crossed out, so flags[i] is final. Crossing out starts
// at i + i in all three versions; beginning at i * i in one of them would give the same count for
// less work and make the times incomparable.
void BM_SieveOverAListVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kSieveLimit);
    // The list has n + 1 entries so that an index is the number itself. Entries 0 and 1 stay true
    // but are not counted, since the loop begins at 2. For i above 500,000 the inner loop ends at
    // once, because i + i is already past n.
    const std::string script =
        "var n = " + n +
        "; var flags = [];\n"
        "for (var i = 0; i <= n; i++) { push(flags, true); }\n"
        "var count = 0;\n"
        "for (var i = 2; i <= n; i++) {\n"
        "  if (flags[i]) { count++; for (var j = i + i; j <= n; j += i) { flags[j] = false; } }\n"
        "}\n"
        "__output = count;";
    // The flag of number i sits at i + 1, as the table starts at 1; the loops still run over the
    // numbers themselves.
    const std::string lua = "local n = " + n +
                            " local flags = {}\n"
                            "for i = 0, n do flags[#flags + 1] = true end\n"
                            "local count = 0\n"
                            "for i = 2, n do\n"
                            "  if flags[i + 1] then count = count + 1"
                            " for j = i + i, n, i do flags[j + 1] = false end end\n"
                            "end\n"
                            "return count";
    // Both range ends are n + 1, so that n itself is included.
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
    // There are 78,498 primes below 1,000,000, and 1,000,000 is not one itself.
    RunAgainstPeers(state, {script, lua, python}, 78498);
}
BENCHMARK(BM_SieveOverAListVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- a text built of pieces ------------------------------------------------------------------------------

constexpr int kTextPieces = 100000;

// Each piece is a single digit, i % 10, so the finished text has exactly as many characters as
// there were pieces. Only this length is compared, not the digits.
void BM_TextBuiltOfPiecesVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kTextPieces);
    // The new text is written as an interpolation that begins with the old one, so how cheaply the
    // interpreter can extend a text held in a variable decides the time here.
    const std::string script =
        "var s = \"\";\n"
        "for (var i = 0; i < " +
        n +
        "; i++) { s = $\"${s}${i % 10}\"; }\n"
        "__output = len(s);";
    // Lua's strings cannot be changed, so every .. makes a new one and copies what was there. Over
    // the loop that adds up to about 100,000 * 50,000 = 5,000,000,000 characters. The loop counter
    // is an integer, so a piece is "3"; a float would give "3.0" and a text three times as long.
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

// Almost pure call cost: fib(27) makes 635,621 calls, each with one comparison and at most three
// small sums. The parameter has no declared type, so the script gives no hint that n is an
// integer.
void BM_UntypedFibonacciVsPeers(benchmark::State& state) {
    const std::string n = std::to_string(kFibonacciOf);
    const std::string script =
        "fun fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n__output = fib(" + n + ");";
    // `local function` makes the name visible inside its own body, which the recursion needs; with
    // `local fib = function` the inner calls would look for a global.
    const std::string lua =
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\nreturn fib(" + n + ")";
    // fib stands at module level and not inside work(), so each recursive call finds it among the
    // module's globals.
    const std::string python =
        "def fib(n):\n"
        "    if n < 2:\n        return n\n"
        "    return fib(n - 1) + fib(n - 2)\n"
        "def work():\n    return fib(" +
        n + ")\n";
    // The 27th Fibonacci number, counting fib(0) = 0 and fib(1) = 1.
    RunAgainstPeers(state, {script, lua, python}, 196418);
}
BENCHMARK(BM_UntypedFibonacciVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- programs of other shapes -------------------------------------------------------------------------
//
// Written for this suite without looking at how the interpreter runs them,
// as a sample of what else plant scripts do: structs, lists of lists,
// recursion over a list, trees of instances, functions of two numbers,
// methods along a class hierarchy, functions passed as values.

// A list of 1,000 structs of four LREAL moved 300 times: each step copies a
// struct out of the list, changes its members, stores it back and writes
// one member into an ARRAY OF LREAL (Lua and Python keep tables and
// objects; the language's structs are values).
void BM_StructParticlesVsPeers(benchmark::State& state) {
    // `ps[i] = p` is essential: p is a copy, and without the store the next step would start from
    // the old position. The final sum takes x from the array and y from the list, so both stores
    // affect the result. Particles with i above 500 start with y over 1.0, and the sign of vy then
    // flips at each step they remain outside: for i = 999, y goes from 1.998 to 2.0005 and back.
    // The peers have to repeat this exactly.
    const std::string script =
        "struct P { x : LREAL; y : LREAL; vx : LREAL; vy : LREAL; }\n"
        "var ps = [];\n"
        "for (var i = 0; i < 1000; i++) push(ps, P{i * 0.001, i * 0.002, 0.5 - i * 0.0003, 0.25});\n"
        "var xs : ARRAY [0..999] OF LREAL;\n"
        "for (var step = 0; step < 300; step++) {\n"
        "  for (var i = 0; i < 1000; i++) {\n"
        "    var p = ps[i];\n"
        "    p.x = p.x + p.vx * 0.01;\n"
        "    p.y = p.y + p.vy * 0.01;\n"
        "    if (p.x < 0.0 || p.x > 1.0) p.vx = -p.vx;\n"
        "    if (p.y < 0.0 || p.y > 1.0) p.vy = -p.vy;\n"
        "    ps[i] = p;\n"
        "    xs[i] = p.x;\n"
        "  }\n"
        "}\n"
        "var s = 0.0;\n"
        "for (var i = 0; i < 1000; i++) s += xs[i] + ps[i].y;\n"
        "__output = s;\n";
    // `p` refers to the table in the list itself, so changing its fields is enough and nothing is
    // stored back. xs is filled with zeros beforehand, standing in for the script's fixed array,
    // so that it does not grow during the steps.
    const std::string lua =
        "local ps = {}\n"
        "for i = 0, 999 do ps[#ps + 1] = {x = i * 0.001, y = i * 0.002, vx = 0.5 - i * 0.0003, vy = 0.25} end\n"
        "local xs = {}\n"
        "for i = 1, 1000 do xs[i] = 0.0 end\n"
        "for step = 1, 300 do\n"
        "  for i = 1, 1000 do\n"
        "    local p = ps[i]\n"
        "    p.x = p.x + p.vx * 0.01\n"
        "    p.y = p.y + p.vy * 0.01\n"
        "    if p.x < 0.0 or p.x > 1.0 then p.vx = -p.vx end\n"
        "    if p.y < 0.0 or p.y > 1.0 then p.vy = -p.vy end\n"
        "    xs[i] = p.x\n"
        "  end\n"
        "end\n"
        "local s = 0.0\n"
        "for i = 1, 1000 do s = s + xs[i] + ps[i].y end\n"
        "return s\n";
    // __slots__ gives the objects fixed fields instead of a dictionary each, which is the closest
    // Python comes to a struct here.
    const std::string python =
        "class P:\n"
        "    __slots__ = ('x', 'y', 'vx', 'vy')\n"
        "    def __init__(self, x, y, vx, vy):\n"
        "        self.x = x; self.y = y; self.vx = vx; self.vy = vy\n"
        "def work():\n"
        "    ps = [P(i * 0.001, i * 0.002, 0.5 - i * 0.0003, 0.25) for i in range(1000)]\n"
        "    xs = [0.0] * 1000\n"
        "    for step in range(300):\n"
        "        for i in range(1000):\n"
        "            p = ps[i]\n"
        "            p.x = p.x + p.vx * 0.01\n"
        "            p.y = p.y + p.vy * 0.01\n"
        "            if p.x < 0.0 or p.x > 1.0: p.vx = -p.vx\n"
        "            if p.y < 0.0 or p.y > 1.0: p.vy = -p.vy\n"
        "            xs[i] = p.x\n"
        "    s = 0.0\n"
        "    for i in range(1000): s += xs[i] + ps[i].y\n"
        "    return s\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_StructParticlesVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// An ARRAY OF a struct of two LREAL and a DINT, 500 elements, filled by a
// function (each element copied out, changed and stored back) and returned,
// then averaged member by member by another, 300 times (Lua and Python
// keep a list of tables and of objects made anew for each fill).
void BM_StructArrayVsPeers(benchmark::State& state) {
    // Elements with q == 0 are those whose index is divisible by 3, from 0 to 498, which makes 167
    // of 500; the division by `good` therefore cannot meet a zero. The values v depend on the
    // round through i * k % 97 and lie between 0 and 48, so each fill has to be computed afresh.
    // In round 0 all of them are 0 and the average is 0.
    const std::string script =
        "struct Sample { t : LREAL; v : LREAL; q : DINT; }\n"
        "var buf : ARRAY [0..499] OF Sample;\n"
        "fun fill(k) { var b : ARRAY [0..499] OF Sample;\n"
        "  for (var i = 0; i < 500; i++) { var e = b[i]; e.t = i * 0.1; e.v = (i * k % 97) * 0.5; e.q = i % 3; "
        "b[i] = e; }\n"
        "  return b; }\n"
        "fun stats(b) { var s = 0.0; var good = 0;\n"
        "  for (var i = 0; i < 500; i++) { if (b[i].q == 0) { s = s + b[i].v; good++; } }\n"
        "  return s / good; }\n"
        "var acc = 0.0;\n"
        "for (var r = 0; r < 300; r++) { buf = fill(r); acc = acc + stats(buf); }\n"
        "__output = acc;\n";
    // First creates 500 tables with zero fields, as the script's array starts with elements in
    // place, and then sets them in a second loop. Over 300 rounds that is 150,000 new tables, so
    // allocation and collection are part of Lua's time.
    const std::string lua =
        "local function fill(k)\n"
        "  local b = {}\n"
        "  for i = 0, 499 do b[i + 1] = {t = 0.0, v = 0.0, q = 0} end\n"
        "  for i = 0, 499 do local e = b[i + 1]; e.t = i * 0.1; e.v = (i * k % 97) * 0.5; e.q = i % 3 end\n"
        "  return b\n"
        "end\n"
        "local function stats(b)\n"
        "  local s, good = 0.0, 0\n"
        "  for i = 1, 500 do if b[i].q == 0 then s = s + b[i].v; good = good + 1 end end\n"
        "  return s / good\n"
        "end\n"
        "local acc = 0.0\n"
        "for r = 0, 299 do local buf = fill(r); acc = acc + stats(buf) end\n"
        "return acc\n";
    // Creates the objects first and changes them afterwards, like the other two. The list from
    // fill goes straight into stats and can be released after each round.
    const std::string python =
        "class Sample:\n"
        "    __slots__ = ('t', 'v', 'q')\n"
        "    def __init__(self): self.t = 0.0; self.v = 0.0; self.q = 0\n"
        "def work():\n"
        "    def fill(k):\n"
        "        b = [Sample() for _ in range(500)]\n"
        "        for i in range(500):\n"
        "            e = b[i]; e.t = i * 0.1; e.v = (i * k % 97) * 0.5; e.q = i % 3\n"
        "        return b\n"
        "    def stats(b):\n"
        "        s = 0.0; good = 0\n"
        "        for i in range(500):\n"
        "            if b[i].q == 0: s = s + b[i].v; good += 1\n"
        "        return s / good\n"
        "    acc = 0.0\n"
        "    for r in range(300): acc = acc + stats(fill(r))\n"
        "    return acc\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_StructArrayVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// A state machine stepped 1,000,000 times by a switch over its DINT state
// and over a STRING mode (the case values compared with the switch's value
// one by one); the peers use if-elseif chains.
void BM_SwitchStateMachineVsPeers(benchmark::State& state) {
    // The largest intermediate value is 65520 * 1103 + 12345 = 72,280,905, which fits a 32-bit
    // DINT. In the first step seed becomes 512, so input is 73 % 4 = 1: state 0 moves to 1, and
    // the mode "MANUAL" adds 2. The cases carry no break; the results agree with the peers' chains
    // only because a case ends where the next begins. The `default` of the first switch takes
    // state 3 back to 0.
    const std::string script =
        "fun run(n : DINT) -> DINT {\n"
        "  var state : DINT = 0; var seed : DINT = 12345; var changes : DINT = 0; var autos : DINT = 0;\n"
        "  var modes = [\"AUTO\", \"MANUAL\", \"OFF\"];\n"
        "  for (var i : DINT = 0; i < n; i++) {\n"
        "    seed = (seed * 1103 + 12345) % 65521;\n"
        "    var input : DINT = (seed / 7) % 4;\n"
        "    var next : DINT = state;\n"
        "    switch (state) {\n"
        "      case 0: if (input == 1) next = 1;\n"
        "      case 1: if (input == 2) next = 2; else if (input == 0) next = 0;\n"
        "      case 2: if (input == 3) next = 3;\n"
        "      default: next = 0;\n"
        "    }\n"
        "    var mode = modes[input % 3];\n"
        "    switch (mode) { case \"AUTO\": autos++; case \"MANUAL\": autos = autos + 2; default: autos = autos + 0; "
        "}\n"
        "    if (next != state) changes++;\n"
        "    state = next;\n"
        "  }\n"
        "  return changes + autos;\n"
        "}\n"
        "__output = run(1000000);\n";
    // The // matters: with / the input would be a fraction and match none of the comparisons
    // reliably. The mode index is shifted by 1, and "OFF" has no branch because it adds nothing.
    // The variable is called nxt as `next` is a standard function of Lua.
    const std::string lua =
        "local function run(n)\n"
        "  local state, seed, changes, autos = 0, 12345, 0, 0\n"
        "  local modes = {\"AUTO\", \"MANUAL\", \"OFF\"}\n"
        "  for i = 0, n - 1 do\n"
        "    seed = (seed * 1103 + 12345) % 65521\n"
        "    local input = (seed // 7) % 4\n"
        "    local nxt = state\n"
        "    if state == 0 then if input == 1 then nxt = 1 end\n"
        "    elseif state == 1 then if input == 2 then nxt = 2 elseif input == 0 then nxt = 0 end\n"
        "    elseif state == 2 then if input == 3 then nxt = 3 end\n"
        "    else nxt = 0 end\n"
        "    local mode = modes[input % 3 + 1]\n"
        "    if mode == \"AUTO\" then autos = autos + 1 elseif mode == \"MANUAL\" then autos = autos + 2 end\n"
        "    if nxt ~= state then changes = changes + 1 end\n"
        "    state = nxt\n"
        "  end\n"
        "  return changes + autos\n"
        "end\n"
        "return run(1000000)\n";
    // The literal 1000000 stands inside each of the three programs rather than in a shared
    // constant, so a change to the number of steps has to be made in all of them.
    const std::string python =
        "def work():\n"
        "    state = 0; seed = 12345; changes = 0; autos = 0\n"
        "    modes = [\"AUTO\", \"MANUAL\", \"OFF\"]\n"
        "    for i in range(1000000):\n"
        "        seed = (seed * 1103 + 12345) % 65521\n"
        "        inp = (seed // 7) % 4\n"
        "        nxt = state\n"
        "        if state == 0:\n"
        "            if inp == 1: nxt = 1\n"
        "        elif state == 1:\n"
        "            if inp == 2: nxt = 2\n"
        "            elif inp == 0: nxt = 0\n"
        "        elif state == 2:\n"
        "            if inp == 3: nxt = 3\n"
        "        else: nxt = 0\n"
        "        mode = modes[inp % 3]\n"
        "        if mode == \"AUTO\": autos += 1\n"
        "        elif mode == \"MANUAL\": autos += 2\n"
        "        if nxt != state: changes += 1\n"
        "        state = nxt\n"
        "    return changes + autos\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_SwitchStateMachineVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// The product of two 150 x 150 matrices held as lists of lists of LREAL
// (a row is read into a local, changed there and stored back: the
// language's lists are values).
void BM_MatrixProductVsPeers(benchmark::State& state) {
    // An element is (i * i - j * j) / (n * n) + seed, so the diagonal holds the seed itself. The
    // loops run in the order i, k, j, which lets the innermost one walk along two rows, 150 * 150
    // * 150 = 3,375,000 times. The row `ci` is a copy, so `c[i] = ci` after the k loop is what
    // puts the sums into the product; without it c would stay all zeros.
    const std::string script =
        "fun matgen(n, seed) {\n"
        "  var a = [];\n"
        "  var tmp = 1.0 / n / n;\n"
        "  for (var i = 0; i < n; i++) {\n"
        "    var row = [];\n"
        "    for (var j = 0; j < n; j++) push(row, tmp * (i - j) * (i + j) + seed);\n"
        "    push(a, row);\n"
        "  }\n"
        "  return a;\n"
        "}\n"
        "fun matmul(a, b, n) {\n"
        "  var c = [];\n"
        "  for (var i = 0; i < n; i++) { var row = []; for (var j = 0; j < n; j++) push(row, 0.0); push(c, row); }\n"
        "  for (var i = 0; i < n; i++) {\n"
        "    var ci = c[i];\n"
        "    for (var k = 0; k < n; k++) {\n"
        "      var aik = a[i][k];\n"
        "      var bk = b[k];\n"
        "      for (var j = 0; j < n; j++) ci[j] = ci[j] + aik * bk[j];\n"
        "    }\n"
        "    c[i] = ci;\n"
        "  }\n"
        "  return c;\n"
        "}\n"
        "var n = 150;\n"
        "var c = matmul(matgen(n, 1.0), matgen(n, 2.0), n);\n"
        "__output = c[n / 2][n / 2];\n";
    // Here `ci` is the row itself, so nothing is stored back. matgen counts from 0 because the
    // indices enter the values, whereas matmul may count from 1 as it uses them only as positions.
    // The element returned, [76][76], is the script's [75][75].
    const std::string lua =
        "local function matgen(n, seed)\n"
        "  local a = {}\n"
        "  local tmp = 1.0 / n / n\n"
        "  for i = 0, n - 1 do\n"
        "    local row = {}\n"
        "    for j = 0, n - 1 do row[#row + 1] = tmp * (i - j) * (i + j) + seed end\n"
        "    a[#a + 1] = row\n"
        "  end\n"
        "  return a\n"
        "end\n"
        "local function matmul(a, b, n)\n"
        "  local c = {}\n"
        "  for i = 1, n do local row = {} for j = 1, n do row[j] = 0.0 end c[i] = row end\n"
        "  for i = 1, n do\n"
        "    local ai, ci = a[i], c[i]\n"
        "    for k = 1, n do\n"
        "      local aik, bk = ai[k], b[k]\n"
        "      for j = 1, n do ci[j] = ci[j] + aik * bk[j] end\n"
        "    end\n"
        "  end\n"
        "  return c\n"
        "end\n"
        "local n = 150\n"
        "local c = matmul(matgen(n, 1.0), matgen(n, 2.0), n)\n"
        "return c[n // 2 + 1][n // 2 + 1]\n";
    // Takes the row `ai` out of the k loop, as Lua does, while the script reads a[i][k] through
    // both levels each time.
    const std::string python =
        "def matgen(n, seed):\n"
        "    a = []\n"
        "    tmp = 1.0 / n / n\n"
        "    for i in range(n):\n"
        "        row = []\n"
        "        for j in range(n):\n"
        "            row.append(tmp * (i - j) * (i + j) + seed)\n"
        "        a.append(row)\n"
        "    return a\n"
        "def matmul(a, b, n):\n"
        "    c = []\n"
        "    for i in range(n):\n"
        "        c.append([0.0] * n)\n"
        "    for i in range(n):\n"
        "        ai = a[i]; ci = c[i]\n"
        "        for k in range(n):\n"
        "            aik = ai[k]; bk = b[k]\n"
        "            for j in range(n):\n"
        "                ci[j] = ci[j] + aik * bk[j]\n"
        "    return c\n"
        "def work():\n"
        "    n = 150\n"
        "    c = matmul(matgen(n, 1.0), matgen(n, 2.0), n)\n"
        "    return c[n // 2][n // 2]\n";
    // Only one of the 22,500 elements is compared. It is the sum of 150 products, taken over k in
    // the same order in all three versions.
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_MatrixProductVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// A recursive quick sort of 200,000 numbers of a list of the module, with
// the swap as a function.
void BM_QuickSortVsPeers(benchmark::State& state) {
    // The inner scans use strict comparisons, so they stop at elements equal to the pivot and
    // cannot run off the range; with <= they could. After the partition j is below i, and the two
    // calls cover lo to j and i to hi. A range of one or no elements returns at once. The
    // functions work on the module's own l instead of taking it as a parameter, since lists are
    // values in this language. The remainder by 1,000,000 keeps the numbers small and brings in
    // duplicates.
    const std::string script =
        "var l = [];\n"
        "fun swap(i, j) { var t = l[i]; l[i] = l[j]; l[j] = t; }\n"
        "fun qsort(lo, hi) {\n"
        "  if (lo >= hi) return;\n"
        "  var p = l[(lo + hi) / 2];\n"
        "  var i = lo; var j = hi;\n"
        "  while (i <= j) {\n"
        "    while (l[i] < p) i++;\n"
        "    while (l[j] > p) j--;\n"
        "    if (i <= j) { swap(i, j); i++; j--; }\n"
        "  }\n"
        "  qsort(lo, j); qsort(i, hi);\n"
        "}\n"
        "var seed : LINT = 42;\n"
        "for (var i = 0; i < 200000; i++) { seed = (seed * 1103515245 + 12345) % 2147483648; push(l, seed % 1000000); "
        "}\n"
        "qsort(0, len(l) - 1);\n"
        "var sorted = true;\n"
        "for (var i = 1; i < len(l); i++) if (l[i - 1] > l[i]) sorted = false;\n"
        "__output = sorted ? l[100000] : -1;\n";
    // The table is filled from index 0, so the sort's arithmetic needs no shift. Lua's # does not
    // count an element at index 0, which is why the bounds are written out as 199999 instead of
    // being taken from the length.
    const std::string lua =
        "local function swap(l, i, j) local t = l[i]; l[i] = l[j]; l[j] = t end\n"
        "local function qsort(l, lo, hi)\n"
        "  if lo >= hi then return end\n"
        "  local p = l[(lo + hi) // 2]\n"
        "  local i, j = lo, hi\n"
        "  while i <= j do\n"
        "    while l[i] < p do i = i + 1 end\n"
        "    while l[j] > p do j = j - 1 end\n"
        "    if i <= j then swap(l, i, j); i = i + 1; j = j - 1 end\n"
        "  end\n"
        "  qsort(l, lo, j); qsort(l, i, hi)\n"
        "end\n"
        "local l = {}; local seed = 42\n"
        "for i = 0, 199999 do seed = (seed * 1103515245 + 12345) % 2147483648; l[i] = seed % 1000000 end\n"
        "qsort(l, 0, 199999)\n"
        "for i = 1, 199999 do if l[i - 1] > l[i] then return -1 end end\n"
        "return l[100000]\n";
    // Passes the list along as an argument; Python hands over a reference, so swap changes the one
    // list.
    const std::string python =
        "def swap(l, i, j):\n"
        "    t = l[i]; l[i] = l[j]; l[j] = t\n"
        "def qsort(l, lo, hi):\n"
        "    if lo >= hi: return\n"
        "    p = l[(lo + hi) // 2]\n"
        "    i = lo; j = hi\n"
        "    while i <= j:\n"
        "        while l[i] < p: i += 1\n"
        "        while l[j] > p: j -= 1\n"
        "        if i <= j:\n"
        "            swap(l, i, j); i += 1; j -= 1\n"
        "    qsort(l, lo, j); qsort(l, i, hi)\n"
        "def work():\n"
        "    l = []; seed = 42\n"
        "    for i in range(200000):\n"
        "        seed = (seed * 1103515245 + 12345) % 2147483648; l.append(seed % 1000000)\n"
        "    qsort(l, 0, len(l) - 1)\n"
        "    for i in range(1, len(l)):\n"
        "        if l[i - 1] > l[i]: return -1\n"
        "    return l[100000]\n";
    // The number at index 100,000 of the sorted list, close to the middle of the range 0 to
    // 999,999 as is to be expected of evenly spread numbers. A version that finds its list out of
    // order returns -1 and fails against this value.
    RunAgainstPeers(state, {script, lua, python}, 500152);
}
BENCHMARK(BM_QuickSortVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// Binary trees of instances made and walked, depths 4 to 16.
void BM_BinaryTreesVsPeers(benchmark::State& state) {
    // A tree of depth d has 2^(d + 1) - 1 nodes and is built 2^(20 - d) times, so each depth costs
    // about the same: 65,536 trees of 31 nodes for depth 4, and 16 trees of 131,071 nodes for
    // depth 16. check looks only at `left` to recognise a leaf, which is enough because make sets
    // either both children or neither. A tree is dropped as soon as it has been counted, so
    // releasing instances is part of the load.
    const std::string script =
        "class Node { var left = null; var right = null; }\n"
        "fun make(d) {\n"
        "  var n = new Node;\n"
        "  if (d > 0) { n.left = make(d - 1); n.right = make(d - 1); }\n"
        "  return n;\n"
        "}\n"
        "fun check(n) {\n"
        "  if (n.left == null) return 1;\n"
        "  return 1 + check(n.left) + check(n.right);\n"
        "}\n"
        "var total = 0;\n"
        "for (var d = 4; d <= 16; d += 2) {\n"
        "  var iters = 1 << (16 - d + 4);\n"
        "  for (var i = 0; i < iters; i++) total += check(make(d));\n"
        "}\n"
        "__output = total + check(make(16));\n";
    // Uses a plain table for a node. Setting a field to nil stores nothing, so a leaf reads as nil
    // on both sides.
    const std::string lua =
        "local function make(d)\n"
        "  local n = {left = nil, right = nil}\n"
        "  if d > 0 then n.left = make(d - 1); n.right = make(d - 1) end\n"
        "  return n\n"
        "end\n"
        "local function check(n)\n"
        "  if n.left == nil then return 1 end\n"
        "  return 1 + check(n.left) + check(n.right)\n"
        "end\n"
        "local total = 0\n"
        "for d = 4, 16, 2 do\n"
        "  local iters = 1 << (16 - d + 4)\n"
        "  for i = 1, iters do total = total + check(make(d)) end\n"
        "end\n"
        "return total + check(make(16))\n";
    // The range ends at 17 so that depth 16 is included, as in the other two loops.
    const std::string python =
        "class Node:\n"
        "    __slots__ = ('left', 'right')\n"
        "    def __init__(self):\n"
        "        self.left = None; self.right = None\n"
        "def make(d):\n"
        "    n = Node()\n"
        "    if d > 0:\n"
        "        n.left = make(d - 1); n.right = make(d - 1)\n"
        "    return n\n"
        "def check(n):\n"
        "    if n.left is None: return 1\n"
        "    return 1 + check(n.left) + check(n.right)\n"
        "def work():\n"
        "    total = 0\n"
        "    for d in range(4, 17, 2):\n"
        "        iters = 1 << (16 - d + 4)\n"
        "        for i in range(iters): total += check(make(d))\n"
        "    return total + check(make(16))\n";
    // The seven depths together give 7 * 2^21 less one for each of the 87,376 trees, which is
    // 14,592,688; the last tree of depth 16 adds 131,071 nodes, making 14,723,759.
    RunAgainstPeers(state, {script, lua, python}, 14723759);
}
BENCHMARK(BM_BinaryTreesVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// The spectral norm of a 250 x 250 matrix given by a function, ten rounds.
void BM_SpectralNormVsPeers(benchmark::State& state) {
    // The matrix is never stored: A(0, 0) is 1, A(0, 1) is 1/2 and A(1, 0) is 1/3, computed anew
    // at each use. That makes 62,500 calls in a multiplication and 2,500,000 in the ten rounds of
    // four. The halving is exact, since one of ij and ij + 1 is even. The functions return `dst`
    // and the caller assigns it, because a list is a value and changes to a parameter would not
    // reach the caller's list.
    const std::string script =
        "fun A(i, j) { var ij = i + j; return 1.0 / (ij * (ij + 1) / 2 + i + 1); }\n"
        "var n = 250;\n"
        "var u = []; var v = []; var t = [];\n"
        "for (var i = 0; i < n; i++) { push(u, 1.0); push(v, 0.0); push(t, 0.0); }\n"
        "fun mulAv(src, dst) {\n"
        "  for (var i = 0; i < n; i++) { var s = 0.0; for (var j = 0; j < n; j++) s += A(i, j) * src[j]; dst[i] = s; "
        "}\n"
        "  return dst;\n"
        "}\n"
        "fun mulAtv(src, dst) {\n"
        "  for (var i = 0; i < n; i++) { var s = 0.0; for (var j = 0; j < n; j++) s += A(j, i) * src[j]; dst[i] = s; "
        "}\n"
        "  return dst;\n"
        "}\n"
        "for (var k = 0; k < 10; k++) { t = mulAv(u, t); v = mulAtv(t, v); t = mulAv(v, t); u = mulAtv(t, u); }\n"
        "var vBv = 0.0; var vv = 0.0;\n"
        "for (var i = 0; i < n; i++) { vBv += u[i] * v[i]; vv += v[i] * v[i]; }\n"
        "__output = sqrt(vBv / vv);\n";
    // A is still called with indices from 0, as they enter its formula; only the accesses to the
    // vectors are shifted by 1. The functions receive the tables themselves, so assigning the
    // returned value just sets a name to the table it already refers to.
    const std::string lua =
        "local function A(i, j) local ij = i + j; return 1.0 / (ij * (ij + 1) // 2 + i + 1) end\n"
        "local n = 250\n"
        "local u, v, t = {}, {}, {}\n"
        "for i = 1, n do u[i] = 1.0; v[i] = 0.0; t[i] = 0.0 end\n"
        "local function mulAv(src, dst)\n"
        "  for i = 0, n - 1 do local s = 0.0; for j = 0, n - 1 do s = s + A(i, j) * src[j + 1] end dst[i + 1] = s end\n"
        "  return dst\n"
        "end\n"
        "local function mulAtv(src, dst)\n"
        "  for i = 0, n - 1 do local s = 0.0; for j = 0, n - 1 do s = s + A(j, i) * src[j + 1] end dst[i + 1] = s end\n"
        "  return dst\n"
        "end\n"
        "for k = 1, 10 do t = mulAv(u, t); v = mulAtv(t, v); t = mulAv(v, t); u = mulAtv(t, u) end\n"
        "local vBv, vv = 0.0, 0.0\n"
        "for i = 1, n do vBv = vBv + u[i] * v[i]; vv = vv + v[i] * v[i] end\n"
        "return math.sqrt(vBv / vv)\n";
    // u, v and t are created in work(), since every run has to begin again with u all ones; the
    // result after ten rounds depends on that start.
    const std::string python =
        "import math\n"
        "def A(i, j):\n"
        "    ij = i + j\n"
        "    return 1.0 / (ij * (ij + 1) // 2 + i + 1)\n"
        "def work():\n"
        "    n = 250\n"
        "    u = [1.0] * n; v = [0.0] * n; t = [0.0] * n\n"
        "    def mulAv(src, dst):\n"
        "        for i in range(n):\n"
        "            s = 0.0\n"
        "            for j in range(n): s += A(i, j) * src[j]\n"
        "            dst[i] = s\n"
        "        return dst\n"
        "    def mulAtv(src, dst):\n"
        "        for i in range(n):\n"
        "            s = 0.0\n"
        "            for j in range(n): s += A(j, i) * src[j]\n"
        "            dst[i] = s\n"
        "        return dst\n"
        "    for k in range(10):\n"
        "        t = mulAv(u, t); v = mulAtv(t, v); t = mulAv(v, t); u = mulAtv(t, u)\n"
        "    vBv = 0.0; vv = 0.0\n"
        "    for i in range(n):\n"
        "        vBv += u[i] * v[i]; vv += v[i] * v[i]\n"
        "    return math.sqrt(vBv / vv)\n";
    // Agreement is the only test here. All versions add their 250 terms in the same order, which
    // keeps the roundings alike.
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_SpectralNormVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// Methods overridden along a class hierarchy (one calling its base's),
// 300,000 calls through the base class's method.
void BM_ShapesWithInheritanceVsPeers(benchmark::State& state) {
    // The 300 instances are 100 each of Rect, Square and Circle, mixed so that the class changes
    // from one call to the next. `describe` exists only in Shape, but its this.area() has to find
    // the method of the instance's own class. A Square gives 1.5 * 1.5 + 0.5 = 2.75 by way of
    // super, and describe doubles that to 5.5; the Rect made at i = 3 gives 1.5 * 2.0 doubled,
    // which is 6.
    const std::string script =
        "class Shape { var name = \"shape\"; fun area() { return 0.0; } fun describe() { return this.area() * 2.0; } "
        "}\n"
        "class Rect < Shape { var w = 1.0; var h = 1.0; fun area() { return this.w * this.h; } }\n"
        "class Square < Rect { fun area() { return super.area() + 0.5; } }\n"
        "class Circle < Shape { var r = 1.0; fun area() { return 3.14159 * this.r * this.r; } }\n"
        "var shapes = [];\n"
        "for (var i = 0; i < 300; i++) {\n"
        "  var s = null;\n"
        "  if (i % 3 == 0) { s = new Rect; s.w = i * 0.5; s.h = 2.0; }\n"
        "  else if (i % 3 == 1) { s = new Square; s.w = 1.5; s.h = 1.5; }\n"
        "  else { s = new Circle; s.r = i * 0.01; }\n"
        "  push(shapes, s);\n"
        "}\n"
        "var total = 0.0;\n"
        "for (var round = 0; round < 1000; round++)\n"
        "  for (var s in shapes) total += s.describe();\n"
        "__output = total;\n";
    // Classes are built from metatables: an instance looks in its class, and a class that lacks
    // the method looks in its base, so describe on a Square is found through Square, Rect and
    // Shape. Each `new` lets the base build the object and then replaces its metatable, which must
    // be done last or the object would behave as its base. Rect.area(self) is written with a dot
    // so that the Square, not the table Rect, is passed as self.
    const std::string lua =
        "local Shape = {}; Shape.__index = Shape\n"
        "function Shape.new() return setmetatable({name = \"shape\"}, Shape) end\n"
        "function Shape:area() return 0.0 end\n"
        "function Shape:describe() return self:area() * 2.0 end\n"
        "local Rect = setmetatable({}, {__index = Shape}); Rect.__index = Rect\n"
        "function Rect.new() local o = Shape.new(); o.w = 1.0; o.h = 1.0; return setmetatable(o, Rect) end\n"
        "function Rect:area() return self.w * self.h end\n"
        "local Square = setmetatable({}, {__index = Rect}); Square.__index = Square\n"
        "function Square.new() return setmetatable(Rect.new(), Square) end\n"
        "function Square:area() return Rect.area(self) + 0.5 end\n"
        "local Circle = setmetatable({}, {__index = Shape}); Circle.__index = Circle\n"
        "function Circle.new() local o = Shape.new(); o.r = 1.0; return setmetatable(o, Circle) end\n"
        "function Circle:area() return 3.14159 * self.r * self.r end\n"
        "local shapes = {}\n"
        "for i = 0, 299 do\n"
        "  local s\n"
        "  if i % 3 == 0 then s = Rect.new(); s.w = i * 0.5; s.h = 2.0\n"
        "  elseif i % 3 == 1 then s = Square.new(); s.w = 1.5; s.h = 1.5\n"
        "  else s = Circle.new(); s.r = i * 0.01 end\n"
        "  shapes[#shapes + 1] = s\n"
        "end\n"
        "local total = 0.0\n"
        "for round = 1, 1000 do for _, s in ipairs(shapes) do total = total + s:describe() end end\n"
        "return total\n";
    // The constructors chain through super().__init__(), so each object carries its `name` as in
    // the other two versions, although no area uses it. Square needs no constructor of its own.
    const std::string python =
        "class Shape:\n"
        "    def __init__(self): self.name = \"shape\"\n"
        "    def area(self): return 0.0\n"
        "    def describe(self): return self.area() * 2.0\n"
        "class Rect(Shape):\n"
        "    def __init__(self):\n"
        "        super().__init__(); self.w = 1.0; self.h = 1.0\n"
        "    def area(self): return self.w * self.h\n"
        "class Square(Rect):\n"
        "    def area(self): return super().area() + 0.5\n"
        "class Circle(Shape):\n"
        "    def __init__(self):\n"
        "        super().__init__(); self.r = 1.0\n"
        "    def area(self): return 3.14159 * self.r * self.r\n"
        "def work():\n"
        "    shapes = []\n"
        "    for i in range(300):\n"
        "        if i % 3 == 0:\n"
        "            s = Rect(); s.w = i * 0.5; s.h = 2.0\n"
        "        elif i % 3 == 1:\n"
        "            s = Square(); s.w = 1.5; s.h = 1.5\n"
        "        else:\n"
        "            s = Circle(); s.r = i * 0.01\n"
        "        shapes.append(s)\n"
        "    total = 0.0\n"
        "    for rnd in range(1000):\n"
        "        for s in shapes: total += s.describe()\n"
        "    return total\n";
    RunAgainstPeers(state, {script, lua, python}, std::nan(""));
}
BENCHMARK(BM_ShapesWithInheritanceVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

// A list of 1,000 numbers mapped through a closure, filtered and folded
// with functions passed as values, 200 rounds.
void BM_MapFilterFoldVsPeers(benchmark::State& state) {
    // A round makes 1,000 calls through map, 1,000 through filter and 500 through fold, each on a
    // function held in a parameter. adder(round) creates a new closure every round, and map and
    // filter each build a new list. The numbers are never negative, so x % 2 == 1 finds the odd
    // ones whatever a language does with the remainder of a negative number.
    const std::string script =
        "fun map(l, f) { var r = []; for (var x in l) push(r, f(x)); return r; }\n"
        "fun filter(l, f) { var r = []; for (var x in l) if (f(x)) push(r, x); return r; }\n"
        "fun fold(l, f, acc) { for (var x in l) acc = f(acc, x); return acc; }\n"
        "fun adder(k) { fun add(x) { return x + k; } return add; }\n"
        "fun odd(x) { return x % 2 == 1; }\n"
        "fun plus(a, b) { return a + b; }\n"
        "var data = [];\n"
        "for (var i = 0; i < 1000; i++) push(data, i);\n"
        "var total = 0;\n"
        "for (var round = 0; round < 200; round++) total += fold(filter(map(data, adder(round)), odd), plus, 0);\n"
        "__output = total;\n";
    // ipairs stops at the first nil; none occurs here, because the lists are filled without gaps
    // from index 1.
    const std::string lua =
        "local function map(l, f) local r = {} for _, x in ipairs(l) do r[#r + 1] = f(x) end return r end\n"
        "local function filter(l, f) local r = {} for _, x in ipairs(l) do if f(x) then r[#r + 1] = x end end return r "
        "end\n"
        "local function fold(l, f, acc) for _, x in ipairs(l) do acc = f(acc, x) end return acc end\n"
        "local function adder(k) return function(x) return x + k end end\n"
        "local function odd(x) return x % 2 == 1 end\n"
        "local function plus(a, b) return a + b end\n"
        "local data = {}\n"
        "for i = 0, 999 do data[#data + 1] = i end\n"
        "local total = 0\n"
        "for round = 0, 199 do total = total + fold(filter(map(data, adder(round)), odd), plus, 0) end\n"
        "return total\n";
    // map_ and filter_ carry an underscore so as not to hide Python's built-ins, which work
    // differently: they deliver their elements on demand instead of building a list.
    const std::string python =
        "def map_(l, f):\n"
        "    r = []\n"
        "    for x in l: r.append(f(x))\n"
        "    return r\n"
        "def filter_(l, f):\n"
        "    r = []\n"
        "    for x in l:\n"
        "        if f(x): r.append(x)\n"
        "    return r\n"
        "def fold(l, f, acc):\n"
        "    for x in l: acc = f(acc, x)\n"
        "    return acc\n"
        "def adder(k):\n"
        "    def add(x): return x + k\n"
        "    return add\n"
        "def odd(x): return x % 2 == 1\n"
        "def plus(a, b): return a + b\n"
        "def work():\n"
        "    data = []\n"
        "    for i in range(1000): data.append(i)\n"
        "    total = 0\n"
        "    for rnd in range(200): total += fold(filter_(map_(data, adder(rnd)), odd), plus, 0)\n"
        "    return total\n";
    // In an even round r the odd numbers of the list remain and add up to 250,000 + 500 * r; in an
    // odd round the even ones become odd and give 249,500 + 500 * r. Over 200 rounds that is
    // 25,000,000 + 24,950,000 + 500 * 19,900 = 59,900,000.
    RunAgainstPeers(state, {script, lua, python}, 59900000);
}
BENCHMARK(BM_MapFilterFoldVsPeers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
