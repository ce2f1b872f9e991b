// Library log of the file-system units.
#pragma once

#include <syslog.h>

#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv::Detail {

// Writes a failure to the library log at error level. Never throws.
inline void LogFailure(const Result& result) noexcept {
  try {
    syslog(LOG_ERR, "%s", result.ToString().c_str());
  } catch (...) {
  }
}

// The same with a context text in front of the result's message.
inline void LogFailureWithContext(const Result& result, const char* context) noexcept {
  try {
    LogFailure(Result::WithContext(result.Clone(), context));
  } catch (...) {
    LogFailure(result);
  }
}

}  // namespace QvMeasSrv::Detail
