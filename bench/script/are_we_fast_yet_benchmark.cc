// The "Are We Fast Yet?" benchmark suite: our ports of its micro benchmarks
// and larger programs (bench/script/awfy) against the suite's own Lua 5.4
// and Python 3 programs, all three run in every iteration, one after the
// other. The suite's folder is given on the command line:
//
//   bench_script_awfy --peers=/path/to/are-we-fast-yet [benchmark flags]
//
// Each benchmark reports the CPU time per run of ours, Lua's and Python's
// and the ratios (ours / theirs), their mean and their lowest and highest
// over the iterations. Our time is the CPU time of the running thread; a
// peer runs as a child process (the suite's `harness.lua NAME 1 N` in
// benchmarks/Lua under Debian's /usr/bin/lua5.4, `harness.py NAME 1 N` in
// benchmarks/Python under Debian's /usr/bin/python3, not whichever comes
// first on the path) and its time is the CPU time its harness took, measured
// inside the child (os.clock, time.process_time), its start left out.
// Every run must pass its own result check (a peer's harness fails its
// process otherwise).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "measlib/model/type_resolvers.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/sample_rte.h"

namespace {

using namespace QvMeasSrv;

// The suite's benchmarks, the file of our port and the inner iterations of
// one run (a size where the suite's checks know the result).
struct SuiteEntry {
    const char* name;
    const char* file;
    int inner;
};

constexpr SuiteEntry kSuite[] = {
    {"Bounce", "bounce.qs", 100},         {"List", "list.qs", 100},
    {"Mandelbrot", "mandelbrot.qs", 500}, {"NBody", "nbody.qs", 250000},
    {"Permute", "permute.qs", 100},       {"Queens", "queens.qs", 100},
    {"Sieve", "sieve.qs", 100},           {"Storage", "storage.qs", 100},
    {"Towers", "towers.qs", 100},         {"Richards", "richards.qs", 10},
    {"DeltaBlue", "deltablue.qs", 1000},  {"Json", "json.qs", 20},
};

std::string gPeers;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Our port compiled once; each run calls its innerBenchmarkLoop and reports
// through "__output" whether the result check passed.
struct OurPort {
    SampleScriptRTE rte;
    double output = 0;
    Interpreter interpreter{256, 1000};
    std::shared_ptr<ByteCode> chunk;
    Result compiled;

