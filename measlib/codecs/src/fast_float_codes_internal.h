// The window residual code and the adaptive Rice code read through a
// FastBitCursor: the same codes as ReadWindowCode and ReadRiceCode, taken
// from one 64-bit load where they fit. A code those functions would mark as
// damaged is not read here (false): the decoder reads it with the reader.
// They are forced inline, so that the decoders' loops keep the cursor and
// the channel in registers.
#pragma once

#include <bit>
#include <cstdint>

#include "fast_bit_cursor_internal.h"
#include "measlib/codecs/float_window_residual.h"
#include "measlib/codecs/rice_code.h"

namespace QvMeasSrv::CodecDetail {

// Without a branch on the kind of code: a hit, a code in the stored window
// and a new window differ only in the header's length and the window, both
// chosen from the first bits, so a mix of them costs no mispredicted jumps.
template <unsigned W>
[[gnu::always_inline]] inline bool ReadWindowCodeFast(FastBitCursor& cursor, FloatWindow& window,
                                                      typename FloatWindowTraits<W>::Bits p,
                                                      typename FloatWindowTraits<W>::Bits& value) noexcept {
    using Bits = typename FloatWindowTraits<W>::Bits;
    constexpr std::uint32_t F = FloatWindowTraits<W>::kFieldWidth;
    constexpr std::uint32_t kFieldMask = (1u << F) - 1;
    constexpr std::uint32_t kHeader = 2 + 2 * F;
    const std::uint64_t head = cursor.Peek();
    const bool miss = (head & 1) != 0;
    const bool fresh = (head & 3) == 3;  // "1", "1": a new window
    const auto newLz = static_cast<std::uint32_t>(head >> 2) & kFieldMask;
    const std::uint32_t newLength = (static_cast<std::uint32_t>(head >> (2 + F)) & kFieldMask) + 1;
    if (fresh && newLz + newLength > W) [[unlikely]]
        return false;
    // The stored window's length comes from the values before (the initial
    // window has no bits), so the kind of code decides the bits taken in
    // two selections.
    const std::uint32_t storedLength = W - window.leadingZeros - window.trailingZeros;
    const std::uint32_t length = fresh ? newLength : (miss ? storedLength : 0);
    const std::uint32_t header = fresh ? kHeader : (miss ? 2 : 1);
    const std::uint32_t trailing = fresh ? W - newLz - newLength : window.trailingZeros;
    window.leadingZeros = static_cast<std::uint8_t>(fresh ? newLz : window.leadingZeros);
    window.trailingZeros = static_cast<std::uint8_t>(trailing);
    std::uint64_t bits;
    if constexpr (kHeader + W <= 57) {
        bits = (head >> header) & FastBitCursor::LowMask(length);
        cursor.Skip(header + length);
    } else {
        cursor.Skip(header);
        bits = cursor.TakeUpTo64(length);
    }
    value = static_cast<Bits>(p ^ static_cast<Bits>(bits << trailing));
    return true;
}

// One Rice code z for parameter k; false for a quotient of more than 32 zero
// bits, which the writer never makes.
template <unsigned W>
[[gnu::always_inline]] inline bool ReadRiceCodeFast(FastBitCursor& cursor, std::uint32_t k, std::uint64_t& z) noexcept {
    const std::uint64_t head = cursor.Peek();
    // Bit 33 stands in for the one bit after a run of 33 zero bits or more.
    const auto q = static_cast<std::uint32_t>(std::countr_zero(head | (1ull << 33)));
    if (q >= 32) [[unlikely]] {
        if (q > 32)
            return false;
        cursor.Skip(33);
        z = cursor.Take(W);
        return true;
    }
    std::uint64_t rest;
    if (q + 1 + k <= 57) {
        rest = (head >> (q + 1)) & FastBitCursor::LowMask(k);
        cursor.Skip(q + 1 + k);
    } else {
        cursor.Skip(q + 1);
        rest = cursor.Take(k);
    }
    z = (static_cast<std::uint64_t>(q) << k) | rest;
    if constexpr (W < 64)
        z &= (1ull << W) - 1;
    return true;
}

}  // namespace QvMeasSrv::CodecDetail
