// Shared helpers of the integer codec families: zigzag mapping of residuals
// and the run-length residual coding (a run = its count as a little-endian
// base-128 varint of 8-bit fields, then the residual as W little-endian
// bytes).
#pragma once

#include <cstdint>
#include <type_traits>

#include "measlib/stream/bit_stream.h"

namespace QvMeasSrv {

// Zigzag of an n-bit residual held in the unsigned type U: 0, -1, 1, -2, 2
// give 0, 1, 2, 3, 4 (arithmetic shift of the value read as signed).
template <class U>
constexpr U ZigZag(U d) noexcept {
    static_assert(std::is_unsigned_v<U>);
    using S = std::make_signed_t<U>;
    constexpr unsigned kBits = sizeof(U) * 8;
    return static_cast<U>(static_cast<U>(d << 1) ^ static_cast<U>(static_cast<S>(d) >> (kBits - 1)));
}

template <class U>
constexpr U UnZigZag(U u) noexcept {
    static_assert(std::is_unsigned_v<U>);
    return static_cast<U>(static_cast<U>(u >> 1) ^ static_cast<U>(0u - static_cast<U>(u & 1u)));
}

// The whole count field for any count (one byte below 128).
inline void WriteRunLengthVarint(BitStreamWriter& writer, std::uint32_t count) noexcept {
    if (count < 128) {
        writer.WriteByte(static_cast<std::uint8_t>(count));
        return;
    }
    std::uint32_t before;
    do {
        before = count;
        writer.WriteByte(static_cast<std::uint8_t>((count & 0x7F) | 0x80));
        count >>= 7;
    } while (before > 0x3FFF);
    writer.WriteByte(static_cast<std::uint8_t>(count));
}

// One run: the count field, then the value's W bytes.
inline void WriteRun(BitStreamWriter& writer, std::uint32_t count, std::uint64_t value, std::uint32_t w) noexcept {
    if (count < 128) {
        writer.WriteByte(static_cast<std::uint8_t>(count));
    } else if (count <= 0x3FFF) {
        writer.WriteByte(static_cast<std::uint8_t>((count & 0x7F) | 0x80));
        writer.WriteByte(static_cast<std::uint8_t>(count >> 7));
    } else {
        WriteRunLengthVarint(writer, count);
    }
    writer.WriteBytesLe(value, w);
}

// Finishes a count whose first two bytes (both with bit 7 set) were read:
// at most three further bytes; a fifth byte ends the count whatever its bit 7.
inline std::uint32_t ReadRunLengthVarint(BitStreamReader& reader, std::uint8_t first, std::uint8_t second) noexcept {
    std::uint32_t result = (first & 0x7Fu) | ((second & 0x7Fu) << 7);
    for (std::uint32_t shift = 14; shift <= 31; shift += 7) {
        const std::uint8_t b = reader.ReadByte();
        result |= static_cast<std::uint32_t>(b & 0x7Fu) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return result;
}

// Reads the count field of a run.
inline std::uint32_t ReadRunCount(BitStreamReader& reader) noexcept {
    const std::uint8_t b1 = reader.ReadByte();
    if (b1 < 0x80)
        return b1;
    const std::uint8_t b2 = reader.ReadByte();
    if (b2 < 0x80)
        return (b1 & 0x7Fu) | (static_cast<std::uint32_t>(b2) << 7);
    return ReadRunLengthVarint(reader, b1, b2);
}

struct RunFields {
    std::uint32_t count = 0;
    std::uint64_t value = 0;
};

// Reads one run of W-byte values.
inline RunFields ReadRun(BitStreamReader& reader, std::uint32_t w) noexcept {
    RunFields run;
    run.count = ReadRunCount(reader);
    run.value = reader.ReadValueLe(w);
    return run;
}

}  // namespace QvMeasSrv
