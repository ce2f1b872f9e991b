#include "measlib/model/type_entry_convert.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_ids.h"
#include "type_entry_internal.h"

namespace QvMeasSrv {

namespace Flag = QvKpw::DatatypeFlag;

namespace {

constexpr std::uint64_t kMaxText = 0xFFFF;
constexpr std::uint64_t kMaxList = 0xFFFF;
constexpr std::uint64_t kMaxShort = 0xFF;
// Block flags that a writer sets from the lists alone.
constexpr std::uint32_t kBlockFlags = Flag::Methods | Flag::Attributes | Flag::Enums;

const char kConvertInvalidEntryMessage[] = "Invalid entry or entrylength.";

// --- 64-bit sizes --------------------------------------------------------------------

std::uint64_t ConvertTexts(const std::string& a, const std::string& b, const std::string& c) {
    return std::uint64_t{a.size()} + b.size() + c.size();
}

std::uint64_t AttributeBytes(const Cfg::PropertyList& properties) {
    if (properties.empty())
        return 0;
    std::uint64_t sum = 2;
    for (const Cfg::Property& p : properties)
        sum += std::uint64_t{p.Name.size()} + p.Value.size() + 4;
    return sum;
}

std::uint64_t ParamSize64(const Cfg::ParamInfo& p) { return 51 + ConvertTexts(p.Name, p.TypeName, p.Comment); }

std::uint64_t MethodSize64(const Cfg::MethodInfo& m) {
    std::uint64_t sum = 59 + ConvertTexts(m.Name, m.TypeName, m.Comment);
    for (const Cfg::ParamInfo& p : m.ParamInfos)
        sum += ParamSize64(p);
    return sum;
}

std::uint64_t MemberSize64(const Cfg::MemberInfo& m) {
    return 61 + ConvertTexts(m.Name, m.TypeName, m.Comment) + AttributeBytes(m.Properties);
}

std::uint32_t TypeValueSize(const Cfg::Type& type) { return EnumValueSize(type.Flags, type.Size); }

std::uint64_t TypeSize64(const Cfg::Type& t) {
    std::uint64_t sum = 61 + ConvertTexts(t.Name, t.BaseTypeName, t.Comment) + AttributeBytes(t.Properties);
    sum += 8 * std::uint64_t{t.ArrayInfos.size()};
    for (const Cfg::MemberInfo& m : t.MemberInfos)
        sum += MemberSize64(m);
    if (!t.MethodInfos.empty()) {
        sum += 2;
        for (const Cfg::MethodInfo& m : t.MethodInfos)
            sum += MethodSize64(m);
    }
    if (!t.EnumInfos.empty()) {
        const std::uint64_t valueSize = TypeValueSize(t);
        sum += 2;
        for (const Cfg::EnumInfo& e : t.EnumInfos)
            sum += valueSize + e.Name.size() + 2;
    }
    return sum;
}

std::uint32_t Clamp32(std::uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// --- validation of what a writer is given ---------------------------------------------------

std::string Shorten(const std::string& text) { return text.size() <= 64 ? text : text.substr(0, 64) + "..."; }

Result TextTooLong(const char* field, const std::string& owner, const SourceLocation& where) {
    return Result::FromCodeString(
        ErrorCode::InvalidParameter,
        std::string("Field '") + field + "' of '" + Shorten(owner) + "' exceeds 65535-char KPW_UINT16 limit.", where);
}

Result ListTooLong(const char* list, const std::string& owner, const SourceLocation& where) {
    return Result::FromCodeString(
        ErrorCode::InvalidParameter,
        std::string("List '") + list + "' of '" + Shorten(owner) + "' exceeds 65535-element KPW_UINT16 limit.", where);
}

Result CheckTexts(const std::string& name, const char* typeField, const std::string& type, const std::string& comment) {
    if (name.size() > kMaxText)
        return TextTooLong("Name", name, QV_HERE);
    if (type.size() > kMaxText)
        return TextTooLong(typeField, name, QV_HERE);
    if (comment.size() > kMaxText)
        return TextTooLong("Comment", name, QV_HERE);
    return Result();
}

Result CheckAttributes(const Cfg::PropertyList& properties, const std::string& owner) {
    if (properties.size() > kMaxList)
        return ListTooLong("Properties", owner, QV_HERE);
    for (const Cfg::Property& p : properties) {
        if (p.Name.size() > kMaxShort || p.Value.size() > kMaxShort) {
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "Attribute '" + p.Name + "' exceeds 255-char KPW_UINT8 limit.", QV_HERE);
        }
    }
    return Result();
}

Result CheckParam(const Cfg::ParamInfo& p) {
    QV_TRY(CheckTexts(p.Name, "TypeName", p.TypeName, p.Comment));
    if (p.LengthIs > 0xFFFFu) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Field 'LengthIs' of '" + Shorten(p.Name) + "' exceeds 65535 KPW_UINT16 limit.",
                                      QV_HERE);
    }
    return Result();
}

