#include "measlib/foundation/debug_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "debug_log_internal.h"

namespace QvMeasSrv {

namespace {

// Relaxed atomics: the switch is read on every print; racing first askers of
// the terminal question store the same answer.
std::atomic<std::uint8_t> g_enabled{0};
std::atomic<int> g_stdoutTerminal{-1};

// Local time of the system clock as "%Y.%m.%d-%H.%M.%S.mmm"; empty when the
// clock or the local-time conversion fails.
std::string LocalTimeText() {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return std::string();
    const time_t seconds = now.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::string();
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y.%m.%d-%H.%M.%S", &local);
    if (n == 0)
        return std::string();
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(now.tv_usec / 1000));
    return text;
}

}  // namespace

namespace DebugLogInternal {

const char* ColorSequence(int color) noexcept {
    switch (color) {
        case 1: return "\x1b[0;31m";
        case 2: return "\x1b[0;32m";
        case 3: return "\x1b[0;33m";
        case 4: return "\x1b[0;34m";
        case 5: return "\x1b[0;36m";
        case 6:
        case 69: return "\x1b[1;37m";
        case 7: return "\x1b[38;2;128;128;128m";
        case 64: return "\x1b[1;31m";
        case 65: return "\x1b[1;32m";
        case 66: return "\x1b[1;33m";
        case 67: return "\x1b[1;34m";
        case 68: return "\x1b[1;36m";
        default: return "\x1b[0m";
    }
}

void SetStdoutTerminalAnswer(int answer) noexcept { g_stdoutTerminal.store(answer, std::memory_order_relaxed); }

}  // namespace DebugLogInternal

void EnableDebugLog() { g_enabled.store(1, std::memory_order_relaxed); }

void DisableDebugLog() { g_enabled.store(0, std::memory_order_relaxed); }

bool IsDebugLogEnabled() { return g_enabled.load(std::memory_order_relaxed) == 1; }

void DebugLogPrint(const char* format, ...) {
    if (!IsDebugLogEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void DebugLogPrintStamped(const char* format, ...) {
    if (!IsDebugLogEnabled())
        return;
    try {
        const std::string time = LocalTimeText();
        DebugLogColor(kDebugColorBoldWhite);
        if (time.empty())
            std::printf("[%s] ", " DEBUG ");
        else
            std::printf("(%s)[%s] ", time.c_str(), " DEBUG ");
    } catch (...) {
        // Without a time text only the message is written.
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    DebugLogColor(kDebugColorReset);
}

int LevelToColor(int level) {
    switch (level) {
        case 0: return kDebugColorRed;
        case 1: return kDebugColorYellow;
        case 2: return kDebugColorGrey;
        case 3: return kDebugColorBoldWhite;
        default: return kDebugColorReset;
    }
}

bool IsStdoutTerminal() noexcept {
    int answer = g_stdoutTerminal.load(std::memory_order_relaxed);
    if (answer < 0) {
        answer = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
        g_stdoutTerminal.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}

void DebugLogColor(int color) noexcept {
    if (IsStdoutTerminal())
        std::fputs(DebugLogInternal::ColorSequence(color), stdout);
}

}  // namespace QvMeasSrv
