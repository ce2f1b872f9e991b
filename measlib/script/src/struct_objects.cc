// Struct values: the record, its storage manager, building the members from
// the type, and assignment by record, by position and by member name.
#include "measlib/script/struct_objects.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <cstring>
#include <new>
#include <string>

#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/array_storage.h"
#include "measlib/script/collections.h"
#include "measlib/script/object_types.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/view_storage.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

const TypeTag kStructTag{"STRUCT"};

namespace {

struct DeclaredTypes {
    std::mutex mutex;
    std::map<std::array<std::uint8_t, sizeof(GUID)>, QvComRef<IQvMeasTypeEntry>> byGuid;
};

DeclaredTypes& Declared() {
    static DeclaredTypes* types = new DeclaredTypes();  // outlives every value
    return *types;
}

std::array<std::uint8_t, sizeof(GUID)> GuidKey(const GUID& guid) noexcept {
    std::array<std::uint8_t, sizeof(GUID)> key{};
    std::memcpy(key.data(), &guid, sizeof(GUID));
    return key;
}

}  // namespace

void KeepDeclaredStructType(IQvMeasTypeEntry* type) {
    if (type == nullptr || !HasSubItems(type))
        return;
    const GUID guid = GetTypeGuid(type);
    if (guid == kZeroGuid)
        return;
    DeclaredTypes& types = Declared();
    std::lock_guard<std::mutex> lock(types.mutex);
    types.byGuid.try_emplace(GuidKey(guid), QvComRef<IQvMeasTypeEntry>(type));
}

QvComRef<IQvMeasTypeEntry> DeclaredStructType(const GUID& guid) {
    if (guid == kZeroGuid)
        return {};
    DeclaredTypes& types = Declared();
    std::lock_guard<std::mutex> lock(types.mutex);
    const auto found = types.byGuid.find(GuidKey(guid));
    return found != types.byGuid.end() ? found->second : QvComRef<IQvMeasTypeEntry>();
}

static_assert(sizeof(StructRecord) >= kStructRecordSize, "the reported record size lies inside the record");

namespace {

std::uint32_t SubItemCount(IQvMeasTypeEntry* type) noexcept {
    const KpwDatatypeEntry* raw = type != nullptr ? type->GetEntry() : nullptr;
    return raw != nullptr ? raw->subItemCount : 0;
}

// True when the object's data address leads to plain element bytes (scalars,
// texts, arrays, views, element references, struct arrays, GUIDs) rather than
// to a record of the value model.
bool PlainData(const Object& object) noexcept {
    const std::uint64_t word = object.GetLayout();
    if ((word & LayoutBits::TypeIdMask) != 0 || ((word >> LayoutBits::ElementShift) & 0x1F) != 0)
        return true;
    const TypeTag* tag = object.GetTag();
    return tag == &kOwnedStructArrayTag || tag == &kStructArrayViewTag || tag == &kReadOnlyStructArrayViewTag ||
           object.IsGuid();
}

// Copies the common bytes of two values with plain element data.
void CopyCommonBytes(Object& destination, const Object& source) noexcept {
    const ByteRange to = DataBytes(destination);
    const ByteRange from = DataBytes(source);
    const std::uint32_t n = std::min(to.size, from.size);
    if (n != 0)
        std::memmove(const_cast<std::uint8_t*>(to.data), from.data, n);
}

// A member of its own declared a LIST, DICT or MAP starts as an empty one,
// as a variable declared so does; true when the member's entry names one of
// them.
bool StartEmptyContainer(const KpwDatatypeEntry* sub, Object& member) {
    if (DatatypeEntryTypeId(sub) != TypeId::OBJECT || sub->arrayDimensions != 0 || DatatypeEntryHasSubItems(sub))
        return false;
    const std::string name = DatatypeEntryBaseTypeNameString(sub);
    if (name == "LIST") {
        ListRecord record;
        Object::SetListMoved(member, record);
    } else if (name == "DICT") {
        DictRecord record = DictRecord::Init();
        Object::SetDict(member, record);
    } else if (name == "MAP") {
        MapRecord record;
        return Object::SetMap(member, record, nullptr).IsOk();
    } else {
        return false;
    }
    return true;
}

Result MemberTypeMismatch(const SourceLocation& where) {
    return Fail(ErrorCode::Mismatch, "Key type does not match member type.", where);
}

// The value `value` written into member `member` of a contiguous record as
// bytes: struct into struct through AssignFrom; plain bytes into plain bytes.
Result WriteMemberBytes(Object& member, const Object& value, const SourceLocation& where) {
    StructRecord* into = Object::Deref(&member)->GetStruct();
    StructRecord* from = Object::Deref(&value)->GetStruct();
    if (into != nullptr || from != nullptr) {
        if (into == nullptr || from == nullptr)
            return MemberTypeMismatch(where);
        return StructRecord::AssignFrom(*into, *from);
    }
    if (!PlainData(member) || !PlainData(value))
        return MemberTypeMismatch(where);
    CopyCommonBytes(member, value);
    return Result();
}

std::string TypeNameOf(const Object& object) {
    Object& o = const_cast<Object&>(object);
    return GetTypeNameString(*o.GetTypeEntry(nullptr));
}

// The type name of member i. A member of a struct type is made of its
// member entry, named after the member (or, of no fixed size, holds no value
// yet): its type is that entry's type text.
std::string MemberTypeName(const StructRecord& record, std::uint32_t i, const Object& member) {
    std::string name = TypeNameOf(member);
    const KpwDatatypeEntry* sub = DatatypeEntrySubItem(record.type->GetEntry(), static_cast<std::uint16_t>(i));
    if (sub != nullptr && (name == DatatypeEntryNameString(sub) || DatatypeEntryTypeId(sub) == TypeId::OBJECT)) {
        std::string typeText = DatatypeEntryBaseTypeNameString(sub);
        if (!typeText.empty())
            return typeText;
    }
    return name;
}

}  // namespace