Result CheckMethod(const Cfg::MethodInfo& m) {
    QV_TRY(CheckTexts(m.Name, "TypeName", m.TypeName, m.Comment));
    if (m.ParamInfos.size() > kMaxList)
        return ListTooLong("ParamInfos", m.Name, QV_HERE);
    for (const Cfg::ParamInfo& p : m.ParamInfos)
        QV_TRY(CheckParam(p));
    return Result();
}

Result CheckMember(const Cfg::MemberInfo& m) {
    QV_TRY(CheckTexts(m.Name, "TypeName", m.TypeName, m.Comment));
    return CheckAttributes(m.Properties, m.Name);
}

Result CheckEnumName(const Cfg::EnumInfo& e) {
    if (e.Name.size() > kMaxShort) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Enumerator '" + Shorten(e.Name) + "' exceeds 255-char KPW_UINT8 limit.",
                                      QV_HERE);
    }
    return Result();
}

Result InvalidEnumSize(std::uint32_t valueSize, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::Mismatch, "Invalid enum type size:" + std::to_string(valueSize) + ".",
                                  where);
}

// Everything a data-type entry of the type must fit, checked in write order.
Result CheckType(const Cfg::Type& t) {
    QV_TRY(CheckTexts(t.Name, "BaseTypeName", t.BaseTypeName, t.Comment));
    if (t.ArrayInfos.size() > kMaxList)
        return ListTooLong("ArrayInfos", t.Name, QV_HERE);
    if (t.MemberInfos.size() > kMaxList)
        return ListTooLong("MemberInfos", t.Name, QV_HERE);
    for (const Cfg::MemberInfo& m : t.MemberInfos)
        QV_TRY(CheckMember(m));
    if (t.MethodInfos.size() > kMaxList)
        return ListTooLong("MethodInfos", t.Name, QV_HERE);
    for (const Cfg::MethodInfo& m : t.MethodInfos)
        QV_TRY(CheckMethod(m));
    QV_TRY(CheckAttributes(t.Properties, t.Name));
    if (!t.EnumInfos.empty()) {
        if (t.EnumInfos.size() > kMaxList)
            return ListTooLong("EnumInfos", t.Name, QV_HERE);
        const std::uint32_t valueSize = TypeValueSize(t);
        if (valueSize == 0 || valueSize > 8)
            return InvalidEnumSize(valueSize, QV_HERE);
        for (const Cfg::EnumInfo& e : t.EnumInfos)
            QV_TRY(CheckEnumName(e));
    }
    if (TypeSize64(t) >= 0xFFFFFFFFu) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Entry of '" + Shorten(t.Name) + "' exceeds 4294967294 bytes.", QV_HERE);
    }
    return Result();
}

// Checks the destination capacity and shrinks the entry length to `size`.
Result Reserve(void* destination, std::uint64_t size) {
    if (destination == nullptr || EntryLength(destination) < size) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    StoreU32(destination, static_cast<std::uint32_t>(size));
    return Result();
}

// --- emitting (inputs checked, capacity reserved) ---------------------------------------------

class Emitter {
  public:
    Emitter(void* base, std::uint32_t pos) : base_(static_cast<std::uint8_t*>(base)), pos_(pos) {}

    std::uint8_t* At() const { return base_ + pos_; }
    std::uint32_t Pos() const { return pos_; }
    void Skip(std::uint32_t n) { pos_ += n; }
    void U8(std::uint8_t v) { base_[pos_++] = v; }
    void U16(std::uint16_t v) {
        StoreU16(At(), v);
        pos_ += 2;
    }
    void U32(std::uint32_t v) {
        StoreU32(At(), v);
        pos_ += 4;
    }
    void Bytes(const void* data, std::size_t n) {
        if (n != 0)
            std::memcpy(At(), data, n);
        pos_ += static_cast<std::uint32_t>(n);
    }
    void Text(const std::string& text) {
        Bytes(text.data(), text.size());
        U8(0);
    }
    void Guid(const GUID& g) { Bytes(&g, sizeof(g)); }
    void Attributes(const Cfg::PropertyList& properties) {
        U16(static_cast<std::uint16_t>(properties.size()));
        for (const Cfg::Property& p : properties) {
            U8(static_cast<std::uint8_t>(p.Name.size()));
            U8(static_cast<std::uint8_t>(p.Value.size()));
            Text(p.Name);
            Text(p.Value);
        }
    }

  private:
    std::uint8_t* base_;
    std::uint32_t pos_;
};

std::uint32_t WrittenKpwType(const std::string& text, TypeId id, const GUID& guid) {
    std::uint32_t kpw = 0;
    if (!text.empty())
        kpw = TypeIdToKpwType(TypeIdFromName(text.data(), static_cast<std::uint32_t>(text.size())));
    if (kpw == 0)
        kpw = TypeIdToKpwType(id);
    if (kpw == 0)
        kpw = TypeIdToKpwType(TypeGuidToTypeId(guid));
    return kpw;
}

