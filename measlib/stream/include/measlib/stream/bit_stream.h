// Bit writer and bit reader of the codec stages.
//
// Both work on a 64-bit accumulator whose lowest bit is the next bit of the
// stream: the first bit written is bit 0 of the first byte. The writer stores
// whole 32-bit little-endian words while it has room and never stores past
// its capacity; bits it could not keep set its overflow flag, so that its
// owner can refuse the output instead of losing data silently. The reader
// never reads past its data: missing bits read as zero and set its overrun
// flag.
#pragma once

#include <cstdint>
#include <cstring>

namespace QvMeasSrv {

struct BitStreamWriter {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;  // bytes
    std::uint32_t length = 0;    // bytes stored
    std::uint64_t accumulator = 0;
    std::uint32_t bitCount = 0;  // pending bits in the accumulator
    bool overflow = false;       // bits were dropped, or pending bits found no room

    BitStreamWriter() = default;
    BitStreamWriter(std::uint8_t* out, std::uint32_t bytes) noexcept : data(out), capacity(bytes) {}

    // Adds the low `width` bits of `value` (width at most 32).
    void WriteBits(std::uint64_t value, std::uint32_t width) noexcept {
        if (width == 0)
            return;
        if (bitCount + width > 64) {
            overflow = true;  // no room for the word that would make space
            return;
        }
        const std::uint64_t mask = width >= 64 ? ~0ull : ((1ull << width) - 1);
        accumulator |= (value & mask) << bitCount;
        bitCount += width;
        StoreWord();
    }
    void WriteByte(std::uint8_t value) noexcept { WriteBits(value, 8); }
    // W bytes of a value, least significant byte first.
    void WriteBytesLe(std::uint64_t value, std::uint32_t bytes) noexcept {
        for (std::uint32_t i = 0; i < bytes; ++i)
            WriteBits((value >> (8 * i)) & 0xFF, 8);
    }
    // Stores one word when 32 or more bits are pending and room remains.
    void StoreWord() noexcept {
        if (bitCount >= 32 && static_cast<std::uint64_t>(length) + 4 <= capacity) {
            const std::uint32_t word = static_cast<std::uint32_t>(accumulator);
            std::uint8_t* p = data + length;
            p[0] = static_cast<std::uint8_t>(word);
            p[1] = static_cast<std::uint8_t>(word >> 8);
            p[2] = static_cast<std::uint8_t>(word >> 16);
            p[3] = static_cast<std::uint8_t>(word >> 24);
            length += 4;
            accumulator >>= 32;
            bitCount -= 32;
        }
    }
    // Rounds the pending bits up to a whole byte (zero padding), then stores
    // one word when 32 or more bits are pending and room remains.
    void AlignToByte() noexcept {
        bitCount = (bitCount + 7) & ~7u;
        StoreWord();
    }
    // Stores the pending bits byte by byte (a last partial byte padded with
    // zero bits) while room remains; sets the overflow flag when some remain.
    void FlushPending() noexcept {
        while (bitCount > 0 && length < capacity) {
            data[length++] = static_cast<std::uint8_t>(accumulator);
            accumulator >>= 8;
            bitCount = bitCount > 8 ? bitCount - 8 : 0;
        }
        if (bitCount > 0)
            overflow = true;
    }
    // Bytes written so far, counting pending bits as whole bytes.
    std::uint64_t EncodedBytes() const noexcept { return static_cast<std::uint64_t>(length) + (bitCount + 7) / 8; }
};

struct BitStreamReader {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;      // bytes
    std::uint32_t position = 0;  // bytes loaded into the accumulator
    std::uint64_t accumulator = 0;
    std::uint32_t bitCount = 0;  // valid bits in the accumulator
    bool overrun = false;        // a field asked for bits beyond the data

    BitStreamReader() = default;
    BitStreamReader(const std::uint8_t* bytes, std::uint32_t count) noexcept { Start(bytes, count); }

    // Loads the first min(8, size) bytes, little-endian.
    void Start(const std::uint8_t* bytes, std::uint32_t count) noexcept {
        data = bytes;
        size = count;
        position = 0;
        accumulator = 0;
        bitCount = 0;
        overrun = false;
        const std::uint32_t first = count < 8 ? count : 8;
        for (std::uint32_t i = 0; i < first; ++i)
            accumulator |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        position = first;
        bitCount = 8 * first;
    }
    // Byte-wise top-up: while at most 56 bits are held and bytes remain.
    void RefillBytes() noexcept {
        while (bitCount <= 56 && position < size) {
            accumulator |= static_cast<std::uint64_t>(data[position]) << bitCount;
            ++position;
            bitCount += 8;
        }
    }
    // Top-up before a field: one 32-bit word when at most 32 bits are held
    // and four bytes remain, else the byte-wise top-up.
    void Refill() noexcept {
        if (bitCount <= 32 && static_cast<std::uint64_t>(position) + 4 <= size) {
            std::uint32_t word;
            std::memcpy(&word, data + position, 4);
            accumulator |= static_cast<std::uint64_t>(word) << bitCount;  // little-endian host
            position += 4;
            bitCount += 32;
        } else if (bitCount <= 56 && position < size) {
            RefillBytes();
        }
    }
    // Takes `width` bits (at most 32) after a top-up.
    std::uint32_t ReadBits(std::uint32_t width) noexcept {
        if (width == 0)
            return 0;
        Refill();
        const std::uint64_t mask = (1ull << width) - 1;
        const std::uint32_t value = static_cast<std::uint32_t>(accumulator & mask);
        accumulator >>= width;
        if (bitCount >= width) {
            bitCount -= width;
        } else {
            bitCount = 0;
            overrun = true;
        }
        return value;
    }
    std::uint8_t ReadByte() noexcept { return static_cast<std::uint8_t>(ReadBits(8)); }
    // A W-byte little-endian value: one field for W up to 4, two 32-bit
    // fields (low half first) for W = 8.
    std::uint64_t ReadValueLe(std::uint32_t bytes) noexcept {
        if (bytes <= 4)
            return ReadBits(8 * bytes);
        const std::uint64_t low = ReadBits(32);
        const std::uint64_t high = ReadBits(32);
        return low | (high << 32);
    }
    // Drops the bits of a partly used byte.
    void AlignToByte() noexcept {
        accumulator >>= (bitCount & 7);
        bitCount &= ~7u;
    }
};

static_assert(sizeof(void*) == 8, "the codec bit streams assume a 64-bit little-endian host");

}  // namespace QvMeasSrv
