// Struct values: the record, its storage manager, building the members from
// the type, and assignment by record, by position and by member name.
#include "measlib/script/struct_objects.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// The declared struct types by their GUID (with an empty text), and the
// script's own arrays of them by their element's GUID and their type text.
struct DeclaredTypes {
    std::mutex mutex;
    std::map<std::pair<std::array<std::uint8_t, sizeof(GUID)>, std::string>, QvComRef<IQvMeasTypeEntry>> byKey;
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

// The type kept under its GUID and `text`, the first kept of a key staying.
void KeepDeclared(IQvMeasTypeEntry* type, std::string text) {
    const GUID guid = GetTypeGuid(type);
    if (guid == kZeroGuid)
        return;
    DeclaredTypes& types = Declared();
    std::lock_guard<std::mutex> lock(types.mutex);
    types.byKey.try_emplace(std::make_pair(GuidKey(guid), std::move(text)), QvComRef<IQvMeasTypeEntry>(type));
}

QvComRef<IQvMeasTypeEntry> FindDeclared(const GUID& guid, const std::string& text) {
    if (guid == kZeroGuid)
        return {};
    DeclaredTypes& types = Declared();
    std::lock_guard<std::mutex> lock(types.mutex);
    const auto found = types.byKey.find(std::make_pair(GuidKey(guid), text));
    return found != types.byKey.end() ? found->second : QvComRef<IQvMeasTypeEntry>();
}

}  // namespace

void KeepDeclaredStructType(IQvMeasTypeEntry* type) {
    if (type != nullptr && HasSubItems(type))
        KeepDeclared(type, std::string());
}

QvComRef<IQvMeasTypeEntry> DeclaredStructType(const GUID& guid) { return FindDeclared(guid, std::string()); }

void KeepDeclaredArrayType(IQvMeasTypeEntry* type) {
    if (type != nullptr && type->GetEntry() != nullptr && type->GetEntry()->arrayDimensions != 0)
        KeepDeclared(type, GetTypeNameString(type));
}

QvComRef<IQvMeasTypeEntry> DeclaredArrayType(const GUID& guid, const std::string& name) {
    return name.empty() ? QvComRef<IQvMeasTypeEntry>() : FindDeclared(guid, name);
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

// Copies of the members MembersCopyAsValues allows: a plain one as its
// bytes, manager and type entry.
void CopyMemberValues(std::vector<Object>& to, const std::vector<Object>& from) {
    to.clear();
    to.reserve(from.size());
    for (const Object& member : from) {
        if (HeldKindOf(member.Manager()) != HeldKind::Plain) {
            to.push_back(member);
            continue;
        }
        Object& made = to.emplace_back();
        std::memcpy(made.Storage(), member.Storage(), 16);
        made.SetManager(member.Manager());
        if (member.TypeEntry() != nullptr)
            Object::ReplaceTypeEntry(made, member.TypeEntry());
    }
}

}  // namespace