void EmitParam(const Cfg::ParamInfo& p, std::uint8_t* at) {
    auto* e = reinterpret_cast<KpwParameterEntry*>(at);
    e->alignSize = p.AlignSize;
    e->flags = p.Flags;
    e->lengthIs = static_cast<std::uint16_t>(p.LengthIs);
    e->size = p.Size;
    StoreGuid(e->typeGuid, p.TypeGuid);
    e->nameLength = static_cast<std::uint16_t>(p.Name.size());
    e->typeLength = static_cast<std::uint16_t>(p.TypeName.size());
    e->commentLength = static_cast<std::uint16_t>(p.Comment.size());
    e->dataType = WrittenKpwType(p.TypeName, p.Id, p.TypeGuid);
    Emitter out(at, QvKpw::kParameterEntryHeadSize);
    out.Text(p.Name);
    out.Text(p.TypeName);
    out.Text(p.Comment);
}

void EmitMethod(const Cfg::MethodInfo& m, std::uint8_t* at) {
    auto* e = reinterpret_cast<KpwMethodEntry*>(at);
    e->version = 0;
    e->flags = m.Flags;
    e->returnAlignSize = m.AlignSize;
    e->returnSize = m.Size;
    StoreGuid(e->returnTypeGuid, m.TypeGuid);
    e->vtableIndex = m.VTableIndex;
    e->nameLength = static_cast<std::uint16_t>(m.Name.size());
    e->returnTypeLength = static_cast<std::uint16_t>(m.TypeName.size());
    e->commentLength = static_cast<std::uint16_t>(m.Comment.size());
    e->paramCount = static_cast<std::uint16_t>(m.ParamInfos.size());
    e->returnDataType = WrittenKpwType(m.TypeName, m.Id, m.TypeGuid);
    Emitter out(at, QvKpw::kMethodEntryHeadSize);
    out.Text(m.Name);
    out.Text(m.TypeName);
    out.Text(m.Comment);
    for (const Cfg::ParamInfo& p : m.ParamInfos) {
        const auto size = static_cast<std::uint32_t>(ParamSize64(p));
        StoreU32(out.At(), size);
        EmitParam(p, out.At());
        out.Skip(size);
    }
}

void EmitMember(const Cfg::MemberInfo& m, std::uint8_t* at) {
    auto* e = reinterpret_cast<KpwDatatypeEntry*>(at);
    e->size = m.Size;
    e->offset = m.Offset;
    e->flags = (m.Flags & Flag::MemberMask & ~kBlockFlags) | Flag::DataItem | Flag::TypeGuid |
               (m.Properties.empty() ? 0u : Flag::Attributes);
    e->dataType = WrittenKpwType(m.TypeName, m.Id, m.TypeGuid);
    e->nameLength = static_cast<std::uint16_t>(m.Name.size());
    e->typeLength = static_cast<std::uint16_t>(m.TypeName.size());
    e->commentLength = static_cast<std::uint16_t>(m.Comment.size());
    e->arrayDimensions = 0;
    e->subItemCount = 0;
    Emitter out(at, QvKpw::kDatatypeEntryHeadSize);
    out.Text(m.Name);
    out.Text(m.TypeName);
    out.Text(m.Comment);
    out.Guid(m.TypeGuid);
    if (!m.Properties.empty())
        out.Attributes(m.Properties);
}

