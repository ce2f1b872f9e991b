// Configuration records: the library's plain-value description of data types,
// their members, methods, parameters, enumerators and attributes, and of the
// symbols of a sample image. Every layer exchanges types and symbols in this
// form; the KPW entries are built from these records and read back into them.
//
// Records are value types (copyable, movable, owning their texts and lists)
// without locks; sharing them between threads is their owner's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {
namespace Cfg {

// 0x01 "__INVALID__" 0x01: the text of records that stand for "no value".
extern const std::string kInvalidMarker;

// Flags of types and members.
inline constexpr std::uint32_t kTypeFlagReference = 0x4;  // pointer or reference type
inline constexpr std::uint32_t kTypeFlagBitSized = 0x20;  // Size (and Offset) count bits
// Flags of symbols.
inline constexpr std::uint32_t kSymbolFlagBitSized = 0x2;
inline constexpr std::uint32_t kSymbolFlagGuidValid = 0x8;
// Parameter directions (the two low bits of ParamInfo::Flags).
inline constexpr std::uint32_t kParamIn = 1;
inline constexpr std::uint32_t kParamOut = 2;
inline constexpr std::uint32_t kParamInOut = 3;
inline constexpr std::uint32_t kParamByReference = 4;

// One name/value attribute.
struct Property {
    std::string Name;
    std::string Value;
    QvMeasSrv::TypeId TypeId = QvMeasSrv::TypeId::STRING;

    Property() = default;
    // A null value gives an empty Value.
    Property(const std::string& name, const char* value);
    Property(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}

    // Name and Value the invalid marker, TypeId none.
    static Property Invalid();

    bool operator==(const Property&) const = default;
};

using PropertyList = std::vector<Property>;

// One array dimension; {0, 0xFFFFFFFF} is an unbounded dimension ("*").
struct ArrayInfo {
    std::int32_t LBound = 0;
    std::uint32_t Elements = 0;

    ArrayInfo() = default;
    ArrayInfo(std::int32_t lbound, std::uint32_t elements) : LBound(lbound), Elements(elements) {}

    bool IsDynamic() const noexcept { return LBound == 0 && Elements == 0xFFFFFFFFu; }
    bool operator==(const ArrayInfo&) const = default;
};

// One enumeration value.
struct EnumInfo {
    std::string Name;
    std::int64_t Value = 0;
    std::string Comment;
    PropertyList Properties;

    EnumInfo() = default;
    EnumInfo(std::string name, std::int64_t value) : Name(std::move(name)), Value(value) {}

    bool operator==(const EnumInfo&) const = default;
};

// One member of a structured type.
struct MemberInfo {
    QvMeasSrv::TypeId Id = QvMeasSrv::TypeId::None;
    GUID TypeGuid = kZeroGuid;
    std::uint32_t Flags = 0;
    std::uint32_t Size = 0;
    std::uint32_t Offset = 0;  // in bits when Flags has 0x20
    std::string Name;
    std::string Comment;
    std::string TypeName;
    PropertyList Properties;

    bool operator==(const MemberInfo&) const = default;
};

// One method parameter. Flags: the two low bits give the direction (1 in,
// 2 out, 3 in and out), bit 2 a parameter passed by reference.
struct ParamInfo {
    QvMeasSrv::TypeId Id = QvMeasSrv::TypeId::None;
    GUID TypeGuid = kZeroGuid;
    std::uint32_t Flags = 0;
    std::uint32_t Size = 0;
    std::uint32_t AlignSize = 0;
    std::uint32_t LengthIs = 0;
    std::string Name;
    std::string Comment;
    std::string TypeName;
    PropertyList Properties;

    ParamInfo() = default;
    // Id and the TypeId's GUID, name and size; AlignSize the smaller of the
    // size and 8.
    explicit ParamInfo(QvMeasSrv::TypeId id);
    ParamInfo(QvMeasSrv::TypeId id, const GUID& guid);

