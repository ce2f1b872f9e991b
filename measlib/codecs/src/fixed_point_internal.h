// What the fixed-point float families (QuantizedFloat, FixedPointBitPack,
// FixedPointRice) share: the quantization of a REAL or LREAL value to an
// integer at a power-of-ten scale, the reconstruction by the reciprocal of
// the scale, the delta-context predictor of the integers and the choice of a
// stage instance by element type and scale.
//
// Quantization: the value times the scale (single precision for REAL, double
// for LREAL; no multiplication at scale 1), rounded to a signed 64-bit
// integer with halves away from zero from the bit pattern of the product
// (REAL products widened exactly to double first), saturating to 2^63 - 1
// (sign bit clear, also +infinity and NaN) or -2^63 (sign bit set); REAL
// keeps the low 32 bits. Reconstruction: the integer converted to the element
// type (nearest) and, above scale 1, multiplied by the element's nearest
// value to 1 / scale; there is no division, so a value can come back one
// unit in the last place away from the value that was coded.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "family_common_internal.h"

namespace QvMeasSrv::CodecDetail {

// Scales 1, 10, ..., 1000000: instance 0 to 6.
inline constexpr std::uint32_t kScaleInstances = 7;

constexpr std::uint32_t ScaleInstance(std::int64_t scale) noexcept {
    std::int64_t s = 1;
    for (std::uint32_t i = 0; i < kScaleInstances; ++i, s *= 10) {
        if (scale == s)
            return i;
    }
    return kScaleInstances;
}

inline constexpr float kRealScales[kScaleInstances] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f, 1000000.0f};
inline constexpr double kLrealScales[kScaleInstances] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
// The nearest single and double to 10^-n.
inline constexpr std::uint32_t kRealReciprocalBits[kScaleInstances] = {
    0x3F800000u, 0x3DCCCCCDu, 0x3C23D70Au, 0x3A83126Fu, 0x38D1B717u, 0x3727C5ACu, 0x358637BDu};
inline constexpr std::uint64_t kLrealReciprocalBits[kScaleInstances] = {
    0x3FF0000000000000ull, 0x3FB999999999999Aull, 0x3F847AE147AE147Bull, 0x3F50624DD2F1A9FCull,
    0x3F1A36E2EB1C432Dull, 0x3EE4F8B588E368F1ull, 0x3EB0C6F7A0B5ED8Dull};

// Rounds a double to a signed 64-bit integer, halves away from zero,
// saturating; works on the bit pattern, whatever the rounding mode.
inline std::int64_t RoundHalfAwayToInt64(double p) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(p);
    const bool negative = (bits >> 63) != 0;
    const auto e = static_cast<std::uint32_t>((bits >> 52) & 0x7FF);
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    std::uint64_t magnitude;
    if (e < 1022) {
        return 0;  // |p| < 0.5, zeros, subnormals
    } else if (e == 1022) {
        magnitude = 1;  // 0.5 <= |p| < 1
    } else if (e < 1075) {
        const std::uint32_t k = e - 1023;  // 1 <= |p| < 2^52
        magnitude = (m + (1ull << (51 - k))) >> (52 - k);
    } else if (e < 1086) {
        magnitude = m << (e - 1075);  // 2^52 <= |p| < 2^63, exact
    } else {
        return negative ? INT64_MIN : INT64_MAX;  // |p| >= 2^63, infinities, NaNs
    }
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// The element side of the family: U is the unsigned integer of the element's
// width (the bit pattern and the wrapping integer domain alike).
template <class U>
struct FixedPoint;

template <>
struct FixedPoint<std::uint32_t> {
    // The integer of a REAL bit pattern at scale instance s.
    static std::uint32_t Quantize(std::uint32_t bits, std::uint32_t s) noexcept {
        float p = std::bit_cast<float>(bits);
        if (s != 0)
            p *= kRealScales[s];
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(RoundHalfAwayToInt64(static_cast<double>(p))));
    }
    // The REAL bit pattern of an integer at scale instance s.
    static std::uint32_t Reconstruct(std::uint32_t q, std::uint32_t s) noexcept {
        float y = static_cast<float>(static_cast<std::int32_t>(q));
        if (s != 0)
            y *= std::bit_cast<float>(kRealReciprocalBits[s]);
        return std::bit_cast<std::uint32_t>(y);
    }
};

template <>
struct FixedPoint<std::uint64_t> {
    static std::uint64_t Quantize(std::uint64_t bits, std::uint32_t s) noexcept {
        double p = std::bit_cast<double>(bits);
        if (s != 0)
            p *= kLrealScales[s];
        return static_cast<std::uint64_t>(RoundHalfAwayToInt64(p));
    }
    static std::uint64_t Reconstruct(std::uint64_t q, std::uint32_t s) noexcept {
        double y = static_cast<double>(static_cast<std::int64_t>(q));
        if (s != 0)
            y *= std::bit_cast<double>(kLrealReciprocalBits[s]);
        return std::bit_cast<std::uint64_t>(y);
    }
};

// The delta-context predictor of one channel: the prediction is the previous
// integer plus the delta that last followed the context, an 8-bit hash of the
// last four deltas. The table of 256 deltas lies in scratch memory.
template <class U>
struct DeltaContext {
    static constexpr std::uint32_t kTableBytes = kContextTableEntries * sizeof(U);
    U previous = 0;
    U context = 0;  // 0 to 255
    U* deltaTable = nullptr;

    void BindTable(std::uint8_t* memory) noexcept {
        deltaTable = reinterpret_cast<U*>(memory);
        ClearPredictor();
    }
    void ClearPredictor() noexcept {
        previous = 0;
        context = 0;
        if (deltaTable != nullptr)
            std::memset(deltaTable, 0, kTableBytes);
    }
    U Prediction() const noexcept { return static_cast<U>(previous + deltaTable[context & 0xFF]); }
    // After the integer q.
    void Learn(U q) noexcept {
        const U d = static_cast<U>(q - previous);
        deltaTable[context & 0xFF] = d;
        context = static_cast<U>(((context << 2) ^ d) & 0xFF);
        previous = q;
    }
};

// Push operations of one variant choice, per scale instance.
template <class Set>
using ScaledStagePush = std::uint32_t (*)(Set& set, CodecVariant variant);

// Pushes the stage of `real` (REAL) or `lreal` (LREAL) for the scale.
template <class Set>
std::uint32_t PushScaledStage(Set& set, TypeId type, CodecVariant variant, std::int64_t scale,
                              const ScaledStagePush<Set> (&real)[kScaleInstances],
                              const ScaledStagePush<Set> (&lreal)[kScaleInstances]) {
    const std::uint32_t instance = ScaleInstance(scale);
    if (instance >= kScaleInstances)
        return kNoCodecStage;
    if (type == TypeId::REAL)
        return real[instance](set, variant);
    if (type == TypeId::LREAL)
        return lreal[instance](set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv::CodecDetail