// --- record ----------------------------------------------------------------------------------

namespace {

// True when a copy of the record may copy its members as they are: each a
// value of its own (no image to lay views over, no reference to follow).
bool MembersCopyAsValues(const StructRecord& record) noexcept {
    if (StructRecord::IsContiguous(record) || record.members.size() != StructRecord::MemberCount(record))
        return false;
    for (const Object& member : record.members) {
        if (Object::Deref(&member) != &member)
            return false;
    }
    return true;
}

}  // namespace

StructRecord::StructRecord(const StructRecord& other) : flags(other.flags), bytes(other.bytes), type(other.type) {
    if (!type)
        return;
    // What building the members and assigning the other's to them gives,
    // without building: copies of the other's members.
    if (MembersCopyAsValues(other)) {
        members = other.members;
        return;
    }
    (void)Build(*this, IsContiguous(*this));
    if (other.members.size() == MemberCount(other))
        (void)AssignFrom(*this, other);
}

StructRecord::StructRecord(StructRecord&& other) noexcept
    : flags(std::exchange(other.flags, 0)),
      bytes(std::move(other.bytes)),
      members(std::move(other.members)),
      type(std::move(other.type)) {
    other.bytes.clear();
    other.members.clear();
}

StructRecord& StructRecord::operator=(const StructRecord& other) {
    if (this == &other)
        return *this;
    members.clear();
    flags = other.flags;
    bytes = other.bytes;
    type = other.type;
    if (!type)
        return *this;
    if (MembersCopyAsValues(other)) {
        members = other.members;
        return *this;
    }
    (void)Build(*this, IsContiguous(*this));
    if (other.members.size() == MemberCount(other))
        (void)AssignFrom(*this, other);
    return *this;
}

StructRecord& StructRecord::operator=(StructRecord&& other) noexcept {
    if (this == &other)
        return *this;
    members = std::move(other.members);
    flags = std::exchange(other.flags, 0);
    bytes = std::move(other.bytes);
    type = std::move(other.type);
    other.bytes.clear();
    other.members.clear();
    return *this;
}

std::uint32_t StructRecord::MemberCount(const StructRecord& record) noexcept { return SubItemCount(record.type.Get()); }

Result StructRecord::Initialize(StructRecord& record) {
    if (!record.type)
        return Fail(ErrorCode::Mismatch, "Struct type is null.", QV_HERE);
    record.flags = HasDynamicSize(record.type.Get()) ? 0 : kContiguous;
    return Build(record, IsContiguous(record));
}

