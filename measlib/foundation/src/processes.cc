#include "measlib/foundation/processes.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/runtime_hooks.h"

extern char** environ;

namespace QvMeasSrv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitWaitMs = 5000;
constexpr int kExitPollMs = 10;

// Runs a body that may throw while it builds its messages: any exception
// becomes code 0x8000.
template <typename Body>
auto Guarded(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

std::int32_t ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

// Splits a command line into words: blanks separate; '...' keeps everything
// literally; "..." keeps everything but a backslash before ", \, $ or `;
// outside quotes a backslash takes the next character literally. False for
// an unclosed quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words) {
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            inWord = true;
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            inWord = true;
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '\\' && j + 1 < line.size() && std::strchr("\"\\$`", line[j + 1]) != nullptr)
                    ++j;
                word += line[j];
            }
            if (j >= line.size())
                return false;
            i = j;
        } else if (c == '\\') {
            inWord = true;
            if (i + 1 < line.size())
                word += line[++i];
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

bool RealPath(const std::string& candidate, std::string& resolved) {
    char buffer[PATH_MAX];
    if (::realpath(candidate.c_str(), buffer) == nullptr)
        return false;
    resolved = buffer;
    return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

void AddSearchPath(const char* list, std::vector<std::string>& directories) {
    if (list == nullptr)
        return;
    std::string all(list);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            directories.push_back(all.substr(start, end - start));
        start = end + 1;
    }
}

bool IsShellSafeName(const std::string& name) {
    if (name.empty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The shell's own lookup of a plain name ("command -v").
bool ShellLookup(const std::string& name, std::string& resolved) {
    if (!IsShellSafeName(name))
        return false;
    const std::string command = "/bin/sh -c \"command -v " + name + "\" 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string output;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (output.empty() || output[0] != '/' || ::access(output.c_str(), X_OK) != 0)
        return false;
    resolved = output;
    return true;
}

bool ResolveProgram(const std::string& name, const std::string& workingDirectory, std::string& resolved) {
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos)
        return RealPath(name, resolved);
    std::vector<std::string> directories;
    if (!workingDirectory.empty())
        directories.push_back(workingDirectory);
    AddSearchPath(std::getenv("PATH"), directories);
    for (const char* fixed : {"/usr/local/bin", "/usr/local/sbin", "/usr/bin", "/usr/sbin", "/bin", "/sbin"})
        directories.emplace_back(fixed);
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
        std::string standard(size, '\0');
        ::confstr(_CS_PATH, standard.data(), size);
        AddSearchPath(standard.c_str(), directories);
    }
    for (const std::string& directory : directories)
        if (RealPath(JoinPath(directory, name), resolved))
            return true;
    return ShellLookup(name, resolved);
}

void CloseDescriptorsFrom3(long maxDescriptors) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (long fd = 3; fd < maxDescriptors; ++fd)
        ::close(static_cast<int>(fd));
}

// Waits for a child to end; stores its exit code when it reaped one.
Result WaitForChildExit(std::int32_t processId, std::int32_t* exitCode) {
    return Guarded([&]() -> Result {
        if (processId <= 0)
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "Invalid process id " + std::to_string(processId) + ".", QV_HERE);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kExitWaitMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(processId, &status, WNOHANG);
            if (r == processId && (WIFEXITED(status) || WIFSIGNALED(status))) {
                if (exitCode != nullptr)
                    *exitCode = ExitCodeOf(status);
                return Result();
            }
            if (r < 0) {
                const int error = errno;
                if (error == ECHILD)
                    return Result();
                if (error != EINTR)
                    return Result::FromOsError(error,
                                               "Failed to wait for process " + std::to_string(processId) + " to stop.");
            }
            if (Clock::now() >= deadline)
                return Result::FromCodeString(ErrorCode::Timeout,
                                              "Process " + std::to_string(processId) + " did not stop within " +
                                                  std::to_string(kExitWaitMs) + "ms.",
                                              QV_HERE);
            std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
        }
    });
}

}  // namespace

// --- Process -----------------------------------------------------------------

Process::Process(std::string commandLine, std::string workingDirectory)
    : commandLine_(std::move(commandLine)), workingDirectory_(std::move(workingDirectory)) {}