    // The variable-argument parameter "...".
    static ParamInfo Ellipsis();
    // Default parameters with the direction flags (or-ed with flag4 << 2).
    static ParamInfo In(std::uint32_t flag4 = 0);
    static ParamInfo Out(std::uint32_t flag4 = 0);
    static ParamInfo InOut(std::uint32_t flag4 = 0);

    ParamInfo& SetName(const std::string& name);
    ParamInfo& SetComment(const std::string& comment);
    ParamInfo& SetTypeName(const std::string& typeName);
    // Size and AlignSize = the smaller of size and 8.
    ParamInfo& SetSize(std::uint32_t size);
    ParamInfo& SetSize(std::uint32_t size, std::uint32_t align);
    ParamInfo& AddFlags(std::uint32_t bits);
    ParamInfo& SetLengthIs(std::uint32_t index);
    ParamInfo& SetProperties(const PropertyList& list);

    // Id 0, the PVOID GUID, Name "..." and Size 0xFFFFFFFF.
    bool IsEllipsis() const noexcept;
    bool operator==(const ParamInfo&) const = default;
};

// One method; Id, TypeGuid, Size, AlignSize and TypeName describe the return
// type.
struct MethodInfo {
    QvMeasSrv::TypeId Id = QvMeasSrv::TypeId::None;
    GUID TypeGuid = kZeroGuid;
    std::uint32_t Flags = 0;
    std::uint32_t Size = 0;
    std::uint32_t AlignSize = 0;
    std::uint32_t VTableIndex = 0;
    std::string Name;
    std::string Comment;
    std::string TypeName;
    std::vector<ParamInfo> ParamInfos;
    PropertyList Properties;

    MethodInfo() = default;
    explicit MethodInfo(QvMeasSrv::TypeId id);
    MethodInfo(QvMeasSrv::TypeId id, const GUID& guid);

    MethodInfo& SetName(const std::string& name);
    MethodInfo& SetComment(const std::string& comment);
    MethodInfo& SetTypeName(const std::string& typeName);
    MethodInfo& SetSize(std::uint32_t size);
    MethodInfo& SetSize(std::uint32_t size, std::uint32_t align);
    MethodInfo& AddFlags(std::uint32_t bits);
    MethodInfo& SetVTableIndex(std::uint32_t index);
    MethodInfo& SetProperties(const PropertyList& list);
    MethodInfo& SetParamInfos(const std::vector<ParamInfo>& list);
    // Id, TypeGuid, TypeName, Size and AlignSize from the TypeId.
    void SetReturnType(QvMeasSrv::TypeId id);

    // Appends a parameter built from the TypeId with the direction 1, 2 or 3
    // (or-ed with flag4 << 2); a null name becomes "?".
    MethodInfo& AddParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4 = 0);
    MethodInfo& AddOutParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4 = 0);
    MethodInfo& AddInOutParam(QvMeasSrv::TypeId id, const char* name, std::uint32_t flag4 = 0);
    MethodInfo& AddParamWithFlags(QvMeasSrv::TypeId id, std::uint32_t flags, const char* name);
    MethodInfo& AddEllipsis();

    bool IsVariadic() const noexcept;
    std::uint32_t FixedParamCount() const noexcept;
    // 0xFFFFFFFF for a variadic method.
    std::uint32_t MaxParamCount() const noexcept;
    bool operator==(const MethodInfo&) const = default;
};

// One data type.
struct Type {
    QvMeasSrv::TypeId Id = QvMeasSrv::TypeId::None;
    GUID TypeGuid = kZeroGuid;
    std::uint32_t Flags = 0;
    std::uint32_t Size = 0;  // bytes, bits with flag 0x20; 0xFFFFFFFF dynamic
    std::string Name;
    std::string Comment;
    std::string BaseTypeName;
    std::vector<ArrayInfo> ArrayInfos;
    std::vector<EnumInfo> EnumInfos;
    std::vector<MemberInfo> MemberInfos;
    std::vector<MethodInfo> MethodInfos;
    PropertyList Properties;

