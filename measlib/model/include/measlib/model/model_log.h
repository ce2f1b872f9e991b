// How the type and symbol model report what they cannot return: failed
// results at error level, and warnings. Results go through the foundation's
// runtime hooks (the object runtime installs the library log there); texts
// go to the text sink below, which the object runtime sets at start-up, or
// to syslog when none is set.
#pragma once

#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Log levels of the library log.
enum class LogLevel : int { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// Writes the full text of a failed result at error level; never throws.
void ModelLogResult(const Result& result) noexcept;
// Logs the result with a context text in front; never throws.
void ModelLogResultWithContext(const Result& result, const std::string& context) noexcept;
// Logs a message at the given level; never throws.
void ModelLogText(LogLevel level, const std::string& text) noexcept;

// Receives the texts of ModelLogText. Installed once at start-up (or by tests);
// returns the previous sink. Null restores syslog.
using ModelLogTextSink = void (*)(LogLevel level, const std::string& text);
ModelLogTextSink SetModelLogTextSink(ModelLogTextSink sink) noexcept;

}  // namespace QvMeasSrv