StructRecord::StructRecord(const StructRecord& other) : flags(other.flags), bytes(other.bytes), type(other.type) {
    if (!type)
        return;
    // What building the members and assigning the other's to them gives,
    // without building: copies of the other's members.
    if (MembersCopyAsValues(other)) {
        CopyMemberValues(members, other.members);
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
        CopyMemberValues(members, other.members);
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

namespace {

// Whether CopyOverInPlace may write `source` over `destination`, to a
// nesting depth of records: records of one type, not laid over an image,
// their members values of their own (as MembersCopyAsValues asks, the
// count told once for the type), pairs of plain values or such records.
bool CopiesOverInPlace(const StructRecord& destination, const StructRecord& source, int depth) noexcept {
    if (&destination == &source || depth > 8 || !destination.type || destination.type.Get() != source.type.Get() ||
        destination.flags != source.flags || StructRecord::IsContiguous(source) || !destination.bytes.empty() ||
        !source.bytes.empty() || destination.members.size() != source.members.size() ||
        source.members.size() != StructRecord::MemberCount(source))
        return false;
    for (std::size_t i = 0; i < source.members.size(); ++i) {
        const Object& from = source.members[i];
        const Object& to = destination.members[i];
        const StorageManager manager = from.Manager();
        if (manager == to.Manager() && manager != &ObjectReferenceManager && HeldKindOf(manager) == HeldKind::Plain)
            continue;
        if (manager == &ObjectReferenceManager || to.Manager() == &ObjectReferenceManager)
            return false;
        if (HeldKindOf(manager) == HeldKind::Plain && HeldKindOf(to.Manager()) == HeldKind::Plain)
            continue;
        if (manager != &StructManager || to.Manager() != &StructManager)
            return false;
        const auto* inner = static_cast<const StructRecord*>(LoadPointer(&from));
        const auto* over = static_cast<const StructRecord*>(LoadPointer(&to));
        if (inner == nullptr || over == nullptr || !CopiesOverInPlace(*over, *inner, depth + 1))
            return false;
    }
    return true;
}

// The copy CopiesOverInPlace allows: a plain member's bytes, manager and
// type entry (the old value owns nothing), a record's members in turn.
void CopyOverChecked(StructRecord& destination, const StructRecord& source) noexcept {
    const std::size_t count = source.members.size();
    const Object* from = source.members.data();
    Object* to = destination.members.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (from[i].Manager() == &StructManager)
            CopyOverChecked(*static_cast<StructRecord*>(LoadPointer(&to[i])),
                            *static_cast<const StructRecord*>(LoadPointer(&from[i])));
        else {
            std::memcpy(to[i].Storage(), from[i].Storage(), 16);
            to[i].SetManager(from[i].Manager());
        }
        if (to[i].TypeEntry() != from[i].TypeEntry())
            Object::ReplaceTypeEntry(to[i], from[i].TypeEntry());
    }
}

}  // namespace

namespace {

// Whether every member of the record is a plain value of its own (no
// reference, nothing owned), in one pass; `entries` tells whether any of
// them has a type entry.
// (A manager that the member before had too is told at once.)
[[gnu::always_inline]] inline bool PlainMembers(const StructRecord& record, bool& entries) noexcept {
    entries = false;
    StorageManager known = nullptr;
    for (const Object& member : record.members) {
        const StorageManager manager = member.Manager();
        if (manager != known) {
            if (manager == &ObjectReferenceManager || HeldKindOf(manager) != HeldKind::Plain)
                return false;
            known = manager;
        }
        entries = entries || member.TypeEntry() != nullptr;
    }
    return true;
}

// The same for two records of as many members, `to` and `from` (a member
// of `to` of the manager of its member of `from` is told with it). With
// `kSame`, whether moreover each pair has one manager and neither a type
// entry, so that the bytes alone copy the one over the other.
template <bool kSame>
[[gnu::always_inline]] inline bool PlainMemberPairs(const StructRecord& to, const StructRecord& from,
                                                    bool& entries) noexcept {
    entries = false;
    StorageManager known = nullptr;
    const Object* over = to.members.data();
    const Object* source = from.members.data();
    const std::size_t count = from.members.size();
    for (std::size_t i = 0; i < count; ++i) {
        const StorageManager manager = source[i].Manager();
        const StorageManager old = over[i].Manager();
        const bool entry = source[i].TypeEntry() != nullptr || over[i].TypeEntry() != nullptr;
        if (kSame && (old != manager || entry))
            return false;
        if (manager != known) {
            if (manager == &ObjectReferenceManager || HeldKindOf(manager) != HeldKind::Plain)
                return false;
            known = manager;
        }
        if (!kSame && old != known && (old == &ObjectReferenceManager || HeldKindOf(old) != HeldKind::Plain))
            return false;
        entries = entries || entry;
    }
    return true;
}

// The bytes of the members PlainMemberPairs<true> allows copied.
[[gnu::always_inline]] inline void CopyMemberBytes(Object* to, const Object* from, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(to[i].Storage(), from[i].Storage(), 16);
}

// The members of `from` written over as many of `to`, both plain values of
// their own (PlainMembers): bytes and manager, then the type entries where
// either side has one.
[[gnu::always_inline]] inline void CopyPlainMembers(Object* to, const Object* from, std::size_t count,
                                                    bool entries) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(to[i].Storage(), from[i].Storage(), 16);
        to[i].SetManager(from[i].Manager());
    }
    if (entries) [[unlikely]] {
        for (std::size_t i = 0; i < count; ++i) {
            if (to[i].TypeEntry() != from[i].TypeEntry())
                Object::ReplaceTypeEntry(to[i], from[i].TypeEntry());
        }
    }
}

}  // namespace

