// Order-preserving images of float bit patterns and the channel record of
// the NoisyFloat family. The image of a W-bit pattern is an unsigned number
// whose order follows the numeric order of the floats (negative NaNs lowest,
// -0.0 one below +0.0, positive NaNs highest), so differences of images are
// small where the values are close. The NoisyPeriodicFloat family codes the
// same differences.
#pragma once

#include <cstdint>

#include "noisy_int_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
inline constexpr U kSignBit = static_cast<U>(static_cast<U>(1) << (8 * sizeof(U) - 1));

template <class U>
constexpr U OrderImage(U pattern) noexcept {
    return (pattern & kSignBit<U>) != 0 ? static_cast<U>(~pattern) : static_cast<U>(pattern | kSignBit<U>);
}

template <class U>
constexpr U PatternOfImage(U image) noexcept {
    return (image & kSignBit<U>) != 0 ? static_cast<U>(image & ~kSignBit<U>) : static_cast<U>(~image);
}

// The prediction of a value is the channel's previous (masked) pattern.
template <class U>
struct NoisyFloatChannelState {
    U previous = 0;                  // +0.0 after a reset
    std::uint64_t magnitudeSum = 0;  // REAL
    std::uint32_t bitLengthSum = 0;  // LREAL
};

}  // namespace QvMeasSrv::CodecDetail
