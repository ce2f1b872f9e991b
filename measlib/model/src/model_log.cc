#include "measlib/model/model_log.h"

#include <syslog.h>

#include <atomic>

#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv {

namespace {

std::atomic<ModelLogTextSink> g_sink{nullptr};

int SyslogPriority(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Error: return LOG_ERR;
        case LogLevel::Warning: return LOG_WARNING;
        case LogLevel::Info: return LOG_INFO;
        default: return LOG_DEBUG;
    }
}

}  // namespace

void ModelLogResult(const Result& result) noexcept { HookedLogResult(result); }

void ModelLogResultWithContext(const Result& result, const std::string& context) noexcept {
    try {
        ModelLogResult(Result::WithContext(result, context));
    } catch (...) {
        ModelLogResult(result);
    }
}

void ModelLogText(LogLevel level, const std::string& text) noexcept {
    if (ModelLogTextSink sink = g_sink.load()) {
        try {
            sink(level, text);
            return;
        } catch (...) {
            // A throwing sink falls back to syslog.
        }
    }
    syslog(SyslogPriority(level), "%s", text.c_str());
}

ModelLogTextSink SetModelLogTextSink(ModelLogTextSink sink) noexcept { return g_sink.exchange(sink); }

}  // namespace QvMeasSrv