bool StructRecord::CopyOverInPlace(StructRecord& destination, const StructRecord& source) noexcept {
    // Records of one type whose members are all plain values of their own
    // (the usual struct of numbers): one pass over each, no nesting; where
    // each pair of members has one manager and neither a type entry (a
    // struct of numbers copied over one of its values), their bytes alone.
    bool entries = false;
    if (&destination != &source && destination.type && destination.type.Get() == source.type.Get() &&
        destination.flags == source.flags && !IsContiguous(source) && destination.bytes.empty() &&
        source.bytes.empty() && destination.members.size() == source.members.size() && !source.members.empty()) {
        if (PlainMemberPairs<true>(destination, source, entries) && source.members.size() == MemberCount(source)) {
            CopyMemberBytes(destination.members.data(), source.members.data(), source.members.size());
            return true;
        }
        if (PlainMemberPairs<false>(destination, source, entries) && source.members.size() == MemberCount(source)) {
            CopyPlainMembers(destination.members.data(), source.members.data(), source.members.size(), entries);
            return true;
        }
    }
    if (!CopiesOverInPlace(destination, source, 0))
        return false;
    CopyOverChecked(destination, source);
    return true;
}

bool StructRecord::CopyOverInPlace(Object& target, const Object& source) noexcept {
    if (target.Manager() != &StructManager || source.Manager() != &StructManager)
        return false;
    auto* over = static_cast<StructRecord*>(LoadPointer(&target));
    const auto* from = static_cast<const StructRecord*>(LoadPointer(&source));
    if (over == nullptr || from == nullptr || !CopyOverInPlace(*over, *from))
        return false;
    Object::ReplaceTypeEntry(target, source.TypeEntry());
    return true;
}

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
            if (QvComRef<IQvMeasTypeEntry> array =
                    DeclaredArrayType(GetTypeGuid(memberType.Get()), DatatypeEntryBaseTypeNameString(sub))) {
                memberType = std::move(array);
            } else if (QvComRef<IQvMeasTypeEntry> declared = DeclaredStructType(GetTypeGuid(memberType.Get()))) {
                memberType = std::move(declared);
            } else if (IQvMeasTypeEntry* named = memberType->GetBaseType(nullptr);
                       named != nullptr && (HasSubItems(named) || (named->GetEntry() != nullptr &&
                                                                   named->GetEntry()->arrayDimensions != 0))) {
                memberType = QvComRef<IQvMeasTypeEntry>(named);
            }
        }
        // (An array of a struct type answers for its element's members too:
        // it is made as an array, below.)
        if (HasSubItems(memberType.Get()) &&
            (memberType->GetEntry() == nullptr || memberType->GetEntry()->arrayDimensions == 0)) {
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

namespace {

// One member of a struct literal of a type: its type name (as
// AssignPositional names it), and what was found to fit it: values of one
// manager that carry no type entry of their own (plain scalars, or texts of
// one kind), named by the derived entry kept here, and the last type entry
// a value carried that had the name.
struct LiteralMember {
    std::string typeName;
    StorageManager bare = nullptr;
    std::uint64_t bareType = 0;
    QvComRef<IQvMeasTypeEntry> derived;
    QvComRef<IQvMeasTypeEntry> fitted;
};

// Where one member of a flat struct lies in the image of an array element:
// the manager of the plain scalar the prototype holds there, and its bytes.
struct ImageMember {
    StorageManager manager = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
};

// What the literals of one struct type check and take, worked out at the
// first literal of the type: its members' type names and, where Build
// makes the same members whenever it runs, those members.
struct LiteralPlan {
    QvComRef<IQvMeasTypeEntry> type;
    bool named = false;
    bool prototyped = false;
    std::vector<LiteralMember> members;
    StructRecord prototype;
    // For a prototype of plain scalars alone: each member's place in the
    // type's image (`imageSize` bytes), so that an element of an array of
    // the type is read and written without walking the type's entries.
    bool imaged = false;
    bool imageEntries = false;  // a member of the prototype carries a type entry
    std::uint32_t imageSize = 0;
    std::vector<ImageMember> image;
};

constexpr std::uint32_t kMaxLiteralPlanMembers = 64;
constexpr std::size_t kMaxLiteralPlans = 32;

// Whether Build makes the members of the type alike at every run: members
// of scalar and text types, and of struct types the script declared (kept
// for the life of the process, never replaced), to any depth.
bool BuildsAlike(IQvMeasTypeEntry* type, int depth) {
    const KpwDatatypeEntry* raw = type != nullptr ? type->GetEntry() : nullptr;
    if (raw == nullptr || depth > 16)
        return false;
    for (std::uint32_t i = 0; i < raw->subItemCount; ++i) {
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, static_cast<std::uint16_t>(i));
        if (sub == nullptr || DatatypeEntryHasSubItems(sub) || sub->arrayDimensions != 0)
            return false;
        const TypeId id = DatatypeEntryTypeId(sub);
        if (id == TypeId::OBJECT) {
            auto* impl = new (std::nothrow) TypeEntryImpl(sub, true);
            if (impl == nullptr)
                return false;
            const QvComRef<IQvMeasTypeEntry> memberType(impl);
            const QvComRef<IQvMeasTypeEntry> declared = DeclaredStructType(GetTypeGuid(memberType.Get()));
            if (!declared || !BuildsAlike(declared.Get(), depth + 1))
                return false;
        } else if (ScalarManagerOf(id) == nullptr && id != TypeId::STRING && id != TypeId::WSTRING) {
            return false;
        }
    }
    return true;
}

// Whether a plain scalar member's type entry tells nothing its value does
// not: the entry the value derives without one has the same type, name
// (what typeof shows) and type name (what failure texts show). Such a
// member holds its value without an entry, as a computed value is held.
bool EntryAddsNothing(const Object& member) {
    IQvMeasTypeEntry* entry = member.TypeEntry();
    if (entry == nullptr || ScriptDetail::PlainScalarType(member.Manager()) == 0)
        return false;
    Object bare(member);
    Object::ReplaceTypeEntry(bare, nullptr);
    IQvMeasTypeEntry* derived = *bare.GetTypeEntry(nullptr);
    if (derived == nullptr || entry->GetEntry() == nullptr || derived->GetEntry() == nullptr)
        return false;
    const char* name = DatatypeEntryName(entry->GetEntry());
    const char* derivedName = DatatypeEntryName(derived->GetEntry());
    return name != nullptr && derivedName != nullptr && std::strcmp(name, derivedName) == 0 &&
           DatatypeEntryTypeId(entry->GetEntry()) == DatatypeEntryTypeId(derived->GetEntry()) &&
           GetTypeByteSize(entry) == GetTypeByteSize(derived) && GetTypeNameString(entry) == GetTypeNameString(derived);
}

// The image places of a prototype whose members are all plain scalars,
// each within the type's fixed size (nothing kept otherwise).
void PlanImage(LiteralPlan& plan) {
    IQvMeasTypeEntry* type = plan.type.Get();
    const std::uint32_t size = GetTypeByteSize(type);
    if (size == 0 || size == 0xFFFFFFFFu || HasDynamicSize(type))
        return;
    const KpwDatatypeEntry* raw = type->GetEntry();
    std::vector<ImageMember> image(plan.prototype.members.size());
    for (std::uint32_t i = 0; i < image.size(); ++i) {
        const Object& member = plan.prototype.members[i];
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, static_cast<std::uint16_t>(i));
        // (A plain scalar's data is its own storage.)
        if (sub == nullptr || ScriptDetail::PlainScalarType(member.Manager()) == 0 ||
            member.GetData() != static_cast<const void*>(member.Storage()))
            return;
        const std::uint64_t offset = DatatypeEntryByteOffset(sub);
        const std::uint64_t bytes = member.GetByteSize();
        if (bytes == 0 || bytes > 16 || offset + bytes > size)
            return;
        image[i] = ImageMember{member.Manager(), static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(bytes)};
        plan.imageEntries = plan.imageEntries || member.TypeEntry() != nullptr;
    }
    plan.image = std::move(image);
    plan.imageSize = size;
    plan.imaged = true;
}

