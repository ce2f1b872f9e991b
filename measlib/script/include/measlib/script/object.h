// The script value.
//
// Every constant, variable, argument, result, stack slot, collection element
// and struct member of a script is an `Object`: 16 bytes of inline storage,
// the storage manager that interprets them, and a counted type-entry
// reference that may be null. The manager is one plain function per stored
// kind, called with an action number; the kind of a value is the identity of
// the tag its manager answers with.
//
// Conventions of the operations below:
//   - queries follow one object reference first (the object a reference
//     points to is asked); they never fail and answer zero, false or null
//     for empty objects and kinds they do not know;
//   - setters write the target itself (they never follow a reference), put
//     the new value in place before the old one is destroyed, and replace the
//     type entry (new one referenced first, old one released);
//   - views and element references never own the memory they refer to: its
//     owner keeps it valid and in place while any such value exists.
// Objects take no locks; one thread uses an object at a time. Only reference
// counts (type entries, shared records) change atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/foundation/string_view.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/com_ref.h"

namespace QvMeasSrv {

class IQvMeasTypeEntry;
class ITypeResolver;
class Regex;
class GlobMatcher;
class Object;
class CallableObject;
struct StringHolder;
struct WstringHolder;
struct TimerRecord;
struct ListRecord;
struct MapRecord;
struct DictRecord;
struct StructRecord;
struct TensorRecord;
struct VectorView;
struct MatrixView;
struct StructArrayView;
struct StructArrayBuffer;
struct PackedBits;

// --- storage-manager protocol ------------------------------------------------

// The per-kind identity: each manager owns one static tag, and two values are
// of the same stored kind exactly when their managers answer the same tag.
struct TypeTag {
    const char* name;
};

enum class StorageAction : std::uint32_t {
    TypeQuery = 0,      // tag: the stored value's address when it is the own tag
    Move = 1,           // other receives the value; the source becomes empty
    Copy = 2,           // other receives an independent copy
    Destroy = 3,        // frees what the storage owns; the object becomes empty
    HolderAddress = 4,  // heap-held values: the storage address
    TypeTag = 5,        // the manager's tag
    Layout = 6,         // info: 64-bit word, bits 0-33 replaced
    Sizes = 7,          // info: ObjectSizes
    Dims = 8,           // info: ObjectDims
    Data = 9,           // info: ObjectDataAddress
};

using StorageManager = void* (*)(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

struct ObjectSizes {
    std::uint32_t holderSize;   // bytes of what the storage holds (scalar, holder, record)
    std::uint32_t elementSize;  // bytes of one element
};

struct ObjectDims {
    std::uint32_t rank;  // 0 to 3
    std::uint32_t d0;
    std::uint32_t d1;
    std::uint32_t d2;
};

struct ObjectDataAddress {
    void* value;  // the stored value (storage or heap record)
    void* data;   // the first element
};

// Three extents handed to the factories; 0xFFFFFFFF reads as 1.
struct Dimensions {
    std::uint32_t d0 = 1;
    std::uint32_t d1 = 1;
    std::uint32_t d2 = 1;
};

// The manager of every empty object.
void* EmptyManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
// The manager of a reference to another object.
void* ObjectReferenceManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// --- the layout word ------------------------------------------------------------

// Value classes (bits 5-9, and as element class bits 29-33).
namespace ValueClass {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Compound = 1;
inline constexpr std::uint32_t Float = 3;
inline constexpr std::uint32_t ElementReference = 4;
inline constexpr std::uint32_t Signed = 14;
inline constexpr std::uint32_t Unsigned = 15;
}  // namespace ValueClass

namespace LayoutBits {
inline constexpr std::uint64_t Mask = 0x3FFFFFFFFull;  // the 34 bits of the word
inline constexpr std::uint64_t TypeIdMask = 0x1F;
inline constexpr std::uint64_t ClassMask = 0x3E0;
inline constexpr std::uint64_t Const = 1ull << 10;
inline constexpr std::uint64_t NotOwning = 1ull << 18;
inline constexpr std::uint64_t ReadOnlyTarget = 1ull << 19;
inline constexpr std::uint64_t ArrayShape = 3ull << 21;
inline constexpr unsigned ElementShift = 24;
}  // namespace LayoutBits

// The 10-bit element descriptor of a basic type (type id in its low five bits,
// class in its high five): the low ten bits of that type's scalar word; 0 for
// OBJECT, STRING, WSTRING and ids above 15.
std::uint32_t ElementDescriptor(TypeId type) noexcept;
// Element size of BOOL ... LCOMPLEX; 0 for every other id.
std::uint32_t ElementByteSize(TypeId type) noexcept;
// True for BOOL ... LCOMPLEX.
inline bool IsElementTypeId(TypeId type) noexcept {
    return static_cast<std::uint8_t>(type) >= 1 && static_cast<std::uint8_t>(type) <= 13;
}

// Largest number of elements or pairs a single insertion may bring a
// collection to.
inline constexpr std::uint32_t kCollectionLimit = 0x100000;

// --- the value -----------------------------------------------------------------

class Object {
  public:
    // Empty: zero storage, the empty manager, no type entry.
    Object() noexcept : storage_{}, manager_(&EmptyManager), typeEntry_(nullptr) {}
    // Copy of the value (the source's Copy action) and its type entry; no
    // reference is followed.
    Object(const Object& other);
    // Takes the value and the type entry; the source is left empty.
    Object(Object&& other) noexcept;
    // Object::Assign.
    Object& operator=(const Object& other) { return Assign(*this, other); }
    // Object::MoveAssign.
    Object& operator=(Object&& other) noexcept { return MoveAssign(*this, other); }
    // Releases the type entry, then destroys the value (nothing to do for
    // an empty object without type entry).
    ~Object() {
        if (typeEntry_ != nullptr || manager_ != &EmptyManager)
            Destruct();
    }

    // --- raw access for storage managers -----------------------------------
    unsigned char* Storage() noexcept { return storage_; }
    const unsigned char* Storage() const noexcept { return storage_; }
    StorageManager Manager() const noexcept { return manager_; }
    void SetManager(StorageManager manager) noexcept { manager_ = manager; }
    IQvMeasTypeEntry* TypeEntry() const noexcept { return typeEntry_; }
    // Hands the counted reference to the caller and clears the field.
    IQvMeasTypeEntry* DetachTypeEntry() noexcept {
        IQvMeasTypeEntry* entry = typeEntry_;
        typeEntry_ = nullptr;
        return entry;
    }
    // Takes over a counted reference; the old entry is released.
    void AdoptTypeEntry(IQvMeasTypeEntry* entry) noexcept;
    // Calls the manager of this object itself (no reference followed). A
    // copy that runs out of memory throws, so that the caller (the
    // interpreter turns it into a failed run) sees it.
    void* Act(StorageAction action, Object* other = nullptr, const TypeTag* tag = nullptr, void* info = nullptr) const;

    // --- queries (follow one reference) ------------------------------------
    std::uint64_t GetLayout() const noexcept;  // low 34 bits
    std::uint8_t GetTypeId() const noexcept;
    std::uint8_t GetElementTypeId() const noexcept;
    ObjectDims GetDimsRecord() const noexcept;
    std::uint32_t GetRank() const noexcept;
    Dimensions GetDims() const noexcept;
    std::uint32_t GetDim(unsigned index) const noexcept;  // 0..2; others give 0
    std::uint32_t GetCount() const noexcept;              // d0 * d1 * d2 in 32 bits
    ObjectSizes GetSizes() const noexcept;
    std::uint32_t GetElementSize() const noexcept;
    std::uint32_t GetByteSize() const noexcept;  // count * element size in 32 bits
    ObjectDataAddress GetDataAddress() const noexcept;
    void* GetData() const noexcept;  // the first element; null for an empty object
    template <class T>
    T* GetDataAs() const noexcept {
        return static_cast<T*>(GetData());
    }
    const TypeTag* GetTag() const noexcept;  // null for an empty object

    bool IsScalar() const noexcept { return GetRank() == 0; }
    bool IsVector() const noexcept { return GetRank() == 1; }
    bool IsMatrix() const noexcept { return GetRank() == 2; }
    bool IsEmpty() const noexcept;
    bool IsConst() const noexcept;
    bool IsView() const noexcept;
    bool IsReadOnlyTarget() const noexcept;
    bool IsElementReference() const noexcept;
    bool OwnsData() const noexcept;
    bool RefersToForeignData() const noexcept;
    bool IsReadOnlyData() const noexcept;
    bool IsInteger() const noexcept;
    bool IsNumber() const noexcept;
    bool IsPrintable() const noexcept;
    bool IsIntegral() const noexcept;
    bool HasDynamicSize() const noexcept;

    // Kind queries (follow one reference).
    bool HasTag(const TypeTag* tag) const noexcept;
    bool IsList() const noexcept;
    bool IsMap() const noexcept;
    bool IsDict() const noexcept;
    bool IsString() const noexcept;   // STRING holder or STRING view
    bool IsWstring() const noexcept;  // WSTRING holder or WSTRING view
    bool IsGuid() const noexcept;
    bool IsTimer() const noexcept;
    bool IsRegex() const noexcept;
    bool IsGlob() const noexcept;
    bool IsCallable() const noexcept;
    bool IsStruct() const noexcept;
    bool IsStructArray() const noexcept;   // owned, or the read-only struct-array view
    bool IsStatus() const noexcept;        // the STATUS kind: never created here
    bool IsInterface() const noexcept;     // the INTERFACE kind: never created here
    bool IsStatusRecord() const noexcept;  // a status value of the interpreter
    bool IsClass() const noexcept;
    bool IsInstance() const noexcept;
    bool IsBoundMethod() const noexcept;
    // These two do not follow a reference.
    bool IsReference() const noexcept;
    bool IsOkStatus() const noexcept;  // false only for a result holder with an error

    // --- references ---------------------------------------------------------
    // The referred object, or the object itself when it is no reference.
    static Object* Deref(Object* object) noexcept {
        if (object == nullptr || object->manager_ != &ObjectReferenceManager)
            return object;
        Object* target;
        std::memcpy(&target, object->storage_, sizeof(target));
        return target != nullptr ? target : object;
    }
    static const Object* Deref(const Object* object) noexcept { return Deref(const_cast<Object*>(object)); }
    static Object* GetReferenceTarget(const Object* object) noexcept;
    // A reference to the object, or a copy of it when it is a reference itself.
    static Object MakeReference(const Object& object) noexcept;
    IQvMeasTypeEntry** GetTypeEntrySlot() noexcept;

    // --- whole values (no reference followed unless said) -------------------
    static Object& Assign(Object& target, const Object& source);
    // Build the (empty) target from the object the source refers to.
    static void CopyFrom(Object& target, const Object& source);
    static void MoveFrom(Object& target, Object& source) noexcept;
    // Both sides followed once: type entry first, then a copy of the value.
    static Result AssignValue(Object& target, const Object& source);
    static void MoveAssignThrough(Object& target, Object& source) noexcept;
    static void SwapThrough(Object& first, Object& second) noexcept;
    static void Reset(Object& object) noexcept;
    // Exchanges values only; type entries stay where they are.
    static void Swap(Object& a, Object& b) noexcept;
    static Object& MoveAssign(Object& target, Object& source) noexcept;
    // Destroys the value only; the type entry stays.
    static void DestroyValue(Object& object) noexcept;
    // Stores the entry (QvAddRef) and releases the old one, when they differ.
    static void ReplaceTypeEntry(Object& object, IQvMeasTypeEntry* entry) noexcept;
    // Copies `source` (no reference followed) into a temporary and swaps it
    // into the target; the target's old value is destroyed afterwards.
    static void ReplaceValueByCopy(Object& target, const Object& source);
    // Installs a value built in `temporary` (emptied) into the target.
    static void InstallValue(Object& target, Object& temporary) noexcept;

    // --- type entries ---------------------------------------------------------
    // The address of the type-entry field, derived and stored once when null.
    IQvMeasTypeEntry** GetTypeEntry(ITypeResolver* resolver = nullptr);
    // The entry that describes what the object holds (a counted reference).
    QvComRef<IQvMeasTypeEntry> DeriveTypeEntry(ITypeResolver* resolver, bool withSizes) const;
    // Gives an object without type entry its derived entry.
    static Result BindType(Object& object, bool exact, ITypeResolver* resolver = nullptr);
    static Result BindTypeEntry(Object& object, IQvMeasTypeEntry* entry);

    // --- scalar setters (the target itself; always success) ----------------
    static Result SetBool(Object& target, bool value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetBoolByte(Object& target, std::uint8_t byte, IQvMeasTypeEntry* entry = nullptr);
    static Result SetSint(Object& target, std::int8_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetInt(Object& target, std::int16_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetDint(Object& target, std::int32_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetLint(Object& target, std::int64_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetUsint(Object& target, std::uint8_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetUint(Object& target, std::uint16_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetUdint(Object& target, std::uint32_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetUlint(Object& target, std::uint64_t value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetReal(Object& target, float value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetLreal(Object& target, double value, IQvMeasTypeEntry* entry = nullptr);
    static Result SetComplex(Object& target, const float (&value)[2], IQvMeasTypeEntry* entry = nullptr);
    static Result SetLcomplex(Object& target, const double (&value)[2], IQvMeasTypeEntry* entry = nullptr);
    // A scalar of any of BOOL ... LCOMPLEX from the element bytes at `value`
    // (zero when null); false for other type ids.
    static bool SetScalarBytes(Object& target, TypeId type, const void* value, IQvMeasTypeEntry* entry);
    // Takes the holder over; the caller's holder is left the empty text.
    static Result SetString(Object& target, StringHolder& holder, IQvMeasTypeEntry* entry = nullptr);
    static Result SetWstring(Object& target, WstringHolder& holder, IQvMeasTypeEntry* entry = nullptr);
    static Result SetTimer(Object& target, const TimerRecord& record, IQvMeasTypeEntry* entry = nullptr);
    static Result SetList(Object& target, const ListRecord& record, IQvMeasTypeEntry* entry = nullptr);
    // The 16 bytes as a GUID value; the type entry is released and cleared.
    static Result SetGuid(Object& target, const void* bytes16);
    // A copy of the holder; the type entry is untouched.
    static Object& AssignStringCopy(Object& target, const StringHolder& holder);
    // A STRING of the bytes (no type entry).
    static Result SetStringFromText(Object& target, const char* text, std::size_t length);

    // Constructors of a scalar without type entry.
    static Object FromBool(bool value) noexcept;
    static Object FromUdint(std::uint32_t value) noexcept;
    static Object FromLint(std::int64_t value) noexcept;
    static Object FromLreal(double value) noexcept;
    static Object FromComplex(const float (&value)[2]) noexcept;
    static Object FromLcomplex(const double (&value)[2]) noexcept;
    // A read-only STRING view of the text; no type entry.
    static Object FromStringView(BasicStringView<char const> text) noexcept;

    // --- owned arrays (the target itself) -------------------------------------
    // Elements of BOOL ... LCOMPLEX copied from `data` (zero when null).
    // Byte sizes above 4294967295 give 0x8005, a failed allocation 1802; the
    // target is then unchanged.
    static Result SetOwnedVector(Object& target, TypeId element, const void* data, std::uint32_t count,
                                 IQvMeasTypeEntry* entry = nullptr);
    static Result SetOwnedMatrix(Object& target, TypeId element, const void* data, std::uint32_t d0, std::uint32_t d1,
                                 IQvMeasTypeEntry* entry = nullptr);
    // The type entry is not touched.
    static Result SetOwnedTensor(Object& target, TypeId element, const TensorRecord& source);
    // Takes the buffer over; the descriptor is left with no buffer, element
    // size 1 and count 0.
    static Result SetOwnedStructArray(Object& target, StructArrayBuffer& buffer, IQvMeasTypeEntry* entry = nullptr);

    // --- views and references (the target itself; always success) ------------
    static Result SetElementReference(Object& target, TypeId element, const void* address, bool readOnly,
                                      IQvMeasTypeEntry* entry = nullptr);
    static Result SetVectorView(Object& target, TypeId element, const VectorView& view, bool readOnly,
                                IQvMeasTypeEntry* entry = nullptr);
    static Result SetMatrixView(Object& target, TypeId element, const MatrixView& view, bool readOnly,
                                IQvMeasTypeEntry* entry = nullptr);
    static Result SetTensorView(Object& target, TypeId element, const TensorRecord& view, bool readOnly,
                                IQvMeasTypeEntry* entry = nullptr);
    static Result SetStructArrayView(Object& target, const StructArrayView& view, bool readOnly,
                                     IQvMeasTypeEntry* entry = nullptr);
    static Result SetStringView(Object& target, BasicStringView<char const> view, bool readOnly,
                                IQvMeasTypeEntry* entry = nullptr);
    static Result SetWstringView(Object& target, BasicStringView<char16_t const> view, bool readOnly,
                                 IQvMeasTypeEntry* entry = nullptr);
    // A result holder of a copy of the result (the reference followed; the
    // type entry released).
    static Result SetStatus(Object& target, const Result& result);
    // The Result of a result holder, or null.
    const Result* GetHeldResult() const noexcept;

    // --- conversions and text forms ---------------------------------------------
    static Result MakeOwned(Object& object);
    static Result ChangeAddress(Object& object, void* address);
    static Result ConvertInPlace(Object& object, std::uint8_t targetType);
    static Result ToString(const Object& object, std::string& text);
    // The text form of a plain BOOL or integer scalar (what ToString gives)
    // made straight into `text` (which may be `object` itself); false,
    // nothing done, for any other value.
    static bool PlainScalarToText(const Object& object, Object& text) noexcept;
    static Result FromString(const char* text, std::size_t length, Object& target);
    static Result ResizeToByteSize(Object& object, std::uint32_t byteSize);
    static Result Resize(Object& object, std::uint32_t rank, const Dimensions& dims);

    // --- collections, structs, patterns, callables ------------------------------
    static Result SetMap(Object& target, MapRecord& record, IQvMeasTypeEntry* entry = nullptr);
    static Object& SetDict(Object& target, DictRecord& record);
    static Object& SetListMoved(Object& target, ListRecord& record);
    static Result SetStructMoved(Object& target, StructRecord& record, IQvMeasTypeEntry* entry = nullptr);
    // Follows references on the target first.
    static Result SetStruct(Object& target, StructRecord& record, IQvMeasTypeEntry* entry = nullptr);
    static Object& SetGlob(Object& target, const GlobMatcher& matcher);
    static Result AssignGlob(Object& target, const GlobMatcher& matcher, IQvMeasTypeEntry* entry = nullptr);
    static Result SetRegex(Object& target, const Regex& regex, IQvMeasTypeEntry* entry = nullptr);
    static Result SetCallable(Object& target, const CallableObject& callable, IQvMeasTypeEntry* entry = nullptr);

    // The list record to change: where other copies of the list share it,
    // the value (the one a reference refers to) is given a record of its
    // own first (a failed allocation throws std::bad_alloc).
    ListRecord* GetList() const;
    // The list record to read, shared or not; null for what is no list.
    const ListRecord* PeekList() const noexcept;
    // The record to change, the value's own (see RecordOwners); throws
    // std::bad_alloc.
    MapRecord* GetMap() const;
    DictRecord* GetDict() const;
    // The record to read, left as it is.
    const MapRecord* PeekMap() const noexcept;
    const DictRecord* PeekDict() const noexcept;
    StructRecord* GetStruct() const noexcept;
    TimerRecord* GetTimer() const noexcept;
    const Regex* GetRegex() const noexcept;
    const GlobMatcher* GetGlob() const noexcept;
    CallableObject* GetCallable() const noexcept;
    // The 16 bytes of a GUID value, or null.
    const unsigned char* GetGuidBytes() const noexcept;

    // Key equality of two values (same type ids, byte sizes and data bytes).
    static bool Equals(const Object& a, const Object& b) noexcept;
    static bool NotEquals(const Object& a, const Object& b) noexcept { return !Equals(a, b); }
    // A BOOL vector against a packed bit set.
    static bool EqualsBits(const Object& object, const PackedBits& bits) noexcept;
    static Result SetBoolVectorFromBits(Object& target, const PackedBits& bits);

  private:
    void Destruct() noexcept;
    // The general paths of MoveAssign and ReplaceValueByCopy, past the
    // cases they take in line.
    static Object& MoveAssignInGeneral(Object& target, Object& source) noexcept;
    static void ReplaceValueByCopyInGeneral(Object& target, const Object& source);

    alignas(8) unsigned char storage_[16];
    StorageManager manager_;
    IQvMeasTypeEntry* typeEntry_;
};

static_assert(sizeof(Object) == 32, "the script value is 32 bytes");

// An object and an engaged flag.
class ObjectOptional {
  public:
    ObjectOptional() noexcept = default;
    explicit ObjectOptional(Object&& value) noexcept : object_(std::move(value)), engaged_(true) {}
    bool Engaged() const noexcept { return engaged_; }
    Object& Value() noexcept { return object_; }
    const Object& Value() const noexcept { return object_; }
    void Reset() noexcept;
    void Emplace(Object&& value) noexcept;
    // Not engaged into engaged: the value moves over; the source stays
    // engaged holding an empty object.
    static void MoveAssign(ObjectOptional& self, ObjectOptional& other) noexcept;

  private:
    Object object_;
    bool engaged_ = false;
};

}  // namespace QvMeasSrv