void EmitEnum(const Cfg::EnumInfo& info, std::uint8_t* at, std::uint32_t valueSize) {
    Emitter out(at, 0);
    out.U8(static_cast<std::uint8_t>(info.Name.size()));
    out.Text(info.Name);
    const auto value = static_cast<std::uint64_t>(info.Value);
    for (std::uint32_t i = 0; i < valueSize; ++i)
        out.U8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void EmitType(const Cfg::Type& t, std::uint8_t* at) {
    auto* e = reinterpret_cast<KpwDatatypeEntry*>(at);
    e->size = t.Size;
    e->flags = (t.Flags & Flag::TypeMask & ~kBlockFlags) | Flag::DataType | Flag::TypeGuid |
               (t.Properties.empty() ? 0u : Flag::Attributes) | (t.MethodInfos.empty() ? 0u : Flag::Methods) |
               (t.EnumInfos.empty() ? 0u : Flag::Enums);
    e->dataType = WrittenKpwType(t.Name, t.Id, t.TypeGuid);
    e->nameLength = static_cast<std::uint16_t>(t.Name.size());
    e->typeLength = static_cast<std::uint16_t>(t.BaseTypeName.size());
    e->commentLength = static_cast<std::uint16_t>(t.Comment.size());
    e->arrayDimensions = static_cast<std::uint16_t>(t.ArrayInfos.size());
    e->subItemCount = static_cast<std::uint16_t>(t.MemberInfos.size());
    Emitter out(at, QvKpw::kDatatypeEntryHeadSize);
    out.Text(t.Name);
    out.Text(t.BaseTypeName);
    out.Text(t.Comment);
    for (const Cfg::ArrayInfo& a : t.ArrayInfos) {
        out.U32(static_cast<std::uint32_t>(a.LBound));
        out.U32(a.Elements);
    }
    for (const Cfg::MemberInfo& m : t.MemberInfos) {
        const auto size = static_cast<std::uint32_t>(MemberSize64(m));
        StoreU32(out.At(), size);
        EmitMember(m, out.At());
        out.Skip(size);
    }
    out.Guid(t.TypeGuid);
    if (!t.MethodInfos.empty()) {
        out.U16(static_cast<std::uint16_t>(t.MethodInfos.size()));
        for (const Cfg::MethodInfo& m : t.MethodInfos) {
            const auto size = static_cast<std::uint32_t>(MethodSize64(m));
            StoreU32(out.At(), size);
            EmitMethod(m, out.At());
            out.Skip(size);
        }
    }
    if (!t.Properties.empty())
        out.Attributes(t.Properties);
    if (!t.EnumInfos.empty()) {
        const std::uint32_t valueSize = TypeValueSize(t);
        out.U16(static_cast<std::uint16_t>(t.EnumInfos.size()));
        for (const Cfg::EnumInfo& info : t.EnumInfos) {
            EmitEnum(info, out.At(), valueSize);
            out.Skip(2 + static_cast<std::uint32_t>(info.Name.size()) + valueSize);
        }
    }
}

// --- reading ---------------------------------------------------------------------------------

Result Damaged(const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidData, kEntryDamagedMessage, where);
}

void ReadText(std::string& target, const void* entry, std::uint32_t offset, std::uint16_t length) {
    if (length != 0)
        target.assign(static_cast<const char*>(entry) + offset, length);
}

Result ReadAttributes(Cfg::PropertyList& target, const void* entry, std::uint32_t offset, std::uint32_t length) {
    AttributeWalker walker(entry, offset, length);
    if (walker.Failed())
        return Damaged(QV_HERE);
    target.resize(walker.Count());
    AttributeRecord record;
    for (Cfg::Property& p : target) {
        if (!walker.Next(record))
            return Damaged(QV_HERE);
        p.Name.assign(record.name);
        p.Value.assign(record.value);
    }
    return Result();
}

}  // namespace

const char kEntryDamagedMessage[] = "Entry content exceeds its entry length.";

DeducedType DeduceType(std::string_view text, TypeId existing, std::uint32_t dataType, bool guidUsable,
                       const GUID& stored, std::uint32_t sizeField) noexcept {
    DeducedType d;
    const auto length = static_cast<std::uint32_t>(text.size());
    d.id = text.empty() ? existing : TypeIdFromName(text.data(), length);
    if (d.id == TypeId::None)
        d.id = KpwTypeToTypeId(dataType);
    if (d.id == TypeId::None && guidUsable)
        d.id = TypeGuidToTypeId(stored);
    d.guid = stored;
    if (d.guid == kZeroGuid && !text.empty())
        d.guid = ParseTypeGuid(text.data(), length);
    if (d.guid == kZeroGuid)
        d.guid = TypeIdToGuid(d.id);
    d.size = sizeField != 0 ? sizeField : TypeIdSize(d.id);
    return d;
}

// --- sizes ---------------------------------------------------------------------------------------

std::uint32_t DatatypeEntrySize(const Cfg::Type& type) noexcept { return Clamp32(TypeSize64(type)); }
std::uint32_t MemberEntrySize(const Cfg::MemberInfo& member) noexcept { return Clamp32(MemberSize64(member)); }
std::uint32_t MethodEntrySize(const Cfg::MethodInfo& method) noexcept { return Clamp32(MethodSize64(method)); }
std::uint32_t ParamEntrySize(const Cfg::ParamInfo& param) noexcept { return Clamp32(ParamSize64(param)); }
std::uint32_t EnumInfoEntrySize(const Cfg::EnumInfo& info, std::uint32_t valueSize) noexcept {
    return Clamp32(std::uint64_t{valueSize} + info.Name.size() + 2);
}

std::uint32_t GetTypeByteSize(const Cfg::Type& type) noexcept {
    return (type.Flags & Cfg::kTypeFlagBitSized) != 0 ? static_cast<std::uint32_t>((std::uint64_t{type.Size} + 7) / 8)
                                                      : type.Size;
}

// --- writers --------------------------------------------------------------------------------------

Result WriteDatatypeEntry(const Cfg::Type& type, KpwDatatypeEntry* destination) {
    QV_TRY(CheckType(type));
    QV_TRY(Reserve(destination, TypeSize64(type)));
    EmitType(type, reinterpret_cast<std::uint8_t*>(destination));
    return Result();
}