std::unique_ptr<LiteralPlan> MakeLiteralPlan(IQvMeasTypeEntry* type) {
    auto plan = std::make_unique<LiteralPlan>();
    plan->type = QvComRef<IQvMeasTypeEntry>(type);
    StructRecord built(type);
    const std::uint32_t count = SubItemCount(type);
    if (count > kMaxLiteralPlanMembers || !StructRecord::Build(built, false).IsOk() || built.members.size() != count)
        return plan;
    plan->members.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const KpwDatatypeEntry* sub = DatatypeEntrySubItem(type->GetEntry(), static_cast<std::uint16_t>(i));
        // A member of a struct type without a type text is named by what
        // Build made of it, which may change: such literals take the
        // general road.
        if (sub == nullptr ||
            (DatatypeEntryTypeId(sub) == TypeId::OBJECT && DatatypeEntryBaseTypeNameString(sub).empty()))
            return plan;
        plan->members[i].typeName = MemberTypeName(built, i, built.members[i]);
    }
    plan->named = true;
    if (BuildsAlike(type, 0)) {
        StructRecord prototype(type);
        if (StructRecord::Build(prototype, false).IsOk()) {
            for (Object& member : prototype.members) {
                if (EntryAddsNothing(member))
                    Object::ReplaceTypeEntry(member, nullptr);
            }
            plan->prototype = std::move(prototype);
            plan->prototyped = true;
            PlanImage(*plan);
        }
    }
    return plan;
}

