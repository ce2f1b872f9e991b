#include "measlib/model/symbol_properties.h"

#include <cstring>
#include <string>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/com_interfaces.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/type_entry_queries.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

// The facts the tests read, the same for records and raw entries.
struct SymbolFacts {
    bool valid = false;
    std::string_view name;
    std::string_view typeName;
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t indexGroup = 0;
    std::uint32_t indexOffset = 0;
    const Cfg::Symbol* record = nullptr;
    SymbolEntryView entry;

    std::optional<std::string_view> Attribute(std::string_view attribute) const {
        if (record != nullptr)
            return FindSymbolProperty(*record, attribute);
        if (const auto found = entry.FindAttribute(attribute))
            return found->value;
        return std::nullopt;
    }
    bool HasAttribute(std::string_view attribute) const { return Attribute(attribute).has_value(); }
    std::uint32_t ByteSize() const noexcept {
        return (flags & SymbolFlags::BitSized) != 0 ? static_cast<std::uint32_t>((std::uint64_t{size} + 7) / 8) : size;
    }
};

SymbolFacts FactsOf(const Cfg::Symbol& symbol) {
    SymbolFacts facts;
    facts.valid = true;
    facts.name = symbol.Name;
    facts.typeName = symbol.TypeName;
    facts.flags = symbol.Flags;
    facts.size = symbol.Size;
    facts.indexGroup = symbol.IndexGroup;
    facts.indexOffset = symbol.IndexOffset;
    facts.record = &symbol;
    return facts;
}

SymbolFacts FactsOf(const KpwSymbolEntry* raw) {
    SymbolFacts facts;
    facts.entry = SymbolEntryView(raw);
    if (!facts.entry.Valid())
        return facts;
    const KpwSymbolEntry& head = facts.entry.Head();
    facts.valid = true;
    facts.name = facts.entry.Name();
    facts.typeName = facts.entry.TypeName();
    facts.flags = head.flags;
    facts.size = head.size;
    facts.indexGroup = head.indexGroup;
    facts.indexOffset = head.indexOffset;
    return facts;
}

const KpwSymbolEntry* PropertiesEntryOf(IQvMeasSymbolEntry* object) noexcept {
    return object != nullptr ? object->GetEntry() : nullptr;
}

bool Contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

bool AttributeEquals(const SymbolFacts& facts, std::string_view attribute, std::string_view value) {
    const auto found = facts.Attribute(attribute);
    return found && *found == value;
}

bool IsHandleGroup(std::uint32_t group) noexcept {
    switch (group) {
        case 0xF004:
        case 0xF005:
        case 0xF014:
        case 0xF016:
        case 0xF018:
        case 0xF01A:
        case 0xF01B:
        case 0xF01F: return true;
        default: return false;
    }
}

bool IsObjectIdGroup(std::uint32_t group) noexcept { return group >= 0x100000 && group != 0xFFFFFFFFu; }

bool TiffTest(const SymbolFacts& f) {
    return Contains(f.typeName, "TiffImage") || AttributeEquals(f, "Category", "QvVisionImageTiff");
}
bool ByteImageTest(const SymbolFacts& f) {
    return Contains(f.typeName, "ByteImage") || AttributeEquals(f, "Category", "QvVisionImageBmp");
}
bool ImageObjectTest(const SymbolFacts& f) {
    return Contains(f.typeName, "ImageObject") || AttributeEquals(f, "Category", "QvVisionImageObject");
}
bool ImageTest(const SymbolFacts& f) {
    if (Contains(f.typeName, "IQvVnImage") || Contains(f.typeName, "IQvVnDisplayableImage") ||
        Contains(f.typeName, "IQvAlyVnImage")) {
        return true;
    }
    return TiffTest(f) || ByteImageTest(f) || ImageObjectTest(f);
}
bool IsImageInterfaceName(std::string_view name) noexcept {
    return name == "IQvVnImage" || name == "IQvAlyVnImage" || name == "IQvVnDisplayableImage";
}

DataFormat FormatOf(const SymbolFacts& f) {
    if (!f.valid)
        return DataFormat::Unknown;
    if (const auto text = f.Attribute("DataFormat")) {
        DataFormat format = DataFormat::Unknown;
        return ParseDataFormat(text->data(), text->size(), format).IsOk() ? format : DataFormat::Unknown;
    }
    if (TiffTest(f))
        return DataFormat::Tiff;
    if (ByteImageTest(f))
        return DataFormat::Bitmap;
    if (ImageObjectTest(f))
        return DataFormat::Vision;
    return DataFormat::Unknown;
}

bool IsImageFormat(DataFormat format) noexcept {
    const auto value = static_cast<std::uint8_t>(format);
    return value >= 16 && value <= 19;
}

