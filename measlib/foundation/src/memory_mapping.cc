#include "measlib/foundation/memory_mapping.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "measlib/foundation/text_convert.h"

namespace QvMeasSrv {

namespace {

using Byte = std::uint8_t;
static_assert(std::endian::native == std::endian::little, "bit positions count from the low byte");

std::uint64_t BitCount(MemorySize size) { return std::uint64_t(size.bytes) * 8 + size.bits; }

MemorySize Bytes(std::int32_t count) {
    return count == -1 ? MemorySize::Unset() : MemorySize::FromBytes(static_cast<std::uint32_t>(count));
}

// Sets the bits of `mask` in `target` from `value`, keeping the others.
inline void Merge(Byte& target, unsigned value, unsigned mask) {
    target = static_cast<Byte>((target & ~mask) | (value & mask));
}

// Text of an end position or capacity: the unset value when the byte count
// does not fit 32 bits.
std::string PositionText(std::uint64_t bits) {
    const MemorySize position = bits / 8 > 0xFFFFFFFFull ? MemorySize::Unset()
                                                         : MemorySize::FromBytes(static_cast<std::uint32_t>(bits / 8),
                                                                                 static_cast<std::uint32_t>(bits % 8));
    std::string text;
    static_cast<void>(MemorySizeToString(position, text));
    return text;
}

// Fails when the range ending at `endBits` needs more bytes than the image has.
Result CheckBound(std::uint64_t endBits, std::uint32_t capacity, const char* message) {
    const std::uint64_t needed = (endBits + 7) / 8;
    if (endBits / 8 <= 0xFFFFFFFFull && needed <= capacity)
        return Result();
    return Result::FromCodeString(
        0x70B, std::string(message) + PositionText(endBits) + " > " + PositionText(std::uint64_t(capacity) * 8) + ".",
        QV_HERE);
}

}  // namespace

void CopyBytes(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
               MemorySize sourceOffset) {
    if (BitCount(size) == 0 || !destination || !source)
        return;
    const std::uint32_t count = (size.bytes == 0 && size.bits == 8) ? 1 : size.bytes;
    if (count == 0)
        return;
    std::memcpy(static_cast<Byte*>(destination) + destinationOffset.bytes,
                static_cast<const Byte*>(source) + sourceOffset.bytes, count);
}

void CopyBitsAligned(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                     MemorySize sourceOffset) {
    std::uint64_t remaining = BitCount(size);
    if (remaining == 0 || !destination || !source)
        return;
    const std::uint64_t d = BitCount(destinationOffset);
    const std::uint64_t s = BitCount(sourceOffset);
    if (d % 8 != s % 8)
        return;
    Byte* to = static_cast<Byte*>(destination) + d / 8;
    const Byte* from = static_cast<const Byte*>(source) + s / 8;
    const unsigned first = static_cast<unsigned>(d % 8);
    if (first != 0) {
        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(8 - first, remaining));
        Merge(*to++, *from++, ((1u << n) - 1) << first);
        remaining -= n;
    }
    const std::uint64_t whole = remaining / 8;
    if (whole)
        std::memcpy(to, from, whole);
    to += whole;
    from += whole;
    remaining %= 8;
    if (remaining)
        Merge(*to, *from, (1u << remaining) - 1);
}

void CopyBitsShifted(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                     MemorySize sourceOffset) {
    std::uint64_t remaining = BitCount(size);
    if (remaining == 0 || !destination || !source)
        return;
    Byte* to = static_cast<Byte*>(destination);
    const Byte* from = static_cast<const Byte*>(source);
    std::uint64_t d = BitCount(destinationOffset);
    std::uint64_t s = BitCount(sourceOffset);
    // Up to the first whole destination byte.
    if (d % 8 != 0) {
        const unsigned db = static_cast<unsigned>(d % 8);
        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(8 - db, remaining));
        const unsigned sb = static_cast<unsigned>(s % 8);
        unsigned value = from[s / 8] >> sb;
        if (sb + n > 8)
            value |= unsigned(from[s / 8 + 1]) << (8 - sb);
        const unsigned mask = (1u << n) - 1;
        Merge(to[d / 8], (value & mask) << db, mask << db);
        d += n;
        s += n;
        remaining -= n;
    }
    // Whole destination bytes, eight at a time: the shift stays the same, and
    // the ninth source byte read lies inside the range whenever the shift is
    // not 0.
    const unsigned shift = static_cast<unsigned>(s % 8);
    while (remaining >= 64) {
        std::uint64_t low;
        std::memcpy(&low, from + s / 8, 8);
        std::uint64_t word = low;
        if (shift != 0) {
            word = (low >> shift) | (std::uint64_t(from[s / 8 + 8]) << (64 - shift));
        }
        std::memcpy(to + d / 8, &word, 8);  // little-endian: bit 0 of byte 0 first
        d += 64;
        s += 64;
        remaining -= 64;
    }
    while (remaining) {
        const unsigned db = static_cast<unsigned>(d % 8);
        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(8 - db, remaining));
        const unsigned sb = static_cast<unsigned>(s % 8);
        unsigned value = from[s / 8] >> sb;
        // The second source byte is read only when the bits taken reach into it.
        if (sb + n > 8)
            value |= unsigned(from[s / 8 + 1]) << (8 - sb);
        const unsigned mask = (1u << n) - 1;
        Merge(to[d / 8], (value & mask) << db, mask << db);
        d += n;
        s += n;
        remaining -= n;
    }
}

