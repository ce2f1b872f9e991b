// Struct values: one value of a structured type (a type entry with
// sub-items, one per member).
//
// A type of definite byte size is laid out contiguously: the record keeps one
// byte image of the type's size and each member is a view (or element
// reference) into it at the member's offset. A type of dynamic size keeps no
// image and each member owns its value. A member that is a struct itself
// holds a nested record of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

struct StructRecord {
    static constexpr std::uint32_t kContiguous = 1;

    std::uint32_t flags = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<Object> members;
    QvComRef<IQvMeasTypeEntry> type;

    StructRecord() = default;
    explicit StructRecord(IQvMeasTypeEntry* structType) : type(structType) {}
    // The copy builds its own members over its own image; failures of the
    // rebuild are not reported (the copy keeps what was built).
    StructRecord(const StructRecord& other);
    StructRecord(StructRecord&& other) noexcept;
    StructRecord& operator=(const StructRecord& other);
    StructRecord& operator=(StructRecord&& other) noexcept;
    ~StructRecord() = default;

    // Chooses the layout from the type and builds the members.
    static Result Initialize(StructRecord& record);
    static Result Build(StructRecord& record, bool contiguous);
    static Result AssignFrom(StructRecord& destination, const StructRecord& source);
    // A copy of `source` written over `destination`, a record of the same
    // type, member by member where it lies (no record made, none freed):
    // where both hold their members as values of their own, and each pair
    // of members are plain values or, in turn, such records, so that no
    // step of the copy can fail. False,
    // nothing changed, for every other case.
    static bool CopyOverInPlace(StructRecord& destination, const StructRecord& source) noexcept;
    // The same for two struct values (no reference followed), the target
    // taking the source's type entry as Object::Assign gives it.
    static bool CopyOverInPlace(Object& target, const Object& source) noexcept;
    static Result AssignPositional(StructRecord& record, const Object* values, std::uint32_t count);
    // A copy of the struct value `source` (no reference) made without a step
    // that can fail, into `target`, which owns nothing (empty, a plain
    // scalar or a reference; no type entry): where the record holds its
    // members as plain values of their own and a record let go of before,
    // with room for as many members, is kept to be written over. The target takes the
    // source's type entry, as Object::Assign gives it. False, nothing
    // changed, otherwise.
    static bool QuickCopy(Object& target, const Object& source) noexcept;
    // The struct value `value` (no reference) let go of, its record kept for
    // the next copies, where its members own nothing (so that nothing else
    // is let go of with it); the value left empty, its type entry kept.
    // False, nothing changed, otherwise.
    static bool QuickRelease(Object& value) noexcept;
    static Result AssignNamed(StructRecord& record, const Object* keys, const Object* values, std::uint32_t count);
    // A struct literal: `record`, an empty record of a struct type (no
    // image, no members, as a literal's constant holds it), takes `count`
    // values (stack slots, each a value or a reference to one) as
    // AssignPositional gives them to a record built of its type, or, with no
    // values, the members Build makes. A value a slot holds itself is moved
    // into its member. The members' type names are worked out once per type
    // and a value's fit is decided by what it is (a plain scalar or text
    // without a type entry of its own) or by the type entry it carries,
    // without making names. False, nothing changed, where the literal takes
    // the general road; true otherwise, with a failure in `result` (nothing
    // taken from the slots then).
    static bool FillLiteral(StructRecord& record, Object* values, std::uint32_t count, Result& result);
    // A value written into one member (a field write) when the member or the
    // value is a struct: a member of its own takes a copy of a value of its
    // type; a nested record over a fixed image takes the value's members.
    static Result AssignMember(StructRecord& record, Object& member, const Object& value);
    // A contiguous record's values read from, or written as, a byte image of
    // its type's size (an element of an array of the type): members over
    // the record's image and nested records at their members' offsets.
    static Result LoadImage(StructRecord& record, const std::uint8_t* data, std::uint32_t size);
    static Result StoreImage(const StructRecord& record, std::uint8_t* data, std::uint32_t size);
    // A struct of the type (each member a value of its own, as a literal's
    // copy has) holding the values of the image, into `target`.
    static Result FromImage(Object& target, IQvMeasTypeEntry* type, const std::uint8_t* data, std::uint32_t size);
    // The same without a step that can fail, for a type of plain scalar
    // members whose image places an earlier FromImage of the type worked
    // out, into a `target` that owns nothing (empty, a plain scalar or a
    // reference; no type entry), its record one let go of before: false,
    // nothing changed, otherwise.
    static bool QuickFromImage(Object& target, IQvMeasTypeEntry* type, const std::uint8_t* data,
                               std::uint32_t size) noexcept;
    // StoreImage of a struct value (no reference) whose record is of the
    // type entry `type` itself and holds, as such a FromImage makes them,
    // plain scalars at those places: false, nothing written, otherwise.
    static bool QuickStoreImage(const Object& value, IQvMeasTypeEntry* type, std::uint8_t* data,
                                std::uint32_t size) noexcept;
    // The first member whose name equals the text byte for byte, or null.
    static Object* FindMember(StructRecord& record, const char* name, std::size_t length) noexcept;
    static bool IsContiguous(const StructRecord& record) noexcept { return (record.flags & kContiguous) != 0; }
    static std::uint32_t MemberCount(const StructRecord& record) noexcept;
    static Object* MemberAt(StructRecord& record, std::uint32_t index) noexcept { return &record.members[index]; }
    static QvComRef<IQvMeasTypeEntry>* TypeField(StructRecord& record) noexcept { return &record.type; }
};

// Struct types a script declares are known by their GUID (a digest of the
// whole entry, so equal GUIDs stand for equal types): a member or array
// element of such a type, named in an entry by its type name and GUID, is
// made of it (`StructRecord::Build`, arrays of the type). The types are kept
// for the life of the process, one per distinct declaration.
void KeepDeclaredStructType(IQvMeasTypeEntry* type);
QvComRef<IQvMeasTypeEntry> DeclaredStructType(const GUID& guid);
// The same for the arrays of those types the script declares (a type of the
// script's own, not catalogued), by their element's GUID and type text.
void KeepDeclaredArrayType(IQvMeasTypeEntry* type);
QvComRef<IQvMeasTypeEntry> DeclaredArrayType(const GUID& guid, const std::string& name);

extern const TypeTag kStructTag;
inline constexpr std::uint32_t kStructRecordSize = 64;

void* StructManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

}  // namespace QvMeasSrv
