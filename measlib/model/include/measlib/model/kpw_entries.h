// The raw KPW entries of symbol-and-type uploads: symbol, data-type, method
// and parameter entries, byte-packed and little-endian, each beginning with
// its own 32-bit entry length. The runtime uploads them, uploads and files
// store them and every type or symbol entry object wraps one.
//
// Entries that come from files or the network may be damaged. Everything in
// the library that walks an entry goes through the layout readers below: they
// locate the parts of an entry and refuse every count or length that would
// lead outside the entry's own entry length (and, for nested entries, outside
// the enclosing entry). A caller that holds an entry pointer guarantees only
// that the entry's entry-length bytes are readable.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "measlib/foundation/guid.h"

static_assert(std::endian::native == std::endian::little, "KPW entries are little-endian");

namespace QvKpw {

#pragma pack(push, 1)

// 30-byte head of a symbol entry; then name, type name and comment (each with
// a NUL), the type GUID (flag 0x0008) and the attribute block (flag 0x1000).
struct KpwSymbolEntry {
    std::uint32_t entryLength;
    std::uint32_t indexGroup;
    std::uint32_t indexOffset;
    std::uint32_t size;
    std::uint32_t dataType;
    std::uint16_t flags;
    std::uint16_t reserved;
    std::uint16_t nameLength;
    std::uint16_t typeLength;
    std::uint16_t commentLength;
};

// 42-byte head of a data-type entry; then the three texts, the array infos,
// the sub-item (member) entries and the optional blocks: GUID (0x80), copy
// mask (0x200), methods (0x800), attributes (0x1000), enumerators (0x2000).
struct KpwDatatypeEntry {
    std::uint32_t entryLength;
    std::uint32_t version;
    std::uint32_t hash;
    std::uint32_t typeHash;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t dataType;
    std::uint32_t flags;
    std::uint16_t nameLength;
    std::uint16_t typeLength;
    std::uint16_t commentLength;
    std::uint16_t arrayDimensions;
    std::uint16_t subItemCount;
};

// 56-byte head of a method entry; then name, return type name and comment,
// then the parameter entries.
struct KpwMethodEntry {
    std::uint32_t entryLength;
    std::uint32_t version;
    std::uint32_t vtableIndex;
    std::uint32_t returnSize;
    std::uint32_t returnAlignSize;
    std::uint32_t reserved;
    std::uint8_t returnTypeGuid[16];
    std::uint32_t returnDataType;
    std::uint32_t flags;
    std::uint16_t nameLength;
    std::uint16_t returnTypeLength;
    std::uint16_t commentLength;
    std::uint16_t paramCount;
};

// 48-byte head of a method-parameter entry; then name, type name, comment.
struct KpwParameterEntry {
    std::uint32_t entryLength;
    std::uint32_t size;
    std::uint32_t alignSize;
    std::uint32_t dataType;
    std::uint32_t flags;
    std::uint32_t reserved;
    std::uint8_t typeGuid[16];
    std::uint16_t lengthIs;
    std::uint16_t nameLength;
    std::uint16_t typeLength;
    std::uint16_t commentLength;
};

// 64-byte header of a symbol-and-type upload.
struct UploadHeader {
    std::uint8_t format0;
    std::uint8_t format1;
    std::uint16_t headerSize;
    std::uint32_t symbolCount;
    std::uint32_t symbolLength;
    std::uint32_t datatypeCount;
    std::uint32_t datatypeLength;
    std::uint32_t reservedWord;
    std::uint32_t codePage;
    std::uint8_t headerFlags;
    std::uint8_t reserved29[3];
    std::uint32_t reserved32;
    std::uint32_t reserved36;
    std::uint8_t reserved40[8];
    std::uint8_t digest[16];
};

#pragma pack(pop)

static_assert(sizeof(KpwSymbolEntry) == 30);
static_assert(sizeof(KpwDatatypeEntry) == 42);
static_assert(sizeof(KpwMethodEntry) == 56);
static_assert(sizeof(KpwParameterEntry) == 48);
static_assert(sizeof(UploadHeader) == 64);

// Flags of data-type entries.
namespace DatatypeFlag {
inline constexpr std::uint32_t DataType = 0x1;
inline constexpr std::uint32_t DataItem = 0x2;
inline constexpr std::uint32_t Reference = 0x4;
inline constexpr std::uint32_t BitSized = 0x20;
inline constexpr std::uint32_t TypeGuid = 0x80;
inline constexpr std::uint32_t CopyMask = 0x200;
inline constexpr std::uint32_t Methods = 0x800;
inline constexpr std::uint32_t Attributes = 0x1000;
inline constexpr std::uint32_t Enums = 0x2000;
// Applied to the flags of a type (member) in both directions; 0x1 (0x2) is
// set afterwards.
inline constexpr std::uint32_t TypeMask = 0x6efbfdfe;
inline constexpr std::uint32_t MemberMask = 0x6efbd5fd;
}  // namespace DatatypeFlag

// Flags of symbol entries.
namespace SymbolFlag {
inline constexpr std::uint16_t BitSized = 0x0002;
inline constexpr std::uint16_t TypeGuid = 0x0008;
inline constexpr std::uint16_t Attributes = 0x1000;
inline constexpr std::uint16_t NeverWritten = 0x8000;
}  // namespace SymbolFlag

inline constexpr std::uint32_t kDatatypeEntryHeadSize = 42;
inline constexpr std::uint32_t kMethodEntryHeadSize = 56;
inline constexpr std::uint32_t kParameterEntryHeadSize = 48;
inline constexpr std::uint32_t kSymbolEntryHeadSize = 30;
inline constexpr std::uint32_t kUploadHeaderSize = 64;

}  // namespace QvKpw

