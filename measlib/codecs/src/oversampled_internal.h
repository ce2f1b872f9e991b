// Predictor states of the OversampledInt and OversampledFloat families and
// their per-leaf holder. These families run one predictor through every
// value of a leaf, element after element and sample after sample, so an
// array leaf is one signal, not one channel per element.
#pragma once

#include <cstdint>
#include <type_traits>

#include "family_common_internal.h"
#include "measlib/codecs/float_window_residual.h"

namespace QvMeasSrv::CodecDetail {

// Integer predictor: previous + slope, the slope moved by an eighth of each
// residual; Rice-coded residuals.
template <class U>
struct OversampledIntState {
    U previous;
    U slope;  // two's complement
    std::uint64_t magnitudeSum;
    std::uint32_t bitLengthSum;

    static constexpr OversampledIntState Initial() noexcept { return OversampledIntState{}; }
    U Prediction() const noexcept { return static_cast<U>(previous + slope); }
    void Update(U e, U x) noexcept {
        using S = std::make_signed_t<U>;
        slope = static_cast<U>(slope + static_cast<U>(static_cast<S>(e) >> 3));
        previous = x;
    }
};

// Float predictor on the raw bit patterns: previous plus a fixed-point
// fraction (gain, W + 2 fractional bits) of the last difference.
template <class U>
struct OversampledFloatState {
    U previous;
    U gain;   // two's complement
    U delta;  // two's complement
    FloatWindow window;

    static constexpr OversampledFloatState Initial() noexcept {
        return OversampledFloatState{0, 0, 0, InitialFloatWindow<8 * sizeof(U)>()};
    }
    // previous + the upper W bits of the 2W-bit product (gain >> 2) x delta.
    U Prediction() const noexcept {
        using S = std::make_signed_t<U>;
        if constexpr (sizeof(U) == 4) {
            const std::int64_t product = static_cast<std::int64_t>(static_cast<S>(gain) >> 2) * static_cast<S>(delta);
            return static_cast<U>(previous + static_cast<U>(static_cast<std::uint64_t>(product >> 32)));
        } else {
            const __int128 product = static_cast<__int128>(static_cast<S>(gain) >> 2) * static_cast<S>(delta);
            return static_cast<U>(previous + static_cast<U>(static_cast<unsigned __int128>(product >> 64)));
        }
    }
    void Update(U v, U p) noexcept {
        using S = std::make_signed_t<U>;
        const S err = static_cast<S>(static_cast<U>(v - p));
        const U d = static_cast<U>(v - previous);
        gain = err > 0 ? static_cast<U>(gain + d) : static_cast<U>(gain - d);
        delta = d;
        previous = v;
    }
};

// The predictor held in place (single value) or on the heap beside the
// leaf's element count (array).
template <class P>
struct OversampledArrayState {
    P* predictor;
    std::uint64_t elementCount;
};

template <class P, bool kMulti>
struct OversampledLeaf {
    using Array = OversampledArrayState<P>;

    static P& Predictor(void* state) noexcept {
        if constexpr (kMulti)
            return *static_cast<Array*>(state)->predictor;
        else
            return *static_cast<P*>(state);
    }
    // Values of `count` samples.
    static std::uint64_t Values(const void* state, std::uint64_t count) noexcept {
        if constexpr (kMulti)
            return count * static_cast<const Array*>(state)->elementCount;
        else
            return count;
    }
    static void Construct(void* state, std::uint32_t n, std::uint32_t) {
        if constexpr (kMulti) {
            auto* a = static_cast<Array*>(state);
            a->predictor = nullptr;
            a->elementCount = 0;
            a->predictor = new P(P::Initial());
            a->elementCount = n;
        } else {
            *static_cast<P*>(state) = P::Initial();
        }
    }
    static void Destroy(void* state) noexcept {
        if constexpr (kMulti) {
            auto* a = static_cast<Array*>(state);
            delete a->predictor;
            a->predictor = nullptr;
        }
    }
    static void Reset(void* state) noexcept { Predictor(state) = P::Initial(); }
};

}  // namespace QvMeasSrv::CodecDetail