Result WriteMemberEntry(const Cfg::MemberInfo& member, KpwDatatypeEntry* destination) {
    QV_TRY(CheckMember(member));
    QV_TRY(Reserve(destination, MemberSize64(member)));
    EmitMember(member, reinterpret_cast<std::uint8_t*>(destination));
    return Result();
}

Result WriteMethodEntry(const Cfg::MethodInfo& method, KpwMethodEntry* destination) {
    QV_TRY(CheckMethod(method));
    if (MethodSize64(method) >= 0xFFFFFFFFu)
        return ListTooLong("ParamInfos", method.Name, QV_HERE);
    QV_TRY(Reserve(destination, MethodSize64(method)));
    EmitMethod(method, reinterpret_cast<std::uint8_t*>(destination));
    return Result();
}

Result WriteParamEntry(const Cfg::ParamInfo& param, KpwParameterEntry* destination) {
    QV_TRY(CheckParam(param));
    QV_TRY(Reserve(destination, ParamSize64(param)));
    EmitParam(param, reinterpret_cast<std::uint8_t*>(destination));
    return Result();
}

Result WriteEnumInfo(const Cfg::EnumInfo& info, std::uint8_t* destination, std::uint32_t capacity,
                     std::uint32_t valueSize) {
    if (destination == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry.", QV_HERE);
    if (valueSize == 0 || valueSize > 8)
        return InvalidEnumSize(valueSize, QV_HERE);
    QV_TRY(CheckEnumName(info));
    if (capacity < EnumInfoEntrySize(info, valueSize)) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    EmitEnum(info, destination, valueSize);
    return Result();
}

// --- readers -----------------------------------------------------------------------------------------

Result ReadParamEntry(Cfg::ParamInfo& target, const KpwParameterEntry* entry) {
    if (entry == nullptr || EntryLength(entry) <= 47) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    ParameterEntryLayout layout;
    if (!LayoutParameterEntry(entry, layout))
        return Damaged(QV_HERE);
    KpwParameterEntry head;
    std::memcpy(&head, entry, sizeof(head));
    target.Flags = head.flags;
    target.AlignSize = head.alignSize;
    target.LengthIs = head.lengthIs;
    const DeducedType d = DeduceType(EntryText(entry, layout.type, head.typeLength), target.Id, head.dataType,
                                     (head.flags & Flag::TypeGuid) != 0, LoadGuid(head.typeGuid), head.size);
    target.Id = d.id;
    target.TypeGuid = d.guid;
    target.Size = d.size;
    ReadText(target.Name, entry, layout.name, head.nameLength);
    ReadText(target.Comment, entry, layout.comment, head.commentLength);
    ReadText(target.TypeName, entry, layout.type, head.typeLength);
    return Result();
}

Result ReadMethodEntry(Cfg::MethodInfo& target, const KpwMethodEntry* entry) {
    if (entry == nullptr || EntryLength(entry) <= 55) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return Damaged(QV_HERE);
    KpwMethodEntry head;
    std::memcpy(&head, entry, sizeof(head));
    target.Flags = head.flags;
    target.AlignSize = head.returnAlignSize;
    target.VTableIndex = head.vtableIndex;
    const DeducedType d =
        DeduceType(EntryText(entry, layout.returnType, head.returnTypeLength), target.Id, head.returnDataType,
                   (head.flags & Flag::TypeGuid) != 0, LoadGuid(head.returnTypeGuid), head.returnSize);
    target.Id = d.id;
    target.TypeGuid = d.guid;
    target.Size = d.size;
    ReadText(target.Name, entry, layout.name, head.nameLength);
    ReadText(target.Comment, entry, layout.comment, head.commentLength);
    ReadText(target.TypeName, entry, layout.returnType, head.returnTypeLength);
    target.ParamInfos.resize(head.paramCount);
    SubEntryWalker params(entry, layout.params, layout.length, head.paramCount, QvKpw::kParameterEntryHeadSize);
    for (Cfg::ParamInfo& p : target.ParamInfos) {
        const void* param = params.Next();
        if (param == nullptr)
            return Damaged(QV_HERE);
        QV_TRY(ReadParamEntry(p, static_cast<const KpwParameterEntry*>(param)));
    }
    return Result();
}

Result ReadMemberEntry(Cfg::MemberInfo& target, const KpwDatatypeEntry* entry) {
    if (entry == nullptr || EntryLength(entry) <= 41) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout))
        return Damaged(QV_HERE);
    KpwDatatypeEntry head;
    std::memcpy(&head, entry, sizeof(head));
    target.Flags = (head.flags & Flag::MemberMask) | Flag::DataItem;
    target.Offset = head.offset;
    const bool hasGuid = (head.flags & Flag::TypeGuid) != 0;
    const DeducedType d = DeduceType(
        EntryText(entry, layout.type, head.typeLength), target.Id, head.dataType, hasGuid,
        hasGuid ? LoadGuid(reinterpret_cast<const std::uint8_t*>(entry) + layout.guid) : kZeroGuid, head.size);
    target.Id = d.id;
    target.TypeGuid = d.guid;
    target.Size = d.size;
    ReadText(target.Name, entry, layout.name, head.nameLength);
    ReadText(target.Comment, entry, layout.comment, head.commentLength);
    ReadText(target.TypeName, entry, layout.type, head.typeLength);
    if ((head.flags & Flag::Attributes) != 0)
        QV_TRY(ReadAttributes(target.Properties, entry, layout.attributes, layout.length));
    return Result();
}

