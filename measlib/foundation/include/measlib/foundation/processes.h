// Child processes and facts about the own process and host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// A started child. Destroying the last owner stops the child (SIGTERM, after
// 5000 ms SIGKILL) and may block that long.
class Process {
  public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // SIGTERM and a wait of up to 5000 ms; then SIGKILL and another wait.
    // Success when no child is attached; detaches the child on success.
    Result Stop();
    // SIGKILL and a wait of up to 5000 ms; detaches the child on success.
    Result Kill();
    // true while the child runs; once it has ended false, with its exit code
    // (the exit status, or 128 + the signal that ended it).
    ResultOr<bool> IsRunning(std::int32_t& exitCode);

    const std::string& CommandLine() const { return commandLine_; }
    const std::string& WorkingDirectory() const { return workingDirectory_; }
    // The child's process id; 0 when no child is attached.
    std::int32_t ChildId() const { return childId_; }

  private:
    friend ResultOr<std::shared_ptr<Process>> StartProcess(const std::string&, const std::string&);
    Process(std::string commandLine, std::string workingDirectory);

    std::int32_t childId_ = 0;
    std::int32_t exitCode_ = 0;
    std::string commandLine_;
    std::string workingDirectory_;
};

// Starts a program. The command line is split into words (blanks separate,
// single and double quotes group, a backslash takes the next character
// literally); the first word is the program, found by its path when it
// contains '/', otherwise in the working directory, the PATH directories,
// the usual system directories and the shell's lookup. The program is run
// directly with the words as its arguments and the parent's environment,
// with descriptors 0 to 2 inherited and all others closed. A working
// directory that does not exist is created first.
ResultOr<std::shared_ptr<Process>> StartProcess(const std::string& commandLine, const std::string& workingDirectory);

// Waits up to 5000 ms for a child of this process to end (also success when
// it is no child of ours any more).
Result WaitForProcessExit(std::int32_t processId);

struct ProcessInfo {
    std::int32_t id = 0;
    std::string name;  // the kernel's command name of the process
};

// Calls the callback with every process of the system until it returns
// false.
Result ForEachProcess(const std::function<bool(const ProcessInfo&)>& callback);
// The number of running processes whose command name equals the name.
ResultOr<std::uint32_t> ProcessExists(const std::string& name);

std::int32_t GetProcessId();
// CPU time used by this process, in nanoseconds.
ResultOr<std::int64_t> GetProcessCpuTime();
// CPUs this process may run on (at least 1).
std::uint32_t GetCpuCount();
ResultOr<std::string> GetHostName();

// Whether a command shell can be run.
bool IsShellAvailable();
// Runs a shell command line with /bin/sh; an empty command succeeds without
// running anything. Anything but exit status 0 is an error.
Result ExecuteShellCommand(const std::string& command);

// Flushes the stream; with toDisk also its file data to the device.
Result FlushFileToDisk(std::FILE* stream, bool toDisk);

}  // namespace QvMeasSrv
