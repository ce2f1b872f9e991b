// What the library reads from a symbol's attributes, type name, flags, index
// group and index offset: its data format, data access and data source, its
// image category, whether it is constant, bit-sized, of dynamic size, a
// pointer or a reference, disabled or ignored; the "data area pid" encoding
// of positions in a component object's data area; the attribute setters; and
// two ready-made symbols.
//
// Attribute names the library reads or writes: "InitValue" (Base64 bytes of
// a constant), "ReadOnly", "DataAccess", "ObjectId", "DataSource",
// "DataFormat", "Category", "Ignore", "Disable".
//
// Every test exists for a record, a raw entry and an entry object; the entry
// forms answer false (or 0) for null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/attribute_enums.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv {

class IQvComObjectServer;

// --- data-area pids ---------------------------------------------------------------
// An IndexOffset with bit 31 set names a position in a data area of the
// component object whose object id is the IndexGroup: bit 30 set means the
// offset counts bits, bits 24-29 are the area number, bits 0-23 the offset.

namespace DataAreaPid {
inline constexpr std::uint32_t Flag = 0x80000000u;
inline constexpr std::uint32_t BitOffset = 0x40000000u;
inline constexpr std::uint32_t AreaMask = 0x3F000000u;
inline constexpr std::uint32_t OffsetMask = 0x00FFFFFFu;
inline constexpr bool IsPid(std::uint32_t indexOffset) noexcept { return (indexOffset & Flag) != 0; }
inline constexpr std::uint32_t Area(std::uint32_t indexOffset) noexcept { return (indexOffset & AreaMask) >> 24; }
}  // namespace DataAreaPid

// Refused with 0x70B "Not a data area pid." when bit 31 is clear (pid left
// unchanged); bits 30 and 31 are never changed.
Result SetDataAreaNumber(std::uint32_t area, std::uint32_t& pid);
Result SetDataAreaOffset(std::uint32_t offset, std::uint32_t& pid);
Result SetDataAreaPid(std::uint32_t area, std::uint32_t offset, std::uint32_t& pid);

// The byte offset held in an IndexOffset: the low 24 bits, divided by 8 when
// bit 30 is set.
std::uint32_t SymbolByteOffset(std::uint32_t indexOffset) noexcept;
std::uint32_t SymbolByteOffset(const Cfg::Symbol& symbol) noexcept;

// --- ready-made symbols and setters ------------------------------------------------

// The scalar symbol of the TypeId, read-only (Flags exactly 0x20), index group
// and offset 0, with "InitValue" holding the Base64 text of the bytes.
Cfg::Symbol MakeConstantSymbol(const std::string& name, TypeId typeId, const void* data, std::uint32_t size);
// The raw buffer symbol "Raw" of type "IQvMeasBuffer" (Size 8, TypeId OBJECT,
// index group 0xFFFFFFFF) at the index offset.
Cfg::Symbol MakeBufferSymbol(std::uint32_t indexOffset);
// Back to the default state.
void ClearSymbol(Cfg::Symbol& symbol);

// Attribute setters (overwrite in place, else append; value type STRING).
void SetDataAccessHandle(Cfg::Symbol& symbol);
// "ObjectId" is written only for an object id other than 0.
void SetDataAccessObjInd(Cfg::Symbol& symbol, std::uint32_t objectId);
void SetDataAccessWatchSrc(Cfg::Symbol& symbol, std::uint32_t objectId);
void SetIgnore(Cfg::Symbol& symbol);
void SetDisable(Cfg::Symbol& symbol);

// TypeName exactly "IQvMeasBuffer", or the first "DataSource" exactly "Buffer".
bool IsBufferSymbol(const Cfg::Symbol& symbol) noexcept;
// "POINTER TO" anywhere in the type name (array element types included).
bool HasPointerText(const Cfg::Symbol& symbol) noexcept;
// Flag 0x4, or "REFERENCE TO" anywhere in the type name.
bool HasReferenceText(const Cfg::Symbol& symbol) noexcept;

// A view that borrows a symbol's texts; valid while the symbol lives.
struct SymbolViewRecord {
    const char* name = nullptr;
    const char* typeName = nullptr;
    std::uint32_t nameLength = 0;
    std::uint32_t typeNameLength = 0;
    std::uint32_t byteSize = 0;
    std::uint32_t indexGroup = 0;
    std::uint32_t indexOffset = 0;
    std::uint8_t reserved[16] = {};
    std::uint32_t reservedWord = 0;
};
// With fromLastDot the name view begins at the last "." of the name (the dot
// included) when there is one.
SymbolViewRecord SymbolView(const Cfg::Symbol& symbol, bool fromLastDot);

