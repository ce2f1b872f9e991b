// Helpers shared by the storage managers of the script values: writing the
// answers of the describing actions, reading and writing holders in an
// object's inline storage, and the common skeleton of a manager.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "measlib/foundation/error_codes.h"
#include "measlib/script/collections.h"
#include "measlib/script/object.h"
#include "measlib/script/view_storage.h"

namespace QvMeasSrv::ScriptDetail {

// --- answers of actions 6 to 9 (nothing for a null buffer) ------------------------

// The layout word of a STRING text.
inline constexpr std::uint64_t kStringLayoutWord = 0x1C260802E;

inline void WriteLayout(void* info, std::uint64_t word) noexcept {
    if (info == nullptr)
        return;
    auto* out = static_cast<std::uint64_t*>(info);
    *out = (*out & ~LayoutBits::Mask) | (word & LayoutBits::Mask);
}

inline void WriteSizes(void* info, std::uint32_t holder, std::uint32_t element) noexcept {
    if (info == nullptr)
        return;
    auto* out = static_cast<ObjectSizes*>(info);
    out->holderSize = holder;
    out->elementSize = element;
}

inline void WriteDims(void* info, std::uint32_t rank, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) noexcept {
    if (info == nullptr)
        return;
    auto* out = static_cast<ObjectDims*>(info);
    out->rank = rank;
    out->d0 = d0;
    out->d1 = d1;
    out->d2 = d2;
}

inline void WriteScalarDims(void* info) noexcept { WriteDims(info, 0, 1, 1, 1); }

inline void WriteData(void* info, const void* value, const void* data) noexcept {
    if (info == nullptr)
        return;
    auto* out = static_cast<ObjectDataAddress*>(info);
    out->value = const_cast<void*>(value);
    out->data = const_cast<void*>(data);
}

// --- holders in the inline storage --------------------------------------------------

template <class T>
T LoadHolder(const Object* object) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 16, "inline holder");
    T value;
    std::memcpy(&value, object->Storage(), sizeof(T));
    return value;
}

template <class T>
void StoreHolder(Object* object, const T& value) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 16, "inline holder");
    std::memcpy(object->Storage(), &value, sizeof(T));
}

inline void* LoadPointer(const Object* object) noexcept { return LoadHolder<void*>(object); }

inline void StorePointer(Object* object, const void* pointer) noexcept { StoreHolder<const void*>(object, pointer); }

inline void ClearStorage(Object* object) noexcept { std::memset(object->Storage(), 0, 16); }

// A non-trivial value constructed in place in the storage.
template <class T>
T* InlineValue(Object* object) noexcept {
    static_assert(sizeof(T) <= 16 && alignof(T) <= 8, "inline value");
    return std::launder(reinterpret_cast<T*>(object->Storage()));
}

template <class T>
const T* InlineValue(const Object* object) noexcept {
    return std::launder(reinterpret_cast<const T*>(object->Storage()));
}

// Moves the storage bytes and the manager of `self` into the empty `other`
// and leaves `self` empty (for holders that are plain bytes).
inline void MoveBytes(Object* self, Object* other, StorageManager manager) noexcept {
    std::memcpy(other->Storage(), self->Storage(), 16);
    other->SetManager(manager);
    ClearStorage(self);
    self->SetManager(&EmptyManager);
}

inline void CopyBytes(const Object* self, Object* other, StorageManager manager) noexcept {
    std::memcpy(other->Storage(), self->Storage(), 16);
    other->SetManager(manager);
}

inline void BecomeEmpty(Object* self) noexcept { self->SetManager(&EmptyManager); }

constexpr std::uint32_t ElementByteSizeConst(TypeId type) noexcept {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT: return 1;
        case TypeId::INT:
        case TypeId::UINT: return 2;
        case TypeId::DINT:
        case TypeId::UDINT:
        case TypeId::REAL: return 4;
        case TypeId::LINT:
        case TypeId::ULINT:
        case TypeId::LREAL:
        case TypeId::COMPLEX: return 8;
        case TypeId::LCOMPLEX: return 16;
        default: return 0;
    }
}

