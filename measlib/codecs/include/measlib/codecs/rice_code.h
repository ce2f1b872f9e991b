// Adaptive Rice code of the slope-predicting integer families (CurvedInt,
// OversampledInt): a W-bit zigzag code z is written as a unary quotient
// z >> k (that many zero bits, then a one bit) and the k low bits of z; a
// quotient of 32 or more is written as 32 zero bits, a one bit and all W bits
// of z. The parameter k follows a running sum that decays by 1/32 per code:
// the sum of the codes for W = 8, 16 and 32, the sum of their bit lengths for
// W = 64. Encoder and decoder derive the same k from the same sums.
#pragma once

#include <bit>
#include <cstdint>

#include "measlib/stream/bit_stream.h"

namespace QvMeasSrv {

// The adaptation state is two sums kept in the family's channel record:
// `magnitudeSum` (W = 8, 16, 32) and `bitLengthSum` (W = 64).

template <unsigned W>
[[gnu::always_inline]] inline std::uint32_t RiceParameter(std::uint64_t magnitudeSum,
                                                          std::uint32_t bitLengthSum) noexcept {
    static_assert(W == 8 || W == 16 || W == 32 || W == 64);
    if constexpr (W == 64) {
        if (bitLengthSum < 32)
            return 0;
        const std::uint32_t k = (bitLengthSum >> 5) - 1;
        return k > 63 ? 63 : k;
    } else {
        if (magnitudeSum < 32)
            return 0;
        // The sum's mean never exceeds the largest code seen, so k < W; the
        // clamp only guards states that were not built by the update below.
        const std::uint32_t k = 63u - static_cast<std::uint32_t>(std::countl_zero(magnitudeSum >> 5));
        return k > W - 1 ? W - 1 : k;
    }
}

template <unsigned W>
[[gnu::always_inline]] inline void UpdateRiceState(std::uint64_t& magnitudeSum, std::uint32_t& bitLengthSum,
                                                   std::uint64_t z) noexcept {
    if constexpr (W == 64) {
        const std::uint32_t length = 64u - static_cast<std::uint32_t>(std::countl_zero(z));
        bitLengthSum = bitLengthSum + length - (bitLengthSum >> 5);
    } else {
        magnitudeSum = magnitudeSum + z - (magnitudeSum >> 5);
    }
}

// A field of up to 64 bits: its low 32 bits, then the rest.
inline void WriteWideBits(BitStreamWriter& writer, std::uint64_t value, std::uint32_t width) noexcept {
    if (width <= 32) {
        writer.WriteBits(value, width);
    } else {
        writer.WriteBits(value & 0xFFFFFFFFu, 32);
        writer.WriteBits(value >> 32, width - 32);
    }
}

inline std::uint64_t ReadWideBits(BitStreamReader& reader, std::uint32_t width) noexcept {
    if (width <= 32)
        return reader.ReadBits(width);
    const std::uint64_t low = reader.ReadBits(32);
    const std::uint64_t high = reader.ReadBits(width - 32);
    return low | (high << 32);
}

template <unsigned W>
inline void WriteRiceCode(BitStreamWriter& writer, std::uint64_t z, std::uint32_t k) noexcept {
    const std::uint64_t q = z >> k;
    if (q < 32) {
        // q zero bits and the one bit, then the remainder.
        writer.WriteBits(1ull << q, static_cast<std::uint32_t>(q) + 1);
        if (k != 0)
            WriteWideBits(writer, z & ((2ull << (k - 1)) - 1), k);
    } else {
        writer.WriteBits(0, 32);
        writer.WriteBits(1, 1);
        WriteWideBits(writer, z, W);
    }
}

// Counts the zero bits before the next one bit and takes them and the one
// bit. A count may span any number of words; at the end of the data it stops
// with the zeros counted so far (and the reader marks the overrun).
inline std::uint64_t ReadUnaryCount(BitStreamReader& reader) noexcept {
    std::uint64_t zeros = 0;
    for (;;) {
        reader.Refill();
        if (reader.accumulator != 0) {
            // Bits above the pending count are always zero, so the lowest set
            // bit is a pending one.
            const auto t = static_cast<std::uint32_t>(std::countr_zero(reader.accumulator));
            reader.accumulator = t >= 63 ? 0 : reader.accumulator >> (t + 1);
            reader.bitCount -= t + 1;
            return zeros + t;
        }
        if (reader.bitCount == 0 && reader.position >= reader.size) {
            reader.overrun = true;
            return zeros;
        }
        zeros += reader.bitCount;
        reader.bitCount = 0;
    }
}

template <unsigned W>
inline std::uint64_t ReadRiceCode(BitStreamReader& reader, std::uint32_t k) noexcept {
    const std::uint64_t q = ReadUnaryCount(reader);
    if (q >= 32)
        return ReadWideBits(reader, W);
    if constexpr (W == 64) {
        const std::uint64_t rest = k != 0 ? ReadWideBits(reader, k) : 0;
        return (q << k) | rest;
    } else {
        const std::uint32_t rest = k != 0 ? reader.ReadBits(k) : 0;
        const std::uint32_t z = (static_cast<std::uint32_t>(q) << k) | rest;
        if constexpr (W == 32)
            return z;
        else
            return z & ((1u << W) - 1);
    }
}

}  // namespace QvMeasSrv
