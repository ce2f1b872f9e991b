// The programs of the script benchmarks in three languages: a script
// compiled once and run again and again (its result leaves through the output
// symbol "__output"), the same program as a Lua 5.4 chunk, and as a Python 3
// function in a child process that times itself. Benchmark peers only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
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

namespace QvScriptBench {

using namespace QvMeasSrv;

// One script compiled once and run again and again; its result leaves
// through the output symbol "__output".
struct ProgramInScript {
    SampleScriptRTE rte;
    double output = 0;
    Interpreter interpreter{256, 64};
    std::shared_ptr<ByteCode> chunk;
    Result compiled;

    explicit ProgramInScript(const std::string& text) {
        DefaultTypeResolver resolver;
        (void)rte.BindSymbols({}, 0, &resolver);
        (void)rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL");
        interpreter.SetInstructionLimit(0);
        compiled = interpreter.Compile(text.data(), static_cast<std::uint32_t>(text.size()), chunk, &rte);
    }
    Result Run() { return compiled.IsOk() ? interpreter.ExecuteWithRte(chunk, &rte) : compiled; }
};

// The same program as a Lua chunk that returns its result.
struct ProgramInLua {
    lua_State* state = luaL_newstate();
    int function = LUA_NOREF;
    bool loaded = false;

    explicit ProgramInLua(const std::string& text) {
        luaL_openlibs(state);
        loaded = luaL_loadstring(state, text.c_str()) == LUA_OK;
        if (loaded)
            function = luaL_ref(state, LUA_REGISTRYINDEX);
    }
    ~ProgramInLua() { lua_close(state); }
    ProgramInLua(const ProgramInLua&) = delete;
    ProgramInLua& operator=(const ProgramInLua&) = delete;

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
struct ProgramInPython {
    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;

    explicit ProgramInPython(const std::string& function) {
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
    ~ProgramInPython() {
        if (requests != nullptr)
            fclose(requests);
        if (answers != nullptr)
            fclose(answers);
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
        }
    }
    ProgramInPython(const ProgramInPython&) = delete;
    ProgramInPython& operator=(const ProgramInPython&) = delete;

    bool Run(double& result, double& seconds) {
        if (requests == nullptr || answers == nullptr || std::fputs("run\n", requests) < 0 ||
            std::fflush(requests) != 0)
            return false;
        return std::fscanf(answers, "%lf %lf", &result, &seconds) == 2;
    }
};

inline double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace QvScriptBench