    OurPort(const std::string& text, int inner) {
        DefaultTypeResolver resolver;
        (void)rte.BindSymbols({}, 0, &resolver);
        (void)rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL");
        interpreter.SetInstructionLimit(0);
        const std::string program =
            text + "\nif (innerBenchmarkLoop(" + std::to_string(inner) + ")) __output = 1.0; else __output = 0.0;\n";
        compiled = interpreter.Compile(program.data(), static_cast<std::uint32_t>(program.size()), chunk, &rte);
    }
    bool Run() {
        output = 0;
        return compiled.IsOk() && interpreter.ExecuteWithRte(chunk, &rte).IsOk() && output == 1.0;
    }
};

// Runs a peer's harness in its folder under a wrapper that writes the CPU
// seconds the harness took ("QVCPU <seconds>") to the standard error; false
// when it cannot start, fails (a failed result check fails the harness) or
// reports nothing.
bool ChildSeconds(const std::string& directory, const std::vector<std::string>& command, double& seconds) {
    int report[2];
    if (pipe(report) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        dup2(report[1], 2);
        close(report[0]);
        close(report[1]);
        std::vector<char*> arguments;
        for (const std::string& part : command)
            arguments.push_back(const_cast<char*>(part.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    const std::size_t at = text.rfind("QVCPU ");
    return at != std::string::npos && std::sscanf(text.c_str() + at, "QVCPU %lf", &seconds) == 1;
}

// Debian's interpreters of the peer programs.
constexpr const char* kLua = "/usr/bin/lua5.4";
constexpr const char* kPython = "/usr/bin/python3";

// The command that runs the suite's harness for one benchmark (`harness.lua
// NAME 1 N`, `harness.py NAME 1 N`) and reports its CPU time.
std::vector<std::string> LuaCommand(const SuiteEntry& entry) {
    return {kLua, "-e",
            std::string("local clock = os.clock; arg = {[0] = 'harness.lua', '") + entry.name + "', '1', '" +
                std::to_string(entry.inner) +
                "'}; local start = clock(); dofile('harness.lua');"
                " io.stderr:write(string.format('QVCPU %.6f\\n', clock() - start))"};
}

std::vector<std::string> PythonCommand(const SuiteEntry& entry) {
    return {kPython, "-c",
            std::string("import runpy, sys, time\nsys.argv = ['harness.py', '") + entry.name + "', '1', '" +
                std::to_string(entry.inner) +
                "']\nstart = time.process_time()\nrunpy.run_path('harness.py', run_name='__main__')\n"
                "sys.stderr.write('QVCPU %.6f\\n' % (time.process_time() - start))\n"};
}

void RunEntry(benchmark::State& state, const SuiteEntry& entry) {
    const std::string text = ReadFile(std::string(QV_AWFY_DIR) + "/" + entry.file);
    if (text.empty()) {
        state.SkipWithError("the port is missing");
        return;
    }
    if (gPeers.empty()) {
        state.SkipWithError("no --peers=<are-we-fast-yet folder> given");
        return;
    }
    OurPort port(text, entry.inner);
    if (!port.compiled.IsOk()) {
        state.SkipWithError(("the port does not compile: " + port.compiled.ToString()).c_str());
        return;
    }
    double ours = 0, lua = 0, python = 0;
    double perLuaMin = 1e300, perLuaMax = 0, perPythonMin = 1e300, perPythonMax = 0;
    // The port's first run and its later ones (the same compiled program run
    // again by the same interpreter, as the runtime runs a script).
    double first = 0, later = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        const bool passed = port.Run();
        const double ourSeconds = ThreadSeconds() - start;
        if (!passed) {
            state.SkipWithError("our port failed its result check");
            return;
        }
        double luaSeconds = 0, pythonSeconds = 0;
        if (!ChildSeconds(gPeers + "/benchmarks/Lua", LuaCommand(entry), luaSeconds)) {
            state.SkipWithError(
                (std::string("the Lua 5.4 program (") + kLua + ") did not run or failed its check").c_str());
            return;
        }
        if (!ChildSeconds(gPeers + "/benchmarks/Python", PythonCommand(entry), pythonSeconds)) {
            state.SkipWithError(
                (std::string("the Python 3 program (") + kPython + ") did not run or failed its check").c_str());
            return;
        }
        if (first == 0)
            first = ourSeconds;
        ours += ourSeconds;
        lua += luaSeconds;
        python += pythonSeconds;
        perLuaMin = std::min(perLuaMin, ourSeconds / luaSeconds);
        perLuaMax = std::max(perLuaMax, ourSeconds / luaSeconds);
        perPythonMin = std::min(perPythonMin, ourSeconds / pythonSeconds);
        perPythonMax = std::max(perPythonMax, ourSeconds / pythonSeconds);
    }
    const double runs = static_cast<double>(state.iterations());
    later = ours - first;
    state.counters["ours_ms"] = ours / runs * 1e3;
    state.counters["lua_ms"] = lua / runs * 1e3;
    state.counters["python_ms"] = python / runs * 1e3;
    state.counters["ours_per_lua"] = ours / lua;
    state.counters["ours_per_lua_min"] = perLuaMin;
    state.counters["ours_per_lua_max"] = perLuaMax;
    state.counters["ours_per_python"] = ours / python;
    state.counters["ours_per_python_min"] = perPythonMin;
    state.counters["ours_per_python_max"] = perPythonMax;
    if (runs > 1 && first > 0)
        state.counters["ours_later_per_first"] = later / (runs - 1) / first;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* kFlag = "--peers=";
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0)
            gPeers = argv[i] + std::strlen(kFlag);
        else
            kept.push_back(argv[i]);
    }
    int count = static_cast<int>(kept.size());
    for (const SuiteEntry& entry : kSuite) {
        benchmark::RegisterBenchmark((std::string("BM_AreWeFastYet/") + entry.name).c_str(),
                                     [&entry](benchmark::State& state) { RunEntry(state, entry); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
    }
    benchmark::Initialize(&count, kept.data());
    if (benchmark::ReportUnrecognizedArguments(count, kept.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
