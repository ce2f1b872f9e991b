// The window residual code and the adaptive Rice code read through a
// FastBitCursor: the same codes as ReadWindowCode and ReadRiceCode, taken
// from one 64-bit load where they fit. A code those functions would mark as
// damaged is not read here (false): the decoder reads it with the reader.
// They are forced inline, so that the decoders' loops keep the cursor and
// the channel in registers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "fast_bit_cursor_internal.h"
#include "measlib/codecs/float_window_residual.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv::CodecDetail {

template <unsigned W>
[[gnu::always_inline]] inline bool ReadWindowCodeFast(FastBitCursor& cursor, FloatWindow& window,
                                                      typename FloatWindowTraits<W>::Bits p,
                                                      typename FloatWindowTraits<W>::Bits& value) noexcept {
    using Bits = typename FloatWindowTraits<W>::Bits;
    constexpr std::uint32_t F = FloatWindowTraits<W>::kFieldWidth;
    constexpr std::uint32_t kHeader = 2 + 2 * F;
    const std::uint64_t head = cursor.Peek();
    if ((head & 1) == 0) {
        cursor.Skip(1);
        value = p;
        return true;
    }
    std::uint64_t bits;
    std::uint32_t trailing;
    if ((head & 2) == 0) {
        // The stored window; the initial one has no bits.
        const std::uint32_t length = W - window.leadingZeros - window.trailingZeros;
        trailing = window.trailingZeros;
        if (length <= 55) {
            bits = (head >> 2) & FastBitCursor::LowMask(length);
            cursor.Skip(2 + length);
        } else {
            cursor.Skip(2);
            bits = cursor.Take(length);
        }
    } else {
        const auto fields = static_cast<std::uint32_t>(head >> 2);
        const std::uint32_t lz = fields & ((1u << F) - 1);
        const std::uint32_t length = ((fields >> F) & ((1u << F) - 1)) + 1;
        if (lz + length > W)
            return false;
        trailing = W - lz - length;
        if (kHeader + length <= 57) {
            bits = (head >> kHeader) & FastBitCursor::LowMask(length);
            cursor.Skip(kHeader + length);
        } else {
            cursor.Skip(kHeader);
            bits = cursor.Take(length);
        }
        window.leadingZeros = static_cast<std::uint8_t>(lz);
        window.trailingZeros = static_cast<std::uint8_t>(trailing);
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

// One zigzag-mapped residual of W = 8 sizeof(U) bits in the adaptive Rice
// code, the parameter adapted as the reader's way adapts it (the integer
// families' residual code); false as ReadRiceCodeFast.
template <class U>
[[gnu::always_inline]] inline bool ReadRiceResidualFast(FastBitCursor& cursor, std::uint64_t& magnitudeSum,
                                                        std::uint32_t& bitLengthSum, U& residual) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    std::uint64_t z;
    if (!ReadRiceCodeFast<kBits>(cursor, RiceParameter<kBits>(magnitudeSum, bitLengthSum), z))
        return false;
    UpdateRiceState<kBits>(magnitudeSum, bitLengthSum, z);
    residual = UnZigZag<U>(static_cast<U>(z));
    return true;
}

// `count` residuals as ReadRiceResidualFast reads them one after another,
// the i-th handed to `put(i, residual)`, with the next bits held in a
// register between codes (FastBitBuffer). A code longer than the bits held,
// or of 32 zero bits or more, is read through the cursor itself. The cursor
// must have room for every one of the values (FastBitCursor::ValuesWithRoom).
// Returns how many were read: fewer than `count` where ReadRiceResidualFast
// would refuse the next code, with the cursor at that code.
template <class U, class Put>
[[gnu::always_inline]] inline std::uint64_t ReadRiceResidualRunFast(FastBitCursor& cursor, std::uint64_t& magnitudeSum,
                                                                    std::uint32_t& bitLengthSum, std::uint64_t count,
                                                                    Put&& put) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    std::uint64_t i = 0;
    // The sums in registers meanwhile. A sum the codes built stays below
    // what gives a parameter of W - 1 (W = 8, 16, 32: 32 (2^W - 1); W = 64:
    // 32 * 64), so the parameter needs no clamp here; others (a state not
    // built by the codes) are read the cursor's way, which clamps.
    std::uint64_t sum = magnitudeSum;
    std::uint32_t lengthSum = bitLengthSum;
    if (kBits == 64 ? lengthSum > 32 * 64 : sum > 32 * ((1ull << (kBits & 63)) - 1)) [[unlikely]] {
        for (U d; i < count && ReadRiceResidualFast<U>(cursor, magnitudeSum, bitLengthSum, d); ++i)
            put(i, d);
        return i;
    }
    if (count == 0)
        return 0;  // no load past the run's last code
    FastBitBuffer buffer(cursor);
    if constexpr (kBits == 64) {
        // For W = 64 the parameter's chain from one code to the next is
        // kept short: k + 1 straight from the sum, and the code's
        // remainder taken with its one bit below it, 2z + 1, whose bit
        // length (one more than z's) updates the sum.
        buffer.Ahead();
        for (; i < count; ++i) {
            buffer.FillAhead();
            const std::uint32_t k1 = std::max<std::uint32_t>(lengthSum >> 5, 1);
            const std::uint64_t head = buffer.Bits();
            const std::uint64_t q = static_cast<std::uint32_t>(std::countr_zero(head));
            const std::uint64_t length = q + k1;
            if (q >= 32 || length > buffer.Held()) [[unlikely]] {
                if (q == 32) {
                    // The escape: 32 zero bits, the one bit and z's 64 bits
                    // (where a batch starts, until the sum has grown).
                    const std::uint64_t z = buffer.TakeAfter33(i + 1 < count);
                    UpdateRiceState<kBits>(sum, lengthSum, z);
                    put(i, UnZigZag<U>(static_cast<U>(z)));
                    continue;
                }
                buffer.Store(cursor);
                U d;
                const bool read = ReadRiceResidualFast<U>(cursor, sum, lengthSum, d);
                if (read)
                    put(i, d);
                if (!read || i + 1 == count) {
                    magnitudeSum = sum;
                    bitLengthSum = lengthSum;
                    return read ? count : i;
                }
                buffer.Load(cursor);
                buffer.Ahead();
                continue;
            }
            // length <= 63 and q < 32 keep 2z + 1 below 2^63.
            const std::uint64_t z2 = (q << k1) | ((head >> q) & ((1ull << k1) - 1));
            buffer.Skip(length);
            lengthSum = lengthSum + 63u - (lengthSum >> 5) - static_cast<std::uint32_t>(std::countl_zero(z2));
            put(i, UnZigZag<U>(static_cast<U>(z2 >> 1)));
        }
        buffer.Store(cursor);
        magnitudeSum = sum;
        bitLengthSum = lengthSum;
        return count;
    }
    for (; i < count; ++i) {
        buffer.Fill();
        // RiceParameter without the clamp (sums below 32 give 0: for
        // W < 64 bit 5 set stands in for them).
        std::uint64_t k;
        if constexpr (kBits == 64)
            k = (std::max(lengthSum, 32u) >> 5) - 1;
        else
            k = 58u - static_cast<std::uint64_t>(std::countl_zero(sum | 32));
        const std::uint64_t head = buffer.Bits();
        // 64 where none of the bits is a one; at least 56 of them are held.
        const auto q = static_cast<std::uint64_t>(std::countr_zero(head));
        const std::uint64_t length = q + 1 + k;
        if (q >= 32 || length > buffer.Held()) [[unlikely]] {
            buffer.Store(cursor);
            U d;
            const bool read = ReadRiceResidualFast<U>(cursor, sum, lengthSum, d);
            if (read)
                put(i, d);
            if (!read || i + 1 == count) {
                magnitudeSum = sum;
                bitLengthSum = lengthSum;
                return read ? count : i;  // the cursor stands after the run, or at the code
            }
            buffer.Load(cursor);
            continue;
        }
        std::uint64_t z = (q << k) | ((head >> (q + 1)) & ((1ull << k) - 1));
        if constexpr (kBits < 64)
            z &= (1ull << kBits) - 1;
        buffer.Skip(length);
        UpdateRiceState<kBits>(sum, lengthSum, z);
        put(i, UnZigZag<U>(static_cast<U>(z)));
    }
    buffer.Store(cursor);
    magnitudeSum = sum;
    bitLengthSum = lengthSum;
    return count;
}

