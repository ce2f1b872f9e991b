// Choice of a float stage instance by element type and mask bits. Each
// family lists its push operations per mask in a table of its own (its stage
// templates are local to its source); these helpers pick the entry.
#pragma once

#include <cstdint>

#include "family_common_internal.h"

namespace QvMeasSrv::CodecDetail {

// The float families' instances: MaskBits 0, 4, 8, 12, 16, 20 and 24.
inline constexpr std::uint32_t kMaskInstances = 7;

// Index of the instance for the mask bits, or kMaskInstances for none.
constexpr std::uint32_t MaskInstance(std::uint8_t maskBits) noexcept {
    return maskBits % 4 == 0 && maskBits <= 24 ? maskBits / 4u : kMaskInstances;
}

template <class Set>
using FloatStagePush = std::uint32_t (*)(Set& set, CodecVariant variant);

// Pushes the stage of `real` (REAL) or `lreal` (LREAL) for the mask bits.
template <class Set>
std::uint32_t PushFloatStage(Set& set, TypeId type, CodecVariant variant, std::uint8_t maskBits,
                             const FloatStagePush<Set> (&real)[kMaskInstances],
                             const FloatStagePush<Set> (&lreal)[kMaskInstances]) {
    const std::uint32_t instance = MaskInstance(maskBits);
    if (instance >= kMaskInstances)
        return kNoCodecStage;
    if (type == TypeId::REAL)
        return real[instance](set, variant);
    if (type == TypeId::LREAL)
        return lreal[instance](set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv::CodecDetail
