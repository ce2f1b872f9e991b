// Arithmetic, order and text of `MemorySize`, the position or size of a value
// in a sample image as whole bytes plus 0 to 7 bits.
//
// A value stands for bytes * 8 + bits bits. Bytes 0xFFFFFFFF with bits 0 is
// the invalid value: an unknown size or offset, and the result of every
// overflow. It is absorbing in sums and greater than every valid value.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"

#include <vector>

namespace QvMeasSrv {

// Bit counts from this one on have no valid MemorySize.
inline constexpr std::uint64_t kMemorySizeBitLimit = 0x7FFFFFFF8ull;

// The bit count bytes * 8 + bits (64 bits, no overflow).
constexpr std::uint64_t MemorySizeBits(MemorySize size) noexcept {
    return static_cast<std::uint64_t>(size.bytes) * 8u + size.bits;
}

// n / 8 bytes and n % 8 bits, or the invalid value from kMemorySizeBitLimit on.
constexpr MemorySize MemorySizeFromBits(std::uint64_t bitCount) noexcept {
    if (bitCount >= kMemorySizeBitLimit)
        return MemorySize::Unset();
    return MemorySize{static_cast<std::uint32_t>(bitCount % 8u), static_cast<std::uint32_t>(bitCount / 8u)};
}

// Valid: bits at most 7 and bytes not 0xFFFFFFFF.
constexpr bool IsValidMemorySize(MemorySize size) noexcept { return size.bits <= 7 && size.bytes != 0xFFFFFFFFu; }

// Both as bit counts, added in 64 bits.
constexpr MemorySize operator+(MemorySize a, MemorySize b) noexcept {
    return MemorySizeFromBits(MemorySizeBits(a) + MemorySizeBits(b));
}
constexpr MemorySize& operator+=(MemorySize& a, MemorySize b) noexcept {
    a = a + b;
    return a;
}
// The invalid value when b is larger than a.
constexpr MemorySize operator-(MemorySize a, MemorySize b) noexcept {
    const std::uint64_t x = MemorySizeBits(a);
    const std::uint64_t y = MemorySizeBits(b);
    return y > x ? MemorySize::Unset() : MemorySizeFromBits(x - y);
}

// Bytes first, then bits.
constexpr std::strong_ordering operator<=>(MemorySize a, MemorySize b) noexcept {
    if (a.bytes != b.bytes)
        return a.bytes <=> b.bytes;
    return a.bits <=> b.bits;
}

// The whole bytes a value occupies: bytes + (bits + 7) / 8 (saturating).
constexpr std::uint32_t MemorySizeWholeBytes(MemorySize size) noexcept {
    const std::uint64_t n = static_cast<std::uint64_t>(size.bytes) + (size.bits + 7u) / 8u;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Decimal bytes, "+b", decimal bits: 12 bytes and 3 bits read "12+b3". The
// empty text when formatting fails.
std::string ToString(MemorySize size);

// --- image sizes ---------------------------------------------------------------------

// The size of the sample image the symbols describe. packed: the sum of the
// symbols' sizes in whole bytes; otherwise the largest end (offset + size).
// With skipDynamic, analytics dynamic symbols and symbols of unknown size (0
// or dynamic) are left out; without it an unknown size counts as
// defaultSize bytes. Overflows show as the invalid value.
MemorySize GetImageSize(const std::vector<Cfg::Symbol>& symbols, bool packed, bool skipDynamic,
                        std::uint32_t defaultSize);
MemorySize GetImageSize(const UploadEntryArea& symbolArea, bool packed, bool skipDynamic, std::uint32_t defaultSize);
MemorySize GetImageSize(const QvKpw::SymbolAndTypeUpload& upload, bool packed, bool skipDynamic,
                        std::uint32_t defaultSize);

// --- storing offsets ---------------------------------------------------------------

// No data area for StoreMemoryOffset; with it, a symbol whose offset is a
// data-area pid keeps its data area.
inline constexpr std::int32_t kKeepDataArea = -1;

// Writes a position into a symbol's IndexGroup, IndexOffset and "BitOffset"
// attribute so that GetSymbolMemoryOffset reads it back:
//   byte positions without a data area: IndexOffset = bytes;
//   bit positions (bits, or bitForm asked) without a data area: the
//     "BitOffset" attribute when allowed, else group 0xF031 with the bit
//     count (group 0xF038 + bits with the bytes from 2^32 bits on);
//   in data area `area` (0 to 63): a data-area pid, with the offset moved
//     into "BitOffset" when it does not fit 24 bits.
// An area of -1 keeps the data area of a symbol whose IndexOffset is a pid.
// Failures: 0x70E "Cannot store bitoffset property." when the attribute is
// needed on a form without attributes; 0x70B "Failed to create data area pid
// with bit (byte) offset <offset> and area <area>." for an area above 63.
Result StoreMemoryOffset(Cfg::Symbol& symbol, MemorySize offset, std::int32_t area, bool allowAttribute, bool bitForm);
Result StoreMemoryOffset(KpwSymbolEntry* entry, MemorySize offset, std::int32_t area, bool allowAttribute,
                         bool bitForm);
Result StoreMemoryOffset(IQvMeasSymbolEntry* entry, MemorySize offset, std::int32_t area, bool allowAttribute,
                         bool bitForm);

// Lays the symbols out one after the other from startByte in index group
// `indexGroup` and data area `area` (-1: none), bit-sized symbols packed into
// bytes (except in areas 6 and 7) as long as they do not cross into the next
// byte. Returns the total size in whole bytes. A layout that passes the
// largest position fails with 0x8005.
ResultOr<std::uint32_t> AssignMemoryOffsets(std::vector<Cfg::Symbol>& symbols, std::uint32_t indexGroup,
                                            std::int32_t area, std::uint32_t startByte);

}  // namespace QvMeasSrv