// The same residual read as ReadRiceResidualFast; where the code left the
// sums as they were and the bits after it repeat the code, the repeats too:
// each is the same code read with the same parameter, so it gives the same
// residual and leaves the sums as they are again. `more` is how many repeats
// were taken (at most `most`). Only codes of up to kMaxRepeatedCode bits are
// looked at, so that one load shows several of them. The callers look at
// the start of each stretch of values the cursor has room for, not at every
// value: the test costs the noisy columns that never repeat.
inline constexpr std::uint32_t kMaxRepeatedCode = 14;
template <class U>
[[gnu::always_inline]] inline bool ReadRiceResidualsFast(FastBitCursor& cursor, std::uint64_t& magnitudeSum,
                                                         std::uint32_t& bitLengthSum, U& residual, std::uint64_t most,
                                                         std::uint64_t& more) noexcept {
    const std::uint64_t head = cursor.Peek();
    const std::uint64_t start = cursor.Position();
    const std::uint64_t sum = magnitudeSum;
    const std::uint32_t lengthSum = bitLengthSum;
    more = 0;
    if (!ReadRiceResidualFast<U>(cursor, magnitudeSum, bitLengthSum, residual))
        return false;
    const auto length = static_cast<std::uint32_t>(cursor.Position() - start);
    if ((sum != magnitudeSum) | (lengthSum != bitLengthSum) | (length > kMaxRepeatedCode))
        return true;
    // While a load's 57 bits repeat the code (those of the code itself first,
    // then with the code's length), the whole codes in it are repeats.
    const std::uint64_t code = head & FastBitCursor::LowMask(length);
    const std::uint64_t repeatMask = (1ull << (57 - length)) - 1;
    const std::uint32_t codesInALoad = 57 / length;
    for (std::uint64_t at = cursor.Peek();
         more < most && (at & FastBitCursor::LowMask(length)) == code && ((at ^ (at >> length)) & repeatMask) == 0;
         at = cursor.Peek()) {
        const std::uint64_t taken = std::min<std::uint64_t>(codesInALoad, most - more);
        more += taken;
        cursor.Skip(static_cast<std::uint32_t>(taken * length));
        if (!cursor.Room())
            break;
    }
    return true;
}

}  // namespace QvMeasSrv::CodecDetail