Result ReadEnumInfo(Cfg::EnumInfo& target, const std::uint8_t* source, std::uint32_t available,
                    std::uint32_t valueSize) {
    if (source == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry.", QV_HERE);
    if (available < 2 || std::uint64_t{source[0]} + 2 > available)
        return Damaged(QV_HERE);
    const std::uint8_t nameLength = source[0];
    target.Name.assign(reinterpret_cast<const char*>(source + 1), nameLength);
    if (valueSize == 0 || valueSize > 8)
        return InvalidEnumSize(valueSize, QV_HERE);
    if (std::uint64_t{nameLength} + 2 + valueSize > available)
        return Damaged(QV_HERE);
    std::memcpy(&target.Value, source + 2 + nameLength, valueSize);
    return Result();
}

Result ReadDatatypeEntry(Cfg::Type& target, const KpwDatatypeEntry* entry) {
    if (entry == nullptr || EntryLength(entry) <= 41) {
        return Result::FromCodeText(ErrorCode::InvalidData, kConvertInvalidEntryMessage, QV_HERE);
    }
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout))
        return Damaged(QV_HERE);
    KpwDatatypeEntry head;
    std::memcpy(&head, entry, sizeof(head));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry);
    target.Flags = (head.flags & Flag::TypeMask) | Flag::DataType;
    const bool hasGuid = (head.flags & Flag::TypeGuid) != 0;
    const DeducedType d = DeduceType(EntryText(entry, layout.name, head.nameLength), target.Id, head.dataType, hasGuid,
                                     hasGuid ? LoadGuid(bytes + layout.guid) : kZeroGuid, head.size);
    target.Id = d.id;
    target.TypeGuid = d.guid;
    target.Size = d.size;
    ReadText(target.Name, entry, layout.name, head.nameLength);
    ReadText(target.Comment, entry, layout.comment, head.commentLength);
    ReadText(target.BaseTypeName, entry, layout.type, head.typeLength);

    target.ArrayInfos.resize(head.arrayDimensions);
    for (std::size_t i = 0; i < target.ArrayInfos.size(); ++i) {
        const std::uint8_t* info = bytes + layout.arrayInfos + 8 * i;
        target.ArrayInfos[i].LBound = static_cast<std::int32_t>(LoadU32(info));
        target.ArrayInfos[i].Elements = LoadU32(info + 4);
    }

    target.MemberInfos.resize(head.subItemCount);
    SubEntryWalker members(entry, layout.subItems, layout.length, head.subItemCount, QvKpw::kDatatypeEntryHeadSize);
    for (Cfg::MemberInfo& m : target.MemberInfos) {
        const void* member = members.Next();
        if (member == nullptr)
            return Damaged(QV_HERE);
        QV_TRY(ReadMemberEntry(m, static_cast<const KpwDatatypeEntry*>(member)));
    }

    if ((head.flags & Flag::Enums) != 0) {
        std::uint32_t pos = layout.enums;
        if (std::uint64_t{pos} + 2 > layout.length)
            return Damaged(QV_HERE);
        target.EnumInfos.resize(LoadU16(bytes + pos));
        pos += 2;
        const std::uint32_t valueSize = EnumValueSize(target.Flags, target.Size);
        for (Cfg::EnumInfo& info : target.EnumInfos) {
            QV_TRY(ReadEnumInfo(info, bytes + pos, layout.length - pos, valueSize));
            pos += 2 + static_cast<std::uint32_t>(info.Name.size()) + valueSize;
        }
    }

    if ((head.flags & Flag::Methods) != 0) {
        const std::uint16_t count = LoadU16(bytes + layout.methods);
        target.MethodInfos.resize(count);
        SubEntryWalker methods(entry, layout.methods + 2, layout.length, count, QvKpw::kMethodEntryHeadSize);
        for (Cfg::MethodInfo& m : target.MethodInfos) {
            const void* method = methods.Next();
            if (method == nullptr)
                return Damaged(QV_HERE);
            QV_TRY(ReadMethodEntry(m, static_cast<const KpwMethodEntry*>(method)));
        }
    }

    if ((head.flags & Flag::Attributes) != 0)
        QV_TRY(ReadAttributes(target.Properties, entry, layout.attributes, layout.length));
    return Result();
}