Result StructRecord::Build(StructRecord& record, bool contiguous) {
    IQvMeasTypeEntry* type = record.type.Get();
    if (type == nullptr)
        return Fail(ErrorCode::Mismatch, "Struct type is null.", QV_HERE);
    if (!HasSubItems(type))
        return Fail(ErrorCode::Mismatch, "Type is not a struct.", QV_HERE);
    if (contiguous) {
        const std::uint32_t size = GetTypeByteSize(type);
        if (size == 0)
            return Fail(ErrorCode::InvalidSize, "Struct size is zero.", QV_HERE);
        if (HasDynamicSize(type) || size == 0xFFFFFFFFu)
            return Fail(ErrorCode::InvalidSize, "Struct member has a dynamic size.", QV_HERE);
        record.bytes.resize(size, 0);
    } else {
        record.bytes.clear();
    }
    const KpwDatatypeEntry* raw = type->GetEntry();
    const std::uint32_t count = raw->subItemCount;
    record.members.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, static_cast<std::uint16_t>(i));
        if (sub == nullptr)
            return Fail(ErrorCode::InvalidData, "Struct member is null.", QV_HERE);
        auto* impl = new (std::nothrow) TypeEntryImpl(sub, true);
        if (impl == nullptr)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate type entry.", QV_HERE);
        QvComRef<IQvMeasTypeEntry> memberType(impl);
        // A member named by a type of its own (a struct type, an array
        // type) is made of that type, as a value of it is anywhere else.
        if (!DatatypeEntryHasSubItems(sub) && DatatypeEntryTypeId(sub) == TypeId::OBJECT && sub->arrayDimensions == 0) {
            if (QvComRef<IQvMeasTypeEntry> declared = DeclaredStructType(GetTypeGuid(memberType.Get()))) {
                memberType = std::move(declared);
            } else if (IQvMeasTypeEntry* named = memberType->GetBaseType(nullptr);
                       named != nullptr && (HasSubItems(named) || (named->GetEntry() != nullptr &&
                                                                   named->GetEntry()->arrayDimensions != 0))) {
                memberType = QvComRef<IQvMeasTypeEntry>(named);
            }
        }
        if (HasSubItems(memberType.Get())) {
            StructRecord nested(memberType.Get());
            Result built = Build(nested, contiguous);
            if (!built.IsOk())
                return built;
            (void)Object::SetStruct(record.members[i], nested, nullptr);
            continue;
        }
        ResultOr<Object> member = ResultOr<Object>(Object());
        if (contiguous) {
            const std::uint64_t offset = DatatypeEntryByteOffset(sub);
            const std::uint64_t size = GetTypeByteSize(memberType.Get());
            if (HasDynamicSize(memberType.Get()) || offset + size > record.bytes.size())
                return Fail(ErrorCode::InvalidSize, "Struct member exceeds the struct size.", QV_HERE);
            member =
                CreateViewOfTypeBounded(memberType.Get(), record.bytes.data() + offset, record.bytes.size() - offset);
        } else if (Object empty; StartEmptyContainer(sub, empty)) {
            member = std::move(empty);
        } else {
            member = CreateObjectOfType(memberType.Get());
        }
        if (!member.IsOk())
            return std::move(member).TakeResult();
        if (contiguous) {
            // The view must stay inside the image whatever the member's
            // extents claim.
            const std::uint64_t end = DatatypeEntryByteOffset(sub) + static_cast<std::uint64_t>(member->GetByteSize());
            if (end > record.bytes.size())
                return Fail(ErrorCode::InvalidSize, "Struct member exceeds the struct size.", QV_HERE);
        }
        Object::MoveAssign(record.members[i], *member);
    }
    return Result();
}

Result StructRecord::AssignFrom(StructRecord& destination, const StructRecord& source) {
    if (!destination.type || !source.type)
        return Fail(ErrorCode::InvalidParameter, "Struct type is null.", QV_HERE);
    const std::uint32_t count = MemberCount(destination);
    if (count != MemberCount(source))
        return Fail(ErrorCode::InvalidSize, "Struct member count does not match.", QV_HERE);
    if (IsContiguous(destination) != IsContiguous(source))
        return Fail(ErrorCode::Mismatch, "Struct layout does not match.", QV_HERE);
    if (&destination == &source)
        return Result();
    const std::size_t n = std::min<std::size_t>({count, destination.members.size(), source.members.size()});
    for (std::size_t i = 0; i < n; ++i) {
        Object* d = Object::Deref(&destination.members[i]);
        const Object* s = Object::Deref(&source.members[i]);
        StructRecord* dr = d->GetStruct();
        const StructRecord* sr = s->GetStruct();
        if (dr != nullptr && sr != nullptr) {
            QV_TRY(AssignFrom(*dr, *sr));
            continue;
        }
        if (dr != nullptr || sr != nullptr) {
            // A member of its own (no fixed image) that was given a struct
            // value keeps that value: the copy takes it whole.
            if (IsContiguous(destination))
                return Fail(ErrorCode::InvalidData, "Struct member type does not match.", QV_HERE);
            Object::Assign(*d, *s);
            continue;
        }
        // Members over a fixed image take the bytes that fit; members of
        // their own (a text of any length) take the whole value.
        if (IsContiguous(destination) && d->GetData() != nullptr && s->GetData() != nullptr && PlainData(*d) &&
            PlainData(*s))
            CopyCommonBytes(*d, *s);
        else
            Object::Assign(*d, *s);
    }
    return Result();
}