void ExpandBitsToBytes(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                       MemorySize sourceOffset) {
    const std::uint64_t count = BitCount(size);
    if (count == 0 || !destination || !source)
        return;
    Byte* to = static_cast<Byte*>(destination) + destinationOffset.bytes;
    const Byte* from = static_cast<const Byte*>(source);
    const std::uint64_t s = BitCount(sourceOffset);
    for (std::uint64_t i = 0; i < count; ++i)
        to[i] = (from[(s + i) / 8] >> ((s + i) % 8)) & 1u;
}

CopyRoutine CopyRoutineForKind(std::uint32_t kind) noexcept {
    switch (kind) {
        case 1: return &CopyBytes;
        case 2: return &CopyBitsAligned;
        case 3: return &CopyBitsShifted;
        case 4: return &ExpandBitsToBytes;
        default: return nullptr;
    }
}

void CallCopyRoutine(std::uint32_t kind, MemorySize size, void* destination, const void* source,
                     MemorySize destinationOffset, MemorySize sourceOffset) {
    if (CopyRoutine routine = CopyRoutineForKind(kind))
        routine(size, destination, source, destinationOffset, sourceOffset);
}

std::uint32_t MappingKindFor(std::uint32_t sizeBits, std::uint32_t destinationBits, std::uint32_t sourceBits) noexcept {
    if (sizeBits == 0 && destinationBits == 0 && sourceBits == 0)
        return 1;
    return destinationBits == sourceBits ? 2 : 3;
}

CopyRoutine CopyRoutineFor(std::uint32_t sizeBits, std::uint32_t destinationBits, std::uint32_t sourceBits) noexcept {
    return CopyRoutineForKind(MappingKindFor(sizeBits, destinationBits, sourceBits));
}

MemoryMapping::MemoryMapping(MemorySize size, MemorySize destination, MemorySize source) noexcept {
    Set(size, destination, source, false);
}

void MemoryMapping::Reset() noexcept {
    kind_ = 1;
    size_ = destination_ = source_ = MemorySize();
    routine_ = &CopyBytes;
}

MemoryMapping MemoryMapping::FromBytes(std::int32_t sizeBytes, std::int32_t destinationBytes,
                                       std::int32_t sourceBytes) noexcept {
    MemoryMapping mapping;
    mapping.size_ = Bytes(sizeBytes);
    mapping.destination_ = Bytes(destinationBytes);
    mapping.source_ = Bytes(sourceBytes);
    return mapping;
}

std::uint32_t MemoryMapping::SetBytes(std::int32_t sizeBytes, std::int32_t destinationBytes, std::int32_t sourceBytes,
                                      bool general) noexcept {
    size_ = MemorySize::FromBytes(static_cast<std::uint32_t>(sizeBytes));
    destination_ = MemorySize::FromBytes(static_cast<std::uint32_t>(destinationBytes));
    source_ = MemorySize::FromBytes(static_cast<std::uint32_t>(sourceBytes));
    kind_ = general ? 3 : 1;
    routine_ = CopyRoutineForKind(kind_);
    return kind_;
}

std::uint32_t MemoryMapping::Set(MemorySize size, MemorySize destination, MemorySize source, bool general) noexcept {
    size_ = size;
    destination_ = destination;
    source_ = source;
    kind_ = general ? 3 : MappingKindFor(size.bits, destination.bits, source.bits);
    routine_ = CopyRoutineForKind(kind_);
    return kind_;
}

Result MemoryMapping::Copy(void* destination, std::uint32_t destinationCapacity, const void* source,
                           std::uint32_t sourceCapacity) const {
    if (!source)
        return Result::FromCodeText(0x70B, "Source pointer is null.", QV_HERE);
    if (!destination)
        return Result::FromCodeText(0x70B, "Destination pointer is null.", QV_HERE);
    const std::uint64_t length = BitCount(size_);
    QV_TRY(CheckBound(BitCount(source_) + length, sourceCapacity, "Memory mapping exceeds source boundary:"));
    QV_TRY(CheckBound(BitCount(destination_) + length, destinationCapacity,
                      "Memory mapping exceeds destination boundary:"));
    if (kind_ == 1) {
        if (size_.bytes > 0) {
            std::memcpy(static_cast<std::uint8_t*>(destination) + destination_.bytes,
                        static_cast<const std::uint8_t*>(source) + source_.bytes, size_.bytes);
        }
    } else {
        routine_(size_, destination, source, destination_, source_);
    }
    return Result();
}

void FreeMemory(void* pointer) noexcept { std::free(pointer); }

}  // namespace QvMeasSrv
