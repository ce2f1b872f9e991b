#include "measlib/model/config_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "measlib/model/type_ids.h"

namespace QvMeasSrv {
namespace Cfg {

const std::string kInvalidMarker = std::string("\x01") + "__INVALID__" + "\x01";

namespace {

std::uint32_t AlignOf(std::uint32_t size) noexcept { return std::min<std::uint32_t>(size, 8); }

GUID AllOnesGuid() noexcept {
    GUID g;
    std::memset(&g, 0xFF, sizeof(g));
    return g;
}

ParamInfo DirectedParam(std::uint32_t direction, std::uint32_t flag4) {
    ParamInfo p;
    p.Flags = (flag4 << 2) | direction;
    return p;
}

}  // namespace

// --- Property ---------------------------------------------------------------------------

Property::Property(const std::string& name, const char* value) : Name(name), Value(value != nullptr ? value : "") {}

Property Property::Invalid() {
    Property p(kInvalidMarker, kInvalidMarker);
    p.TypeId = QvMeasSrv::TypeId::None;
    return p;
}

// --- ParamInfo --------------------------------------------------------------------------

ParamInfo::ParamInfo(QvMeasSrv::TypeId id) : ParamInfo(id, TypeIdToGuid(id)) {}

ParamInfo::ParamInfo(QvMeasSrv::TypeId id, const GUID& guid)
    : Id(id), TypeGuid(guid), Size(TypeIdSize(id)), AlignSize(AlignOf(TypeIdSize(id))), TypeName(TypeIdName(id)) {}

ParamInfo ParamInfo::Ellipsis() {
    ParamInfo p;
    p.Id = QvMeasSrv::TypeId::OBJECT;
    p.TypeGuid = BuiltinTypeGuid(0x18);
    p.Size = 0xFFFFFFFFu;
    p.Name = "...";
    p.TypeName = "VOID";
    return p;
}

ParamInfo ParamInfo::In(std::uint32_t flag4) { return DirectedParam(kParamIn, flag4); }
ParamInfo ParamInfo::Out(std::uint32_t flag4) { return DirectedParam(kParamOut, flag4); }
ParamInfo ParamInfo::InOut(std::uint32_t flag4) { return DirectedParam(kParamInOut, flag4); }

ParamInfo& ParamInfo::SetName(const std::string& name) {
    if (&name != &Name)
        Name = name;
    return *this;
}
ParamInfo& ParamInfo::SetComment(const std::string& comment) {
    if (&comment != &Comment)
        Comment = comment;
    return *this;
}
ParamInfo& ParamInfo::SetTypeName(const std::string& typeName) {
    if (&typeName != &TypeName)
        TypeName = typeName;
    return *this;
}
ParamInfo& ParamInfo::SetSize(std::uint32_t size) {
    Size = size;
    AlignSize = AlignOf(size);
    return *this;
}
ParamInfo& ParamInfo::SetSize(std::uint32_t size, std::uint32_t align) {
    Size = size;
    AlignSize = align;
    return *this;
}
ParamInfo& ParamInfo::AddFlags(std::uint32_t bits) {
    Flags |= bits;
    return *this;
}
ParamInfo& ParamInfo::SetLengthIs(std::uint32_t index) {
    LengthIs = index;
    return *this;
}
ParamInfo& ParamInfo::SetProperties(const PropertyList& list) {
    if (&list != &Properties)
        Properties = list;
    return *this;
}

bool ParamInfo::IsEllipsis() const noexcept {
    return Id == QvMeasSrv::TypeId::OBJECT && TypeGuid == BuiltinTypeGuid(0x18) && Name == "..." && Size == 0xFFFFFFFFu;
}

// --- MethodInfo ---------------------------------------------------------------------------

MethodInfo::MethodInfo(QvMeasSrv::TypeId id) : MethodInfo(id, TypeIdToGuid(id)) {}

MethodInfo::MethodInfo(QvMeasSrv::TypeId id, const GUID& guid)
    : Id(id), TypeGuid(guid), Size(TypeIdSize(id)), AlignSize(AlignOf(TypeIdSize(id))), TypeName(TypeIdName(id)) {}

MethodInfo& MethodInfo::SetName(const std::string& name) {
    if (&name != &Name)
        Name = name;
    return *this;
}
MethodInfo& MethodInfo::SetComment(const std::string& comment) {
    if (&comment != &Comment)
        Comment = comment;
    return *this;
}
MethodInfo& MethodInfo::SetTypeName(const std::string& typeName) {
    if (&typeName != &TypeName)
        TypeName = typeName;
    return *this;
}
MethodInfo& MethodInfo::SetSize(std::uint32_t size) {
    Size = size;
    AlignSize = AlignOf(size);
    return *this;
}
MethodInfo& MethodInfo::SetSize(std::uint32_t size, std::uint32_t align) {
    Size = size;
    AlignSize = align;
    return *this;
}
MethodInfo& MethodInfo::AddFlags(std::uint32_t bits) {
    Flags |= bits;
    return *this;
}
MethodInfo& MethodInfo::SetVTableIndex(std::uint32_t index) {
    VTableIndex = index;
    return *this;
}
MethodInfo& MethodInfo::SetProperties(const PropertyList& list) {
    if (&list != &Properties)
        Properties = list;
    return *this;
}
MethodInfo& MethodInfo::SetParamInfos(const std::vector<ParamInfo>& list) {
    if (&list != &ParamInfos)
        ParamInfos = list;
    return *this;
}

void MethodInfo::SetReturnType(QvMeasSrv::TypeId id) {
    Id = id;
    TypeGuid = TypeIdToGuid(id);
    TypeName = TypeIdName(id);
    Size = TypeIdSize(id);
    AlignSize = AlignOf(Size);
}

MethodInfo& MethodInfo::AddParamWithFlags(QvMeasSrv::TypeId id, std::uint32_t flags, const char* name) {
    ParamInfo p(id);
    p.Flags = flags;
    p.Name = name != nullptr ? name : "?";
    ParamInfos.push_back(std::move(p));
    return *this;
}
MethodInfo& MethodInfo::AddParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4) {
    return AddParamWithFlags(id, (flag4 << 2) | kParamIn, name);
}
MethodInfo& MethodInfo::AddOutParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4) {
    return AddParamWithFlags(id, (flag4 << 2) | kParamOut, name);
}
MethodInfo& MethodInfo::AddInOutParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4) {
    return AddParamWithFlags(id, (flag4 << 2) | kParamInOut, name);
}
MethodInfo& MethodInfo::AddEllipsis() {
    ParamInfos.push_back(ParamInfo::Ellipsis());
    return *this;
}