// A value of type T read from the bytes at `bytes`.
template <class T>
[[gnu::always_inline]] inline T LoadScalar(const unsigned char* bytes) noexcept {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// The 64-bit pattern of the bytes of an integer scalar of type `type`
// (SINT ... ULINT), sign- or zero-extended.
[[gnu::always_inline]] inline std::uint64_t IntegerPatternOf(const unsigned char* bytes, std::uint8_t type) noexcept {
    switch (static_cast<TypeId>(type)) {
        case TypeId::SINT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(LoadScalar<std::int8_t>(bytes)));
        case TypeId::INT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(LoadScalar<std::int16_t>(bytes)));
        case TypeId::DINT:
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(LoadScalar<std::int32_t>(bytes)));
        case TypeId::LINT: return static_cast<std::uint64_t>(LoadScalar<std::int64_t>(bytes));
        case TypeId::USINT: return LoadScalar<std::uint8_t>(bytes);
        case TypeId::UINT: return LoadScalar<std::uint16_t>(bytes);
        case TypeId::UDINT: return LoadScalar<std::uint32_t>(bytes);
        default: return LoadScalar<std::uint64_t>(bytes);
    }
}

// The 34-bit word of a scalar of the element type (0 for other ids).
std::uint64_t ScalarLayoutWord(TypeId type) noexcept;

// The manager of scalars of BOOL ... LCOMPLEX (null for other ids).
StorageManager ScalarManagerOf(TypeId type) noexcept;

// The type id of the plain scalars a manager keeps (BOOL ... LCOMPLEX), 0
// for every other manager.
std::uint8_t PlainScalarTypeOf(StorageManager manager) noexcept;

// Whether the manager is that of STRING texts held by their value (the
// manager the texts are made with or the one their copies get).
bool IsStringHolderManager(StorageManager manager) noexcept;

// The same for WSTRING texts.
bool IsWstringHolderManager(StorageManager manager) noexcept;

// Makes the empty target a STRING of `length` characters (not yet written:
// the caller fills GetData() with them); false, the target left empty, when
// there is no memory for them.
bool MakeStringOfLength(Object& target, std::uint32_t length) noexcept;

// --- plain values ----------------------------------------------------------------------

// The scalars of BOOL ... LCOMPLEX own nothing: they are copied, moved and
// destroyed as their 16 storage bytes. The table finds the type id of a
// scalar manager with one probe, indexed by a few bits of the manager's
// address chosen so that no two scalar managers share a slot. Until it is
// built (and for a manager it could not place) a probe answers 0 and the
// caller takes the manager's own path.
// The same table also knows the managers of values that own something but
// whose storage bytes can be moved to another object as they are (a
// pointer to a heap record, an inline shared pointer): moving and swapping
// them needs no manager call, and an inline shared pointer of an instance,
// bound method or class is copied, and released while others still hold
// it, in line.
namespace MovableKind {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Bytes = 1;  // a pointer to a record of its own
inline constexpr std::uint8_t SharedInstance = 2;
inline constexpr std::uint8_t SharedBoundMethod = 3;
inline constexpr std::uint8_t SharedClass = 4;
}  // namespace MovableKind

// What the whole-value operations need to know of a manager, from one
// probe: its values own nothing (empty, reference, scalar), move as their
// bytes, are one of the inline shared pointers, or take the manager's own
// path.
namespace HeldKind {
inline constexpr std::uint8_t Own = 0;
inline constexpr std::uint8_t Plain = 1;
inline constexpr std::uint8_t Bytes = 2;
inline constexpr std::uint8_t SharedInstance = 3;
inline constexpr std::uint8_t SharedBoundMethod = 4;
inline constexpr std::uint8_t SharedClass = 5;
}  // namespace HeldKind

struct PlainManagerTable {
    static constexpr unsigned kSlots = 256;
    StorageManager bySlot[kSlots];
    std::uint8_t typeOfSlot[kSlots];
    std::uint8_t movableOfSlot[kSlots];
    std::uint8_t heldOfSlot[kSlots];
    std::uint64_t multiplier;

    PlainManagerTable() noexcept;
    // The top eight bits of the address times an odd multiplier, chosen
    // when the table is made so that no two managers share a slot (a plain
    // bit field of the address is not enough wherever the linker puts the
    // managers).
    static unsigned SlotAt(StorageManager manager, std::uint64_t multiplier) noexcept {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(manager) * multiplier) >> 56);
    }
    unsigned SlotOf(StorageManager manager) const noexcept { return SlotAt(manager, multiplier); }
};
extern const PlainManagerTable kPlainManagers;