Process::~Process() {
    try {
        Result stopped = Stop();
        if (!stopped.IsOk())
            HookedLogResult(Result::AddContext(stopped, "Failed to stop process '" + commandLine_ + "'.", QV_HERE));
    } catch (...) {
        try {
            HookedLogResult(Result::FromCodeString(
                ErrorCode::Internal, "Failed to kill process '" + commandLine_ + "'. Killing ....", QV_HERE));
            Result killed = Kill();
            if (!killed.IsOk())
                HookedLogResult(Result::AddContext(killed, "Failed to kill process '" + commandLine_ + "'.", QV_HERE));
        } catch (...) {
            HookedLogResult(Result::FromCode(ErrorCode::Internal));
        }
    }
}

Result Process::Kill() {
    return Guarded([&]() -> Result {
        if (childId_ <= 0)
            return Result();
        if (::kill(childId_, SIGKILL) != 0 && errno != ESRCH)
            return Result::FromOsError(errno, "Failed to kill process " + std::to_string(childId_) + ".");
        Result waited = WaitForChildExit(childId_, &exitCode_);
        if (waited.IsOk())
            childId_ = 0;
        return waited;
    });
}

Result Process::Stop() {
    return Guarded([&]() -> Result {
        if (childId_ <= 0)
            return Result();
        if (::kill(childId_, SIGTERM) != 0) {
            if (errno == ESRCH) {
                childId_ = 0;
                return Result();
            }
            return Result::FromOsError(errno, "Failed to stop process " + std::to_string(childId_) + ".");
        }
        Result waited = WaitForChildExit(childId_, &exitCode_);
        if (waited.Code() == ErrorCode::Timeout) {
            HookedLogResult(Result::AddContext(
                waited, "Killing process " + std::to_string(childId_) + " ('" + commandLine_ + "').", QV_HERE));
            return Kill();
        }
        if (waited.IsOk())
            childId_ = 0;
        return waited;
    });
}

ResultOr<bool> Process::IsRunning(std::int32_t& exitCode) {
    try {
        if (childId_ <= 0) {
            exitCode = exitCode_;
            return false;
        }
        int status = 0;
        const pid_t r = ::waitpid(childId_, &status, WNOHANG);
        if (r == 0 || (r == childId_ && !WIFEXITED(status) && !WIFSIGNALED(status)))
            return true;
        if (r == childId_) {
            exitCode_ = ExitCodeOf(status);
            childId_ = 0;
            exitCode = exitCode_;
            return false;
        }
        if (errno == ECHILD) {
            exitCode_ = 0;
            childId_ = 0;
            exitCode = 0;
            return false;
        }
        return Result::FromOsError(errno,
                                   "Failed to read exit code for process " + std::to_string(childId_) + " (id).");
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

ResultOr<std::shared_ptr<Process>> StartProcess(const std::string& commandLine, const std::string& workingDirectory) {
    try {
        std::shared_ptr<Process> process(new Process(commandLine, workingDirectory));

        if (!workingDirectory.empty()) {
            std::error_code ec;
            const bool exists = std::filesystem::exists(workingDirectory, ec);
            if (ec)
                return Result::AddContext(Result::FromErrorCode(ec),
                                          "Failed to check working directory " + workingDirectory + ".", QV_HERE);
            if (!exists) {
                std::filesystem::create_directories(workingDirectory, ec);
                if (ec)
                    return Result::AddContext(Result::FromErrorCode(ec),
                                              "Failed to create working directory " + workingDirectory + ".", QV_HERE);
            }
        }

        std::vector<std::string> words;
        if (!SplitCommandLine(commandLine, words))
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "Unclosed quote in command line '" + commandLine + "'.", QV_HERE);
        const std::string name = words.empty() ? std::string() : words.front();

        std::string path;
        if (!ResolveProgram(name, workingDirectory, path))
            return Result::FromCodeString(ErrorCode::NotFound, "File " + name + " does not exist.", QV_HERE);

        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return Result::FromOsError(errno, "Failed to get file info of " + path + ".");
        if (!S_ISREG(info.st_mode))
            return Result::FromOsError(EACCES, "File " + path + " is not an executable.");
        if (::access(path.c_str(), X_OK) != 0)
            return Result::FromOsError(errno, "File " + path + " is not an executable.");

        if (std::fflush(nullptr) != 0)
            HookedLogResult(Result::FromCodeString(
                ErrorCode::Internal, "Failed to flush stdio buffers before forking child process " + path + ".",
                QV_HERE));

        // Everything the child needs is prepared here: between fork and exec
        // it may only make async-signal-safe calls.
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const long maxDescriptors = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;
        const char* directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t child = ::fork();
        if (child == 0) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            for (int sig = 1; sig <= 31; ++sig)
                ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            CloseDescriptorsFrom3(maxDescriptors);
            // A child that cannot enter its working directory must not run
            // somewhere else.
            if (directory != nullptr && ::chdir(directory) != 0)
                ::_exit(1);
            ::execve(path.c_str(), argv.data(), environ);
            ::_exit(1);
        }
        const int forkError = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (child < 0)
            return Result::FromOsError(forkError, "Failed to create child process " + path + ".");
        process->childId_ = child;
        return process;
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result WaitForProcessExit(std::int32_t processId) { return WaitForChildExit(processId, nullptr); }

// --- process list and host ---------------------------------------------------

Result ForEachProcess(const std::function<bool(const ProcessInfo&)>& callback) {
    return Guarded([&]() -> Result {
        if (!callback)
            return Result::FromCodeString(ErrorCode::InvalidParameter, "Callback is empty.", QV_HERE);
        // Take the whole list first, then call back.
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return Result::FromOsError(errno, "Failed to get process information.");
        std::vector<ProcessInfo> list;
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long id = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || id <= 0)
                continue;
            std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
            ProcessInfo info;
            info.id = static_cast<std::int32_t>(id);
            if (!comm || !std::getline(comm, info.name))
                continue;  // ended meanwhile
            list.push_back(std::move(info));
        }
        ::closedir(proc);
        for (const ProcessInfo& info : list)
            if (!callback(info))
                break;
        return Result();
    });
}