Result StructRecord::AssignPositional(StructRecord& record, const Object* values, std::uint32_t count) {
    if (count == 0)
        return Result();
    if (values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Vals are null.", QV_HERE);
    if (!record.type || count != MemberCount(record) || count > record.members.size())
        return Fail(ErrorCode::InvalidParameter, "Key count does not match member count.", QV_HERE);
    const bool contiguous = IsContiguous(record);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Object& value = values[i];
        Object& member = record.members[i];
        std::string valueName = TypeNameOf(value);
        const std::string memberName = MemberTypeName(record, i, member);
        if (contiguous && value.GetData() != nullptr) {
            valueName = "POINTER TO " + valueName;
            if (valueName != memberName)
                return MemberTypeMismatch(QV_HERE);
            QV_TRY(WriteMemberBytes(member, value, QV_HERE));
        } else {
            if (valueName != memberName)
                return MemberTypeMismatch(QV_HERE);
            Object::Assign(member, value);
        }
    }
    return Result();
}

Result StructRecord::AssignNamed(StructRecord& record, const Object* keys, const Object* values, std::uint32_t count) {
    if (count == 0)
        return Result();
    if (keys == nullptr || values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Keys or vals are null.", QV_HERE);
    const bool contiguous = IsContiguous(record);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Object& key = keys[i];
        const Object& value = values[i];
        if (!key.IsString())
            return Fail(ErrorCode::Mismatch, "Key is not a string.", QV_HERE);
        const ByteRange text = DataBytes(key);
        const auto* chars = reinterpret_cast<const char*>(text.data);
        std::size_t length = 0;
        while (length < text.size && chars[length] != 0)
            ++length;
        Object* member = FindMember(record, chars, length);
        if (member == nullptr) {
            return FailText(ErrorCode::NotFound,
                            "Member '" + std::string(chars != nullptr ? chars : "", length) + "' could not be found.",
                            QV_HERE);
        }
        if (contiguous && value.GetData() != nullptr)
            QV_TRY(WriteMemberBytes(*member, value, QV_HERE));
        else
            Object::Assign(*member, value);
    }
    return Result();
}

Result StructRecord::AssignMember(StructRecord& record, Object& member, const Object& value) {
    if (!record.type || record.members.empty() || &member < record.members.data() ||
        &member >= record.members.data() + record.members.size())
        return Fail(ErrorCode::InvalidParameter, "Struct member is not part of the struct.", QV_HERE);
    const auto i = static_cast<std::uint32_t>(&member - record.members.data());
    const Object* v = Object::Deref(&value);
    Object* m = Object::Deref(&member);
    if (IsContiguous(record)) {
        StructRecord* into = m->GetStruct();
        const StructRecord* from = v->GetStruct();
        if (into == nullptr || from == nullptr)
            return Fail(ErrorCode::Mismatch, "Value type does not match member type.", QV_HERE);
        return AssignFrom(*into, *from);
    }
    if (TypeNameOf(*v) != MemberTypeName(record, i, *m))
        return Fail(ErrorCode::Mismatch, "Value type does not match member type.", QV_HERE);
    if (m != v)
        Object::Assign(*m, *v);
    return Result();
}

namespace {

// Walks the members of a record of a type of fixed size with their places in
// the type's image: a nested record (with its image's size) or a member with
// plain bytes; a member of another kind or place refuses the walk.
template <class R, class F>
Result ForImageMembers(R& record, std::uint32_t size, F&& visit) {
    auto refused = [] { return Fail(ErrorCode::Mismatch, "Value type does not match array element type.", QV_HERE); };
    if (!record.type || HasDynamicSize(record.type.Get()) || GetTypeByteSize(record.type.Get()) != size ||
        record.members.size() != StructRecord::MemberCount(record))
        return refused();
    const KpwDatatypeEntry* raw = record.type->GetEntry();
    for (std::uint32_t i = 0; i < record.members.size(); ++i) {
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, static_cast<std::uint16_t>(i));
        auto* member = const_cast<Object*>(Object::Deref(&record.members[i]));
        if (sub == nullptr)
            return refused();
        const std::uint64_t offset = DatatypeEntryByteOffset(sub);
        StructRecord* nested = member->GetStruct();
        const std::uint64_t bytes =
            nested != nullptr && nested->type ? GetTypeByteSize(nested->type.Get()) : member->GetByteSize();
        if (nested == nullptr && (!PlainData(*member) || member->GetData() == nullptr))
            return refused();
        if (offset + bytes > size)
            return Fail(ErrorCode::InvalidSize, "Struct member exceeds the struct size.", QV_HERE);
        QV_TRY(visit(nested, *member, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(bytes)));
    }
    return Result();
}

