// Symbols in their two forms: the editable record `Cfg::Symbol` and the raw
// KPW symbol entry of an upload, plus the component interface
// `IQvMeasSymbolEntry` through which single raw entries travel between the
// library's components.
//
// This header converts between record and entry and gives the accessors that
// read a symbol's name, type, size, position and value whatever form it is
// held in. Accessors of raw entries accept null and damaged entries (an entry
// whose texts or blocks would leave its entry length) and answer the neutral
// value for them; readers report such entries as errors.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

class IQvMeasTypeEntry;
class IQvMeasTypeResolver;

inline constexpr InterfaceId kIidIQvMeasSymbolEntry = MakeGuid("c4e341e4-7383-42c0-8dc5-eac0bf953f92");

// One raw symbol entry as a counted component object.
class IQvMeasSymbolEntry : public IQvUnknown {
  public:
    // The raw entry; never null.
    virtual const KpwSymbolEntry* GetEntry() = 0;
    // The same entry as untyped bytes.
    virtual const void* GetEntryData() = 0;
    // The symbol's type, resolved by the entry's type name through the
    // resolver (or, without one, the global type catalogue) on the first
    // successful call and kept. The pointer is borrowed: it stays valid while
    // the symbol entry lives. Null when the type cannot be resolved.
    virtual IQvMeasTypeEntry* GetType(IQvMeasTypeResolver* resolver) = 0;
    virtual ~IQvMeasSymbolEntry() = default;
};

// Symbol flags (Cfg::Symbol Flags; the low 15 bits are those of the entry).
namespace SymbolFlags {
inline constexpr std::uint32_t BitSized = 0x2;
inline constexpr std::uint32_t Reference = 0x4;
inline constexpr std::uint32_t TypeGuid = 0x8;
inline constexpr std::uint32_t ReadOnly = 0x20;
inline constexpr std::uint32_t Attributes = 0x1000;
inline constexpr std::uint32_t EntryMask = 0x7FFF;
}  // namespace SymbolFlags

// Attribute names and values are at most this long inside an entry.
inline constexpr std::size_t kMaxAttributeLength = 255;

// --- record <-> entry -------------------------------------------------------------

// Bytes of the entry the symbol serialises to: 49 + name + type name + comment
// lengths, plus 2 + sum(min(name, 255) + min(value, 255) + 4) over the
// properties when there are any. 0xFFFFFFFF when that does not fit 32 bits.
std::uint32_t SymbolEntrySize(const Cfg::Symbol& symbol) noexcept;

// Writes the symbol into a zero-filled entry whose entry length holds its
// capacity and shrinks the entry length to the bytes used. Refused with
// 0x706 "Invalid entry or entrylength." when the entry is null or too small,
// and with 0x705 when a text does not fit its 16-bit length field or there
// are more than 65535 properties; nothing is written then. Attribute names
// and values are cut to 255 bytes.
Result WriteSymbolEntry(const Cfg::Symbol& symbol, KpwSymbolEntry* entry);

// Reads the entry into the record (default-constructed, or one to extend).
// 0x706 "Invalid entry or entrylength." for a null entry, one shorter than
// its 30-byte head, or a damaged one.
Result ReadSymbolEntry(Cfg::Symbol& out, const KpwSymbolEntry* entry);

// 0x705 for the first property whose name or value is longer than 255 bytes;
// configuration attributes are skipped when asked.
Result ValidateSymbolProperties(const Cfg::Symbol& symbol, bool skipConfigurationAttributes);

// The value of a symbol held in a caller's bytes as text, printed by the
// TypeId of the symbol's type name.
Result SymbolValueToString(const Cfg::Symbol& symbol, const void* data, std::uint32_t size, std::string& text);
Result SymbolValueToString(const KpwSymbolEntry* entry, const void* data, std::uint32_t size, std::string& text);
Result SymbolValueToString(IQvMeasSymbolEntry* entry, const void* data, std::uint32_t size, std::string& text);

// --- accessors ---------------------------------------------------------------------
// Record, raw entry and entry object forms; the raw and object forms accept
// null (and damaged entries) and give the neutral value.