// --- queries on records ------------------------------------------------------------------------------

TypeId GetTypeId(const Cfg::Type& type) noexcept {
    if (type.Id != TypeId::None)
        return type.Id;
    const TypeId byName = TypeIdFromName(
        type.Name.data(), static_cast<std::uint32_t>(std::min<std::size_t>(type.Name.size(), 0xFFFFFFFFu)));
    return byName != TypeId::None ? byName : TypeGuidToTypeId(type.TypeGuid);
}

std::uint32_t GetElementCount(const Cfg::Type& type) noexcept {
    std::uint32_t count = 1;
    for (const Cfg::ArrayInfo& a : type.ArrayInfos)
        count *= a.Elements;
    return count;
}

// --- raw-entry accessors ------------------------------------------------------------------------------

namespace {

bool NameMatches(std::string_view entryName, const char* name, std::uint32_t length) noexcept {
    return entryName.size() == length && std::strncmp(entryName.data(), name, length) == 0;
}

}  // namespace

const char* DatatypeEntryName(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return "";
    return EntryCText(entry, layout.name, entry->nameLength);
}

std::uint16_t DatatypeEntryNameLength(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    return LayoutDatatypeEntry(entry, EntryWalk::Texts, layout) ? entry->nameLength : 0;
}

TypeId DatatypeEntryTypeId(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (entry == nullptr)
        return TypeId::OBJECT;
    const bool full = LayoutDatatypeEntry(entry, EntryWalk::Guid, layout);
    if (!full && !LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return TypeId::OBJECT;
    const std::uint32_t flags = entry->flags;
    const std::string_view name = EntryText(entry, layout.name, entry->nameLength);
    TypeId id = name.empty() ? TypeId::None : TypeIdFromName(name.data(), static_cast<std::uint32_t>(name.size()));
    if (id == TypeId::None)
        id = KpwTypeToTypeId(entry->dataType);
    if (id == TypeId::None && full && (flags & Flag::TypeGuid) != 0) {
        id = TypeGuidToTypeId(LoadGuid(reinterpret_cast<const std::uint8_t*>(entry) + layout.guid));
    }
    return id;
}

std::uint32_t DatatypeEntryElementCount(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return 1;
    std::uint32_t count = 1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry);
    for (std::uint32_t i = 0; i < entry->arrayDimensions; ++i)
        count *= LoadU32(bytes + layout.arrayInfos + 8 * i + 4);
    return count;
}

const KpwDatatypeEntry* DatatypeEntrySubItem(const KpwDatatypeEntry* entry, std::uint16_t index) noexcept {
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout) || index >= entry->subItemCount)
        return nullptr;
    SubEntryWalker members(entry, layout.subItems, layout.length, entry->subItemCount, QvKpw::kDatatypeEntryHeadSize);
    const void* member = nullptr;
    for (std::uint32_t i = 0; i <= index; ++i) {
        member = members.Next();
        if (member == nullptr)
            return nullptr;
    }
    return static_cast<const KpwDatatypeEntry*>(member);
}

const KpwDatatypeEntry* DatatypeEntryFindSubItem(const KpwDatatypeEntry* entry, const char* name,
                                                 std::uint32_t length) noexcept {
    if (name == nullptr || name[0] == '\0' || length == 0 || entry == nullptr || EntryLength(entry) < 43)
        return nullptr;
    DatatypeEntryLayout layout;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Texts, layout))
        return nullptr;
    SubEntryWalker members(entry, layout.subItems, layout.length, entry->subItemCount, QvKpw::kDatatypeEntryHeadSize);
    while (const void* member = members.Next()) {
        const auto* m = static_cast<const KpwDatatypeEntry*>(member);
        DatatypeEntryLayout memberLayout;
        if (!LayoutDatatypeEntry(m, EntryWalk::Texts, memberLayout))
            continue;
        if (NameMatches(EntryText(m, memberLayout.name, m->nameLength), name, length))
            return m;
    }
    return nullptr;
}

std::uint16_t DatatypeEntryMethodCount(const KpwDatatypeEntry* entry) noexcept {
    DatatypeEntryLayout layout;
    if (entry == nullptr || (entry->flags & Flag::Methods) == 0)
        return 0;
    if (!LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout))
        return 0;
    return LoadU16(reinterpret_cast<const std::uint8_t*>(entry) + layout.methods);
}

const KpwMethodEntry* DatatypeEntryMethod(const KpwDatatypeEntry* entry, std::uint16_t index) noexcept {
    const std::uint16_t count = DatatypeEntryMethodCount(entry);
    if (index >= count)
        return nullptr;
    DatatypeEntryLayout layout;
    LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout);
    SubEntryWalker methods(entry, layout.methods + 2, layout.length, count, QvKpw::kMethodEntryHeadSize);
    const void* method = nullptr;
    for (std::uint32_t i = 0; i <= index; ++i) {
        method = methods.Next();
        if (method == nullptr)
            return nullptr;
    }
    return static_cast<const KpwMethodEntry*>(method);
}

