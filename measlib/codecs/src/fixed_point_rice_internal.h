// Channel record of the FixedPointRice family, shared by its encoder and
// decoder stages: the delta-context predictor of the quantized integers and
// the running sum of the adaptive Rice code that carries the zigzag codes of
// the residuals (the sum of the codes for REAL, of their bit lengths for
// LREAL).
#pragma once

#include <cstdint>

#include "fixed_point_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct FixedPointRiceChannel : DeltaContext<U> {
    static constexpr std::uint32_t kScratchBytes = DeltaContext<U>::kTableBytes;
    std::uint64_t magnitudeSum = 0;  // REAL
    std::uint32_t bitLengthSum = 0;  // LREAL

    // Binding clears the predictor; the Rice sums stay as they are.
    void Bind(std::uint8_t* memory) noexcept { this->BindTable(memory); }
    void Reset() noexcept {
        this->ClearPredictor();
        magnitudeSum = 0;
        bitLengthSum = 0;
    }
    bool Bound() const noexcept { return this->deltaTable != nullptr; }
};

}  // namespace QvMeasSrv::CodecDetail