// Asks the object server for an interface of a component object; the
// reference (when any) is held by the returned pointer.
template <class Interface>
QvComRef<Interface> QueryObject(IQvComObjectServer* server, std::uint32_t objectId, const InterfaceId& iid) {
    void* out = nullptr;
    if (server == nullptr || server->QueryObjectInterface(objectId, iid, &out) < 0 || out == nullptr)
        return QvComRef<Interface>();
    return QvComRef<Interface>::Adopt(static_cast<Interface*>(out));
}

DataAccess AccessOf(const SymbolFacts& f, IQvComObjectServer* server) {
    if (!f.valid)
        return DataAccess::Unknown;
    if (const auto text = f.Attribute("DataAccess")) {
        DataAccess access = DataAccess::Unknown;
        return ParseDataAccess(text->data(), text->size(), access).IsOk() ? access : DataAccess::Unknown;
    }
    if (f.HasAttribute("InitValue"))
        return DataAccess::Constant;
    if (IsImageFormat(FormatOf(f)))
        return DataAccess::Image;
    if (IsImageInterfaceName(f.typeName))
        return DataAccess::Image;
    if (IsHandleGroup(f.indexGroup))
        return DataAccess::Handle;
    if (f.indexGroup < 0x100000 || f.indexGroup == 0xFFFFFFFFu)
        return DataAccess::Extern;
    if (!f.name.empty() && server != nullptr) {
        const QvComRef<IQvUnknown> object = QueryObject<IQvUnknown>(server, f.indexGroup, kIidObjectHandleProbe);
        if (object && !IsPlainSymbolPath(f.name.data(), f.name.size(), 0))
            return DataAccess::Handle;
    }
    return DataAreaPid::IsPid(f.indexOffset) ? DataAccess::DataPtr : DataAccess::Parameter;
}

bool IsBufferArea(IQvComObjectServer* server, std::uint32_t objectId, std::uint32_t area) {
    const QvComRef<IQvDataAreaInfo> info = QueryObject<IQvDataAreaInfo>(server, objectId, kIidIQvDataAreaInfo);
    if (!info)
        return false;
    std::uint32_t flags = 0;
    return info->GetDataAreaFlags(area, &flags) >= 0 && (flags & kDataAreaBufferFlag) != 0;
}

DataSource SourceOf(const SymbolFacts& f, IQvComObjectServer* server) {
    if (!f.valid)
        return DataSource::Unknown;
    if (const auto text = f.Attribute("DataSource")) {
        DataSource source = DataSource::Unknown;
        return ParseDataSource(text->data(), text->size(), source).IsOk() ? source : DataSource::Unknown;
    }
    if (f.HasAttribute("InitValue"))
        return DataSource::Pod;
    if (IsImageFormat(FormatOf(f)))
        return DataSource::Image;
    if (IsImageInterfaceName(f.typeName))
        return DataSource::Image;
    if (f.typeName == "IQvMeasBuffer")
        return DataSource::Buffer;
    if (f.typeName == "IQvMultiArray")
        return DataSource::MultiArray;
    const bool pid = DataAreaPid::IsPid(f.indexOffset);
    if (server != nullptr && f.indexGroup >= 0x100000 && pid &&
        IsBufferArea(server, f.indexGroup, DataAreaPid::Area(f.indexOffset))) {
        return DataSource::Buffer;
    }
    if ((f.flags & SymbolFlags::BitSized) != 0 || f.size != 0xFFFFFFFFu) {
        if (IsHandleGroup(f.indexGroup) || f.indexGroup == 0 || f.indexGroup == 0xFFFFFFFFu)
            return DataSource::Pod;
        return f.indexGroup < 0x100000 ? DataSource::Buffer : DataSource::Pod;
    }
    if (!(pid && IsObjectIdGroup(f.indexGroup)))
        return DataSource::Buffer;
    if (f.typeName.empty())
        return DataSource::Buffer;
    const TypeId typeId = TypeIdFromName(f.typeName.data(), static_cast<std::uint32_t>(f.typeName.size()));
    if (typeId == TypeId::STRING)
        return DataSource::FlexString;
    if (typeId == TypeId::WSTRING)
        return DataSource::FlexWString;
    if (Contains(f.typeName, "ARRAY OF "))
        return DataSource::FlexArray;
    return DataSource::Buffer;
}

bool ConstantInitValue(const SymbolFacts& f, std::string_view* initValue) {
    if (!f.valid)
        return false;
    const bool readOnly = (f.flags & SymbolFlags::ReadOnly) != 0 || f.HasAttribute("ReadOnly");
    if (!readOnly)
        return false;
    const auto value = f.Attribute("InitValue");
    if (!value)
        return false;
    if (initValue != nullptr)
        *initValue = *value;
    return true;
}

