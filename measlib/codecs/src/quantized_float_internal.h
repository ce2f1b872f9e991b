// Channel record of the QuantizedFloat family, shared by its encoder and
// decoder stages: the delta-context predictor of the quantized integers.
// Each value's residual is written as the unsigned LEB128 form of its zigzag
// code (1 to 5 bytes for REAL, 1 to 10 for LREAL).
#pragma once

#include <cstdint>

#include "fixed_point_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct QuantizedFloatChannel : DeltaContext<U> {
    static constexpr std::uint32_t kScratchBytes = DeltaContext<U>::kTableBytes;

    void Bind(std::uint8_t* memory) noexcept { this->BindTable(memory); }
    void Reset() noexcept { this->ClearPredictor(); }
    bool Bound() const noexcept { return this->deltaTable != nullptr; }
};

}  // namespace QvMeasSrv::CodecDetail