bool MethodInfo::IsVariadic() const noexcept { return !ParamInfos.empty() && ParamInfos.back().IsEllipsis(); }

std::uint32_t MethodInfo::FixedParamCount() const noexcept {
    std::uint32_t count = 0;
    for (const ParamInfo& p : ParamInfos)
        if (!p.IsEllipsis())
            ++count;
    return count;
}

std::uint32_t MethodInfo::MaxParamCount() const noexcept { return IsVariadic() ? 0xFFFFFFFFu : FixedParamCount(); }

// --- Type ---------------------------------------------------------------------------------

Type Type::Invalid() {
    Type t;
    t.Id = QvMeasSrv::TypeId::None;
    t.TypeGuid = AllOnesGuid();
    t.Flags = 0xFFFFFFFFu;
    t.Size = 0xFFFFFFFFu;
    t.Name = kInvalidMarker;
    t.Comment = kInvalidMarker;
    t.BaseTypeName = kInvalidMarker;
    t.Properties.push_back(Property::Invalid());
    return t;
}

bool Type::IsEnum() const noexcept {
    return ArrayInfos.empty() && MethodInfos.empty() && MemberInfos.empty() && !EnumInfos.empty();
}

bool Type::IsString() const noexcept {
    if (!ArrayInfos.empty() || !MethodInfos.empty() || !MemberInfos.empty() || !EnumInfos.empty())
        return false;
    if (Name.empty() || Name.find("WSTRING") != std::string::npos)
        return false;
    return Name == "STRING" || Name.find("STRING(") != std::string::npos;
}

bool Type::IsWString() const noexcept {
    if (!ArrayInfos.empty() || !MethodInfos.empty() || !MemberInfos.empty() || !EnumInfos.empty())
        return false;
    if (Name.empty())
        return false;
    return Name == "WSTRING" || Name.find("WSTRING(") != std::string::npos;
}

bool Type::IsArray() const noexcept {
    return !BaseTypeName.empty() && !ArrayInfos.empty() && MethodInfos.empty() && MemberInfos.empty() &&
           EnumInfos.empty();
}

