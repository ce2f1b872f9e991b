#include "measlib/model/model_log.h"

#include <syslog.h>

#include <atomic>

#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv {

namespace {

std::atomic<LogTextSink> g_sink{nullptr};

int SyslogPriority(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Error:
            return LOG_ERR;
        case LogLevel::Warning:
            return LOG_WARNING;
        case LogLevel::Info:
            return LOG_INFO;
        default:
            return LOG_DEBUG;
    }
}

}  // namespace

void LogResult(const Result& result) noexcept {
    HookedLogResult(result);
}

void LogResultWithContext(const Result& result, const std::string& context) noexcept {
    try {
        LogResult(Result::WithContext(result, context));
    } catch (...) {
        LogResult(result);
    }
}

void LogText(LogLevel level, const std::string& text) noexcept {
    if (LogTextSink sink = g_sink.load()) {
        try {
            sink(level, text);
            return;
        } catch (...) {
            // A throwing sink falls back to syslog.
        }
    }
    syslog(SyslogPriority(level), "%s", text.c_str());
}

LogTextSink SetLogTextSink(LogTextSink sink) noexcept {
    return g_sink.exchange(sink);
}

}  // namespace QvMeasSrv