const char* SymbolEntryName(const Cfg::Symbol& symbol) noexcept;
const char* SymbolEntryName(const KpwSymbolEntry* entry) noexcept;
const char* SymbolEntryName(IQvMeasSymbolEntry* entry) noexcept;
std::string SymbolEntryNameString(const Cfg::Symbol& symbol);
std::string SymbolEntryNameString(const KpwSymbolEntry* entry);
std::string SymbolEntryNameString(IQvMeasSymbolEntry* entry);
std::uint32_t SymbolEntryNameLength(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolEntryNameLength(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolEntryNameLength(IQvMeasSymbolEntry* entry) noexcept;

const char* SymbolEntryTypeName(const Cfg::Symbol& symbol) noexcept;
const char* SymbolEntryTypeName(const KpwSymbolEntry* entry) noexcept;
const char* SymbolEntryTypeName(IQvMeasSymbolEntry* entry) noexcept;
std::string SymbolEntryTypeNameString(const Cfg::Symbol& symbol);
std::string SymbolEntryTypeNameString(const KpwSymbolEntry* entry);
std::string SymbolEntryTypeNameString(IQvMeasSymbolEntry* entry);
std::uint32_t SymbolEntryTypeNameLength(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolEntryTypeNameLength(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolEntryTypeNameLength(IQvMeasSymbolEntry* entry) noexcept;

// The stored GUID (entry: only with flag 0x0008); when zero, the GUID of the
// type name; when zero, that of the TypeId (record) or KPW data type (entry).
GUID SymbolEntryTypeGuid(const Cfg::Symbol& symbol) noexcept;
GUID SymbolEntryTypeGuid(const KpwSymbolEntry* entry) noexcept;
GUID SymbolEntryTypeGuid(IQvMeasSymbolEntry* entry) noexcept;

// Size in whole bytes: size, or (size + 7) / 8 with flag 0x2.
std::uint32_t SymbolByteSize(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolByteSize(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolByteSize(IQvMeasSymbolEntry* entry) noexcept;
// Size in bits: size with flag 0x2, else size * 8 (32 bits, wrapping).
std::uint32_t SymbolBitSize(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolBitSize(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolBitSize(IQvMeasSymbolEntry* entry) noexcept;
// {size / 8, size % 8} with flag 0x2, else {size, 0}; {0, 0} for null.
MemorySize SymbolMemorySize(const Cfg::Symbol& symbol) noexcept;
MemorySize SymbolMemorySize(const KpwSymbolEntry* entry) noexcept;
MemorySize SymbolMemorySize(IQvMeasSymbolEntry* entry) noexcept;

bool IsBitSymbol(const Cfg::Symbol& symbol) noexcept;
bool IsBitSymbolEntry(const KpwSymbolEntry* entry) noexcept;
bool IsBitSymbolEntry(IQvMeasSymbolEntry* entry) noexcept;

// 0xFFFFFFFF for null.
std::uint32_t SymbolIndexGroup(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolIndexGroup(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolIndexGroup(IQvMeasSymbolEntry* entry) noexcept;
std::uint32_t SymbolIndexOffset(const Cfg::Symbol& symbol) noexcept;
std::uint32_t SymbolIndexOffset(const KpwSymbolEntry* entry) noexcept;
std::uint32_t SymbolIndexOffset(IQvMeasSymbolEntry* entry) noexcept;

// --- position in the sample image ----------------------------------------------------

// The position of index group and offset (the "BitOffset" attribute aside):
// groups 0x4020, 0x4030, 0x4040, 0xF020, 0xF030 count bytes; 0x4021, 0x4031,
// 0x4041, 0xF021, 0xF031 count bits; 0x4028-0x402F, 0x4038-0x403F,
// 0x4048-0x404F, 0xF028-0xF02F, 0xF038-0xF03F give the byte with the group's
// low three bits as bit. Any other group: with bit 31 of the offset set, its
// low 24 bits (30 with wide offsets) count bits when bit 30 is set or bit
// offsets are asked for, else bytes; with bit 31 clear the offset counts bits
// when bit offsets are asked for, else bytes.
MemorySize MemoryOffsetFromIndex(std::uint32_t indexGroup, std::uint32_t indexOffset, bool wideOffsets,
                                 bool bitOffsets) noexcept;

// The symbol's position: its "BitOffset" attribute (decimal bits; one that
// does not parse gives the invalid value) when present, else
// MemoryOffsetFromIndex without bit offsets. Invalid for null.
MemorySize GetSymbolMemoryOffset(const Cfg::Symbol& symbol, bool wideOffsets = false) noexcept;
MemorySize GetSymbolMemoryOffset(const KpwSymbolEntry* entry, bool wideOffsets = false) noexcept;
MemorySize GetSymbolMemoryOffset(IQvMeasSymbolEntry* entry, bool wideOffsets = false) noexcept;

// The position of a "BitOffset" value: n / 8 bytes and n % 8 bits of the
// decimal bit count n; the invalid value when it does not parse or n / 8
// reaches 0xFFFFFFFF.
MemorySize BitOffsetAttributeValue(const char* text, std::size_t length) noexcept;

}  // namespace QvMeasSrv