// The plans of this thread's types, the one found last.
struct LiteralPlans {
    std::vector<std::unique_ptr<LiteralPlan>> plans;
    std::size_t last = 0;
    std::size_t replaced = 0;
};
thread_local LiteralPlans literalPlans;

// The plan made for the type, or null.
LiteralPlan* FoundLiteralPlan(IQvMeasTypeEntry* type) noexcept {
    std::vector<std::unique_ptr<LiteralPlan>>& plans = literalPlans.plans;
    std::size_t& last = literalPlans.last;
    if (last < plans.size() && plans[last]->type.Get() == type)
        return plans[last].get();
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (plans[i]->type.Get() == type) {
            last = i;
            return plans[i].get();
        }
    }
    return nullptr;
}

// The plan of the type, made at its first literal (or first element read
// from an image) on this thread.
LiteralPlan* LiteralPlanOf(IQvMeasTypeEntry* type) {
    if (LiteralPlan* found = FoundLiteralPlan(type))
        return found;
    std::vector<std::unique_ptr<LiteralPlan>>& plans = literalPlans.plans;
    std::size_t& last = literalPlans.last;
    std::size_t& replaced = literalPlans.replaced;
    std::unique_ptr<LiteralPlan> made = MakeLiteralPlan(type);
    if (plans.size() < kMaxLiteralPlans) {
        last = plans.size();
        plans.push_back(std::move(made));
    } else {
        last = replaced;
        replaced = (replaced + 1) % kMaxLiteralPlans;
        plans[last] = std::move(made);
    }
    return plans[last].get();
}

// The layout type id that, with the manager, decides a value's derived
// type entry: none for a plain scalar (its manager does), the text kind for
// a text; null where more decides it.
std::optional<std::uint64_t> BareKind(const Object& value) {
    if (ScriptDetail::PlainScalarType(value.Manager()) != 0)
        return 0;
    const std::uint64_t type = value.GetLayout() & LayoutBits::TypeIdMask;
    if (type == static_cast<std::uint64_t>(TypeId::STRING) || type == static_cast<std::uint64_t>(TypeId::WSTRING))
        return type;
    return std::nullopt;
}

// Whether the value (no reference) fits the member as values that fitted it
// before did: by its type entry, or without one by its manager and kind.
[[gnu::always_inline]] inline bool FitsAsBefore(const LiteralMember& member, const Object& value) {
    if (IQvMeasTypeEntry* entry = value.TypeEntry())
        return entry == member.fitted.Get();
    if (value.Manager() != member.bare || member.bare == nullptr)
        return false;
    return member.bareType == 0 || (value.GetLayout() & LayoutBits::TypeIdMask) == member.bareType;
}

}  // namespace