bool Type::IsStruct() const noexcept {
    return BaseTypeName.empty() && !MemberInfos.empty() && MethodInfos.empty() && ArrayInfos.empty() &&
           EnumInfos.empty();
}

// --- Symbol ---------------------------------------------------------------------------------

Symbol::Symbol(const std::string& name, QvMeasSrv::TypeId typeId, std::uint32_t indexOffset, std::uint32_t indexGroup)
    : TypeId(typeId),
      TypeGuid(TypeIdToGuid(typeId)),
      Size(TypeIdSize(typeId)),
      Flags(kSymbolFlagGuidValid),
      IndexGroup(indexGroup),
      IndexOffset(indexOffset),
      Name(name),
      TypeName(TypeIdName(typeId)) {}

Symbol::Symbol(const std::string& name, std::uint32_t size, std::uint32_t indexOffset, std::uint32_t indexGroup)
    : Size(size), IndexGroup(indexGroup), IndexOffset(indexOffset), Name(name) {}

Symbol::Symbol(const std::string& name, const Type& type, std::uint32_t indexOffset, std::uint32_t indexGroup)
    : TypeId(type.Id),
      TypeGuid(type.TypeGuid),
      Size(type.Size),
      Flags((type.TypeGuid != kZeroGuid ? kSymbolFlagGuidValid : 0u) |
            ((type.Flags & kTypeFlagBitSized) != 0 ? kSymbolFlagBitSized : 0u)),
      IndexGroup(indexGroup),
      IndexOffset(indexOffset),
      Name(name),
      TypeName(type.Name) {}

Symbol Symbol::Invalid() {
    Symbol s;
    s.TypeId = QvMeasSrv::TypeId::None;
    s.TypeGuid = AllOnesGuid();
    s.Size = 0xFFFFFFFFu;
    s.Flags = 0xFFFFFFFFu;
    s.IndexGroup = 0xFFFFFFFFu;
    s.IndexOffset = 0xFFFFFFFFu;
    s.Name = kInvalidMarker;
    s.Comment = kInvalidMarker;
    s.TypeName = kInvalidMarker;
    s.Properties.push_back(Property::Invalid());
    return s;
}

// --- property lists ----------------------------------------------------------------------------

bool PropertyNameEquals::operator()(const Property& property) const noexcept {
    return std::strcmp(property.Name.c_str(), name_) == 0 && std::strlen(name_) == property.Name.size();
}

const Property* FindProperty(const PropertyList& list, const char* name) noexcept {
    const PropertyNameEquals equals(name);
    for (const Property& p : list)
        if (equals(p))
            return &p;
    return nullptr;
}

Property* FindProperty(PropertyList& list, const char* name) noexcept {
    const PropertyNameEquals equals(name);
    for (Property& p : list)
        if (equals(p))
            return &p;
    return nullptr;
}

void SetProperty(PropertyList& list, const Property& property, bool append, bool replace) {
    if (property.Name.empty())
        return;
    for (Property& p : list) {
        if (p.Name == property.Name) {
            if (replace && &p != &property)
                p = property;
            return;
        }
    }
    if (append || list.empty())
        list.push_back(property);
    else
        list.insert(list.begin(), property);
}

void RemoveProperty(PropertyList& list, const char* name) {
    if (name == nullptr || name[0] == '\0' || list.empty())
        return;
    const PropertyNameEquals equals(name);
    list.erase(std::remove_if(list.begin(), list.end(), equals), list.end());
}

}  // namespace Cfg

// --- attribute names ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kSymbolAttributes[] = {"MaxSize",   "Category",   "ReadOnly",   "BitOffset",
                                                  "InitValue", "DataFormat", "DataSource", "AnalyticsDynamicSize"};

constexpr std::string_view kConfigurationAttributes[] = {"Ignore",
                                                         "VrlAddr",
                                                         "Disable",
                                                         "StartTime",
                                                         "WebSocketServer",
                                                         "MinTimespanPerFile",
                                                         "RefSymbol",
                                                         "RefMember",
                                                         "DataAccess",
                                                         "MdpIndexOffset",
                                                         "CycleTime",
                                                         "ObjectId",
                                                         "Seed",
                                                         "Timeline",
                                                         "PublishName",
                                                         "HostPortName",
                                                         "HostVrlPort",
                                                         "AsofTolerance",
                                                         "MaxInflight",
                                                         "FilePath",
                                                         "WriteAhead",
                                                         "DrainForeignFiles",
                                                         "DiskSamplesPerBuffer",
                                                         "DiskBuffersPerFile",
                                                         "DiskRingSize",
                                                         "DiskAsync",
                                                         "DiskNoWait",
                                                         "QueueKeepAlive",
                                                         "Threshold",
                                                         "Pattern",
                                                         "MinDensityRatio",
                                                         "MaxGapRun",
                                                         "ClockOffset",
                                                         "ClockTimezone"};