const KpwMethodEntry* DatatypeEntryFindMethod(const KpwDatatypeEntry* entry, const char* name,
                                              std::uint32_t length) noexcept {
    if (name == nullptr || name[0] == '\0' || length == 0 || entry == nullptr || EntryLength(entry) < 43)
        return nullptr;
    const std::uint16_t count = DatatypeEntryMethodCount(entry);
    if (count == 0)
        return nullptr;
    DatatypeEntryLayout layout;
    LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout);
    SubEntryWalker methods(entry, layout.methods + 2, layout.length, count, QvKpw::kMethodEntryHeadSize);
    while (const void* method = methods.Next()) {
        const auto* m = static_cast<const KpwMethodEntry*>(method);
        MethodEntryLayout methodLayout;
        if (!LayoutMethodEntry(m, methodLayout))
            continue;
        if (NameMatches(EntryText(m, methodLayout.name, m->nameLength), name, length))
            return m;
    }
    return nullptr;
}

const char* MethodEntryName(const KpwMethodEntry* entry) noexcept {
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return "";
    return EntryCText(entry, layout.name, entry->nameLength);
}

const char* MethodEntryReturnTypeName(const KpwMethodEntry* entry) noexcept {
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return "";
    return EntryCText(entry, layout.returnType, entry->returnTypeLength);
}

std::uint16_t MethodEntryReturnTypeNameLength(const KpwMethodEntry* entry) noexcept {
    MethodEntryLayout layout;
    return LayoutMethodEntry(entry, layout) ? entry->returnTypeLength : 0;
}

TypeId MethodEntryTypeId(const KpwMethodEntry* entry) noexcept {
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return TypeId::OBJECT;
    return DeduceType(EntryText(entry, layout.returnType, entry->returnTypeLength), TypeId::None, entry->returnDataType,
                      true, LoadGuid(entry->returnTypeGuid), entry->returnSize)
        .id;
}

const KpwParameterEntry* MethodEntryParam(const KpwMethodEntry* entry, std::uint16_t index) noexcept {
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout) || index >= entry->paramCount)
        return nullptr;
    SubEntryWalker params(entry, layout.params, layout.length, entry->paramCount, QvKpw::kParameterEntryHeadSize);
    const void* param = nullptr;
    for (std::uint32_t i = 0; i <= index; ++i) {
        param = params.Next();
        if (param == nullptr)
            return nullptr;
    }
    return static_cast<const KpwParameterEntry*>(param);
}

const KpwParameterEntry* MethodEntryFindParam(const KpwMethodEntry* entry, const char* name,
                                              std::uint32_t length) noexcept {
    if (name == nullptr || name[0] == '\0' || length == 0 || entry == nullptr || EntryLength(entry) < 57)
        return nullptr;
    MethodEntryLayout layout;
    if (!LayoutMethodEntry(entry, layout))
        return nullptr;
    SubEntryWalker params(entry, layout.params, layout.length, entry->paramCount, QvKpw::kParameterEntryHeadSize);
    while (const void* param = params.Next()) {
        const auto* p = static_cast<const KpwParameterEntry*>(param);
        ParameterEntryLayout paramLayout;
        if (!LayoutParameterEntry(p, paramLayout))
            continue;
        if (NameMatches(EntryText(p, paramLayout.name, p->nameLength), name, length))
            return p;
    }
    return nullptr;
}

const char* ParamEntryName(const KpwParameterEntry* entry) noexcept {
    ParameterEntryLayout layout;
    if (!LayoutParameterEntry(entry, layout))
        return "";
    return EntryCText(entry, layout.name, entry->nameLength);
}

const char* ParamEntryTypeName(const KpwParameterEntry* entry) noexcept {
    ParameterEntryLayout layout;
    if (!LayoutParameterEntry(entry, layout))
        return "";
    return EntryCText(entry, layout.type, entry->typeLength);
}

std::uint16_t ParamEntryTypeNameLength(const KpwParameterEntry* entry) noexcept {
    ParameterEntryLayout layout;
    return LayoutParameterEntry(entry, layout) ? entry->typeLength : 0;
}

TypeId ParamEntryTypeId(const KpwParameterEntry* entry) noexcept {
    ParameterEntryLayout layout;
    if (!LayoutParameterEntry(entry, layout))
        return TypeId::None;
    return DeduceType(EntryText(entry, layout.type, entry->typeLength), TypeId::None, entry->dataType, true,
                      LoadGuid(entry->typeGuid), entry->size)
        .id;
}

}  // namespace QvMeasSrv
