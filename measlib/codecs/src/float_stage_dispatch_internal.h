// Choice of a float stage instance by element type and mask bits: calls
// Push<U, kMaskBits>(set, variant) of the family for REAL (U = 32 bits) or
// LREAL (U = 64 bits) and MaskBits 0, 4, 8, 12, 16, 20 or 24.
#pragma once

#include <cstdint>

#include "family_common_internal.h"

namespace QvMeasSrv::CodecDetail {

template <template <class, unsigned> class Pusher, class Set, class U>
std::uint32_t PushByMask(Set& set, CodecVariant variant, std::uint8_t maskBits) {
    switch (maskBits) {
        case 0:
            return Pusher<U, 0>::Push(set, variant);
        case 4:
            return Pusher<U, 4>::Push(set, variant);
        case 8:
            return Pusher<U, 8>::Push(set, variant);
        case 12:
            return Pusher<U, 12>::Push(set, variant);
        case 16:
            return Pusher<U, 16>::Push(set, variant);
        case 20:
            return Pusher<U, 20>::Push(set, variant);
        case 24:
            return Pusher<U, 24>::Push(set, variant);
        default:
            return kNoCodecStage;
    }
}

template <template <class, unsigned> class Pusher, class Set>
std::uint32_t PushFloatStage(Set& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    if (type == TypeId::REAL)
        return PushByMask<Pusher, Set, std::uint32_t>(set, variant, maskBits);
    if (type == TypeId::LREAL)
        return PushByMask<Pusher, Set, std::uint64_t>(set, variant, maskBits);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv::CodecDetail