bool StructRecord::FillLiteral(StructRecord& record, Object* values, std::uint32_t count, Result& result) {
    IQvMeasTypeEntry* type = record.type.Get();
    if (type == nullptr || record.flags != 0 || !record.bytes.empty() || !record.members.empty() || !HasSubItems(type))
        return false;
    LiteralPlan* plan = LiteralPlanOf(type);
    if (plan == nullptr || !plan->named)
        return false;
    if (count == 0) {
        if (!plan->prototyped)
            return false;
        record.members = plan->prototype.members;
        result = Result();
        return true;
    }
    if (count != plan->members.size() || values == nullptr)
        return false;
    // Every value is checked before one is taken; a value that does not fit
    // as one did before is named as AssignPositional names it (and what
    // fits so is remembered).
    std::vector<Object> members(count);
    std::uint64_t atOnce = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        LiteralMember& member = plan->members[i];
        const Object* value = Object::Deref(&values[i]);
        if (!value->IsReference() && FitsAsBefore(member, *value)) {
            atOnce |= std::uint64_t{1} << i;
            continue;
        }
        Object copy;
        Object::Assign(copy, *value);
        if (TypeNameOf(copy) != member.typeName) {
            result = MemberTypeMismatch(QV_HERE);
            return true;
        }
        if (!value->IsReference()) {
            if (value->TypeEntry() != nullptr) {
                member.fitted = QvComRef<IQvMeasTypeEntry>(value->TypeEntry());
            } else if (const std::optional<std::uint64_t> kind = BareKind(*value);
                       kind && copy.TypeEntry() != nullptr) {
                member.bare = value->Manager();
                member.bareType = *kind;
                member.derived = QvComRef<IQvMeasTypeEntry>(copy.TypeEntry());
            }
        }
        Object::MoveAssign(members[i], copy);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((atOnce >> i & 1u) == 0)
            continue;
        Object& slot = values[i];
        Object* value = Object::Deref(&slot);
        const bool bare = value->TypeEntry() == nullptr;
        if (value == &slot)
            Object::MoveAssign(members[i], slot);
        else
            Object::Assign(members[i], *value);
        // A plain scalar keeps no entry (the derived one tells nothing it
        // does not); a text takes the derived entry naming it.
        if (bare && ScriptDetail::PlainScalarType(members[i].Manager()) == 0)
            Object::ReplaceTypeEntry(members[i], plan->members[i].derived.Get());
    }
    record.members = std::move(members);
    result = Result();
    return true;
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

// The image places of the record's type where its image is `size` bytes
// and each member holds a plain scalar of the manager the plan has for it
// (no reference, no nested struct): null for every other record.
const LiteralPlan* FlatImagePlan(const StructRecord& record, std::uint32_t size) noexcept {
    IQvMeasTypeEntry* type = record.type.Get();
    if (type == nullptr || record.flags != 0)
        return nullptr;
    const LiteralPlan* plan = FoundLiteralPlan(type);
    if (plan == nullptr || !plan->imaged || plan->imageSize != size || plan->image.size() != record.members.size())
        return nullptr;
    for (std::size_t i = 0; i < plan->image.size(); ++i) {
        if (record.members[i].Manager() != plan->image[i].manager)
            return nullptr;
    }
    return plan;
}

// The record's members written at their places in the image (FlatImagePlan).
void StoreFlatImage(const StructRecord& record, const LiteralPlan& plan, std::uint8_t* data) noexcept {
    for (std::size_t i = 0; i < plan.image.size(); ++i)
        CopyScalarBytes(data + plan.image[i].offset, record.members[i].Storage(), plan.image[i].bytes);
}

}  // namespace

