// What the reader benchmarks share beside the sink: the seconds since a
// start, a read of a file's bytes from the page cache in 1 MiB blocks that
// consumes as many values as the readers deliver, reads
// timed in turns with each other, and a peer program run in a child
// /usr/bin/python3 that prints the seconds it took itself.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "value_check.h"

namespace QvBench {

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Where a buffer's bytes from a multiple of 64 on start: the system copies
// file bytes into a block at another place in a cache line at half its
// speed or less, so a floor read into wherever the allocator put its
// buffer would measure that place.
inline char* LineAligned(std::vector<char>& buffer) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + ((64 - (address & 63)) & 63);
}

// Every byte of the files with read(2) in 1 MiB blocks (starting at a
// multiple of 64 bytes), and `values` 8-byte words of them, one every
// (bytes / values) bytes rounded down to 8, added into `check` as a run
// of each block: the work the readers' consumer does with the values they
// deliver, so a reader's time over this one is the reader's own (a word
// across two blocks is left out). Negative when one does not open.
inline double ReadFromPageCache(const std::vector<std::string>& paths, std::uint64_t& bytes, std::uint64_t values,
                                ValueCheck& check) {
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return -1;
        total += static_cast<std::uint64_t>(st.st_size);
    }
    const std::uint64_t stride = values == 0 ? 0 : std::max<std::uint64_t>(8, total / values & ~std::uint64_t{7});
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> storage((1 << 20) + 63);
    char* const block = LineAligned(storage);
    std::uint64_t at = 0, next = 0;  // the block's place in all the bytes, the next word's
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return -1;
        for (ssize_t got; (got = ::read(fd, block, 1 << 20)) > 0;) {
            const auto n = static_cast<std::uint64_t>(got);
            if (stride != 0) {
                while (next < at)
                    next += stride;
                if (next + 8 <= at + n) {
                    const std::uint64_t k = (at + n - 8 - next) / stride + 1;
                    check.AddRun(reinterpret_cast<const std::uint8_t*>(block + (next - at)), stride, k);
                    next += k * stride;
                }
            }
            at += n;
        }
        ::close(fd);
    }
    bytes += at;
    return SecondsSince(start);
}

// The least seconds of each read (a read answers its seconds, negative
// when it failed) over `turns` turns in which the reads run one after the
// other, after one turn that is not counted: that turn brings the file's
// pages into the page cache and warms the processor's caches and the
// allocator. So each read is timed in the state of the machine the others
// are timed in (a floor read right after a peer program has emptied the
// caches would time the memory, not the page cache), and the least of
// each leaves out the turns another process took the processor. On a
// failed read the answer holds its negative seconds at that read's place.
template <std::size_t N>
std::array<double, N> LeastOfTurns(int turns, const std::array<std::function<double()>, N>& reads) {
    std::array<double, N> least;
    least.fill(std::numeric_limits<double>::infinity());
    for (int turn = 0; turn <= turns; ++turn) {
        for (std::size_t i = 0; i < N; ++i) {
            const double seconds = reads[i]();
            if (seconds < 0) {
                least[i] = seconds;
                return least;
            }
            if (turn > 0 && seconds < least[i])
                least[i] = seconds;
        }
    }
    return least;
}

// Runs `program` in /usr/bin/python3 with the arguments (and PYTHONPATH set
// to `pythonPath` unless it is empty); the program prints the seconds it
// measured. Negative when it does not run or prints no number.
inline double RunTimedPython(const char* program, const std::vector<std::string>& arguments,
                             const std::string& pythonPath) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(program)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        if (!pythonPath.empty())
            ::setenv("PYTHONPATH", pythonPath.c_str(), 1);
        ::execv("/usr/bin/python3", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return -1;
    }
    std::FILE* answer = ::fdopen(out[0], "r");
    double seconds = -1;
    if (answer == nullptr || std::fscanf(answer, "%lf", &seconds) != 1)
        seconds = -1;
    if (answer != nullptr)
        std::fclose(answer);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace QvBench