ResultOr<std::uint32_t> ProcessExists(const std::string& name) {
    std::uint32_t count = 0;
    Result listed = ForEachProcess([&](const ProcessInfo& info) {
        if (info.name == name)
            ++count;
        return true;
    });
    if (!listed.IsOk())
        return listed;
    return count;
}

std::int32_t GetProcessId() { return static_cast<std::int32_t>(::getpid()); }

ResultOr<std::int64_t> GetProcessCpuTime() {
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        return Result::FromOsError(errno, "Failed to get process CPU time.");
    return static_cast<std::int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

std::uint32_t GetCpuCount() {
    cpu_set_t mask;  // 1024 bits
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware != 0 ? hardware : 1;
}

ResultOr<std::string> GetHostName() {
    char name[256];
    const int r = ::gethostname(name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (r != 0)
        return Result::FromCodeString(ErrorCode::Unspecified,
                                      "Failed to get hostname (reason: " + std::to_string(r) + ").", QV_HERE);
    return std::string(name);
}

bool IsShellAvailable() { return std::system(nullptr) != 0; }

Result ExecuteShellCommand(const std::string& command) {
    return Guarded([&]() -> Result {
        if (command.empty())
            return Result();
        const int status = std::system(command.c_str());
        const std::string failed = "Failed to execute '" + command + "'";
        if (status == -1)
            return Result::FromOsError(errno, failed + ".");
        if (WIFSTOPPED(status))
            return Result::FromCodeString(
                ErrorCode::OsError, failed + " (reason: Received stop signal " + std::to_string(status >> 8) + ").",
                QV_HERE);
        if (WIFCONTINUED(status))
            return Result();
        if (WIFSIGNALED(status))
            return Result::FromCodeString(
                ErrorCode::OsError, failed + " (reason: Received term signal " + std::to_string(status & 0x7F) + ").",
                QV_HERE);
        const int exitStatus = WEXITSTATUS(status);
        if (exitStatus == 0)
            return Result();
        return Result::FromCodeString(ErrorCode::OsError,
                                      failed + " (reason: Error " + std::to_string(exitStatus) + ").", QV_HERE);
    });
}

Result FlushFileToDisk(std::FILE* stream, bool toDisk) {
    if (stream == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (std::fflush(stream) != 0)
        return Result::AddContext(Result::FromErrno(errno), "Failed to flush log file.", QV_HERE);
    if (!toDisk)
        return Result();
    const int fd = ::fileno(stream);
    if (fd < 0)
        return Result::AddContext(Result::FromErrno(errno), "Failed to get file descriptor.", QV_HERE);
    if (::fdatasync(fd) != 0)
        return Result::AddContext(Result::FromErrno(errno), "Failed to flush file buffers to disk.", QV_HERE);
    return Result();
}

}  // namespace QvMeasSrv