Result StructRecord::LoadImage(StructRecord& record, const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Image is null.", QV_HERE);
    if (const LiteralPlan* plan = FlatImagePlan(record, size)) {
        for (std::size_t i = 0; i < plan->image.size(); ++i)
            CopyScalarBytes(record.members[i].Storage(), data + plan->image[i].offset, plan->image[i].bytes);
        return Result();
    }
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
    if (const LiteralPlan* plan = FlatImagePlan(record, size)) {
        StoreFlatImage(record, *plan, data);
        return Result();
    }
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

namespace {

// Whether a member owns nothing and holds no reference nor type entry: a
// plain value that may be left as it is and written over.
[[gnu::always_inline]] inline bool HoldsNothing(const Object& member) noexcept {
    const StorageManager manager = member.Manager();
    return manager != &ObjectReferenceManager && member.TypeEntry() == nullptr &&
           HeldKindOf(manager) == HeldKind::Plain;
}

// Records let go of, kept (emptied, their members' room kept) for the next
// copies of a struct, so that a struct copied and dropped over and over (an
// element copied out of a list in a loop) is not allocated each time. A
// record whose members all hold nothing (HoldsNothing) keeps them as they
// are: a copy of a struct of no more members than they have room for, each
// a plain value of its own, writes them over (CopyOverKept) rather than
// making them again.
class SpareRecords {
  public:
    ~SpareRecords() {
        closed_ = true;
        for (std::uint32_t i = 0; i < count_; ++i)
            delete records_[i];
        count_ = 0;
    }
    // A spare record (no type; no members but those kept), or null.
    StructRecord* Take() noexcept { return count_ != 0 ? records_[--count_] : nullptr; }
    // The record Take would give, left kept.
    StructRecord* Peek() const noexcept { return count_ != 0 ? records_[count_ - 1] : nullptr; }
    // The record emptied and kept on top, or deleted where it keeps room of
    // its own. Where enough are kept, the one on top goes in its place: the
    // record let go of last is the one the next copy or element read takes,
    // so that a loop over structs of another member count than the records
    // kept before finds records of its count after its first turns.
    // (`heldNothing`: its members are known to hold nothing.)
    void Give(StructRecord* record, bool heldNothing = false) noexcept {
        const std::size_t count = heldNothing ? 0 : record->members.size();
        const Object* members = record->members.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (!HoldsNothing(members[i])) {
                record->members.clear();
                break;
            }
        }
        record->bytes.clear();
        record->type = nullptr;
        record->flags = 0;
        if (closed_ || record->members.capacity() > kMembersKept || record->bytes.capacity() != 0) {
            delete record;
        } else if (count_ < kKept) {
            records_[count_++] = record;
        } else {
            delete records_[count_ - 1];
            records_[count_ - 1] = record;
        }
    }

  private:
    static constexpr std::uint32_t kKept = 32;
    static constexpr std::size_t kMembersKept = 32;
    StructRecord* records_[kKept] = {};
    std::uint32_t count_ = 0;
    bool closed_ = false;  // the thread is ending: records are deleted
};

thread_local SpareRecords spareRecords;

// A kept record's members (which hold nothing) made `count`, within the
// room they keep, so that a record let go of by a struct of another member
// count serves; false where the room is too small.
bool FitKeptMembers(StructRecord& spare, std::size_t count) noexcept {
    if (spare.members.size() == count)
        return true;
    if (spare.members.capacity() < count)
        return false;
    spare.members.resize(count);
    return true;
}

// The copy a record's copy gives, written over a spare record whose kept
// members (holding nothing, no type entry) have room for the record's:
// where the record holds its members as plain values of their own
// (PlainMembers), no image. False, the spare as it was, otherwise.
bool CopyOverKept(StructRecord& spare, const StructRecord& record) noexcept {
    const std::size_t count = record.members.size();
    bool entries = false;
    if (count == 0 || !record.bytes.empty() || StructRecord::IsContiguous(record) || !PlainMembers(record, entries) ||
        count != StructRecord::MemberCount(record) || !FitKeptMembers(spare, count))
        return false;
    CopyPlainMembers(spare.members.data(), record.members.data(), count, entries);
    spare.flags = record.flags;
    spare.type = record.type;
    return true;
}

StructRecord* CopyOfRecord(const StructRecord& record) {
    StructRecord* spare = spareRecords.Take();
    if (spare == nullptr)
        return new StructRecord(record);
    if (CopyOverKept(*spare, record))
        return spare;
    try {
        *spare = record;
    } catch (...) {
        spareRecords.Give(spare);
        throw;
    }
    return spare;
}

}  // namespace

bool StructRecord::QuickCopy(Object& target, const Object& source) noexcept {
    if (source.Manager() != &StructManager || target.TypeEntry() != nullptr ||
        HeldKindOf(target.Manager()) != HeldKind::Plain)
        return false;
    const auto* record = static_cast<const StructRecord*>(LoadPointer(&source));
    StructRecord* spare = spareRecords.Peek();
    if (record == nullptr || spare == nullptr || !CopyOverKept(*spare, *record))
        return false;
    (void)spareRecords.Take();
    StorePointer(&target, spare);
    target.SetManager(&StructManager);
    if (source.TypeEntry() != nullptr)
        Object::ReplaceTypeEntry(target, source.TypeEntry());
    return true;
}

