// Shared by the memory and vector stream buffers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::Detail {

// Takes a buffer's recorded error kind and text (clearing both): the holder's
// own result when nothing was recorded, otherwise the kind's failure with the
// recorded text in front of its message.
inline Result TakeRecordedResult(std::int32_t& kind, std::string& text, Result own) {
    const std::int32_t recorded = kind;
    std::string message = std::move(text);
    kind = 0;
    text.clear();
    Result mapped = GenericErrorToResult(static_cast<GenericErrorKind>(recorded));
    if (mapped.IsOk())
        return own;
    mapped.AddMessage(message, true);
    return mapped;
}

}  // namespace QvMeasSrv::Detail
