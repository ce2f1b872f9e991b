// How the time functions report failures: a coded result with a message and the
// error site.
#pragma once

#include <cstdint>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::time_internal {

// A failure with a message at an error site. Running out of memory while the
// message is recorded leaves the bare internal-error code.
inline Result Failure(uint32_t code, const char* message, const SourceLocation& site) noexcept {
    try {
        return Result::FromCodeText(code, message, site);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv::time_internal

#define QV_TIME_FAIL(code, message) ::QvMeasSrv::time_internal::Failure((code), (message), QV_HERE)