bool StructRecord::QuickRelease(Object& value) noexcept {
    if (value.Manager() != &StructManager)
        return false;
    auto* record = static_cast<StructRecord*>(LoadPointer(&value));
    if (record == nullptr || !record->bytes.empty())
        return false;
    // (A manager that the member before had too is told at once.)
    StorageManager known = nullptr;
    for (const Object& member : record->members) {
        if (member.TypeEntry() != nullptr)
            return false;
        if (member.Manager() != known) {
            if (!HoldsNothing(member))
                return false;
            known = member.Manager();
        }
    }
    ClearStorage(&value);
    BecomeEmpty(&value);
    spareRecords.Give(record, true);
    return true;
}

namespace {

// An element of a flat struct type (the plan's image places, for an image
// of `size` bytes) read from its image into a spare record whose kept
// members have room for as many, into a target that holds nothing: each
// member the plain scalar the prototype holds there, of the element's
// bytes. False, nothing changed, where there is no such plan or spare, or
// the prototype's members carry type entries.
bool ImageIntoSpare(Object& target, IQvMeasTypeEntry* type, const LiteralPlan* plan, const std::uint8_t* data,
                    std::uint32_t size) noexcept {
    StructRecord* spare = spareRecords.Peek();
    if (data == nullptr || plan == nullptr || !plan->imaged || plan->imageSize != size || plan->imageEntries ||
        spare == nullptr || target.TypeEntry() != nullptr || HeldKindOf(target.Manager()) != HeldKind::Plain ||
        !FitKeptMembers(*spare, plan->image.size()))
        return false;
    (void)spareRecords.Take();
    Object* members = spare->members.data();
    for (std::size_t i = 0; i < plan->image.size(); ++i) {
        const ImageMember& place = plan->image[i];
        ClearStorage(&members[i]);
        CopyScalarBytes(members[i].Storage(), data + place.offset, place.bytes);
        members[i].SetManager(place.manager);
    }
    spare->type = QvComRef<IQvMeasTypeEntry>(type);
    spare->flags = 0;
    StorePointer(&target, spare);
    target.SetManager(&StructManager);
    Object::ReplaceTypeEntry(target, type);
    return true;
}

}  // namespace

Result StructRecord::FromImage(Object& target, IQvMeasTypeEntry* type, const std::uint8_t* data, std::uint32_t size) {
    const LiteralPlan* plan = type != nullptr ? LiteralPlanOf(type) : nullptr;
    if (ImageIntoSpare(target, type, plan, data, size))
        return Result();
    StructRecord record(type);
    // The members of a type whose members Build makes alike every time are
    // the prototype's copies.
    if (plan != nullptr && plan->prototyped)
        record.members = plan->prototype.members;
    else
        QV_TRY(Build(record, false));
    QV_TRY(LoadImage(record, data, size));
    return Object::SetStructMoved(target, record, type);
}

bool StructRecord::QuickFromImage(Object& target, IQvMeasTypeEntry* type, const std::uint8_t* data,
                                  std::uint32_t size) noexcept {
    return ImageIntoSpare(target, type, type != nullptr ? FoundLiteralPlan(type) : nullptr, data, size);
}

bool StructRecord::QuickStoreImage(const Object& value, IQvMeasTypeEntry* type, std::uint8_t* data,
                                   std::uint32_t size) noexcept {
    if (value.Manager() != &StructManager || data == nullptr)
        return false;
    const auto* record = static_cast<const StructRecord*>(LoadPointer(&value));
    if (record == nullptr || record->type.Get() != type)
        return false;
    const LiteralPlan* plan = FlatImagePlan(*record, size);
    if (plan == nullptr)
        return false;
    StoreFlatImage(*record, *plan, data);
    return true;
}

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
                StorePointer(other, CopyOfRecord(*record));
                other->SetManager(&StructManager);
            }
            return nullptr;
        case StorageAction::Destroy:
            ClearStorage(self);
            BecomeEmpty(self);
            if (record != nullptr)
                spareRecords.Give(record);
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