// --- the symbol tests ---------------------------------------------------------------

#define QV_SYMBOL_TEST(name)                         \
    bool name(const Cfg::Symbol& symbol) noexcept;   \
    bool name(const KpwSymbolEntry* entry) noexcept; \
    bool name(IQvMeasSymbolEntry* entry) noexcept;

// "IQvVnImage", "IQvVnDisplayableImage" or "IQvAlyVnImage" in the type name,
// or one of the three category tests below.
QV_SYMBOL_TEST(IsImageSymbol)
// "TiffImage" in the type name, or "Category" exactly "QvVisionImageTiff".
QV_SYMBOL_TEST(IsTiffImageSymbol)
// "ByteImage" in the type name, or "Category" exactly "QvVisionImageBmp".
QV_SYMBOL_TEST(IsByteImageSymbol)
// "ImageObject" in the type name, or "Category" exactly "QvVisionImageObject".
QV_SYMBOL_TEST(IsImageObjectSymbol)
// Flag 0x2 clear and Size 0xFFFFFFFF.
QV_SYMBOL_TEST(IsDynamicSizeSymbol)
// The type name is a pointer type name.
QV_SYMBOL_TEST(IsPointerSymbol)
// Flag 0x4, or the type name is a reference type name.
QV_SYMBOL_TEST(IsReferenceSymbol)
// A "Disable" attribute is present.
QV_SYMBOL_TEST(IsSymbolDisabled)
// An "Ignore" attribute is present.
QV_SYMBOL_TEST(IsSymbolIgnored)

#undef QV_SYMBOL_TEST

// A read-only symbol (flag 0x20 or a "ReadOnly" attribute) with an
// "InitValue" attribute; the attribute's (Base64) text goes to `initValue`
// when given. A symbol that is not read-only gives false and leaves it.
bool GetConstantInitValue(const Cfg::Symbol& symbol, std::string_view* initValue = nullptr) noexcept;
bool GetConstantInitValue(const KpwSymbolEntry* entry, std::string_view* initValue = nullptr) noexcept;
bool GetConstantInitValue(IQvMeasSymbolEntry* entry, std::string_view* initValue = nullptr) noexcept;

// The data format, access and source of a symbol. An override attribute
// whose text does not parse gives Unknown. The object server (may be null) is
// asked about component objects named by the index group.
DataFormat DetermineDataFormat(const Cfg::Symbol& symbol, IQvComObjectServer* server = nullptr);
DataFormat DetermineDataFormat(const KpwSymbolEntry* entry, IQvComObjectServer* server = nullptr);
DataFormat DetermineDataFormat(IQvMeasSymbolEntry* entry, IQvComObjectServer* server = nullptr);
DataAccess DetermineDataAccess(const Cfg::Symbol& symbol, IQvComObjectServer* server = nullptr);
DataAccess DetermineDataAccess(const KpwSymbolEntry* entry, IQvComObjectServer* server = nullptr);
DataAccess DetermineDataAccess(IQvMeasSymbolEntry* entry, IQvComObjectServer* server = nullptr);
DataSource DetermineDataSource(const Cfg::Symbol& symbol, IQvComObjectServer* server = nullptr);
DataSource DetermineDataSource(const KpwSymbolEntry* entry, IQvComObjectServer* server = nullptr);
DataSource DetermineDataSource(IQvMeasSymbolEntry* entry, IQvComObjectServer* server = nullptr);

// True when the name is not empty and holds none of "^", "$", "<", ">", "#",
// "(" and ")"; option bits 4, 8, 1 and 2 allow "^", "$", "<" and ">", and
// "#", "(" and ")".
bool IsPlainSymbolPath(const char* name, std::size_t length, std::uint32_t options = 0) noexcept;

// Interface of a component object that tells about its data areas: fills a
// word of flags for a data-area number (kDataAreaBufferFlag: the area is
// backed by a buffer).
inline constexpr InterfaceId kIidIQvDataAreaInfo = MakeGuid("3e4d982f-e159-44a5-8b71-42ab31ac9fa8");
inline constexpr std::uint32_t kDataAreaBufferFlag = 0x10;

class IQvDataAreaInfo : public IQvUnknown {
  public:
    virtual std::int32_t GetDataAreaFlags(std::uint32_t area, std::uint32_t* flags) = 0;

  protected:
    ~IQvDataAreaInfo() = default;
};

// The interface id under which DetermineDataAccess asks the object server
// whether an object id names a live component object.
inline constexpr InterfaceId kIidObjectHandleProbe = MakeGuid("08500102-0000-0000-e000-000000000064");

}  // namespace QvMeasSrv
