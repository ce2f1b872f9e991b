// Channel records of the QuantizedInt family. A value is predicted as the
// channel's previous value plus a running trend (moved by an eighth of each
// residual, rounding toward minus infinity); equal consecutive zigzag codes
// of the residuals form runs, each written as its length (unsigned LEB128)
// and the code (W / 8 bytes, least significant first).
#pragma once

#include <cstdint>
#include <type_traits>

#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
inline U QuantizedIntTrendStep(U trend, U residual) noexcept {
    using S = std::make_signed_t<U>;
    return static_cast<U>(trend + static_cast<U>(static_cast<S>(residual) >> 3));
}

template <class U>
struct QuantizedIntEncoderChannel {
    U previous = 0;
    U trend = 0;  // two's complement
    U runCode = 0;
    std::uint32_t runLength = 0;  // values of the pending run, 0 = none
};

template <class U>
struct QuantizedIntDecoderChannel {
    U previous = 0;
    U trend = 0;
    U runCode = 0;
    std::uint32_t runLeft = 0;  // values of the current run still to give
};

}  // namespace QvMeasSrv::CodecDetail
