// Channel records and prediction steps of the CurvedInt family, shared by
// its encoder and decoder stages so that both run exactly the same updates.
// All arithmetic wraps at the element width; shifts of the residual, the
// slope and the mean error are arithmetic.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "family_common_internal.h"

namespace QvMeasSrv::CodecDetail {

// Slope variant: prediction previous + slope, Rice-coded residuals.
template <class U>
struct CurvedIntChannelState {
    U previous;
    U slope;      // two's complement
    U meanError;  // two's complement, weight 1/64
    std::uint64_t magnitudeSum;
    std::uint32_t bitLengthSum;
};

template <class U>
inline U CurvedIntPrediction(const CurvedIntChannelState<U>& ch) noexcept {
    return static_cast<U>(ch.previous + ch.slope);
}

// After a value x with the residual e (both W bits).
template <class U>
inline void UpdateCurvedIntSlope(CurvedIntChannelState<U>& ch, U e, U x) noexcept {
    using S = std::make_signed_t<U>;
    const U d = static_cast<U>(e - ch.meanError);
    ch.meanError = static_cast<U>(ch.meanError + static_cast<U>(static_cast<S>(d) >> 6));
    ch.slope = static_cast<U>(ch.slope + static_cast<U>(static_cast<S>(e) >> 4) +
                              static_cast<U>(static_cast<S>(ch.meanError) >> 5));
    ch.previous = x;
}

// Context variant: prediction previous + the difference that last followed
// the 8-bit context of the recent differences; residual runs.
template <class U>
struct CurvedIntContextChannelState {
    using Entry = U;
    U previous;
    U contextIndex;  // 0 to 255
    U* deltaTable;   // 256 entries in scratch memory, null until attached
    U runCode;
    std::uint32_t runLength;

    // Binds and clears the table; the runs stay as they are.
    void AttachTable(U* table) noexcept {
        deltaTable = table;
        previous = 0;
        contextIndex = 0;
        std::memset(table, 0, kContextTableEntries * sizeof(U));
    }
    void Reset() noexcept {
        previous = 0;
        contextIndex = 0;
        runCode = 0;
        runLength = 0;
        if (deltaTable != nullptr)
            std::memset(deltaTable, 0, kContextTableEntries * sizeof(U));
    }
};

template <class U>
inline U ContextPrediction(const CurvedIntContextChannelState<U>& ch) noexcept {
    return static_cast<U>(ch.previous + ch.deltaTable[ch.contextIndex & 0xFF]);
}

// Learns the difference of the value x in the context that predicted it.
template <class U>
inline void LearnContext(CurvedIntContextChannelState<U>& ch, U x) noexcept {
    const U d = static_cast<U>(x - ch.previous);
    ch.deltaTable[ch.contextIndex & 0xFF] = d;
    ch.contextIndex = static_cast<U>(((ch.contextIndex << 2) ^ d) & 0xFF);
    ch.previous = x;
}

}  // namespace QvMeasSrv::CodecDetail