void SetStringAttribute(Cfg::Symbol& symbol, const char* name, const std::string& value) {
    SetSymbolAttribute(symbol, Cfg::Property(std::string(name), value), true, true);
}

}  // namespace

// --- data-area pids ---------------------------------------------------------------

Result SetDataAreaNumber(std::uint32_t area, std::uint32_t& pid) {
    if (!DataAreaPid::IsPid(pid))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Not a data area pid.", QV_HERE);
    pid = (pid & ~DataAreaPid::AreaMask) | ((area & 0x3Fu) << 24);
    return Result();
}

Result SetDataAreaOffset(std::uint32_t offset, std::uint32_t& pid) {
    if (!DataAreaPid::IsPid(pid))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Not a data area pid.", QV_HERE);
    pid = (pid & ~DataAreaPid::OffsetMask) | (offset & DataAreaPid::OffsetMask);
    return Result();
}

Result SetDataAreaPid(std::uint32_t area, std::uint32_t offset, std::uint32_t& pid) {
    QV_TRY(SetDataAreaNumber(area, pid));
    return SetDataAreaOffset(offset, pid);
}

std::uint32_t SymbolByteOffset(std::uint32_t indexOffset) noexcept {
    const std::uint32_t value = indexOffset & DataAreaPid::OffsetMask;
    return (indexOffset & DataAreaPid::BitOffset) != 0 ? value / 8 : value;
}

std::uint32_t SymbolByteOffset(const Cfg::Symbol& symbol) noexcept { return SymbolByteOffset(symbol.IndexOffset); }

// --- ready-made symbols and setters ------------------------------------------------

Cfg::Symbol MakeConstantSymbol(const std::string& name, TypeId typeId, const void* data, std::uint32_t size) {
    Cfg::Symbol symbol(name, typeId, 0, 0);
    symbol.Flags = SymbolFlags::ReadOnly;
    symbol.IndexGroup = 0;
    symbol.IndexOffset = 0;
    std::string text((std::size_t{size} + 2) / 3 * 4, '\0');
    const std::size_t written = Base64Encode(data, size, text.data(), text.size());
    text.resize(written);
    symbol.Properties.emplace_back(std::string("InitValue"), std::move(text));
    return symbol;
}

Cfg::Symbol MakeBufferSymbol(std::uint32_t indexOffset) {
    Cfg::Symbol symbol;
    symbol.TypeId = TypeId::OBJECT;
    symbol.Size = 8;
    symbol.IndexGroup = 0xFFFFFFFFu;
    symbol.IndexOffset = indexOffset;
    symbol.Name = "Raw";
    symbol.TypeName = "IQvMeasBuffer";
    return symbol;
}

void ClearSymbol(Cfg::Symbol& symbol) { symbol = Cfg::Symbol(); }

void SetDataAccessHandle(Cfg::Symbol& symbol) { SetStringAttribute(symbol, "DataAccess", "Handle"); }

void SetDataAccessObjInd(Cfg::Symbol& symbol, std::uint32_t objectId) {
    SetStringAttribute(symbol, "DataAccess", "ObjInd");
    if (objectId != 0)
        SetStringAttribute(symbol, "ObjectId", std::to_string(objectId));
}

void SetDataAccessWatchSrc(Cfg::Symbol& symbol, std::uint32_t objectId) {
    SetStringAttribute(symbol, "DataAccess", "WatchSrc");
    if (objectId != 0)
        SetStringAttribute(symbol, "ObjectId", std::to_string(objectId));
}

void SetIgnore(Cfg::Symbol& symbol) { SetStringAttribute(symbol, "Ignore", std::string()); }

void SetDisable(Cfg::Symbol& symbol) { SetStringAttribute(symbol, "Disable", std::string()); }

bool IsBufferSymbol(const Cfg::Symbol& symbol) noexcept {
    if (symbol.TypeName == "IQvMeasBuffer")
        return true;
    const auto source = FindSymbolProperty(symbol, "DataSource");
    return source && *source == "Buffer";
}

bool HasPointerText(const Cfg::Symbol& symbol) noexcept { return Contains(symbol.TypeName, "POINTER TO"); }

bool HasReferenceText(const Cfg::Symbol& symbol) noexcept {
    return (symbol.Flags & SymbolFlags::Reference) != 0 || Contains(symbol.TypeName, "REFERENCE TO");
}

SymbolViewRecord SymbolView(const Cfg::Symbol& symbol, bool fromLastDot) {
    SymbolViewRecord view;
    view.name = symbol.Name.c_str();
    view.nameLength = static_cast<std::uint32_t>(symbol.Name.size());
    if (fromLastDot) {
        const std::size_t dot = symbol.Name.rfind('.');
        if (dot != std::string::npos) {
            view.name += dot;
            view.nameLength -= static_cast<std::uint32_t>(dot);
        }
    }
    view.typeName = symbol.TypeName.c_str();
    view.typeNameLength = static_cast<std::uint32_t>(symbol.TypeName.size());
    view.byteSize = SymbolByteSize(symbol);
    view.indexGroup = symbol.IndexGroup;
    view.indexOffset = symbol.IndexOffset;
    return view;
}