    static Type Invalid();

    bool IsEnum() const noexcept;
    bool IsString() const noexcept;
    bool IsWString() const noexcept;
    bool IsArray() const noexcept;
    bool IsStruct() const noexcept;
    bool IsBitType() const noexcept { return (Flags & kTypeFlagBitSized) != 0; }
    bool HasReferenceFlag() const noexcept { return (Flags & kTypeFlagReference) != 0; }
    bool operator==(const Type&) const = default;
};

// One symbol of a sample image.
struct Symbol {
    QvMeasSrv::TypeId TypeId = QvMeasSrv::TypeId::None;
    GUID TypeGuid = kZeroGuid;
    std::uint32_t Size = 0;
    std::uint32_t Flags = 0;
    std::uint32_t IndexGroup = 0xFFFFFFFFu;
    std::uint32_t IndexOffset = 0xFFFFFFFFu;
    std::string Name;
    std::string Comment;
    std::string TypeName;
    PropertyList Properties;

    Symbol() = default;
    // A scalar of a basic type: its GUID, size and name, Flags 0x8.
    Symbol(const std::string& name, QvMeasSrv::TypeId typeId, std::uint32_t indexOffset,
           std::uint32_t indexGroup = 0xFFFFFFFFu);
    // A symbol of a size only: TypeId none, zero GUID, Flags 0.
    Symbol(const std::string& name, std::uint32_t size, std::uint32_t indexOffset,
           std::uint32_t indexGroup = 0xFFFFFFFFu);
    // A symbol of a described type.
    Symbol(const std::string& name, const Type& type, std::uint32_t indexOffset,
           std::uint32_t indexGroup = 0xFFFFFFFFu);

    static Symbol Invalid();
    bool operator==(const Symbol&) const = default;
};

// --- property lists ---------------------------------------------------------

// The first property of the name (byte-wise, case-sensitive), or null. The
// name must not be null.
const Property* FindProperty(const PropertyList& list, const char* name) noexcept;
Property* FindProperty(PropertyList& list, const char* name) noexcept;
// Nothing for an empty name. An existing name is overwritten when replace is
// set; a new one is appended (append) or put in front (!append).
void SetProperty(PropertyList& list, const Property& property, bool append = true, bool replace = true);
// Removes every property of the name; nothing for a null or empty name.
void RemoveProperty(PropertyList& list, const char* name);

// Predicate: does a property carry the name?
class PropertyNameEquals {
  public:
    explicit PropertyNameEquals(const char* name) noexcept : name_(name) {}
    bool operator()(const Property& property) const noexcept;

  private:
    const char* name_;
};

}  // namespace Cfg

// --- attribute names -----------------------------------------------------------

enum class AttributeNameClass : std::uint8_t {
    User = 0,           // any other name
    Symbol = 1,         // interpreted by the library on symbols
    Configuration = 2,  // configuration attributes
};

AttributeNameClass ClassifyAttributeName(const char* name, std::size_t length) noexcept;
AttributeNameClass ClassifyAttributeName(const char* name) noexcept;

// --- basic and built-in object types ----------------------------------------------

// Fills `out` for a basic type name (TypeId, GUID and size from the name;
// COMPLEX and LCOMPLEX get their members, STRING and WSTRING their base type
// and dynamic size).
void MakeBasicType(Cfg::Type& out, const std::string& name);

// The script language's object types (Id OBJECT, dynamic size, own GUIDs,
// base type "OBJECT" except for OBJECT itself).
Cfg::Type MakeObjectType();
Cfg::Type MakeMapType();
Cfg::Type MakeListType();
Cfg::Type MakeDictType();
Cfg::Type MakeRegexType();
Cfg::Type MakeTimerType();
Cfg::Type MakeStatusType();
Cfg::Type MakeCallableType();
Cfg::Type MakeInterfaceType();

// The invalid symbol (Cfg::Symbol::Invalid).
Cfg::Symbol MakeInvalidSymbol();

}  // namespace QvMeasSrv
