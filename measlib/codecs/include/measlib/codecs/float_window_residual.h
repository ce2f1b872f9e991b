// Window residual code of the predictive float families (SmoothFloat,
// CurvedFloat, OversampledFloat). A value's IEEE 754 bit pattern c is coded
// against its predicted pattern p:
//   0                                   c = p (a hit)
//   1 0 bits                            the XOR of c and p inside the stored
//                                       window (W - leading - trailing bits)
//   1 1 lz(F) length-1(F) bits          a new window: leading zeros, length
//                                       and the significant bits of the XOR
// with W = 32, F = 5 for REAL and W = 64, F = 6 for LREAL. The stored window
// is reused while the XOR has at least its leading and trailing zeros.
#pragma once

#include <bit>
#include <cstdint>

#include "measlib/codecs/rice_code.h"
#include "measlib/stream/bit_stream.h"

namespace QvMeasSrv {

// The window state kept in every channel record of those families.
struct FloatWindow {
    std::uint8_t leadingZeros;
    std::uint8_t trailingZeros;
};

template <unsigned W>
struct FloatWindowTraits;
template <>
struct FloatWindowTraits<32> {
    using Bits = std::uint32_t;
    static constexpr std::uint32_t kFieldWidth = 5;
};
template <>
struct FloatWindowTraits<64> {
    using Bits = std::uint64_t;
    static constexpr std::uint32_t kFieldWidth = 6;
};

// The state after construction and reset.
template <unsigned W>
constexpr FloatWindow InitialFloatWindow() noexcept {
    return FloatWindow{static_cast<std::uint8_t>(W), 0};
}

template <unsigned W>
inline void WriteWindowCode(BitStreamWriter& writer, FloatWindow& window, typename FloatWindowTraits<W>::Bits c,
                            typename FloatWindowTraits<W>::Bits p) noexcept {
    constexpr std::uint32_t F = FloatWindowTraits<W>::kFieldWidth;
    if (c == p) {
        writer.WriteBits(0, 1);
        return;
    }
    const auto x = static_cast<typename FloatWindowTraits<W>::Bits>(c ^ p);
    const auto lz = static_cast<std::uint32_t>(std::countl_zero(x));
    const auto tz = static_cast<std::uint32_t>(std::countr_zero(x));
    if (lz < window.leadingZeros || tz < window.trailingZeros) {
        const std::uint32_t length = W - lz - tz;
        // "1", "1", lz, length - 1: 2 + 2F bits (12 or 14).
        writer.WriteBits(3u | (lz << 2) | ((length - 1) << (2 + F)), 2 + 2 * F);
        WriteWideBits(writer, x >> tz, length);
        window.leadingZeros = static_cast<std::uint8_t>(lz);
        window.trailingZeros = static_cast<std::uint8_t>(tz);
    } else {
        writer.WriteBits(1, 2);  // "1", "0"
        WriteWideBits(writer, x >> window.trailingZeros, W - window.leadingZeros - window.trailingZeros);
    }
}

// Reads one code and returns the coded pattern. A new-window code whose
// leading zeros and length do not fit the width (no writer produces one) is
// damaged data: the reader is marked as overrun and the prediction returned,
// the window left as it was.
template <unsigned W>
inline typename FloatWindowTraits<W>::Bits ReadWindowCode(BitStreamReader& reader, FloatWindow& window,
                                                          typename FloatWindowTraits<W>::Bits p) noexcept {
    using Bits = typename FloatWindowTraits<W>::Bits;
    constexpr std::uint32_t F = FloatWindowTraits<W>::kFieldWidth;
    if (reader.ReadBits(1) == 0)
        return p;
    if (reader.ReadBits(1) != 0) {
        const std::uint32_t fields = reader.ReadBits(2 * F);
        const std::uint32_t lz = fields & ((1u << F) - 1);
        const std::uint32_t length = (fields >> F) + 1;
        if (lz + length > W) {
            reader.overrun = true;
            return p;
        }
        window.leadingZeros = static_cast<std::uint8_t>(lz);
        window.trailingZeros = static_cast<std::uint8_t>(W - lz - length);
        return p ^ static_cast<Bits>(static_cast<Bits>(ReadWideBits(reader, length)) << window.trailingZeros);
    }
    const std::uint32_t length = W - window.leadingZeros - window.trailingZeros;
    if (length == 0)
        return p;  // the initial window: nothing to read
    return p ^ static_cast<Bits>(static_cast<Bits>(ReadWideBits(reader, length)) << window.trailingZeros);
}

}  // namespace QvMeasSrv