Result CheckImage(const StructRecord& record, std::uint32_t size) {
    return ForImageMembers(record, size, [](StructRecord* nested, Object&, std::uint32_t, std::uint32_t bytes) {
        return nested != nullptr ? CheckImage(*nested, bytes) : Result();
    });
}

}  // namespace

Result StructRecord::LoadImage(StructRecord& record, const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Image is null.", QV_HERE);
    QV_TRY(CheckImage(record, size));
    if (IsContiguous(record))
        std::memcpy(record.bytes.data(), data, size);
    return ForImageMembers(record, size,
                           [&](StructRecord* nested, Object& member, std::uint32_t offset, std::uint32_t bytes) {
                               if (nested != nullptr)
                                   return LoadImage(*nested, data + offset, bytes);
                               std::memcpy(member.GetData(), data + offset, bytes);
                               return Result();
                           });
}

Result StructRecord::StoreImage(const StructRecord& record, std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Image is null.", QV_HERE);
    // The whole value is checked before a byte is written.
    QV_TRY(CheckImage(record, size));
    return ForImageMembers(record, size,
                           [&](StructRecord* nested, Object& member, std::uint32_t offset, std::uint32_t bytes) {
                               if (nested != nullptr)
                                   return StoreImage(*nested, data + offset, bytes);
                               std::memmove(data + offset, member.GetData(), bytes);
                               return Result();
                           });
}

Result StructRecord::FromImage(Object& target, IQvMeasTypeEntry* type, const std::uint8_t* data, std::uint32_t size) {
    StructRecord record(type);
    QV_TRY(Build(record, false));
    QV_TRY(LoadImage(record, data, size));
    return Object::SetStructMoved(target, record, type);
}

Object* StructRecord::FindMember(StructRecord& record, const char* name, std::size_t length) noexcept {
    IQvMeasTypeEntry* type = record.type.Get();
    if (type == nullptr)
        return nullptr;
    const KpwDatatypeEntry* raw = type->GetEntry();
    const std::size_t count = std::min<std::size_t>(raw->subItemCount, record.members.size());
    for (std::size_t i = 0; i < count; ++i) {
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, static_cast<std::uint16_t>(i));
        if (sub == nullptr)
            continue;
        const char* memberName = DatatypeEntryName(sub);
        if (StringViewEquals(name, length, memberName) && (length == 0 || name != nullptr))
            return &record.members[i];
    }
    return nullptr;
}

// --- storage ----------------------------------------------------------------------------------

void* StructManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    auto* record = self != nullptr ? static_cast<StructRecord*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kStructTag ? record : nullptr;
        case StorageAction::HolderAddress: return self->Storage();
        case StorageAction::Move: MoveBytes(self, other, &StructManager); return nullptr;
        case StorageAction::Copy:
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (record != nullptr) {
                StorePointer(other, new StructRecord(*record));
                other->SetManager(&StructManager);
            }
            return nullptr;
        case StorageAction::Destroy:
            delete record;
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kStructTag);
        default: break;
    }
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, 0x20008020); break;
        case StorageAction::Sizes: WriteSizes(info, kStructRecordSize, kStructRecordSize); break;
        case StorageAction::Dims: WriteScalarDims(info); break;
        case StorageAction::Data: WriteData(info, record, record); break;
        default: break;
    }
    return nullptr;
}

Result Object::SetStruct(Object& target, StructRecord& record, IQvMeasTypeEntry* entry) {
    Object* object = Deref(&target);
    Object temporary;
    StorePointer(&temporary, new StructRecord(std::move(record)));
    temporary.SetManager(&StructManager);
    InstallValue(*object, temporary);
    ReplaceTypeEntry(*object, entry);
    return Result();
}

StructRecord* Object::GetStruct() const noexcept {
    return static_cast<StructRecord*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kStructTag));
}

}  // namespace QvMeasSrv