// The type id (1 ... 13) of a scalar manager; 0 for every other manager.
[[gnu::always_inline]] inline std::uint8_t PlainScalarType(StorageManager manager) noexcept {
    const unsigned slot = kPlainManagers.SlotOf(manager);
    return kPlainManagers.bySlot[slot] == manager ? kPlainManagers.typeOfSlot[slot] : 0;
}

// Whether the value is copied, moved and destroyed as its bytes: the empty
// value, a reference to another object, a scalar.
[[gnu::always_inline]] inline bool IsPlainManager(StorageManager manager) noexcept {
    return manager == &EmptyManager || manager == &ObjectReferenceManager || PlainScalarType(manager) != 0;
}

// The movable kind of a manager that owns something (MovableKind::None for
// the plain ones and for managers that must move their value themselves).
[[gnu::always_inline]] inline std::uint8_t MovableKindOf(StorageManager manager) noexcept {
    const unsigned slot = kPlainManagers.SlotOf(manager);
    return kPlainManagers.bySlot[slot] == manager ? kPlainManagers.movableOfSlot[slot] : MovableKind::None;
}

// Whether the value moves as its storage bytes and manager: a plain value
// or one of a movable kind.
[[gnu::always_inline]] inline bool MovesAsBytes(StorageManager manager) noexcept {
    if (manager == &EmptyManager || manager == &ObjectReferenceManager)
        return true;
    const unsigned slot = kPlainManagers.SlotOf(manager);
    return kPlainManagers.bySlot[slot] == manager &&
           (kPlainManagers.typeOfSlot[slot] != 0 || kPlainManagers.movableOfSlot[slot] != MovableKind::None);
}

// The nesting of destructions of values that hold values, which object.cc
// bounds (beyond the bound a value's destruction is deferred to the
// outermost one). Code that lets go of such a value in line itself counts
// it the same way; where the count comes back to 0, it calls
// EndNestedDestructions(), which does the deferred ones. (Hidden and of
// this module alone: the shared library exports its C functions alone, and
// a thread variable that other files reach by the general model would stand
// in its table of dynamic symbols.)
inline constexpr std::uint32_t kMaxNestedDestructions = 64;
extern thread_local constinit std::uint32_t tNestedDestructions
    [[gnu::visibility("hidden"), gnu::tls_model("local-dynamic")]];
void EndNestedDestructions() noexcept;

// The held kind of a manager (HeldKind::Own for a manager the table does
// not know).
[[gnu::always_inline]] inline std::uint8_t HeldKindOf(StorageManager manager) noexcept {
    if (manager == &EmptyManager || manager == &ObjectReferenceManager)
        return HeldKind::Plain;
    const unsigned slot = kPlainManagers.SlotOf(manager);
    return kPlainManagers.bySlot[slot] == manager ? kPlainManagers.heldOfSlot[slot] : HeldKind::Own;
}

// Layout words of the collections (a value without its record answers 0).
inline constexpr std::uint64_t kListLayoutWord = 0x20008020;
inline constexpr std::uint64_t kMapLayoutWord = 0x20008020;
inline constexpr std::uint64_t kDictLayoutWord = 0x20000020;

// The record a value (already followed) keeps in its first word under
// `manager`, answered in line; a value under any other manager is asked.
template <class Record>
[[gnu::always_inline]] inline Record* KnownRecord(const Object* object, StorageManager manager,
                                                  const TypeTag* tag) noexcept {
    if (object->Manager() == manager)
        return static_cast<Record*>(LoadPointer(object));
    return static_cast<Record*>(object->Act(StorageAction::TypeQuery, nullptr, tag));
}

// The list record of a LIST value (already followed, under ListManager, its
// record not null) given a record of its own first where other copies
// share it (Object::GetList()); throws std::bad_alloc.
ListRecord* OwnListRecord(Object& held);
// The record of such a value to change, told in line where no other copy
// shares it.
[[gnu::always_inline]] inline ListRecord* OwnList(Object* held) {
    auto* list = static_cast<ListRecord*>(LoadPointer(held));
    if (list == nullptr || !list->Shared()) [[likely]]
        return list;
    return OwnListRecord(*held);
}