// --- the symbol tests ---------------------------------------------------------------

#define QV_SYMBOL_TEST_FORMS(name, rule)              \
    bool name(const Cfg::Symbol& symbol) noexcept {   \
        const SymbolFacts f = FactsOf(symbol);        \
        return rule;                                  \
    }                                                 \
    bool name(const KpwSymbolEntry* entry) noexcept { \
        const SymbolFacts f = FactsOf(entry);         \
        return f.valid && (rule);                     \
    }                                                 \
    bool name(IQvMeasSymbolEntry* entry) noexcept { return name(PropertiesEntryOf(entry)); }

QV_SYMBOL_TEST_FORMS(IsImageSymbol, ImageTest(f))
QV_SYMBOL_TEST_FORMS(IsTiffImageSymbol, TiffTest(f))
QV_SYMBOL_TEST_FORMS(IsByteImageSymbol, ByteImageTest(f))
QV_SYMBOL_TEST_FORMS(IsImageObjectSymbol, ImageObjectTest(f))
QV_SYMBOL_TEST_FORMS(IsDynamicSizeSymbol, (f.flags & SymbolFlags::BitSized) == 0 && f.ByteSize() == 0xFFFFFFFFu)
QV_SYMBOL_TEST_FORMS(IsPointerSymbol, IsPointerTypeName(f.typeName))
QV_SYMBOL_TEST_FORMS(IsReferenceSymbol, (f.flags & SymbolFlags::Reference) != 0 || IsReferenceTypeName(f.typeName))
QV_SYMBOL_TEST_FORMS(IsSymbolDisabled, f.HasAttribute("Disable"))
QV_SYMBOL_TEST_FORMS(IsSymbolIgnored, f.HasAttribute("Ignore"))

#undef QV_SYMBOL_TEST_FORMS

bool GetConstantInitValue(const Cfg::Symbol& symbol, std::string_view* initValue) noexcept {
    return ConstantInitValue(FactsOf(symbol), initValue);
}
bool GetConstantInitValue(const KpwSymbolEntry* entry, std::string_view* initValue) noexcept {
    return ConstantInitValue(FactsOf(entry), initValue);
}
bool GetConstantInitValue(IQvMeasSymbolEntry* entry, std::string_view* initValue) noexcept {
    return GetConstantInitValue(PropertiesEntryOf(entry), initValue);
}

DataFormat DetermineDataFormat(const Cfg::Symbol& symbol, IQvComObjectServer*) { return FormatOf(FactsOf(symbol)); }
DataFormat DetermineDataFormat(const KpwSymbolEntry* entry, IQvComObjectServer*) { return FormatOf(FactsOf(entry)); }
DataFormat DetermineDataFormat(IQvMeasSymbolEntry* entry, IQvComObjectServer* server) {
    return DetermineDataFormat(PropertiesEntryOf(entry), server);
}
DataAccess DetermineDataAccess(const Cfg::Symbol& symbol, IQvComObjectServer* server) {
    return AccessOf(FactsOf(symbol), server);
}
DataAccess DetermineDataAccess(const KpwSymbolEntry* entry, IQvComObjectServer* server) {
    return AccessOf(FactsOf(entry), server);
}
DataAccess DetermineDataAccess(IQvMeasSymbolEntry* entry, IQvComObjectServer* server) {
    return DetermineDataAccess(PropertiesEntryOf(entry), server);
}
DataSource DetermineDataSource(const Cfg::Symbol& symbol, IQvComObjectServer* server) {
    return SourceOf(FactsOf(symbol), server);
}
DataSource DetermineDataSource(const KpwSymbolEntry* entry, IQvComObjectServer* server) {
    return SourceOf(FactsOf(entry), server);
}
DataSource DetermineDataSource(IQvMeasSymbolEntry* entry, IQvComObjectServer* server) {
    return DetermineDataSource(PropertiesEntryOf(entry), server);
}

bool IsPlainSymbolPath(const char* name, std::size_t length, std::uint32_t options) noexcept {
    if (name == nullptr || length == 0)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        switch (name[i]) {
            case '^':
                if ((options & 4u) == 0)
                    return false;
                break;
            case '$':
                if ((options & 8u) == 0)
                    return false;
                break;
            case '<':
            case '>':
                if ((options & 1u) == 0)
                    return false;
                break;
            case '#':
            case '(':
            case ')':
                if ((options & 2u) == 0)
                    return false;
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace QvMeasSrv