namespace QvMeasSrv {

using QvKpw::KpwDatatypeEntry;
using QvKpw::KpwMethodEntry;
using QvKpw::KpwParameterEntry;
using QvKpw::KpwSymbolEntry;

// --- little-endian field access ----------------------------------------------------

inline std::uint16_t LoadU16(const void* p) noexcept {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline std::uint32_t LoadU32(const void* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void StoreU16(void* p, std::uint16_t v) noexcept { std::memcpy(p, &v, sizeof(v)); }
inline void StoreU32(void* p, std::uint32_t v) noexcept { std::memcpy(p, &v, sizeof(v)); }
inline GUID LoadGuid(const void* p) noexcept {
    GUID g;
    std::memcpy(&g, p, sizeof(g));
    return g;
}
inline void StoreGuid(void* p, const GUID& g) noexcept { std::memcpy(p, &g, sizeof(g)); }

// The entry length of any entry (its first 32-bit word).
inline std::uint32_t EntryLength(const void* entry) noexcept { return LoadU32(entry); }

// --- layouts ------------------------------------------------------------------------

// How far a data-type entry is walked.
enum class EntryWalk : std::uint8_t {
    Texts,   // the three texts and the array infos
    Guid,    // and the sub-items, up to the GUID
    Blocks,  // and the copy mask, method and attribute blocks, up to the enum block
};

// Byte offsets (from the entry start) of the parts of a data-type entry; all
// parts the walk reached lie inside the entry length.
struct DatatypeEntryLayout {
    std::uint32_t length = 0;
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint32_t comment = 0;
    std::uint32_t arrayInfos = 0;
    std::uint32_t subItems = 0;
    std::uint32_t guid = 0;  // where the GUID is (flag 0x80) or would be
    std::uint32_t copyMask = 0;
    std::uint32_t methods = 0;
    std::uint32_t attributes = 0;
    std::uint32_t enums = 0;
};

// False when the entry is null, shorter than its head, or a text, the array
// infos, a sub-item or a block the walk reaches leaves the entry.
bool LayoutDatatypeEntry(const KpwDatatypeEntry* entry, EntryWalk walk, DatatypeEntryLayout& out) noexcept;

struct MethodEntryLayout {
    std::uint32_t length = 0;
    std::uint32_t name = 0;
    std::uint32_t returnType = 0;
    std::uint32_t comment = 0;
    std::uint32_t params = 0;  // first parameter entry
};
// Checks the texts and every parameter entry (each at least 48 bytes and
// inside the method entry).
bool LayoutMethodEntry(const KpwMethodEntry* entry, MethodEntryLayout& out) noexcept;

struct ParameterEntryLayout {
    std::uint32_t length = 0;
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint32_t comment = 0;
};
bool LayoutParameterEntry(const KpwParameterEntry* entry, ParameterEntryLayout& out) noexcept;

struct SymbolEntryLayout {
    std::uint32_t length = 0;
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint32_t comment = 0;
    std::uint32_t guid = 0;        // where the GUID is (flag 0x0008) or would be
    std::uint32_t attributes = 0;  // the attribute block (flag 0x1000)
};
// Checks the texts, the GUID and the attribute block with every record.
bool LayoutSymbolEntry(const KpwSymbolEntry* entry, SymbolEntryLayout& out) noexcept;

// A text of an entry: its characters (without the NUL) inside the entry.
inline std::string_view EntryText(const void* entry, std::uint32_t offset, std::uint16_t length) noexcept {
    return std::string_view(static_cast<const char*>(entry) + offset, length);
}
// The text as a NUL-terminated string, or "" when the byte after it is no NUL
// (a damaged entry) or the text is empty.
const char* EntryCText(const void* entry, std::uint32_t offset, std::uint16_t length) noexcept;

// --- lists inside an entry ------------------------------------------------------------

// Steps through consecutive sub-entries (members, methods, parameters) that
// lie between `begin` and `end` of one enclosing entry. Each sub-entry must
// hold at least `minimum` bytes and lie inside the range.
class SubEntryWalker {
  public:
    SubEntryWalker(const void* enclosing, std::uint32_t begin, std::uint32_t end, std::uint32_t count,
                   std::uint32_t minimum) noexcept
        : base_(static_cast<const std::uint8_t*>(enclosing)), pos_(begin), end_(end), left_(count), minimum_(minimum) {}

    // The next sub-entry, or null when the list is done or damaged (Failed()).
    const void* Next() noexcept;
    bool Failed() const noexcept { return failed_; }
    // Position after the sub-entries walked so far.
    std::uint32_t Position() const noexcept { return pos_; }

  private:
    const std::uint8_t* base_;
    std::uint32_t pos_;
    std::uint32_t end_;
    std::uint32_t left_;
    std::uint32_t minimum_;
    bool failed_ = false;
};

// One record of an attribute block.
struct AttributeRecord {
    std::string_view name;
    std::string_view value;
    const std::uint8_t* address = nullptr;  // the record's first byte
};

// Steps through the records of an attribute block at `begin` of an entry of
// `length` bytes.
class AttributeWalker {
  public:
    AttributeWalker(const void* entry, std::uint32_t begin, std::uint32_t length) noexcept;

    std::uint32_t Count() const noexcept { return count_; }
    // The next record, false when the block is done or damaged (Failed()).
    bool Next(AttributeRecord& record) noexcept;
    bool Failed() const noexcept { return failed_; }
    std::uint32_t Position() const noexcept { return pos_; }

  private:
    const std::uint8_t* base_;
    std::uint32_t pos_;
    std::uint32_t end_;
    std::uint32_t count_ = 0;
    std::uint32_t left_ = 0;
    bool failed_ = false;
};

// Value size of the enumerators of a type of the given flags and size: the
// size in bytes (bits rounded up with flag 0x20); valid from 1 to 8.
std::uint32_t EnumValueSize(std::uint32_t flags, std::uint32_t size) noexcept;

}  // namespace QvMeasSrv
