// Channel record of the CurvedFloat family, shared by its encoder and
// decoder stages: the prediction of a value's bit pattern is the previous
// (masked) pattern plus a slope that follows the prediction errors through
// two small gains. Integer arithmetic on the patterns only, wrapping at W
// bits, with arithmetic shifts of the signed quantities.
#pragma once

#include <cstdint>
#include <type_traits>

#include "family_common_internal.h"
#include "measlib/codecs/float_window_residual.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct CurvedFloatChannelState {
    U previous = 0;
    U slope = 0;      // two's complement
    U meanError = 0;  // two's complement, weight 1/64
    FloatWindow window = InitialFloatWindow<8 * sizeof(U)>();

    [[gnu::always_inline]] U Prediction() const noexcept { return static_cast<U>(previous + slope); }
    // After a value whose masked pattern is s, predicted as p.
    [[gnu::always_inline]] void Learn(U s, U p) noexcept {
        using S = std::make_signed_t<U>;
        const U e = static_cast<U>(s - p);
        meanError = static_cast<U>(meanError + static_cast<U>(static_cast<S>(static_cast<U>(e - meanError)) >> 6));
        slope = static_cast<U>(slope + static_cast<U>(static_cast<S>(e) >> 4) +
                               static_cast<U>(static_cast<S>(meanError) >> 5));
        previous = s;
    }
};

}  // namespace QvMeasSrv::CodecDetail