static_assert(std::size(kConfigurationAttributes) == 34);

}  // namespace

AttributeNameClass ClassifyAttributeName(const char* name, std::size_t length) noexcept {
    if (name == nullptr || length == 0)
        return AttributeNameClass::User;
    const std::string_view view(name, length);
    for (std::string_view n : kSymbolAttributes)
        if (n == view)
            return AttributeNameClass::Symbol;
    for (std::string_view n : kConfigurationAttributes)
        if (n == view)
            return AttributeNameClass::Configuration;
    return AttributeNameClass::User;
}

AttributeNameClass ClassifyAttributeName(const char* name) noexcept {
    return ClassifyAttributeName(name, name != nullptr ? std::strlen(name) : 0);
}

// --- basic and built-in object types ---------------------------------------------------------

namespace {

Cfg::MemberInfo ComplexPart(const char* name, TypeId id, std::uint32_t offset) {
    Cfg::MemberInfo m;
    m.Id = id;
    m.TypeGuid = TypeIdToGuid(id);
    m.Size = TypeIdSize(id);
    m.Offset = offset;
    m.Name = name;
    m.TypeName = TypeIdName(id);
    return m;
}

Cfg::Type ObjectType(const char* name, const GUID& guid, bool withBase) {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.TypeGuid = guid;
    t.Size = 0xFFFFFFFFu;
    t.Name = name;
    if (withBase)
        t.BaseTypeName = "OBJECT";
    return t;
}

}  // namespace

void MakeBasicType(Cfg::Type& out, const std::string& name) {
    Cfg::Type t;
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), 0xFFFFFFFFu));
    t.TypeGuid = ParseTypeGuid(name.data(), length);
    t.Id = t.TypeGuid == kZeroGuid ? TypeId::None : TypeGuidToTypeId(t.TypeGuid);
    t.Size = TypeIdSize(t.Id);
    t.Name = name;
    switch (t.Id) {
        case TypeId::COMPLEX:
            t.MemberInfos.push_back(ComplexPart("re", TypeId::REAL, 0));
            t.MemberInfos.push_back(ComplexPart("im", TypeId::REAL, TypeIdSize(TypeId::REAL)));
            break;
        case TypeId::LCOMPLEX:
            t.MemberInfos.push_back(ComplexPart("re", TypeId::LREAL, 0));
            t.MemberInfos.push_back(ComplexPart("im", TypeId::LREAL, TypeIdSize(TypeId::LREAL)));
            break;
        case TypeId::STRING:
            t.BaseTypeName = "CHAR";
            t.TypeGuid = kStringTypeGuid;
            t.Name = "STRING";
            t.Size = 0xFFFFFFFFu;
            break;
        case TypeId::WSTRING:
            t.BaseTypeName = "WCHAR";
            t.TypeGuid = kWStringTypeGuid;
            t.Name = "WSTRING";
            t.Size = 0xFFFFFFFFu;
            break;
        default: break;
    }
    out = std::move(t);
}

Cfg::Type MakeObjectType() { return ObjectType("OBJECT", kObjectTypeGuid, false); }
Cfg::Type MakeMapType() { return ObjectType("MAP", kMapTypeGuid, true); }
Cfg::Type MakeListType() { return ObjectType("LIST", kListTypeGuid, true); }
Cfg::Type MakeDictType() { return ObjectType("DICT", kDictTypeGuid, true); }
Cfg::Type MakeRegexType() { return ObjectType("REGEX", kRegexTypeGuid, true); }
Cfg::Type MakeTimerType() { return ObjectType("TIMER", kTimerTypeGuid, true); }
Cfg::Type MakeStatusType() { return ObjectType("STATUS", kStatusTypeGuid, true); }
Cfg::Type MakeCallableType() { return ObjectType("CALLABLE", kCallableTypeGuid, true); }
Cfg::Type MakeInterfaceType() { return ObjectType("INTERFACE", kInterfaceTypeGuid, true); }

Cfg::Symbol MakeInvalidSymbol() { return Cfg::Symbol::Invalid(); }

}  // namespace QvMeasSrv
