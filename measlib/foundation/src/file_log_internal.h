// Library log of the file-system units: failures that have no caller to go
// to are written through the library log hook (runtime_hooks.h).
#pragma once

#include "measlib/foundation/result.h"
#include "measlib/foundation/runtime_hooks.h"

namespace QvMeasSrv::Detail {

// Writes a failure to the library log at error level. Never throws.
inline void LogFailure(const Result& result) noexcept { HookedLogResult(result); }

// The same with a context text in front of the result's message.
inline void LogFailureWithContext(const Result& result, const char* context) noexcept {
    try {
        HookedLogResult(Result::WithContext(result.Clone(), context));
    } catch (...) {
        HookedLogResult(result);
    }
}

}  // namespace QvMeasSrv::Detail