// A DICT value lists its pairs in its record's order reversed where this
// byte of its holder is set. A copy of a DICT made whole lists them in the
// opposite order of what it was copied from (each pair goes first into its
// bucket, and the bucket first into the table, as it comes); a copy that
// shares the record lists them as that copy would, by this byte.
inline bool DictReversed(const Object* held) noexcept { return held->Storage()[8] != 0; }
inline void SetDictReversed(Object* held, bool reversed) noexcept { held->Storage()[8] = reversed ? 1 : 0; }

// The record of a MAP or DICT value (already followed, under MapManager or
// DictManager, its record not null) made the value's own where others share
// it (Object::GetMap(), Object::GetDict()); throws std::bad_alloc.
MapRecord* OwnMapRecord(Object& held);
DictRecord* OwnDictRecord(Object& held);
// The target (no reference) made a copy of the MAP or DICT value `from`
// (already followed) with a record of its own, whether or not `from`'s
// record may be shared; its type entry kept. Throws std::bad_alloc.
void CopyCollectionWhole(Object& target, const Object& from);

// A value about to be kept in the MAP or DICT `record`, copied from `from`:
// where it shares that very record it is made whole.
inline void KeepApartFrom(Object& value, const void* record, const Object& from) {
    if ((value.Manager() == &MapManager || value.Manager() == &DictManager) && LoadPointer(&value) == record)
        [[unlikely]]
        CopyCollectionWhole(value, *Object::Deref(&from));
}

// Whether a value (already followed) is one a read of a variable, a
// captured variable or a field takes through a reference rather than as a
// copy: a LIST, MAP, DICT, struct, text or array. Told by its manager for
// the kinds the table knows.
bool IsReadThroughReference(const Object& held) noexcept;

// Error results with a message; a failure to build the message gives 0x8000.
Result Fail(std::uint32_t code, const char* message, const SourceLocation& where) noexcept;
Result FailText(std::uint32_t code, const std::string& message, const SourceLocation& where) noexcept;

// The writable view factory with the text of a STRING or WSTRING scanned
// within `textLimit` bytes (struct members inside their image).
ResultOr<Object> CreateViewObjectBounded(IQvMeasTypeEntry* entry, void* data, std::uint32_t rank,
                                         const Dimensions& dims, bool exact, std::size_t textLimit);

// The element bytes of an object; no bytes when it reports no data address.
struct ByteRange {
    const std::uint8_t* data;
    std::uint32_t size;
};
inline ByteRange DataBytes(const Object& object) noexcept {
    const auto* data = static_cast<const std::uint8_t*>(object.GetData());
    return data == nullptr ? ByteRange{nullptr, 0} : ByteRange{data, object.GetByteSize()};
}

// What the key functions read of a value, asked of its manager directly
// (the object given is already followed).
struct ValueFacts {
    std::uint64_t word;
    const std::uint8_t* data;
    std::uint32_t byteSize;  // 0 without a data address
};
inline ValueFacts FactsOf(const Object* object) noexcept {
    ValueFacts facts{0, nullptr, 0};
    object->Act(StorageAction::Layout, nullptr, nullptr, &facts.word);
    facts.word &= LayoutBits::Mask;
    ObjectDims dims{0, 1, 1, 1};
    object->Act(StorageAction::Dims, nullptr, nullptr, &dims);
    ObjectSizes sizes{0, 0};
    object->Act(StorageAction::Sizes, nullptr, nullptr, &sizes);
    ObjectDataAddress address{nullptr, nullptr};
    object->Act(StorageAction::Data, nullptr, nullptr, &address);
    facts.data = static_cast<const std::uint8_t*>(address.data);
    if (facts.data != nullptr)
        facts.byteSize = dims.d0 * dims.d1 * dims.d2 * sizes.elementSize;
    return facts;
}

// Followed references are chains only when a target was later overwritten by
// a reference; walks stop after this many steps.
inline constexpr int kMaxReferenceSteps = 64;

}  // namespace QvMeasSrv::ScriptDetail
