// Channel record of the PeriodicInt family, shared by its encoder and decoder
// stages: the history ring and the Rice sums of the NoisyInt residual code.
#pragma once

#include <cstdint>

#include "noisy_int_internal.h"
#include "periodic_history_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct PeriodicIntChannelState : HistoryRing<U> {
    std::uint64_t magnitudeSum = 0;  // W = 8, 16, 32
    std::uint32_t bitLengthSum = 0;  // W = 64

    void ResetCoding() noexcept {
        magnitudeSum = 0;
        bitLengthSum = 0;
    }
};

}  // namespace QvMeasSrv::CodecDetail
