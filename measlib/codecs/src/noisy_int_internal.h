// Channel record and residual coding of the NoisyInt family, shared by its
// encoder and decoder stages. The residual of a value against its prediction
// is zigzag-mapped and written with the adaptive Rice code; the PeriodicInt
// and NoisyFloat families code their residuals the same way.
#pragma once

#include <cstdint>

#include "family_common_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv::CodecDetail {

// The prediction of a value is the channel's previous value.
template <class U>
struct NoisyIntChannelState {
    U previous = 0;
    std::uint64_t magnitudeSum = 0;  // W = 8, 16, 32
    std::uint32_t bitLengthSum = 0;  // W = 64
};

// Writes the W-bit residual d (value minus prediction, wrapped) and adapts
// the Rice parameter.
template <class U>
inline void WriteNoisyResidual(std::uint64_t& magnitudeSum, std::uint32_t& bitLengthSum, U d,
                               BitStreamWriter& writer) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    const U z = ZigZag<U>(d);
    WriteRiceCode<kBits>(writer, z, RiceParameter<kBits>(magnitudeSum, bitLengthSum));
    UpdateRiceState<kBits>(magnitudeSum, bitLengthSum, z);
}

// Reads one residual written by WriteNoisyResidual.
template <class U>
inline U ReadNoisyResidual(std::uint64_t& magnitudeSum, std::uint32_t& bitLengthSum, BitStreamReader& reader) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    const U z = static_cast<U>(ReadRiceCode<kBits>(reader, RiceParameter<kBits>(magnitudeSum, bitLengthSum)));
    UpdateRiceState<kBits>(magnitudeSum, bitLengthSum, z);
    return UnZigZag<U>(z);
}

}  // namespace QvMeasSrv::CodecDetail
